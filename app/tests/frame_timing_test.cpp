/*
 * Tests the pure timing helpers of the frame loop: clamping one frame's seconds, advancing a
 * fixed-rate timeline, sizing a frame cap's sleep, and smoothing the frame statistics. No window
 * or device is involved; each test feeds numbers in and compares what comes back. TimelineState is
 * the only state: advance_timeline reads and updates its current_frame and accumulator, so calls
 * made in sequence on one TimelineState carry the leftover time from each call into the next.
 */
#include "app/frame_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qh::ui {
namespace {

// Values in [0, 0.1] pass through unchanged. Negative values and NaN become 0, while infinity and
// anything above 0.1 become 0.1.
TEST(FrameTiming, FrameSecondsAreClampedToATenth) {
    struct Case {
        double dt;
        double expected;
    };
    const Case cases[] = {
        {0.016, 0.016},
        {0.5, 0.1},
        {0.1, 0.1},
        {-0.2, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {std::numeric_limits<double>::infinity(), 0.1},
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_frame_seconds(c.dt), c.expected) << c.dt;
}

// The 0.5 s frame is clamped to 0.1 s first. At 60 fps that is 6 frames, so the timeline goes from
// 10 to 16 and the accumulator keeps what is left, which must not be negative.
TEST(FrameTiming, LongFrameAdvancesAtMostSixFramesAtSixtyFps) {
    TimelineState timeline;
    timeline.current_frame = 10;
    const TimelineAdvance advance = advance_timeline(timeline, 0.5, 60.0f, 0, 240);
    EXPECT_EQ(advance.frames, 6);
    EXPECT_FALSE(advance.wrapped);
    EXPECT_EQ(timeline.current_frame, 16);
    // The remainder of the clamped 0.1 s stays for the next frame.
    EXPECT_NEAR(timeline.accumulator, 0.1 - 6.0 / 60.0, 1e-12);
    EXPECT_GE(timeline.accumulator, 0.0);
}

// Sixty calls of 1/60 s add up to 1 s, which is 24 timeline frames. None is lost, because the
// fraction left over by each call is added to the next.
TEST(FrameTiming, RemainderCarriesOverFrames) {
    // 24 fps with 60 Hz frames: 1/60 s each, a timeline frame every 2.5 loop frames.
    TimelineState timeline;
    int32_t total = 0;
    for (int i = 0; i < 60; ++i) total += advance_timeline(timeline, 1.0 / 60.0, 24.0f, 0, 1000).frames;
    EXPECT_EQ(total, 24);
    EXPECT_EQ(timeline.current_frame, 24);
}

// The 1e-9 extra keeps float rounding from leaving the accumulator just short of one frame at 60
// fps. Starting at 240 with end 240, the step goes past the end and lands on the start frame, 12.
TEST(FrameTiming, PassingTheEndFrameWrapsToTheStartInTheSameFrame) {
    TimelineState timeline;
    timeline.current_frame = 240;
    const TimelineAdvance advance = advance_timeline(timeline, 1.0 / 60.0 + 1e-9, 60.0f, 12, 240);
    EXPECT_EQ(advance.frames, 1);
    EXPECT_TRUE(advance.wrapped);
    EXPECT_EQ(timeline.current_frame, 12);

    // Reaching the end frame itself is no wrap.
    timeline.current_frame = 239;
    timeline.accumulator = 0.0;
    const TimelineAdvance to_end = advance_timeline(timeline, 1.0 / 60.0 + 1e-9, 60.0f, 12, 240);
    EXPECT_FALSE(to_end.wrapped);
    EXPECT_EQ(timeline.current_frame, 240);
}

// Each of these rates runs at 1 frame per second, so 25 calls of 0.1 s (2.5 s) give 2 frames.
TEST(FrameTiming, FrameRateBelowOneCountsAsOne) {
    for (const float fps : {0.0f, -5.0f, 0.25f, std::numeric_limits<float>::quiet_NaN()}) {
        TimelineState timeline;
        int32_t total = 0;
        for (int i = 0; i < 25; ++i) total += advance_timeline(timeline, 0.1, fps, 0, 100).frames;
        EXPECT_EQ(total, 2) << fps;  // 2.5 s at one frame per second
    }
}

// The cap is in frames per second, and 0 or a negative cap means no cap. The missing time is
// truncated to whole milliseconds, so 1/240 s with no work gives 4 ms, not 4.17 ms.
TEST(FrameTiming, FrameCapSleepsTheMissingWholeMilliseconds) {
    struct Case {
        int32_t cap;
        double frame_seconds;
        uint32_t sleep_ms;
    };
    const Case cases[] = {
        {60, 0.005, 11},    // 16.67 - 5 = 11.67, truncated
        {0, 0.005, 0},      // uncapped
        {-3, 0.005, 0},
        {60, 0.020, 0},     // already late
        {60, 1.0 / 60.0, 0},
        {240, 0.0, 4},      // 4.17 ms
        {30, 0.0333, 0},    // 0.03 ms missing: less than a whole millisecond
        {1, 0.25, 750},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_cap_sleep_ms(c.cap, c.frame_seconds), c.sleep_ms) << c.cap << " " << c.frame_seconds;
}

// The interval is the larger of the gap and the CPU work: max(20 ms, 8 ms) = 20 ms, which is 50
// fps. From the third frame on, each new value is weighted 0.15 against 0.85 for the previous
// value.
TEST(FrameTiming, StatisticsAreSmoothedFromTheThirdFrame) {
    const FrameStats previous{100.0, 5.0};
    // Frames 0 and 1 report raw values.
    for (const uint32_t frames_before : {0u, 1u}) {
        const FrameStats raw = next_frame_stats(previous, 0.020, 8.0, frames_before);
        EXPECT_DOUBLE_EQ(raw.fps, 50.0);  // interval max(20 ms, 8 ms)
        EXPECT_DOUBLE_EQ(raw.frame_ms, 8.0);
    }
    const FrameStats smoothed = next_frame_stats(previous, 0.020, 8.0, 2);
    EXPECT_DOUBLE_EQ(smoothed.fps, 0.15 * 50.0 + 0.85 * 100.0);
    EXPECT_DOUBLE_EQ(smoothed.frame_ms, 0.15 * 8.0 + 0.85 * 5.0);
}

// 25 ms of work outweighs the 1 ms gap, so the interval is 25 ms: 1000 / 25 = 40 fps.
TEST(FrameTiming, WorkLongerThanTheGapSetsTheInterval) {
    const FrameStats stats = next_frame_stats(FrameStats{}, 0.001, 25.0, 0);
    EXPECT_DOUBLE_EQ(stats.fps, 40.0);
}

// A zero interval reports 60 fps rather than dividing by zero.
TEST(FrameTiming, InstantFrameReportsSixtyFps) {
    for (const double cpu_ms : {0.0, 0.001}) {
        const FrameStats stats = next_frame_stats(FrameStats{}, 0.0, cpu_ms, 0);
        EXPECT_DOUBLE_EQ(stats.fps, 60.0) << cpu_ms;
        EXPECT_TRUE(std::isfinite(stats.fps));
    }
}

}  // namespace
}  // namespace qh::ui
