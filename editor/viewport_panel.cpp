// The "3D Viewport" window: the rendered viewport image at the panel's size,
// and the target size the run loop rebuilds the viewport images to. (The
// toolbar, gizmo, HUD and camera input join this file.)

#include <imgui.h>

#include <algorithm>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/dock_layout.h"

namespace qh::ui {

void AppShell::draw_viewport_panel() {
    const float s = ui_style.ui_scale;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f * s, 6.0f * s));
    const bool visible = dock_begin(kViewportWindow);
    ImGui::PopStyleVar();
    if (!visible) {
        viewport_hovered = false;
        dock_end();
        return;
    }
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size(std::max(1.0f, avail.x), std::max(1.0f, avail.y));
    request_viewport_size(size);
    if (viewport_texture != nullptr) {
        ImGui::Image(viewport_texture, size, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
    } else {
        ImGui::Dummy(size);
    }
    viewport_hovered = ImGui::IsItemHovered();
    dock_end();
}

}  // namespace qh::ui
