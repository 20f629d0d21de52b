/*
 * Shared screen work of the node editors. node_fonts picks the fonts. run_node_canvas updates a
 * CanvasView in place for the frame (origin, size, pending fit, background, pan and zoom input)
 * and then returns a NodeCanvas snapshot of it. Each editor draws with that snapshot, using the
 * index of boxes by id to find link ends and the link, box and pin painters below. Because input
 * is applied before the snapshot is taken, the drawing already shows this frame's pan and zoom.
 * Links outside the clip rectangle are skipped.
 */
#include "editor/node_canvas_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/widgets.h"

namespace qh::ui {

NodeFonts node_fonts(const UiFonts& fonts) {
    NodeFonts result;
    // The title uses the current font when there is no bold font. The body falls back to the title
    // font, so with only bold loaded, bodies use bold as well.
    result.title = fonts.bold != nullptr ? fonts.bold : ImGui::GetFont();
    result.body = fonts.regular != nullptr ? fonts.regular : result.title;
    result.size = ImGui::GetFontSize();
    return result;
}

// ---- The canvas of one frame -----------------------------------------------------------

NodeCanvas run_node_canvas(const char* button_id, CanvasView& view, const std::vector<NodeLayoutItem>& boxes,
                           uint32_t frame_counter, float ui_scale, float pinch_zoom) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 region = ImGui::GetContentRegionAvail();
    view.origin = {origin.x, origin.y};
    // The region is clamped to at least 1 x 1 so a collapsed region never gives the view a zero
    // size.
    note_canvas_size(view, {std::max(region.x, 1.0f), std::max(region.y, 1.0f)}, static_cast<int>(frame_counter));
    // The fit runs before the background is drawn, so the grid already uses the fitted pan and
    // zoom.
    fit_canvas_to_boxes(view, boxes);

    NodeCanvas canvas;
    canvas.draw_list = ImGui::GetWindowDrawList();
    draw_canvas_background(canvas.draw_list, view, ui_scale);

    // One invisible button covers the whole view, so the canvas gets hover and clicks for all
    // three mouse buttons and the cursor moves past the region.
    ImGui::InvisibleButton(button_id, ImVec2(view.size.x, view.size.y),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    canvas.hovered = ImGui::IsItemHovered();
    // Input is applied once hovering is known. The snapshot below copies pan and zoom after this,
    // so it reflects the current frame.
    apply_canvas_input(view, read_canvas_input(canvas.hovered, pinch_zoom));

    canvas.origin = view.origin;
    canvas.size = view.size;
    canvas.pan = view.pan;
    canvas.zoom = view.zoom;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The mouse is kept in screen coordinates, the same space to_screen maps into.
    canvas.mouse = {mouse.x, mouse.y};
    return canvas;
}

glm::vec2 grabbed_node_motion(bool grabbed_now, float zoom) {
    const ImGuiIO& io = ImGui::GetIO();
    // No motion in the frame that made the grab, with a zoom of zero or less (which would make the
    // division below meaningless), or when the mouse position is invalid.
    if (grabbed_now || zoom <= 0.0f || !ImGui::IsMousePosValid()) return glm::vec2(0.0f);
    if (!io.MouseDown[ImGuiMouseButton_Left] && !ImGui::IsMouseReleased(ImGuiMouseButton_Left)) return glm::vec2(0.0f);
    // The screen movement divided by the zoom: a 30-pixel drag at zoom 1.5 moves the node 20
    // canvas units.
    return glm::vec2(io.MouseDelta.x, io.MouseDelta.y) / zoom;
}

void draw_canvas_zoom_buttons(CanvasView& view, const char* suffix) {
    const glm::vec2 centre = view.origin + view.size * 0.5f;
    char label[64];
    std::snprintf(label, sizeof(label), "-##%sZoomOut", suffix);
    if (ImGui::Button(label)) {
        // Zooms out by 1 / 1.15 about the canvas centre, the inverse of the "+" step, so "-" then
        // "+" returns to the same zoom up to rounding.
        zoom_canvas_about(view.pan.x, view.pan.y, view.zoom, 1.0f / 1.15f, view.origin, centre);
    }
    ImGui::SameLine(0.0f, 3.0f);
    // The percentage is the visible label and the text after ## is the ID, so the button keeps its
    // identity while the zoom changes; zoom 1.25 shows "125%".
    std::snprintf(label, sizeof(label), "%.0f%%##%sZoomPct", view.zoom * 100.0f, suffix);
    if (ImGui::Button(label)) view.fit_pending = true;
    ImGui::SameLine(0.0f, 3.0f);
    std::snprintf(label, sizeof(label), "+##%sZoomIn", suffix);
    if (ImGui::Button(label)) {
        zoom_canvas_about(view.pan.x, view.pan.y, view.zoom, 1.15f, view.origin, centre);
    }
    ImGui::SameLine(0.0f, 4.0f);
    std::snprintf(label, sizeof(label), "Fit##%sFit", suffix);
    if (ImGui::Button(label)) view.fit_pending = true;
}

// ---- Drawing ---------------------------------------------------------------------------

namespace {

constexpr ImU32 kLinkShadow = IM_COL32(8, 10, 14, 190);
constexpr ImU32 kNodeShadow = IM_COL32(0, 0, 0, 115);
constexpr ImU32 kNodeBody = IM_COL32(22, 24, 32, 250);
constexpr ImU32 kNodeOutline = IM_COL32(245, 244, 240, 42);

ImVec2 offset(ImVec2 p, float dx, float dy) { return ImVec2(p.x + dx, p.y + dy); }

}  // namespace

// A later box with the same id overwrites an earlier one. The pointers stay valid only while
// `boxes` is not changed.
std::unordered_map<int32_t, const NodeLayoutItem*> index_boxes(const std::vector<NodeLayoutItem>& boxes) {
    std::unordered_map<int32_t, const NodeLayoutItem*> index;
    index.reserve(boxes.size());
    for (const NodeLayoutItem& box : boxes) index[box.id] = &box;
    return index;
}

// Tests overlap against the clip rectangle grown by the margin on every side; rectangles that only
// touch at an edge count as visible.
bool rect_visible(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float margin) {
    const ImVec2 clip_min = draw_list->GetClipRectMin();
    const ImVec2 clip_max = draw_list->GetClipRectMax();
    return max.x + margin >= clip_min.x && min.x - margin <= clip_max.x && max.y + margin >= clip_min.y &&
           min.y - margin <= clip_max.y;
}

void draw_node_link(ImDrawList* draw_list, ImVec2 from, ImVec2 to, float zoom, ImU32 color) {
    // Example: from x 100 to x 400 at zoom 1 gives 0.35 * 300 = 105, which beats 46, so the
    // control points sit 105 pixels right of `from` and left of `to`. For short or backwards
    // links, the 46 z floor keeps the S-shape.
    const float pull = std::max(0.35f * std::fabs(to.x - from.x), 46.0f * zoom);
    // The curve stays within its end points' box grown by the pull.
    if (!rect_visible(draw_list, ImVec2(std::min(from.x, to.x), std::min(from.y, to.y)),
                      ImVec2(std::max(from.x, to.x), std::max(from.y, to.y)), pull + 4.0f)) {
        return;
    }
    const ImVec2 c1 = offset(from, pull, 0.0f);
    const ImVec2 c2 = offset(to, -pull, 0.0f);
    // The shadow is drawn first and wider, then the coloured curve on top. Both widths have floors
    // so that links stay visible when zoomed far out.
    draw_list->AddBezierCubic(from, c1, c2, to, kLinkShadow, std::max(2.5f, 4.2f * zoom));
    draw_list->AddBezierCubic(from, c1, c2, to, color, std::max(1.4f, 2.2f * zoom));
}

void draw_dragged_link(ImDrawList* draw_list, ImVec2 from, ImVec2 mouse, float zoom) {
    // Uses a fixed pull of 48 z and the warning colour, and makes no clip test.
    draw_list->AddBezierCubic(from, offset(from, 48.0f * zoom, 0.0f), offset(mouse, -48.0f * zoom, 0.0f), mouse,
                              kColorWarning, std::max(1.5f, 2.4f * zoom));
}

void draw_node_box(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float zoom, NodeColors colors, bool selected,
                   const char* name, const NodeFonts& fonts) {
    // A floor of 3 keeps the corners rounded at small zoom.
    const float rounding = std::max(3.0f, 8.0f * zoom);
    // The shadow is the box shifted by (3 z, 5 z), drawn before the body so the body covers it.
    draw_list->AddRectFilled(offset(min, 3.0f * zoom, 5.0f * zoom), offset(max, 3.0f * zoom, 5.0f * zoom),
                             kNodeShadow, rounding);
    draw_list->AddRectFilled(min, max, kNodeBody, rounding);
    // The header height is clamped to the box, so a box shorter than 26 z is all header.
    const float header_bottom = std::min(max.y, min.y + 26.0f * zoom);
    draw_list->AddRectFilled(min, ImVec2(max.x, header_bottom), colors.header, rounding, ImDrawFlags_RoundCornersTop);
    // The accent strip is at least 2 pixels tall across the top edge, painted over the header.
    draw_list->AddRectFilled(min, ImVec2(max.x, min.y + std::max(2.0f, 3.0f * zoom)), colors.accent, rounding,
                             ImDrawFlags_RoundCornersTop);
    if (selected) {
        // The selected outline uses a fixed 2.2-pixel width that does not scale with zoom.
        draw_list->AddRect(min, max, kColorWarning, rounding, 0, 2.2f);
    } else {
        draw_list->AddRect(min, max, kNodeOutline, rounding, 0, 1.0f);
    }
    if (name != nullptr && fonts.title != nullptr) {
        // Clipped to the box so a long name never runs over its neighbour.
        const ImVec4 clip(min.x, min.y, max.x - 4.0f * zoom, max.y);
        // The title is placed 11 z, 5 z into the box, and its font size scales with the zoom.
        draw_list->AddText(fonts.title, fonts.size * zoom, offset(min, 11.0f * zoom, 5.0f * zoom), kColorTextLight,
                           name, nullptr, 0.0f, &clip);
    }
}

void draw_node_pin(ImDrawList* draw_list, ImVec2 centre, float radius, ImU32 fill, float ring_width, int segments) {
    // The disc is drawn first, then the ring on top of its edge, both with the same segment count.
    draw_list->AddCircleFilled(centre, radius, fill, segments);
    draw_list->AddCircle(centre, radius, kColorPanelDark, segments, ring_width);
}

}  // namespace qh::ui
