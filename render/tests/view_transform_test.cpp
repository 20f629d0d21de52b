/*
 * Tests apply_view_transform, the CPU evaluation of the colour pass's view transforms, along with
 * make_color_pass_push and display_byte. Clamps, skips and repairs are shown by equality: a bad
 * setting or input must give exactly what its in-range equivalent gives. Further tests pin known
 * values, bounds and the byte conversion. The last test writes several thousand random inputs per
 * transform to a temporary file, runs a Python reference script on them through std::system, and
 * compares the script's float64 results per view (views 0..3).
 */
#include "render/view_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "render/color_pass_push.h"
#include "testing/special_floats.h"

namespace qh::render {
namespace {

using test_support::kInf;
using test_support::kNaN;

// Fills ColorPassParams in its field order: view, exposure in EV, contrast, saturation. The
// defaults (0 EV, contrast 1, saturation 1) are what the skip rows compare against.
ColorPassParams params(int32_t view, float ev = 0.0f, float contrast = 1.0f, float saturation = 1.0f) {
    return {view, ev, contrast, saturation};
}

// Exact float equality with no tolerance, so a clamped or skipped setting must produce the same
// value as its equivalent, not merely a close one.
void expect_same(glm::vec3 a, glm::vec3 b) {
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.b, b.b);
}

// Each row: an input and parameters that must give exactly what a second input
// and parameters give (a clamp or a skip shown by equality).
TEST(ViewTransform, EdgeCasesBehaveAsTheirEquivalents) {
    // apply_view_transform(rgb, given) must equal apply_view_transform(rgb_same, same) channel for
    // channel.
    struct Case {
        const char* what;
        glm::vec3 rgb;
        ColorPassParams given;
        glm::vec3 rgb_same;
        ColorPassParams same;
    };
    const glm::vec3 c(0.3f, 0.7f, 0.05f);
    const Case cases[] = {
        {"EV 25 as 10", c, params(kViewStandard, 25.0f), c, params(kViewStandard, 10.0f)},
        {"EV -40 as -10", c, params(kViewAgx, -40.0f), c, params(kViewAgx, -10.0f)},
        {"contrast 0.1 as 0.25", c, params(kViewAgx, 0.0f, 0.1f), c, params(kViewAgx, 0.0f, 0.25f)},
        {"contrast 9 as 2.5", c, params(kViewAcesFilmic, 0.0f, 9.0f), c, params(kViewAcesFilmic, 0.0f, 2.5f)},
        {"saturation -1 as 0", c, params(kViewAgxPunchy, 0, 1, -1.0f), c, params(kViewAgxPunchy, 0, 1, 0.0f)},
        {"saturation 7 as 2.5", c, params(kViewStandard, 0, 1, 7.0f), c, params(kViewStandard, 0, 1, 2.5f)},
        {"view 7 as Standard", c, params(7), c, params(kViewStandard)},
        {"view -1 as Standard", c, params(-1), c, params(kViewStandard)},
        {"NaN red as 0", {kNaN, 0.7f, 0.05f}, params(kViewAgx), {0.0f, 0.7f, 0.05f}, params(kViewAgx)},
        {"NaN blue with saturation", {0.3f, 0.7f, kNaN}, params(kViewStandard, 0, 1, 2.0f), {0.3f, 0.7f, 0.0f},
         params(kViewStandard, 0, 1, 2.0f)},
        {"+inf as 0", {kInf, 0.7f, 0.05f}, params(kViewAcesFilmic), {0.0f, 0.7f, 0.05f}, params(kViewAcesFilmic)},
        {"-inf as 0", {0.3f, -kInf, 0.05f}, params(kViewAgx, 0, 2), {0.3f, 0.0f, 0.05f}, params(kViewAgx, 0, 2)},
        {"negative as 0 before saturation", {-4.0f, 0.7f, 0.05f}, params(kViewStandard, 0, 1, 0.0f),
         {0.0f, 0.7f, 0.05f}, params(kViewStandard, 0, 1, 0.0f)},
        {"contrast 1 + 0.9e-4 skipped", c, params(kViewAgx, 0, 1.00009f), c, params(kViewAgx)},
        {"contrast 1 - 0.9e-4 skipped", c, params(kViewAgx, 0, 0.99991f), c, params(kViewAgx)},
        {"saturation 1 + 0.9e-4 skipped", c, params(kViewStandard, 0, 1, 1.00009f), c, params(kViewStandard)},
        {"saturation 1 - 0.9e-4 skipped", c, params(kViewStandard, 0, 1, 0.99991f), c, params(kViewStandard)},
        {"NaN exposure as 0 stops", c, params(kViewAgx, kNaN), c, params(kViewAgx)},
        {"NaN contrast as 1", c, params(kViewAgx, 0, kNaN), c, params(kViewAgx)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        expect_same(apply_view_transform(k.rgb, k.given), apply_view_transform(k.rgb_same, k.same));
    }
}

// 1.0002 lies outside the band around 1 that the skip rows use (±0.9e-4). Contrast must therefore
// change green and saturation must change blue relative to the neutral result.
TEST(ViewTransform, JustOutsideTheSkipBandChangesTheResult) {
    const glm::vec3 c(0.3f, 0.7f, 0.05f);
    EXPECT_NE(apply_view_transform(c, params(kViewStandard, 0, 1.0002f)).g,
              apply_view_transform(c, params(kViewStandard)).g);
    EXPECT_NE(apply_view_transform(c, params(kViewStandard, 0, 1, 1.0002f)).b,
              apply_view_transform(c, params(kViewStandard)).b);
}

TEST(ViewTransform, KnownValues) {
    // With Standard at 0 EV, grey 0.18 matches the sRGB encoding: 1.055 * 0.18^(1/2.4) - 0.055 ≈
    // 0.4614.
    const glm::vec3 grey = apply_view_transform(glm::vec3(0.18f), params(kViewStandard));
    EXPECT_NEAR(grey.r, 0.4614f, 1e-4f);
    EXPECT_EQ(grey.r, grey.g);
    EXPECT_EQ(grey.g, grey.b);
    // Exposure doubles linear light: 0.09 at +1 EV is 0.18.
    expect_same(apply_view_transform(glm::vec3(0.09f), params(kViewStandard, 1.0f)), grey);
    // Saturation 0 leaves the luma in every channel.
    const glm::vec3 mono = apply_view_transform(glm::vec3(1.0f, 0.0f, 0.0f), params(kViewStandard, 0, 1, 0.0f));
    EXPECT_EQ(mono.r, mono.g);
    // Pure red has Rec. 709 luma 0.2126, which is sRGB-encoded the same way.
    EXPECT_NEAR(mono.r, 1.055f * std::pow(0.2126f, 1.0f / 2.4f) - 0.055f, 1e-6f);
    // Black stays black and all four curves stay in 0..1 for huge input.
    for (int32_t view = 0; view < 4; ++view) {
        SCOPED_TRACE(view);
        const glm::vec3 black = apply_view_transform(glm::vec3(0.0f), params(view));
        // Black only needs to stay within two display steps (2/255), not reach exactly 0.
        EXPECT_LT(black.r, 2.0f / 255.0f);
        // 65504 is the largest finite half float, and it is paired with the highest settings the
        // clamps allow (EV 10, contrast 2.5, saturation 2.5).
        const glm::vec3 hot = apply_view_transform(glm::vec3(65504.0f), params(view, 10.0f, 2.5f, 2.5f));
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(hot[i], 0.0f);
            EXPECT_LE(hot[i], 1.0f);
        }
    }
}

TEST(ViewTransform, PushBlockCarriesTheClampedValues) {
    // The view index is carried through unchanged (9 stays 9). EV 25 clamps to 10, giving a scale
    // of 2^10 = 1024; contrast 0.1 becomes 0.25 and saturation -1 becomes 0.
    const ColorPassPush push = make_color_pass_push(params(9, 25.0f, 0.1f, -1.0f));
    EXPECT_EQ(push.view_transform, 9);
    EXPECT_EQ(push.exposure_scale, 1024.0f);
    EXPECT_EQ(push.contrast, 0.25f);
    EXPECT_EQ(push.saturation, 0.0f);
    // -3 EV gives a scale of 2^-3 = 0.125.
    EXPECT_EQ(make_color_pass_push(params(0, -3.0f)).exposure_scale, 0.125f);
}

TEST(ViewTransform, DisplayByteRoundsAndClamps) {
    // Rounds to the nearest byte: 0.5 * 255 = 127.5 gives 128, and 0.49/255 gives 0. NaN and
    // negatives give 0; anything above 1 gives 255.
    EXPECT_EQ(display_byte(kNaN), 0);
    EXPECT_EQ(display_byte(-1.0f), 0);
    EXPECT_EQ(display_byte(2.0f), 255);
    EXPECT_EQ(display_byte(0.5f), 128);
    EXPECT_EQ(display_byte(0.49f / 255.0f), 0);
}

// A few thousand inputs per transform, evaluated again by an independent numpy
// script in float64.
TEST(ViewTransform, AgreesWithAnIndependentNumpyEvaluation) {
    // The process id in the name keeps concurrent test runs from sharing files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qh_view_transform_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The fixed seed gives the same inputs on every run.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Row {
        glm::vec3 rgb;
        ColorPassParams p;
    };
    std::vector<Row> rows;
    const float settings[][3] = {{0, 1, 1}, {1.5f, 1, 1}, {-2, 1.4f, 0.6f}, {0.5f, 0.7f, 1.8f}, {3, 2.5f, 0}};
    for (int32_t view = 0; view < 4; ++view) {
        for (int i = 0; i < 3000; ++i) {
            // Colours over 20 stops, some channels exactly 0.
            glm::vec3 rgb;
            // 5% of channels are exactly 0; the rest are 2^(u * 20 - 14), spanning 2^-14 to 2^6.
            for (int c = 0; c < 3; ++c) rgb[c] = unit(rng) < 0.05f ? 0.0f : std::exp2(unit(rng) * 20.0f - 14.0f);
            // Each setting is (EV, contrast, saturation), cycled by i % 5 so every view sees all
            // five.
            const float* s = settings[i % 5];
            rows.push_back({rgb, params(view, s[0], s[1], s[2])});
        }
    }
    {
        std::ofstream in(dir / "in.bin", std::ios::binary);
        for (const Row& r : rows) {
            // Seven native floats per row, with the view index stored as a float; the script reads
            // this layout.
            const float record[7] = {r.rgb.r, r.rgb.g, r.rgb.b, float(r.p.view_transform), r.p.exposure_ev,
                                     r.p.contrast, r.p.saturation};
            in.write(reinterpret_cast<const char*>(record), sizeof(record));
        }
    }
    // QH_PYTHON and QH_SOURCE_DIR are string macros naming the interpreter and the source tree.
    const std::string command = std::string(QH_PYTHON) + " " + QH_SOURCE_DIR +
                                "/render/tests/view_transform_reference.py " + (dir / "in.bin").string() + " " +
                                (dir / "out.bin").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream out(dir / "out.bin", std::ios::binary);
    // Three doubles per row, in the order the rows were written.
    std::vector<double> expected(rows.size() * 3);
    out.read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * sizeof(double)));
    // A short or missing out.bin leaves good() false and stops the test here.
    ASSERT_TRUE(out.good());
    double worst[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < rows.size(); ++i) {
        const glm::vec3 got = apply_view_transform(rows[i].rgb, rows[i].p);
        for (int c = 0; c < 3; ++c) {
            const double error = std::fabs(double(got[c]) - expected[i * 3 + c]);
            // The worst absolute error is kept separately for each view, indexed by view_transform
            // (0..3).
            worst[rows[i].p.view_transform] = std::max(worst[rows[i].p.view_transform], error);
        }
    }
    for (int view = 0; view < 4; ++view) EXPECT_LT(worst[view], 1.5e-5) << "view transform " << view;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qh::render
