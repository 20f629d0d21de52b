#pragma once
// Host-mapped blocks that the GPU reads (parameter blocks, per-frame source
// records, triangle lists), kept once per frame slot so that the host never
// rewrites bytes a frame still in flight may read.
//
// The owner keeps the block's contents in host memory and calls
// mark_frame_slot_changed whenever they change; nothing reaches the GPU then.
// When a frame records work for slot s, it calls write_frame_slot (or the owner's
// wrapper) for that slot: the copy of slot s is rewritten only when it is older
// than the host contents. The frame loop has waited on slot s's fence before it
// records slot s again, so that copy is idle when it is written. Slots are taken by
// parity: frame slot n uses copy n & 1.
//
// Plain value; create and destroy take the context like every GPU resource.

#include <cstddef>
#include <cstdint>

#include "rhi/gpu_buffer.h"

namespace qh::rhi {

inline constexpr uint32_t kFrameSlotCopies = 2;

inline uint32_t frame_slot_copy(uint32_t frame_slot) { return frame_slot & (kFrameSlotCopies - 1); }

struct FrameSlotBuffer {
    GpuBuffer copies[kFrameSlotCopies];
    Allocator* allocator = nullptr;           // for flushes; set by create
    uint64_t generation = 1;                  // bumped by every host change
    uint64_t written[kFrameSlotCopies] = {};  // generation each copy holds (0: none)
};

// Creates one mapped HostUpload buffer of `size` bytes per copy. False, with every
// copy released, when one cannot be made (the buffer layer logs the cause).
bool create_frame_slot_buffer(const VkContext& ctx, FrameSlotBuffer& block, VkDeviceSize size,
                              VkBufferUsageFlags usage);
// Releases every copy; safe on a block that was never created. The generation is
// kept, so a later create still sees the host contents as unwritten.
void destroy_frame_slot_buffer(const VkContext& ctx, FrameSlotBuffer& block);

// True when every copy exists and is mapped.
bool frame_slot_buffer_ready(const FrameSlotBuffer& block);

// The host contents changed: every copy is stale until it is next written.
inline void mark_frame_slot_changed(FrameSlotBuffer& block) {
    ++block.generation;
}

inline bool frame_slot_stale(const FrameSlotBuffer& block, uint32_t frame_slot) {
    return block.written[frame_slot_copy(frame_slot)] != block.generation;
}

// Copies `size` bytes to the start of the slot's copy when it is stale (or always,
// with force), flushes them and marks the copy current. False when the copy is
// missing, unmapped or smaller than size; nothing is written then.
bool write_frame_slot(FrameSlotBuffer& block, uint32_t frame_slot, const void* data, size_t size,
                      bool force = false);

// Copies bytes into the slot's copy at an offset and flushes them, without touching
// the generation: for records that belong to one frame only (per-frame sources).
bool write_frame_slot_range(FrameSlotBuffer& block, uint32_t frame_slot, const void* data, size_t size,
                            size_t offset);

// Device address of the slot's copy (0 when it does not exist).
inline VkDeviceAddress frame_slot_address(const FrameSlotBuffer& block, uint32_t frame_slot) {
    return block.copies[frame_slot_copy(frame_slot)].address;
}

}  // namespace qh::rhi
