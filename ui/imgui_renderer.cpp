// Adapted from the Vulkan renderer backend of Dear ImGui 1.86
// (backends/imgui_impl_vulkan.cpp as installed by Debian's libimgui-dev):
// dynamic rendering instead of a render pass, volk's entry points, our buffer and
// image layer, per-slot buffers and user textures.
//
// The MIT License (MIT)
//
// Copyright (c) 2014-2021 Omar Cornut
//
// Permission is hereby granted, free of charge, to any person obtaining a copy
// of this software and associated documentation files (the "Software"), to deal
// in the Software without restriction, including without limitation the rights
// to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
// copies of the Software, and to permit persons to whom the Software is
// furnished to do so, subject to the following conditions:
//
// The above copyright notice and this permission notice shall be included in all
// copies or substantial portions of the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
// IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
// FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
// AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
// LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
// OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
// SOFTWARE.
//
// Contents
//   1. Set-up and shutdown
//   2. Textures
//   3. Font atlas upload
//   4. Recording

#include "ui/imgui_renderer.h"

#include <cstring>

#include "core/log.h"
#include "core/paths.h"
#include "rhi/barriers.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"
#include "ui/imgui_push.h"

namespace qh::ui {

// The pipeline reads 16-bit indices; a build of Dear ImGui with 32-bit indices
// would need VK_INDEX_TYPE_UINT32 below.
static_assert(sizeof(ImDrawIdx) == 2, "16-bit draw indices expected");

namespace {

// Buffers grow to a multiple of this, so a slowly growing UI does not make a
// new buffer every frame.
constexpr VkDeviceSize kBufferGranularity = 64 * 1024;

VkDescriptorSet as_set(ImTextureID texture) { return reinterpret_cast<VkDescriptorSet>(texture); }

}  // namespace

void log_imgui_vk_result(VkResult result) {
    if (result != VK_SUCCESS) QH_LOG_ERROR("ImGuiVulkan", "VkResult error: %d", static_cast<int>(result));
}

// --- 1. Set-up and shutdown ---------------------------------------------------------

ImGuiRenderer::~ImGuiRenderer() { shutdown(); }

bool ImGuiRenderer::check(VkResult result) const {
    if (result != VK_SUCCESS && desc_.check_result) desc_.check_result(result);
    return result == VK_SUCCESS;
}

bool ImGuiRenderer::init(const rhi::VkContext& ctx, const ImGuiRendererDesc& desc) {
    shutdown();
    if (!ImGui::GetCurrentContext()) {
        QH_LOG_ERROR("UI", "ImGui renderer: no Dear ImGui context.");
        return false;
    }
    if (ctx.device == VK_NULL_HANDLE || ctx.allocator == nullptr) {
        QH_LOG_ERROR("UI", "ImGui renderer: no Vulkan device.");
        return false;
    }
    if (desc.color_format == VK_FORMAT_UNDEFINED || desc.frame_slots == 0 || desc.descriptor_count == 0) {
        QH_LOG_ERROR("UI", "ImGui renderer: colour format, frame slots and descriptor count must be set.");
        return false;
    }
    ctx_ = &ctx;
    desc_ = desc;
    frames_.assign(desc.frame_slots, FrameBuffers{});
    if (!create_device_objects() || !create_pipeline() || !upload_fonts()) {
        shutdown();
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "qh_imgui_renderer";
    // Draw commands may start past vertex 65535 of their list: large meshes with
    // 16-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    return true;
}

bool ImGuiRenderer::create_device_objects() {
    const VkDevice device = ctx_->device;

    VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, desc_.descriptor_count};
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool_info.maxSets = desc_.descriptor_count;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &pool_size;
    if (!check(vkCreateDescriptorPool(device, &pool_info, nullptr, &pool_))) {
        pool_ = VK_NULL_HANDLE;
        QH_LOG_ERROR("UI", "ImGui renderer: vkCreateDescriptorPool failed.");
        return false;
    }

    // No immutable sampler: every texture brings its own.
    VkDescriptorSetLayoutBinding binding{};
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layout_info.bindingCount = 1;
    layout_info.pBindings = &binding;
    if (!check(vkCreateDescriptorSetLayout(device, &layout_info, nullptr, &set_layout_))) {
        set_layout_ = VK_NULL_HANDLE;
        QH_LOG_ERROR("UI", "ImGui renderer: vkCreateDescriptorSetLayout failed.");
        return false;
    }

    pipeline_layout_ = rhi::create_pipeline_layout(device, sizeof(ImGuiPush), VK_SHADER_STAGE_VERTEX_BIT, {set_layout_});
    if (pipeline_layout_ == VK_NULL_HANDLE) {
        QH_LOG_ERROR("UI", "ImGui renderer: pipeline layout failed.");
        return false;
    }

    VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    sampler_info.magFilter = VK_FILTER_LINEAR;
    sampler_info.minFilter = VK_FILTER_LINEAR;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    sampler_info.minLod = -1000.0f;
    sampler_info.maxLod = 1000.0f;
    sampler_info.maxAnisotropy = 1.0f;
    if (!check(vkCreateSampler(device, &sampler_info, nullptr, &font_sampler_))) {
        font_sampler_ = VK_NULL_HANDLE;
        QH_LOG_ERROR("UI", "ImGui renderer: vkCreateSampler failed.");
        return false;
    }
    return true;
}

bool ImGuiRenderer::create_pipeline() {
    const VkDevice device = ctx_->device;
    auto shader_path = [&](const char* name) {
        return desc_.shader_folder.empty() ? resolve_shader_path(name) : desc_.shader_folder / name;
    };
    const VkShaderModule vertex = rhi::load_shader_module(device, shader_path("ui/imgui.vert.spv"));
    const VkShaderModule fragment = rhi::load_shader_module(device, shader_path("ui/imgui.frag.spv"));
    if (vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) {
        rhi::GraphicsPipelineDesc pipeline{};
        pipeline.vertex_module = vertex;
        pipeline.fragment_module = fragment;
        pipeline.layout = pipeline_layout_;
        pipeline.cache = ctx_->pipeline_cache;
        pipeline.color_format = desc_.color_format;
        pipeline.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        pipeline.alpha_blend = true;
        pipeline.vertex_bindings = {{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX}};
        pipeline.vertex_attributes = {
            {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, pos))},
            {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, uv))},
            {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(offsetof(ImDrawVert, col))},
        };
        pipeline_ = rhi::create_graphics_pipeline(device, pipeline);
    }
    if (vertex != VK_NULL_HANDLE) vkDestroyShaderModule(device, vertex, nullptr);
    if (fragment != VK_NULL_HANDLE) vkDestroyShaderModule(device, fragment, nullptr);
    if (pipeline_ == VK_NULL_HANDLE) {
        QH_LOG_ERROR("UI", "ImGui renderer: the UI pipeline could not be built.");
        return false;
    }
    return true;
}

void ImGuiRenderer::shutdown() {
    if (!ctx_) return;
    const VkDevice device = ctx_->device;
    vkDeviceWaitIdle(device);
    for (FrameBuffers& frame : frames_) {
        rhi::destroy_buffer(*ctx_, frame.vertices);
        rhi::destroy_buffer(*ctx_, frame.indices);
    }
    frames_.clear();
    destroy_font_image();
    // Destroying the pool frees every set still allocated from it, user textures included.
    if (pool_) vkDestroyDescriptorPool(device, pool_, nullptr);
    if (pipeline_) vkDestroyPipeline(device, pipeline_, nullptr);
    if (pipeline_layout_) vkDestroyPipelineLayout(device, pipeline_layout_, nullptr);
    if (set_layout_) vkDestroyDescriptorSetLayout(device, set_layout_, nullptr);
    if (font_sampler_) vkDestroySampler(device, font_sampler_, nullptr);
    pool_ = VK_NULL_HANDLE;
    pipeline_ = VK_NULL_HANDLE;
    pipeline_layout_ = VK_NULL_HANDLE;
    set_layout_ = VK_NULL_HANDLE;
    font_sampler_ = VK_NULL_HANDLE;
    font_set_ = VK_NULL_HANDLE;
    sets_in_use_ = 0;
    if (ImGui::GetCurrentContext()) {
        ImGuiIO& io = ImGui::GetIO();
        if (io.BackendRendererName && std::strcmp(io.BackendRendererName, "qh_imgui_renderer") == 0) {
            io.BackendRendererName = nullptr;
            io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
            io.Fonts->SetTexID(nullptr);
        }
    }
    ctx_ = nullptr;
}

// --- 2. Textures ----------------------------------------------------------------------

ImTextureID ImGuiRenderer::add_texture(VkSampler sampler, VkImageView view, VkImageLayout layout) {
    if (!ctx_ || sampler == VK_NULL_HANDLE || view == VK_NULL_HANDLE) {
        QH_LOG_WARN("UI", "ImGui renderer: add_texture needs a running renderer, a sampler and a view.");
        return nullptr;
    }
    // Counting first keeps a full pool from reaching the driver at all.
    if (sets_in_use_ >= desc_.descriptor_count) {
        QH_LOG_WARN("UI", "ImGui renderer: texture pool full (%u textures).", desc_.descriptor_count);
        return nullptr;
    }
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = pool_;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &set_layout_;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (!check(vkAllocateDescriptorSets(ctx_->device, &alloc, &set))) {
        QH_LOG_WARN("UI", "ImGui renderer: no descriptor set for a texture.");
        return nullptr;
    }
    ++sets_in_use_;
    VkDescriptorImageInfo image{sampler, view, layout};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(ctx_->device, 1, &write, 0, nullptr);
    return reinterpret_cast<ImTextureID>(set);
}

void ImGuiRenderer::remove_texture(ImTextureID texture) {
    if (!ctx_ || texture == nullptr) return;
    if (as_set(texture) == font_set_) {
        QH_LOG_WARN("UI", "ImGui renderer: the font atlas texture cannot be removed.");
        return;
    }
    VkDescriptorSet set = as_set(texture);
    check(vkFreeDescriptorSets(ctx_->device, pool_, 1, &set));
    if (sets_in_use_ > 0) --sets_in_use_;
}

// --- 3. Font atlas upload -------------------------------------------------------------

void ImGuiRenderer::destroy_font_image() {
    if (ctx_) rhi::destroy_image(*ctx_, font_image_);
}

bool ImGuiRenderer::rebuild_fonts() {
    if (!ctx_) return false;
    vkDeviceWaitIdle(ctx_->device);
    return upload_fonts();
}

bool ImGuiRenderer::upload_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!pixels || width <= 0 || height <= 0) {
        QH_LOG_ERROR("UI", "ImGui renderer: the font atlas could not be built.");
        return false;
    }
    const VkDeviceSize upload_size = static_cast<VkDeviceSize>(width) * static_cast<VkDeviceSize>(height) * 4;

    destroy_font_image();
    font_image_ = rhi::create_image(*ctx_, VK_FORMAT_R8G8B8A8_UNORM,
                                    {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1},
                                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                    VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::GpuBuffer staging =
        rhi::create_buffer(*ctx_, upload_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, rhi::MemoryKind::HostUpload);
    bool ok = font_image_.image != VK_NULL_HANDLE && staging.mapped != nullptr;
    if (ok) {
        std::memcpy(staging.mapped, pixels, upload_size);
        ok = check(rhi::allocator_flush(ctx_->allocator, staging.allocation, 0, upload_size));
    }
    if (ok) {
        const VkImage image = font_image_.image;
        ok = ctx_->immediate_submit([&](VkCommandBuffer cmd) {
            rhi::transition_image(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  VK_IMAGE_ASPECT_COLOR_BIT);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
            vkCmdCopyBufferToImage(cmd, staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            rhi::transition_image(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        });
    }
    rhi::destroy_buffer(*ctx_, staging);
    if (!ok) {
        destroy_font_image();
        QH_LOG_ERROR("UI", "ImGui renderer: the font atlas upload failed.");
        return false;
    }
    font_image_.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

    if (font_set_ == VK_NULL_HANDLE) {
        font_set_ = as_set(add_texture(font_sampler_, font_image_.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
        if (font_set_ == VK_NULL_HANDLE) return false;
    } else {
        // The device is idle (rebuild_fonts waited): the set may be rewritten.
        VkDescriptorImageInfo info{font_sampler_, font_image_.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        write.dstSet = font_set_;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &info;
        vkUpdateDescriptorSets(ctx_->device, 1, &write, 0, nullptr);
    }
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(font_set_));
    return true;
}

// --- 4. Recording -----------------------------------------------------------------------

bool ImGuiRenderer::ensure_capacity(rhi::GpuBuffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage) {
    if (buffer.buffer != VK_NULL_HANDLE && buffer.size >= size) return true;
    // The slot's previous frame has finished (the caller waited on its fence),
    // so its old buffer may go at once.
    rhi::destroy_buffer(*ctx_, buffer);
    const VkDeviceSize rounded = (size + kBufferGranularity - 1) / kBufferGranularity * kBufferGranularity;
    buffer = rhi::create_buffer(*ctx_, rounded, usage, rhi::MemoryKind::HostUpload);
    if (buffer.mapped == nullptr) {
        rhi::destroy_buffer(*ctx_, buffer);
        if (desc_.check_result) desc_.check_result(VK_ERROR_OUT_OF_DEVICE_MEMORY);
        return false;
    }
    return true;
}

void ImGuiRenderer::setup_render_state(const ImDrawData* draw_data, VkCommandBuffer cmd,
                                       const FrameBuffers& buffers, int fb_width, int fb_height) const {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    if (draw_data->TotalVtxCount > 0) {
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &buffers.vertices.buffer, &offset);
        vkCmdBindIndexBuffer(cmd, buffers.indices.buffer, 0, VK_INDEX_TYPE_UINT16);
    }
    VkViewport viewport{0.0f, 0.0f, static_cast<float>(fb_width), static_cast<float>(fb_height), 0.0f, 1.0f};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    // The visible UI spans DisplayPos (top left) to DisplayPos + DisplaySize.
    ImGuiPush push{};
    push.scale[0] = 2.0f / draw_data->DisplaySize.x;
    push.scale[1] = 2.0f / draw_data->DisplaySize.y;
    push.translate[0] = -1.0f - draw_data->DisplayPos.x * push.scale[0];
    push.translate[1] = -1.0f - draw_data->DisplayPos.y * push.scale[1];
    vkCmdPushConstants(cmd, pipeline_layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(push), &push);
}

void ImGuiRenderer::record(const ImDrawData* draw_data, VkCommandBuffer cmd, uint32_t slot) {
    if (!ctx_ || !draw_data || cmd == VK_NULL_HANDLE) return;
    if (slot >= frames_.size()) {
        QH_LOG_WARN("UI", "ImGui renderer: frame slot %u outside 0..%zu.", slot, frames_.size() - 1);
        return;
    }
    // Minimised windows report a zero-size display; framebuffer coordinates are
    // display coordinates times the framebuffer scale (2 on high-density screens).
    const int fb_width = static_cast<int>(draw_data->DisplaySize.x * draw_data->FramebufferScale.x);
    const int fb_height = static_cast<int>(draw_data->DisplaySize.y * draw_data->FramebufferScale.y);
    if (fb_width <= 0 || fb_height <= 0) return;

    FrameBuffers& buffers = frames_[slot];
    if (draw_data->TotalVtxCount > 0) {
        const VkDeviceSize vertex_size = static_cast<VkDeviceSize>(draw_data->TotalVtxCount) * sizeof(ImDrawVert);
        const VkDeviceSize index_size = static_cast<VkDeviceSize>(draw_data->TotalIdxCount) * sizeof(ImDrawIdx);
        if (!ensure_capacity(buffers.vertices, vertex_size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
            !ensure_capacity(buffers.indices, index_size, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
            QH_LOG_WARN("UI", "ImGui renderer: no room for %d vertices; the UI is not drawn.", draw_data->TotalVtxCount);
            return;
        }
        auto* vertex_out = static_cast<ImDrawVert*>(buffers.vertices.mapped);
        auto* index_out = static_cast<ImDrawIdx*>(buffers.indices.mapped);
        for (int n = 0; n < draw_data->CmdListsCount; ++n) {
            const ImDrawList* list = draw_data->CmdLists[n];
            std::memcpy(vertex_out, list->VtxBuffer.Data, list->VtxBuffer.Size * sizeof(ImDrawVert));
            std::memcpy(index_out, list->IdxBuffer.Data, list->IdxBuffer.Size * sizeof(ImDrawIdx));
            vertex_out += list->VtxBuffer.Size;
            index_out += list->IdxBuffer.Size;
        }
        check(rhi::allocator_flush(ctx_->allocator, buffers.vertices.allocation, 0, vertex_size));
        check(rhi::allocator_flush(ctx_->allocator, buffers.indices.allocation, 0, index_size));
    }

    setup_render_state(draw_data, cmd, buffers, fb_width, fb_height);

    const ImVec2 clip_offset = draw_data->DisplayPos;
    const ImVec2 clip_scale = draw_data->FramebufferScale;
    VkDescriptorSet bound = VK_NULL_HANDLE;
    // All lists share one buffer pair, so each list's commands are offset by the
    // vertices and indices of the lists before it.
    int global_vertex_offset = 0;
    int global_index_offset = 0;
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
        const ImDrawList* list = draw_data->CmdLists[n];
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& command = list->CmdBuffer[c];
            if (command.UserCallback != nullptr) {
                if (command.UserCallback == ImDrawCallback_ResetRenderState) {
                    setup_render_state(draw_data, cmd, buffers, fb_width, fb_height);
                    bound = VK_NULL_HANDLE;
                } else {
                    command.UserCallback(list, &command);
                }
                continue;
            }
            // Clip rectangle in framebuffer pixels, clamped to the framebuffer
            // because vkCmdSetScissor refuses negative offsets.
            ImVec2 clip_min((command.ClipRect.x - clip_offset.x) * clip_scale.x,
                            (command.ClipRect.y - clip_offset.y) * clip_scale.y);
            ImVec2 clip_max((command.ClipRect.z - clip_offset.x) * clip_scale.x,
                            (command.ClipRect.w - clip_offset.y) * clip_scale.y);
            if (clip_min.x < 0.0f) clip_min.x = 0.0f;
            if (clip_min.y < 0.0f) clip_min.y = 0.0f;
            if (clip_max.x > fb_width) clip_max.x = static_cast<float>(fb_width);
            if (clip_max.y > fb_height) clip_max.y = static_cast<float>(fb_height);
            if (!(clip_max.x > clip_min.x && clip_max.y > clip_min.y)) continue;

            const VkDescriptorSet set = command.TextureId ? as_set(command.TextureId) : font_set_;
            if (set != bound) {
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 1, &set, 0,
                                        nullptr);
                bound = set;
            }
            VkRect2D scissor;
            scissor.offset.x = static_cast<int32_t>(clip_min.x);
            scissor.offset.y = static_cast<int32_t>(clip_min.y);
            scissor.extent.width = static_cast<uint32_t>(clip_max.x - clip_min.x);
            scissor.extent.height = static_cast<uint32_t>(clip_max.y - clip_min.y);
            vkCmdSetScissor(cmd, 0, 1, &scissor);
            vkCmdDrawIndexed(cmd, command.ElemCount, 1, command.IdxOffset + global_index_offset,
                             static_cast<int32_t>(command.VtxOffset) + global_vertex_offset, 0);
        }
        global_index_offset += list->IdxBuffer.Size;
        global_vertex_offset += list->VtxBuffer.Size;
    }
    // Later passes with a dynamic scissor that forget to set one still see the
    // whole framebuffer.
    const VkRect2D full{{0, 0}, {static_cast<uint32_t>(fb_width), static_cast<uint32_t>(fb_height)}};
    vkCmdSetScissor(cmd, 0, 1, &full);
}

}  // namespace qh::ui
