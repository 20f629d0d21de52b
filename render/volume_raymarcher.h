#pragma once
// Draws one gas domain into the viewport's HDR colour target with three compute
// passes: a deep-shadow pass filling a 64^3 transmittance volume along the light
// direction, a density-bound pass (the largest density each brick cell can show,
// so that the march crosses cells too thin to show in one jump, as it crosses
// cells without a brick), and a raymarch pass through the domain's brick atlas that reads the
// deep shadow, the depth target and the environment image and composites the
// volume front to back over the colour target. It also owns the environment
// image (equirectangular, RGBA16F) that every HDRI change replaces.
//
// Lifecycle: init once (after the solvers); set_targets after every creation or
// resize of the viewport targets (record draws nothing until then); upload_hdri
// at any time between frames (it waits for the device); record once per gas
// domain per frame, farthest first; destroy at shutdown (safe twice).
//
// Uniform slots: 16 ring slots of slot_stride bytes; a record uses slot
// (frame_slot & 1) x 8 + (domain_index & 7), so a frame still in flight never sees
// its slot rewritten and eight domains fit in one frame.
//
// Layouts: record expects the colour target in COLOR_ATTACHMENT_OPTIMAL and the
// depth target in DEPTH_ATTACHMENT_OPTIMAL and leaves them there; the deep
// shadow and the environment stay in SHADER_READ_ONLY_OPTIMAL between passes.
// Main thread only.

#include <volk.h>

#include <cstdint>

#include "io/image/hdri_image.h"
#include "render/volume_render_params.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"
#include "rhi/memory_allocator.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}  // namespace qh::rhi

namespace qh::sim {
struct BrickAtlas;
struct PyroSolver;
}

namespace qh::render {

// The gas domain a record draws: its atlas and the current pings of its solver.
struct VolumeSource {
    sim::BrickAtlas* atlas = nullptr;
    uint32_t scalar_ping = 0;
    uint32_t velocity_ping = 0;
};

// The domain of a GPU pyro solver as it stands after its last step.
VolumeSource volume_source(sim::PyroSolver& solver);

class VolumeRaymarcher {
public:
    // False after destroying whatever it made (the caller logs
    // "Failed to initialize VolumeRaymarcher.").
    bool init(const rhi::VkContext& ctx);
    // Replaces the environment. False, with the old image and every binding still
    // valid, when the context has no device, the image is empty, its pixel count
    // is not width x height x 4, a side exceeds the device's 2D limit, or a
    // buffer, the image or the copy fails.
    bool upload_hdri(const rhi::VkContext& ctx, const HdriImage& image);
    // Writes the five march-set bindings. False, with targets_bound cleared, when a
    // view, the set or the environment is missing.
    bool set_targets(const rhi::VkContext& ctx, VkImageView hdr_view, VkImageView depth_view);
    // Appends the passes (nothing at all without bound targets, with shading
    // mode 0 or without an atlas). The profiler may be null.
    void record(VkCommandBuffer cmd, const VolumeSource& source, const rhi::GpuImage& color,
                const rhi::GpuImage& depth, const VolumeRenderParams& params, rhi::GpuProfiler* profiler,
                uint32_t frame_slot);
    void destroy(const rhi::VkContext& ctx);

    // Byte offset of the ring slot a record for (frame_slot, domain_index) writes.
    uint64_t slot_offset(uint32_t frame_slot, uint32_t domain_index) const {
        return uint64_t(volume_ring_slot(frame_slot, domain_index)) * slot_stride;
    }

    rhi::GpuImage deep_shadow;
    rhi::GpuImage environment;
    rhi::GpuBuffer params_ring;
    rhi::GpuBuffer brick_bounds;  // the march table: kBrickBoundCells i32, rewritten by every record
    rhi::Allocator* allocator = nullptr;
    uint32_t slot_stride = 0;
    VkSampler volume_sampler = VK_NULL_HANDLE;
    VkSampler depth_sampler = VK_NULL_HANDLE;
    VkSampler env_sampler = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout shadow_set_layout = VK_NULL_HANDLE;
    VkDescriptorSet shadow_set = VK_NULL_HANDLE;
    VkDescriptorSetLayout march_set_layout = VK_NULL_HANDLE;
    VkDescriptorSet march_set = VK_NULL_HANDLE;
    VkPipelineLayout shadow_layout = VK_NULL_HANDLE;
    VkPipeline shadow_pipeline = VK_NULL_HANDLE;
    VkPipelineLayout march_layout = VK_NULL_HANDLE;
    VkPipeline march_pipeline = VK_NULL_HANDLE;
    VkPipelineLayout bound_layout = VK_NULL_HANDLE;
    VkPipeline bound_pipeline = VK_NULL_HANDLE;  // null: every brick cell is marched
    bool targets_bound = false;

private:
    void write_environment_binding(const rhi::VkContext& ctx) const;
};

}  // namespace qh::render
