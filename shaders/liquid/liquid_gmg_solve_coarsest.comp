#version 460
// The coarsest level (edge at most 8) in one workgroup: `iterations` red-black
// Gauss-Seidel sweeps with a workgroup barrier between the colours. Cells without
// liquid hold 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_SOLVE_COARSEST
#include "liquid_gmg_push.glsl"
#include "liquid_grid.glsl"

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

void main() {
    AtlasHeaderBuf h = pc.atlas;
    CoherentF32Buf x = CoherentF32Buf(pc.x);
    F32Buf b = F32Buf(pc.b);
    F32Buf w = F32Buf(pc.w);
    uint edge = pc.edge;
    uint cells = edge * edge * edge;
    for (uint it = 0u; it < pc.iterations; ++it) {
        for (uint colour = 0u; colour < 2u; ++colour) {
            for (uint i = gl_LocalInvocationIndex; i < cells; i += gl_WorkGroupSize.x) {
                uvec3 c = uvec3(i % edge, (i / edge) % edge, i / (edge * edge));
                if (((c.x + c.y + c.z) & 1u) != colour) continue;
                int g = w.v[i] >= LIQUID_DENSE_MIN_WEIGHT ? liquid_dense_diagonal(h, w, edge, c) : 0;
                if (g <= 0) {
                    x.v[i] = 0.0;
                    continue;
                }
                x.v[i] = (coherent_neighbour_sum(x, edge, c) + b.v[i]) / float(g);
            }
            memoryBarrierBuffer();
            barrier();
        }
    }
}
