/*
 * Implements the frame loop's arithmetic: clamping a frame's time, turning it into whole timeline
 * frames, sizing the frame-cap sleep and smoothing the statistics, each reading only its arguments
 * and the TimelineState it is given.
 */
#include "app/frame_timing.h"

#include <algorithm>
#include <cmath>

namespace qh::ui {

double clamp_frame_seconds(double dt) {
    // The negated test also catches NaN, since every comparison with NaN is false.
    if (!(dt > 0.0)) return 0.0;  // negative, zero and NaN
    return std::min(dt, kMaxFrameSeconds);
}

TimelineAdvance advance_timeline(TimelineState& timeline, double dt, float fps, int32_t start_frame,
                                 int32_t end_frame) {
    TimelineAdvance advance;
    // fps 24 gives a step of about 0.0417 s; a clamped dt of 0.1 then moves two frames and leaves
    // about 0.0167 s.
    const double rate = std::isfinite(fps) ? std::max(1.0, static_cast<double>(fps)) : 1.0;
    const double step = 1.0 / rate;
    timeline.accumulator += clamp_frame_seconds(dt);
    while (timeline.accumulator >= step) {
        timeline.accumulator -= step;
        ++advance.frames;
        // Tested before the increment: with end_frame 10, frame 10 goes to start_frame, and a
        // frame already past the end also wraps.
        if (timeline.current_frame >= end_frame) {
            timeline.current_frame = start_frame;
            advance.wrapped = true;
        } else {
            ++timeline.current_frame;
        }
    }
    return advance;
}

uint32_t frame_cap_sleep_ms(int32_t fps_cap, double frame_seconds) {
    if (fps_cap <= 0) return 0;
    const double budget = 1.0 / static_cast<double>(fps_cap);
    // The negated test also returns 0 for NaN. Cap 60: budget 16.67 ms, a 10 ms frame sleeps 6 ms.
    if (!(frame_seconds < budget)) return 0;
    const double missing_ms = (budget - std::max(0.0, frame_seconds)) * 1000.0;
    return static_cast<uint32_t>(missing_ms);
}

FrameStats next_frame_stats(const FrameStats& previous, double dt, double cpu_ms, uint32_t frames_before) {
    const double interval_ms = std::max(dt * 1000.0, cpu_ms);
    FrameStats now;
    // Blending weighs the newest frame 0.15: previous 60 fps and now 30 fps give 55.5 fps.
    now.fps = interval_ms > 0.001 ? 1000.0 / interval_ms : 60.0;
    now.frame_ms = cpu_ms;
    if (frames_before > 1) {
        now.fps = kFrameStatsSmoothing * now.fps + (1.0 - kFrameStatsSmoothing) * previous.fps;
        now.frame_ms = kFrameStatsSmoothing * now.frame_ms + (1.0 - kFrameStatsSmoothing) * previous.frame_ms;
    }
    return now;
}

}  // namespace qh::ui
