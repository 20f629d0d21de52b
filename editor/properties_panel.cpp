// The "Properties" window: the icon rail of the nine tabs and, beside it, the
// selected tab's sections in the child region "PropContent" (one per tab).

#include <imgui.h>

#include <algorithm>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/dock_layout.h"
#include "ui/widgets.h"

namespace qh::ui {

void AppShell::draw_properties_panel() {
    const bool visible = dock_begin(kPropertiesWindow);
    properties_tab = std::clamp(properties_tab, 0, kPropertiesTabCount - 1);
    if (!visible) {
        dock_end();
        return;
    }
    const float s = ui_style.ui_scale;
    draw_prop_icon_rail(&properties_tab, s);
    ImGui::SameLine(0.0f, 6.0f * s);
    // One content region per tab (the tab's number scopes its identifier): each tab
    // keeps its own scroll position, so a short tab never opens scrolled to where a
    // long one was left, and a long one opens where the user left it.
    ImGui::PushID(properties_tab);
    ImGui::BeginChild("PropContent", ImVec2(0.0f, 0.0f), false);
    if (fonts.bold != nullptr) ImGui::PushFont(fonts.bold);
    fitted_title(properties_tab_name(properties_tab));
    if (fonts.bold != nullptr) ImGui::PopFont();
    ImGui::Separator();
    switch (properties_tab) {
    case 0: draw_render_tab(); break;
    case 1: draw_world_tab(); break;
    case 2: draw_domain_scene_tab(); break;
    case 3: draw_object_tab(); break;
    case 4: draw_modifiers_tab(); break;
    case 5: draw_fluid_simulation_tab(); break;
    case 6: draw_material_shading_tab(); break;
    case 7: draw_export_panel_tab(); break;
    default: draw_studio_tab(); break;
    }
    ImGui::EndChild();
    ImGui::PopID();
    dock_end();
}

}  // namespace qh::ui
