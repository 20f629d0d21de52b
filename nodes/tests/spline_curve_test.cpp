/*
 * Checks SplineCurve against reference values and several rules it must keep. Outside [0,1] it
 * clamps, and an empty curve or a single point gives a plain result. Between neighbouring points
 * it never overshoots. Points are kept sorted and clamped while they are added, removed and
 * normalised, and presets are bounds-checked. Each test builds its own curve. Most start from the
 * default linear curve, and preset_curve first builds that default and then applies a preset.
 */
#include "nodes/spline_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace qh::nodes {
namespace {

SplineCurve preset_curve(int preset) {
    SplineCurve curve;
    curve.apply_preset(preset);
    return curve;
}

TEST(SplineCurve, PresetsMatchHandComputedValues) {
    // Reference values from a separate double-precision evaluation of the monotone
    // cubic Hermite rule (checked by hand for "Bell Curve" at 0.1).
    struct Case {
        int preset;
        float x;
        float y;
    };
    // Preset 1 looks point-symmetric about (0.5, 0.5), since its values at 0.1 and 0.9 sum to 1.
    // Preset 2 is mirror-symmetric, with equal values at 0.1 and 0.9. The 2e-6 tolerance covers
    // float evaluation against a double reference.
    const Case cases[] = {
        {1, 0.1f, 0.0429661f},   {1, 0.2f, 0.0892881f},   {1, 0.375f, 0.2710819f},
        {1, 0.5f, 0.5f},         {1, 0.6f, 0.6868706f},   {1, 0.9f, 0.9570339f},
        {2, 0.1f, 0.22528f},     {2, 0.2f, 0.44704f},     {2, 0.375f, 0.836875f},
        {2, 0.5f, 1.0f},         {2, 0.6f, 0.88912f},     {2, 0.9f, 0.22528f},
        {3, 0.1f, 0.9533777f},   {3, 0.375f, 0.7988047f}, {3, 0.6f, 0.4750950f},
        {3, 0.9f, 0.1039986f},   {4, 0.1f, 0.7588889f},   {4, 0.2f, 0.8872508f},
        {4, 0.5f, 0.3308591f},   {4, 0.9f, 0.0638366f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(preset_curve(c.preset).evaluate(c.x), c.y, 2e-6f)
            << spline_curve_preset_name(c.preset) << " at " << c.x;
    }
}

TEST(SplineCurve, LinearIsIdentityAndBellEndsAtZero) {
    // The default curve is (0,0) (0.5,0.5) (1,1), so it should reproduce x over the whole unit
    // range.
    const SplineCurve linear;
    for (int i = 0; i <= 100; ++i) {
        const float x = i / 100.0f;
        EXPECT_NEAR(linear.evaluate(x), x, 1e-6f);
    }
    // Inputs outside [0,1] are clamped before lookup: -2 reads as 0 and 3 reads as 1.
    EXPECT_EQ(linear.evaluate(-2.0f), 0.0f);
    EXPECT_EQ(linear.evaluate(3.0f), 1.0f);

    const SplineCurve bell = preset_curve(2);
    EXPECT_EQ(bell.evaluate(0.5f), 1.0f);
    EXPECT_EQ(bell.evaluate(0.0f), 0.0f);
    EXPECT_EQ(bell.evaluate(1.0f), 0.0f);
    // A NaN x is read as 0, so the result stays a number in [0,1].
    EXPECT_EQ(preset_curve(3).evaluate(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    // The bell peaks at exactly 1 at x = 0.5, and these 1001 samples check that no point between
    // stored points rises above it.
    for (int i = 0; i <= 1000; ++i) EXPECT_LE(bell.evaluate(i / 1000.0f), 1.0f);
}

TEST(SplineCurve, EmptyAndSinglePointCurves) {
    SplineCurve curve;
    // With no points evaluate falls back to x clamped to [0,1], and a NaN x becomes 0.
    curve.points.clear();
    EXPECT_EQ(curve.evaluate(0.3f), 0.3f);
    EXPECT_EQ(curve.evaluate(-1.0f), 0.0f);
    EXPECT_EQ(curve.evaluate(4.0f), 1.0f);
    EXPECT_EQ(curve.evaluate(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    curve.points = {{0.4f, 0.7f}};
    // A single point gives a constant curve at its y for every x, including x outside [0,1].
    for (float x : {-1.0f, 0.0f, 0.4f, 0.9f, 2.0f}) EXPECT_EQ(curve.evaluate(x), 0.7f);
}

TEST(SplineCurve, PlateauStaysFlatWithoutOvershoot) {
    SplineCurve curve;
    curve.points = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}};
    // Exact equality, not NEAR: the flat segment from (0.5,1) to (1,1) must come out exactly 1.0
    // with no rounding bump.
    for (int i = 50; i <= 100; ++i) EXPECT_EQ(curve.evaluate(i / 100.0f), 1.0f) << i;
    for (int i = 0; i < 50; ++i) {
        const float y = curve.evaluate(i / 100.0f);
        EXPECT_GE(y, 0.0f);
        EXPECT_LE(y, 1.0f);
    }
}

TEST(SplineCurve, TwoPointsAreAStraightLineAndEqualXIsFinite) {
    SplineCurve curve;
    curve.points = {{0.2f, 0.1f}, {0.6f, 0.9f}};
    // The points (0.2,0.1) and (0.6,0.9) give a line of slope 2, so x = 0.4 gives 0.1 + 2·0.2 =
    // 0.5 and x = 0.3 gives 0.3.
    EXPECT_NEAR(curve.evaluate(0.4f), 0.5f, 1e-6f);
    EXPECT_NEAR(curve.evaluate(0.3f), 0.3f, 1e-6f);

    // A zero-width interval counts as 1e-5 wide; nothing becomes NaN around it.
    curve.points = {{0.0f, 0.0f}, {0.5f, 0.2f}, {0.5f, 0.8f}, {1.0f, 1.0f}};
    for (int i = 0; i <= 100; ++i) {
        const float y = curve.evaluate(i / 100.0f);
        EXPECT_TRUE(std::isfinite(y)) << i;
        EXPECT_GE(y, 0.0f);
        EXPECT_LE(y, 1.0f);
    }
    // This loose check pins the shape of the last segment after the vertical step at x = 0.5.
    EXPECT_NEAR(curve.evaluate(0.75f), 0.947f, 0.005f);
}

// Between two neighbouring points the curve stays inside the band their y values
// span: the monotone rule's promise, checked on random curves.
TEST(SplineCurve, NeverOvershootsNeighbouringPoints) {
    // A fixed seed makes the 300 random curves the same on every run.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> count(2, 9);
    for (int trial = 0; trial < 300; ++trial) {
        SplineCurve curve;
        curve.points.clear();
        const int n = count(rng);
        for (int i = 0; i < n; ++i) {
            // Some repeated y values to exercise flat segments.
            float y = unit(rng);
            // About one point in five after the first copies the previous y. This produces flat
            // segments, which are the hardest case for overshoot.
            if (i > 0 && unit(rng) < 0.2f) y = curve.points.back().y;
            curve.points.push_back({unit(rng), y});
        }
        // normalize sorts the points by x, so neighbours in the vector are neighbours on the
        // curve.
        curve.normalize();
        for (size_t k = 0; k + 1 < curve.points.size(); ++k) {
            const CurvePoint a = curve.points[k];
            const CurvePoint b = curve.points[k + 1];
            // Segments narrower than 1e-4 are skipped because their interior is too thin to sample
            // meaningfully near the 1e-5 zero-width rule.
            if (b.x - a.x < 1e-4f) continue;
            const float lo = std::min(a.y, b.y) - 1e-5f;
            const float hi = std::max(a.y, b.y) + 1e-5f;
            for (int s = 1; s < 16; ++s) {
                const float x = a.x + (b.x - a.x) * (s / 16.0f);
                const float y = curve.evaluate(x);
                // ASSERT stops at the first violation, so one bad curve does not flood the output
                // with failures.
                ASSERT_GE(y, lo) << "trial " << trial << " segment " << k << " x " << x;
                ASSERT_LE(y, hi) << "trial " << trial << " segment " << k << " x " << x;
            }
        }
    }
}

TEST(SplineCurve, AddPointClampsSortsAndSelectsNearest) {
    SplineCurve curve;  // (0,0) (0.5,0.5) (1,1)
    // add_point returns the new point's index after sorting: x = 0.25 falls between 0 and 0.5, so
    // it lands at index 1.
    EXPECT_EQ(curve.add_point(0.25f, 0.75f), 1u);
    ASSERT_EQ(curve.points.size(), 4u);
    EXPECT_EQ(curve.points[1].x, 0.25f);
    EXPECT_EQ(curve.points[1].y, 0.75f);

    // (2, -1) is stored as (1, 0) after the existing (1, 1); |dx|+|dy| is 2 for the
    // new point and 3 for the old one, so the new point is selected.
    EXPECT_EQ(curve.add_point(2.0f, -1.0f), 4u);
    EXPECT_EQ(curve.points[4].x, 1.0f);
    EXPECT_EQ(curve.points[4].y, 0.0f);
    EXPECT_EQ(curve.points[3].y, 1.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    SplineCurve odd;
    // A NaN x or y is replaced by 0 and the points are then sorted, so the NaN-x point moves to
    // the front.
    odd.points = {{0.5f, 0.5f}, {nan, 0.5f}, {0.2f, nan}};
    odd.normalize();
    EXPECT_EQ(odd.points[0].x, 0.0f);
    EXPECT_EQ(odd.points[1].x, 0.2f);
    EXPECT_EQ(odd.points[1].y, 0.0f);
    EXPECT_EQ(odd.points[2].x, 0.5f);
}

TEST(SplineCurve, RemovePointAndPresetBounds) {
    SplineCurve curve = preset_curve(1);
    // Preset 1 has five points and removing index 4 leaves four. The final remove at index 0 is
    // refused because two points are the minimum.
    curve.remove_point(4);
    EXPECT_EQ(curve.points.size(), 4u);
    curve.remove_point(1);
    curve.remove_point(1);
    ASSERT_EQ(curve.points.size(), 2u);
    curve.remove_point(0);
    EXPECT_EQ(curve.points.size(), 2u);
    EXPECT_EQ(curve.points[1].x, 1.0f);

    // Preset 7 is out of range, so the points are left unchanged.
    curve.apply_preset(7);
    EXPECT_EQ(curve.points.size(), 2u);
    curve.apply_preset(4);
    ASSERT_EQ(curve.points.size(), 4u);
    EXPECT_EQ(curve.points[1].x, 0.15f);
    EXPECT_EQ(curve.points[1].y, 0.92f);
    EXPECT_STREQ(spline_curve_preset_name(1), "Ease In-Out");
    // An out-of-range preset has no name and gives nullptr.
    EXPECT_EQ(spline_curve_preset_name(-1), nullptr);
}

}  // namespace
}  // namespace qh::nodes
