/*
 * Builds and records the viewport's OCIO tonemap compute pass. init creates a pool for one set, a
 * layout with two storage-image bindings, that set, a pipeline layout sized for ColorPassPush and
 * the compute pipeline from tonemap_ocio.comp.spv. set_targets writes the HDR and display views
 * into the single set and raises targets_bound. record checks that flag, moves both images to
 * GENERAL, pushes the parameters and dispatches. destroy frees everything and clears the flag, so
 * after a new init nothing is drawn until set_targets runs again.
 */
#include "render/ocio_color_pass.h"

#include "core/log.h"
#include "core/paths.h"
#include "render/color_pass_push.h"
#include "rhi/barriers.h"
#include "rhi/gpu_profiler.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"

namespace qh::render {

bool OcioColorPass::init(const rhi::VkContext& ctx) {
    // Starting with destroy lets init run again without leaking the earlier objects, and it clears
    // targets_bound so a fresh set is never used before set_targets fills it.
    destroy(ctx);
    const VkDevice device = ctx.device;
    if (device == VK_NULL_HANDLE) return false;

    // Two storage-image descriptors for the one set: binding 0 takes the HDR target, binding 1 the
    // display image.
    VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2};
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &pool_size;
    if (vkCreateDescriptorPool(device, &pool_info, nullptr, &descriptor_pool) != VK_SUCCESS) {
        // The failed handle is nulled before destroy, so destroy never passes it to a vkDestroy
        // call.
        descriptor_pool = VK_NULL_HANDLE;
        destroy(ctx);
        return false;
    }

    VkDescriptorSetLayoutBinding bindings[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layout_info.bindingCount = 2;
    layout_info.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(device, &layout_info, nullptr, &set_layout) != VK_SUCCESS) {
        set_layout = VK_NULL_HANDLE;
        destroy(ctx);
        return false;
    }

    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = descriptor_pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &set_layout;
    if (vkAllocateDescriptorSets(device, &alloc, &set) != VK_SUCCESS) {
        set = VK_NULL_HANDLE;
        destroy(ctx);
        return false;
    }

    pipeline_layout = rhi::create_pipeline_layout(device, sizeof(ColorPassPush), VK_SHADER_STAGE_COMPUTE_BIT,
                                                  {set_layout});
    if (pipeline_layout == VK_NULL_HANDLE) {
        destroy(ctx);
        return false;
    }
    VkShaderModule module = rhi::load_shader_module(device, resolve_shader_path("render/tonemap_ocio.comp.spv"));
    if (module == VK_NULL_HANDLE) {
        destroy(ctx);
        return false;
    }
    pipeline = rhi::create_compute_pipeline(device, module, pipeline_layout, "main", ctx.pipeline_cache);
    // The module is only needed while the pipeline is created, so it is freed whether or not
    // creation succeeded.
    vkDestroyShaderModule(device, module, nullptr);
    if (pipeline == VK_NULL_HANDLE) {
        destroy(ctx);
        return false;
    }
    return true;
}

bool OcioColorPass::set_targets(const rhi::VkContext& ctx, VkImageView hdr_view, VkImageView display_view) {
    // Cleared first, so a failed call leaves record doing nothing rather than dispatching on the
    // old views.
    targets_bound = false;
    if (hdr_view == VK_NULL_HANDLE || display_view == VK_NULL_HANDLE || set == VK_NULL_HANDLE) return false;
    // GENERAL matches the layout record moves both images into before the dispatch; storage images
    // need no sampler, hence the null first field.
    const VkDescriptorImageInfo images[2] = {{VK_NULL_HANDLE, hdr_view, VK_IMAGE_LAYOUT_GENERAL},
                                             {VK_NULL_HANDLE, display_view, VK_IMAGE_LAYOUT_GENERAL}};
    VkWriteDescriptorSet writes[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
        writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        writes[i].pImageInfo = &images[i];
    }
    // The update happens on the host at once, so it must not run while a recorded dispatch that
    // uses this set may still be executing.
    vkUpdateDescriptorSets(ctx.device, 2, writes, 0, nullptr);
    targets_bound = true;
    return true;
}

void OcioColorPass::record(VkCommandBuffer cmd, const rhi::GpuImage& hdr, const rhi::GpuImage& display,
                           const ColorPassParams& params, rhi::GpuProfiler* profiler, uint32_t frame_slot) const {
    // Without bound targets or a pipeline nothing is recorded, not even a profiler scope.
    if (!targets_bound || pipeline == VK_NULL_HANDLE) return;
    const uint32_t scope = profiler ? profiler->begin_scope(cmd, frame_slot, "OCIO Tonemap")
                                    : rhi::GpuProfiler::kNoScope;

    rhi::transition_image(cmd, hdr.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::transition_image(cmd, display.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);

    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout, 0, 1, &set, 0, nullptr);
    const ColorPassPush push = make_color_pass_push(params);
    vkCmdPushConstants(cmd, pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // Rounds up to whole 8x8 groups: a 1921 x 1080 target gives (1921 + 7) / 8 = 241 by (1080 + 7)
    // / 8 = 135 groups.
    vkCmdDispatch(cmd, (hdr.width + 7) / 8, (hdr.height + 7) / 8, 1);

    rhi::transition_image(cmd, display.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);
    // Closes the scope opened above; with no profiler there is nothing to close.
    if (profiler) profiler->end_scope(cmd, frame_slot, scope);
}

void OcioColorPass::destroy(const rhi::VkContext& ctx) {
    // Cleared before the device check, so even with no device, record does nothing afterwards.
    targets_bound = false;
    const VkDevice device = ctx.device;
    if (device == VK_NULL_HANDLE) return;
    if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
    if (pipeline_layout) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    // The set goes with its pool.
    if (descriptor_pool) vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
    if (set_layout) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    // Nulling every handle makes a second destroy, or the destroy at the start of init, a no-op.
    pipeline = VK_NULL_HANDLE;
    pipeline_layout = VK_NULL_HANDLE;
    descriptor_pool = VK_NULL_HANDLE;
    set = VK_NULL_HANDLE;
    set_layout = VK_NULL_HANDLE;
}

}  // namespace qh::render
