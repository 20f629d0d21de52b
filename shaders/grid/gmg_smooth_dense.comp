#version 460
// One colour of red-black Gauss-Seidel on a dense level (colour 0: (i + j + k)
// even), with the gas operator's diagonal (gas_dense_diagonal). Cells that take no
// part, or whose diagonal is 0, are set to 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_SMOOTH_DENSE
#include "gmg_push.glsl"
#include "pressure_grid.glsl"

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uvec3 c = gl_GlobalInvocationID;
    if (any(greaterThanEqual(c, uvec3(pc.edge)))) return;
    if (((c.x + c.y + c.z) & 1u) != pc.colour) return;
    F32Buf x = F32Buf(pc.x);
    uint i = dense_index(pc.edge, c);
    if (!dense_cell_active(h, pc.edge, c)) {
        x.v[i] = 0.0;
        return;
    }
    float g = gas_dense_diagonal(h, pc.edge, c);
    x.v[i] = g > 0.0 ? (dense_neighbour_sum(x, pc.edge, c) + F32Buf(pc.b).v[i]) / g : 0.0;
}
