#include "editor/editor_frame.h"

#include <imgui.h>

#include "app/app_shell.h"
#include "app/graph_sync.h"
#include "editor/choice_labels.h"
#include "ui/dock_layout.h"
#include "ui/imgui_platform.h"

// Contents
//   Installation       the frame function the program hands the shell
//   Frame              draw_editor_frame, the eleven steps in order
//   Default layout     the dock builder's split of the main viewport
//   Add table          the pop-up's sub-menus and what an item does
//   Pop-ups            Add and Shading

namespace qh::ui {

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

void install_editor(AppShell& shell) {
    shell.editor_draw_ui = [](AppShell& s) { s.draw_editor_frame(); };
}

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------

void AppShell::draw_editor_frame() {
    if (ImGui::GetCurrentContext() == nullptr) return;
    // 1. The renderer backend needs no frame of its own (it reads the draw data
    // when the tick records it); the platform backend's frame sets the display
    // size, the time step and the input.
    if (platform_initialized()) platform_new_frame();
    ImGui::NewFrame();

    // 2-4. Shortcuts, the dock space, the default layout when asked for or when
    // the layout file brought none that holds the editor's windows.
    // Keyed fields show this frame's values before anything reads or edits them.
    pose_keyed_objects();
    handle_shortcuts();
    const ImGuiID dock_space = dock_space_over_viewport();
    if (needs_default_layout || !dock_holds_editor_windows()) {
        build_default_layout(dock_space);
        needs_default_layout = false;
    }

    // An export clicked in an earlier frame runs before any panel draws, so it
    // runs whichever panel or tab is shown now.
    run_parked_export();

    // 5. Menu bar and panels, in this order.
    draw_main_menu_bar();
    draw_viewport_panel();
    draw_outliner();
    draw_properties_panel();
    draw_node_graph_window();
    draw_timeline_panel();
    draw_profiler_panel();
    // After the panels, so a message a panel set this frame ("Exporting...", a
    // keyed edit) shows in this frame's picture.
    draw_status_bar();

    // 6-7. Pop-ups; a request opens its pop-up and lasts this frame only.
    if (add_popup_requested) {
        ImGui::OpenPopup(kAddPopup);
        add_popup_requested = false;
    }
    draw_add_popup();
    if (shading_popup_requested) {
        ImGui::OpenPopup(kShadingPopup);
        shading_popup_requested = false;
    }
    draw_shading_popup();

    // 8-11. Focus request, preferences, the in-window file prompt (open only when
    // no dialog tool is installed), pinch reset, end of the frame.
    if (focus_window_request != nullptr) dock_focus_window(focus_window_request);
    draw_preferences_modal();
    file_dialogs.draw_prompt();
    pinch_zoom = 1.0f;
    ImGui::Render();
}

// ---------------------------------------------------------------------------
// Default layout
// ---------------------------------------------------------------------------

bool dock_holds_editor_windows() {
    if (!dock_has_layout()) return false;
    for (const char* title : kEditorWindows) {
        if (dock_leaf_of(title) == 0 && !dock_is_floating(title)) return false;
    }
    return true;
}

void AppShell::build_default_layout(ImGuiID dock_space) {
    // A tree read from the layout file may have another root: it goes too.
    if (const DockLayout* layout = dock_current_layout(); layout != nullptr && layout->root != 0) {
        dock_builder_remove_node(layout->root);
    }
    dock_builder_remove_node(dock_space);
    dock_builder_add_node(dock_space);
    dock_builder_set_node_size(dock_space, ImGui::GetMainViewport()->Size);

    ImGuiID left = 0;
    const ImGuiID right = dock_builder_split_node(dock_space, ImGuiDir_Right, kRightColumnShare, nullptr, &left);
    ImGuiID top_left = 0;
    const ImGuiID bottom_left = dock_builder_split_node(left, ImGuiDir_Down, kBottomLeftShare, nullptr, &top_left);
    ImGuiID bottom_right = 0;
    const ImGuiID top_right = dock_builder_split_node(right, ImGuiDir_Up, kTopRightShare, nullptr, &bottom_right);

    dock_builder_dock_window(kViewportWindow, top_left);
    dock_builder_dock_window(kOutlinerWindow, top_right);
    dock_builder_dock_window(kPropertiesWindow, bottom_right);
    dock_builder_dock_window(kNodeGraphWindow, bottom_left);
    dock_builder_dock_window(kTimelineWindow, bottom_left);
    dock_builder_dock_window(kProfilerWindow, bottom_left);
    dock_builder_finish(dock_space);
}

// ---------------------------------------------------------------------------
// Add table
// ---------------------------------------------------------------------------

namespace {

constexpr int32_t obj(SceneObjectKind kind) { return static_cast<int32_t>(kind); }
constexpr int32_t mod(SceneModifierKind kind) { return static_cast<int32_t>(kind); }

constexpr AddMenuItem kEmitters[] = {
    {"Smoke & Fire Emitter", false, obj(SceneObjectKind::SmokeEmitter), -1, false},
    {"Liquid Emitter", false, obj(SceneObjectKind::LiquidEmitter), -1, false},
    {"Mesh Emitter", false, obj(SceneObjectKind::MeshEmitter), -1, false},
};
constexpr AddMenuItem kColliders[] = {
    {"Box Collider", false, obj(SceneObjectKind::BoxCollider), -1, false},
    {"Sphere Collider", false, obj(SceneObjectKind::SphereCollider), -1, false},
    {"Mesh SDF Collider", false, obj(SceneObjectKind::MeshCollider), -1, false},
};
constexpr int32_t kForce = obj(SceneObjectKind::ForceField);
constexpr AddMenuItem kForceFields[] = {
    {"Wind Force", false, kForce, 0, false},
    {"Vortex Force", false, kForce, 1, false},
    {"Curl Turbulence", false, kForce, 2, false},
    {"Attractor Force", false, kForce, 3, false},
    {"Gravity Field", false, kForce, 4, false},
    {"Drag Force", false, kForce, 5, true},
    {"Twist Force", false, kForce, 6, false},
    {"Toroidal Ring", false, kForce, 7, false},
    {"Line Force", false, kForce, 8, false},
    {"Vector Field", false, kForce, 9, false},
    {"Kill Box", false, obj(SceneObjectKind::KillBox), -1, false},
};
constexpr AddMenuItem kLightingAndCamera[] = {
    {"Directional Light", false, obj(SceneObjectKind::DirectionalLight), -1, false},
    {"Point Light", false, obj(SceneObjectKind::PointLight), -1, false},
    {"Spot Light", false, obj(SceneObjectKind::SpotLight), -1, false},
    {"Camera", false, obj(SceneObjectKind::Camera), -1, false},
};
constexpr AddMenuItem kModifiers[] = {
    {"Wind Modifier", true, mod(SceneModifierKind::WindForce), -1, false},
    {"Vortex Modifier", true, mod(SceneModifierKind::VortexForce), -1, false},
    {"Curl Turbulence Modifier", true, mod(SceneModifierKind::CurlTurbulence), -1, false},
    {"Mesh SDF Modifier", true, mod(SceneModifierKind::MeshSdfCollider), -1, false},
    {"Secondary Particles Modifier", true, mod(SceneModifierKind::SecondaryParticles), -1, false},
};
constexpr AddSubMenu kSubMenus[] = {
    {"Emitters", kEmitters, false},
    {"Colliders", kColliders, false},
    {"Force Fields", kForceFields, false},
    {"Lighting & Camera", kLightingAndCamera, false},
    {"Simulation Modifiers", kModifiers, true},
};
constexpr AddMenuItem kDomainItem = {"Sparse Domain Bounds", false, obj(SceneObjectKind::SparseDomain), -1, true};

}  // namespace

std::span<const AddSubMenu> add_sub_menus() { return kSubMenus; }
const AddMenuItem& add_domain_item() { return kDomainItem; }

void apply_add_item(AppShell& shell, const AddMenuItem& item) {
    if (item.modifier) {
        shell.add_scene_modifier(static_cast<SceneModifierKind>(item.kind));
        shell.properties_tab = kModifiersTab;
    } else {
        shell.add_scene_object(static_cast<SceneObjectKind>(item.kind), item.sub_type);
    }
}

bool draw_add_menu_items(AppShell& shell, bool with_modifiers) {
    const AddMenuItem* chosen = nullptr;
    for (const AddSubMenu& sub_menu : kSubMenus) {
        if (sub_menu.modifiers && !with_modifiers) continue;
        if (!ImGui::BeginMenu(sub_menu.label)) continue;
        for (const AddMenuItem& item : sub_menu.items) {
            if (item.separator_before) ImGui::Separator();
            if (ImGui::MenuItem(item.label)) chosen = &item;
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::MenuItem(kDomainItem.label)) chosen = &kDomainItem;
    if (chosen == nullptr) return false;
    apply_add_item(shell, *chosen);
    return true;
}

// ---------------------------------------------------------------------------
// Pop-ups
// ---------------------------------------------------------------------------

void AppShell::draw_add_popup() {
    if (!ImGui::BeginPopup(kAddPopup)) return;
    ImGui::TextDisabled("Add to Scene (Shift+A / Ctrl+A)");
    ImGui::Separator();
    draw_add_menu_items(*this, true);
    ImGui::EndPopup();
}

void AppShell::draw_shading_popup() {
    if (!ImGui::BeginPopup(kShadingPopup)) return;
    ImGui::TextDisabled("Viewport Shading (Z)");
    ImGui::Separator();
    for (int32_t mode = 0; mode < int32_t(kShadingModeLabels.size()); ++mode) {
        if (ImGui::MenuItem(kShadingModeLabels[mode], nullptr, scene.shading_mode == mode)) scene.shading_mode = mode;
    }
    ImGui::EndPopup();
}

}  // namespace qh::ui
