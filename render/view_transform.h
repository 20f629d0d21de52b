#pragma once
// The view transform from linear scene colour to the display: exposure,
// saturation, contrast, one of four tone curves and the sRGB encoding. These
// pure functions are the reference the GPU colour pass (shaders/render/
// tonemap_ocio.comp) computes too, and the offline render's PNG is made with
// them, so a viewport capture and an offline render of the same colour agree.
//
// Every step runs in float, in the order written in view_transform.cpp; the
// clamps of the parameters live in the helpers below and are shared with the
// GPU push block.

#include <cstddef>
#include <cstdint>

#include <glm/vec3.hpp>

namespace qh::render {

// Vocabulary of ColorPassParams::view_transform; any other value means Standard.
enum ViewTransform : int32_t {
    kViewAgx = 0,
    kViewAgxPunchy = 1,
    kViewAcesFilmic = 2,
    kViewStandard = 3,
};

// Chosen by the user per viewport and per offline render; 16 bytes so that it
// sits inside larger records unchanged.
struct ColorPassParams {
    int32_t view_transform = kViewAgx;
    float exposure_ev = 0.0f;  // stops, used clamped to -10..10
    float contrast = 1.0f;     // power around middle grey, used clamped to 0.25..2.5
    float saturation = 1.0f;   // blend with Rec.709 luma, used clamped to 0..2.5
};
static_assert(sizeof(ColorPassParams) == 16);
static_assert(offsetof(ColorPassParams, view_transform) == 0);
static_assert(offsetof(ColorPassParams, exposure_ev) == 4);
static_assert(offsetof(ColorPassParams, contrast) == 8);
static_assert(offsetof(ColorPassParams, saturation) == 12);

// Saturation and contrast within this distance of 1 are skipped exactly.
inline constexpr float kColorIdentityBand = 1e-4f;

// exp2(clamp(exposure_ev, -10, 10)); a NaN exposure counts as 0 stops.
float exposure_factor(float exposure_ev);
// clamp(contrast, 0.25, 2.5) and clamp(saturation, 0, 2.5); a NaN becomes 1.
float clamped_contrast(float contrast);
float clamped_saturation(float saturation);

// Linear scene RGB to sRGB-encoded display RGB in 0..1.
glm::vec3 apply_view_transform(glm::vec3 rgb, const ColorPassParams& params);

// The AgX curve with its inset and outset matrices; the result is display-linear
// RGB in 0..1 (apply_view_transform encodes it).
glm::vec3 agx_view(glm::vec3 rgb, bool punchy);

// One display channel in 0..1 as an 8-bit value: round(clamp(c) x 255).
uint8_t display_byte(float c);

}  // namespace qh::render
