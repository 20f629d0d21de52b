#pragma once
// The editor's Vulkan renderer for Dear ImGui draw data: our adaptation of the
// Vulkan backend that Dear ImGui 1.86 ships as source, drawing inside the
// caller's dynamic rendering and showing user textures.
//
// Why not the library's own backend: Debian's archive carries a compiled
// imgui_impl_vulkan.o that calls the vk* prototypes (ours are volk's function
// pointers), needs a render pass and binds only the font texture. Nothing here
// uses the ImGui_ImplVulkan_* names, so that object never links.
//
// Textures: every texture the UI draws, the font atlas included, is one
// combined-image-sampler descriptor set from this renderer's pool; the set handle
// is the ImTextureID. `record` binds each draw command's set.
//
// Frames in flight: vertex and index buffers exist once per frame slot and only
// the slot being recorded is rewritten or grown, so the caller must have waited
// for that slot's previous frame (its fence) before calling `record`.
//
// Main thread only, with the Dear ImGui context current that `init` saw.

#include <volk.h>

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"

namespace qh::rhi {
class VkContext;
}

namespace qh::ui {

// Logs every non-zero result (tag "ImGuiVulkan", "VkResult error: %d").
void log_imgui_vk_result(VkResult result);

struct ImGuiRendererDesc {
    VkFormat color_format = VK_FORMAT_UNDEFINED;  // the one colour attachment drawn into
    uint32_t frame_slots = 2;                     // frames in flight
    uint32_t descriptor_count = 64;               // textures the pool holds, font atlas included
    void (*check_result)(VkResult) = log_imgui_vk_result;  // called for every non-zero VkResult; may be null
    // Where "ui/imgui.*.spv" are read from; empty: the program's shaders folder.
    std::filesystem::path shader_folder;
};

class ImGuiRenderer {
public:
    ImGuiRenderer() = default;
    ~ImGuiRenderer();
    ImGuiRenderer(const ImGuiRenderer&) = delete;
    ImGuiRenderer& operator=(const ImGuiRenderer&) = delete;

    // Creates the pool, layouts, pipeline (shaders "ui/imgui.vert.spv" and
    // "ui/imgui.frag.spv") and uploads the font atlas of the current Dear ImGui
    // context. False after one ERROR line (tag "UI") when there is no context or
    // device, the format is undefined, a slot or descriptor count is 0, a shader
    // is missing or a Vulkan step fails; everything made so far is released.
    bool init(const rhi::VkContext& ctx, const ImGuiRendererDesc& desc);
    // Waits for the device, then releases everything; idempotent.
    void shutdown();
    bool initialized() const { return ctx_ != nullptr; }

    // Records the draw data into `cmd`, which must be inside dynamic rendering
    // with one colour attachment of the init format. Nothing is recorded for a
    // null draw data, a zero-size display or a slot outside 0..frame_slots-1.
    // Leaves the scissor covering the whole framebuffer.
    void record(const ImDrawData* draw_data, VkCommandBuffer cmd, uint32_t slot);

    // A descriptor set showing `view` in `layout` through `sampler`, as a texture
    // id for ImGui::Image. Null, with one WARN line, when the pool is full or an
    // argument is null.
    ImTextureID add_texture(VkSampler sampler, VkImageView view, VkImageLayout layout);
    // Frees a set from add_texture; null is ignored, the font atlas is refused.
    // The caller makes sure no frame in flight still reads it.
    void remove_texture(ImTextureID texture);
    // Builds the font atlas if needed and uploads it again (after fonts were
    // added); waits for the device first. The font's texture id stays the same.
    bool rebuild_fonts();

    uint32_t textures_in_use() const { return sets_in_use_; }
    ImTextureID font_texture() const { return reinterpret_cast<ImTextureID>(font_set_); }

private:
    struct FrameBuffers {
        rhi::GpuBuffer vertices;
        rhi::GpuBuffer indices;
    };

    bool check(VkResult result) const;
    bool create_device_objects();
    bool create_pipeline();
    bool upload_fonts();
    void destroy_font_image();
    bool ensure_capacity(rhi::GpuBuffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage);
    void setup_render_state(const ImDrawData* draw_data, VkCommandBuffer cmd, const FrameBuffers& buffers,
                            int fb_width, int fb_height) const;

    const rhi::VkContext* ctx_ = nullptr;
    ImGuiRendererDesc desc_{};
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    VkSampler font_sampler_ = VK_NULL_HANDLE;
    rhi::GpuImage font_image_{};
    VkDescriptorSet font_set_ = VK_NULL_HANDLE;
    uint32_t sets_in_use_ = 0;
    std::vector<FrameBuffers> frames_;
};

}  // namespace qh::ui
