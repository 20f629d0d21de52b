#pragma once
// The colour pass's 16-byte push block, shared with
// shaders/include/color_pass_push.glsl. The host turns the user's parameters into
// the values the shader uses directly: the exposure as a factor, contrast and
// saturation already clamped.

#include <cstddef>
#include <cstdint>

#include "render/view_transform.h"

namespace qh::render {

struct ColorPassPush {
    int32_t view_transform = kViewAgx;  // as chosen, any value
    float exposure_scale = 1.0f;        // exposure_factor(exposure_ev)
    float contrast = 1.0f;              // clamped_contrast
    float saturation = 1.0f;            // clamped_saturation
};
static_assert(sizeof(ColorPassPush) == 16);
static_assert(offsetof(ColorPassPush, view_transform) == 0);
static_assert(offsetof(ColorPassPush, exposure_scale) == 4);
static_assert(offsetof(ColorPassPush, contrast) == 8);
static_assert(offsetof(ColorPassPush, saturation) == 12);

inline ColorPassPush make_color_pass_push(const ColorPassParams& params) {
    return {params.view_transform, exposure_factor(params.exposure_ev), clamped_contrast(params.contrast),
            clamped_saturation(params.saturation)};
}

}  // namespace qh::render
