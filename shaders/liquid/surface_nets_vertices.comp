#version 460
// Surface nets, vertex pass: one workgroup per active brick, one invocation per
// voxel v, whose cell is the cube between the centres of v and v + (1, 1, 1) (and,
// on the first layer of the grid, the border cells below it: surface_mesher.glsl). A
// cell whose eight corners do not share the sign of mesh_phi gets one vertex per loop
// of the surface on its boundary (mesh_cell_topology): the mean of the points where
// the loop's edges cross 0 (so it lies inside the cell), with the normal along the
// trilinear gradient of the corners (out of the liquid). After them come two vertices
// for each upper face the surface passes through as a tube (mesh_face_tube on both
// sides), each the middle of one of the face's two segments. A cell's vertices are
// consecutive; cell_map (or the border map) receives the first index with the split
// flag and the tube faces (see MESH_TUNNEL_SHIFT), or MESH_NO_VERTEX for cells without a vertex and for
// cells refused once max_vertices are placed (counted in word 2).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_SURFACE_NETS
#include "surface_mesher.glsl"

layout(local_size_x = 128) in;

vec3 crossing_point(float phi[8], int k) {
    int a = MESH_EDGE_CORNERS[k].x, b = MESH_EDGE_CORNERS[k].y;
    float t = clamp(phi[a] / (phi[a] - phi[b]), 0.0, 1.0);
    return mix(mesh_corner_offset(a), mesh_corner_offset(b), t);
}

// Unit trilinear gradient of the corners at q (cell coordinates in [0, 1]^3).
vec3 corner_normal(float phi[8], vec3 q) {
    vec3 s = vec3(1.0) - q;
    vec3 g;
    g.x = s.y * s.z * (phi[1] - phi[0]) + q.y * s.z * (phi[3] - phi[2]) + s.y * q.z * (phi[5] - phi[4]) +
          q.y * q.z * (phi[7] - phi[6]);
    g.y = s.x * s.z * (phi[2] - phi[0]) + q.x * s.z * (phi[3] - phi[1]) + s.x * q.z * (phi[6] - phi[4]) +
          q.x * q.z * (phi[7] - phi[5]);
    g.z = s.x * s.y * (phi[4] - phi[0]) + q.x * s.y * (phi[5] - phi[1]) + s.x * q.y * (phi[6] - phi[2]) +
          q.x * q.y * (phi[7] - phi[3]);
    float length_g = length(g);
    return length_g > 1e-20 ? g / length_g : vec3(0.0, 0.0, 1.0);
}

void write_vertex(AtlasHeaderBuf h, SurfaceMesherParams params, uint index, ivec3 c, float phi[8], vec3 q,
                  float speed) {
    vec3 position = h.domain_min + (vec3(c) + 0.5 + q) * h.voxel_size;
    vec3 normal = corner_normal(phi, q);
    SurfaceVertexBuf(params.vertex_addr).v[index] =
        SurfaceVertex(position.x, position.y, position.z, speed, normal.x, normal.y, normal.z, 0u);
}

// The map word of cell c (see MESH_TUNNEL_SHIFT), or MESH_NO_VERTEX when the cell's
// corners share a sign or the vertex room is used up (counted in word 2).
uint place_vertices(AtlasHeaderBuf h, SurfaceMesherParams params, ivec3 c, float speed) {
    float phi[8];
    uint inside = 0u;
    for (int i = 0; i < 8; ++i) {
        phi[i] = mesh_phi(h, pc.levelset_ping, c + ivec3(mesh_corner_offset(i)));
        if (phi[i] < 0.0) inside |= 1u << uint(i);
    }
    if (inside == 0u || inside == 255u) return MESH_NO_VERTEX;
    MeshCellTopology t = mesh_cell_topology(phi);
    // Upper faces the surface passes through as a tube: the cell above must hold
    // both segments on one loop too.
    uint tubes = 0u;
    for (int d = 0; d < 3; ++d) {
        if (!mesh_face_tube(t, d, 1)) continue;
        float above[8];
        for (int i = 0; i < 8; ++i) {
            above[i] = ((i >> d) & 1) == 0 ? phi[i | (1 << d)]
                                           : mesh_phi(h, pc.levelset_ping, c + ivec3(mesh_corner_offset(i)) +
                                                                            ivec3(equal(ivec3(d), ivec3(0, 1, 2))));
        }
        if (mesh_face_tube(mesh_cell_topology(above), d, 0)) tubes |= 1u << uint(d);
    }
    uint count = t.loops + 2u * uint(bitCount(tubes));
    uint first;
    if (!take_below(U32Buf(params.counters_addr), MESH_COUNTER_VERTICES, count, params.max_vertices, first)) {
        atomicAdd(U32Buf(params.counters_addr).v[MESH_COUNTER_REFUSED_CELLS], 1u);
        return MESH_NO_VERTEX;
    }
    for (uint l = 0u; l < t.loops; ++l) {
        vec3 sum = vec3(0.0);
        float crossings = 0.0;
        for (int k = 0; k < 12; ++k) {
            if ((t.crossing & (1u << uint(k))) == 0u || mesh_loop_of(t, k) != l) continue;
            sum += crossing_point(phi, k);
            crossings += 1.0;
        }
        write_vertex(h, params, first + l, c, phi, sum / crossings, speed);
    }
    uint next = first + t.loops;
    for (int d = 0; d < 3; ++d) {
        if ((tubes & (1u << uint(d))) == 0u) continue;
        for (uint segment = 0u; segment < 2u; ++segment) {
            vec3 sum = vec3(0.0);
            for (int j = 0; j < 4; ++j) {
                if (mesh_face_segment(t, d, 1, j) == segment) sum += crossing_point(phi, mesh_face_edge(d, 1, j));
            }
            write_vertex(h, params, next++, c, phi, 0.5 * sum, speed);
        }
    }
    return first | (count > 1u ? MESH_SPLIT_BIT : 0u) | (tubes << MESH_TUNNEL_SHIFT);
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
        // The voxel's own cell (m = 0) and, on the first layer along some axes, the
        // border cells below it along every non-empty set of those axes. One call
        // site: the cell code is large and is not copied per case.
        uint low = uint(v.x == 0) | (uint(v.y == 0) << 1) | (uint(v.z == 0) << 2);
        for (uint m = 0u; m < 8u; ++m) {
            if ((m & low) != m) continue;
            ivec3 c = v - ivec3(m & 1u, (m >> 1) & 1u, (m >> 2) & 1u);
            int index = m == 0u ? int(e) : mesh_border_index(h, c);
            if (index < 0) continue;
            uint word = place_vertices(h, params, c, speed);
            if (m == 0u) cell_map.v[index] = word;
            else border_map.v[index] = word;
        }
    }
}
