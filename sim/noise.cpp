/*
 * Computes CPU value noise and curl noise from a sine-based lattice hash. value_noise blends the
 * hashes of the eight lattice corners around a point with smoothstep weights and maps the result
 * to [-1, 1]. curl_noise takes central differences of three value-noise fields, two of them
 * shifted by fixed offsets, and combines them as the curl of a vector potential.
 */
#include "sim/noise.h"

#include <cmath>

namespace qh::sim {
namespace {

float fract(float a) { return a - std::floor(a); }

float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

}  // namespace

float lattice_hash(const glm::vec3& corner) {
    // fract keeps the hash in [0, 1), and so the trilinear blend of eight hashes stays in [0, 1]
    // as well.
    const float phase = corner.x * 127.1f + corner.y * 311.7f + corner.z * 74.7f;
    // 43758.5453 is not representable in a float: it rounds to 43758.546875, and
    // that is the factor the hash has always used.
    return fract(std::sin(phase) * 43758.5453f);
}

float value_noise(const glm::vec3& p) {
    const glm::vec3 c(std::floor(p.x), std::floor(p.y), std::floor(p.z));
    const glm::vec3 f = p - c;
    // Smoothstep 3f^2 - 2f^3 has zero slope at the corners. For example, f = 0.25 gives w =
    // 0.15625 and f = 0.5 gives w = 0.5.
    const glm::vec3 w = f * f * (3.0f - 2.0f * f);

    // Indexed [z][y][x], so the innermost loop and the first mix step both run along x.
    float h[2][2][2];
    for (int l = 0; l < 2; ++l)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                h[l][j][i] = lattice_hash(c + glm::vec3(float(i), float(j), float(l)));

    const float x00 = mix(h[0][0][0], h[0][0][1], w.x);
    const float x10 = mix(h[0][1][0], h[0][1][1], w.x);
    const float x01 = mix(h[1][0][0], h[1][0][1], w.x);
    const float x11 = mix(h[1][1][0], h[1][1][1], w.x);
    const float y0 = mix(x00, x10, w.y);
    const float y1 = mix(x01, x11, w.y);
    return 2.0f * mix(y0, y1, w.z) - 1.0f;
}

glm::vec3 curl_noise(const glm::vec3& p) {
    constexpr float e = 0.05f;
    // This must stay equal to 1 / (2e): with e = 0.05 it is 10.
    constexpr float inv_two_e = 10.0f;
    const glm::vec3 offset_a(13.9f, 61.3f, 29.1f);
    const glm::vec3 offset_b(43.1f, 19.7f, 7.3f);
    const glm::vec3 step[3] = {{e, 0.0f, 0.0f}, {0.0f, e, 0.0f}, {0.0f, 0.0f, e}};

    // Central difference of value_noise(q + offset) along one axis.
    auto derivative = [&](const glm::vec3& offset, int axis) {
        const float ahead = value_noise((p + step[axis]) + offset);
        const float behind = value_noise((p - step[axis]) + offset);
        return (ahead - behind) * inv_two_e;
    };
    const glm::vec3 none(0.0f);
    // This is the curl of the potential (noise(p), noise(p + offset_b), noise(p + offset_a)), so
    // the field is divergence-free up to the finite-difference error.
    return {derivative(offset_a, 1) - derivative(offset_b, 2),
            derivative(none, 2) - derivative(offset_a, 0),
            derivative(offset_b, 0) - derivative(none, 1)};
}

}  // namespace qh::sim
