// Whole-solver behaviour of the CPU pyro solver that a user sees: jets leave
// through every open face alike, a plume leaves through the open top, a centred
// plume stays centred, smoke is neither made nor lost by the transport, the fire
// does not depend on the resolution, and a full brick pool says so. These are the
// figures the GPU solver is held to as well.

#include "sim/pyro/benchmark_scene.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/pyro/pyro_scene_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace qh::sim {
namespace {

// dims^3 bricks over (-1,-1,0)..(1,1,2).
BrickAtlasConfig unit_box(uint32_t dims, uint32_t max_bricks, bool closed = false) {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(dims);
    config.max_bricks = max_bricks;
    config.domain_min = glm::vec3(-1.0f, -1.0f, 0.0f);
    config.domain_max = glm::vec3(1.0f, 1.0f, 2.0f);
    config.closed_walls = closed;
    return config;
}

GpuEmitter smoke_emitter(const glm::vec3& position, float radius, const glm::vec3& velocity) {
    GpuEmitter e;
    e.position = position;
    e.radius = radius;
    e.half_extents = glm::vec3(radius);
    e.velocity = velocity;
    e.density_rate = 1.0f;
    e.temperature = 0.6f;
    e.noise_mask = 0.0f;
    return e;
}

void run(CpuPyroSolver& solver, const PyroParams& params, const std::vector<GpuEmitter>& emitters, int steps,
         const std::vector<GpuCollider>& colliders = {}) {
    for (int s = 0; s < steps; ++s) solver.step(params, emitters, colliders, {}, false);
}

// Density summed over the voxels whose coordinate along `axis` lies in the upper
// (upper = true) or lower half of the grid.
double half_mass(const CpuPyroSolver& solver, uint32_t axis, bool upper) {
    const int32_t half = solver.resolution()[int(axis)] / 2;
    const CpuBrickArray& d = solver.channel(CpuChannel::density, solver.scalar_ping);
    double sum = 0.0;
    for (uint32_t slot : solver.active_list) {
        const glm::ivec4 cell = solver.brick_info[slot];
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const int32_t local[3] = {int32_t(i & 7), int32_t((i >> 3) & 7), int32_t(i >> 6)};
            const int32_t v = cell[int(axis)] * 8 + local[axis];
            if ((v >= half) == upper) sum += d[slot][i];
        }
    }
    return sum;
}

// The fastest flow through the faces of the box's side along `axis` (upper: the
// open faces beyond the last voxel; lower: the faces stored in voxel 0).
float exit_speed(const CpuPyroSolver& solver, uint32_t axis, bool upper) {
    const int32_t last_cell = int32_t(solver.config.dims[axis]) - 1;
    const CpuBrickArray& u = solver.channel(CpuChannel(axis), solver.velocity_ping);
    float fastest = 0.0f;
    for (uint32_t slot : solver.active_list) {
        const glm::ivec4 cell = solver.brick_info[slot];
        if (cell[int(axis)] != (upper ? last_cell : 0)) continue;
        for (uint32_t j = 0; j < 8; ++j)
            for (uint32_t i = 0; i < 8; ++i) {
                float flow;
                if (upper) {
                    flow = solver.open_faces(slot)[open_face_index(axis, i, j)];
                } else {
                    const uint32_t x = axis == 0 ? 0 : i, y = axis == 1 ? 0 : (axis == 0 ? i : j), z = axis == 2 ? 0 : j;
                    flow = -u[slot][linear_voxel_index(x, y, z)];
                }
                fastest = std::max(fastest, flow);
            }
    }
    return fastest;
}

PyroParams jet_params() {
    PyroParams params;
    params.substeps = 1;
    params.buoyancy = 0.0f;
    params.smoke_weight = 0.0f;
    params.expansion = 0.0f;
    return params;
}

struct JetRun {
    float exit_speed;
    double mass;
};

// A smoke jet 0.5 m from the side of the box it blows out of, at 3 m/s.
JetRun run_jet(uint32_t axis, bool upper) {
    glm::vec3 position(0.0f, 0.0f, 1.0f);
    glm::vec3 velocity(0.0f);
    position[int(axis)] += upper ? 0.5f : -0.5f;
    velocity[int(axis)] = upper ? 3.0f : -3.0f;
    CpuPyroSolver solver;
    EXPECT_TRUE(solver.init(unit_box(4, 64), 2));
    run(solver, jet_params(), {smoke_emitter(position, 0.2f, velocity)}, 30);
    return {exit_speed(solver, axis, upper), measure_pyro_scene(solver).mass};
}

TEST(CpuPyroPhysics, MirroredJetsLeaveAlikeThroughEveryOpenSide) {
    for (uint32_t axis = 0; axis < 2; ++axis) {
        SCOPED_TRACE(axis);
        const JetRun up = run_jet(axis, true), down = run_jet(axis, false);
        std::printf("jet axis %u: exit speed + %.4f - %.4f, mass + %.5f - %.5f\n", axis, up.exit_speed,
                    down.exit_speed, up.mass, down.mass);
        EXPECT_GT(down.exit_speed, 2.0f);  // the jet reached the side at speed
        EXPECT_NEAR(up.exit_speed / down.exit_speed, 1.0, 0.02);
        EXPECT_NEAR(up.mass / down.mass, 1.0, 0.02);
    }
}

// The same jet up through the open top: the floor far below it is solid where the
// sideways jet has open air behind it, which the exit does not feel.
TEST(CpuPyroPhysics, JetLeavesThroughTheTopAsThroughASide) {
    glm::vec3 position(0.0f, 0.0f, 1.5f);
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(unit_box(4, 64), 2));
    run(solver, jet_params(), {smoke_emitter(position, 0.2f, glm::vec3(0.0f, 0.0f, 3.0f))}, 30);
    const JetRun top{exit_speed(solver, 2, true), measure_pyro_scene(solver).mass};
    const JetRun side = run_jet(0, true);
    std::printf("jet up: exit speed %.4f mass %.5f; jet +x: exit speed %.4f mass %.5f\n", top.exit_speed, top.mass,
                side.exit_speed, side.mass);
    EXPECT_NEAR(top.exit_speed / side.exit_speed, 1.0, 0.02);
    EXPECT_NEAR(top.mass / side.mass, 1.0, 0.02);
}

// Mean density of each voxel layer of the grid, bottom up.
std::vector<double> layer_means(const CpuPyroSolver& solver) {
    const glm::ivec3 res = solver.resolution();
    std::vector<double> sum(size_t(res.z), 0.0);
    const CpuBrickArray& d = solver.channel(CpuChannel::density, solver.scalar_ping);
    for (uint32_t slot : solver.active_list) {
        const int32_t z0 = solver.brick_info[slot].z * 8;
        for (uint32_t i = 0; i < kBrickVoxels; ++i) sum[size_t(z0 + int32_t(i >> 6))] += d[slot][i];
    }
    for (double& s : sum) s /= double(res.x) * res.y;
    return sum;
}

// A warm smoke plume without expansion rises through the open top: the top layers
// hold no more smoke than the column below them (no layer builds up under the top)
// and the divergence left by the projection stays where it was before the plume
// arrived.
TEST(CpuPyroPhysics, PlumeLeavesThroughTheOpenTopWithoutALayer) {
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(unit_box(4, 64), 2));
    PyroParams params;
    params.expansion = 0.0f;
    const std::vector<GpuEmitter> emitters = {smoke_emitter({0.0f, 0.0f, 0.3f}, 0.25f, {0.0f, 0.0f, 1.0f})};
    float before_arrival = 0.0f;
    int step = 0;
    for (; step < 200 && measure_pyro_scene(solver).plume_top < 1.7f; ++step) {
        run(solver, params, emitters, 1);
        before_arrival = std::max(before_arrival, solver.divergence_after);
    }
    ASSERT_LT(step, 200) << "the plume did not reach the top";
    float after_arrival = 0.0f;
    for (int s = 0; s < 60; ++s) {
        run(solver, params, emitters, 1);
        after_arrival = std::max(after_arrival, solver.divergence_after);
    }
    const std::vector<double> means = layer_means(solver);
    const size_t n = means.size();
    double column_max = 0.0;
    for (size_t z = n / 4; z + 2 < n; ++z) column_max = std::max(column_max, means[z]);
    std::printf("plume reached the top at step %d; top layers %.5f %.5f, column below up to %.5f; divergence after "
                "projection before %.3g, after %.3g\n",
                step, means[n - 1], means[n - 2], column_max, before_arrival, after_arrival);
    EXPECT_GT(column_max, 0.01);
    EXPECT_LE(means[n - 1], column_max);
    EXPECT_LE(means[n - 2], column_max);
    EXPECT_LE(after_arrival, 2.0f * before_arrival);
}

// A fire plume with no noise at the centre of the box stays centred: the smoke on
// either side of each vertical mid-plane weighs the same.
TEST(CpuPyroPhysics, CentredPlumeStaysSymmetric) {
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(unit_box(4, 64), 2));
    GpuEmitter fire = smoke_emitter({0.0f, 0.0f, 0.3f}, 0.25f, {0.0f, 0.0f, 0.6f});
    fire.fuel_rate = 0.8f;
    fire.temperature = 1.0f;
    const PyroParams params;
    double worst = 0.0;
    for (int s = 0; s < 200; s += 20) {
        run(solver, params, {fire}, 20);
        for (uint32_t axis = 0; axis < 2; ++axis) {
            const double ratio = half_mass(solver, axis, true) / half_mass(solver, axis, false);
            worst = std::max(worst, std::fabs(ratio - 1.0));
        }
    }
    std::printf("largest departure of a half-mass ratio from 1 over 200 steps: %.5f\n", worst);
    EXPECT_LT(worst, 0.02);
}

// Without dissipation or sources, in a box closed on every side (walls, floor and a
// lid collider), the transport neither makes nor loses smoke: within 1 % over these
// 4 s. (Without the density
// conservation, warm smoke pooling under the lid lost 29 % over these 240 steps
// with semi-Lagrangian transport, and MacCormack drifted from -5 % to +13 %.)
TEST(CpuPyroPhysics, ClosedBoxKeepsItsSmoke) {
    GpuCollider lid;
    lid.shape = 1.0f;
    lid.world_to_local = glm::mat4(1.0f);
    // A box of 4 x 4 x 0.3 m centred at z = 1.95: the top five voxel layers.
    lid.world_to_local[0][0] = 0.25f;
    lid.world_to_local[1][1] = 0.25f;
    lid.world_to_local[2][2] = 1.0f / 0.3f;
    lid.world_to_local[3][2] = -1.95f / 0.3f;
    for (bool maccormack : {false, true}) {
        SCOPED_TRACE(maccormack);
        CpuPyroSolver solver;
        ASSERT_TRUE(solver.init(unit_box(4, 64, true), 2));
        PyroParams params;
        params.dissipation = 0.0f;
        params.maccormack_clamp = maccormack;
        const std::vector<GpuEmitter> emitters = {smoke_emitter({0.3f, 0.1f, 0.4f}, 0.25f, {0.5f, 0.25f, 0.0f})};
        run(solver, params, emitters, 20, {lid});
        const double start = measure_pyro_scene(solver).mass;
        double lowest = start, highest = start;
        for (int s = 0; s < 240; s += 10) {
            run(solver, params, {}, 10, {lid});
            const double mass = measure_pyro_scene(solver).mass;
            lowest = std::min(lowest, mass);
            highest = std::max(highest, mass);
        }
        std::printf("%s: mass %.5f at the stop, from %+.2f %% to %+.2f %% over 240 steps\n",
                    maccormack ? "MacCormack" : "semi-Lagrangian", start, 100.0 * (lowest / start - 1.0),
                    100.0 * (highest / start - 1.0));
        EXPECT_GT(lowest / start, 0.99);
        EXPECT_LT(highest / start, 1.01);
    }
}

// The same physical fire at two resolutions gives the same mass and plume height
// after one second.
TEST(CpuPyroPhysics, FireDoesNotDependOnTheResolution) {
    PyroSceneMetrics metrics[2];
    const uint32_t dims[2] = {4, 8};
    for (int r = 0; r < 2; ++r) {
        CpuPyroSolver solver;
        ASSERT_TRUE(solver.init(unit_box(dims[r], dims[r] * dims[r] * dims[r]), 2));
        GpuEmitter fire = smoke_emitter({0.0f, 0.0f, 0.3f}, 0.25f, {0.0f, 0.0f, 0.6f});
        fire.fuel_rate = 0.8f;
        fire.temperature = 1.0f;
        run(solver, PyroParams{}, {fire}, 60);
        metrics[r] = measure_pyro_scene(solver);
        std::printf("%u^3 bricks: mass %.5f, plume top %.3f m, %u bricks\n", dims[r], metrics[r].mass,
                    metrics[r].plume_top, metrics[r].active_bricks);
    }
    EXPECT_NEAR(metrics[0].mass / metrics[1].mass, 1.0, 0.15);
    EXPECT_NEAR(metrics[0].plume_top / metrics[1].plume_top, 1.0, 0.15);
}

// An 8-slot pool under an emitter that wants more bricks counts the cells it could
// not serve and warns once per reset.
TEST(CpuPyroPhysics, FullPoolIsCountedAndWarnedOnce) {
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(unit_box(4, 8), 1));
    const std::vector<GpuEmitter> emitters = {smoke_emitter({0.0f, 0.0f, 0.5f}, 0.45f, {0.0f, 0.0f, 1.0f})};
    const auto warnings = [](const std::string& log) {
        size_t count = 0;
        for (size_t at = log.find("[Sim]"); at != std::string::npos; at = log.find("[Sim]", at + 1))
            count += log.compare(log.rfind('[', at - 2), 6, "[WARN ") == 0 ? 1 : 0;
        return count;
    };
    testing::internal::CaptureStderr();
    run(solver, PyroParams{}, emitters, 3);
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(solver.stats.active_bricks, 8u);
    EXPECT_GT(solver.stats.cells_without_slot, 0u);
    EXPECT_EQ(warnings(first), 1u) << first;
    EXPECT_NE(first.find("no free slot"), std::string::npos);

    const uint64_t counted = solver.stats.cells_without_slot;
    testing::internal::CaptureStderr();
    run(solver, PyroParams{}, emitters, 3);
    EXPECT_EQ(warnings(testing::internal::GetCapturedStderr()), 0u);
    EXPECT_GT(solver.stats.cells_without_slot, counted);

    solver.clear();
    EXPECT_EQ(solver.stats.cells_without_slot, 0u);
    testing::internal::CaptureStderr();
    run(solver, PyroParams{}, emitters, 1);
    EXPECT_EQ(warnings(testing::internal::GetCapturedStderr()), 1u);
}

// The density conservation's outflow (upwind: edge voxel times outgoing flow) is what
// semi-Lagrangian transport really removes when a blob leaves through an open side
// in uniform flow, so there it leaves the transport alone.
TEST(CpuPyroPhysics, DensityConservationAgreesWithUniformOutflow) {
    CpuPyroSolver solver;
    ASSERT_TRUE(solver.init(unit_box(4, 64), 2));
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) solver.acquire_brick(x, y, z);
    for (uint32_t slot : solver.active_list) {
        const glm::ivec4 c = solver.brick_info[slot];
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const glm::vec3 v(c.x * 8 + int(i & 7), c.y * 8 + int((i >> 3) & 7), c.z * 8 + int(i >> 6));
            const glm::vec3 d = v - glm::vec3(22.0f, 16.0f, 16.0f);
            solver.channels[3][0][slot][i] = std::exp(-(d.x * d.x + d.y * d.y + d.z * d.z) / 10.0f);
            solver.channels[0][0][slot][i] = 3.0f;
        }
    }
    PyroParams params = jet_params();
    params.dissipation = 0.0f;
    params.maccormack_clamp = false;
    const double start = measure_pyro_scene(solver).mass;
    for (int s = 0; s < 12; ++s) {
        run(solver, params, {}, 1);
        EXPECT_NEAR(solver.density_correction, 1.0f, 2e-4f) << "step " << s;
    }
    // Most of the blob has left by now.
    EXPECT_LT(measure_pyro_scene(solver).mass, 0.6 * start);
}

// The fastest face flow of the current velocity, open faces included; infinity
// when any face is not finite.
float fastest_flow(const CpuPyroSolver& solver) {
    float fastest = 0.0f;
    for (uint32_t slot : solver.active_list) {
        for (uint32_t c = 0; c < 3; ++c) {
            const float* u = solver.channel(CpuChannel(c), solver.velocity_ping).brick(slot);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) {
                if (!std::isfinite(u[i])) return INFINITY;
                fastest = std::max(fastest, std::fabs(u[i]));
            }
        }
        const float* open = solver.open_faces(slot);
        for (uint32_t i = 0; i < kOpenFacesPerSlot; ++i) {
            if (!std::isfinite(open[i])) return INFINITY;
            fastest = std::max(fastest, std::fabs(open[i]));
        }
    }
    return fastest;
}

// The benchmark fire on 4^3 bricks with one warm-started V-cycle per substep, the
// least a user can set: the flow stays as fast as the plume gets and the run follows
// the one with four V-cycles. (One V-cycle used to turn the smoothest pressure error
// around by more than a third, which the warm start grew from substep to substep:
// 250 m/s after 40 steps.)
TEST(CpuPyroPhysics, BenchmarkFireStaysStableWithOneVCycle) {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    float fastest[2] = {};
    PyroSceneMetrics metrics[2];
    const uint32_t vcycles[2] = {1, 4};
    for (int r = 0; r < 2; ++r) {
        CpuPyroSolver solver;
        ASSERT_TRUE(solver.init(config, 2));
        PyroParams params = benchmark_pyro_settings();
        params.pressure_vcycles = vcycles[r];
        for (int s = 0; s < 40; s += 10) {
            run(solver, params, {benchmark_emitter()}, 10);
            fastest[r] = std::max(fastest[r], fastest_flow(solver));
        }
        metrics[r] = measure_pyro_scene(solver);
        std::printf("%u V-cycles: fastest flow %.3f m/s, mass %.4f, plume top %.3f m\n", vcycles[r], fastest[r],
                    metrics[r].mass, metrics[r].plume_top);
    }
    EXPECT_LT(fastest[0], 50.0f);
    EXPECT_NEAR(fastest[0] / fastest[1], 1.0, 0.05);
    EXPECT_NEAR(metrics[0].mass / metrics[1].mass, 1.0, 0.01);
    EXPECT_NEAR(metrics[0].plume_top / metrics[1].plume_top, 1.0, 0.05);
}

}  // namespace
}  // namespace qh::sim
