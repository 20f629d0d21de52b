#pragma once
// The one Vulkan 1.3 context of a process: instance, optional window surface, the
// chosen physical device, the logical device and its queues, the memory
// allocator, a pipeline cache and the objects for one-off submissions.
//
// Every GPU part receives the context as a const reference and reads its members
// directly; only the context's own operations write them.
//
// Vulkan entry points are volk's process-wide function pointers, loaded for the
// device of the context that was started last: keep one live context per process.

#include <volk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "rhi/device_selection.h"
#include "rhi/memory_allocator.h"

struct SDL_Window;

namespace qh::rhi {

struct VkContextDesc {
    SDL_Window* window = nullptr;  // null: headless (no surface, no swapchain extension)
    bool enable_validation = false;
    // With the validation layer: also report hazards between commands that lack a
    // barrier (synchronisation validation).
    bool synchronization_validation = false;
    // With the validation layer: receives its warnings and errors instead of
    // debug_messenger_callback (the log), with debug_user_data as user data.
    PFN_vkDebugUtilsMessengerCallbackEXT debug_callback = nullptr;
    void* debug_user_data = nullptr;
    const char* app_name = nullptr;  // null: "Quellhaven"
};

struct GpuInfo {
    char device_name[256];
    uint32_t api_version;
    uint32_t driver_version;
    uint32_t vendor_id;
    uint32_t device_id;
    uint32_t subgroup_size;
    uint32_t graphics_family;
    uint32_t compute_family;
    uint32_t transfer_family;
    bool discrete;
    bool async_compute;
    bool dedicated_transfer;
    bool fp16;
    bool bda;
    float timestamp_period;  // nanoseconds per timestamp tick
};

// Results of init.
constexpr int kContextOk = 0;
constexpr int kContextNoDevice = -4;       // loader, instance, device selection or device
constexpr int kContextSetupFailed = -7;    // surface, allocator or immediate objects

class VkContext {
public:
    VkContext();
    ~VkContext();
    VkContext(const VkContext&) = delete;
    VkContext& operator=(const VkContext&) = delete;

    // 0 on success, else kContextNoDevice or kContextSetupFailed after one ERROR
    // line. Starts by shutting down whatever the context holds.
    int init(const VkContextDesc& desc);
    // Releases everything and returns to the default-constructed state; idempotent.
    void shutdown();
    void wait_idle() const;
    // Sums over the device-local heaps, in bytes; both 0 without an allocator.
    void query_vram_budget(uint64_t& usage, uint64_t& budget) const;

    // Records `record` into the one-off command buffer, submits it on the graphics
    // queue and waits for it. True when the work ran to completion; false (after
    // one ERROR line) when a step failed, and false without a message when the
    // context has no device. An empty function does nothing and returns true.
    // `record` must not call immediate_submit: that is refused (an assert in debug
    // builds, an ERROR line and false otherwise) instead of deadlocking.
    bool immediate_submit(const std::function<void(VkCommandBuffer)>& record) const;

    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT debug_messenger = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    Allocator* allocator = nullptr;
    VkPipelineCache pipeline_cache = VK_NULL_HANDLE;  // may stay null
    VkQueue graphics_queue = VK_NULL_HANDLE;
    VkQueue compute_queue = VK_NULL_HANDLE;   // may equal graphics_queue
    VkQueue transfer_queue = VK_NULL_HANDLE;  // may equal compute_queue
    uint32_t graphics_family = kNoQueueFamily;
    uint32_t compute_family = kNoQueueFamily;
    uint32_t transfer_family = kNoQueueFamily;
    uint32_t timestamp_valid_bits = 0;  // graphics family; 0 means no timestamps

    VkCommandPool immediate_pool = VK_NULL_HANDLE;
    VkCommandBuffer immediate_cmd = VK_NULL_HANDLE;
    VkFence immediate_fence = VK_NULL_HANDLE;  // unsignalled between submissions
    mutable std::mutex immediate_mutex;

    bool memory_budget = false;        // VK_EXT_memory_budget enabled
    bool fill_mode_non_solid = false;  // line and point polygon modes may be used
    GpuInfo info{};

private:
    // The steps of init; each returns kContextOk or its failure code after one
    // ERROR line, and leaves the releasing to init.
    int create_instance(const VkContextDesc& desc);
    int select_physical_device();
    int create_device();
    int create_device_objects();
    bool score_physical_device(VkPhysicalDevice device, uint32_t& score) const;
    void reset_members();

    // The thread inside immediate_submit, to refuse a nested call.
    mutable std::atomic<std::thread::id> immediate_owner_{};
};

// VK_EXT_debug_utils callback: WARNING and ERROR messages go to the log (tag
// "Vulkan"). Never aborts the call that raised the message.
VKAPI_ATTR VkBool32 VKAPI_CALL debug_messenger_callback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user_data);

// Splits a packed Vulkan version into major, minor and patch.
inline uint32_t version_major(uint32_t v) { return (v >> 22) & 0x7Fu; }
inline uint32_t version_minor(uint32_t v) { return (v >> 12) & 0x3FFu; }
inline uint32_t version_patch(uint32_t v) { return v & 0xFFFu; }

}  // namespace qh::rhi
