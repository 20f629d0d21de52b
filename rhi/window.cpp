/*
 * Wraps SDL2's video, window, Vulkan-surface and event calls in small free functions, so the rest
 * of the program only holds the SDL_Window handle. window_system_init picks the video driver: it
 * tries named display drivers first and then SDL's own choice, and it logs when the result shows
 * no windows. Size and scale queries read the window's current state on every call. Events are
 * turned into a WindowEventKind and a window id, and the raw SDL_Event is kept alongside. A null
 * window gives zero or default results instead of being passed to SDL.
 */
#include "rhi/window.h"

#include <SDL_vulkan.h>

#include <cstring>

#include "core/log.h"

namespace qh {

namespace {

// SDL's drivers that put nothing on a screen and offer no Vulkan surface.
bool headless_driver(const char* name) {
    // SDL_GetCurrentVideoDriver gives null while video is not initialised, so a missing name
    // counts as headless just like the offscreen and dummy drivers.
    return name == nullptr || std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0;
}

}  // namespace

bool window_system_init(std::string* error) {
    // Left to itself, SDL settles on its offscreen driver when no display answers (an X
    // server that resets between two windows does that for a moment), and every window
    // then fails without a word. The display drivers are asked for by name first; a
    // driver the user names in SDL_VIDEODRIVER is taken as it is.
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    // Stays false when the user set SDL_VIDEODRIVER, so that driver goes straight to the plain
    // init below.
    bool started = false;
    if (requested == nullptr || *requested == '\0') {
        // The order matters: X11 is tried before Wayland, and the first driver whose init succeeds
        // is kept.
        for (const char* driver : {"x11", "wayland"}) {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
            started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            if (started) break;
        }
        // Clearing the forced driver means that, when both named drivers failed, the fallback init
        // below lets SDL choose freely.
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    }
    // This is the only failure path: no named driver started (or the user named one) and SDL's own
    // init also failed.
    if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    // A headless driver still returns true; only this log line and window_video_driver reveal that
    // windows will not appear.
    if (headless_driver(driver)) {
        QH_LOG_ERROR("Window",
                     "No display is reachable: SDL chose its \"%s\" video driver, which shows no window and "
                     "offers no Vulkan surface.",
                     driver ? driver : "none");
    }
    return true;
}

std::string window_video_driver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver ? driver : "";
}

void window_system_quit() { SDL_Quit(); }

SDL_Window* create_window(const WindowDesc& desc) {
    Uint32 flags = 0;
    if (desc.vulkan) flags |= SDL_WINDOW_VULKAN;
    if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.high_pixel_density) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    if (desc.hidden) flags |= SDL_WINDOW_HIDDEN;
    // A null title becomes an empty string, and undefined positions let the window system place
    // the window.
    return SDL_CreateWindow(desc.title ? desc.title : "", SDL_WINDOWPOS_UNDEFINED,
                            SDL_WINDOWPOS_UNDEFINED, desc.width, desc.height, flags);
}

void destroy_window(SDL_Window* window) {
    if (window) SDL_DestroyWindow(window);
}

std::string window_error() { return SDL_GetError(); }

uint32_t window_id(SDL_Window* window) { return window ? SDL_GetWindowID(window) : 0; }

bool window_pixel_size(SDL_Window* window, int* width, int* height) {
    *width = 0;
    *height = 0;
    if (!window) return false;
    // With ALLOW_HIGHDPI the Vulkan drawable can be larger than the window, for example 1600x960
    // window units giving 3200x1920 pixels, and the swapchain must match the drawable.
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_VULKAN) {
        SDL_Vulkan_GetDrawableSize(window, width, height);
    } else {
        SDL_GetWindowSizeInPixels(window, width, height);
    }
    return true;
}

float window_display_scale(SDL_Window* window) {
    if (!window) return 1.0f;
    // SDL2 has no per-window scale: pixels per window unit covers high-density
    // back buffers, the display's DPI against the 96 DPI baseline covers desktops
    // that scale by DPI instead.
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    window_pixel_size(window, &pw, &ph);
    // For example, a window 800 units wide with a 1600-pixel drawable gives 2.0; a ratio of 1 or
    // an unknown size falls back to the display DPI, so 144 DPI gives 1.5.
    float scale = (w > 0 && pw > 0) ? static_cast<float>(pw) / static_cast<float>(w) : 0.0f;
    if (!(scale > 1.0f)) {
        float ddpi = 0.0f;
        const int display = SDL_GetWindowDisplayIndex(window);
        if (display >= 0 && SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) == 0 && ddpi > 0.0f) {
            scale = ddpi / 96.0f;
        }
    }
    // Anything outside (0, 16) is treated as unusable, so a reported 2000 DPI (about 20.8) gives
    // 1.0.
    return (scale > 0.0f && scale < 16.0f) ? scale : 1.0f;
}

bool window_vulkan_instance_extensions(SDL_Window* window, std::vector<const char*>* extensions) {
    extensions->clear();
    unsigned int count = 0;
    // The first call only asks for the count; a count of zero is treated as failure just like an
    // SDL error.
    if (!SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr) || count == 0) return false;
    extensions->resize(count);
    if (!SDL_Vulkan_GetInstanceExtensions(window, &count, extensions->data()) || count == 0) {
        extensions->clear();
        return false;
    }
    // Resized again because the second call may report fewer names than the first.
    extensions->resize(count);
    return true;
}

bool window_create_vulkan_surface(SDL_Window* window, VkInstance instance, VkSurfaceKHR* surface) {
    *surface = VK_NULL_HANDLE;
    if (!window || !instance) return false;
    if (!SDL_Vulkan_CreateSurface(window, instance, surface)) {
        *surface = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

namespace {

// Only text-input and window events carry a window id; Quit and every other event leave it 0.
WindowEventKind classify(const SDL_Event& e, uint32_t* window) {
    *window = 0;
    switch (e.type) {
        case SDL_QUIT: return WindowEventKind::Quit;
        case SDL_TEXTINPUT:
            *window = e.text.windowID;
            return WindowEventKind::TextInput;
        case SDL_WINDOWEVENT:
            *window = e.window.windowID;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: return WindowEventKind::CloseRequested;
                case SDL_WINDOWEVENT_SIZE_CHANGED: return WindowEventKind::Resized;
                case SDL_WINDOWEVENT_FOCUS_GAINED: return WindowEventKind::FocusGained;
                case SDL_WINDOWEVENT_FOCUS_LOST: return WindowEventKind::FocusLost;
                default: return WindowEventKind::Other;
            }
        default: return WindowEventKind::Other;
    }
}

}  // namespace

bool poll_window_event(WindowEvent* event) {
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    event->raw = e;
    event->kind = classify(e, &event->window_id);
    return true;
}

void post_quit_event() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    // Stamped with the current tick count, so it looks like a quit event SDL queued itself.
    e.quit.timestamp = SDL_GetTicks();
    SDL_PushEvent(&e);
}

void sleep_milliseconds(uint32_t milliseconds) { SDL_Delay(milliseconds); }

}  // namespace qh
