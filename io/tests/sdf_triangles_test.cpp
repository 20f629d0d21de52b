#include <gtest/gtest.h>

#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "io/mesh/sdf_triangles.h"

namespace qh::io {
namespace {

// A bad index triple is skipped while its vertex (and an unused one) still widen the
// bounds; positions go through the transform.
TEST(GatherSdfTriangles, BadTriplesAreSkippedButEveryVertexWidensTheBounds) {
    TriangleMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    mesh.indices = {0, 1, 2, 0, 1, 9, 2, 1, 0, 7};  // second triple bad, trailing index ignored
    const glm::mat4 move = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    std::vector<SdfTriangle> out = {SdfTriangle{}};
    glm::vec3 lo, hi;
    gather_sdf_triangles(mesh, move, out, lo, hi);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].v1, glm::vec3(2.0f, 2.0f, 3.0f));
    EXPECT_EQ(out[1].v0, glm::vec3(1.0f, 3.0f, 3.0f));
    EXPECT_EQ(out[1].pad0, 0.0f);
    EXPECT_EQ(lo, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(hi, glm::vec3(6.0f, 7.0f, 8.0f));  // the vertex no triangle uses
}

// A NaN or infinite position neither widens the bounds nor makes a triangle; a mesh
// of nothing else counts as empty.
TEST(GatherSdfTriangles, NonFinitePositionsAreLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    TriangleMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}, {0, 0, inf}};
    mesh.indices = {0, 1, 2, 0, 3, 2, 4, 1, 2};
    std::vector<SdfTriangle> out;
    glm::vec3 lo, hi;
    gather_sdf_triangles(mesh, glm::mat4(1.0f), out, lo, hi);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].v2, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(lo, glm::vec3(0.0f));
    EXPECT_EQ(hi, glm::vec3(1.0f, 1.0f, 0.0f));

    // A NaN transform leaves nothing finite.
    glm::mat4 poisoned(1.0f);
    poisoned[3][0] = nan;
    gather_sdf_triangles(mesh, poisoned, out, lo, hi);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(lo, glm::vec3(0.0f));
    EXPECT_EQ(hi, glm::vec3(0.0f));
}

TEST(GatherSdfTriangles, EmptyMeshesGiveNothingAndZeroBounds) {
    TriangleMesh no_positions;
    no_positions.indices = {0, 1, 2};
    TriangleMesh two_indices;
    two_indices.positions = {{1, 1, 1}, {2, 2, 2}};
    two_indices.indices = {0, 1};
    for (const TriangleMesh& mesh : {no_positions, two_indices, TriangleMesh{}}) {
        std::vector<SdfTriangle> out(3);
        glm::vec3 lo(9.0f), hi(9.0f);
        gather_sdf_triangles(mesh, glm::mat4(1.0f), out, lo, hi);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(lo, glm::vec3(0.0f));
        EXPECT_EQ(hi, glm::vec3(0.0f));
    }
}

}  // namespace
}  // namespace qh::io
