// The window layer's video driver: a display driver whenever a display answers, and
// one ERROR naming SDL's choice when none does, instead of windows that fail silently.

#include "rhi/window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace qh {
namespace {

// Sets (or, for null, removes) an environment variable until the end of the scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(WindowSystem, AHeadlessDriverIsNamedInOneError) {
    ScopedEnvironment display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr);
    struct Case {
        const char* what;
        const char* requested;  // SDL_VIDEODRIVER
    };
    const Case cases[] = {{"no display reachable", nullptr}, {"offscreen asked for by name", "offscreen"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment requested("SDL_VIDEODRIVER", c.requested);
        testing::internal::CaptureStderr();
        std::string error;
        const bool started = window_system_init(&error);
        const std::string log = testing::internal::GetCapturedStderr();
        if (!started) {
            // An SDL without a headless driver refuses to start: said, not silent.
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(c.requested, nullptr) << "SDL refused the offscreen driver: " << error;
            continue;
        }
        const std::string driver = window_video_driver();
        std::printf("%s: SDL chose \"%s\"\n", c.what, driver.c_str());
        EXPECT_TRUE(driver == "offscreen" || driver == "dummy") << driver;
        EXPECT_EQ(count_of(log, "[ERROR]"), 1u) << log;
        EXPECT_EQ(count_of(log, "SDL chose its \"" + driver + "\" video driver"), 1u) << log;
        WindowDesc desc;
        desc.width = 64;
        desc.height = 64;
        desc.hidden = true;
        SDL_Window* window = create_window(desc);
        EXPECT_EQ(window, nullptr) << "a Vulkan window without a display";
        destroy_window(window);
        window_system_quit();
        EXPECT_EQ(window_video_driver(), "");
    }
}

TEST(DisplayWindow, ADisplayDriverIsChosenWithoutAnError) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    ScopedEnvironment requested("SDL_VIDEODRIVER", nullptr);
    // Twice, as a program that opens one window after another does.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testing::internal::CaptureStderr();
        std::string error;
        ASSERT_TRUE(window_system_init(&error)) << error;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(window_video_driver(), std::getenv("DISPLAY") ? "x11" : "wayland");
        EXPECT_EQ(count_of(log, "[ERROR]"), 0u) << log;
        WindowDesc desc;
        desc.width = 64;
        desc.height = 64;
        desc.hidden = true;
        SDL_Window* window = create_window(desc);
        EXPECT_NE(window, nullptr) << window_error();
        destroy_window(window);
        window_system_quit();
    }
}

}  // namespace
}  // namespace qh
