// What the pressure passes share: the solid rule, per-voxel pressure and
// right-hand side, face velocities, and the dense levels' shape and operator.
// The discretisation is the CPU solver's (sim/pyro/cpu_pressure_solve.cpp,
// sim/grid/dense_multigrid.cpp): the unscaled seven-point operator, solid neighbours
// removed from the diagonal, voxels of cells without a brick held at pressure 0.
//
// Per-voxel f32 buffers, Morton order: brick_scratch[0] pressure, [1] right-hand
// side, [2] the open faces (below). Velocity channels hold face velocities in world
// units per second: x at voxel i is the flow between voxels i - 1 and i.
//
// Open faces: a brick face whose far side has no brick (the cell has no slot, or
// lies beyond the top or an open side wall) is open air. Its flow takes the flow of
// the face one voxel inside before the divergence, on the lower and the upper side
// alike; faces touching a solid voxel carry none. Lower faces are the brick's own
// first layer; the flow through an upper face has no voxel to live in and is kept in
// the brick's brick_scratch[2], word slot * 512 + open_face_index(axis, i, j) with
// (i, j) the brick-local coordinates of the other two axes in order (y, z for x;
// x, z for y; x, y for z), zeroed when the slot is handed out. The projection moves
// them with the pressure gradient against pressure 0 beyond.
#ifndef QH_PRESSURE_GRID_GLSL
#define QH_PRESSURE_GRID_GLSL

#include "brick_access.glsl"
#include "mesh_sdf.glsl"
#include "solver_records.glsl"

layout(buffer_reference, std430, buffer_reference_align = 4) coherent buffer CoherentF32Buf { float v[]; };

const uint SCRATCH_PRESSURE = 0u;
const uint SCRATCH_DIVERGENCE = 1u;
const uint SCRATCH_OPEN_FACES = 2u;

uint open_face_index(int axis, uvec3 local) {
    uint i = axis == 0 ? local.y : local.x;
    uint j = axis == 2 ? local.y : local.z;
    return 64u * uint(axis) + i + 8u * j;
}

F32Buf scratch_buffer(AtlasHeaderBuf h, uint which) { return F32Buf(h.brick_scratch_addr[which]); }

// ---- Solid rule

bool collider_contains(GpuCollider c, vec3 p) {
    if (!record_enabled(c.enabled)) return false;
    if (c.shape < 0.5) {
        vec3 d = p - c.position;
        return c.half_extents.x >= sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    }
    vec4 q = c.world_to_local * vec4(p, 1.0);
    return abs(q.x) <= 0.5 && abs(q.y) <= 0.5 && abs(q.z) <= 0.5;
}

vec3 voxel_centre(AtlasHeaderBuf h, ivec3 v) { return h.domain_min + (vec3(v) + 0.5) * h.voxel_size; }

// Below the floor: solid. Outside the side walls: solid when they are closed.
// Anywhere else (above the top included) solid when an enabled collider or a
// mesh-SDF collider holds the voxel's centre.
bool voxel_solid(AtlasHeaderBuf h, ivec3 v, uint collider_count) {
    if (v.z < 0) return true;
    ivec3 n = ivec3(h.dims) * 8;
    bool closed = (h.flags & 1u) != 0u;
    if (closed && (v.x < 0 || v.y < 0 || v.x >= n.x || v.y >= n.y)) return true;
    uint count = min(collider_count, 16u);
    if (count == 0u && (h.mesh_sdf_flags & MESH_SDF_COLLIDER) == 0u) return false;
    vec3 p = voxel_centre(h, v);
    GpuColliderBuf colliders = GpuColliderBuf(h.collider_addr);
    for (uint i = 0u; i < count; ++i) {
        if (collider_contains(colliders.v[i], p)) return true;
    }
    return mesh_sdf_solid(h, p);
}

// ---- Per-voxel values of neighbours

// The brick a per-brick pass works on: neighbours inside it need no lookup.
struct BrickHome {
    uint slot;
    ivec3 cell;
};

BrickHome brick_home(AtlasHeaderBuf h, uint slot) {
    return BrickHome(slot, ivec3(UVec4Buf(h.brick_info_addr).v[slot].xyz));
}

// voxel_element, without the lookup when v lies in the home brick.
int home_element(AtlasHeaderBuf h, BrickHome home, ivec3 v) {
    if ((v >> 3) == home.cell) return int(home.slot * BRICK_VOXELS + morton_encode_brick(uvec3(v & 7)));
    return voxel_element(h, v);
}

// The pressure a neighbour contributes: 0 when it is solid or has no brick.
float neighbour_pressure(AtlasHeaderBuf h, BrickHome home, ivec3 v, bool solid) {
    if (solid) return 0.0;
    int e = home_element(h, home, v);
    return e < 0 ? 0.0 : scratch_buffer(h, SCRATCH_PRESSURE).v[e];
}

// Face velocity component `axis` stored at voxel v (the face between v - e_axis and
// v); 0 in a cell without a brick (open faces are handled by their callers).
float face_velocity(AtlasHeaderBuf h, BrickHome home, uint velocity_channel, ivec3 v, int axis) {
    int e = home_element(h, home, v);
    return e < 0 ? 0.0 : read_channel(h, velocity_channel, uint(e))[axis];
}

// ---- Dense levels

uint dense_index(uint edge, uvec3 c) { return c.x + edge * (c.y + edge * c.z); }

// Diagonal of the dense operator with every neighbour weighted 1: 6, one less on the
// floor layer and, with closed walls, one less per side wall the cell touches. The
// liquid's levels use it; the gas levels weigh their pressure-0 neighbours by
// gas_dense_diagonal below.
int dense_diagonal(AtlasHeaderBuf h, uint edge, uvec3 c) {
    int g = c.z > 0u ? 6 : 5;
    if ((h.flags & 1u) != 0u) {
        g -= int(c.x == 0u) + int(c.x + 1u == edge) + int(c.y == 0u) + int(c.y + 1u == edge);
    }
    return g;
}

bool brick_present(AtlasHeaderBuf h, ivec3 cell) { return brick_slot(h, cell) >= 0; }

// Whether a dense cell takes part. Levels at or above brick resolution (edge 4, 2 or
// 1 times dims.x): the brick under the cell is allocated. The coarsest level
// (edge below dims.x): every brick of the 2 x 2 x 2 block under it that lies in the
// grid is allocated (a partly empty block would over-correct and make closed-wall
// solves diverge).
bool dense_cell_active(AtlasHeaderBuf h, uint edge, uvec3 c) {
    if (any(greaterThanEqual(c, uvec3(edge)))) return false;
    uint bricks = h.dims.x;
    if (edge >= bricks) return brick_present(h, ivec3(c / (edge / bricks)));
    bool all_present = true, any_present = false;
    for (uint child = 0u; child < 8u; ++child) {
        ivec3 b = ivec3(2u * c + uvec3(child & 1u, (child >> 1) & 1u, child >> 2));
        if (!brick_cell_inside(h, b)) continue;
        bool present = brick_present(h, b);
        all_present = all_present && present;
        any_present = any_present || present;
    }
    return all_present && any_present;
}

// Weight, in a gas level's diagonal, of a neighbour held at pressure 0 (a cell that
// takes no part, or one beyond the open top or an open side). The brick level holds
// such voxels at 0 one voxel beyond the last fluid voxel, so its pressure reaches 0
// half a voxel outside the bricks' face. A cell of a level with spacing r voxels
// lies r / 2 inside that face, (r + 1) / 2 voxels from the fine zero, and its flux
// there is r / ((r + 1) / 2) times a neighbour flux. With weight 1 the coarse zero
// would sit r / 2 beyond the face instead: every coarse level would see a larger
// domain than the bricks, and the correction of the smoothest error would
// overshoot (one V-cycle multiplied it by about -0.6, which a warm-started solve
// of one V-cycle per substep turns into a growing oscillation of the velocity).
float gas_dense_ghost_weight(AtlasHeaderBuf h, uint edge) {
    float r = float(h.dims.x * 8u) / float(edge);
    return 2.0 * r / (r + 1.0);
}

// Diagonal of the gas operator at a cell that takes part: each neighbour adds 1, a
// neighbour held at 0 adds gas_dense_ghost_weight, the floor and closed side walls
// add nothing. On levels at or above brick resolution a neighbour inside the cell's
// own brick takes part; only one across a brick face needs a lookup.
float gas_dense_diagonal(AtlasHeaderBuf h, uint edge, uvec3 c) {
    float ghost = gas_dense_ghost_weight(h, edge);
    bool closed = (h.flags & 1u) != 0u;
    bool brick_level = edge >= h.dims.x;
    uint per_brick = brick_level ? edge / h.dims.x : 1u;  // 4, 2 or 1: a power of two
    uint shift = uint(findLSB(per_brick));
    ivec3 brick = ivec3(c >> shift);
    uvec3 local = c & uvec3(per_brick - 1u);
    float g = 0.0;
    for (int a = 0; a < 3; ++a) {
        for (int s = -1; s <= 1; s += 2) {
            int n = int(c[a]) + s;
            if (a == 2 && n < 0) continue;  // floor
            bool outside = n < 0 || n >= int(edge);
            if (outside && closed && a < 2) continue;  // closed side wall
            bool held_at_zero = outside;
            if (!outside && brick_level) {
                bool same_brick = s < 0 ? local[a] > 0u : local[a] + 1u < per_brick;
                if (!same_brick) {
                    ivec3 next = brick;
                    next[a] += s;
                    held_at_zero = !brick_present(h, next);
                }
            } else if (!outside) {
                uvec3 m = c;
                m[a] = uint(n);
                held_at_zero = !dense_cell_active(h, edge, m);
            }
            g += held_at_zero ? ghost : 1.0;
        }
    }
    return g;
}

// Sum of the in-range neighbours of a dense cell (x-, x+, y-, y+, z-, z+).
float dense_neighbour_sum(F32Buf x, uint edge, uvec3 c) {
    uint i = dense_index(edge, c);
    float sum = 0.0;
    if (c.x > 0u) sum += x.v[i - 1u];
    if (c.x + 1u < edge) sum += x.v[i + 1u];
    if (c.y > 0u) sum += x.v[i - edge];
    if (c.y + 1u < edge) sum += x.v[i + edge];
    if (c.z > 0u) sum += x.v[i - edge * edge];
    if (c.z + 1u < edge) sum += x.v[i + edge * edge];
    return sum;
}

// ---- Prolongation taps (sim/grid/dense_multigrid.h: prolongation_taps)

int coarse_tap_index(int i, uint count, bool clamp_below, bool clamp_above) {
    int last = int(count) - 1;
    if (i < 0) return clamp_below ? 0 : -1;
    if (i > last) return clamp_above ? last : -1;
    return i;
}

struct Taps {
    int lo;
    int hi;
    float t;
};

Taps prolongation_taps(int fine_index, uint coarse_count, bool clamp_below, bool clamp_above) {
    float q = (float(fine_index) + 0.5) / 2.0 - 0.5;
    float base = floor(q);
    Taps taps;
    taps.t = q - base;
    taps.lo = coarse_tap_index(int(base), coarse_count, clamp_below, clamp_above);
    taps.hi = coarse_tap_index(int(base) + 1, coarse_count, clamp_below, clamp_above);
    return taps;
}

float prolongation_mix(float a, float b, float t) { return a * (1.0 - t) + b * t; }

float coarse_corner(F32Buf x, uint edge, int i, int j, int k) {
    if (i < 0 || j < 0 || k < 0) return 0.0;
    return x.v[dense_index(edge, uvec3(i, j, k))];
}

// The coarse blend at fine cell f: x and y clamp at closed walls and read 0 past
// open ones, z mirrors the floor and reads 0 above the open top.
float blend_coarse(AtlasHeaderBuf h, F32Buf x, uint coarse_edge, ivec3 f) {
    bool closed = (h.flags & 1u) != 0u;
    Taps tx = prolongation_taps(f.x, coarse_edge, closed, closed);
    Taps ty = prolongation_taps(f.y, coarse_edge, closed, closed);
    Taps tz = prolongation_taps(f.z, coarse_edge, true, false);
    int js[2] = int[2](ty.lo, ty.hi);
    int ks[2] = int[2](tz.lo, tz.hi);
    float layer[2];
    for (int dz = 0; dz < 2; ++dz) {
        float row[2];
        for (int dy = 0; dy < 2; ++dy) {
            row[dy] = prolongation_mix(coarse_corner(x, coarse_edge, tx.lo, js[dy], ks[dz]),
                                       coarse_corner(x, coarse_edge, tx.hi, js[dy], ks[dz]), tx.t);
        }
        layer[dz] = prolongation_mix(row[0], row[1], ty.t);
    }
    return prolongation_mix(layer[0], layer[1], tz.t);
}

// ---- Bricks

// Global voxel of element `local` (Morton index) of the active brick `slot`.
ivec3 brick_voxel(AtlasHeaderBuf h, uint slot, uint local) {
    uvec3 cell = UVec4Buf(h.brick_info_addr).v[slot].xyz;
    return ivec3(cell * 8u + morton_decode_brick(local));
}

const ivec3 AXIS_STEP[3] = ivec3[3](ivec3(1, 0, 0), ivec3(0, 1, 0), ivec3(0, 0, 1));

// Residual b - A p of a fluid voxel, or false for a solid voxel or one walled in on
// all six sides.
bool voxel_residual(AtlasHeaderBuf h, BrickHome home, ivec3 v, uint element, uint collider_count, out float r) {
    r = 0.0;
    if (voxel_solid(h, v, collider_count)) return false;
    int fluid = 0;
    float sum = 0.0;
    for (int a = 0; a < 3; ++a) {
        for (int s = -1; s <= 1; s += 2) {
            ivec3 n = v + s * AXIS_STEP[a];
            bool solid = voxel_solid(h, n, collider_count);
            if (!solid) fluid += 1;
            sum += neighbour_pressure(h, home, n, solid);
        }
    }
    if (fluid <= 0) return false;
    float p = scratch_buffer(h, SCRATCH_PRESSURE).v[element];
    r = scratch_buffer(h, SCRATCH_DIVERGENCE).v[element] - (float(fluid) * p - sum);
    return true;
}

#endif
