#pragma once
// A spline curve: points in the unit square joined by a monotone cubic Hermite
// interpolation, so the curve passes through every point and never overshoots
// its neighbours. Artists draw it as a plot with draggable points; modulators and
// emitter strengths sample it.

#include <cstdint>
#include <vector>

namespace qh::nodes {

struct CurvePoint {
    float x = 0.0f;  // 0..1
    float y = 0.0f;  // 0..1
};

inline constexpr int kSplineCurvePresetCount = 5;

struct SplineCurve {
    // Starts as preset 0, "Linear".
    SplineCurve();

    // Clamps x and y to [0,1] (NaN becomes 0) and stable-sorts the points by x.
    void normalize();

    // Appends a point (clamped), normalises, and returns the index of the point
    // nearest the requested coordinates by |dx| + |dy| (the first wins a tie).
    uint64_t add_point(float x, float y);

    // Erases a point unless that would leave fewer than two or the index is out of range.
    void remove_point(uint64_t index);

    // Value at x, always in [0,1]. The tangents are recomputed on every call.
    float evaluate(float x) const;

    // Replaces the points by preset 0..4; other indexes leave the curve unchanged.
    void apply_preset(int preset);

    std::vector<CurvePoint> points;
};

// Name the editor shows for preset 0..4 ("Linear", ...); null outside.
const char* spline_curve_preset_name(int preset);

}  // namespace qh::nodes
