#version 460
// Residual restriction from the bricks into dense level 0, one workgroup per active
// brick: each of the brick's 4 x 4 x 4 level-0 cells receives 0.5 x the sum of the
// residuals of its liquid voxels in b and the liquid fraction of its eight voxels in
// w. Cells of inactive bricks keep the zeros of the host's clear.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_SPARSE_LEVEL
#include "liquid_gmg_push.glsl"
#include "liquid_grid.glsl"

layout(local_size_x = 64) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    BrickHome home = brick_home(h, slot);
    uvec3 cell = uvec3(home.cell);
    AtlasView g = atlas_view(h, pc.collider_count);
    Half4Buf rows = row_records(h);
    F32Buf p = scratch_buffer(h, SCRATCH_PRESSURE), b = scratch_buffer(h, SCRATCH_DIVERGENCE);
    uint i = gl_LocalInvocationIndex;
    uvec3 c = uvec3(i & 3u, (i >> 2) & 3u, i >> 4);
    float sum = 0.0;
    uint liquid = 0u;
    for (uint child = 0u; child < 8u; ++child) {
        uvec3 local = 2u * c + uvec3(child & 1u, (child >> 1) & 1u, child >> 2);
        float r;
        if (liquid_residual(g, home, rows, p, b, ivec3(cell * 8u + local), slot * BRICK_VOXELS + morton_encode_brick(local),
                            r)) {
            sum += r;
            liquid += 1u;
        }
    }
    uint d = dense_index(pc.level0_edge, cell * 4u + c);
    F32Buf(h.mg_b_addr[0]).v[d] = 0.5 * sum;
    F32Buf(h.mg_w_addr[0]).v[d] = float(liquid) / 8.0;
}
