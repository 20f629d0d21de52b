/*
 * Allocates two host-readable buffers sized to the viewport, records copies of a whole image into
 * them, and hands back their mapped contents. The calls go in order: create_viewport_readback, a
 * record_display_copy or record_hdr_copy inside a submission that has finished, then display_bytes
 * or hdr_halves, then destroy_viewport_readback. Each copy assumes the image extent equals the
 * readback's width and height. Each read invalidates the whole mapping before it returns the
 * pointer, so the host sees what the device wrote.
 */
#include "app/viewport_readback.h"

#include "rhi/barriers.h"
#include "rhi/memory_allocator.h"
#include "rhi/vk_context.h"

namespace qh::ui {

namespace {

// Usage is transfer destination alone, so the buffer can only receive image copies.
rhi::GpuBuffer create_host_target(const rhi::VkContext& ctx, uint64_t bytes) {
    return rhi::create_buffer(ctx, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, rhi::MemoryKind::HostReadback);
}

// The readers return the mapping as their result, so a buffer without one counts as failed just
// like a missing buffer.
bool usable(const rhi::GpuBuffer& buffer) { return buffer.buffer != VK_NULL_HANDLE && buffer.mapped != nullptr; }

// Mip 0, layer 0, colour aspect, buffer offset 0, rows tightly packed.
void copy_whole_image(VkCommandBuffer cmd, VkImage image, const rhi::GpuBuffer& buffer, uint32_t width,
                      uint32_t height) {
    VkBufferImageCopy region{};
    region.bufferOffset = 0;
    // With zero row length and image height, pixel (x, y) of an RGBA8 image at width 1920 starts
    // at byte (y * 1920 + x) * 4.
    region.bufferRowLength = 0;
    region.bufferImageHeight = 0;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    // The image must already be TRANSFER_SRC_OPTIMAL; both record functions move it there first.
    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer, 1, &region);
}

const void* invalidated(const rhi::VkContext& ctx, const rhi::GpuBuffer& buffer) {
    if (!usable(buffer)) return nullptr;
    // Without the invalidation, non-coherent host memory could still show stale bytes after the
    // copy finished.
    rhi::allocator_invalidate(ctx.allocator, buffer.allocation, 0, VK_WHOLE_SIZE);
    return buffer.mapped;
}

}  // namespace

bool create_viewport_readback(const rhi::VkContext& ctx, uint32_t width, uint32_t height, ViewportReadback& readback) {
    readback.width = width;
    readback.height = height;
    // For 1920 x 1080: 2,073,600 pixels, so 8,294,400 display bytes and 16,588,800 HDR bytes.
    const uint64_t pixels = uint64_t(width) * height;
    readback.display = create_host_target(ctx, pixels * 4);
    readback.hdr = create_host_target(ctx, pixels * 8);
    if (usable(readback.display) && usable(readback.hdr)) return true;
    // On a partial failure, both buffers are released, so the caller never holds one usable buffer
    // and one dead one.
    destroy_viewport_readback(ctx, readback);
    return false;
}

void destroy_viewport_readback(const rhi::VkContext& ctx, ViewportReadback& readback) {
    rhi::destroy_buffer(ctx, readback.display);
    rhi::destroy_buffer(ctx, readback.hdr);
}

void record_display_copy(VkCommandBuffer cmd, const rhi::GpuImage& display, const ViewportReadback& readback) {
    // The display image is returned to SHADER_READ_ONLY_OPTIMAL, the layout under which the
    // viewport panel's texture samples it.
    rhi::transition_image(cmd, display.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    copy_whole_image(cmd, display.image, readback.display, readback.width, readback.height);
    rhi::transition_image(cmd, display.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
}

void record_hdr_copy(VkCommandBuffer cmd, const rhi::GpuImage& hdr, VkImageLayout layout, VkImageLayout final_layout,
                     const ViewportReadback& readback) {
    rhi::transition_image(cmd, hdr.image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    copy_whole_image(cmd, hdr.image, readback.hdr, readback.width, readback.height);
    rhi::transition_image(cmd, hdr.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, final_layout,
                          VK_IMAGE_ASPECT_COLOR_BIT);
}

const uint8_t* display_bytes(const rhi::VkContext& ctx, const ViewportReadback& readback) {
    return static_cast<const uint8_t*>(invalidated(ctx, readback.display));
}

const uint16_t* hdr_halves(const rhi::VkContext& ctx, const ViewportReadback& readback) {
    return static_cast<const uint16_t*>(invalidated(ctx, readback.hdr));
}

}  // namespace qh::ui
