#pragma once
// The viewport's colour pass on the GPU: one compute dispatch that reads the
// linear HDR colour target and writes the sRGB-encoded display image
// (R8G8B8A8_UNORM storage) through the view transform of render/view_transform.h.
//
// Lifecycle: init once; set_targets after every resize of the targets (record
// does nothing until targets are bound); record once per frame after the scene
// passes; destroy at shutdown. Both images are storage images in GENERAL while
// the shader runs; record expects the HDR target in COLOR_ATTACHMENT_OPTIMAL and
// the display image in SHADER_READ_ONLY_OPTIMAL, and leaves the HDR target in
// GENERAL and the display image in SHADER_READ_ONLY_OPTIMAL.

#include <volk.h>

#include <cstdint>

#include "rhi/gpu_image.h"
#include "render/view_transform.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}  // namespace qh::rhi

namespace qh::render {

class OcioColorPass {
public:
    // False after destroying whatever it made (the caller logs
    // "Failed to initialize OcioColorPass.").
    bool init(const rhi::VkContext& ctx);
    // Points binding 0 at the HDR colour view and binding 1 at the display view.
    // False, with targets_bound cleared, when a view or the set is missing.
    bool set_targets(const rhi::VkContext& ctx, VkImageView hdr_view, VkImageView display_view);
    // The dispatch covers the HDR target's size in 8x8 groups; the profiler may be null.
    void record(VkCommandBuffer cmd, const rhi::GpuImage& hdr, const rhi::GpuImage& display,
                const ColorPassParams& params, rhi::GpuProfiler* profiler, uint32_t frame_slot) const;
    void destroy(const rhi::VkContext& ctx);

    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    bool targets_bound = false;
};

}  // namespace qh::render
