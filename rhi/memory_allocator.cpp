/*
 * Places each buffer or image in its own VkDeviceMemory block. memory_type_candidates ranks the
 * allowed memory types for a kind by how far their flags are from what the kind wants.
 * allocate_block walks that ranking until an allocation succeeds, maps host kinds and adds the
 * block to its heap counter; free_block undoes this. The create functions make the resource, query
 * its requirements, allocate, then bind, tearing everything down on any failure. Flush and
 * invalidate round ranges out to non-coherent atoms, and heap budgets come from the budget
 * extension or from the counters.
 */
#include "rhi/memory_allocator.h"

#include <algorithm>
#include <bit>
#include <new>

namespace qh::rhi {
namespace {

// Required flags filter types out; each preferred flag a type lacks and each not_preferred flag it
// has adds one to its cost.
struct TypePreference {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    VkMemoryPropertyFlags not_preferred = 0;
};

TypePreference preference_for(MemoryKind kind) {
    switch (kind) {
        case MemoryKind::HostUpload:
            // Write-combined system memory suits streaming writes; cached memory
            // only costs snooping there.
            return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0,
                    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT};
        case MemoryKind::HostReadback:
            // Uncached reads from the host are very slow: ask for cached memory.
            return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT};
        case MemoryKind::DeviceLocal:
        default:
            // Unknown kind values fall here and place like DeviceLocal; since no flag is required,
            // device-local types only rank first rather than being the only choice.
            return {0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT};
    }
}

bool is_host_kind(MemoryKind kind) {
    return kind == MemoryKind::HostUpload || kind == MemoryKind::HostReadback;
}

VkResult allocate_block(Allocator* allocator, const VkMemoryRequirements& requirements,
                        MemoryKind kind, bool device_address, VkBuffer dedicated_buffer,
                        VkImage dedicated_image, Allocation* out) {
    *out = nullptr;
    // Candidates come best first; an empty list means no allowed type has the kind's required
    // flags.
    const std::vector<uint32_t> candidates =
        memory_type_candidates(allocator->memory_properties, requirements.memoryTypeBits, kind);
    if (candidates.empty()) return VK_ERROR_FEATURE_NOT_PRESENT;

    // One block per resource: tell the driver so, it may place it better.
    VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
    dedicated.buffer = dedicated_buffer;
    dedicated.image = dedicated_image;
    VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    // With a device address the chain is allocate info, then flags, then dedicated; without one
    // the dedicated info is chained directly, so both cases keep the dedicated hint.
    if (device_address) flags.pNext = &dedicated;

    VkResult result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    for (uint32_t type_index : candidates) {
        VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        info.pNext = device_address ? static_cast<const void*>(&flags)
                                    : static_cast<const void*>(&dedicated);
        info.allocationSize = requirements.size;
        info.memoryTypeIndex = type_index;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        result = vkAllocateMemory(allocator->device, &info, nullptr, &memory);
        // A full heap is no reason to fail while another allowed type remains.
        if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY || result == VK_ERROR_OUT_OF_HOST_MEMORY) continue;
        // Other errors are returned at once without trying the remaining types.
        if (result != VK_SUCCESS) return result;

        const VkMemoryType& type = allocator->memory_properties.memoryTypes[type_index];
        // The block header lives in host memory; if it cannot be had, the device memory is freed
        // before returning.
        auto* block = new (std::nothrow) MemoryAllocation{};
        if (!block) {
            vkFreeMemory(allocator->device, memory, nullptr);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        block->memory = memory;
        block->size = requirements.size;
        block->type_index = type_index;
        block->heap_index = type.heapIndex;
        block->coherent = (type.propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
        if (is_host_kind(kind)) {
            // Host kinds map the whole block once and keep the pointer for the block's life; a map
            // failure releases both the memory and the header before returning.
            result = vkMapMemory(allocator->device, memory, 0, VK_WHOLE_SIZE, 0, &block->mapped);
            if (result != VK_SUCCESS) {
                vkFreeMemory(allocator->device, memory, nullptr);
                delete block;
                return result;
            }
        }
        // Counted only after every step succeeded, so the counter matches free_block's later
        // subtraction.
        allocator->heap_bytes[block->heap_index].fetch_add(block->size, std::memory_order_relaxed);
        *out = block;
        return VK_SUCCESS;
    }
    // Reaching here means every candidate ran out of memory; the last such error is returned.
    return result;
}

void free_block(Allocator* allocator, Allocation block) {
    if (!block) return;
    // Freeing the memory also ends its mapping.
    if (block->memory) vkFreeMemory(allocator->device, block->memory, nullptr);
    // The heap counter drops by the same size the allocation added.
    allocator->heap_bytes[block->heap_index].fetch_sub(block->size, std::memory_order_relaxed);
    delete block;
}

}  // namespace

std::vector<uint32_t> memory_type_candidates(const VkPhysicalDeviceMemoryProperties& properties,
                                             uint32_t type_bits, MemoryKind kind) {
    const TypePreference preference = preference_for(kind);
    struct Scored {
        uint32_t index;
        int cost;
    };
    std::vector<Scored> scored;
    // Type bits form a 32-bit mask, hence the cap at 32 alongside memoryTypeCount.
    for (uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i) {
        if (!(type_bits & (1u << i))) continue;
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        if ((flags & preference.required) != preference.required) continue;
        // Protected and vendor device-coherent memory need features nobody enables here.
        if (flags & (VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD)) continue;
        // For HostUpload, a HOST_VISIBLE and HOST_COHERENT type costs 0, one that is also
        // HOST_CACHED costs 1, and one that is also DEVICE_LOCAL and HOST_CACHED costs 2.
        const int cost = std::popcount(preference.preferred & ~flags) +
                         std::popcount(preference.not_preferred & flags);
        scored.push_back({i, cost});
    }
    // The stable sort keeps equal-cost types in index order, the order the device lists them.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.cost < b.cost; });
    std::vector<uint32_t> out;
    out.reserve(scored.size());
    for (const Scored& s : scored) out.push_back(s.index);
    return out;
}

Allocator* create_allocator(const AllocatorDesc& desc) {
    if (!desc.instance || !desc.physical_device || !desc.device) return nullptr;
    auto* allocator = new (std::nothrow) Allocator{};
    if (!allocator) return nullptr;
    allocator->instance = desc.instance;
    allocator->physical_device = desc.physical_device;
    allocator->device = desc.device;
    allocator->use_memory_budget = desc.use_memory_budget;
    vkGetPhysicalDeviceMemoryProperties(desc.physical_device, &allocator->memory_properties);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(desc.physical_device, &properties);
    // Clamped to at least 1 so that rounding to atoms never divides by zero.
    allocator->non_coherent_atom_size = std::max<VkDeviceSize>(1, properties.limits.nonCoherentAtomSize);
    return allocator;
}

void destroy_allocator(Allocator* allocator) { delete allocator; }

VkResult allocator_create_buffer(Allocator* allocator, const VkBufferCreateInfo& info,
                                 MemoryKind kind, VkBuffer* buffer, Allocation* allocation) {
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    if (!allocator) return VK_ERROR_INITIALIZATION_FAILED;
    VkResult result = vkCreateBuffer(allocator->device, &info, nullptr, buffer);
    if (result != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return result;
    }
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(allocator->device, *buffer, &requirements);
    // Only buffers asking for shader device addresses get the device-address allocate flag.
    const bool device_address = (info.usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0;
    result = allocate_block(allocator, requirements, kind, device_address, *buffer, VK_NULL_HANDLE,
                            allocation);
    // Memory is bound at offset 0 because each block holds exactly one resource.
    if (result == VK_SUCCESS) result = vkBindBufferMemory(allocator->device, *buffer, (*allocation)->memory, 0);
    if (result != VK_SUCCESS) {
        // After a failed allocation *allocation is null and free_block returns at once; after a
        // failed bind the block is released and its bytes leave the heap counter.
        free_block(allocator, *allocation);
        vkDestroyBuffer(allocator->device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *allocation = nullptr;
    }
    return result;
}

void allocator_destroy_buffer(Allocator* allocator, VkBuffer buffer, Allocation allocation) {
    if (!allocator) return;
    if (buffer) vkDestroyBuffer(allocator->device, buffer, nullptr);
    free_block(allocator, allocation);
}

VkResult allocator_create_image(Allocator* allocator, const VkImageCreateInfo& info, VkImage* image,
                                Allocation* allocation) {
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    if (!allocator) return VK_ERROR_INITIALIZATION_FAILED;
    VkResult result = vkCreateImage(allocator->device, &info, nullptr, image);
    if (result != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return result;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(allocator->device, *image, &requirements);
    // Images always get device-local placement and never the device-address flag.
    result = allocate_block(allocator, requirements, MemoryKind::DeviceLocal, false, VK_NULL_HANDLE,
                            *image, allocation);
    if (result == VK_SUCCESS) result = vkBindImageMemory(allocator->device, *image, (*allocation)->memory, 0);
    if (result != VK_SUCCESS) {
        free_block(allocator, *allocation);
        vkDestroyImage(allocator->device, *image, nullptr);
        *image = VK_NULL_HANDLE;
        *allocation = nullptr;
    }
    return result;
}

void allocator_destroy_image(Allocator* allocator, VkImage image, Allocation allocation) {
    if (!allocator) return;
    if (image) vkDestroyImage(allocator->device, image, nullptr);
    free_block(allocator, allocation);
}

VkMappedMemoryRange atom_aligned_range(VkDeviceMemory memory, VkDeviceSize block_size,
                                       VkDeviceSize atom_size, VkDeviceSize offset,
                                       VkDeviceSize size) {
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = memory;
    if (atom_size == 0) atom_size = 1;
    // The start rounds down to an atom boundary; an offset past the block is first clamped to the
    // block size.
    const VkDeviceSize begin = std::min(offset, block_size) / atom_size * atom_size;
    // VK_WHOLE_SIZE, or a size reaching the block's end, runs to the end; comparing against the
    // remaining bytes avoids adding offset and size.
    const VkDeviceSize end =
        (size == VK_WHOLE_SIZE || size >= block_size - std::min(offset, block_size))
            ? block_size
            : offset + size;
    range.offset = begin;
    // Rounding the end up may pass the block's end, which the driver refuses unless
    // the range runs exactly to the end: clip to the block in that case.
    const VkDeviceSize rounded = (end + atom_size - 1) / atom_size * atom_size;
    // With block 1000, atom 64, offset 100 and size 50: begin 64, end 150, rounded 192, giving
    // [64, 192). With offset 900 and size 90, rounded 1024 passes 1000, so the range runs from 896
    // with VK_WHOLE_SIZE.
    range.size = rounded >= block_size ? VK_WHOLE_SIZE : rounded - begin;
    return range;
}

VkResult allocator_flush(Allocator* allocator, Allocation allocation, VkDeviceSize offset,
                         VkDeviceSize size) {
    // Coherent or unmapped blocks and empty ranges need no driver call, so these report success at
    // once.
    if (!allocator || !allocation || !allocation->mapped || allocation->coherent || size == 0) {
        return VK_SUCCESS;
    }
    const VkMappedMemoryRange range = atom_aligned_range(
        allocation->memory, allocation->size, allocator->non_coherent_atom_size, offset, size);
    return vkFlushMappedMemoryRanges(allocator->device, 1, &range);
}

VkResult allocator_invalidate(Allocator* allocator, Allocation allocation, VkDeviceSize offset,
                              VkDeviceSize size) {
    if (!allocator || !allocation || !allocation->mapped || allocation->coherent || size == 0) {
        return VK_SUCCESS;
    }
    const VkMappedMemoryRange range = atom_aligned_range(
        allocation->memory, allocation->size, allocator->non_coherent_atom_size, offset, size);
    return vkInvalidateMappedMemoryRanges(allocator->device, 1, &range);
}

std::vector<HeapBudget> allocator_heap_budgets(Allocator* allocator) {
    std::vector<HeapBudget> out;
    if (!allocator) return out;
    const VkPhysicalDeviceMemoryProperties& props = allocator->memory_properties;
    out.resize(props.memoryHeapCount);
    for (uint32_t h = 0; h < props.memoryHeapCount; ++h) out[h].flags = props.memoryHeaps[h].flags;

    // This path needs both the device extension and a loaded entry point; the usage and budget it
    // reports are the driver's figures for the process, not just this allocator's blocks.
    if (allocator->use_memory_budget && vkGetPhysicalDeviceMemoryProperties2) {
        VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
        VkPhysicalDeviceMemoryProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
        props2.pNext = &budget;
        vkGetPhysicalDeviceMemoryProperties2(allocator->physical_device, &props2);
        for (uint32_t h = 0; h < props.memoryHeapCount; ++h) {
            out[h].usage = budget.heapUsage[h];
            out[h].budget = budget.heapBudget[h];
        }
        return out;
    }
    // Without the extension only our own blocks are known; leave a fifth of each
    // heap for the rest of the system.
    for (uint32_t h = 0; h < props.memoryHeapCount; ++h) {
        out[h].usage = allocator->heap_bytes[h].load(std::memory_order_relaxed);
        // Dividing before multiplying keeps the product from overflowing; a 1000-byte heap gets a
        // budget of 800.
        out[h].budget = props.memoryHeaps[h].size / 10 * 8;
    }
    return out;
}

}  // namespace qh::rhi
