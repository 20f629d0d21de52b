#include "ui/imgui_platform.h"

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "rhi/window.h"
#include "ui/key_codes.h"

// The named-key numbering and the SDL backend's key array both assume the
// version installed with this program.
static_assert(IMGUI_VERSION_NUM == 18600, "written against Dear ImGui 1.86");

namespace qh::ui {
namespace {

SDL_Window* g_window = nullptr;

// A release the window never reported (a button let go over another window, an
// event dropped from a full queue) would leave the button held in Dear ImGui for
// good: once every queued event was taken, SDL's own button state has the last
// word.
void release_buttons_sdl_saw_go_up() {
    if (key_state_queued_events() != 0) return;
    const Uint32 sdl_buttons = SDL_GetMouseState(nullptr, nullptr);
    const ImGuiIO& io = ImGui::GetIO();
    for (const auto& [sdl_button, imgui_button] : {std::pair{SDL_BUTTON_LEFT, ImGuiMouseButton_Left},
                                                   std::pair{SDL_BUTTON_RIGHT, ImGuiMouseButton_Right},
                                                   std::pair{SDL_BUTTON_MIDDLE, ImGuiMouseButton_Middle}}) {
        if (!io.MouseDown[imgui_button] || (sdl_buttons & SDL_BUTTON(sdl_button)) != 0) continue;
        SDL_Event release{};
        release.type = SDL_MOUSEBUTTONUP;
        release.button.button = static_cast<Uint8>(sdl_button);
        release.button.state = SDL_RELEASED;
        key_state_process_event(release);
    }
}

}  // namespace

bool imgui_version_matches() {
    return ImGui::DebugCheckVersionAndDataLayout(IMGUI_VERSION, sizeof(ImGuiIO), sizeof(ImGuiStyle), sizeof(ImVec2),
                                                 sizeof(ImVec4), sizeof(ImDrawVert), sizeof(ImDrawIdx));
}

bool platform_init(SDL_Window* window) {
    if (!ImGui::GetCurrentContext() || !window || g_window) return false;
    if (!ImGui_ImplSDL2_InitForVulkan(window)) return false;
    g_window = window;
    key_state_reset();
    return true;
}

void platform_shutdown() {
    if (!g_window) return;
    ImGui_ImplSDL2_Shutdown();
    g_window = nullptr;
    key_state_reset();
}

bool platform_initialized() { return g_window != nullptr; }

bool platform_process_event(const SDL_Event& event) {
    // Keys, text, the mouse and focus reach Dear ImGui when a frame takes them
    // from the key state's queue; handing them to the backend now as well would
    // let a short tap or click come and go before the next frame samples them.
    const bool taken_by_frame = key_state_process_event(event);
    if (!g_window) return false;
    return taken_by_frame || ImGui_ImplSDL2_ProcessEvent(&event);
}

void platform_new_frame() {
    if (!g_window) return;
    // The backend reads the pointer and the buttons as they are when the frame
    // starts; the frame's queued mouse events say where they were when they
    // happened, so the backend's view of them does not stay.
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse_pos = io.MousePos;
    bool mouse_down[IM_ARRAYSIZE(io.MouseDown)];
    std::copy(std::begin(io.MouseDown), std::end(io.MouseDown), mouse_down);
    ImGui_ImplSDL2_NewFrame();
    io.MousePos = mouse_pos;
    std::copy(std::begin(mouse_down), std::end(mouse_down), io.MouseDown);
    release_buttons_sdl_saw_go_up();
    // The backend asks SDL for the OpenGL drawable size, which a Vulkan window
    // does not have: the framebuffer scale comes from the window's pixel size.
    int pixel_width = 0, pixel_height = 0;
    if (io.DisplaySize.x > 0.0f && io.DisplaySize.y > 0.0f &&
        window_pixel_size(g_window, &pixel_width, &pixel_height) && pixel_width > 0 && pixel_height > 0) {
        io.DisplayFramebufferScale =
            ImVec2(static_cast<float>(pixel_width) / io.DisplaySize.x, static_cast<float>(pixel_height) / io.DisplaySize.y);
    }
    key_state_new_frame(io.DeltaTime);
}

}  // namespace qh::ui
