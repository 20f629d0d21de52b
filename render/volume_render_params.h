#pragma once
// The per-frame input of the volume raymarcher and the three blocks the host
// packs from it: the 1776-byte uniform record (one ring slot, twin
// shaders/include/volume_render_ubo.glsl) and the three push blocks (twin
// shaders/include/volume_raymarch_push.glsl). Packing clamps here, so the shaders
// read ready values; every function in this file is pure.

#include <array>
#include <cstddef>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/shader_light.h"

namespace qh::render {

inline constexpr int kColorRampSize = 64;
inline constexpr uint32_t kDeepShadowSize = 64;       // edge of the transmittance volume
inline constexpr uint32_t kDeepShadowGroup = 4;       // deep_shadow.comp is 4x4x4
inline constexpr uint32_t kRaymarchGroup = 8;         // volume_raymarch.comp is 8x8
inline constexpr uint32_t kDomainsPerFrame = 8;       // uniform slots per frame slot
inline constexpr uint32_t kRingSlots = 2 * kDomainsPerFrame;
inline constexpr uint32_t kVolumeRenderUboSize = 1776;
// Brick cells the march table holds; a grid with more is marched without it.
inline constexpr uint32_t kBrickBoundCells = 64 * 64 * 64;

// Light direction used when neither sun_dir nor a light gives one (not unit length).
inline constexpr glm::vec3 kDefaultLightDirection{0.55f, -0.45f, 0.72f};

enum VolumeAov : int32_t {
    kAovBeauty = 0,
    kAovLightmapPositive = 1,  // 6-way lightmap +X +Y +Z
    kAovLightmapNegative = 2,  // 6-way lightmap -X -Y -Z
    kAovTangentNormals = 3,
    kAovMotionVectors = 4,
    kAovEmissiveMask = 5,
};

enum DiagnosticView : int32_t {
    kDiagnosticBeauty = 0,
    kDiagnosticBrickOccupancy = 1,
    kDiagnosticDivergence = 2,
    kDiagnosticPressure = 3,
};

struct VolumeRenderParams {
    glm::mat4 inv_view_proj{1.0f};
    glm::mat4 view_proj{1.0f};
    glm::mat4 prev_view_proj{1.0f};
    glm::vec3 camera_pos{0.0f};
    glm::vec3 sun_dir{0.0f};
    int32_t shading_mode = 3;        // 0 Wireframe (draws nothing), 1 Solid, 2 Stylized, 3 Rendered
    int32_t diagnostic_view = kDiagnosticBeauty;
    int32_t diagnostic_palette = 0;  // 0 Viridis, 1 Okabe-Ito
    float extinction = 2.6f;
    float shading_secondary = 0.75f;
    float fire_emission = 8.5f;
    int32_t volume_aov = kAovBeauty;
    std::array<ShaderLight, kMaxShaderLights> lights{};
    uint32_t light_count = 0;
    float ibl_intensity = 0.85f;
    float hdri_rotation = 0.0f;  // radians
    float sky_exposure = 1.0f;
    float environment_scale = 1.0f;
    bool has_custom_ramp = false;
    std::array<glm::vec4, kColorRampSize> color_ramp{};
    glm::vec4 emitter_tint{1.0f, 1.0f, 1.0f, 0.0f};
    glm::vec3 volume_tint{1.0f};
    float fire_temp_scale = 1.0f;
    glm::vec3 ambient_color{0.28f, 0.34f, 0.44f};
    float phase_anisotropy = 0.62f;
    float density_scale = 1.0f;
    float raymarch_quality = 1.0f;
    bool deep_shadows = true;
    float emission_contrast = 1.0f;
    bool secondary_domain = false;
    uint32_t domain_index = 0;
};

struct VolumeRenderUbo {
    glm::mat4 view_proj;
    glm::mat4 prev_view_proj;
    float ibl_intensity;
    float hdri_rotation;
    float sky_exposure;
    float environment_scale;
    uint32_t light_count;
    int32_t volume_aov;
    uint32_t has_custom_ramp;
    uint32_t secondary_domain;
    ShaderLight lights[kMaxShaderLights];
    glm::vec4 color_ramp[kColorRampSize];
    glm::vec4 emitter_tint;
    glm::vec3 volume_tint;
    float fire_temp_scale;
    glm::vec3 ambient_color;
    float phase_anisotropy;
    float density_scale;
    float raymarch_quality;
    float deep_shadows;
    float emission_contrast;
    uint64_t march_lookup;  // device address of the march table; 0: every cell with a brick
    uint64_t pad0;
};
static_assert(sizeof(VolumeRenderUbo) == kVolumeRenderUboSize);
static_assert(offsetof(VolumeRenderUbo, view_proj) == 0);
static_assert(offsetof(VolumeRenderUbo, prev_view_proj) == 64);
static_assert(offsetof(VolumeRenderUbo, ibl_intensity) == 128);
static_assert(offsetof(VolumeRenderUbo, hdri_rotation) == 132);
static_assert(offsetof(VolumeRenderUbo, sky_exposure) == 136);
static_assert(offsetof(VolumeRenderUbo, environment_scale) == 140);
static_assert(offsetof(VolumeRenderUbo, light_count) == 144);
static_assert(offsetof(VolumeRenderUbo, volume_aov) == 148);
static_assert(offsetof(VolumeRenderUbo, has_custom_ramp) == 152);
static_assert(offsetof(VolumeRenderUbo, secondary_domain) == 156);
static_assert(offsetof(VolumeRenderUbo, lights) == 160);
static_assert(offsetof(VolumeRenderUbo, color_ramp) == 672);
static_assert(offsetof(VolumeRenderUbo, emitter_tint) == 1696);
static_assert(offsetof(VolumeRenderUbo, volume_tint) == 1712);
static_assert(offsetof(VolumeRenderUbo, fire_temp_scale) == 1724);
static_assert(offsetof(VolumeRenderUbo, ambient_color) == 1728);
static_assert(offsetof(VolumeRenderUbo, phase_anisotropy) == 1740);
static_assert(offsetof(VolumeRenderUbo, density_scale) == 1744);
static_assert(offsetof(VolumeRenderUbo, raymarch_quality) == 1748);
static_assert(offsetof(VolumeRenderUbo, deep_shadows) == 1752);
static_assert(offsetof(VolumeRenderUbo, emission_contrast) == 1756);
static_assert(offsetof(VolumeRenderUbo, march_lookup) == 1760);

struct DeepShadowPush {
    uint64_t atlas_header;  // device address of the frame slot's parameter block
    uint32_t scalar_ping;   // 0 or 1
    uint32_t shadow_size;   // kDeepShadowSize
    glm::vec3 light_dir;    // unit, towards the light
    float extinction;
    uint64_t march_lookup;  // device address of the march table; 0: every cell with a brick
};
static_assert(sizeof(DeepShadowPush) == 40);
static_assert(offsetof(DeepShadowPush, atlas_header) == 0);
static_assert(offsetof(DeepShadowPush, scalar_ping) == 8);
static_assert(offsetof(DeepShadowPush, shadow_size) == 12);
static_assert(offsetof(DeepShadowPush, light_dir) == 16);
static_assert(offsetof(DeepShadowPush, extinction) == 28);
static_assert(offsetof(DeepShadowPush, march_lookup) == 32);

// The density-bound pass: per brick cell of the grid, its slot when a trilinear
// sample taken inside the cell can reach the density the march counts, else -1.
struct BrickBoundPush {
    uint64_t atlas_header;  // device address of the frame slot's parameter block
    uint64_t bounds;        // device address of kBrickBoundCells i32 (the march table)
    uint32_t scalar_ping;   // 0 or 1
    float density_scale;    // as the march's uniform record holds it
};
static_assert(sizeof(BrickBoundPush) == 24);
static_assert(offsetof(BrickBoundPush, atlas_header) == 0);
static_assert(offsetof(BrickBoundPush, bounds) == 8);
static_assert(offsetof(BrickBoundPush, scalar_ping) == 16);
static_assert(offsetof(BrickBoundPush, density_scale) == 20);

struct RaymarchPush {
    glm::mat4 inv_view_proj;
    glm::vec3 camera_pos;
    float diagnostic_view;
    glm::vec3 light_dir;
    float extinction;
    float shading_mode;
    float diagnostic_palette;
    float fire_emission;
    float shading_secondary;
    uint64_t atlas_header;
    uint32_t scalar_ping;
    uint32_t velocity_ping;
};
static_assert(sizeof(RaymarchPush) == 128);
static_assert(offsetof(RaymarchPush, inv_view_proj) == 0);
static_assert(offsetof(RaymarchPush, camera_pos) == 64);
static_assert(offsetof(RaymarchPush, diagnostic_view) == 76);
static_assert(offsetof(RaymarchPush, light_dir) == 80);
static_assert(offsetof(RaymarchPush, extinction) == 92);
static_assert(offsetof(RaymarchPush, shading_mode) == 96);
static_assert(offsetof(RaymarchPush, diagnostic_palette) == 100);
static_assert(offsetof(RaymarchPush, fire_emission) == 104);
static_assert(offsetof(RaymarchPush, shading_secondary) == 108);
static_assert(offsetof(RaymarchPush, atlas_header) == 112);
static_assert(offsetof(RaymarchPush, scalar_ping) == 120);
static_assert(offsetof(RaymarchPush, velocity_ping) == 124);

// Clamps: ibl_intensity and sky_exposure at least 0, light count at most 8,
// density_scale 0.05..10, raymarch_quality 0.4..2, emission_contrast 0.25..4,
// phase_anisotropy -0.95..0.95; a NaN takes the field's default. Bools become
// u32 (or 1.0/0.0 for deep_shadows); unused light entries hold the default light
// and the ramp area is zero unless has_custom_ramp.
VolumeRenderUbo pack_volume_render_ubo(const VolumeRenderParams& params);

// The light direction rule: sun_dir normalised when its squared length exceeds
// 1e-8, else kDefaultLightDirection as it stands; then the first enabled
// directional light (of the first min(light_count, 8)) with a usable unit
// direction replaces it, normalised.
glm::vec3 volume_light_direction(const VolumeRenderParams& params);

// Extinction as pushed: at least 0, a NaN or infinity becomes the default 2.6.
float pushed_extinction(float extinction);

// The deep shadow's edge for a brick grid of `dims` bricks: kDeepShadowSize, or
// fewer when the grid has fewer voxels along its longest axis (texels finer than
// the voxels add nothing the density has). At least one texel.
uint32_t deep_shadow_extent(const glm::uvec3& dims);

DeepShadowPush pack_deep_shadow_push(uint64_t atlas_header, uint32_t scalar_ping, const glm::vec3& light_dir,
                                     float extinction, uint32_t shadow_size = kDeepShadowSize,
                                     uint64_t march_lookup = 0);
RaymarchPush pack_raymarch_push(const VolumeRenderParams& params, const glm::vec3& light_dir,
                                uint64_t atlas_header, uint32_t scalar_ping, uint32_t velocity_ping);

// kVolumeRenderUboSize rounded up to max(256, min_uniform_alignment); an alignment
// that is not a power of two is rounded by multiples all the same.
uint32_t volume_slot_stride(uint64_t min_uniform_alignment);
// Ring slot of one record: (frame_slot & 1) x 8 + (domain_index & 7).
uint32_t volume_ring_slot(uint32_t frame_slot, uint32_t domain_index);
// Workgroups along one side of the colour target.
uint32_t raymarch_group_count(uint32_t extent);

}  // namespace qh::render
