/*
 * Draws the liquid solver's water into the viewport's colour, depth and AOV images.
 * liquid_draw_sources gathers buffer addresses and handles from the solver; pure functions pack
 * the per-frame block, pick the mesh pipeline and plan which passes run. init builds the fixed
 * pipelines, update_viewport_targets allocates the screen-sized images and writes their
 * descriptors, and rebuild_water_pipelines swaps in node-graph fragment shaders. record fills the
 * frame slot's mapped block, then records the scene copy, the water mesh or screen-space fluid, an
 * AOV clear and whitewater sprites, in that order. init must come before update_viewport_targets,
 * and record draws nothing until the targets match its images.
 */
#include "render/liquid_renderer.h"

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/log.h"
#include "core/paths.h"
#include "render/liquid_render_push.h"
#include "rhi/barriers.h"
#include "rhi/descriptors.h"
#include "rhi/gpu_profiler.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"
#include "sim/liquid/liquid_particle.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/liquid/surface_mesher_push.h"
#include "sim/particles/whitewater_particle.h"
#include "sim/particles/whitewater_system.h"

// Contents
//   Sources
//   Pure decisions: light, block packing, pipeline choice, record plan
//   Vulkan object helpers
//   init / destroy
//   update_viewport_targets
//   rebuild_water_pipelines
//   record and its passes

namespace qh::render {

// ---- Sources -----------------------------------------------------------------------

namespace {

// How many whole records fit in the buffer, capped at UINT32_MAX: 1000 bytes of 32-byte records
// gives 31.
uint32_t records_in(const rhi::GpuBuffer& buffer, uint64_t record_bytes) {
    return uint32_t(std::min<uint64_t>(buffer.size / record_bytes, UINT32_MAX));
}

}  // namespace

// Collects, for one frame slot, the addresses and handles the draw passes read, without recording
// any command.
LiquidDrawSources liquid_draw_sources(sim::LiquidSolver& solver, uint32_t frame_slot) {
    LiquidDrawSources s;
    s.atlas_header_addr = solver.atlas.header_address(frame_slot);
    s.voxel_size = solver.atlas.header.voxel_size;
    // The liquid's scalar channel is its level set.
    s.scalar_ping = solver.levelset_ping;
    s.velocity_ping = solver.velocity_ping;
    s.collider_count = solver.collider_count;
    // The low bit of the particle ping picks the current one of the two particle buffers.
    const rhi::GpuBuffer& particles = solver.particle_buffers[solver.particle_ping & 1u];
    s.particle_addr = particles.address;
    // The capacity goes into the block so the sprite shaders never index past the buffer.
    s.particle_capacity = records_in(particles, sizeof(sim::LiquidParticle));
    s.particle_draw_args = solver.particle_draw_args.buffer;
    s.mesh_vertices = solver.mesher.vertex_buffer.buffer;
    s.mesh_indices = solver.mesher.index_buffer.buffer;
    s.mesh_draw_args = solver.mesher.draw_args.buffer;
    const sim::WhitewaterSystem& whitewater = solver.whitewater_system;
    const rhi::GpuBuffer& sprites = whitewater.current_particles();
    s.whitewater_addr = sprites.address;
    s.whitewater_capacity = records_in(sprites, sizeof(sim::WhitewaterParticle));
    s.whitewater_draw_args = whitewater.draw_args.buffer;
    return s;
}

// ---- Pure decisions ------------------------------------------------------------------

glm::vec3 liquid_light_direction(const glm::vec3& sun_dir) {
    // (0, 0, 2) has length2 4 and becomes (0, 0, 1); (0, 0, 1e-5) has length2 1e-10, below 1e-8,
    // and gets the default light.
    const float length2 = glm::dot(sun_dir, sun_dir);
    // A NaN length fails the comparison; an infinite one would normalise to NaN.
    if (length2 > 1e-8f && std::isfinite(length2)) return sun_dir / std::sqrt(length2);
    return {kLiquidDefaultLight[0], kLiquidDefaultLight[1], kLiquidDefaultLight[2]};
}

namespace {

// Copies the 16 floats in glm's column-major order, the order GLSL reads.
void put_mat4(float (&dst)[16], const glm::mat4& m) { std::memcpy(dst, glm::value_ptr(m), sizeof dst); }

void put_vec4(float (&dst)[4], const glm::vec3& v, float w) {
    dst[0] = v.x;
    dst[1] = v.y;
    dst[2] = v.z;
    dst[3] = w;
}

}  // namespace

// Builds the 512-byte block from the frame's parameters and sources, sanitising the particle
// radius, near plane and light direction on the way.
LiquidRenderUbo pack_liquid_render_ubo(const LiquidRenderParams& params, const LiquidDrawSources& sources,
                                       uint32_t target_width, uint32_t target_height) {
    LiquidRenderUbo u;
    // Zeroing first defines every byte of the block, padding included, before it is copied to the
    // GPU.
    std::memset(&u, 0, sizeof u);
    put_mat4(u.view, params.view);
    put_mat4(u.proj, params.proj);
    put_mat4(u.view_proj, params.view_proj);
    put_mat4(u.inv_view_proj, params.inv_view_proj);
    put_mat4(u.inv_proj, params.inv_proj);
    put_vec4(u.camera_pos_absorption, params.camera_pos, params.water_absorption);
    // A broken size sends radius 0: the splats then draw nothing instead of NaN quads.
    float radius = sources.voxel_size * params.ssfr_particle_scale;
    // A voxel of 0.05 at scale 1.15 gives radius 0.0575; a zero, negative, NaN or infinite product
    // becomes 0.
    if (!(radius > 0.0f) || !std::isfinite(radius)) radius = 0.0f;
    put_vec4(u.light_dir_radius, liquid_light_direction(params.sun_dir), radius);
    u.flags0[0] = params.shading_mode;
    u.flags0[1] = params.diagnostic_view;
    u.flags0[2] = params.diagnostic_palette;
    u.flags0[3] = params.foam_steps;
    u.flags1[0] = params.ink_outline_px;
    // Written so that a NaN near plane also becomes the minimum.
    u.flags1[1] = params.near_plane > kLiquidMinNearPlane ? params.near_plane : kLiquidMinNearPlane;
    // The target size goes to the shaders as floats beside the outline width and near plane.
    u.flags1[2] = static_cast<float>(target_width);
    u.flags1[3] = static_cast<float>(target_height);
    u.style0[0] = params.sim_time;
    u.style0[1] = params.flow_normal_strength;
    u.style0[2] = params.caustics_intensity;
    u.style0[3] = params.refraction_strength;
    u.style1[0] = params.toon_bands;
    u.style1[1] = params.shadow_tint_mix;
    u.style1[2] = params.voronoi_foam_scale;
    u.style1[3] = params.shoreline_width;
    put_vec4(u.deep_color_ior, params.deep_color, params.refraction_ior);
    put_vec4(u.shallow_color_spec, params.shallow_color, params.specular_intensity);
    put_vec4(u.shadow_tint_foam, params.shadow_hue_tint, params.foam_threshold);
    u.atlas_hdr = sources.atlas_header_addr;
    u.particles_addr = sources.particle_addr;
    u.whitewater_addr = sources.whitewater_addr;
    // Particle capacity in the low 32 bits, whitewater capacity in the high 32.
    u.reserved0 = liquid_buffer_capacities(sources.particle_capacity, sources.whitewater_capacity);
    u.sim_meta[0] = sources.scalar_ping;
    u.sim_meta[1] = sources.velocity_ping;
    u.sim_meta[2] = sources.collider_count;
    // Each flag set in the parameters sets its bit; both off gives 0.
    u.sim_meta[3] = (params.use_node_shaders ? kLiquidFlagUseNodeShaders : 0u) |
                    (params.ocean_active ? kLiquidFlagOceanActive : 0u);
    return u;
}

// Wireframe wins over everything; the node pipeline comes next when allowed; otherwise the
// pipeline built in init.
WaterMeshPipeline choose_water_mesh_pipeline(const LiquidRenderParams& params, bool node_pipeline_built) {
    if (params.shading_mode == kShadingWireframe) return WaterMeshPipeline::Wire;
    if (composite_uses_node_pipeline(params, node_pipeline_built)) return WaterMeshPipeline::Node;
    return WaterMeshPipeline::Shipped;
}

// The node pipeline needs node shaders on, no diagnostic view and a built pipeline; the mesh and
// composite choices both go through this.
bool composite_uses_node_pipeline(const LiquidRenderParams& params, bool node_pipeline_built) {
    return params.use_node_shaders && params.diagnostic_view == 0 && node_pipeline_built;
}

// Decides, from the parameters alone, which passes record runs; with mismatched targets the plan
// is returned as default-constructed.
LiquidRecordPlan plan_liquid_record(const LiquidRenderParams& params, bool targets_match) {
    LiquidRecordPlan plan;
    if (!targets_match) return plan;
    const bool wire = params.shading_mode == kShadingWireframe;
    // Wireframe never copies the scene; a diagnostic view copies it only while the ocean is
    // active.
    plan.scene_copy = !wire && (params.diagnostic_view == 0 || params.ocean_active);
    // Any value but the screen-space fluid draws the mesh, so the AOV target always
    // ends in the layout the passes after this one read it in.
    const bool screen_space = params.liquid_surface == kLiquidSurfaceScreenSpace;
    plan.water_mesh = !screen_space;
    // With the ocean active in the normal view, the mesh pass still runs but record gives it no
    // vertices, so only its AOV clear and layout change happen.
    plan.mesh_on_sea = params.ocean_active && !screen_space && params.diagnostic_view == 0;
    plan.screen_space = screen_space && !wire;
    // Wireframe with the screen-space surface runs neither water pass, so the AOV is cleared
    // separately; e.g. wireframe + screen space: no copy, no mesh, no splats, clear_aov on, no
    // whitewater.
    plan.clear_aov = screen_space && wire;
    // Whitewater is dropped in wireframe and when the mesh sits on the sea.
    plan.whitewater = params.whitewater_enabled && !wire && !plan.mesh_on_sea;
    return plan;
}

// ---- Vulkan object helpers -------------------------------------------------------

namespace {

constexpr const char* kTag = "Render";

constexpr VkFormat kColorFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
constexpr VkShaderStageFlags kDrawStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// The fixed state of one graphics pipeline: cull mode none, triangle lists, depth
// compared GREATER_OR_EQUAL (reversed depth, buffers cleared to 0) wherever tested.
enum class Blend { None, Alpha, Additive };
// The fixed state of one graphics pipeline, expanded into a pipeline description by describe.
struct PipelineState {
    const char* vertex;    // shaders folder path
    const char* fragment;
    std::vector<VkFormat> colors;
    bool depth_attachment;
    bool depth_test;
    bool depth_write;
    Blend blend;
    bool mesh_vertices;  // the mesher's 32-byte vertices as binding 0
    bool lines;
};

// Mesh shading: colour and AOV targets, scene depth tested and written, alpha blended.
const PipelineState kWaterMeshState{"render/water_mesh.vert.spv", "render/water_mesh.frag.spv",
                                  {kColorFormat, kColorFormat}, true, true, true, Blend::Alpha, true, false};
// The same shaders and targets drawn as lines, unblended.
const PipelineState kWaterMeshWireState{"render/water_mesh.vert.spv", "render/water_mesh.frag.spv",
                                      {kColorFormat, kColorFormat}, true, true, true, Blend::None, true, true};
// Depth splats write an R32 colour target and test against their own depth attachment.
const PipelineState kSplatDepthState{"render/ssfr_depth.vert.spv", "render/ssfr_depth.frag.spv",
                                   {VK_FORMAT_R32_SFLOAT}, true, true, true, Blend::None, false, false};
// Thickness has no depth attachment and blends additively, so overlapping spheres add their
// chords.
const PipelineState kSplatThicknessState{"render/ssfr_thickness.vert.spv", "render/ssfr_thickness.frag.spv",
                                       {VK_FORMAT_R16_SFLOAT}, false, false, false, Blend::Additive, false, false};
// Sprites test the scene depth without writing it, alpha blended over the colour.
const PipelineState kWhitewaterState{"render/whitewater.vert.spv", "render/whitewater.frag.spv",
                                   {kColorFormat}, true, true, false, Blend::Alpha, false, false};
// The composite has no vertex input; record_screen_space draws it with three vertices.
const PipelineState kCompositeState{"render/viewport_grid.vert.spv", "render/ssfr_composite.frag.spv",
                                  {kColorFormat, kColorFormat}, true, true, true, Blend::Alpha, false, false};

// Turns a PipelineState and two modules into a pipeline description with the pipeline cache, no
// culling and the GREATER_OR_EQUAL compare.
rhi::GraphicsPipelineDesc describe(const rhi::VkContext& ctx, const PipelineState& state, VkPipelineLayout layout,
                                   VkShaderModule vertex, VkShaderModule fragment) {
    rhi::GraphicsPipelineDesc desc;
    desc.vertex_module = vertex;
    desc.fragment_module = fragment;
    desc.layout = layout;
    desc.cache = ctx.pipeline_cache;
    desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    desc.cull_mode = VK_CULL_MODE_NONE;
    desc.polygon_mode = state.lines ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    desc.color_formats = state.colors;
    desc.depth_format = state.depth_attachment ? kDepthFormat : VK_FORMAT_UNDEFINED;
    desc.depth_test = state.depth_test;
    desc.depth_write = state.depth_write;
    desc.depth_compare = VK_COMPARE_OP_GREATER_OR_EQUAL;
    desc.alpha_blend = state.blend == Blend::Alpha;
    desc.additive_blend = state.blend == Blend::Additive;
    if (state.mesh_vertices) {
        // One binding at the size of the mesher's vertex; the three attributes read offsets 0, 16
        // and the whitewater field.
        desc.vertex_bindings = {{0, sizeof(sim::SurfaceVertex), VK_VERTEX_INPUT_RATE_VERTEX}};
        desc.vertex_attributes = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                  {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 16},
                                  {2, 0, VK_FORMAT_R32_UINT, offsetof(sim::SurfaceVertex, whitewater)}};
    }
    return desc;
}

// Loads a shader of the shaders folder; null (after the loader's ERROR line) when it
// is missing or broken.
VkShaderModule load_shader(const rhi::VkContext& ctx, const char* path) {
    return rhi::load_shader_module(ctx.device, resolve_shader_path(path));
}

// Nulls the handle after destroying it, so a second call does nothing.
void destroy_module(const rhi::VkContext& ctx, VkShaderModule& module) {
    if (module != VK_NULL_HANDLE) vkDestroyShaderModule(ctx.device, module, nullptr);
    module = VK_NULL_HANDLE;
}

// Nulls the handle after destroying it, so a second call does nothing.
void destroy_pipeline(const rhi::VkContext& ctx, VkPipeline& pipeline) {
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(ctx.device, pipeline, nullptr);
    pipeline = VK_NULL_HANDLE;
}

// A graphics pipeline from the two shader files of a fixed state; the modules go once it is made.
VkPipeline build_from_files(const rhi::VkContext& ctx, const PipelineState& state, VkPipelineLayout layout) {
    // Null when either shader failed to load; the pipeline is then never attempted.
    VkShaderModule vertex = load_shader(ctx, state.vertex);
    VkShaderModule fragment = load_shader(ctx, state.fragment);
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) {
        pipeline = rhi::create_graphics_pipeline(ctx.device, describe(ctx, state, layout, vertex, fragment));
    }
    // The modules go whether or not the pipeline was made; a pipeline does not need them
    // afterwards.
    destroy_module(ctx, vertex);
    destroy_module(ctx, fragment);
    return pipeline;
}

// Discards an image's contents into `layout`. The source scope covers every earlier
// command, so a pass of the previous frame still reading or writing it is ordered
// before the layout change.
void discard_to(VkCommandBuffer cmd, VkImage image, VkImageLayout layout, VkImageAspectFlags aspect) {
    // The destination stage and access come from the target layout, so the first use in that
    // layout waits for the barrier.
    VkPipelineStageFlags2 dst_stage = 0;
    VkAccessFlags2 dst_access = 0;
    rhi::layout_stage_access(layout, dst_stage, dst_access);
    // UNDEFINED as the old layout drops the previous contents; the caller must overwrite or clear
    // the image.
    rhi::image_barrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, layout, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                       VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, dst_stage, dst_access, aspect);
}

// Orders the colour and depth attachment accesses of the passes before (the
// caller's, or this renderer's water) before the next rendering pass: separate
// rendering instances have no ordering of their own.
void order_attachments(VkCommandBuffer cmd) {
    // A global memory barrier: attachment writes of earlier passes become visible to attachment
    // reads and writes of the next pass at the same stages.
    constexpr VkPipelineStageFlags2 kStages = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT |
                                              VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT |
                                              VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
    rhi::memory_barrier(cmd, kStages,
                        VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                        kStages,
                        VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT |
                            VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                            VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
}

// Clears to transparent black or loads the old contents; the result is stored in both cases.
VkRenderingAttachmentInfo color_attachment(VkImageView view, bool clear) {
    VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    a.imageView = view;
    a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    a.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.clearValue.color = {{0.0f, 0.0f, 0.0f, 0.0f}};
    return a;
}

// Clearing to 0 is the far value under reversed depth; a cleared depth is a scratch buffer and is
// not stored.
VkRenderingAttachmentInfo depth_attachment(VkImageView view, bool clear_and_drop) {
    VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    a.imageView = view;
    a.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    a.loadOp = clear_and_drop ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = clear_and_drop ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
    a.clearValue.depthStencil = {0.0f, 0};
    return a;
}

// Begins rendering over width x height and sets the viewport (depth 0..1) and scissor.
void begin_rendering(VkCommandBuffer cmd, uint32_t width, uint32_t height,
                     const std::vector<VkRenderingAttachmentInfo>& colors, const VkRenderingAttachmentInfo* depth) {
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {width, height}};
    info.layerCount = 1;
    info.colorAttachmentCount = static_cast<uint32_t>(colors.size());
    info.pColorAttachments = colors.data();
    info.pDepthAttachment = depth;
    vkCmdBeginRendering(cmd, &info);
    // Viewport and scissor are set on every begin to cover the whole target.
    const VkViewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {width, height}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
}

// With no profiler the scope is kNoScope and nothing is recorded.
uint32_t begin_scope(rhi::GpuProfiler* profiler, VkCommandBuffer cmd, uint32_t frame_slot, const char* name) {
    return profiler ? profiler->begin_scope(cmd, frame_slot, name) : rhi::GpuProfiler::kNoScope;
}

// Nothing to end when no profiler was given.
void end_scope(rhi::GpuProfiler* profiler, VkCommandBuffer cmd, uint32_t frame_slot, uint32_t scope) {
    if (profiler) profiler->end_scope(cmd, frame_slot, scope);
}

}  // namespace

// ---- init / destroy ------------------------------------------------------------------

bool LiquidRenderer::init(const rhi::VkContext& ctx) {
    // Any earlier objects are released first, so init can be called again.
    destroy(ctx);
    if (ctx.device == VK_NULL_HANDLE) return false;
    const VkDevice device = ctx.device;
    // Every failure logs, tears down what was built so far and returns false, so a half-built
    // renderer is never left.
    const auto fail = [&](const char* what) {
        QH_LOG_ERROR(kTag, "LiquidRenderer: %s failed", what);
        destroy(ctx);
        return false;
    };

    // record writes each per-frame block through its mapping and the shaders read it through its
    // device address, so both must exist.
    for (rhi::GpuBuffer& buffer : ubo) {
        buffer = rhi::create_buffer(ctx, sizeof(LiquidRenderUbo), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                    rhi::MemoryKind::HostUpload);
        if (!buffer.mapped || buffer.address == 0) return fail("mapping the per-frame block");
    }
    linear_sampler = rhi::create_sampler(device, VK_FILTER_LINEAR);
    nearest_sampler = rhi::create_sampler(device, VK_FILTER_NEAREST);
    if (!linear_sampler || !nearest_sampler) return fail("sampler creation");

    // The four sets allocated below need 4 storage images and 6 combined samplers, within the
    // pool's limits.
    descriptor_pool = rhi::create_descriptor_pool(
        device, {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 6}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8}}, 6);
    if (!descriptor_pool) return fail("descriptor pool creation");
    const rhi::DescriptorBinding storage{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_SHADER_STAGE_COMPUTE_BIT};
    const rhi::DescriptorBinding sampled{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT};
    // Two storage images: the smoothing reads the first binding and writes the second; sets 0 and
    // 1 swap the two images.
    smooth_set_layout = rhi::create_descriptor_set_layout(device, {storage, storage});
    for (VkDescriptorSet& set : smooth_sets) set = rhi::allocate_descriptor_set(device, descriptor_pool, smooth_set_layout);
    // The scene colour and depth copies, sampled by the mesh's fragment shader.
    water_set_layout = rhi::create_descriptor_set_layout(device, {sampled, sampled});
    water_set = rhi::allocate_descriptor_set(device, descriptor_pool, water_set_layout);
    // Splat depth, thickness, scene colour copy and scene depth copy, sampled by the composite.
    composite_set_layout = rhi::create_descriptor_set_layout(device, {sampled, sampled, sampled, sampled});
    composite_set = rhi::allocate_descriptor_set(device, descriptor_pool, composite_set_layout);
    if (!smooth_sets[0] || !smooth_sets[1] || !water_set || !composite_set) return fail("descriptor set allocation");

    // Particle pipelines bind no set: they push only the block address and read everything through
    // it.
    particle_layout = rhi::create_pipeline_layout(device, sizeof(LiquidDrawPush), kDrawStages);
    water_layout = rhi::create_pipeline_layout(device, sizeof(LiquidDrawPush), kDrawStages, {water_set_layout});
    if (!particle_layout || !water_layout) return fail("pipeline layout creation");

    // Lines where the device can fill polygons as lines; elsewhere the filled
    // mesh pipeline once more.
    const PipelineState& wire = ctx.fill_mode_non_solid ? kWaterMeshWireState : kWaterMeshState;
    const struct {
        VkPipeline* pipeline;
        const PipelineState* state;
        VkPipelineLayout layout;
    } graphics[] = {{&water_mesh_pipeline, &kWaterMeshState, water_layout},
                    {&water_mesh_wire_pipeline, &wire, water_layout},
                    {&ssfr_depth_pipeline, &kSplatDepthState, particle_layout},
                    {&ssfr_thickness_pipeline, &kSplatThicknessState, particle_layout},
                    {&whitewater_pipeline, &kWhitewaterState, particle_layout}};
    for (const auto& g : graphics) {
        *g.pipeline = build_from_files(ctx, *g.state, g.layout);
        // The failure is logged under the fragment shader's path.
        if (!*g.pipeline) return fail(g.state->fragment);
    }

    smooth_layout = rhi::create_pipeline_layout(device, sizeof(LiquidSmoothPush), VK_SHADER_STAGE_COMPUTE_BIT,
                                                {smooth_set_layout});
    if (!smooth_layout) return fail("the smoothing layout");
    // The compute module is freed right after the pipeline is made, or on failure.
    VkShaderModule smooth_module = load_shader(ctx, "render/ssfr_smooth.comp.spv");
    if (smooth_module) {
        smooth_pipeline = rhi::create_compute_pipeline(device, smooth_module, smooth_layout, "main",
                                                       ctx.pipeline_cache);
    }
    destroy_module(ctx, smooth_module);
    if (!smooth_pipeline) return fail("the smoothing pipeline");

    composite_layout =
        rhi::create_pipeline_layout(device, sizeof(LiquidDrawPush), kDrawStages, {composite_set_layout});
    if (!composite_layout) return fail("the composite layout");
    // The node-graph pipelines are not built here; they stay null until rebuild_water_pipelines,
    // and the pipeline choices fall back meanwhile.
    composite_pipeline = build_from_files(ctx, kCompositeState, composite_layout);
    if (!composite_pipeline) return fail(kCompositeState.fragment);
    return true;
}

// Marks the targets not ready first, so record draws nothing after destroy even when the device is
// gone.
void LiquidRenderer::destroy(const rhi::VkContext& ctx) {
    targets_ready = false;
    if (ctx.device == VK_NULL_HANDLE) return;
    const VkDevice device = ctx.device;
    // The node-graph pipelines are included, as are the ones init builds.
    for (VkPipeline* p : {&water_mesh_pipeline, &water_mesh_wire_pipeline, &water_mesh_node_pipeline,
                          &ssfr_depth_pipeline, &ssfr_thickness_pipeline, &whitewater_pipeline, &smooth_pipeline,
                          &composite_pipeline, &composite_node_pipeline}) {
        destroy_pipeline(ctx, *p);
    }
    for (VkPipelineLayout* l : {&particle_layout, &water_layout, &smooth_layout, &composite_layout}) {
        if (*l) vkDestroyPipelineLayout(device, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    // The images go before the descriptor pool whose sets point at them.
    release_targets(ctx);
    for (VkDescriptorSetLayout* l : {&smooth_set_layout, &water_set_layout, &composite_set_layout}) {
        if (*l) vkDestroyDescriptorSetLayout(device, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    if (descriptor_pool) vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
    descriptor_pool = VK_NULL_HANDLE;
    for (VkSampler* s : {&linear_sampler, &nearest_sampler}) {
        if (*s) vkDestroySampler(device, *s, nullptr);
        *s = VK_NULL_HANDLE;
    }
    // The sets went with their pool.
    smooth_sets = {};
    water_set = VK_NULL_HANDLE;
    composite_set = VK_NULL_HANDLE;
    // The per-frame blocks go last.
    for (rhi::GpuBuffer& buffer : ubo) rhi::destroy_buffer(ctx, buffer);
}

// ---- update_viewport_targets -------------------------------------------------------

void LiquidRenderer::release_targets(const rhi::VkContext& ctx) {
    // Counts each release, whether or not images existed.
    ++targets_generation;
    targets_ready = false;
    // Zero sizes make record's size check fail until targets are made again.
    target_width = 0;
    target_height = 0;
    for (rhi::GpuImage* image :
         {&ssfr_depth, &ssfr_smooth, &ssfr_thickness, &ssfr_depth_buffer, &scene_color_copy, &scene_depth_copy}) {
        rhi::destroy_image(ctx, *image);
    }
}

// Makes the six screen-sized images and points the four descriptor sets at them; on any failure no
// targets remain and record draws nothing.
bool LiquidRenderer::update_viewport_targets(const rhi::VkContext& ctx, uint32_t width, uint32_t height) {
    release_targets(ctx);
    if (ctx.device == VK_NULL_HANDLE || width == 0 || height == 0) return false;
    // The sets come from init, so this fails before init or after a failed one.
    if (!water_set || !composite_set || !smooth_sets[0] || !smooth_sets[1]) return false;
    const VkExtent3D extent{width, height, 1};
    constexpr VkImageUsageFlags kSampled = VK_IMAGE_USAGE_SAMPLED_BIT;
    // Splat depth is drawn as an attachment, smoothed as a storage image and sampled by the
    // composite, hence three usages.
    ssfr_depth = rhi::create_image(ctx, VK_FORMAT_R32_SFLOAT, extent,
                                   kSampled | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                   VK_IMAGE_ASPECT_COLOR_BIT);
    // The smoothing's intermediate: storage for the two dispatches, sampled only through its usage
    // bit.
    ssfr_smooth = rhi::create_image(ctx, VK_FORMAT_R32_SFLOAT, extent, kSampled | VK_IMAGE_USAGE_STORAGE_BIT,
                                    VK_IMAGE_ASPECT_COLOR_BIT);
    ssfr_thickness = rhi::create_image(ctx, VK_FORMAT_R16_SFLOAT, extent,
                                       kSampled | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    // The splats' own depth buffer, separate from the scene depth they must not disturb.
    ssfr_depth_buffer = rhi::create_image(ctx, kDepthFormat, extent, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                          VK_IMAGE_ASPECT_DEPTH_BIT);
    // Scene snapshots, filled by copies and then sampled.
    scene_color_copy = rhi::create_image(ctx, kColorFormat, extent, VK_IMAGE_USAGE_TRANSFER_DST_BIT | kSampled,
                                         VK_IMAGE_ASPECT_COLOR_BIT);
    scene_depth_copy = rhi::create_image(ctx, kDepthFormat, extent, VK_IMAGE_USAGE_TRANSFER_DST_BIT | kSampled,
                                         VK_IMAGE_ASPECT_DEPTH_BIT);
    for (const rhi::GpuImage* image :
         {&ssfr_depth, &ssfr_smooth, &ssfr_thickness, &ssfr_depth_buffer, &scene_color_copy, &scene_depth_copy}) {
        // One failed image releases all of them.
        if (image->image == VK_NULL_HANDLE) {
            release_targets(ctx);
            return false;
        }
    }
    // The copies are sampled before the first scene copy (in a diagnostic view):
    // they start out readable.
    const bool moved = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        rhi::transition_image(cmd, scene_color_copy.image, VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        rhi::transition_image(cmd, scene_depth_copy.image, VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    });
    if (!moved) {
        release_targets(ctx);
        return false;
    }
    // Records the layout the images now have in their own layout fields.
    scene_color_copy.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    scene_depth_copy.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    target_width = width;
    target_height = height;

    struct Binding {
        VkDescriptorSet set;
        uint32_t binding;
        VkDescriptorType type;
        VkDescriptorImageInfo image;
    };
    constexpr VkDescriptorType kStorage = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    constexpr VkDescriptorType kSampler = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    constexpr VkImageLayout kGeneral = VK_IMAGE_LAYOUT_GENERAL;
    constexpr VkImageLayout kRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // Set 0 reads splat depth and writes smooth (x pass); set 1 reads smooth and writes back to
    // splat depth (y pass), so the smoothed result ends in ssfr_depth for the composite. Depth
    // images use the nearest sampler, colour images the linear one.
    const Binding bindings[10] = {
        {smooth_sets[0], 0, kStorage, {VK_NULL_HANDLE, ssfr_depth.view, kGeneral}},
        {smooth_sets[0], 1, kStorage, {VK_NULL_HANDLE, ssfr_smooth.view, kGeneral}},
        {smooth_sets[1], 0, kStorage, {VK_NULL_HANDLE, ssfr_smooth.view, kGeneral}},
        {smooth_sets[1], 1, kStorage, {VK_NULL_HANDLE, ssfr_depth.view, kGeneral}},
        {water_set, 0, kSampler, {linear_sampler, scene_color_copy.view, kRead}},
        {water_set, 1, kSampler, {nearest_sampler, scene_depth_copy.view, kRead}},
        {composite_set, 0, kSampler, {nearest_sampler, ssfr_depth.view, kRead}},
        {composite_set, 1, kSampler, {linear_sampler, ssfr_thickness.view, kRead}},
        {composite_set, 2, kSampler, {linear_sampler, scene_color_copy.view, kRead}},
        {composite_set, 3, kSampler, {nearest_sampler, scene_depth_copy.view, kRead}},
    };
    VkWriteDescriptorSet writes[10] = {};
    for (size_t i = 0; i < 10; ++i) {
        writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstSet = bindings[i].set;
        writes[i].dstBinding = bindings[i].binding;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = bindings[i].type;
        writes[i].pImageInfo = &bindings[i].image;
    }
    vkUpdateDescriptorSets(ctx.device, 10, writes, 0, nullptr);
    // Only set once every image, layout change and descriptor write is done.
    targets_ready = true;
    return true;
}

// ---- rebuild_water_pipelines ---------------------------------------------------------

bool LiquidRenderer::rebuild_water_pipelines(const rhi::VkContext& ctx,
                                             const std::vector<uint32_t>& mesh_fragment_spirv,
                                             const std::vector<uint32_t>& composite_fragment_spirv) {
    // Empty SPIR-V for either shader is rejected before any object is made.
    if (ctx.device == VK_NULL_HANDLE || mesh_fragment_spirv.empty() || composite_fragment_spirv.empty()) {
        return false;
    }
    if (!water_layout || !composite_layout) return false;
    // The vertex shaders come from the shaders folder; only the fragment shaders come from the
    // caller.
    VkShaderModule mesh_vertex = load_shader(ctx, kWaterMeshState.vertex);
    VkShaderModule grid_vertex = load_shader(ctx, kCompositeState.vertex);
    VkShaderModule mesh_fragment = rhi::create_shader_module(ctx.device, mesh_fragment_spirv);
    VkShaderModule composite_fragment = rhi::create_shader_module(ctx.device, composite_fragment_spirv);
    VkPipeline mesh = VK_NULL_HANDLE;
    VkPipeline composite = VK_NULL_HANDLE;
    if (mesh_vertex && grid_vertex && mesh_fragment && composite_fragment) {
        // The material's foam input also counts the whitewater on the surface
        // (render/water_mesh.vert); the shipped shading leaves that to the sprites.
        const VkBool32 foam_counts_whitewater = VK_TRUE;
        const VkSpecializationMapEntry entry{0, 0, sizeof(VkBool32)};
        const VkSpecializationInfo specialization{1, &entry, sizeof(foam_counts_whitewater), &foam_counts_whitewater};
        rhi::GraphicsPipelineDesc mesh_desc = describe(ctx, kWaterMeshState, water_layout, mesh_vertex, mesh_fragment);
        mesh_desc.vertex_specialization = &specialization;
        mesh = rhi::create_graphics_pipeline(ctx.device, mesh_desc);
        // The composite gets no specialization.
        composite = rhi::create_graphics_pipeline(
            ctx.device, describe(ctx, kCompositeState, composite_layout, grid_vertex, composite_fragment));
    }
    // All four modules go whether or not the pipelines were made.
    for (VkShaderModule* m : {&mesh_vertex, &grid_vertex, &mesh_fragment, &composite_fragment}) {
        destroy_module(ctx, *m);
    }
    // If either fails, both new pipelines are dropped and the current node pipelines stay.
    if (!mesh || !composite) {
        destroy_pipeline(ctx, mesh);
        destroy_pipeline(ctx, composite);
        return false;
    }
    // The old pipelines may still be bound in a frame in flight.
    ctx.wait_idle();
    destroy_pipeline(ctx, water_mesh_node_pipeline);
    destroy_pipeline(ctx, composite_node_pipeline);
    // The new pair replaces the old one only after the device is idle.
    water_mesh_node_pipeline = mesh;
    composite_node_pipeline = composite;
    return true;
}

// ---- record and its passes -------------------------------------------------------

void LiquidRenderer::record(const rhi::VkContext& ctx, VkCommandBuffer cmd, const LiquidDrawSources& sources,
                            const rhi::GpuImage& color, const rhi::GpuImage& depth, const rhi::GpuImage& aov,
                            const LiquidRenderParams& params, rhi::GpuProfiler* profiler, uint32_t frame_slot) {
    // The low bit of the frame slot picks one of two blocks, so consecutive slots write different
    // buffers.
    rhi::GpuBuffer& block = ubo[frame_slot & 1u];
    // All three images must have the size the screen-space targets were made at.
    const bool targets_match = targets_ready && color.width == target_width && color.height == target_height &&
                               depth.width == target_width && depth.height == target_height &&
                               aov.width == target_width && aov.height == target_height;
    // On a mismatch nothing is recorded, and every image keeps its layout.
    if (!targets_match || !block.mapped || block.address == 0) return;
    // targets_match is already known true here.
    const LiquidRecordPlan plan = plan_liquid_record(params, true);

    const LiquidRenderUbo packed = pack_liquid_render_ubo(params, sources, target_width, target_height);
    std::memcpy(block.mapped, &packed, sizeof packed);
    // The flush makes the host write visible to the device before the commands that read the
    // block.
    rhi::allocator_flush(ctx.allocator, block.allocation, 0, sizeof packed);
    const uint64_t ubo_addr = block.address;

    // The copy's own layout changes order earlier attachment writes; without the copy an explicit
    // barrier does it.
    if (plan.scene_copy) {
        record_scene_copy(cmd, color, depth);
    } else {
        order_attachments(cmd);
    }
    if (plan.water_mesh) {
        const uint32_t scope = begin_scope(profiler, cmd, frame_slot, "Water Mesh Draw");
        LiquidDrawSources mesh_sources = sources;
        // A null vertex buffer makes the mesh pass skip its draw while still clearing the AOV and
        // moving it to shader-read.
        if (plan.mesh_on_sea) mesh_sources.mesh_vertices = VK_NULL_HANDLE;
        record_water_mesh(cmd, mesh_sources, color, depth, aov, params, ubo_addr);
        end_scope(profiler, cmd, frame_slot, scope);
    }
    if (plan.screen_space) {
        const uint32_t scope = begin_scope(profiler, cmd, frame_slot, "SSFR Water");
        record_screen_space(cmd, sources, color, depth, aov, params, ubo_addr);
        end_scope(profiler, cmd, frame_slot, scope);
    }
    if (plan.clear_aov) {
        // Discards the AOV into the transfer layout, clears it to zero and leaves it readable, as
        // the mesh pass would.
        discard_to(cmd, aov.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        const VkClearColorValue zero{{0.0f, 0.0f, 0.0f, 0.0f}};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cmd, aov.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
        rhi::transition_image(cmd, aov.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    }
    if (plan.whitewater) {
        // Orders the water passes' colour and depth writes before the sprites test against them.
        order_attachments(cmd);
        const uint32_t scope = begin_scope(profiler, cmd, frame_slot, "Whitewater Draw");
        record_whitewater(cmd, sources, color, depth, ubo_addr);
        end_scope(profiler, cmd, frame_slot, scope);
    }
}

// Snapshots the scene's colour and depth before any water is drawn, so the water shaders can
// sample the scene while writing the live images; expects colour and depth in their attachment
// layouts and leaves them there.
void LiquidRenderer::record_scene_copy(VkCommandBuffer cmd, const rhi::GpuImage& color,
                                       const rhi::GpuImage& depth) const {
    constexpr VkImageAspectFlags kColor = VK_IMAGE_ASPECT_COLOR_BIT;
    constexpr VkImageAspectFlags kDepth = VK_IMAGE_ASPECT_DEPTH_BIT;
    rhi::transition_image(cmd, color.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kColor);
    // The previous copy's contents are dropped; the copy below overwrites them.
    discard_to(cmd, scene_color_copy.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kColor);
    rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kDepth);
    discard_to(cmd, scene_depth_copy.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kDepth);

    const auto copy = [&](const rhi::GpuImage& src, const rhi::GpuImage& dst, VkImageAspectFlags aspect) {
        VkImageCopy region{};
        region.srcSubresource = {aspect, 0, 0, 1};
        region.dstSubresource = {aspect, 0, 0, 1};
        // The smaller extent per axis; record passes only matching sizes, so this copies the whole
        // image.
        region.extent = {std::min(src.width, dst.width), std::min(src.height, dst.height), 1};
        vkCmdCopyImage(cmd, src.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst.image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    };
    copy(color, scene_color_copy, kColor);
    copy(depth, scene_depth_copy, kDepth);

    rhi::transition_image(cmd, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, kColor);
    // The snapshots end readable, as the water and composite descriptors expect.
    rhi::transition_image(cmd, scene_color_copy.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kColor);
    rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                          VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, kDepth);
    rhi::transition_image(cmd, scene_depth_copy.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kDepth);
}

void LiquidRenderer::record_water_mesh(VkCommandBuffer cmd, const LiquidDrawSources& sources,
                                       const rhi::GpuImage& color, const rhi::GpuImage& depth,
                                       const rhi::GpuImage& aov, const LiquidRenderParams& params,
                                       uint64_t ubo_addr) const {
    // The AOV's contents are dropped; the pass clears it below.
    discard_to(cmd, aov.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    // Scene depth is loaded and stored, so the mesh depth-tests against the scene and its own
    // depth stays for the whitewater.
    const VkRenderingAttachmentInfo depth_info = depth_attachment(depth.view, false);
    begin_rendering(cmd, target_width, target_height,
                    {color_attachment(color.view, false), color_attachment(aov.view, true)}, &depth_info);
    // Without all three mesh buffers rendering still begins and ends, which clears the AOV.
    const bool have_mesh = sources.mesh_vertices && sources.mesh_indices && sources.mesh_draw_args;
    if (have_mesh) {
        VkPipeline pipeline = water_mesh_pipeline;
        switch (choose_water_mesh_pipeline(params, water_mesh_node_pipeline != VK_NULL_HANDLE)) {
            case WaterMeshPipeline::Wire: pipeline = water_mesh_wire_pipeline; break;
            case WaterMeshPipeline::Node: pipeline = water_mesh_node_pipeline; break;
            case WaterMeshPipeline::Shipped: break;
        }
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, water_layout, 0, 1, &water_set, 0, nullptr);
        const LiquidDrawPush push{ubo_addr};
        vkCmdPushConstants(cmd, water_layout, kDrawStages, 0, sizeof push, &push);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &sources.mesh_vertices, &offset);
        vkCmdBindIndexBuffer(cmd, sources.mesh_indices, 0, VK_INDEX_TYPE_UINT32);
        // The draw count comes from the mesher's GPU arguments, one indirect command.
        vkCmdDrawIndexedIndirect(cmd, sources.mesh_draw_args, 0, 1, sizeof(VkDrawIndexedIndirectCommand));
    }
    vkCmdEndRendering(cmd);
    // The AOV ends shader-readable for the passes after this renderer.
    rhi::transition_image(cmd, aov.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
}

void LiquidRenderer::record_screen_space(VkCommandBuffer cmd, const LiquidDrawSources& sources,
                                         const rhi::GpuImage& color, const rhi::GpuImage& depth,
                                         const rhi::GpuImage& aov, const LiquidRenderParams& params,
                                         uint64_t ubo_addr) const {
    constexpr VkImageAspectFlags kColor = VK_IMAGE_ASPECT_COLOR_BIT;
    const LiquidDrawPush push{ubo_addr};
    // Without particles the passes still run, clearing their targets, so the composite reads empty
    // images.
    const bool have_particles = sources.particle_addr != 0 && sources.particle_draw_args != VK_NULL_HANDLE;

    // Depth splats: the nearest sphere surface per pixel.
    discard_to(cmd, ssfr_depth.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, kColor);
    discard_to(cmd, ssfr_depth_buffer.image, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    // The splats' private depth is cleared to far and not kept after the pass.
    const VkRenderingAttachmentInfo splat_depth = depth_attachment(ssfr_depth_buffer.view, true);
    begin_rendering(cmd, target_width, target_height, {color_attachment(ssfr_depth.view, true)}, &splat_depth);
    if (have_particles) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, ssfr_depth_pipeline);
        vkCmdPushConstants(cmd, particle_layout, kDrawStages, 0, sizeof push, &push);
        vkCmdDrawIndirect(cmd, sources.particle_draw_args, 0, 1, sizeof(VkDrawIndirectCommand));
    }
    vkCmdEndRendering(cmd);

    // Thickness: every sphere's chord, summed.
    discard_to(cmd, ssfr_thickness.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, kColor);
    begin_rendering(cmd, target_width, target_height, {color_attachment(ssfr_thickness.view, true)}, nullptr);
    if (have_particles) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, ssfr_thickness_pipeline);
        vkCmdPushConstants(cmd, particle_layout, kDrawStages, 0, sizeof push, &push);
        vkCmdDrawIndirect(cmd, sources.particle_draw_args, 0, 1, sizeof(VkDrawIndirectCommand));
    }
    vkCmdEndRendering(cmd);

    // Smoothing: depth -> smooth along x, smooth -> depth along y.
    rhi::transition_image(cmd, ssfr_depth.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                          kColor);
    // The intermediate's old contents are dropped; the first dispatch writes all of it.
    discard_to(cmd, ssfr_smooth.image, VK_IMAGE_LAYOUT_GENERAL, kColor);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, smooth_pipeline);
    // Rounded up in 8-pixel steps: 1280 x 720 gives 160 x 90 groups, 1281 wide gives 161.
    const uint32_t groups_x = (target_width + 7) / 8;
    const uint32_t groups_y = (target_height + 7) / 8;
    // The pixel step of each pass: (1, 0) along x, then (0, 1) along y.
    const LiquidSmoothPush passes[2] = {{ubo_addr, 1, 0}, {ubo_addr, 0, 1}};
    for (uint32_t pass = 0; pass < 2; ++pass) {
        // The y pass reads what the x pass wrote and writes the image the x pass read, so both
        // hazards need this barrier.
        if (pass == 1) {
            rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_WRITE_BIT,
                                VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                                VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);
        }
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, smooth_layout, 0, 1, &smooth_sets[pass], 0,
                                nullptr);
        vkCmdPushConstants(cmd, smooth_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof passes[pass], &passes[pass]);
        vkCmdDispatch(cmd, groups_x, groups_y, 1);
    }

    // The smoothed depth and the thickness end readable for the composite's samplers.
    rhi::transition_image(cmd, ssfr_depth.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                          kColor);
    rhi::transition_image(cmd, ssfr_thickness.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kColor);
    // The AOV is dropped and cleared by the composite pass.
    discard_to(cmd, aov.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, kColor);

    // Composite over the scene, depth tested against it.
    const VkRenderingAttachmentInfo depth_info = depth_attachment(depth.view, false);
    begin_rendering(cmd, target_width, target_height,
                    {color_attachment(color.view, false), color_attachment(aov.view, true)}, &depth_info);
    // The node composite only when the same rule as the mesh allows it; otherwise the one built in
    // init.
    const VkPipeline pipeline = composite_uses_node_pipeline(params, composite_node_pipeline != VK_NULL_HANDLE)
                                    ? composite_node_pipeline
                                    : composite_pipeline;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, composite_layout, 0, 1, &composite_set, 0, nullptr);
    vkCmdPushConstants(cmd, composite_layout, kDrawStages, 0, sizeof push, &push);
    // Three vertices, no vertex buffer bound.
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRendering(cmd);
    rhi::transition_image(cmd, aov.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kColor);
}

void LiquidRenderer::record_whitewater(VkCommandBuffer cmd, const LiquidDrawSources& sources,
                                       const rhi::GpuImage& color, const rhi::GpuImage& depth,
                                       uint64_t ubo_addr) const {
    // Without a sprite buffer or draw arguments nothing is recorded, not even a rendering pass.
    if (sources.whitewater_addr == 0 || sources.whitewater_draw_args == VK_NULL_HANDLE) return;
    const VkRenderingAttachmentInfo depth_info = depth_attachment(depth.view, false);
    // Loads and keeps colour and depth; the sprites blend over the colour and test the depth.
    begin_rendering(cmd, target_width, target_height, {color_attachment(color.view, false)}, &depth_info);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, whitewater_pipeline);
    const LiquidDrawPush push{ubo_addr};
    vkCmdPushConstants(cmd, particle_layout, kDrawStages, 0, sizeof push, &push);
    vkCmdDrawIndirect(cmd, sources.whitewater_draw_args, 0, 1, sizeof(VkDrawIndirectCommand));
    vkCmdEndRendering(cmd);
}

}  // namespace qh::render
