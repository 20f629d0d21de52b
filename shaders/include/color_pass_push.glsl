// The colour pass's push block; the C++ twin is render/color_pass_push.h.
#ifndef QH_COLOR_PASS_PUSH_GLSL
#define QH_COLOR_PASS_PUSH_GLSL

layout(push_constant) uniform ColorPassPush {
    int view_transform;    // 0 AgX, 1 AgX Punchy, 2 ACES filmic fit, other Standard
    float exposure_scale;  // exp2 of the clamped exposure in stops
    float contrast;        // clamped to 0.25..2.5
    float saturation;      // clamped to 0..2.5
} pc;

#endif
