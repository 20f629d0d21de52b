#include "nodes/spline_curve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qh::nodes {
namespace {

// Maps NaN to 0 as well, so sorting always sees a strict weak order and the
// result of evaluate stays inside [0,1] whatever the points hold.
float clamp_to_unit(float v) {
    if (!(v >= 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

struct CurvePreset {
    const char* name;
    int count;
    CurvePoint points[5];
};

const CurvePreset kCurvePresets[kSplineCurvePresetCount] = {
    {"Linear", 3, {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}}},
    {"Ease In-Out", 4, {{0.0f, 0.0f}, {0.25f, 0.12f}, {0.75f, 0.88f}, {1.0f, 1.0f}}},
    {"Bell Curve", 5, {{0.0f, 0.0f}, {0.25f, 0.55f}, {0.5f, 1.0f}, {0.75f, 0.55f}, {1.0f, 0.0f}}},
    {"Fade Out", 4, {{0.0f, 1.0f}, {0.35f, 0.82f}, {0.72f, 0.3f}, {1.0f, 0.0f}}},
    {"Sharp Peak", 4, {{0.0f, 0.05f}, {0.15f, 0.92f}, {0.45f, 0.38f}, {1.0f, 0.0f}}},
};

}  // namespace

SplineCurve::SplineCurve() { apply_preset(0); }

void SplineCurve::normalize() {
    for (CurvePoint& p : points) {
        p.x = clamp_to_unit(p.x);
        p.y = clamp_to_unit(p.y);
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
}

uint64_t SplineCurve::add_point(float x, float y) {
    const CurvePoint stored{clamp_to_unit(x), clamp_to_unit(y)};
    points.push_back(stored);
    normalize();

    const float wanted_x = std::isnan(x) ? stored.x : x;
    const float wanted_y = std::isnan(y) ? stored.y : y;
    uint64_t best = 0;
    float best_distance = 1e9f;
    for (size_t i = 0; i < points.size(); ++i) {
        const float d = std::fabs(points[i].x - wanted_x) + std::fabs(points[i].y - wanted_y);
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

void SplineCurve::remove_point(uint64_t index) {
    if (points.size() > 2 && index < points.size()) points.erase(points.begin() + static_cast<ptrdiff_t>(index));
}

float SplineCurve::evaluate(float x) const {
    const size_t n = points.size();
    if (n == 0) return clamp_to_unit(x);
    if (n == 1) return points[0].y;

    const float c = clamp_to_unit(x);
    if (points.front().x >= c) return points.front().y;
    if (c >= points.back().x) return points.back().y;

    size_t k = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (c <= points[i + 1].x) {
            k = i;
            break;
        }
    }

    // Widths and slopes of the n - 1 intervals; a zero width counts as 1e-5.
    std::vector<float> h(n - 1), d(n - 1), m(n);
    for (size_t j = 0; j + 1 < n; ++j) {
        h[j] = std::max(points[j + 1].x - points[j].x, 1e-5f);
        d[j] = (points[j + 1].y - points[j].y) / h[j];
    }

    // Inner tangents: the weighted harmonic mean of the neighbouring slopes, zero
    // at a local extremum, so the curve cannot bulge past a peak or a valley.
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) {
        if (d[i - 1] * d[i] <= 0.0f) {
            m[i] = 0.0f;
        } else {
            const float w1 = 2.0f * h[i] + h[i - 1];
            const float w2 = h[i] + 2.0f * h[i - 1];
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i]);
        }
    }

    // The limiter runs interval by interval on the tangents the previous interval
    // left, so the order of this loop is part of the result.
    for (size_t j = 0; j + 1 < n; ++j) {
        if (std::fabs(d[j]) < 1e-6f) {
            m[j] = 0.0f;
            m[j + 1] = 0.0f;
            continue;
        }
        const float a = m[j] / d[j];
        const float b = m[j + 1] / d[j];
        const float r2 = a * a + b * b;
        if (r2 > 9.0f) {
            const float s = 3.0f / std::sqrt(r2);
            m[j] = s * a * d[j];
            m[j + 1] = s * b * d[j];
        }
    }

    const float u = std::clamp((c - points[k].x) / h[k], 0.0f, 1.0f);
    const float u2 = u * u;
    const float u3 = u2 * u;
    const float value = (2.0f * u3 - 3.0f * u2 + 1.0f) * points[k].y +
                        (u3 - 2.0f * u2 + u) * h[k] * m[k] +
                        (3.0f * u2 - 2.0f * u3) * points[k + 1].y +
                        (u3 - u2) * h[k] * m[k + 1];
    return clamp_to_unit(value);
}

void SplineCurve::apply_preset(int preset) {
    if (preset < 0 || preset >= kSplineCurvePresetCount) return;
    const CurvePreset& p = kCurvePresets[preset];
    points.assign(p.points, p.points + p.count);
}

const char* spline_curve_preset_name(int preset) {
    if (preset < 0 || preset >= kSplineCurvePresetCount) return nullptr;
    return kCurvePresets[preset].name;
}

}  // namespace qh::nodes
