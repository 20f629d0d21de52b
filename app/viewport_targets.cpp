// The viewport's off-screen targets, the two pipelines of the shell itself (floor
// grid and overlay lines) and the composite set through which the grid sees the
// environment.
//
// Contents
//   pipelines          composite set layout, grid and overlay pipelines
//   targets            the four images, their first layouts, renderer bindings, UI texture
//   composite          uniform copies and descriptor sets
//   recording          the grid pass and the overlay lines of one frame

#include <algorithm>
#include <vector>

#include <glm/matrix.hpp>

#include "app/app_shell.h"
#include "app/overlay_vertex.h"
#include "core/log.h"
#include "core/paths.h"
#include "rhi/barriers.h"
#include "rhi/descriptors.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"

namespace qh::ui {

namespace {

// At 8 bytes per pixel, this matches the readback's HDR buffer of four half floats per pixel.
constexpr VkFormat kHdrFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
// At 4 bytes per pixel, this matches the readback's display buffer.
constexpr VkFormat kLdrFormat = VK_FORMAT_R8G8B8A8_UNORM;

// One row per viewport image. The member pointer lets creation, the first transitions and
// destruction all loop over the same table.
struct TargetSpec {
    rhi::GpuImage AppShell::*member;
    VkFormat format;
    VkImageUsageFlags usage;
    VkImageAspectFlags aspect;
    VkImageLayout first_layout;  // where creation leaves it
};

// The HDR and display images are transfer sources for the readback copies. The display image is
// also a storage image, and it is sampled by the viewport panel. The HDR image starts in GENERAL,
// the AOV image and the display image start shader-readable, and depth is left undefined.
const TargetSpec kTargets[] = {
    {&AppShell::viewport_hdr, kHdrFormat,
     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
     VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL},
    {&AppShell::viewport_depth, kDepthFormat,
     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
     VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED},
    {&AppShell::viewport_aov, kHdrFormat,
     VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
     VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
    {&AppShell::viewport_ldr, kLdrFormat,
     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
     VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
};

// Loads both stages and builds the pipeline; the modules are released either way.
// Null when a shader is missing (the loader has logged) or the build fails.
VkPipeline build_pipeline(VkDevice device, rhi::GraphicsPipelineDesc desc, const char* vertex_path,
                          const char* fragment_path) {
    desc.vertex_module = rhi::load_shader_module(device, resolve_shader_path(vertex_path));
    desc.fragment_module = rhi::load_shader_module(device, resolve_shader_path(fragment_path));
    VkPipeline pipeline = VK_NULL_HANDLE;
    // A pipeline is built only when both modules loaded. Otherwise the result stays
    // VK_NULL_HANDLE, which each caller treats as failure.
    if (desc.vertex_module && desc.fragment_module) pipeline = rhi::create_graphics_pipeline(device, desc);
    if (desc.vertex_module) vkDestroyShaderModule(device, desc.vertex_module, nullptr);
    if (desc.fragment_module) vkDestroyShaderModule(device, desc.fragment_module, nullptr);
    return pipeline;
}

// What both viewport pipelines share: one HDR colour and one depth attachment,
// filled polygons, no culling, depth test and write.
rhi::GraphicsPipelineDesc viewport_pipeline_desc(VkPipelineLayout layout, VkPipelineCache cache) {
    rhi::GraphicsPipelineDesc desc{};
    desc.layout = layout;
    desc.cache = cache;
    // These formats must equal those of the HDR and depth rows of kTargets, because both pipelines
    // draw into those images.
    desc.color_format = kHdrFormat;
    desc.depth_format = kDepthFormat;
    desc.polygon_mode = VK_POLYGON_MODE_FILL;
    desc.cull_mode = VK_CULL_MODE_NONE;
    desc.depth_test = true;
    desc.depth_write = true;
    return desc;
}

void set_full_viewport(VkCommandBuffer cmd, uint32_t width, uint32_t height) {
    // Both are recorded on the command buffer at every draw, so one pipeline serves any target
    // size after a resize.
    const VkViewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {width, height}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
}

}  // namespace

// ---- pipelines -------------------------------------------------------------------------

bool AppShell::create_viewport_pipelines() {
    // Binding 0 is the environment map and binding 1 is the CompositeUniform.
    // update_composite_descriptor writes exactly these two.
    composite_set_layout = rhi::create_descriptor_set_layout(
        vk.device, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT},
                    {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT}});
    if (!composite_set_layout) {
        QH_LOG_ERROR("Render", "Failed to create the composite descriptor set layout.");
        return false;
    }

    // The fragment stage gets all 144 bytes of GridPush, and set 0 is the composite set.
    grid_layout = rhi::create_pipeline_layout(vk.device, sizeof(GridPush), VK_SHADER_STAGE_FRAGMENT_BIT,
                                              {composite_set_layout});
    if (!grid_layout) return false;
    // The grid covers the whole target and writes the floor's own depth (or the
    // far plane), so it draws first and compares with nothing.
    rhi::GraphicsPipelineDesc grid = viewport_pipeline_desc(grid_layout, vk.pipeline_cache);
    grid.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Depth write stays on from the shared description, so the floor's depth is what the later
    // passes test against.
    grid.depth_compare = VK_COMPARE_OP_ALWAYS;
    grid_pipeline =
        build_pipeline(vk.device, grid, "render/viewport_grid.vert.spv", "render/viewport_grid.frag.spv");
    if (!grid_pipeline) return false;

    // There are no descriptor sets; the vertex stage's 64 push bytes hold only the view-projection
    // matrix.
    gizmo_layout = rhi::create_pipeline_layout(vk.device, kOverlayPushBytes, VK_SHADER_STAGE_VERTEX_BIT);
    if (!gizmo_layout) return false;
    // Reversed depth, cleared to 0: nearer is greater.
    rhi::GraphicsPipelineDesc lines = viewport_pipeline_desc(gizmo_layout, vk.pipeline_cache);
    lines.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    lines.depth_compare = VK_COMPARE_OP_GREATER_OR_EQUAL;
    // Blending lets each vertex colour's alpha fade the lines over what is already drawn.
    lines.alpha_blend = true;
    // One interleaved buffer with stride sizeof(OverlayVertex): location 0 is the position as
    // three floats, and location 1 is the colour as four floats.
    lines.vertex_bindings = {{0, sizeof(OverlayVertex), VK_VERTEX_INPUT_RATE_VERTEX}};
    lines.vertex_attributes = {
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, uint32_t(offsetof(OverlayVertex, position))},
        {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, uint32_t(offsetof(OverlayVertex, color))},
    };
    gizmo_pipeline =
        build_pipeline(vk.device, lines, "render/viewport_gizmo.vert.spv", "render/viewport_gizmo.frag.spv");
    return gizmo_pipeline != VK_NULL_HANDLE;
}

// ---- targets ---------------------------------------------------------------------------

bool AppShell::create_viewport_targets(uint32_t width, uint32_t height) {
    // These checks come before anything is destroyed, so a zero size leaves the current targets
    // and their bindings in place.
    if (width == 0 || height == 0 || !vk.device) return false;
    // The old images may still be in use by frames in flight, so the device must be idle before
    // they are destroyed.
    vk.wait_idle();
    destroy_viewport_targets();

    viewport_width = width;
    viewport_height = height;
    bool created = true;
    for (const TargetSpec& spec : kTargets) {
        rhi::GpuImage& image = this->*spec.member;
        image = rhi::create_image(vk, spec.format, VkExtent3D{width, height, 1}, spec.usage, spec.aspect);
        // Every row is still created after one fails; the teardown below then releases whichever
        // images exist.
        created = created && image.image && image.view;
    }
    if (!created) {
        destroy_viewport_targets();
        return false;
    }

    // The first layouts the renderers expect; the depth target stays undefined
    // until the first frame clears it.
    const bool moved = vk.immediate_submit([this](VkCommandBuffer cmd) {
        for (const TargetSpec& spec : kTargets) {
            // Depth is skipped here, and the frame's first clear defines it.
            if (spec.first_layout == VK_IMAGE_LAYOUT_UNDEFINED) continue;
            rhi::transition_image(cmd, (this->*spec.member).image, VK_IMAGE_LAYOUT_UNDEFINED, spec.first_layout,
                                  spec.aspect);
        }
    });
    if (!moved) {
        destroy_viewport_targets();
        return false;
    }
    // The tracked layouts are set only after the transitions were submitted successfully, so they
    // match the images.
    for (const TargetSpec& spec : kTargets) (this->*spec.member).layout = spec.first_layout;

    // The renderers draw into the new images.
    raymarcher.set_targets(vk, viewport_hdr.view, viewport_depth.view);
    // The liquid renderer exists once liquid mode was first needed (ensure_liquid).
    if ((liquid_started() && !liquid_renderer.update_viewport_targets(vk, width, height)) ||
        !color_pass.set_targets(vk, viewport_hdr.view, viewport_ldr.view)) {
        // A failure in either renderer's binding tears down all four images, so no renderer keeps
        // views of a half-built set.
        destroy_viewport_targets();
        return false;
    }
    stylized_pass.set_targets(vk, viewport_hdr.view, viewport_depth.view, viewport_aov.view);

    // The viewport panel shows the display image.
    if (imgui_renderer.initialized()) {
        // The sampler is created once and kept across resizes; destroy_viewport_targets does not
        // release it.
        if (!viewport_sampler) viewport_sampler = rhi::create_sampler(vk.device, VK_FILTER_LINEAR);
        // The texture is registered as shader-readable, which is why record_display_copy must
        // return the display image to that layout.
        viewport_texture = imgui_renderer.add_texture(viewport_sampler, viewport_ldr.view,
                                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    return true;
}

void AppShell::destroy_viewport_targets() {
    // The UI texture refers to the display image's view, so it is removed before the image is
    // destroyed.
    if (viewport_texture && imgui_renderer.initialized()) imgui_renderer.remove_texture(viewport_texture);
    viewport_texture = nullptr;
    for (const TargetSpec& spec : kTargets) {
        rhi::GpuImage& image = this->*spec.member;
        // Each handle is reset even without a device, so no image keeps a dangling handle.
        if (vk.device) rhi::destroy_image(vk, image);
        image = rhi::GpuImage{};
    }
    // A zero width marks "no targets": both recording functions return early on it.
    viewport_width = 0;
    viewport_height = 0;
}

// ---- composite -------------------------------------------------------------------------

namespace {

CompositeUniform composite_uniform_of(const AppShell& shell) {
    CompositeUniform uniform;
    // The block stores every field as a float, so the flag becomes 1 or 0.
    uniform.show_skybox = shell.show_skybox ? 1.0f : 0.0f;
    uniform.ibl_intensity = shell.ibl_intensity;
    uniform.hdri_rotation = shell.hdri_rotation;
    uniform.sky_exposure = shell.sky_exposure;
    return uniform;
}

}  // namespace

void AppShell::write_composite_uniform(uint32_t slot) {
    // This does nothing until the uniform buffer has been created.
    if (!rhi::frame_slot_buffer_ready(composite_ubo)) return;
    const CompositeUniform uniform = composite_uniform_of(*this);
    rhi::write_frame_slot(composite_ubo, slot, &uniform, sizeof(uniform), true);
}

void AppShell::update_composite_descriptor() {
    // Binding 0 cannot be written without the environment's view and sampler, so nothing is
    // updated until both exist.
    if (!vk.device || !raymarcher.environment.view || !raymarcher.env_sampler ||
        !rhi::frame_slot_buffer_ready(composite_ubo)) {
        return;
    }
    // All sets must exist before any is written, so a partly allocated array leaves every slot
    // unchanged.
    for (uint32_t slot = 0; slot < kFramesInFlight; ++slot) {
        if (!composite_set[slot]) return;
    }
    for (uint32_t slot = 0; slot < kFramesInFlight; ++slot) {
        // The slot's uniform copy is filled before its set is pointed at it, so the first grid
        // draw reads current values.
        write_composite_uniform(slot);
        const VkDescriptorImageInfo environment{raymarcher.env_sampler, raymarcher.environment.view,
                                                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        // The range is exactly the 16-byte block at offset 0 of this slot's copy.
        const VkDescriptorBufferInfo uniform{composite_ubo.copies[slot].buffer, 0, sizeof(CompositeUniform)};
        VkWriteDescriptorSet writes[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                          {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
        writes[0].dstSet = composite_set[slot];
        writes[0].dstBinding = 0;
        writes[0].descriptorCount = 1;
        writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[0].pImageInfo = &environment;
        writes[1].dstSet = composite_set[slot];
        writes[1].dstBinding = 1;
        writes[1].descriptorCount = 1;
        writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        writes[1].pBufferInfo = &uniform;
        vkUpdateDescriptorSets(vk.device, 2, writes, 0, nullptr);
    }
}

// ---- recording -------------------------------------------------------------------------

void AppShell::record_viewport_grid(VkCommandBuffer cmd, uint32_t slot, const glm::mat4& view_proj,
                                    const glm::vec3& eye) {
    const uint32_t copy = rhi::frame_slot_copy(slot);
    // Nothing is recorded without a command buffer, the grid pipeline, this copy's composite set
    // and live targets.
    if (!cmd || !grid_pipeline || !composite_set[copy] || viewport_width == 0) return;
    const uint32_t scope = profiler.begin_scope(cmd, copy, "Viewport Grid");
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, grid_pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, grid_layout, 0, 1, &composite_set[copy], 0,
                            nullptr);
    set_full_viewport(cmd, viewport_width, viewport_height);
    GridPush push;
    // The inverse is computed once per draw on the host and pushed beside the forward matrix.
    push.inverse_view_proj = glm::inverse(view_proj);
    push.view_proj = view_proj;
    push.eye = eye;
    push.extent = kGridExtent;
    vkCmdPushConstants(cmd, grid_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push), &push);
    // No vertex buffer is bound, so the three vertices of the covering triangle come from the
    // vertex index alone.
    vkCmdDraw(cmd, 3, 1, 0, 0);
    profiler.end_scope(cmd, copy, scope);
}

void AppShell::record_overlay_lines(VkCommandBuffer cmd, uint32_t slot, uint32_t vertex_count,
                                    const glm::mat4& view_proj) {
    const FrameResources& frame = frames[rhi::frame_slot_copy(slot)];
    // Whole segments only, and never past the buffer.
    vertex_count = std::min(vertex_count, kOverlayVertexCapacity) & ~1u;
    if (!cmd || !gizmo_pipeline || !frame.overlay_vertices.buffer || vertex_count == 0 || viewport_width == 0) return;
    const uint32_t scope = profiler.begin_scope(cmd, rhi::frame_slot_copy(slot), "Viewport Gizmos");
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, gizmo_pipeline);
    set_full_viewport(cmd, viewport_width, viewport_height);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &frame.overlay_vertices.buffer, &offset);
    // A glm::mat4 is sixteen floats, exactly the 64 bytes that gizmo_layout declares for the
    // vertex stage.
    vkCmdPushConstants(cmd, gizmo_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, kOverlayPushBytes, &view_proj);
    vkCmdDraw(cmd, vertex_count, 1, 0, 0);
    // The scope is closed under the same copy index that opened it.
    profiler.end_scope(cmd, rhi::frame_slot_copy(slot), scope);
}

}  // namespace qh::ui
