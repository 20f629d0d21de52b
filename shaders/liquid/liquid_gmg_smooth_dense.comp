#version 460
// One colour of red-black Gauss-Seidel on a dense level; the dispatch covers the
// cells of that colour only (x = 2 i + parity). Cells with weight 0 (no liquid
// under them) or diagonal 0 are set to 0; the diagonal is liquid_dense_diagonal
// (walls and floor removed, the free surface half a cell away), air neighbours hold 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_SMOOTH_DENSE
#include "liquid_gmg_push.glsl"
#include "liquid_grid.glsl"

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uvec3 g = gl_GlobalInvocationID;
    uvec3 c = uvec3(2u * g.x + ((g.y + g.z + pc.colour) & 1u), g.y, g.z);
    if (any(greaterThanEqual(c, uvec3(pc.edge)))) return;
    F32Buf x = F32Buf(pc.x);
    uint i = dense_index(pc.edge, c);
    if (!liquid_dense_active(F32Buf(pc.w), pc.edge, c)) {
        x.v[i] = 0.0;
        return;
    }
    int diagonal = liquid_dense_diagonal(h, F32Buf(pc.w), pc.edge, c);
    if (diagonal <= 0) {
        x.v[i] = 0.0;
        return;
    }
    x.v[i] = (dense_neighbour_sum(x, pc.edge, c) + F32Buf(pc.b).v[i]) / float(diagonal);
}
