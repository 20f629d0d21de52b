#pragma once
// The FFT ocean surface in the viewport: a fixed 160 x 160 grid (render/ocean_grid.h)
// that the vertex shader spreads over the sea around the liquid domain and lifts
// with the ocean spectrum's displacement image; the fragment shader shades it with
// the spectrum's normal image, reflects the sky and refracts the liquid renderer's
// copy of the scene colour (its depth copy gives the water depth near a shore). It
// writes the HDR colour target (alpha blended), the depth target and the AOV
// target (view normal packed as n * 0.5 + 0.5, alpha 1; 0.75 for the sea under the
// liquid, which writes no depth). The world mapping and the
// shading are described in shaders/ocean/ocean_surface.vert and .frag.
//
// Lifecycle: init once; record every frame after the liquid renderer; destroy at
// shutdown. There is no target binding: record compares the six sampled views and
// the liquid renderer's targets_generation with what was last written into the set
// of this frame-slot parity and rewrites that set only when one changed. The
// generation is what notices a resize: the new scene copies may get the freed
// views' handle values back, and a set still holding the old ones would read
// destroyed views. Each parity has its own set, so a set is never rewritten while
// the other frame in flight may read it.
//
// The liquid laid onto the sea: given the liquid's surface mesh (and whitewater),
// record draws them too, moved by the sea's displacement and shaded as the sea
// (shaders/ocean/ocean_liquid.vert), so the liquid domain is part of the sea
// instead of a box set into it; the liquid renderer then leaves them out
// (ocean_liquid_layer says which).
//
// Layouts: record expects the colour target in COLOR_ATTACHMENT_OPTIMAL, the depth
// target in DEPTH_ATTACHMENT_OPTIMAL, the AOV target and the six sampled images in
// SHADER_READ_ONLY_OPTIMAL, and leaves every image where it found it.

#include <volk.h>

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>

#include "render/liquid_render_params.h"
#include "render/ocean_surface_push.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}  // namespace qh::rhi

namespace qh::sim {
struct OceanSpectrumSolver;
}

namespace qh::render {

inline constexpr uint32_t kOceanSetCount = 2;      // one per frame-slot parity
// Scene colour, scene depth, displacement, normal, swell displacement, swell normal.
inline constexpr uint32_t kOceanSampledViews = 6;

// The liquid's buffers the ocean pass draws on the sea (null: not drawn).
struct OceanLiquidLayer {
    VkBuffer mesh_vertices = VK_NULL_HANDLE;         // the surface mesher's 32-byte vertices
    VkBuffer mesh_indices = VK_NULL_HANDLE;          // u32
    VkBuffer mesh_draw_args = VK_NULL_HANDLE;        // VkDrawIndexedIndirectCommand
    VkBuffer whitewater_draw_args = VK_NULL_HANDLE;  // VkDrawIndirectCommand, 6 vertices per particle
};

// What of the liquid goes onto the sea for a frame with these parameters: when the
// liquid renderer's plan puts the mesh on the sea (plan_liquid_record: the ocean
// active, the mesh surface, no diagnostic view), the surface mesh and, with it, the
// whitewater when it is on and not in wireframe; else nothing.
OceanLiquidLayer ocean_liquid_layer(const LiquidRenderParams& params, VkBuffer mesh_vertices, VkBuffer mesh_indices,
                                    VkBuffer mesh_draw_args, VkBuffer whitewater_draw_args);

// What record needs before it records anything; the first failure is named so a
// caller or test can say why nothing was drawn.
enum class OceanDrawCheck : uint8_t {
    ready,
    no_pipelines,      // init has not run or failed
    no_grid,           // index_count is 0
    no_uniform,        // the frame's LiquidRenderUboBuf address is 0
    missing_view,      // an input image or a target has no view
    missing_sampler,   // the spectrum's sampler is null
    target_too_small,  // the depth or AOV target is smaller than the colour target
};

class OceanRenderer {
public:
    // False after destroying whatever it made (the caller logs
    // "Failed to initialize OceanRenderer.").
    bool init(const rhi::VkContext& ctx);
    // Draws the ocean of `ocean` (its images as the last update left them) over the
    // targets. targets_generation is the liquid renderer's, read together with its
    // scene copies. shading_mode 0 draws the grid's edges with the line pipeline; the
    // flag leaves the liquid domain's footprint to the liquid. The profiler may be
    // null. Nothing is recorded unless draw_check(...) is ready.
    void record(const rhi::VkContext& ctx, VkCommandBuffer cmd, const sim::OceanSpectrumSolver& ocean,
                const sim::OceanParams& params, const rhi::GpuImage& scene_color_copy,
                const rhi::GpuImage& scene_depth_copy, uint64_t targets_generation, const rhi::GpuImage& hdr,
                const rhi::GpuImage& depth, const rhi::GpuImage& aov, uint64_t ubo_address, const glm::vec3& domain_min,
                const glm::vec3& domain_max, bool cut_out_domain, int32_t shading_mode, rhi::GpuProfiler* profiler,
                uint32_t frame_slot, const OceanLiquidLayer& liquid = {});
    OceanDrawCheck draw_check(const sim::OceanSpectrumSolver& ocean, const rhi::GpuImage& scene_color_copy,
                              const rhi::GpuImage& scene_depth_copy, const rhi::GpuImage& hdr,
                              const rhi::GpuImage& depth, const rhi::GpuImage& aov, uint64_t ubo_address) const;
    void destroy(const rhi::VkContext& ctx);

    rhi::GpuBuffer vertex_buffer;  // 160 x 160 (x, y) float pairs
    rhi::GpuBuffer index_buffer;   // 32-bit indices
    uint32_t index_count = 0;
    VkSampler linear_sampler = VK_NULL_HANDLE;
    VkSampler nearest_sampler = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, kOceanSetCount> sets{};
    // Per set: the sampled views in binding order, as last written.
    std::array<std::array<VkImageView, kOceanSampledViews>, kOceanSetCount> bound_views{};
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline surface_pipeline = VK_NULL_HANDLE;
    VkPipeline surface_wire_pipeline = VK_NULL_HANDLE;
    // The liquid's mesh and whitewater on the sea.
    VkPipeline footprint_pipeline = VK_NULL_HANDLE;  // the sea under the liquid: no depth writes
    VkPipeline liquid_pipeline = VK_NULL_HANDLE;
    VkPipeline liquid_wire_pipeline = VK_NULL_HANDLE;
    VkPipeline whitewater_pipeline = VK_NULL_HANDLE;
    // Per set: the spectrum sampler last written with the ocean images (a new
    // solver brings a new sampler).
    std::array<VkSampler, kOceanSetCount> bound_ocean_sampler{};
    // Per set: the liquid renderer's targets_generation the scene copies were written at.
    std::array<uint64_t, kOceanSetCount> bound_generation{};
    // How often each set was rewritten since init (for tests and tools).
    std::array<uint32_t, kOceanSetCount> set_writes{};

private:
    bool create_grid(const rhi::VkContext& ctx);
    bool create_descriptors(const rhi::VkContext& ctx);
    bool create_pipelines(const rhi::VkContext& ctx);
    void write_set(const rhi::VkContext& ctx, uint32_t parity, const std::array<VkImageView, kOceanSampledViews>& views,
                   VkSampler ocean_sampler, uint64_t targets_generation);
};

}  // namespace qh::render
