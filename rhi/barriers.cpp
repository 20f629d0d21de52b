/*
 * Records synchronization2 pipeline barriers into a command buffer. layout_stage_access maps an
 * image layout to the stage and access masks that use an image in it. transition_image looks up
 * both the old and the new layout through that table and passes the masks to the file-local
 * record_image_barrier, covering only mip 0 and layer 0. image_barrier passes caller-given masks
 * straight through and covers every mip and layer. memory_barrier records a global barrier that
 * names no image.
 */
#include "rhi/barriers.h"

namespace qh::rhi {

void layout_stage_access(VkImageLayout layout, VkPipelineStageFlags2& stage, VkAccessFlags2& access) {
    switch (layout) {
        // UNDEFINED has no earlier use to wait for, so the source side is top of pipe with no
        // access; Vulkan may discard the contents in this transition.
        case VK_IMAGE_LAYOUT_UNDEFINED:
            stage = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
            access = VK_ACCESS_2_NONE;
            return;
        // GENERAL serves storage-image reads and writes from any shader, so the masks cover every
        // command.
        case VK_IMAGE_LAYOUT_GENERAL:
            stage = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            access = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
            return;
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            stage = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
            access = VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
            return;
        case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
        // Both depth layouts share masks: depth is read and written in the early and late fragment
        // test stages.
        case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL:
            stage = VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
            access = VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            return;
        // Sampled reads may come from vertex, fragment or compute shaders, so all three stages are
        // named.
        case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
            stage = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                    VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
            access = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
            return;
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
            stage = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
            access = VK_ACCESS_2_TRANSFER_READ_BIT;
            return;
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
            stage = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
            access = VK_ACCESS_2_TRANSFER_WRITE_BIT;
            return;
        case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
            // Presentation is outside the pipeline, so bottom of pipe with no access makes later
            // commands wait for nothing.
            stage = VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT;
            access = VK_ACCESS_2_NONE;
            return;
        default:
            // This fallback is correct for any layout, but it makes the barrier wait on, and
            // block, all commands and memory.
            stage = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            access = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
            return;
    }
}

void memory_barrier(VkCommandBuffer cmd, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
    // Brace initialisation sets sType and zeroes the rest, so pNext is null and the dependency
    // flags are 0.
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = src_stage;
    barrier.srcAccessMask = src_access;
    barrier.dstStageMask = dst_stage;
    barrier.dstAccessMask = dst_access;
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dependency);
}

namespace {

void record_image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout,
                          VkImageLayout new_layout, VkPipelineStageFlags2 src_stage,
                          VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                          VkAccessFlags2 dst_access, const VkImageSubresourceRange& range) {
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = src_stage;
    barrier.srcAccessMask = src_access;
    barrier.dstStageMask = dst_stage;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = old_layout;
    barrier.newLayout = new_layout;
    // Ignored families on both sides mean no ownership transfer: the image stays with the queue
    // family that uses it.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = range;
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dependency);
}

}  // namespace

void transition_image(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout,
                      VkImageLayout new_layout, VkImageAspectFlags aspect) {
    // When the layouts are equal nothing is recorded, not even a memory dependency; callers that
    // need one use image_barrier or memory_barrier.
    if (old_layout == new_layout) return;
    VkPipelineStageFlags2 src_stage = 0, dst_stage = 0;
    VkAccessFlags2 src_access = 0, dst_access = 0;
    // Example: UNDEFINED to TRANSFER_DST_OPTIMAL gives source TOP_OF_PIPE with NONE and
    // destination ALL_TRANSFER with TRANSFER_WRITE.
    layout_stage_access(old_layout, src_stage, src_access);
    layout_stage_access(new_layout, dst_stage, dst_access);
    // The range is base mip 0, one level, base layer 0, one layer; other mips and layers keep
    // their layout.
    record_image_barrier(cmd, image, old_layout, new_layout, src_stage, src_access, dst_stage, dst_access,
                         {aspect, 0, 1, 0, 1});
}

void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout, VkImageLayout new_layout,
                   VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                   VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access, VkImageAspectFlags aspect) {
    // VK_REMAINING_MIP_LEVELS and VK_REMAINING_ARRAY_LAYERS extend the range from level 0 and
    // layer 0 to the end of the image.
    record_image_barrier(cmd, image, old_layout, new_layout, src_stage, src_access, dst_stage, dst_access,
                         {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS});
}

}  // namespace qh::rhi
