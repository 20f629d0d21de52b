#version 460
// One invocation: the append cursor (capped at the capacity word) becomes the live
// particle count, the dispatch arguments over the live particles
// (ceil(count / 64), 1, 1) and the instance count of the particle draw arguments.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_FINALIZE
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 1) in;

void main() {
    LiquidBlockBuf b = pc.block;
    CounterBuf counters = particle_counters(b);
    uint count = min(counters.v[COUNTER_APPEND], b.max_particles);
    counters.v[COUNTER_LIVE] = count;
    counters.v[COUNTER_APPEND] = count;
    U32Buf dispatch = U32Buf(b.particle_dispatch_args_addr);
    dispatch.v[0] = (count + 63u) / 64u;
    dispatch.v[1] = 1u;
    dispatch.v[2] = 1u;
    dispatch.v[3] = 0u;
    U32Buf draw = U32Buf(b.particle_draw_args_addr);
    draw.v[0] = 6u;
    draw.v[1] = count;
    draw.v[2] = 0u;
    draw.v[3] = 0u;
}
