#version 460
// Residual restriction between dense levels, one invocation per coarse cell: the
// coarse x starts at 0 and the coarse b is 0.5 x the sum of the residuals b - A x
// of the active fine children (0 for a coarse cell that takes no part).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_RESTRICT_DENSE
#include "gmg_push.glsl"
#include "pressure_grid.glsl"

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uvec3 c = gl_GlobalInvocationID;
    if (any(greaterThanEqual(c, uvec3(pc.coarse_edge)))) return;
    uint ci = dense_index(pc.coarse_edge, c);
    F32Buf(pc.coarse_x).v[ci] = 0.0;
    float sum = 0.0;
    if (dense_cell_active(h, pc.coarse_edge, c)) {
        F32Buf fx = F32Buf(pc.fine_x);
        F32Buf fb = F32Buf(pc.fine_b);
        for (uint child = 0u; child < 8u; ++child) {
            uvec3 f = 2u * c + uvec3(child & 1u, (child >> 1) & 1u, child >> 2);
            // A level of one cell along an axis has one child there.
            if (any(greaterThanEqual(f, uvec3(pc.fine_edge)))) continue;
            if (!dense_cell_active(h, pc.fine_edge, f)) continue;
            uint fi = dense_index(pc.fine_edge, f);
            float ax = gas_dense_diagonal(h, pc.fine_edge, f) * fx.v[fi] - dense_neighbour_sum(fx, pc.fine_edge, f);
            sum += fb.v[fi] - ax;
        }
    }
    F32Buf(pc.coarse_b).v[ci] = 0.5 * sum;
}
