/*
 * Creates, releases and writes the per-slot mapped copies of a FrameSlotBuffer. write_frame_slot
 * skips a copy that already holds the current generation, copies the bytes through
 * write_frame_slot_range, and records the generation only after that write succeeds.
 */
#include "rhi/frame_slot_buffer.h"

#include <cstring>

#include "rhi/vk_context.h"

namespace qh::rhi {

bool create_frame_slot_buffer(const VkContext& ctx, FrameSlotBuffer& block, VkDeviceSize size,
                              VkBufferUsageFlags usage) {
    // Releasing first keeps a re-create from leaking the old copies. It also resets each copy's
    // written value to 0, so every new copy starts stale.
    destroy_frame_slot_buffer(ctx, block);
    block.allocator = ctx.allocator;
    for (GpuBuffer& copy : block.copies) {
        copy = create_buffer(ctx, size, usage, MemoryKind::HostUpload);
        // A failure partway through releases the copies made before it.
        if (!copy.buffer || !copy.mapped) {
            destroy_frame_slot_buffer(ctx, block);
            return false;
        }
    }
    return true;
}

void destroy_frame_slot_buffer(const VkContext& ctx, FrameSlotBuffer& block) {
    for (uint32_t i = 0; i < kFrameSlotCopies; ++i) {
        destroy_buffer(ctx, block.copies[i]);
        block.written[i] = 0;
    }
    block.allocator = nullptr;
}

bool frame_slot_buffer_ready(const FrameSlotBuffer& block) {
    for (const GpuBuffer& copy : block.copies) {
        if (!copy.buffer || !copy.mapped) return false;
    }
    return true;
}

bool write_frame_slot_range(FrameSlotBuffer& block, uint32_t frame_slot, const void* data, size_t size,
                            size_t offset) {
    GpuBuffer& copy = block.copies[frame_slot_copy(frame_slot)];
    // The checks come before the zero-size case, so a null data pointer fails even when size is 0.
    if (!copy.mapped || !data || !range_inside(copy.size, offset, size)) return false;
    if (size == 0) return true;
    std::memcpy(static_cast<uint8_t*>(copy.mapped) + offset, data, size);
    // The flush makes the bytes visible to the device when the memory is not host-coherent.
    allocator_flush(block.allocator, copy.allocation, offset, size);
    return true;
}

bool write_frame_slot(FrameSlotBuffer& block, uint32_t frame_slot, const void* data, size_t size, bool force) {
    if (!force && !frame_slot_stale(block, frame_slot)) return true;
    if (!write_frame_slot_range(block, frame_slot, data, size, 0)) return false;
    // The copy is marked current only after a successful write, so a failed write is retried on
    // the next call.
    block.written[frame_slot_copy(frame_slot)] = block.generation;
    return true;
}

}  // namespace qh::rhi
