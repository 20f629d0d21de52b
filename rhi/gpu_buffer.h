#pragma once
// GPU buffers as plain values, and the synchronous staging copies between host
// memory and a buffer.

#include <volk.h>

#include <cstdint>

#include "rhi/memory_allocator.h"

namespace qh::rhi {

class VkContext;

struct GpuBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation allocation = nullptr;
    VkDeviceSize size = 0;          // as requested at creation
    VkDeviceAddress address = 0;    // 0 unless device-local or used beyond transfers
    void* mapped = nullptr;         // persistent mapping of host kinds, else null
};

// True when a buffer of this kind and usage gets a device address: device-local
// buffers always, others when usage has any bit besides TRANSFER_SRC and
// TRANSFER_DST. Staging buffers used only for copies get none.
bool buffer_gets_device_address(VkBufferUsageFlags usage, MemoryKind kind);

// Zeroed on failure (one ERROR line) or when size is 0 (no message).
GpuBuffer create_buffer(const VkContext& ctx, VkDeviceSize size, VkBufferUsageFlags usage,
                        MemoryKind kind);
// Frees the buffer when it exists and zeroes every field.
void destroy_buffer(const VkContext& ctx, GpuBuffer& buffer);

// True when [offset, offset + size) lies inside a buffer of buffer_size bytes;
// written so that no sum can wrap.
inline bool range_inside(uint64_t buffer_size, uint64_t offset, uint64_t size) {
    return offset <= buffer_size && buffer_size - offset >= size;
}

// Copy size bytes from host memory into the buffer at offset, through a staging
// buffer and one one-off submission; returns once the copy has finished. False,
// with one WARN line, when the range leaves the buffer, an argument is missing or
// a step fails (the buffer is then unchanged or partly written). Size 0 does
// nothing and returns true.
bool upload_buffer_immediate(const VkContext& ctx, const GpuBuffer& dst, const void* src,
                             uint64_t size, uint64_t offset);
// The reverse copy; on false the destination memory is left untouched.
bool readback_buffer_immediate(const VkContext& ctx, const GpuBuffer& src, void* dst, uint64_t size,
                               uint64_t offset);

}  // namespace qh::rhi
