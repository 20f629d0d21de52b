// The main menu bar: the brand mark and the seven menus. (The menus' full item
// lists and the statistics strip join this file; for now File offers the layout
// reset and quitting, and the other menus stand as titles.)

#include <imgui.h>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "rhi/window.h"
#include "ui/translations.h"
#include "ui/widgets.h"

namespace qh::ui {

void AppShell::draw_main_menu_bar() {
    const float s = ui_style.ui_scale;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f * s, 7.0f * s));
    if (ImGui::BeginMainMenuBar()) {
        draw_brand_logo(fonts, 22.0f * s);
        ImGui::SameLine(0.0f, 14.0f * s);
        if (ImGui::BeginMenu(tr("menu.file"))) {
            if (ImGui::MenuItem("Reset Workspace Layout")) needs_default_layout = true;
            ImGui::Separator();
            if (ImGui::MenuItem(tr("menu.quit"), "Alt+F4")) post_quit_event();
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu(tr("menu.edit"))) ImGui::EndMenu();
        if (ImGui::BeginMenu("Add")) {
            draw_add_menu_items(*this, false);
            ImGui::EndMenu();
        }
        for (const char* key : {"menu.view", "menu.sim", "menu.settings", "menu.help"}) {
            if (ImGui::BeginMenu(tr(key))) ImGui::EndMenu();
        }
        ImGui::EndMainMenuBar();
    }
    ImGui::PopStyleVar();
}

}  // namespace qh::ui
