// The volume raymarcher's uniform record (one 1776-byte ring slot, binding 3 of
// the march set, read with a dynamic offset). Host twin:
// render/volume_render_params.h (VolumeRenderUbo) and render/shader_light.h.
#ifndef QH_VOLUME_RENDER_UBO_GLSL
#define QH_VOLUME_RENDER_UBO_GLSL

struct ShaderLight {
    vec3 position;       // position (point, spot) or direction (directional)
    float kind;          // 0 directional, 1 point, 2 spot
    vec3 direction;      // unit; towards the light for directional lights
    float range;         // metres
    vec3 color;
    float intensity;
    float cos_inner;
    float cos_outer;
    float shadow_weight; // 0..1
    float enabled;       // >= 0.5 enabled
};

layout(std140, set = 0, binding = 3) uniform VolumeRenderUbo {
    mat4 view_proj;            // 0
    mat4 prev_view_proj;       // 64
    float ibl_intensity;       // 128
    float hdri_rotation;       // 132
    float sky_exposure;        // 136
    float environment_scale;   // 140
    uint light_count;          // 144
    int volume_aov;            // 148
    uint has_custom_ramp;      // 152
    uint secondary_domain;     // 156
    ShaderLight lights[8];     // 160
    vec4 color_ramp[64];       // 672
    vec4 emitter_tint;         // 1696
    vec3 volume_tint;          // 1712
    float fire_temp_scale;     // 1724
    vec3 ambient_color;        // 1728
    float phase_anisotropy;    // 1740
    float density_scale;       // 1744
    float raymarch_quality;    // 1748
    float deep_shadows;        // 1752
    float emission_contrast;   // 1756
    uint64_t march_lookup;     // 1760: I32Buf, the brick cells worth marching; 0: every brick
    uint64_t pad0;             // 1768
} ubo;

#endif
