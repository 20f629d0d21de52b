/*
 * Checks TriangleMesh::recompute_normals, AnimatedMesh::sample and lowercase_extension.
 * recompute_normals builds area-weighted vertex normals with a +z fallback and always refreshes
 * the bounds. It keeps the existing normals only when not forced and their count matches the
 * positions. sample wraps the time into the duration, blends the two neighbouring frames and
 * recomputes the normals and bounds. It falls back to the rest positions when a frame's size does
 * not match. The sampling tests share a two-frame triangle lifted from z = 0 to z = 2 over one
 * second.
 */
#include "io/mesh/mesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qh::io {
namespace {

// Compares component by component with an absolute tolerance.
void expect_vec(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TriangleMesh unit_triangle() {
    TriangleMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.indices = {0, 1, 2};
    return mesh;
}

// With no positions the stale normal is dropped, the bounds reset to zero even though bounds_min
// held 5, and the dangling indices are left as they were.
TEST(TriangleMesh, EmptyMeshGetsZeroBoundsAndNoNormals) {
    TriangleMesh mesh;
    mesh.indices = {0, 1, 2};
    mesh.normals = {{1, 0, 0}};
    mesh.bounds_min = {5, 5, 5};
    mesh.recompute_normals(true);
    EXPECT_TRUE(mesh.normals.empty());
    EXPECT_EQ(mesh.indices.size(), 3u);
    expect_vec(mesh.bounds_min, {0, 0, 0});
    expect_vec(mesh.bounds_max, {0, 0, 0});
}

TEST(TriangleMesh, SingleTriangleNormalsAndBounds) {
    TriangleMesh mesh = unit_triangle();
    mesh.recompute_normals(true);
    ASSERT_EQ(mesh.normals.size(), 3u);
    // The cross product of (1,0,0) and (0,1,0) is +z for every corner.
    for (const glm::vec3& n : mesh.normals) expect_vec(n, {0, 0, 1});
    expect_vec(mesh.bounds_min, {0, 0, 0});
    expect_vec(mesh.bounds_max, {1, 1, 0});
}

TEST(TriangleMesh, UnusableTrianglesContributeNothing) {
    // Vertices 0-2 form a real triangle facing -z (clockwise seen from +z). Triangle
    // (3, 4, 5) is degenerate (collinear), (0, 1, 6) names the vertex count, and the
    // trailing index 0 does not complete a triangle.
    TriangleMesh mesh;
    mesh.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 5}, {1, 1, 5}, {2, 2, 5}};
    mesh.indices = {0, 1, 2, 3, 4, 5, 0, 1, 6, 0};
    mesh.recompute_normals(true);
    ASSERT_EQ(mesh.normals.size(), 6u);
    for (int i = 0; i < 3; ++i) expect_vec(mesh.normals[i], {0, 0, -1});
    // Vertices 3 to 5 only touch the collinear triangle and the triangle naming the missing vertex
    // 6, so they get the +z fallback.
    for (int i = 3; i < 6; ++i) expect_vec(mesh.normals[i], {0, 0, 1});  // fallback
}

TEST(TriangleMesh, NormalsAreAreaWeighted) {
    // Vertex 0 is shared by a large triangle facing +z and a small one facing +x.
    TriangleMesh mesh;
    mesh.positions = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh.indices = {0, 1, 2, 0, 3, 4};
    mesh.recompute_normals(true);
    // The unnormalised cross products are (0,0,16) for the large triangle and (1,0,0) for the
    // small one. Their lengths are twice the areas, so the sum (1,0,16) over sqrt(257) is the
    // area-weighted normal.
    expect_vec(mesh.normals[0], glm::vec3(1, 0, 16) / std::sqrt(257.0f));
}

TEST(TriangleMesh, KeepsNormalsOnlyWhenNotForcedAndCountsMatch) {
    TriangleMesh mesh = unit_triangle();
    mesh.normals = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};  // wrong on purpose
    mesh.positions[1].x = 3;
    // Not forced and three normals for three positions, so the wrong normals stay while the bounds
    // still pick up the moved x = 3.
    mesh.recompute_normals(false);
    expect_vec(mesh.normals[0], {1, 0, 0});
    expect_vec(mesh.bounds_max, {3, 1, 0});

    mesh.normals.pop_back();
    // Two normals for three positions no longer match, so they are recomputed even without force.
    mesh.recompute_normals(false);
    ASSERT_EQ(mesh.normals.size(), 3u);
    expect_vec(mesh.normals[0], {0, 0, 1});
}

AnimatedMesh two_frame_animation() {
    AnimatedMesh anim;
    anim.mesh = unit_triangle();
    anim.frames = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}};
    anim.frame_times = {0.0f, 1.0f};
    anim.duration = 1.0f;
    return anim;
}

TEST(AnimatedMesh, SampleWrapsAndBlends) {
    const AnimatedMesh anim = two_frame_animation();
    struct Case {
        float t;
        float z;
    };
    // The expected z shows the wrap: 1.25 becomes 0.25, giving z = 0.5; -3 and 1.0 land on time 0;
    // NaN and infinity give frame 0; 0.5 blends halfway to z = 1.
    const Case cases[] = {
        {0.5f, 1.0f}, {-3.0f, 0.0f}, {1.0f, 0.0f}, {1.25f, 0.5f}, {0.0f, 0.0f},
        {NAN, 0.0f},  {INFINITY, 0.0f},
    };
    for (const Case& c : cases) {
        TriangleMesh out;
        anim.sample(c.t, out);
        ASSERT_EQ(out.positions.size(), 3u) << c.t;
        EXPECT_NEAR(out.positions[1].z, c.z, 1e-6f) << "t = " << c.t;
        EXPECT_NEAR(out.positions[1].x, 1.0f, 1e-6f) << "t = " << c.t;
        expect_vec(out.normals[0], {0, 0, 1});
        // The bounds follow the sampled positions, not the rest mesh.
        EXPECT_NEAR(out.bounds_max.z, c.z, 1e-6f);
    }
}

TEST(AnimatedMesh, CloseFramePairGivesEarlierFrame) {
    AnimatedMesh anim = two_frame_animation();
    anim.frames.push_back({{0, 0, 9}, {1, 0, 9}, {0, 1, 9}});
    anim.frame_times = {0.0f, 0.5f, 0.5000005f};
    anim.duration = 1.0f;
    TriangleMesh out;
    // Between two frames only 5e-7 apart, the result is the earlier frame (z = 2) instead of a
    // blend toward z = 9.
    anim.sample(0.5000003f, out);
    EXPECT_NEAR(out.positions[0].z, 2.0f, 1e-6f);
}

TEST(AnimatedMesh, SingleFrameAndMismatchedFrames) {
    AnimatedMesh anim;
    anim.mesh = unit_triangle();
    anim.mesh.normals = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    anim.frames = {{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}}};
    anim.frame_times = {0.0f};
    TriangleMesh out;
    // A single frame is returned for any time, and the rest mesh's matching but wrong normals are
    // recomputed.
    anim.sample(7.0f, out);
    expect_vec(out.positions[1], {2, 0, 1});
    expect_vec(out.normals[1], {0, 0, 1});  // recomputed

    AnimatedMesh mismatched = two_frame_animation();
    // A frame with two positions against three rest positions makes sample use the rest positions,
    // including the moved third vertex, and take the bounds from them.
    mismatched.frames[1].pop_back();
    mismatched.mesh.positions[2] = {0, 3, 0};
    mismatched.sample(0.5f, out);
    expect_vec(out.positions[2], {0, 3, 0});  // rest positions
    expect_vec(out.bounds_max, {1, 3, 0});
}

TEST(AnimatedMesh, SampleIntoItsOwnMeshAndWithoutTimes) {
    AnimatedMesh anim = two_frame_animation();
    // Sampling may write into the animation's own rest mesh; at 0.5 it gets z = 1.
    anim.sample(0.5f, anim.mesh);
    EXPECT_NEAR(anim.mesh.positions[0].z, 1.0f, 1e-6f);

    // Frames without matching times are never read past the times that exist.
    AnimatedMesh untimed = two_frame_animation();
    // With no frame times only frame 0 (z = 0) is used, and normals are still produced.
    untimed.frame_times.clear();
    TriangleMesh out;
    untimed.sample(0.5f, out);
    EXPECT_NEAR(out.positions[0].z, 0.0f, 1e-6f);
    EXPECT_EQ(out.normals.size(), 3u);
}

TEST(MeshExtension, LowercaseExtensionRules) {
    struct Case {
        const char* path;
        const char* ext;
    };
    const Case cases[] = {
        {"Mesh.OBJ", ".obj"},       {"dir/scene.GlTf", ".gltf"}, {"a.b.ABC", ".abc"},
        {"noext", ""},              {".obj", ""},                {"dir.d/file", ""},
        {"dir\\file.GLB", ".glb"},  {"dir/..", ""},              {".", ""},
        {"trailing.", "."},         {"/abs/x.Ä", ".Ä"},
    };
    // Only the final path component's last dot counts. A name starting with a dot has no
    // extension, a dot in a folder name is ignored, "." and ".." give nothing, a trailing dot
    // gives ".", and only ASCII letters are lowered (Ä stays).
    for (const Case& c : cases) EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
}

}  // namespace
}  // namespace qh::io
