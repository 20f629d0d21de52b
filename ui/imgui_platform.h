#pragma once
// Platform wiring of Dear ImGui: the SDL2 backend of the installed Dear ImGui
// (1.86) for window size, time, clipboard and cursors, plus what it lacks: the
// framebuffer scale of a Vulkan window, and the input queue of ui/key_codes.h,
// which feeds the keyboard and the mouse in the order their events happened.
//
// Main thread only, with the Dear ImGui context current.

#include <SDL.h>

namespace qh::ui {

// True when the headers this program was compiled with and the linked Dear
// ImGui library agree on version and data layout (an abort in the library's own
// check otherwise, as a mismatch would corrupt memory).
bool imgui_version_matches();

// Starts the SDL2 backend for a Vulkan window and clears the named-key state.
// False when there is no Dear ImGui context or no window.
bool platform_init(SDL_Window* window);
// Safe when never started.
void platform_shutdown();
bool platform_initialized();

// Hands one SDL event to the named-key state, which queues keys, text, the
// mouse and focus for the next frame (and hands them to Dear ImGui then), and
// every other event to the backend. True when Dear ImGui uses it.
bool platform_process_event(const SDL_Event& event);
// The backend's new frame (display size, time step, cursor; the mouse it reads
// gives way to the queued one), the framebuffer scale from the window's pixel
// size, then the named-key state's frame, which takes this frame's queued keys,
// text, mouse and focus into Dear ImGui's io too. Call before ImGui::NewFrame.
void platform_new_frame();

}  // namespace qh::ui
