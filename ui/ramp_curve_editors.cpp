/*
 * Provides two Dear ImGui editors, one for a colour ramp (stops with a position and a colour along
 * a gradient bar) and one for a spline curve (points in the unit square), both built on small rule
 * functions for hit tests, clicks and drags. Each frame a draw function repairs data that is too
 * short, clamps the caller's selection index, handles the preset combo and the add/remove buttons,
 * routes clicks and drags on an invisible button through the rules, and then paints. The caller
 * keeps the selection index between frames and passes it by reference. The rules rewrite that
 * index after `normalize`, because the edited entry may pass a neighbour. Each draw function
 * returns true when the data changed and normalizes it in that case.
 */
#include "ui/ramp_curve_editors.h"

#include <algorithm>
#include <cmath>

#include "ui/widgets.h"

// Contents
//   Rules          hit tests, clicks and drags of both editors
//   Shared parts   the preset combo and the add/remove buttons
//   Ramp editor    gradient bar, stop markers, the selected stop's controls
//   Curve editor   plot, polyline, points

namespace qh::ui {
namespace {

constexpr ImU32 kOutlineColor = IM_COL32(245, 244, 240, 62);
constexpr ImU32 kPlotGridColor = IM_COL32(255, 255, 255, 18);
constexpr ImU32 kPointOutlineColor = IM_COL32(18, 22, 28, 240);
constexpr float kCornerRadius = 4.0f;
constexpr float kMarkerStripHeight = 10.0f;

// Non-finite input maps to 0, not to an edge: 1.7 gives 1, but NaN and +inf both give 0. Without
// the guard, `std::clamp` would pass NaN through, since every comparison with it is false.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// An empty list yields 0, which is not a valid index, so callers still check with
// `valid_selection` before indexing. With 3 items, 7 becomes 2 and -1 becomes 0.
int clamped_selection(int selected, size_t count) {
    if (count == 0) return 0;
    return std::clamp(selected, 0, static_cast<int>(count) - 1);
}

bool valid_selection(int selected, size_t count) { return selected >= 0 && static_cast<size_t>(selected) < count; }

// Draws the markers in order with the selected one last, on top: "+ Pt" or "+ Stop"
// on an existing point at 0.5 puts a second marker in the same place, which would
// otherwise hide the selection.
template <typename DrawMarker>
void for_each_marker_selected_last(size_t count, int selected, DrawMarker&& draw) {
    // If `selected` is out of range, every marker is drawn unselected and nothing is drawn a
    // second time.
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<int>(i) != selected) draw(i, false);
    }
    if (valid_selection(selected, count)) draw(static_cast<size_t>(selected), true);
}

// Alpha is forced to 1 so translucent stops stay visible in the bar and on their markers.
ImU32 opaque_color(const glm::vec4& c) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(clamp01(c.r), clamp01(c.g), clamp01(c.b), 1.0f));
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

int ramp_stop_at(const nodes::ColorRamp& ramp, float bar_x, float bar_width, float mouse_x) {
    // Only stops strictly inside the pick radius count. On a tie the earlier index wins, because
    // the comparison is strict.
    int best = -1;
    float best_distance = kRampStopPickRadius;
    for (size_t i = 0; i < ramp.stops.size(); ++i) {
        // A stop's screen x is `bar_x + width * position`. With the bar at 100, width 200 and
        // position 0.25 that is 150, so a mouse at 153 is 3 away.
        const float distance = std::fabs(bar_x + bar_width * ramp.stops[i].position - mouse_x);
        if (distance < best_distance) {
            best = static_cast<int>(i);
            best_distance = distance;
        }
    }
    return best;
}

// Returns true only when a stop was added; clicking an existing stop just selects it.
bool ramp_click(nodes::ColorRamp& ramp, int& selected_stop, float bar_x, float bar_width, float mouse_x) {
    const int hit = ramp_stop_at(ramp, bar_x, bar_width, mouse_x);
    if (hit >= 0) {
        selected_stop = hit;
        return false;
    }
    // A zero or negative width maps to t = 0 instead of dividing by zero. The new stop takes the
    // ramp's current colour at t, so the gradient looks the same until the stop is edited.
    const float t = bar_width > 0.0f ? clamp01((mouse_x - bar_x) / bar_width) : 0.0f;
    selected_stop = static_cast<int>(ramp.add_stop(t, ramp.evaluate(t)));
    return true;
}

bool ramp_drag(nodes::ColorRamp& ramp, int& selected_stop, float t) {
    if (!valid_selection(selected_stop, ramp.stops.size())) return false;
    t = clamp01(t);
    ramp.stops[static_cast<size_t>(selected_stop)].position = t;
    // After normalizing, the edited stop is found again as the first stop within tolerance of t.
    // If another stop sits at almost the same spot, the earlier one wins; if none matches, the
    // selection is left as it was.
    ramp.normalize();
    for (size_t i = 0; i < ramp.stops.size(); ++i) {
        if (std::fabs(ramp.stops[i].position - t) <= kDragFollowTolerance) {
            selected_stop = static_cast<int>(i);
            break;
        }
    }
    return true;
}

// Screen y is flipped so that curve y = 0 is at the bottom. With origin y 50, height 100 and point
// y 0.25, the point is drawn at 125.
int curve_point_at(const nodes::SplineCurve& curve, ImVec2 origin, ImVec2 size, ImVec2 mouse) {
    int best = -1;
    float best_distance = kCurvePointPickRadius;
    for (size_t i = 0; i < curve.points.size(); ++i) {
        const float dx = origin.x + size.x * curve.points[i].x - mouse.x;
        const float dy = origin.y + size.y - size.y * curve.points[i].y - mouse.y;
        const float distance = std::sqrt(dx * dx + dy * dy);
        if (distance < best_distance) {
            best = static_cast<int>(i);
            best_distance = distance;
        }
    }
    return best;
}

// The inverse of the mapping in `curve_point_at`, clamped to the unit square; a zero size gives 0
// on that axis.
ImVec2 curve_position_of(ImVec2 origin, ImVec2 size, ImVec2 mouse) {
    const float x = size.x > 0.0f ? (mouse.x - origin.x) / size.x : 0.0f;
    const float y = size.y > 0.0f ? (origin.y + size.y - mouse.y) / size.y : 0.0f;
    return ImVec2(clamp01(x), clamp01(y));
}

bool curve_click(nodes::SplineCurve& curve, int& selected_point, ImVec2 origin, ImVec2 size, ImVec2 mouse) {
    const int hit = curve_point_at(curve, origin, size, mouse);
    if (hit >= 0) {
        selected_point = hit;
        return false;
    }
    const ImVec2 at = curve_position_of(origin, size, mouse);
    selected_point = static_cast<int>(curve.add_point(at.x, at.y));
    return true;
}

// The point is found again after `normalize` by matching both coordinates within tolerance, the
// first match winning.
bool curve_drag(nodes::SplineCurve& curve, int& selected_point, ImVec2 position) {
    if (!valid_selection(selected_point, curve.points.size())) return false;
    const float x = clamp01(position.x);
    const float y = clamp01(position.y);
    curve.points[static_cast<size_t>(selected_point)] = nodes::CurvePoint{x, y};
    curve.normalize();
    for (size_t i = 0; i < curve.points.size(); ++i) {
        if (std::fabs(curve.points[i].x - x) <= kDragFollowTolerance &&
            std::fabs(curve.points[i].y - y) <= kDragFollowTolerance) {
            selected_point = static_cast<int>(i);
            break;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Shared parts
// ---------------------------------------------------------------------------
namespace {

// The width that leaves room for the label after a widget (a large UI scale in
// a narrow panel would push the label past the edge).
float width_beside_label(const char* label, float wanted) {
    // Room is the available width minus the label text and the inner spacing. With 200 available,
    // a 60 px label and 4 spacing, room is 136, so a wanted 112 stays 112. The floor of 1 keeps
    // the width positive.
    const float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(label, nullptr, true).x -
                       ImGui::GetStyle().ItemInnerSpacing.x;
    return std::max(1.0f, std::min(wanted, room));
}

// The preset combo, 0.56 of the available width; the chosen preset or -1.
template <typename NameOf>
int preset_combo(const char* id, const char* preview, int preset_count, NameOf name_of) {
    int chosen = -1;
    // The 0.56 share is taken of the whole available width; `width_beside_label` then cuts it down
    // if the label would not fit.
    ImGui::SetNextItemWidth(width_beside_label(id, 0.56f * ImGui::GetContentRegionAvail().x));
    if (ImGui::BeginCombo(id, preview)) {
        for (int i = 0; i < preset_count; ++i) {
            if (ImGui::Selectable(name_of(i))) chosen = i;
        }
        ImGui::EndCombo();
    }
    return chosen;
}

// A button after the previous item, on its line while it fits (a narrow panel or
// a large UI scale wraps it instead of clipping it).
bool button_after(const char* label) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The button's width is estimated as its text width plus frame padding on both sides.
    same_line_if_room(ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * style.FramePadding.x);
    return ImGui::Button(label);
}

}  // namespace

// ---------------------------------------------------------------------------
// Ramp editor
// ---------------------------------------------------------------------------

bool draw_color_ramp_editor(const char* label, nodes::ColorRamp& ramp, int& selected_stop, float bar_height) {
    ImGui::PushID(label);
    bool changed = false;
    // An empty ramp is replaced by preset 0 and reported as changed, so the caller stores the
    // repaired data.
    if (ramp.stops.empty()) {
        ramp.apply_preset(0);
        changed = true;
    }
    // Clamped before any indexing, since the caller's value may be stale after outside edits.
    selected_stop = clamped_selection(selected_stop, ramp.stops.size());

    const int preset = preset_combo("Preset##ramp", "Ramp Presets", nodes::kColorRampPresetCount,
                                    [](int i) { return nodes::color_ramp_preset_name(i); });
    if (preset >= 0) {
        ramp.apply_preset(preset);
        selected_stop = 0;
        changed = true;
    }
    if (button_after("+ Stop")) {
        selected_stop = static_cast<int>(ramp.add_stop(0.5f, ramp.evaluate(0.5f)));
        changed = true;
    }
    // The button is always drawn because it is evaluated first. A click only removes a stop when
    // at least three remain, so the ramp never drops below two through this button.
    if (button_after("- Stop") && ramp.stops.size() >= 3) {
        ramp.remove_stop(static_cast<uint64_t>(selected_stop));
        // Removing the last stop leaves the index one past the end; re-clamping selects the new
        // last stop.
        selected_stop = clamped_selection(selected_stop, ramp.stops.size());
        changed = true;
    }

    // The bar and the marker strip below it form one invisible button.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // At least 120 wide even in a narrow panel, which also keeps the divisions by `width` below
    // safe from zero.
    const float width = std::max(120.0f, ImGui::GetContentRegionAvail().x);
    const float height = bar_height;
    // The button spans the marker strip too, so presses on the triangles below the bar reach it.
    ImGui::InvisibleButton("##ramp_bar", ImVec2(width, height + kMarkerStripHeight));
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // A click in the frame of the press takes precedence; the drag branch runs only on later
    // frames while the button stays held.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        changed |= ramp_click(ramp, selected_stop, p.x, width, mouse.x);
    } else if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) &&
               valid_selection(selected_stop, ramp.stops.size())) {
        const float before = ramp.stops[static_cast<size_t>(selected_stop)].position;
        // A drag uses only the mouse x; positions beyond the bar ends clamp to 0 or 1.
        const float t = clamp01((mouse.x - p.x) / width);
        // Skipped when nothing moved, so holding the mouse still does not report a change every
        // frame.
        if (t != before) changed |= ramp_drag(ramp, selected_stop, t);
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < kRampBarSegments; ++i) {
        const float t0 = float(i) / float(kRampBarSegments);
        const float t1 = float(i + 1) / float(kRampBarSegments);
        const ImU32 left = opaque_color(ramp.evaluate(t0));
        const ImU32 right = opaque_color(ramp.evaluate(t1));
        dl->AddRectFilledMultiColor(ImVec2(p.x + width * t0, p.y), ImVec2(p.x + width * t1, p.y + height), left,
                                    right, right, left);
    }
    dl->AddRect(p, ImVec2(p.x + width, p.y + height), kOutlineColor, kCornerRadius, 0, 1.0f);

    const float y1 = p.y + height;
    for_each_marker_selected_last(ramp.stops.size(), selected_stop, [&](size_t i, bool selected) {
        const float x = p.x + width * ramp.stops[i].position;
        // The triangle's tip sits 2 px inside the bar, and its 10 px base lies 7 px below the
        // bar's bottom edge.
        const ImVec2 a(x, y1 - 2.0f), b(x - 5.0f, y1 + 7.0f), c(x + 5.0f, y1 + 7.0f);
        dl->AddTriangleFilled(a, b, c, opaque_color(ramp.stops[i].color));
        dl->AddTriangle(a, b, c, selected ? kColorAccentHovered : kColorTextLight, selected ? 1.8f : 1.0f);
    });

    if (valid_selection(selected_stop, ramp.stops.size())) {
        nodes::ColorStop& stop = ramp.stops[static_cast<size_t>(selected_stop)];
        float position = stop.position;
        ImGui::SetNextItemWidth(width_beside_label("Stop Pos", ImGui::CalcItemWidth()));
        // The slider edits a copy, so the move goes through `ramp_drag` and the selection follows
        // the stop.
        if (ImGui::SliderFloat("Stop Pos", &position, 0.0f, 1.0f, "%.2f")) {
            // The stop may pass a neighbour: the selection follows it as a drag does.
            changed |= ramp_drag(ramp, selected_stop, position);
        }
        // Looked up again because `ramp_drag` may have changed `selected_stop`, and normalizing
        // may have moved another stop into the slot that `stop` refers to.
        nodes::ColorStop& edited = ramp.stops[static_cast<size_t>(selected_stop)];
        changed |= ImGui::ColorEdit4("Stop RGBA", &edited.color.r, ImGuiColorEditFlags_NoInputs);
    }
    // A final normalize also covers preset changes and colour edits, which do not go through the
    // rules.
    if (changed) ramp.normalize();
    ImGui::PopID();
    return changed;
}

// ---------------------------------------------------------------------------
// Curve editor
// ---------------------------------------------------------------------------

bool draw_curve_editor(const char* label, nodes::SplineCurve& curve, int& selected_point, float plot_height) {
    ImGui::PushID(label);
    bool changed = false;
    // A curve with fewer than two points is replaced by preset 1 and reported as changed.
    if (curve.points.size() < 2) {
        curve.apply_preset(1);
        changed = true;
    }
    selected_point = clamped_selection(selected_point, curve.points.size());

    const int preset = preset_combo("Curve Preset##sp", "Curve Presets", nodes::kSplineCurvePresetCount,
                                    [](int i) { return nodes::spline_curve_preset_name(i); });
    if (preset >= 0) {
        curve.apply_preset(preset);
        selected_point = 0;
        changed = true;
    }
    if (button_after("+ Pt")) {
        // The new point lies on the current curve at x = 0.5, so the shape is unchanged until it
        // is dragged.
        selected_point = static_cast<int>(curve.add_point(0.5f, curve.evaluate(0.5f)));
        changed = true;
    }
    // As with the ramp, removal only happens while at least three points remain.
    if (button_after("- Pt") && curve.points.size() >= 3) {
        curve.remove_point(static_cast<uint64_t>(selected_point));
        selected_point = clamped_selection(selected_point, curve.points.size());
        changed = true;
    }

    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 size(std::max(120.0f, ImGui::GetContentRegionAvail().x), plot_height);
    ImGui::InvisibleButton("##curve_canvas", size);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        changed |= curve_click(curve, selected_point, p, size, mouse);
    } else if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) &&
               valid_selection(selected_point, curve.points.size())) {
        const nodes::CurvePoint before = curve.points[static_cast<size_t>(selected_point)];
        const ImVec2 at = curve_position_of(p, size, mouse);
        // A drag counts as a change only if either coordinate actually moved.
        if (at.x != before.x || at.y != before.y) changed |= curve_drag(curve, selected_point, at);
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + size.x, p.y + size.y);
    dl->AddRectFilled(p, q, kColorPanelDark, kCornerRadius);
    // Three inner lines each way divide the plot into quarters.
    for (int i = 1; i <= 3; ++i) {
        const float fx = p.x + size.x * 0.25f * float(i);
        const float fy = p.y + size.y * 0.25f * float(i);
        dl->AddLine(ImVec2(fx, p.y), ImVec2(fx, q.y), kPlotGridColor, 1.0f);
        dl->AddLine(ImVec2(p.x, fy), ImVec2(q.x, fy), kPlotGridColor, 1.0f);
    }
    dl->AddRect(p, q, kOutlineColor, kCornerRadius, 0, 1.0f);

    ImVec2 samples[kCurvePlotSamples];
    for (int i = 0; i < kCurvePlotSamples; ++i) {
        // Dividing by count − 1 puts the first sample at x = 0 and the last at exactly x = 1.
        const float x = float(i) / float(kCurvePlotSamples - 1);
        // Curve values are plotted as returned, without clamping, so values outside 0..1 draw
        // beyond the plot edges.
        samples[i] = ImVec2(p.x + size.x * x, q.y - size.y * curve.evaluate(x));
    }
    dl->AddPolyline(samples, kCurvePlotSamples, kColorAccentHovered, 0, 2.2f);

    for_each_marker_selected_last(curve.points.size(), selected_point, [&](size_t i, bool selected) {
        const ImVec2 c(p.x + size.x * curve.points[i].x, q.y - size.y * curve.points[i].y);
        const float radius = selected ? 5.5f : 4.0f;
        dl->AddCircleFilled(c, radius, selected ? kColorAccentActive : kColorTextLight, 12);
        dl->AddCircle(c, radius, kPointOutlineColor, 12, 1.4f);
    });
    // As in the ramp editor, this covers changes made by presets and the add/remove buttons.
    if (changed) curve.normalize();
    ImGui::PopID();
    return changed;
}

}  // namespace qh::ui
