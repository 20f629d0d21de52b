/*
 * Draws the ocean surface from a fixed 160 x 160 grid into the HDR colour and AOV targets and,
 * when the liquid is laid onto the sea, the liquid's surface mesh and whitewater sprites as well.
 * init makes the samplers, uploads the grid, allocates one descriptor set per frame-slot parity
 * and builds the pipelines; any failure tears everything down through destroy. record checks every
 * handle and size through draw_check and skips the frame if one fails. It then rewrites the
 * parity's set only when its views, ocean sampler or target generation changed, draws the sea, an
 * optional footprint fill, then the liquid mesh, and finally the whitewater in a second,
 * colour-only rendering. ocean_liquid_layer decides from the liquid params which liquid buffers
 * reach record.
 */
#include "render/ocean_renderer.h"

#include "core/paths.h"
#include "render/liquid_renderer.h"
#include "render/ocean_grid.h"
#include "rhi/barriers.h"
#include "rhi/descriptors.h"
#include "rhi/gpu_profiler.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"
#include "sim/ocean/ocean_spectrum_solver.h"

#include <cmath>
#include <vector>

namespace qh::render {

namespace {

// Bindings 0 and 1 (the scene copies) are read by the fragment stage, 2 to 5 (the
// ocean images of both tiles) by both stages.
constexpr VkShaderStageFlags kBothStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
// Its length, kOceanSampledViews, fixes both the set layout built in create_descriptors and the
// write count in write_set, so a new binding needs this table, the sampler table in write_set and
// the view array in record extended together.
constexpr VkShaderStageFlags kBindingStages[kOceanSampledViews] = {
    VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, kBothStages, kBothStages, kBothStages, kBothStages};
// Each vkCmdPushConstants call passes these same flags, matching the single range the pipeline
// layout declares.
constexpr VkShaderStageFlags kPushStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// draw_check treats an image without a view as missing.
bool has_view(const rhi::GpuImage& image) { return image.view != VK_NULL_HANDLE; }

// Compares sizes only; equal sizes pass. Example: a 1920 x 1080 depth covers a 1920 x 1080 colour
// target, a 1920 x 1079 one does not.
bool covers(const rhi::GpuImage& target, const rhi::GpuImage& colour) {
    return target.width >= colour.width && target.height >= colour.height;
}

// create_pipelines treats a null module from this loader as a failure and builds no pipeline at
// all.
VkShaderModule load_module(VkDevice device, const char* path) {
    return rhi::load_shader_module(device, resolve_shader_path(path));
}

}  // namespace

OceanLiquidLayer ocean_liquid_layer(const LiquidRenderParams& params, VkBuffer mesh_vertices, VkBuffer mesh_indices,
                                    VkBuffer mesh_draw_args, VkBuffer whitewater_draw_args) {
    OceanLiquidLayer layer;
    // Passing true for the size match lets only the params decide; the all-null layer returned
    // here makes record draw the sea alone.
    if (!plan_liquid_record(params, true).mesh_on_sea) return layer;
    layer.mesh_vertices = mesh_vertices;
    layer.mesh_indices = mesh_indices;
    layer.mesh_draw_args = mesh_draw_args;
    // Left null when whitewater is disabled or in wireframe shading, which skips record's second
    // rendering.
    if (params.whitewater_enabled && params.shading_mode != kShadingWireframe)
        layer.whitewater_draw_args = whitewater_draw_args;
    return layer;
}

// ---------------------------------------------------------------------------
// init and destroy

bool OceanRenderer::init(const rhi::VkContext& ctx) {
    // Releasing first lets init run again without leaking; destroy checks every handle before
    // freeing it.
    destroy(ctx);
    if (ctx.device == VK_NULL_HANDLE) return false;
    linear_sampler = rhi::create_sampler(ctx.device, VK_FILTER_LINEAR);
    nearest_sampler = rhi::create_sampler(ctx.device, VK_FILTER_NEAREST);
    // The order matters: the pipeline layout needs set_layout from create_descriptors. Any failure
    // frees whatever was already made.
    if (!linear_sampler || !nearest_sampler || !create_grid(ctx) || !create_descriptors(ctx) ||
        !create_pipelines(ctx)) {
        destroy(ctx);
        return false;
    }
    return true;
}

// Uploads the host grid into device-local buffers (hence the transfer-destination usage);
// index_count is set only after both uploads succeed, and draw_check reports no_grid while it is
// 0.
bool OceanRenderer::create_grid(const rhi::VkContext& ctx) {
    const std::vector<float> vertices = ocean_grid_vertices();
    const std::vector<uint32_t> indices = ocean_grid_indices();
    const uint64_t vertex_bytes = vertices.size() * sizeof(float);
    const uint64_t index_bytes = indices.size() * sizeof(uint32_t);
    vertex_buffer = rhi::create_buffer(ctx, vertex_bytes,
                                       VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                       rhi::MemoryKind::DeviceLocal);
    index_buffer = rhi::create_buffer(ctx, index_bytes,
                                      VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      rhi::MemoryKind::DeviceLocal);
    if (!vertex_buffer.buffer || !index_buffer.buffer ||
        !rhi::upload_buffer_immediate(ctx, vertex_buffer, vertices.data(), vertex_bytes, 0) ||
        !rhi::upload_buffer_immediate(ctx, index_buffer, indices.data(), index_bytes, 0)) {
        // Buffers already created stay in the fields; init's destroy releases them.
        return false;
    }
    index_count = uint32_t(indices.size());
    return true;
}

bool OceanRenderer::create_descriptors(const rhi::VkContext& ctx) {
    const VkDevice device = ctx.device;
    // Sized for exactly kOceanSetCount sets, each holding kOceanSampledViews combined image
    // samplers.
    descriptor_pool = rhi::create_descriptor_pool(
        device, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kOceanSetCount * kOceanSampledViews}}, kOceanSetCount);
    if (!descriptor_pool) return false;

    std::vector<rhi::DescriptorBinding> bindings;
    for (const VkShaderStageFlags stages : kBindingStages) {
        bindings.push_back({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, stages});
    }
    set_layout = rhi::create_descriptor_set_layout(device, bindings);
    if (!set_layout) return false;

    for (VkDescriptorSet& set : sets) {
        set = rhi::allocate_descriptor_set(device, descriptor_pool, set_layout);
        if (!set) {
            // Clearing the array keeps draw_check from seeing a half-allocated pair; sets already
            // allocated belong to the pool and go with it in destroy.
            sets = {};
            return false;
        }
    }
    return true;
}

bool OceanRenderer::create_pipelines(const rhi::VkContext& ctx) {
    const VkDevice device = ctx.device;
    // One push-constant range of OceanSurfacePush for both stages and one set; every pipeline
    // below shares this layout, so record binds one set for all draws.
    pipeline_layout = rhi::create_pipeline_layout(device, sizeof(OceanSurfacePush), kPushStages, {set_layout});
    if (!pipeline_layout) return false;
    VkShaderModule vertex = load_module(device, "ocean/ocean_surface.vert.spv");
    VkShaderModule fragment = load_module(device, "ocean/ocean_surface.frag.spv");
    VkShaderModule liquid_vertex = load_module(device, "ocean/ocean_liquid.vert.spv");
    VkShaderModule whitewater_vertex = load_module(device, "ocean/ocean_whitewater.vert.spv");
    VkShaderModule whitewater_fragment = load_module(device, "render/whitewater.frag.spv");
    // Pipelines are built only if all five modules loaded; otherwise the handles stay null and the
    // final check fails.
    if (vertex && fragment && liquid_vertex && whitewater_vertex && whitewater_fragment) {
        rhi::GraphicsPipelineDesc desc;
        desc.vertex_module = vertex;
        desc.fragment_module = fragment;
        desc.layout = pipeline_layout;
        desc.cache = ctx.pipeline_cache;
        // Two attachments in the order record attaches them: HDR colour, then AOV.
        desc.color_formats = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT};
        desc.depth_format = VK_FORMAT_D32_SFLOAT;
        desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        desc.cull_mode = VK_CULL_MODE_NONE;
        desc.depth_test = true;
        desc.depth_write = true;
        desc.depth_compare = VK_COMPARE_OP_GREATER_OR_EQUAL;  // reversed depth
        // Grid vertices: two floats each, one attribute at location 0.
        desc.vertex_bindings = {{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX}};
        desc.vertex_attributes = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}};
        // Each surface twice: filled with alpha blending, and as lines without it for
        // the wireframe shading (filled where the device has no line fill).
        const auto fill_and_wire = [&](VkPipeline& fill, VkPipeline& lines) {
            desc.polygon_mode = VK_POLYGON_MODE_FILL;
            desc.alpha_blend = true;
            fill = rhi::create_graphics_pipeline(device, desc);
            // fill_mode_non_solid is the device feature that allows line polygon mode.
            desc.polygon_mode = ctx.fill_mode_non_solid ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
            desc.alpha_blend = false;
            lines = rhi::create_graphics_pipeline(device, desc);
        };
        fill_and_wire(surface_pipeline, surface_wire_pipeline);
        desc.polygon_mode = VK_POLYGON_MODE_FILL;
        desc.alpha_blend = true;
        // The footprint pipeline writes no depth, so the liquid mesh drawn afterwards still passes
        // the greater-or-equal test where the fill went.
        desc.depth_write = false;
        footprint_pipeline = rhi::create_graphics_pipeline(device, desc);
        // Restored so the liquid pipelines built next write depth again.
        desc.depth_write = true;
        // The liquid's mesh: the surface mesher's 32-byte vertices (position and
        // speed, normal and a spare word).
        desc.vertex_module = liquid_vertex;
        // 32-byte stride split into two vec4 attributes at offsets 0 and 16.
        desc.vertex_bindings = {{0, 8 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX}};
        desc.vertex_attributes = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}};
        fill_and_wire(liquid_pipeline, liquid_wire_pipeline);

        // Whitewater sprites into the colour target, tested against the depth but not
        // writing it, as the liquid renderer draws them.
        desc.vertex_module = whitewater_vertex;
        desc.fragment_module = whitewater_fragment;
        // One attachment, matching the second rendering in record, which attaches only the HDR
        // colour and leaves the AOV untouched.
        desc.color_formats = {VK_FORMAT_R16G16B16A16_SFLOAT};
        // No vertex input: record issues the whitewater indirect draw without binding a vertex
        // buffer for it.
        desc.vertex_bindings.clear();
        desc.vertex_attributes.clear();
        desc.polygon_mode = VK_POLYGON_MODE_FILL;
        desc.depth_write = false;
        desc.alpha_blend = true;
        whitewater_pipeline = rhi::create_graphics_pipeline(device, desc);
    }
    // Modules are destroyed whether or not the pipelines were built; a created pipeline no longer
    // needs them.
    for (VkShaderModule module : {vertex, fragment, liquid_vertex, whitewater_vertex, whitewater_fragment})
        if (module) vkDestroyShaderModule(device, module, nullptr);
    // False if any of the six is missing; init then destroys those that were made.
    return surface_pipeline && surface_wire_pipeline && footprint_pipeline && liquid_pipeline && liquid_wire_pipeline &&
           whitewater_pipeline;
}

// Frees handles only when a device exists but resets every field either way, so a second call does
// nothing.
void OceanRenderer::destroy(const rhi::VkContext& ctx) {
    const VkDevice device = ctx.device;
    if (device != VK_NULL_HANDLE) {
        for (VkPipeline pipeline : {surface_pipeline, surface_wire_pipeline, footprint_pipeline, liquid_pipeline,
                                    liquid_wire_pipeline, whitewater_pipeline})
            if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
        if (pipeline_layout) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
        if (set_layout) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
        if (descriptor_pool) vkDestroyDescriptorPool(device, descriptor_pool, nullptr);  // frees the sets
        if (linear_sampler) vkDestroySampler(device, linear_sampler, nullptr);
        if (nearest_sampler) vkDestroySampler(device, nearest_sampler, nullptr);
        rhi::destroy_buffer(ctx, vertex_buffer);
        rhi::destroy_buffer(ctx, index_buffer);
    }
    surface_pipeline = VK_NULL_HANDLE;
    surface_wire_pipeline = VK_NULL_HANDLE;
    footprint_pipeline = VK_NULL_HANDLE;
    liquid_pipeline = VK_NULL_HANDLE;
    liquid_wire_pipeline = VK_NULL_HANDLE;
    whitewater_pipeline = VK_NULL_HANDLE;
    pipeline_layout = VK_NULL_HANDLE;
    set_layout = VK_NULL_HANDLE;
    descriptor_pool = VK_NULL_HANDLE;
    sets = {};
    // Clearing the caches makes record's next comparison differ from any real view, so both sets
    // are rewritten before use.
    bound_views = {};
    bound_ocean_sampler = {};
    bound_generation = {};
    set_writes = {};
    linear_sampler = VK_NULL_HANDLE;
    nearest_sampler = VK_NULL_HANDLE;
    index_count = 0;
}

// ---------------------------------------------------------------------------
// record

OceanDrawCheck OceanRenderer::draw_check(const sim::OceanSpectrumSolver& ocean, const rhi::GpuImage& scene_color_copy,
                                         const rhi::GpuImage& scene_depth_copy, const rhi::GpuImage& hdr,
                                         const rhi::GpuImage& depth, const rhi::GpuImage& aov,
                                         uint64_t ubo_address) const {
    // The order of checks fixes which reason is reported: pipelines and sets, grid, block address,
    // views, ocean sampler, then sizes.
    if (!surface_pipeline || !surface_wire_pipeline || !sets[0] || !sets[1]) return OceanDrawCheck::no_pipelines;
    if (index_count == 0) return OceanDrawCheck::no_grid;
    if (ubo_address == 0) return OceanDrawCheck::no_uniform;
    // Nine images: the two scene copies, the four ocean images of both tiles and the three
    // attachments.
    for (const rhi::GpuImage* image : {&scene_color_copy, &scene_depth_copy, &ocean.displacement_image,
                                       &ocean.normal_image, &ocean.swell_displacement_image,
                                       &ocean.swell_normal_image, &hdr, &depth, &aov}) {
        if (!has_view(*image)) return OceanDrawCheck::missing_view;
    }
    if (!ocean.sampler) return OceanDrawCheck::missing_sampler;
    // The render area is the colour target; attachments smaller than it are invalid.
    if (hdr.width == 0 || hdr.height == 0 || !covers(depth, hdr) || !covers(aov, hdr))
        return OceanDrawCheck::target_too_small;
    return OceanDrawCheck::ready;
}

void OceanRenderer::write_set(const rhi::VkContext& ctx, uint32_t parity,
                              const std::array<VkImageView, kOceanSampledViews>& views, VkSampler ocean_sampler,
                              uint64_t targets_generation) {
    // Per binding: linear for the colour copy, nearest for the depth copy, the solver's sampler
    // for the four ocean images.
    const VkSampler samplers[kOceanSampledViews] = {linear_sampler, nearest_sampler, ocean_sampler,
                                                    ocean_sampler,  ocean_sampler,   ocean_sampler};
    VkDescriptorImageInfo images[kOceanSampledViews];
    VkWriteDescriptorSet writes[kOceanSampledViews];
    for (uint32_t i = 0; i < kOceanSampledViews; ++i) {
        images[i] = {samplers[i], views[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstSet = sets[parity];
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[i].pImageInfo = &images[i];
    }
    vkUpdateDescriptorSets(ctx.device, kOceanSampledViews, writes, 0, nullptr);
    // Caching what was written lets record skip the update while nothing changes; set_writes
    // counts the rewrites of each parity.
    bound_views[parity] = views;
    bound_ocean_sampler[parity] = ocean_sampler;
    bound_generation[parity] = targets_generation;
    ++set_writes[parity];
}

void OceanRenderer::record(const rhi::VkContext& ctx, VkCommandBuffer cmd, const sim::OceanSpectrumSolver& ocean,
                           const sim::OceanParams& params, const rhi::GpuImage& scene_color_copy,
                           const rhi::GpuImage& scene_depth_copy, uint64_t targets_generation,
                           const rhi::GpuImage& hdr, const rhi::GpuImage& depth, const rhi::GpuImage& aov,
                           uint64_t ubo_address, const glm::vec3& domain_min, const glm::vec3& domain_max,
                           bool cut_out_domain, int32_t shading_mode, rhi::GpuProfiler* profiler,
                           uint32_t frame_slot, const OceanLiquidLayer& liquid) {
    // A failed check records nothing: no layout transition, no profiler scope.
    if (draw_check(ocean, scene_color_copy, scene_depth_copy, hdr, depth, aov, ubo_address) != OceanDrawCheck::ready)
        return;

    // The set of this parity was last read by the frame two slots back, which the
    // caller has waited for.
    const uint32_t parity = frame_slot & 1u;
    const std::array<VkImageView, kOceanSampledViews> views = {
        scene_color_copy.view,         scene_depth_copy.view,
        ocean.displacement_image.view, ocean.normal_image.view,
        ocean.swell_displacement_image.view, ocean.swell_normal_image.view};
    // Equal handles do not prove the same views (a freed handle value can come back
    // for a new view), so a new generation of the scene copies rewrites the set too.
    if (views != bound_views[parity] || ocean.sampler != bound_ocean_sampler[parity] ||
        targets_generation != bound_generation[parity])
        write_set(ctx, parity, views, ocean.sampler, targets_generation);

    // Without a profiler the scope is kNoScope, and end_scope is called only when a profiler
    // exists.
    const uint32_t scope = profiler ? profiler->begin_scope(cmd, frame_slot, "Ocean Surface Draw")
                                    : rhi::GpuProfiler::kNoScope;
    // The AOV arrives in SHADER_READ_ONLY_OPTIMAL, as the liquid renderer leaves it, and goes back
    // there after the first rendering.
    rhi::transition_image(cmd, aov.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);

    VkRenderingAttachmentInfo colors[2] = {};
    for (int i = 0; i < 2; ++i) {
        colors[i] = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        colors[i].imageView = i == 0 ? hdr.view : aov.view;
        colors[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // Loading keeps the scene already drawn in both colour targets; the sea is composited over
        // it.
        colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    VkRenderingAttachmentInfo depth_attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    depth_attachment.imageView = depth.view;
    depth_attachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth_attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth_attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    // The render area is the HDR size; draw_check has ensured the depth and AOV targets cover it.
    rendering.renderArea = {{0, 0}, {hdr.width, hdr.height}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 2;
    rendering.pColorAttachments = colors;
    rendering.pDepthAttachment = &depth_attachment;
    vkCmdBeginRendering(cmd, &rendering);

    const VkViewport viewport{0.0f, 0.0f, float(hdr.width), float(hdr.height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {hdr.width, hdr.height}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    // Shading mode 0 takes the wireframe pipeline.
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, shading_mode == 0 ? surface_wire_pipeline : surface_pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &sets[parity], 0, nullptr);
    OceanSurfacePush push = make_ocean_surface_push(ubo_address, domain_min, domain_max, params, cut_out_domain);
    // The swell tile the images hold (the solver's last update) rather than the one
    // these params would give.
    const float swell_length = ocean.swell_patch_size();
    // Example: a 256 swell tile gives 0.00390625; a zero, negative, NaN or infinite size keeps the
    // value make_ocean_surface_push set.
    if (swell_length > 0.0f && std::isfinite(swell_length)) push.inv_swell_patch_length = 1.0f / swell_length;
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vertex_buffer.buffer, &offset);
    vkCmdBindIndexBuffer(cmd, index_buffer.buffer, 0, VK_INDEX_TYPE_UINT32);
    // The liquid is drawn only with all three mesh buffers; ocean_liquid_layer leaves them null
    // unless the mesh is on the sea.
    const bool liquid_on_sea = liquid.mesh_vertices && liquid.mesh_indices && liquid.mesh_draw_args;
    // The footprint fill needs the domain cut out and a non-wireframe shading.
    if (liquid_on_sea && cut_out_domain && shading_mode != 0) {
        // The sea under the liquid, without depth: it shows only where the liquid's
        // surface leaves a gap (the liquid drawn below covers it everywhere else).
        OceanSurfacePush fill = push;
        // Only the cut field differs from the main push; the main draw keeps the caller's value.
        fill.cut_out_domain = kOceanFootprintFill;
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, footprint_pipeline);
        vkCmdPushConstants(cmd, pipeline_layout, kPushStages, 0, sizeof(fill), &fill);
        vkCmdDrawIndexed(cmd, index_count, 1, 0, 0, 0);
        // Rebinding is needed because the footprint pipeline replaced the surface one; in
        // wireframe this branch is skipped, so the wire pipeline stays bound.
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, surface_pipeline);
    }
    vkCmdPushConstants(cmd, pipeline_layout, kPushStages, 0, sizeof(push), &push);
    vkCmdDrawIndexed(cmd, index_count, 1, 0, 0, 0);
    if (liquid_on_sea) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          shading_mode == 0 ? liquid_wire_pipeline : liquid_pipeline);
        // The liquid's buffers replace the grid's, and the index count comes from the GPU-written
        // argument buffer, one command.
        vkCmdBindVertexBuffers(cmd, 0, 1, &liquid.mesh_vertices, &offset);
        vkCmdBindIndexBuffer(cmd, liquid.mesh_indices, 0, VK_INDEX_TYPE_UINT32);
        vkCmdDrawIndexedIndirect(cmd, liquid.mesh_draw_args, 0, 1, sizeof(VkDrawIndexedIndirectCommand));
    }
    vkCmdEndRendering(cmd);

    // Back to shader-read so later passes can sample the AOV.
    rhi::transition_image(cmd, aov.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);

    // The whitewater over the sea and the liquid, into the colour target only.
    if (liquid.whitewater_draw_args) {
        // Reusing the rendering info with one colour attachment keeps only the HDR target and the
        // depth, both loaded, so the sprites test against the sea and liquid just drawn.
        rendering.colorAttachmentCount = 1;
        vkCmdBeginRendering(cmd, &rendering);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, whitewater_pipeline);
        // The whitewater pipeline shares the surface's layout, set and push block.
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &sets[parity], 0, nullptr);
        vkCmdPushConstants(cmd, pipeline_layout, kPushStages, 0, sizeof(push), &push);
        vkCmdDrawIndirect(cmd, liquid.whitewater_draw_args, 0, 1, sizeof(VkDrawIndirectCommand));
        vkCmdEndRendering(cmd);
    }
    // Closed after both renderings, so the scope times the whitewater too.
    if (profiler) profiler->end_scope(cmd, frame_slot, scope);
}

}  // namespace qh::render
