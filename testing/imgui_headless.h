#pragma once
// A Dear ImGui context for tests that need no window and no GPU: no backends,
// the font atlas built (its texture id a dummy), a 1600x960 display, dt 1/60,
// no imgui.ini, and mouse, keys and text injected by the test.
//
//   qh::ui::testing_support::ImGuiHeadless ui;      // context created and current
//   ui.mouse_move(100, 50);
//   ui.key(qh::ui::kKeyZ, true);             // named key down (and 1.86's key array)
//   ui.frame([&] { ImGui::Begin("W"); ... ImGui::End(); });
//   EXPECT_TRUE(qh::ui::is_key_pressed(qh::ui::kKeyZ, false));  // within or after that frame
//
// One helper at a time per thread: the constructor makes its context current and
// the destructor destroys it. Fonts added by a test are built by rebuild_fonts()
// (Dear ImGui refuses a frame with an unbuilt atlas).

#include <imgui.h>

#include <SDL.h>

#include <functional>

#include "ui/key_codes.h"

namespace qh::ui::testing_support {

class ImGuiHeadless {
public:
    static constexpr float kWidth = 1600.0f;
    static constexpr float kHeight = 960.0f;
    static constexpr float kDeltaTime = 1.0f / 60.0f;

    ImGuiHeadless() {
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
        io.DeltaTime = kDeltaTime;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        // 1.86 finds its navigation and text-editing keys through KeyMap in its
        // scancode-indexed KeysDown array, as the SDL backend sets them up.
        const struct {
            ImGuiKey imgui;
            int named;
        } key_map[] = {
            {ImGuiKey_Tab, kKeyTab},         {ImGuiKey_LeftArrow, kKeyLeftArrow}, {ImGuiKey_RightArrow, kKeyRightArrow},
            {ImGuiKey_UpArrow, kKeyUpArrow}, {ImGuiKey_DownArrow, kKeyDownArrow}, {ImGuiKey_PageUp, kKeyPageUp},
            {ImGuiKey_PageDown, kKeyPageDown}, {ImGuiKey_Home, kKeyHome},         {ImGuiKey_End, kKeyEnd},
            {ImGuiKey_Insert, kKeyInsert},   {ImGuiKey_Delete, kKeyDelete},       {ImGuiKey_Backspace, kKeyBackspace},
            {ImGuiKey_Space, kKeySpace},     {ImGuiKey_Enter, kKeyEnter},         {ImGuiKey_Escape, kKeyEscape},
            {ImGuiKey_KeyPadEnter, kKeyKeypadEnter}, {ImGuiKey_A, kKeyA},          {ImGuiKey_C, kKeyC},
            {ImGuiKey_V, kKeyV},             {ImGuiKey_X, kKeyX},                 {ImGuiKey_Y, kKeyY},
            {ImGuiKey_Z, kKeyZ},
        };
        for (const auto& entry : key_map) io.KeyMap[entry.imgui] = key_scancode(entry.named);
        rebuild_fonts();
        key_state_reset();
    }
    ~ImGuiHeadless() {
        key_state_reset();
        ImGui::DestroyContext(context_);
    }
    ImGuiHeadless(const ImGuiHeadless&) = delete;
    ImGuiHeadless& operator=(const ImGuiHeadless&) = delete;

    ImGuiContext* context() const { return context_; }

    // Builds the atlas after fonts were added; a dummy texture id stands in for the GPU.
    void rebuild_fonts() {
        ImGuiIO& io = ImGui::GetIO();
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    }

    // Empties the atlas (it holds the built-in font after construction), for
    // tests that load their own fonts; call rebuild_fonts() before the next frame.
    void clear_fonts() { ImGui::GetIO().Fonts->Clear(); }

    // --- Input, taken by the next frame -----------------------------------------------
    void mouse_move(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
    // 0 left, 1 right, 2 middle.
    void mouse_button(int button, bool down) {
        ImGui::GetIO().MouseDown[button] = down;
        static constexpr int kButtons[] = {kKeyMouseLeft, kKeyMouseRight, kKeyMouseMiddle, kKeyMouseX1, kKeyMouseX2};
        if (button >= 0 && button < 5) key_state_set(kButtons[button], down);
    }
    void mouse_wheel(float vertical, float horizontal = 0.0f) {
        ImGui::GetIO().MouseWheel += vertical;
        ImGui::GetIO().MouseWheelH += horizontal;
    }
    // A named key down or up, in our key state and in 1.86's key array; the
    // modifier keys also set the held modifiers.
    void key(int code, bool down) {
        key_state_set(code, down);
        const int scancode = key_scancode(code);
        ImGuiIO& io = ImGui::GetIO();
        if (scancode > 0 && scancode < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[scancode] = down;
        update_modifiers(code);
    }
    // A key pressed and released over two frames.
    void tap(int code) {
        key(code, true);
        frame([] {});
        key(code, false);
    }
    void text(const char* utf8) { ImGui::GetIO().AddInputCharactersUTF8(utf8); }
    // An SDL event as the platform layer takes it: keys, typed text, the mouse
    // and focus wait in the key state's queue, and the next frames hand them to
    // the named keys and to Dear ImGui in order, as in the window. key_event,
    // text_event, motion_event and button_event make the window's events of a
    // named key, of typed text, of the pointer moving to (x, y) and of a mouse
    // button (SDL_BUTTON_LEFT ..).
    void sdl_event(const SDL_Event& event) { key_state_process_event(event); }
    static SDL_Event key_event(int code, bool down, uint16_t mod = 0) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = static_cast<SDL_Scancode>(key_scancode(code));
        event.key.keysym.sym = is_named_key(code) ? named_key_table()[code - kNamedKeyFirst].sdl_keycode : 0;
        event.key.keysym.mod = mod;
        return event;
    }
    static SDL_Event text_event(const char* utf8) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        SDL_strlcpy(event.text.text, utf8, sizeof(event.text.text));
        return event;
    }
    static SDL_Event motion_event(int x, int y) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = x;
        event.motion.y = y;
        return event;
    }
    static SDL_Event button_event(uint8_t button, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = button;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        return event;
    }

    // --- Frames ---------------------------------------------------------------------------
    // The platform's half of a frame (time step, named-key state), for code that
    // calls ImGui::NewFrame itself, as the editor frame does.
    void begin_input_frame() {
        ImGui::GetIO().DeltaTime = kDeltaTime;
        key_state_new_frame(kDeltaTime);
    }
    void new_frame() {
        begin_input_frame();
        ImGui::NewFrame();
    }
    ImDrawData* end_frame() {
        ImGui::Render();
        return ImGui::GetDrawData();
    }
    ImDrawData* frame(const std::function<void()>& draw) {
        new_frame();
        draw();
        return end_frame();
    }

private:
    // The held modifiers follow the left and right modifier keys when one of
    // those changed; io's flags always follow the Mod pseudo-keys.
    void update_modifiers(int changed = kKeyNone) {
        const struct {
            int left, right, mod;
        } pairs[] = {{kKeyLeftCtrl, kKeyRightCtrl, kKeyModCtrl},
                     {kKeyLeftShift, kKeyRightShift, kKeyModShift},
                     {kKeyLeftAlt, kKeyRightAlt, kKeyModAlt},
                     {kKeyLeftSuper, kKeyRightSuper, kKeyModSuper}};
        for (const auto& pair : pairs) {
            if (changed == pair.left || changed == pair.right) {
                key_state_set(pair.mod, is_key_down(pair.left) || is_key_down(pair.right));
            }
        }
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = is_key_down(kKeyModCtrl);
        io.KeyShift = is_key_down(kKeyModShift);
        io.KeyAlt = is_key_down(kKeyModAlt);
        io.KeySuper = is_key_down(kKeyModSuper);
    }

    ImGuiContext* context_ = nullptr;
};

}  // namespace qh::ui::testing_support
