// The liquid renderer's push blocks. Host twin: render/liquid_render_push.h.
// Draws push the address of the frame's LiquidRenderUboBuf; the depth smoothing
// also pushes the pixel step of its pass. Define LIQUID_SMOOTH_PUSH before the
// include to get the smoothing block.
#ifndef QH_LIQUID_RENDER_PUSH_GLSL
#define QH_LIQUID_RENDER_PUSH_GLSL

#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

#ifdef LIQUID_SMOOTH_PUSH
layout(push_constant) uniform LiquidSmoothPush {
    uint64_t ubo_addr;  // 0
    uint step_x;        // 8
    uint step_y;        // 12
} pc;
#else
layout(push_constant) uniform LiquidDrawPush {
    uint64_t ubo_addr;  // 0
} pc;
#endif

#endif
