/*
 * Builds Vulkan compute pipelines, graphics pipelines for dynamic rendering and pipeline layouts,
 * each returning a null handle after one logged error. It also keeps a process-wide registry of
 * compute passes shared on one device. Graphics pipelines chain a VkPipelineRenderingCreateInfo
 * instead of a render pass and leave viewport and scissor dynamic, so command recording must set
 * both before drawing. The registry is a mutex-guarded map from device, shader name and
 * push-constant size to a pass with a user count. Callers acquire first, build and share on a
 * miss, release once per use, and forget a device's entries before destroying the device.
 */
#include "rhi/pipeline.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "core/log.h"

namespace qh::rhi {

VkPipeline create_compute_pipeline(VkDevice device, VkShaderModule module, VkPipelineLayout layout,
                                   const char* entry, VkPipelineCache cache) {
    // The shader module and layout are required; a null cache is allowed and means no pipeline
    // cache is used.
    if (!device || !module || !layout) {
        QH_LOG_ERROR("RHI", "create_compute_pipeline called with null handle");
        return VK_NULL_HANDLE;
    }
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    // A null entry falls back to "main", so nullptr and the header's default build the same stage.
    info.stage.pName = entry ? entry : "main";
    info.layout = layout;
    // Flags stay 0, so the pipeline is not a derivative and neither base field is read.
    info.basePipelineIndex = -1;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateComputePipelines(device, cache, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "vkCreateComputePipelines failed");
        return VK_NULL_HANDLE;
    }
    return pipeline;
}

// Picks the colour formats in priority order. For example, color_formats {A, B} with color_format
// C gives {A, B}; empty color_formats with C gives {C}; neither gives an empty list, a pipeline
// with no colour attachment.
std::vector<VkFormat> color_attachment_formats(const GraphicsPipelineDesc& desc) {
    if (!desc.color_formats.empty()) return desc.color_formats;
    if (desc.color_format != VK_FORMAT_UNDEFINED) return {desc.color_format};
    return {};
}

std::vector<VkPipelineColorBlendAttachmentState> color_blend_states(const GraphicsPipelineDesc& desc) {
    // The size comes from color_attachment_formats, so the blend count matches the rendering
    // info's colorAttachmentCount, as Vulkan requires. Value-initialisation leaves blendEnable
    // false for every state that is not set below.
    std::vector<VkPipelineColorBlendAttachmentState> states(color_attachment_formats(desc).size());
    for (size_t i = 0; i < states.size(); ++i) {
        VkPipelineColorBlendAttachmentState& s = states[i];
        s.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
        if (i != 0) continue;  // further attachments carry data that must not be mixed
        // Additive is tested first, so setting both flags gives additive blending. For example,
        // with three formats, state 0 blends according to the flags, while states 1 and 2 keep
        // blending off but still write RGBA.
        if (desc.additive_blend) {
            s.blendEnable = VK_TRUE;
            s.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
            s.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            s.colorBlendOp = VK_BLEND_OP_ADD;
            s.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            s.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            s.alphaBlendOp = VK_BLEND_OP_ADD;
        } else if (desc.alpha_blend) {
            s.blendEnable = VK_TRUE;
            s.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
            s.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            s.colorBlendOp = VK_BLEND_OP_ADD;
            s.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            // Colour uses the usual over-blend, and alpha accumulates as src + dst * (1 -
            // srcAlpha).
            s.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            s.alphaBlendOp = VK_BLEND_OP_ADD;
        }
    }
    return states;
}

VkPipeline create_graphics_pipeline(VkDevice device, const GraphicsPipelineDesc& desc) {
    // The fragment module is not checked, because a null one gives a vertex-only pipeline.
    if (!device || !desc.vertex_module || !desc.layout) {
        QH_LOG_ERROR("RHI", "create_graphics_pipeline called with null handle");
        return VK_NULL_HANDLE;
    }
    // The vertex stage always takes slot 0 and the fragment stage, when present, slot 1, so
    // stage_count ends at 1 or 2. Only the vertex stage receives specialisation constants.
    VkPipelineShaderStageCreateInfo stages[2] = {};
    uint32_t stage_count = 0;
    stages[stage_count++] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                             VK_SHADER_STAGE_VERTEX_BIT, desc.vertex_module, "main", desc.vertex_specialization};
    if (desc.fragment_module) {
        stages[stage_count++] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                 VK_SHADER_STAGE_FRAGMENT_BIT, desc.fragment_module, "main", nullptr};
    }

    VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // The arrays are read in place during vkCreateGraphicsPipelines. Empty vectors give count 0,
    // for shaders without vertex inputs.
    vertex_input.vertexBindingDescriptionCount = static_cast<uint32_t>(desc.vertex_bindings.size());
    vertex_input.pVertexBindingDescriptions = desc.vertex_bindings.data();
    vertex_input.vertexAttributeDescriptionCount = static_cast<uint32_t>(desc.vertex_attributes.size());
    vertex_input.pVertexAttributeDescriptions = desc.vertex_attributes.data();

    VkPipelineInputAssemblyStateCreateInfo input_assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    input_assembly.topology = desc.topology;
    input_assembly.primitiveRestartEnable = VK_FALSE;

    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Counts of 1 with null pointers work because both are dynamic states below; the actual
    // rectangles come from vkCmdSetViewport and vkCmdSetScissor at record time.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.depthClampEnable = VK_FALSE;
    raster.rasterizerDiscardEnable = VK_FALSE;
    raster.polygonMode = desc.polygon_mode;
    raster.cullMode = desc.cull_mode;
    // Winding is fixed to counter-clockwise, which only matters when cull_mode is not NONE.
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.depthBiasEnable = VK_FALSE;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // Single-sample only: attachments rendered with this pipeline must have one sample.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    multisample.sampleShadingEnable = VK_FALSE;

    VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depth.depthTestEnable = desc.depth_test ? VK_TRUE : VK_FALSE;
    depth.depthWriteEnable = desc.depth_write ? VK_TRUE : VK_FALSE;
    depth.depthCompareOp = desc.depth_compare;
    depth.depthBoundsTestEnable = VK_FALSE;
    depth.stencilTestEnable = VK_FALSE;

    // Both vectors are locals because rendering and blend point into them, so they must live until
    // vkCreateGraphicsPipelines returns.
    const std::vector<VkFormat> formats = color_attachment_formats(desc);
    const std::vector<VkPipelineColorBlendAttachmentState> blends = color_blend_states(desc);
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.logicOpEnable = VK_FALSE;
    blend.attachmentCount = static_cast<uint32_t>(blends.size());
    blend.pAttachments = blends.data();

    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;

    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.viewMask = 0;
    rendering.colorAttachmentCount = static_cast<uint32_t>(formats.size());
    rendering.pColorAttachmentFormats = formats.data();
    rendering.depthAttachmentFormat = desc.depth_format;
    rendering.stencilAttachmentFormat = VK_FORMAT_UNDEFINED;

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    // The chained rendering info together with the null render pass makes this a dynamic-rendering
    // pipeline. An UNDEFINED depth_format means no depth attachment.
    info.pNext = &rendering;
    info.stageCount = stage_count;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &input_assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = desc.layout;
    info.renderPass = VK_NULL_HANDLE;
    info.subpass = 0;
    info.basePipelineIndex = -1;

    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(device, desc.cache, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "vkCreateGraphicsPipelines failed");
        return VK_NULL_HANDLE;
    }
    return pipeline;
}

VkPipelineLayout create_pipeline_layout(VkDevice device, uint32_t push_constant_size,
                                        VkShaderStageFlags stages,
                                        const std::vector<VkDescriptorSetLayout>& set_layouts) {
    // The range covers bytes [0, push_constant_size) and is passed only when the size is nonzero,
    // since Vulkan rejects a zero-size range. It stays on the stack until the create call returns.
    VkPushConstantRange range{stages, 0, push_constant_size};
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = static_cast<uint32_t>(set_layouts.size());
    info.pSetLayouts = set_layouts.data();
    info.pushConstantRangeCount = push_constant_size ? 1u : 0u;
    info.pPushConstantRanges = push_constant_size ? &range : nullptr;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    // A null device is reported with the same message as a driver failure.
    if (!device || vkCreatePipelineLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "vkCreatePipelineLayout failed");
        return VK_NULL_HANDLE;
    }
    return layout;
}

// ---- Shared compute passes ------------------------------------------------------

namespace {

// users counts the sharer's own reference plus each acquire, because share_compute_pass starts it
// at 1.
struct SharedEntry {
    SharedComputePass pass;
    uint32_t users = 0;
};

using SharedKey = std::tuple<VkDevice, std::string, uint32_t>;

struct SharedPasses {
    std::mutex mutex;
    std::map<SharedKey, SharedEntry> entries;
};

SharedPasses& shared_passes() {
    // As a function-local static, the registry is built on first use with thread-safe
    // initialisation.
    static SharedPasses passes;
    return passes;
}

}  // namespace

SharedComputePass acquire_shared_compute_pass(VkDevice device, const char* shader, uint32_t push_size) {
    SharedPasses& shared = shared_passes();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // A null shader name is keyed as the empty string. Lookup is exact, so the same shader with
    // another device or push size is a miss. Example: share(d, "x", 16) then acquire(d, "x", 16)
    // returns that pass with users 2.
    const auto found = shared.entries.find(SharedKey{device, shader ? shader : "", push_size});
    // A miss adds no entry; the caller builds the pass and then calls share_compute_pass.
    if (found == shared.entries.end()) return {};
    ++found->second.users;
    return found->second.pass;
}

void share_compute_pass(VkDevice device, const char* shader, uint32_t push_size, const SharedComputePass& pass) {
    // Incomplete passes are ignored, so the registry never holds a null pipeline or layout.
    if (!device || !pass.pipeline || !pass.layout) return;
    SharedPasses& shared = shared_passes();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // try_emplace leaves an existing entry and its user count untouched, so the first pass shared
    // under a key stays registered.
    shared.entries.try_emplace(SharedKey{device, shader ? shader : "", push_size}, SharedEntry{pass, 1});
}

bool release_shared_compute_pass(VkDevice device, VkPipeline pipeline) {
    if (!device || !pipeline) return false;
    SharedPasses& shared = shared_passes();
    SharedComputePass last_user;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        // The scan is linear because the map is keyed by shader rather than pipeline; a match
        // needs both the device and the pipeline handle.
        auto entry = shared.entries.begin();
        while (entry != shared.entries.end() &&
               (std::get<0>(entry->first) != device || entry->second.pass.pipeline != pipeline)) {
            ++entry;
        }
        if (entry == shared.entries.end()) return false;
        // Example: users 2 becomes 1 and the pass stays; users 1 becomes 0 and the entry is
        // removed.
        if (--entry->second.users > 0) return true;
        last_user = entry->second.pass;
        shared.entries.erase(entry);
    }
    // Destruction runs after the lock is dropped, so other threads can use the registry meanwhile.
    // The entry is already erased, so no acquire can return these handles.
    vkDestroyPipeline(device, last_user.pipeline, nullptr);
    vkDestroyPipelineLayout(device, last_user.layout, nullptr);
    return true;
}

void forget_shared_compute_passes(VkDevice device) {
    SharedPasses& shared = shared_passes();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // Handles are not destroyed and remaining users are discarded; a later release of such a
    // pipeline finds nothing and returns false.
    std::erase_if(shared.entries, [device](const auto& entry) { return std::get<0>(entry.first) == device; });
}

}  // namespace qh::rhi
