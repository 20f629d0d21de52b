#version 460
// Whitewater, last pass: the count built by the step and emit passes, cut at the
// capacity, becomes the live count, the dispatch arguments of the next step (one
// workgroup per WHITEWATER_STEP_GROUP particles) and the draw arguments of the
// renderer (one quad of six vertices per particle).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_WHITEWATER_FINALIZE
#include "whitewater_push.glsl"

layout(local_size_x = 1) in;

void main() {
    WhitewaterParamsBuf params = pc.params;
    U32Buf counters = U32Buf(params.counters_addr);
    uint live = min(counters.v[WHITEWATER_COUNTER_BUILDING], params.capacity);
    counters.v[WHITEWATER_COUNTER_LIVE] = live;
    U32Buf dispatch = U32Buf(params.dispatch_args_addr);
    dispatch.v[0] = (live + WHITEWATER_STEP_GROUP - 1u) / WHITEWATER_STEP_GROUP;
    dispatch.v[1] = 1u;
    dispatch.v[2] = 1u;
    dispatch.v[3] = 0u;
    U32Buf draw = U32Buf(params.draw_args_addr);
    draw.v[0] = 6u;
    draw.v[1] = live;
    draw.v[2] = 0u;
    draw.v[3] = 0u;
}
