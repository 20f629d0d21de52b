// The mesh signed-distance voxeliser on the software driver: grids of closed meshes
// against their analytic distances and against OpenVDB's level set of the same
// triangles, the open-sheet rule, the triangle cut and the empty mesh, and a
// voxelised box acting as collider and emitter in a GPU pyro run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "io/mesh/primitives.h"
#include "io/tests/image_oracle.h"
#include "rhi/gpu_buffer.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/grid/gpu_atlas_download.h"
#include "sim/grid/mesh_sdf_voxelizer.h"
#include "sim/pyro/pyro_solver.h"
#include "testing/gpu_test_context.h"

namespace qh::sim {
namespace {

namespace fs = std::filesystem;
constexpr uint32_t kN = kMeshSdfGridSize;

// The unit cube around the origin, wound outwards.
io::TriangleMesh unit_cube() { return io::make_box(glm::vec3(0.5f)); }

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
                         Grid& grid, BrickAtlas* atlas = nullptr, uint32_t mode = kMeshSdfModeCollider,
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

// The same triangles through python3-openvdb's createLevelSetFromPolygons, on the
// same lattice (index (i, j, k) at our sample (i, j, k)): where the narrow band of
// three voxels is defined the two agree within a voxel, and beyond it the signs
// agree (inside -background, outside +background).
TEST_F(GpuMeshSdfVoxelizer, ClosedMeshesAgreeWithOpenVdb) {
    QH_REQUIRE_VOXELIZER(ctx);
    const std::string missing = io::testing_support::missing_python_modules("pyopenvdb, numpy");
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path folder = fs::temp_directory_path() / ("qh_mesh_sdf_vdb_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // One Python run for both meshes (its start-up and imports cost more than the
    // level sets): each mesh has a folder of its own, named on the command line.
    const char* script = R"(
import sys, numpy as np, pyopenvdb as vdb
for folder in sys.argv[1:]:
    head = np.fromfile(folder + '/box.f32', dtype=np.float32)
    origin, voxel = head[:3], float(head[3])
    tri = np.fromfile(folder + '/triangles.f32', dtype=np.float32).reshape(-1, 3, 3)
    points = (tri.reshape(-1, 3) - origin).astype(np.float32)
    faces = np.arange(points.shape[0], dtype=np.int32).reshape(-1, 3)
    grid = vdb.FloatGrid.createLevelSetFromPolygons(points, triangles=faces,
        transform=vdb.createLinearTransform(voxelSize=voxel), halfWidth=3.0)
    dense = np.zeros((64, 64, 64), dtype=np.float32)
    grid.copyToArray(dense, ijk=(0, 0, 0))
    np.ascontiguousarray(dense.transpose(2, 1, 0)).tofile(folder + '/vdb.f32')
    print('background', grid.background)
)";
    struct Case {
        const char* name;
        io::TriangleMesh mesh;
        Grid grid;
    };
    Case cases[] = {{"icosphere", io::make_icosphere(0.6f, 2), {}}, {"torus", io::make_torus(0.5f, 0.2f, 32, 16), {}}};
    std::string arguments;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(voxelize(ctx, c.mesh, glm::mat4(1.0f), c.grid));
        const MeshSdfVoxelizer& v = voxelizer();
        const fs::path input = folder / c.name;
        fs::create_directories(input);
        const float box[4] = {c.grid.origin.x, c.grid.origin.y, c.grid.origin.z, c.grid.voxel};
        io::testing_support::write_bytes(input / "box.f32", box, sizeof(box));
        std::vector<float> vertices;
        for (const io::SdfTriangle& t : v.triangles)
            for (const glm::vec3& p : {t.v0, t.v1, t.v2}) vertices.insert(vertices.end(), {p.x, p.y, p.z});
        io::testing_support::write_bytes(input / "triangles.f32", vertices.data(), vertices.size() * 4);
        arguments += (arguments.empty() ? "" : " ") + io::testing_support::quoted(input);
    }
    const io::testing_support::CommandResult run = io::testing_support::run_python(folder, script, arguments);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Grid& grid = c.grid;
        const std::vector<uint8_t> bytes = io::testing_support::read_bytes(folder / c.name / "vdb.f32");
        ASSERT_EQ(bytes.size(), size_t(kMeshSdfSamples) * 4);
        std::vector<float> reference(kMeshSdfSamples);
        std::memcpy(reference.data(), bytes.data(), bytes.size());
        const float background = 3.0f * grid.voxel;
        float worst = 0.0f;
        uint32_t compared = 0, sign_disagreements = 0;
        for (uint32_t n = 0; n < kMeshSdfSamples; ++n) {
            const float ours = grid.values[n], theirs = reference[n];
            if (std::fabs(theirs) < background * 0.999f) {
                worst = std::max(worst, std::fabs(ours - theirs));
                ++compared;
            } else if ((ours < 0.0f) != (theirs < 0.0f)) {
                ++sign_disagreements;
            }
        }
        std::printf("%s against OpenVDB: %u band samples, largest difference %.3g (%.3f voxels)\n", c.name, compared,
                    worst, worst / grid.voxel);
        EXPECT_GT(compared, 5000u);
        EXPECT_LT(worst, grid.voxel);
        EXPECT_EQ(sign_disagreements, 0u);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// ---- Open meshes ------------------------------------------------------------------------

// A single 2 x 2 quad at z = 1 (margin 0.2: the fitted grid puts sample layer 32
// exactly in its plane) is a slab reaching one voxel to either side: over its
// inner part the value is the distance to the plane less a voxel, so the layer in
// the plane is solid and the layers beside it sit on the slab's faces; nothing
// farther than a voxel from the quad is solid, and the field does not flip sign
// anywhere off the sheet.
TEST_F(GpuMeshSdfVoxelizer, OpenQuadBecomesASlabAVoxelEitherSide) {
    QH_REQUIRE_VOXELIZER(ctx);
    io::TriangleMesh quad;
    quad.positions = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    Grid grid;
    ASSERT_TRUE(voxelize(ctx, quad, glm::mat4(1.0f), grid));
    ASSERT_FLOAT_EQ(grid.voxel, 0.0375f);
    const float h = grid.voxel;
    float worst_inner = 0.0f;
    uint32_t solid_far = 0, solid_in_plane = 0, in_plane = 0;
    for_each_sample([&](uint32_t i, uint32_t j, uint32_t k) {
        const glm::vec3 p = grid.position(i, j, k);
        const glm::vec3 q = glm::vec3(std::clamp(p.x, -1.0f, 1.0f), std::clamp(p.y, -1.0f, 1.0f), 1.0f);
        const float d = glm::length(p - q);
        const float got = grid.at(i, j, k);
        if (std::fabs(p.x) < 0.8f && std::fabs(p.y) < 0.8f && d < 3.0f * h)
            worst_inner = std::max(worst_inner, std::fabs(got - (d - h)));
        if (d > h * 1.001f && got <= 0.0f) ++solid_far;
        if (k == 32 && std::fabs(p.x) < 1.0f && std::fabs(p.y) < 1.0f) {
            ++in_plane;
            solid_in_plane += got < 0.0f ? 1u : 0u;
        }
    });
    EXPECT_LT(worst_inner, 1e-3f * h);
    EXPECT_EQ(solid_far, 0u);
    EXPECT_GT(in_plane, 2500u);
    EXPECT_EQ(solid_in_plane, in_plane);
}

// ---- The cut and the empty mesh -------------------------------------------------------

// 70000 triangles: the warning names both counts, and the first 65536 records are
// uploaded and pointed at. The pass is recorded into a command buffer that is never
// submitted: 65536 triangles over 64^3 samples take tens of seconds on the
// software driver (the benchmark measures it).
TEST_F(GpuMeshSdfVoxelizer, OverLargeMeshIsCutWithAWarning) {
    QH_REQUIRE_VOXELIZER(ctx);
    io::TriangleMesh mesh;
    for (uint32_t t = 0; t < 70000; ++t) {
        const glm::vec3 base(float(t % 300) * 0.01f, float(t / 300) * 0.01f, 0.0f);
        for (const glm::vec3& offset : {glm::vec3(0.0f), glm::vec3(0.005f, 0, 0), glm::vec3(0, 0.005f, 0.002f)}) {
            mesh.indices.push_back(uint32_t(mesh.positions.size()));
            mesh.positions.push_back(base + offset);
        }
    }
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));

    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool_info.queueFamilyIndex = ctx.graphics_family;
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(ctx.device, &pool_info, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(ctx.device, &alloc, &cmd), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    ASSERT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
    ::testing::internal::CaptureStderr();
    voxelizer().voxelize(ctx, cmd, mesh, glm::mat4(1.0f), &atlas, kMeshSdfModeEmitter, 0.2f, 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(vkEndCommandBuffer(cmd), VK_SUCCESS);
    vkDestroyCommandPool(ctx.device, pool, nullptr);

    EXPECT_NE(log.find("[WARN ] [Sim] MeshSdfVoxelizer truncated 70000 triangles to 65536."), std::string::npos)
        << log;
    EXPECT_EQ(voxelizer().triangle_count, kMeshSdfMaxTriangles);
    // Frame slot 1 wrote its own copy, up to the last kept triangle.
    const auto* uploaded = static_cast<const io::SdfTriangle*>(voxelizer().triangle_buffer.copies[1].mapped);
    ASSERT_NE(uploaded, nullptr);
    for (uint32_t t : {0u, 1u, 65535u}) {
        EXPECT_EQ(uploaded[t].v0, mesh.positions[3 * t]) << t;
        EXPECT_EQ(uploaded[t].v2, mesh.positions[3 * t + 2]) << t;
        EXPECT_EQ(uploaded[t].pad2, 0.0f);
    }
    EXPECT_EQ(atlas.header.mesh_sdf_addr, voxelizer().sdf_buffer.address);
    EXPECT_EQ(atlas.header.mesh_sdf_flags, 5u);  // present, emitter
    atlas.destroy(ctx);
}

// Voxelising points the atlas at the grid with the mode's flags; a mesh without
// triangles (empty, or with only NaN positions) records nothing, leaves the grid as
// it was and clears the atlas's source. Before init a call does nothing.
TEST_F(GpuMeshSdfVoxelizer, EmptyMeshClearsTheAtlasSource) {
    QH_REQUIRE_VOXELIZER(ctx);
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    io::TriangleMesh poisoned = unit_cube();
    for (glm::vec3& p : poisoned.positions) p.x = nan;
    for (const io::TriangleMesh& empty : {io::TriangleMesh{}, poisoned}) {
        Grid before, after;
        ASSERT_TRUE(voxelize(ctx, unit_cube(), glm::mat4(1.0f), before, &atlas, kMeshSdfModeCollider));
        EXPECT_EQ(atlas.header.mesh_sdf_addr, voxelizer().sdf_buffer.address);
        EXPECT_EQ(atlas.header.mesh_sdf_flags, 3u);  // present, collider
        EXPECT_EQ(atlas.header.mesh_sdf_mode, kMeshSdfModeCollider);
        EXPECT_EQ(atlas.header.mesh_sdf_dims[2], kMeshSdfGridSize);
        EXPECT_EQ(atlas.header.mesh_sdf_voxel, voxelizer().sdf_voxel);
        EXPECT_EQ(atlas.header.mesh_sdf_origin[0], voxelizer().sdf_origin.x);

        ASSERT_TRUE(voxelize(ctx, empty, glm::mat4(1.0f), after, &atlas, kMeshSdfModeCollider));
        EXPECT_EQ(voxelizer().triangle_count, 0u);
        EXPECT_EQ(atlas.header.mesh_sdf_addr, 0u);
        EXPECT_EQ(atlas.header.mesh_sdf_flags, 0u);
        EXPECT_EQ(atlas.header.mesh_sdf_mode, 0u);
        EXPECT_TRUE(after.values == before.values);
    }
    MeshSdfVoxelizer never_started;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        never_started.voxelize(ctx, cmd, unit_cube(), glm::mat4(1.0f), &atlas, kMeshSdfModeCollider, 0.2f, 0);
    }));
    EXPECT_EQ(never_started.triangle_count, 0u);
    EXPECT_EQ(atlas.header.mesh_sdf_flags, 0u);
    atlas.destroy(ctx);
}

// ---- Rigidly moving colliders ------------------------------------------------------------

// The twisted blade turned about a tilted axis and moved, as a spinning collider
// is from frame to frame, with its shape grid voxelised once and resampled (and a
// cube scaled and turned): every pose keeps the direct grid's box, every sample
// off the surface band keeps its sign, and near the surface the values stay
// within a fraction of a voxel of the direct ones. Only a new shape (other
// triangles, a scale) voxelises again.
TEST_F(GpuMeshSdfVoxelizer, RigidlyMovingColliderKeepsItsField) {
    QH_REQUIRE_VOXELIZER(ctx);
    const io::TriangleMesh blade = io::make_twisted_blade(1.25f, 0.28f, 0.11f, 0.72f);
    const io::TriangleMesh cube = unit_cube();
    const auto pose = [](float degrees, float x, const glm::vec3& scale) {
        const glm::mat4 tilt = glm::rotate(glm::mat4(1.0f), glm::radians(14.0f), glm::vec3(1.0f, 0.0f, 0.0f));
        const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.92f));
        return glm::scale(moved * tilt * glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1)),
                          scale);
    };
    struct Case {
        const char* name;
        const io::TriangleMesh* mesh;
        glm::mat4 transform;
        bool new_shape;  // the shape grid is voxelised for this pose
    };
    const glm::vec3 one(1.0f), squashed(1.0f, 1.6f, 0.7f);
    // The blade is the real case (thin and twisted); the scale and the change of
    // triangles take the cube, whose brute force is ten times quicker.
    const Case cases[] = {
        {"blade, first pose", &blade, pose(0.0f, -0.22f, one), true},
        {"blade turned 45 degrees and moved", &blade, pose(45.0f, 0.22f, one), false},
        {"other triangles", &cube, pose(45.0f, 0.22f, one), true},
        {"scaled", &cube, pose(45.0f, 0.22f, squashed), true},
        {"scaled and turned", &cube, pose(200.0f, 0.1f, squashed), false},
    };
    MeshSdfVoxelizer& v = voxelizer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid direct, moved;
        v.follow_rigid_motion = false;
        ASSERT_TRUE(voxelize(ctx, *c.mesh, c.transform, direct));
        const uint32_t passes = v.shape_voxelize_count;
        v.follow_rigid_motion = true;
        ASSERT_TRUE(voxelize(ctx, *c.mesh, c.transform, moved));
        v.follow_rigid_motion = false;
        EXPECT_EQ(v.shape_voxelize_count - passes, c.new_shape ? 1u : 0u);
        EXPECT_EQ(moved.origin, direct.origin);
        EXPECT_EQ(moved.voxel, direct.voxel);
        const float h = direct.voxel;
        float worst_near = 0.0f, worst_far_below = 0.0f, worst_band = 0.0f;
        uint32_t flipped = 0;
        for_each_sample([&](uint32_t i, uint32_t j, uint32_t k) {
            const float want = direct.at(i, j, k), got = moved.at(i, j, k);
            if ((want < 0.0f) != (got < 0.0f)) {
                ++flipped;
                worst_band = std::max(worst_band, std::fabs(want) / h);
            }
            if (std::fabs(want) < 2.0f * h) worst_near = std::max(worst_near, std::fabs(got - want) / h);
            // Away from the surface a resampled value may only overstate the distance.
            if (want > 2.0f * h) worst_far_below = std::max(worst_far_below, (want - got) / h);
        });
        // Measured: at most 86 flips, all within 0.45 voxels of the surface; near it
        // at most 0.54 voxels apart (trilinear against exact samples beside the
        // blade's edges); far from it at most 0.09 voxels below.
        EXPECT_LT(flipped, kMeshSdfSamples / 1000);
        EXPECT_LT(worst_band, 0.6f);
        EXPECT_LT(worst_near, 0.75f);
        EXPECT_LT(worst_far_below, 0.25f);
    }
}

// ---- In a GPU pyro run ---------------------------------------------------------------

// A 0.5 m box, voxelised every frame (alternating frame slots) into the solver's
// atlas. Domain (-1,-1,0)..(1,1,2) at 1/16 m: the box covers voxels 12..19 on every
// axis, its faces on voxel faces.
//   As a collider over a 2 m/s smoke jet: no face of a solid voxel carries flow;
//   the jet arrives at the box's floor and spreads sideways under it and past its
//   sides; almost no smoke is inside. (qh_mesh_sdf_slices draws this run, and the
//   same run with the solver's own box collider record, which looks the same.)
//   As an emitter, without other sources: after one step every voxel of the box's
//   interior holds density, and no voxel far from it does.
TEST_F(GpuMeshSdfVoxelizer, VoxelisedBoxIsAColliderAndAnEmitterInAPyroRun) {
    QH_REQUIRE_VOXELIZER(ctx);
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    config.domain_min = glm::vec3(-1.0f, -1.0f, 0.0f);
    config.domain_max = glm::vec3(1.0f, 1.0f, 2.0f);
    PyroSolver solver;
    ASSERT_TRUE(solver.init(ctx, config));
    CpuSparseAtlas state;
    ASSERT_TRUE(state.size_for(config));
    const io::TriangleMesh box = unit_cube();
    const glm::mat4 placed = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 1.0f)), glm::vec3(0.5f));
    auto solid = [](const glm::ivec3& v) { return glm::all(glm::greaterThanEqual(v, glm::ivec3(12))) &&
                                                  glm::all(glm::lessThan(v, glm::ivec3(20))); };
    auto value = [&](CpuChannel c, const glm::ivec3& v) {
        const bool velocity = uint32_t(c) < 3;
        return sample_voxel(state, state.channel(c, velocity ? state.velocity_ping : state.scalar_ping), v);
    };

    PyroParams params;
    params.substeps = 1;
    params.smoke_weight = params.expansion = params.turbulence = 0.0f;
    GpuEmitter jet;
    jet.position = glm::vec3(0.0f, 0.0f, 0.35f);
    jet.radius = 0.2f;
    jet.half_extents = glm::vec3(0.2f);
    jet.velocity = glm::vec3(0.0f, 0.0f, 2.0f);
    jet.density_rate = 1.0f;
    jet.temperature = 0.6f;
    jet.noise_mask = 0.0f;
    uint32_t frame = 0;
    auto run = [&](uint32_t steps, uint32_t mode, const std::vector<GpuEmitter>& emitters) {
        for (uint32_t s = 0; s < steps; ++s, ++frame) {
            const uint32_t slot = frame & 1u;
            ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
                voxelizer().voxelize(ctx, cmd, box, placed, &solver.atlas, mode, 0.2f, slot);
                solver.step(ctx, cmd, params, emitters, {}, {}, nullptr, slot);
            }));
        }
    };

    run(30, kMeshSdfModeCollider, {jet});
    ASSERT_TRUE(download_gpu_atlas(ctx, solver.atlas, solver.velocity_ping, solver.scalar_ping, state));
    float wall_flow = 0.0f, sideways_below = 0.0f, rising_below = 0.0f;
    uint32_t wall_faces = 0;
    double inside = 0.0, total = 0.0, beside = 0.0;
    const glm::ivec3 n = state.resolution();
    for (int z = 0; z < n.z; ++z)
        for (int y = 0; y < n.y; ++y)
            for (int x = 0; x < n.x; ++x) {
                const glm::ivec3 v(x, y, z);
                const float density = value(CpuChannel::density, v);
                total += density;
                if (solid(v)) inside += density;
                const bool under_box = x >= 12 && x < 20 && y >= 12 && y < 20;
                if (z >= 8 && z < 20 && !under_box) beside += density;
                for (int a = 0; a < 3; ++a) {
                    glm::ivec3 before = v;
                    before[a] -= 1;
                    if (!solid(v) && !solid(before)) continue;
                    const bool boundary = solid(v) != solid(before);
                    wall_faces += boundary ? 1u : 0u;
                    wall_flow = std::max(wall_flow, std::fabs(value(CpuChannel(a), v)));
                }
                if (z == 11 && x >= 12 && x < 20 && y >= 12 && y < 20) {
                    sideways_below = std::max({sideways_below, std::fabs(value(CpuChannel::velocity_x, v)),
                                               std::fabs(value(CpuChannel::velocity_y, v))});
                    rising_below = std::max(rising_below, value(CpuChannel::velocity_z, v));
                }
            }
    std::printf("collider: largest flow on a solid face %.3g over %u box faces; below the box up to %.3f m/s up and "
                "%.3f sideways; density inside %.4f, beside it %.3f of %.3f\n",
                wall_flow, wall_faces, rising_below, sideways_below, inside, beside, total);
    EXPECT_EQ(wall_faces, 6u * 64u) << "every face of the box lies in a brick";
    EXPECT_LE(wall_flow, 1e-6f);
    EXPECT_GT(rising_below, 0.5f);
    EXPECT_GT(sideways_below, 0.3f);
    EXPECT_GT(beside, 0.05 * total);
    EXPECT_LT(inside, 0.01 * total);

    ASSERT_TRUE(solver.reset(ctx));
    params = PyroParams{};
    run(1, kMeshSdfModeEmitter, {});
    ASSERT_TRUE(download_gpu_atlas(ctx, solver.atlas, solver.velocity_ping, solver.scalar_ping, state));
    float interior_low = 1.0f, far_high = 0.0f;
    for (int z = 0; z < n.z; ++z)
        for (int y = 0; y < n.y; ++y)
            for (int x = 0; x < n.x; ++x) {
                const glm::ivec3 v(x, y, z);
                const float density = value(CpuChannel::density, v);
                const bool interior = glm::all(glm::greaterThanEqual(v, glm::ivec3(13))) &&
                                      glm::all(glm::lessThan(v, glm::ivec3(19)));
                if (interior) interior_low = std::min(interior_low, density);
                const glm::ivec3 off = glm::max(glm::ivec3(12) - v, v - glm::ivec3(19));
                if (std::max(off.x, std::max(off.y, off.z)) >= 4) far_high = std::max(far_high, density);
            }
    std::printf("emitter: least density inside %.3f, most four voxels or more outside %.3g\n", interior_low, far_high);
    EXPECT_GT(interior_low, 0.9f);
    EXPECT_EQ(far_high, 0.0f);
    solver.destroy(ctx);
}

}  // namespace
}  // namespace qh::sim
