// The mesh signed-distance resampling pass: its push block. Host twin:
// sim/grid/mesh_sdf_push.h (MeshSdfResamplePush).
#ifndef QH_MESH_SDF_RESAMPLE_PUSH_GLSL
#define QH_MESH_SDF_RESAMPLE_PUSH_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer SdfShapeGridBuf { float v[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) writeonly buffer SdfWorldGridBuf { float v[]; };

layout(push_constant, std430) uniform MeshSdfResamplePush {
    SdfShapeGridBuf shape_sdf;  // 0: grid_size^3 samples in the mesh's own frame
    SdfWorldGridBuf sdf;        // 8: grid_size^3 samples, world axes
    vec4 world_to_shape[3];     // 16: rows of the rigid map from world to the shape frame
    vec3 sdf_origin;            // 64: world position of sample (0, 0, 0)
    float sdf_voxel;            // 76
    vec3 shape_origin;          // 80: shape-frame position of shape sample (0, 0, 0)
    float shape_voxel;          // 92
    uint grid_size;             // 96
    uint pad0;                  // 100
    uint pad1;                  // 104
    uint pad2;                  // 108
} pc;

#endif
