// The editor frame's entry: the editor the program installed, or, without one
// (tests of the shell, a program built without the editor), the viewport image
// over the whole window so a person running the program sees the simulation.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app_shell.h"
#include "core/clock.h"
#include "ui/imgui_platform.h"

namespace qh::ui {

void AppShell::draw_ui() {
    if (editor_draw_ui != nullptr) {
        editor_draw_ui(*this);
        return;
    }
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
        request_viewport_size(size);
        if (viewport_texture != nullptr) ImGui::Image(viewport_texture, size);
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::Render();
}

// Automated runs keep the size they asked for (their targets are the capture's),
// except the editor capture, whose viewport is sized to its panel as a user's is.
void AppShell::request_viewport_size(ImVec2 size) {
    if (automated && !viewport_follows_panel) return;
    const ImGuiIO& io = ImGui::GetIO();
    const float scale = std::clamp(settings.viewport_res_scale, 0.5f, 1.25f);
    auto pixels = [&](float logical, float framebuffer_scale) {
        const float wanted = std::max(1.0f, logical) * framebuffer_scale * scale;
        return uint32_t(std::clamp(std::round(std::max(64.0f, wanted)), 64.0f, 4096.0f));
    };
    const uint32_t width = pixels(size.x, io.DisplayFramebufferScale.x);
    const uint32_t height = pixels(size.y, io.DisplayFramebufferScale.y);
    if (width != viewport_request_width || height != viewport_request_height) {
        viewport_request_width = width;
        viewport_request_height = height;
        viewport_request_time = elapsed_seconds();
    }
}

}  // namespace qh::ui
