/*
 * Thin wrappers that build descriptor pools, set layouts and single sets from plain inputs, and
 * return VK_NULL_HANDLE in place of a VkResult on failure.
 */
#include "rhi/descriptors.h"

namespace qh::rhi {

// The pool flags are 0, so sets are not freed one by one; they come back only when the pool is
// reset or destroyed.
VkDescriptorPool create_descriptor_pool(VkDevice device, const std::vector<VkDescriptorPoolSize>& sizes,
                                        uint32_t max_sets) {
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = max_sets;
    info.poolSizeCount = uint32_t(sizes.size());
    info.pPoolSizes = sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pool;
}

VkDescriptorSetLayout create_descriptor_set_layout(VkDevice device, const std::vector<DescriptorBinding>& bindings) {
    // Value-initialised elements leave pImmutableSamplers null. Each binding holds one descriptor
    // and is numbered by its position in the list.
    std::vector<VkDescriptorSetLayoutBinding> vk_bindings(bindings.size());
    for (uint32_t i = 0; i < bindings.size(); ++i) {
        vk_bindings[i].binding = i;
        vk_bindings[i].descriptorType = bindings[i].type;
        vk_bindings[i].descriptorCount = 1;
        vk_bindings[i].stageFlags = bindings[i].stages;
    }
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = uint32_t(vk_bindings.size());
    info.pBindings = vk_bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
    return layout;
}

VkDescriptorSet allocate_descriptor_set(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout) {
    if (pool == VK_NULL_HANDLE || layout == VK_NULL_HANDLE) return VK_NULL_HANDLE;
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // This fails, for example, when the pool has run out of sets or descriptors of a type the
    // layout needs.
    if (vkAllocateDescriptorSets(device, &info, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    return set;
}

}  // namespace qh::rhi
