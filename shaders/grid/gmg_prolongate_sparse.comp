#version 460
// Correction of the bricks' pressure by dense level 0, one workgroup per active
// brick: every voxel that no collider holds adds the trilinear blend of level 0 at
// its centre.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_SPARSE_LEVEL
#include "gmg_push.glsl"
#include "pressure_grid.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    F32Buf p = scratch_buffer(h, SCRATCH_PRESSURE);
    F32Buf x0 = F32Buf(h.mg_x_addr[0]);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        ivec3 v = brick_voxel(h, slot, local);
        if (voxel_solid(h, v, pc.collider_count)) continue;
        uint e = slot * BRICK_VOXELS + local;
        p.v[e] += blend_coarse(h, x0, pc.level0_edge, v);
    }
}
