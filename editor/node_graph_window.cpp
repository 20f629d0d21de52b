// The "Node Graph" window: two tab buttons choosing the simulation-graph or the
// shader-graph editor, the scene's name, and the chosen editor below.
//
// The window publishes whether the mouse is over it (node_graph_hovered) and the
// editors publish whether it is over their canvas; the keyboard shortcuts send
// duplicate, delete and auto layout to a graph only while those are set. A hidden
// window (a tab behind another) clears all three, so the shortcuts act on the scene.

#include <imgui.h>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/dock_layout.h"
#include "ui/widgets.h"

namespace qh::ui {

namespace {

constexpr ImU32 kTabIdle = IM_COL32(29, 30, 37, 255);
constexpr ImU32 kTabIdleHovered = IM_COL32(39, 41, 51, 255);

// A button acting as a tab; true when pressed.
bool graph_tab_button(const char* label, bool shown) {
    ImGui::PushStyleColor(ImGuiCol_Button, shown ? kColorAccent : kTabIdle);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, shown ? kColorAccentHovered : kTabIdleHovered);
    ImGui::PushStyleColor(ImGuiCol_Text, shown ? kColorTextLight : kColorTextDim);
    const bool pressed = ImGui::Button(label);
    ImGui::PopStyleColor(3);
    return pressed;
}

}  // namespace

void AppShell::draw_node_graph_window() {
    if (!dock_begin(kNodeGraphWindow)) {
        node_graph_hovered = false;
        sim_canvas_hovered = false;
        shader_canvas_hovered = false;
        dock_end();
        return;
    }
    node_graph_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);

    const float s = ui_style.ui_scale;
    if (graph_tab_button("Simulation Pipeline", !node_graph_shader_tab)) node_graph_shader_tab = false;
    ImGui::SameLine(0.0f, 4.0f * s);
    if (graph_tab_button("Shader Material", node_graph_shader_tab)) node_graph_shader_tab = true;
    same_line_if_room(180.0f * s);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kColorAccentHovered), "Scene: %s", project_name.c_str());
    same_line_if_room(160.0f * s);

    if (node_graph_shader_tab) {
        draw_shader_graph_editor();
    } else {
        draw_sim_graph_editor();
    }
    dock_end();
}

}  // namespace qh::ui
