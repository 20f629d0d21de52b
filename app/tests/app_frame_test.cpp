// The tick and the window events on the application object itself: a shell started
// on the software driver under the validation layer (its messages fail the test)
// in a hidden X window, or only a window for the event rules.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/tests/shell_test_support.h"
#include "core/clock.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"
#include "rhi/window.h"
#include "testing/regex.h"

namespace qh::ui {
namespace {

using test_support::Match;
using test_support::Regex;

using testing_support::have_display;
using testing_support::ScratchSettingsFolder;
using testing_support::StartedShell;

float mapped_float(const rhi::GpuBuffer& buffer, uint64_t offset) {
    float value = 0.0f;
    std::memcpy(&value, static_cast<const uint8_t*>(buffer.mapped) + offset, sizeof(value));
    return value;
}

TEST(DisplayAppFrame, FailedSubmitEndsTheRunWithAnErrorInsteadOfHanging) {
    QH_REQUIRE_DISPLAY();
    // What the frames and targets do is checked, not the solvers: 4 bricks per axis.
    testing_support::ScopedDomainBricks small_domain(4);
    ScratchSettingsFolder settings_folder;
    AppShell shell;
    testing_support::validate_startup(shell);
    // Frame 0 is submitted and still in flight when frame 1's submission fails.
    shell.frame_test_hooks.fail_submit_at_frame = 1;

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int exit_code = shell.run(true, false);
    const double returned_at = elapsed_seconds();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(exit_code, 1);
    Match line;
    ASSERT_TRUE(regex_search(
        err, line,
        Regex(R"(\[ *([0-9.]+)\] \[ERROR\] \[Frame\] Submitting frame 1 failed \(VkResult -4\); ending the run\.)")))
        << err;
    // From the failure to the end of shutdown; the bound only tells a hang from a
    // slow machine (the figure is printed for the record).
    const double seconds = returned_at - std::stod(line[1]);
    std::printf("run ended %.3f s after the failed submission\n", seconds);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(shell.frame_counter, 1u);
    EXPECT_EQ(out.find("[SmokeGUI]"), std::string::npos) << "a failed run reported a smoke summary";
}

TEST(DisplayAppFrame, EachFrameSlotKeepsItsOwnUniformsWhileTheOtherIsInFlight) {
    QH_REQUIRE_DISPLAY();
    // What the frames and targets do is checked, not the solvers: 4 bricks per axis.
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    // Small targets and a paused scene: only the viewport passes run.
    shell.viewport_request_width = 256;
    shell.viewport_request_height = 144;
    ASSERT_TRUE(shell.create_viewport_targets(256, 144));
    shell.scene.playing = 0;
    shell.settings.live_paused_lookdev = false;  // the shell's own look values only

    shell.ibl_intensity = 0.5f;
    shell.tick(0, nullptr);
    shell.ibl_intensity = 1.5f;
    shell.tick(1, nullptr);
    ASSERT_FALSE(shell.frame_submit_failed);

    // Frame 0 may still run on the device: its composite uniform and its raymarch
    // uniform slot still hold what frame 0 was recorded with.
    constexpr uint64_t kIblOffset = 4;          // composite uniform: skybox, ibl, rotation, exposure
    constexpr uint64_t kVolumeIblOffset = 128;  // raymarch uniform record
    EXPECT_FLOAT_EQ(mapped_float(shell.composite_ubo.copies[0], kIblOffset), 0.5f);
    EXPECT_FLOAT_EQ(mapped_float(shell.composite_ubo.copies[1], kIblOffset), 1.5f);
    EXPECT_FLOAT_EQ(mapped_float(shell.raymarcher.params_ring, shell.raymarcher.slot_offset(0, 0) + kVolumeIblOffset),
                    0.5f);
    EXPECT_FLOAT_EQ(mapped_float(shell.raymarcher.params_ring, shell.raymarcher.slot_offset(1, 0) + kVolumeIblOffset),
                    1.5f);

    // The third frame reuses slot 0 only after its fence: no validation message, no
    // failure, and the timings of the finished frame arrive.
    shell.frame_counter = 2;
    shell.tick(0, nullptr);
    EXPECT_FALSE(shell.frame_submit_failed);
    EXPECT_FALSE(shell.gpu_timings.empty());
    shell.vk.wait_idle();
}

// File > New Scene on the CPU backend with another default grid: the CPU solver takes
// the new grid with the GPU atlas it is drawn through, so its state still reaches the
// viewport, and the statistics the HUD shows are the CPU solver's.
TEST(DisplayAppFrame, NewSceneOnTheCpuBackendResizesTheCpuSolverWithTheViewportAtlas) {
    QH_REQUIRE_DISPLAY();
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    shell.viewport_request_width = 128;
    shell.viewport_request_height = 72;
    ASSERT_TRUE(shell.create_viewport_targets(128, 72));
    shell.backend = 1;
    shell.scene.playing = 0;
    shell.tick(0, nullptr);  // sizes the CPU solver on the start-up grid
    ASSERT_NE(shell.cpu_pyro.jobs, nullptr);
    ASSERT_EQ(shell.cpu_pyro.config.dims, glm::uvec3(4));

    shell.settings.default_grid_preset = 1;  // 256^3, 4096 bricks
    shell.start_new_scene();
    ASSERT_EQ(shell.pyro.atlas.config.dims, glm::uvec3(32));
    EXPECT_EQ(shell.cpu_pyro.config.dims, shell.pyro.atlas.config.dims);
    EXPECT_EQ(shell.cpu_pyro.config.max_bricks, shell.pyro.atlas.config.max_bricks);
    EXPECT_EQ(shell.cpu_pyro.brick_lookup.size(), size_t(32 * 32 * 32));
    EXPECT_EQ(shell.cpu_pyro.voxel_size, shell.pyro.atlas.header.voxel_size);

    shell.scene.playing = 1;
    ::testing::internal::CaptureStderr();
    for (uint32_t frame = 0; frame < 4; ++frame) {
        shell.frame_counter = frame;
        shell.tick(frame % 2, nullptr);
    }
    shell.tick(0, nullptr);  // reads the statistics of the last step
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(shell.frame_submit_failed);
    shell.vk.wait_idle();
    EXPECT_EQ(log.find("not uploaded to the viewport"), std::string::npos) << log;
    const uint32_t cpu_bricks = uint32_t(shell.cpu_pyro.active_list.size());
    EXPECT_GT(cpu_bricks, 0u);
    EXPECT_EQ(shell.pyro.atlas.read_stats_immediate(shell.vk).active_bricks, cpu_bricks);
    EXPECT_EQ(shell.pyro_stats.active_bricks, cpu_bricks);
    EXPECT_EQ(shell.pyro_stats.max_bricks, 4096u);
}

TEST(DisplayAppFrame, OffscreenTickComposesTheViewportIntoTheTarget) {
    QH_REQUIRE_DISPLAY();
    // What the frames and targets do is checked, not the solvers: 4 bricks per axis.
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    shell.viewport_request_width = 256;
    shell.viewport_request_height = 144;
    ASSERT_TRUE(shell.create_viewport_targets(256, 144));
    shell.scene.playing = 0;

    // The editor capture's target: the window's size and format, read back after.
    const uint32_t width = shell.swapchain.extent.width;
    const uint32_t height = shell.swapchain.extent.height;
    rhi::GpuImage target = rhi::create_image(shell.vk, shell.swapchain.format, {width, height, 1},
                                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                             VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::GpuBuffer pixels = rhi::create_buffer(shell.vk, VkDeviceSize(width) * height * 4,
                                               VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                               rhi::MemoryKind::HostReadback);
    ASSERT_TRUE(target.image && pixels.buffer);

    const uint32_t images_before = uint32_t(shell.swapchain.images.size());
    shell.tick(0, &target);
    ASSERT_FALSE(shell.frame_submit_failed);
    ASSERT_TRUE(shell.vk.immediate_submit([&](VkCommandBuffer cmd) {
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(cmd, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pixels.buffer, 1, &region);
    }));
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    ASSERT_TRUE(rhi::readback_buffer_immediate(shell.vk, pixels, bytes.data(), bytes.size(), 0));

    // The viewport image covers the window: the centre is the viewport's backdrop
    // through the view transform, not the composite's clear colour (0.043, 0.043,
    // 0.051 -> 11, 11, 13).
    const uint8_t* centre = &bytes[(size_t(height / 2) * width + width / 2) * 4];
    const bool clear_colour = centre[0] <= 14 && centre[1] <= 12 && centre[2] <= 12;
    EXPECT_FALSE(clear_colour) << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
    // Offscreen, nothing was acquired or presented.
    EXPECT_EQ(shell.swapchain.images.size(), images_before);
    EXPECT_FALSE(shell.swapchain_dirty);

    rhi::destroy_buffer(shell.vk, pixels);
    rhi::destroy_image(shell.vk, target);
}

// The event rules need only the window (no device, no UI context).
struct WindowOnly {
    AppShell shell;
    bool ok = false;
    WindowOnly() {
        WindowDesc desc;
        desc.hidden = true;
        desc.vulkan = false;
        ok = window_system_init() && (shell.window = create_window(desc)) != nullptr;
    }
    ~WindowOnly() {
        destroy_window(shell.window);
        shell.window = nullptr;
        window_system_quit();
    }
    WindowEvent event(WindowEventKind kind, bool main_window = true) const {
        WindowEvent e;
        e.kind = kind;
        e.window_id = main_window ? window_id(shell.window) : window_id(shell.window) + 1000;
        return e;
    }
};

TEST(DisplayAppFrame, WindowEventsEndFocusAndType) {
    QH_REQUIRE_DISPLAY();
    WindowOnly w;
    ASSERT_TRUE(w.ok) << window_error();
    AppShell& shell = w.shell;

    struct Case {
        const char* name;
        WindowEventKind kind;
        bool main_window;
        bool auto_pause;
        bool keep_running;
        bool focused;
        bool playing;
    };
    const Case cases[] = {
        {"quit", WindowEventKind::Quit, true, false, false, true, true},
        {"close of the main window", WindowEventKind::CloseRequested, true, false, false, true, true},
        {"close of another window", WindowEventKind::CloseRequested, false, false, true, true, true},
        {"focus lost, no auto pause", WindowEventKind::FocusLost, true, false, true, false, true},
        {"focus lost, auto pause", WindowEventKind::FocusLost, true, true, true, false, false},
        {"focus lost by another window", WindowEventKind::FocusLost, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        shell.window_focused = true;
        shell.scene.playing = 1;
        shell.settings.auto_pause_unfocused = c.auto_pause;
        bool keep_running = true;
        shell.handle_event(w.event(c.kind, c.main_window), keep_running);
        EXPECT_EQ(keep_running, c.keep_running) << c.name;
        EXPECT_EQ(shell.window_focused, c.focused) << c.name;
        EXPECT_EQ(shell.scene.playing != 0, c.playing) << c.name;
    }

    // Regaining focus does not resume a paused playback.
    shell.scene.playing = 0;
    shell.window_focused = false;
    bool keep_running = true;
    shell.handle_event(w.event(WindowEventKind::FocusGained), keep_running);
    EXPECT_TRUE(shell.window_focused);
    EXPECT_EQ(shell.scene.playing, 0);

    // Typed text waits for the frame that takes it (the shortcuts type it into a
    // running grab there, in order with the keys): the event itself types nothing.
    SceneObject& object = *shell.scene.selected_object();
    const glm::vec3 start = object.location;
    shell.modal_tool.begin(ModalTransformTool::Grab, object);
    shell.modal_tool.toggle_axis('x', false);
    WindowEvent text = w.event(WindowEventKind::TextInput);
    std::strcpy(text.raw.text.text, "2");
    shell.handle_event(text, keep_running);
    EXPECT_EQ(shell.modal_tool.typed, "");
    EXPECT_EQ(object.location, start);
    EXPECT_TRUE(keep_running);
}

}  // namespace
}  // namespace qh::ui
