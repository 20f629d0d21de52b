#version 460
// A mesh's world-axis distance grid read from its grid in its own (shape) frame:
// the mesh moved rigidly, so the distance at world point p is the distance at
// its image q under the rigid map, taken trilinearly from the shape grid.
//
// A q outside the shape grid lies outside the mesh's bounds (the grid spans them
// with a margin), hence outside the mesh: it gets max(d, 0) + |q - c|, with c the
// nearest point of the grid's box and d the distance there. That is never below
// the true distance (triangle inequality) and always positive, so every sign
// matches the one a direct voxelisation gives.
//
// Values are kept within +-1e4; one that is not a number is written as +1e4.
#extension GL_GOOGLE_include_directive : require
#include "mesh_sdf_resample_push.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

const float OUTSIDE = 1.0e4;

float shape_at(ivec3 i) {
    uint n = pc.grid_size;
    return pc.shape_sdf.v[uint(i.x) + n * (uint(i.y) + n * uint(i.z))];
}

void main() {
    uvec3 id = gl_GlobalInvocationID;
    uint n = pc.grid_size;
    if (any(greaterThanEqual(id, uvec3(n))) || n < 2u) return;

    vec4 p = vec4(pc.sdf_origin + vec3(id) * pc.sdf_voxel, 1.0);
    vec3 q = vec3(dot(pc.world_to_shape[0], p), dot(pc.world_to_shape[1], p), dot(pc.world_to_shape[2], p));
    vec3 g = (q - pc.shape_origin) / pc.shape_voxel;
    vec3 last = vec3(float(n - 1u));
    vec3 inside = clamp(g, vec3(0.0), last);
    float beyond = length(g - inside) * pc.shape_voxel;

    ivec3 i0 = min(ivec3(floor(inside)), ivec3(int(n) - 2));
    vec3 t = inside - vec3(i0);
    float c000 = shape_at(i0), c100 = shape_at(i0 + ivec3(1, 0, 0));
    float c010 = shape_at(i0 + ivec3(0, 1, 0)), c110 = shape_at(i0 + ivec3(1, 1, 0));
    float c001 = shape_at(i0 + ivec3(0, 0, 1)), c101 = shape_at(i0 + ivec3(1, 0, 1));
    float c011 = shape_at(i0 + ivec3(0, 1, 1)), c111 = shape_at(i0 + ivec3(1, 1, 1));
    float y0 = mix(c000, c100, t.x), y1 = mix(c010, c110, t.x);
    float y2 = mix(c001, c101, t.x), y3 = mix(c011, c111, t.x);
    float value = mix(mix(y0, y1, t.y), mix(y2, y3, t.y), t.z);
    if (beyond > 0.0) value = max(value, 0.0) + beyond;

    value = isnan(value) ? OUTSIDE : clamp(value, -OUTSIDE, OUTSIDE);
    pc.sdf.v[id.x + n * (id.y + n * id.z)] = value;
}
