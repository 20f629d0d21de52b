// The mesh signed-distance source of an atlas (header fields mesh_sdf_*): one f32
// per sample, sample (i, j, k) at mesh_sdf_origin + (i, j, k) * mesh_sdf_voxel
// (the grid's first sample sits at the origin), stored at i + dx (j + dy k),
// trilinear in between, negative inside the mesh. Points outside the sample grid
// count as outside.
#ifndef QH_MESH_SDF_GLSL
#define QH_MESH_SDF_GLSL

#include "brick_access.glsl"

const uint MESH_SDF_PRESENT = 1u;
const uint MESH_SDF_COLLIDER = 2u;
const uint MESH_SDF_EMITTER = 4u;
const float MESH_SDF_OUTSIDE = 1.0e4;

bool mesh_sdf_has(AtlasHeaderBuf h, uint bit) {
    return (h.mesh_sdf_flags & MESH_SDF_PRESENT) != 0u && (h.mesh_sdf_flags & bit) != 0u &&
           h.mesh_sdf_addr != 0ul && all(greaterThan(h.mesh_sdf_dims, uvec3(0u)));
}

float mesh_sdf_fetch(AtlasHeaderBuf h, ivec3 i) {
    uvec3 d = h.mesh_sdf_dims;
    return F32Buf(h.mesh_sdf_addr).v[uint(i.x) + d.x * (uint(i.y) + d.y * uint(i.z))];
}

// Signed distance at world point p; MESH_SDF_OUTSIDE outside the sample grid.
float mesh_sdf_sample(AtlasHeaderBuf h, vec3 p) {
    vec3 g = (p - h.mesh_sdf_origin) / h.mesh_sdf_voxel;
    vec3 last = vec3(h.mesh_sdf_dims) - vec3(1.0);
    if (!(all(greaterThanEqual(g, vec3(0.0))) && all(lessThanEqual(g, last)))) return MESH_SDF_OUTSIDE;
    ivec3 i0 = min(ivec3(floor(g)), max(ivec3(h.mesh_sdf_dims) - 2, ivec3(0)));
    vec3 t = clamp(g - vec3(i0), 0.0, 1.0);
    ivec3 hi = ivec3(h.mesh_sdf_dims) - 1;
    float c[8];
    for (int n = 0; n < 8; ++n) {
        ivec3 o = min(i0 + ivec3(n & 1, (n >> 1) & 1, n >> 2), hi);
        c[n] = mesh_sdf_fetch(h, o);
    }
    float y0 = mix(c[0], c[1], t.x), y1 = mix(c[2], c[3], t.x);
    float y2 = mix(c[4], c[5], t.x), y3 = mix(c[6], c[7], t.x);
    return mix(mix(y0, y1, t.y), mix(y2, y3, t.y), t.z);
}

// Whether world point p lies inside a mesh-SDF collider.
bool mesh_sdf_solid(AtlasHeaderBuf h, vec3 p) {
    return mesh_sdf_has(h, MESH_SDF_COLLIDER) && mesh_sdf_sample(h, p) < 0.0;
}

#endif
