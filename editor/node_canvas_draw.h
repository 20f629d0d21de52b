#pragma once
// What the two node editors share on screen: the canvas of one frame (geometry,
// fit, background, the invisible button that takes the mouse, pan and zoom), the
// zoom toolbar, and the drawing of links, node boxes and pins. Each editor adds its
// own rows, pins and click rules on top.
//
// The view state of each canvas (pan, zoom, origin, size, fit flag) is a CanvasView
// of ui/node_canvas.h the shell holds, which shortcuts, presets and the graph sync
// also write.

#include <imgui.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

#include "editor/node_graph_rules.h"
#include "ui/fonts.h"
#include "ui/node_canvas.h"
#include "ui/node_layout.h"

namespace qh::ui {

// The fonts node boxes are measured and drawn with: the bold font for titles, the
// regular one for bodies, Dear ImGui's current font standing in for a missing one.
struct NodeFonts {
    ImFont* title = nullptr;
    ImFont* body = nullptr;
    float size = 15.5f;  // the current font size
};
NodeFonts node_fonts(const UiFonts& fonts);

// The canvas as drawn this frame.
struct NodeCanvas {
    ImDrawList* draw_list = nullptr;
    glm::vec2 origin{0.0f};
    glm::vec2 size{0.0f};
    glm::vec2 pan{0.0f};
    float zoom = 1.0f;
    bool hovered = false;  // the canvas button is hovered
    glm::vec2 mouse{0.0f};

    ImVec2 to_screen(glm::vec2 canvas_point) const {
        const glm::vec2 p = origin + pan + canvas_point * zoom;
        return ImVec2(p.x, p.y);
    }
};

// Inside the canvas's child window, which fills the region: stores the geometry,
// applies a pending fit over `boxes`, draws the background and grid, places the
// invisible button `button_id` over the whole region (left, right and middle
// buttons) and pans and zooms while it is hovered.
NodeCanvas run_node_canvas(const char* button_id, CanvasView& view, const std::vector<NodeLayoutItem>& boxes,
                           uint32_t frame_counter, float ui_scale, float pinch_zoom);

// How far a grabbed node moves this frame, in canvas units: the mouse movement while
// the left button is held and in the frame it is released (at a low frame rate the
// last movement and the release share a frame), but none in the frame that grabbed
// it (where the movement only brought the mouse to the node).
glm::vec2 grabbed_node_motion(bool grabbed_now, float zoom);

// "-", the zoom percentage (which requests a fit) and "+", 3 pixels apart, then
// "Fit" 4 pixels further; `suffix` keeps the two editors' identifiers apart
// ("Sim" gives "-##SimZoomOut", "+##SimZoomIn", "Fit##SimFit").
void draw_canvas_zoom_buttons(CanvasView& view, const char* suffix);

// ---- Drawing ---------------------------------------------------------------------------

// Box by node id, for drawing links (the boxes outlive the index).
std::unordered_map<int32_t, const NodeLayoutItem*> index_boxes(const std::vector<NodeLayoutItem>& boxes);

// True when the rectangle, grown by `margin` for pins and shadows, meets the draw
// list's clip rectangle. Large graphs draw only what the canvas shows: every
// vertex counts against the frame, and a 16-bit index buffer's limit without a
// renderer that takes vertex offsets.
bool rect_visible(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float margin);

// A link from an output pin to an input pin: a cubic Bezier whose control points
// are pulled max(0.35 |dx|, 46 z) horizontally away from the pins, over a dark
// shadow. Nothing when the curve lies outside the clip rectangle.
void draw_node_link(ImDrawList* draw_list, ImVec2 from, ImVec2 to, float zoom, ImU32 color);
// The link being dragged out of `from` towards the mouse.
void draw_dragged_link(ImDrawList* draw_list, ImVec2 from, ImVec2 mouse, float zoom);
// A node box: shadow, body, header of 26 z in the header colour, accent strip,
// outline (warm and thicker when selected) and the name in the title font.
void draw_node_box(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float zoom, NodeColors colors, bool selected,
                   const char* name, const NodeFonts& fonts);
// A pin: a filled disc ringed in the panel colour.
void draw_node_pin(ImDrawList* draw_list, ImVec2 centre, float radius, ImU32 fill, float ring_width, int segments);

}  // namespace qh::ui
