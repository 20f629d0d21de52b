// The "3D Viewport" window: the toolbar, the rendered viewport image at the panel's
// size (which sets the size the run loop rebuilds the targets to), the transform
// gizmo on the selected object, the stats HUD, and the mouse: picking, orbit, pan
// and zoom.
//
// Contents: pure rules; toolbar and overlays pop-up; gizmo, picking, camera input and
// HUD; the panel (image, target size and the order of the rest).

#include "editor/viewport_panel.h"

#include <imgui.h>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/app_shell.h"
#include "editor/choice_labels.h"
#include "editor/editor_frame.h"
#include "scene/view_rays.h"
#include "ui/dock_layout.h"
#include "ui/translations.h"
#include "ui/widgets.h"

namespace qh::ui {

namespace {

// Accent colours for the highlighted state of accent_button. kWarmText also marks the modal tool
// header and a low FPS reading in the HUD.
constexpr ImU32 kAccentButton = IM_COL32(36, 124, 224, 255);
constexpr ImU32 kAccentButtonHovered = IM_COL32(94, 184, 255, 255);
constexpr ImU32 kWarmText = IM_COL32(255, 106, 69, 255);

// A picking or gizmo hit test needs an image of some size; below this the panel only
// shows what it can.
constexpr float kMinInteractiveSide = 16.0f;

// Takes the accent colours only while highlighted, as for the active gizmo mode. Both colours are
// pushed together and only when highlighted, so the single PopStyleColor(2) always balances them.
bool accent_button(const char* label, bool highlighted) {
    if (highlighted) {
        ImGui::PushStyleColor(ImGuiCol_Button, kAccentButton);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kAccentButtonHovered);
    }
    const bool clicked = ImGui::Button(label);
    if (highlighted) ImGui::PopStyleColor(2);
    return clicked;
}

// Goes through a local int so the int32_t setting is written only on a change ImGui reports.
// `count` must match the length of `items`.
void combo_row(const char* label, int32_t* value, const char* const items[], int count, float width) {
    ImGui::SetNextItemWidth(width);
    int current = *value;
    if (ImGui::Combo(label, &current, items, count)) *value = current;
}

}  // namespace

// ---- Pure rules ---------------------------------------------------------------------------------

std::optional<float> toolbar_right_group_x(float row_start_x, float content_right, float last_item_right,
                                           float group_width, float gap) {
    if (content_right > last_item_right + gap + group_width) {
        return std::max(row_start_x, content_right - group_width);
    }
    return std::nullopt;
}

// Fills the three lines through one shared 160-byte buffer, copied into each string before it is
// reused; snprintf truncates rather than overruns. The solver line shows particle and triangle
// counts for liquid, else the backend name, so cpu_backend only matters for gas.
ViewportHudText viewport_hud_text(const ViewportHudInputs& in) {
    // The group stays on the toolbar's row only when it fits strictly past the last item plus the
    // gap. For example, with content_right 800, last item 500, gap 12 and width 226, 800 > 738, so
    // x = max(row_start_x, 574); with content_right 700 the result is none.
    ViewportHudText text;
    char line[160];
    std::snprintf(line, sizeof(line), "%.1f FPS", in.fps);
    text.fps = line;
    std::snprintf(line, sizeof(line), "Frame %d  |  GPU %.1f ms  |  CPU %.1f ms", in.current_frame, in.gpu_ms,
                  in.cpu_ms);
    text.timing = line;
    if (in.liquid) {
        std::snprintf(line, sizeof(line), "Bricks %u/%u  |  Particles %u  |  Tris %u", in.active_bricks, in.max_bricks,
                      in.particles, in.mesh_triangles);
    } else {
        std::snprintf(line, sizeof(line), "Bricks %u/%u  |  %s", in.active_bricks, in.max_bricks,
                      in.cpu_backend ? "CPU AVX2" : "Vulkan GPU");
    }
    text.solver = line;
    return text;
}

// ---- Toolbar and overlays pop-up ----------------------------------------------------------------

namespace {

// The same ID is used by OpenPopup in draw_toolbar and by BeginPopup in draw_overlays_popup, so
// the button opens this pop-up.
constexpr const char* kOverlaysPopup = "ViewportOverlaysPopup";
// Labels for shell.volume_aov, indexed by its value in combo order.
constexpr const char* kVolumeAovItems[] = {"Beauty",          "6-Way +XYZ",     "6-Way -XYZ",
                                           "Tangent Normals", "Motion Vectors", "Emissive Mask"};

}  // namespace

namespace {

// Called every frame right after the Overlays button. BeginPopup is false while the pop-up is
// closed, and EndPopup runs only after it returned true. The checkboxes write the shell's flags
// directly.
void draw_overlays_popup(AppShell& shell, float s) {
    if (!ImGui::BeginPopup(kOverlaysPopup)) return;
    ImGui::TextDisabled("Viewport Overlays & View");
    ImGui::Separator();
    ImGui::Checkbox("Floor Grid", &shell.show_grid);
    ImGui::Checkbox("Object Gizmos", &shell.show_gizmos);
    ImGui::Checkbox("Live Stats HUD", &shell.show_hud);
    ImGui::Separator();
    combo_row("Diagnostic", &shell.diagnostic_overlay, kDiagnosticOverlayLabels.data(), int(kDiagnosticOverlayLabels.size()), 160.0f * s);
    combo_row("Volume AOV", &shell.volume_aov, kVolumeAovItems, IM_ARRAYSIZE(kVolumeAovItems), 160.0f * s);
    combo_row("Transform", &shell.color.view_transform, kViewTransformLabels.data(), int(kViewTransformLabels.size()),
              160.0f * s);
    ImGui::EndPopup();
}

// Lays out one row from left to right, each item placed by same_line_if_room with its width scaled
// by s. The shading buttons and Overlays come last so they can be pushed to the right edge.
void draw_toolbar(AppShell& shell, float s) {
    // Read before any item is drawn, as the left bound the right group can not go below.
    const float row_start_x = ImGui::GetCursorScreenPos().x;
    const bool verbose = shell.ui_style.verbose_tooltips;
    if (ImGui::Button("Add")) shell.add_popup_requested = true;
    item_tooltip(verbose, nullptr, "Add Object / Force / Collider (Shift+A or Ctrl+A)");

    same_line_if_room(70.0f * s);
    if (ImGui::Button(shell.camera.orthographic ? "Ortho" : "Persp")) shell.camera.toggle_orthographic();

    same_line_if_room(68.0f * s);
    // scene.playing is flipped as a 0/1 integer, and the label reflects the state read before the
    // click.
    if (ImGui::Button(tr(shell.scene.playing ? "menu.pause" : "menu.play"))) {
        shell.scene.playing = shell.scene.playing ? 0 : 1;
    }

    same_line_if_room(66.0f * s);
    // Only raises a flag for the shell to act on, but moves the current frame back to the start
    // frame at once.
    if (ImGui::Button("Reset")) {
        shell.reset_requested = true;
        shell.scene.current_frame = shell.scene.start_frame;
    }

    // Indexed directly by the mode value, so kGizmoSelect..kGizmoScale must number 0 to 3 in this
    // order.
    static constexpr const char* kModeLabels[] = {"Sel", "Move", "Rot", "Scale"};
    for (int32_t mode = kGizmoSelect; mode <= kGizmoScale; ++mode) {
        same_line_if_room(48.0f * s);
        if (accent_button(kModeLabels[mode], shell.gizmo.mode == mode)) shell.gizmo.mode = mode;
    }

    // Shown only while a baked cache plays; a click calls resume_live_simulation.
    if (shell.vdb_cache_active) {
        same_line_if_room(138.0f * s);
        if (accent_button("VDB Cache: Live", true)) shell.resume_live_simulation();
        item_tooltip(verbose, nullptr, "Playing baked OpenVDB sequence. Click to resume live solver.");
    }

    // While a modal transform runs, its header follows the buttons in the warm colour, with room
    // asked for its measured width plus 20 s.
    if (shell.modal_tool.mode != ModalTransformTool::Idle) {
        const std::string header = shell.modal_tool.header_text();
        same_line_if_room(20.0f * s + ImGui::CalcTextSize(header.c_str()).x);
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kWarmText), "%s", header.c_str());
    }

    // Shading buttons (128 s), their gap (10 s) and "Overlays" (88 s), kept right.
    const float group_width = 226.0f * s;
    // Screen-space right edge: the window position plus the content region's max, which is in
    // window coordinates.
    const float content_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // GetItemRectMax is the last item drawn (a mode button, the cache button or the header), so
    // the test measures the room actually left on this row.
    const std::optional<float> group_x =
        toolbar_right_group_x(row_start_x, content_right, ImGui::GetItemRectMax().x, group_width, 12.0f * s);
    // With no x, SameLine is not called, so the group starts a new row at the default cursor.
    if (group_x) {
        ImGui::SameLine();
        ImGui::SetCursorScreenPos(ImVec2(*group_x, ImGui::GetCursorScreenPos().y));
    }
    // Written back only when draw_shading_buttons reports a change.
    int shading_mode = shell.scene.shading_mode;
    if (draw_shading_buttons(&shading_mode, s, verbose)) shell.scene.shading_mode = shading_mode;
    ImGui::SameLine(0.0f, 6.0f * s);
    if (ImGui::Button("Overlays")) ImGui::OpenPopup(kOverlaysPopup);
    // Must run every frame and not only after the click, since the pop-up stays open across
    // frames.
    draw_overlays_popup(shell, s);
}

}  // namespace

// ---- Gizmo, picking, camera input and HUD ----------------------------------------------------

namespace {

// The gizmo on the selected object; true when it claims the mouse this frame. With
// `mouse_taken` the gizmo sees the mouse as outside the viewport (no hover, no press).
bool draw_selected_gizmo(AppShell& shell, ImVec2 image_pos, ImVec2 size, const glm::mat4& view_projection,
                         bool mouse_taken) {
    SceneObject* object = shell.scene.selected_object();
    // Hidden while a modal tool runs, while no visible object is selected, or when either image
    // side is too small to hit-test.
    const bool shown = shell.show_gizmos && shell.modal_tool.mode == ModalTransformTool::Idle &&
                       size.x > kMinInteractiveSide && size.y > kMinInteractiveSide && object != nullptr &&
                       object->visible;
    if (!shown) {
        // The gizmo is not called while hidden, so a drag it ran ends here once the
        // button is up; otherwise it would keep blocking the camera.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            shell.gizmo.dragging = false;
            shell.gizmo.drag_axis = -1;
        }
        shell.gizmo.hovered_axis = -1;
        return false;
    }
    shell.gizmo.size_scale = shell.settings.gizmo_scale;  // "Gizmo Scale", clamped by the gizmo
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    // Clipped to the image rect so handles of an object near the edge do not draw outside the
    // viewport image.
    draw_list->PushClipRect(image_pos, ImVec2(image_pos.x + size.x, image_pos.y + size.y), true);
    // Hover is passed only when the image is hovered and no modal click took the mouse this frame.
    const bool claimed = draw_transform_gizmo(draw_list, image_pos, size, view_projection, shell.camera, *object,
                                              shell.gizmo, shell.viewport_hovered && !mouse_taken);
    draw_list->PopClipRect();
    // Syncs the object to the graph on every frame of the drag, not only when it ends.
    if (shell.gizmo.dragging) shell.sync_object_to_graph(*object);
    return claimed;
}

// Casts a ray from the mouse through the inverse view-projection and selects the object it hits.
void pick_at_mouse(AppShell& shell, ImVec2 image_pos, ImVec2 size, const glm::mat4& view_projection) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    glm::vec3 origin, direction;
    screen_ray(glm::vec2(mouse.x, mouse.y), glm::vec2(image_pos.x, image_pos.y), glm::vec2(size.x, size.y),
               glm::inverse(view_projection), origin, direction);
    const int32_t hit = shell.scene.pick_object(origin, direction);
    if (hit < 0 || hit >= static_cast<int32_t>(shell.scene.objects.size())) return;  // a miss keeps the selection
    shell.scene.selected = hit;
    const int32_t node_id = shell.scene.objects[static_cast<size_t>(hit)].graph_node_id;
    // A node id of 0 is taken as no linked node, so the graph selection is left as it was.
    if (node_id != 0) shell.selected_sim_node = node_id;
}

// A middle drag orbits, pans with Shift or zooms with Ctrl, and the wheel and pinch zoom on their
// own. All of them can add up in one frame.
void handle_camera_input(AppShell& shell, float image_height) {
    const ImGuiIO& io = ImGui::GetIO();
    const AppSettings& settings = shell.settings;
    // Skipped during a gizmo drag so the camera does not move under the handle.
    if (!shell.gizmo.dragging && ImGui::IsMouseDragging(ImGuiMouseButton_Middle)) {
        const float dx = io.MouseDelta.x;
        const float dy = io.MouseDelta.y;
        if (io.KeyShift) {
            shell.camera.pan(dx * settings.camera_pan_sens, dy * settings.camera_pan_sens, image_height);
        } else if (io.KeyCtrl) {
            // Negated so dragging up has the same sign as a forward wheel step, scaled by 0.05 per
            // pixel.
            shell.camera.zoom(-dy * 0.05f * settings.camera_zoom_sens);
        } else {
            const float orbit_dy = settings.invert_orbit_y ? -dy : dy;
            shell.camera.orbit(dx * settings.camera_orbit_sens, orbit_dy * settings.camera_orbit_sens);
        }
    }
    if (io.MouseWheel != 0.0f) shell.camera.zoom(io.MouseWheel * settings.camera_zoom_sens);
    // pinch_zoom is a ratio where 1 means no change, and log2 turns it into steps: 2.0 gives 1 × 6
    // = 6 and 0.5 gives -6, times the sensitivity. Values at or below zero are skipped since log2
    // is undefined there.
    if (std::fabs(shell.pinch_zoom - 1.0f) > 1e-4f && shell.pinch_zoom > 0.0f) {
        shell.camera.zoom(std::log2(shell.pinch_zoom) * 6.0f * settings.camera_zoom_sens);
    }
}

// Chains fallbacks: a missing bold font falls back to mono, and a missing mono font falls back to
// the current font.
ImFont* font_or(ImFont* font, ImFont* fallback) { return font != nullptr ? font : fallback; }

// Builds the inputs from the shell's smoothed timings and the active solver's stats, then draws a
// rounded card in the image's top-left corner.
void draw_hud(const AppShell& shell, ImVec2 image_pos, ImVec2 size, float s) {
    ViewportHudInputs inputs;
    inputs.fps = shell.fps_smoothed;
    inputs.gpu_ms = shell.gpu_ms_smoothed;
    inputs.cpu_ms = shell.frame_ms_smoothed;
    inputs.current_frame = shell.scene.current_frame;
    // solver_mode 1 selects the liquid counts and backend 1 the CPU label; any other value means
    // gas and GPU.
    inputs.liquid = shell.solver_mode == 1;
    inputs.cpu_backend = shell.backend == 1;
    if (inputs.liquid) {
        inputs.active_bricks = shell.liquid_stats.active_bricks;
        inputs.max_bricks = shell.liquid_stats.max_bricks;
        inputs.particles = shell.liquid_stats.particles;
        inputs.mesh_triangles = shell.liquid_stats.mesh_triangles;
    } else {
        inputs.active_bricks = shell.pyro_stats.active_bricks;
        inputs.max_bricks = shell.pyro_stats.max_bricks;
    }
    const ViewportHudText text = viewport_hud_text(inputs);

    ImFont* current = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    ImFont* title_font = font_or(shell.fonts.bold, font_or(shell.fonts.mono, current));
    ImFont* body_font = font_or(shell.fonts.mono, current);
    // The title is 8% larger and the body 12% smaller than the current font size.
    const float title_size = 1.08f * font_size;
    const float body_size = 0.88f * font_size;
    // Each line is measured with its own font and size, so the card fits the widest of the three.
    auto width_of = [](ImFont* font, float font_px, const std::string& line) {
        return font->CalcTextSizeA(font_px, FLT_MAX, 0.0f, line.c_str()).x;
    };
    const float widest =
        std::max({width_of(title_font, title_size, text.fps), width_of(body_font, body_size, text.timing),
                  width_of(body_font, body_size, text.solver)});

    const float margin = 12.0f * s;
    const float pad = 11.0f * s;
    const ImVec2 top_left(image_pos.x + margin, image_pos.y + margin);
    // Never wider than the image minus 24 px.
    const float width = std::min(size.x - 24.0f, 2.0f * pad + widest);
    // Padding above and below, the title, two body lines, and the 4 s and 3 s gaps between the
    // lines, which leaves 3 s spare below.
    const float height = 2.0f * pad + title_size + 2.0f * body_size + 10.0f * s;
    const ImVec2 bottom_right(top_left.x + width, top_left.y + height);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(top_left, bottom_right, IM_COL32(11, 11, 13, 208), 14.0f * s);
    draw_list->AddRect(top_left, bottom_right, IM_COL32(245, 244, 240, 28), 14.0f * s, 0, 1.0f);

    const float x = top_left.x + pad;
    // Below 20 smoothed FPS the reading turns warm.
    const ImU32 fps_color = shell.fps_smoothed >= 20.0 ? IM_COL32(94, 184, 255, 255) : kWarmText;
    draw_list->AddText(title_font, title_size, ImVec2(x, top_left.y + pad), fps_color, text.fps.c_str());
    draw_list->AddText(body_font, body_size, ImVec2(x, top_left.y + pad + title_size + 4.0f * s),
                       IM_COL32(245, 244, 240, 255), text.timing.c_str());
    draw_list->AddText(body_font, body_size, ImVec2(x, top_left.y + pad + title_size + body_size + 7.0f * s),
                       IM_COL32(166, 168, 178, 255), text.solver.c_str());
}

}  // namespace

// ---- The panel ----------------------------------------------------------------------------------

void AppShell::draw_viewport_panel() {
    const float s = ui_style.ui_scale;
    // Popped on both the hidden and the visible path, after dock_end.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f * s, 6.0f * s));
    const bool visible = dock_begin(kViewportWindow);
    if (!visible) {
        // A hidden panel clears the flag so no hover from an earlier frame stays set.
        viewport_hovered = false;
        dock_end();
        ImGui::PopStyleVar();
        return;
    }
    draw_toolbar(*this, s);

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Clamped to 1 so a collapsed panel never asks for a zero-sized target or divides by zero in
    // the aspect ratio.
    const ImVec2 size(std::max(1.0f, avail.x), std::max(1.0f, avail.y));
    request_viewport_size(size);
    const ImVec2 image_pos = ImGui::GetCursorScreenPos();
    // Without a texture, a Dummy of the same size keeps the layout and the hover test working.
    if (viewport_texture != nullptr) {
        ImGui::Image(viewport_texture, size, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
    } else {
        ImGui::Dummy(size);
    }
    // Covers the image item alone, not the toolbar above it.
    viewport_hovered = ImGui::IsItemHovered();

    // The click that confirmed a modal transform belongs to it, not to the gizmo or picking.
    const bool modal_took_click = viewport_modal_ran_last_frame && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    // Updated only after being read, so the test above sees the previous frame's state.
    viewport_modal_ran_last_frame = modal_tool.mode != ModalTransformTool::Idle;

    const glm::mat4 view_projection = camera.view_projection(size.x / std::max(1.0f, size.y));
    // Drawn before picking so a click on a handle is claimed by the gizmo and never reaches
    // pick_at_mouse.
    const bool gizmo_claimed = draw_selected_gizmo(*this, image_pos, size, view_projection, modal_took_click);

    // Picking and camera input both need the image hovered and no modal tool running.
    if (viewport_hovered && modal_tool.mode == ModalTransformTool::Idle) {
        if (!gizmo_claimed && !modal_took_click && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
            size.x > kMinInteractiveSide && size.y > kMinInteractiveSide) {
            pick_at_mouse(*this, image_pos, size, view_projection);
        }
        handle_camera_input(*this, size.y);
    }

    // Skipped when the image is smaller than 260 by 140, scaled by s.
    if (show_hud && size.x > 260.0f * s && size.y > 140.0f * s) draw_hud(*this, image_pos, size, s);
    dock_end();
    ImGui::PopStyleVar();
}

}  // namespace qh::ui
