#include "io/mesh/glb_writer.h"

#include "io/mesh/glb_reader.h"
#include "io/mesh/primitives.h"
#include "io/tests/mesh_test_files.h"
#include "testing/gltf_validator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace qh::io {
namespace {

using test::get_u32;
using test::read_file;
using test::ScratchDir;
using test::write_file;

TriangleMesh unit_cube(bool with_normals) {
    TriangleMesh mesh;
    for (int i = 0; i < 8; ++i) mesh.positions.emplace_back(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
    mesh.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    mesh.recompute_normals(true);
    if (!with_normals) mesh.normals.clear();
    return mesh;
}

struct GlbParts {
    uint32_t total = 0;
    std::string json;  // with its padding
    uint32_t bin_length = 0;
    std::string bin;
};

GlbParts split(const std::string& bytes) {
    GlbParts parts;
    EXPECT_EQ(get_u32(bytes, 0), 0x46546C67u);
    EXPECT_EQ(get_u32(bytes, 4), 2u);
    parts.total = get_u32(bytes, 8);
    const uint32_t json_length = get_u32(bytes, 12);
    EXPECT_EQ(get_u32(bytes, 16), 0x4E4F534Au);
    parts.json = bytes.substr(20, json_length);
    parts.bin_length = get_u32(bytes, 20 + json_length);
    EXPECT_EQ(get_u32(bytes, 24 + json_length), 0x004E4942u);
    parts.bin = bytes.substr(28 + json_length);
    return parts;
}

std::string trim(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(GlbWriter, CubeLayoutAndJson) {
    ScratchDir dir;
    const TriangleMesh cube = unit_cube(true);
    std::string error;
    ASSERT_TRUE(write_glb(dir / "new/folder/cube.glb", cube, &error)) << error;
    const std::string bytes = read_file(dir / "new/folder/cube.glb");
    const GlbParts parts = split(bytes);
    EXPECT_EQ(parts.json.size() % 4, 0u);
    EXPECT_EQ(parts.bin_length, 336u);
    EXPECT_EQ(parts.total, 28 + parts.json.size() + 336);
    EXPECT_EQ(bytes.size(), parts.total);
    EXPECT_EQ(trim(parts.json),
              R"({"asset":{"version":"2.0","generator":"Quellhaven"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
              R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2}]}],"buffers":[{"byteLength":336}],)"
              R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":96,"target":34962},)"
              R"({"buffer":0,"byteOffset":96,"byteLength":96,"target":34962},{"buffer":0,"byteOffset":192,"byteLength":144,"target":34963}],)"
              R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[0,0,-1],"max":[1,1,-0]},)"
              R"({"bufferView":1,"componentType":5126,"count":8,"type":"VEC3"},{"bufferView":2,"componentType":5125,"count":36,"type":"SCALAR"}]})");
    // Positions, then normals, turned into glTF's Y-up frame: our (x, y, z) is stored
    // as (x, z, -y). Then the indices, straight from the mesh.
    std::vector<glm::vec3> stored(16);
    std::memcpy(stored.data(), parts.bin.data(), 192);
    for (size_t v = 0; v < 8; ++v) {
        const glm::vec3& p = cube.positions[v];
        const glm::vec3& n = cube.normals[v];
        EXPECT_EQ(stored[v], glm::vec3(p.x, p.z, -p.y)) << v;
        EXPECT_EQ(stored[8 + v], glm::vec3(n.x, n.z, -n.y)) << v;
    }
    EXPECT_EQ(std::memcmp(parts.bin.data() + 192, cube.indices.data(), 144), 0);
}

TEST(GlbWriter, WithoutUsableNormalsAndBoundsText) {
    ScratchDir dir;
    TriangleMesh mesh;
    mesh.positions = {{0.1234567f, 2000000.0f, -0.0f}, {1e-5f, -3.5f, 0.0f}, {0, 1, 0}, {-7, 0, 1e30f}};
    mesh.indices = {0, 1, 2, 9};  // the trailing index is neither checked nor written
    mesh.normals = {{0, 0, 1}, {0, 0, NAN}, {0, 0, 1}, {0, 0, 1}};
    std::string error;
    ASSERT_TRUE(write_glb(dir / "m.glb", mesh, &error)) << error;
    const GlbParts parts = split(read_file(dir / "m.glb"));
    EXPECT_EQ(trim(parts.json),
              R"({"asset":{"version":"2.0","generator":"Quellhaven"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
              R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"buffers":[{"byteLength":60}],)"
              R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48,"target":34962},)"
              R"({"buffer":0,"byteOffset":48,"byteLength":12,"target":34963}],)"
              R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",)"
              R"("min":[-7,-0,-2000000],"max":[0.123456702,1.00000002e+30,3.5]},)"
              R"({"bufferView":1,"componentType":5125,"count":3,"type":"SCALAR"}]})");
    // Nine digits give each float back exactly.
    EXPECT_EQ(std::strtof("0.123456702", nullptr), 0.1234567f);
    EXPECT_EQ(std::strtof("1.00000002e+30", nullptr), 1e30f);

    mesh.normals.pop_back();  // one normal short: no NORMAL either
    ASSERT_TRUE(write_glb(dir / "m2.glb", mesh, &error)) << error;
    EXPECT_EQ(split(read_file(dir / "m2.glb")).json.find("NORMAL"), std::string::npos);
}

TEST(GlbWriter, Refusals) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<glm::vec3> positions;
        std::vector<uint32_t> indices;
        std::string message;
    };
    const Case cases[] = {
        {"no positions", {}, {0, 1, 2}, "Cannot export empty mesh to GLB."},
        {"two indices", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1}, "Cannot export empty mesh to GLB."},
        {"index out of range", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}, "GLB export failed: triangle index out of range."},
        {"NaN in an unused vertex", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {NAN, 0, 0}}, {0, 1, 2}, "GLB export failed: non-finite vertex coordinate."},
        {"infinity", {{0, 0, 0}, {1, 0, -INFINITY}, {0, 1, 0}}, {0, 1, 2}, "GLB export failed: non-finite vertex coordinate."},
    };
    write_file(dir / "keep.glb", "existing");
    for (const Case& c : cases) {
        TriangleMesh mesh;
        mesh.positions = c.positions;
        mesh.indices = c.indices;
        std::string error;
        EXPECT_FALSE(write_glb(dir / "keep.glb", mesh, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
    EXPECT_EQ(read_file(dir / "keep.glb"), "existing");
    write_file(dir / "blocker", "x");
    std::string error;
    EXPECT_FALSE(write_glb(dir / "blocker/m.glb", unit_cube(true), &error));
    EXPECT_EQ(error, "Failed opening GLB output: " + (dir / "blocker/m.glb").string());
}

TriangleMesh random_mesh(uint32_t seed, size_t vertex_count, size_t triangle_count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    std::uniform_int_distribution<uint32_t> vertex(0, uint32_t(vertex_count - 1));
    TriangleMesh mesh;
    for (size_t i = 0; i < vertex_count; ++i) mesh.positions.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng) * 1e-3f);
    for (size_t t = 0; t < triangle_count; ++t) {
        uint32_t a = vertex(rng), b = vertex(rng), c = vertex(rng);
        while (b == a) b = vertex(rng);
        while (c == a || c == b) c = vertex(rng);
        mesh.indices.insert(mesh.indices.end(), {a, b, c});
    }
    mesh.recompute_normals(true);
    return mesh;
}

// Blender's glTF importer (when Blender is installed; never in CI) must show our mesh
// as it stands here: a torus stood up like a wheel (ring in our xz plane) and moved to
// (1, 2, 3) has the same bounds on Blender's x, y, z as on ours.
TEST(GlbWriter, BlenderImportKeepsOurAxes) {
    if (std::system("command -v blender >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Blender is not installed (it is used by hand to check fixtures, not in CI)";
    }
    TriangleMesh torus = make_torus(2.0f, 0.5f, 48, 24);
    for (glm::vec3& p : torus.positions) p = glm::vec3(p.x, -p.z, p.y) + glm::vec3(1, 2, 3);
    torus.recompute_normals(true);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(write_glb(dir / "torus.glb", torus, &error)) << error;
    const std::string command = "blender --background --factory-startup --python '" + std::string(QH_TEST_DATA_DIR) +
                                "/blender/report_glb_bounds.py' -- '" + (dir / "torus.glb").string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    const size_t at = output.find("BOUNDS ");
    ASSERT_NE(at, std::string::npos) << output;
    float bounds[6];
    ASSERT_EQ(std::sscanf(output.c_str() + at, "BOUNDS %f %f %f %f %f %f", &bounds[0], &bounds[1], &bounds[2], &bounds[3],
                          &bounds[4], &bounds[5]),
              6)
        << output;
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(bounds[k], torus.bounds_min[k], 1e-4f) << "min " << k;
        EXPECT_NEAR(bounds[3 + k], torus.bounds_max[k], 1e-4f) << "max " << k;
    }
}

TEST(GlbWriter, RoundTripThroughReader) {
    ScratchDir dir;
    const TriangleMesh meshes[] = {unit_cube(true), unit_cube(false), random_mesh(7, 500, 900), make_icosphere(2.0f, 2)};
    for (const TriangleMesh& mesh : meshes) {
        std::string error;
        ASSERT_TRUE(write_glb(dir / "r.glb", mesh, &error)) << error;
        TriangleMesh back;
        ASSERT_TRUE(read_glb_mesh(dir / "r.glb", back, &error)) << error;
        EXPECT_EQ(back.positions, mesh.positions);
        EXPECT_EQ(back.indices, mesh.indices);
        EXPECT_EQ(back.normals.size(), mesh.positions.size());
    }
}

// The Khronos glTF validator (testing/gltf_validator.h) must report no errors for
// what we write.
TEST(GlbWriter, PassesKhronosValidator) {
    if (const std::string missing = test_support::gltf_validator_missing(); !missing.empty()) GTEST_SKIP() << missing;
    ScratchDir dir;
    // Validates v.glb in the scratch folder; the report goes to report.txt.
    auto validate_written_file = [&] {
        const test_support::GltfReport report = test_support::validate_gltf(dir / "v.glb", dir.path);
        write_file(dir / "report.txt", report.text);
        return report.exit_code;
    };
    struct Case {
        const char* name;
        TriangleMesh mesh;
    };
    const Case cases[] = {
        {"unit cube", unit_cube(true)},
        {"unit cube without normals", unit_cube(false)},
        {"random vertices", random_mesh(12345, 300, 400)},
        {"random tiny and huge coordinates", [] {
             TriangleMesh m = random_mesh(99, 64, 80);
             for (size_t i = 0; i < m.positions.size(); ++i) m.positions[i] *= (i % 2 ? 1e-7f : 3e5f);
             m.recompute_normals(true);
             return m;
         }()},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(write_glb(dir / "v.glb", c.mesh, &error)) << error;
        EXPECT_EQ(validate_written_file(), 0) << c.name << ":\n" << read_file(dir / "report.txt");
    }

    // The check itself must be able to fail: a cube whose written max no longer matches
    // its positions ("max":[1,1,-0] turned into [1,0,-0]) is reported.
    std::string error;
    ASSERT_TRUE(write_glb(dir / "v.glb", unit_cube(true), &error)) << error;
    std::string bytes = read_file(dir / "v.glb");
    const size_t max_at = bytes.find(R"("max":[1,1,-0])");
    ASSERT_NE(max_at, std::string::npos);
    bytes[max_at + 9] = '0';
    write_file(dir / "v.glb", bytes);
    EXPECT_NE(validate_written_file(), 0) << read_file(dir / "report.txt");
    EXPECT_NE(read_file(dir / "report.txt").find("ACCESSOR_MAX_MISMATCH"), std::string::npos)
        << read_file(dir / "report.txt");
}

}  // namespace
}  // namespace qh::io
