#pragma once
// The push blocks of the mesh signed-distance passes (grid/mesh_to_sdf.comp and
// grid/mesh_sdf_resample.comp). GLSL twins: shaders/include/mesh_sdf_push.glsl and
// shaders/include/mesh_sdf_resample_push.glsl (offsets checked against the compiled
// shaders by the block layout test). The triangle records the first reads are
// io::SdfTriangle.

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

struct MeshSdfResamplePush {
    uint64_t shape_sdf = 0;          // device address of the grid in the shape frame
    uint64_t sdf = 0;                // device address of the world-axis grid written
    float world_to_shape[3][4] = {};  // rows of the rigid map from world to shape frame
    float sdf_origin[3] = {};        // world position of sample (0, 0, 0)
    float sdf_voxel = 0.0f;
    float shape_origin[3] = {};      // shape-frame position of shape sample (0, 0, 0)
    float shape_voxel = 0.0f;
    uint32_t grid_size = 0;          // samples per axis of both grids
    uint32_t pad0 = 0, pad1 = 0, pad2 = 0;
};

static_assert(sizeof(MeshSdfResamplePush) == 112);
static_assert(offsetof(MeshSdfResamplePush, sdf) == 8);
static_assert(offsetof(MeshSdfResamplePush, world_to_shape) == 16);
static_assert(offsetof(MeshSdfResamplePush, sdf_origin) == 64);
static_assert(offsetof(MeshSdfResamplePush, sdf_voxel) == 76);
static_assert(offsetof(MeshSdfResamplePush, shape_origin) == 80);
static_assert(offsetof(MeshSdfResamplePush, shape_voxel) == 92);
static_assert(offsetof(MeshSdfResamplePush, grid_size) == 96);

}  // namespace qh::sim
