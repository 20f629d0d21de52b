#version 460
// The small dense levels of a liquid V-cycle in one workgroup: from first_level
// (restricted from the next finer level unless it is level 0) down to the coarsest,
// its solve, and back up to first_level, with a workgroup barrier after every
// sweep, restriction and prolongation. Each cell gets the arithmetic of the
// per-pass shaders (liquid_gmg_smooth_dense, _restrict_dense, _prolongate_dense),
// and within a red-black colour no cell reads another of its colour, so the result
// is theirs bit for bit; only the dispatches between the passes are gone.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_SMALL_LEVELS
#include "gmg_push.glsl"
#include "brick_access.glsl"
#include "mesh_sdf.glsl"
#include "solver_records.glsl"
#include "levelset.glsl"
// The levels are written and read back by different invocations of this one
// workgroup: every dense buffer the shared helpers below take is seen coherently
// (the includes above hold no dense-level helper and keep their plain buffers).
#define F32Buf CoherentF32Buf
#include "liquid_grid.glsl"

layout(local_size_x = 64) in;

F32Buf level_x(AtlasHeaderBuf h, uint k) { return F32Buf(h.mg_x_addr[k]); }
F32Buf level_b(AtlasHeaderBuf h, uint k) { return F32Buf(h.mg_b_addr[k]); }
F32Buf level_w(AtlasHeaderBuf h, uint k) { return F32Buf(h.mg_w_addr[k]); }

void level_barrier() {
    memoryBarrierBuffer();
    barrier();
}

// `sweeps` red-black sweeps on level k, colour 0 first; the n-th cell of a colour
// in a row is x = 2 n + parity, as liquid_gmg_smooth_dense numbers them.
void smooth_level(AtlasHeaderBuf h, uint k, uint sweeps) {
    uint edge = pc.edges[k];
    uint half_edge = (edge + 1u) / 2u;
    uint count = half_edge * edge * edge;
    F32Buf x = level_x(h, k), b = level_b(h, k), w = level_w(h, k);
    for (uint sweep = 0u; sweep < sweeps; ++sweep) {
        for (uint colour = 0u; colour < 2u; ++colour) {
            for (uint n = gl_LocalInvocationIndex; n < count; n += gl_WorkGroupSize.x) {
                uint y = (n / half_edge) % edge, z = n / (half_edge * edge);
                uvec3 c = uvec3(2u * (n % half_edge) + ((y + z + colour) & 1u), y, z);
                if (c.x >= edge) continue;
                uint i = dense_index(edge, c);
                if (!liquid_dense_active(w, edge, c)) {
                    x.v[i] = 0.0;
                    continue;
                }
                int diagonal = liquid_dense_diagonal(h, w, edge, c);
                if (diagonal <= 0) {
                    x.v[i] = 0.0;
                    continue;
                }
                x.v[i] = (dense_neighbour_sum(x, edge, c) + b.v[i]) / float(diagonal);
            }
            level_barrier();
        }
    }
}

// Level k from level k - 1: liquid_gmg_restrict_dense per coarse cell.
void restrict_level(AtlasHeaderBuf h, uint k) {
    uint fine_edge = pc.edges[k - 1u], coarse_edge = pc.edges[k];
    F32Buf fx = level_x(h, k - 1u), fb = level_b(h, k - 1u), fw = level_w(h, k - 1u);
    F32Buf cx = level_x(h, k), cb = level_b(h, k), cw = level_w(h, k);
    uint cells = coarse_edge * coarse_edge * coarse_edge;
    for (uint ci = gl_LocalInvocationIndex; ci < cells; ci += gl_WorkGroupSize.x) {
        uvec3 c = uvec3(ci % coarse_edge, (ci / coarse_edge) % coarse_edge, ci / (coarse_edge * coarse_edge));
        float sum = 0.0, weight = 0.0;
        uint children = 0u;
        for (uint child = 0u; child < 8u; ++child) {
            uvec3 f = 2u * c + uvec3(child & 1u, (child >> 1) & 1u, child >> 2);
            if (any(greaterThanEqual(f, uvec3(fine_edge)))) continue;
            children += 1u;
            if (!liquid_dense_active(fw, fine_edge, f)) continue;
            uint fi = dense_index(fine_edge, f);
            weight += fw.v[fi];
            float ax = float(liquid_dense_diagonal(h, fw, fine_edge, f)) * fx.v[fi] - dense_neighbour_sum(fx, fine_edge, f);
            sum += fb.v[fi] - ax;
        }
        cx.v[ci] = 0.0;
        cw.v[ci] = children > 0u ? weight / float(children) : 0.0;
        cb.v[ci] = 0.5 * sum;
    }
    level_barrier();
}

// Level k corrected by level k + 1: liquid_gmg_prolongate_dense per fine cell.
void prolongate_level(AtlasHeaderBuf h, uint k) {
    uint fine_edge = pc.edges[k], coarse_edge = pc.edges[k + 1u];
    F32Buf x = level_x(h, k), w = level_w(h, k), coarse_x = level_x(h, k + 1u);
    uint cells = fine_edge * fine_edge * fine_edge;
    for (uint i = gl_LocalInvocationIndex; i < cells; i += gl_WorkGroupSize.x) {
        uvec3 f = uvec3(i % fine_edge, (i / fine_edge) % fine_edge, i / (fine_edge * fine_edge));
        if (!liquid_dense_active(w, fine_edge, f)) {
            x.v[i] = 0.0;
            continue;
        }
        x.v[i] += blend_coarse(h, coarse_x, coarse_edge, ivec3(f));
    }
    level_barrier();
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    const uint coarsest = 3u;
    uint first = pc.first_level;
    if (first > 0u) restrict_level(h, first);
    for (uint k = first; k < coarsest; ++k) {
        smooth_level(h, k, pc.sweeps[k]);
        restrict_level(h, k + 1u);
    }
    smooth_level(h, coarsest, pc.sweeps[coarsest]);
    for (uint k = coarsest; k > first; --k) {
        prolongate_level(h, k - 1u);
        smooth_level(h, k - 1u, pc.sweeps[k - 1u]);
    }
}
