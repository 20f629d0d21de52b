#pragma once
// The frame loop's arithmetic: how much time one frame may account for, how the
// timeline turns that time into whole frames, how long the frame-rate cap sleeps
// and how the frame statistics are smoothed. Pure functions over plain values, so
// the run loop only feeds in the clock and the loop's own state.

#include <cstdint>

namespace qh::ui {

// A frame never accounts for more than this much time, so a stall (a breakpoint, a
// long load, a dragged window) does not fast-forward the timeline or the statistics.
inline constexpr double kMaxFrameSeconds = 0.1;

// Seconds between two frames, clamped to 0 .. kMaxFrameSeconds (a clock that went
// backwards or a NaN gives 0).
double clamp_frame_seconds(double dt);

// ---- Timeline playback ----------------------------------------------------------

struct TimelineState {
    double accumulator = 0.0;  // seconds not yet turned into frames
    int32_t current_frame = 0;
};

struct TimelineAdvance {
    int32_t frames = 0;      // whole frames the timeline moved on
    bool wrapped = false;    // it passed the end frame and went back to the start
};

// Adds dt to the accumulator and moves the current frame on by one for each whole
// step of 1 / max(1, fps) seconds it holds; the remainder stays. A frame past
// end_frame wraps to start_frame (the caller then resets the simulation).
TimelineAdvance advance_timeline(TimelineState& timeline, double dt, float fps, int32_t start_frame,
                                 int32_t end_frame);

// ---- Frame-rate cap ---------------------------------------------------------------

// Whole milliseconds to sleep after a frame that took frame_seconds so that frames
// come no faster than fps_cap per second (truncated; 0 when uncapped or late).
uint32_t frame_cap_sleep_ms(int32_t fps_cap, double frame_seconds);

// ---- Frame statistics ---------------------------------------------------------------

inline constexpr double kFrameStatsSmoothing = 0.15;  // weight of the newest frame

struct FrameStats {
    double fps = 60.0;
    double frame_ms = 16.67;
};

// One frame's statistics: the interval is the longer of the wall-clock gap (dt) and
// the frame's own work (cpu_ms); an interval of 0.001 ms or less counts as 60 fps.
// From the third frame on (frames_before > 1) the new values are blended into the
// previous ones; the first two frames report their raw values.
FrameStats next_frame_stats(const FrameStats& previous, double dt, double cpu_ms, uint32_t frames_before);

}  // namespace qh::ui
