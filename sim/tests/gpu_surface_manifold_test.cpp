// The surface mesher on the fields that make one vertex per cell fold sheets onto
// each other: two spheres touching at a point, a sheet thinner than a voxel, sign
// noise in which every face is a saddle, and the dam break's own surface captured
// from the liquid solver at 1, 2 and 3 s (sim/tests/data, written by
// qh_levelset_capture). Each mesh must be a closed 2-manifold: every edge in exactly
// two triangles wound opposite ways, every vertex in one fan, no degenerate or unused
// piece. Blender, when installed, must find nothing with "select non-manifold" in
// the OBJ a user exports.
//
// With QH_KEEP_TEST_OUTPUT set to a folder, the OBJ files are kept there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "io/mesh/mesh.h"
#include "io/mesh/obj.h"
#include "sim/liquid/liquid_probe.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/liquid/surface_mesher.h"
#include "sim/tests/liquid_test_fields.h"
#include "testing/gpu_test_context.h"
#include "testing/program_run.h"

namespace qh::sim {
namespace {

namespace fs = std::filesystem;

fs::path output_dir() {
    if (const char* keep = std::getenv("QH_KEEP_TEST_OUTPUT"); keep && *keep) return fs::path(keep);
    return fs::path(::testing::TempDir()) / "qh_surface_manifold";
}

// What keeps a triangle mesh from being a closed, oriented 2-manifold.
struct Defects {
    size_t edges_not_in_two = 0;   // boundary edges and edges of three or more triangles
    size_t misoriented_edges = 0;  // two triangles running an edge the same way
    size_t pinched_vertices = 0;   // triangles around a vertex forming more than one fan
    size_t degenerate = 0;         // a triangle naming a vertex twice
    size_t unused_vertices = 0;
    bool operator==(const Defects&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Defects& d) {
    return os << "{edges not in two " << d.edges_not_in_two << ", misoriented " << d.misoriented_edges
              << ", pinched vertices " << d.pinched_vertices << ", degenerate " << d.degenerate << ", unused vertices "
              << d.unused_vertices << "}";
}

Defects find_defects(const io::TriangleMesh& mesh) {
    Defects d;
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    // Per vertex, the opposite edges of its triangles (a -> b, wound as the triangle).
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> links(mesh.positions.size());
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t v[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
            ++d.degenerate;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            directed[{v[k], v[(k + 1) % 3]}] += 1;
            links[v[k]].emplace_back(v[(k + 1) % 3], v[(k + 2) % 3]);
        }
    }
    std::map<std::pair<uint32_t, uint32_t>, int> undirected;
    for (const auto& [edge, count] : directed) {
        undirected[{std::min(edge.first, edge.second), std::max(edge.first, edge.second)}] += count;
        const auto reverse = directed.find({edge.second, edge.first});
        if (count > 1 || (reverse != directed.end() && reverse->second != count)) ++d.misoriented_edges;
    }
    for (const auto& [edge, count] : undirected) d.edges_not_in_two += count != 2;
    for (const auto& link : links) {
        if (link.empty()) {
            ++d.unused_vertices;
            continue;
        }
        // One fan: following a -> b from any triangle visits every triangle once.
        std::map<uint32_t, uint32_t> next;
        for (const auto& [a, b] : link) next[a] = b;
        if (next.size() != link.size()) {
            ++d.pinched_vertices;
            continue;
        }
        size_t steps = 0;
        uint32_t at = link.front().first;
        do {
            const auto it = next.find(at);
            if (it == next.end()) break;
            at = it->second;
            ++steps;
        } while (at != link.front().first && steps <= link.size());
        if (steps != link.size() || at != link.front().first) ++d.pinched_vertices;
    }
    return d;
}

double enclosed_volume(const io::TriangleMesh& mesh) {
    double volume = 0.0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const glm::dvec3 a = mesh.positions[mesh.indices[t]], b = mesh.positions[mesh.indices[t + 1]],
                         c = mesh.positions[mesh.indices[t + 2]];
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    return volume;
}

// A level set captured by qh_levelset_capture: n^3 values in voxels, x fastest,
// kLevelSetOutside where the solver had no brick.
struct CapturedLevelSet {
    int n = 0;
    std::vector<float> phi;  // in voxels
};

bool read_capture(const fs::path& path, CapturedLevelSet& out) {
    std::ifstream in(path, std::ios::binary);
    char magic[4];
    uint32_t n = 0;
    if (!in.read(magic, 4) || std::string(magic, 4) != "QLS1" || !in.read(reinterpret_cast<char*>(&n), 4) ||
        n == 0 || n > 256) {
        return false;
    }
    std::vector<int16_t> values(size_t(n) * n * n);
    if (!in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * 2))) return false;
    out.n = int(n);
    out.phi.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        out.phi[i] = values[i] == -32768 ? kLevelSetOutside : float(values[i]) / 1024.0f;
    }
    return true;
}

uint32_t hash3(int x, int y, int z, uint32_t seed) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u ^ seed * 2654435761u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// One atlas of 4^3 bricks ([-2, 2]^2 x [0, 4], voxel 0.125) and one mesher for the
// whole program: the pipelines are compiled once.
class GpuSurfaceManifold : public ::testing::Test {
protected:
    static constexpr uint32_t kDims = 4;

    static void SetUpTestSuite() {
        const rhi::VkContext* ctx = rhi::testing_support::shared_context();
        if (!ctx) return;
        config_ = liquid_test::liquid_test_config(kDims, kDims * kDims * kDims, true);
        ready_ = atlas_.init(*ctx, config_) && mesher_.init(*ctx, config_.max_bricks);
    }
    static void TearDownTestSuite() {
        if (const rhi::VkContext* ctx = rhi::testing_support::shared_context()) {
            mesher_.destroy(*ctx);
            atlas_.destroy(*ctx);
        }
    }

    // Opens the bricks `open` names (all when empty), writes the voxel values `phi`
    // gives (world units) and meshes them.
    static bool mesh_field(const rhi::VkContext& ctx, const std::function<float(const glm::ivec3&)>& phi,
                           const std::function<bool(const glm::uvec3&)>& open, io::TriangleMesh& mesh,
                           std::string* error) {
        CpuPyroSolver cpu;
        if (!cpu.init(config_, 1)) return false;
        for (uint32_t z = 0; z < kDims; ++z)
            for (uint32_t y = 0; y < kDims; ++y)
                for (uint32_t x = 0; x < kDims; ++x)
                    if (!open || open({x, y, z})) cpu.acquire_brick(x, y, z);
        if (!cpu.upload_to_gpu_atlas(ctx, atlas_, 0, 0)) return false;
        const float h = atlas_.header.voxel_size;
        const glm::vec3 lo(atlas_.header.domain_min[0], atlas_.header.domain_min[1], atlas_.header.domain_min[2]);
        const bool written = liquid_test::write_levelset(ctx, cpu, atlas_, 0, [&](const glm::vec3& p) {
            return phi(glm::ivec3(glm::floor((p - lo) / h)));
        });
        if (!written || !ctx.immediate_submit([&](VkCommandBuffer cmd) { mesher_.record(cmd, atlas_, 0, 0, 0); })) {
            return false;
        }
        return SurfaceMesher::read_back_mesh(ctx, mesher_, mesh, error);
    }

    // Cells whose map word marks faces the surface passes as a tube (the rare case
    // that needs vertices on the face).
    static size_t cells_with_tube_faces(const rhi::VkContext& ctx) {
        size_t cells = 0;
        for (uint32_t word : liquid_test::read_all<uint32_t>(ctx, mesher_.cell_map)) {
            cells += word != kMesherNoVertex && (word >> 29) != 0u;
        }
        return cells;
    }

    // Meshes a level set captured from the liquid solver (sim/tests/data/<name>.qls)
    // in the solver's bricks only.
    static bool mesh_capture(const rhi::VkContext& ctx, const std::string& name, CapturedLevelSet& field,
                             io::TriangleMesh& mesh) {
        if (!read_capture(fs::path(QH_SIM_TEST_DATA_DIR) / (name + ".qls"), field) || field.n != int(kDims * 8)) {
            ADD_FAILURE() << "cannot read the captured level set " << name;
            return false;
        }
        auto at = [&](const glm::ivec3& v) {
            return field.phi[size_t(v.x) + size_t(field.n) * (size_t(v.y) + size_t(field.n) * size_t(v.z))];
        };
        auto open = [&](const glm::uvec3& b) {
            for (int i = 0; i < 512; ++i) {
                if (at(glm::ivec3(b * 8u) + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6)) < kLevelSetOutside) return true;
            }
            return false;
        };
        const float vh = h();
        std::string error;
        const bool meshed = mesh_field(ctx, [&](const glm::ivec3& v) { return at(v) * vh; }, open, mesh, &error);
        if (!meshed) ADD_FAILURE() << name << ": " << error;
        return meshed;
    }

    static float h() { return atlas_.header.voxel_size; }
    static glm::vec3 centre(const glm::ivec3& v) { return liquid_test::voxel_centre(atlas_, v); }

    static inline BrickAtlasConfig config_;
    static inline BrickAtlas atlas_;
    static inline SurfaceMesher mesher_;
    static inline bool ready_ = false;
};

TEST_F(GpuSurfaceManifold, SaddleFieldsMeshToClosedManifolds) {
    QH_REQUIRE_GPU(ctx);
    ASSERT_TRUE(ready_);
    const float vh = h();
    // Two spheres along a face diagonal, touching (or a tenth of a voxel apart) in
    // the middle of four voxel centres: one sphere holds one diagonal corner, the
    // other the opposite one, and the face between them is a saddle.
    auto spheres = [&](float gap) {
        const glm::vec3 touch = centre({16, 16, 13}) + 0.5f * vh * glm::vec3(1.0f, 1.0f, 0.0f);
        const glm::vec3 d = glm::normalize(glm::vec3(1.0f, 1.0f, 0.0f));
        return [=](const glm::ivec3& v) {
            const glm::vec3 p = centre(v);
            return std::min(glm::length(p - touch + (0.7f + 0.5f * gap * vh) * d),
                            glm::length(p - touch - (0.7f + 0.5f * gap * vh) * d)) - 0.7f;
        };
    };
    const glm::vec3 ball = centre({16, 15, 17}) + glm::vec3(0.03f, -0.02f, 0.01f);
    const float radius = 1.1f;
    struct Case {
        const char* name;
        std::function<float(const glm::ivec3&)> phi;
        double volume = -1.0;  // expected enclosed volume, when known
        bool tubes = false;    // the field must exercise tube faces
    };
    const Case cases[] = {
        {"spheres touching at a point", spheres(0.0f), 2.0 * 4.0 / 3.0 * M_PI * 0.343},
        {"spheres a tenth of a voxel apart", spheres(0.1f)},
        {"tilted sheet thinner than a voxel",
         [&](const glm::ivec3& v) {
             const glm::vec3 p = centre(v) - ball;
             const glm::vec3 normal = glm::normalize(glm::vec3(0.31f, 0.52f, 0.8f));
             return std::max(std::abs(glm::dot(p, normal)) - 0.3f * vh, glm::length(p) - radius);
         }},
        {"checkerboard in a ball",
         [&](const glm::ivec3& v) {
             const float r = glm::length(centre(v) - ball) - radius;
             if (r > 0.0f) return r;
             const float size = vh * (0.2f + 0.8f * float(hash3(v.x, v.y, v.z, 1) >> 8) / 16777216.0f);
             return ((v.x + v.y + v.z) & 1) ? size : -size;
         },
         -1.0, true},
        {"sign noise in a ball",
         [&](const glm::ivec3& v) {
             const float r = glm::length(centre(v) - ball) - radius;
             if (r > 0.0f) return r;
             return vh * (float(hash3(v.x, v.y, v.z, 2) >> 8) / 8388608.0f - 1.0f);
         },
         -1.0, true},
        {"sign noise against the floor and a wall",
         [&](const glm::ivec3& v) {
             if (v.z > 6 || v.x > 9) return vh * float(std::max(v.z - 6, v.x - 9));
             return vh * (float(hash3(v.x, v.y, v.z, 3) >> 8) / 8388608.0f - 0.8f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        io::TriangleMesh mesh;
        std::string error;
        ASSERT_TRUE(mesh_field(ctx, c.phi, {}, mesh, &error)) << error;
        EXPECT_EQ(find_defects(mesh), Defects{});
        EXPECT_GT(mesh.indices.size(), 300u);
        if (c.volume > 0.0) {
            EXPECT_NEAR(enclosed_volume(mesh), c.volume, 0.05 * c.volume);
        }
        EXPECT_GT(enclosed_volume(mesh), 0.0);  // wound outward
        const size_t tubes = cells_with_tube_faces(ctx);
        if (c.tubes) {
            EXPECT_GT(tubes, 0u);
        }
        std::printf("%s: %zu vertices, %zu triangles, %zu cells with tube faces\n", c.name, mesh.positions.size(),
                    mesh.indices.size() / 3, tubes);
    }
}

// The dam break's surface as the liquid solver left it (its bricks only): closed
// against the walls and floor, manifold, and holding the level set's volume.
TEST_F(GpuSurfaceManifold, CapturedDamBreakSurfacesAreClosedManifolds) {
    QH_REQUIRE_GPU(ctx);
    ASSERT_TRUE(ready_);
    const fs::path dir = output_dir();
    fs::create_directories(dir);
    for (const char* name : {"dam_break_4_1s", "dam_break_4_2s", "dam_break_4_3s"}) {
        SCOPED_TRACE(name);
        CapturedLevelSet field;
        io::TriangleMesh mesh;
        ASSERT_TRUE(mesh_capture(ctx, name, field, mesh));
        const float vh = h();
        EXPECT_EQ(find_defects(mesh), Defects{});
        // The enclosed volume near that of the liquid voxels: no sheet or drop lost,
        // the water closed on the walls and the floor.
        size_t inside = 0;
        for (float p : field.phi) inside += p < 0.0f;
        const double voxel_volume = double(inside) * vh * vh * vh;
        const double volume = enclosed_volume(mesh);
        EXPECT_NEAR(volume, voxel_volume, 0.1 * voxel_volume);
        std::printf("%s: %zu vertices, %zu triangles, %.3f m^3 meshed, %.3f m^3 of liquid voxels\n", name,
                    mesh.positions.size(), mesh.indices.size() / 3, volume, voxel_volume);
        std::string error;
        ASSERT_TRUE(io::write_obj(dir / (std::string(name) + ".obj"), mesh, &error)) << error;
    }
}

// The liquid solver's own mesh while bricks retire: a basin at rest, and bricks
// opened high in the air for one step by an emitter that emits nothing there. They
// stay dry and retire together 24 steps later; the mesh recorded after that step
// and every other step must be the basin's closed surface, holding the level set's
// volume to 3 %. When the retired slots stayed in the step's list they were meshed
// again as brick cell (0, 0, 0) beside the real one: duplicate triangles, edges of
// three and more triangles and a tenth more volume.
TEST_F(GpuSurfaceManifold, LiquidMeshStaysClosedWhileBricksRetire) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver solver;
    struct Release {  // also when an assertion ends the test early
        const rhi::VkContext& ctx;
        LiquidSolver& solver;
        ~Release() {
            vkDeviceWaitIdle(ctx.device);
            solver.destroy(ctx);
        }
    } release{ctx, solver};
    ASSERT_TRUE(solver.init(ctx, liquid_test::liquid_test_config(kDims, kDims * kDims * kDims, true)));
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::Basin));
    LiquidParams params;
    params.whitewater = false;
    GpuEmitter dry;  // a sphere too small to hold a voxel centre: it opens bricks only
    dry.position = glm::vec3(0.0f, 0.0f, 3.5f);
    dry.radius = 0.01f;
    dry.half_extents = glm::vec3(0.01f);
    uint32_t opened = 0, fewest = ~0u;
    for (uint32_t step = 0; step < 28; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::vector<GpuEmitter> emitters = step == 0 ? std::vector<GpuEmitter>{dry} : std::vector<GpuEmitter>{};
        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            solver.step(ctx, cmd, params, emitters, {}, {}, nullptr, step & 1u);
            solver.record_surface_nets(cmd, nullptr, step & 1u);
        }));
        const uint32_t active = solver.read_stats_immediate(ctx).active_bricks;
        if (step == 0) opened = active;
        fewest = std::min(fewest, active);
        io::TriangleMesh mesh;
        std::string error;
        ASSERT_TRUE(SurfaceMesher::read_back_mesh(ctx, solver.mesher, mesh, &error)) << error;
        ASSERT_EQ(find_defects(mesh), Defects{});
        const SurfaceMeshFigures figures = measure_surface_mesh(mesh);
        EXPECT_EQ(figures.duplicate_triangles, 0u);
        const double volume = measure_liquid(take_liquid_snapshot(ctx, solver)).volume;
        ASSERT_NEAR(figures.enclosed_volume, volume, 0.03 * volume);
    }
    EXPECT_LE(fewest + 8, opened) << "the dry bricks retired";
}

// Blender's own judgement of the OBJ files a user exports: "select non-manifold"
// (wire, boundary, multiple-face and non-contiguous edges, pinched vertices) selects
// nothing. A suite of its own (label "blender"): Blender takes seconds to start.
class GpuSurfaceManifoldBlender : public GpuSurfaceManifold {};

TEST_F(GpuSurfaceManifoldBlender, SelectNonManifoldFindsNothing) {
    QH_REQUIRE_GPU(ctx);
    ASSERT_TRUE(ready_);
    std::string blender = "blender";
    if (const char* given = std::getenv("QUELLHAVEN_BLENDER_EXE"); given && *given) blender = given;
    if (test_support::run_program("command -v '" + blender + "'").exit_code != 0) {
        GTEST_SKIP() << "Blender is not installed (apt-get install blender): its non-manifold check is not run";
    }
    const fs::path dir = output_dir() / "blender";
    fs::create_directories(dir);
    std::vector<fs::path> files;
    std::string error;
    for (const char* name : {"dam_break_4_1s", "dam_break_4_2s", "dam_break_4_3s"}) {
        CapturedLevelSet field;
        io::TriangleMesh mesh;
        ASSERT_TRUE(mesh_capture(ctx, name, field, mesh));
        files.push_back(dir / (std::string(name) + ".obj"));
        ASSERT_TRUE(io::write_obj(files.back(), mesh, &error)) << error;
    }
    const float vh = h();
    io::TriangleMesh noise;
    ASSERT_TRUE(mesh_field(
        ctx,
        [&](const glm::ivec3& v) {
            if (v.z > 6 || v.x > 9) return vh * float(std::max(v.z - 6, v.x - 9));
            return vh * (float(hash3(v.x, v.y, v.z, 3) >> 8) / 8388608.0f - 0.8f);
        },
        {}, noise, &error))
        << error;
    files.push_back(dir / "sign_noise.obj");
    ASSERT_TRUE(io::write_obj(files.back(), noise, &error)) << error;

    const fs::path script = dir / "non_manifold.py";
    std::ofstream(script) << R"(import bpy, bmesh, sys
for path in sys.argv[sys.argv.index("--") + 1:]:
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.wm.obj_import(filepath=path)
    obj = bpy.context.selected_objects[0]
    bpy.context.view_layer.objects.active = obj
    bpy.ops.object.mode_set(mode='EDIT')
    bpy.ops.mesh.select_mode(type='VERT')
    bpy.ops.mesh.select_all(action='DESELECT')
    bpy.ops.mesh.select_non_manifold()
    bm = bmesh.from_edit_mesh(obj.data)
    print("QH_NON_MANIFOLD %d %d %d" % (len(bm.faces), sum(v.select for v in bm.verts),
                                        sum(e.select for e in bm.edges)))
)";
    std::string arguments;
    for (const fs::path& f : files) arguments += " '" + f.string() + "'";
    const test_support::ProgramRun run = test_support::run_program(
        "'" + blender + "' -b --factory-startup --python-exit-code 1 -P '" + script.string() + "' --" + arguments);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    size_t reports = 0;
    for (size_t at = run.out.find("QH_NON_MANIFOLD "); at != std::string::npos;
         at = run.out.find("QH_NON_MANIFOLD ", at + 1)) {
        SCOPED_TRACE(files[std::min(reports, files.size() - 1)].filename().string());
        unsigned faces = 0, vertices = 0, edges = 0;
        ASSERT_EQ(std::sscanf(run.out.c_str() + at, "QH_NON_MANIFOLD %u %u %u", &faces, &vertices, &edges), 3);
        EXPECT_GT(faces, 1000u);
        EXPECT_EQ(vertices, 0u);
        EXPECT_EQ(edges, 0u);
        ++reports;
    }
    EXPECT_EQ(reports, files.size()) << run.out;
}

}  // namespace
}  // namespace qh::sim
