#pragma once
// Descriptor pools, set layouts and sets for the passes that bind images and
// buffers through descriptor sets. The caller owns and destroys what these create;
// each returns VK_NULL_HANDLE when Vulkan refuses.

#include <volk.h>

#include <cstdint>
#include <vector>

namespace qh::rhi {

// Binding i of a set layout: one descriptor of `type`, seen by `stages`.
struct DescriptorBinding {
    VkDescriptorType type;
    VkShaderStageFlags stages;
};

VkDescriptorPool create_descriptor_pool(VkDevice device, const std::vector<VkDescriptorPoolSize>& sizes,
                                        uint32_t max_sets);
// Bindings numbered 0, 1, ... in the order given.
VkDescriptorSetLayout create_descriptor_set_layout(VkDevice device, const std::vector<DescriptorBinding>& bindings);
// Also null, without a Vulkan call, for a null pool or layout.
VkDescriptorSet allocate_descriptor_set(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout);

}  // namespace qh::rhi
