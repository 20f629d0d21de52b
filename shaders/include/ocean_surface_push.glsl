// The ocean surface pass's 48-byte push block (C++ twin: render/ocean_surface_push.h).
#ifndef QH_OCEAN_SURFACE_PUSH_GLSL
#define QH_OCEAN_SURFACE_PUSH_GLSL

#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(push_constant, std430) uniform OceanSurfacePush {
    uint64_t ubo_addr;       // 0: LiquidRenderUboBuf of this frame
    float inv_swell_patch_length;  // 8: 1 / the swell tile's length (0: none)
    float reserved;          // 12
    vec2 domain_min;         // 16: liquid domain minimum x, y
    vec2 domain_max;         // 24: liquid domain maximum x, y
    float sea_level;         // 32
    float inv_patch_length;  // 36: 1 / patch length, patch length at least 1 m
    float grid_extent;       // 40: width of the evenly spaced middle of the grid (m)
    float cut_out_domain;    // 44: 1 leaves the liquid domain's footprint to the liquid (2: only it)
} pc;

#endif
