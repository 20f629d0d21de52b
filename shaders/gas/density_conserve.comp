#version 460
// Density conservation, the CPU solver's step after the transport (conserve_density_pass
// in sim/pyro/cpu_pyro_solver.cpp), in four modes of one pipeline:
//   0 budget   (before the semi-Lagrangian pass, one workgroup per active brick): the
//              density of fluid voxels, of solid voxels, the upwind outflow through faces
//              with no brick beyond (outgoing flow x dt / h x density inside) and the
//              brick's largest value, into record k of the budget array (k = position in
//              the active list);
//   1 total    (after the MacCormack pass): the brick's density sum into the record;
//   2 factor   (one workgroup): sums the records in active-list order, factor =
//              clamp(target / total, 0.98, 1.02) with target = held - outflow + in solids
//              (the MacCormack pass keeps solid voxels' values), 1 when either is not
//              positive; writes factor and peak after the records;
//   3 rescale  (one workgroup per active brick): d = d f < peak ? d f : max(d, peak).
// Per-brick sums are a fixed tree over 128 invocations in shared memory, so the result
// does not depend on the subgroup size; no float atomics.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_DENSITY_CONSERVE
#include "pyro_push.glsl"
#include "gas_advect.glsl"

layout(local_size_x = 128) in;

const uint RECORD_FLOATS = 8u;  // held, in_solids, outflow, peak, total, 3 unused
const uint MAX_DENSITY_CORRECTION_PERMILLE = 20u;

shared float s_sum[4][128];

// Tree sum (peak: max) of the four shared rows; the result is in index 0.
void reduce_shared() {
    for (uint stride = 64u; stride > 0u; stride >>= 1u) {
        barrier();
        uint i = gl_LocalInvocationIndex;
        if (i < stride) {
            s_sum[0][i] += s_sum[0][i + stride];
            s_sum[1][i] += s_sum[1][i + stride];
            s_sum[2][i] += s_sum[2][i + stride];
            s_sum[3][i] = max(s_sum[3][i], s_sum[3][i + stride]);
        }
    }
    barrier();
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    F32Buf budget = F32Buf(pc.budget);
    uint active_count = U32Buf(h.indirect_args_addr).v[0];
    uint i = gl_LocalInvocationIndex;
    uint record_base = pc.record_count * RECORD_FLOATS;  // factor, peak
    if (pc.mode == 2u) {
        // Each invocation sums a fixed stride of records in list order, then the tree.
        float held = 0.0, solids = 0.0, outflow = 0.0, peak = 0.0, total = 0.0;
        for (uint k = i; k < active_count; k += 128u) {
            uint r = k * RECORD_FLOATS;
            held += budget.v[r + 0u];
            solids += budget.v[r + 1u];
            outflow += budget.v[r + 2u];
            peak = max(peak, budget.v[r + 3u]);
            total += budget.v[r + 4u];
        }
        s_sum[0][i] = held - outflow + solids;
        s_sum[1][i] = total;
        s_sum[2][i] = 0.0;
        s_sum[3][i] = peak;
        reduce_shared();
        if (i == 0u) {
            float target = s_sum[0][0];
            float sum = s_sum[1][0];
            float f = 1.0;
            float limit = float(MAX_DENSITY_CORRECTION_PERMILLE) / 1000.0;
            if (sum > 0.0 && target > 0.0) f = clamp(target / sum, 1.0 - limit, 1.0 + limit);
            budget.v[record_base + 0u] = f;
            budget.v[record_base + 1u] = s_sum[3][0];
        }
        return;
    }
    uint k = gl_WorkGroupID.x;
    uint slot = U32Buf(h.active_list_addr).v[k];
    uint scalars = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    if (pc.mode == 3u) {
        float f = budget.v[record_base + 0u];
        float peak = budget.v[record_base + 1u];
        if (f == 1.0) return;
        for (uint local = i; local < BRICK_VOXELS; local += 128u) {
            uint e = slot * BRICK_VOXELS + local;
            vec4 s = read_channel(h, scalars, e);
            float scaled = s.x * f;
            s.x = scaled < peak ? scaled : max(s.x, peak);
            write_channel(h, scalars, e, s);
        }
        return;
    }
    GasGrid g = gas_grid(h, slot, ping_channel(CHANNEL_VELOCITY, pc.velocity_ping), pc.collider_count);
    float held = 0.0, solids = 0.0, outflow = 0.0, peak = 0.0;
    float w = pc.dt * h.inv_voxel_size;
    bool lower[3], upper[3];
    for (int a = 0; a < 3; ++a) {
        lower[a] = brick_slot(h, g.home.cell - AXIS_STEP[a]) < 0;
        upper[a] = brick_slot(h, g.home.cell + AXIS_STEP[a]) < 0;
    }
    for (uint local = i; local < BRICK_VOXELS; local += 128u) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = brick_voxel(h, slot, local);
        float d = read_channel(h, scalars, e).x;
        if (pc.mode == 1u) {
            held += d;
            continue;
        }
        if (gas_solid(g, v)) {
            solids += d;
        } else {
            held += d;
        }
        peak = max(peak, d);
        ivec3 q = v & 7;
        for (int a = 0; a < 3; ++a) {
            if (lower[a] && q[a] == 0) {
                float flow = -trace_face(g, v, a);
                if (flow > 0.0) outflow += flow * w * d;
            }
            if (upper[a] && q[a] == 7) {
                float flow = trace_face(g, v + AXIS_STEP[a], a);
                if (flow > 0.0) outflow += flow * w * d;
            }
        }
    }
    s_sum[0][i] = held;
    s_sum[1][i] = solids;
    s_sum[2][i] = outflow;
    s_sum[3][i] = peak;
    reduce_shared();
    if (i != 0u) return;
    uint r = k * RECORD_FLOATS;
    if (pc.mode == 1u) {
        budget.v[r + 4u] = s_sum[0][0];
    } else {
        budget.v[r + 0u] = s_sum[0][0];
        budget.v[r + 1u] = s_sum[1][0];
        budget.v[r + 2u] = s_sum[2][0];
        budget.v[r + 3u] = s_sum[3][0];
    }
}
