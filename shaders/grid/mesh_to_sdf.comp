#version 460
// The signed distance from every sample of a grid_size^3 grid to a triangle mesh,
// brute force over the triangles. One invocation per sample, 8 x 8 x 8 per
// workgroup, all walking the triangles in the same order. (Staging the triangles
// in shared memory tile by tile made the pass slower on the software driver.)
//
// Sample (i, j, k) lies at sdf_origin + (i, j, k) * sdf_voxel and is stored at
// i + n (j + n k), the layout the solvers read (shaders/include/mesh_sdf.glsl).
//
// Magnitude: the distance to the nearest triangle (degenerate ones count as their
// edges). Sign: from the generalised winding number w, the sum of the solid angles
// the triangles subtend at the sample over 4 pi. A closed mesh gives w = +-1 inside
// (either orientation) and 0 outside; the sample is inside when w rounds to a
// non-zero integer. The winding number is taken a thousandth of a voxel off the
// sample, so a sample that lies exactly on a face still sees it from one side; only
// a sample closer to the surface than that can take the other sign, an error of
// at most two thousandths of a voxel.
//
// Open meshes: w is not an integer near an open sheet (+-1/2 right beside a flat
// quad). Holes smaller than the enclosing surface are closed by the rounding above;
// where w stays fractional the sheet itself is made solid as a slab reaching one
// voxel to either side of it (distance - voxel), blended in as the fraction rises
// from 0.02 to 0.2, so closed meshes are untouched and the field stays continuous
// at a sheet's rim. A slab two samples thick is never missed by the trilinear
// reconstruction, whatever the sheet's orientation.
//
// Values are kept within +-1e4; one that is not a number (a mesh of overflowing
// coordinates) is written as +1e4, outside.
#extension GL_GOOGLE_include_directive : require
#include "mesh_sdf_push.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

const float FOUR_PI = 12.566370614359172;
const float OUTSIDE = 1.0e4;
// Irregular, so that it runs along no axis or diagonal a mesh is likely to use.
const vec3 WINDING_OFFSET = vec3(0.00061, 0.00073, 0.00043);

float length2(vec3 v) { return dot(v, v); }

// Squared distance from the point (at pa from a) to the segment a -> a + ab.
float segment_distance2(vec3 pa, vec3 ab) {
    float len2 = length2(ab);
    float t = len2 > 0.0 ? clamp(dot(pa, ab) / len2, 0.0, 1.0) : 0.0;
    return length2(pa - ab * t);
}

// Squared distance from p to the triangle (a, b, c), either winding.
float triangle_distance2(vec3 p, vec3 a, vec3 b, vec3 c) {
    vec3 ab = b - a, bc = c - b, ca = a - c;
    vec3 pa = p - a, pb = p - b, pc_ = p - c;
    vec3 n = cross(ab, ca);
    float nn = length2(n);
    // Over the face when p lies on the inner side of all three edges (on an edge's
    // line counts as inner): then the distance is to the plane.
    float sides = sign(dot(cross(ab, n), pa)) + sign(dot(cross(bc, n), pb)) + sign(dot(cross(ca, n), pc_));
    if (nn > 0.0 && sides >= 2.0) {
        float h = dot(n, pa);
        return h * h / nn;
    }
    return min(min(segment_distance2(pa, ab), segment_distance2(pb, bc)), segment_distance2(pc_, ca));
}

// Signed solid angle of the triangle whose vertices lie at a, b, c from the point.
float solid_angle(vec3 a, vec3 b, vec3 c) {
    float la = length(a), lb = length(b), lc = length(c);
    float det = dot(a, cross(b, c));
    float den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
    // det 0: the point lies in the triangle's plane and sees no area.
    return det == 0.0 ? 0.0 : 2.0 * atan(det, den);
}

void main() {
    uvec3 id = gl_GlobalInvocationID;
    vec3 p = pc.sdf_origin + vec3(id) * pc.sdf_voxel;
    vec3 q = p + WINDING_OFFSET * pc.sdf_voxel;

    float nearest2 = 3.0e38;
    float angle = 0.0;
    // Every invocation of a workgroup reads the same record at the same time.
    for (uint i = 0u; i < pc.triangle_count; ++i) {
        SdfTriangle t = pc.triangles.t[i];
        nearest2 = min(nearest2, triangle_distance2(p, t.v0, t.v1, t.v2));
        angle += solid_angle(t.v0 - q, t.v1 - q, t.v2 - q);
    }

    float d = sqrt(nearest2);
    float w = angle / FOUR_PI;
    float whole = round(w);
    float value = abs(whole) >= 1.0 ? -d : d;
    float open_weight = clamp((abs(w - whole) - 0.02) / 0.18, 0.0, 1.0);
    value = mix(value, min(value, d - pc.sdf_voxel), open_weight);
    value = isnan(value) ? OUTSIDE : clamp(value, -OUTSIDE, OUTSIDE);

    uint size = pc.grid_size;
    if (all(lessThan(id, uvec3(size)))) pc.sdf.v[id.x + size * (id.y + size * id.z)] = value;
}
