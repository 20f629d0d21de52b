// The volume raymarcher's three push blocks; the shader defines
// QH_PUSH_DEEP_SHADOW, QH_PUSH_RAYMARCH or QH_PUSH_BRICK_BOUND before including
// this file. Host twins: DeepShadowPush, RaymarchPush and BrickBoundPush in
// render/volume_render_params.h.
#ifndef QH_VOLUME_RAYMARCH_PUSH_GLSL
#define QH_VOLUME_RAYMARCH_PUSH_GLSL

#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

#ifdef QH_PUSH_DEEP_SHADOW
layout(push_constant) uniform DeepShadowPush {
    uint64_t atlas_header;  // 0: the frame slot's AtlasHeaderBuf
    uint scalar_ping;       // 8
    uint shadow_size;       // 12: 64
    vec3 light_dir;         // 16: unit, towards the light
    float extinction;       // 28
    uint64_t march_lookup;  // 32: I32Buf, the brick cells worth marching; 0: every brick
} pc;
#endif

#ifdef QH_PUSH_BRICK_BOUND
layout(push_constant) uniform BrickBoundPush {
    uint64_t atlas_header;  // 0: the frame slot's AtlasHeaderBuf
    uint64_t bounds;        // 8: I32Buf, the march table, one per brick cell
    uint scalar_ping;       // 16
    float density_scale;    // 20
} pc;
#endif

#ifdef QH_PUSH_RAYMARCH
layout(push_constant) uniform RaymarchPush {
    mat4 inv_view_proj;        // 0
    vec3 camera_pos;           // 64
    float diagnostic_view;     // 76: 0 beauty, 1 bricks, 2 divergence, 3 pressure
    vec3 light_dir;            // 80: unit, towards the light
    float extinction;          // 92
    float shading_mode;        // 96: 1 solid, 2 stylized, 3 rendered
    float diagnostic_palette;  // 100: 0 Viridis, 1 Okabe-Ito
    float fire_emission;       // 104
    float shading_secondary;   // 108: single-scattering albedo, 0.05..1
    uint64_t atlas_header;     // 112
    uint scalar_ping;          // 120
    uint velocity_ping;        // 124
} pc;
#endif

#endif
