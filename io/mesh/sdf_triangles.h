#pragma once
// The triangles of a mesh in world space, as the mesh signed-distance voxeliser
// uploads them: one 48-byte record per triangle (three vertices, each padded to 16
// bytes so that a shader reads them as vec3 members of a std430 struct).

#include <cstddef>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "io/mesh/mesh.h"

namespace qh::io {

struct SdfTriangle {
    glm::vec3 v0{0.0f};
    float pad0 = 0.0f;
    glm::vec3 v1{0.0f};
    float pad1 = 0.0f;
    glm::vec3 v2{0.0f};
    float pad2 = 0.0f;
};
static_assert(sizeof(SdfTriangle) == 48);
static_assert(offsetof(SdfTriangle, v0) == 0);
static_assert(offsetof(SdfTriangle, pad0) == 12);
static_assert(offsetof(SdfTriangle, v1) == 16);
static_assert(offsetof(SdfTriangle, pad1) == 28);
static_assert(offsetof(SdfTriangle, v2) == 32);
static_assert(offsetof(SdfTriangle, pad2) == 44);

// Every position transformed by `transform` (column-major model matrix, the fourth
// row ignored) widens [bounds_min, bounds_max], whether a triangle uses it or not;
// every index triple whose three indices lie below the vertex count becomes one
// record, in order (others are skipped). A position that is not finite after the
// transform widens nothing, and a triple that uses it is skipped. A mesh without
// (finite) positions or with fewer than three indices gives no records and bounds
// (0, 0, 0).
void gather_sdf_triangles(const TriangleMesh& mesh, const glm::mat4& transform, std::vector<SdfTriangle>& out,
                          glm::vec3& bounds_min, glm::vec3& bounds_max);

}  // namespace qh::io
