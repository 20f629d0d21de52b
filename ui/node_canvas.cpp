/*
 * Keeps a CanvasView current from frame to frame: note_canvas_size records the drawn size and may
 * ask for a fit, fit_canvas_to_boxes then frames the node boxes once the canvas is large enough,
 * and read_canvas_input feeds apply_canvas_input to pan and zoom from Dear ImGui's io. Every zoom
 * goes through zoom_canvas_about, which changes pan and zoom together so the canvas point under
 * the pivot stays under it. The background only reads the view, while the toolbar can zoom about
 * the canvas centre or ask for a fresh fit.
 */
#include "ui/node_canvas.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <glm/common.hpp>

namespace qh::ui {

void fit_canvas_to_boxes(CanvasView& view, const std::vector<NodeLayoutItem>& boxes) {
    if (!view.fit_pending || view.size.x <= 64.0f || view.size.y <= 64.0f) return;
    view.fit_pending = false;
    if (boxes.empty()) return;
    glm::vec2 low(FLT_MAX), high(-FLT_MAX);
    for (const NodeLayoutItem& box : boxes) {
        low = glm::min(low, box.position);
        high = glm::max(high, box.position + box.size);
    }
    const glm::vec2 extent = high - low;
    // The 72 pixels leave a 36-pixel border on each side. Example: a 800 x 300 canvas and boxes
    // spanning 400 x 100 give min(728/400, 228/100) = 1.82, which the clamp cuts to 1.15.
    const float zoom = std::min((view.size.x - 72.0f) / std::max(120.0f, extent.x),
                                (view.size.y - 72.0f) / std::max(60.0f, extent.y));
    view.zoom = std::clamp(zoom, 0.45f, 1.15f);
    const glm::vec2 centre = (low + high) * 0.5f;
    // With pan = size/2 - centre x zoom, the centre is drawn at origin + size/2, the middle of the
    // canvas.
    view.pan = view.size * 0.5f - centre * view.zoom;
}

void note_canvas_size(CanvasView& view, glm::vec2 size, int frame_counter) {
    // previous_size starts at zero, so the first frame with any real size also asks for a fit;
    // from frame 6 on, resizing keeps the current framing.
    if (frame_counter < 6 && (std::fabs(size.x - view.previous_size.x) > 4.0f ||
                              std::fabs(size.y - view.previous_size.y) > 4.0f)) {
        view.fit_pending = true;
    }
    view.previous_size = size;
    view.size = size;
}

float canvas_grid_step(float ui_scale, float zoom) {
    // Example: scale 0.8 at the lowest zoom of 0.35 gives 8.96 pixels, raised to 10 so the lines
    // do not crowd together.
    return std::max(10.0f, 32.0f * ui_scale * zoom);
}

void draw_canvas_background(ImDrawList* draw_list, const CanvasView& view, float ui_scale) {
    const ImVec2 top_left(view.origin.x, view.origin.y);
    const ImVec2 bottom_right(view.origin.x + view.size.x, view.origin.y + view.size.y);
    draw_list->AddRectFilled(top_left, bottom_right, IM_COL32(13, 14, 18, 255));
    const float step = canvas_grid_step(ui_scale, view.zoom);
    const ImU32 line = IM_COL32(25, 27, 35, 255);
    // The fmod offset makes the grid scroll with the pan. Example: pan.x 70 with step 32 puts
    // lines at 6, 38, 70 and so on.
    for (float x = std::fmod(view.pan.x, step); x < view.size.x; x += step) {
        draw_list->AddLine(ImVec2(top_left.x + x, top_left.y), ImVec2(top_left.x + x, bottom_right.y),
                           line, 1.0f);
    }
    for (float y = std::fmod(view.pan.y, step); y < view.size.y; y += step) {
        draw_list->AddLine(ImVec2(top_left.x, top_left.y + y), ImVec2(bottom_right.x, top_left.y + y),
                           line, 1.0f);
    }
}

namespace {

void zoom_view_about(CanvasView& view, float factor, glm::vec2 pivot) {
    zoom_canvas_about(view.pan.x, view.pan.y, view.zoom, factor, view.origin, pivot);
}

}  // namespace

void apply_canvas_input(CanvasView& view, const CanvasInput& input) {
    if (!input.hovered) return;
    // read_canvas_input leaves mouse_delta at zero while the position is unknown, so these drags
    // cannot jump the view.
    if (input.middle_down || (input.left_down && input.alt)) view.pan += input.mouse_delta;
    if (input.ctrl) {
        // Each wheel notch multiplies the zoom by 1.12 and a notch the other way divides by it;
        // with Ctrl held the wheel never pans.
        if (input.wheel_y != 0.0f) zoom_view_about(view, std::pow(1.12f, input.wheel_y), input.mouse);
    } else if (input.shift) {
        // Shift turns the vertical wheel into horizontal panning, 36 pixels per notch.
        view.pan.x += 36.0f * input.wheel_y;
    } else {
        view.pan.y += 36.0f * input.wheel_y;
        view.pan.x += 36.0f * input.wheel_x;
    }
    // Pinch zoom is applied on top of any wheel handling; a product within 1e-4 of 1 counts as no
    // pinch.
    if (std::fabs(input.pinch - 1.0f) > 1e-4f) zoom_view_about(view, input.pinch, input.mouse);
}

CanvasInput read_canvas_input(bool hovered, float pinch) {
    const ImGuiIO& io = ImGui::GetIO();
    CanvasInput input;
    input.hovered = hovered;
    input.mouse = {io.MousePos.x, io.MousePos.y};
    // The delta is unusable while the mouse is unknown (-FLT_MAX positions).
    if (ImGui::IsMousePosValid(&io.MousePos)) input.mouse_delta = {io.MouseDelta.x, io.MouseDelta.y};
    input.middle_down = io.MouseDown[ImGuiMouseButton_Middle];
    input.left_down = io.MouseDown[ImGuiMouseButton_Left];
    input.alt = io.KeyAlt;
    input.ctrl = io.KeyCtrl;
    input.shift = io.KeyShift;
    input.wheel_x = io.MouseWheelH;
    input.wheel_y = io.MouseWheel;
    input.pinch = pinch;
    return input;
}

void draw_canvas_zoom_toolbar(CanvasView& view) {
    const glm::vec2 centre = view.origin + view.size * 0.5f;
    // Factors 1/1.15 and 1.15 undo each other, so "-" then "+" restores the zoom unless a clamp
    // cut in.
    if (ImGui::SmallButton("-")) zoom_view_about(view, 1.0f / 1.15f, centre);
    ImGui::SameLine();
    char label[32];
    // The doubled percent sign prints a literal "%", so 0.45 shows as "45%".
    std::snprintf(label, sizeof(label), "%.0f%%", view.zoom * 100.0f);
    if (ImGui::SmallButton(label)) view.fit_pending = true;
    ImGui::SameLine();
    if (ImGui::SmallButton("+")) zoom_view_about(view, 1.15f, centre);
}

}  // namespace qh::ui
