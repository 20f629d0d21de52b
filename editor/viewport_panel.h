#pragma once
// The pure rules of the "3D Viewport" panel, apart from its widgets so they can be
// tested without a frame.

#include <string>

#include "sim/solver_records.h"

namespace qh::ui {

// Where the right-aligned toolbar group of `group_width` starts, in screen x: on the
// toolbar's current line at max(row_start_x, content_right - group_width) when the
// content's right edge lies beyond last_item_right + gap + group_width; a negative
// result puts the group on the next line.
float toolbar_right_group_x(float row_start_x, float content_right, float last_item_right, float group_width,
                            float gap);

// The stats HUD's three lines.
struct ViewportHudText {
    std::string fps;
    std::string timing;
    std::string solver;
};
struct ViewportHudInputs {
    double fps = 0.0;
    double gpu_ms = 0.0;
    double cpu_ms = 0.0;
    int current_frame = 0;
    bool liquid = false;
    bool cpu_backend = false;
    sim::PyroStats pyro;
    sim::LiquidStats liquid_stats;
};
ViewportHudText viewport_hud_text(const ViewportHudInputs& inputs);

}  // namespace qh::ui
