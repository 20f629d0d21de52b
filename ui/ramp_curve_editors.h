#pragma once
// The two value editors of the editor: a gradient bar with draggable stop
// markers for a colour ramp, and a plot with draggable points for a spline
// curve. The Properties panel uses them for the custom fire ramp and the
// timeline curve, the simulation-graph inspector for node ramps and curves.
//
// Both edit the value in place and return true when it changed this frame; the
// caller keeps the selected stop or point between frames. Both push the label as
// the identifier scope of everything they draw. Main thread, inside a frame.
//
// Sizes are screen pixels: the pick radii (10 pixels for a stop marker, 12 for a
// curve point) are what a mouse hits, whatever the UI scale.
//
// The hit tests and the click and drag rules are free functions below the two
// editors, so they can be checked without a frame.

#include <imgui.h>

#include "nodes/color_ramp.h"
#include "nodes/spline_curve.h"

namespace qh::ui {

// ---- The editors ------------------------------------------------------------------------
bool draw_color_ramp_editor(const char* label, nodes::ColorRamp& ramp, int& selected_stop, float bar_height);
bool draw_curve_editor(const char* label, nodes::SplineCurve& curve, int& selected_point, float plot_height);

// ---- Their rules --------------------------------------------------------------------------
inline constexpr float kRampStopPickRadius = 10.0f;
inline constexpr float kCurvePointPickRadius = 12.0f;
inline constexpr int kRampBarSegments = 48;
inline constexpr int kCurvePlotSamples = 49;
// How close a stop or point must be to the dragged position to count as the
// dragged one after the re-sort.
inline constexpr float kDragFollowTolerance = 1e-4f;

// The stop whose marker (at bar_x + bar_width * position) is nearest mouse_x and
// closer than the pick radius; the first of equally near stops. -1 for none.
int ramp_stop_at(const nodes::ColorRamp& ramp, float bar_x, float bar_width, float mouse_x);
// A click on the bar: selects the stop under the mouse, or adds one at the mouse
// with the ramp's colour there (so the gradient looks the same) and selects it.
// True when a stop was added.
bool ramp_click(nodes::ColorRamp& ramp, int& selected_stop, float bar_x, float bar_width, float mouse_x);
// A drag of the selected stop to t (clamped to 0..1): the ramp is re-sorted and
// the selection follows the first stop within kDragFollowTolerance of t. False
// (nothing changed) without a valid selection.
bool ramp_drag(nodes::ColorRamp& ramp, int& selected_stop, float t);

// The point nearest the mouse on the plot (origin = its top-left corner, size =
// width x height, y up) and closer than the pick radius; -1 for none.
int curve_point_at(const nodes::SplineCurve& curve, ImVec2 origin, ImVec2 size, ImVec2 mouse);
// The mouse in curve units, each coordinate clamped to 0..1.
ImVec2 curve_position_of(ImVec2 origin, ImVec2 size, ImVec2 mouse);
// A click on the plot: selects the point under the mouse or adds one there. True
// when a point was added.
bool curve_click(nodes::SplineCurve& curve, int& selected_point, ImVec2 origin, ImVec2 size, ImVec2 mouse);
// A drag of the selected point to `position` (curve units, clamped): re-sorted,
// the selection follows the first point within the tolerance in x and y. False
// without a valid selection.
bool curve_drag(nodes::SplineCurve& curve, int& selected_point, ImVec2 position);

}  // namespace qh::ui
