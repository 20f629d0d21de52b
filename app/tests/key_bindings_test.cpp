// Key bindings: presets, conflicts, display texts and the pressed test.

#include "app/key_bindings.h"

#include <gtest/gtest.h>

#include "app/settings.h"
#include "ui/key_codes.h"
#include "testing/imgui_headless.h"

namespace qh::ui {
namespace {

// Applying preset 7 stores the index as given, yet the bindings it writes are checked against
// column 2. The names for 7 and -1 fall back to the same default name, and ids and labels past
// either end of the action range come back empty.
TEST(KeyBindings, PresetsAndNames) {
    AppSettings settings;
    settings.apply_keybind_preset(7);
    EXPECT_EQ(settings.keybind_preset, 7);
    for (int32_t a = 0; a < KEY_ACTION_COUNT; ++a) {
        EXPECT_EQ(settings.keybinds[a], keybind_preset_binding(2, a));
    }
    EXPECT_STREQ(keybind_preset_name(7), "Blender (Default)");
    EXPECT_STREQ(keybind_preset_name(-1), "Blender (Default)");
    EXPECT_STREQ(keybind_preset_name(1), "VivivAzi");
    EXPECT_STREQ(keybind_preset_name(2), "Industry (Maya / Houdini)");
    EXPECT_STREQ(keybind_action_id(0), "play_pause");
    EXPECT_STREQ(keybind_action_id(22), "gizmo_scale");
    EXPECT_STREQ(keybind_action_id(23), "");
    EXPECT_STREQ(keybind_action_label(15), "Open Project / VDB / Ruver");
    EXPECT_STREQ(keybind_action_label(-1), "");
    // A few bindings from each column, by their key codes.
    EXPECT_EQ(keybind_preset_binding(0, 14), (KeyBinding{617, false, false, false}));
    EXPECT_EQ(keybind_preset_binding(1, 3), (KeyBinding{563, false, false, false}));
    EXPECT_EQ(keybind_preset_binding(2, 10), (KeyBinding{553, false, true, false}));
    EXPECT_EQ(keybind_preset_binding(2, 11), (KeyBinding{512, false, false, false}));
}

// Default bindings hold no conflicts. A conflict is reported from either side, each giving the
// other action's index.
TEST(KeyBindings, Conflicts) {
    AppSettings settings;
    for (int32_t a = 0; a < KEY_ACTION_COUNT; ++a) EXPECT_EQ(find_keybind_conflict(settings, a), -1) << a;
    // Action 6 holds plain S by default, so moving action 4 onto S makes the pair collide.
    settings.keybinds[4] = {kKeyS, false, false, false};  // grab on S
    EXPECT_EQ(find_keybind_conflict(settings, 4), 6);
    EXPECT_EQ(find_keybind_conflict(settings, 6), 4);
    settings.apply_keybind_preset(0);
    // After preset 0, Ctrl+S is action 16's key, so scale on Ctrl+S collides with it in both
    // directions.
    settings.keybinds[6] = {kKeyS, true, false, false};  // scale on Ctrl+S
    EXPECT_EQ(find_keybind_conflict(settings, 6), 16);
    EXPECT_EQ(find_keybind_conflict(settings, 16), 6);
    EXPECT_EQ(find_keybind_conflict(settings, -1), -1);
    EXPECT_EQ(find_keybind_conflict(settings, 23), -1);
    // Both actions cleared to the empty binding would match each other, yet an unbound action
    // reports no conflict.
    settings.keybinds[0] = {};
    settings.keybinds[1] = {};
    EXPECT_EQ(find_keybind_conflict(settings, 0), -1);  // unbound never conflicts
}

// Modifiers print in the order Ctrl, Shift, Alt. Code 0 reads "Unbound" with its modifiers
// dropped, and a code without a name reads "Unknown" but keeps them.
TEST(KeyBindings, DisplayText) {
    const struct { KeyBinding binding; const char* text; } cases[] = {
        {{kKeyComma, true, false, false}, "Ctrl+Comma"},
        {{kKeyLeftArrow, false, true, false}, "Shift+LeftArrow"},
        {{kKeyKeypad5, false, false, false}, "Keypad5"},
        {{kKeyH, true, true, true}, "Ctrl+Shift+Alt+H"},
        {{0, true, false, false}, "Unbound"},
        {{100, false, false, false}, "Unknown"},
        {{511, false, false, true}, "Alt+Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(keybind_display_text(c.binding), c.text);
}

// A binding matches only when the held modifiers equal its own: an extra Shift on S or on Ctrl+S
// matches neither, and Super stands in for Ctrl. With hide unbound, H presses nothing.
TEST(KeyBindings, PressedTestNeedsExactModifiers) {
    testing_support::ImGuiHeadless ui;
    AppSettings settings;
    settings.keybinds[6] = {kKeyS, false, false, false};   // scale: S
    settings.keybinds[16] = {kKeyS, true, false, false};   // save_file: Ctrl+S
    settings.keybinds[3] = {kKeyLeftArrow, false, true, false};  // reset_sim: Shift+Left
    settings.keybinds[9] = {};                              // hide_obj unbound
    const struct {
        const char* what;
        std::vector<int> held;  // modifiers held
        int key;
        std::vector<int32_t> pressed;
    } cases[] = {
        {"plain S", {}, kKeyS, {6}},
        {"ctrl S", {kKeyModCtrl}, kKeyS, {16}},
        {"super counts as ctrl", {kKeyModSuper}, kKeyS, {16}},
        {"shift S matches nothing", {kKeyModShift}, kKeyS, {}},
        {"ctrl shift S matches nothing", {kKeyModCtrl, kKeyModShift}, kKeyS, {}},
        {"shift left", {kKeyModShift}, kKeyLeftArrow, {3}},
        {"left alone is step back", {}, kKeyLeftArrow, {1}},
        {"H with hide unbound", {}, kKeyH, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the keys of the previous case, or a held modifier would carry over and change
        // which binding matches.
        key_state_reset();
        for (int m : c.held) key_state_set(m, true);
        key_state_set(c.key, true);
        // The pressed state is taken from the frame, so the keys set above count only once a frame
        // has run.
        ui.frame([] {});
        for (int32_t a = 0; a < KEY_ACTION_COUNT; ++a) {
            const bool expected = std::find(c.pressed.begin(), c.pressed.end(), a) != c.pressed.end();
            EXPECT_EQ(settings.is_action_pressed(a), expected) << keybind_action_id(a);
        }
        // Indices outside the action range never read as pressed.
        EXPECT_FALSE(settings.is_action_pressed(-1));
        EXPECT_FALSE(settings.is_action_pressed(23));
    }
    // Held: pressed again only after the repeat delay (repeat is on).
    key_state_reset();
    key_state_set(kKeyS, true);
    ui.frame([] {});
    EXPECT_TRUE(settings.is_action_pressed(6));
    ui.frame([] {});
    EXPECT_FALSE(settings.is_action_pressed(6));
    bool repeated = false;
    for (int i = 0; i < 30 && !repeated; ++i) {
        ui.frame([] {});
        repeated = settings.is_action_pressed(6);
    }
    EXPECT_TRUE(repeated);
}

}  // namespace
}  // namespace qh::ui
