// Records of the surface mesher. Host twin: sim/liquid/surface_mesher_push.h. A shader
// defines QH_PUSH_SURFACE_NETS or QH_PUSH_SURFACE_NETS_FINALIZE before including
// this file.
#ifndef QH_SURFACE_MESHER_GLSL
#define QH_SURFACE_MESHER_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

#include "levelset.glsl"

// 32 bytes: position (world), |u| near the vertex, unit normal (out of the
// liquid), the whitewater near it (0 from the mesher; whitewater_surface.comp).
struct SurfaceVertex {
    float px, py, pz;  // 0
    float speed;       // 12
    float nx, ny, nz;  // 16
    uint whitewater;   // 28: particles per square metre of surface x SURFACE_WHITEWATER_SCALE
};
const float SURFACE_WHITEWATER_SCALE = 16.0;  // host twin kSurfaceWhitewaterScale
const uint SURFACE_VERTEX_WORDS = 8u;
const uint SURFACE_VERTEX_WHITEWATER_WORD = 7u;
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

// A cell's map word: the index of its first vertex in the low 28 bits, bit 28 set
// when the cell has more than one vertex (so the quad pass looks at its loops only
// then) and, in bits 29 to 31, which of its upper faces (+x, +y, +z) carry face
// vertices (below); MESH_NO_VERTEX for a cell without vertices.
const uint MESH_FIRST_VERTEX_MASK = 0x0FFFFFFFu;
const uint MESH_SPLIT_BIT = 0x10000000u;
const uint MESH_TUNNEL_SHIFT = 29u;

// The map word of cell c (border cells included); MESH_NO_VERTEX where c has no brick.
uint mesh_cell_word(AtlasHeaderBuf h, SurfaceMesherParams params, ivec3 c) {
    if (any(lessThan(c, ivec3(0)))) {
        int index = mesh_border_index(h, c);
        return index < 0 ? MESH_NO_VERTEX : mesh_border_map(h, params).v[index];
    }
    int e = voxel_element(h, c);
    return e < 0 ? MESH_NO_VERTEX : U32Buf(params.cell_map_addr).v[e];
}

// ---- Cell topology ---------------------------------------------------------------
// One vertex per cell joins sheets that merely pass through a cell and makes edges of
// three or more triangles. Instead a cell gets one vertex per loop of the surface on
// its boundary: each sign-changing edge lies on exactly one loop, and the quad of a
// grid edge takes, in each of its four cells, the vertex of the loop holding the edge.
// The loops follow from the corner signs and, on a face whose corners alternate in
// sign, from the face's bilinear saddle (mesh_face_joins_02), which the two cells
// sharing the face decide alike. Quads around a loop vertex then close into one
// fan, and two cells share one mesh edge per face segment.
//
// One case is left: a face with two segments where each of the two cells holds both
// segments on one loop (a tube through the face). The two loop vertices would be
// joined by four quads. Such a face gets a vertex per segment (placed on the face,
// allocated after the loop vertices of the cell below it), and the quads through the
// face pass through it.
//
// Corner i of a cell sits at (i & 1, (i >> 1) & 1, i >> 2) from its lower corner;
// edge k joins corners MESH_EDGE_CORNERS[k]: 0-3 along x, 4-7 along y, 8-11 along z.
const ivec2 MESH_EDGE_CORNERS[12] = ivec2[12](ivec2(0, 1), ivec2(2, 3), ivec2(4, 5), ivec2(6, 7),
                                              ivec2(0, 2), ivec2(1, 3), ivec2(4, 6), ivec2(5, 7),
                                              ivec2(0, 4), ivec2(1, 5), ivec2(2, 6), ivec2(3, 7));

vec3 mesh_corner_offset(int i) { return vec3(i & 1, (i >> 1) & 1, i >> 2); }

// The edge joining corners i and j (which differ along one axis).
int mesh_edge_index(int i, int j) {
    int lo = min(i, j);
    int axis = findLSB(i ^ j);
    int rest = axis == 0 ? (lo >> 1) : (axis == 1 ? ((lo & 1) | ((lo >> 1) & 2)) : (lo & 3));
    return axis * 4 + rest;
}

// Corner j (0..3, in cyclic order) of the face across axis d at side s: (b, c) =
// (0, 0), (1, 0), (1, 1), (0, 1) with b = d + 1, c = d + 2 (mod 3). Edge j of the face
// joins its corners j and j + 1. Both cells sharing the face see the same order.
int mesh_face_corner(int d, int s, int j) {
    int b = (d + 1) % 3, c = (d + 2) % 3;
    int bb = (j == 1 || j == 2) ? 1 : 0;
    int cc = j >= 2 ? 1 : 0;
    return (s << d) | (bb << b) | (cc << c);
}

int mesh_face_edge(int d, int s, int j) {
    return mesh_edge_index(mesh_face_corner(d, s, j), mesh_face_corner(d, s, (j + 1) & 3));
}

// On a face whose corners alternate in sign (f0, f2 one sign, f1, f3 the other):
// whether corners 0 and 2 lie in one region of the bilinear interpolant, i.e. its
// saddle has their sign. That is the diagonal with the larger product (a tie counts
// the saddle as outside, as phi = 0 is).
bool mesh_face_joins_02(float f0, float f1, float f2, float f3) {
    float a = f0 * f2, b = f1 * f3;
    return a > b || (a == b && f0 >= 0.0);
}

struct MeshCellTopology {
    uint crossing;   // bit k: edge k changes sign
    uint loop_of;    // two bits per crossing edge: its loop
    uint loops;      // number of loops, at most 4
    uint ambiguous;  // bit 2d + s: the face (d, s) has four crossing edges
    uint joins02;    // bit 2d + s: on an ambiguous face, corners 0 and 2 are joined
};

int mesh_find(int root[12], int k) {
    while (root[k] != k) k = root[k];
    return k;
}

// Bit m: the corners inside (bit i for corner i) and those outside each form one
// set joined by cube edges. No face can then alternate in sign (two disjoint paths
// joining the diagonals of one face would cross), and the surface on the boundary is
// a single loop: the common case, decided without the loop search.
const uint MESH_SINGLE_LOOP[8] = uint[8](0xA8ABFDBEu, 0x8CAFCC8Du, 0xB0BBF0B1u, 0x80BF0000u, 0x0000FD01u,
                                         0x8D0FDD0Du, 0xB133F531u, 0x7DBFD515u);

MeshCellTopology mesh_cell_topology(float phi[8]) {
    MeshCellTopology t;
    t.crossing = 0u;
    t.loop_of = 0u;
    t.loops = 0u;
    t.ambiguous = 0u;
    t.joins02 = 0u;
    uint inside = 0u;
    for (int i = 0; i < 8; ++i) {
        if (phi[i] < 0.0) inside |= 1u << uint(i);
    }
    for (int k = 0; k < 12; ++k) {
        if (((inside >> uint(MESH_EDGE_CORNERS[k].x)) & 1u) != ((inside >> uint(MESH_EDGE_CORNERS[k].y)) & 1u)) {
            t.crossing |= 1u << uint(k);
        }
    }
    if (t.crossing == 0u) return t;
    if (((MESH_SINGLE_LOOP[inside >> 5u] >> (inside & 31u)) & 1u) != 0u) {
        t.loops = 1u;  // every crossing edge on loop 0
        return t;
    }
    // Joins the crossing edges of each face into segments; the loops are the
    // connected sets of edges (each set's root is its lowest edge).
    int root[12];
    for (int k = 0; k < 12; ++k) root[k] = k;
    for (int f = 0; f < 6; ++f) {
        int d = f >> 1, s = f & 1;
        int e[4];
        float v[4];
        uint cross = 0u;
        for (int j = 0; j < 4; ++j) {
            e[j] = mesh_face_edge(d, s, j);
            v[j] = phi[mesh_face_corner(d, s, j)];
            if ((t.crossing & (1u << uint(e[j]))) != 0u) cross |= 1u << uint(j);
        }
        int pair_a0 = -1, pair_a1 = -1, pair_b0 = -1, pair_b1 = -1;
        if (cross == 15u) {
            t.ambiguous |= 1u << uint(f);
            bool joined = mesh_face_joins_02(v[0], v[1], v[2], v[3]);
            if (joined) t.joins02 |= 1u << uint(f);
            // Joined: the segments cut off corners 1 and 3; else corners 0 and 2.
            pair_a0 = e[0];
            pair_a1 = joined ? e[1] : e[3];
            pair_b0 = e[2];
            pair_b1 = joined ? e[3] : e[1];
        } else if (cross != 0u) {
            for (int j = 0; j < 4; ++j) {
                if ((cross & (1u << uint(j))) == 0u) continue;
                if (pair_a0 < 0) pair_a0 = e[j];
                else pair_a1 = e[j];
            }
        }
        for (int p = 0; p < 2; ++p) {
            int x = p == 0 ? pair_a0 : pair_b0, y = p == 0 ? pair_a1 : pair_b1;
            if (x < 0 || y < 0) continue;
            int rx = mesh_find(root, x), ry = mesh_find(root, y);
            if (rx < ry) root[ry] = rx;
            else if (ry < rx) root[rx] = ry;
        }
    }
    for (int k = 0; k < 12; ++k) {
        if ((t.crossing & (1u << uint(k))) == 0u) continue;
        int r = mesh_find(root, k);
        uint id = r == k ? t.loops++ : ((t.loop_of >> uint(2 * r)) & 3u);
        t.loop_of |= id << uint(2 * k);
    }
    return t;
}

uint mesh_loop_of(MeshCellTopology t, int k) { return (t.loop_of >> uint(2 * k)) & 3u; }

// Whether the cell holds both segments of the ambiguous face (d, s) on one loop.
bool mesh_face_tube(MeshCellTopology t, int d, int s) {
    int f = 2 * d + s;
    if ((t.ambiguous & (1u << uint(f))) == 0u) return false;
    return mesh_loop_of(t, mesh_face_edge(d, s, 0)) == mesh_loop_of(t, mesh_face_edge(d, s, 2));
}

// The segment (0: the one holding face edge 0, 1: the one holding edge 2) of the
// ambiguous face (d, s) that holds face edge j.
uint mesh_face_segment(MeshCellTopology t, int d, int s, int j) {
    if (j == 0) return 0u;
    if (j == 2) return 1u;
    bool joined = (t.joins02 & (1u << uint(2 * d + s))) != 0u;
    return uint((j == 1) != joined);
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
