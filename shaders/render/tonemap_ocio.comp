#version 460
// The viewport's colour pass: linear HDR colour to the sRGB-encoded display
// image, step for step as apply_view_transform in render/view_transform.cpp.
// The display image is R8G8B8A8_UNORM without an sRGB view, so the encoding is
// done here; alpha is 1.

#extension GL_GOOGLE_include_directive : require

#include "color_pass_push.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba16f) uniform readonly image2D hdr_color;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D display_image;

const float kIdentityBand = 1e-4;

float finite_non_negative(float c) { return (isnan(c) || isinf(c) || !(c > 0.0)) ? 0.0 : c; }

float rec709_luma(vec3 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

float srgb_encode(float c) {
    c = clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

float agx_curve(float x) {
    const float kMinEv = -12.47393;
    const float kMaxEv = 4.026069;
    x = log2(max(x, 1e-10));
    x = clamp(x, kMinEv, kMaxEv);
    float t = (x - kMinEv) / 16.5;
    float t2 = t * t, t3 = t2 * t, t4 = t2 * t2, t5 = t4 * t, t6 = t4 * t2;
    float y = 15.5 * t6 - 40.14 * t5 + 31.96 * t4 - 6.868 * t3 + 0.4298 * t2 + 0.1191 * t - 0.00232;
    return clamp(y, 0.0, 1.0);
}

vec3 agx_view(vec3 c, bool punchy) {
    c = max(c, vec3(0.0));
    vec3 y = vec3(agx_curve(0.84247905 * c.r + 0.0784336 * c.g + 0.079223745 * c.b),
                  agx_curve(0.042328242 * c.r + 0.87846863 * c.g + 0.07916613 * c.b),
                  agx_curve(0.042375654 * c.r + 0.0784336 * c.g + 0.879143 * c.b));
    if (punchy) {
        // The luma of the powered values, not of the curve's output.
        y = pow(y, vec3(1.35));
        float luma = rec709_luma(y);
        y = 1.4 * y - 0.4 * luma;
    }
    vec3 o = vec3(1.196879 * y.r - 0.09802088 * y.g - 0.09902974 * y.b,
                  -0.052896854 * y.r + 1.1519032 * y.g - 0.098961174 * y.b,
                  -0.052971635 * y.r - 0.09804345 * y.g + 1.1510737 * y.b);
    return pow(clamp(o, 0.0, 1.0), vec3(2.2));
}

float aces_fit(float x) {
    return (x * (x + 0.0245786) - 0.000090537) / (x * (0.983729 * x + 0.432951) + 0.238081);
}

vec3 aces_filmic(vec3 c) {
    c = clamp(c, 0.0, 1e6);
    vec3 i = vec3(0.59719 * c.r + 0.35458 * c.g + 0.04823 * c.b,
                  0.07600 * c.r + 0.90834 * c.g + 0.01566 * c.b,
                  0.02840 * c.r + 0.13383 * c.g + 0.83777 * c.b);
    vec3 f = vec3(aces_fit(i.r), aces_fit(i.g), aces_fit(i.b));
    vec3 o = vec3(1.60475 * f.r - 0.53108 * f.g - 0.07367 * f.b,
                  -0.10208 * f.r + 1.10813 * f.g - 0.00605 * f.b,
                  -0.00327 * f.r - 0.07276 * f.g + 1.07602 * f.b);
    return clamp(o, 0.0, 1.0);
}

void main() {
    ivec2 size = imageSize(hdr_color);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;

    vec3 src = imageLoad(hdr_color, p).rgb;
    vec3 c = vec3(finite_non_negative(src.r), finite_non_negative(src.g), finite_non_negative(src.b)) *
             pc.exposure_scale;

    float s = pc.saturation;
    if (abs(s - 1.0) > kIdentityBand) {
        float luma = rec709_luma(c) * (1.0 - s);
        c = max(vec3(0.0), c * s + luma);
    }

    float k = pc.contrast;
    if (abs(k - 1.0) > kIdentityBand) {
        for (int i = 0; i < 3; ++i) c[i] = c[i] > 1e-6 ? 0.18 * pow(c[i] / 0.18, k) : 0.0;
    }

    if (pc.view_transform == 0) c = agx_view(c, false);
    else if (pc.view_transform == 1) c = agx_view(c, true);
    else if (pc.view_transform == 2) c = aces_filmic(c);
    else c = clamp(c, 0.0, 1.0);

    imageStore(display_image, p, vec4(srgb_encode(c.r), srgb_encode(c.g), srgb_encode(c.b), 1.0));
}
