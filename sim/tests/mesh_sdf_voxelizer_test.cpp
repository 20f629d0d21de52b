#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/grid/mesh_sdf_voxelizer.h"

namespace qh::sim {
namespace {

TEST(MeshSdfBoxFit, CubeAroundTheWidenedBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        glm::vec3 lo, hi;
        float margin;
        glm::vec3 origin;
        float voxel;
    };
    const Case cases[] = {
        // A flat 2 x 2 quad at z = 1: widened to (-1.2,-1.2,0.8)..(1.2,1.2,1.2), E = 2.4.
        {"flat quad", {-1, -1, 1}, {1, 1, 1}, 0.2f, {-1.2f, -1.2f, -0.2f}, 2.4f / 64.0f},
        // A point: every edge becomes 0.25.
        {"point", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 0.0f, {0.375f, 0.375f, 0.375f}, 0.25f / 64.0f},
        // A negative margin counts as 0, and so does NaN.
        {"negative margin", {0, 0, 0}, {2, 1, 1}, -0.5f, {0.0f, -0.5f, -0.5f}, 2.0f / 64.0f},
        {"NaN margin", {0, 0, 0}, {2, 1, 1}, nan, {0.0f, -0.5f, -0.5f}, 2.0f / 64.0f},
    };
    for (const Case& c : cases) {
        const MeshSdfBox box = fit_mesh_sdf_box(c.lo, c.hi, c.margin);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(box.origin[a], c.origin[a], 1e-6f) << c.name << " axis " << a;
        EXPECT_NEAR(box.voxel, c.voxel, 1e-7f) << c.name;
    }
}

}  // namespace
}  // namespace qh::sim
