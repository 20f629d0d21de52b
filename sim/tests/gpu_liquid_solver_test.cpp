// The GPU liquid solver on the software driver, on a small domain (8^3 bricks of the
// default box, one solver for the test process): the starter scenes, a dam break
// run for many steps and judged as a user would (the column collapses and spreads
// along the floor, keeps its volume, stays in the box, no NaN), repeatability,
// capacities, open walls and the surface mesh of the result.
//
// With QH_KEEP_TEST_OUTPUT set to a folder, PNG side views of the level set and the
// particles and the GLB of the final mesh are kept there to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "io/mesh/glb_writer.h"
#include "io/mesh/mesh.h"
#include "io/image/png_writer.h"
#include "rhi/gpu_buffer.h"
#include "sim/grid/brick_grid.h"
#include "sim/liquid/liquid_particle.h"
#include "sim/liquid/liquid_probe.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/tests/liquid_test_fields.h"
#include "testing/gpu_test_context.h"

namespace qh::sim {
namespace {

namespace fs = std::filesystem;

fs::path output_dir() {
    if (const char* keep = std::getenv("QH_KEEP_TEST_OUTPUT"); keep && *keep) return fs::path(keep);
    return fs::path(::testing::TempDir()) / "qh_liquid_solver";
}

BrickAtlasConfig small_config() {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(8);
    config.max_bricks = 512;  // every cell can hold a brick
    return config;
}

// One solver for the whole suite: its pipelines and buffers are built once.
LiquidSolver& shared_solver(const rhi::VkContext& ctx) {
    static LiquidSolver* solver = nullptr;
    if (!solver) {
        solver = new LiquidSolver;
        EXPECT_TRUE(solver->init(ctx, small_config()));
    }
    return *solver;
}

class GpuLiquidSolver : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (const rhi::VkContext* ctx = rhi::testing_support::shared_context()) {
            vkDeviceWaitIdle(ctx->device);
            shared_solver(*ctx).destroy(*ctx);
        }
    }
};

// What the GPU holds after a step, on the host.
using Snapshot = LiquidSnapshot;

Snapshot take(const rhi::VkContext& ctx, const LiquidSolver& solver) { return take_liquid_snapshot(ctx, solver); }

// Records `count` steps, several per submission.
void run_steps(const rhi::VkContext& ctx, LiquidSolver& solver, const LiquidParams& params, uint32_t count,
               const std::vector<GpuEmitter>& emitters = {}, const std::vector<GpuCollider>& colliders = {}) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t batch = std::min(count - done, 10u);
        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            for (uint32_t k = 0; k < batch; ++k) {
                solver.step(ctx, cmd, params, emitters, colliders, {}, nullptr, (done + k) & 1u);
            }
        }));
        done += batch;
    }
}

void write_side_view(const fs::path& path, const Snapshot& s, int y) { write_liquid_side_view(path, s, y); }

glm::vec3 centre_of_liquid(const Snapshot& s) { return measure_liquid(s).centre; }

bool all_finite(const Snapshot& s) {
    for (const LiquidParticle& p : s.particles) {
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(p.position[a]) || !std::isfinite(p.velocity[a])) return false;
        }
    }
    return std::all_of(s.phi.begin(), s.phi.end(), [](float v) { return std::isfinite(v); });
}

bool all_inside_box(const Snapshot& s) {
    for (const LiquidParticle& p : s.particles) {
        for (int a = 0; a < 3; ++a) {
            if (!(p.position[a] >= s.lo[a] && p.position[a] <= s.hi[a])) return false;
        }
    }
    return true;
}

// The dam break (default parameters, surface tension on), seeded by a reset as init
// seeds it, since other cases may have stepped the shared solver; run, it collapses
// toward the floor and spreads away from its wall, keeps its volume, stays finite
// and inside the box, and its particles stay those of a band rather than of the
// whole body.
TEST_F(GpuLiquidSolver, DamBreakCollapsesAndSpreads) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    ASSERT_NE(solver.pipelines[0], VK_NULL_HANDLE);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
    const fs::path dir = output_dir();
    fs::create_directories(dir);

    // The block of the dam break (x below 0.3 of the box, z below 0.45), the band
    // seeded with particles.
    const Snapshot start = take(ctx, solver);
    EXPECT_EQ(solver.step_index, 0u);
    const double block_voxels = 0.3 * 0.45 * double(start.n) * start.n * start.n;
    EXPECT_NEAR(double(start.liquid_voxels()), block_voxels, 0.03 * block_voxels);
    EXPECT_GT(start.counters[0], 0u);
    EXPECT_LT(double(start.counters[0]), 0.5 * 8.0 * block_voxels) << "a band, not the body";
    EXPECT_EQ(solver.read_stats_immediate(ctx).particles, start.counters[0]);
    write_side_view(dir / "dam_break_00.png", start, start.n / 2);

    LiquidParams params;
    params.whitewater = false;
    run_steps(ctx, solver, params, 20);
    const Snapshot s = take(ctx, solver);
    write_side_view(dir / "dam_break_20.png", s, s.n / 2);
    EXPECT_EQ(solver.step_index, 20u);
    EXPECT_TRUE(all_finite(s));
    EXPECT_TRUE(all_inside_box(s));
    const glm::vec3 c0 = centre_of_liquid(start), c = centre_of_liquid(s);
    EXPECT_LT(c.z, c0.z - 2.0f) << "the column falls";
    EXPECT_GT(c.x, c0.x + 2.0f) << "and spreads along the floor";
    const double v0 = double(start.liquid_voxels()), v = double(s.liquid_voxels());
    EXPECT_NEAR(v, v0, 0.05 * v0) << "volume";
    EXPECT_LT(s.counters[0], 4 * start.counters[0]);
    const LiquidStats stats = solver.read_stats(ctx);
    EXPECT_EQ(stats.particles, s.counters[0]);
    EXPECT_EQ(stats.particle_capacity, kLiquidMaxParticles);
    EXPECT_EQ(stats.whitewater_capacity, 262144u);
    EXPECT_EQ(stats.max_bricks, 512u);
    EXPECT_GT(stats.active_bricks, 0u);
}


// Every starter scene (and a stored value outside 0..3, which seeds the dam break)
// seeds particles and puts liquid where its scene has it, dry where it has none.
TEST_F(GpuLiquidSolver, PresetsSeedTheirScenes) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    struct Probe {
        glm::ivec3 voxel;
        bool liquid;
    };
    struct Case {
        int32_t preset;
        std::vector<Probe> probes;  // voxels of the 64^3 grid
    };
    const Case cases[] = {
        {0, {{{5, 32, 5}, true}, {{5, 2, 25}, true}, {{40, 32, 5}, false}, {{5, 32, 40}, false}}},
        {1, {{{32, 32, 3}, true}, {{32, 32, 35}, true}, {{32, 32, 20}, false}, {{5, 5, 30}, false}}},
        {2, {{{32, 32, 10}, true}, {{60, 3, 14}, true}, {{32, 32, 20}, false}}},
        {3, {{{32, 32, 17}, true}, {{1, 62, 18}, true}, {{32, 32, 21}, false}}},
        {7, {{{5, 32, 5}, true}, {{40, 32, 5}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("preset " + std::to_string(c.preset));
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(solver.reset(ctx, LiquidPreset(c.preset)));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("WARN") != std::string::npos, c.preset > 3) << log;
        const Snapshot s = take(ctx, solver);
        EXPECT_GT(s.counters[0], 1000u);
        EXPECT_EQ(solver.read_stats(ctx).particles, s.counters[0]);
        for (const Probe& probe : c.probes) {
            EXPECT_EQ(s.phi_at(probe.voxel.x, probe.voxel.y, probe.voxel.z) < 0.0f, probe.liquid)
                << probe.voxel.x << " " << probe.voxel.y << " " << probe.voxel.z;
        }
        EXPECT_TRUE(all_inside_box(s));
        EXPECT_EQ(solver.step_index, 0u);
        EXPECT_EQ(solver.velocity_ping | solver.levelset_ping | solver.particle_ping, 0u);
    }
}

// The step as the plan lists it: pings after a step, the step counter, and a NaN dt
// that records nothing at all.
TEST_F(GpuLiquidSolver, StepAdvancesPingsAndRefusesNanDt) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::Basin));
    LiquidParams params;
    params.substeps = 3;
    run_steps(ctx, solver, params, 1);
    EXPECT_EQ(solver.step_index, 1u);
    EXPECT_EQ(solver.velocity_ping, 1u);  // flipped three times
    EXPECT_EQ(solver.particle_ping, 1u);
    EXPECT_EQ(solver.levelset_ping, 0u);
    EXPECT_NEAR(solver.sim_time, 1.0f / 60.0f, 1e-6f);
    const Snapshot before = take(ctx, solver);

    params.dt = std::nanf("");
    run_steps(ctx, solver, params, 2);
    EXPECT_EQ(solver.step_index, 1u);
    EXPECT_EQ(solver.velocity_ping, 1u);
    EXPECT_EQ(solver.particle_ping, 1u);
    EXPECT_NEAR(solver.sim_time, 1.0f / 60.0f, 1e-6f);
    const Snapshot after = take(ctx, solver);
    EXPECT_EQ(after.counters[0], before.counters[0]);
    EXPECT_EQ(after.phi, before.phi);
}

// A pool at rest stays at rest (with the default surface tension, whose flat
// surface and wall contact carry no capillary pressure): no speed builds up and the
// surface stays put.
TEST_F(GpuLiquidSolver, BasinAtRestStaysAtRest) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::Basin));
    const Snapshot start = take(ctx, solver);
    LiquidParams params;
    run_steps(ctx, solver, params, 10);
    const Snapshot s = take(ctx, solver);
    EXPECT_TRUE(all_finite(s));
    float fastest = 0.0f;
    for (const LiquidParticle& p : s.particles) {
        fastest = std::max(fastest, glm::length(glm::vec3(p.velocity[0], p.velocity[1], p.velocity[2])));
    }
    EXPECT_LT(fastest, 0.3f) << "m/s after 1/6 s of rest";
    const double v0 = double(start.liquid_voxels());
    EXPECT_NEAR(double(s.liquid_voxels()), v0, 0.02 * v0);
    EXPECT_NEAR(centre_of_liquid(s).z, centre_of_liquid(start).z, 0.3f);
}

// Water under the open top falls as in the open: a ball of water (four voxels in
// radius) emitted at rest against the top of the box, its top voxels in the last
// layer, falls toward the basin with the acceleration of gravity: its particles'
// mean vertical velocity grows by g per second to within 10 %, the ball drops as far
// as free fall takes it, its highest particle leaves the top with it, and no liquid
// stays in the top layer. With the face across the top read as 0 and the level set
// above it as the top layer's own, the ball fell at 0.75 g and its top stayed
// pinned under the top.
TEST_F(GpuLiquidSolver, BallUnderTheOpenTopFallsFreely) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::Basin));
    const Snapshot start = take(ctx, solver);
    GpuEmitter ball;
    ball.radius = 4.0f * start.h;
    ball.half_extents = glm::vec3(std::max(ball.radius, kMinEmitterHalfExtent));
    ball.position = glm::vec3(0.5f * (start.lo.x + start.hi.x), 0.5f * (start.lo.y + start.hi.y),
                              start.hi.z - ball.radius);
    LiquidParams params;
    params.whitewater = false;
    run_steps(ctx, solver, params, 1, {ball});
    // The ball's particles: everything well above the basin (a quarter of the height).
    const float above_basin = start.lo.z + 0.5f * (start.hi.z - start.lo.z);
    struct Fall {
        float mean_z = 0.0f, mean_vz = 0.0f, highest = 0.0f;
        size_t particles = 0;
    };
    auto fall = [&](const Snapshot& s) {
        Fall f;
        for (const LiquidParticle& p : s.particles) {
            if (p.position[2] < above_basin) continue;
            f.mean_z += p.position[2];
            f.mean_vz += p.velocity[2];
            f.highest = std::max(f.highest, p.position[2]);
            ++f.particles;
        }
        if (f.particles) {
            f.mean_z /= float(f.particles);
            f.mean_vz /= float(f.particles);
        }
        return f;
    };
    const Snapshot emitted = take(ctx, solver);
    const float top_layer = emitted.hi.z - 0.5f * emitted.h;
    EXPECT_GT(measure_lid(emitted, top_layer).top_layer_voxels, 0u) << "the ball touches the top";
    const Fall first = fall(emitted);
    ASSERT_GT(first.particles, 500u);
    // 0.3 s: the ball falls about 0.5 m and is still well above the basin.
    const uint32_t steps = 18;
    run_steps(ctx, solver, params, steps);
    const Snapshot s = take(ctx, solver);
    const Fall last = fall(s);
    ASSERT_GT(last.particles, first.particles / 2) << "the ball's particles are still above the basin";
    const float t = float(steps) * params.dt;
    const float free_fall = -first.mean_vz * t - 0.5f * params.gravity * t * t;
    EXPECT_NEAR((last.mean_vz - first.mean_vz) / t, params.gravity, 0.1f * std::abs(params.gravity))
        << "mean vertical velocity " << first.mean_vz << " -> " << last.mean_vz << " m/s in " << t << " s";
    EXPECT_NEAR(first.mean_z - last.mean_z, free_fall, 0.1f * free_fall);
    EXPECT_GT(first.highest - last.highest, 0.8f * free_fall)
        << "highest particle " << first.highest << " -> " << last.highest << " m";
    EXPECT_EQ(measure_lid(s, top_layer).top_layer_voxels, 0u) << "liquid left in the top layer";
    if (const char* keep = std::getenv("QH_KEEP_TEST_OUTPUT"); keep && *keep) {
        write_side_view(output_dir() / "ball_under_the_top_emitted.png", emitted, emitted.n / 2);
        write_side_view(output_dir() / "ball_under_the_top_fallen.png", s, s.n / 2);
    }
}

// Height of the level set's zero crossing in column (x, y), in voxels above the
// floor (the first crossing from below, linear between voxel centres).
double surface_height(const Snapshot& s, int x, int y) {
    for (int z = 0; z + 1 < s.n; ++z) {
        const double a = s.phi_at(x, y, z), b = s.phi_at(x, y, z + 1);
        if (a < 0.0 && !(b < 0.0)) return z + 0.5 + a / (a - b);
    }
    return 0.0;
}

// Lowest and highest surface height over the columns two voxels or more from the
// walls, in voxels.
struct SurfaceRange {
    double lowest = 1e9, highest = -1e9;
};

SurfaceRange surface_range(const Snapshot& s) {
    SurfaceRange r;
    for (int y = 2; y < s.n - 2; ++y)
        for (int x = 2; x < s.n - 2; ++x) {
            const double z = surface_height(s, x, y);
            r.lowest = std::min(r.lowest, z);
            r.highest = std::max(r.highest, z);
        }
    return r;
}

// A tube of air one voxel thin left deep in a pool (as a breaking wave or water
// piling against a wall leaves one) fills at once: the grid cannot hold its air, and
// open it pulled the liquid around it in faster every substep (in the 16^3-brick dam
// break such pockets at the walls blew up to 40 to 140 m/s at 3 s). The pool stays
// calm and its level surface is not filled up in steps.
TEST_F(GpuLiquidSolver, ThinAirPocketInThePoolFills) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::Basin));
    LiquidParams params;
    run_steps(ctx, solver, params, 1);
    const Snapshot start = take(ctx, solver);
    // Along y at mid-depth through the middle of the pool, away from the y walls.
    const int n = start.n, x = n / 2, z = int(surface_height(start, n / 2, n / 2)) / 2;
    const glm::uvec3 dims = solver.atlas.config.dims;
    std::vector<int32_t> lookup(brick_cell_count(dims));
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, solver.atlas.brick_lookup, lookup.data(), lookup.size() * 4, 0));
    const float air = 0.3f * start.h;
    for (int y = 4; y < n - 4; ++y) {
        ASSERT_LT(start.phi_at(x, y, z), -2.0f * start.h) << "deep in the pool";
        const glm::ivec3 v(x, y, z);
        const int32_t slot = lookup[size_t(v.x >> 3) + dims.x * (size_t(v.y >> 3) + dims.y * size_t(v.z >> 3))];
        ASSERT_GE(slot, 0);
        const size_t element = size_t(slot) * kBrickVoxels + morton_voxel_index(v.x & 7, v.y & 7, v.z & 7);
        ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, solver.atlas.levelset_buffer(solver.levelset_ping), &air, 4,
                                                 element * 4));
    }
    ASSERT_GT(take(ctx, solver).phi_at(x, n / 2, z), 0.0f) << "the tube is carved";
    run_steps(ctx, solver, params, 1);
    const Snapshot s = take(ctx, solver);
    int open = 0;
    for (int y = 4; y < n - 4; ++y) open += s.phi_at(x, y, z) < 0.0f ? 0 : 1;
    EXPECT_EQ(open, 0) << "tube voxels still air after a step";
    run_steps(ctx, solver, params, 5);
    const Snapshot later = take(ctx, solver);
    EXPECT_LT(measure_liquid(later).peak_speed, 0.3f) << "m/s: the pool stays calm";
    const SurfaceRange level = surface_range(later);
    EXPECT_LT(level.highest - level.lowest, 0.3) << "voxels: the surface stays level";
}

// Particles crowded into a voxel (where the flow converges: a wave's foot, water
// piling against a wall) are thinned. More than half a voxel under the surface, where
// the grid's level set holds the liquid and the particles only carry the velocity, a
// voxel keeps about the seeding density (8); in the top half voxel, where the
// particles place the surface, up to 16. Thinned only to 16 everywhere, the band of
// the 16^3-brick dam break held 8.3 particles per voxel against the 8 it was seeded
// with and the count reached 3.6x the start. The pool stays level and keeps its
// volume.
TEST_F(GpuLiquidSolver, CrowdedVoxelsAreThinnedByDepth) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::Basin));
    LiquidParams params;
    run_steps(ctx, solver, params, 1);
    const Snapshot start = take(ctx, solver);
    const LiquidFigures before = measure_liquid(start);
    const int n = start.n;
    const double height = surface_height(start, n / 2, n / 2);
    // A voxel about two voxels deep and the top voxel whose centre lies within half a
    // voxel of the surface, in a row of columns across the middle of the pool.
    const int deep_z = int(std::floor(height - 2.5));
    int top_z = int(std::floor(height - 0.5));
    if (height - (top_z + 0.5) > 0.5) top_z += 1;
    ASSERT_GT(deep_z, 1);
    ASSERT_LT(height - (top_z + 0.5), 0.5) << "the surface voxel";
    ASSERT_GT(height - (top_z + 0.5), 0.0) << "the surface voxel is liquid";
    std::vector<glm::ivec3> deep, top;
    for (int x = n / 4; x < 3 * n / 4; x += 4) {
        deep.push_back({x, n / 2, deep_z});
        top.push_back({x, n / 2, top_z});
    }

    // 16 more particles in each of those voxels, at rest, with ids of their own.
    const uint32_t live = start.counters[0];
    std::vector<LiquidParticleAux> aux(live);
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, solver.particle_aux[solver.particle_ping], aux.data(),
                                               aux.size() * sizeof(LiquidParticleAux), 0));
    std::vector<LiquidParticle> extra;
    std::vector<LiquidParticleAux> extra_aux;
    for (const std::vector<glm::ivec3>* voxels : {&deep, &top}) {
        for (const glm::ivec3& v : *voxels) {
            for (int k = 0; k < 16; ++k) {
                LiquidParticle p = start.particles[0];
                const glm::vec3 offset(0.2f + 0.2f * float(k % 4), 0.2f + 0.2f * float(k / 4),
                                       0.3f + 0.025f * float(k));
                const glm::vec3 x = start.lo + (glm::vec3(v) + offset) * start.h;
                for (int a = 0; a < 3; ++a) {
                    p.position[a] = x[a];
                    p.velocity[a] = 0.0f;
                }
                LiquidParticleAux a = aux[0];
                std::memset(a.affine, 0, sizeof(a.affine));
                a.id = 0xC0000000u + uint32_t(extra.size());
                extra.push_back(p);
                extra_aux.push_back(a);
            }
        }
    }
    const uint32_t total = live + uint32_t(extra.size());
    const uint32_t words[2] = {total, total};
    const uint32_t dispatch[4] = {(total + 63u) / 64u, 1u, 1u, 0u};
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, solver.particle_buffers[solver.particle_ping], extra.data(),
                                             extra.size() * sizeof(LiquidParticle), live * sizeof(LiquidParticle)));
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, solver.particle_aux[solver.particle_ping], extra_aux.data(),
                                             extra_aux.size() * sizeof(LiquidParticleAux),
                                             live * sizeof(LiquidParticleAux)));
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, solver.particle_counters, words, sizeof(words), 0));
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, solver.particle_dispatch_args, dispatch, sizeof(dispatch), 0));

    auto mean_count = [](const Snapshot& s, const std::vector<glm::ivec3>& voxels) {
        double sum = 0.0;
        for (const LiquidParticle& p : s.particles) {
            const glm::vec3 x(p.position[0], p.position[1], p.position[2]);
            const glm::ivec3 v = glm::ivec3(glm::floor((x - s.lo) / s.h));
            sum += double(std::count(voxels.begin(), voxels.end(), v));
        }
        return sum / double(voxels.size());
    };
    const Snapshot crowded = take(ctx, solver);
    ASSERT_GT(mean_count(crowded, deep), 20.0) << "the deep voxels are crowded";
    ASSERT_GT(mean_count(crowded, top), 20.0) << "the surface voxels are crowded";
    run_steps(ctx, solver, params, 2);
    const Snapshot s = take(ctx, solver);
    EXPECT_NEAR(mean_count(s, deep), 8.0, 2.0) << "particles per deep voxel";
    EXPECT_GT(mean_count(s, top), 12.0) << "particles per surface voxel";
    EXPECT_LT(mean_count(s, top), 18.0) << "particles per surface voxel";

    const LiquidFigures after = measure_liquid(s);
    EXPECT_NEAR(after.volume, before.volume, 0.01 * before.volume);
    EXPECT_LT(after.peak_speed, 0.3f) << "m/s: the pool stays calm";
    const SurfaceRange level = surface_range(s);
    EXPECT_LT(level.highest - level.lowest, 0.3) << "voxels: the surface stays level";
}

// The volume control takes back a drift through the flow, not by editing the level
// set: a pool at rest whose target is raised by 5 % rises evenly by most of the gap
// within 6 steps (a tenth of a second at the rate of 10/s) without passing it, its
// surface stays level and the water calm. The target starts as the first step's
// measured volume; with open walls it follows the volume, so water that flows out is
// not made up for.
TEST_F(GpuLiquidSolver, VolumeControlTakesBackADrift) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::Basin));
    LiquidParams params;
    run_steps(ctx, solver, params, 1);
    const Snapshot start = take(ctx, solver);
    const LiquidFigures before = measure_liquid(start);
    constexpr double kUnits = 64.0;  // fixed-point units per voxel of the volume counters
    const double cell = double(start.h) * start.h * start.h;
    const uint32_t target = start.counters[3];
    EXPECT_NEAR(double(target) / kUnits * cell, before.volume, 0.01 * before.volume) << "the first step's volume";

    const uint32_t raised = uint32_t(double(target) * 1.05);
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, solver.particle_counters, &raised, 4, 12));
    run_steps(ctx, solver, params, 6);
    const Snapshot s = take(ctx, solver);
    const LiquidFigures after = measure_liquid(s);
    EXPECT_TRUE(after.finite);
    EXPECT_EQ(s.counters[3], raised) << "a closed tank keeps its target";
    const double gain = after.volume / before.volume - 1.0;
    EXPECT_GT(gain, 0.025);
    EXPECT_LT(gain, 0.055);
    EXPECT_LT(after.peak_speed, 0.3f) << "m/s: the pool rises, it does not slosh";
    const SurfaceRange level = surface_range(s);
    EXPECT_LT(level.highest - level.lowest, 0.3) << "voxels: the surface stays level";
    EXPECT_GT(level.lowest, surface_height(start, s.n / 2, s.n / 2) + 0.2) << "the whole surface rose";

    params.closed_walls = false;
    run_steps(ctx, solver, params, 3);
    const Snapshot open = take(ctx, solver);
    EXPECT_LT(measure_liquid(open).volume, after.volume) << "water flowed out";
    EXPECT_NEAR(double(open.counters[3]) / kUnits * cell, measure_liquid(open).volume,
                0.02 * measure_liquid(open).volume);
    params.closed_walls = true;
    run_steps(ctx, solver, params, 1);
}

// A lowered capacity word holds through seeding, steps and reseeding; with open
// walls the dam's water leaves through the wall it leaned on and those particles are
// removed, never kept outside the box.
TEST_F(GpuLiquidSolver, CapacityWordAndOpenWalls) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    solver.set_particle_capacity(ctx, 5000);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
    EXPECT_EQ(take(ctx, solver).counters[0], 5000u);
    LiquidParams params;
    run_steps(ctx, solver, params, 3);
    Snapshot s = take(ctx, solver);
    EXPECT_LE(s.counters[0], 5000u);
    EXPECT_GT(s.counters[0], 0u);
    solver.set_particle_capacity(ctx, kLiquidMaxParticles);

    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
    const Snapshot start = take(ctx, solver);
    params.closed_walls = false;
    run_steps(ctx, solver, params, 15);
    s = take(ctx, solver);
    EXPECT_TRUE(all_finite(s));
    EXPECT_TRUE(all_inside_box(s));
    EXPECT_LT(s.liquid_voxels(), start.liquid_voxels() * 95 / 100) << "water flowed out";
    size_t at_wall = 0;
    for (const LiquidParticle& p : s.particles) at_wall += p.position[0] < s.lo.x + s.h ? 1 : 0;
    EXPECT_GT(at_wall, 0u) << "particles stream through the open wall";
    // Closed again for the other tests.
    params.closed_walls = true;
    run_steps(ctx, solver, params, 1);
    EXPECT_EQ(solver.atlas.header.flags & 1u, 1u);
}

// After steps the surface mesh of the solver's level set reads back valid: indices
// below the vertex count, bounds inside the domain, and a GLB the Khronos validator
// accepts.
TEST_F(GpuLiquidSolver, SurfaceMeshAfterSteps) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
    LiquidParams params;
    run_steps(ctx, solver, params, 5);
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { solver.record_surface_nets(cmd, nullptr, 1); }));
    io::TriangleMesh mesh;
    std::string error;
    ASSERT_TRUE(SurfaceMesher::read_back_mesh(ctx, solver.mesher, mesh, &error)) << error;
    ASSERT_GT(mesh.indices.size(), 300u);
    EXPECT_EQ(mesh.indices.size() % 3, 0u);
    const Snapshot s = take(ctx, solver);
    for (uint32_t i : mesh.indices) ASSERT_LT(i, mesh.positions.size());
    for (const glm::vec3& p : mesh.positions) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(p[a], s.lo[a]);
            EXPECT_LE(p[a], s.hi[a]);
        }
    }
    const LiquidStats stats = solver.read_stats(ctx);
    EXPECT_EQ(stats.mesh_triangles, mesh.indices.size() / 3);
    EXPECT_EQ(stats.mesh_vertices, mesh.positions.size());
    const fs::path dir = output_dir();
    fs::create_directories(dir);
    ASSERT_TRUE(io::write_glb(dir / "dam_break_mesh.glb", mesh, &error)) << error;
    const int validated = liquid_test::validate_glb(dir / "dam_break_mesh.glb");
    if (validated < 0) GTEST_SKIP() << "gltf-validator is not installed (scripts/setup.sh installs it)";
    EXPECT_EQ(validated, 0);
}
// Distance from the dam's inner corner (where the -x wall meets the floor) to the
// surface along the diagonal toward the block's free top edge, in voxels, averaged
// over the rows away from the y walls. On the sharp block it reaches that edge; a
// rounded edge pulls it in.
double diagonal_reach(const Snapshot& s, glm::vec2 edge) {
    const glm::vec2 dir = glm::normalize(edge);
    double total = 0.0;
    int rows = 0;
    for (int y = 4; y < s.n - 4; ++y) {
        double reach = 0.0;
        for (float t = 0.0f; t < 2.0f * glm::length(edge); t += 0.25f) {
            const glm::vec2 q = t * dir;
            const int x = int(q.x), z = int(q.y);
            if (x >= s.n || z >= s.n) break;
            if (s.phi_at(x, y, z) < 0.0f) reach = t;
        }
        total += reach;
        ++rows;
    }
    return total / rows;
}

// Surface tension without gravity: the dam's block rounds its free top edge (the
// reach toward it falls) and keeps its volume; without surface tension the block
// stays sharp. The block's other edges lie on walls, whose contact lines carry no
// capillary pressure.
TEST_F(GpuLiquidSolver, SurfaceTensionRoundsTheBlockWithoutGravity) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    fs::create_directories(output_dir());
    struct Case {
        float sigma;
        const char* name;
    };
    double reach[2] = {};
    const Case cases[] = {{0.0f, "sharp"}, {0.5f, "rounded"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
        const Snapshot start = take(ctx, solver);
        const glm::vec2 edge(0.3f * float(start.n), 0.45f * float(start.n));
        const double reach0 = diagonal_reach(start, edge);
        EXPECT_NEAR(reach0, double(glm::length(edge)), 1.5);
        LiquidParams params;
        params.whitewater = false;
        params.gravity = 0.0f;
        params.surface_tension = cases[i].sigma;
        run_steps(ctx, solver, params, 20);
        const Snapshot s = take(ctx, solver);
        write_side_view(output_dir() / (std::string("surface_tension_") + cases[i].name + "_20.png"), s, s.n / 2);
        EXPECT_TRUE(all_finite(s));
        EXPECT_TRUE(all_inside_box(s));
        const double v0 = double(start.liquid_voxels());
        EXPECT_NEAR(double(s.liquid_voxels()), v0, 0.05 * v0) << "volume";
        reach[i] = diagonal_reach(s, edge) / reach0;
        RecordProperty(std::string("reach_") + cases[i].name, std::to_string(reach[i]));
    }
    EXPECT_GT(reach[0], 0.95) << "without surface tension the edge stays";
    EXPECT_LT(reach[1], 0.92) << "surface tension rounds it (0.88 measured after 20 steps)";
}

// A box collider in the dam's path: no particle and no liquid voxel inside it, the
// water flows around it.
TEST_F(GpuLiquidSolver, ColliderStaysDry) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_solver(ctx);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
    // Straddling the dam's front at the floor: x -1.0 .. -0.5, y -0.5 .. 0.5, z 0 .. 0.5.
    const glm::vec3 centre(-0.75f, 0.0f, 0.25f), size(0.5f, 1.0f, 0.5f);
    const std::vector<GpuCollider> colliders = {make_collider(centre, glm::vec3(0.0f), size, true)};
    LiquidParams params;
    run_steps(ctx, solver, params, 8, {}, colliders);
    const Snapshot s = take(ctx, solver);
    fs::create_directories(output_dir());
    write_side_view(output_dir() / "collider_08.png", s, s.n / 2);
    EXPECT_TRUE(all_finite(s));
    auto inside = [&](const glm::vec3& p) {
        return glm::all(glm::lessThan(glm::abs(p - centre), 0.5f * size - glm::vec3(1e-4f)));
    };
    size_t particles_inside = 0, voxels_inside = 0, wet_near = 0;
    for (const LiquidParticle& p : s.particles) {
        particles_inside += inside(glm::vec3(p.position[0], p.position[1], p.position[2])) ? 1 : 0;
    }
    for (int z = 0; z < s.n; ++z)
        for (int y = 0; y < s.n; ++y)
            for (int x = 0; x < s.n; ++x) {
                const glm::vec3 c = s.lo + (glm::vec3(x, y, z) + 0.5f) * s.h;
                if (!(s.phi_at(x, y, z) < 0.0f)) continue;
                voxels_inside += inside(c) ? 1 : 0;
                wet_near += glm::all(glm::lessThan(glm::abs(c - centre), 0.5f * size + glm::vec3(2.0f * s.h))) ? 1 : 0;
            }
    EXPECT_EQ(particles_inside, 0u);
    EXPECT_EQ(voxels_inside, 0u);
    EXPECT_GT(wet_near, 0u) << "the water reaches the collider";
    run_steps(ctx, solver, params, 1);  // leave the collider list empty for the other tests
}

}  // namespace
}  // namespace qh::sim
