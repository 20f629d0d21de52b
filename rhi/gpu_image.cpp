/*
 * Creates and frees single-level, single-layer images together with a view over the whole image,
 * and builds simple samplers. create_image has the allocator make the image and its memory, then
 * adds the view. A view failure releases the image before a zeroed value is returned, so callers
 * get either a complete GpuImage or an empty one. destroy_image undoes both in reverse order and
 * resets the value.
 */
#include "rhi/gpu_image.h"

#include "core/log.h"
#include "rhi/vk_context.h"

namespace qh::rhi {

GpuImage create_image(const VkContext& ctx, VkFormat format, const VkExtent3D& extent,
                      VkImageUsageFlags usage, VkImageAspectFlags aspect) {
    // A missing allocator or device, or any zero side, returns the zeroed value before any Vulkan
    // call; an extent of 256x256x1 passes and becomes a 2D image.
    if (extent.width == 0 || extent.height == 0 || extent.depth == 0 || !ctx.allocator || !ctx.device) {
        return {};
    }
    const bool volume = extent.depth >= 2;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = volume ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = extent;
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    GpuImage out;
    if (allocator_create_image(ctx.allocator, info, &out.image, &out.allocation) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "vmaCreateImage failed (%ux%ux%u)", extent.width, extent.height, extent.depth);
        return {};
    }
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = out.image;
    view.viewType = volume ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
    // Aspect, base mip 0, one level, base layer 0, one layer: exactly the single level and layer
    // the image was created with.
    view.subresourceRange = {aspect, 0, 1, 0, 1};
    if (vkCreateImageView(ctx.device, &view, nullptr, &out.view) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "vkCreateImageView failed");
        allocator_destroy_image(ctx.allocator, out.image, out.allocation);
        return {};
    }
    out.format = format;
    out.width = extent.width;
    out.height = extent.height;
    out.depth = extent.depth;
    out.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    return out;
}

void destroy_image(const VkContext& ctx, GpuImage& image) {
    if (image.view && ctx.device) vkDestroyImageView(ctx.device, image.view, nullptr);
    if (image.image && ctx.allocator) allocator_destroy_image(ctx.allocator, image.image, image.allocation);
    image = GpuImage{};
}

VkSampler create_sampler(VkDevice device, VkFilter filter, VkSamplerAddressMode u_mode) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = u_mode;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // With maxLod 0 and nearest mip selection only level 0 is ever sampled, which matches the
    // single level create_image makes.
    info.maxLod = 0.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(device, &info, nullptr, &sampler) != VK_SUCCESS) return VK_NULL_HANDLE;
    return sampler;
}

}  // namespace qh::rhi
