// The liquid solver together with its whitewater and the ocean coupling, on the
// software driver, on a 4^3-brick box (voxel 12.5 cm): a drop falling into a pool
// throws whitewater once it lands and not before, the statistics report it, the
// switch turns it off and a reset empties it; the ocean wake coupled every step stays
// finite and inside the box, and the coupling acts on the liquid's current velocity
// near the walls only. One solver and one ocean for the test process.
//
// With QH_KEEP_TEST_OUTPUT set to a folder, a side view of the splash with its
// whitewater is kept there to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "io/codec/half_float.h"
#include "io/image/png_writer.h"
#include "rhi/gpu_profiler.h"
#include "sim/liquid/liquid_particle.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/ocean/ocean_spectrum_solver.h"
#include "sim/particles/whitewater_particle.h"
#include "testing/gpu_test_context.h"

namespace qh::sim {
namespace {

namespace fs = std::filesystem;

BrickAtlasConfig tiny_config() {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;  // every cell can hold a brick
    return config;
}

LiquidSolver& shared_liquid(const rhi::VkContext& ctx) {
    static LiquidSolver* solver = nullptr;
    if (!solver) {
        solver = new LiquidSolver;
        EXPECT_TRUE(solver->init(ctx, tiny_config()));
    }
    return *solver;
}

OceanSpectrumSolver& shared_ocean(const rhi::VkContext& ctx) {
    static OceanSpectrumSolver* ocean = nullptr;
    if (!ocean) {
        ocean = new OceanSpectrumSolver;
        EXPECT_TRUE(ocean->init(ctx));
    }
    return *ocean;
}

class GpuLiquidWhitewater : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (const rhi::VkContext* ctx = rhi::testing_support::shared_context()) {
            vkDeviceWaitIdle(ctx->device);
            shared_liquid(*ctx).destroy(*ctx);
            shared_ocean(*ctx).destroy(*ctx);
        }
    }
};

// Records `count` liquid steps, five per submission; `after` is recorded after each
// step with the step's frame slot.
void run_steps(const rhi::VkContext& ctx, LiquidSolver& solver, const LiquidParams& params, uint32_t count,
               const std::function<void(VkCommandBuffer, uint32_t)>& after = {}) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t batch = std::min(count - done, 5u);
        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            for (uint32_t k = 0; k < batch; ++k) {
                const uint32_t slot = solver.step_index & 1u;
                solver.step(ctx, cmd, params, {}, {}, {}, nullptr, slot);
                if (after) after(cmd, slot);
            }
        }));
        done += batch;
    }
}

struct WhitewaterState {
    uint32_t counters[4] = {};
    uint32_t draw[4] = {};
    std::vector<WhitewaterParticle> particles;
};

WhitewaterState read_whitewater(const rhi::VkContext& ctx, const WhitewaterSystem& system) {
    WhitewaterState s;
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, system.counters, s.counters, sizeof(s.counters), 0));
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, system.draw_args, s.draw, sizeof(s.draw), 0));
    s.particles.resize(std::min(s.counters[0], kWhitewaterCapacity));
    if (!s.particles.empty()) {
        EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, system.current_particles(), s.particles.data(),
                                                   s.particles.size() * sizeof(WhitewaterParticle), 0));
    }
    return s;
}

struct Box {
    glm::vec3 lo{0.0f}, hi{0.0f};
    bool contains(const float* p) const {
        for (int a = 0; a < 3; ++a) {
            if (!(p[a] >= lo[a] && p[a] <= hi[a])) return false;
        }
        return true;
    }
};

Box domain_box(const LiquidSolver& solver) {
    const AtlasHeader& h = solver.atlas.header;
    return {glm::vec3(h.domain_min[0], h.domain_min[1], h.domain_min[2]),
            glm::vec3(h.domain_max[0], h.domain_max[1], h.domain_max[2])};
}

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Every whitewater particle finite, alive and inside the box.
void expect_sound_whitewater(const WhitewaterState& s, const Box& box) {
    size_t bad = 0;
    for (const WhitewaterParticle& p : s.particles) {
        if (!finite3(p.position) || !finite3(p.velocity) || !(p.life > 0.0f) || !box.contains(p.position)) ++bad;
    }
    EXPECT_EQ(bad, 0u) << "of " << s.particles.size() << " whitewater particles";
}

// The liquid's voxels by position: the level set and current velocity of every
// allocated brick, keyed by the voxel's grid coordinate.
struct LiquidVoxels {
    int n = 0;
    std::vector<glm::ivec3> voxel;
    std::vector<float> phi;
    std::vector<glm::vec3> u;
    std::vector<LiquidParticle> particles;
};

glm::ivec3 morton_decode(uint32_t m) {
    glm::ivec3 local(0);
    for (uint32_t bit = 0; bit < 3; ++bit) {
        local.x |= int((m >> (3 * bit)) & 1u) << bit;
        local.y |= int((m >> (3 * bit + 1)) & 1u) << bit;
        local.z |= int((m >> (3 * bit + 2)) & 1u) << bit;
    }
    return local;
}

LiquidVoxels read_liquid(const rhi::VkContext& ctx, const LiquidSolver& solver) {
    LiquidVoxels out;
    const glm::uvec3 dims = solver.atlas.config.dims;
    const size_t cells = size_t(dims.x) * dims.y * dims.z;
    const size_t voxels = size_t(solver.atlas.config.max_bricks) * kBrickVoxels;
    std::vector<int32_t> lookup(cells);
    std::vector<float> levelset(voxels);
    std::vector<uint16_t> halves(voxels * 4);
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, solver.atlas.brick_lookup, lookup.data(), cells * 4, 0));
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, solver.atlas.levelset_buffer(solver.levelset_ping),
                                               levelset.data(), voxels * 4, 0));
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, solver.atlas.channels[solver.velocity_ping & 1u], halves.data(),
                                               voxels * 8, 0));
    out.n = int(dims.x) * 8;
    for (size_t c = 0; c < cells; ++c) {
        if (lookup[c] < 0) continue;
        const glm::ivec3 cell(int(c % dims.x), int((c / dims.x) % dims.y), int(c / (size_t(dims.x) * dims.y)));
        for (uint32_t m = 0; m < kBrickVoxels; ++m) {
            const size_t e = size_t(lookup[c]) * kBrickVoxels + m;
            out.voxel.push_back(cell * 8 + morton_decode(m));
            out.phi.push_back(levelset[e]);
            out.u.push_back(glm::vec3(io::half_to_float(halves[4 * e]), io::half_to_float(halves[4 * e + 1]),
                                      io::half_to_float(halves[4 * e + 2])));
        }
    }
    uint32_t counters[kLiquidCounterWords] = {};
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, solver.particle_counters, counters, sizeof(counters), 0));
    out.particles.resize(std::min(counters[0], kLiquidMaxParticles));
    if (!out.particles.empty()) {
        EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, solver.particle_buffers[solver.particle_ping & 1u],
                                                   out.particles.data(),
                                                   out.particles.size() * sizeof(LiquidParticle), 0));
    }
    return out;
}

size_t liquid_voxel_count(const LiquidVoxels& v) {
    return size_t(std::count_if(v.phi.begin(), v.phi.end(), [](float p) { return p < 0.0f; }));
}

// The statistics of the last step (host mirrors) agree with the counters read now.
void expect_stats_agree(const rhi::VkContext& ctx, const LiquidSolver& solver) {
    const LiquidStats mirrored = solver.read_stats(ctx);
    const LiquidStats now = solver.read_stats_immediate(ctx);
    EXPECT_EQ(mirrored.whitewater_particles, now.whitewater_particles);
    EXPECT_EQ(mirrored.whitewater_capacity, 262144u);
    EXPECT_EQ(now.whitewater_capacity, 262144u);
    EXPECT_EQ(mirrored.particles, now.particles);
}

// A side view (x across, z up) of the whitewater over the liquid's level set: liquid
// blue, spray white, foam yellow, bubbles cyan.
void write_side_view(const fs::path& path, const LiquidVoxels& liquid, const WhitewaterState& white, const Box& box) {
    const int n = liquid.n, scale = 8, w = n * scale;
    std::vector<uint8_t> rgba(size_t(w) * w * 4, 40);
    std::vector<int> depth(size_t(n) * n, 0);
    for (size_t i = 0; i < liquid.voxel.size(); ++i) {
        if (liquid.phi[i] < 0.0f) ++depth[size_t(liquid.voxel[i].z) * n + size_t(liquid.voxel[i].x)];
    }
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            const int d = depth[size_t(z) * n + size_t(x)];
            if (d == 0) continue;
            const uint8_t b = uint8_t(std::min(255, 80 + 175 * d / n));
            for (int py = 0; py < scale; ++py) {
                for (int px = 0; px < scale; ++px) {
                    uint8_t* p = &rgba[(size_t(w - 1 - (z * scale + py)) * w + size_t(x * scale + px)) * 4];
                    p[0] = 20;
                    p[1] = uint8_t(b / 2);
                    p[2] = b;
                }
            }
        }
    }
    const uint8_t colours[3][3] = {{255, 255, 255}, {255, 230, 80}, {80, 240, 255}};
    for (const WhitewaterParticle& p : white.particles) {
        const float* c = p.position;
        const int px = int((c[0] - box.lo.x) / (box.hi.x - box.lo.x) * float(w));
        const int pz = int((c[2] - box.lo.z) / (box.hi.z - box.lo.z) * float(w));
        if (px < 0 || pz < 0 || px >= w || pz >= w) continue;
        const uint8_t* colour = colours[std::min<uint32_t>(uint32_t(whitewater_kind(p.kind)), 2u)];
        uint8_t* out = &rgba[(size_t(w - 1 - pz) * w + size_t(px)) * 4];
        std::memcpy(out, colour, 3);
    }
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    io::write_png_rgba8(path, uint32_t(w), uint32_t(w), rgba.data());
}

// splash_drop: the ball falls about a metre onto the pool. While it falls the liquid
// makes no whitewater; after it lands it does, within the capacity, all of it sound.
// The step passes the clamped step length (not the substep) and the statistics
// report the live count. With the switch off the same run makes none, and a reset
// empties what a run made.
TEST_F(GpuLiquidWhitewater, SplashDropThrowsWhitewaterOnlyAfterTheImpact) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_liquid(ctx);
    ASSERT_NE(solver.pipelines[0], VK_NULL_HANDLE);
    ASSERT_NE(solver.whitewater_system.pipelines[0], VK_NULL_HANDLE);
    const Box box = domain_box(solver);

    LiquidParams params;
    params.dt = 0.1f;  // clamped to 1/30: the first whitewater is born at step 10
    params.whitewater = true;
    params.whitewater_rate = 1.0f;
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::SplashDrop));

    run_steps(ctx, solver, params, 8);
    EXPECT_EQ(solver.read_stats(ctx).whitewater_particles, 0u) << "the ball is still falling";
    EXPECT_TRUE(solver.whitewater_system.last_plan.emits());
    EXPECT_EQ(solver.whitewater_system.last_plan.dt, solver.last_plan.dt);
    EXPECT_FLOAT_EQ(solver.whitewater_system.last_plan.dt, 1.0f / 30.0f);

    run_steps(ctx, solver, params, 6);  // thousands by step 14
    const WhitewaterState white = read_whitewater(ctx, solver.whitewater_system);
    EXPECT_GT(white.counters[0], 0u) << "the impact throws whitewater";
    EXPECT_LE(white.counters[0], kWhitewaterCapacity);
    EXPECT_EQ(white.draw[0], 6u);
    EXPECT_EQ(white.draw[1], white.counters[0]);
    EXPECT_EQ(solver.read_stats(ctx).whitewater_particles, white.counters[0]);
    expect_stats_agree(ctx, solver);
    expect_sound_whitewater(white, box);
    if (const char* keep = std::getenv("QH_KEEP_TEST_OUTPUT"); keep && *keep) {
        fs::create_directories(keep);
        write_side_view(fs::path(keep) / "splash_drop_whitewater.png", read_liquid(ctx, solver), white, box);
    }

    // A reset empties the whitewater with the liquid.
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::SplashDrop));
    const WhitewaterState cleared = read_whitewater(ctx, solver.whitewater_system);
    EXPECT_EQ(cleared.counters[0], 0u);
    EXPECT_EQ(cleared.draw[0], 6u);
    EXPECT_EQ(cleared.draw[1], 0u);
    EXPECT_EQ(solver.read_stats(ctx).whitewater_particles, 0u);
    EXPECT_EQ(solver.read_stats_immediate(ctx).whitewater_particles, 0u);

    // The same splash with the switch off, as far past the impact: the particles are
    // still stepped, none born.
    params.whitewater = false;
    run_steps(ctx, solver, params, 14);
    EXPECT_FALSE(solver.whitewater_system.last_plan.emits());
    EXPECT_EQ(solver.whitewater_system.last_plan.pass_count, 2u);
    const WhitewaterState off = read_whitewater(ctx, solver.whitewater_system);
    EXPECT_EQ(off.counters[0], 0u);
    EXPECT_EQ(off.counters[3], 0u) << "none born";
    expect_stats_agree(ctx, solver);
}

// With a profiler, the whitewater has its own scope once per step, after the
// substeps' scopes, however many substeps run.
TEST_F(GpuLiquidWhitewater, WhitewaterScopeOncePerStep) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_liquid(ctx);
    ASSERT_NE(solver.pipelines[0], VK_NULL_HANDLE);
    rhi::GpuProfiler profiler;
    ASSERT_TRUE(profiler.init(ctx, 2));
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::SplashDrop));
    LiquidParams params;
    params.substeps = 3;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        profiler.reset(cmd, 1);
        solver.step(ctx, cmd, params, {}, {}, {}, &profiler, 1);
    }));
    std::vector<std::string> names;
    for (const rhi::GpuProfiler::Scope& scope : profiler.slots[1].scopes) {
        names.push_back(scope.name);
        EXPECT_TRUE(scope.ended) << scope.name;
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(std::count(names.begin(), names.end(), "Liq Whitewater"), 1);
    EXPECT_EQ(names.back(), "Liq Whitewater");
    profiler.destroy(ctx);
}

// ocean_wake with the ocean coupled after every step (the application's order:
// spectrum, liquid step, coupling): the liquid stays finite, inside the box and about
// its volume, its whitewater sound. One more coupling changes the current velocity
// only in the band along the side walls and near the surface, so it acts on the
// solver's current channel and leaves the deep water alone (steering all of the band
// towards the sea surface pushed the floor water up at 4 m/s and blew the liquid up
// within four steps).
TEST_F(GpuLiquidWhitewater, OceanWakeCoupledEveryStepStaysFiniteAndInTheBox) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = shared_liquid(ctx);
    OceanSpectrumSolver& ocean = shared_ocean(ctx);
    ASSERT_NE(solver.pipelines[0], VK_NULL_HANDLE);
    ASSERT_NE(ocean.couple_pipeline, VK_NULL_HANDLE);
    const Box box = domain_box(solver);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::OceanWake));
    const size_t start_volume = liquid_voxel_count(read_liquid(ctx, solver));
    ASSERT_GT(start_volume, 0u);

    LiquidParams params;
    params.whitewater_rate = 0.65f;
    const OceanParams waves;
    run_steps(ctx, solver, params, 20, [&](VkCommandBuffer cmd, uint32_t slot) {
        ocean.update_spectrum(ctx, cmd, solver.sim_time, waves, nullptr, slot);
        ocean.couple_fluid(cmd, solver, nullptr, slot);
    });
    EXPECT_EQ(solver.step_index, 20u);

    const LiquidVoxels liquid = read_liquid(ctx, solver);
    EXPECT_TRUE(std::all_of(liquid.phi.begin(), liquid.phi.end(), [](float p) { return std::isfinite(p); }));
    EXPECT_TRUE(std::all_of(liquid.u.begin(), liquid.u.end(), [](const glm::vec3& u) {
        return std::isfinite(u.x) && std::isfinite(u.y) && std::isfinite(u.z);
    }));
    size_t outside = 0, broken = 0;
    for (const LiquidParticle& p : liquid.particles) {
        if (!finite3(p.position) || !finite3(p.velocity)) ++broken;
        else if (!box.contains(p.position)) ++outside;
    }
    EXPECT_GT(liquid.particles.size(), 0u);
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(outside, 0u);
    const double volume = double(liquid_voxel_count(liquid));
    EXPECT_NEAR(volume, double(start_volume), 0.15 * double(start_volume)) << "the sea neither drains nor floods";
    expect_sound_whitewater(read_whitewater(ctx, solver.whitewater_system), box);
    expect_stats_agree(ctx, solver);

    // One coupling alone: the current velocity changes near the side walls only.
    const uint32_t slot = solver.step_index & 1u;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { ocean.couple_fluid(cmd, solver, nullptr, slot); }));
    const LiquidVoxels after = read_liquid(ctx, solver);
    ASSERT_EQ(after.u.size(), liquid.u.size());
    const float voxel = solver.atlas.header.voxel_size;
    size_t changed = 0, changed_inside = 0, changed_far_from_surface = 0;
    for (size_t i = 0; i < after.u.size(); ++i) {
        if (after.u[i] == liquid.u[i]) continue;
        ++changed;
        const glm::ivec3 v = after.voxel[i];
        const int to_wall = std::min({v.x, v.y, liquid.n - 1 - v.x, liquid.n - 1 - v.y});
        if (to_wall >= 4) ++changed_inside;
        if (std::abs(after.phi[i]) >= 3.0f * voxel) ++changed_far_from_surface;
    }
    EXPECT_GT(changed, 0u) << "the coupling reached the current velocity channel";
    EXPECT_EQ(changed_inside, 0u);
    EXPECT_EQ(changed_far_from_surface, 0u) << "deep water and high air are left alone";
}

// Over a liquid solver that was never built (or was destroyed) the overloads taking
// the solver record nothing; the statistics read zero.
TEST_F(GpuLiquidWhitewater, UnbuiltSolverRecordsNothing) {
    QH_REQUIRE_GPU(ctx);
    OceanSpectrumSolver& ocean = shared_ocean(ctx);
    ASSERT_NE(ocean.couple_pipeline, VK_NULL_HANDLE);
    LiquidSolver unbuilt;
    WhitewaterSystem& white = shared_liquid(ctx).whitewater_system;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        ocean.couple_fluid(cmd, unbuilt, nullptr, 0);
        white.step(cmd, unbuilt, 0, 0, 0, 1.0f / 60.0f, 1.0f, 0, 101, true);
        unbuilt.step(ctx, cmd, LiquidParams{}, {}, {}, {}, nullptr, 0);
    }));
    const LiquidStats stats = unbuilt.read_stats(ctx);
    EXPECT_EQ(stats.whitewater_particles, 0u);
    EXPECT_EQ(unbuilt.read_stats_immediate(ctx).whitewater_particles, 0u);
    unbuilt.destroy(ctx);
    unbuilt.destroy(ctx);
}

}  // namespace
}  // namespace qh::sim
