#pragma once
// Which physical device and which queue families the context uses, as pure
// functions over what a device reports, so the rules can be checked for devices
// this machine does not have.

#include <volk.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qh::rhi {

constexpr uint32_t kNoQueueFamily = 0xFFFFFFFFu;
constexpr uint32_t kRequiredApiVersion = VK_API_VERSION_1_3;

struct QueueFamilyTraits {
    VkQueueFlags flags = 0;
    bool can_present = false;  // to the context's surface; ignored without one
    uint32_t timestamp_valid_bits = 0;
};

struct MemoryHeapTraits {
    VkDeviceSize size = 0;
    VkMemoryHeapFlags flags = 0;
};

// What the scoring looks at, gathered from one physical device.
struct DeviceTraits {
    uint32_t api_version = 0;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    bool has_surface = false;  // the context has a surface (windowed)
    bool has_swapchain_extension = false;
    uint32_t surface_format_count = 0;
    uint32_t present_mode_count = 0;
    VkSubgroupFeatureFlags subgroup_operations = 0;
    // Required features.
    bool shader_int64 = false;
    bool storage_buffer_16bit_access = false;
    bool uniform_and_storage_buffer_16bit_access = false;
    bool buffer_device_address = false;
    bool descriptor_indexing = false;
    bool shader_float16 = false;
    bool timeline_semaphore = false;
    bool dynamic_rendering = false;
    bool synchronization2 = false;
    std::vector<QueueFamilyTraits> queue_families;
    std::vector<MemoryHeapTraits> memory_heaps;
};

struct QueueFamilyChoice {
    uint32_t graphics = kNoQueueFamily;
    uint32_t compute = kNoQueueFamily;
    uint32_t transfer = kNoQueueFamily;
    uint32_t timestamp_valid_bits = 0;  // of the graphics family
    bool async_compute = false;         // a compute-only family exists
    bool dedicated_transfer = false;    // a transfer-only family exists
};

// Graphics: first family with GRAPHICS and COMPUTE (and presenting when
// need_present); compute: first family with COMPUTE but no GRAPHICS, else the
// graphics family; transfer: first family with TRANSFER but neither GRAPHICS nor
// COMPUTE, else the compute family. graphics stays kNoQueueFamily when none fits.
QueueFamilyChoice choose_queue_families(const std::vector<QueueFamilyTraits>& families,
                                        bool need_present);

// False when the device may not be used; else true and its score: 1000 for a
// discrete GPU, 100 integrated, 10 anything else, plus one point per 256 MiB of
// device-local heap memory (counted in whole MiB per heap), at most 500.
bool score_device(const DeviceTraits& traits, uint32_t* score);

// The distinct families among the three, ascending.
std::vector<uint32_t> distinct_queue_families(const QueueFamilyChoice& choice);

constexpr uint32_t kNoDevice = 0xFFFFFFFFu;

// Index of the device with the highest score, the earlier one on a tie;
// kNoDevice when every device was rejected (no score).
uint32_t pick_device(const std::vector<std::optional<uint32_t>>& scores);

// The core, 1.1, 1.2 and 1.3 feature structures of a device, chained in that
// order from `core` (a features-2 structure). Not copyable: the links point
// into the object itself.
struct DeviceFeatureChain {
    VkPhysicalDeviceFeatures2 core{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    VkPhysicalDeviceVulkan11Features v11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};

    DeviceFeatureChain() {
        core.pNext = &v11;
        v11.pNext = &v12;
        v12.pNext = &v13;
    }
    DeviceFeatureChain(const DeviceFeatureChain&) = delete;
    DeviceFeatureChain& operator=(const DeviceFeatureChain&) = delete;
};

// Turns on in *enabled (which starts all off) the features the device is created
// with: the required ones always, the optional ones only where `supported` has
// them; everything else stays off.
void enable_device_features(const DeviceFeatureChain& supported, DeviceFeatureChain* enabled);

}  // namespace qh::rhi
