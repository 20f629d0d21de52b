#pragma once
// Reading the viewport targets back to the host, for the exports of the
// "Export & Output" tab: one host buffer for the RGBA8 display image and one for
// the RGBA16F HDR colour, both w x h with tightly packed rows, top row first.
//
//     ViewportReadback readback;
//     if (!create_viewport_readback(vk, w, h, readback)) ...   // nothing to destroy
//     vk.immediate_submit([&](VkCommandBuffer cmd) { record_display_copy(cmd, ldr, readback); });
//     const uint8_t* rgba = display_bytes(vk, readback);
//     destroy_viewport_readback(vk, readback);

#include <volk.h>

#include <cstdint>

#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"

namespace qh::rhi {
class VkContext;
}

namespace qh::ui {

struct ViewportReadback {
    uint32_t width = 0;
    uint32_t height = 0;
    rhi::GpuBuffer display;  // width x height x 4 bytes
    rhi::GpuBuffer hdr;      // width x height x 8 bytes (four half floats per pixel)
};

// Both buffers (transfer destination, host readback, mapped). False when either has
// no buffer or no mapping; both are then already destroyed.
bool create_viewport_readback(const rhi::VkContext& ctx, uint32_t width, uint32_t height, ViewportReadback& readback);
void destroy_viewport_readback(const rhi::VkContext& ctx, ViewportReadback& readback);

// The display image from SHADER_READ_ONLY_OPTIMAL to a transfer source, copied whole
// into the display buffer, and back.
void record_display_copy(VkCommandBuffer cmd, const rhi::GpuImage& display, const ViewportReadback& readback);
// The HDR colour from `layout` to a transfer source, copied whole into the HDR
// buffer, then to `final_layout`.
void record_hdr_copy(VkCommandBuffer cmd, const rhi::GpuImage& hdr, VkImageLayout layout, VkImageLayout final_layout,
                     const ViewportReadback& readback);

// The buffers' contents after a finished copy (their mapped ranges invalidated).
const uint8_t* display_bytes(const rhi::VkContext& ctx, const ViewportReadback& readback);
const uint16_t* hdr_halves(const rhi::VkContext& ctx, const ViewportReadback& readback);

}  // namespace qh::ui
