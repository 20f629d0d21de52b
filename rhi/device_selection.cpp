/*
 * Pure functions that decide the device and its queues from gathered traits. score_device rejects
 * a device that lacks the API version, the swapchain support, the features, subgroup arithmetic or
 * a usable graphics family (found through choose_queue_families), and otherwise scores it.
 * pick_device takes the best score. distinct_queue_families turns the family choice into the list
 * of families to request queues from. enable_device_features fills the feature chain used to
 * create the device.
 */
#include "rhi/device_selection.h"

#include <algorithm>

namespace qh::rhi {

QueueFamilyChoice choose_queue_families(const std::vector<QueueFamilyTraits>& families,
                                        bool need_present) {
    QueueFamilyChoice choice;
    const uint32_t count = static_cast<uint32_t>(families.size());
    for (uint32_t i = 0; i < count; ++i) {
        const VkQueueFlags f = families[i].flags;
        // The graphics family must also support compute, so one queue can run both kinds of work.
        if ((f & VK_QUEUE_GRAPHICS_BIT) && (f & VK_QUEUE_COMPUTE_BIT) &&
            (!need_present || families[i].can_present)) {
            choice.graphics = i;
            // Timestamp bits are recorded only for the graphics family.
            choice.timestamp_valid_bits = families[i].timestamp_valid_bits;
            break;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const VkQueueFlags f = families[i].flags;
        if ((f & VK_QUEUE_COMPUTE_BIT) && !(f & VK_QUEUE_GRAPHICS_BIT)) {
            choice.compute = i;
            choice.async_compute = true;
            break;
        }
    }
    // Both fallbacks chain: if no graphics family was found, compute and transfer also stay
    // kNoQueueFamily.
    if (!choice.async_compute) choice.compute = choice.graphics;
    for (uint32_t i = 0; i < count; ++i) {
        const VkQueueFlags f = families[i].flags;
        if ((f & VK_QUEUE_TRANSFER_BIT) && !(f & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT))) {
            choice.transfer = i;
            choice.dedicated_transfer = true;
            break;
        }
    }
    if (!choice.dedicated_transfer) choice.transfer = choice.compute;
    return choice;
}

bool score_device(const DeviceTraits& t, uint32_t* score) {
    *score = 0;
    // *score stays 0 on every rejection.
    if (t.api_version < kRequiredApiVersion) return false;
    // A windowed context needs the swapchain extension.
    if (t.has_surface && !t.has_swapchain_extension) return false;
    const bool features = t.shader_int64 && t.storage_buffer_16bit_access &&
                          t.uniform_and_storage_buffer_16bit_access && t.buffer_device_address &&
                          t.descriptor_indexing && t.shader_float16 && t.timeline_semaphore &&
                          t.dynamic_rendering && t.synchronization2;
    if (!features) return false;
    if (!(t.subgroup_operations & VK_SUBGROUP_FEATURE_ARITHMETIC_BIT)) return false;
    if (t.has_surface && (t.surface_format_count == 0 || t.present_mode_count == 0)) return false;
    // Presentation is required exactly when the context has a surface.
    if (choose_queue_families(t.queue_families, t.has_surface).graphics == kNoQueueFamily) return false;

    uint32_t type_bonus = 10;
    if (t.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) type_bonus = 1000;
    else if (t.type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) type_bonus = 100;

    // Example: a discrete GPU with one 8 GiB device-local heap has 8192 MiB, and 8192 >> 8 is 32,
    // so the score is 1032. A heap of 204800 MiB gives 800, capped at 500. An integrated GPU
    // therefore tops out at 600 and never outscores a discrete one.
    uint64_t mebibytes = 0;
    for (const MemoryHeapTraits& heap : t.memory_heaps) {
        if (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) mebibytes += heap.size >> 20;
    }
    const uint64_t memory_bonus = std::min<uint64_t>(mebibytes >> 8, 500);
    *score = type_bonus + static_cast<uint32_t>(memory_bonus);
    return true;
}

std::vector<uint32_t> distinct_queue_families(const QueueFamilyChoice& choice) {
    // Sorting puts kNoQueueFamily, the largest value, last. unique then merges repeats, and remove
    // drops the sentinel. Example: graphics 0, compute 2, transfer 0 gives {0, 2}.
    std::vector<uint32_t> out = {choice.graphics, choice.compute, choice.transfer};
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    out.erase(std::remove(out.begin(), out.end(), kNoQueueFamily), out.end());
    return out;
}

uint32_t pick_device(const std::vector<std::optional<uint32_t>>& scores) {
    // Example: scores {none, 50, 50, 70} give 3; {none, 50, 50} give 1.
    uint32_t best = kNoDevice;
    for (uint32_t i = 0; i < scores.size(); ++i) {
        // Strictly greater: on a tie the earlier device stays.
        if (scores[i] && (best == kNoDevice || *scores[i] > *scores[best])) best = i;
    }
    return best;
}

void enable_device_features(const DeviceFeatureChain& supported, DeviceFeatureChain* enabled) {
    // Optional core features are copied from what the device reports, so none is requested without
    // support.
    const VkPhysicalDeviceFeatures& have = supported.core.features;
    VkPhysicalDeviceFeatures& core = enabled->core.features;
    core.shaderInt64 = have.shaderInt64;
    core.fillModeNonSolid = have.fillModeNonSolid;
    // Graphics pipelines blend only their first colour attachment; attachments
    // with differing blend states need this feature.
    core.independentBlend = have.independentBlend;

    // Required features are set unconditionally; score_device has already rejected devices that
    // lack them.
    enabled->v11.storageBuffer16BitAccess = VK_TRUE;
    enabled->v11.uniformAndStorageBuffer16BitAccess = VK_TRUE;

    VkPhysicalDeviceVulkan12Features& v12 = enabled->v12;
    v12.shaderFloat16 = VK_TRUE;
    v12.descriptorIndexing = VK_TRUE;
    v12.timelineSemaphore = VK_TRUE;
    v12.bufferDeviceAddress = VK_TRUE;
    // Optional 1.2 and 1.3 features mirror the supported chain.
    v12.shaderInt8 = supported.v12.shaderInt8;
    v12.descriptorBindingPartiallyBound = supported.v12.descriptorBindingPartiallyBound;
    v12.runtimeDescriptorArray = supported.v12.runtimeDescriptorArray;
    v12.scalarBlockLayout = supported.v12.scalarBlockLayout;
    v12.shaderSubgroupExtendedTypes = supported.v12.shaderSubgroupExtendedTypes;

    enabled->v13.synchronization2 = VK_TRUE;
    enabled->v13.dynamicRendering = VK_TRUE;
    enabled->v13.subgroupSizeControl = supported.v13.subgroupSizeControl;
    enabled->v13.maintenance4 = supported.v13.maintenance4;
}

}  // namespace qh::rhi
