/*
 * Tests the swapchain layer in three groups. The choice functions for surface format, present
 * mode, extent, image count and composite alpha are fed hand-built capability data. A Swapchain on
 * a context without a surface is checked for refusal. When a display is present, a fixture runs a
 * full cycle on a hidden window: create, acquire, clear, present, rejected resizes, recreate with
 * vsync, and destroy. The fixture builds window system, window and windowed context in that order
 * and tears them down in reverse. A last test drains and posts window events.
 */
#include "rhi/swapchain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rhi/barriers.h"
#include "rhi/vk_context.h"
#include "rhi/window.h"
#include "testing/gpu_test_context.h"

// SDL's video start-up opens a D-Bus connection whose buffer libdbus keeps until
// exit, and SDL2 offers no way to shut D-Bus down: keep LeakSanitizer builds of
// the window tests from failing on memory that is neither ours nor SDL's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace qh::rhi {
namespace {

// B8G8R8A8_UNORM with SRGB_NONLINEAR is picked wherever it sits in the list; if it is absent, the
// first entry is returned. In the third case the UNORM entry has a different colour space, so it
// does not count.
TEST(SwapchainChoice, SurfaceFormat) {
    const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR unorm_hdr{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
    const VkSurfaceFormatKHR rgba{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    struct Case {
        std::vector<VkSurfaceFormatKHR> list;
        VkSurfaceFormatKHR expected;
    };
    const Case cases[] = {
        {{srgb}, srgb},
        {{srgb, rgba, unorm}, unorm},
        {{unorm_hdr, srgb}, unorm_hdr},  // UNORM in another colour space is no match: first entry
        {{rgba, unorm_hdr, unorm}, unorm},
    };
    for (const Case& c : cases) {
        const VkSurfaceFormatKHR got = choose_surface_format(c.list);
        EXPECT_EQ(got.format, c.expected.format);
        EXPECT_EQ(got.colorSpace, c.expected.colorSpace);
    }
}

// Without vsync the cases rank MAILBOX over IMMEDIATE over FIFO, and FIFO_RELAXED is never picked.
// An empty list still yields FIFO. With vsync the result is FIFO even when the list lacks it.
TEST(SwapchainChoice, PresentMode) {
    const VkPresentModeKHR fifo = VK_PRESENT_MODE_FIFO_KHR, immediate = VK_PRESENT_MODE_IMMEDIATE_KHR,
                           mailbox = VK_PRESENT_MODE_MAILBOX_KHR, relaxed = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    struct Case {
        std::vector<VkPresentModeKHR> modes;
        bool vsync;
        VkPresentModeKHR expected;
    };
    const Case cases[] = {
        {{fifo, immediate, mailbox}, false, mailbox},
        {{fifo, immediate}, false, immediate},
        {{immediate, mailbox}, false, mailbox},
        {{fifo}, false, fifo},
        {{fifo, relaxed}, false, fifo},
        {{}, false, fifo},
        {{fifo, immediate, mailbox}, true, fifo},
        {{mailbox}, true, fifo},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_present_mode(c.modes, c.vsync), c.expected);
}

// An all-ones currentExtent leaves the size to the caller, clamped to the limits: 5000x100 against
// min 1x200 and max 4096x4096 gives 4096x200. Once the surface reports a real current extent, that
// extent wins over the request.
TEST(SwapchainChoice, ExtentImageCountAndCompositeAlpha) {
    VkSurfaceCapabilitiesKHR caps{};
    caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    caps.minImageExtent = {1, 200};
    caps.maxImageExtent = {4096, 4096};
    VkExtent2D e = choose_extent(caps, 5000, 100);
    EXPECT_EQ(e.width, 4096u);
    EXPECT_EQ(e.height, 200u);
    e = choose_extent(caps, 640, 480);
    EXPECT_EQ(e.width, 640u);
    EXPECT_EQ(e.height, 480u);
    caps.currentExtent = {800, 600};  // the surface decides
    e = choose_extent(caps, 5000, 100);
    EXPECT_EQ(e.width, 800u);
    EXPECT_EQ(e.height, 600u);

    // With a minimum of 2 the count is 3, unless a nonzero maximum is lower; a maximum of 0
    // imposes no cap.
    caps.minImageCount = 2;
    caps.maxImageCount = 2;
    EXPECT_EQ(choose_image_count(caps), 2u);
    caps.maxImageCount = 0;  // no limit
    EXPECT_EQ(choose_image_count(caps), 3u);
    caps.maxImageCount = 8;
    EXPECT_EQ(choose_image_count(caps), 3u);

    // OPAQUE is preferred, then POST_MULTIPLIED over INHERIT. With no bits set, the result falls
    // back to OPAQUE.
    EXPECT_EQ(choose_composite_alpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR),
              VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
    EXPECT_EQ(choose_composite_alpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR),
              VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR);
    EXPECT_EQ(choose_composite_alpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR), VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
    EXPECT_EQ(choose_composite_alpha(0), VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
}

// A default VkContext has no surface, so create and recreate fail and leave the handle null.
// destroy on such a swapchain must be harmless.
TEST(Swapchain, HeadlessContextHasNone) {
    VkContext empty;
    Swapchain s;
    EXPECT_FALSE(s.create(empty, 640, 480, true));
    EXPECT_FALSE(s.recreate(empty, 640, 480, true));
    EXPECT_EQ(s.swapchain, VK_NULL_HANDLE);
    s.destroy(empty);
}

// Counts calls through vkDeviceWaitIdle. Assigning to that name works because it is a
// function-pointer variable in this build.
int g_wait_idle_calls = 0;
// Stands in for the real wait: it counts the call and reports success without waiting.
VKAPI_ATTR VkResult VKAPI_CALL counting_wait_idle(VkDevice) {
    ++g_wait_idle_calls;
    return VK_SUCCESS;
}

// A hidden window of the window layer with a windowed context on it.
class DisplaySwapchain : public testing::Test {
protected:
    void SetUp() override {
        // Skips unless an X11 or Wayland display variable is set. TearDown still runs after a
        // skip.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
        std::string error;
        ASSERT_TRUE(window_system_init(&error)) << error;
        WindowDesc desc;
        desc.width = 320;
        desc.height = 240;
        desc.hidden = true;
        window_ = create_window(desc);
        ASSERT_NE(window_, nullptr) << window_error();
        VkContextDesc ctx_desc = testing_support::validated_context_desc();
        // Giving the context a window makes init create a surface for it, which the swapchain
        // needs.
        ctx_desc.window = window_;
        ASSERT_EQ(ctx_.init(ctx_desc), 0);
    }
    // Reverse of SetUp: the context and its surface go before the window, and the window goes
    // before the window system shuts down.
    void TearDown() override {
        ctx_.shutdown();
        destroy_window(window_);
        window_system_quit();
    }
    SDL_Window* window_ = nullptr;
    VkContext ctx_;
};

TEST_F(DisplaySwapchain, CreatePresentRecreateDestroy) {
    int width = 0, height = 0;
    ASSERT_TRUE(window_pixel_size(window_, &width, &height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_GE(window_display_scale(window_), 1.0f);

    uint32_t mode_count = 0;
    // Standard two-call enumeration: first the count, then the modes. The result lets the chosen
    // mode be checked against choose_present_mode on the same list.
    vkGetPhysicalDeviceSurfacePresentModesKHR(ctx_.physical_device, ctx_.surface, &mode_count, nullptr);
    std::vector<VkPresentModeKHR> modes(mode_count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(ctx_.physical_device, ctx_.surface, &mode_count, modes.data());

    Swapchain swapchain;
    ASSERT_TRUE(swapchain.create(ctx_, width, height, false));
    EXPECT_NE(swapchain.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(swapchain.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(swapchain.present_mode, choose_present_mode(modes, false));
    EXPECT_NE(swapchain.present_mode, VK_PRESENT_MODE_FIFO_KHR) << "the software driver offers MAILBOX or IMMEDIATE";
    EXPECT_EQ(swapchain.extent.width, 320u);
    EXPECT_EQ(swapchain.extent.height, 240u);
    ASSERT_FALSE(swapchain.images.empty());
    EXPECT_EQ(swapchain.views.size(), swapchain.images.size());
    for (VkImageView v : swapchain.views) EXPECT_NE(v, VK_NULL_HANDLE);

    // Present one cleared frame.
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence acquired = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(ctx_.device, &fence_info, nullptr, &acquired), VK_SUCCESS);
    uint32_t index = 0;
    // The acquire signals a fence and no semaphore. Waiting on that fence makes the image free
    // before the clear is submitted, since nothing else orders the two.
    ASSERT_EQ(vkAcquireNextImageKHR(ctx_.device, swapchain.swapchain, UINT64_MAX, VK_NULL_HANDLE, acquired, &index),
              VK_SUCCESS);
    vkWaitForFences(ctx_.device, 1, &acquired, VK_TRUE, UINT64_MAX);
    ASSERT_TRUE(ctx_.immediate_submit([&](VkCommandBuffer cmd) {
        // Going from UNDEFINED discards the old contents, which is fine before a full clear. The
        // final PRESENT_SRC layout is required by vkQueuePresentKHR.
        transition_image(cmd, swapchain.images[index], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_ASPECT_COLOR_BIT);
        const VkClearColorValue blue{{0.1f, 0.2f, 0.8f, 1.0f}};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cmd, swapchain.images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &blue, 1, &range);
        transition_image(cmd, swapchain.images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_ASPECT_COLOR_BIT);
    }));
    VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain.swapchain;
    present.pImageIndices = &index;
    const VkResult presented = vkQueuePresentKHR(ctx_.graphics_queue, &present);
    // SUBOPTIMAL still means the image was presented.
    EXPECT_TRUE(presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR) << presented;
    vkDestroyFence(ctx_.device, acquired, nullptr);

    // recreate refuses a zero or negative size before touching the device.
    const PFN_vkDeviceWaitIdle saved = vkDeviceWaitIdle;
    // With the pointer swapped, any device wait by create or recreate before its size check shows
    // up in the counter. It is restored before the real rebuild below.
    vkDeviceWaitIdle = counting_wait_idle;
    g_wait_idle_calls = 0;
    const VkSwapchainKHR before = swapchain.swapchain;
    // Sizes of 0 or below in either dimension must be refused.
    EXPECT_FALSE(swapchain.recreate(ctx_, 0, 240, false));
    EXPECT_FALSE(swapchain.recreate(ctx_, 320, 0, false));
    EXPECT_FALSE(swapchain.recreate(ctx_, -5, 240, false));
    EXPECT_FALSE(swapchain.create(ctx_, 320, -1, false));
    EXPECT_EQ(g_wait_idle_calls, 0);
    vkDeviceWaitIdle = saved;
    EXPECT_EQ(swapchain.swapchain, before);  // left as it was

    // A real rebuild with vsync replaces the handle and keeps working.
    ASSERT_TRUE(swapchain.recreate(ctx_, width, height, true));
    EXPECT_NE(swapchain.swapchain, VK_NULL_HANDLE);
    // vsync requested on recreate must switch the mode to FIFO.
    EXPECT_EQ(swapchain.present_mode, VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(swapchain.views.size(), swapchain.images.size());

    // destroy nulls the handle, empties images and views and zeroes the extent, so a second call
    // has nothing left to free.
    swapchain.destroy(ctx_);
    EXPECT_EQ(swapchain.swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(swapchain.images.empty());
    EXPECT_TRUE(swapchain.views.empty());
    EXPECT_EQ(swapchain.extent.width, 0u);
    swapchain.destroy(ctx_);  // harmless twice
}

// The queue is drained first so that only events after post_quit_event are examined, and one of
// those must be Quit.
TEST_F(DisplaySwapchain, WindowEventsAndQuit) {
    WindowEvent event;
    while (poll_window_event(&event)) {
    }
    post_quit_event();
    bool quit = false;
    while (poll_window_event(&event)) quit = quit || event.kind == WindowEventKind::Quit;
    EXPECT_TRUE(quit);
    EXPECT_NE(window_id(window_), 0u);
    // SDL_GetTicks counts whole milliseconds, so a 5 ms sleep is checked against 4 to allow for
    // tick rounding.
    const double start = SDL_GetTicks();
    sleep_milliseconds(5);
    EXPECT_GE(SDL_GetTicks() - start, 4.0);
}

}  // namespace
}  // namespace qh::rhi
