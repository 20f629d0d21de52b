#pragma once
// The pannable, zoomable canvas both node editors draw on: its view state, the fit
// that frames the whole graph, the background grid, mouse input and the zoom
// toolbar. A canvas point p is drawn at origin + pan + p x zoom.

#include <vector>

#include <glm/vec2.hpp>

#include "ui/node_layout.h"

struct ImDrawList;

namespace qh::ui {

struct CanvasView {
    glm::vec2 pan{0.0f};   // screen pixels
    float zoom = 1.0f;
    glm::vec2 origin{0.0f};            // screen position of the canvas as drawn last
    glm::vec2 size{800.0f, 300.0f};    // its size as drawn last
    bool fit_pending = true;           // frame the whole graph on the next frame
    glm::vec2 previous_size{0.0f};     // size of the frame before, for the early-frames rule
};

// Frames the node boxes when a fit is pending and the canvas is larger than 64
// pixels both ways: zoom clamped to 0.45..1.15 with a box of at least 120 x 60, the
// box centred. The flag is cleared (also for an empty graph); a smaller canvas keeps
// it pending.
void fit_canvas_to_boxes(CanvasView& view, const std::vector<NodeLayoutItem>& boxes);

// Records this frame's canvas size. During the first frames (`frame_counter` below 6)
// the window layout is still settling: a change of more than 4 pixels requests a fit.
void note_canvas_size(CanvasView& view, glm::vec2 size, int frame_counter);

// The grid step in pixels for a UI scale and zoom: max(10, 32 x scale x zoom).
float canvas_grid_step(float ui_scale, float zoom);
// Background and grid lines over the canvas rectangle.
void draw_canvas_background(ImDrawList* draw_list, const CanvasView& view, float ui_scale);

// What the canvas reads of the mouse and keyboard in one frame.
struct CanvasInput {
    bool hovered = false;
    glm::vec2 mouse{0.0f};
    glm::vec2 mouse_delta{0.0f};
    bool middle_down = false;
    bool left_down = false;
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    float wheel_x = 0.0f;
    float wheel_y = 0.0f;
    float pinch = 1.0f;  // product of this frame's pinch scales
};

// Pans and zooms for one frame of input; nothing unless the canvas is hovered.
void apply_canvas_input(CanvasView& view, const CanvasInput& input);
// This frame's input from Dear ImGui's IO.
CanvasInput read_canvas_input(bool hovered, float pinch);

// The "-", percentage and "+" buttons; the percentage requests a fit.
void draw_canvas_zoom_toolbar(CanvasView& view);

}  // namespace qh::ui
