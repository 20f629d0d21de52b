/*
 * Tests CpuPyroSolver through init, step and clear, reading the atlas members it exposes: brick
 * lists and lookup, channel copies, idle counts and statistics. The helpers build small brick
 * atlases and a fire emitter, and read back the current copy of each channel over the active
 * bricks. Velocity channels come from velocity_ping and the others from scalar_ping. The tests
 * cover refused input, the order in which bricks are activated and retired, closed-form and
 * bounded results, colliders during advection, and identical bits across worker counts and thread
 * modes. A step does nothing until init has succeeded, as the first test shows.
 */
#include "sim/pyro/cpu_pyro_solver.h"

#include "core/job_system.h"
#include "sim/simd_level.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace qh::sim {
namespace {

// 8^3 bricks over (-1,-1,0)..(1,1,2): the default voxel size (1/32) on a small box.
BrickAtlasConfig small_domain(uint32_t max_bricks = 512) {
    BrickAtlasConfig config;
    config.dims = {8, 8, 8};
    // 512 equals the 8 x 8 x 8 cells, so by default the pool can hold a brick for every cell;
    // callers pass less to test an exhausted pool.
    config.max_bricks = max_bricks;
    config.domain_min = {-1, -1, 0};
    config.domain_max = {1, 1, 2};
    return config;
}

// 4^3 bricks over (-0.5,-0.5,0)..(0.5,0.5,1): same voxel size, for the long runs.
BrickAtlasConfig tiny_domain() {
    BrickAtlasConfig config;
    config.dims = {4, 4, 4};
    // 64 slots equal the 4 x 4 x 4 cells. Each brick still spans 0.25, so the voxel size matches
    // small_domain.
    config.max_bricks = 64;
    config.domain_min = {-0.5f, -0.5f, 0.0f};
    config.domain_max = {0.5f, 0.5f, 1.0f};
    return config;
}

// A fire source near the floor: smoke, heat and fuel with some noise and a tint.
GpuEmitter fire_emitter(const glm::vec3& position = {0.0f, 0.0f, 0.4f}, float radius = 0.25f) {
    GpuEmitter emitter;
    emitter.position = position;
    emitter.radius = radius;
    // Setting half_extents to the radius lets the same emitter cover the same reach if its shape
    // is switched. Shape 0 is the form the sphere-emitter test counts cells for.
    emitter.half_extents = glm::vec3(radius);
    emitter.shape = 0.0f;
    emitter.velocity = {0.0f, 0.0f, 0.5f};
    emitter.density_rate = 1.0f;
    emitter.temperature = 1.0f;
    emitter.fuel_rate = 1.0f;
    emitter.noise_mask = 0.5f;
    emitter.tint = {1.0f, 0.5f, 0.2f};
    emitter.tint_mix = 0.5f;
    return emitter;
}

// Every channel of the current copies plus flame and pressure, over the active bricks.
std::vector<float> current_fields(const CpuSparseAtlas& atlas) {
    // Bricks are appended in active_list order, each as channel 0 onward, then flame, then
    // pressure. Two solvers' results compare element by element only when their active lists
    // match, which the tests assert first.
    std::vector<float> fields;
    for (uint32_t slot : atlas.active_list) {
        for (uint32_t c = 0; c < kCpuChannelCount; ++c) {
            const uint32_t copy = c < 3 ? atlas.velocity_ping : atlas.scalar_ping;
            const float* brick = atlas.channels[c][copy].brick(slot);
            fields.insert(fields.end(), brick, brick + kBrickVoxels);
        }
        fields.insert(fields.end(), atlas.flame.brick(slot), atlas.flame.brick(slot) + kBrickVoxels);
        fields.insert(fields.end(), atlas.pressure.brick(slot), atlas.pressure.brick(slot) + kBrickVoxels);
    }
    return fields;
}

// Starts inverted at +inf/-inf, so the first voxel replaces both bounds. With no active bricks,
// min stays above max.
struct ChannelRange {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
};

ChannelRange channel_range(const CpuSparseAtlas& atlas, CpuChannel c) {
    ChannelRange range;
    // Choosing the copy relies on the velocity channels ordering at or before velocity_z in
    // CpuChannel.
    const CpuBrickArray& array = atlas.channel(c, c <= CpuChannel::velocity_z ? atlas.velocity_ping : atlas.scalar_ping);
    for (uint32_t slot : atlas.active_list) {
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            range.min = std::min(range.min, array[slot][i]);
            range.max = std::max(range.max, array[slot][i]);
        }
    }
    return range;
}

// Half the sum of squared velocity components over every active voxel, with unit mass per voxel.
// It is accumulated in double so the small relative tolerance used by the energy test is not
// swamped by float rounding.
double kinetic_energy(const CpuSparseAtlas& atlas) {
    double sum = 0.0;
    for (uint32_t c = 0; c < 3; ++c) {
        const CpuBrickArray& array = atlas.channels[c][atlas.velocity_ping];
        for (uint32_t slot : atlas.active_list) {
            for (uint32_t i = 0; i < kBrickVoxels; ++i) sum += double(array[slot][i]) * array[slot][i];
        }
    }
    return 0.5 * sum;
}

TEST(CpuPyroSolver, InitClearAndRefusedSteps) {
    CpuPyroSolver solver;
    PyroParams params;
    // Before init the solver has no atlas, so this step must neither advance sim_time nor record a
    // step time.
    solver.step(params, {fire_emitter()}, {}, {}, false);  // before init: nothing
    EXPECT_EQ(solver.sim_time, 0.0f);
    EXPECT_EQ(solver.step_ms, 0.0);

    BrickAtlasConfig bad = small_domain();
    bad.max_bricks = 0;
    // A pool of zero bricks is refused, and the failed init must leave no job system or lookup
    // table behind.
    EXPECT_FALSE(solver.init(bad, 1));
    EXPECT_EQ(solver.jobs, nullptr);
    EXPECT_TRUE(solver.brick_lookup.empty());

    ASSERT_TRUE(solver.init(small_domain(), 2));
    // The reported thread count is one more than the worker count passed to init.
    EXPECT_EQ(solver.worker_threads, 3u);
    EXPECT_EQ(solver.stats.max_bricks, 512u);
    // grid_cells is the 8 x 8 x 8 cell count, which here equals max_bricks.
    EXPECT_EQ(solver.stats.grid_cells, 512u);
    EXPECT_EQ(solver.stats.free_bricks, 512u);
    EXPECT_EQ(solver.memory_bytes, solver.CpuSparseAtlas::memory_bytes());
    EXPECT_EQ(solver.simd_level, static_cast<int32_t>(detect_simd_level()));

    // A zero, negative, NaN or infinite dt is refused outright. The clock stays at 0, and even the
    // emitter activates no brick.
    for (float dt : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        params.dt = dt;
        solver.step(params, {fire_emitter()}, {}, {}, false);
        EXPECT_EQ(solver.sim_time, 0.0f) << dt;
        EXPECT_TRUE(solver.active_list.empty()) << dt;
    }

    // A step with nothing to do only advances the clock and records the statistics.
    params.dt = 0.05f;
    params.substeps = 2;
    solver.step(params, {}, {}, {}, false);
    // The clock advances by dt once per step, not once per substep: two substeps of a 0.05 step
    // still give 0.05.
    EXPECT_FLOAT_EQ(solver.sim_time, 0.05f);
    EXPECT_EQ(solver.stats.active_bricks, 0u);
    EXPECT_EQ(solver.stats.free_bricks, 512u);

    solver.step(params, {fire_emitter()}, {}, {}, false);
    EXPECT_GT(solver.stats.active_bricks, 0u);
    EXPECT_GT(solver.step_ms, 0.0);
    const double step_ms = solver.step_ms;
    // clear resets the clock, the pools, the ping index and the divergence, but keeps step_ms from
    // the last step.
    solver.clear();
    EXPECT_EQ(solver.sim_time, 0.0f);
    EXPECT_EQ(solver.stats.active_bricks, 0u);
    EXPECT_EQ(solver.stats.free_bricks, 512u);
    EXPECT_EQ(solver.free_list.size(), 512u);
    EXPECT_EQ(solver.velocity_ping, 0u);
    EXPECT_EQ(solver.divergence_before, 0.0f);
    EXPECT_EQ(solver.step_ms, step_ms);
}

TEST(CpuPyroSolver, SphereEmitterActivatesBricksInLookupOrder) {
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(BrickAtlasConfig{}, 2));
    GpuEmitter emitter = fire_emitter({0.0f, 0.0f, 2.0f}, 0.3f);
    PyroParams params;
    params.substeps = 1;
    solver.step(params, {emitter}, {}, {}, false);
    // Reach 0.3 + one brick (0.25) = 0.55: cells 5..10 on every axis.
    ASSERT_EQ(solver.stats.active_bricks, 216u);
    // The default config's pool holds 2048 bricks; 6 cells per axis gives 6^3 = 216 in use.
    EXPECT_EQ(solver.stats.free_bricks, 2048u - 216u);
    uint32_t slot = 0;
    for (int z = 5; z <= 10; ++z)
        for (int y = 5; y <= 10; ++y)
            for (int x = 5; x <= 10; ++x, ++slot) {
                // Slots are handed out 0, 1, 2 in the same z-then-y-then-x scan, so slot n is the
                // nth marked cell.
                ASSERT_EQ(solver.active_list[slot], slot);
                EXPECT_EQ(solver.brick_info[slot], glm::ivec4(x, y, z, 0));
                EXPECT_EQ(solver.brick_lookup[brick_cell_index(solver, x, y, z)], int32_t(slot));
            }

    // A pool smaller than the marked cells fills the first cells in z-y-x order.
    ASSERT_TRUE(solver.init(small_domain(100), 1));
    emitter.position = {0.0f, 0.0f, 1.0f};
    solver.step(params, {emitter}, {}, {}, false);
    ASSERT_EQ(solver.active_list.size(), 100u);
    EXPECT_TRUE(solver.free_list.empty());
    EXPECT_EQ(solver.brick_info[0], glm::ivec4(1, 1, 1, 0));
    EXPECT_EQ(solver.brick_info[36], glm::ivec4(1, 1, 2, 0));  // second layer starts after 6 x 6 cells
    EXPECT_EQ(solver.brick_info[99], glm::ivec4(4, 5, 3, 0));

    // A disabled or broken emitter marks nothing.
    ASSERT_TRUE(solver.init(small_domain(), 1));
    GpuEmitter disabled = emitter;
    // An enabled value of 0.4 counts as off, and a NaN position is rejected rather than marking
    // cells.
    disabled.enabled = 0.4f;
    GpuEmitter broken = emitter;
    broken.position.x = std::numeric_limits<float>::quiet_NaN();
    solver.step(params, {disabled, broken}, {}, {}, false);
    EXPECT_TRUE(solver.active_list.empty());
}

TEST(CpuPyroSolver, QuietBricksRetireAtTheTwentyFourthSubstep) {
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(small_domain(), 1));
    // In a freshly initialised pool the first acquired brick takes slot 0.
    const int32_t slot = solver.acquire_brick(3, 3, 3);
    ASSERT_EQ(slot, 0);
    // Too faint to keep the brick busy, but visible to a sample until retirement.
    solver.channel(CpuChannel::density, 0)[0][linear_voxel_index(4, 4, 4)] = 5e-5f;
    PyroParams params;
    params.substeps = 1;
    // With no dissipation and no smoke weight, the faint density neither decays nor moves, so only
    // the idle counter decides when the brick retires.
    params.dissipation = 0.0f;
    params.smoke_weight = 0.0f;
    // Global voxel (28, 28, 28) is local voxel (4, 4, 4) of brick cell (3, 3, 3).
    const glm::ivec3 voxel(3 * 8 + 4, 3 * 8 + 4, 3 * 8 + 4);

    for (int s = 1; s <= 10; ++s) solver.step(params, {}, {}, {}, false);
    EXPECT_EQ(solver.idle_steps[0], 10u);

    // Busy once: the count starts again from 0. Voxel 1 is not one of the sampled
    // growth voxels, so the brick does not open its neighbours.
    solver.channel(CpuChannel::density, solver.scalar_ping)[0][1] = 1.0f;
    solver.step(params, {}, {}, {}, false);
    EXPECT_EQ(solver.idle_steps[0], 0u);
    // Both copies of every channel are zeroed, so the busy value is gone and only the faint voxel
    // remains; idle counting restarts from 0.
    for (auto& pair : solver.channels) {
        pair[0].zero_brick(0);
        pair[1].zero_brick(0);
    }
    solver.channel(CpuChannel::density, solver.scalar_ping)[0][linear_voxel_index(4, 4, 4)] = 5e-5f;

    for (int s = 1; s <= 23; ++s) solver.step(params, {}, {}, {}, false);
    ASSERT_EQ(solver.active_list.size(), 1u);
    EXPECT_EQ(solver.idle_steps[0], 23u);
    EXPECT_GT(sample_voxel(solver, solver.channel(CpuChannel::density, solver.scalar_ping), voxel), 0.0f);

    // The 24th quiet substep retires the brick. Its slot returns to the back of the free list, its
    // idle count resets, and its data reads as 0 afterwards.
    solver.step(params, {}, {}, {}, false);
    EXPECT_TRUE(solver.active_list.empty());
    EXPECT_EQ(solver.free_list.back(), 0u);
    EXPECT_EQ(solver.idle_steps[0], 0u);
    EXPECT_EQ(solver.stats.active_bricks, 0u);
    EXPECT_EQ(solver.stats.free_bricks, 512u);
    EXPECT_EQ(sample_voxel(solver, solver.channel(CpuChannel::density, solver.scalar_ping), voxel), 0.0f);
}

TEST(CpuPyroSolver, StaticBlobMatchesClosedForm) {
    // A box emitter without velocity, noise, fuel or heat: one step raises the voxels
    // inside to the density rate, which then only dissipates. Advection at zero
    // velocity, the MacCormack correction and the projection must leave it alone.
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(small_domain(), 2));
    GpuEmitter blob;
    blob.position = {0.1f, -0.2f, 0.8f};
    blob.half_extents = {0.2f, 0.15f, 0.25f};
    blob.radius = 0.25f;
    blob.shape = 1.0f;
    blob.velocity = glm::vec3(0.0f);
    blob.density_rate = 0.8f;
    blob.temperature = 0.0f;
    blob.fuel_rate = 0.0f;
    blob.noise_mask = 0.0f;
    blob.tint_mix = 0.0f;
    PyroParams params;
    params.substeps = 1;
    params.buoyancy = 0.0f;
    params.smoke_weight = 0.0f;
    params.dissipation = 0.5f;
    solver.step(params, {blob}, {}, {}, false);

    // Worked value: 0.8 * exp(-0.5 * dt), for whatever default dt PyroParams carries. Emission
    // reaches the density rate, then one dissipation over dt remains.
    const float expected = blob.density_rate * std::exp(-params.dissipation * params.dt);
    const CpuBrickArray& density = solver.channel(CpuChannel::density, solver.scalar_ping);
    uint32_t inside = 0;
    for (uint32_t slot : solver.active_list) {
        const glm::ivec4 cell = solver.brick_info[slot];
        for (uint32_t z = 0; z < 8; ++z)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    const glm::ivec3 v = glm::ivec3(cell) * 8 + glm::ivec3(x, y, z);
                    const glm::vec3 d = voxel_center(solver.config.domain_min, solver.voxel_size, v) - blob.position;
                    // The box test is strict (<) on voxel centres, matching the emitter's box at
                    // its edges.
                    const bool in = std::fabs(d.x) < blob.half_extents.x && std::fabs(d.y) < blob.half_extents.y &&
                                    std::fabs(d.z) < blob.half_extents.z;
                    inside += in ? 1 : 0;
                    ASSERT_NEAR(density[slot][linear_voxel_index(x, y, z)], in ? expected : 0.0f, 1e-6f)
                        << v.x << "," << v.y << "," << v.z;
                    ASSERT_EQ(solver.channel(CpuChannel::velocity_z, solver.velocity_ping)[slot][linear_voxel_index(x, y, z)],
                              0.0f);
                }
    }
    // The box spans about 12.8 x 9.6 x 16 voxel widths, so well over 1000 voxel centres fall
    // inside it.
    EXPECT_GT(inside, 1000u);
    // Zero velocity everywhere leaves nothing to project, so the measured divergence must be
    // exactly 0.
    EXPECT_EQ(solver.divergence_before, 0.0f);
}

TEST(CpuPyroSolver, DensityStaysBoundedWithoutSources) {
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(tiny_domain(), 3));
    GpuEmitter smoke = fire_emitter({0.0f, 0.0f, 0.3f}, 0.15f);
    smoke.fuel_rate = 0.0f;
    smoke.velocity = {0.6f, -0.3f, 1.0f};
    PyroParams params;
    for (int s = 0; s < 4; ++s) solver.step(params, {smoke}, {}, {}, false);

    ChannelRange previous = channel_range(solver, CpuChannel::density);
    // Four emitting steps must have built up density above 0.5 before the source-free steps are
    // checked.
    ASSERT_GT(previous.max, 0.5f);
    for (int s = 0; s < 20; ++s) {
        solver.step(params, {}, {}, {}, false);
        const ChannelRange now = channel_range(solver, CpuChannel::density);
        // Without sources the peak density may only fall or stay the same, and advection must not
        // produce negative density, negative fuel or red colour above 1.
        EXPECT_LE(now.max, previous.max) << "step " << s;
        EXPECT_GE(now.min, 0.0f) << "step " << s;
        EXPECT_GE(channel_range(solver, CpuChannel::fuel).min, 0.0f);
        EXPECT_LE(channel_range(solver, CpuChannel::color_r).max, 1.0f);
        previous = now;
    }
}

TEST(CpuPyroSolver, KineticEnergyDoesNotRiseWithoutBuoyancyOrSources) {
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(tiny_domain(), 3));
    GpuEmitter push = fire_emitter({0.0f, 0.0f, 0.4f}, 0.15f);
    push.fuel_rate = 0.0f;
    push.temperature = 0.0f;
    push.velocity = {2.0f, 1.0f, 0.5f};
    PyroParams params;
    params.buoyancy = 0.0f;
    params.smoke_weight = 0.0f;
    // Buoyancy, smoke weight and expansion are zeroed, and the emitter gives no heat or fuel, so
    // no force can add energy after the pushes stop.
    params.expansion = 0.0f;
    for (int s = 0; s < 3; ++s) solver.step(params, {push}, {}, {}, false);

    double previous = kinetic_energy(solver);
    ASSERT_GT(previous, 1.0);
    for (int s = 0; s < 20; ++s) {
        solver.step(params, {}, {}, {}, false);
        const double now = kinetic_energy(solver);
        // A relative slack of 1e-6 absorbs rounding, while any real gain in energy fails the
        // check.
        EXPECT_LE(now, previous * (1.0 + 1e-6)) << "step " << s;
        previous = now;
    }
}

TEST(CpuPyroSolver, SolidVoxelsAfterAdvection) {
    // Smoke and velocity placed inside a box collider: advection zeroes all ten
    // channels there; with MacCormack on, the solid voxels keep the scalars they
    // held before the advection (the velocity stays 0).
    for (bool maccormack : {false, true}) {
        SCOPED_TRACE(maccormack ? "MacCormack on" : "MacCormack off");
        CpuPyroSolver solver;
        ASSERT_TRUE(solver.init(small_domain(), 1));
        // Brick cell (4, 4, 4) covers global voxels 32..39 on each axis, so local voxel (3, 3, 3)
        // is global voxel 35.
        ASSERT_EQ(solver.acquire_brick(4, 4, 4), 0);
        // Voxels 34..37 on each axis, centres at -1 + (v + 0.5) / 32.
        const glm::vec3 centre(-1.0f + 36.0f / 32.0f, -1.0f + 36.0f / 32.0f, 36.0f / 32.0f);
        const std::vector<GpuCollider> colliders = {
            make_collider(centre, glm::vec3(0.0f), glm::vec3(4.0f / 32.0f), true)};
        const uint32_t solid_voxel = linear_voxel_index(3, 3, 3);
        ASSERT_TRUE(is_solid_voxel(solver, {35, 35, 35}, colliders));
        // Writes go into copy 0 of every channel for slot 0, before any step has flipped the
        // copies.
        for (uint32_t c = 0; c < kCpuChannelCount; ++c) solver.channels[c][0][0][solid_voxel] = 0.5f;
        solver.channel(CpuChannel::temperature, 0)[0][solid_voxel] = 0.0f;
        PyroParams params;
        params.substeps = 1;
        params.maccormack_clamp = maccormack;
        solver.step(params, {}, colliders, {}, false);

        // Default dissipation over one default dt, applied to the 0.5 placed in the density.
        const float decayed = 0.5f * std::exp(-params.dissipation * params.dt);
        const uint32_t vp = solver.velocity_ping, sp = solver.scalar_ping;
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(solver.channels[c][vp][0][solid_voxel], 0.0f);
        EXPECT_FLOAT_EQ(solver.channel(CpuChannel::density, sp)[0][solid_voxel], maccormack ? decayed : 0.0f);
        // With MacCormack the colour channel keeps exactly 0.5, showing that it is not dissipated
        // the way density is.
        EXPECT_FLOAT_EQ(solver.channel(CpuChannel::color_g, sp)[0][solid_voxel], maccormack ? 0.5f : 0.0f);
    }
}

// The fire emitter with one collider and one force field.
struct FireScene {
    std::vector<GpuEmitter> emitters = {fire_emitter({0.0f, 0.0f, 0.25f}, 0.15f)};
    std::vector<GpuCollider> colliders = {
        make_collider({0.1f, 0.05f, 0.6f}, {0.0f, 0.0f, 30.0f}, {0.2f, 0.2f, 0.06f}, true)};
    std::vector<GpuForceField> fields;
    PyroParams params;
    FireScene() {
        // One substep per step keeps the long runs affordable in debug builds.
        params.substeps = 1;
        GpuForceField wind;
        wind.type = 0;
        wind.axis = {1.0f, 0.0f, 0.0f};
        wind.strength = 0.8f;
        wind.radius = 60.0f;
        fields.push_back(wind);
    }
    // Every step reuses the same params, emitters, colliders and fields; force_scalar is passed
    // straight to step.
    void run(CpuPyroSolver& solver, bool force_scalar, int steps) const {
        for (int s = 0; s < steps; ++s) solver.step(params, emitters, colliders, fields, force_scalar);
    }
};

// One long run checked three ways (the runs are the expensive part): 60 steps give
// the same bits with 1 and with 7 workers and with every pass on the calling thread;
// the scalar kernels differ from the SIMD
// ones only by rounding; after 200 steps every value is finite. Every step here is
// one substep, not the default two (see FireScene).
TEST(CpuPyroSolver, LongFireRunIsDeterministicAndFinite) {
    const FireScene scene;
    CpuPyroSolver one, seven;
    ASSERT_TRUE(one.init(tiny_domain(), 1));
    ASSERT_TRUE(seven.init(tiny_domain(), 7));
    scene.run(one, false, 60);
    scene.run(seven, false, 60);
    // Matching active lists come first, since current_fields orders its data by active list.
    ASSERT_EQ(one.active_list, seven.active_list);
    ASSERT_GT(one.active_list.size(), 16u);
    {
        // init reserved the solve's per-brick tables for every slot: a growing plume
        // never moves them (reallocating mid-step re-zeroed whole tables page by page).
        CpuPyroSolver grown;
        ASSERT_TRUE(grown.init(tiny_domain(), 1));
        scene.run(grown, false, 1);
        const size_t first_bricks = grown.active_list.size();
        // Buffer addresses are captured after one step and compared after 59 more, once the plume
        // has grown. An unchanged data pointer shows the tables were never reallocated.
        const int32_t* solid_halos = grown.pressure_tables.solid_halos.data();
        const auto* neighbours = grown.pressure_tables.neighbours.data();
        scene.run(grown, false, 59);
        ASSERT_GT(grown.active_list.size(), first_bricks);
        EXPECT_EQ(grown.pressure_tables.solid_halos.data(), solid_halos);
        EXPECT_EQ(grown.pressure_tables.neighbours.data(), neighbours);
    }
    {
        const std::vector<float> a = current_fields(one), b = current_fields(seven);
        ASSERT_EQ(a.size(), b.size());
        // memcmp demands identical bits, which is stricter than float equality and treats -0 and
        // NaN patterns exactly.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "1 and 7 workers differ";
        EXPECT_EQ(one.sim_time, seven.sim_time);

        CpuPyroSolver serial;
        ASSERT_TRUE(serial.init(tiny_domain(), 1));
        // single_thread runs every pass on the calling thread. Its result must match the pooled
        // runs bit for bit.
        serial.single_thread = true;
        scene.run(serial, false, 60);
        ASSERT_EQ(serial.active_list, one.active_list);
        const std::vector<float> c = current_fields(serial);
        EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0) << "pool and calling thread differ";
    }

    // use_simd_kernels(false) tells whether the SIMD kernels run on this processor. force_scalar =
    // true then makes the solver report simd_level 0.
    if (use_simd_kernels(false)) {
        CpuPyroSolver scalar;
        ASSERT_TRUE(scalar.init(tiny_domain(), 3));
        scene.run(scalar, true, 60);
        EXPECT_EQ(scalar.simd_level, 0);
        EXPECT_EQ(one.simd_level, static_cast<int32_t>(detect_simd_level()));
        ASSERT_EQ(scalar.active_list, one.active_list);
        // Rounding differences grow through 60 steps of advection and combustion;
        // compare each channel's largest difference with its largest value.
        for (CpuChannel c : {CpuChannel::density, CpuChannel::temperature, CpuChannel::fuel, CpuChannel::velocity_z}) {
            const ChannelRange range = channel_range(one, c);
            // The tolerance scales with each channel's largest magnitude in the SIMD run. For
            // example, a density peak of 2 allows a difference of 0.002.
            const float scale = std::max(std::fabs(range.min), std::fabs(range.max));
            const bool velocity = c <= CpuChannel::velocity_z;
            const CpuBrickArray& a = scalar.channel(c, velocity ? scalar.velocity_ping : scalar.scalar_ping);
            const CpuBrickArray& b = one.channel(c, velocity ? one.velocity_ping : one.scalar_ping);
            float worst = 0.0f;
            for (uint32_t slot : one.active_list) {
                for (uint32_t i = 0; i < kBrickVoxels; ++i) worst = std::max(worst, std::fabs(a[slot][i] - b[slot][i]));
            }
            EXPECT_LE(worst, 1e-3f * scale) << "channel " << static_cast<int>(c);
        }
    } else {
        std::printf("Scalar and SIMD comparison skipped: this processor does not run the AVX2 kernels\n");
    }

    // 140 more steps bring the first solver to 200 steps in total before the finiteness checks.
    scene.run(one, false, 140);
    const std::vector<float> fields = current_fields(one);
    for (size_t i = 0; i < fields.size(); ++i) ASSERT_TRUE(std::isfinite(fields[i])) << "element " << i;
    EXPECT_TRUE(std::isfinite(one.divergence_after));
    EXPECT_GT(channel_range(one, CpuChannel::density).max, 0.1f);
}

TEST(CpuPyroSolver, ZeroSubstepsBehavesAsOne) {
    CpuPyroSolver a, b;
    ASSERT_TRUE(a.init(small_domain(), 1));
    ASSERT_TRUE(b.init(small_domain(), 1));
    PyroParams params;
    // A substep count of 0 must behave as 1: the same clock and the same fields, element for
    // element, after three steps.
    params.substeps = 0;
    PyroParams one = params;
    one.substeps = 1;
    for (int s = 0; s < 3; ++s) {
        a.step(params, {fire_emitter()}, {}, {}, false);
        b.step(one, {fire_emitter()}, {}, {}, false);
    }
    EXPECT_EQ(a.sim_time, b.sim_time);
    EXPECT_EQ(current_fields(a), current_fields(b));
}

}  // namespace
}  // namespace qh::sim
