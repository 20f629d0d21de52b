#pragma once
// Offscreen targets for renderer tests: the viewport's four images (HDR colour
// RGBA16F, depth D32, AOV RGBA16F, display RGBA8) at a small size, each with
// transfer source and destination usage added so a test can fill it and read it
// back. Every helper runs one one-off submission and waits for it; each image's
// `layout` field is kept up to date, so a test moves an image into the layout
// the pass under test expects with move_to_layout and never names old layouts.
//
//   OffscreenTargets t;
//   ASSERT_TRUE(t.create(ctx));                       // 64x64, all UNDEFINED
//   ASSERT_TRUE(upload_texels(ctx, t.hdr, halves.data(), halves.size() * 2,
//                             VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
//   ASSERT_TRUE(clear_color(ctx, t.display, {0, 0, 0, 0}, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
//   ... record the pass; then set t.hdr.layout / t.display.layout to what it left ...
//   std::vector<uint8_t> bytes;
//   ASSERT_TRUE(read_texels(ctx, t.display, bytes));  // layout is restored afterwards
//   t.destroy(ctx);

#include <cstdint>
#include <cstring>
#include <vector>

#include "rhi/barriers.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"
#include "rhi/vk_context.h"

namespace qh::render::testing_support {

inline constexpr uint32_t kTestTargetSize = 64;
// The short name the tests use (`using testing_support::kSize;`).
inline constexpr uint32_t kSize = kTestTargetSize;

// Bytes per texel of the formats the targets use; 0 for any other.
inline uint32_t texel_bytes(VkFormat format) {
    switch (format) {
        case VK_FORMAT_R16G16B16A16_SFLOAT: return 8;
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_D32_SFLOAT: return 4;
        default: return 0;
    }
}

inline VkImageAspectFlags aspect_of(VkFormat format) {
    return format == VK_FORMAT_D32_SFLOAT ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

inline uint64_t image_bytes(const rhi::GpuImage& image) {
    return uint64_t(image.width) * image.height * texel_bytes(image.format);
}

// Moves the image to `layout` inside a recording; records nothing when it is there.
inline void record_move(VkCommandBuffer cmd, rhi::GpuImage& image, VkImageLayout layout) {
    rhi::transition_image(cmd, image.image, image.layout, layout, aspect_of(image.format));
    image.layout = layout;
}

inline bool move_to_layout(const rhi::VkContext& ctx, rhi::GpuImage& image, VkImageLayout layout) {
    return ctx.immediate_submit([&](VkCommandBuffer cmd) { record_move(cmd, image, layout); });
}

struct OffscreenTargets {
    rhi::GpuImage hdr;      // R16G16B16A16_SFLOAT: scene colour, storage and attachment
    rhi::GpuImage depth;    // D32_SFLOAT
    rhi::GpuImage aov;      // R16G16B16A16_SFLOAT
    rhi::GpuImage display;  // R8G8B8A8_UNORM: what the colour pass writes

    bool create(const rhi::VkContext& ctx, uint32_t width = kTestTargetSize, uint32_t height = kTestTargetSize) {
        constexpr VkImageUsageFlags kTransfer = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        const VkExtent3D extent{width, height, 1};
        hdr = rhi::create_image(ctx, VK_FORMAT_R16G16B16A16_SFLOAT, extent,
                                kTransfer | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                VK_IMAGE_ASPECT_COLOR_BIT);
        depth = rhi::create_image(ctx, VK_FORMAT_D32_SFLOAT, extent,
                                  kTransfer | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                  VK_IMAGE_ASPECT_DEPTH_BIT);
        aov = rhi::create_image(ctx, VK_FORMAT_R16G16B16A16_SFLOAT, extent,
                                kTransfer | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                VK_IMAGE_ASPECT_COLOR_BIT);
        display = rhi::create_image(ctx, VK_FORMAT_R8G8B8A8_UNORM, extent,
                                    kTransfer | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                                    VK_IMAGE_ASPECT_COLOR_BIT);
        const bool ok = hdr.image && depth.image && aov.image && display.image;
        if (!ok) destroy(ctx);
        return ok;
    }

    void destroy(const rhi::VkContext& ctx) {
        ctx.wait_idle();
        for (rhi::GpuImage* image : {&hdr, &depth, &aov, &display}) rhi::destroy_image(ctx, *image);
    }
};

// Copies `bytes` (tightly packed rows of the image's format, the whole image)
// into the image and leaves it in `final_layout`.
inline bool upload_texels(const rhi::VkContext& ctx, rhi::GpuImage& image, const void* texels, uint64_t bytes,
                          VkImageLayout final_layout) {
    if (bytes != image_bytes(image) || bytes == 0) return false;
    rhi::GpuBuffer staging = rhi::create_buffer(ctx, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                                rhi::MemoryKind::HostUpload);
    if (!staging.mapped) return false;
    std::memcpy(staging.mapped, texels, bytes);
    rhi::allocator_flush(ctx.allocator, staging.allocation, 0, VK_WHOLE_SIZE);
    const bool ok = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        record_move(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy region{};
        region.imageSubresource = {aspect_of(image.format), 0, 0, 1};
        region.imageExtent = {image.width, image.height, 1};
        vkCmdCopyBufferToImage(cmd, staging.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        record_move(cmd, image, final_layout);
    });
    rhi::destroy_buffer(ctx, staging);
    return ok;
}

// Fills a colour image with one value and leaves it in `final_layout`.
inline bool clear_color(const rhi::VkContext& ctx, rhi::GpuImage& image, VkClearColorValue value,
                        VkImageLayout final_layout) {
    return ctx.immediate_submit([&](VkCommandBuffer cmd) {
        record_move(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
        record_move(cmd, image, final_layout);
    });
}

// Fills the depth image with one value and leaves it in `final_layout`.
inline bool clear_depth(const rhi::VkContext& ctx, rhi::GpuImage& image, float depth, VkImageLayout final_layout) {
    return ctx.immediate_submit([&](VkCommandBuffer cmd) {
        record_move(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        const VkClearDepthStencilValue value{depth, 0};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
        vkCmdClearDepthStencilImage(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
        record_move(cmd, image, final_layout);
    });
}

// The whole image as tightly packed bytes of its format; the image goes back to
// the layout it was in.
inline bool read_texels(const rhi::VkContext& ctx, rhi::GpuImage& image, std::vector<uint8_t>& bytes) {
    const uint64_t size = image_bytes(image);
    if (size == 0) return false;
    rhi::GpuBuffer staging = rhi::create_buffer(ctx, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                                rhi::MemoryKind::HostReadback);
    if (!staging.mapped) return false;
    const VkImageLayout was = image.layout;
    const bool ok = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        record_move(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkBufferImageCopy region{};
        region.imageSubresource = {aspect_of(image.format), 0, 0, 1};
        region.imageExtent = {image.width, image.height, 1};
        vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &region);
        // UNDEFINED cannot be gone back to; such an image stays readable.
        record_move(cmd, image, was == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_GENERAL : was);
    });
    if (ok) {
        rhi::allocator_invalidate(ctx.allocator, staging.allocation, 0, VK_WHOLE_SIZE);
        bytes.assign(static_cast<const uint8_t*>(staging.mapped), static_cast<const uint8_t*>(staging.mapped) + size);
    }
    rhi::destroy_buffer(ctx, staging);
    return ok;
}

// Typed views of read_texels: RGBA16F as half bits, D32 as floats.
inline bool read_halves(const rhi::VkContext& ctx, rhi::GpuImage& image, std::vector<uint16_t>& halves) {
    std::vector<uint8_t> bytes;
    if (image.format != VK_FORMAT_R16G16B16A16_SFLOAT || !read_texels(ctx, image, bytes)) return false;
    halves.resize(bytes.size() / 2);
    std::memcpy(halves.data(), bytes.data(), bytes.size());
    return true;
}
inline bool read_depths(const rhi::VkContext& ctx, rhi::GpuImage& image, std::vector<float>& depths) {
    std::vector<uint8_t> bytes;
    if (image.format != VK_FORMAT_D32_SFLOAT || !read_texels(ctx, image, bytes)) return false;
    depths.resize(bytes.size() / 4);
    std::memcpy(depths.data(), bytes.data(), bytes.size());
    return true;
}

}  // namespace qh::render::testing_support
