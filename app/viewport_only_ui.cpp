// The editor frame until the editor's panels land: the viewport image over the
// whole window, so a person running the program sees the simulation. The editor
// replaces this file with its own draw_ui.

#include <imgui.h>

#include "app/app_shell.h"
#include "core/clock.h"
#include "ui/imgui_platform.h"

namespace qh::ui {

// In an interactive run the viewport follows the window's size; automated runs
// keep the size they asked for.
void AppShell::draw_ui() {
    if (imgui_context == nullptr || !platform_initialized()) return;
    platform_new_frame();
    ImGui::NewFrame();

    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Viewport", nullptr, flags)) {
        const ImVec2 size = ImGui::GetContentRegionAvail();
        if (!automated && size.x >= 1.0f && size.y >= 1.0f) {
            const uint32_t width = uint32_t(size.x * io.DisplayFramebufferScale.x);
            const uint32_t height = uint32_t(size.y * io.DisplayFramebufferScale.y);
            if (width != viewport_request_width || height != viewport_request_height) {
                viewport_request_width = width;
                viewport_request_height = height;
                viewport_request_time = elapsed_seconds();
            }
        }
        if (viewport_texture != nullptr) ImGui::Image(viewport_texture, size);
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::Render();
}

}  // namespace qh::ui
