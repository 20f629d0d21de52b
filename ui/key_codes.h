#pragma once
// Named keys in Dear ImGui's newer numbering (512 Tab .. 666 ModSuper), which the
// settings file stores for key bindings, with our own key state.
//
// The installed Dear ImGui (1.86) numbers its keys 0..21 and indexes its key
// array by SDL scancode, so the stored codes cannot be handed to it. This file
// keeps one table of the 155 named keys {code, name, SDL scancode, SDL key code}
// and a process-wide key state indexed by code, filled from SDL events (or
// injected by tests) and advanced once per frame.
//
// Key presses and releases, typed text, the mouse (its moves, buttons, wheel and
// leaving the window) and focus changes wait in a queue until a frame takes
// them, and that frame hands them on to our key state and to Dear ImGui's io
// (its key array, modifier flags, typed characters, mouse position, buttons and
// wheel, and focus) in the order they happened. A frame takes events until one
// must wait for the next frame: a second change of a key or button, a key change
// after typed text, a key change or text after a button change, a pointer move
// after a change, and a button change after a pointer move. A tap or click
// shorter than a frame is then down for one frame and up the next, a click acts
// where it was made, and keys and typed text keep their order at any frame rate.
// Dear ImGui 1.86 samples its input once per frame, so it must not see those
// events earlier.
//
// Keys follow the keyboard layout: an SDL key event maps through its key code
// first (so Ctrl+Z is the key printed Z on a German keyboard as well), and only
// keys without a key code of their own (punctuation that differs per layout,
// Oem102) fall back to the table's scancode.
//
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

union SDL_Event;

namespace qh::ui {

// The named keys. Values are stored in settings files: never renumber.
enum NamedKey : int {
    kKeyNone = 0,
    kKeyTab = 512,
    kKeyLeftArrow, kKeyRightArrow, kKeyUpArrow, kKeyDownArrow,
    kKeyPageUp, kKeyPageDown, kKeyHome, kKeyEnd, kKeyInsert, kKeyDelete, kKeyBackspace,
    kKeySpace, kKeyEnter, kKeyEscape,
    kKeyLeftCtrl, kKeyLeftShift, kKeyLeftAlt, kKeyLeftSuper,
    kKeyRightCtrl, kKeyRightShift, kKeyRightAlt, kKeyRightSuper,
    kKeyMenu,
    kKey0, kKey1, kKey2, kKey3, kKey4, kKey5, kKey6, kKey7, kKey8, kKey9,
    kKeyA, kKeyB, kKeyC, kKeyD, kKeyE, kKeyF, kKeyG, kKeyH, kKeyI, kKeyJ, kKeyK, kKeyL, kKeyM,
    kKeyN, kKeyO, kKeyP, kKeyQ, kKeyR, kKeyS, kKeyT, kKeyU, kKeyV, kKeyW, kKeyX, kKeyY, kKeyZ,
    kKeyF1, kKeyF2, kKeyF3, kKeyF4, kKeyF5, kKeyF6, kKeyF7, kKeyF8, kKeyF9, kKeyF10, kKeyF11, kKeyF12,
    kKeyF13, kKeyF14, kKeyF15, kKeyF16, kKeyF17, kKeyF18, kKeyF19, kKeyF20, kKeyF21, kKeyF22, kKeyF23, kKeyF24,
    kKeyApostrophe, kKeyComma, kKeyMinus, kKeyPeriod, kKeySlash, kKeySemicolon, kKeyEqual,
    kKeyLeftBracket, kKeyBackslash, kKeyRightBracket, kKeyGraveAccent,
    kKeyCapsLock, kKeyScrollLock, kKeyNumLock, kKeyPrintScreen, kKeyPause,
    kKeyKeypad0, kKeyKeypad1, kKeyKeypad2, kKeyKeypad3, kKeyKeypad4,
    kKeyKeypad5, kKeyKeypad6, kKeyKeypad7, kKeyKeypad8, kKeyKeypad9,
    kKeyKeypadDecimal, kKeyKeypadDivide, kKeyKeypadMultiply, kKeyKeypadSubtract, kKeyKeypadAdd,
    kKeyKeypadEnter, kKeyKeypadEqual,
    kKeyAppBack, kKeyAppForward, kKeyOem102,
    kKeyGamepadStart, kKeyGamepadBack,
    kKeyGamepadFaceLeft, kKeyGamepadFaceRight, kKeyGamepadFaceUp, kKeyGamepadFaceDown,
    kKeyGamepadDpadLeft, kKeyGamepadDpadRight, kKeyGamepadDpadUp, kKeyGamepadDpadDown,
    kKeyGamepadL1, kKeyGamepadR1, kKeyGamepadL2, kKeyGamepadR2, kKeyGamepadL3, kKeyGamepadR3,
    kKeyGamepadLStickLeft, kKeyGamepadLStickRight, kKeyGamepadLStickUp, kKeyGamepadLStickDown,
    kKeyGamepadRStickLeft, kKeyGamepadRStickRight, kKeyGamepadRStickUp, kKeyGamepadRStickDown,
    // Pseudo-keys: mouse buttons, wheel axes and the held modifiers.
    kKeyMouseLeft, kKeyMouseRight, kKeyMouseMiddle, kKeyMouseX1, kKeyMouseX2,
    kKeyMouseWheelX, kKeyMouseWheelY,
    kKeyModCtrl, kKeyModShift, kKeyModAlt, kKeyModSuper,
};

constexpr int kNamedKeyFirst = kKeyTab;
constexpr int kNamedKeyLast = kKeyModSuper;
constexpr int kNamedKeyCount = kNamedKeyLast - kNamedKeyFirst + 1;
static_assert(kNamedKeyLast == 666 && kNamedKeyCount == 155);

struct NamedKeyInfo {
    int code;             // kKeyTab .. kKeyModSuper
    const char* name;     // "Tab", "LeftArrow", "A", "Keypad5", "GamepadL1", "ModCtrl", ...
    int scancode;         // SDL_Scancode of the key on a US layout; 0 when it has none
    int32_t sdl_keycode;  // SDL_Keycode that means this key on any layout; 0 when none
};

// The 155 rows in code order.
const NamedKeyInfo* named_key_table();

inline bool is_named_key(int code) { return code >= kNamedKeyFirst && code <= kNamedKeyLast; }

// "None" for 0, "Unknown" for any code that is not a named key.
const char* key_name(int code);
// The key's SDL scancode, 0 (SDL_SCANCODE_UNKNOWN) when it has none.
int key_scancode(int code);
// The named key whose scancode this is, kKeyNone when none is.
int key_from_scancode(int scancode);
// The named key of an SDL key event: by key code, else by scancode; kKeyNone
// when neither is known.
int key_from_sdl(int32_t sdl_keycode, int scancode);

// --- Key state ------------------------------------------------------------------

// Every key up, no time held, no event waiting.
void key_state_reset();
// Sets one key down or up at once; codes that are not named keys are ignored.
void key_state_set(int code, bool down);
// Queues keyboard, typed-text, mouse and focus events for the next frame (a lost
// focus releases every key and button; the pointer leaving the window counts as
// a move off it unless a button is held) and says true; false for every other
// event, which the platform gives to Dear ImGui's backend.
bool key_state_process_event(const SDL_Event& event);
// Takes this frame's share of the queued events, then advances the held times
// by dt seconds; call once per frame before ImGui::NewFrame and any query, as
// Dear ImGui's NewFrame does with its own keys.
void key_state_new_frame(float dt);
// The next `frames` frames take no queued events, for a window that moves the
// keyboard focus: a text field drawn this frame takes typing only from the frame
// after next, and one that just let go still counts as wanting text in the next
// frame, when it would swallow a shortcut. What is typed meanwhile waits.
void key_state_hold_events(int frames);
// Events still waiting for a frame.
int key_state_queued_events();
// The typed texts this frame took, in order, one per text event.
const std::vector<std::string>& key_state_frame_texts();

bool is_key_down(int code);
// Pressed this frame; with repeat, also every repeat interval once the key has
// been held for the repeat delay (Dear ImGui's io.KeyRepeatDelay and
// io.KeyRepeatRate, 0.275 s and 0.05 s by default).
bool is_key_pressed(int code, bool repeat = true);

}  // namespace qh::ui
