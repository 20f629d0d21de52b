#version 460
// Correction of the bricks' pressure by dense level 0, one workgroup per active
// brick: every liquid voxel adds the trilinear blend of level 0 at its centre (air
// cells of level 0 hold 0); air and solid voxels stay at 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_SPARSE_LEVEL
#include "liquid_gmg_push.glsl"
#include "liquid_grid.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    BrickHome home = brick_home(h, slot);
    F32Buf p = scratch_buffer(h, SCRATCH_PRESSURE);
    F32Buf x0 = F32Buf(h.mg_x_addr[0]);
    Half4Buf rows = row_records(h);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        // Liquid and not solid (row records, liquid_grid.glsl).
        if (read_row_record(rows, e).diagonal < 0.0) continue;
        p.v[e] += blend_coarse(h, x0, pc.level0_edge, home_voxel(home, local));
    }
}
