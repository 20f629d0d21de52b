#version 460
// The small dense levels of a gas V-cycle in one workgroup: from first_level
// (restricted from the next finer level unless it is level 0) down to the coarsest,
// its solve, and back up to first_level, with a workgroup barrier after every
// sweep, restriction and prolongation. Each cell gets the arithmetic of the
// per-pass shaders (gmg_smooth_dense, _restrict_dense, _prolongate_dense), and
// within a red-black colour no cell reads another of its colour, so the result is
// theirs bit for bit; only the dispatches between the passes are gone. The
// diagonals (gas_dense_diagonal; 0 for a cell that takes no part) depend on the
// bricks only and are found once, into shared memory.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_SMALL_LEVELS
#include "gmg_push.glsl"
#include "brick_access.glsl"
#include "mesh_sdf.glsl"
#include "solver_records.glsl"
// The levels are written and read back by different invocations of this one
// workgroup: every dense buffer the shared helpers below take is seen coherently
// (the includes above hold no dense-level helper and keep their plain buffers).
#define F32Buf CoherentF32Buf
#include "pressure_grid.glsl"

layout(local_size_x = 64) in;

// Cells of levels of edge 8, 4, 2 and 1: the largest level the host lets this pass
// take (kGmgSmallLevelMaxEdge) and everything below it.
const uint MAX_SMALL_CELLS = 512u + 64u + 8u + 1u;
shared float diagonal[MAX_SMALL_CELLS];

uint level_cells(uint k) { return pc.edges[k] * pc.edges[k] * pc.edges[k]; }

F32Buf level_x(AtlasHeaderBuf h, uint k) { return F32Buf(h.mg_x_addr[k]); }
F32Buf level_b(AtlasHeaderBuf h, uint k) { return F32Buf(h.mg_b_addr[k]); }

uvec3 level_cell(uint edge, uint i) { return uvec3(i % edge, (i / edge) % edge, i / (edge * edge)); }

void level_barrier() {
    memoryBarrierBuffer();
    barrier();
}

// `sweeps` red-black sweeps on level k, colour 0 first; the diagonals of level k
// start at `base` in the shared array.
void smooth_level(uint k, uint base, uint sweeps) {
    uint edge = pc.edges[k];
    uint half_edge = (edge + 1u) / 2u;
    uint count = half_edge * edge * edge;
    F32Buf x = level_x(pc.atlas, k), b = level_b(pc.atlas, k);
    for (uint sweep = 0u; sweep < sweeps; ++sweep) {
        for (uint colour = 0u; colour < 2u; ++colour) {
            for (uint n = gl_LocalInvocationIndex; n < count; n += gl_WorkGroupSize.x) {
                uint y = (n / half_edge) % edge, z = n / (half_edge * edge);
                uvec3 c = uvec3(2u * (n % half_edge) + ((y + z + colour) & 1u), y, z);
                if (c.x >= edge) continue;
                uint i = dense_index(edge, c);
                float g = diagonal[base + i];
                x.v[i] = g > 0.0 ? (dense_neighbour_sum(x, edge, c) + b.v[i]) / g : 0.0;
            }
            level_barrier();
        }
    }
}

// Level k from level k - 1: gmg_restrict_dense per coarse cell.
void restrict_level(AtlasHeaderBuf h, uint k) {
    uint fine_edge = pc.edges[k - 1u], coarse_edge = pc.edges[k];
    F32Buf fx = level_x(h, k - 1u), fb = level_b(h, k - 1u);
    F32Buf cx = level_x(h, k), cb = level_b(h, k);
    for (uint ci = gl_LocalInvocationIndex; ci < level_cells(k); ci += gl_WorkGroupSize.x) {
        uvec3 c = level_cell(coarse_edge, ci);
        cx.v[ci] = 0.0;
        float sum = 0.0;
        if (dense_cell_active(h, coarse_edge, c)) {
            for (uint child = 0u; child < 8u; ++child) {
                uvec3 f = 2u * c + uvec3(child & 1u, (child >> 1) & 1u, child >> 2);
                if (any(greaterThanEqual(f, uvec3(fine_edge)))) continue;
                if (!dense_cell_active(h, fine_edge, f)) continue;
                uint fi = dense_index(fine_edge, f);
                float ax = gas_dense_diagonal(h, fine_edge, f) * fx.v[fi] - dense_neighbour_sum(fx, fine_edge, f);
                sum += fb.v[fi] - ax;
            }
        }
        cb.v[ci] = 0.5 * sum;
    }
    level_barrier();
}

// Level k corrected by level k + 1: gmg_prolongate_dense per fine cell.
void prolongate_level(AtlasHeaderBuf h, uint k) {
    uint fine_edge = pc.edges[k], coarse_edge = pc.edges[k + 1u];
    F32Buf x = level_x(h, k), coarse_x = level_x(h, k + 1u);
    for (uint i = gl_LocalInvocationIndex; i < level_cells(k); i += gl_WorkGroupSize.x) {
        uvec3 f = level_cell(fine_edge, i);
        if (!dense_cell_active(h, fine_edge, f)) {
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
    uint base[4];
    uint end = 0u;
    for (uint k = first; k <= coarsest; ++k) {
        base[k] = end;
        uint edge = pc.edges[k];
        for (uint i = gl_LocalInvocationIndex; i < level_cells(k); i += gl_WorkGroupSize.x) {
            uvec3 c = level_cell(edge, i);
            diagonal[end + i] = dense_cell_active(h, edge, c) ? gas_dense_diagonal(h, edge, c) : 0.0;
        }
        end += level_cells(k);
    }
    barrier();
    if (first > 0u) restrict_level(h, first);
    for (uint k = first; k < coarsest; ++k) {
        smooth_level(k, base[k], pc.sweeps[k]);
        restrict_level(h, k + 1u);
    }
    smooth_level(coarsest, base[coarsest], pc.sweeps[coarsest]);
    for (uint k = coarsest; k > first; --k) {
        prolongate_level(h, k - 1u);
        smooth_level(k - 1u, base[k - 1u], pc.sweeps[k - 1u]);
    }
}
