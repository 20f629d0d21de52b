// What the two advection passes share: the velocities that trace a voxel back (the
// CPU solver's rule, sim/cpu_pyro_solver.cpp) and the bounds of a trilinear
// stencil for the clamped MacCormack correction.
//
// Velocity component a stored at voxel v is the flow through v's lower face along
// a. Scalars and colour move with the centre velocity C(v) = (face(v) + face(v +
// e_a)) / 2 per axis; component a moves with the velocity at its own face: its
// stored value along a and (C_b(v - e_a) + C_b(v)) / 2 along the other axes.
// Faces of solid voxels read 0. A face in a cell without a brick whose voxel below
// has one is open air: it carries the flow of the face one voxel inside (the
// pressure solve's zero-gradient rule for open faces); other faces of empty cells
// read 0.
#ifndef QH_GAS_ADVECT_GLSL
#define QH_GAS_ADVECT_GLSL

#include "pressure_grid.glsl"

// Face component `axis` at voxel q, as the traces see it.
float trace_face(AtlasHeaderBuf h, BrickHome home, uint velocity, ivec3 q, int axis, uint collider_count) {
    if (voxel_solid(h, q, collider_count)) return 0.0;
    int e = home_element(h, home, q);
    if (e >= 0) return read_channel(h, velocity, uint(e))[axis];
    ivec3 inside = q - AXIS_STEP[axis];
    if (voxel_solid(h, inside, collider_count)) return 0.0;
    int below = home_element(h, home, inside);
    return below < 0 ? 0.0 : read_channel(h, velocity, uint(below))[axis];
}

// Centre velocity of voxel q.
vec3 centre_velocity(AtlasHeaderBuf h, BrickHome home, uint velocity, ivec3 q, uint collider_count) {
    vec3 c;
    for (int a = 0; a < 3; ++a) {
        c[a] = 0.5 * (trace_face(h, home, velocity, q, a, collider_count) +
                      trace_face(h, home, velocity, q + AXIS_STEP[a], a, collider_count));
    }
    return c;
}

// Velocity at the lower face of voxel v along `axis`, given C(v).
vec3 face_trace_velocity(AtlasHeaderBuf h, BrickHome home, uint velocity, ivec3 v, int axis, vec3 centre_here,
                         uint collider_count) {
    vec3 below = centre_velocity(h, home, velocity, v - AXIS_STEP[axis], collider_count);
    vec3 t;
    for (int b = 0; b < 3; ++b) {
        t[b] = b == axis ? trace_face(h, home, velocity, v, axis, collider_count) : 0.5 * (below[b] + centre_here[b]);
    }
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
