#include "ui/key_codes.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <deque>
#include <optional>
#include <unordered_map>

namespace qh::ui {
namespace {

// {code, name, US scancode, layout key code}. Letters, digits and punctuation
// carry the character SDL reports for them; the other keys' SDL key codes are
// derived from their scancodes and mean the same key on every layout. Oem102 (the
// extra key left of Z on ISO keyboards) has no key code of its own, and gamepad
// buttons, mouse buttons, wheel axes and modifiers have neither.
constexpr NamedKeyInfo kNamedKeys[kNamedKeyCount] = {
    {512, "Tab", SDL_SCANCODE_TAB, SDLK_TAB},
    {513, "LeftArrow", SDL_SCANCODE_LEFT, SDLK_LEFT},
    {514, "RightArrow", SDL_SCANCODE_RIGHT, SDLK_RIGHT},
    {515, "UpArrow", SDL_SCANCODE_UP, SDLK_UP},
    {516, "DownArrow", SDL_SCANCODE_DOWN, SDLK_DOWN},
    {517, "PageUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP},
    {518, "PageDown", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN},
    {519, "Home", SDL_SCANCODE_HOME, SDLK_HOME},
    {520, "End", SDL_SCANCODE_END, SDLK_END},
    {521, "Insert", SDL_SCANCODE_INSERT, SDLK_INSERT},
    {522, "Delete", SDL_SCANCODE_DELETE, SDLK_DELETE},
    {523, "Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE},
    {524, "Space", SDL_SCANCODE_SPACE, SDLK_SPACE},
    {525, "Enter", SDL_SCANCODE_RETURN, SDLK_RETURN},
    {526, "Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE},
    {527, "LeftCtrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL},
    {528, "LeftShift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT},
    {529, "LeftAlt", SDL_SCANCODE_LALT, SDLK_LALT},
    {530, "LeftSuper", SDL_SCANCODE_LGUI, SDLK_LGUI},
    {531, "RightCtrl", SDL_SCANCODE_RCTRL, SDLK_RCTRL},
    {532, "RightShift", SDL_SCANCODE_RSHIFT, SDLK_RSHIFT},
    {533, "RightAlt", SDL_SCANCODE_RALT, SDLK_RALT},
    {534, "RightSuper", SDL_SCANCODE_RGUI, SDLK_RGUI},
    {535, "Menu", SDL_SCANCODE_APPLICATION, SDLK_APPLICATION},
    {536, "0", SDL_SCANCODE_0, SDLK_0},
    {537, "1", SDL_SCANCODE_1, SDLK_1},
    {538, "2", SDL_SCANCODE_2, SDLK_2},
    {539, "3", SDL_SCANCODE_3, SDLK_3},
    {540, "4", SDL_SCANCODE_4, SDLK_4},
    {541, "5", SDL_SCANCODE_5, SDLK_5},
    {542, "6", SDL_SCANCODE_6, SDLK_6},
    {543, "7", SDL_SCANCODE_7, SDLK_7},
    {544, "8", SDL_SCANCODE_8, SDLK_8},
    {545, "9", SDL_SCANCODE_9, SDLK_9},
    {546, "A", SDL_SCANCODE_A, SDLK_a},
    {547, "B", SDL_SCANCODE_B, SDLK_b},
    {548, "C", SDL_SCANCODE_C, SDLK_c},
    {549, "D", SDL_SCANCODE_D, SDLK_d},
    {550, "E", SDL_SCANCODE_E, SDLK_e},
    {551, "F", SDL_SCANCODE_F, SDLK_f},
    {552, "G", SDL_SCANCODE_G, SDLK_g},
    {553, "H", SDL_SCANCODE_H, SDLK_h},
    {554, "I", SDL_SCANCODE_I, SDLK_i},
    {555, "J", SDL_SCANCODE_J, SDLK_j},
    {556, "K", SDL_SCANCODE_K, SDLK_k},
    {557, "L", SDL_SCANCODE_L, SDLK_l},
    {558, "M", SDL_SCANCODE_M, SDLK_m},
    {559, "N", SDL_SCANCODE_N, SDLK_n},
    {560, "O", SDL_SCANCODE_O, SDLK_o},
    {561, "P", SDL_SCANCODE_P, SDLK_p},
    {562, "Q", SDL_SCANCODE_Q, SDLK_q},
    {563, "R", SDL_SCANCODE_R, SDLK_r},
    {564, "S", SDL_SCANCODE_S, SDLK_s},
    {565, "T", SDL_SCANCODE_T, SDLK_t},
    {566, "U", SDL_SCANCODE_U, SDLK_u},
    {567, "V", SDL_SCANCODE_V, SDLK_v},
    {568, "W", SDL_SCANCODE_W, SDLK_w},
    {569, "X", SDL_SCANCODE_X, SDLK_x},
    {570, "Y", SDL_SCANCODE_Y, SDLK_y},
    {571, "Z", SDL_SCANCODE_Z, SDLK_z},
    {572, "F1", SDL_SCANCODE_F1, SDLK_F1},
    {573, "F2", SDL_SCANCODE_F2, SDLK_F2},
    {574, "F3", SDL_SCANCODE_F3, SDLK_F3},
    {575, "F4", SDL_SCANCODE_F4, SDLK_F4},
    {576, "F5", SDL_SCANCODE_F5, SDLK_F5},
    {577, "F6", SDL_SCANCODE_F6, SDLK_F6},
    {578, "F7", SDL_SCANCODE_F7, SDLK_F7},
    {579, "F8", SDL_SCANCODE_F8, SDLK_F8},
    {580, "F9", SDL_SCANCODE_F9, SDLK_F9},
    {581, "F10", SDL_SCANCODE_F10, SDLK_F10},
    {582, "F11", SDL_SCANCODE_F11, SDLK_F11},
    {583, "F12", SDL_SCANCODE_F12, SDLK_F12},
    {584, "F13", SDL_SCANCODE_F13, SDLK_F13},
    {585, "F14", SDL_SCANCODE_F14, SDLK_F14},
    {586, "F15", SDL_SCANCODE_F15, SDLK_F15},
    {587, "F16", SDL_SCANCODE_F16, SDLK_F16},
    {588, "F17", SDL_SCANCODE_F17, SDLK_F17},
    {589, "F18", SDL_SCANCODE_F18, SDLK_F18},
    {590, "F19", SDL_SCANCODE_F19, SDLK_F19},
    {591, "F20", SDL_SCANCODE_F20, SDLK_F20},
    {592, "F21", SDL_SCANCODE_F21, SDLK_F21},
    {593, "F22", SDL_SCANCODE_F22, SDLK_F22},
    {594, "F23", SDL_SCANCODE_F23, SDLK_F23},
    {595, "F24", SDL_SCANCODE_F24, SDLK_F24},
    {596, "Apostrophe", SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE},
    {597, "Comma", SDL_SCANCODE_COMMA, SDLK_COMMA},
    {598, "Minus", SDL_SCANCODE_MINUS, SDLK_MINUS},
    {599, "Period", SDL_SCANCODE_PERIOD, SDLK_PERIOD},
    {600, "Slash", SDL_SCANCODE_SLASH, SDLK_SLASH},
    {601, "Semicolon", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON},
    {602, "Equal", SDL_SCANCODE_EQUALS, SDLK_EQUALS},
    {603, "LeftBracket", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET},
    {604, "Backslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH},
    {605, "RightBracket", SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET},
    {606, "GraveAccent", SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE},
    {607, "CapsLock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK},
    {608, "ScrollLock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK},
    {609, "NumLock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR},
    {610, "PrintScreen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN},
    {611, "Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE},
    {612, "Keypad0", SDL_SCANCODE_KP_0, SDLK_KP_0},
    {613, "Keypad1", SDL_SCANCODE_KP_1, SDLK_KP_1},
    {614, "Keypad2", SDL_SCANCODE_KP_2, SDLK_KP_2},
    {615, "Keypad3", SDL_SCANCODE_KP_3, SDLK_KP_3},
    {616, "Keypad4", SDL_SCANCODE_KP_4, SDLK_KP_4},
    {617, "Keypad5", SDL_SCANCODE_KP_5, SDLK_KP_5},
    {618, "Keypad6", SDL_SCANCODE_KP_6, SDLK_KP_6},
    {619, "Keypad7", SDL_SCANCODE_KP_7, SDLK_KP_7},
    {620, "Keypad8", SDL_SCANCODE_KP_8, SDLK_KP_8},
    {621, "Keypad9", SDL_SCANCODE_KP_9, SDLK_KP_9},
    {622, "KeypadDecimal", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD},
    {623, "KeypadDivide", SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE},
    {624, "KeypadMultiply", SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY},
    {625, "KeypadSubtract", SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS},
    {626, "KeypadAdd", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS},
    {627, "KeypadEnter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER},
    {628, "KeypadEqual", SDL_SCANCODE_KP_EQUALS, SDLK_KP_EQUALS},
    {629, "AppBack", SDL_SCANCODE_AC_BACK, SDLK_AC_BACK},
    {630, "AppForward", SDL_SCANCODE_AC_FORWARD, SDLK_AC_FORWARD},
    {631, "Oem102", SDL_SCANCODE_NONUSBACKSLASH, 0},
    {632, "GamepadStart", 0, 0},
    {633, "GamepadBack", 0, 0},
    {634, "GamepadFaceLeft", 0, 0},
    {635, "GamepadFaceRight", 0, 0},
    {636, "GamepadFaceUp", 0, 0},
    {637, "GamepadFaceDown", 0, 0},
    {638, "GamepadDpadLeft", 0, 0},
    {639, "GamepadDpadRight", 0, 0},
    {640, "GamepadDpadUp", 0, 0},
    {641, "GamepadDpadDown", 0, 0},
    {642, "GamepadL1", 0, 0},
    {643, "GamepadR1", 0, 0},
    {644, "GamepadL2", 0, 0},
    {645, "GamepadR2", 0, 0},
    {646, "GamepadL3", 0, 0},
    {647, "GamepadR3", 0, 0},
    {648, "GamepadLStickLeft", 0, 0},
    {649, "GamepadLStickRight", 0, 0},
    {650, "GamepadLStickUp", 0, 0},
    {651, "GamepadLStickDown", 0, 0},
    {652, "GamepadRStickLeft", 0, 0},
    {653, "GamepadRStickRight", 0, 0},
    {654, "GamepadRStickUp", 0, 0},
    {655, "GamepadRStickDown", 0, 0},
    {656, "MouseLeft", 0, 0},
    {657, "MouseRight", 0, 0},
    {658, "MouseMiddle", 0, 0},
    {659, "MouseX1", 0, 0},
    {660, "MouseX2", 0, 0},
    {661, "MouseWheelX", 0, 0},
    {662, "MouseWheelY", 0, 0},
    {663, "ModCtrl", 0, 0},
    {664, "ModShift", 0, 0},
    {665, "ModAlt", 0, 0},
    {666, "ModSuper", 0, 0},
};

constexpr bool table_in_code_order() {
    for (int i = 0; i < kNamedKeyCount; ++i) {
        if (kNamedKeys[i].code != kNamedKeyFirst + i) return false;
    }
    return true;
}
static_assert(table_in_code_order());

const NamedKeyInfo& info(int code) { return kNamedKeys[code - kNamedKeyFirst]; }

struct Lookups {
    std::unordered_map<int32_t, int> by_keycode;
    std::unordered_map<int, int> by_scancode;
    Lookups() {
        for (const NamedKeyInfo& key : kNamedKeys) {
            if (key.sdl_keycode != 0) by_keycode.emplace(key.sdl_keycode, key.code);
            if (key.scancode != 0) by_scancode.emplace(key.scancode, key.code);
        }
    }
};

const Lookups& lookups() {
    static const Lookups maps;
    return maps;
}

// --- Key state --------------------------------------------------------------------

// Held time per key as Dear ImGui keeps it: -1 while up, 0 on the frame the key
// went down, growing by dt each later frame.
struct KeyState {
    std::array<bool, kNamedKeyCount> down{};
    std::array<float, kNamedKeyCount> duration{};
    float dt = 1.0f / 60.0f;
    std::deque<SDL_Event> queued;
    std::vector<std::string> frame_texts;
    int held_frames = 0;
    KeyState() { duration.fill(-1.0f); }
};

KeyState& state() {
    static KeyState keys;
    return keys;
}

// A program that never runs a frame still takes events: past this many waiting
// the oldest are dropped rather than kept without bound.
constexpr size_t kQueuedEventLimit = 4096;

// How many repeats fall into (t0, t1] for a key held since time 0: 1 on the
// press itself, then one every `rate` seconds after `delay`.
int repeat_count(float t0, float t1, float delay, float rate) {
    if (t1 == 0.0f) return 1;
    if (t0 >= t1) return 0;
    if (rate <= 0.0f) return (t0 < delay) && (t1 >= delay) ? 1 : 0;
    const int count_t0 = (t0 < delay) ? -1 : static_cast<int>((t0 - delay) / rate);
    const int count_t1 = (t1 < delay) ? -1 : static_cast<int>((t1 - delay) / rate);
    return count_t1 - count_t0;
}

void set_mod_keys(uint16_t mod) {
    key_state_set(kKeyModCtrl, (mod & KMOD_CTRL) != 0);
    key_state_set(kKeyModShift, (mod & KMOD_SHIFT) != 0);
    key_state_set(kKeyModAlt, (mod & KMOD_ALT) != 0);
    key_state_set(kKeyModSuper, (mod & KMOD_GUI) != 0);
}

int mouse_button_key(uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return kKeyMouseLeft;
        case SDL_BUTTON_RIGHT: return kKeyMouseRight;
        case SDL_BUTTON_MIDDLE: return kKeyMouseMiddle;
        case SDL_BUTTON_X1: return kKeyMouseX1;
        case SDL_BUTTON_X2: return kKeyMouseX2;
        default: return kKeyNone;
    }
}

}  // namespace

const NamedKeyInfo* named_key_table() { return kNamedKeys; }

const char* key_name(int code) {
    if (code == kKeyNone) return "None";
    return is_named_key(code) ? info(code).name : "Unknown";
}

int key_scancode(int code) { return is_named_key(code) ? info(code).scancode : 0; }

int key_from_scancode(int scancode) {
    if (scancode == 0) return kKeyNone;
    const auto& map = lookups().by_scancode;
    const auto it = map.find(scancode);
    return it == map.end() ? kKeyNone : it->second;
}

int key_from_sdl(int32_t sdl_keycode, int scancode) {
    if (sdl_keycode != 0) {
        const auto& map = lookups().by_keycode;
        const auto it = map.find(sdl_keycode);
        if (it != map.end()) return it->second;
    }
    return key_from_scancode(scancode);
}

void key_state_reset() { state() = KeyState{}; }

void key_state_set(int code, bool down) {
    if (is_named_key(code)) state().down[code - kNamedKeyFirst] = down;
}

namespace {

bool is_focus_change(const SDL_Event& event) {
    return event.type == SDL_WINDOWEVENT &&
           (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST || event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
}

bool is_pointer_leave(const SDL_Event& event) {
    return event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_LEAVE;
}

// The events a frame hands on: all of them reach our key state or Dear ImGui's
// io only when a frame takes them.
bool is_queued(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            return true;
        default:
            return is_focus_change(event) || is_pointer_leave(event);
    }
}

// Dear ImGui 1.86's key array, indexed by scancode; null without a context or
// for a scancode outside it.
bool* imgui_key_slot(int scancode) {
    if (!ImGui::GetCurrentContext()) return nullptr;
    ImGuiIO& io = ImGui::GetIO();
    return scancode > 0 && scancode < IM_ARRAYSIZE(io.KeysDown) ? &io.KeysDown[scancode] : nullptr;
}

// Dear ImGui's state of a mouse button (its left, right and middle, as its SDL
// backend feeds them); null without a context or for the other buttons.
bool* imgui_mouse_slot(uint8_t sdl_button) {
    if (!ImGui::GetCurrentContext()) return nullptr;
    ImGuiIO& io = ImGui::GetIO();
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return &io.MouseDown[ImGuiMouseButton_Left];
        case SDL_BUTTON_RIGHT: return &io.MouseDown[ImGuiMouseButton_Right];
        case SDL_BUTTON_MIDDLE: return &io.MouseDown[ImGuiMouseButton_Middle];
        default: return nullptr;
    }
}

// Where the pointer is off the window, as Dear ImGui marks it.
const ImVec2 kPointerAway(-FLT_MAX, -FLT_MAX);

// One key, button or focus change, as the key state and Dear ImGui see it.
struct Change {
    int code = kKeyNone;      // the named key, kKeyNone when none
    int scancode = 0;         // keys only
    uint8_t sdl_button = 0;   // mouse buttons only
    bool down = false;
};

Change change_of(const SDL_Event& event) {
    Change change;
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        change.code = key_from_sdl(event.key.keysym.sym, event.key.keysym.scancode);
        change.scancode = event.key.keysym.scancode;
        change.down = event.type == SDL_KEYDOWN;
    } else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
        change.code = mouse_button_key(event.button.button);
        change.sdl_button = event.button.button;
        change.down = event.type == SDL_MOUSEBUTTONDOWN;
    }
    return change;
}

// True when the change sets a key or button to what it is not (a key repeat
// changes nothing).
bool changes_a_key(const Change& change) {
    if (is_key_down(change.code) != change.down && is_named_key(change.code)) return true;
    const bool* slot = change.sdl_button != 0 ? imgui_mouse_slot(change.sdl_button) : imgui_key_slot(change.scancode);
    return slot != nullptr && *slot != change.down;
}

bool any_mouse_button_down() {
    for (int code : {kKeyMouseLeft, kKeyMouseRight, kKeyMouseMiddle, kKeyMouseX1, kKeyMouseX2}) {
        if (is_key_down(code)) return true;
    }
    if (!ImGui::GetCurrentContext()) return false;
    for (const bool down : ImGui::GetIO().MouseDown) {
        if (down) return true;
    }
    return false;
}

// Where a pointer event puts the pointer, or nothing when it does not move it: a
// motion to where Dear ImGui has it already, a leave while a button is held (the
// window still follows a drag outside it), or no context to move it in.
std::optional<ImVec2> pointer_target(const SDL_Event& event) {
    if (!ImGui::GetCurrentContext()) return std::nullopt;
    ImVec2 target;
    if (event.type == SDL_MOUSEMOTION) {
        target = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
    } else if (is_pointer_leave(event) && !any_mouse_button_down()) {
        target = kPointerAway;
    } else {
        return std::nullopt;
    }
    const ImVec2 now = ImGui::GetIO().MousePos;
    if (now.x == target.x && now.y == target.y) return std::nullopt;
    return target;
}

void apply(const SDL_Event& event) {
    KeyState& keys = state();
    const bool imgui = ImGui::GetCurrentContext() != nullptr;
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const Change change = change_of(event);
            key_state_set(change.code, change.down);
            const uint16_t mod = event.key.keysym.mod;
            set_mod_keys(mod);
            if (bool* slot = imgui_key_slot(change.scancode)) *slot = change.down;
            if (imgui) {
                // The modifiers as they were when the key moved, not as they are now:
                // the event may be taken frames later.
                ImGuiIO& io = ImGui::GetIO();
                io.KeyCtrl = (mod & KMOD_CTRL) != 0;
                io.KeyShift = (mod & KMOD_SHIFT) != 0;
                io.KeyAlt = (mod & KMOD_ALT) != 0;
                io.KeySuper = (mod & KMOD_GUI) != 0;
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const Change change = change_of(event);
            key_state_set(change.code, change.down);
            if (bool* slot = imgui_mouse_slot(change.sdl_button)) *slot = change.down;
            break;
        }
        case SDL_MOUSEMOTION:
            if (const std::optional<ImVec2> target = pointer_target(event)) ImGui::GetIO().MousePos = *target;
            break;
        case SDL_MOUSEWHEEL:
            // One step per event whatever its size, as Dear ImGui's SDL backend counts them.
            if (imgui) {
                ImGuiIO& io = ImGui::GetIO();
                io.MouseWheelH += event.wheel.x > 0 ? 1.0f : (event.wheel.x < 0 ? -1.0f : 0.0f);
                io.MouseWheel += event.wheel.y > 0 ? 1.0f : (event.wheel.y < 0 ? -1.0f : 0.0f);
            }
            break;
        case SDL_TEXTINPUT:
            keys.frame_texts.emplace_back(event.text.text);
            if (imgui) ImGui::GetIO().AddInputCharactersUTF8(event.text.text);
            break;
        case SDL_WINDOWEVENT:
            if (is_pointer_leave(event)) {
                if (const std::optional<ImVec2> target = pointer_target(event)) ImGui::GetIO().MousePos = *target;
                break;
            }
            // Keys and buttons released while another window had the focus never
            // send their key-up here: forget them all (Dear ImGui does the same for
            // its keys), so that none stays held.
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                keys.down.fill(false);
                if (imgui) {
                    for (bool& down : ImGui::GetIO().MouseDown) down = false;
                }
            }
            if (imgui) ImGui::GetIO().AddFocusEvent(event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
            break;
        default:
            break;
    }
}

// What one frame has taken so far, for the rules of take_frame_events.
struct FrameTaken {
    std::vector<Change> changed;  // keys and buttons
    bool button_changed = false;
    bool text = false;
    bool moved = false;
    bool wheeled = false;

    bool changed_before(const Change& change) const {
        return std::any_of(changed.begin(), changed.end(), [&](const Change& earlier) {
            return (change.code != kKeyNone && earlier.code == change.code) ||
                   (change.scancode != 0 && earlier.scancode == change.scancode) ||
                   (change.sdl_button != 0 && earlier.sdl_button == change.sdl_button);
        });
    }
};

// Whether the frame takes this event after what it took already; records it
// when it does. Dear ImGui 1.86 sees a frame's input all at once, so events that
// must not meet in one frame wait for the next:
// - a key or button changes once per frame, and not after typed text;
// - a key changes, and text is typed, only in a frame after a button change
//   (a digit typed after Ctrl+click reaches the field the click opened, and a
//   Ctrl let go after the click does not undo it);
// - the pointer moves only in a frame after any change, typed text or wheel
//   step, so a button acts where it went down or up;
// - a button changes only in a frame after the pointer moved: 1.86 decides what
//   lies under the pointer from the frame before, and a press that arrived with
//   the move onto a tab or item would miss it;
// - the wheel turns where the pointer was, apart from moves and button changes;
// - focus changes in a frame of its own (losing it releases every key).
bool take(FrameTaken& frame, const SDL_Event& event) {
    if (is_focus_change(event)) return frame.changed.empty() && !frame.text;
    if (event.type == SDL_TEXTINPUT) {
        if (frame.button_changed || frame.moved || frame.wheeled) return false;
        frame.text = true;
        return true;
    }
    if (event.type == SDL_MOUSEMOTION || is_pointer_leave(event)) {
        if (!pointer_target(event)) return true;
        if (!frame.changed.empty() || frame.text || frame.wheeled) return false;
        frame.moved = true;
        return true;
    }
    if (event.type == SDL_MOUSEWHEEL) {
        if (event.wheel.x == 0 && event.wheel.y == 0) return true;
        if (frame.moved || frame.button_changed) return false;
        frame.wheeled = true;
        return true;
    }
    const Change change = change_of(event);
    if (!changes_a_key(change)) return true;
    const bool button = change.sdl_button != 0;
    if (frame.changed_before(change) || frame.text) return false;
    if (button && (frame.moved || frame.wheeled)) return false;
    if (!button && frame.button_changed) return false;
    frame.changed.push_back(change);
    if (button) frame.button_changed = true;
    return true;
}

// Hands on the queued events up to the first that must wait for the next frame.
void take_frame_events() {
    KeyState& keys = state();
    keys.frame_texts.clear();
    if (keys.held_frames > 0) {
        --keys.held_frames;
        return;
    }
    FrameTaken frame;
    while (!keys.queued.empty()) {
        const SDL_Event& event = keys.queued.front();
        if (!take(frame, event)) break;
        apply(event);
        keys.queued.pop_front();
    }
}

}  // namespace

bool key_state_process_event(const SDL_Event& event) {
    if (!is_queued(event)) return false;
    KeyState& keys = state();
    // Only where the pointer ended matters of motions in a row (a frame takes
    // them together), so a slow frame does not fill the queue with them.
    if (event.type == SDL_MOUSEMOTION && !keys.queued.empty() && keys.queued.back().type == SDL_MOUSEMOTION) {
        keys.queued.back() = event;
        return true;
    }
    if (keys.queued.size() >= kQueuedEventLimit) keys.queued.pop_front();
    keys.queued.push_back(event);
    return true;
}

void key_state_new_frame(float dt) {
    take_frame_events();
    KeyState& keys = state();
    keys.dt = dt;
    for (int i = 0; i < kNamedKeyCount; ++i) {
        float& t = keys.duration[i];
        t = keys.down[i] ? (t < 0.0f ? 0.0f : t + dt) : -1.0f;
    }
}

void key_state_hold_events(int frames) { state().held_frames = std::max(state().held_frames, frames); }

int key_state_queued_events() { return static_cast<int>(state().queued.size()); }

const std::vector<std::string>& key_state_frame_texts() { return state().frame_texts; }

bool is_key_down(int code) { return is_named_key(code) && state().down[code - kNamedKeyFirst]; }

bool is_key_pressed(int code, bool repeat) {
    if (!is_named_key(code)) return false;
    const KeyState& keys = state();
    const float t = keys.duration[code - kNamedKeyFirst];
    if (t == 0.0f) return true;
    // Dear ImGui's defaults when no context is current.
    float delay = 0.275f, rate = 0.050f;
    if (ImGui::GetCurrentContext()) {
        delay = ImGui::GetIO().KeyRepeatDelay;
        rate = ImGui::GetIO().KeyRepeatRate;
    }
    return repeat && t > delay && repeat_count(t - keys.dt, t, delay, rate) > 0;
}

}  // namespace qh::ui
