// The GPU whitewater system on the software driver, over small liquid atlases
// uploaded from the CPU: the state after reset, which water breaks up (still,
// slow, falling, entering), a rising sheet that throws spray, the same scenes at
// two resolutions, hand-made particles of every kind moved and retired, the
// particles laid onto the surface mesh's vertices as a density, the capacity word,
// and broken atlas values.
//
// With QH_KEEP_TEST_OUTPUT set to a folder, a side view of the splash (PNG) is kept
// there to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include <glm/geometric.hpp>

#include "io/image/png_writer.h"
#include "rhi/gpu_buffer.h"
#include "sim/grid/brick_atlas.h"
#include "sim/liquid/surface_mesher.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/tests/liquid_test_fields.h"
#include "sim/particles/whitewater_particle.h"
#include "sim/particles/whitewater_system.h"
#include "testing/gpu_test_context.h"

namespace qh::sim {
namespace {

namespace fs = std::filesystem;
using Words = std::array<uint32_t, 4>;

constexpr float kDt = 1.0f / 30.0f;
constexpr float kGravity = 9.81f;
constexpr float kPoolLevel = 1.0f;

// One atlas (4^3 bricks, all present, closed walls), one whitewater system and a
// surface mesher for the suite: the pipelines are built once.
struct Rig {
    BrickAtlasConfig config = liquid_test::liquid_test_config(4, 64, true);
    BrickAtlas atlas;
    WhitewaterSystem whitewater;
    SurfaceMesher mesher;
};

Rig& rig(const rhi::VkContext& ctx) {
    static Rig* shared = nullptr;
    if (!shared) {
        shared = new Rig;
        EXPECT_TRUE(shared->atlas.init(ctx, shared->config));
        EXPECT_TRUE(shared->whitewater.init(ctx));
        EXPECT_TRUE(shared->mesher.init(ctx, shared->config.max_bricks));
    }
    return *shared;
}

class GpuWhitewater : public ::testing::Test {
protected:
    void SetUp() override {
        if (const rhi::VkContext* ctx = rhi::testing_support::shared_context()) {
            Rig& r = rig(*ctx);
            r.whitewater.set_capacity(*ctx, kWhitewaterCapacity);
            ASSERT_TRUE(r.whitewater.reset(*ctx));
        }
    }
    static void TearDownTestSuite() {
        if (const rhi::VkContext* ctx = rhi::testing_support::shared_context()) {
            vkDeviceWaitIdle(ctx->device);
            rig(*ctx).mesher.destroy(*ctx);
            rig(*ctx).whitewater.destroy(*ctx);
            rig(*ctx).atlas.destroy(*ctx);
        }
    }
};

// ---- Scenes

float pool_phi(const glm::vec3& p) { return p.z - kPoolLevel; }

// A sheet of liquid standing out of the pool, 0.4 thick, 2 long (along y), with a
// rounded top at z = 2.2.
float sheet_phi(const glm::vec3& p) {
    constexpr float kHalfThickness = 0.2f, kTop = 2.2f, kHalfLength = 1.0f;
    const float across = std::fabs(p.x);
    float d = p.z > kTop ? std::hypot(across, p.z - kTop) - kHalfThickness : across - kHalfThickness;
    d = std::max(d, std::fabs(p.y) - kHalfLength);
    return std::min(pool_phi(p), d);
}

// The sheet and the air around it rise at 5 m/s; the pool is still.
float sheet_velocity(const glm::vec3& face, int axis) {
    const bool in_sheet = std::fabs(face.x) < 0.5f && std::fabs(face.y) < 1.2f && face.z > 0.6f;
    return axis == 2 && in_sheet ? 5.0f : 0.0f;
}

bool load_scene(const rhi::VkContext& ctx, Rig& r, const liquid_test::LevelSetFn& phi,
                const liquid_test::FaceVelocityFn& velocity) {
    CpuPyroSolver cpu;
    return cpu.init(r.config, 1) && liquid_test::place_bricks_with_velocity(ctx, cpu, r.atlas, velocity) &&
           liquid_test::write_levelset(ctx, cpu, r.atlas, 0, phi);
}

// ---- Running and reading back

// Steps recorded back to back in one submission (frame slots alternating), each
// followed by the count copy as the liquid step records it.
void run_steps(const rhi::VkContext& ctx, Rig& r, uint32_t steps, float dt, float rate, bool enabled,
               uint32_t seed = 101) {
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        for (uint32_t i = 0; i < steps; ++i) {
            r.whitewater.step(cmd, r.atlas, i & 1u, 0, 0, dt, rate, 0, seed + i, enabled);
            r.whitewater.copy_counts(cmd);
        }
    }));
}

Words read_words(const rhi::VkContext& ctx, const rhi::GpuBuffer& buffer) {
    Words words{};
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, buffer, words.data(), sizeof(words), 0));
    return words;
}

std::vector<WhitewaterParticle> read_particles(const rhi::VkContext& ctx, const WhitewaterSystem& ww) {
    std::vector<WhitewaterParticle> out(ww.read_count_immediate(ctx));
    if (!out.empty()) {
        EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, ww.current_particles(), out.data(),
                                                   out.size() * sizeof(WhitewaterParticle), 0));
    }
    return out;
}

// The count, the mirror and the arguments the renderer and the next step read agree.
void expect_consistent_counts(const rhi::VkContext& ctx, const WhitewaterSystem& ww, uint32_t live) {
    EXPECT_EQ(ww.read_count_immediate(ctx), live);
    EXPECT_EQ(ww.read_count(ctx), live) << "mirror";
    EXPECT_EQ(read_words(ctx, ww.draw_args), (Words{6, live, 0, 0}));
    EXPECT_EQ(read_words(ctx, ww.dispatch_args), (Words{(live + kWhitewaterStepGroup - 1) / kWhitewaterStepGroup, 1, 1, 0}));
}

WhitewaterParticle make_particle(WhitewaterKind kind, uint32_t id, glm::vec3 x, glm::vec3 v, float life) {
    return WhitewaterParticle{{x.x, x.y, x.z}, life, {v.x, v.y, v.z}, uint32_t(kind) | (id << kWhitewaterHashShift)};
}

// The live particles the next pass reads: the first `live` of `particles` in the
// current buffer, with the count and dispatch arguments a finalise pass would leave.
void upload_particles(const rhi::VkContext& ctx, Rig& r, const std::vector<WhitewaterParticle>& particles,
                      uint32_t live) {
    const Words counters{live, 0, 0, 0};
    const Words dispatch{(live + kWhitewaterStepGroup - 1) / kWhitewaterStepGroup, 1, 1, 0};
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, r.whitewater.current_particles(), particles.data(),
                                             particles.size() * sizeof(WhitewaterParticle), 0));
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, r.whitewater.counters, counters.data(), sizeof(counters), 0));
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, r.whitewater.dispatch_args, dispatch.data(), sizeof(dispatch), 0));
}

glm::vec3 position_of(const WhitewaterParticle& p) { return {p.position[0], p.position[1], p.position[2]}; }
glm::vec3 velocity_of(const WhitewaterParticle& p) { return {p.velocity[0], p.velocity[1], p.velocity[2]}; }

// Every particle alive, finite and inside the domain box.
void expect_sound(const Rig& r, const std::vector<WhitewaterParticle>& particles) {
    const float* lo = r.atlas.header.domain_min;
    const float* hi = r.atlas.header.domain_max;
    size_t bad = 0;
    for (const WhitewaterParticle& p : particles) {
        bool ok = std::isfinite(p.life) && p.life > 0.0f && uint32_t(whitewater_kind(p.kind)) <= 2;
        for (int a = 0; a < 3; ++a) {
            ok = ok && std::isfinite(p.velocity[a]) && p.position[a] >= lo[a] && p.position[a] < hi[a];
        }
        bad += ok ? 0 : 1;
    }
    EXPECT_EQ(bad, 0u) << "of " << particles.size();
}

fs::path whitewater_output_dir() {
    if (const char* keep = std::getenv("QH_KEEP_TEST_OUTPUT"); keep && *keep) return fs::path(keep);
    return fs::path(::testing::TempDir()) / "qh_whitewater";
}

// Side view (x to the right, z up) of the particles over the y = 0 slice of the
// liquid: spray white, foam yellow, bubbles cyan.
void write_side_view(const fs::path& path, const Rig& r, const liquid_test::LevelSetFn& phi,
                     const std::vector<WhitewaterParticle>& particles) {
    constexpr uint32_t kSize = 384;
    const glm::vec3 lo(r.atlas.header.domain_min[0], r.atlas.header.domain_min[1], r.atlas.header.domain_min[2]);
    const glm::vec3 hi(r.atlas.header.domain_max[0], r.atlas.header.domain_max[1], r.atlas.header.domain_max[2]);
    std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4);
    for (uint32_t row = 0; row < kSize; ++row) {
        for (uint32_t col = 0; col < kSize; ++col) {
            const glm::vec3 p(lo.x + (col + 0.5f) * (hi.x - lo.x) / kSize, 0.0f,
                              hi.z - (row + 0.5f) * (hi.z - lo.z) / kSize);
            const bool liquid = phi(p) < 0.0f;
            uint8_t* px = &rgba[(size_t(row) * kSize + col) * 4];
            px[0] = liquid ? 20 : 28;
            px[1] = liquid ? 60 : 28;
            px[2] = liquid ? 150 : 36;
            px[3] = 255;
        }
    }
    // Particles per pixel and kind; a pixel takes the kinds' mean colour, more opaque
    // the more particles it holds, so that dense and thin spray read apart.
    std::vector<std::array<uint32_t, 3>> hits(size_t(kSize) * kSize, {0, 0, 0});
    for (const WhitewaterParticle& p : particles) {
        const int col = int((p.position[0] - lo.x) / (hi.x - lo.x) * kSize);
        const int row = int((hi.z - p.position[2]) / (hi.z - lo.z) * kSize);
        if (col < 0 || row < 0 || col >= int(kSize) || row >= int(kSize)) continue;
        hits[size_t(row) * kSize + size_t(col)][std::min<uint32_t>(uint32_t(whitewater_kind(p.kind)), 2)] += 1;
    }
    const float colours[3][3] = {{255, 255, 255}, {255, 215, 70}, {70, 240, 255}};
    for (size_t i = 0; i < hits.size(); ++i) {
        const uint32_t total = hits[i][0] + hits[i][1] + hits[i][2];
        if (total == 0) continue;
        const float alpha = std::min(1.0f, 0.25f + float(total) / 8.0f);
        for (int c = 0; c < 3; ++c) {
            float colour = 0.0f;
            for (int k = 0; k < 3; ++k) colour += colours[k][c] * float(hits[i][k]) / float(total);
            rgba[i * 4 + c] = uint8_t(float(rgba[i * 4 + c]) * (1.0f - alpha) + colour * alpha);
        }
    }
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(io::write_png_rgba8(path, kSize, kSize, rgba.data()));
}

// ---- Tests

TEST_F(GpuWhitewater, ResetLeavesNothingAndOnlyBreakingWaterMakesWhitewater) {
    QH_REQUIRE_GPU(ctx);
    Rig& r = rig(ctx);
    EXPECT_EQ(read_words(ctx, r.whitewater.counters), (Words{0, 0, 0, 0}));
    expect_consistent_counts(ctx, r.whitewater, 0);
    EXPECT_EQ(r.whitewater.particle_ping, 0u);

    // An atlas that was never built: nothing is recorded (no pass may read the
    // liquid through a null address).
    BrickAtlas unbuilt;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        r.whitewater.step(cmd, unbuilt, 0, 0, 0, kDt, 1.0f, 0, 101, true);
    }));
    EXPECT_EQ(r.whitewater.particle_ping, 0u);
    EXPECT_EQ(r.whitewater.last_plan.pass_count, 0u);

    // Water that does not break up: a still pool, one drifting at 0.5 m/s (too slow),
    // a ball falling at 5 m/s towards the pool (its leading face is no crest; the
    // velocity reaches past the ball as the liquid's extrapolation carries it). The
    // same ball entering the pool, pushing the water around it down past the still
    // pool, does.
    const glm::vec3 above(0.0f, 0.0f, 2.5f), entering(0.0f, 0.0f, 1.2f);
    auto ball_phi = [](glm::vec3 centre) {
        return [centre](const glm::vec3& p) { return std::min(pool_phi(p), glm::length(p - centre) - 0.5f); };
    };
    auto ball_velocity = [](glm::vec3 centre) {
        return [centre](const glm::vec3& face, int axis) {
            return axis == 2 && glm::length(face - centre) < 1.1f ? -5.0f : 0.0f;
        };
    };
    struct Scene {
        const char* name;
        liquid_test::LevelSetFn phi;
        liquid_test::FaceVelocityFn velocity;
        bool breaks_up;
    };
    const Scene scenes[] = {
        {"still pool", pool_phi, [](const glm::vec3&, int) { return 0.0f; }, false},
        {"drifting pool", pool_phi, [](const glm::vec3&, int axis) { return axis == 0 ? 0.5f : 0.0f; }, false},
        {"falling ball", ball_phi(above), ball_velocity(above), false},
        {"ball entering the pool", ball_phi(entering), ball_velocity(entering), true},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        ASSERT_TRUE(r.whitewater.reset(ctx));
        ASSERT_TRUE(load_scene(ctx, r, scene.phi, scene.velocity));
        run_steps(ctx, r, 5, kDt, 1.0f, true);
        EXPECT_TRUE(r.whitewater.last_plan.emits());
        const uint32_t live = r.whitewater.read_count_immediate(ctx);
        expect_consistent_counts(ctx, r.whitewater, live);
        if (scene.breaks_up) {
            EXPECT_GT(live, 0u);
        } else {
            EXPECT_EQ(read_words(ctx, r.whitewater.counters), (Words{0, 0, 0, 0}));
        }
    }
}

TEST_F(GpuWhitewater, RisingSheetThrowsSprayThatFallsBack) {
    QH_REQUIRE_GPU(ctx);
    Rig& r = rig(ctx);
    ASSERT_TRUE(load_scene(ctx, r, sheet_phi, sheet_velocity));
    run_steps(ctx, r, 1, kDt, 1.0f, true);
    const std::vector<WhitewaterParticle> born = read_particles(ctx, r.whitewater);
    const uint32_t count = uint32_t(born.size());
    ASSERT_GT(count, 0u);
    expect_consistent_counts(ctx, r.whitewater, count);
    const Words counters = read_words(ctx, r.whitewater.counters);
    EXPECT_EQ(counters[kWhitewaterCounterBorn], count);
    EXPECT_EQ(counters[kWhitewaterCounterRefused], 0u);
    expect_sound(r, born);

    // Newborns: lives of 2 to 4 s noted in the kind word; spray from the rising
    // water (the sheet's rounded top and the pool's surface at its foot), thrown
    // upwards at 80 to 100 % of the sheet's speed, fanned out by at most a tenth of
    // it (and slowed for the part of the step since their birth).
    uint32_t spray = 0;
    double spray_vz = 0.0;
    for (const WhitewaterParticle& p : born) {
        EXPECT_GE(p.life, 2.0f);
        EXPECT_LE(p.life, 4.0f);
        EXPECT_NEAR(whitewater_birth_life(p.kind), p.life, 0.5f * kWhitewaterBirthLifeUnit);
        if (whitewater_kind(p.kind) != WhitewaterKind::Spray) continue;
        ++spray;
        spray_vz += p.velocity[2];
        EXPECT_LT(std::fabs(p.position[0]), 0.6f);  // the rising band, |x| < 0.5, and a little spread
        EXPECT_GT(p.position[2], kPoolLevel);
        EXPECT_GT(p.velocity[2], 0.8f * 5.0f - kGravity * kDt - 0.5f);
        EXPECT_LE(glm::length(velocity_of(p)), 1.1f * 5.0f + 1e-4f);
    }
    EXPECT_GT(spray, count / 2) << "a rising crest throws mostly spray";
    spray_vz /= spray;

    // The same seed makes the same particles; emission at rate 1e-4 is off, and
    // the spray falls under gravity (with a little air drag).
    ASSERT_TRUE(r.whitewater.reset(ctx));
    run_steps(ctx, r, 1, kDt, 1.0f, true);
    EXPECT_EQ(r.whitewater.read_count(ctx), count);
    run_steps(ctx, r, 1, kDt, 1e-4f, true);
    EXPECT_FALSE(r.whitewater.last_plan.emits());
    const std::vector<WhitewaterParticle> moved = read_particles(ctx, r.whitewater);
    ASSERT_EQ(moved.size(), count) << "no emission and nobody dies";
    uint32_t spray_after = 0;
    double spray_vz_after = 0.0;
    for (const WhitewaterParticle& p : moved) {
        if (whitewater_kind(p.kind) != WhitewaterKind::Spray) continue;
        ++spray_after;
        spray_vz_after += p.velocity[2];
    }
    ASSERT_EQ(spray_after, spray);
    spray_vz_after /= spray_after;
    EXPECT_NEAR(spray_vz_after, (spray_vz - kGravity * kDt) * (1.0 - 0.2 * kDt), 1e-4);

    // A second of splashing: spray arcs over the sheet and lands back as foam.
    run_steps(ctx, r, 12, kDt, 1.0f, true, 200);
    write_side_view(whitewater_output_dir() / "whitewater_splash_side_early.png", r, sheet_phi, read_particles(ctx, r.whitewater));
    run_steps(ctx, r, 28, kDt, 1.0f, true, 300);
    const std::vector<WhitewaterParticle> splash = read_particles(ctx, r.whitewater);
    expect_consistent_counts(ctx, r.whitewater, uint32_t(splash.size()));
    expect_sound(r, splash);
    uint32_t high = 0, foam = 0;
    for (const WhitewaterParticle& p : splash) {
        high += p.position[2] > 2.8f ? 1 : 0;
        foam += whitewater_kind(p.kind) == WhitewaterKind::Foam ? 1 : 0;
    }
    EXPECT_GT(high, 0u);
    EXPECT_GT(foam, 0u);
    write_side_view(whitewater_output_dir() / "whitewater_splash_side.png", r, sheet_phi, splash);
}

// The same liquid at 4 and 8 bricks per axis over the same box makes about the same
// whitewater: births count per square metre of surface, and the potentials are
// measured over distances in metres, so neither halving the voxels nor the finer
// surface they resolve changes the amount. Two scenes: the rising sheet (a crest and
// a velocity jump) and a pool whose two halves flow smoothly together, where a
// velocity difference taken between neighbouring voxels would halve with them.
TEST_F(GpuWhitewater, SameSceneMakesAboutTheSameWhitewaterAtTwoResolutions) {
    QH_REQUIRE_GPU(ctx);
    Rig& coarse = rig(ctx);
    Rig fine;
    fine.config = liquid_test::liquid_test_config(8, 512, true);
    struct Release {
        const rhi::VkContext& ctx;
        Rig& rig;
        ~Release() {
            vkDeviceWaitIdle(ctx.device);
            rig.whitewater.destroy(ctx);
            rig.atlas.destroy(ctx);
        }
    } release{ctx, fine};
    ASSERT_TRUE(fine.atlas.init(ctx, fine.config));
    ASSERT_TRUE(fine.whitewater.init(ctx));
    ASSERT_FLOAT_EQ(fine.atlas.header.voxel_size, 0.5f * coarse.atlas.header.voxel_size);

    auto converging = [](const glm::vec3& face, int axis) {
        return axis == 0 ? -8.0f * std::tanh(face.x / 0.4f) : 0.0f;
    };
    struct Scene {
        const char* name;
        liquid_test::LevelSetFn phi;
        liquid_test::FaceVelocityFn velocity;
    };
    const Scene scenes[] = {
        {"rising sheet", sheet_phi, sheet_velocity},
        {"converging pool", pool_phi, converging},
    };
    constexpr uint32_t kSteps = 6;
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        uint32_t born[2] = {0, 0};
        Rig* rigs[2] = {&coarse, &fine};
        for (int i = 0; i < 2; ++i) {
            Rig& r = *rigs[i];
            ASSERT_TRUE(r.whitewater.reset(ctx));
            ASSERT_TRUE(load_scene(ctx, r, scene.phi, scene.velocity));
            run_steps(ctx, r, kSteps, kDt, 1.0f, true);
            const Words counters = read_words(ctx, r.whitewater.counters);
            EXPECT_EQ(counters[kWhitewaterCounterRefused], 0u);
            born[i] = counters[kWhitewaterCounterBorn];
        }
        const double per_second[2] = {born[0] / (kSteps * kDt), born[1] / (kSteps * kDt)};
        std::printf("[ whitewater ] %s: %.0f births/s at 4 bricks per axis, %.0f at 8\n", scene.name,
                    per_second[0], per_second[1]);
        ASSERT_GT(born[0], 500u);
        EXPECT_LT(std::max(per_second[0], per_second[1]) / std::min(per_second[0], per_second[1]), 1.4);
    }
}

TEST_F(GpuWhitewater, ParticlesMoveByTheirKindAndDie) {
    QH_REQUIRE_GPU(ctx);
    Rig& r = rig(ctx);
    // A pool at z = 1 flowing along +x at 0.5 m/s.
    ASSERT_TRUE(load_scene(ctx, r, pool_phi, [](const glm::vec3&, int axis) { return axis == 0 ? 0.5f : 0.0f; }));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto particle = make_particle;
    using K = WhitewaterKind;
    const std::vector<WhitewaterParticle> start = {
        particle(K::Spray, 0, {0.0f, 0.0f, 2.5f}, {1.0f, 0.0f, 2.0f}, 3.0f),
        particle(K::Foam, 1, {0.3f, 0.3f, 1.02f}, {0.0f, 0.0f, 0.0f}, 3.0f),
        particle(K::Bubble, 2, {-0.5f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f}, 3.0f),
        particle(K::Foam, 3, {0.5f, -0.5f, 1.0f}, {0.0f, 0.0f, 0.0f}, 0.05f),    // dies in the second step
        particle(K::Spray, 4, {nan, 0.0f, 2.0f}, {0.0f, 0.0f, 0.0f}, 3.0f),      // broken: dropped
        particle(K::Spray, 5, {0.0f, 0.0f, 0.02f}, {0.0f, 0.0f, -3.0f}, 3.0f),   // through the floor
        particle(K::Bubble, 6, {0.0f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}, nan),     // broken life
        particle(K::Spray, 7, {1.0f, 0.0f, 1.05f}, {0.0f, 0.0f, -3.0f}, 3.0f),   // lands: foam
        particle(K::Bubble, 8, {-1.0f, 0.5f, 0.98f}, {0.0f, 0.0f, 0.0f}, 3.0f),  // surfaces: foam
        particle(K(7), 9, {-1.0f, -1.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, 3.0f),      // unknown kind: spray
        particle(K::Foam, 10, {1.0f, 1.0f, 0.5f}, {0.0f, 0.0f, 0.0f}, 3.0f),     // under water: bubble
        particle(K::Foam, 11, {1.995f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 3.0f),   // carried into the wall: held
        particle(K::Spray, 12, {1.99f, 0.0f, 2.5f}, {3.0f, 0.0f, 0.0f}, 3.0f),   // hits the wall: gone
        particle(K::Spray, 13, {0.0f, 0.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, 3.0f),    // beyond the live count
    };
    upload_particles(ctx, r, start, 13);

    run_steps(ctx, r, 1, kDt, 1.0f, false);
    EXPECT_FALSE(r.whitewater.last_plan.emits());
    std::vector<WhitewaterParticle> after = read_particles(ctx, r.whitewater);
    expect_consistent_counts(ctx, r.whitewater, uint32_t(after.size()));
    expect_sound(r, after);
    std::vector<const WhitewaterParticle*> by_id(start.size(), nullptr);
    for (const WhitewaterParticle& p : after) by_id.at(p.kind >> kWhitewaterHashShift) = &p;
    for (uint32_t id : {4u, 5u, 6u, 12u, 13u}) EXPECT_EQ(by_id[id], nullptr) << id;
    for (uint32_t id : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 10u, 11u}) {
        ASSERT_NE(by_id[id], nullptr) << id;
        EXPECT_FLOAT_EQ(by_id[id]->life, start[id].life - kDt) << id;
    }
    ASSERT_EQ(after.size(), 9u);

    // Spray: one semi-implicit Euler step of gravity and drag.
    const glm::vec3 spray_v = (glm::vec3(1.0f, 0.0f, 2.0f) + glm::vec3(0.0f, 0.0f, -kGravity) * kDt) * (1.0f - 0.2f * kDt);
    const glm::vec3 spray_x = glm::vec3(0.0f, 0.0f, 2.5f) + spray_v * kDt;
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(velocity_of(*by_id[0])[a], spray_v[a], 1e-5f);
        EXPECT_NEAR(position_of(*by_id[0])[a], spray_x[a], 1e-5f);
    }
    // Foam: carried by the flow, back on the surface.
    EXPECT_EQ(whitewater_kind(by_id[1]->kind), K::Foam);
    EXPECT_NEAR(by_id[1]->position[0], 0.3f + 0.5f * kDt, 1e-4f);
    EXPECT_NEAR(by_id[1]->position[2], kPoolLevel, 1e-3f);
    EXPECT_NEAR(by_id[1]->velocity[0], 0.5f, 1e-4f);
    // Bubble: rises, dragged towards the flow.
    EXPECT_EQ(whitewater_kind(by_id[2]->kind), K::Bubble);
    EXPECT_GT(by_id[2]->velocity[2], 0.0f);
    EXPECT_GT(by_id[2]->position[2], 0.5f);
    EXPECT_GT(by_id[2]->velocity[0], 0.0f);
    EXPECT_LE(by_id[2]->velocity[0], 0.5f);
    // Spray landing in the pool and a bubble at the surface both turn into foam,
    // foam under water into a bubble.
    EXPECT_EQ(whitewater_kind(by_id[7]->kind), K::Foam);
    EXPECT_EQ(whitewater_kind(by_id[8]->kind), K::Foam);
    EXPECT_EQ(whitewater_kind(by_id[10]->kind), K::Bubble);
    // Foam the flow carries into a closed wall stays on the water at the wall, a
    // twentieth of a voxel inside, not moving into it.
    EXPECT_EQ(whitewater_kind(by_id[11]->kind), K::Foam);
    EXPECT_NEAR(by_id[11]->position[0], 2.0f - 0.05f * r.atlas.header.voxel_size, 1e-5f);
    EXPECT_LE(by_id[11]->velocity[0], 0.0f);
    // An unknown kind goes on as spray (it falls).
    EXPECT_EQ(whitewater_kind(by_id[9]->kind), K::Spray);
    EXPECT_LT(by_id[9]->velocity[2], 0.0f);

    // The short life ends in the next step; long steps retire the rest and the
    // count falls back to 0.
    run_steps(ctx, r, 1, kDt, 1.0f, false);
    EXPECT_EQ(r.whitewater.read_count(ctx), 8u);
    run_steps(ctx, r, 3, 1.0f, 1.0f, false);
    expect_consistent_counts(ctx, r.whitewater, 0);
}

// The surface pass over a still pool at z = 1 (voxel 0.125 m, reach two voxels):
// a metre square of foam particles 5 cm apart (400 per square metre) lies on the surface
// as that density at the vertices inside it; a lone particle adds one particle to
// the density summed over the surface; spray high above, a deep bubble, a dead
// particle, a broken one and one beyond the live count reach no vertex. The pass
// changes nothing but the whitewater words, and a new mesh starts them from 0.
TEST_F(GpuWhitewater, SurfacePassLaysTheParticlesOnTheMeshAsADensity) {
    QH_REQUIRE_GPU(ctx);
    Rig& r = rig(ctx);
    ASSERT_TRUE(load_scene(ctx, r, pool_phi, [](const glm::vec3&, int) { return 0.0f; }));
    using K = WhitewaterKind;
    constexpr float kSpacing = 0.05f, kPatch = 1.0f;
    std::vector<WhitewaterParticle> particles;
    for (float y = 0.5f * kSpacing; y < kPatch; y += kSpacing) {
        for (float x = 0.5f * kSpacing; x < kPatch; x += kSpacing) {
            particles.push_back(make_particle(K::Foam, 0, {x, y, kPoolLevel}, {}, 3.0f));
        }
    }
    const glm::vec3 lone(-1.0f, 0.0f, kPoolLevel);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const glm::vec3 unseen[] = {{-1.5f, -1.5f, kPoolLevel + 0.5f}, {-1.5f, 1.5f, 0.5f}, {1.5f, -1.5f, kPoolLevel},
                                {1.5f, 1.5f, kPoolLevel}};
    particles.push_back(make_particle(K::Foam, 0, lone, {}, 3.0f));
    particles.push_back(make_particle(K::Spray, 0, unseen[0], {}, 3.0f));
    particles.push_back(make_particle(K::Bubble, 0, unseen[1], {}, 3.0f));
    particles.push_back(make_particle(K::Foam, 0, unseen[2], {}, 0.0f));  // dead
    particles.push_back(make_particle(K::Foam, 0, {nan, 0.0f, kPoolLevel}, {}, 3.0f));
    const uint32_t live = uint32_t(particles.size());
    particles.push_back(make_particle(K::Foam, 0, unseen[3], {}, 3.0f));  // beyond the live count
    upload_particles(ctx, r, particles, live);

    const auto mesh = [&](bool with_whitewater) {
        EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            r.mesher.record(cmd, r.atlas, 0, 0, 0);
            if (with_whitewater) r.whitewater.record_surface_density(cmd, r.atlas, 0, r.mesher);
        }));
        std::vector<SurfaceVertex> vertices(r.mesher.read_counts_immediate(ctx).vertices);
        EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, r.mesher.vertex_buffer, vertices.data(),
                                                   vertices.size() * sizeof(SurfaceVertex), 0));
        // Vertices are numbered in the order the cells took them: sorted by place, two
        // meshes of one level set line up.
        std::sort(vertices.begin(), vertices.end(), [](const SurfaceVertex& a, const SurfaceVertex& b) {
            return std::lexicographical_compare(a.position, a.position + 3, b.position, b.position + 3);
        });
        return vertices;
    };
    const std::vector<SurfaceVertex> plain = mesh(false);
    const std::vector<SurfaceVertex> covered = mesh(true);
    ASSERT_GT(plain.size(), 500u);
    ASSERT_EQ(covered.size(), plain.size());
    EXPECT_EQ(mesh(true).size(), covered.size());
    EXPECT_EQ(std::memcmp(mesh(true).data(), covered.data(), covered.size() * sizeof(SurfaceVertex)), 0)
        << "the words of a new mesh start from 0";

    const float voxel = r.atlas.header.voxel_size;
    const float reach = 2.0f * voxel;
    float inside_min = 1e30f, inside_max = 0.0f, lone_sum = 0.0f;
    size_t inside = 0, wrong_zero = 0, counted_far = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        const SurfaceVertex& a = plain[i];
        const SurfaceVertex& b = covered[i];
        EXPECT_EQ(a.whitewater, 0u);
        SurfaceVertex b_without = b;
        b_without.whitewater = 0;
        ASSERT_EQ(std::memcmp(&a, &b_without, sizeof a), 0) << "vertex " << i << " changed beyond its word";
        const glm::vec3 p(a.position[0], a.position[1], a.position[2]);
        const float density = float(b.whitewater) / kSurfaceWhitewaterScale;
        const bool on_pool = std::fabs(p.z - kPoolLevel) < 0.5f * voxel && a.normal[2] > 0.9f;
        const bool near_patch = p.x > -reach && p.y > -reach && p.x < kPatch + reach && p.y < kPatch + reach &&
                                std::fabs(p.z - kPoolLevel) < reach;
        const bool near_lone = glm::length(p - lone) < reach;
        if (on_pool && p.x > reach && p.y > reach && p.x < kPatch - reach && p.y < kPatch - reach) {
            ++inside;
            inside_min = std::min(inside_min, density);
            inside_max = std::max(inside_max, density);
        }
        if (near_lone) {
            lone_sum += density * voxel * voxel;
        } else if (!near_patch && b.whitewater != 0) {
            ++counted_far;
        }
        if (on_pool && glm::length(glm::vec2(p) - glm::vec2(lone)) < 0.5f * voxel && b.whitewater == 0) ++wrong_zero;
        for (const glm::vec3& q : unseen) {
            EXPECT_FALSE(glm::length(glm::vec2(p - q)) < reach && b.whitewater != 0) << "vertex at " << p.x << ", "
                                                                                    << p.y << ", " << p.z;
        }
    }
    ASSERT_GT(inside, 4u);
    const float density = 1.0f / (kSpacing * kSpacing);
    EXPECT_GT(inside_min, 0.9f * density);
    EXPECT_LT(inside_max, 1.1f * density);
    EXPECT_EQ(counted_far, 0u);
    EXPECT_EQ(wrong_zero, 0u);
    EXPECT_NEAR(lone_sum, 1.0f, 0.2f);
}

TEST_F(GpuWhitewater, LoweredCapacityWordHolds) {
    QH_REQUIRE_GPU(ctx);
    Rig& r = rig(ctx);
    ASSERT_TRUE(load_scene(ctx, r, sheet_phi, sheet_velocity));
    r.whitewater.set_capacity(ctx, 100);
    for (uint32_t round = 0; round < 3; ++round) {
        run_steps(ctx, r, 1, kDt, 50.0f, true, 101 + round);
        expect_consistent_counts(ctx, r.whitewater, 100);
    }
    EXPECT_GT(read_words(ctx, r.whitewater.counters)[kWhitewaterCounterRefused], 0u);
    expect_sound(r, read_particles(ctx, r.whitewater));
    r.whitewater.set_capacity(ctx, kWhitewaterCapacity + 5);
    EXPECT_EQ(r.whitewater.params.capacity, kWhitewaterCapacity);
}

TEST_F(GpuWhitewater, BrokenAtlasValuesAndArgumentsKeepParticlesFinite) {
    QH_REQUIRE_GPU(ctx);
    Rig& r = rig(ctx);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN velocities on the +x side of the sheet, infinite ones at one end; a NaN
    // and a -inf band in the level set.
    auto velocity = [&](const glm::vec3& face, int axis) {
        if (face.x > 0.1f) return nan;
        if (face.y > 0.6f) return axis == 2 ? inf : -inf;
        return sheet_velocity(face, axis);
    };
    auto phi = [&](const glm::vec3& p) {
        if (p.z > 1.9f && p.z < 2.0f) return p.y > 0.0f ? nan : -inf;
        return sheet_phi(p);
    };
    ASSERT_TRUE(load_scene(ctx, r, phi, velocity));
    run_steps(ctx, r, 6, kDt, 5.0f, true);
    const uint32_t count = r.whitewater.read_count(ctx);
    EXPECT_GT(count, 0u) << "the sound side still splashes";
    run_steps(ctx, r, 1, nan, inf, true);
    run_steps(ctx, r, 1, inf, nan, true);
    run_steps(ctx, r, 2, -1.0f, -1.0f, true);
    const std::vector<WhitewaterParticle> particles = read_particles(ctx, r.whitewater);
    EXPECT_LE(particles.size(), size_t(kWhitewaterCapacity));
    expect_consistent_counts(ctx, r.whitewater, uint32_t(particles.size()));
    expect_sound(r, particles);
}

}  // namespace
}  // namespace qh::sim
