/*
 * Creates and destroys buffers through the allocator and performs blocking staging copies.
 * create_buffer adds device-address usage where needed and records the mapped pointer and address.
 * upload_buffer_immediate and readback_buffer_immediate each make a temporary staging buffer, copy
 * through immediate_submit, then destroy it. They return false, with a warning, when the copy
 * cannot run or fails.
 */
#include "rhi/gpu_buffer.h"

#include <cstring>

#include "core/log.h"
#include "rhi/vk_context.h"

namespace qh::rhi {

// Examples: TRANSFER_SRC in HostUpload gets no address, STORAGE in HostUpload does, and every
// DeviceLocal buffer does.
bool buffer_gets_device_address(VkBufferUsageFlags usage, MemoryKind kind) {
    const VkBufferUsageFlags transfer_only = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    return kind == MemoryKind::DeviceLocal || (usage & ~transfer_only) != 0;
}

GpuBuffer create_buffer(const VkContext& ctx, VkDeviceSize size, VkBufferUsageFlags usage,
                        MemoryKind kind) {
    // An empty GpuBuffer (null buffer, null mapping, address 0) is the failure value that callers
    // test.
    if (size == 0 || !ctx.allocator || !ctx.device) return {};
    const bool wants_address = buffer_gets_device_address(usage, kind);
    if (wants_address) usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;

    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

    GpuBuffer out;
    if (allocator_create_buffer(ctx.allocator, info, kind, &out.buffer, &out.allocation) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "vmaCreateBuffer failed for size=%llu", static_cast<unsigned long long>(size));
        return {};
    }
    out.size = size;
    // Callers treat a null mapping as a buffer the host cannot write.
    out.mapped = out.allocation->mapped;
    if (wants_address) {
        VkBufferDeviceAddressInfo address{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
        address.buffer = out.buffer;
        out.address = vkGetBufferDeviceAddress(ctx.device, &address);
    }
    return out;
}

void destroy_buffer(const VkContext& ctx, GpuBuffer& buffer) {
    if (buffer.buffer && ctx.allocator) {
        allocator_destroy_buffer(ctx.allocator, buffer.buffer, buffer.allocation);
    }
    // Resetting to empty makes a second destroy do nothing, because the null-buffer check skips
    // it.
    buffer = GpuBuffer{};
}

namespace {

// False, with one WARN line, when a staging copy cannot run: the host memory, the
// buffer or the allocator is missing, or the range leaves the buffer.
bool copy_can_run(const char* operation, const char* host_side, const VkContext& ctx, const void* host,
                  const GpuBuffer& buffer, uint64_t size, uint64_t offset) {
    if (!host || !buffer.buffer || !ctx.allocator) {
        QH_LOG_WARN("RHI", "%s: missing %s, buffer or allocator; nothing copied.", operation, host_side);
        return false;
    }
    if (!range_inside(buffer.size, offset, size)) {
        QH_LOG_WARN("RHI", "%s: %llu bytes at offset %llu do not fit a %llu-byte buffer.", operation,
                    static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset),
                    static_cast<unsigned long long>(buffer.size));
        return false;
    }
    return true;
}

}  // namespace

bool upload_buffer_immediate(const VkContext& ctx, const GpuBuffer& dst, const void* src,
                             uint64_t size, uint64_t offset) {
    // A zero-size copy succeeds before any check, even with a null host pointer or buffer.
    if (size == 0) return true;
    if (!copy_can_run("upload_buffer_immediate", "source", ctx, src, dst, size, offset)) return false;
    GpuBuffer staging = create_buffer(ctx, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryKind::HostUpload);
    bool ok = false;
    if (staging.buffer && staging.mapped) {
        std::memcpy(staging.mapped, src, size);
        // Flushing before the submit makes the staged bytes visible to the copy on non-coherent
        // memory. The && below skips the submit if the flush fails.
        ok = allocator_flush(ctx.allocator, staging.allocation, 0, size) == VK_SUCCESS;
        ok = ok && ctx.immediate_submit([&](VkCommandBuffer cmd) {
            // The region reads from staging offset 0 and writes at the caller's offset in dst.
            VkBufferCopy region{0, offset, size};
            vkCmdCopyBuffer(cmd, staging.buffer, dst.buffer, 1, &region);
        });
    }
    destroy_buffer(ctx, staging);
    if (!ok) {
        QH_LOG_WARN("RHI", "upload_buffer_immediate: copy of %llu bytes failed.",
                    static_cast<unsigned long long>(size));
    }
    return ok;
}

bool readback_buffer_immediate(const VkContext& ctx, const GpuBuffer& src, void* dst, uint64_t size,
                               uint64_t offset) {
    if (size == 0) return true;
    if (!copy_can_run("readback_buffer_immediate", "destination", ctx, dst, src, size, offset)) return false;
    GpuBuffer staging = create_buffer(ctx, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryKind::HostReadback);
    bool ok = false;
    if (staging.buffer && staging.mapped) {
        ok = ctx.immediate_submit([&](VkCommandBuffer cmd) {
            // The region reads at the caller's offset in src and writes to staging offset 0.
            VkBufferCopy region{offset, 0, size};
            vkCmdCopyBuffer(cmd, src.buffer, staging.buffer, 1, &region);
        });
        // The invalidate comes after the copy has finished and before the host reads the mapping,
        // so stale cached bytes are not read.
        ok = ok && allocator_invalidate(ctx.allocator, staging.allocation, 0, size) == VK_SUCCESS;
        // Only a finished copy may reach the caller's memory.
        if (ok) std::memcpy(dst, staging.mapped, size);
    }
    // The staging buffer is released on every path, including a failed submit.
    destroy_buffer(ctx, staging);
    if (!ok) {
        QH_LOG_WARN("RHI", "readback_buffer_immediate: copy of %llu bytes failed.",
                    static_cast<unsigned long long>(size));
    }
    return ok;
}

}  // namespace qh::rhi
