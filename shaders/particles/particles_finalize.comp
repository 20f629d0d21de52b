#version 460
// Closes a step: the count built by the step and emission passes becomes the live
// count (at most the block's capacity; the excess is kept as the dropped count),
// and both indirect argument buffers follow it: (ceil(live / 64), 1, 1, 0) for
// the next step pass and (6, live, 0, 0) for the draw.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_PARTICLES_FINALIZE
#include "particle_push.glsl"

layout(local_size_x = 1) in;

layout(buffer_reference, std430, buffer_reference_align = 4) buffer ArgsBuf { uvec4 v; };

void main() {
    ParticleBlockBuf block = pc.block;
    ParticleCounterBuf counters = ParticleCounterBuf(block.counters);
    uint built = counters.v[COUNTER_BUILDING];
    uint live = min(built, particle_capacity(block));
    counters.v[COUNTER_LIVE] = live;
    counters.v[COUNTER_DROPPED] = built - live;
    ArgsBuf(block.dispatch_args).v = uvec4((live + 63u) / 64u, 1u, 1u, 0u);
    ArgsBuf(block.draw_args).v = uvec4(6u, live, 0u, 0u);
}
