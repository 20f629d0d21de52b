#version 460
// Residual restriction from the bricks into dense level 0, one workgroup per active
// brick: each of the brick's 4 x 4 x 4 level-0 cells receives 0.5 x the sum of the
// residuals of its eight voxels (solid voxels and walled-in voxels add nothing).
// Level 0 was cleared by the host before.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_SPARSE_LEVEL
#include "gmg_push.glsl"
#include "pressure_grid.glsl"

layout(local_size_x = 64) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    BrickHome home = brick_home(h, slot);
    uvec3 cell = uvec3(home.cell);
    uint i = gl_LocalInvocationIndex;
    uvec3 c = uvec3(i & 3u, (i >> 2) & 3u, i >> 4);
    float sum = 0.0;
    for (uint child = 0u; child < 8u; ++child) {
        uvec3 local = 2u * c + uvec3(child & 1u, (child >> 1) & 1u, child >> 2);
        float r;
        if (voxel_residual(h, home, ivec3(cell * 8u + local), slot * BRICK_VOXELS + morton_encode_brick(local),
                           pc.collider_count, r)) {
            sum += r;
        }
    }
    F32Buf(h.mg_b_addr[0]).v[dense_index(pc.level0_edge, cell * 4u + c)] = 0.5 * sum;
}
