#pragma once
// The program's window: creation, events, sizes, the display scale, the Vulkan
// instance extensions and surface a window needs, millisecond sleeps and the
// quit request. A thin layer over SDL2 so the rest of the program states what
// it needs once; SDL_Window stays the window handle everywhere.

#include <volk.h>

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qh {

// Starts the video subsystem, asking for the X11 driver, then Wayland, before SDL's
// own choice (SDL_VIDEODRIVER, when set, is used as it is). When the driver it gets
// shows no windows (offscreen, dummy) it logs one ERROR naming it and still succeeds.
// False with SDL's reason in *error.
bool window_system_init(std::string* error = nullptr);
// The name of the video driver SDL runs ("x11", "wayland", "offscreen", ...); empty
// before window_system_init.
std::string window_video_driver();
// Ends SDL; safe when it never started.
void window_system_quit();

struct WindowDesc {
    const char* title = "Quellhaven";
    int width = 1600;
    int height = 960;
    bool vulkan = true;
    bool resizable = true;
    bool high_pixel_density = true;
    bool hidden = false;
};

// Null on failure; window_error() tells why.
SDL_Window* create_window(const WindowDesc& desc);
void destroy_window(SDL_Window* window);
// The last failure reported by the window system.
std::string window_error();

uint32_t window_id(SDL_Window* window);
// Size of the drawable area in pixels (what a swapchain must match). False, with
// both set to 0, when the window is null.
bool window_pixel_size(SDL_Window* window, int* width, int* height);
// Pixels per window coordinate unit on the window's display; 1.0 when the system
// reports nothing usable.
float window_display_scale(SDL_Window* window);

// The instance extensions a surface for this window needs, in the window
// system's order. False (and an empty list) when it cannot tell.
bool window_vulkan_instance_extensions(SDL_Window* window, std::vector<const char*>* extensions);
// False when the surface cannot be created; *surface is then null.
bool window_create_vulkan_surface(SDL_Window* window, VkInstance instance, VkSurfaceKHR* surface);

enum class WindowEventKind {
    Other,           // anything the program does not act on by itself (keys, mouse, ...)
    Quit,            // the application was asked to end
    CloseRequested,  // a window's close button
    Resized,         // a window's pixel size changed
    FocusGained,
    FocusLost,
    TextInput,
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    uint32_t window_id = 0;  // 0 for events without a window
    SDL_Event raw{};         // the original event, for input handling and the UI backend
};

// Takes the next pending event; false when none is waiting.
bool poll_window_event(WindowEvent* event);
// Queues a Quit event, as the window's own close path would.
void post_quit_event();
void sleep_milliseconds(uint32_t milliseconds);

}  // namespace qh
