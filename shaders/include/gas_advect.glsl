// What the two advection passes share: the velocities that trace a voxel back (the
// CPU solver's rule, sim/pyro/cpu_pyro_solver.cpp) and the bounds of a trilinear
// stencil for the clamped MacCormack correction.
//
// Velocity component a stored at voxel v is the flow through v's lower face along
// a. Scalars and colour move with the centre velocity C(v) = (face(v) + face(v +
// e_a)) / 2 per axis; component a moves with the velocity at its own face: its
// stored value along a and (C_b(v - e_a) + C_b(v)) / 2 along the other axes.
// Faces of solid voxels read 0. A face in a cell without a brick whose voxel below
// has one is an open upper face: its flow is the one the pressure solve keeps in
// brick_scratch[2] of the brick below (pressure_grid.glsl), as the CPU solver's
// traces read its open_flow; other faces of empty cells read 0.
#ifndef QH_GAS_ADVECT_GLSL
#define QH_GAS_ADVECT_GLSL

#include "pressure_grid.glsl"

// What the per-brick gas passes read over and over, taken from the header once.
struct GasGrid {
    AtlasHeaderBuf h;
    BrickHome home;
    uint velocity;        // the velocity channel the traces read
    uint collider_count;
    ivec3 n;              // voxels per axis
    bool closed;          // closed side walls
    bool walls_only;      // no collider and no mesh-SDF collider: only floor and walls are solid
};

GasGrid gas_grid(AtlasHeaderBuf h, uint slot, uint velocity, uint collider_count) {
    GasGrid g;
    g.h = h;
    g.home = brick_home(h, slot);
    g.velocity = velocity;
    g.collider_count = min(collider_count, 16u);
    g.n = ivec3(h.dims) * 8;
    g.closed = (h.flags & 1u) != 0u;
    g.walls_only = g.collider_count == 0u && (h.mesh_sdf_flags & MESH_SDF_COLLIDER) == 0u;
    return g;
}

// voxel_solid with the header values at hand.
bool gas_solid(GasGrid g, ivec3 v) {
    if (!g.walls_only) return voxel_solid(g.h, v, g.collider_count);
    if (v.z < 0) return true;
    return g.closed && (v.x < 0 || v.y < 0 || v.x >= g.n.x || v.y >= g.n.y);
}

// Face component `axis` at voxel q, as the traces see it.
float trace_face(GasGrid g, ivec3 q, int axis) {
    if (gas_solid(g, q)) return 0.0;
    int e = home_element(g.h, g.home, q);
    if (e >= 0) return read_channel(g.h, g.velocity, uint(e))[axis];
    ivec3 inside = q - AXIS_STEP[axis];
    if (gas_solid(g, inside)) return 0.0;
    int below = (inside >> 3) == g.home.cell ? int(g.home.slot) : brick_slot(g.h, inside >> 3);
    if (below < 0) return 0.0;
    uint word = uint(below) * BRICK_VOXELS + open_face_index(axis, uvec3(inside & 7));
    return scratch_buffer(g.h, SCRATCH_OPEN_FACES).v[word];
}

// Centre velocity of voxel q.
vec3 centre_velocity(GasGrid g, ivec3 q) {
    vec3 c;
    for (int a = 0; a < 3; ++a) c[a] = 0.5 * (trace_face(g, q, a) + trace_face(g, q + AXIS_STEP[a], a));
    return c;
}

// Velocity at the lower face of voxel v along `axis`, given C(v).
vec3 face_trace_velocity(GasGrid g, ivec3 v, int axis, vec3 centre_here) {
    vec3 below = centre_velocity(g, v - AXIS_STEP[axis]);
    vec3 t;
    for (int b = 0; b < 3; ++b) t[b] = b == axis ? trace_face(g, v, axis) : 0.5 * (below[b] + centre_here[b]);
    return t;
}

// Smallest and largest value of the eight corners of the trilinear stencil at
// voxel-space position `position` (clamped as the CPU's back-trace bounds: each
// corner index into the grid; corners in cells without a brick read 0).
void stencil_bounds(AtlasHeaderBuf h, uint channel, vec3 position, out vec4 lo, out vec4 hi) {
    ivec3 n = ivec3(h.dims) * 8;
    ivec3 first, last;
    for (int a = 0; a < 3; ++a) {
        float f = floor(position[a] - 0.5);
        int base = !(f > -2.0) ? -2 : (f >= float(n[a] + 1) ? n[a] + 1 : int(f));
        first[a] = clamp(base, 0, n[a] - 1);
        last[a] = clamp(base + 1, 0, n[a] - 1);
    }
    lo = vec4(1e9);
    hi = vec4(-1e9);
    for (int c = 0; c < 8; ++c) {
        ivec3 corner = ivec3((c & 1) != 0 ? last.x : first.x, (c & 2) != 0 ? last.y : first.y,
                             (c & 4) != 0 ? last.z : first.z);
        vec4 value = read_channel_voxel(h, channel, corner);
        lo = min(lo, value);
        hi = max(hi, value);
    }
}

vec4 non_negative4(vec4 x) { return vec4(x.x > 0.0 ? x.x : 0.0, x.y > 0.0 ? x.y : 0.0, x.z > 0.0 ? x.z : 0.0, x.w > 0.0 ? x.w : 0.0); }

// clamp(x, 0, 1) that turns a NaN into 0.
float unit_clamp(float x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }
vec4 unit_clamp4(vec4 x) { return vec4(unit_clamp(x.x), unit_clamp(x.y), unit_clamp(x.z), unit_clamp(x.w)); }

#endif
