#pragma once
// Draws the GPU liquid into the viewport, per frame one of two ways: the surface
// mesher's triangle mesh, or a screen-space fluid rebuilt from the particles
// (depth splats, additive thickness, a two-pass bilateral depth smoothing in
// compute and a full-screen composite). Both write the shaded water into the HDR
// colour target and a view normal (n * 0.5 + 0.5, alpha 1) into the AOV target,
// and both can use water-material shaders compiled from the node graph at run time
// instead of the shipped ones. Whitewater sprites are drawn on top.
//
// Contents
//   LiquidRenderParams     the per-frame look and camera (render/liquid_render_params.h)
//   LiquidDrawSources      the buffers drawn, filled from the solver (liquid_draw_sources)
//   Pure decisions         block packing, pipeline choice, what a record draws
//   LiquidRenderer         init / update_viewport_targets / rebuild / record / destroy
//
// Lifecycle: init once; update_viewport_targets after every viewport resize (record
// draws nothing until then, and nothing for a colour target of another size);
// rebuild_water_pipelines whenever a water-material compile finishes; record once
// per frame in liquid mode; destroy at shutdown (safe twice).
//
// Layouts: record expects the colour target in COLOR_ATTACHMENT_OPTIMAL and the
// depth target in DEPTH_ATTACHMENT_OPTIMAL and leaves them there; both need
// transfer-source usage for the scene copy. The AOV target's contents are
// discarded: when record draws, it leaves it in SHADER_READ_ONLY_OPTIMAL, alpha 1
// where water was drawn and 0 elsewhere.
//
// Frames in flight: the per-frame block has one buffer per frame-slot parity, so
// the host never rewrites a block that the other frame in flight reads. The
// rebuild waits for the device before it destroys the old node pipelines. Main
// thread only.

#include <volk.h>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <vector>

#include "render/liquid_render_params.h"
#include "render/liquid_render_ubo.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}  // namespace qh::rhi

namespace qh::sim {
struct LiquidSolver;
struct WhitewaterSystem;
}  // namespace qh::sim

namespace qh::render {

// ---- LiquidDrawSources -----------------------------------------------------------

// What a record draws, as the liquid solver, its whitewater system and its mesher
// hold it after their last step. A null buffer skips the draws that need it.
struct LiquidDrawSources {
    uint64_t atlas_header_addr = 0;  // the liquid atlas's parameter block for the frame slot
    float voxel_size = 0.0f;         // of the liquid atlas
    uint32_t scalar_ping = 0;
    uint32_t velocity_ping = 0;
    uint32_t collider_count = 0;

    uint64_t particle_addr = 0;                    // current LiquidParticle buffer
    uint32_t particle_capacity = 0;                // records it holds; 0: not given (no bound)
    VkBuffer particle_draw_args = VK_NULL_HANDLE;  // VkDrawIndirectCommand: 6 vertices per particle (see below)

    uint64_t whitewater_addr = 0;                    // current WhitewaterParticle buffer
    uint32_t whitewater_capacity = 0;                // records it holds; 0: not given (no bound)
    VkBuffer whitewater_draw_args = VK_NULL_HANDLE;  // VkDrawIndirectCommand: 6 vertices per particle
    // Both draw-argument forms work: 6 x count vertices of one instance, or the solvers'
    // 6 vertices of count instances.

    VkBuffer mesh_vertices = VK_NULL_HANDLE;   // 32-byte SurfaceVertex records
    VkBuffer mesh_indices = VK_NULL_HANDLE;    // u32
    VkBuffer mesh_draw_args = VK_NULL_HANDLE;  // VkDrawIndexedIndirectCommand
};

// What the liquid solver (its atlas's parameter block for `frame_slot`, particles,
// mesher and whitewater system) holds after its last step.
LiquidDrawSources liquid_draw_sources(sim::LiquidSolver& solver, uint32_t frame_slot);

// ---- Pure decisions ----------------------------------------------------------------

// sun_dir normalised when its squared length exceeds 1e-8, else kLiquidDefaultLight
// unnormalised; a direction with a NaN or infinite component also takes the default.
glm::vec3 liquid_light_direction(const glm::vec3& sun_dir);

// The 512-byte block of a frame for a colour target of width x height.
LiquidRenderUbo pack_liquid_render_ubo(const LiquidRenderParams& params, const LiquidDrawSources& sources,
                                       uint32_t target_width, uint32_t target_height);

enum class WaterMeshPipeline { Wire, Node, Shipped };

// Wire in shading mode 0; the node pipeline only when asked for, outside a
// diagnostic view and once it has been built; else the shipped one.
WaterMeshPipeline choose_water_mesh_pipeline(const LiquidRenderParams& params, bool node_pipeline_built);
bool composite_uses_node_pipeline(const LiquidRenderParams& params, bool node_pipeline_built);

// The passes one record makes, given that targets are ready and sized like the
// colour target (else none at all).
struct LiquidRecordPlan {
    bool scene_copy = false;
    bool water_mesh = false;
    bool screen_space = false;
    bool clear_aov = false;  // screen-space fluid in wireframe: no water, an empty AOV
    bool whitewater = false;
    // With the ocean active (and no diagnostic view) the mesh and its whitewater are
    // laid onto the sea by the ocean pass (render/ocean_renderer.h,
    // ocean_liquid_layer): the water-mesh pass then only clears the AOV target and
    // draws nothing, and whitewater is off here.
    bool mesh_on_sea = false;
};
LiquidRecordPlan plan_liquid_record(const LiquidRenderParams& params, bool targets_match);

// ---- LiquidRenderer ----------------------------------------------------------------

class LiquidRenderer {
public:
    // False after destroying whatever it made (the caller logs
    // "Failed to initialize LiquidRenderer." and stops start-up).
    bool init(const rhi::VkContext& ctx);
    // (Re)creates the six viewport images and writes the ten descriptors. False,
    // with no images and targets_ready cleared, for a zero side or any failure.
    // Either way the old images are gone and targets_generation has moved on.
    bool update_viewport_targets(const rhi::VkContext& ctx, uint32_t width, uint32_t height);
    // Replaces both node pipelines with ones built from the generated water-mesh and
    // composite fragment shaders. False (the old node pipelines kept) without a
    // device, for an empty word list or when a module or a pipeline fails; the
    // caller reports "Vulkan graphics pipeline creation failed.".
    bool rebuild_water_pipelines(const rhi::VkContext& ctx, const std::vector<uint32_t>& mesh_fragment_spirv,
                                 const std::vector<uint32_t>& composite_fragment_spirv);
    // Records the frame's liquid drawing (see plan_liquid_record). frame_slot picks
    // the block buffer by its parity; the profiler may be null.
    void record(const rhi::VkContext& ctx, VkCommandBuffer cmd, const LiquidDrawSources& sources,
                const rhi::GpuImage& color, const rhi::GpuImage& depth, const rhi::GpuImage& aov,
                const LiquidRenderParams& params, rhi::GpuProfiler* profiler, uint32_t frame_slot);
    void destroy(const rhi::VkContext& ctx);

    std::array<rhi::GpuBuffer, 2> ubo{};
    rhi::GpuImage ssfr_depth;
    rhi::GpuImage ssfr_smooth;
    rhi::GpuImage ssfr_thickness;
    rhi::GpuImage ssfr_depth_buffer;
    rhi::GpuImage scene_color_copy;
    rhi::GpuImage scene_depth_copy;
    uint32_t target_width = 0;
    uint32_t target_height = 0;
    // Bumped whenever the viewport images are released (every update_viewport_targets
    // and destroy), never reset. A driver may give a new view the handle value of a
    // freed one, so whoever keeps descriptors of the scene copies (the ocean) compares
    // this number, not the view handles, to know they must be written again.
    uint64_t targets_generation = 0;
    VkSampler linear_sampler = VK_NULL_HANDLE;
    VkSampler nearest_sampler = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout smooth_set_layout = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, 2> smooth_sets{};
    VkDescriptorSetLayout water_set_layout = VK_NULL_HANDLE;
    VkDescriptorSet water_set = VK_NULL_HANDLE;
    VkDescriptorSetLayout composite_set_layout = VK_NULL_HANDLE;
    VkDescriptorSet composite_set = VK_NULL_HANDLE;
    VkPipelineLayout particle_layout = VK_NULL_HANDLE;
    VkPipelineLayout water_layout = VK_NULL_HANDLE;
    VkPipelineLayout smooth_layout = VK_NULL_HANDLE;
    VkPipelineLayout composite_layout = VK_NULL_HANDLE;
    VkPipeline water_mesh_pipeline = VK_NULL_HANDLE;
    VkPipeline water_mesh_wire_pipeline = VK_NULL_HANDLE;
    VkPipeline water_mesh_node_pipeline = VK_NULL_HANDLE;
    VkPipeline ssfr_depth_pipeline = VK_NULL_HANDLE;
    VkPipeline ssfr_thickness_pipeline = VK_NULL_HANDLE;
    VkPipeline whitewater_pipeline = VK_NULL_HANDLE;
    VkPipeline smooth_pipeline = VK_NULL_HANDLE;
    VkPipeline composite_pipeline = VK_NULL_HANDLE;
    VkPipeline composite_node_pipeline = VK_NULL_HANDLE;
    bool targets_ready = false;

private:
    void release_targets(const rhi::VkContext& ctx);
    void record_scene_copy(VkCommandBuffer cmd, const rhi::GpuImage& color, const rhi::GpuImage& depth) const;
    void record_water_mesh(VkCommandBuffer cmd, const LiquidDrawSources& sources, const rhi::GpuImage& color,
                           const rhi::GpuImage& depth, const rhi::GpuImage& aov, const LiquidRenderParams& params,
                           uint64_t ubo_addr) const;
    void record_screen_space(VkCommandBuffer cmd, const LiquidDrawSources& sources, const rhi::GpuImage& color,
                             const rhi::GpuImage& depth, const rhi::GpuImage& aov, const LiquidRenderParams& params,
                             uint64_t ubo_addr) const;
    void record_whitewater(VkCommandBuffer cmd, const LiquidDrawSources& sources, const rhi::GpuImage& color,
                           const rhi::GpuImage& depth, uint64_t ubo_addr) const;
};

}  // namespace qh::render
