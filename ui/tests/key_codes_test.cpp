/*
 * Tests the key code layer that turns SDL events into key state and Dear ImGui input. The codes
 * 512 to 666 are pinned numbers with a name table, and each code maps to and from SDL scancodes
 * and keycodes. Events are fed through a headless Dear ImGui harness and sorted onto frames in
 * order, with at most one change per key per frame; pointer events act where they happened, held
 * keys repeat at Dear ImGui's rate, and focus loss releases everything. frame_view and input_view
 * print each frame's state as a string, and frame_views collects them for comparison with expected
 * lists.
 */
#include "ui/key_codes.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <set>
#include <string>
#include <vector>

#include "testing/imgui_headless.h"

namespace qh::ui {
namespace {

// Each pin checks both directions: the named constant still equals its stored number, and key_name
// of that number still gives the expected name. If a constant moved, a saved binding would name a
// different key.
TEST(KeyCodes, StoredCodesKeepTheirNumbers) {
    // Codes that key bindings store in settings files.
    const struct {
        int code;
        int number;
        const char* name;
    } pins[] = {
        {kKeyTab, 512, "Tab"},         {kKeyLeftArrow, 513, "LeftArrow"}, {kKeyRightArrow, 514, "RightArrow"},
        {kKeyHome, 519, "Home"},       {kKeyDelete, 522, "Delete"},       {kKeySpace, 524, "Space"},
        {kKeyLeftCtrl, 527, "LeftCtrl"}, {kKeyRightSuper, 534, "RightSuper"}, {kKey0, 536, "0"},
        {kKey1, 537, "1"},             {kKey5, 541, "5"},                 {kKey9, 545, "9"},
        {kKeyA, 546, "A"},             {kKeyD, 549, "D"},                 {kKeyR, 563, "R"},
        {kKeyS, 564, "S"},             {kKeyZ, 571, "Z"},                 {kKeyF1, 572, "F1"},
        {kKeyF24, 595, "F24"},         {kKeyComma, 597, "Comma"},         {kKeyPeriod, 599, "Period"},
        {kKeyKeypad0, 612, "Keypad0"}, {kKeyKeypad5, 617, "Keypad5"},     {kKeyKeypad9, 621, "Keypad9"},
        {kKeyKeypadDecimal, 622, "KeypadDecimal"}, {kKeyKeypadEnter, 627, "KeypadEnter"},
        {kKeyOem102, 631, "Oem102"},   {kKeyGamepadStart, 632, "GamepadStart"},
        {kKeyGamepadFaceLeft, 634, "GamepadFaceLeft"}, {kKeyGamepadRStickDown, 655, "GamepadRStickDown"},
        {kKeyMouseLeft, 656, "MouseLeft"}, {kKeyMouseWheelY, 662, "MouseWheelY"}, {kKeyModCtrl, 663, "ModCtrl"},
        {kKeyModSuper, 666, "ModSuper"},
    };
    for (const auto& pin : pins) {
        EXPECT_EQ(pin.code, pin.number) << pin.name;
        // key_name is called on the raw number rather than the constant, so the check holds even
        // if the constant and number disagree.
        EXPECT_STREQ(key_name(pin.number), pin.name);
    }
}

TEST(KeyCodes, TableHoldsEveryNamedKeyOnceInOrder) {
    // The table is dense and ordered: the entry at index i has code 512 + i, so code c sits at
    // index c - 512.
    const NamedKeyInfo* table = named_key_table();
    std::set<std::string> names;
    std::set<int> scancodes;
    for (int i = 0; i < kNamedKeyCount; ++i) {
        EXPECT_EQ(table[i].code, 512 + i);
        ASSERT_NE(table[i].name, nullptr);
        EXPECT_TRUE(names.insert(table[i].name).second) << "name twice: " << table[i].name;
        // A scancode of 0 means the entry has no physical key, so zeros may repeat. Any other
        // scancode must be unique so that key_from_scancode has exactly one answer.
        if (table[i].scancode != 0) {
            EXPECT_TRUE(scancodes.insert(table[i].scancode).second) << table[i].name;
        }
    }
    // 155 entries cover the codes 512 through 666, which is why key_name(667) below is Unknown.
    EXPECT_EQ(kNamedKeyCount, 155);
    EXPECT_EQ(names.size(), 155u);
}

TEST(KeyCodes, NamesOutsideTheTable) {
    EXPECT_STREQ(key_name(0), "None");
    // Of the codes below the table, only 0 is "None"; all of 1 to 511 are "Unknown".
    for (int code = 1; code < 512; ++code) ASSERT_STREQ(key_name(code), "Unknown") << code;
    EXPECT_STREQ(key_name(667), "Unknown");
    EXPECT_STREQ(key_name(-1), "Unknown");
    EXPECT_EQ(key_scancode(0), 0);
    // A code past the table, like one below it, has no scancode and yields 0.
    EXPECT_EQ(key_scancode(700), 0);
    EXPECT_EQ(key_from_scancode(0), kKeyNone);
    EXPECT_EQ(key_from_scancode(SDL_SCANCODE_KP_MEMSTORE), kKeyNone);  // a key with no name here
}

TEST(KeyCodes, ScancodeAndKeycodeRoundTrip) {
    const NamedKeyInfo* table = named_key_table();
    // with_scancode should end at 120: of 155 codes, the gamepad keys 632–655 (24) and the mouse
    // 656–662 plus modifiers 663–666 (11) have no scancode.
    int with_scancode = 0;
    for (int i = 0; i < kNamedKeyCount; ++i) {
        const NamedKeyInfo& key = table[i];
        EXPECT_EQ(key_scancode(key.code), key.scancode);
        if (key.scancode != 0) {
            ++with_scancode;
            EXPECT_EQ(key_from_scancode(key.scancode), key.code) << key.name;
        }
        if (key.sdl_keycode != 0) {
            // A scancode of 0 here checks that the SDL keycode alone is enough to find the key.
            EXPECT_EQ(key_from_sdl(key.sdl_keycode, 0), key.code) << key.name;
        }
    }
    // Every keyboard key has a scancode; gamepad, mouse and modifier pseudo-keys do not.
    EXPECT_EQ(with_scancode, 155 - 24 - 11);
    EXPECT_EQ(key_scancode(kKeyA), SDL_SCANCODE_A);
    EXPECT_EQ(key_scancode(kKeyKeypad5), SDL_SCANCODE_KP_5);
    // kKeyOem102 is bound to SDL's non-US backslash scancode.
    EXPECT_EQ(key_scancode(kKeyOem102), SDL_SCANCODE_NONUSBACKSLASH);
    EXPECT_EQ(key_scancode(kKeyGamepadL1), 0);
}

// The event is zero-initialised, so repeat and the other unset fields are 0; the modifier state
// defaults to none.
SDL_Event key_event(bool down, SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    event.key.keysym.mod = mod;
    return event;
}

TEST(KeyCodes, KeysFollowTheKeyboardLayout) {
    testing_support::ImGuiHeadless ui;
    // German QWERTZ: the key printed Z sits where US keyboards have Y.
    ui.sdl_event(key_event(true, SDL_SCANCODE_Y, SDLK_z));
    ui.frame([] {});
    // The key is named by the layout's keycode (SDLK_z), not by its place (SDL_SCANCODE_Y), so Z
    // is down and Y is not.
    EXPECT_TRUE(is_key_down(kKeyZ));
    EXPECT_FALSE(is_key_down(kKeyY));
    // With Ctrl held it is Ctrl+Z, the undo key, whatever the layout.
    ui.sdl_event(key_event(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL));
    ui.frame([] {});
    // The Ctrl key sets both the kKeyModCtrl pseudo-key and Dear ImGui's io.KeyCtrl.
    EXPECT_TRUE(is_key_down(kKeyModCtrl));
    EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
    // Z is released while the modifier state still shows Ctrl; it must still go up.
    ui.sdl_event(key_event(false, SDL_SCANCODE_Y, SDLK_z, KMOD_LCTRL));
    ui.frame([] {});
    EXPECT_FALSE(is_key_down(kKeyZ));
    ui.sdl_event(key_event(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_NONE));
    ui.frame([] {});
    EXPECT_FALSE(is_key_down(kKeyModCtrl));
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);

    // A layout character with no key code of ours ('ö' on the US semicolon key)
    // falls back to the key's place.
    EXPECT_EQ(key_from_sdl(0xF6, SDL_SCANCODE_SEMICOLON), kKeySemicolon);
    // With no keycode at all, the scancode alone still finds the key.
    EXPECT_EQ(key_from_sdl(0, SDL_SCANCODE_NONUSBACKSLASH), kKeyOem102);
    // With neither a keycode nor a scancode known, the result is kKeyNone rather than a guess.
    EXPECT_EQ(key_from_sdl(SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN), kKeyNone);
}

// Losing focus must release every held key and button, both in our key state and in Dear ImGui's
// arrays. Otherwise the window would never see the matching key-up or button-up events.
TEST(KeyCodes, MouseButtonsAndFocusLoss) {
    testing_support::ImGuiHeadless ui;
    ui.sdl_event(key_event(true, SDL_SCANCODE_A, SDLK_a));
    ui.sdl_event(testing_support::ImGuiHeadless::button_event(SDL_BUTTON_RIGHT, true));
    ui.frame([] {});
    EXPECT_TRUE(is_key_down(kKeyMouseRight));
    EXPECT_TRUE(ImGui::GetIO().MouseDown[ImGuiMouseButton_Right]);
    EXPECT_TRUE(is_key_down(kKeyA));
    // Dear ImGui's KeysDown array is indexed here by the SDL scancode.
    EXPECT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_A]);
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    ui.sdl_event(focus);
    ui.frame([] {});
    EXPECT_FALSE(is_key_down(kKeyA));
    EXPECT_FALSE(is_key_down(kKeyMouseRight));
    EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_A]);
    EXPECT_FALSE(ImGui::GetIO().MouseDown[ImGuiMouseButton_Right]) << "no button stays held";
}

// What one frame shows of the keys a test watches: "+K" pressed this frame
// (without repeat), "K" held, "'t'" a typed text the frame took; in our key state
// and, for the keys, in Dear ImGui's own view of its key array.
std::string frame_view() {
    // Ctrl is watched as the kKeyModCtrl pseudo-key, which has no scancode, so only our state and
    // io.KeyCtrl are compared for it.
    static const struct {
        int code;
        const char* name;
    } watched[] = {{kKeyA, "A"}, {kKeyS, "S"}, {kKey2, "2"}, {kKeyEnter, "Enter"}, {kKeyModCtrl, "Ctrl"}};
    std::string view;
    for (const auto& key : watched) {
        const int scancode = key_scancode(key.code);
        // The scancode != 0 guard keeps Dear ImGui from being asked about index 0 for keys with no
        // scancode.
        const bool imgui_down = scancode != 0 && ImGui::IsKeyDown(scancode);
        const bool imgui_pressed = scancode != 0 && ImGui::IsKeyPressed(scancode, false);
        if (is_key_pressed(key.code, false)) view += std::string(" +") + key.name;
        else if (is_key_down(key.code)) view += std::string(" ") + key.name;
        // Dear ImGui has no key of its own for the held modifier.
        if (scancode != 0 && (imgui_down != is_key_down(key.code) || imgui_pressed != is_key_pressed(key.code, false))) {
            view += std::string(" (Dear ImGui differs on ") + key.name + ")";
        }
    }
    // A mismatch between io.KeyCtrl and our Ctrl state is flagged even when Ctrl is not held.
    if (ImGui::GetIO().KeyCtrl != is_key_down(kKeyModCtrl)) view += " (io.KeyCtrl differs)";
    for (const std::string& text : key_state_frame_texts()) view += " '" + text + "'";
    // Each piece starts with a space, so substr(1) drops the first one; a frame with nothing to
    // show prints "-".
    return view.empty() ? "-" : view.substr(1);
}

// What each of `count` frames shows, in order.
std::vector<std::string> frame_views(testing_support::ImGuiHeadless& ui, size_t count, std::string (*view)()) {
    // The view is read between new_frame and end_frame, so it sees exactly what that frame took
    // from the queue.
    std::vector<std::string> seen;
    for (size_t i = 0; i < count; ++i) {
        ui.new_frame();
        seen.push_back(view());
        ui.end_frame();
    }
    return seen;
}

SDL_Event text_event(const char* text) { return testing_support::ImGuiHeadless::text_event(text); }

SDL_Event focus_lost() {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    return event;
}

// All events are queued before the first frame. A frame takes them in order and stops at one that
// would change a key already changed in that frame. In "a digit and Enter", frame one takes 2 down
// and the text, frame two takes 2 up and Enter down, and frame three takes Enter up.
TEST(KeyCodes, EventsBetweenTwoFramesAreTakenInOrderOneChangeOfAKeyPerFrame) {
    const SDL_Event a_down = key_event(true, SDL_SCANCODE_A, SDLK_a), a_up = key_event(false, SDL_SCANCODE_A, SDLK_a);
    const SDL_Event ctrl_down = key_event(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
    const SDL_Event ctrl_up = key_event(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_NONE);
    const SDL_Event s_down = key_event(true, SDL_SCANCODE_S, SDLK_s, KMOD_LCTRL);
    const SDL_Event s_up = key_event(false, SDL_SCANCODE_S, SDLK_s, KMOD_LCTRL);
    const SDL_Event two_down = key_event(true, SDL_SCANCODE_2, SDLK_2), two_up = key_event(false, SDL_SCANCODE_2, SDLK_2);
    const SDL_Event enter_down = key_event(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
    const SDL_Event enter_up = key_event(false, SDL_SCANCODE_RETURN, SDLK_RETURN);
    SDL_Event a_repeat = a_down;
    // A window repeat is a key-down with repeat set. It is no change of the key, so it does not
    // end the frame, and the text after it lands in the same frame.
    a_repeat.key.repeat = 1;
    const struct {
        const char* name;
        std::vector<SDL_Event> events;  // all of them between two frames
        std::vector<std::string> frames;
    } cases[] = {
        {"a tap", {a_down, a_up}, {"+A", "-"}},
        {"two taps, each counted", {a_down, a_up, a_down, a_up}, {"+A", "-", "+A", "-"}},
        {"Ctrl+S tapped", {ctrl_down, s_down, s_up, ctrl_up}, {"+S +Ctrl", "-"}},
        {"a digit and Enter", {two_down, text_event("2"), two_up, enter_down, enter_up},
         {"+2 '2'", "+Enter", "-"}},
        {"the window's key repeat is no second press", {a_down, a_repeat, text_event("a"), a_repeat, a_up},
         {"+A 'a'", "-"}},
        {"focus lost right after a press", {a_down, focus_lost()}, {"+A", "-"}},
    };
    // Ctrl and S are different keys, so both presses share frame one; the S release then waits for
    // frame two along with the Ctrl release.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ImGuiHeadless ui;
        for (const SDL_Event& event : c.events) ui.sdl_event(event);
        EXPECT_EQ(frame_views(ui, c.frames.size(), frame_view), c.frames);
        // No event may be left over once the expected frames have run.
        EXPECT_EQ(key_state_queued_events(), 0);
    }
}

// What one frame shows of the mouse, then of the watched keys: "@x,y" where Dear
// ImGui has the pointer ("@away" off the window), "+L" the left button pressed
// this frame, "-L" released, "L" held, "w1" a wheel step.
std::string input_view() {
    // IsMousePosValid is false for Dear ImGui's unknown position, which prints as "@away".
    const ImGuiIO& io = ImGui::GetIO();
    std::string view = ImGui::IsMousePosValid(&io.MousePos)
                           ? "@" + std::to_string(int(io.MousePos.x)) + "," + std::to_string(int(io.MousePos.y))
                           : std::string("@away");
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) view += " +L";
    else if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) view += " -L";
    else if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) view += " L";
    if (io.MouseWheel != 0.0f) view += " w" + std::to_string(int(io.MouseWheel));
    const std::string keys = frame_view();
    // A frame with no key activity shows only the mouse part.
    return keys == "-" ? view : view + " " + keys;
}

SDL_Event motion(int x, int y) { return testing_support::ImGuiHeadless::motion_event(x, y); }
SDL_Event left(bool down) { return testing_support::ImGuiHeadless::button_event(SDL_BUTTON_LEFT, down); }

// A click acts where it was made: the move onto the target has a frame of its
// own before the press (what lies under the pointer is known from the frame
// before), and the release is taken before the pointer moves on.
TEST(KeyCodes, PointerEventsBetweenTwoFramesActWhereTheyHappened) {
    // Ctrl carries KMOD_LCTRL on the way down and no modifier on the way up, so io.KeyCtrl follows
    // the real key.
    const SDL_Event ctrl_down = key_event(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
    const SDL_Event ctrl_up = key_event(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_NONE);
    const SDL_Event two_down = key_event(true, SDL_SCANCODE_2, SDLK_2), two_up = key_event(false, SDL_SCANCODE_2, SDLK_2);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 3;
    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    const struct {
        const char* name;
        std::vector<SDL_Event> events;  // all of them between two frames, the pointer at (10, 10)
        std::vector<std::string> frames;
    } cases[] = {
        {"moved onto a target, clicked, moved away", {motion(100, 50), left(true), left(false), motion(300, 200)},
         {"@100,50", "@100,50 +L", "@100,50 -L", "@300,200"}},
        {"motions in a row are one move", {motion(20, 20), motion(30, 30), motion(40, 40)}, {"@40,40"}},
        {"a motion to where the pointer is moves nothing", {motion(10, 10), left(true), left(false)},
         {"@10,10 +L", "@10,10 -L"}},
        {"two clicks, each counted", {left(true), left(false), left(true), left(false)},
         {"@10,10 +L", "@10,10 -L", "@10,10 +L", "@10,10 -L"}},
        {"Ctrl+click, Ctrl let go, a digit typed",
         {ctrl_down, left(true), left(false), ctrl_up, two_down, text_event("2"), two_up},
         {"@10,10 +L +Ctrl", "@10,10 -L Ctrl", "@10,10 +2 '2'", "@10,10"}},
        {"a dragged press moves after it and lets go where it ended",
         {left(true), motion(50, 10), motion(90, 10), left(false)}, {"@10,10 +L", "@90,10 L", "@90,10 -L"}},
        {"the wheel turns where the pointer was", {motion(50, 50), wheel, motion(60, 60)},
         {"@50,50", "@50,50 w1", "@60,60"}},
        {"leaving the window with the button held, then letting go", {left(true), leave, left(false), leave},
         {"@10,10 +L", "@10,10 -L", "@away"}},
        {"focus lost with the button held", {left(true), focus_lost()}, {"@10,10 +L", "@10,10 -L"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ImGuiHeadless ui;
        // One frame at (10, 10) before each case gives the pointer a known place. Without it the
        // first frame would show "@away".
        ui.sdl_event(motion(10, 10));
        ui.frame([] {});
        for (const SDL_Event& event : c.events) ui.sdl_event(event);
        // A motion that changes the position gets its own frame before a press, so a click acts on
        // what was under the pointer. Motions in a row merge into one, and a release is taken
        // before the next move.
        EXPECT_EQ(frame_views(ui, c.frames.size(), input_view), c.frames);
        EXPECT_EQ(key_state_queued_events(), 0);
        // However a case ends, the left button must not stay held.
        EXPECT_FALSE(is_key_down(kKeyMouseLeft));
    }
}

// The window repeats a held key as more key-down events; the repeat rate stays
// Dear ImGui's (first repeat after 0.275 s, then every 0.05 s), whatever the
// window's own rate.
TEST(KeyCodes, HeldKeyRepeatsAtDearImGuisRateWhateverTheWindowSends) {
    testing_support::ImGuiHeadless ui;
    // The first event is a real press; every later one is a window repeat sent twice per frame.
    SDL_Event repeat = key_event(true, SDL_SCANCODE_S, SDLK_s);
    ui.sdl_event(repeat);
    repeat.key.repeat = 1;
    int pressed_without = 0, pressed_with = 0;
    for (int frame = 0; frame < 30; ++frame) {
        ui.sdl_event(repeat);
        ui.sdl_event(repeat);
        ui.frame([] {});
        pressed_without += is_key_pressed(kKeyS, false) ? 1 : 0;
        pressed_with += is_key_pressed(kKeyS, true) ? 1 : 0;
    }
    // However many repeats the window sends, there is one press without repeat. With repeat the
    // count matches the test below, which sends no window repeats at all.
    EXPECT_EQ(pressed_without, 1);
    EXPECT_EQ(pressed_with, 1 + 5);  // frames 0, 17, 20, 23, 26, 29
}

TEST(KeyCodes, HeldKeyRepeatsOnlyWithRepeatAfterTheDelay) {
    testing_support::ImGuiHeadless ui;
    // ui.key sets the key directly, so no window repeat events arrive in this test.
    ui.key(kKeyS, true);
    int pressed_without = 0, pressed_with = 0, first_repeat_frame = -1;
    for (int frame = 0; frame < 30; ++frame) {
        ui.frame([] {});
        pressed_without += is_key_pressed(kKeyS, false) ? 1 : 0;
        if (is_key_pressed(kKeyS, true)) {
            ++pressed_with;
            if (frame > 0 && first_repeat_frame < 0) first_repeat_frame = frame;
        }
    }
    EXPECT_EQ(pressed_without, 1);
    // Held for 0.275 s (the repeat delay) the key repeats every 0.05 s: the first
    // repeat on frame 17 (17/60 s), then every third frame.
    EXPECT_EQ(first_repeat_frame, 17);
    EXPECT_EQ(pressed_with, 1 + 5);  // frames 0, 17, 20, 23, 26, 29
    EXPECT_NEAR(ImGui::GetIO().KeyRepeatDelay, 0.275f, 1e-6f);
    EXPECT_NEAR(ImGui::GetIO().KeyRepeatRate, 0.050f, 1e-6f);

    ui.key(kKeyS, false);
    ui.frame([] {});
    // After the release frame, the key reports neither a press nor a hold.
    EXPECT_FALSE(is_key_pressed(kKeyS, true));
    EXPECT_FALSE(is_key_down(kKeyS));
    // Codes outside the table (0, and 400 below 512) never report a press.
    EXPECT_FALSE(is_key_pressed(0, true));
    EXPECT_FALSE(is_key_pressed(400, true));
}

TEST(KeyCodes, InjectedKeysReachDearImGuiTextFields) {
    testing_support::ImGuiHeadless ui;
    char buffer[32] = "";
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::Begin("Edit");
        // Keyboard focus is asked for only on the frame the window appears. The two frames before
        // typing let the field take that focus before any text arrives.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer, sizeof(buffer));
        ImGui::End();
    };
    ui.frame(draw);
    ui.frame(draw);
    ui.text("abc");
    ui.frame(draw);
    // WantTextInput then shows that Dear ImGui treats the field as active.
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);
    // Backspace is held for one frame and let go on the next, so it acts once and deletes exactly
    // one character.
    ui.key(kKeyBackspace, true);
    ui.frame(draw);
    ui.key(kKeyBackspace, false);
    ui.frame(draw);
    EXPECT_STREQ(buffer, "ab");
}

}  // namespace
}  // namespace qh::ui
