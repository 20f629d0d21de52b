#pragma once
// Float property rows that never store a value that is not finite. A value typed
// after Ctrl+click is parsed as written: "1e39" becomes infinity, which a domain
// box, a light or a solver parameter must never receive. Such an edit is undone
// and reported as no change; everything else behaves as the plain row.

#include <algorithm>
#include <cmath>

#include "ui/widgets.h"

namespace qh::ui {

namespace finite_rows_detail {
template <int N, typename Row>
bool keep_finite(float* value, Row&& row) {
    float before[N];
    std::copy(value, value + N, before);
    if (!row()) return false;
    if (std::all_of(value, value + N, [](float v) { return std::isfinite(v); })) return true;
    std::copy(before, before + N, value);
    return false;
}
}  // namespace finite_rows_detail

inline bool finite_slider(const char* label, float* value, float min, float max, const char* format) {
    return finite_rows_detail::keep_finite<1>(value, [&] { return prop_slider_float(label, value, min, max, format); });
}

inline bool finite_drag(const char* label, float* value, float speed, float min, float max, const char* format,
                        ImGuiSliderFlags flags = 0) {
    return finite_rows_detail::keep_finite<1>(
        value, [&] { return prop_drag_float(label, value, speed, min, max, format, flags); });
}

inline bool finite_drag3(const char* label, float value[3], float speed, float min, float max, const char* format,
                         ImGuiSliderFlags flags = 0) {
    return finite_rows_detail::keep_finite<3>(
        value, [&] { return prop_drag_float3(label, value, speed, min, max, format, flags); });
}

}  // namespace qh::ui
