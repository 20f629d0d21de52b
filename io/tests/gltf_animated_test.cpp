#include "io/mesh/gltf_animated.h"

#include "io/mesh/gltf_axes.h"
#include "io/tests/mesh_test_files.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace qh::io {
namespace {

using test::make_glb;
using test::ScratchDir;
using test::write_file;

// Builds a glTF document: accessors over one binary buffer, plus the caller's members.
struct GltfDoc {
    std::string bin;
    std::vector<std::string> views;
    std::vector<std::string> accessors;

    int add(const std::string& bytes, int component_type, size_t count, const char* type) {
        while (bin.size() % 4) bin += '\0';
        views.push_back(R"({"buffer":0,"byteOffset":)" + std::to_string(bin.size()) + R"(,"byteLength":)" +
                        std::to_string(bytes.size()) + "}");
        bin += bytes;
        accessors.push_back(R"({"bufferView":)" + std::to_string(views.size() - 1) + R"(,"componentType":)" +
                            std::to_string(component_type) + R"(,"count":)" + std::to_string(count) + R"(,"type":")" +
                            type + R"("})");
        return int(accessors.size() - 1);
    }
    int floats(const std::vector<float>& values, const char* type) {
        std::string bytes;
        for (float v : values) test::put_f32(bytes, v);
        return add(bytes, 5126, values.size() / gltf_type_components(type), type);
    }
    std::string json(const std::string& members) const {
        auto join = [](const std::vector<std::string>& items) {
            std::string out;
            for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
            return out;
        };
        return "{" + members + R"(,"accessors":[)" + join(accessors) + R"(],"bufferViews":[)" + join(views) +
               R"(],"buffers":[{"byteLength":)" + std::to_string(bin.size()) + "}]}";
    }
    std::string glb(const std::string& members) const { return make_glb(json(members), bin); }
};

const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

std::string mesh_members(int position) {
    return R"("meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(position) + "}}]}]";
}

// One channel animating node `node` along `path` with the given keys.
std::string animation(int sampler_input, int sampler_output, int node, const char* path, const char* interpolation = "LINEAR") {
    return R"("animations":[{"samplers":[{"input":)" + std::to_string(sampler_input) + R"(,"output":)" +
           std::to_string(sampler_output) + R"(,"interpolation":")" + interpolation +
           R"("}],"channels":[{"sampler":0,"target":{"node":)" + std::to_string(node) + R"(,"path":")" + path + R"("}}]}])";
}

bool read_glb_doc(const ScratchDir& dir, const std::string& bytes, AnimatedMesh& out, float fps, std::string& error) {
    write_file(dir / "doc.glb", bytes);
    return read_gltf_animated_mesh(dir / "doc.glb", out, fps, &error);
}

void expect_near(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(GltfAnimated, StaticResults) {
    ScratchDir dir;
    GltfDoc doc;
    const int pos = doc.floats(kTriangle, "VEC3");
    const int times = doc.floats({0, 1}, "SCALAR");
    const int weights = doc.floats({0, 1}, "SCALAR");
    const int short_times = doc.floats({0, 0.000005f}, "SCALAR");
    const int moves = doc.floats({0, 0, 0, 5, 0, 0}, "VEC3");
    const std::string nodes = R"("nodes":[{"mesh":0,"translation":[5,0,0]}])";
    struct Case {
        const char* name;
        std::string members;
    };
    const Case cases[] = {
        {"no animation", mesh_members(pos) + "," + nodes},
        {"only morph weights", mesh_members(pos) + "," + nodes + "," + animation(times, weights, 0, "weights")},
        {"span below 1e-5", mesh_members(pos) + "," + nodes + "," + animation(short_times, moves, 0, "translation")},
        {"no nodes", mesh_members(pos) + "," + animation(times, moves, 0, "translation")},
    };
    for (const Case& c : cases) {
        AnimatedMesh out;
        std::string error;
        ASSERT_TRUE(read_glb_doc(dir, doc.glb(c.members), out, 30.0f, error)) << c.name << ": " << error;
        ASSERT_EQ(out.frames.size(), 1u) << c.name;
        EXPECT_EQ(out.frame_times, std::vector<float>{0.0f}) << c.name;
        EXPECT_EQ(out.duration, 0.0f) << c.name;
        EXPECT_EQ(out.fps, 30.0f) << c.name;
        EXPECT_EQ(out.frames[0][1], glm::vec3(1, 0, 0)) << c.name << ": node transforms are not applied";
        EXPECT_EQ(out.mesh.indices, (std::vector<uint32_t>{0, 1, 2})) << c.name;
        EXPECT_EQ(out.mesh.normals.size(), 3u);
    }
}

TEST(GltfAnimated, FrameCountsAndTimes) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<float> times;
        float fps;
        size_t frames;
        float duration;
        float first_x;  // x of vertex 0 in frame 0 (the channel moves x from 0 to 2)
        float out_fps;
    };
    const Case cases[] = {
        {"keys 0 and 1 at 24 fps", {0, 1}, 24, 25, 1, 0, 24},
        {"keys from 0.5 to 2", {0.5f, 2}, 24, 49, 2, 0, 24},
        {"keys from -1 to 1", {-1, 1}, 24, 49, 2, 0, 24},
        {"fps 0 is 1", {0, 1}, 0, 2, 1, 0, 1},
        {"fps NaN is 1", {0, 1}, NAN, 2, 1, 0, 1},
        {"fps 500 is 120", {0, 1}, 500, 121, 1, 0, 120},
        {"10 s at 120 fps", {0, 10}, 120, 240, 10, 0, 120},
        {"huge key time", {0, 3e38f}, 24, 240, 3e38f, 0, 24},
        {"key times at both float limits", {-3e38f, 3e38f}, 24, 240, FLT_MAX, 0, 24},
    };
    for (const Case& c : cases) {
        GltfDoc doc;
        const int pos = doc.floats(kTriangle, "VEC3");
        const int times = doc.floats(c.times, "SCALAR");
        const int values = doc.floats({0, 0, 0, 2, 0, 0}, "VEC3");
        const std::string members =
            mesh_members(pos) + R"(,"nodes":[{"mesh":0}],)" + animation(times, values, 0, "translation");
        AnimatedMesh out;
        std::string error;
        ASSERT_TRUE(read_glb_doc(dir, doc.glb(members), out, c.fps, error)) << c.name << ": " << error;
        EXPECT_EQ(out.fps, c.out_fps) << c.name;
        ASSERT_EQ(out.frames.size(), c.frames) << c.name;
        ASSERT_EQ(out.frame_times.size(), c.frames) << c.name;
        EXPECT_FLOAT_EQ(out.duration, c.duration) << c.name;
        EXPECT_EQ(out.frame_times[0], 0.0f) << c.name;
        EXPECT_FLOAT_EQ(out.frame_times[1], c.duration / float(c.frames - 1)) << c.name;
        EXPECT_FLOAT_EQ(out.frame_times.back(), c.duration) << c.name;
        EXPECT_NEAR(out.frames[0][0].x, c.first_x, 1e-6f) << c.name;
        for (const auto& frame : out.frames) {
            for (const glm::vec3& p : frame) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << c.name;
        }
        // A span beyond the float range is cut at the largest float, short of the last key.
        if (c.duration != FLT_MAX) {
            EXPECT_NEAR(out.frames.back()[0].x, 2.0f, 1e-5f) << c.name;
        }
        EXPECT_EQ(out.mesh.positions, out.frames[0]) << c.name;
    }
    // Keys 0 and 1 at 24 fps: frame i is t = i / 24, where x = 2 t.
    GltfDoc doc;
    const int pos = doc.floats(kTriangle, "VEC3");
    const int times = doc.floats({0, 1}, "SCALAR");
    const int values = doc.floats({0, 0, 0, 2, 0, 0}, "VEC3");
    AnimatedMesh out;
    std::string error;
    ASSERT_TRUE(read_glb_doc(dir, doc.glb(mesh_members(pos) + R"(,"nodes":[{"mesh":0}],)" + animation(times, values, 0, "translation")), out, 24, error));
    for (size_t i = 0; i < out.frames.size(); ++i) EXPECT_NEAR(out.frames[i][1].x, 1.0f + 2.0f * float(i) / 24.0f, 1e-5f) << i;
}

GltfChannel channel_of(std::vector<float> times, std::vector<float> values, bool step) {
    GltfChannel channel;
    channel.times = std::move(times);
    channel.values = std::move(values);
    channel.step = step;
    return channel;
}

TEST(GltfAnimated, Vec3Sampling) {
    const GltfChannel step = channel_of({0, 1, 2}, {0, 0, 0, 10, 0, 0, 20, 0, 0}, true);
    const GltfChannel linear = channel_of({0, 1, 2}, {0, 0, 0, 10, 0, 0, 20, 0, 0}, false);
    // Output shorter than the keys: keys past the last whole value repeat it.
    const GltfChannel short_output = channel_of({0, 1, 2, 3}, {0, 0, 0, 10, 0, 0, 7}, false);
    struct Case {
        const char* name;
        const GltfChannel* channel;
        float t;
        float x;
    };
    const Case cases[] = {
        {"step before first key", &step, -1, 0},     {"step between keys", &step, 0.5f, 0},
        {"step exactly at a key", &step, 1, 0},     {"step after a key", &step, 1.5f, 10},
        {"step at the last key", &step, 2, 20},      {"step past the end", &step, 5, 20},
        {"linear between keys", &linear, 0.5f, 5},   {"linear at a key", &linear, 1, 10},
        {"linear past the end", &linear, 9, 20},     {"short output, inside", &short_output, 1.5f, 10},
        {"short output, last key", &short_output, 3, 10},
    };
    for (const Case& c : cases) EXPECT_NEAR(gltf_sample_vec3(*c.channel, c.t).x, c.x, 1e-6f) << c.name;
    EXPECT_EQ(gltf_sample_vec3(channel_of({}, {1, 2, 3}, false), 0), glm::vec3(0));
    EXPECT_EQ(gltf_sample_vec3(channel_of({0}, {1, 2}, false), 0), glm::vec3(0));
}

TEST(GltfAnimated, RotationSampling) {
    const float s = std::sqrt(0.5f);
    // q and -q: one rotation; every sample between them is that rotation, unchanged.
    const GltfChannel flipped = channel_of({0, 1}, {0, 0, s, s, 0, 0, -s, -s}, false);
    for (float t : {0.1f, 0.5f, 0.9f}) {
        const glm::quat q = gltf_sample_rotation(flipped, t);
        EXPECT_NEAR(q.z, s, 1e-6f) << t;
        EXPECT_NEAR(q.w, s, 1e-6f) << t;
    }
    // Identity to 90 degrees about z: half-way is 45 degrees (slerp, not a straight blend).
    const GltfChannel turn = channel_of({0, 2}, {0, 0, 0, 1, 0, 0, s, s}, false);
    const glm::quat half = gltf_sample_rotation(turn, 1.0f);
    EXPECT_NEAR(half.z, std::sin(0.3926991f), 1e-6f);
    EXPECT_NEAR(half.w, std::cos(0.3926991f), 1e-6f);
    const glm::quat quarter = gltf_sample_rotation(turn, 0.5f);
    EXPECT_NEAR(quarter.z, std::sin(0.19634954f), 1e-6f);
    // Unnormalised keys are normalised; a zero key is the identity.
    const glm::quat scaled = gltf_sample_rotation(channel_of({0}, {0, 0, 0, 4}, false), 0);
    EXPECT_NEAR(scaled.w, 1.0f, 1e-7f);
    const glm::quat zero = gltf_sample_rotation(channel_of({0}, {0, 0, 0, 0}, false), 0);
    EXPECT_EQ(zero.w, 1.0f);
    const GltfChannel step = channel_of({0, 1, 2}, {0, 0, 0, 1, 0, 0, s, s, 0, 0, 1, 0}, true);
    EXPECT_NEAR(gltf_sample_rotation(step, 0.99f).w, 1.0f, 1e-6f);
    EXPECT_NEAR(gltf_sample_rotation(step, 1.0f).w, 1.0f, 1e-6f);  // exactly at key 1: still key 0
    EXPECT_NEAR(gltf_sample_rotation(step, 1.01f).z, s, 1e-6f);
    EXPECT_NEAR(gltf_sample_rotation(step, 2.0f).z, 1.0f, 1e-6f);   // the last key is reached at its time
}

TEST(GltfAnimated, NodeMatricesAndHierarchy) {
    ScratchDir dir;
    // Node 1 (the parent) moves x from 0 to 2; node 0 shows the mesh.
    const std::string moved_up = "[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,3,1]";
    struct Case {
        const char* name;
        std::string nodes;
        int animated_node;
        glm::vec3 first_offset;
        glm::vec3 last_offset;
    };
    const Case cases[] = {
        {"stored matrix under an animated parent", R"([{"mesh":0,"matrix":)" + moved_up + R"(},{"children":[0]}])", 1, {0, 0, 3}, {2, 0, 3}},
        {"matrix of 15 numbers is ignored", R"([{"mesh":0,"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,3]},{"children":[0]}])", 1, {0, 0, 0}, {2, 0, 0}},
        {"animated node drops its matrix", R"([{"mesh":0,"matrix":)" + moved_up + R"(},{"children":[0]}])", 0, {0, 0, 0}, {2, 0, 0}},
        {"parent scale and rotation", R"([{"mesh":0,"translation":[1,0,0]},{"children":[0],"rotation":[0,0,0.7071068,0.7071068],"scale":[2,2,2]}])", 1, {0, 2, 0}, {2, 2, 0}},
    };
    for (const Case& c : cases) {
        GltfDoc doc;
        const int pos = doc.floats(kTriangle, "VEC3");
        const int times = doc.floats({0, 1}, "SCALAR");
        const int values = doc.floats({0, 0, 0, 2, 0, 0}, "VEC3");
        const std::string members =
            mesh_members(pos) + R"(,"nodes":)" + c.nodes + "," + animation(times, values, c.animated_node, "translation");
        AnimatedMesh out;
        std::string error;
        ASSERT_TRUE(read_glb_doc(dir, doc.glb(members), out, 24, error)) << c.name << ": " << error;
        expect_near(out.frames.front()[0], gltf_to_z_up(c.first_offset));
        expect_near(out.frames.back()[0], gltf_to_z_up(c.last_offset));
        EXPECT_EQ(out.frames.size(), 25u) << c.name;
    }
}

TEST(GltfAnimated, Skinning) {
    ScratchDir dir;
    GltfDoc doc;
    const int pos = doc.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // Vertex 0: no weight; vertex 1: fully on joint 0; vertex 2: half on joint 0 and a
    // second influence naming a joint the skin does not have.
    const int joints = doc.add(std::string("\0\0\0\0" "\0\0\0\0" "\0\7\0\0", 12), 5121, 3, "VEC4");
    const int weights = doc.floats({0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.25f, 0, 0}, "VEC4");
    const int times = doc.floats({0, 1}, "SCALAR");
    const int values = doc.floats({0, 0, 0, 0, 4, 0}, "VEC3");
    // The bind pose of joint 0 sits at x = 1: its inverse bind matrix moves x by -1.
    const int inverse_bind = doc.floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1}, "MAT4");
    const std::string members =
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) + R"(,"JOINTS_0":)" +
        std::to_string(joints) + R"(,"WEIGHTS_0":)" + std::to_string(weights) + R"(}}]}],)" +
        R"("nodes":[{"mesh":0,"skin":0,"translation":[0,0,10]},{"translation":[1,0,0]}],)" +
        R"("skins":[{"joints":[1],"inverseBindMatrices":)" + std::to_string(inverse_bind) + "}]," +
        animation(times, values, 1, "translation");
    AnimatedMesh out;
    std::string error;
    ASSERT_TRUE(read_glb_doc(dir, doc.glb(members), out, 24, error)) << error;
    ASSERT_EQ(out.frames.size(), 25u);
    // A skinned vertex ends in root space: W x inverse(W) x joint x inverse bind, so the
    // mesh node's own transform drops out wherever a weight is used.
    // Expected positions are written in the document's Y-up frame.
    const std::vector<glm::vec3>& first = out.frames.front();
    expect_near(first[0], gltf_to_z_up({0, 0, 10}));        // unweighted: moves with the mesh node only
    expect_near(first[1], gltf_to_z_up({0, 0, 0}));         // (1,0,0) one unit left of the joint's bind pose
    expect_near(first[2], gltf_to_z_up({-0.5f, 0.5f, 0}));  // weights summing to 0.5: half of (-1, 1, 0)
    const std::vector<glm::vec3>& last = out.frames.back();
    expect_near(last[0], gltf_to_z_up({0, 0, 10}));
    expect_near(last[1], gltf_to_z_up({0, 4, 0}));
    expect_near(last[2], gltf_to_z_up({-0.5f, 2.5f, 0}));
}

// Overlapping elements let a small file stand for far more keys and vertices than it
// holds (0.75 MB baked 2 GiB of frames): a stride below the element size is refused.
TEST(GltfAnimated, RefusesStrideBelowTheElementSize) {
    ScratchDir dir;
    for (const bool on_positions : {true, false}) {
        GltfDoc doc;
        const int pos = doc.floats(kTriangle, "VEC3");
        const int times = doc.floats({0, 1}, "SCALAR");
        const int values = doc.floats({0, 0, 0, 2, 0, 0}, "VEC3");
        const int target = on_positions ? pos : times;
        std::string& view = doc.views[size_t(target)];
        view.insert(view.size() - 1, on_positions ? R"(,"byteStride":4)" : R"(,"byteStride":2)");
        const std::string members =
            mesh_members(pos) + R"(,"nodes":[{"mesh":0}],)" + animation(times, values, 0, "translation");
        AnimatedMesh out;
        out.fps = 7.0f;
        std::string error;
        EXPECT_FALSE(read_glb_doc(dir, doc.glb(members), out, 24, error));
        const std::string expected = on_positions
                                         ? "glTF accessor 0 has a bufferView byteStride of 4, below its element size 12: "
                                         : "glTF accessor 1 has a bufferView byteStride of 2, below its element size 4: ";
        EXPECT_EQ(error, expected + (dir / "doc.glb").string());
        EXPECT_EQ(out.fps, 7.0f);
    }
}

// A box Blender 3.4 exported (its own Z-up frame, 1 x 2 x 3 along x, y, z, spanning
// [0,1] x [0,2] x [0,3]) stands the same way here, through the reader's static path.
TEST(GltfAnimated, BlenderBoxKeepsItsAxes) {
    AnimatedMesh out;
    std::string error;
    ASSERT_TRUE(read_gltf_animated_mesh(std::string(QH_TEST_DATA_DIR) + "/blender/box_1x2x3.glb", out, 24, &error))
        << error;
    expect_near(out.mesh.bounds_min, {0, 0, 0});
    expect_near(out.mesh.bounds_max, {1, 2, 3});
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames[0], out.mesh.positions);
}

TEST(GltfAnimated, AccessorDecoding) {
    // Six bytes: 1, 2 and 0xFFFF as 16-bit values, read within their own width.
    const std::vector<uint8_t> data = {1, 0, 2, 0, 0xFF, 0xFF};
    const std::vector<GltfBufferView> views = {{0, 6, 0}};
    auto accessor = [](uint32_t component, uint64_t count, const char* type) {
        GltfAccessor a;
        a.buffer_view = 0;
        a.component_type = component;
        a.count = count;
        a.type = type;
        return a;
    };
    const std::vector<GltfAccessor> accessors = {
        accessor(5123, 3, "SCALAR"), accessor(5122, 3, "SCALAR"), accessor(5120, 6, "SCALAR"),
        accessor(5121, 2, "VEC3"),   accessor(5123, 100, "SCALAR"), accessor(5126, 1, "SCALAR"),
    };
    EXPECT_EQ(gltf_read_uints(0, accessors, views, data.data(), data.size()), (std::vector<uint32_t>{1, 2, 65535}));
    EXPECT_EQ(gltf_read_uints(1, accessors, views, data.data(), data.size()), (std::vector<uint32_t>{1, 2, 0xFFFFFFFFu}));
    EXPECT_EQ(gltf_read_uints(2, accessors, views, data.data(), data.size()), (std::vector<uint32_t>{1, 0, 2, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}));
    // A count far beyond the data decodes only the elements that are there.
    EXPECT_EQ(gltf_read_uints(4, accessors, views, data.data(), data.size()).size(), 3u);
    EXPECT_TRUE(gltf_read_uints(9, accessors, views, data.data(), data.size()).empty());

    const std::vector<float> normalised = gltf_read_floats(3, accessors, views, data.data(), data.size());
    ASSERT_EQ(normalised.size(), 6u);
    EXPECT_FLOAT_EQ(normalised[0], 1.0f / 255.0f);
    EXPECT_FLOAT_EQ(normalised[4], 1.0f);
    const std::vector<float> signed_bytes = gltf_read_floats(2, accessors, views, data.data(), data.size());
    EXPECT_FLOAT_EQ(signed_bytes[0], 1.0f / 127.0f);
    EXPECT_FLOAT_EQ(signed_bytes[4], -1.0f / 127.0f);
    const std::vector<float> shorts = gltf_read_floats(0, accessors, views, data.data(), data.size());
    EXPECT_FLOAT_EQ(shorts[2], 1.0f);
    // A float that is not finite decodes as 0.
    const float inf = INFINITY;
    std::vector<uint8_t> float_bytes(4);
    std::memcpy(float_bytes.data(), &inf, 4);
    EXPECT_EQ(gltf_read_floats(5, accessors, {{0, 4, 0}}, float_bytes.data(), 4), std::vector<float>{0.0f});

    // Strided elements: the stride places each element; the last must end inside.
    GltfAccessor strided = accessor(5126, 3, "VEC2");
    const std::vector<GltfBufferView> stride_views = {{4, 0, 12}};
    std::vector<uint8_t> buffer(4 + 12 * 2 + 8);
    EXPECT_EQ(gltf_accessor_element(strided, stride_views, buffer.data(), buffer.size(), 2), buffer.data() + 28);
    EXPECT_EQ(gltf_accessor_element(strided, stride_views, buffer.data(), buffer.size() - 1, 2), nullptr);
    strided.buffer_view = 1;
    EXPECT_EQ(gltf_accessor_element(strided, stride_views, buffer.data(), buffer.size(), 0), nullptr);

    EXPECT_EQ(gltf_type_components("MAT4"), 16u);
    EXPECT_EQ(gltf_type_components("MAT3"), 1u);
}

TEST(GltfAnimated, ContainerAndDocumentRefusals) {
    ScratchDir dir;
    GltfDoc doc;
    const int pos = doc.floats(kTriangle, "VEC3");
    const int two = doc.floats({0, 0, 0, 1, 0, 0}, "VEC3");
    const int none = doc.floats({}, "VEC3");
    const int times = doc.floats({0, 1}, "SCALAR");
    const int values = doc.floats({0, 0, 0, 2, 0, 0}, "VEC3");
    const std::string anim = animation(times, values, 0, "translation");
    struct Case {
        const char* name;
        const char* file;
        std::string bytes;
        std::string message;  // the path of `file` follows it
    };
    const std::string glb = doc.glb(mesh_members(pos));
    const Case cases[] = {
        {"19-byte gltf", "a.gltf", std::string(19, ' '), "glTF/GLB file too short: "},
        {"19-byte glb", "a.glb", glb.substr(0, 19), "glTF/GLB file too short: "},
        {"bad magic", "a.glb", "glTF" + std::string("\x01\0\0\0", 4) + glb.substr(8), "Invalid GLB magic or version (expected glTF v2): "},
        {"no BIN", "a.glb", glb.substr(0, 20 + doc.json(mesh_members(pos)).size() / 4 * 4), "GLB missing JSON or BIN chunk: "},
        {"no POSITION", "a.glb", doc.glb(R"("meshes":[{"primitives":[{"attributes":{"NORMAL":0}}]}])"), "GLB missing POSITION accessor: "},
        {"zero vertices", "a.glb", doc.glb(mesh_members(none)), "GLB mesh contains 0 vertices: "},
        {"two vertices", "a.glb", doc.glb(mesh_members(two)), "GLB contains no valid triangles: "},
        {"node cycle", "a.glb", doc.glb(mesh_members(pos) + R"(,"nodes":[{"mesh":0,"children":[1]},{"children":[2]},{"children":[0]}],)" + anim), "glTF node hierarchy contains a cycle: "},
        {"node its own child", "a.glb", doc.glb(mesh_members(pos) + R"(,"nodes":[{"mesh":0},{"children":[1]}],)" + anim), "glTF node hierarchy contains a cycle: "},
    };
    for (const Case& c : cases) {
        write_file(dir / c.file, c.bytes);
        AnimatedMesh out;
        out.fps = 7;
        std::string error;
        EXPECT_FALSE(read_gltf_animated_mesh(dir / c.file, out, 24, &error)) << c.name;
        EXPECT_EQ(error, c.message + (dir / c.file).string()) << c.name;
        EXPECT_EQ(out.fps, 7.0f) << c.name << ": a failed read must leave the output alone";
    }
    AnimatedMesh out;
    std::string error;
    EXPECT_FALSE(read_gltf_animated_mesh(dir / "missing.glb", out, 24, &error));
    EXPECT_EQ(error, "Unable to open glTF/GLB file: " + (dir / "missing.glb").string());

    // The first mesh lacks POSITION: the whole document is searched and a later mesh's key found.
    const std::string later = R"("meshes":[{"primitives":[{"attributes":{"NORMAL":0}}]},{"primitives":[{"attributes":{"POSITION":)" +
                              std::to_string(pos) + "}}]}]";
    ASSERT_TRUE(read_glb_doc(dir, doc.glb(later), out, 24, error)) << error;
    EXPECT_EQ(out.mesh.positions.size(), 3u);
    // Without indices the vertices are taken in order, not rounded to whole triangles.
    GltfDoc five;
    const int five_pos = five.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0}, "VEC3");
    ASSERT_TRUE(read_glb_doc(dir, five.glb(mesh_members(five_pos)), out, 24, error)) << error;
    EXPECT_EQ(out.mesh.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

TEST(GltfAnimated, ExternalBufferPaths) {
    ScratchDir dir;
    GltfDoc doc;
    const int pos = doc.floats(kTriangle, "VEC3");
    auto gltf_with_uri = [&](const std::string& buffer_member) {
        std::string json = doc.json(mesh_members(pos));
        return test::replace_all(json, R"("buffers":[{"byteLength":)" + std::to_string(doc.bin.size()) + "}]",
                                 R"("buffers":[{"byteLength":)" + std::to_string(doc.bin.size()) + buffer_member + "}]");
    };
    std::filesystem::create_directories(dir / "assets/sub");
    write_file(dir / "assets/mesh.bin", doc.bin);
    write_file(dir / "assets/sub/mesh.bin", doc.bin);
    write_file(dir / "assets/empty.bin", "");
    write_file(dir / "outside.bin", doc.bin);
    const std::string refused = "glTF buffer URI must be a relative path inside the file's folder: ";
    struct Case {
        const char* name;
        std::string buffer_member;
        std::string message;  // empty: must read
        std::string message_path;
    };
    const std::string file = (dir / "assets/doc.gltf").string();
    const Case cases[] = {
        {"beside the file", R"(,"uri":"mesh.bin")", "", ""},
        {"in a subfolder", R"(,"uri":"sub/mesh.bin")", "", ""},
        {"no uri", "", "glTF missing external .bin buffer URI: ", file},
        {"empty uri", R"(,"uri":"")", "glTF missing external .bin buffer URI: ", file},
        {"absolute", R"(,"uri":")" + (dir / "outside.bin").string() + "\"", refused, file},
        {"parent folder", R"(,"uri":"../outside.bin")", refused, file},
        {"parent inside the path", R"(,"uri":"sub/../../outside.bin")", refused, file},
        {"backslash parent", R"(,"uri":"..\\outside.bin")", refused, file},
        {"drive letter", R"(,"uri":"C:/outside.bin")", refused, file},
        {"missing buffer", R"(,"uri":"nothing.bin")", "Unable to open glTF binary buffer: ", (dir / "assets/nothing.bin").string()},
        {"folder as buffer", R"(,"uri":"sub")", "Unable to open glTF binary buffer: ", (dir / "assets/sub").string()},
        {"empty buffer", R"(,"uri":"empty.bin")", "Empty glTF binary buffer: ", (dir / "assets/empty.bin").string()},
    };
    for (const Case& c : cases) {
        write_file(dir / "assets/doc.gltf", gltf_with_uri(c.buffer_member));
        AnimatedMesh out;
        std::string error;
        const bool ok = read_gltf_animated_mesh(dir / "assets/doc.gltf", out, 24, &error);
        if (c.message.empty()) {
            ASSERT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(out.mesh.positions[1], glm::vec3(1, 0, 0)) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(error, c.message + c.message_path) << c.name;
        }
    }
}

TEST(GltfAnimated, RefusesBakesBeyondMemoryCap) {
    // 750,000 vertices as normalised bytes (2.25 MB) baked into 240 frames would take
    // over 2 GiB of positions.
    ScratchDir dir;
    GltfDoc doc;
    const size_t vertex_count = 750000;
    const int pos = doc.add(std::string(vertex_count * 3, '\x40'), 5121, vertex_count, "VEC3");
    const int times = doc.floats({0, 10}, "SCALAR");
    const int values = doc.floats({0, 0, 0, 2, 0, 0}, "VEC3");
    AnimatedMesh out;
    std::string error;
    EXPECT_FALSE(read_glb_doc(dir, doc.glb(mesh_members(pos) + R"(,"nodes":[{"mesh":0}],)" + animation(times, values, 0, "translation")), out, 24, error));
    EXPECT_EQ(error, "glTF animation bake exceeds the 2 GiB memory limit: " + (dir / "doc.glb").string());
}

TEST(GltfAnimated, RefusesChannelsThatMultiplyOneAccessor) {
    // 2100 channels all naming one 8192-key accessor: 140 MB of decoded keys from a
    // file of about 200 kB.
    ScratchDir dir;
    GltfDoc doc;
    const int pos = doc.floats(kTriangle, "VEC3");
    std::vector<float> keys(8192);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = float(i);
    const int times = doc.floats(keys, "SCALAR");
    std::string channels;
    for (int i = 0; i < 2100; ++i) channels += std::string(i ? "," : "") + R"({"sampler":0,"target":{"node":0,"path":"scale"}})";
    const std::string members = mesh_members(pos) + R"(,"nodes":[{"mesh":0}],"animations":[{"samplers":[{"input":)" +
                                std::to_string(times) + R"(,"output":)" + std::to_string(times) + R"(}],"channels":[)" +
                                channels + "]}]";
    AnimatedMesh out;
    std::string error;
    EXPECT_FALSE(read_glb_doc(dir, doc.glb(members), out, 24, error));
    EXPECT_EQ(error, "glTF animation data exceeds the memory limit: " + (dir / "doc.glb").string());
}

// The Blender fixtures: a bar of 20 vertices skinned to two bones, the armature object
// moving and turned, bones rotating; exported as GLB and as .gltf with a .bin. Blender's
// own evaluated world positions for frames 1..25 are recorded beside them.
void check_against_blender(const std::filesystem::path& file) {
    const std::string dir = std::string(QH_TEST_DATA_DIR) + "/blender/";
    const test::RecordedFrames recorded = test::read_recorded(dir + "skinned_bar.expected");
    ASSERT_EQ(recorded.positions.size(), 25u);
    AnimatedMesh out;
    std::string error;
    ASSERT_TRUE(read_gltf_animated_mesh(file, out, 24.0f, &error)) << error;
    const size_t vertex_count = out.mesh.positions.size();
    ASSERT_EQ(vertex_count * 3, recorded.positions[0].size());
    EXPECT_EQ(int(out.mesh.indices.size() / 3), recorded.triangles);
    // Keys run from 1/24 s to 25/24 s; the bake starts at 0 and spans 25/24 s.
    EXPECT_NEAR(out.duration, 25.0f / 24.0f, 1e-6f);

    // The exporter orders vertices its own way: match them once on Blender's frame 1.
    std::vector<size_t> blender_index(vertex_count);
    const std::vector<float>& first = recorded.positions[0];
    for (size_t v = 0; v < vertex_count; ++v) {
        float best = 1e30f;
        for (size_t b = 0; b < vertex_count; ++b) {
            const float d = glm::distance(out.frames[0][v], glm::vec3(first[3 * b], first[3 * b + 1], first[3 * b + 2]));
            if (d < best) {
                best = d;
                blender_index[v] = b;
            }
        }
        ASSERT_LT(best, 1e-4f) << "vertex " << v << " has no partner in Blender's frame 1";
    }
    // Each recorded frame is compared with the bake sampled at the frame's key time;
    // the last key sits at the very end, where playback wraps, so it is the last frame.
    float worst = 0.0f;
    for (size_t f = 0; f < recorded.positions.size(); ++f) {
        TriangleMesh sampled;
        out.sample(recorded.frame_times[f], sampled);
        if (f + 1 == recorded.positions.size()) sampled.positions = out.frames.back();
        for (size_t v = 0; v < vertex_count; ++v) {
            const size_t b = blender_index[v];
            const glm::vec3 expected(recorded.positions[f][3 * b], recorded.positions[f][3 * b + 1], recorded.positions[f][3 * b + 2]);
            worst = std::max(worst, glm::distance(sampled.positions[v], expected));
        }
    }
    EXPECT_LT(worst, 1e-5f) << "largest distance to Blender's positions";
}

TEST(GltfAnimated, ReadsBlenderSkinnedGlb) {
    check_against_blender(std::string(QH_TEST_DATA_DIR) + "/blender/skinned_bar.glb");
}

TEST(GltfAnimated, ReadsBlenderSkinnedGltfWithBin) {
    check_against_blender(std::string(QH_TEST_DATA_DIR) + "/blender/skinned_bar.gltf");
}

}  // namespace
}  // namespace qh::io
