#pragma once
// GPU images with one view over the whole image, as plain values.

#include <volk.h>

#include <cstdint>

#include "rhi/memory_allocator.h"

namespace qh::rhi {

class VkContext;

struct GpuImage {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    Allocation allocation = nullptr;
    VkFormat format = VK_FORMAT_UNDEFINED;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;  // 1 for a 2D image
    // The layout the owner last moved the image to; UNDEFINED at creation. Only
    // owners read it: every transition names its old layout itself.
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

// One mip level, one layer, optimal tiling, device-local; 2D when extent.depth is
// below 2, else 3D, with a view of the same type over `aspect`. Zeroed when a side
// is 0 (no message) or on failure (one ERROR line).
GpuImage create_image(const VkContext& ctx, VkFormat format, const VkExtent3D& extent,
                      VkImageUsageFlags usage, VkImageAspectFlags aspect);
// Frees view and image when present and zeroes every field.
void destroy_image(const VkContext& ctx, GpuImage& image);

// A sampler without mip levels: `filter` for both magnification and minification,
// `u_mode` along u and clamp-to-edge along v and w. VK_NULL_HANDLE on failure.
VkSampler create_sampler(VkDevice device, VkFilter filter,
                         VkSamplerAddressMode u_mode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);

}  // namespace qh::rhi
