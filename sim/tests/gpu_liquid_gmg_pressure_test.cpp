// The GPU liquid pressure multigrid on the software driver, on analytic level sets:
// a ball and a pool with a box collider, closed walls, divergent velocities.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "testing/gpu_test_context.h"
#include "sim/grid/gmg_push.h"
#include "sim/liquid/liquid_gmg_pressure_solver.h"
#include "sim/liquid/liquid_gmg_push.h"
#include "sim/tests/liquid_test_fields.h"

namespace qh::sim {
namespace {

using liquid_test::element_voxel;
using liquid_test::read_all;
using liquid_test::read_velocity;

struct Scene {
    const char* name;
    liquid_test::LevelSetFn phi;
    bool collider;
};

// Divergent inside the liquid (radial from a point), 50 in the air so that the
// extrapolation shows where it reached.
float scene_velocity(const glm::vec3& p, int axis, const liquid_test::LevelSetFn& phi) {
    if (phi(p) > 0.3f) return 50.0f;
    const glm::vec3 c(0.3f, -0.2f, 1.0f);
    return 0.6f * (p[axis] - c[axis]) + 0.2f * std::sin(1.7f * p[(axis + 1) % 3]);
}

GpuCollider box_collider(const glm::vec3& centre, const glm::vec3& size) {
    GpuCollider collider;
    collider.shape = 1.0f;
    collider.position = centre;
    collider.half_extents = size * 0.5f;
    collider.world_to_local = glm::inverse(glm::scale(glm::translate(glm::mat4(1.0f), centre), size));
    return collider;
}

bool inside_box(const glm::vec3& p, const glm::vec3& centre, const glm::vec3& size) {
    const glm::vec3 d = glm::abs(p - centre);
    return d.x <= 0.5f * size.x && d.y <= 0.5f * size.y && d.z <= 0.5f * size.z;
}

TEST(GpuLiquidGmgPressure, BallAndPoolProjectAndExtrapolate) {
    QH_REQUIRE_GPU(ctx);
    LiquidGmgPressureSolver solver;
    ASSERT_TRUE(solver.create(ctx));
    const glm::vec3 box_centre(0.5f, 0.4f, 0.75f), box_size(0.8f, 0.6f, 0.7f);
    const Scene scenes[] = {
        {"ball", [](const glm::vec3& p) { return glm::length(p - glm::vec3(0.2f, -0.3f, 2.1f)) - 1.3f; }, false},
        {"pool", [](const glm::vec3& p) { return p.z - 1.55f; }, true},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const BrickAtlasConfig config = liquid_test::liquid_test_config(4, 64, true);
        BrickAtlas atlas;
        ASSERT_TRUE(atlas.init(ctx, config));
        const uint32_t colliders = scene.collider ? 1 : 0;
        if (scene.collider) atlas.upload_sources(ctx, 0, {}, {box_collider(box_centre, box_size)}, {});
        const float h = atlas.header.voxel_size;
        auto run = [&](uint32_t cycles, uint32_t extrapolation, CpuPyroSolver& cpu) {
            EXPECT_TRUE(cpu.init(config, 1));
            EXPECT_TRUE(liquid_test::place_bricks_with_velocity(
                ctx, cpu, atlas, [&](const glm::vec3& p, int a) { return scene_velocity(p, a, scene.phi); }));
            EXPECT_TRUE(liquid_test::write_levelset(ctx, cpu, atlas, 1, scene.phi));
            EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
                solver.compute_divergence(cmd, atlas, 0, 0, 1, colliders, true);
                solver.vcycles(cmd, atlas, 0, 1, cycles, colliders);
                solver.project_and_extrapolate(cmd, atlas, 0, 0, 1, colliders, extrapolation);
            }));
        };
        // The L2 norm of the projected field's divergence over liquid voxels: the
        // divergence pass run again after projection (no extrapolation) writes it.
        auto divergence_after = [&](uint32_t cycles) {
            CpuPyroSolver cpu;
            run(cycles, 0, cpu);
            EXPECT_TRUE(ctx.immediate_submit(
                [&](VkCommandBuffer cmd) { solver.compute_divergence(cmd, atlas, 0, 0, 1, colliders, false); }));
            const auto b = read_all<float>(ctx, atlas.brick_scratch[kDivergenceScratch]);
            double sum = 0.0;
            for (float d : b) sum += double(d) * d;
            return std::sqrt(sum);
        };
        double previous = divergence_after(0);
        EXPECT_GT(previous, 1.0);
        for (uint32_t cycles = 1; cycles <= 5; ++cycles) {
            const double norm = divergence_after(cycles);
            EXPECT_LT(norm, previous) << "after " << cycles << " V-cycles";
            previous = norm;
        }
        EXPECT_LT(previous, 0.1 * divergence_after(0));

        // The one-workgroup pass gives the pass-by-pass cycle's pressure (the
        // coarsest alone in one workgroup) bit for bit, on levels 8, 4 and 2 and on
        // all four.
        auto pressure_after = [&](uint32_t small_level_max_edge) {
            solver.small_level_max_edge = small_level_max_edge;
            CpuPyroSolver cpu;
            run(3, 0, cpu);
            solver.small_level_max_edge = kLiquidSmallLevelMaxEdge;
            return read_all<uint32_t>(ctx, atlas.brick_scratch[kPressureScratch]);
        };
        const std::vector<uint32_t> pass_by_pass = pressure_after(0);
        for (uint32_t edge : {8u, 16u}) EXPECT_TRUE(pressure_after(edge) == pass_by_pass) << "levels up to " << edge;

        // Converged solve, then 4 layers of extrapolation.
        CpuPyroSolver cpu;
        run(12, 4, cpu);
        const auto phi = read_all<float>(ctx, atlas.levelset_buffer(1));
        const auto pressure = read_all<float>(ctx, atlas.brick_scratch[kPressureScratch]);
        const std::vector<float> u = read_velocity(ctx, atlas, 0);
        auto element_of = [&](const glm::ivec3& v) -> int64_t {
            if (glm::any(glm::lessThan(v, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(v, glm::ivec3(32)))) {
                return -1;
            }
            const int32_t slot = cpu.brick_lookup[brick_cell_index(config.dims, v.x >> 3, v.y >> 3, v.z >> 3)];
            return int64_t(slot) * kBrickVoxels + morton_voxel_index(v.x & 7, v.y & 7, v.z & 7);
        };
        auto solid = [&](const glm::ivec3& v) {
            if (glm::any(glm::lessThan(v, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(v, glm::ivec3(32)))) {
                return v.z < 32;  // walls and floor closed, the top open
            }
            return scene.collider && inside_box(liquid_test::voxel_centre(atlas, v), box_centre, box_size);
        };
        float max_pressure = 0.0f, max_depth = 0.0f;
        for (size_t e = 0; e < phi.size(); ++e) {
            max_pressure = std::max(max_pressure, std::abs(pressure[e]));
            max_depth = std::max(max_depth, -phi[e]);
        }
        ASSERT_GT(max_pressure, 0.0f);
        size_t surface_voxels = 0, extrapolated = 0, blocked_faces = 0;
        for (size_t e = 0; e < phi.size(); ++e) {
            const glm::ivec3 v = element_voxel(cpu, e);
            if (phi[e] >= 0.0f || solid(v)) {
                EXPECT_EQ(pressure[e], 0.0f);
            }
            // The pressure goes to 0 at the free surface: within a voxel of it, it is
            // at most a few times the mean slope (largest pressure over largest depth)
            // times the depth (plus the part of a voxel where the weights stop
            // following a surface that close: the smallest theta).
            if (phi[e] < 0.0f && phi[e] > -h && !solid(v)) {
                ++surface_voxels;
                EXPECT_LT(std::abs(pressure[e]), 3.0f * max_pressure * (kLiquidMinTheta * h - phi[e]) / max_depth) << "phi " << phi[e];
            }
            for (int a = 0; a < 3; ++a) {
                glm::ivec3 before = v;
                before[a] -= 1;
                const float value = u[e * 4 + size_t(a)];
                if (solid(v) || solid(before)) {
                    ++blocked_faces;
                    EXPECT_EQ(value, 0.0f) << "face " << a << " of voxel " << v.x << "," << v.y << "," << v.z;
                    continue;
                }
                // Air within two voxels of the surface: extrapolated, close to the
                // liquid neighbour toward the surface's normal.
                const int64_t eb = element_of(before);
                const bool air_face = phi[e] > 0.0f && (eb < 0 || phi[size_t(eb)] > 0.0f);
                if (air_face && phi[e] < 2.0f * h) {
                    const int64_t nb = element_of(v - glm::ivec3(0, 0, 1));
                    ++extrapolated;
                    EXPECT_LT(std::abs(value), 10.0f) << "sentinel left at " << v.x << "," << v.y << "," << v.z;
                    if (scene.collider && nb >= 0) {
                        EXPECT_NEAR(value, u[size_t(nb) * 4 + size_t(a)], 0.35f);
                    }
                }
            }
        }
        EXPECT_GT(surface_voxels, 100u);
        EXPECT_GT(extrapolated, 100u);
        EXPECT_GT(blocked_faces, 1000u);
        atlas.destroy(ctx);
    }
    solver.destroy(ctx);
}

}  // namespace
}  // namespace qh::sim
