#pragma once
// The push block of the mesh signed-distance pass (grid/mesh_to_sdf.comp). GLSL twin:
// shaders/include/mesh_sdf_push.glsl (offsets checked against the compiled shader by
// the block layout test). The triangle records it reads are io::SdfTriangle.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

struct MeshSdfPush {
    uint64_t triangles = 0;       // device address of triangle_count SdfTriangle records
    uint64_t sdf = 0;             // device address of grid_size^3 f32 samples
    float sdf_origin[3] = {};     // world position of sample (0, 0, 0)
    float sdf_voxel = 0.0f;       // sample spacing
    uint32_t grid_size = 0;       // samples per axis
    uint32_t triangle_count = 0;  // records to read
};

static_assert(sizeof(MeshSdfPush) == 40);
static_assert(offsetof(MeshSdfPush, sdf) == 8);
static_assert(offsetof(MeshSdfPush, sdf_origin) == 16);
static_assert(offsetof(MeshSdfPush, sdf_voxel) == 28);
static_assert(offsetof(MeshSdfPush, grid_size) == 32);
static_assert(offsetof(MeshSdfPush, triangle_count) == 36);

}  // namespace qh::sim
