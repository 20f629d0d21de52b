// The status bar: one text line along the bottom of the main window that shows
// the shell's status_text (exports, opens, loads, domain resizes, keyed edits)
// whichever panel or tab is in front.
//
// It is a side bar of the main viewport, as the menu bar is at the top: it takes
// its height off the work area, so the dock space, which covers the work area,
// ends above it from the next frame on. The layout file stores shares of the
// dock space, never pixels, so layouts saved before the bar existed fit as well.
// A message wider than the window is cut with "..." and shows whole as the
// tooltip.

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/widgets.h"

namespace qh::ui {

namespace {

constexpr float kPaddingX = 10.0f;  // x UI scale, before the text
constexpr float kPaddingY = 3.0f;   // x UI scale, above and below the text line

}  // namespace

void AppShell::draw_status_bar() {
    const float s = ui_style.ui_scale;
    const float height = ImGui::GetTextLineHeight() + 2.0f * kPaddingY * s;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPaddingX * s, kPaddingY * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::GetStyleColorVec4(ImGuiCol_MenuBarBg));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoFocusOnAppearing;
    const bool open = ImGui::BeginViewportSideBar(kStatusBarWindow, ImGui::GetMainViewport(), ImGuiDir_Down, height, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (open) {
        // A hairline along the top edge parts the bar from the panels above it.
        ImGuiWindow* bar = ImGui::GetCurrentWindow();
        bar->DrawList->AddLine(bar->Pos, ImVec2(bar->Pos.x + bar->Size.x, bar->Pos.y), ImGui::GetColorU32(ImGuiCol_Border));
        fitted_status_line(status_text);
    }
    ImGui::End();
}

}  // namespace qh::ui
