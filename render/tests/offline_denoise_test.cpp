#include "render/offline_denoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/job_system.h"

namespace qh::render {
namespace {

// An image with its guides, all flat unless a test changes them.
struct Frame {
    uint32_t width, height;
    std::vector<glm::vec3> color, albedo, normal;
    std::vector<float> depth;
    Frame(uint32_t w, uint32_t h, glm::vec3 c = glm::vec3(0.4f, 0.5f, 0.6f))
        : width(w), height(h), color(size_t(w) * h, c), albedo(color.size(), glm::vec3(0.3f)),
          normal(color.size(), glm::vec3(0, 0, 1)), depth(color.size(), 5.0f) {}
    DenoiseGuides guides() const { return {width, height, albedo.data(), normal.data(), depth.data()}; }
    size_t at(uint32_t x, uint32_t y) const { return size_t(y) * width + x; }
};

TEST(OfflineDenoise, ConstantImageStaysAndMeasuresZero) {
    JobSystem jobs(2);
    Frame f(37, 21, glm::vec3(0.123f, 4.5f, 0.0078f));
    EXPECT_EQ(measure_noise(jobs, f.guides(), f.color.data()), 0.0f);
    std::vector<glm::vec3> beauty = f.color, scratch;
    denoise_image(jobs, f.guides(), beauty, scratch);
    // Four passes of 25 weighted terms each: a handful of rounding steps.
    for (const glm::vec3& c : beauty) {
        for (int k = 0; k < 3; ++k) {
            const float v = f.color[0][k], ulp = std::nextafter(v, 1e9f) - v;
            ASSERT_NEAR(c[k], v, 16 * ulp);
        }
    }
}

// A vertical edge down the middle: each side keeps its colour when the edge is
// in any one guide, and blends when it is in none.
TEST(OfflineDenoise, GuideEdgesKeepEachSidesColour) {
    JobSystem jobs(3);
    const glm::vec3 left(0.2f, 0.25f, 0.3f), right(0.8f, 0.7f, 0.6f);
    enum Guide { kAlbedo, kNormal, kDepth, kNone };
    for (Guide guide : {kAlbedo, kNormal, kDepth, kNone}) {
        SCOPED_TRACE(guide);
        Frame f(24, 12);
        for (uint32_t y = 0; y < f.height; ++y) {
            for (uint32_t x = 0; x < f.width; ++x) {
                const bool is_right = x >= f.width / 2;
                const size_t i = f.at(x, y);
                f.color[i] = is_right ? right : left;
                if (!is_right) continue;
                if (guide == kAlbedo) f.albedo[i] = glm::vec3(0.9f);
                if (guide == kNormal) f.normal[i] = glm::vec3(1, 0, 0);
                if (guide == kDepth) f.depth[i] = 40.0f;
            }
        }
        std::vector<glm::vec3> beauty = f.color, scratch;
        denoise_image(jobs, f.guides(), beauty, scratch);
        const glm::vec3 near_left = beauty[f.at(f.width / 2 - 1, 6)], near_right = beauty[f.at(f.width / 2, 6)];
        if (guide == kNone) {
            EXPECT_GT(near_left.r, left.r + 0.05f);
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(near_left[k], left[k], 1e-3f);
            EXPECT_NEAR(near_right[k], right[k], 1e-3f);
        }
    }
}

TEST(OfflineDenoise, NoiseMeasureCases) {
    JobSystem jobs(2);
    // Too small to have an interior.
    Frame thin(2, 9);
    for (size_t i = 0; i < thin.color.size(); ++i) thin.color[i] = glm::vec3(float(i % 3));
    EXPECT_EQ(measure_noise(jobs, thin.guides(), thin.color.data()), 0.0f);
    EXPECT_EQ(measure_noise(jobs, Frame(9, 2).guides(), Frame(9, 2).color.data()), 0.0f);

    // A one-pixel checker of grey levels a and b with flat guides: every interior
    // pixel differs from the mean of its neighbours by b - a in each channel.
    Frame checker(11, 8);
    for (uint32_t y = 0; y < checker.height; ++y)
        for (uint32_t x = 0; x < checker.width; ++x) checker.color[checker.at(x, y)] = glm::vec3((x + y) % 2 ? 0.75f : 0.25f);
    EXPECT_FLOAT_EQ(measure_noise(jobs, checker.guides(), checker.color.data()), 3 * 0.5f * 0.5f);

    // A bright column at x = k: flat guides count it and its two neighbours
    // (3 x 0.25 + 2 x 3 x 0.0625 per row); an albedo edge just left of it
    // leaves out columns k - 1 and k, so only the right neighbour counts.
    const uint32_t w = 14, h = 9, k = 6;
    Frame column(w, h, glm::vec3(0.0f));
    for (uint32_t y = 0; y < h; ++y) column.color[column.at(k, y)] = glm::vec3(1.0f);
    EXPECT_FLOAT_EQ(measure_noise(jobs, column.guides(), column.color.data()), 1.125f / float(w - 2));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = k; x < w; ++x) column.albedo[column.at(x, y)] = glm::vec3(0.9f);
    EXPECT_FLOAT_EQ(measure_noise(jobs, column.guides(), column.color.data()), 0.1875f / float(w - 4));
}

TEST(OfflineDenoise, OutputIsTheSameForAnyWorkerCount) {
    Frame f(53, 29);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 2.0f);
    for (size_t i = 0; i < f.color.size(); ++i) {
        f.color[i] = glm::vec3(u(rng), u(rng), u(rng));
        f.albedo[i] = glm::vec3(u(rng) < 1.0f ? 0.2f : 0.5f);
        f.depth[i] = 3.0f + u(rng);
    }
    JobSystem one(1), five(5);
    std::vector<glm::vec3> a = f.color, b = f.color, scratch_a, scratch_b;
    denoise_image(one, f.guides(), a, scratch_a);
    denoise_image(five, f.guides(), b, scratch_b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(measure_noise(one, f.guides(), f.color.data()), measure_noise(five, f.guides(), f.color.data()));
    EXPECT_LT(measure_noise(one, f.guides(), a.data()), measure_noise(one, f.guides(), f.color.data()));
}

}  // namespace
}  // namespace qh::render
