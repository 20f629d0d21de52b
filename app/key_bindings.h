#pragma once
// Key bindings: the 23 rebindable editor actions, their three built-in presets,
// conflicts between bindings and the text a binding is shown as.
//
// A binding is a named key code (the numbering of `ui/key_codes.h`, stored as such
// in settings.json; 0 means unbound) and the Ctrl, Shift and Alt modifiers it needs.
// The action ids are the keys of the settings file: never rename them.

#include <cstdint>
#include <string>

namespace qh::ui {

struct AppSettings;

struct KeyBinding {
    int32_t key = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

inline bool operator==(const KeyBinding& a, const KeyBinding& b) {
    return a.key == b.key && a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt;
}

enum class KeyAction : int32_t {
    play_pause = 0,
    step_back,
    step_forward,
    reset_sim,
    grab,
    rotate,
    scale,
    duplicate,
    delete_obj,
    hide_obj,
    unhide_all,
    add_menu,
    shading_pie,
    frame_selected,
    toggle_ortho,
    open_file,
    save_file,
    open_preferences,
    toggle_node_view,
    auto_layout_graph,
    gizmo_move,
    gizmo_rotate,
    gizmo_scale,
};
inline constexpr int32_t KEY_ACTION_COUNT = 23;

inline constexpr int32_t kKeybindPresetCount = 3;

// The settings-file id of an action ("play_pause", ...); "" outside 0..22.
const char* keybind_action_id(int32_t action);
// The preferences label of an action; "" outside 0..22.
const char* keybind_action_label(int32_t action);
// "VivivAzi" for 1, "Industry (Maya / Houdini)" for 2, "Blender (Default)" otherwise.
const char* keybind_preset_name(int32_t preset);
// The binding a preset gives an action: preset 0 and 1 their own columns, any other
// value the third. An action outside 0..22 is unbound.
KeyBinding keybind_preset_binding(int32_t preset, int32_t action);

// The lowest index of another action with exactly the same key and modifiers; -1 for
// none, for an index outside 0..22 or an unbound action.
int32_t find_keybind_conflict(const AppSettings& settings, int32_t action);

// "Unbound", or the modifiers ("Ctrl+", "Shift+", "Alt+") followed by the key's name:
// "Ctrl+Comma", "Shift+LeftArrow", "Keypad5"; a code that is no named key reads
// "Unknown".
std::string keybind_display_text(const KeyBinding& binding);

// True when the binding's key was pressed this frame (with key repeat) and the held
// modifiers are exactly the binding's; Super counts as Ctrl. Never for unbound keys.
bool keybind_pressed(const KeyBinding& binding);

}  // namespace qh::ui
