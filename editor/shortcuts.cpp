// The editor's keyboard shortcuts and the modal transform tool's keys.
//
// Contents
//   Modifiers            read once per frame; Super counts as Ctrl
//   Graph node edits     duplicate and delete on the shown node graph
//   Modal transform      axes, typed values, confirm, cancel, mouse motion
//   Bindings             the ordered steps of handle_shortcuts
//
// Key state is our own (ui/key_codes.h), in the named-key numbering the
// bindings are stored in; Dear ImGui is asked only whether a text field has
// the keyboard, whether a pop-up is open, and for the mouse.

#include "editor/shortcuts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "app/app_shell.h"
#include "editor/node_graph_actions.h"
#include "ui/key_codes.h"
#include "ui/node_layout.h"

namespace qh::ui {

// ---------------------------------------------------------------------------
// Modifiers
// ---------------------------------------------------------------------------

namespace {

struct Modifiers {
    bool ctrl = false;  // Ctrl or Super
    bool shift = false;
    bool alt = false;
    bool any() const { return ctrl || shift || alt; }
};

Modifiers held_modifiers() {
    return {is_key_down(kKeyModCtrl) || is_key_down(kKeyModSuper), is_key_down(kKeyModShift),
            is_key_down(kKeyModAlt)};
}

bool pressed(int32_t key) { return is_key_pressed(key, true); }

}  // namespace

// ---------------------------------------------------------------------------
// Graph node edits
// ---------------------------------------------------------------------------

glm::vec2 canvas_point(glm::vec2 mouse, glm::vec2 origin, glm::vec2 pan, float zoom) {
    return (mouse - origin - pan) / std::max(zoom, 0.25f);
}

namespace {

// A changed water-material graph: recompile now when the graph draws the water.
void shader_graph_edited(AppShell& shell) {
    mark_shader_graph_changed(shell);
    if (shell.use_shader_graph) shell.trigger_shader_compile();
}

// A changed simulation graph drives the scene from now on.
void sim_graph_edited(AppShell& shell) {
    shell.drive_from_sim_graph = true;
    shell.apply_sim_graph_to_scene();
}

bool duplicate_shader_node(AppShell& shell) {
    const nodes::ShaderNode* found = shell.shader_graph.find_node(shell.selected_shader_node);
    if (found == nullptr || found->type == nodes::ShaderNodeType::WaterMaterialOutput) return false;
    // Copied before adding: the node vector may reallocate.
    const nodes::ShaderNode source = *found;
    const int32_t id = shell.shader_graph.add_node(source.type, source.editor_pos + glm::vec2(kDuplicateNodeOffset));
    nodes::ShaderNode* copy = shell.shader_graph.find_node(id);
    if (copy == nullptr) return false;
    copy->color_a = source.color_a;
    copy->color_b = source.color_b;
    copy->value_a = source.value_a;
    copy->value_b = source.value_b;
    copy->op = source.op;
    relayout_shader_graph(shell.shader_graph, id, shell.fonts);
    shell.selected_shader_node = id;
    shader_graph_edited(shell);
    return true;
}

bool duplicate_sim_node(AppShell& shell) {
    const nodes::SimNode* found = shell.sim_graph.find_node(shell.selected_sim_node);
    if (found == nullptr) return false;
    // Copied before adding: the node vector may reallocate.
    const nodes::SimNode source = *found;
    const int32_t id = shell.sim_graph.add_node(source.type, source.name + " Copy",
                                                source.editor_pos + glm::vec2(kDuplicateNodeOffset));
    nodes::SimNode* copy = shell.sim_graph.find_node(id);
    if (copy == nullptr) return false;
    // The copy sits beside its source instead of inside it.
    nodes::copy_sim_node_values(source, *copy);
    copy->position = source.position + glm::vec3(kDuplicateSimNodeShiftX, 0.0f, 0.0f);
    relayout_sim_graph(shell.sim_graph, id, shell.fonts);
    shell.selected_sim_node = id;
    sim_graph_edited(shell);
    return true;
}

bool delete_shader_node(AppShell& shell) {
    if (!shell.shader_graph.remove_node(shell.selected_shader_node)) return false;
    shell.selected_shader_node = -1;
    shader_graph_edited(shell);
    return true;
}

// The editor's own deletion, which also ends a drag or link from that node.
bool delete_sim_node(AppShell& shell) {
    if (shell.sim_graph.find_node(shell.selected_sim_node) == nullptr) return false;
    delete_sim_graph_node(shell, shell.selected_sim_node);
    return true;
}

}  // namespace

bool duplicate_selected_graph_node(AppShell& shell) {
    return shell.node_graph_shader_tab ? duplicate_shader_node(shell) : duplicate_sim_node(shell);
}

bool delete_selected_graph_node(AppShell& shell) {
    return shell.node_graph_shader_tab ? delete_shader_node(shell) : delete_sim_node(shell);
}

// ---------------------------------------------------------------------------
// Modal transform
// ---------------------------------------------------------------------------

namespace {

struct TypedKey {
    int32_t key;
    char c;
};
constexpr TypedKey kTypedKeys[] = {
    {kKey0, '0'},       {kKey1, '1'},       {kKey2, '2'},       {kKey3, '3'},       {kKey4, '4'},
    {kKey5, '5'},       {kKey6, '6'},       {kKey7, '7'},       {kKey8, '8'},       {kKey9, '9'},
    {kKeyKeypad0, '0'}, {kKeyKeypad1, '1'}, {kKeyKeypad2, '2'}, {kKeyKeypad3, '3'}, {kKeyKeypad4, '4'},
    {kKeyKeypad5, '5'}, {kKeyKeypad6, '6'}, {kKeyKeypad7, '7'}, {kKeyKeypad8, '8'}, {kKeyKeypad9, '9'},
    {kKeyMinus, '-'},   {kKeyKeypadSubtract, '-'}, {kKeyPeriod, '.'}, {kKeyKeypadDecimal, '.'},
};

void handle_modal_tool(AppShell& shell, const Modifiers& mods) {
    ModalTransformTool& tool = shell.modal_tool;
    SceneObject* object = shell.scene.selected_object();
    if (object == nullptr) {
        shell.end_modal_transform(false);
        return;
    }

    bool reapply = false;
    for (const auto& [key, letter] : {std::pair{kKeyX, 'x'}, std::pair{kKeyY, 'y'}, std::pair{kKeyZ, 'z'}}) {
        if (pressed(key)) {
            tool.toggle_axis(letter, mods.shift);
            reapply = true;
        }
    }
    // Where the window sends typed text, the text types the numbers (with the
    // keyboard's layout and repeat): the first character of each text this frame
    // took, when it can start or continue a number. It is read here, in the
    // frame, so a digit typed right after the key that started the tool is not
    // lost. Typing the keys as well would double them ("11"): the keys type only
    // where no text arrives.
    if (shell.typed_text_arrives) {
        for (const std::string& text : key_state_frame_texts()) {
            const char c = text.empty() ? '\0' : text[0];
            if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
                tool.type_char(c);
                reapply = true;
            }
        }
    } else {
        for (const TypedKey& typed : kTypedKeys) {
            if (pressed(typed.key)) {
                tool.type_char(typed.c);
                reapply = true;
            }
        }
    }
    if (pressed(kKeyBackspace)) {
        tool.backspace();
        reapply = true;
    }
    if (reapply) tool.update(0.0f, 0.0f, shell.camera, *object);

    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    if (pressed(kKeyEnter) || pressed(kKeyKeypadEnter) || ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        shell.end_modal_transform(true);
    } else if (pressed(kKeyEscape) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        shell.end_modal_transform(false);
    } else if (delta.x != 0.0f || delta.y != 0.0f) {
        tool.update(delta.x, delta.y, shell.camera, *object);
        shell.sync_object_to_graph(*object);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

namespace {

constexpr int32_t kFrameSelectedPreset = 7;  // distance 10 about the target

void frame_selected_object(AppShell& shell) {
    if (const SceneObject* object = shell.scene.selected_object()) shell.camera.target = object->location;
    shell.camera.apply_view_preset(kFrameSelectedPreset);
}

void request_add_node(AppShell& shell) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (shell.node_graph_shader_tab) {
        shell.add_node_position = canvas_point({mouse.x, mouse.y}, shell.shader_canvas.origin,
                                               shell.shader_canvas.pan, shell.shader_canvas.zoom);
        shell.shader_add_node_requested = true;
    } else {
        shell.add_node_position =
            canvas_point({mouse.x, mouse.y}, shell.sim_canvas.origin, shell.sim_canvas.pan, shell.sim_canvas.zoom);
        shell.sim_add_node_requested = true;
    }
}

// Tab is also Dear ImGui's key for moving into the next field of the focused
// window: when a binding on Tab acted, that move is cancelled, or the focused
// window's first text field (the outliner's filter) would take the keyboard and
// hold back every later shortcut.
void keep_tab_for_shortcut(const KeyBinding& binding) {
    if (binding.key == kKeyTab) ImGui::NavMoveRequestCancel();
}

// Keypad view keys: the view preset without and with Shift.
struct KeypadView {
    int32_t key;
    int32_t preset;
    int32_t shift_preset;
};
constexpr KeypadView kKeypadViews[] = {
    {kKeyKeypad1, 0, 1},  // front, back
    {kKeyKeypad3, 2, 3},  // right, left
    {kKeyKeypad7, 4, 5},  // top, bottom
    {kKeyKeypad0, 6, 6},  // home
};

}  // namespace

void AppShell::handle_shortcuts() {
    if (!ImGui::GetIO().InputQueueCharacters.empty()) typed_text_arrives = true;
    if (ImGui::GetIO().WantTextInput) return;
    const Modifiers mods = held_modifiers();

    if (modal_tool.mode != ModalTransformTool::Idle) {
        handle_modal_tool(*this, mods);
        return;
    }
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup) || preferences_open || keybind_capture >= 0) return;

    auto action = [this](KeyAction a) { return settings.is_action_pressed(static_cast<int32_t>(a)); };
    const bool over_graph = node_graph_hovered;

    // 1-3. Preferences and files end the frame's shortcuts.
    if (action(KeyAction::open_preferences)) {
        preferences_open = true;
        return;
    }
    if (action(KeyAction::open_file)) {
        if (window != nullptr) file_dialogs.show(window, FileDialogKind::open_any);
        return;
    }
    if (action(KeyAction::save_file)) {
        if (window != nullptr) file_dialogs.show(window, FileDialogKind::save_preset);
        return;
    }

    // 4-5. Playback and the timeline.
    if (action(KeyAction::play_pause)) scene.playing = scene.playing ? 0 : 1;
    if (action(KeyAction::reset_sim)) {
        scene.playing = 0;
        reset_requested = true;
        scene.current_frame = scene.start_frame;
    } else if (action(KeyAction::step_back)) {
        scene.playing = 0;
        scene.current_frame = std::max(scene.start_frame, scene.current_frame - 1);
    } else if (action(KeyAction::step_forward)) {
        scene.playing = 0;
        scene.current_frame = std::min(scene.end_frame, scene.current_frame + 1);
    }

    // 6-8. The node graph's view keys, or the gizmo mode elsewhere.
    if (over_graph && action(KeyAction::toggle_node_view)) {
        node_graph_shader_tab = !node_graph_shader_tab;
        keep_tab_for_shortcut(settings.keybinds[static_cast<int>(KeyAction::toggle_node_view)]);
    }
    if (over_graph && action(KeyAction::auto_layout_graph)) {
        if (node_graph_shader_tab) {
            auto_layout_shader_graph(shader_graph, fonts);
        } else {
            auto_layout_sim_graph(sim_graph, fonts);
        }
    }
    if (!over_graph) {
        if (action(KeyAction::gizmo_move)) gizmo.mode = 1;
        if (action(KeyAction::gizmo_rotate)) gizmo.mode = 2;
        if (action(KeyAction::gizmo_scale)) gizmo.mode = 3;
    }

    // 9-11. Add, duplicate and delete: nodes over the graph, objects elsewhere.
    const bool ctrl_a = mods.ctrl && !mods.alt && !mods.shift && pressed(kKeyA);
    if (action(KeyAction::add_menu) || ctrl_a) {
        if (!ctrl_a) keep_tab_for_shortcut(settings.keybinds[static_cast<int>(KeyAction::add_menu)]);
        if (over_graph) {
            request_add_node(*this);
        } else {
            add_popup_requested = true;
        }
    }
    if (action(KeyAction::duplicate)) {
        if (over_graph) {
            duplicate_selected_graph_node(*this);
        } else {
            duplicate_selected_object();
        }
    }
    if (action(KeyAction::delete_obj) || (!mods.any() && pressed(kKeyDelete))) {
        if (over_graph) {
            delete_selected_graph_node(*this);
        } else {
            delete_selected_object();
        }
    }

    // 12-13. Shading pop-up and visibility.
    if (viewport_hovered && action(KeyAction::shading_pie)) shading_popup_requested = true;
    if (action(KeyAction::unhide_all)) {
        unhide_all_objects();
    } else if (action(KeyAction::hide_obj)) {
        scene.toggle_selected_visibility();
        if (const SceneObject* object = scene.selected_object()) sync_object_to_graph(*object);
    }

    // 14. Alt+G/R/S clear a part of the transform; otherwise the modal tools start.
    if (SceneObject* object = scene.selected_object(); object != nullptr && !over_graph) {
        if (mods.alt && !mods.ctrl && !mods.shift) {
            const bool location = pressed(kKeyG), rotation = pressed(kKeyR), scale = pressed(kKeyS);
            if (location || rotation || scale) {
                scene.reset_selected_transform(location, rotation, scale);
                sync_object_to_graph(*object);
            }
        } else if (action(KeyAction::grab)) {
            begin_modal_transform(ModalTransformTool::Grab);
        } else if (action(KeyAction::rotate)) {
            begin_modal_transform(ModalTransformTool::Rotate);
        } else if (action(KeyAction::scale)) {
            begin_modal_transform(ModalTransformTool::Scale);
        }
    }

    // 15-17. Framing, projection and the keypad views.
    if (action(KeyAction::frame_selected)) {
        if (over_graph) {
            (node_graph_shader_tab ? shader_canvas.fit_pending : sim_canvas.fit_pending) = true;
        } else {
            frame_selected_object(*this);
        }
    }
    if (action(KeyAction::toggle_ortho)) camera.toggle_orthographic();
    if (!mods.ctrl && !mods.alt) {
        for (const KeypadView& view : kKeypadViews) {
            if (pressed(view.key)) camera.apply_view_preset(mods.shift ? view.shift_preset : view.preset);
        }
        if (pressed(kKeyKeypadDecimal)) frame_selected_object(*this);
    }
}

}  // namespace qh::ui
