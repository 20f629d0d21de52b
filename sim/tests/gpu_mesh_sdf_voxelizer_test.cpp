// The mesh signed-distance voxeliser on the software driver: grids of closed meshes
// against their analytic distances and against OpenVDB's level set of the same
// triangles, the open-sheet rule, the triangle cut and the empty mesh, and a
// voxelised box acting as collider and emitter in a GPU pyro run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "io/primitives.h"
#include "io/tests/image_oracle.h"
#include "rhi/gpu_buffer.h"
#include "sim/gpu_atlas_download.h"
#include "sim/mesh_sdf_voxelizer.h"
#include "sim/pyro_solver.h"
#include "testing/gpu_test_context.h"

namespace qh::sim {
namespace {

constexpr uint32_t kN = kMeshSdfGridSize;

// The unit cube around the origin, 12 triangles wound outwards.
io::TriangleMesh unit_cube() {
    io::TriangleMesh mesh;
    for (int i = 0; i < 8; ++i) mesh.positions.push_back(glm::vec3(i & 1, (i >> 1) & 1, i >> 2) - 0.5f);
    mesh.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return mesh;
}

io::TriangleMesh flipped(io::TriangleMesh mesh) {
    for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) std::swap(mesh.indices[k + 1], mesh.indices[k + 2]);
    return mesh;
}

float box_distance(const glm::vec3& p, float half) {
    const glm::vec3 q = glm::abs(p) - half;
    return glm::length(glm::max(q, 0.0f)) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
}

struct Grid {
    std::vector<float> values;
    glm::vec3 origin{0.0f};
    float voxel = 0.0f;
    float at(uint32_t i, uint32_t j, uint32_t k) const { return values[i + kN * (j + kN * k)]; }
    glm::vec3 position(uint32_t i, uint32_t j, uint32_t k) const {
        return origin + glm::vec3(float(i), float(j), float(k)) * voxel;
    }
};

template <typename F>
void for_each_sample(F&& f) {
    for (uint32_t k = 0; k < kN; ++k)
        for (uint32_t j = 0; j < kN; ++j)
            for (uint32_t i = 0; i < kN; ++i) f(i, j, k);
}

// One voxeliser for the whole program: its pipeline is built once.
class GpuMeshSdfVoxelizer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const rhi::VkContext* ctx = rhi::testing_support::shared_context();
        if (ctx && voxelizer().init(*ctx)) ready() = true;
    }
    static void TearDownTestSuite() {
        const rhi::VkContext* ctx = rhi::testing_support::shared_context();
        if (ctx) voxelizer().destroy(*ctx);
        ready() = false;
    }
    static MeshSdfVoxelizer& voxelizer() {
        static MeshSdfVoxelizer v;
        return v;
    }
    static bool& ready() {
        static bool r = false;
        return r;
    }

    // Voxelises and reads the grid back; false when a submission or readback failed.
    static bool voxelize(const rhi::VkContext& ctx, const io::TriangleMesh& mesh, const glm::mat4& transform,
                         Grid& grid, BrickAtlas* atlas = nullptr, uint32_t mode = kMeshSdfCollider,
                         float margin = 0.2f) {
        MeshSdfVoxelizer& v = voxelizer();
        if (!ctx.immediate_submit([&](VkCommandBuffer cmd) {
                v.voxelize(ctx, cmd, mesh, transform, atlas, mode, margin, 0);
            }))
            return false;
        grid.values.assign(kMeshSdfSamples, 0.0f);
        grid.origin = v.sdf_origin;
        grid.voxel = v.sdf_voxel;
        return rhi::readback_buffer_immediate(ctx, v.sdf_buffer, grid.values.data(), grid.values.size() * 4, 0);
    }
};

#define QH_REQUIRE_VOXELIZER(ctx) \
    QH_REQUIRE_GPU(ctx);          \
    ASSERT_TRUE(ready()) << "MeshSdfVoxelizer::init failed"

// ---- Closed meshes ------------------------------------------------------------------

// The unit cube (as given, turned inside out, and scaled, turned and moved) and an
// icosphere: every sample agrees with the analytic distance. The brute-force
// distance to a cube's triangles is exact; the icosphere lies within its faceting
// error of the sphere. Signs hold at every sample off the surface (the sign is
// taken a thousandth of a voxel off the sample, so one closer than that to a
// turned face may flip).
TEST_F(GpuMeshSdfVoxelizer, ClosedMeshesMatchTheirAnalyticDistances) {
    QH_REQUIRE_VOXELIZER(ctx);
    const glm::mat4 placed = glm::scale(
        glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)), 0.5f, glm::vec3(0.3f, 0.4f, 0.87f)),
        glm::vec3(0.6f));
    const glm::mat4 to_local = glm::inverse(placed);
    const io::TriangleMesh sphere = io::make_icosphere(0.5f, 3);
    // Largest gap between the icosphere and its sphere: its vertices lie on the
    // sphere, its face centres at most this far inside.
    float facet_gap = 0.0f;
    for (size_t k = 0; k < sphere.indices.size(); k += 3) {
        const glm::vec3 c =
            (sphere.positions[sphere.indices[k]] + sphere.positions[sphere.indices[k + 1]] +
             sphere.positions[sphere.indices[k + 2]]) / 3.0f;
        facet_gap = std::max(facet_gap, 0.5f - glm::length(c));
    }
    struct Case {
        const char* name;
        io::TriangleMesh mesh;
        glm::mat4 transform;
        float tolerance;  // largest |grid - analytic|
        float (*analytic)(const glm::mat4& to_local, const glm::vec3& p);
    };
    const Case cases[] = {
        {"cube", unit_cube(), glm::mat4(1.0f), 1e-5f,
         [](const glm::mat4&, const glm::vec3& p) { return box_distance(p, 0.5f); }},
        {"cube inside out", flipped(unit_cube()), glm::mat4(1.0f), 1e-5f,
         [](const glm::mat4&, const glm::vec3& p) { return box_distance(p, 0.5f); }},
        {"cube placed", unit_cube(), placed, 0.002f * 0.0205f,
         [](const glm::mat4& m, const glm::vec3& p) { return 0.6f * box_distance(glm::vec3(m * glm::vec4(p, 1.0f)), 0.5f); }},
        {"icosphere", sphere, glm::mat4(1.0f), facet_gap + 1e-5f,
         [](const glm::mat4&, const glm::vec3& p) { return glm::length(p) - 0.5f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid grid;
        ASSERT_TRUE(voxelize(ctx, c.mesh, c.transform, grid));
        EXPECT_EQ(voxelizer().triangle_count, c.mesh.indices.size() / 3);
        // The cube the grid spans is the one fitted around the world bounds.
        std::vector<io::SdfTriangle> unused;
        glm::vec3 lo, hi;
        io::gather_sdf_triangles(c.mesh, c.transform, unused, lo, hi);
        const MeshSdfBox box = fit_mesh_sdf_box(lo, hi, 0.2f);
        EXPECT_EQ(grid.origin, box.origin);
        EXPECT_EQ(grid.voxel, box.voxel);

        float worst = 0.0f;
        uint32_t wrong_sign = 0, inside = 0;
        for_each_sample([&](uint32_t i, uint32_t j, uint32_t k) {
            const float expected = c.analytic(to_local, grid.position(i, j, k));
            const float got = grid.at(i, j, k);
            worst = std::max(worst, std::fabs(got - expected));
            if (std::fabs(expected) > c.tolerance && (got < 0.0f) != (expected < 0.0f)) ++wrong_sign;
            inside += got < 0.0f ? 1u : 0u;
        });
        std::printf("%s: %u triangles, voxel %.5f, largest error %.3g (%.4f voxels), %u samples inside\n", c.name,
                    voxelizer().triangle_count, grid.voxel, worst, worst / grid.voxel, inside);
        EXPECT_LE(worst, c.tolerance);
        EXPECT_LT(worst, grid.voxel);
        EXPECT_EQ(wrong_sign, 0u);
        EXPECT_GT(inside, 1000u);
    }
}

}  // namespace
}  // namespace qh::sim
