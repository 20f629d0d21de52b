/*
 * Holds one row per action with its settings-file id, its label and one binding per preset, and
 * answers every lookup from that table after checking the action index. An index outside the table
 * gives "" or an unbound binding. apply_keybind_preset copies one preset column into
 * AppSettings::keybinds, and that array is what find_keybind_conflict, keybind_pressed and
 * is_action_pressed then read. Display text lists the modifiers in Ctrl, Shift, Alt order, then
 * the key's name.
 */
#include "app/key_bindings.h"

#include <array>

#include "app/settings.h"
#include "ui/key_codes.h"

namespace qh::ui {

namespace {

// Rows are indexed by the action's number, so their order must follow KeyAction's values.
struct ActionRow {
    const char* id;
    const char* label;
    // Bindings of the presets "Blender (Default)", "VivivAzi" and "Industry (Maya / Houdini)".
    std::array<KeyBinding, kKeybindPresetCount> presets;
};

// Each helper gives a key with no modifier or exactly one; the fields fill in the order key, ctrl,
// shift, alt.
constexpr KeyBinding key(int32_t code) { return {code, false, false, false}; }
constexpr KeyBinding ctrl(int32_t code) { return {code, true, false, false}; }
constexpr KeyBinding shift(int32_t code) { return {code, false, true, false}; }
constexpr KeyBinding alt(int32_t code) { return {code, false, false, true}; }

// The std::array size rejects extra rows at compile time, while too few rows would leave trailing
// rows value-initialized with null id and label.
const std::array<ActionRow, KEY_ACTION_COUNT> kActions{{
    {"play_pause", "Play / Pause Simulation", {key(kKeySpace), key(kKeySpace), key(kKeySpace)}},
    {"step_back", "Step Frame Backward", {key(kKeyLeftArrow), key(kKeyLeftArrow), key(kKeyComma)}},
    {"step_forward", "Step Frame Forward", {key(kKeyRightArrow), key(kKeyRightArrow), key(kKeyPeriod)}},
    {"reset_sim", "Reset Simulation", {shift(kKeyLeftArrow), key(kKeyR), shift(kKeyR)}},
    {"grab", "Grab / Translate Modal", {key(kKeyG), key(kKeyW), key(kKeyW)}},
    {"rotate", "Rotate Modal", {key(kKeyR), key(kKeyE), key(kKeyE)}},
    {"scale", "Scale Modal", {key(kKeyS), key(kKeyS), key(kKeyR)}},
    {"duplicate", "Duplicate Selected", {shift(kKeyD), ctrl(kKeyD), ctrl(kKeyD)}},
    {"delete_obj", "Delete Selected", {key(kKeyX), key(kKeyDelete), key(kKeyDelete)}},
    {"hide_obj", "Hide Selected", {key(kKeyH), key(kKeyH), key(kKeyH)}},
    {"unhide_all", "Unhide All Objects", {alt(kKeyH), alt(kKeyH), shift(kKeyH)}},
    {"add_menu", "Add Node / Scene Object", {shift(kKeyA), shift(kKeyA), key(kKeyTab)}},
    {"shading_pie", "Shading Mode Pie Menu", {key(kKeyZ), key(kKeyZ), key(kKeyZ)}},
    {"frame_selected", "Frame / Fit View", {key(kKeyHome), key(kKeyF), key(kKeyF)}},
    {"toggle_ortho", "Toggle Orthographic", {key(kKeyKeypad5), key(kKey5), key(kKey5)}},
    {"open_file", "Open Project / VDB / Ruver", {ctrl(kKeyO), ctrl(kKeyO), ctrl(kKeyO)}},
    {"save_file", "Save Scene Preset", {ctrl(kKeyS), ctrl(kKeyS), ctrl(kKeyS)}},
    {"open_preferences", "Open Preferences", {ctrl(kKeyComma), ctrl(kKeyComma), ctrl(kKeyComma)}},
    {"toggle_node_view", "Switch Sim / Shader Node View", {key(kKeyTab), key(kKeyTab), key(kKeyN)}},
    {"auto_layout_graph", "Auto-Layout Node Graph", {key(kKeyL), key(kKeyL), key(kKeyL)}},
    {"gizmo_move", "Gizmo: Move", {key(kKey1), key(kKey1), key(kKey1)}},
    {"gizmo_rotate", "Gizmo: Rotate", {key(kKey2), key(kKey2), key(kKey2)}},
    {"gizmo_scale", "Gizmo: Scale", {key(kKey3), key(kKey3), key(kKey3)}},
}};

bool valid_action(int32_t action) { return action >= 0 && action < KEY_ACTION_COUNT; }

}  // namespace

const char* keybind_action_id(int32_t action) {
    return valid_action(action) ? kActions[static_cast<size_t>(action)].id : "";
}

const char* keybind_action_label(int32_t action) {
    return valid_action(action) ? kActions[static_cast<size_t>(action)].label : "";
}

const char* keybind_preset_name(int32_t preset) {
    if (preset == 1) return "VivivAzi";
    if (preset == 2) return "Industry (Maya / Houdini)";
    return "Blender (Default)";
}

KeyBinding keybind_preset_binding(int32_t preset, int32_t action) {
    if (!valid_action(action)) return {};
    // Preset 0 reads column 0 and preset 1 reads column 1; any other value, such as -1 or 7, reads
    // column 2.
    const size_t column = preset == 0 ? 0 : preset == 1 ? 1 : 2;
    return kActions[static_cast<size_t>(action)].presets[column];
}

// The preset number is stored as given, and every binding is overwritten, so earlier custom
// rebinds are lost.
void AppSettings::apply_keybind_preset(int32_t preset) {
    keybind_preset = preset;
    for (int32_t action = 0; action < KEY_ACTION_COUNT; ++action) {
        keybinds[static_cast<size_t>(action)] = keybind_preset_binding(preset, action);
    }
}

int32_t find_keybind_conflict(const AppSettings& settings, int32_t action) {
    if (!valid_action(action)) return -1;
    const KeyBinding& binding = settings.keybinds[static_cast<size_t>(action)];
    // Unbound actions all share key 0, so they are never reported as conflicting.
    if (binding.key == 0) return -1;
    for (int32_t other = 0; other < KEY_ACTION_COUNT; ++other) {
        // Modifiers must match as well, so S and Ctrl+S do not conflict; the scan stops at the
        // first match, which is the lowest index.
        if (other != action && settings.keybinds[static_cast<size_t>(other)] == binding) return other;
    }
    return -1;
}

std::string keybind_display_text(const KeyBinding& binding) {
    if (binding.key == 0) return "Unbound";
    std::string text;
    if (binding.ctrl) text += "Ctrl+";
    if (binding.shift) text += "Shift+";
    if (binding.alt) text += "Alt+";
    const char* name = key_name(binding.key);
    // A null or empty name falls back to "Key", so a Ctrl binding on an unnamed code reads
    // "Ctrl+Key".
    text += (name != nullptr && name[0] != '\0') ? name : "Key";
    return text;
}

bool keybind_pressed(const KeyBinding& binding) {
    if (binding.key == 0 || !is_key_pressed(binding.key, true)) return false;
    // Either Ctrl or Super satisfies a ctrl binding, and a binding without ctrl fails while either
    // one is held.
    const bool ctrl_held = is_key_down(kKeyModCtrl) || is_key_down(kKeyModSuper);
    // Extra held modifiers reject the press, so holding Shift+D fires duplicate's Blender binding
    // but not a plain-D binding.
    return binding.ctrl == ctrl_held && binding.shift == is_key_down(kKeyModShift) &&
           binding.alt == is_key_down(kKeyModAlt);
}

// The index is checked before keybinds is indexed, so an out-of-range action reads as not pressed.
bool AppSettings::is_action_pressed(int32_t action) const {
    return valid_action(action) && keybind_pressed(keybinds[static_cast<size_t>(action)]);
}

}  // namespace qh::ui
