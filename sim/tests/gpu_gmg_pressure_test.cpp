// The GPU gas pressure multigrid on the software driver, against the CPU solve it
// reproduces. Fields start in a CPU atlas, rounded to half first, and reach the
// GPU through upload_to_gpu_atlas, so both solves see the same numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "io/codec/half_float.h"
#include "testing/gpu_test_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pressure_solve.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/grid/gmg_pressure_solver.h"
#include "sim/grid/gmg_push.h"

namespace qh::sim {
namespace {

constexpr float kExpansion = 0.25f;

float to_half(float v) { return io::half_to_float(io::float_to_half(v)); }

// A CPU atlas over a block of bricks with a divergent velocity and a flame blob,
// every value already a half.
void fill_divergent(CpuPyroSolver& cpu, const glm::uvec3& first, const glm::uvec3& count) {
    for (uint32_t z = first.z; z < first.z + count.z; ++z)
        for (uint32_t y = first.y; y < first.y + count.y; ++y)
            for (uint32_t x = first.x; x < first.x + count.x; ++x) cpu.acquire_brick(x, y, z);
    for (uint32_t slot : cpu.active_list) {
        const glm::ivec3 origin = glm::ivec3(cpu.brick_info[slot]) * 8;
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const glm::vec3 p = glm::vec3(origin + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6));
            const size_t e = size_t(slot) * kBrickVoxels + i;
            cpu.channel(CpuChannel::velocity_x, cpu.velocity_ping).data()[e] = to_half(std::sin(0.31f * p.x + 0.17f * p.z));
            cpu.channel(CpuChannel::velocity_y, cpu.velocity_ping).data()[e] = to_half(std::cos(0.23f * p.y) * 0.5f);
            cpu.channel(CpuChannel::velocity_z, cpu.velocity_ping).data()[e] =
                to_half(0.8f * std::sin(0.19f * p.x * 0.5f + 0.27f * p.y));
            const glm::vec3 d = p - glm::vec3(12.0f);
            cpu.flame.data()[e] = to_half(std::max(0.0f, 1.0f - glm::dot(d, d) / 40.0f));
        }
    }
}


template <typename T>
std::vector<T> read_all(const rhi::VkContext& ctx, const rhi::GpuBuffer& buffer) {
    std::vector<T> out(buffer.size / sizeof(T));
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, buffer, out.data(), out.size() * sizeof(T), 0));
    return out;
}

// Upload, divergence (cold start), `cycles` V-cycles, projection, then the
// divergence of the projected field: returns the CPU's interior-brick L2 norm of it.
float gpu_divergence_after(const rhi::VkContext& ctx, const CpuPyroSolver& cpu, BrickAtlas& atlas,
                           const GmgPressureSolver& solver, uint32_t cycles, uint32_t colliders) {
    EXPECT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0));
    EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        solver.compute_divergence(cmd, atlas, 0, 0, 0, colliders, true, kExpansion);
        solver.vcycles(cmd, atlas, 0, cycles, colliders);
        solver.project(cmd, atlas, 0, 0, colliders);
        solver.compute_divergence(cmd, atlas, 0, 0, 0, colliders, false, kExpansion, true);
    }));
    std::vector<float> divergence(atlas.brick_scratch[kDivergenceScratch].size / 4);
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, atlas.brick_scratch[kDivergenceScratch], divergence.data(),
                                               divergence.size() * 4, 0));
    double sum = 0.0;
    for (uint32_t slot : cpu.active_list) {
        if (!is_interior_brick(cpu, slot)) continue;
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const double d = divergence[size_t(slot) * kBrickVoxels + i];
            sum += d * d;
        }
    }
    return float(std::sqrt(sum));
}

// One multigrid for the suite, its pipelines built once; each case takes it with the
// recording settings at their defaults.
GmgPressureSolver*& suite_solver_slot() {
    static GmgPressureSolver* solver = nullptr;
    return solver;
}

GmgPressureSolver* suite_solver(const rhi::VkContext& ctx) {
    GmgPressureSolver*& solver = suite_solver_slot();
    if (!solver) {
        solver = new GmgPressureSolver;
        if (!solver->create(ctx)) {
            delete solver;
            solver = nullptr;
            return nullptr;
        }
    }
    solver->small_level_max_edge = kGmgSmallLevelMaxEdge;
    solver->profiler = nullptr;
    return solver;
}

class GpuGmgPressure : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        GmgPressureSolver*& solver = suite_solver_slot();
        const rhi::VkContext* ctx = rhi::testing_support::shared_context_slot();
        if (solver && ctx) {
            vkDeviceWaitIdle(ctx->device);
            solver->destroy(*ctx);
        }
        delete solver;
        solver = nullptr;
    }
};

BrickAtlasConfig config_for(uint32_t dims, uint32_t slots, bool closed) {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(dims);
    config.max_bricks = slots;
    config.closed_walls = closed;
    return config;
}

TEST_F(GpuGmgPressure, DivergenceFallsWithEveryVcycleOnBothCoarsestPaths) {
    QH_REQUIRE_GPU(ctx);
    GmgPressureSolver* shared = suite_solver(ctx);
    ASSERT_NE(shared, nullptr);
    GmgPressureSolver& solver = *shared;
    struct Case {
        uint32_t dims;
        glm::uvec3 first, count;
        bool closed;
    };
    // dims 4: coarsest edge 2, one workgroup, with closed and with open walls (the
    // bricks reach the walls, so their open faces count); dims 18: coarsest edge 9,
    // smoothed, open walls.
    for (const Case& c : {Case{4, {0, 0, 0}, {4, 4, 3}, true}, Case{4, {0, 0, 0}, {4, 4, 3}, false},
                          Case{18, {6, 6, 0}, {4, 4, 4}, false}}) {
        const BrickAtlasConfig config = config_for(c.dims, 64, c.closed);
        CpuPyroSolver cpu;
        ASSERT_TRUE(cpu.init(config, 1));
        fill_divergent(cpu, c.first, c.count);
        BrickAtlas atlas;
        ASSERT_TRUE(atlas.init(ctx, config));
        float previous = gpu_divergence_after(ctx, cpu, atlas, solver, 0, 0);
        EXPECT_GT(previous, 1.0f);
        for (uint32_t cycles = 1; cycles <= 4; ++cycles) {
            const float norm = gpu_divergence_after(ctx, cpu, atlas, solver, cycles, 0);
            EXPECT_LT(norm, previous) << "dims " << c.dims << " after " << cycles << " V-cycles";
            previous = norm;
        }
        atlas.destroy(ctx);
    }
}

// The one-workgroup pass gives the pass-by-pass cycle's pressure (the coarsest
// alone in one workgroup) bit for bit, with closed walls and with open ones: on
// levels 8, 4 and 2 of a 4^3-brick grid, and on all four levels of a 2^3 one.
TEST_F(GpuGmgPressure, OneWorkgroupSmallLevelsKeepThePassByPassBits) {
    QH_REQUIRE_GPU(ctx);
    GmgPressureSolver* shared = suite_solver(ctx);
    ASSERT_NE(shared, nullptr);
    GmgPressureSolver& solver = *shared;
    for (uint32_t dims : {4u, 2u}) {
        for (bool closed : {true, false}) {
            const BrickAtlasConfig config = config_for(dims, 64, closed);
            CpuPyroSolver cpu;
            ASSERT_TRUE(cpu.init(config, 1));
            fill_divergent(cpu, {0, 0, 0}, {dims, dims, dims - 1});
            BrickAtlas atlas;
            ASSERT_TRUE(atlas.init(ctx, config));
            auto pressure_after = [&](uint32_t small_level_max_edge) {
                solver.small_level_max_edge = small_level_max_edge;
                gpu_divergence_after(ctx, cpu, atlas, solver, 3, 0);
                solver.small_level_max_edge = kGmgSmallLevelMaxEdge;
                return read_all<uint32_t>(ctx, atlas.brick_scratch[kPressureScratch]);
            };
            EXPECT_TRUE(pressure_after(kGmgSmallLevelMaxEdge) == pressure_after(0))
                << "dims " << dims << ", closed " << closed;
            atlas.destroy(ctx);
        }
    }
}


GpuCollider box_collider(const glm::vec3& centre, const glm::vec3& size) {
    GpuCollider collider;
    collider.shape = 1.0f;
    collider.position = centre;
    collider.half_extents = size * 0.5f;
    collider.world_to_local = glm::inverse(glm::scale(glm::translate(glm::mat4(1.0f), centre), size));
    return collider;
}

// Velocity component a of global voxel v in the GPU channel (Morton order).
float gpu_velocity(const CpuSparseAtlas& cpu, const std::vector<uint16_t>& halves, const glm::ivec3& v, int a) {
    const int32_t slot = cpu.brick_lookup[brick_cell_index(cpu.config.dims, uint32_t(v.x >> 3), uint32_t(v.y >> 3),
                                                           uint32_t(v.z >> 3))];
    const size_t e = size_t(slot) * kBrickVoxels + morton_voxel_index(uint32_t(v.x & 7), uint32_t(v.y & 7), uint32_t(v.z & 7));
    return io::half_to_float(halves[e * 4 + size_t(a)]);
}

// After 30 V-cycles both solves have converged to one discrete solution: the GPU's
// projected velocity, open faces included, equals the CPU's within the tolerance
// below. Case 1: closed walls and a box collider; case 2: open walls and a block of
// 3^3 bricks off the low corner, open air inside the box on its low sides and the
// open walls and top on its high sides. No face of a solid voxel carries flow.
TEST_F(GpuGmgPressure, ThirtyVcyclesMatchTheCpuSolve) {
    QH_REQUIRE_GPU(ctx);
    GmgPressureSolver* shared = suite_solver(ctx);
    ASSERT_NE(shared, nullptr);
    GmgPressureSolver& solver = *shared;
    struct Case {
        bool closed;
        glm::uvec3 first, count;
        std::vector<GpuCollider> colliders;
        uint32_t min_solid_faces;
    };
    // Voxel size 0.125 in the box (-2, -2, 0)..(2, 2, 4).
    const Case cases[] = {
        {true, {0, 0, 0}, {4, 4, 3}, {box_collider({0.3f, -0.2f, 1.6f}, {1.1f, 0.7f, 0.9f})}, 500},
        {false, {1, 1, 1}, {3, 3, 3}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closed ? "closed walls, box collider" : "open block");
        const BrickAtlasConfig config = config_for(4, 64, c.closed);
        const uint32_t collider_count = uint32_t(c.colliders.size());
        CpuPyroSolver cpu;
        ASSERT_TRUE(cpu.init(config, 1));
        fill_divergent(cpu, c.first, c.count);
        BrickAtlas atlas;
        ASSERT_TRUE(atlas.init(ctx, config));
        atlas.upload_sources(ctx, 0, {}, c.colliders, {});
        ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0));
        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            solver.compute_divergence(cmd, atlas, 0, 0, 0, collider_count, true, kExpansion);
            solver.vcycles(cmd, atlas, 0, 30, collider_count);
            solver.project(cmd, atlas, 0, 0, collider_count);
        }));
        const std::vector<uint16_t> gpu = read_all<uint16_t>(ctx, atlas.channels[0]);
        const std::vector<float> gpu_open = read_all<float>(ctx, atlas.brick_scratch[kOpenFaceScratch]);

        PyroParams params;
        params.pressure_vcycles = 30;
        params.warm_start_pressure = false;
        params.expansion = kExpansion;
        const PressureSolveNorms norms = solve_pressure_gmg(cpu, cpu.smooth_scratch, nullptr, params, c.colliders, false);
        EXPECT_LT(norms.divergence_after, 1e-2f * norms.divergence_before);

        // Tolerance: one half step of the stored result (relative 2^-11) plus 1e-4
        // absolute for the two solves' remaining differences (measured: a few 1e-6 on
        // velocities of order 1). A wrong wall, collider, open-face or stencil rule
        // moves velocities by 0.1 and more.
        float worst = 0.0f, worst_open = 0.0f;
        uint32_t solid_faces = 0, open_faces = 0;
        for (uint32_t slot : cpu.active_list) {
            const glm::ivec3 origin = glm::ivec3(cpu.brick_info[slot]) * 8;
            for (uint32_t i = 0; i < kBrickVoxels; ++i) {
                const glm::ivec3 v = origin + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6);
                const CpuChannel channels[3] = {CpuChannel::velocity_x, CpuChannel::velocity_y, CpuChannel::velocity_z};
                for (int a = 0; a < 3; ++a) {
                    const float want = cpu.channel(channels[a], cpu.velocity_ping).data()[size_t(slot) * kBrickVoxels + i];
                    const float got = gpu_velocity(cpu, gpu, v, a);
                    worst = std::max(worst, std::fabs(got - want) - std::fabs(want) * (1.0f / 2048.0f));
                    glm::ivec3 before = v;
                    before[a] -= 1;
                    if (is_solid_voxel(cpu, v, c.colliders) || is_solid_voxel(cpu, before, c.colliders)) {
                        ++solid_faces;
                        EXPECT_EQ(got, 0.0f) << "flow through a solid face at " << v.x << "," << v.y << "," << v.z;
                    }
                }
            }
            // The open upper faces the GPU keeps in its scratch words.
            const glm::ivec3 cell(cpu.brick_info[slot]);
            for (int a = 0; a < 3; ++a) {
                glm::ivec3 above = cell;
                above[a] += 1;
                const bool inside = glm::all(glm::lessThan(above, glm::ivec3(config.dims)));
                if (inside && cpu.brick_lookup[brick_cell_index(config.dims, uint32_t(above.x), uint32_t(above.y),
                                                                uint32_t(above.z))] >= 0) {
                    continue;
                }
                for (uint32_t f = 0; f < 64; ++f) {
                    const float want = cpu.open_faces(slot)[open_face_index(uint32_t(a), f & 7, f >> 3)];
                    const float got = gpu_open[size_t(slot) * kBrickVoxels + open_face_index(uint32_t(a), f & 7, f >> 3)];
                    worst_open = std::max(worst_open, std::fabs(got - want));
                    open_faces += want != 0.0f ? 1 : 0;
                }
            }
        }
        EXPECT_LT(worst, 1e-4f);
        EXPECT_LT(worst_open, 1e-4f);
        EXPECT_GE(solid_faces, c.min_solid_faces);  // walls, floor and the box all took part
        EXPECT_GT(open_faces, 0u);                   // flow leaves through open faces
        atlas.destroy(ctx);
    }
}

// A hand-made mesh SDF (a sphere of radius 0.6 sampled on a 16^3 grid) closes the
// voxels inside it; the solve still converges around it. Then: a warm start keeps
// the pressure of the last solve, a cold start zeroes it.
TEST_F(GpuGmgPressure, MeshSdfColliderAndWarmStart) {
    QH_REQUIRE_GPU(ctx);
    GmgPressureSolver* shared = suite_solver(ctx);
    ASSERT_NE(shared, nullptr);
    GmgPressureSolver& solver = *shared;
    const BrickAtlasConfig config = config_for(4, 64, false);
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    fill_divergent(cpu, {0, 0, 0}, {4, 4, 3});
    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));

    const glm::vec3 centre(0.1f, 0.2f, 1.4f), origin(-0.9f, -0.8f, 0.4f);
    const float spacing = 2.0f / 15.0f, radius = 0.6f;
    std::vector<float> sdf(16 * 16 * 16);
    for (uint32_t k = 0; k < 16; ++k)
        for (uint32_t j = 0; j < 16; ++j)
            for (uint32_t i = 0; i < 16; ++i)
                sdf[i + 16 * (j + 16 * k)] = glm::length(origin + glm::vec3(i, j, k) * spacing - centre) - radius;
    rhi::GpuBuffer sdf_buffer = rhi::create_buffer(ctx, sdf.size() * 4,
                                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                                   rhi::MemoryKind::DeviceLocal);
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, sdf_buffer, sdf.data(), sdf.size() * 4, 0));
    atlas.set_mesh_sdf(ctx, sdf_buffer.address, origin, spacing, glm::uvec3(16), 1);

    const float before = gpu_divergence_after(ctx, cpu, atlas, solver, 0, 0);
    const float after = gpu_divergence_after(ctx, cpu, atlas, solver, 8, 0);
    EXPECT_LT(after, 0.5f * before);
    const std::vector<uint16_t> velocity = read_all<uint16_t>(ctx, atlas.channels[0]);
    uint32_t inside = 0;
    for (uint32_t slot : cpu.active_list) {
        const glm::ivec3 cell = glm::ivec3(cpu.brick_info[slot]);
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const glm::ivec3 v = cell * 8 + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6);
            const glm::vec3 p = voxel_center(cpu.config.domain_min, cpu.voxel_size, v);
            if (glm::length(p - centre) > radius - 0.1f) continue;  // clearly inside only
            ++inside;
            for (int a = 0; a < 3; ++a) EXPECT_EQ(gpu_velocity(cpu, velocity, v, a), 0.0f);
        }
    }
    EXPECT_GT(inside, 100u);

    // Warm and cold start.
    const std::vector<float> pressure = read_all<float>(ctx, atlas.brick_scratch[kPressureScratch]);
    const uint32_t probe = cpu.active_list[5] * kBrickVoxels + 100;
    ASSERT_NE(pressure[probe], 0.0f);
    ASSERT_TRUE(ctx.immediate_submit(
        [&](VkCommandBuffer cmd) { solver.compute_divergence(cmd, atlas, 0, 0, 0, 0, false, kExpansion); }));
    EXPECT_EQ(read_all<float>(ctx, atlas.brick_scratch[kPressureScratch]), pressure);
    ASSERT_TRUE(ctx.immediate_submit(
        [&](VkCommandBuffer cmd) { solver.compute_divergence(cmd, atlas, 0, 0, 0, 0, true, kExpansion); }));
    const std::vector<float> cold = read_all<float>(ctx, atlas.brick_scratch[kPressureScratch]);
    for (uint32_t slot : cpu.active_list) {
        for (uint32_t i = 0; i < kBrickVoxels; ++i) ASSERT_EQ(cold[size_t(slot) * kBrickVoxels + i], 0.0f);
    }

    atlas.clear_mesh_sdf(ctx);
    rhi::destroy_buffer(ctx, sdf_buffer);
    atlas.destroy(ctx);
}

// One V-cycle shrinks every error without turning it around by a third or more; a
// warm-started solve of one V-cycle per substep grows an error that comes back as
// less than -1/3 of itself from substep to substep (cpu_pressure_solve_test.cpp
// says why). Power iteration with the right-hand side at 0, so that the pressure is
// the error, from a uniform pressure; the cases are a fire's bricks below the top
// layer with open walls, and the full grid with closed walls and the open top.
// (With the dense levels' zero pressure one coarse cell beyond the bricks the first
// came back as -0.63 of itself, and the pyro solver's benchmark fire blew up.)
TEST_F(GpuGmgPressure, OneVcycleShrinksEveryErrorWithoutOvershoot) {
    QH_REQUIRE_GPU(ctx);
    GmgPressureSolver* shared = suite_solver(ctx);
    ASSERT_NE(shared, nullptr);
    GmgPressureSolver& solver = *shared;
    struct Case {
        glm::uvec3 count;
        bool closed;
    };
    for (const Case& c : {Case{{4, 4, 3}, false}, Case{{4, 4, 4}, true}}) {
        SCOPED_TRACE(c.closed ? "closed" : "open");
        const BrickAtlasConfig config = config_for(4, 64, c.closed);
        CpuPyroSolver cpu;
        ASSERT_TRUE(cpu.init(config, 1));
        fill_divergent(cpu, {0, 0, 0}, c.count);
        BrickAtlas atlas;
        ASSERT_TRUE(atlas.init(ctx, config));
        ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0));
        const size_t n = atlas.brick_scratch[kPressureScratch].size / 4;
        std::vector<float> p(n, 0.0f);
        ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.brick_scratch[kDivergenceScratch], p.data(), n * 4, 0));
        for (uint32_t slot : cpu.active_list) std::fill_n(p.begin() + size_t(slot) * kBrickVoxels, kBrickVoxels, 1.0f);
        double factor = 0.0;
        for (int it = 0; it < 20; ++it) {
            ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.brick_scratch[kPressureScratch], p.data(), n * 4, 0));
            ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { solver.vcycles(cmd, atlas, 0, 1, 0); }));
            const std::vector<float> q = read_all<float>(ctx, atlas.brick_scratch[kPressureScratch]);
            double pq = 0.0, pp = 0.0, qq = 0.0;
            for (size_t i = 0; i < n; ++i) {
                pq += double(p[i]) * q[i];
                pp += double(p[i]) * p[i];
                qq += double(q[i]) * q[i];
            }
            factor = pq / pp;
            const double scale = std::sqrt(pp / qq);
            for (size_t i = 0; i < n; ++i) p[i] = float(q[i] * scale);
        }
        std::printf("%s walls: slowest error factor of one V-cycle %+.4f\n", c.closed ? "closed" : "open", factor);
        EXPECT_GT(factor, -1.0 / 3.0);
        EXPECT_LT(std::fabs(factor), 0.5);
        atlas.destroy(ctx);
    }
}

}  // namespace
}  // namespace qh::sim
