#pragma once
// Ink outlines for the stylized shading mode: one compute dispatch that reads the
// scene depth and the AOV target (view normals) that the liquid and ocean passes
// wrote and darkens the HDR colour target in place where it finds silhouettes and
// creases. The edge rule is described in shaders/stylized/outline_composite.comp;
// pixels away from any edge keep their bits.
//
// Lifecycle: init once; set_targets after every resize of the targets (record does
// nothing until targets are bound); record once per frame after the scene passes;
// destroy at shutdown.
//
// Layouts: record expects the colour target in COLOR_ATTACHMENT_OPTIMAL, the depth
// target in DEPTH_ATTACHMENT_OPTIMAL and the AOV target in SHADER_READ_ONLY_OPTIMAL,
// and leaves all three where it found them (colour in GENERAL and depth in
// SHADER_READ_ONLY_OPTIMAL while the shader runs).

#include <volk.h>

#include <cstdint>

#include "render/stylized_push.h"
#include "rhi/gpu_image.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}  // namespace qh::rhi

namespace qh::render {

class StylizedPass {
public:
    // False after destroying whatever it made (the caller logs
    // "Failed to initialize StylizedPass.").
    bool init(const rhi::VkContext& ctx);
    // Binding 0: the colour view (storage image); 1: depth and 2: AOV (sampled,
    // nearest). False, with targets_bound cleared, when a view or the set is missing.
    bool set_targets(const rhi::VkContext& ctx, VkImageView hdr_view, VkImageView depth_view,
                     VkImageView aov_view);
    // Records nothing unless targets are bound, the pipeline exists and the outline
    // is drawn (outline_is_drawn). The dispatch covers the colour target in 8x8
    // groups; the profiler may be null.
    void record(VkCommandBuffer cmd, const rhi::GpuImage& hdr, const rhi::GpuImage& depth,
                const rhi::GpuImage& aov, const StylizedParams& params, rhi::GpuProfiler* profiler,
                uint32_t frame_slot) const;
    void destroy(const rhi::VkContext& ctx);

    VkSampler nearest_sampler = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    bool targets_bound = false;
};

}  // namespace qh::render
