/*
 * Renders a pyro solver's brick atlas as a volume with compute passes recorded into the caller's
 * command buffer. init builds the deep-shadow image, the samplers, a host-visible ring of uniform
 * slots, a default environment, two descriptor sets and the pipelines. set_targets binds the
 * frame's colour and depth views; record draws nothing until it has succeeded. Each record may run
 * a brick-bound pass and a deep-shadow pass, then the raymarch into the colour image. destroy
 * releases everything and clears the handles so init can run again.
 */
#include "render/volume_raymarcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "io/codec/half_float.h"
#include "io/image/procedural_sky.h"
#include "rhi/barriers.h"
#include "rhi/descriptors.h"
#include "rhi/gpu_profiler.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/pyro_solver.h"

namespace qh::render {

// Borrows a pointer to the solver's atlas plus its current scalar and velocity ping fields, so the
// solver must outlive any record that uses the result.
VolumeSource volume_source(sim::PyroSolver& solver) {
    return {&solver.atlas, solver.scalar_ping, solver.velocity_ping};
}

namespace {

constexpr const char* kLogTag = "Render";

// Pipeline layout with one set and a push range, and the compute pipeline of the
// shader at `path` (relative to the shaders folder). False when any step fails;
// what was made stays in the outputs for destroy.
bool build_pipeline(const rhi::VkContext& ctx, const char* path, uint32_t push_size, VkDescriptorSetLayout set_layout,
                    VkPipelineLayout& layout, VkPipeline& pipeline) {
    // If the layout or the module fails, the pipeline output is left untouched. The module is
    // destroyed right after pipeline creation because a Vulkan pipeline does not need it
    // afterwards.
    layout = rhi::create_pipeline_layout(ctx.device, push_size, VK_SHADER_STAGE_COMPUTE_BIT, {set_layout});
    if (layout == VK_NULL_HANDLE) return false;
    VkShaderModule module = rhi::load_shader_module(ctx.device, resolve_shader_path(path));
    if (module == VK_NULL_HANDLE) return false;
    pipeline = rhi::create_compute_pipeline(ctx.device, module, layout, "main", ctx.pipeline_cache);
    vkDestroyShaderModule(ctx.device, module, nullptr);
    return pipeline != VK_NULL_HANDLE;
}

// Keeps a value within half-float range. The caller passes 65000 for colour, which is under the
// half maximum of 65504, and 1 for alpha. NaN and non-positive input become 0.
float half_input(float v, float hi) {
    if (!(v > 0.0f)) return 0.0f;  // negatives and NaN
    return std::min(v, hi);
}

}  // namespace

bool VolumeRaymarcher::init(const rhi::VkContext& ctx) {
    // Calling destroy first makes a second init release the first one's objects before rebuilding.
    destroy(ctx);
    const VkDevice device = ctx.device;
    if (device == VK_NULL_HANDLE) return false;
    allocator = ctx.allocator;
    // Each failure logs, then releases everything made so far, so a failed init leaves only null
    // handles.
    auto fail = [&](const char* what) {
        QH_LOG_ERROR(kLogTag, "VolumeRaymarcher: %s.", what);
        destroy(ctx);
        return false;
    };

    // A cube of kDeepShadowSize texels per side with one half-float channel. The shadow pass
    // writes it as a storage image and the march samples it.
    deep_shadow = rhi::create_image(ctx, VK_FORMAT_R16_SFLOAT, {kDeepShadowSize, kDeepShadowSize, kDeepShadowSize},
                                    VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                    VK_IMAGE_ASPECT_COLOR_BIT);
    if (deep_shadow.image == VK_NULL_HANDLE) return fail("deep shadow image");
    // The raymarch reads the deep shadow only after a deep-shadow pass of the same record.
    const bool cleared = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        // record's shadow pass transitions out of SHADER_READ_ONLY_OPTIMAL, and the march set
        // binds the image in that layout, so the image must start there even though its contents
        // are still undefined.
        rhi::transition_image(cmd, deep_shadow.image, VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    });
    if (!cleared) return fail("deep shadow transition");
    deep_shadow.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

    // Linear filtering with clamping for the shadow volume, and linear with repeat for the
    // environment so lookups wrap across its edges. Depth uses nearest filtering so neighbouring
    // depth values are never blended.
    volume_sampler = rhi::create_sampler(device, VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    env_sampler = rhi::create_sampler(device, VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    depth_sampler = rhi::create_sampler(device, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    if (!volume_sampler || !env_sampler || !depth_sampler) return fail("sampler creation failed");

    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(ctx.physical_device, &properties);
    // Slots are spaced by a stride derived from the device's minimum uniform offset alignment,
    // because binding 3 is bound with a dynamic offset.
    slot_stride = volume_slot_stride(properties.limits.minUniformBufferOffsetAlignment);
    // The ring holds kRingSlots slots. record picks one through slot_offset from the frame slot
    // and the domain index.
    params_ring = rhi::create_buffer(ctx, uint64_t(kRingSlots) * slot_stride, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                     rhi::MemoryKind::HostUpload);
    if (params_ring.buffer == VK_NULL_HANDLE || params_ring.mapped == nullptr) return fail("uniform ring");
    // Zeroed and flushed so a slot read before any record holds zeros rather than undefined
    // memory. The flush makes the host writes visible if the memory is not coherent.
    std::memset(params_ring.mapped, 0, size_t(params_ring.size));
    rhi::allocator_flush(allocator, params_ring.allocation, 0, VK_WHOLE_SIZE);

    // A small procedural sky stands in until a caller uploads its own image. Its
    // write_environment_binding returns early here because march_set does not exist yet;
    // set_targets writes binding 4 later.
    if (!upload_hdri(ctx, io::make_procedural_hdri(256, 128, 0))) return fail("default environment");

    // The pool allows at most two sets, which are the two allocated below. Its descriptor counts
    // exceed what those sets use: two storage images, three samplers and one dynamic uniform.
    descriptor_pool = rhi::create_descriptor_pool(device,
                                                  {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 4},
                                                   {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8},
                                                   {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2}},
                                                  2);
    if (!descriptor_pool) return fail("descriptor pool");
    const rhi::DescriptorBinding storage{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_SHADER_STAGE_COMPUTE_BIT};
    const rhi::DescriptorBinding sampled{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_COMPUTE_BIT};
    const rhi::DescriptorBinding uniform{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_COMPUTE_BIT};
    shadow_set_layout = rhi::create_descriptor_set_layout(device, {storage});
    if (!shadow_set_layout) return fail("shadow set layout");
    shadow_set = rhi::allocate_descriptor_set(device, descriptor_pool, shadow_set_layout);
    if (!shadow_set) return fail("shadow set");
    // Bound once, in the GENERAL layout that record moves the image into for the shadow pass.
    const VkDescriptorImageInfo shadow_image{VK_NULL_HANDLE, deep_shadow.view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = shadow_set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    write.pImageInfo = &shadow_image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    // Binding order: 0 colour storage image, 1 depth, 2 deep shadow, 3 dynamic uniform ring, 4
    // environment. set_targets and write_environment_binding write by these indices.
    march_set_layout = rhi::create_descriptor_set_layout(device, {storage, sampled, sampled, uniform, sampled});
    if (!march_set_layout) return fail("march set layout");
    march_set = rhi::allocate_descriptor_set(device, descriptor_pool, march_set_layout);
    if (!march_set) return fail("march set");

    if (!build_pipeline(ctx, "render/deep_shadow.comp.spv", sizeof(DeepShadowPush), shadow_set_layout,
                        shadow_layout, shadow_pipeline)) {
        return fail("deep shadow pipeline");
    }
    if (!build_pipeline(ctx, "render/volume_raymarch.comp.spv", sizeof(RaymarchPush), march_set_layout,
                        march_layout, march_pipeline)) {
        return fail("raymarch pipeline");
    }
    // Without the bound table the march is the same, only slower.
    brick_bounds = rhi::create_buffer(ctx, uint64_t(kBrickBoundCells) * sizeof(int32_t),
                                      VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                      rhi::MemoryKind::DeviceLocal);
    // The bound pipeline has a push range but no descriptor set. It reaches the atlas and the
    // table through the buffer addresses in BrickBoundPush.
    bound_layout = rhi::create_pipeline_layout(device, sizeof(BrickBoundPush), VK_SHADER_STAGE_COMPUTE_BIT);
    VkShaderModule bound_module =
        bound_layout ? rhi::load_shader_module(device, resolve_shader_path("render/volume_brick_bound.comp.spv"))
                     : VK_NULL_HANDLE;
    if (bound_module != VK_NULL_HANDLE) {
        bound_pipeline = rhi::create_compute_pipeline(device, bound_module, bound_layout, "main", ctx.pipeline_cache);
        vkDestroyShaderModule(device, bound_module, nullptr);
    }
    // Any missing piece drops only the bound pass, and init still succeeds. record then finds
    // bound_pipeline null and marches unbounded; brick_bounds, if it was made, is released by
    // destroy.
    if (!bound_pipeline || !brick_bounds.buffer || brick_bounds.address == 0) {
        QH_LOG_WARN(kLogTag, "VolumeRaymarcher: no density-bound pass; every brick cell is marched.");
        if (bound_pipeline) vkDestroyPipeline(device, bound_pipeline, nullptr);
        bound_pipeline = VK_NULL_HANDLE;
    }
    return true;
}

bool VolumeRaymarcher::upload_hdri(const rhi::VkContext& ctx, const HdriImage& image) {
    if (ctx.device == VK_NULL_HANDLE) return false;
    const uint64_t texels = uint64_t(image.width) * image.height;
    // Four floats per texel (RGBA) are required. An empty or mismatched image is refused before
    // any GPU work, and the current environment stays.
    if (texels == 0 || image.pixels.size() != texels * 4) {
        QH_LOG_WARN(kLogTag, "Environment image refused: %ux%u with %zu values.", image.width, image.height,
                    image.pixels.size());
        return false;
    }
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(ctx.physical_device, &properties);
    const uint32_t limit = properties.limits.maxImageDimension2D;
    if (image.width > limit || image.height > limit) {
        QH_LOG_WARN(kLogTag, "Environment image refused: %ux%u exceeds the device's %u.", image.width, image.height,
                    limit);
        return false;
    }

    // Eight bytes per texel: four half floats.
    const uint64_t bytes = texels * 8;
    rhi::GpuBuffer staging =
        rhi::create_buffer(ctx, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, rhi::MemoryKind::HostUpload);
    if (staging.buffer == VK_NULL_HANDLE || staging.mapped == nullptr) {
        rhi::destroy_buffer(ctx, staging);
        return false;
    }
    uint16_t* halves = static_cast<uint16_t*>(staging.mapped);
    for (uint64_t i = 0; i < texels * 4; ++i) {
        // (i & 3) == 3 selects alpha, which is capped at 1. Colour may reach 65000, so bright HDR
        // values survive the conversion to half.
        const float hi = (i & 3) == 3 ? 1.0f : 65000.0f;
        halves[i] = io::float_to_half(half_input(image.pixels[i], hi));
    }
    rhi::allocator_flush(ctx.allocator, staging.allocation, 0, VK_WHOLE_SIZE);

    // The new image is made and filled before the old one goes, so a failure
    // leaves the old environment and every binding as they were.
    rhi::GpuImage fresh = rhi::create_image(ctx, VK_FORMAT_R16G16B16A16_SFLOAT, {image.width, image.height, 1},
                                            VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                            VK_IMAGE_ASPECT_COLOR_BIT);
    // Every failure from here on destroys the staging buffer and the new image and leaves the old
    // environment in place.
    bool ok = fresh.image != VK_NULL_HANDLE;
    if (ok) {
        ok = ctx.immediate_submit([&](VkCommandBuffer cmd) {
            rhi::transition_image(cmd, fresh.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  VK_IMAGE_ASPECT_COLOR_BIT);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {image.width, image.height, 1};
            vkCmdCopyBufferToImage(cmd, staging.buffer, fresh.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                   &region);
            rhi::transition_image(cmd, fresh.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        });
    }
    rhi::destroy_buffer(ctx, staging);
    if (!ok) {
        rhi::destroy_image(ctx, fresh);
        QH_LOG_WARN(kLogTag, "Environment image %ux%u could not be created; the old one stays.", image.width,
                    image.height);
        return false;
    }
    fresh.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

    // Waits for all device work so that no in-flight command still samples the old image when it
    // is destroyed. This stalls the whole device.
    vkDeviceWaitIdle(ctx.device);
    rhi::destroy_image(ctx, environment);
    environment = fresh;
    // Repoints binding 4 at the new view, since the descriptor would otherwise refer to a
    // destroyed view.
    write_environment_binding(ctx);
    return true;
}

void VolumeRaymarcher::write_environment_binding(const rhi::VkContext& ctx) const {
    // Does nothing while the set, the sampler or the environment is missing, as during init's
    // first upload.
    if (march_set == VK_NULL_HANDLE || env_sampler == VK_NULL_HANDLE || environment.view == VK_NULL_HANDLE) return;
    const VkDescriptorImageInfo info{env_sampler, environment.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = march_set;
    write.dstBinding = 4;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &info;
    vkUpdateDescriptorSets(ctx.device, 1, &write, 0, nullptr);
}

bool VolumeRaymarcher::set_targets(const rhi::VkContext& ctx, VkImageView hdr_view, VkImageView depth_view) {
    // Cleared first, so a failed call makes record skip its work instead of drawing with stale
    // bindings.
    targets_bound = false;
    if (hdr_view == VK_NULL_HANDLE || depth_view == VK_NULL_HANDLE || march_set == VK_NULL_HANDLE ||
        environment.view == VK_NULL_HANDLE || deep_shadow.view == VK_NULL_HANDLE ||
        params_ring.buffer == VK_NULL_HANDLE) {
        return false;
    }
    // Entry 3 stays empty because binding 3 is the uniform ring, which the loop writes through
    // pBufferInfo instead.
    const VkDescriptorImageInfo images[5] = {
        {VK_NULL_HANDLE, hdr_view, VK_IMAGE_LAYOUT_GENERAL},
        {depth_sampler, depth_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {volume_sampler, deep_shadow.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {},
        {env_sampler, environment.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    // The range covers one UBO. The dynamic offset given at bind time in record selects the slot.
    const VkDescriptorBufferInfo ring{params_ring.buffer, 0, kVolumeRenderUboSize};
    const VkDescriptorType types[5] = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                       VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                       VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                       VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};
    VkWriteDescriptorSet writes[5] = {};
    for (uint32_t i = 0; i < 5; ++i) {
        writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstSet = march_set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = types[i];
        if (i == 3) {
            writes[i].pBufferInfo = &ring;
        } else {
            writes[i].pImageInfo = &images[i];
        }
    }
    vkUpdateDescriptorSets(ctx.device, 5, writes, 0, nullptr);
    targets_bound = true;
    return true;
}

void VolumeRaymarcher::record(VkCommandBuffer cmd, const VolumeSource& source, const rhi::GpuImage& color,
                              const rhi::GpuImage& depth, const VolumeRenderParams& params,
                              rhi::GpuProfiler* profiler, uint32_t frame_slot) {
    // Nothing is recorded without bound targets, with shading_mode 0, with no atlas, or with
    // either main pipeline missing. An atlas header address of 0 for this frame slot also skips.
    if (!targets_bound || params.shading_mode == 0 || source.atlas == nullptr || march_pipeline == VK_NULL_HANDLE ||
        shadow_pipeline == VK_NULL_HANDLE) {
        return;
    }
    const glm::vec3 light_dir = volume_light_direction(params);
    const uint64_t atlas = source.atlas->header_address(frame_slot);
    if (atlas == 0) return;
    // The march's uniform record; the bound pass reads its density scale.
    VolumeRenderUbo ubo = pack_volume_render_ubo(params);

    // The solver's last writes to the atlas come before both passes read it.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                        VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_READ_BIT);

    // The march table of this domain's cells, for the beauty march and its deep
    // shadow only (the diagnostic views show the bricks themselves). The table is
    // shared by every domain and frame: the previous readers finish before it is
    // rewritten.
    const glm::uvec3 dims = source.atlas->config.dims;
    // The shared table holds kBrickBoundCells entries. Diagnostic views, and grids with more cells
    // than that, march without it. For example, dims of 64x64x64 need at least 262144 entries.
    const bool bounded = bound_pipeline != VK_NULL_HANDLE && params.diagnostic_view == 0 &&
                         uint64_t(dims.x) * dims.y * dims.z <= kBrickBoundCells;
    if (bounded) {
        const uint32_t bound_scope = profiler ? profiler->begin_scope(cmd, frame_slot, "Volume Brick Bounds")
                                              : rhi::GpuProfiler::kNoScope;
        // A write-after-read barrier: earlier reads of the shared table, such as a previous
        // domain's passes, finish before this dispatch rewrites it.
        rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_READ_BIT,
                            VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_WRITE_BIT);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, bound_pipeline);
        const BrickBoundPush push{atlas, brick_bounds.address, source.scalar_ping, ubo.density_scale};
        vkCmdPushConstants(cmd, bound_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
        // One workgroup per cell of the brick grid.
        vkCmdDispatch(cmd, dims.x, dims.y, dims.z);
        // The table is fully written before the shadow and march passes read it.
        rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_WRITE_BIT,
                            VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_READ_BIT);
        if (profiler) profiler->end_scope(cmd, frame_slot, bound_scope);
    }

    // When skipped, for diagnostic views, AOV output or deep_shadows off, the shadow image keeps
    // its previous contents and layout.
    if (params.deep_shadows && params.diagnostic_view == 0 && params.volume_aov == 0) {
        const uint32_t scope = profiler ? profiler->begin_scope(cmd, frame_slot, "Deep Shadow")
                                        : rhi::GpuProfiler::kNoScope;
        // Moved to GENERAL for storage writes, and moved back afterwards to the layout the march
        // set binds it in.
        rhi::transition_image(cmd, deep_shadow.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                              VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, shadow_pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, shadow_layout, 0, 1, &shadow_set, 0, nullptr);
        // Only the corner of the volume the grid's resolution needs is filled; the
        // raymarch reads that corner (it finds the same extent from the header).
        const uint32_t extent = deep_shadow_extent(source.atlas->config.dims);
        const DeepShadowPush push =
            pack_deep_shadow_push(atlas, source.scalar_ping, light_dir, params.extinction, extent,
                                  bounded ? brick_bounds.address : 0);
        vkCmdPushConstants(cmd, shadow_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
        // Rounds up so the groups cover the whole extent. For example, an extent of 100 with a
        // group size of 8 gives 13 groups per axis.
        const uint32_t groups = (extent + kDeepShadowGroup - 1) / kDeepShadowGroup;
        vkCmdDispatch(cmd, groups, groups, groups);
        rhi::transition_image(cmd, deep_shadow.image, VK_IMAGE_LAYOUT_GENERAL,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        if (profiler) profiler->end_scope(cmd, frame_slot, scope);
    }

    const uint64_t offset = slot_offset(frame_slot, params.domain_index);
    // The UBO is written by the host while recording, not by the command buffer. The slot must
    // therefore not be rewritten until the GPU has run this record.
    if (params_ring.mapped != nullptr) {
        // Gives the march the table's address only when the bound pass ran in this record; 0 means
        // every brick cell is marched.
        ubo.march_lookup = bounded ? brick_bounds.address : 0;
        std::memcpy(static_cast<uint8_t*>(params_ring.mapped) + offset, &ubo, sizeof(ubo));
        // Only the range just written is flushed.
        rhi::allocator_flush(allocator, params_ring.allocation, offset, sizeof(ubo));
    }

    const uint32_t scope = profiler ? profiler->begin_scope(cmd, frame_slot, "Volume Raymarch")
                                    : rhi::GpuProfiler::kNoScope;
    // The caller must hand colour in COLOR_ATTACHMENT_OPTIMAL and depth in
    // DEPTH_ATTACHMENT_OPTIMAL. They move to GENERAL for storage writes and to a sampled layout
    // for reads, and are restored afterwards for the caller's raster passes.
    rhi::transition_image(cmd, color.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, march_pipeline);
    // Selects this record's slot of the ring for binding 3.
    const uint32_t dynamic_offset = uint32_t(offset);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, march_layout, 0, 1, &march_set, 1,
                            &dynamic_offset);
    const RaymarchPush push =
        pack_raymarch_push(params, light_dir, atlas, source.scalar_ping, source.velocity_ping);
    vkCmdPushConstants(cmd, march_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // raymarch_group_count turns the colour image's width and height into the group counts of the
    // raymarch dispatch.
    vkCmdDispatch(cmd, raymarch_group_count(color.width), raymarch_group_count(color.height), 1);
    rhi::transition_image(cmd, color.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                          VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    if (profiler) profiler->end_scope(cmd, frame_slot, scope);
}

void VolumeRaymarcher::destroy(const rhi::VkContext& ctx) {
    // Works on partly built or already destroyed objects: each handle is checked before release,
    // and all of them are cleared at the end.
    targets_bound = false;
    const VkDevice device = ctx.device;
    // Without a device nothing is released; only the handles below are cleared.
    if (device != VK_NULL_HANDLE) {
        if (shadow_pipeline) vkDestroyPipeline(device, shadow_pipeline, nullptr);
        if (march_pipeline) vkDestroyPipeline(device, march_pipeline, nullptr);
        if (bound_pipeline) vkDestroyPipeline(device, bound_pipeline, nullptr);
        if (bound_layout) vkDestroyPipelineLayout(device, bound_layout, nullptr);
        if (shadow_layout) vkDestroyPipelineLayout(device, shadow_layout, nullptr);
        if (march_layout) vkDestroyPipelineLayout(device, march_layout, nullptr);
        if (descriptor_pool) vkDestroyDescriptorPool(device, descriptor_pool, nullptr);  // frees both sets
        if (shadow_set_layout) vkDestroyDescriptorSetLayout(device, shadow_set_layout, nullptr);
        if (march_set_layout) vkDestroyDescriptorSetLayout(device, march_set_layout, nullptr);
        if (volume_sampler) vkDestroySampler(device, volume_sampler, nullptr);
        if (depth_sampler) vkDestroySampler(device, depth_sampler, nullptr);
        if (env_sampler) vkDestroySampler(device, env_sampler, nullptr);
        rhi::destroy_buffer(ctx, params_ring);
        rhi::destroy_buffer(ctx, brick_bounds);
        rhi::destroy_image(ctx, environment);
        rhi::destroy_image(ctx, deep_shadow);
    }
    shadow_pipeline = march_pipeline = bound_pipeline = VK_NULL_HANDLE;
    shadow_layout = march_layout = bound_layout = VK_NULL_HANDLE;
    descriptor_pool = VK_NULL_HANDLE;
    shadow_set = march_set = VK_NULL_HANDLE;
    shadow_set_layout = march_set_layout = VK_NULL_HANDLE;
    volume_sampler = depth_sampler = env_sampler = VK_NULL_HANDLE;
    allocator = nullptr;
    slot_stride = 0;
}

}  // namespace qh::render
