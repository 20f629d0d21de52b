/*
 * Tests ColorRamp against fixed expectations: the default four-stop ramp and the preset names,
 * hand-computed samples of evaluate and of the table written by bake, end colours held outside the
 * stops, empty, single-stop and coincident-stop ramps, and the editing calls normalize, add_stop,
 * remove_stop and apply_preset. Each test builds its own ramp, either the default one or one from
 * two_stop_ramp. Stored constants are compared exactly, because they come back as the same float
 * literals. Interpolated colours are compared within a tolerance.
 */
#include "nodes/color_ramp.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qh::nodes {
namespace {

// Checks each of the four channels on its own, so a failure names the channel; the default 1e-5
// absorbs float rounding against double-precision references.
void expect_color(const glm::vec4& got, const glm::vec4& want, float tolerance = 1e-5f) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

// Assigns the stops vector directly, so the ramp does no clamping or sorting here; callers pass p0
// <= p1 themselves.
ColorRamp two_stop_ramp(float p0, glm::vec4 c0, float p1, glm::vec4 c1) {
    ColorRamp ramp;
    ramp.stops = {{p0, c0}, {p1, c1}};
    return ramp;
}

TEST(ColorRamp, DefaultIsBlackbodyFire) {
    const ColorRamp ramp;
    ASSERT_EQ(ramp.stops.size(), 4u);
    EXPECT_EQ(ramp.stops[1].position, 0.28f);
    EXPECT_EQ(ramp.stops[3].color, glm::vec4(1.0f, 0.96f, 0.86f, 1.0f));
    EXPECT_STREQ(color_ramp_preset_name(0), "Blackbody Fire");
    EXPECT_STREQ(color_ramp_preset_name(4), "Explosion Core");
    // Index 5 is one past the last preset, so the name is null.
    EXPECT_EQ(color_ramp_preset_name(5), nullptr);
}

TEST(ColorRamp, EvaluatesBlackbodyFireAgainstHandComputedValues) {
    // Reference values computed apart from this code, in double precision.
    const ColorRamp ramp;
    // These references follow from the default stops and linear blending, so changing either the
    // preset table or the blend changes them.
    expect_color(ramp.evaluate(0.5f), {0.9470588f, 0.4317647f, 0.0717647f, 0.7635294f});
    expect_color(ramp.evaluate(0.0f), {0.05f, 0.01f, 0.0f, 0.05f});
    expect_color(ramp.evaluate(1.0f), {1.0f, 0.96f, 0.86f, 1.0f});

    glm::vec4 table[kColorRampTableSize];
    ramp.bake(table);
    struct Entry {
        int index;
        glm::vec4 color;
    };
    // Entry i samples t = i / 63, as BakeOfBlackToWhiteIsLinear shows. So 16/63 ≈ 0.254 lies just
    // below the stop at 0.28, and 20/63 ≈ 0.317 lies just above it: the pair checks both sides of
    // that stop.
    const Entry entries[] = {
        {0, {0.05f, 0.01f, 0.0f, 0.05f}},
        {16, {0.7756236f, 0.1460544f, 0.0181406f, 0.5035147f}},
        {20, {0.8665266f, 0.2062745f, 0.0288142f, 0.5863585f}},
        {40, {1.0f, 0.5949206f, 0.1298413f, 0.8847118f}},
        {50, {1.0f, 0.7536508f, 0.4473016f, 0.9348371f}},
        {63, {1.0f, 0.96f, 0.86f, 1.0f}},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.index);
        expect_color(table[e.index], e.color);
    }
}

TEST(ColorRamp, EmptyAndSingleStopRamps) {
    ColorRamp ramp;
    ramp.stops.clear();
    // With no stops, every t gives opaque white, including out-of-range values and NaN.
    for (float t : {-1.0f, 0.0f, 0.3f, 2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(ramp.evaluate(t), glm::vec4(1.0f));
    }
    glm::vec4 table[kColorRampTableSize];
    // Prefilled with -1, so the later check proves bake overwrote every entry.
    for (glm::vec4& e : table) e = glm::vec4(-1.0f);
    ramp.bake(table);
    for (const glm::vec4& e : table) EXPECT_EQ(e, glm::vec4(1.0f));

    // A lone stop at 0.7 gives its colour both before its position (0.0) and after it (0.9).
    ramp.stops = {{0.7f, {0.1f, 0.2f, 0.3f, 0.4f}}};
    EXPECT_EQ(ramp.evaluate(0.0f), glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(ramp.evaluate(0.9f), glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
}

TEST(ColorRamp, HoldsEndColoursOutsideItsStops) {
    const glm::vec4 a{0.2f, 0.4f, 0.6f, 0.8f};
    const glm::vec4 b{1.0f, 0.0f, 0.5f, 0.0f};
    const ColorRamp ramp = two_stop_ramp(0.2f, a, 0.8f, b);
    // 0.2 and 0.8 are the stops themselves, so each end colour holds up to and including its stop.
    for (float t : {-5.0f, 0.0f, 0.1f, 0.2f}) EXPECT_EQ(ramp.evaluate(t), a) << t;
    for (float t : {0.8f, 0.95f, 1.0f, 7.0f}) EXPECT_EQ(ramp.evaluate(t), b) << t;
    // 0.5 is midway between 0.2 and 0.8, so a linear blend gives the plain average of a and b.
    expect_color(ramp.evaluate(0.5f), (a + b) * 0.5f);
    EXPECT_EQ(ramp.evaluate(std::numeric_limits<float>::quiet_NaN()), a);  // NaN reads as 0
}

TEST(ColorRamp, CoincidentStopsDoNotDivideByZero) {
    ColorRamp ramp;
    ramp.stops = {{0.0f, glm::vec4(0.0f)}, {0.5f, glm::vec4(0.25f)}, {0.5f, glm::vec4(0.75f)},
                  {1.0f, glm::vec4(1.0f)}};
    // The pair at 0.5 makes an interval of zero width, which a plain (t - p0) / (p1 - p0) would
    // divide by.
    const glm::vec4 at_seam = ramp.evaluate(0.5f);
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(at_seam[c]));
    // At the seam the first colour of the pair, 0.25, wins. At 0.75, halfway between 0.5 (colour
    // 0.75) and 1.0 (colour 1.0), the blend is 0.875.
    expect_color(at_seam, glm::vec4(0.25f));
    expect_color(ramp.evaluate(0.75f), glm::vec4(0.875f));
}

TEST(ColorRamp, BakeOfBlackToWhiteIsLinear) {
    const ColorRamp ramp = two_stop_ramp(0.0f, glm::vec4(0.0f), 1.0f, glm::vec4(1.0f));
    glm::vec4 table[kColorRampTableSize];
    ramp.bake(table);
    // Entry i must equal i / 63 within 1e-6; the two ends below are then checked exactly.
    for (int i = 0; i < kColorRampTableSize; ++i) expect_color(table[i], glm::vec4(i / 63.0f), 1e-6f);
    EXPECT_EQ(table[0], glm::vec4(0.0f));
    EXPECT_EQ(table[63], glm::vec4(1.0f));
    ramp.bake(nullptr);  // writes nothing, must not crash
}

TEST(ColorRamp, AddStopClampsSortsAndSelectsNearest) {
    ColorRamp ramp = two_stop_ramp(0.0f, glm::vec4(0.0f), 1.0f, glm::vec4(1.0f));

    // Stored at 1 after the existing stop at 1; both are equally near 1.5 and the
    // older one, found first, is selected.
    EXPECT_EQ(ramp.add_stop(1.5f, {2.0f, -1.0f, 0.5f, 1.0f}), 1u);
    ASSERT_EQ(ramp.stops.size(), 3u);
    EXPECT_EQ(ramp.stops[2].position, 1.0f);
    // Colour channels are clamped to [0,1] as well: 2 becomes 1 and -1 becomes 0.
    EXPECT_EQ(ramp.stops[2].color, glm::vec4(1.0f, 0.0f, 0.5f, 1.0f));

    // 0.4 sorts between the stop at 0 and the two at 1, so it is stored at index 1, and that index
    // is returned.
    EXPECT_EQ(ramp.add_stop(0.4f, glm::vec4(0.5f)), 1u);
    ASSERT_EQ(ramp.stops.size(), 4u);
    EXPECT_EQ(ramp.stops[1].position, 0.4f);
    EXPECT_EQ(ramp.stops[0].position, 0.0f);
}

TEST(ColorRamp, NormalizeMapsNanToZeroAndSortsStably) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ColorRamp ramp;
    ramp.stops = {{0.9f, {0.1f, 0.0f, 0.0f, 1.0f}},
                  {nan, {nan, 2.0f, -3.0f, 0.5f}},
                  {0.3f, {0.2f, 0.0f, 0.0f, 1.0f}},
                  {0.3f, {0.3f, 0.0f, 0.0f, 1.0f}},
                  {-4.0f, {0.4f, 0.0f, 0.0f, 1.0f}}};
    ramp.normalize();
    ASSERT_EQ(ramp.stops.size(), 5u);
    // NaN and -4 both become 0 and keep their order; so do the two stops at 0.3.
    const float want_pos[] = {0.0f, 0.0f, 0.3f, 0.3f, 0.9f};
    const float want_red[] = {0.0f, 0.4f, 0.2f, 0.3f, 0.1f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ramp.stops[i].position, want_pos[i]) << i;
        EXPECT_EQ(ramp.stops[i].color.r, want_red[i]) << i;
    }
    // The former NaN stop now comes first, with its channels clamped: NaN to 0, 2 to 1, -3 to 0,
    // while 0.5 is kept.
    EXPECT_EQ(ramp.stops[0].color, glm::vec4(0.0f, 1.0f, 0.0f, 0.5f));

    // A NaN stop added through the editor path lands at 0 and is selected.
    ColorRamp edited = two_stop_ramp(0.5f, glm::vec4(0.0f), 1.0f, glm::vec4(1.0f));
    // Position and colour both become 0, and the stop sorts ahead of the one at 0.5, so index 0 is
    // returned.
    EXPECT_EQ(edited.add_stop(nan, glm::vec4(nan)), 0u);
    EXPECT_EQ(edited.stops[0].position, 0.0f);
    EXPECT_EQ(edited.stops[0].color, glm::vec4(0.0f));
}

TEST(ColorRamp, RemoveStopKeepsTwoAndIgnoresBadIndexes) {
    ColorRamp ramp;  // four stops
    // Index 4 equals the size, so it is out of range and ignored.
    ramp.remove_stop(4);
    EXPECT_EQ(ramp.stops.size(), 4u);
    ramp.remove_stop(1);
    ASSERT_EQ(ramp.stops.size(), 3u);
    // Erasing the stop at 0.28 moves the former index 2, at 0.62, into its place.
    EXPECT_EQ(ramp.stops[1].position, 0.62f);
    ramp.remove_stop(0);
    ASSERT_EQ(ramp.stops.size(), 2u);
    // Only two stops are left, so this removal is refused.
    ramp.remove_stop(0);
    EXPECT_EQ(ramp.stops.size(), 2u);
    EXPECT_EQ(ramp.stops[0].position, 0.62f);
}

TEST(ColorRamp, PresetsReplaceStopsAndOtherIndexesDoNothing) {
    ColorRamp ramp;
    ramp.apply_preset(4);
    ASSERT_EQ(ramp.stops.size(), 5u);
    EXPECT_EQ(ramp.stops[3].position, 0.85f);
    EXPECT_EQ(ramp.stops[3].color, glm::vec4(1.0f, 0.85f, 0.45f, 1.0f));
    ramp.apply_preset(3);
    ASSERT_EQ(ramp.stops.size(), 4u);
    EXPECT_EQ(ramp.stops[1].color, glm::vec4(0.32f, 0.34f, 0.38f, 0.65f));
    // Both indexes are outside 0..4 and are ignored; preset 3's stops remain, with index 1 at
    // 0.45.
    ramp.apply_preset(-1);
    ramp.apply_preset(5);
    EXPECT_EQ(ramp.stops[1].position, 0.45f);
    // Every preset must have strictly increasing positions, so no preset contains coincident
    // stops.
    for (int p = 0; p < kColorRampPresetCount; ++p) {
        ramp.apply_preset(p);
        for (size_t i = 1; i < ramp.stops.size(); ++i) {
            EXPECT_LT(ramp.stops[i - 1].position, ramp.stops[i].position) << p;
        }
    }
}

}  // namespace
}  // namespace qh::nodes
