#pragma once
// The stylized outline pass's inputs: the per-frame parameters the caller fills
// (StylizedParams) and the 32-byte push block the shader reads (StylizedPush,
// shared with shaders/include/stylized_push.glsl). The push block has its own
// member order; make_stylized_push builds it and repairs what the shader could
// not use (a NaN, a negative width, a width beyond what the shader searches).
//
// No Vulkan here, so the packing and the record decision are tested on the host.

#include <glm/vec3.hpp>

#include <cmath>
#include <cstddef>

namespace qh::render {

// Filled by the caller every frame; 32 bytes of floats in this order.
struct StylizedParams {
    float outline_px = 1.5f;   // "Ink Outline (px)"
    float near_plane = 0.05f;  // the camera's near plane distance
    // Depth scale, normal scale and ink strength of the edge rule (see the shader).
    glm::vec3 outline_params{1.8f, 1.15f, 0.08f};
    glm::vec3 ink_color{0.02f, 0.032f, 0.052f};  // "Ink Color", linear HDR
};
static_assert(sizeof(StylizedParams) == 32);
static_assert(offsetof(StylizedParams, outline_px) == 0);
static_assert(offsetof(StylizedParams, near_plane) == 4);
static_assert(offsetof(StylizedParams, outline_params) == 8);
static_assert(offsetof(StylizedParams, ink_color) == 20);

// The widest outline the shader draws; wider requests are drawn this wide.
inline constexpr float kMaxOutlinePx = 8.0f;
// Outlines this thin or thinner are not drawn at all (the pass records nothing).
inline constexpr float kMinOutlinePx = 0.05f;
// The ink strength is a threshold the shader also uses as the width of its ramp,
// so it must stay positive.
inline constexpr float kMinInkStrength = 1e-3f;

// The push block as the shader reads it, member for member as GLSL declares it:
// eight floats, because a vec3 at offset 20 would move to 32 under the block
// layout rules. The bytes are the ink colour (0), the width (12), the near plane
// (16) and the three edge parameters (20).
struct StylizedPush {
    float ink_r = 0.0f;  // ink colour: finite, not negative
    float ink_g = 0.0f;
    float ink_b = 0.0f;
    float outline_px = 0.0f;     // 0..kMaxOutlinePx
    float near_plane = 0.05f;    // positive and finite
    float depth_scale = 0.0f;    // finite, not negative
    float normal_scale = 0.0f;   // finite, not negative
    float ink_strength = 0.08f;  // at least kMinInkStrength
};
static_assert(sizeof(StylizedPush) == 32);
static_assert(offsetof(StylizedPush, ink_r) == 0);
static_assert(offsetof(StylizedPush, ink_g) == 4);
static_assert(offsetof(StylizedPush, ink_b) == 8);
static_assert(offsetof(StylizedPush, outline_px) == 12);
static_assert(offsetof(StylizedPush, near_plane) == 16);
static_assert(offsetof(StylizedPush, depth_scale) == 20);
static_assert(offsetof(StylizedPush, normal_scale) == 24);
static_assert(offsetof(StylizedPush, ink_strength) == 28);

// The one test record() makes before recording anything (false for NaN).
inline bool outline_is_drawn(const StylizedParams& params) { return params.outline_px > kMinOutlinePx; }

inline StylizedPush make_stylized_push(const StylizedParams& params) {
    const auto finite_or = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
    const auto non_negative = [&](float v) { return std::fmax(finite_or(v, 0.0f), 0.0f); };
    StylizedPush push;
    push.ink_r = non_negative(params.ink_color.r);
    push.ink_g = non_negative(params.ink_color.g);
    push.ink_b = non_negative(params.ink_color.b);
    // NaN as 0; +inf as the widest.
    push.outline_px = std::isnan(params.outline_px) ? 0.0f : std::fmin(std::fmax(params.outline_px, 0.0f), kMaxOutlinePx);
    // The rule compares distances relative to each other, so any positive near
    // plane gives the same outline; a broken one becomes the camera's default.
    push.near_plane = std::isfinite(params.near_plane) && params.near_plane > 0.0f ? params.near_plane : 0.05f;
    push.depth_scale = non_negative(params.outline_params.x);
    push.normal_scale = non_negative(params.outline_params.y);
    push.ink_strength = std::fmax(finite_or(params.outline_params.z, 0.08f), kMinInkStrength);
    return push;
}

}  // namespace qh::render
