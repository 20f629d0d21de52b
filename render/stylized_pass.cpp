/*
 * Builds, in init, a nearest sampler, a pool holding one set, a three-binding set layout, a
 * pipeline layout with a push range and a compute pipeline. set_targets writes the three image
 * views into that one set, and record binds it, pushes the parameters and dispatches over the
 * colour target. targets_bound is the shared gate: set_targets sets it, destroy clears it, and
 * record does nothing while it is false. init calls destroy first and again on any failure, so
 * init may be repeated and a half-built pass leaves only null handles.
 */
#include "render/stylized_pass.h"

#include "core/paths.h"
#include "rhi/barriers.h"
#include "rhi/gpu_profiler.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"

namespace qh::render {

namespace {

// Binding i has type kBindingTypes[i]. The set layout in init and the writes in set_targets both
// index this table, so the pool sizes in init must match its counts: one storage image and two
// combined image samplers.
constexpr uint32_t kBindingCount = 3;
constexpr VkDescriptorType kBindingTypes[kBindingCount] = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                                           VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                                           VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};

}  // namespace

bool StylizedPass::init(const rhi::VkContext& ctx) {
    // Releasing any earlier objects first lets init run again without leaking them.
    destroy(ctx);
    const VkDevice device = ctx.device;
    if (device == VK_NULL_HANDLE) return false;
    // Every failure path goes through here, so whatever was already created is torn down and its
    // member is left null.
    const auto fail = [&] {
        destroy(ctx);
        return false;
    };

    VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Clamp-to-edge means a read past the border returns the edge texel instead of wrapping to the
    // far side.
    sampler_info.magFilter = VK_FILTER_NEAREST;
    sampler_info.minFilter = VK_FILTER_NEAREST;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateSampler(device, &sampler_info, nullptr, &nearest_sampler) != VK_SUCCESS) {
        // Reset to null so the destroy inside fail never passes whatever the failed call left in
        // the member to vkDestroySampler.
        nearest_sampler = VK_NULL_HANDLE;
        return fail();
    }

    const VkDescriptorPoolSize pool_sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                                {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2}};
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // The pool holds exactly the one set allocated below, so a second allocation from it would
    // fail.
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 2;
    pool_info.pPoolSizes = pool_sizes;
    if (vkCreateDescriptorPool(device, &pool_info, nullptr, &descriptor_pool) != VK_SUCCESS) {
        descriptor_pool = VK_NULL_HANDLE;
        return fail();
    }

    VkDescriptorSetLayoutBinding bindings[kBindingCount] = {};
    for (uint32_t i = 0; i < kBindingCount; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorType = kBindingTypes[i];
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layout_info.bindingCount = kBindingCount;
    layout_info.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(device, &layout_info, nullptr, &set_layout) != VK_SUCCESS) {
        set_layout = VK_NULL_HANDLE;
        return fail();
    }

    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = descriptor_pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &set_layout;
    if (vkAllocateDescriptorSets(device, &alloc, &set) != VK_SUCCESS) {
        set = VK_NULL_HANDLE;
        return fail();
    }

    // The push range is sizeof(StylizedPush), 32 bytes, for the compute stage only. It must match
    // the range vkCmdPushConstants writes in record.
    pipeline_layout = rhi::create_pipeline_layout(device, sizeof(StylizedPush), VK_SHADER_STAGE_COMPUTE_BIT,
                                                  {set_layout});
    if (pipeline_layout == VK_NULL_HANDLE) return fail();
    VkShaderModule module =
        rhi::load_shader_module(device, resolve_shader_path("stylized/outline_composite.comp.spv"));
    if (module == VK_NULL_HANDLE) return fail();
    // Built without the pipeline cache, as its one pipeline is cheap to build.
    pipeline = rhi::create_compute_pipeline(device, module, pipeline_layout, "main", VK_NULL_HANDLE);
    // The finished pipeline no longer needs the module, so it is freed whether or not creation
    // succeeded.
    vkDestroyShaderModule(device, module, nullptr);
    if (pipeline == VK_NULL_HANDLE) return fail();
    return true;
}

bool StylizedPass::set_targets(const rhi::VkContext& ctx, VkImageView hdr_view, VkImageView depth_view,
                               VkImageView aov_view) {
    // Cleared before any check, so every early return leaves record disabled.
    targets_bound = false;
    if (hdr_view == VK_NULL_HANDLE || depth_view == VK_NULL_HANDLE || aov_view == VK_NULL_HANDLE ||
        set == VK_NULL_HANDLE || nearest_sampler == VK_NULL_HANDLE) {
        return false;
    }
    // Binding 0 is a storage image, so it has no sampler and uses GENERAL, the layout record moves
    // the colour target into. Bindings 1 and 2 use SHADER_READ_ONLY_OPTIMAL, matching record's
    // depth transition and the AOV's incoming layout.
    const VkDescriptorImageInfo images[kBindingCount] = {
        {VK_NULL_HANDLE, hdr_view, VK_IMAGE_LAYOUT_GENERAL},
        {nearest_sampler, depth_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {nearest_sampler, aov_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    VkWriteDescriptorSet writes[kBindingCount] = {};
    for (uint32_t i = 0; i < kBindingCount; ++i) {
        writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = kBindingTypes[i];
        writes[i].pImageInfo = &images[i];
    }
    // The update takes effect at once, so by Vulkan's rules it must not happen while a pending
    // command buffer still uses the set.
    vkUpdateDescriptorSets(ctx.device, kBindingCount, writes, 0, nullptr);
    targets_bound = true;
    return true;
}

void StylizedPass::record(VkCommandBuffer cmd, const rhi::GpuImage& hdr, const rhi::GpuImage& depth,
                          const rhi::GpuImage& aov, const StylizedParams& params, rhi::GpuProfiler* profiler,
                          uint32_t frame_slot) const {
    (void)aov;  // read through binding 2; already in SHADER_READ_ONLY_OPTIMAL
    // For example, a width of 0.05 px or NaN records nothing, while 1.5 px records. In both cases
    // no profiler scope is opened.
    if (!targets_bound || pipeline == VK_NULL_HANDLE || !outline_is_drawn(params)) return;
    const uint32_t scope = profiler ? profiler->begin_scope(cmd, frame_slot, "Stylized Outline")
                                    : rhi::GpuProfiler::kNoScope;

    // The old layouts are fixed values, not read from the images, so the caller must hand the
    // images over in exactly these layouts.
    rhi::transition_image(cmd, hdr.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);

    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout, 0, 1, &set, 0, nullptr);
    const StylizedPush push = make_stylized_push(params);
    vkCmdPushConstants(cmd, pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // Rounds up so partial tiles are covered. A width of 1001 gives (1001 + 7) / 8 = 126 groups,
    // or 1008 columns, with the last group running past the edge.
    vkCmdDispatch(cmd, (hdr.width + 7) / 8, (hdr.height + 7) / 8, 1);

    // Restores both layouts so the passes after this one find the targets as they left them.
    rhi::transition_image(cmd, hdr.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                          VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    // end_scope is called only when begin_scope was, with the scope it returned.
    if (profiler) profiler->end_scope(cmd, frame_slot, scope);
}

void StylizedPass::destroy(const rhi::VkContext& ctx) {
    // The set is nulled even without a device, since it is never freed on its own and dies with
    // its pool.
    targets_bound = false;
    set = VK_NULL_HANDLE;  // goes with its pool
    const VkDevice device = ctx.device;
    // With no device, nothing is destroyed and the other handles keep their values.
    if (device == VK_NULL_HANDLE) return;
    if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
    if (pipeline_layout) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    if (set_layout) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    if (descriptor_pool) vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
    if (nearest_sampler) vkDestroySampler(device, nearest_sampler, nullptr);
    // Nulled afterwards, so a second destroy, or the one at the start of init, does nothing.
    pipeline = VK_NULL_HANDLE;
    pipeline_layout = VK_NULL_HANDLE;
    set_layout = VK_NULL_HANDLE;
    descriptor_pool = VK_NULL_HANDLE;
    nearest_sampler = VK_NULL_HANDLE;
}

}  // namespace qh::render
