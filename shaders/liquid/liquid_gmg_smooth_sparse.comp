#version 460
// One colour of red-black Gauss-Seidel on the bricks' pressure, one workgroup per
// active brick: every liquid voxel of the colour takes (sum of its liquid
// neighbours' pressure + b) / diagonal, the diagonal counting 1 per liquid
// neighbour and 1 / theta per air neighbour (liquid_grid.glsl). Air and solid voxels
// are set to 0. Each of the 64 invocations relaxes voxels_per_invocation (4) voxels.
// The rows come from the records the divergence pass wrote (liquid_grid.glsl).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_SMOOTH_SPARSE
#include "liquid_gmg_push.glsl"
#include "liquid_grid.glsl"

layout(local_size_x = 64) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    F32Buf p = scratch_buffer(h, SCRATCH_PRESSURE);
    F32Buf b = scratch_buffer(h, SCRATCH_DIVERGENCE);
    BrickHome home = brick_home(h, slot);
    AtlasView g = atlas_view(h, pc.collider_count);
    Half4Buf rows = row_records(h);
    uvec3 cell = uvec3(home.cell);
    for (uint k = 0u; k < pc.voxels_per_invocation; ++k) {
        uint n = gl_LocalInvocationIndex * pc.voxels_per_invocation + k;
        if (n >= BRICK_VOXELS / 2u) break;
        uint y = (n >> 2) & 7u, z = n >> 5;
        uint x = 2u * (n & 3u) + ((pc.colour + y + z) & 1u);
        ivec3 v = ivec3(cell * 8u + uvec3(x, y, z));
        uint e = slot * BRICK_VOXELS + morton_encode_brick(uvec3(x, y, z));
        LiquidRow row = read_row_record(rows, e);
        if (row.diagonal < 0.0) {
            p.v[e] = 0.0;
            continue;
        }
        if (!(row.diagonal > 0.0)) continue;
        p.v[e] = (row_neighbour_sum(g, home, p, v, row.liquid) + b.v[e]) / row.diagonal;
    }
}
