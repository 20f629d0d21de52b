#version 460
// One colour of red-black Gauss-Seidel on the bricks' pressure, one workgroup per
// active brick: every fluid voxel of the colour ((x + y + z) & 1 of its global
// coordinates) takes (sum of its neighbours' pressure + b) / (fluid neighbours);
// solid and missing neighbours hold 0. Solid voxels are set to 0. Each of the 64
// invocations relaxes voxels_per_invocation (4) voxels of the colour.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_SMOOTH_SPARSE
#include "gmg_push.glsl"
#include "pressure_grid.glsl"

layout(local_size_x = 64) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    F32Buf p = scratch_buffer(h, SCRATCH_PRESSURE);
    F32Buf b = scratch_buffer(h, SCRATCH_DIVERGENCE);
    BrickHome home = brick_home(h, slot);
    uvec3 cell = uvec3(home.cell);
    for (uint k = 0u; k < pc.voxels_per_invocation; ++k) {
        // Voxel n of this colour in the brick: x from the row's parity.
        uint n = gl_LocalInvocationIndex * pc.voxels_per_invocation + k;
        if (n >= BRICK_VOXELS / 2u) break;
        uint y = (n >> 2) & 7u, z = n >> 5;
        uint x = 2u * (n & 3u) + ((pc.colour + y + z) & 1u);
        ivec3 v = ivec3(cell * 8u + uvec3(x, y, z));
        uint e = slot * BRICK_VOXELS + morton_encode_brick(uvec3(x, y, z));
        if (voxel_solid(h, v, pc.collider_count)) {
            p.v[e] = 0.0;
            continue;
        }
        int fluid = 0;
        float sum = 0.0;
        for (int a = 0; a < 3; ++a) {
            for (int s = -1; s <= 1; s += 2) {
                ivec3 nv = v + s * AXIS_STEP[a];
                bool solid = voxel_solid(h, nv, pc.collider_count);
                if (!solid) fluid += 1;
                sum += neighbour_pressure(h, home, nv, solid);
            }
        }
        if (fluid == 0) continue;
        p.v[e] = (sum + b.v[e]) / float(fluid);
    }
}
