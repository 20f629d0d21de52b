// The GPU surface mesher on the software driver: analytic level sets (spheres, a
// dam-break block against the walls and floor) meshed, read back and checked as a
// user of the mesh would (closed, outward, within a voxel of the surface, valid
// glTF, OBJ round trip); the read-back's trimming and the capacities through
// counters and buffers written by the test.
//
// With QH_KEEP_TEST_OUTPUT set to a folder, the meshes (GLB, OBJ) and PNG slices of
// the level sets are kept there to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include <glm/geometric.hpp>

#include "io/mesh/glb_writer.h"
#include "io/mesh/mesh.h"
#include "io/mesh/obj.h"
#include "io/image/png_writer.h"
#include "testing/gpu_test_context.h"
#include "sim/liquid/surface_mesher.h"
#include "sim/tests/liquid_test_fields.h"

namespace qh::sim {
namespace {

namespace fs = std::filesystem;

fs::path mesher_output_dir() {
    if (const char* keep = std::getenv("QH_KEEP_TEST_OUTPUT"); keep && *keep) return fs::path(keep);
    return fs::path(::testing::TempDir()) / "qh_surface_mesher";
}

// Every directed edge once and its reverse once: closed and consistently wound.
size_t open_or_misoriented_edges(const io::TriangleMesh& mesh) {
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k) directed[{mesh.indices[t + k], mesh.indices[t + (k + 1) % 3]}] += 1;
    }
    size_t bad = 0;
    for (const auto& [edge, count] : directed) {
        const auto reverse = directed.find({edge.second, edge.first});
        if (count != 1 || reverse == directed.end() || reverse->second != 1) ++bad;
    }
    return bad;
}

// An x-z slice, through voxel row y, of the level set as the GPU holds it: blue
// inside, white outside, darker toward the surface.
void write_levelset_slice(const rhi::VkContext& ctx, const fs::path& path, const CpuPyroSolver& cpu,
                          const BrickAtlas& atlas, int y) {
    const std::vector<float> phi = liquid_test::read_all<float>(ctx, atlas.levelset_buffer(0));
    const int n = int(atlas.config.dims.x) * 8;
    std::vector<uint8_t> rgba(size_t(n) * n * 4, 0);
    for (size_t e = 0; e < phi.size() && e < cpu.brick_info.size() * kBrickVoxels; ++e) {
        if (cpu.brick_lookup.empty()) break;
        const glm::ivec3 v = liquid_test::element_voxel(cpu, e);
        if (v.y != y) continue;
        const float d = phi[e] / atlas.header.voxel_size;
        const uint8_t level = uint8_t(255.0f * std::clamp(std::abs(d) / 8.0f, 0.0f, 1.0f));
        uint8_t* p = &rgba[(size_t(n - 1 - v.z) * n + size_t(v.x)) * 4];
        p[0] = d < 0.0f ? 0 : level;
        p[1] = d < 0.0f ? uint8_t(level / 2) : level;
        p[2] = d < 0.0f ? 255 : level;
        p[3] = 255;
    }
    io::write_png_rgba8(path, uint32_t(n), uint32_t(n), rgba.data());
}

struct MeshedScene {
    const char* name;
    liquid_test::LevelSetFn phi;
    glm::vec3 centre{0.0f};  // spheres: their centre
    float radius = 0.0f;     // 0: not a sphere
};

TEST(GpuSurfaceMesher, MeshesAreClosedOutwardAndExportValid) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = liquid_test::liquid_test_config(4, 64, true);
    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    SurfaceMesher mesher;
    ASSERT_TRUE(mesher.init(ctx, config.max_bricks));
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    ASSERT_TRUE(liquid_test::place_bricks_with_velocity(ctx, cpu, atlas, [](const glm::vec3&, int) { return 0.5f; }));
    const float h = atlas.header.voxel_size;
    const fs::path dir = mesher_output_dir();
    fs::create_directories(dir);

    auto sphere = [](glm::vec3 c, float r) {
        return [c, r](const glm::vec3& p) { return glm::length(p - c) - r; };
    };
    // The domain is [-2, 2] x [-2, 2] x [0, 4]; the dam is a block against the -x wall
    // and the floor, the full depth in y.
    const MeshedScene scenes[] = {
        {"sphere_small", sphere({0.13f, -0.21f, 1.94f}, 0.45f), {0.13f, -0.21f, 1.94f}, 0.45f},
        {"sphere_mid", sphere({-0.31f, 0.27f, 2.2f}, 1.1f), {-0.31f, 0.27f, 2.2f}, 1.1f},
        {"sphere_large", sphere({0.05f, 0.11f, 1.97f}, 1.6f), {0.05f, 0.11f, 1.97f}, 1.6f},
        {"dam_break",
         [](const glm::vec3& p) {
             const glm::vec3 centre(-1.5f, 0.0f, 1.25f), half(1.0f, 3.0f, 1.5f);
             const glm::vec3 q = glm::abs(p - centre) - half;
             return glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
         }},
    };
    for (const MeshedScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        ASSERT_TRUE(liquid_test::write_levelset(ctx, cpu, atlas, 0, scene.phi));
        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { mesher.record(cmd, atlas, 0, 0, 0); }));
        io::TriangleMesh mesh;
        std::string error;
        ASSERT_TRUE(SurfaceMesher::read_back_mesh(ctx, mesher, mesh, &error)) << error;
        const MeshCounts counts = mesher.read_counts_immediate(ctx);
        EXPECT_EQ(counts.indices % 3, 0u);
        EXPECT_EQ(mesh.indices.size(), counts.indices);  // nothing to trim
        EXPECT_EQ(mesh.positions.size(), counts.vertices);
        EXPECT_GT(counts.triangles, 100u);
        EXPECT_EQ(open_or_misoriented_edges(mesh), 0u);
        for (uint32_t i : mesh.indices) ASSERT_LT(i, mesh.positions.size());
        const auto args = liquid_test::read_all<uint32_t>(ctx, mesher.draw_args);
        EXPECT_EQ(args, (std::vector<uint32_t>{counts.indices, 1, 0, 0, 0}));

        // Every vertex within a voxel of the surface; normals and winding point out.
        size_t far = 0, inward_normals = 0, inward_faces = 0;
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            const glm::vec3 p = mesh.positions[i];
            if (std::abs(scene.phi(p)) > h) ++far;
            if (scene.radius > 0.0f && glm::dot(mesh.normals[i], p - scene.centre) <= 0.0f) ++inward_normals;
            EXPECT_NEAR(glm::length(mesh.normals[i]), 1.0f, 1e-4f);
        }
        for (size_t t = 0; t < mesh.indices.size(); t += 3) {
            const glm::vec3 a = mesh.positions[mesh.indices[t]], b = mesh.positions[mesh.indices[t + 1]],
                            c = mesh.positions[mesh.indices[t + 2]];
            const glm::vec3 face = glm::cross(b - a, c - a);
            // Compared with the level set's gradient at the centroid (out of the liquid).
            const glm::vec3 m = (a + b + c) / 3.0f;
            const float e = 0.25f * h;
            const glm::vec3 g(scene.phi(m + glm::vec3(e, 0, 0)) - scene.phi(m - glm::vec3(e, 0, 0)),
                              scene.phi(m + glm::vec3(0, e, 0)) - scene.phi(m - glm::vec3(0, e, 0)),
                              scene.phi(m + glm::vec3(0, 0, e)) - scene.phi(m - glm::vec3(0, 0, e)));
            if (scene.radius > 0.0f && glm::dot(face, g) <= 0.0f) ++inward_faces;
        }
        if (scene.radius > 0.0f) {
            EXPECT_EQ(far, 0u);
            EXPECT_EQ(inward_normals, 0u);
            EXPECT_EQ(inward_faces, 0u);
        } else {
            // The dam rests against the -x wall, the floor and both y walls, and the
            // mesh meets them: every vertex inside the box, those of the wall and floor
            // faces within half a voxel of them, none floating a voxel off.
            const glm::vec3 lo(-2.0f, -2.0f, 0.0f), hi(2.0f, 2.0f, 4.0f);
            for (const glm::vec3& p : mesh.positions) {
                EXPECT_TRUE(glm::all(glm::greaterThanEqual(p, lo - 1e-4f)) && glm::all(glm::lessThanEqual(p, hi + 1e-4f)));
            }
            EXPECT_NEAR(mesh.bounds_min.x, lo.x, 0.5f * h);
            EXPECT_NEAR(mesh.bounds_min.y, lo.y, 0.5f * h);
            EXPECT_NEAR(mesh.bounds_max.y, hi.y, 0.5f * h);
            EXPECT_NEAR(mesh.bounds_min.z, lo.z, 0.5f * h);
            EXPECT_NEAR(mesh.bounds_max.x, -0.5f, h);
            EXPECT_NEAR(mesh.bounds_max.z, 2.75f, h);
            // The enclosed volume (divergence theorem) is the block's, 1.5 x 4 x 2.75 m,
            // within a few percent: no voxel-wide gap along the walls and the floor.
            double volume = 0.0;
            for (size_t t = 0; t < mesh.indices.size(); t += 3) {
                const glm::dvec3 a = mesh.positions[mesh.indices[t]], b = mesh.positions[mesh.indices[t + 1]],
                                 c = mesh.positions[mesh.indices[t + 2]];
                volume += glm::dot(a, glm::cross(b, c)) / 6.0;
            }
            EXPECT_NEAR(volume, 1.5 * 4.0 * 2.75, 0.02 * 16.5);
        }

        // What a user exports: GLB through the Khronos validator, OBJ read back equal
        // (to the writer's digits).
        const fs::path glb = dir / (std::string(scene.name) + ".glb");
        const fs::path obj = dir / (std::string(scene.name) + ".obj");
        ASSERT_TRUE(io::write_glb(glb, mesh, &error)) << error;
        ASSERT_TRUE(io::write_obj(obj, mesh, &error)) << error;
        const int validation = liquid_test::validate_glb(glb);
        if (validation < 0) {
            std::printf("gltf-validator not installed (scripts/setup_node_tools.sh): GLB not validated\n");
        } else {
            EXPECT_EQ(validation, 0) << glb;
        }
        io::TriangleMesh back;
        ASSERT_TRUE(io::read_obj(obj, back, &error)) << error;
        EXPECT_EQ(back.indices, mesh.indices);
        ASSERT_EQ(back.positions.size(), mesh.positions.size());
        // The OBJ writer keeps six significant digits.
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            EXPECT_LE(glm::length(back.positions[i] - mesh.positions[i]), 1e-5f * (1.0f + glm::length(mesh.positions[i])));
        }
        write_levelset_slice(ctx, dir / (std::string(scene.name) + "_slice.png"), cpu, atlas, 16);
    }

    // A lowered capacity in the parameter block holds: no vertex or index beyond it,
    // whole triangles only, every index names a placed vertex.
    mesher.set_capacities(ctx, 40, 100);
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { mesher.record(cmd, atlas, 0, 0, 0); }));
    const auto counters = liquid_test::read_all<uint32_t>(ctx, mesher.mesh_counters);
    EXPECT_EQ(counters[0], 40u);
    EXPECT_LE(counters[1], 100u);
    EXPECT_EQ(counters[1] % 3, 0u);
    EXPECT_GT(counters[kMeshCounterRefusedCells], 0u);
    EXPECT_EQ(liquid_test::read_all<uint32_t>(ctx, mesher.draw_args)[0], counters[1]);
    const auto indices = liquid_test::read_all<uint32_t>(ctx, mesher.index_buffer);
    for (uint32_t i = 0; i < counters[1]; ++i) EXPECT_LT(indices[i], 40u);
    mesher.set_capacities(ctx, kMesherMaxVertices, kMesherMaxIndices);
    EXPECT_EQ(mesher.params.max_indices, kMesherMaxIndices);

    // Two meshings, each with its count copy, in one command buffer: the second
    // copy waits for the first (both write the mirror; the synchronisation checks
    // fail the test otherwise), and the mirror holds the second's counts.
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        for (int i = 0; i < 2; ++i) {
            mesher.record(cmd, atlas, uint32_t(i), 0, 0);
            mesher.copy_counts(cmd);
        }
    }));
    EXPECT_EQ(mesher.read_counts(ctx).indices, mesher.read_counts_immediate(ctx).indices);

    mesher.destroy(ctx);
    atlas.destroy(ctx);
}

// read_back_mesh on counters and buffers written by the test.
TEST(GpuSurfaceMesher, ReadBackKeepsWholeTrianglesOfPlacedVertices) {
    QH_REQUIRE_GPU(ctx);
    SurfaceMesher mesher;
    ASSERT_TRUE(mesher.init(ctx, 8));
    std::vector<SurfaceVertex> vertices(3);
    for (int i = 0; i < 3; ++i) {
        vertices[size_t(i)] = SurfaceVertex{{float(i == 1), float(i == 2), 0.5f}, 0.0f, {0.0f, 0.0f, 1.0f}, 0u};
    }
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, mesher.vertex_buffer, vertices.data(), 96, 0));
    struct Case {
        const char* name;
        std::vector<uint32_t> counters;
        std::vector<uint32_t> indices;
        std::vector<uint32_t> kept;  // empty: the empty-mesh message
    };
    const Case cases[] = {
        {"two indices", {3, 2, 0, 0}, {0, 1}, {}},
        {"one triangle", {3, 3, 0, 0}, {0, 1, 2}, {0, 1, 2}},
        {"no vertices", {0, 3, 0, 0}, {0, 1, 2}, {}},
        {"trailing partial triangle", {3, 5, 0, 0}, {0, 1, 2, 2, 1}, {0, 1, 2}},
        {"index past the vertices", {3, 9, 0, 0}, {0, 1, 2, 0, 1, 3, 2, 1, 0}, {0, 1, 2, 2, 1, 0}},
        {"only out-of-range triangles", {3, 3, 0, 0}, {0, 1, 7}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, mesher.mesh_counters, c.counters.data(), 16, 0));
        ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, mesher.index_buffer, c.indices.data(), c.indices.size() * 4, 0));
        io::TriangleMesh mesh;
        mesh.positions.resize(5);  // replaced whatever happens
        std::string error;
        const bool ok = SurfaceMesher::read_back_mesh(ctx, mesher, mesh, &error);
        if (c.kept.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "SurfaceMesher generated empty mesh.");
            EXPECT_TRUE(mesh.positions.empty());
            EXPECT_TRUE(mesh.indices.empty());
        } else {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(mesh.indices, c.kept);
            EXPECT_EQ(mesh.positions.size(), 3u);
            EXPECT_EQ(mesh.normals[1], glm::vec3(0.0f, 0.0f, 1.0f));  // the GPU's normals stay
            EXPECT_EQ(mesh.bounds_max, glm::vec3(1.0f, 1.0f, 0.5f));
        }
    }
    // Counters above the capacities read as the capacities.
    const uint32_t over[4] = {600000, 4000000, 0, 0};
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, mesher.mesh_counters, over, 16, 0));
    const MeshCounts counts = mesher.read_counts_immediate(ctx);
    EXPECT_EQ(counts.vertices, 524288u);
    EXPECT_EQ(counts.indices, 3145728u);
    EXPECT_EQ(counts.triangles, 1048576u);
    // The mirror: copied, then read without a submission.
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { mesher.copy_counts(cmd); }));
    EXPECT_EQ(mesher.read_counts(ctx).indices, 3145728u);
    mesher.reset(ctx);
    EXPECT_EQ(mesher.read_counts(ctx).vertices, 0u);
    EXPECT_EQ(mesher.read_counts_immediate(ctx).indices, 0u);
    EXPECT_EQ(liquid_test::read_all<uint32_t>(ctx, mesher.draw_args), (std::vector<uint32_t>{0, 1, 0, 0, 0}));
    mesher.destroy(ctx);
}

}  // namespace
}  // namespace qh::sim
