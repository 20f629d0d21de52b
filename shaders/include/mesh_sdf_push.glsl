// The mesh signed-distance pass: its push block and the triangle records it reads.
// Host twins: sim/grid/mesh_sdf_push.h (MeshSdfPush) and io/mesh/sdf_triangles.h (SdfTriangle).
#ifndef QH_MESH_SDF_PUSH_GLSL
#define QH_MESH_SDF_PUSH_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

// 48 bytes: three world-space vertices, each padded to 16 bytes (pads are 0).
struct SdfTriangle {
    vec3 v0;     // 0
    float pad0;  // 12
    vec3 v1;     // 16
    float pad1;  // 28
    vec3 v2;     // 32
    float pad2;  // 44
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer SdfTriangleBuf { SdfTriangle t[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) writeonly buffer SdfGridBuf { float v[]; };

layout(push_constant, std430) uniform MeshSdfPush {
    SdfTriangleBuf triangles;  // 0
    SdfGridBuf sdf;            // 8
    vec3 sdf_origin;           // 16
    float sdf_voxel;           // 28
    uint grid_size;            // 32
    uint triangle_count;       // 36
} pc;

#endif
