#version 460
// Surface nets, quad pass: one workgroup per active brick, one invocation per voxel
// v. For each axis a whose edge from v to v + e_a (and, on the grid's first layer
// along a, from v - e_a to v) changes the sign of mesh_phi, the four cells around
// that edge (lower corners v - e_b - e_c, v - e_c, v, v - e_b) each give the vertex
// of their loop holding the edge, and between two of them that share a tube face
// (surface_mesher.glsl) comes that face's vertex of the segment holding the edge.
// The polygon (four to eight vertices) is written as triangles, counter-clockwise
// seen from outside the liquid, whole or not at all: never when one of its cells
// has no vertex (no brick, or refused for vertex room), never beyond max_indices
// (counted in word 3).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_SURFACE_NETS
#include "surface_mesher.glsl"

layout(local_size_x = 128) in;

// The polygon of the grid edge from voxel u to u + e_a when its ends differ in sign.
void emit_polygon(AtlasHeaderBuf h, SurfaceMesherParams params, ivec3 u, int a) {
    const ivec3 steps[3] = ivec3[3](ivec3(1, 0, 0), ivec3(0, 1, 0), ivec3(0, 0, 1));
    float phi_u = mesh_phi(h, pc.levelset_ping, u);
    float phi_next = mesh_phi(h, pc.levelset_ping, u + steps[a]);
    bool inside = phi_u < 0.0;
    if ((phi_next < 0.0) == inside) return;
    int b = (a + 1) % 3, c = (a + 2) % 3;
    ivec3 eb = steps[b], ec = steps[c];
    // The four cells, counter-clockwise seen from +a (e_b x e_c = e_a): their
    // offsets along b and c from u.
    const ivec2 around[4] = ivec2[4](ivec2(-1, -1), ivec2(0, -1), ivec2(0, 0), ivec2(-1, 0));
    uint words[4];
    uint split = 0u;
    for (int q = 0; q < 4; ++q) {
        words[q] = mesh_cell_word(h, params, u + around[q].x * eb + around[q].y * ec);
        if (words[q] == MESH_NO_VERTEX) return;
        split |= words[q] & MESH_SPLIT_BIT;
    }
    uint polygon[8];
    int n = 0;
    int first_face_vertex = -1;
    if (split == 0u) {
        // The common case: one vertex in each cell.
        for (int q = 0; q < 4; ++q) polygon[q] = words[q] & MESH_FIRST_VERTEX_MASK;
        n = 4;
    } else {
        // The 2 x 3 x 3 voxels the four cells span: index ia + 2 * ((jb + 1) + 3 * (jc + 1)).
        float block[18];
        for (int jc = -1; jc <= 1; ++jc) {
            for (int jb = -1; jb <= 1; ++jb) {
                for (int ia = 0; ia < 2; ++ia) {
                    int k = ia + 2 * ((jb + 1) + 3 * (jc + 1));
                    if (jb == 0 && jc == 0) block[k] = ia == 0 ? phi_u : phi_next;
                    else block[k] = mesh_phi(h, pc.levelset_ping, u + ia * steps[a] + jb * eb + jc * ec);
                }
            }
        }
        MeshCellTopology topo[4];
        int edge[4];  // the edge from u to u + e_a in each cell's numbering
        for (int q = 0; q < 4; ++q) {
            int lo = (-around[q].x << b) | (-around[q].y << c);
            edge[q] = mesh_edge_index(lo, lo | (1 << a));
            if ((words[q] & MESH_SPLIT_BIT) == 0u) continue;
            float phi[8];
            for (int i = 0; i < 8; ++i) {
                int ia = (i >> a) & 1, ib = (i >> b) & 1, ic = (i >> c) & 1;
                phi[i] = block[ia + 2 * ((around[q].x + ib + 1) + 3 * (around[q].y + ic + 1))];
            }
            topo[q] = mesh_cell_topology(phi);
        }
        // Between cells q and q + 1: the axis of their shared face and which of the
        // two lies below it (a cell with face vertices is always split).
        const int face_axis_is_b[4] = int[4](1, 0, 1, 0);
        const int lower_cell[4] = int[4](0, 1, 3, 0);
        for (int q = 0; q < 4; ++q) {
            uint first_vertex = words[q] & MESH_FIRST_VERTEX_MASK;
            polygon[n++] = (words[q] & MESH_SPLIT_BIT) == 0u ? first_vertex
                                                              : first_vertex + mesh_loop_of(topo[q], edge[q]);
            int d = face_axis_is_b[q] == 1 ? b : c;
            int x = lower_cell[q];
            uint tubes = words[x] >> MESH_TUNNEL_SHIFT;
            if ((tubes & (1u << uint(d))) == 0u) continue;
            int j = 0;
            while (j < 3 && mesh_face_edge(d, 1, j) != edge[x]) ++j;
            uint index = (words[x] & MESH_FIRST_VERTEX_MASK) + topo[x].loops +
                         2u * uint(bitCount(tubes & ((1u << uint(d)) - 1u))) + mesh_face_segment(topo[x], d, 1, j);
            if (first_face_vertex < 0) first_face_vertex = n;
            polygon[n++] = index;
        }
    }
    uint count = 3u * uint(n - 2);
    uint first;
    if (!take_below(U32Buf(params.counters_addr), MESH_COUNTER_INDICES, count, params.max_indices, first)) {
        atomicAdd(U32Buf(params.counters_addr).v[MESH_COUNTER_REFUSED_QUADS], 1u);
        return;
    }
    // A fan from a face vertex when there is one (its diagonals are edges of no other
    // polygon), else the quad's two triangles. The outside is at -a when u is inside:
    // reverse.
    int apex = first_face_vertex < 0 ? 0 : first_face_vertex;
    U32Buf indices = U32Buf(params.index_addr);
    for (int t = 1; t + 1 < n; ++t) {
        int i1 = (apex + t) % n, i2 = (apex + t + 1) % n;
        if (!inside) {
            int swap = i1;
            i1 = i2;
            i2 = swap;
        }
        uint o = first + 3u * uint(t - 1);
        indices.v[o + 0u] = polygon[apex];
        indices.v[o + 1u] = polygon[i1];
        indices.v[o + 2u] = polygon[i2];
    }
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    SurfaceMesherParams params = pc.params;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uvec3 cell = UVec4Buf(h.brick_info_addr).v[slot].xyz;
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        ivec3 v = ivec3(cell * 8u + morton_decode_brick(local));
        // The edges from v along each axis and, on the first layer along a, the edge
        // from beyond the grid into it (it belongs to that layer). One call site.
        for (int k = 0; k < 6; ++k) {
            int a = k >> 1;
            if ((k & 1) == 1 && v[a] != 0) continue;
            emit_polygon(h, params, v - (k & 1) * ivec3(equal(ivec3(a), ivec3(0, 1, 2))), a);
        }
    }
}
