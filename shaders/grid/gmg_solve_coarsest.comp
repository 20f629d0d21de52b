#version 460
// The coarsest level (edge at most 8, so at most 512 cells) in one workgroup:
// `iterations` red-black Gauss-Seidel sweeps with a workgroup barrier between the
// colours, so every colour sees the other's latest values. The diagonals
// (gas_dense_diagonal; 0 for a cell that takes no part) are found once, into
// shared memory.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_SOLVE_COARSEST
#include "gmg_push.glsl"
#include "pressure_grid.glsl"

layout(local_size_x = 64) in;

float coherent_neighbour_sum(CoherentF32Buf x, uint edge, uvec3 c) {
    uint i = dense_index(edge, c);
    float sum = 0.0;
    if (c.x > 0u) sum += x.v[i - 1u];
    if (c.x + 1u < edge) sum += x.v[i + 1u];
    if (c.y > 0u) sum += x.v[i - edge];
    if (c.y + 1u < edge) sum += x.v[i + edge];
    if (c.z > 0u) sum += x.v[i - edge * edge];
    if (c.z + 1u < edge) sum += x.v[i + edge * edge];
    return sum;
}

shared float diagonal[512];

void main() {
    AtlasHeaderBuf h = pc.atlas;
    CoherentF32Buf x = CoherentF32Buf(pc.x);
    F32Buf b = F32Buf(pc.b);
    uint edge = pc.edge;
    uint cells = edge * edge * edge;
    for (uint i = gl_LocalInvocationIndex; i < cells; i += gl_WorkGroupSize.x) {
        uvec3 c = uvec3(i % edge, (i / edge) % edge, i / (edge * edge));
        diagonal[i] = dense_cell_active(h, edge, c) ? gas_dense_diagonal(h, edge, c) : 0.0;
    }
    barrier();
    for (uint it = 0u; it < pc.iterations; ++it) {
        for (uint colour = 0u; colour < 2u; ++colour) {
            for (uint i = gl_LocalInvocationIndex; i < cells; i += gl_WorkGroupSize.x) {
                uvec3 c = uvec3(i % edge, (i / edge) % edge, i / (edge * edge));
                if (((c.x + c.y + c.z) & 1u) != colour) continue;
                float g = diagonal[i];
                x.v[i] = g > 0.0 ? (coherent_neighbour_sum(x, edge, c) + b.v[i]) / g : 0.0;
            }
            memoryBarrierBuffer();
            barrier();
        }
    }
}
