/*
 * Tests VkContext from several sides. It covers a default context and the calls that must stay
 * harmless on it, and how the debug messenger callback routes messages to the log. It also checks
 * headless init's log lines and the device record it fills in, re-init and repeated shutdown, and
 * init with validation requested. Further cases cover failure when no driver can be found,
 * immediate_submit including a nested call, and windowed init with a present-capable queue. Gpu
 * tests need a Vulkan device, and Display tests skip without a display.
 */
#include "rhi/vk_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/gpu_test_context.h"
#include "rhi/window.h"

namespace qh::rhi {
namespace {

// The state of a fresh context and of one after shutdown. Queue families read kNoQueueFamily, not
// 0, since 0 is a valid family index.
void expect_empty(const VkContext& ctx) {
    EXPECT_EQ(ctx.instance, VK_NULL_HANDLE);
    EXPECT_EQ(ctx.device, VK_NULL_HANDLE);
    EXPECT_EQ(ctx.physical_device, VK_NULL_HANDLE);
    EXPECT_EQ(ctx.allocator, nullptr);
    EXPECT_EQ(ctx.immediate_pool, VK_NULL_HANDLE);
    EXPECT_EQ(ctx.immediate_fence, VK_NULL_HANDLE);
    EXPECT_EQ(ctx.graphics_family, kNoQueueFamily);
    EXPECT_EQ(ctx.compute_family, kNoQueueFamily);
    EXPECT_EQ(ctx.transfer_family, kNoQueueFamily);
    EXPECT_EQ(ctx.timestamp_valid_bits, 0u);
    EXPECT_FALSE(ctx.memory_budget);
    EXPECT_FALSE(ctx.fill_mode_non_solid);
    EXPECT_EQ(ctx.info.device_name[0], '\0');
    EXPECT_EQ(ctx.info.api_version, 0u);
}

// Outputs start at 1 so the test can see query_vram_budget writing zeros. immediate_submit must
// return false without running the function.
TEST(VkContext, EmptyContextIsSafe) {
    VkContext ctx;
    expect_empty(ctx);
    uint64_t usage = 1, budget = 1;
    ctx.query_vram_budget(usage, budget);
    EXPECT_EQ(usage, 0u);
    EXPECT_EQ(budget, 0u);
    ctx.shutdown();
    ctx.shutdown();
    ctx.wait_idle();
    bool ran = false;
    EXPECT_FALSE(ctx.immediate_submit([&](VkCommandBuffer) { ran = true; }));
    EXPECT_FALSE(ran);
    expect_empty(ctx);
}

// The callback must return VK_FALSE for every case. Warnings and errors go to stderr with their
// level tag. Info and verbose messages, null callback data and a null message text produce
// nothing, and nothing ever goes to stdout.
TEST(VkContext, DebugMessagesGoToTheLogAndNeverAbort) {
    VkDebugUtilsMessengerCallbackDataEXT data{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
    data.pMessage = "something odd";
    struct Case {
        VkDebugUtilsMessageSeverityFlagBitsEXT severity;
        const VkDebugUtilsMessengerCallbackDataEXT* data;
        const char* expected;
    };
    VkDebugUtilsMessengerCallbackDataEXT no_text = data;
    no_text.pMessage = nullptr;
    const Case cases[] = {
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, &data, "[WARN ] [Vulkan] something odd\n"},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, &data, "[ERROR] [Vulkan] something odd\n"},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, &data, ""},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, &data, ""},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, nullptr, ""},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, &no_text, ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(debug_messenger_callback(c.severity, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, c.data, nullptr),
                  VK_FALSE);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "");
        // The 11-character time stamp is stripped only when a line was written, so the silent
        // cases compare an empty string.
        EXPECT_EQ(err.size() > 11 ? err.substr(11) : err, c.expected);
    }
}

// With no window in the desc there is no surface. The loader and GPU lines are logged to stdout.
TEST(GpuVkContext, HeadlessInitLogsAndFillsInfo) {
    VkContext ctx;
    VkContextDesc desc;
    desc.app_name = "QuellhavenTests";
    testing::internal::CaptureStdout();
    const int result = ctx.init(desc);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0) << out;
    EXPECT_NE(out.find("[INFO ] [RHI] Vulkan loader version 1."), std::string::npos) << out;
    EXPECT_NE(out.find("[INFO ] [RHI] Selected GPU: "), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Selected GPU: ") + ctx.info.device_name + " (Vulkan "), std::string::npos) << out;

    EXPECT_EQ(ctx.surface, VK_NULL_HANDLE);
    EXPECT_NE(ctx.device, VK_NULL_HANDLE);
    EXPECT_NE(ctx.allocator, nullptr);
    EXPECT_NE(ctx.graphics_queue, VK_NULL_HANDLE);
    EXPECT_NE(ctx.compute_queue, VK_NULL_HANDLE);
    EXPECT_NE(ctx.transfer_queue, VK_NULL_HANDLE);
    EXPECT_NE(ctx.immediate_cmd, VK_NULL_HANDLE);
    // VK_NOT_READY means the fence is unsignalled.
    EXPECT_EQ(vkGetFenceStatus(ctx.device, ctx.immediate_fence), VK_NOT_READY) << "fence must start unsignalled";

    // The record agrees with what the device reports.
    VkPhysicalDeviceVulkan11Properties v11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES};
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    props.pNext = &v11;
    vkGetPhysicalDeviceProperties2(ctx.physical_device, &props);
    EXPECT_STREQ(ctx.info.device_name, props.properties.deviceName);
    EXPECT_EQ(ctx.info.api_version, props.properties.apiVersion);
    EXPECT_EQ(ctx.info.driver_version, props.properties.driverVersion);
    EXPECT_EQ(ctx.info.vendor_id, props.properties.vendorID);
    EXPECT_EQ(ctx.info.device_id, props.properties.deviceID);
    EXPECT_EQ(ctx.info.subgroup_size, v11.subgroupSize);
    EXPECT_EQ(ctx.info.timestamp_period, props.properties.limits.timestampPeriod);
    EXPECT_EQ(ctx.info.discrete, props.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU);
    EXPECT_TRUE(ctx.info.fp16);
    EXPECT_TRUE(ctx.info.bda);
    EXPECT_GE(ctx.info.api_version, VK_API_VERSION_1_3);
    EXPECT_EQ(ctx.info.graphics_family, ctx.graphics_family);
    EXPECT_EQ(ctx.info.compute_family, ctx.compute_family);
    EXPECT_EQ(ctx.info.transfer_family, ctx.transfer_family);
    // Without async compute, compute shares the graphics family and queue. Without a dedicated
    // transfer queue, transfer shares compute's, which may itself be graphics.
    if (!ctx.info.async_compute) {
        EXPECT_EQ(ctx.compute_family, ctx.graphics_family);
        EXPECT_EQ(ctx.compute_queue, ctx.graphics_queue);
    }
    if (!ctx.info.dedicated_transfer) {
        EXPECT_EQ(ctx.transfer_family, ctx.compute_family);
        EXPECT_EQ(ctx.transfer_queue, ctx.compute_queue);
    }

    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(ctx.physical_device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(ctx.physical_device, &family_count, families.data());
    ASSERT_LT(ctx.graphics_family, family_count);
    // The timestamp bit count comes from the graphics family's properties.
    EXPECT_EQ(ctx.timestamp_valid_bits, families[ctx.graphics_family].timestampValidBits);
    // For example "async_compute=1, transfer=0)". The closing parenthesis ties the match to the
    // end of the flag list in the GPU log line.
    const std::string expected_flags = std::string("async_compute=") + (ctx.info.async_compute ? "1" : "0") +
                                       ", transfer=" + (ctx.info.dedicated_transfer ? "1" : "0") + ")";
    EXPECT_NE(out.find(expected_flags), std::string::npos) << out;

    uint64_t usage = 0, budget = 0;
    ctx.query_vram_budget(usage, budget);
    EXPECT_GT(budget, 0u);
}

// A second init on a live context must leave a working one. The device handles are not compared,
// because an address may be handed out again.
TEST(GpuVkContext, InitTwiceRebuildsAndShutdownIsIdempotent) {
    VkContext ctx;
    ASSERT_EQ(ctx.init({}), 0);
    const VkDevice first = ctx.device;
    ASSERT_EQ(ctx.init({}), 0);
    EXPECT_NE(ctx.device, VK_NULL_HANDLE);
    (void)first;  // the driver may hand out the same address again; what matters is a working context
    EXPECT_TRUE(ctx.immediate_submit([](VkCommandBuffer) {}));
    ctx.shutdown();
    expect_empty(ctx);
    ctx.shutdown();
    expect_empty(ctx);
    uint64_t usage = 1, budget = 1;
    ctx.query_vram_budget(usage, budget);
    // Both outputs were written back as 0 after shutdown.
    EXPECT_EQ(usage + budget, 0u);
}

// Init must succeed whether or not the validation layer is installed.
TEST(GpuVkContext, ValidationRequestWorksWithOrWithoutTheLayer) {
    VkContext ctx;
    VkContextDesc desc;
    desc.enable_validation = true;
    ASSERT_EQ(ctx.init(desc), 0);
    EXPECT_TRUE(ctx.immediate_submit([](VkCommandBuffer) {}));
}

TEST(GpuVkContext, MissingDriverFailsCleanly) {
    // The loader reads its driver list when the instance is made; point it at a
    // file that does not exist, in a child process so the environment change stays there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("VK_DRIVER_FILES", "/nonexistent/quellhaven_icd.json", 1);
            setenv("VK_ICD_FILENAMES", "/nonexistent/quellhaven_icd.json", 1);
            VkContext ctx;
            const int result = ctx.init({});
            std::exit(result == kContextNoDevice && ctx.instance == VK_NULL_HANDLE ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "\\[ERROR\\] \\[RHI\\] (vkCreateInstance failed\\.|No Vulkan physical devices found\\.)");
}

// The function runs exactly once and receives the context's own command buffer. An empty
// std::function is accepted and still returns true.
TEST(GpuVkContext, ImmediateSubmitRunsAndEmptyFunctionIsNoOp) {
    QH_REQUIRE_GPU(ctx);
    int calls = 0;
    EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        EXPECT_EQ(cmd, ctx.immediate_cmd);
        ++calls;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ctx.immediate_submit(std::function<void(VkCommandBuffer)>()));
    // The mutex is free again after each call.
    EXPECT_TRUE(ctx.immediate_mutex.try_lock());
    ctx.immediate_mutex.unlock();
    // After the call the fence is back to unsignalled, ready for the next submit.
    EXPECT_EQ(vkGetFenceStatus(ctx.device, ctx.immediate_fence), VK_NOT_READY);
}

// Behaviour differs by build. With NDEBUG the inner call returns false and logs a line containing
// "nested call" while the outer call succeeds. Otherwise the nested call must abort with its
// message.
TEST(GpuVkContext, NestedImmediateSubmitIsRefused) {
#ifdef NDEBUG
    QH_REQUIRE_GPU(ctx);
    bool inner = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer) { inner = ctx.immediate_submit([](VkCommandBuffer) {}); }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(inner);
    EXPECT_NE(err.find("nested call"), std::string::npos) << err;
#else
    // The driver runs worker threads: re-run the test in a fresh process, not a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QH_REQUIRE_GPU(ctx);
    EXPECT_DEATH(ctx.immediate_submit([&](VkCommandBuffer) { ctx.immediate_submit([](VkCommandBuffer) {}); }),
                 "immediate_submit called from inside its own recording function");
#endif
}

// The inner scope ends the context before the window is destroyed. The graphics family must
// support presenting to the new surface, vkCreateSwapchainKHR must be loaded, and shutdown must
// null the surface.
TEST(DisplayVkContext, WindowedInitCreatesSurfaceAndPresentingQueue) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    std::string error;
    ASSERT_TRUE(window_system_init(&error)) << error;
    WindowDesc wd;
    wd.width = 320;
    wd.height = 200;
    wd.hidden = true;
    SDL_Window* window = create_window(wd);
    ASSERT_NE(window, nullptr) << window_error();
    {
        VkContext ctx;
        VkContextDesc desc;
        desc.window = window;
        ASSERT_EQ(ctx.init(desc), 0);
        EXPECT_NE(ctx.surface, VK_NULL_HANDLE);
        VkBool32 present = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(ctx.physical_device, ctx.graphics_family, ctx.surface, &present);
        EXPECT_TRUE(present);
        EXPECT_NE(vkCreateSwapchainKHR, nullptr);
        ctx.shutdown();
        EXPECT_EQ(ctx.surface, VK_NULL_HANDLE);
    }
    destroy_window(window);
    window_system_quit();
}

}  // namespace
}  // namespace qh::rhi
