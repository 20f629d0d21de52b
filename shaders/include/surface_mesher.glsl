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

// The level set the mesher contours: the liquid's inside the grid (voxels without a
// brick are outside), and beyond the grid the mirror of the nearest voxel's value,
// made non-negative: liquid touching a wall, the floor or the top of the box crosses
// zero exactly on the wall (halfway between the mirrored centres), so the surface
// closes there instead of one voxel inside, and no liquid lies beyond the box.
float mesh_phi(AtlasHeaderBuf h, uint levelset_ping, ivec3 v) {
    ivec3 n = ivec3(h.dims * 8u);
    ivec3 inside = clamp(v, ivec3(0), n - 1);
    float phi = levelset_at_voxel(h, levelset_ping, inside);
    if (inside == v) return phi;
    return max(abs(phi), 1e-6 * h.voxel_size);
}

// Cells: the cube between the centres of voxel c and c + (1, 1, 1), c from -1 to
// n - 1 on each axis. A cell with c >= 0 keeps its vertex in cell_map at the element
// of voxel c. A border cell (some coordinate -1, below the first voxel layer) keeps it
// in the border map that follows cell_map (max_bricks x 2048 bytes in): 243 words per
// slot, 81 for each axis a, filed under the lowest axis at -1 and the brick of the
// voxel max(c, 0), at the cell's other two coordinates within that brick (-1 .. 7).
const uint MESH_BORDER_WORDS_PER_SLOT = 243u;

int mesh_border_index(AtlasHeaderBuf h, ivec3 c) {
    int a = c.x < 0 ? 0 : (c.y < 0 ? 1 : 2);
    ivec3 owner = max(c, ivec3(0));
    int slot = brick_slot(h, owner >> 3);
    if (slot < 0) return -1;
    ivec3 local = c - ((owner >> 3) << 3);
    int b = (a + 1) % 3, d = (a + 2) % 3;
    return slot * int(MESH_BORDER_WORDS_PER_SLOT) + a * 81 + (local[b] + 1) * 9 + (local[d] + 1);
}

U32Buf mesh_border_map(AtlasHeaderBuf h, SurfaceMesherParams params) {
    return U32Buf(params.cell_map_addr + uint64_t(h.max_bricks) * 2048ul);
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
