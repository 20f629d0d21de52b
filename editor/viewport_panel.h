#pragma once
// The pure rules of the "3D Viewport" panel, apart from its widgets so they can be
// tested without a frame.

#include <cstdint>
#include <optional>
#include <string>

namespace qh::ui {

// Where the right-aligned toolbar group of `group_width` starts, in screen x: on the
// toolbar's current line at max(row_start_x, content_right - group_width) when the
// content's right edge lies beyond last_item_right + gap + group_width; none puts the
// group on the next line.
std::optional<float> toolbar_right_group_x(float row_start_x, float content_right, float last_item_right,
                                           float group_width, float gap);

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
    bool liquid = false;       // the liquid solver's counts, else the gas solver's
    bool cpu_backend = false;  // gas only
    uint32_t active_bricks = 0;
    uint32_t max_bricks = 0;
    uint32_t particles = 0;       // liquid only
    uint32_t mesh_triangles = 0;  // liquid only
};
ViewportHudText viewport_hud_text(const ViewportHudInputs& inputs);

}  // namespace qh::ui
