#pragma once
// synchronization2 barriers: a global memory barrier, an image layout transition
// with masks taken from a fixed layout table, and an image barrier with explicit
// masks. None can fail.

#include <volk.h>

namespace qh::rhi {

// The stages that touch an image in `layout` and how they access it; unlisted
// layouts get ALL_COMMANDS with MEMORY_READ | MEMORY_WRITE.
void layout_stage_access(VkImageLayout layout, VkPipelineStageFlags2& stage, VkAccessFlags2& access);

void memory_barrier(VkCommandBuffer cmd, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access);

// Mip 0 and layer 0 only; records nothing when the layouts are equal. The masks
// are conservative: hot paths that know their stages use image_barrier.
void transition_image(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout,
                      VkImageLayout new_layout, VkImageAspectFlags aspect);

// All mips and layers, with the given masks; recorded even for equal layouts.
void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout, VkImageLayout new_layout,
                   VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                   VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access, VkImageAspectFlags aspect);

}  // namespace qh::rhi
