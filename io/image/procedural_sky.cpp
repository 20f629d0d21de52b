/*
 * Builds an equirectangular sky panorama from one of four presets. Each pixel becomes a Z-up
 * direction, and the top row looks straight up. Its colour is a zenith-to-horizon gradient above
 * the horizon or a horizon-to-ground blend below it. Two lobes of light, key and fill, are added,
 * each a clamped cosine raised to a power, and preset 0 also gets a bright glow.
 */
#include "io/image/procedural_sky.h"

#include <algorithm>
#include <cmath>

namespace qh::io {
namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalize(Vec3 a) {
    const float len = std::sqrt(dot(a, a));
    return {a.x / len, a.y / len, a.z / len};
}

// Directions need not be unit length; they are normalized at use. A larger exponent gives a
// narrower, sharper lobe.
struct SkyPreset {
    const char* name;
    Vec3 zenith, horizon, ground;
    Vec3 key_direction, key_color;
    float key_exponent;
    Vec3 fill_direction, fill_color;
    float fill_exponent;
};

constexpr SkyPreset kPresets[4] = {
    {"Studio Warm Softbox", {0.08f, 0.11f, 0.16f}, {0.18f, 0.21f, 0.26f}, {0.03f, 0.035f, 0.045f},
     {0.65f, 0.55f, 0.52f}, {6.0f, 5.1f, 4.1f}, 26.0f, {-0.72f, -0.45f, 0.52f}, {2.4f, 3.2f, 4.8f}, 18.0f},
    {"Overcast Daylight", {0.45f, 0.58f, 0.78f}, {0.76f, 0.8f, 0.84f}, {0.16f, 0.15f, 0.14f},
     {0.4f, 0.35f, 0.85f}, {4.2f, 4.1f, 3.8f}, 14.0f, {-0.6f, 0.5f, 0.25f}, {0.65f, 0.75f, 0.9f}, 6.0f},
    {"Golden Dusk Horizon", {0.06f, 0.11f, 0.24f}, {0.95f, 0.44f, 0.18f}, {0.05f, 0.04f, 0.04f},
     {0.88f, 0.42f, 0.18f}, {11.0f, 5.2f, 1.9f}, 56.0f, {-0.7f, -0.4f, 0.4f}, {0.45f, 0.58f, 1.05f}, 8.0f},
    {"Night Moonlight", {0.015f, 0.024f, 0.055f}, {0.04f, 0.06f, 0.105f}, {0.01f, 0.012f, 0.018f},
     {-0.45f, 0.65f, 0.6f}, {1.8f, 2.3f, 3.4f}, 64.0f, {0.6f, -0.5f, 0.15f}, {0.28f, 0.34f, 0.52f}, 10.0f},
};

}  // namespace

HdriImage make_procedural_hdri(uint32_t width, uint32_t height, int preset) {
    constexpr float kPi = 3.14159265358979323846f;
    HdriImage image;
    // Sizes are clamped, not rejected: 4096 x 4096 becomes 2048 x 1024, and 0 x 0 becomes 16 x 8.
    image.width = std::clamp<uint32_t>(width, 16, 2048);
    image.height = std::clamp<uint32_t>(height, 8, 1024);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    // An unknown preset takes preset 0's colours with an empty name and no glow, since the glow
    // needs preset == 0 exactly.
    const bool known = preset >= 0 && preset <= 3;
    const SkyPreset& p = kPresets[known ? preset : 0];
    image.name = known ? p.name : "";
    const bool softbox = preset == 0;
    const Vec3 key = normalize(p.key_direction);
    const Vec3 fill = normalize(p.fill_direction);

    for (uint32_t i = 0; i < image.height; ++i) {
        // Rows are sampled at their centres: with height 8, row 0 has theta = pi/16 and the last
        // row has 15pi/16.
        const float theta = (static_cast<float>(i) + 0.5f) / static_cast<float>(image.height) * kPi;
        const float s = std::sin(theta);
        const float c = std::cos(theta);  // the Z component: the top row looks up
        for (uint32_t j = 0; j < image.width; ++j) {
            // phi runs from about -pi to pi, so the middle column looks along +X.
            const float phi = ((static_cast<float>(j) + 0.5f) / static_cast<float>(image.width) - 0.5f) * 2.0f * kPi;
            const Vec3 d = {std::cos(phi) * s, std::sin(phi) * s, c};

            Vec3 color;
            if (c >= 0.0f) {
                // The exponent below 1 brings in the zenith colour quickly: at c = 0.5, a is about
                // 0.65.
                const float a = std::pow(std::clamp(c, 0.0f, 1.0f), 0.62f);
                color = p.zenith * a + p.horizon * (1.0f - a);
            } else {
                // Below the horizon the colour fades from 65% of the horizon colour to the ground
                // colour, reaching pure ground at c = -1/3.
                const float g = std::clamp(-3.0f * c, 0.0f, 1.0f);
                color = p.horizon * 0.65f * (1.0f - g) + p.ground * g;
            }
            // Negative dot products are clamped to zero, so each lobe lights only the half of the
            // sphere facing it.
            const float key_term = std::pow(std::max(0.0f, dot(d, key)), p.key_exponent);
            const float fill_term = std::pow(std::max(0.0f, dot(d, fill)), p.fill_exponent);
            color = color + p.key_color * key_term + p.fill_color * fill_term;
            if (softbox) {
                // The glow is a Gaussian that peaks at c = 0.88 with d.x = 0. It falls to about
                // 0.37 when c moves by 0.2 or |d.x| reaches about 0.45.
                const float u = (c - 0.88f) * 5.0f;
                const float v = d.x * 2.2f;
                const float e = std::exp(-(u * u)) * std::exp(-(v * v));
                color = color + Vec3{1.8f * e, 1.85f * e, 2.0f * e};
            }
            float* px = image.pixels.data() + (static_cast<size_t>(i) * image.width + j) * 4;
            px[0] = color.x;
            px[1] = color.y;
            px[2] = color.z;
            // Alpha is 1 for every pixel.
            px[3] = 1.0f;
        }
    }
    return image;
}

}  // namespace qh::io
