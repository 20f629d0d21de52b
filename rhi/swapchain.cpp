/*
 * Creates, recreates and destroys the window's swapchain, filling the Swapchain's handle, images,
 * views, format, extent and present mode. The free choose_* functions turn surface queries into
 * creation parameters. create gathers capabilities, formats and present modes, then creates the
 * new swapchain with the current one as oldSwapchain. After that it retires the old one and its
 * views before fetching images and building one view per image. recreate waits for the device to
 * go idle first, and destroy returns every field to its empty state so create can start again.
 */
#include "rhi/swapchain.h"

#include <algorithm>

#include "core/log.h"
#include "rhi/vk_context.h"

namespace qh::rhi {

VkSurfaceFormatKHR choose_surface_format(const std::vector<VkSurfaceFormatKHR>& formats) {
    for (const VkSurfaceFormatKHR& f : formats) {
        // Prefers 8-bit BGRA UNORM in sRGB non-linear colour space, else the surface's first
        // format. An empty list gives UNDEFINED, which create never reaches because it refuses
        // zero formats.
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
    }
    return formats.empty() ? VkSurfaceFormatKHR{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}
                           : formats.front();
}

VkPresentModeKHR choose_present_mode(const std::vector<VkPresentModeKHR>& modes, bool vsync) {
    // With vsync, FIFO is returned without looking at the list. Otherwise MAILBOX wins wherever it
    // appears, then IMMEDIATE, then FIFO: {FIFO, IMMEDIATE, MAILBOX} gives MAILBOX and {FIFO,
    // IMMEDIATE} gives IMMEDIATE.
    if (vsync) return VK_PRESENT_MODE_FIFO_KHR;
    bool immediate = false;
    for (VkPresentModeKHR m : modes) {
        if (m == VK_PRESENT_MODE_MAILBOX_KHR) return m;
        if (m == VK_PRESENT_MODE_IMMEDIATE_KHR) immediate = true;
    }
    return immediate ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, uint32_t width, uint32_t height) {
    // Unless currentExtent.width is the all-ones value, the surface's current extent is returned
    // and the requested size is ignored.
    if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
    // std::clamp would be undefined for a surface whose minimum exceeds its maximum.
    const auto clamp = [](uint32_t v, uint32_t lo, uint32_t hi) { return std::min(std::max(v, lo), hi); };
    // Example: min 1, max 4096 and a requested width of 5000 give 4096. With min 10 above max 5,
    // any value gives 5, the maximum.
    return {clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
            clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps) {
    // Asks for one image above the minimum, capped by maxImageCount unless that is 0: min 2 with
    // max 3 gives 3, and min 3 with max 3 gives 3.
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount != 0 && caps.maxImageCount < count) count = caps.maxImageCount;
    return count;
}

VkCompositeAlphaFlagBitsKHR choose_composite_alpha(VkCompositeAlphaFlagsKHR supported) {
    // Returns the first supported bit in this order; when none is supported it still returns
    // OPAQUE.
    for (VkCompositeAlphaFlagBitsKHR bit :
         {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
          VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR}) {
        if (supported & bit) return bit;
    }
    return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

namespace {

// The surface's present modes; empty when the surface cannot tell (FIFO is then
// chosen, which every surface supports).
std::vector<VkPresentModeKHR> surface_present_modes(const VkContext& ctx) {
    uint32_t count = 0;
    // A failed count query gives an empty list, so choose_present_mode falls back to FIFO when
    // vsync is off.
    if (vkGetPhysicalDeviceSurfacePresentModesKHR(ctx.physical_device, ctx.surface, &count, nullptr) != VK_SUCCESS) {
        return {};
    }
    std::vector<VkPresentModeKHR> modes(count);
    // Only negative results are errors here; VK_INCOMPLETE is accepted and the list is trimmed to
    // the count actually written.
    if (vkGetPhysicalDeviceSurfacePresentModesKHR(ctx.physical_device, ctx.surface, &count, modes.data()) < 0) {
        return {};
    }
    modes.resize(count);
    return modes;
}

}  // namespace

void Swapchain::destroy_views(const VkContext& ctx) {
    // Views are destroyed only when there is a device, but both vectors are always cleared. The
    // images belong to the swapchain and are not destroyed here.
    if (ctx.device) {
        for (VkImageView view : views) {
            if (view) vkDestroyImageView(ctx.device, view, nullptr);
        }
    }
    views.clear();
    images.clear();
}

bool Swapchain::create(const VkContext& ctx, int width, int height, bool vsync) {
    // A negative size would wrap to a huge unsigned extent: refuse it with zero.
    if (!ctx.surface || !ctx.device || width <= 0 || height <= 0) return false;

    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(ctx.physical_device, ctx.surface, &caps) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed.");
        return false;
    }
    // A zero width or height means the window is minimised; create returns false without logging,
    // so the caller can try again later.
    if (caps.currentExtent.width == 0 || caps.currentExtent.height == 0) return false;  // minimised

    uint32_t format_count = 0;
    if (vkGetPhysicalDeviceSurfaceFormatsKHR(ctx.physical_device, ctx.surface, &format_count, nullptr) != VK_SUCCESS ||
        format_count == 0) {
        QH_LOG_ERROR("RHI", "No Vulkan surface formats available.");
        return false;
    }
    std::vector<VkSurfaceFormatKHR> formats(format_count);
    if (vkGetPhysicalDeviceSurfaceFormatsKHR(ctx.physical_device, ctx.surface, &format_count, formats.data()) < 0 ||
        format_count == 0) {
        return false;
    }
    formats.resize(format_count);
    const VkSurfaceFormatKHR surface_format = choose_surface_format(formats);

    const VkPresentModeKHR chosen_mode = choose_present_mode(surface_present_modes(ctx), vsync);

    const VkExtent2D chosen =
        choose_extent(caps, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (chosen.width == 0 || chosen.height == 0) return false;

    VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // TRANSFER_DST is added only when the surface supports it, so images can also be copy or clear
    // targets.
    if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;

    const VkSwapchainKHR old = swapchain;
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = ctx.surface;
    info.minImageCount = choose_image_count(caps);
    info.imageFormat = surface_format.format;
    info.imageColorSpace = surface_format.colorSpace;
    info.imageExtent = chosen;
    info.imageArrayLayers = 1;
    info.imageUsage = usage;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = choose_composite_alpha(caps.supportedCompositeAlpha);
    info.presentMode = chosen_mode;
    info.clipped = VK_TRUE;
    info.oldSwapchain = old;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    const VkResult result = vkCreateSwapchainKHR(ctx.device, &info, nullptr, &created);

    // The old swapchain is retired either way: once handed over it cannot present again.
    if (old) {
        // Views go before the old swapchain because they reference its images. If creation then
        // fails, the object is left empty with a zero extent.
        destroy_views(ctx);
        vkDestroySwapchainKHR(ctx.device, old, nullptr);
        swapchain = VK_NULL_HANDLE;
        extent = {0, 0};
    }
    if (result != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "vkCreateSwapchainKHR failed (%d).", static_cast<int>(result));
        return false;
    }

    swapchain = created;
    format = surface_format.format;
    extent = chosen;
    present_mode = info.presentMode;
    uint32_t image_count = 0;
    // The first call gets the count and the second the handles; the resize afterwards trims to the
    // count returned.
    vkGetSwapchainImagesKHR(ctx.device, swapchain, &image_count, nullptr);
    images.resize(image_count);
    vkGetSwapchainImagesKHR(ctx.device, swapchain, &image_count, images.data());
    images.resize(image_count);
    if (!create_views(ctx)) {
        // A view failure tears down the new swapchain too, so a false return never leaves a
        // half-built one.
        destroy(ctx);
        return false;
    }
    return true;
}

bool Swapchain::create_views(const VkContext& ctx) {
    // Pre-filling with null lets destroy_views skip the slots a failed loop never reached.
    views.assign(images.size(), VK_NULL_HANDLE);
    for (uint32_t i = 0; i < images.size(); ++i) {
        VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view.image = images[i];
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = format;
        view.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (vkCreateImageView(ctx.device, &view, nullptr, &views[i]) != VK_SUCCESS) {
            views[i] = VK_NULL_HANDLE;
            QH_LOG_ERROR("RHI", "Failed creating swapchain image view %u", i);
            return false;
        }
    }
    return true;
}

bool Swapchain::recreate(const VkContext& ctx, int width, int height, bool vsync) {
    if (width <= 0 || height <= 0) return false;
    // Waiting for the device to go idle keeps in-flight work from using the views and swapchain
    // that create destroys.
    ctx.wait_idle();
    return create(ctx, width, height, vsync);
}

void Swapchain::destroy(const VkContext& ctx) {
    destroy_views(ctx);
    if (swapchain && ctx.device) vkDestroySwapchainKHR(ctx.device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    format = VK_FORMAT_UNDEFINED;
    extent = {0, 0};
    // Because every field is reset, a second call finds null handles and destroys nothing.
    present_mode = VK_PRESENT_MODE_FIFO_KHR;
}

}  // namespace qh::rhi
