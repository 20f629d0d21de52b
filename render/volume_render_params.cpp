/*
 * Turns the raymarcher's per-frame parameters into the uniform record and the deep-shadow and
 * raymarch push blocks, replacing NaN or out-of-range values so the shaders get usable numbers. It
 * also works out the ring-slot byte stride, a record's ring slot, the deep-shadow edge and the
 * workgroup count across the colour target. Every function here reads only its arguments.
 */
#include "render/volume_render_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>

namespace qh::render {
namespace {

// lo..hi; a NaN takes `fallback` (std::clamp would pass it through).
float clamp_or_fallback(float v, float lo, float hi, float fallback) {
    if (std::isnan(v)) return fallback;
    return std::min(std::max(v, lo), hi);
}

// NaN fails the comparison and gives 0; +infinity is capped at 3e38, so the value stays a finite
// float.
float at_least_zero(float v) { return v > 0.0f ? std::min(v, 3.0e38f) : 0.0f; }

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

VolumeRenderUbo pack_volume_render_ubo(const VolumeRenderParams& p) {
    VolumeRenderUbo ubo;
    // Zeroing first leaves the ramp area zero without a custom ramp and keeps march_lookup at 0,
    // since nothing below writes it.
    std::memset(static_cast<void*>(&ubo), 0, sizeof(ubo));
    ubo.view_proj = p.view_proj;
    ubo.prev_view_proj = p.prev_view_proj;
    ubo.ibl_intensity = at_least_zero(p.ibl_intensity);
    ubo.hdri_rotation = finite_or(p.hdri_rotation, 0.0f);
    ubo.sky_exposure = at_least_zero(p.sky_exposure);
    ubo.environment_scale = finite_or(p.environment_scale, 1.0f);
    ubo.light_count = std::min<uint32_t>(p.light_count, kMaxShaderLights);
    ubo.volume_aov = p.volume_aov;
    ubo.has_custom_ramp = p.has_custom_ramp ? 1u : 0u;
    ubo.secondary_domain = p.secondary_domain ? 1u : 0u;
    // Entries past the packed lights carry the default light.
    for (uint32_t i = 0; i < uint32_t(kMaxShaderLights); ++i) {
        ubo.lights[i] = i < ubo.light_count ? p.lights[i] : ShaderLight{};
    }
    // Copies all 64 vec4s (1024 bytes); params.color_ramp has the same element count and type.
    if (p.has_custom_ramp) std::memcpy(ubo.color_ramp, p.color_ramp.data(), sizeof(ubo.color_ramp));
    ubo.emitter_tint = p.emitter_tint;
    ubo.volume_tint = p.volume_tint;
    ubo.fire_temp_scale = finite_or(p.fire_temp_scale, 1.0f);
    ubo.ambient_color = p.ambient_color;
    // An infinity is not NaN, so it clamps to the nearer bound (density_scale +inf gives 10); only
    // NaN takes the fallback.
    ubo.phase_anisotropy = clamp_or_fallback(p.phase_anisotropy, -0.95f, 0.95f, 0.62f);
    ubo.density_scale = clamp_or_fallback(p.density_scale, 0.05f, 10.0f, 1.0f);
    ubo.raymarch_quality = clamp_or_fallback(p.raymarch_quality, 0.4f, 2.0f, 1.0f);
    ubo.deep_shadows = p.deep_shadows ? 1.0f : 0.0f;
    ubo.emission_contrast = clamp_or_fallback(p.emission_contrast, 0.25f, 4.0f, 1.0f);
    return ubo;
}

glm::vec3 volume_light_direction(const VolumeRenderParams& p) {
    glm::vec3 l = kDefaultLightDirection;
    const float sun2 = glm::dot(p.sun_dir, p.sun_dir);
    // A zero or overflowing sun_dir is rejected here; e.g. (0,3,4) has sun2 25 and becomes
    // (0,0.6,0.8).
    if (sun2 > 1e-8f && std::isfinite(sun2)) l = p.sun_dir / std::sqrt(sun2);
    const uint32_t count = std::min<uint32_t>(p.light_count, kMaxShaderLights);
    for (uint32_t i = 0; i < count; ++i) {
        const ShaderLight& light = p.lights[i];
        const float d2 = glm::dot(light.direction, light.direction);
        // The first enabled light with kind below 0.5 and a usable direction wins outright, so
        // later lights are never checked.
        if (light.enabled >= 0.5f && light.kind < 0.5f && d2 > 1e-8f && std::isfinite(d2)) {
            return light.direction / std::sqrt(d2);
        }
    }
    return l;
}

float pushed_extinction(float extinction) {
    // Both infinities and NaN give 2.6, so -inf does not become 0.
    if (!std::isfinite(extinction)) return 2.6f;
    return std::max(extinction, 0.0f);
}

uint32_t deep_shadow_extent(const glm::uvec3& dims) {
    // Eight voxels per brick edge: dims (3,5,2) give 40 texels, (10,4,4) give 80, clamped to 64,
    // and a zero grid gives 1. The 64-bit product cannot overflow.
    const uint64_t longest = uint64_t(std::max({dims.x, dims.y, dims.z})) * 8u;
    return uint32_t(std::clamp<uint64_t>(longest, 1u, kDeepShadowSize));
}

DeepShadowPush pack_deep_shadow_push(uint64_t atlas_header, uint32_t scalar_ping, const glm::vec3& light_dir,
                                     float extinction, uint32_t shadow_size, uint64_t march_lookup) {
    DeepShadowPush push;
    std::memset(static_cast<void*>(&push), 0, sizeof(push));
    push.atlas_header = atlas_header;
    push.scalar_ping = scalar_ping & 1u;
    push.shadow_size = std::clamp<uint32_t>(shadow_size, 1u, kDeepShadowSize);
    push.light_dir = light_dir;
    push.extinction = pushed_extinction(extinction);
    push.march_lookup = march_lookup;
    return push;
}

RaymarchPush pack_raymarch_push(const VolumeRenderParams& p, const glm::vec3& light_dir, uint64_t atlas_header,
                                uint32_t scalar_ping, uint32_t velocity_ping) {
    RaymarchPush push;
    std::memset(static_cast<void*>(&push), 0, sizeof(push));
    push.inv_view_proj = p.inv_view_proj;
    push.camera_pos = p.camera_pos;
    push.diagnostic_view = float(p.diagnostic_view);
    push.light_dir = light_dir;
    push.extinction = pushed_extinction(p.extinction);
    push.shading_mode = float(p.shading_mode);
    push.diagnostic_palette = float(p.diagnostic_palette);
    // NaN and both infinities give 8.5; a finite negative value gives 0.
    push.fire_emission = std::isfinite(p.fire_emission) ? std::max(p.fire_emission, 0.0f) : 8.5f;
    push.shading_secondary = clamp_or_fallback(p.shading_secondary, 0.05f, 1.0f, 0.75f);
    push.atlas_header = atlas_header;
    push.scalar_ping = scalar_ping & 1u;
    push.velocity_ping = velocity_ping & 1u;
    return push;
}

uint32_t volume_slot_stride(uint64_t min_uniform_alignment) {
    // With alignment 64, a is 256 and the stride is (1776+255)/256×256 = 1792. With alignment 1000
    // it is 2000.
    const uint64_t a = std::max<uint64_t>(256, min_uniform_alignment);
    return uint32_t((kVolumeRenderUboSize + a - 1) / a * a);
}

uint32_t volume_ring_slot(uint32_t frame_slot, uint32_t domain_index) {
    // frame_slot 3 and domain 9 give 1×8 + 1 = 9, the same slot domain 1 uses in that frame.
    return (frame_slot & 1u) * kDomainsPerFrame + (domain_index & (kDomainsPerFrame - 1));
}

uint32_t raymarch_group_count(uint32_t extent) {
    // Rounds up: 1920 gives 240 groups, 1081 gives 136. Widening to 64 bits keeps the addition
    // from wrapping near UINT32_MAX.
    return uint32_t((uint64_t(extent) + kRaymarchGroup - 1) / kRaymarchGroup);
}

}  // namespace qh::render
