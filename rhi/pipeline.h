#pragma once
// Compute pipelines, graphics pipelines for dynamic rendering and pipeline
// layouts. The caller owns and destroys what these functions create.

#include <volk.h>

#include <cstdint>
#include <vector>

namespace qh::rhi {

// A value-initialised description is all zero, null, empty and false: set every
// field you rely on.
struct GraphicsPipelineDesc {
    VkShaderModule vertex_module = VK_NULL_HANDLE;    // required
    VkShaderModule fragment_module = VK_NULL_HANDLE;  // null: vertex stage only
    VkPipelineLayout layout = VK_NULL_HANDLE;         // required
    VkPipelineCache cache = VK_NULL_HANDLE;
    VkFormat color_format = VK_FORMAT_UNDEFINED;  // used only when color_formats is empty
    std::vector<VkFormat> color_formats;          // in attachment order
    VkFormat depth_format = VK_FORMAT_UNDEFINED;  // undefined: no depth attachment
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    VkPolygonMode polygon_mode = VK_POLYGON_MODE_FILL;  // LINE needs the context's fill_mode_non_solid
    VkCullModeFlags cull_mode = VK_CULL_MODE_NONE;
    bool depth_test = false;
    bool depth_write = false;
    VkCompareOp depth_compare = VK_COMPARE_OP_NEVER;
    bool alpha_blend = false;
    bool additive_blend = false;  // wins over alpha_blend
    std::vector<VkVertexInputBindingDescription> vertex_bindings;
    std::vector<VkVertexInputAttributeDescription> vertex_attributes;
    // Specialisation constants of the vertex stage; null keeps the shader's defaults.
    const VkSpecializationInfo* vertex_specialization = nullptr;
};

// Null after "create_compute_pipeline called with null handle" or
// "vkCreateComputePipelines failed". A null entry name means "main".
VkPipeline create_compute_pipeline(VkDevice device, VkShaderModule module, VkPipelineLayout layout,
                                   const char* entry = "main", VkPipelineCache cache = VK_NULL_HANDLE);
VkPipeline create_graphics_pipeline(VkDevice device, const GraphicsPipelineDesc& desc);

// The colour attachment formats of a description: color_formats, else the single
// color_format when it is set, else none (a depth-only pipeline).
std::vector<VkFormat> color_attachment_formats(const GraphicsPipelineDesc& desc);
// One blend state per colour attachment, all writing RGBA; only attachment 0 blends.
std::vector<VkPipelineColorBlendAttachmentState> color_blend_states(const GraphicsPipelineDesc& desc);

// A layout with the given descriptor set layouts and, when push_constant_size is
// not 0, one push-constant range [0, size) for `stages`. Null after
// "vkCreatePipelineLayout failed".
VkPipelineLayout create_pipeline_layout(VkDevice device, uint32_t push_constant_size,
                                        VkShaderStageFlags stages,
                                        const std::vector<VkDescriptorSetLayout>& set_layouts = {});

// ---- Shared compute passes ------------------------------------------------------
// A compute pass (a pipeline and its layout) that several objects on one device
// build from the same shader file with the same push-constant size: the pyro and
// liquid atlases, an extra gas domain beside the main one, a resized atlas built
// beside the old one. The driver compiles it once; each acquire adds a user and
// each release takes one away, and the last release destroys it.
struct SharedComputePass {
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
};

// The pass shared under `key` (the shader's name and push-constant size) on
// `device`, with one more user; null handles when there is none yet.
SharedComputePass acquire_shared_compute_pass(VkDevice device, const char* shader, uint32_t push_size);
// Adds `pass` (built by the caller) under its key with one user. A key that is
// shared already keeps its pass.
void share_compute_pass(VkDevice device, const char* shader, uint32_t push_size, const SharedComputePass& pass);
// Takes one user away from the shared pass that holds `pipeline`; destroys pipeline
// and layout with the last one. False (nothing done) when `pipeline` is not shared.
bool release_shared_compute_pass(VkDevice device, VkPipeline pipeline);
// Forgets every pass still shared on `device` without destroying it (the context
// calls this before it destroys the device: a pass some owner never released stays
// a leak the validation layer reports, and a later device that reuses the handle
// value never receives it).
void forget_shared_compute_passes(VkDevice device);

}  // namespace qh::rhi
