#pragma once
// The rules behind the preferences modal, apart from its widgets: the frame-rate
// cap's combo items, the key capture of the key-binding tab, and the
// colour-blind switch that also picks the heat-map palette.

#include <array>
#include <cstdint>

#include "app/key_bindings.h"
#include "ui/theme.h"

namespace qh::ui {

// The caps the "Frame Rate Cap" combo offers, in item order ("Uncapped" first).
inline constexpr std::array<int32_t, 5> kFpsCapValues = {0, 30, 60, 120, 144};
// The item showing a stored cap: its own, or "Uncapped" for a value the combo
// does not list (which stays stored until another item is chosen).
int fps_cap_item(int32_t fps_cap);

// Keys that can be bound: the named keys from Tab on, without the eight
// modifier keys and the mouse and modifier pseudo-keys.
bool is_bindable_key(int code);

// What a frame of key capture found.
struct KeyCapture {
    enum Outcome { waiting, cancelled, bound } outcome = waiting;
    KeyBinding binding;  // for `bound`
};
// Reads this frame's key state: Escape cancels; else the first bindable key
// pressed (with key repeat) becomes a binding with the held modifiers, Super
// counting as Ctrl.
KeyCapture poll_key_capture();

// The colour-blind mode clamped to 0..3; any adapted palette also switches the
// diagnostic heat map to Okabe-Ito.
void set_colorblind_mode(UiStyleOptions& style, int32_t mode);

}  // namespace qh::ui
