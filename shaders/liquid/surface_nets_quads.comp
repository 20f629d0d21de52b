#version 460
// Surface nets, quad pass: one workgroup per active brick, one invocation per voxel
// v. For each axis a whose edge from v to v + e_a changes the sign of mesh_phi, the
// four cells around that edge (lower corners v, v - e_b, v - e_c, v - e_b - e_c)
// give one quad, two triangles, counter-clockwise seen from outside the liquid.
// A quad is written whole or not at all: never when one of its cells has no vertex
// (no brick, or refused for vertex room), never beyond max_indices (counted in
// word 3).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_SURFACE_NETS
#include "surface_mesher.glsl"

layout(local_size_x = 128) in;

uint cell_vertex(AtlasHeaderBuf h, U32Buf cell_map, ivec3 c) {
    int e = voxel_element(h, c);
    return e < 0 ? MESH_NO_VERTEX : cell_map.v[e];
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    SurfaceMesherParams params = pc.params;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uvec3 cell = UVec4Buf(h.brick_info_addr).v[slot].xyz;
    U32Buf cell_map = U32Buf(params.cell_map_addr);
    const ivec3 steps[3] = ivec3[3](ivec3(1, 0, 0), ivec3(0, 1, 0), ivec3(0, 0, 1));
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        ivec3 v = ivec3(cell * 8u + morton_decode_brick(local));
        bool inside = mesh_phi(h, pc.levelset_ping, v) < 0.0;
        for (int a = 0; a < 3; ++a) {
            if ((mesh_phi(h, pc.levelset_ping, v + steps[a]) < 0.0) == inside) continue;
            ivec3 eb = steps[(a + 1) % 3], ec = steps[(a + 2) % 3];
            // Counter-clockwise seen from +a (e_b x e_c = e_a).
            uint q[4] = uint[4](cell_vertex(h, cell_map, v - eb - ec), cell_vertex(h, cell_map, v - ec),
                                cell_vertex(h, cell_map, v), cell_vertex(h, cell_map, v - eb));
            if (q[0] == MESH_NO_VERTEX || q[1] == MESH_NO_VERTEX || q[2] == MESH_NO_VERTEX ||
                q[3] == MESH_NO_VERTEX) {
                continue;
            }
            if (!inside) {  // the outside is at -a: reverse
                uint t = q[1];
                q[1] = q[3];
                q[3] = t;
            }
            uint first;
            if (!take_below(U32Buf(params.counters_addr), MESH_COUNTER_INDICES, 6u, params.max_indices, first)) {
                atomicAdd(U32Buf(params.counters_addr).v[MESH_COUNTER_REFUSED_QUADS], 1u);
                continue;
            }
            U32Buf indices = U32Buf(params.index_addr);
            indices.v[first + 0u] = q[0];
            indices.v[first + 1u] = q[1];
            indices.v[first + 2u] = q[2];
            indices.v[first + 3u] = q[0];
            indices.v[first + 4u] = q[2];
            indices.v[first + 5u] = q[3];
        }
    }
}
