// The "Outliner" window: add, duplicate and delete buttons, the project name, a
// filter field, one row per scene object (visibility, kind dot, selectable name
// with a context menu) and a read-only list of the scene's modifiers.
//
// Contents
//   Filter and colours   matches_filter, outliner_kind_color
//   Actions              selection, duplicate and delete as the rows and buttons do them
//   Window               draw_outliner

#include "editor/outliner.h"

#include <imgui.h>

#include <cstring>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/dock_layout.h"
#include "ui/widgets.h"

namespace qh::ui {

// ---------------------------------------------------------------------------
// Filter and colours
// ---------------------------------------------------------------------------

namespace {

// The C locale's lower case, whatever the process locale is.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool matches_filter_text(std::string_view filter, std::string_view name) {
    if (filter.empty()) return true;
    if (filter.size() > name.size()) return false;
    for (size_t start = 0; start + filter.size() <= name.size(); ++start) {
        size_t i = 0;
        while (i < filter.size() && ascii_lower(name[start + i]) == ascii_lower(filter[i])) ++i;
        if (i == filter.size()) return true;
    }
    return false;
}

bool matches_filter(const AppShell& shell, std::string_view name) {
    const char* filter = shell.outliner_filter;
    return matches_filter_text(std::string_view(filter, strnlen(filter, sizeof shell.outliner_filter)), name);
}

ImU32 outliner_kind_color(int32_t kind) {
    switch (static_cast<SceneObjectKind>(kind)) {
    case SceneObjectKind::SparseDomain: return IM_COL32(94, 184, 255, 255);
    case SceneObjectKind::SmokeEmitter: return IM_COL32(255, 106, 69, 255);
    case SceneObjectKind::LiquidEmitter: return IM_COL32(82, 205, 255, 255);
    case SceneObjectKind::BoxCollider:
    case SceneObjectKind::SphereCollider:
    case SceneObjectKind::MeshCollider: return IM_COL32(242, 180, 73, 255);
    case SceneObjectKind::ForceField: return IM_COL32(63, 212, 192, 255);
    case SceneObjectKind::MeshEmitter: return IM_COL32(255, 138, 92, 255);
    case SceneObjectKind::DirectionalLight:
    case SceneObjectKind::PointLight:
    case SceneObjectKind::SpotLight: return IM_COL32(255, 226, 118, 255);
    case SceneObjectKind::KillBox: return IM_COL32(255, 92, 112, 255);
    case SceneObjectKind::Camera: return IM_COL32(178, 152, 255, 255);
    }
    return kColorTextDim;
}

// ---------------------------------------------------------------------------
// Actions
// ---------------------------------------------------------------------------

namespace {

constexpr ImU32 kModifierActiveColor = IM_COL32(94, 184, 255, 255);
constexpr ImU32 kModifierMutedColor = IM_COL32(130, 133, 145, 255);

// A running grab, rotate or scale ends, restoring the object it was moving,
// before the selection moves away from that object or the object list changes:
// the tool would otherwise go on with one object's saved transform on another.
void cancel_modal_tool(AppShell& shell) {
    if (shell.modal_tool.mode != ModalTransformTool::Idle) shell.end_modal_transform(false);
}

void select_object(AppShell& shell, int32_t index) {
    if (index != shell.scene.selected) cancel_modal_tool(shell);
    shell.scene.selected = index;
    const int32_t node = shell.scene.objects[size_t(index)].graph_node_id;
    if (node != 0) shell.selected_sim_node = node;
}

void duplicate_selected(AppShell& shell) {
    if (shell.scene.selected_object() == nullptr) return;
    cancel_modal_tool(shell);
    shell.duplicate_selected_object();
}

void delete_selected(AppShell& shell) {
    if (shell.scene.objects.size() < 2) return;
    cancel_modal_tool(shell);
    shell.delete_selected_object();
}

void toggle_visibility(AppShell& shell, SceneObject& object) {
    object.visible = object.visible ? 0 : 1;
    shell.sync_object_to_graph(object);
}

// What a row's context menu asked for; carried out after the rows, so the list
// never changes while it is walked.
enum class RowAction { none, duplicate, remove };

}  // namespace

// ---------------------------------------------------------------------------
// Window
// ---------------------------------------------------------------------------

void AppShell::draw_outliner() {
    if (!dock_begin(kOutlinerWindow)) {
        dock_end();
        return;
    }
    const float s = ui_style.ui_scale;
    const bool can_delete = scene.objects.size() >= 2;

    // A narrow panel (or a large UI scale) moves a button that does not fit to the next line.
    const auto button_width = [](const char* label) {
        return ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    };
    if (ImGui::Button("+ Add")) add_popup_requested = true;
    same_line_if_room(button_width("Duplicate"));
    if (ImGui::Button("Duplicate")) duplicate_selected(*this);
    same_line_if_room(button_width("Delete"));
    ImGui::BeginDisabled(!can_delete);
    if (ImGui::Button("Delete")) delete_selected(*this);
    ImGui::EndDisabled();

    ImGui::TextDisabled("Active Scene: %s", project_name.c_str());
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##OutlinerFilter", "Filter scene objects...", outliner_filter, sizeof outliner_filter);
    ImGui::Separator();

    RowAction action = RowAction::none;
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        SceneObject& object = scene.objects[i];
        if (!matches_filter(*this, object.name)) continue;
        const int32_t index = int32_t(i);
        ImGui::PushID(object.id);

        bool visible = object.visible != 0;
        if (ImGui::Checkbox("##vis", &visible)) {
            object.visible = visible ? 1 : 0;
            sync_object_to_graph(object);
        }

        ImGui::SameLine();
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        const float frame_height = ImGui::GetFrameHeight();
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(cursor.x + 5.0f * s, cursor.y + frame_height * 0.5f),
                                                    4.5f * s, outliner_kind_color(int32_t(object.kind)), 12);
        ImGui::Dummy(ImVec2(12.0f * s, frame_height));
        ImGui::SameLine(0.0f, 4.0f * s);

        if (ImGui::Selectable(object.name.c_str(), index == scene.selected)) select_object(*this, index);
        if (ImGui::BeginPopupContextItem("##row_menu")) {
            if (ImGui::IsWindowAppearing()) select_object(*this, index);
            if (ImGui::MenuItem("Duplicate", "Shift+D")) action = RowAction::duplicate;
            if (ImGui::MenuItem("Toggle Visibility", "H")) toggle_visibility(*this, object);
            if (ImGui::MenuItem("Delete", "X", false, can_delete)) action = RowAction::remove;
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    if (action == RowAction::duplicate) duplicate_selected(*this);
    if (action == RowAction::remove) delete_selected(*this);

    // The modifier stack, read-only and unfiltered: a click shows its tab.
    if (!scene.modifiers.empty()) {
        ImGui::Separator();
        ImGui::TextDisabled("Modifiers (%zu)", scene.modifiers.size());
        for (const SceneModifier& modifier : scene.modifiers) {
            ImGui::PushID(modifier.id + kOutlinerModifierIdOffset);
            const bool active = modifier.enabled != 0;
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(active ? kModifierActiveColor : kModifierMutedColor),
                               "  %s (%s)", modifier.name.c_str(), active ? "Active" : "Muted");
            if (ImGui::IsItemClicked()) properties_tab = kModifiersTab;
            ImGui::PopID();
        }
    }
    dock_end();
}

}  // namespace qh::ui
