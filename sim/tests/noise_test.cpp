#include "sim/pyro/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace qh::sim {
namespace {

TEST(ValueNoise, CornerHashPinnedValues) {
    // sin(0) = 0, so the origin hashes to 0 and the noise there is -1 exactly.
    EXPECT_EQ(lattice_hash(glm::vec3(0.0f)), 0.0f);
    EXPECT_EQ(value_noise(glm::vec3(0.0f)), -1.0f);
    // fract(float(sin(127.1f)) * 43758.546875f) and likewise for the other two
    // factors, computed apart with numpy float32. The product is near 4e4, where a
    // float step is 1/256, so the tolerance covers an error of one unit in the last
    // place of sinf.
    EXPECT_NEAR(lattice_hash({1.0f, 0.0f, 0.0f}), 0.3203125, 1e-2);
    EXPECT_NEAR(lattice_hash({0.0f, 1.0f, 0.0f}), 0.404296875, 1e-2);
    EXPECT_NEAR(lattice_hash({0.0f, 0.0f, 1.0f}), 0.36328125, 1e-2);
}

TEST(ValueNoise, IntegerPointsReturnTheirCornerHash) {
    const glm::vec3 points[] = {{3, -7, 2}, {-1, -1, -1}, {12, 40, 5}, {0, 0, 9}};
    for (const glm::vec3& p : points) {
        const float h = lattice_hash(p);
        EXPECT_EQ(value_noise(p), 2.0f * h - 1.0f) << p.x << " " << p.y << " " << p.z;
    }
}

TEST(ValueNoise, BlendsCornersWithSmoothstepWeights) {
    // Independent form of the blend: the sum of the eight corner hashes weighted by
    // products of smoothstep weights.
    const glm::vec3 cells[] = {{0, 0, 0}, {-3, 5, 2}, {17, -4, -9}};
    const glm::vec3 fractions[] = {{0.25f, 0.5f, 0.75f}, {0.9f, 0.1f, 0.5f}, {0.5f, 0.0f, 0.3f}};
    for (const glm::vec3& c : cells) {
        for (const glm::vec3& f : fractions) {
            auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
            const double w[3] = {smooth(f.x), smooth(f.y), smooth(f.z)};
            double sum = 0.0;
            for (int corner = 0; corner < 8; ++corner) {
                const int i = corner & 1, j = (corner >> 1) & 1, l = corner >> 2;
                const double weight = (i ? w[0] : 1 - w[0]) * (j ? w[1] : 1 - w[1]) * (l ? w[2] : 1 - w[2]);
                sum += weight * lattice_hash(c + glm::vec3(float(i), float(j), float(l)));
            }
            EXPECT_NEAR(value_noise(c + f), 2.0 * sum - 1.0, 2e-6);
        }
    }
}

TEST(ValueNoise, StaysInRangeAndIsContinuous) {
    for (int n = 0; n < 2000; ++n) {
        const glm::vec3 p(std::sin(n * 0.37f) * 40.0f, std::cos(n * 0.91f) * 40.0f, n * 0.013f);
        const float v = value_noise(p);
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f);
        // Smoothstep weights have a slope of at most 1.5 per unit, so a step of 1e-3
        // changes the blend by less than about 3e-3 (difference of two corner sets
        // in [0, 1], times two).
        EXPECT_LT(std::fabs(value_noise(p + glm::vec3(1e-3f, 1e-3f, 1e-3f)) - v), 1e-2f);
    }
}

TEST(CurlNoise, IsDivergenceFreeUnderItsOwnStencil) {
    // The curl of a potential has no divergence; measured with the same central
    // difference the curl is built from, the terms cancel up to float rounding.
    // A swapped component or sign leaves a divergence of the order of the field.
    const float e = 0.05f;
    double largest_field = 0.0, largest_divergence = 0.0;
    for (int n = 0; n < 200; ++n) {
        const glm::vec3 p(std::sin(n * 1.3f) * 3.0f, std::cos(n * 0.7f) * 3.0f, n * 0.031f);
        const glm::vec3 dx(e, 0, 0), dy(0, e, 0), dz(0, 0, e);
        const double divergence = (curl_noise(p + dx).x - curl_noise(p - dx).x) * 10.0 +
                                  (curl_noise(p + dy).y - curl_noise(p - dy).y) * 10.0 +
                                  (curl_noise(p + dz).z - curl_noise(p - dz).z) * 10.0;
        const glm::vec3 c = curl_noise(p);
        largest_field = std::max(largest_field, double(std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z)));
        largest_divergence = std::max(largest_divergence, std::fabs(divergence));
    }
    EXPECT_GT(largest_field, 1.0);
    EXPECT_LT(largest_divergence, 1e-3 * largest_field);
}

TEST(CurlNoise, ComponentsFollowThePotentials) {
    // x component = dA/dy - dB/dz with A and B the offset noises.
    const glm::vec3 p(0.3f, 1.7f, -2.2f);
    auto d = [&](glm::vec3 offset, glm::vec3 step) {
        return (value_noise((p + step) + offset) - value_noise((p - step) + offset)) * 10.0f;
    };
    const glm::vec3 a(13.9f, 61.3f, 29.1f), b(43.1f, 19.7f, 7.3f), none(0.0f);
    const glm::vec3 ex(0.05f, 0, 0), ey(0, 0.05f, 0), ez(0, 0, 0.05f);
    const glm::vec3 c = curl_noise(p);
    EXPECT_EQ(c.x, d(a, ey) - d(b, ez));
    EXPECT_EQ(c.y, d(none, ez) - d(a, ex));
    EXPECT_EQ(c.z, d(b, ex) - d(none, ey));
}

TEST(CurlNoise, ResultsDoNotDependOnWhatWasAskedBefore) {
    // Corner hashes are reused between calls; a point must give the same bits whether
    // its neighbours were asked before it, after it, or on another thread.
    std::vector<glm::vec3> points;
    for (int n = 0; n < 400; ++n) points.emplace_back(0.02f * n, 1.7f + 0.01f * (n % 7), -2.2f + 0.05f * (n % 3));
    std::vector<glm::vec3> forward, backward(points.size());
    std::vector<float> noise_forward, noise_backward(points.size());
    for (const glm::vec3& p : points) {
        forward.push_back(curl_noise(p));
        noise_forward.push_back(value_noise(p));
    }
    for (size_t i = points.size(); i-- > 0;) {
        backward[i] = curl_noise(points[i]);
        noise_backward[i] = value_noise(points[i]);
    }
    std::vector<glm::vec3> other(points.size());
    std::thread worker([&] {
        for (size_t i = 0; i < points.size(); i += 3) other[i] = curl_noise(points[i]);
    });
    worker.join();
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(forward[i], backward[i]) << i;
        EXPECT_EQ(noise_forward[i], noise_backward[i]) << i;
        if (i % 3 == 0) {
            EXPECT_EQ(forward[i], other[i]) << i;
        }
    }
}

}  // namespace
}  // namespace qh::sim
