/*
 * Turns linear scene RGB into sRGB-encoded display values in a fixed order. Non-finite and
 * negative channels are zeroed, exposure scales them, saturation blends them with Rec.709 luma,
 * and contrast raises them around 0.18. Then the tone curve picked by view_transform brings them
 * into 0..1, and the sRGB encode runs last. The parameter clamps are public helpers, so other code
 * packing the same parameters can reuse them. display_byte turns one encoded channel into an 8-bit
 * value.
 */
#include "render/view_transform.h"

#include <algorithm>
#include <cmath>

namespace qh::render {
namespace {

// NaN is tested first because std::max and std::min with a NaN first argument return it unchanged,
// so the clamp alone would pass NaN through instead of giving the default.
float clamp_or(float value, float lo, float hi, float if_nan) {
    if (std::isnan(value)) return if_nan;
    return std::min(std::max(value, lo), hi);
}

float clamp01(float c) { return std::min(std::max(c, 0.0f), 1.0f); }

// NaN, infinities and negatives carry no light the display could show.
float finite_non_negative(float c) { return (std::isfinite(c) && c > 0.0f) ? c : 0.0f; }

float rec709_luma(glm::vec3 c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

float srgb_encode(float c) {
    c = clamp01(c);
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// The AgX base curve: log2 exposure window of 16.5 stops around middle grey and
// a sixth-order polynomial fit of its sigmoid.
float agx_curve(float x) {
    // The window spans kMaxEv - kMinEv = 16.5 stops, which is the divisor below, so t runs from 0
    // to 1.
    constexpr float kMinEv = -12.47393f;
    constexpr float kMaxEv = 4.026069f;
    // The floor keeps log2 finite for zero input. That input lands on kMinEv, gives t = 0 and a
    // polynomial value of -0.00232, which the final clamp turns into 0.
    x = std::log2(std::max(x, 1e-10f));
    x = std::min(std::max(x, kMinEv), kMaxEv);
    const float t = (x - kMinEv) / 16.5f;
    const float t2 = t * t, t3 = t2 * t, t4 = t2 * t2, t5 = t4 * t, t6 = t4 * t2;
    const float y = 15.5f * t6 - 40.14f * t5 + 31.96f * t4 - 6.868f * t3 + 0.4298f * t2 + 0.1191f * t - 0.00232f;
    return clamp01(y);
}

glm::vec3 aces_filmic(glm::vec3 c) {
    // Capping each channel at 1e6 keeps x * x in the rational fit within float range.
    c = glm::vec3(std::min(c.r, 1e6f), std::min(c.g, 1e6f), std::min(c.b, 1e6f));
    const glm::vec3 in(0.59719f * c.r + 0.35458f * c.g + 0.04823f * c.b,
                       0.07600f * c.r + 0.90834f * c.g + 0.01566f * c.b,
                       0.02840f * c.r + 0.13383f * c.g + 0.83777f * c.b);
    glm::vec3 fit;
    for (int i = 0; i < 3; ++i) {
        const float x = in[i];
        // The same rational fit is used for all three channels after the input matrix. The output
        // matrix below remixes the channels, and each result is clamped to 0..1.
        fit[i] = (x * (x + 0.0245786f) - 0.000090537f) / (x * (0.983729f * x + 0.432951f) + 0.238081f);
    }
    return glm::vec3(clamp01(1.60475f * fit.r - 0.53108f * fit.g - 0.07367f * fit.b),
                     clamp01(-0.10208f * fit.r + 1.10813f * fit.g - 0.00605f * fit.b),
                     clamp01(-0.00327f * fit.r - 0.07276f * fit.g + 1.07602f * fit.b));
}

}  // namespace

float exposure_factor(float exposure_ev) { return std::exp2(clamp_or(exposure_ev, -10.0f, 10.0f, 0.0f)); }
float clamped_contrast(float contrast) { return clamp_or(contrast, 0.25f, 2.5f, 1.0f); }
float clamped_saturation(float saturation) { return clamp_or(saturation, 0.0f, 2.5f, 1.0f); }

glm::vec3 agx_view(glm::vec3 rgb, bool punchy) {
    // Negatives are dropped before the inset matrix, so every weighted sum fed to agx_curve is
    // non-negative.
    const glm::vec3 c(std::max(rgb.r, 0.0f), std::max(rgb.g, 0.0f), std::max(rgb.b, 0.0f));
    glm::vec3 y(agx_curve(0.84247905f * c.r + 0.0784336f * c.g + 0.079223745f * c.b),
                agx_curve(0.042328242f * c.r + 0.87846863f * c.g + 0.07916613f * c.b),
                agx_curve(0.042375654f * c.r + 0.0784336f * c.g + 0.879143f * c.b));
    if (punchy) {
        // The luma of the powered values, not of the curve's output.
        y = glm::vec3(std::pow(y.r, 1.35f), std::pow(y.g, 1.35f), std::pow(y.b, 1.35f));
        const float luma = rec709_luma(y);
        // Pushes each channel 40% further from the luma, raising saturation. Results may leave
        // 0..1; they are clamped only after the outset matrix.
        y = glm::vec3(1.4f * y.r - 0.4f * luma, 1.4f * y.g - 0.4f * luma, 1.4f * y.b - 0.4f * luma);
    }
    const glm::vec3 out(1.196879f * y.r - 0.09802088f * y.g - 0.09902974f * y.b,
                        -0.052896854f * y.r + 1.1519032f * y.g - 0.098961174f * y.b,
                        -0.052971635f * y.r - 0.09804345f * y.g + 1.1510737f * y.b);
    // The 2.2 power turns the curve's encoded output back into display-linear values, which
    // apply_view_transform then sRGB-encodes.
    return glm::vec3(std::pow(clamp01(out.r), 2.2f), std::pow(clamp01(out.g), 2.2f), std::pow(clamp01(out.b), 2.2f));
}

glm::vec3 apply_view_transform(glm::vec3 rgb, const ColorPassParams& params) {
    const float exposure = exposure_factor(params.exposure_ev);
    glm::vec3 c(finite_non_negative(rgb.r) * exposure, finite_non_negative(rgb.g) * exposure,
                finite_non_negative(rgb.b) * exposure);

    const float s = clamped_saturation(params.saturation);
    // A saturation within kColorIdentityBand of 1 skips the step, so default parameters leave the
    // colour bit-exact.
    if (std::fabs(s - 1.0f) > kColorIdentityBand) {
        // Each channel becomes c * s + luma * (1 - s). At s = 0 every channel equals the luma.
        // Above 1 channels move away from the luma and can go negative, hence the max with 0.
        const float luma = rec709_luma(c) * (1.0f - s);
        for (int i = 0; i < 3; ++i) c[i] = std::max(0.0f, c[i] * s + luma);
    }

    const float p = clamped_contrast(params.contrast);
    if (std::fabs(p - 1.0f) > kColorIdentityBand) {
        // Power curve pivoting on 0.18. With p = 2, 0.36 becomes 0.72 and 0.09 becomes 0.045,
        // while 0.18 stays put. Values at or below 1e-6 become 0.
        for (int i = 0; i < 3; ++i) c[i] = c[i] > 1e-6f ? 0.18f * std::pow(c[i] / 0.18f, p) : 0.0f;
    }

    switch (params.view_transform) {
        case kViewAgx: c = agx_view(c, false); break;
        case kViewAgxPunchy: c = agx_view(c, true); break;
        case kViewAcesFilmic: c = aces_filmic(c); break;
        // Standard and any unknown value only clamp to 0..1, with no curve.
        default: c = glm::vec3(clamp01(c.r), clamp01(c.g), clamp01(c.b)); break;
    }
    return glm::vec3(srgb_encode(c.r), srgb_encode(c.g), srgb_encode(c.b));
}

uint8_t display_byte(float c) {
    // Written as !(c > 0) so that NaN, zero and negatives all give 0.
    if (!(c > 0.0f)) return 0;
    // For example, 0.5 gives lround(127.5) = 128, and anything above 1 gives 255.
    return static_cast<uint8_t>(std::lround(std::min(c, 1.0f) * 255.0f));
}

}  // namespace qh::render
