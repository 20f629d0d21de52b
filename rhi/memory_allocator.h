#pragma once
// The GPU memory layer: one VkDeviceMemory per buffer or image, placed by what the
// host does with it, host kinds persistently mapped, flush and invalidate of
// mapped ranges, and per-heap usage and budget.
//
// Every function may be called from any thread: the allocator's own state is
// fixed after creation except the per-heap byte counters, which are atomic.

#include <volk.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace qh::rhi {

// Where a buffer lives; values are stored by callers as plain ints.
enum class MemoryKind : int {
    DeviceLocal = 0,   // GPU only; no mapping
    HostUpload = 1,    // mapped, written sequentially by the host (staging, parameter blocks)
    HostReadback = 2,  // mapped, read at random by the host (cached where the device offers it)
};

// One memory block bound to one resource.
struct MemoryAllocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t type_index = 0;
    uint32_t heap_index = 0;
    void* mapped = nullptr;  // persistent mapping of the whole block, or null
    bool coherent = false;   // HOST_COHERENT: flush and invalidate are not needed
};
using Allocation = MemoryAllocation*;

struct Allocator {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory_properties{};
    VkDeviceSize non_coherent_atom_size = 1;
    bool use_memory_budget = false;  // VK_EXT_memory_budget is enabled on the device
    // Bytes this allocator holds per heap; the fallback usage when the budget
    // extension is missing.
    std::atomic<uint64_t> heap_bytes[VK_MAX_MEMORY_HEAPS] = {};
};

struct AllocatorDesc {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    bool use_memory_budget = false;
};

struct HeapBudget {
    VkMemoryHeapFlags flags = 0;
    uint64_t usage = 0;   // bytes in use on the heap
    uint64_t budget = 0;  // bytes the process may use before the system starts to struggle
};

// Null when the description lacks a handle.
Allocator* create_allocator(const AllocatorDesc& desc);
// Every allocation must have been freed before.
void destroy_allocator(Allocator* allocator);

// The memory types allowed by type_bits, best first, for a kind (images use
// DeviceLocal). Kind values outside the enumeration place like DeviceLocal.
// Types the kind cannot use at all (not host-visible for a host kind) are left out.
std::vector<uint32_t> memory_type_candidates(const VkPhysicalDeviceMemoryProperties& properties,
                                             uint32_t type_bits, MemoryKind kind);

// Create a buffer or image with its own memory. Host kinds come back mapped.
// Usage containing SHADER_DEVICE_ADDRESS allocates with the device-address flag.
VkResult allocator_create_buffer(Allocator* allocator, const VkBufferCreateInfo& info,
                                 MemoryKind kind, VkBuffer* buffer, Allocation* allocation);
void allocator_destroy_buffer(Allocator* allocator, VkBuffer buffer, Allocation allocation);
VkResult allocator_create_image(Allocator* allocator, const VkImageCreateInfo& info, VkImage* image,
                                Allocation* allocation);
void allocator_destroy_image(Allocator* allocator, VkImage image, Allocation allocation);

// Make host writes of [offset, offset + size) visible to the device, or device
// writes visible to the host. No effect on coherent memory or unmapped blocks.
// VK_WHOLE_SIZE runs to the end of the block.
VkResult allocator_flush(Allocator* allocator, Allocation allocation, VkDeviceSize offset,
                         VkDeviceSize size);
VkResult allocator_invalidate(Allocator* allocator, Allocation allocation, VkDeviceSize offset,
                              VkDeviceSize size);

// The mapped range rounded out to whole non-coherent atoms and clipped to the
// block; what flush and invalidate hand to the driver.
VkMappedMemoryRange atom_aligned_range(VkDeviceMemory memory, VkDeviceSize block_size,
                                       VkDeviceSize atom_size, VkDeviceSize offset,
                                       VkDeviceSize size);

// One entry per memory heap of the device.
std::vector<HeapBudget> allocator_heap_budgets(Allocator* allocator);

}  // namespace qh::rhi
