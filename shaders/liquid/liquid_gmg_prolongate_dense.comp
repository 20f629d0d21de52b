#version 460
// Correction of a dense level by the next coarser one, one invocation per fine
// cell: cells that take part add the coarse blend at their centre, the others are
// set to 0. The coarse weights are not needed: coarse cells without liquid hold 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_PROLONGATE_DENSE
#include "liquid_gmg_push.glsl"
#include "liquid_grid.glsl"

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uvec3 f = gl_GlobalInvocationID;
    if (any(greaterThanEqual(f, uvec3(pc.fine_edge)))) return;
    F32Buf x = F32Buf(pc.fine_x);
    uint i = dense_index(pc.fine_edge, f);
    if (!liquid_dense_active(F32Buf(pc.fine_w), pc.fine_edge, f)) {
        x.v[i] = 0.0;
        return;
    }
    x.v[i] += blend_coarse(h, F32Buf(pc.coarse_x), pc.coarse_edge, ivec3(f));
}
