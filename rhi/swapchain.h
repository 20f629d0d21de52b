#pragma once
// The presentation swapchain of the workspace window, with one view per image.
// Main thread only. Headless contexts have none.

#include <volk.h>

#include <cstdint>
#include <vector>

namespace qh::rhi {

class VkContext;

// The first B8G8R8A8_UNORM / SRGB_NONLINEAR entry, else the first entry. The
// list must not be empty.
VkSurfaceFormatKHR choose_surface_format(const std::vector<VkSurfaceFormatKHR>& formats);
// FIFO with vsync; without: MAILBOX when offered, else IMMEDIATE when offered, else FIFO.
VkPresentModeKHR choose_present_mode(const std::vector<VkPresentModeKHR>& modes, bool vsync);
// The surface's current extent, or the request clamped to the surface's limits
// when the surface lets the swapchain decide (current width 0xFFFFFFFF).
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, uint32_t width, uint32_t height);
// One more than the minimum, within the maximum when there is one.
uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps);
// OPAQUE, PRE_MULTIPLIED, POST_MULTIPLIED, INHERIT: the first supported; OPAQUE if none.
VkCompositeAlphaFlagBitsKHR choose_composite_alpha(VkCompositeAlphaFlagsKHR supported);

class Swapchain {
public:
    // Builds a new swapchain (the current one handed over as the old one, then
    // released). False without a message for no surface, a size of zero or less
    // or a minimised window; false after one ERROR line (tag "RHI") otherwise.
    // A failure before the new swapchain is created leaves the current one as it
    // was; a later failure leaves none.
    bool create(const VkContext& ctx, int width, int height, bool vsync);
    // False at once for a size of zero or less; else waits for the device to go
    // idle and creates.
    bool recreate(const VkContext& ctx, int width, int height, bool vsync);
    void destroy(const VkContext& ctx);

    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkExtent2D extent{0, 0};
    std::vector<VkImage> images;     // owned by the swapchain
    std::vector<VkImageView> views;  // one per image, owned here
    VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;  // as chosen by the last create

private:
    // One view per image; false after one ERROR line.
    bool create_views(const VkContext& ctx);
    void destroy_views(const VkContext& ctx);
};

}  // namespace qh::rhi
