// Records of the surface mesher. Host twin: sim/surface_mesher_push.h. A shader
// defines QH_PUSH_SURFACE_NETS or QH_PUSH_SURFACE_NETS_FINALIZE before including
// this file.
#ifndef QH_SURFACE_MESHER_GLSL
#define QH_SURFACE_MESHER_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

#include "levelset.glsl"

// 32 bytes: position (world), |u| near the vertex, unit normal (out of the
// liquid), a reserved float (0).
struct SurfaceVertex {
    float px, py, pz;  // 0
    float speed;       // 12
    float nx, ny, nz;  // 16
    float reserved;    // 28
};
layout(buffer_reference, std430, buffer_reference_align = 4) buffer SurfaceVertexBuf { SurfaceVertex v[]; };

layout(buffer_reference, std430, buffer_reference_align = 8) buffer SurfaceMesherParams {
    uint64_t vertex_addr;     // 0
    uint64_t index_addr;      // 8
    uint64_t cell_map_addr;   // 16
    uint64_t counters_addr;   // 24
    uint64_t draw_args_addr;  // 32
    uint max_vertices;        // 40
    uint max_indices;         // 44
};

const uint MESH_NO_VERTEX = 0xFFFFFFFFu;
const uint MESH_COUNTER_VERTICES = 0u;
const uint MESH_COUNTER_INDICES = 1u;
const uint MESH_COUNTER_REFUSED_CELLS = 2u;
const uint MESH_COUNTER_REFUSED_QUADS = 3u;

// The level set the mesher contours: the liquid's, cut by the domain box shrunk by
// one voxel (positive on the outermost voxel layer), so that liquid against a wall
// or the floor still gives a closed surface, one voxel inside the box. Voxels
// without a brick are outside.
float mesh_phi(AtlasHeaderBuf h, uint levelset_ping, ivec3 v) {
    vec3 n = vec3(h.dims * 8u);
    vec3 c = vec3(v) + 0.5;
    vec3 d = max(vec3(1.0) - c, c - (n - 1.0));
    float box = max(d.x, max(d.y, d.z)) * h.voxel_size;
    return max(levelset_at_voxel(h, levelset_ping, v), box);
}

// Takes `amount` from a counter that must not pass `limit`; false (nothing taken)
// when it would.
bool take_below(U32Buf counters, uint word, uint amount, uint limit, out uint first) {
    uint seen = atomicAdd(counters.v[word], 0u);
    while (seen <= limit && limit - seen >= amount) {
        uint before = atomicCompSwap(counters.v[word], seen, seen + amount);
        if (before == seen) {
            first = seen;
            return true;
        }
        seen = before;
    }
    first = 0u;
    return false;
}

#if defined(QH_PUSH_SURFACE_NETS)
layout(push_constant, std430) uniform SurfaceNetsPush {
    AtlasHeaderBuf atlas;         // 0
    SurfaceMesherParams params;   // 8
    uint velocity_ping;           // 16
    uint levelset_ping;           // 20
} pc;
#elif defined(QH_PUSH_SURFACE_NETS_FINALIZE)
layout(push_constant, std430) uniform SurfaceNetsFinalizePush {
    SurfaceMesherParams params;  // 0
} pc;
#endif

#endif
