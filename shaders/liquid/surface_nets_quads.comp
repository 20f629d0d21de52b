#version 460
// Surface nets, quad pass: one workgroup per active brick, one invocation per voxel
// v. For each axis a whose edge from v to v + e_a (and, on the grid's first layer
// along a, from v - e_a to v) changes the sign of mesh_phi, the
// four cells around that edge (lower corners v, v - e_b, v - e_c, v - e_b - e_c)
// give one quad, two triangles, counter-clockwise seen from outside the liquid.
// A quad is written whole or not at all: never when one of its cells has no vertex
// (no brick, or refused for vertex room), never beyond max_indices (counted in
// word 3).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_SURFACE_NETS
#include "surface_mesher.glsl"

layout(local_size_x = 128) in;

uint cell_vertex(AtlasHeaderBuf h, SurfaceMesherParams params, ivec3 c) {
    if (any(lessThan(c, ivec3(0)))) {
        int index = mesh_border_index(h, c);
        return index < 0 ? MESH_NO_VERTEX : mesh_border_map(h, params).v[index];
    }
    int e = voxel_element(h, c);
    return e < 0 ? MESH_NO_VERTEX : U32Buf(params.cell_map_addr).v[e];
}

// The quad of the grid edge from voxel u to u + e_a when its ends differ in sign.
void emit_quad(AtlasHeaderBuf h, SurfaceMesherParams params, ivec3 u, int a) {
    const ivec3 steps[3] = ivec3[3](ivec3(1, 0, 0), ivec3(0, 1, 0), ivec3(0, 0, 1));
    bool inside = mesh_phi(h, pc.levelset_ping, u) < 0.0;
    if ((mesh_phi(h, pc.levelset_ping, u + steps[a]) < 0.0) == inside) return;
    ivec3 eb = steps[(a + 1) % 3], ec = steps[(a + 2) % 3];
    // Counter-clockwise seen from +a (e_b x e_c = e_a).
    uint q[4] = uint[4](cell_vertex(h, params, u - eb - ec), cell_vertex(h, params, u - ec),
                        cell_vertex(h, params, u), cell_vertex(h, params, u - eb));
    if (q[0] == MESH_NO_VERTEX || q[1] == MESH_NO_VERTEX || q[2] == MESH_NO_VERTEX || q[3] == MESH_NO_VERTEX) {
        return;
    }
    if (!inside) {  // the outside is at -a: reverse
        uint t = q[1];
        q[1] = q[3];
        q[3] = t;
    }
    uint first;
    if (!take_below(U32Buf(params.counters_addr), MESH_COUNTER_INDICES, 6u, params.max_indices, first)) {
        atomicAdd(U32Buf(params.counters_addr).v[MESH_COUNTER_REFUSED_QUADS], 1u);
        return;
    }
    U32Buf indices = U32Buf(params.index_addr);
    indices.v[first + 0u] = q[0];
    indices.v[first + 1u] = q[1];
    indices.v[first + 2u] = q[2];
    indices.v[first + 3u] = q[0];
    indices.v[first + 4u] = q[2];
    indices.v[first + 5u] = q[3];
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    SurfaceMesherParams params = pc.params;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uvec3 cell = UVec4Buf(h.brick_info_addr).v[slot].xyz;
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        ivec3 v = ivec3(cell * 8u + morton_decode_brick(local));
        for (int a = 0; a < 3; ++a) {
            emit_quad(h, params, v, a);
            // The edge from beyond the grid into the first layer belongs to that layer.
            if (v[a] == 0) emit_quad(h, params, v - ivec3(equal(ivec3(a), ivec3(0, 1, 2))), a);
        }
    }
}
