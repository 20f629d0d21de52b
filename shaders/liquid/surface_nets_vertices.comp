#version 460
// Surface nets, vertex pass: one workgroup per active brick, one invocation per
// voxel v, whose cell is the cube between the centres of v and v + (1, 1, 1) (and,
// on the first layer of the grid, the border cells below it: surface_mesher.glsl). A
// cell whose eight corners do not share the sign of mesh_phi gets one vertex: the
// mean of the points where the twelve edges cross 0 (so it lies inside the cell),
// with the normal along the trilinear gradient of the corners (out of the liquid).
// cell_map (or the border map) receives the vertex index, or MESH_NO_VERTEX for
// cells without a vertex and for cells refused once max_vertices are placed
// (counted in word 2).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_SURFACE_NETS
#include "surface_mesher.glsl"

layout(local_size_x = 128) in;

const ivec2 CELL_EDGES[12] = ivec2[12](ivec2(0, 1), ivec2(2, 3), ivec2(4, 5), ivec2(6, 7),   // along x
                                       ivec2(0, 2), ivec2(1, 3), ivec2(4, 6), ivec2(5, 7),   // along y
                                       ivec2(0, 4), ivec2(1, 5), ivec2(2, 6), ivec2(3, 7));  // along z

vec3 corner_offset(int i) { return vec3(i & 1, (i >> 1) & 1, i >> 2); }

// The vertex of cell c (see surface_mesher.glsl), or MESH_NO_VERTEX when the cell's
// corners share a sign or the vertex room is used up (counted in word 2).
uint place_vertex(AtlasHeaderBuf h, SurfaceMesherParams params, ivec3 c, float speed) {
    float phi[8];
    uint inside = 0u;
    for (int i = 0; i < 8; ++i) {
        phi[i] = mesh_phi(h, pc.levelset_ping, c + ivec3(corner_offset(i)));
        if (phi[i] < 0.0) inside |= 1u << uint(i);
    }
    if (inside == 0u || inside == 255u) return MESH_NO_VERTEX;
    vec3 sum = vec3(0.0);
    float crossings = 0.0;
    for (int k = 0; k < 12; ++k) {
        int a = CELL_EDGES[k].x, b = CELL_EDGES[k].y;
        if ((phi[a] < 0.0) == (phi[b] < 0.0)) continue;
        float t = clamp(phi[a] / (phi[a] - phi[b]), 0.0, 1.0);
        sum += mix(corner_offset(a), corner_offset(b), t);
        crossings += 1.0;
    }
    vec3 q = sum / crossings;  // within [0, 1]^3
    // Trilinear gradient of the corners at q.
    vec3 s = vec3(1.0) - q;
    vec3 g;
    g.x = s.y * s.z * (phi[1] - phi[0]) + q.y * s.z * (phi[3] - phi[2]) + s.y * q.z * (phi[5] - phi[4]) +
          q.y * q.z * (phi[7] - phi[6]);
    g.y = s.x * s.z * (phi[2] - phi[0]) + q.x * s.z * (phi[3] - phi[1]) + s.x * q.z * (phi[6] - phi[4]) +
          q.x * q.z * (phi[7] - phi[5]);
    g.z = s.x * s.y * (phi[4] - phi[0]) + q.x * s.y * (phi[5] - phi[1]) + s.x * q.y * (phi[6] - phi[2]) +
          q.x * q.y * (phi[7] - phi[3]);
    float length_g = length(g);
    vec3 normal = length_g > 1e-20 ? g / length_g : vec3(0.0, 0.0, 1.0);
    uint index;
    if (!take_below(U32Buf(params.counters_addr), MESH_COUNTER_VERTICES, 1u, params.max_vertices, index)) {
        atomicAdd(U32Buf(params.counters_addr).v[MESH_COUNTER_REFUSED_CELLS], 1u);
        return MESH_NO_VERTEX;
    }
    vec3 position = h.domain_min + (vec3(c) + 0.5 + q) * h.voxel_size;
    SurfaceVertexBuf(params.vertex_addr).v[index] =
        SurfaceVertex(position.x, position.y, position.z, speed, normal.x, normal.y, normal.z, 0.0);
    return index;
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    SurfaceMesherParams params = pc.params;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uvec3 cell = UVec4Buf(h.brick_info_addr).v[slot].xyz;
    U32Buf cell_map = U32Buf(params.cell_map_addr);
    U32Buf border_map = mesh_border_map(h, params);
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = ivec3(cell * 8u + morton_decode_brick(local));
        float speed = length(read_channel(h, velocity, e).xyz);
        cell_map.v[e] = place_vertex(h, params, v, speed);
        // A voxel of the first layer along some axes also places the border cells
        // below it along every non-empty set of those axes.
        uint low = uint(v.x == 0) | (uint(v.y == 0) << 1) | (uint(v.z == 0) << 2);
        for (uint m = 1u; m < 8u; ++m) {
            if ((m & low) != m) continue;
            ivec3 c = v - ivec3(m & 1u, (m >> 1) & 1u, (m >> 2) & 1u);
            int index = mesh_border_index(h, c);
            if (index >= 0) border_map.v[index] = place_vertex(h, params, c, speed);
        }
    }
}
