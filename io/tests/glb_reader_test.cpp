#include "io/mesh/glb_reader.h"

#include "io/tests/mesh_test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <glm/geometric.hpp>

namespace qh::io {
namespace {

using test::make_glb;
using test::put_f32;
using test::put_u32;
using test::replace_all;
using test::ScratchDir;
using test::write_file;

// A quad of 4 positions and 6 unsigned-short indices.
const std::string kQuadJson =
    R"({"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
    R"({"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}],)"
    R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":12}],)"
    R"("buffers":[{"byteLength":60}]})";

std::string positions_bin(const std::vector<float>& floats) {
    std::string out;
    for (float f : floats) put_f32(out, f);
    return out;
}

std::string u16s(const std::vector<uint16_t>& values) {
    std::string out;
    for (uint16_t v : values) out.append(reinterpret_cast<const char*>(&v), 2);
    return out;
}

const std::vector<float> kQuad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::string kQuadBin = positions_bin(kQuad) + u16s({0, 1, 2, 0, 2, 3});

TEST(GlbReader, Refusals) {
    std::string header_only;
    put_u32(header_only, 0x46546C67);
    put_u32(header_only, 2);
    put_u32(header_only, 20);
    put_u32(header_only, 0);
    put_u32(header_only, 0);
    const std::string quad = make_glb(kQuadJson, kQuadBin);
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
        bool with_path;
    };
    auto json_case = [&](const char* name, const std::string& from, const std::string& to, const std::string& message,
                         bool with_path = false, std::string bin = kQuadBin) {
        const std::string json = replace_all(kQuadJson, from, to);
        EXPECT_NE(json, kQuadJson) << name;
        return Case{name, make_glb(json, bin), message, with_path};
    };
    const Case cases[] = {
        {"19 bytes", quad.substr(0, 19), "GLB header too short: ", true},
        {"header and no chunk", header_only, "GLB missing JSON or BIN chunk: ", true},
        {"magic", "xxxx" + quad.substr(4), "Invalid GLB magic or version (expected glTF v2): ", true},
        {"version 1", make_glb(kQuadJson, kQuadBin, 1), "Invalid GLB magic or version (expected glTF v2): ", true},
        {"no BIN", make_glb(kQuadJson, kQuadBin).substr(0, 20 + ((kQuadJson.size() + 3) / 4 * 4)), "GLB missing JSON or BIN chunk: ", true},
        json_case("mode", R"("indices":1)", R"("indices":1,"mode":1)", "GLB primitive mode must be TRIANGLES (4): ", true),
        json_case("no POSITION", R"("POSITION":0)", R"("NORMAL":0)", "GLB missing valid POSITION accessor: ", true),
        json_case("POSITION past accessors", R"("POSITION":0)", R"("POSITION":2)", "GLB missing valid POSITION accessor: ", true),
        json_case("POSITION type", R"("count":4,"type":"VEC3")", R"("count":4,"type":"VEC2")", "GLB POSITION accessor must be non-empty FLOAT VEC3 in a valid bufferView"),
        json_case("POSITION component", R"(5126,"count":4)", R"(5125,"count":4)", "GLB POSITION accessor must be non-empty FLOAT VEC3 in a valid bufferView"),
        json_case("POSITION count 0", R"("count":4)", R"("count":0)", "GLB POSITION accessor must be non-empty FLOAT VEC3 in a valid bufferView"),
        json_case("POSITION view", R"({"bufferView":0,"componentType":5126)", R"({"bufferView":7,"componentType":5126)", "GLB POSITION accessor must be non-empty FLOAT VEC3 in a valid bufferView"),
        json_case("POSITION view past BIN", R"("byteOffset":0,"byteLength":48)", R"("byteOffset":20,"byteLength":48)", "GLB POSITION bufferView exceeds BIN chunk length"),
        json_case("POSITION count", R"("count":4)", R"("count":6)", "GLB POSITION count exceeds bufferView length"),
        json_case("POSITION overrun", R"("byteOffset":0,"byteLength":48)", R"("byteOffset":0,"byteLength":44)", "GLB POSITION buffer overrun"),
        {"non-finite position", make_glb(kQuadJson, positions_bin({0, 0, 0, 1, NAN, 0, 1, 1, 0, 0, 1, 0}) + u16s({0, 1, 2, 0, 2, 3})), "GLB contains non-finite vertex coordinates", false},
        json_case("indices view", R"({"bufferView":1,"componentType":5123)", R"({"bufferView":2,"componentType":5123)", "GLB indices bufferView invalid"),
        json_case("indices view past BIN", R"("byteOffset":48,"byteLength":12)", R"("byteOffset":52,"byteLength":12)", "GLB indices bufferView exceeds BIN chunk length"),
        json_case("indices float", R"(5123,"count":6)", R"(5126,"count":6)", "Unsupported or empty GLB index accessor"),
        json_case("indices count 2", R"("count":6)", R"("count":2)", "Unsupported or empty GLB index accessor"),
        json_case("indices count", R"("count":6)", R"("count":8)", "GLB indices count exceeds bufferView length"),
        json_case("indices overrun", R"("byteOffset":48,"byteLength":12)", R"("byteOffset":48,"byteLength":11)", "GLB indices buffer overrun"),
        // glTF forbids strides below the element size: overlapping elements.
        json_case("POSITION stride 8", R"("byteLength":48})", R"("byteLength":48,"byteStride":8})",
                  "GLB POSITION bufferView byteStride 8 is below the element size 12: ", true),
        json_case("indices stride 1", R"("byteLength":12})", R"("byteLength":12,"byteStride":1})",
                  "GLB indices bufferView byteStride 1 is below the element size 2: ", true),
        {"index equal to vertex count", make_glb(kQuadJson, positions_bin(kQuad) + u16s({0, 1, 2, 0, 2, 4})), "GLB triangle index out of bounds", false},
        {"two vertices, no indices", make_glb(replace_all(replace_all(replace_all(kQuadJson, R"(,"indices":1)", ""), R"("count":4)", R"("count":2)"), R"("byteLength":48)", R"("byteLength":24)"), positions_bin({0, 0, 0, 1, 0, 0})), "GLB produced empty triangle mesh: ", true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const auto path = dir / "case.glb";
        write_file(path, c.bytes);
        TriangleMesh mesh;
        mesh.positions = {{5, 5, 5}};
        mesh.indices = {0, 0, 0};
        std::string error;
        EXPECT_FALSE(read_glb_mesh(path, mesh, &error)) << c.name;
        EXPECT_EQ(error, c.with_path ? c.message + path.string() : c.message) << c.name;
        EXPECT_EQ(mesh.positions.size(), 1u) << c.name << ": a failed read must leave the mesh alone";
        EXPECT_EQ(mesh.indices.size(), 3u) << c.name;
    }
    std::string error;
    TriangleMesh mesh;
    EXPECT_FALSE(read_glb_mesh(dir / "missing.glb", mesh, &error));
    EXPECT_EQ(error, "Unable to open GLB file: " + (dir / "missing.glb").string());
}

TEST(GlbReader, AcceptedLayouts) {
    // Positions interleaved with a fourth float (stride 16); a stride of 8 reads as 12.
    std::string interleaved;
    for (int v = 0; v < 4; ++v) {
        interleaved += positions_bin({kQuad[3 * v], kQuad[3 * v + 1], kQuad[3 * v + 2], 99.0f});
    }
    const std::string seven = u16s({0, 1, 2, 0, 2, 3, 1});
    const std::string ten_vertices = positions_bin(std::vector<float>(30, 0.5f));
    std::string odd_chunk = make_glb(kQuadJson, kQuadBin);
    put_u32(odd_chunk, 1000);  // a trailing chunk whose length runs past the end
    put_u32(odd_chunk, 0x12345678);
    std::string bad_total = make_glb(kQuadJson, kQuadBin);
    bad_total[8] = 1;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint32_t> indices;
        size_t vertex_count;
    };
    const Case cases[] = {
        {"plain quad", make_glb(kQuadJson, kQuadBin), {0, 1, 2, 0, 2, 3}, 4},
        {"total length ignored", bad_total, {0, 1, 2, 0, 2, 3}, 4},
        {"chunk past the end ends the walk", odd_chunk, {0, 1, 2, 0, 2, 3}, 4},
        {"stride 16", make_glb(replace_all(replace_all(kQuadJson, R"("byteLength":48})", R"("byteLength":64,"byteStride":16})"), R"("byteOffset":48)", R"("byteOffset":64)"), interleaved + u16s({0, 1, 2, 0, 2, 3})), {0, 1, 2, 0, 2, 3}, 4},
        {"stride 12 given", make_glb(replace_all(kQuadJson, R"("byteLength":48})", R"("byteLength":48,"byteStride":12})"), kQuadBin), {0, 1, 2, 0, 2, 3}, 4},
        {"seven indices make two triangles", make_glb(replace_all(replace_all(kQuadJson, R"("count":6)", R"("count":7)"), R"("byteLength":12)", R"("byteLength":14)"), positions_bin(kQuad) + seven), {0, 1, 2, 0, 2, 3}, 4},
        {"byte indices", make_glb(replace_all(replace_all(kQuadJson, "5123", "5121"), R"("byteLength":12)", R"("byteLength":6)"), positions_bin(kQuad) + std::string("\0\1\2\0\2\3", 6)), {0, 1, 2, 0, 2, 3}, 4},
        {"no indices, ten vertices", make_glb(replace_all(replace_all(replace_all(kQuadJson, R"(,"indices":1)", ""), R"("count":4)", R"("count":10)"), R"("byteLength":48)", R"("byteLength":120)"), ten_vertices), {0, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
        {"mode 4 given", make_glb(replace_all(kQuadJson, R"("indices":1)", R"("indices":1,"mode":4)"), kQuadBin), {0, 1, 2, 0, 2, 3}, 4},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        write_file(dir / "ok.glb", c.bytes);
        TriangleMesh mesh;
        std::string error;
        ASSERT_TRUE(read_glb_mesh(dir / "ok.glb", mesh, &error)) << c.name << ": " << error;
        EXPECT_EQ(mesh.indices, c.indices) << c.name;
        ASSERT_EQ(mesh.positions.size(), c.vertex_count) << c.name;
        EXPECT_EQ(mesh.normals.size(), c.vertex_count) << c.name;
        if (c.vertex_count == 4) {
            // The quad lies in glTF's xy plane, facing +z (towards the viewer): here it
            // stands in our xz plane, facing -y.
            EXPECT_EQ(mesh.positions[2], glm::vec3(1, 0, 1)) << c.name;
            EXPECT_EQ(mesh.normals[0], glm::vec3(0, -1, 0)) << c.name;
            EXPECT_EQ(mesh.bounds_max, glm::vec3(1, 0, 1)) << c.name;
        }
    }
}

TEST(GlbReader, FirstKeysInTheTextWin) {
    // Two meshes: the first "POSITION" key in the text belongs to the second accessor
    // pair here, and "indices" is looked up on its own.
    const std::string json =
        R"({"meshes":[{"primitives":[{"attributes":{"NORMAL":0,"POSITION":1},"indices":2}]},)"
        R"({"primitives":[{"attributes":{"POSITION":0},"indices":2}]}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
        R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"},)"
        R"({"bufferView":2,"componentType":5123,"count":3,"type":"SCALAR"}],)"
        R"("bufferViews":[{"byteOffset":0,"byteLength":48},{"byteOffset":48,"byteLength":36},{"byteOffset":84,"byteLength":6}]})";
    const std::string bin = positions_bin(kQuad) + positions_bin({5, 0, 0, 6, 0, 0, 5, 1, 0}) + u16s({2, 1, 0});
    ScratchDir dir;
    write_file(dir / "two.glb", make_glb(json, bin));
    TriangleMesh mesh;
    std::string error;
    ASSERT_TRUE(read_glb_mesh(dir / "two.glb", mesh, &error)) << error;
    ASSERT_EQ(mesh.positions.size(), 3u);
    EXPECT_EQ(mesh.positions[0], glm::vec3(5, 0, 0));
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{2, 1, 0}));
}

// glTF is Y-up: a box Blender 3.4 exported with extents 1 x 2 x 3 along its (and our)
// x, y, z, spanning [0,1] x [0,2] x [0,3], reads back standing the same way.
TEST(GlbReader, BlenderBoxKeepsItsAxes) {
    TriangleMesh mesh;
    std::string error;
    ASSERT_TRUE(read_glb_mesh(std::string(QH_TEST_DATA_DIR) + "/blender/box_1x2x3.glb", mesh, &error)) << error;
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(mesh.bounds_min[axis], 0.0f, 1e-6f) << axis;
        EXPECT_NEAR(mesh.bounds_max[axis], float(axis + 1), 1e-6f) << axis;
    }
    // Faces keep their winding: the top face's four corners (z = 3) face up.
    int facing_up = 0;
    for (size_t v = 0; v < mesh.positions.size(); ++v) {
        if (mesh.positions[v].z > 2.999f && mesh.normals[v].z > 0.999f) ++facing_up;
    }
    EXPECT_EQ(facing_up, 4);
}

TEST(GlbReader, ReadsBlenderExport) {
    // An icosphere exported by Blender 3.4 with an object transform (not applied by this
    // reader) and smooth shading; the mesh-space positions Blender reported are recorded.
    const std::string dir = std::string(QH_TEST_DATA_DIR) + "/blender/";
    const test::RecordedFrames recorded = test::read_recorded(dir + "icosphere.glb.expected");
    TriangleMesh mesh;
    std::string error;
    ASSERT_TRUE(read_glb_mesh(dir + "icosphere.glb", mesh, &error)) << error;
    ASSERT_EQ(recorded.positions.size(), 1u);
    const std::vector<float>& expected = recorded.positions[0];
    ASSERT_EQ(mesh.positions.size() * 3, expected.size());
    EXPECT_EQ(int(mesh.indices.size() / 3), recorded.triangles);
    // The exporter may order vertices its own way: every position must match one that
    // Blender reported, each used once.
    std::set<size_t> used;
    for (const glm::vec3& p : mesh.positions) {
        size_t match = expected.size();
        for (size_t e = 0; e < expected.size() / 3; ++e) {
            if (std::abs(p.x - expected[3 * e]) < 1e-5f && std::abs(p.y - expected[3 * e + 1]) < 1e-5f &&
                std::abs(p.z - expected[3 * e + 2]) < 1e-5f) {
                match = e;
            }
        }
        ASSERT_LT(match, expected.size()) << p.x << " " << p.y << " " << p.z;
        EXPECT_TRUE(used.insert(match).second);
    }
    // Outward winding survives the reader: normals point away from the centre.
    for (size_t i = 0; i < mesh.positions.size(); ++i) EXPECT_GT(glm::dot(mesh.normals[i], mesh.positions[i]), 0.9f);
}

}  // namespace
}  // namespace qh::io
