// The stylized outline pass's push block; the C++ twin is render/stylized_push.h.
// Plain floats throughout: a vec3 at offset 20 would be moved to 32 by the
// block layout rules, so both colour and parameters are spelled out.
#ifndef QH_STYLIZED_PUSH_GLSL
#define QH_STYLIZED_PUSH_GLSL

layout(push_constant) uniform StylizedPush {
    float ink_r;          // ink colour, linear HDR
    float ink_g;
    float ink_b;
    float outline_px;     // outline width in pixels, 0..8
    float near_plane;     // camera near plane: view distance = near_plane / depth
    float depth_scale;    // gain on the relative depth gap
    float normal_scale;   // gain on the normal change (1 - cos of the angle)
    float ink_strength;   // edge strength where ink starts; full ink at twice it
} pc;

#endif
