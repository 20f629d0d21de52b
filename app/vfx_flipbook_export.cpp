// The six-way VFX flipbook export: four consecutive frames of the live gas volume,
// each drawn in the raymarcher's six passes (beauty and five AOVs), read back as
// RGBA8 and written as one 2 x 2 sprite sheet per pass with a JSON manifest.
//
// Contents
//   pass records    the render parameters of a pass, its recording
//   export          export_vfx_aov_flipbook_sequence

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "app/app_shell.h"
#include "app/export_actions.h"
#include "app/tick_rules.h"
#include "app/viewport_readback.h"
#include "io/image/flipbook.h"
#include "rhi/barriers.h"

namespace qh::ui {

namespace {

constexpr float kGraphEvaluationStep = 1.0f / 60.0f;

// ---- pass records --------------------------------------------------------------------------

// The sources and lights every frame of the export shares.
struct FlipbookInputs {
    glm::mat4 view_proj{1.0f};
    glm::mat4 inv_view_proj{1.0f};
    bool graph_drives = false;
    nodes::SimGraphOutput graph;
    std::array<render::ShaderLight, render::kMaxShaderLights> lights{};
    uint32_t light_count = 0;
    std::vector<sim::GpuEmitter> emitters;
    std::vector<sim::GpuCollider> colliders;
    std::vector<sim::GpuForceField> force_fields;
};

render::VolumeRenderParams pass_params(const AppShell& shell, const FlipbookInputs& inputs, int32_t pass) {
    render::VolumeRenderParams p;
    p.inv_view_proj = inputs.inv_view_proj;
    p.view_proj = inputs.view_proj;
    p.prev_view_proj = shell.prev_view_proj;
    p.camera_pos = shell.camera.eye_position();
    p.sun_dir = shell.sun_direction();
    p.shading_mode = shell.scene.shading_mode;
    p.diagnostic_view = render::kDiagnosticBeauty;
    p.diagnostic_palette = shell.ui_style.heatmap_palette;
    p.extinction = shell.volume_extinction;
    p.fire_emission = shell.fire_emission;
    p.volume_aov = pass;
    p.lights = inputs.lights;
    p.light_count = inputs.light_count;
    p.ibl_intensity = shell.ibl_intensity;
    p.hdri_rotation = shell.hdri_rotation;
    p.sky_exposure = shell.sky_exposure;
    p.has_custom_ramp = shell.use_custom_ramp;
    if (p.has_custom_ramp) shell.color_ramp.bake(p.color_ramp.data());
    // Each pass has a uniform slot of its own.
    p.domain_index = uint32_t(pass);
    return p;
}

// The targets cleared (opaque black behind the beauty, transparent behind the AOVs,
// far depth), the main gas domain marched over them, and the pass copied into the
// readback: the beauty through the colour pass as display bytes, an AOV as the HDR
// colour itself. Both targets end where the tick expects them.
void record_pass(VkCommandBuffer cmd, AppShell& shell, const render::VolumeRenderParams& params,
                 const ViewportReadback& readback) {
    const bool beauty = params.volume_aov == render::kAovBeauty;
    rhi::transition_image(cmd, shell.viewport_hdr.image, VK_IMAGE_LAYOUT_UNDEFINED,
                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::transition_image(cmd, shell.viewport_depth.image, VK_IMAGE_LAYOUT_UNDEFINED,
                          VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);

    VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    color.imageView = shell.viewport_hdr.view;
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    color.clearValue.color = {{0.0f, 0.0f, 0.0f, beauty ? 1.0f : 0.0f}};
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    depth.imageView = shell.viewport_depth.view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    depth.clearValue.depthStencil = {0.0f, 0};  // reversed depth: far is 0
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {shell.viewport_width, shell.viewport_height}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &color;
    rendering.pDepthAttachment = &depth;
    vkCmdBeginRendering(cmd, &rendering);
    vkCmdEndRendering(cmd);

    shell.raymarcher.record(cmd, render::volume_source(shell.pyro), shell.viewport_hdr, shell.viewport_depth, params,
                            nullptr, 0);
    if (beauty) {
        shell.color_pass.record(cmd, shell.viewport_hdr, shell.viewport_ldr, shell.color, nullptr, 0);
        record_display_copy(cmd, shell.viewport_ldr, readback);
    } else {
        // The raymarcher leaves the colour target as an attachment.
        record_hdr_copy(cmd, shell.viewport_hdr, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                        readback);
    }
}

// The pass image: the display bytes as they are for the beauty, each AOV component
// scaled by 255 and clamped, with no tone mapping.
io::FlipbookFrame read_pass_image(const AppShell& shell, const ViewportReadback& readback, bool beauty) {
    io::FlipbookFrame frame;
    frame.width = readback.width;
    frame.height = readback.height;
    const size_t bytes = size_t(readback.width) * readback.height * 4;
    frame.pixels.resize(bytes);
    if (beauty) {
        std::memcpy(frame.pixels.data(), display_bytes(shell.vk, readback), bytes);
    } else {
        aov_halves_to_bytes(hdr_halves(shell.vk, readback), bytes, frame.pixels.data());
    }
    return frame;
}

}  // namespace

// ---- export --------------------------------------------------------------------------------

bool AppShell::export_vfx_aov_flipbook_sequence(const std::filesystem::path& folder) {
    // 1-2. Targets and readback buffers.
    ViewportReadback readback;
    if (!start_viewport_readback(readback, "VFX flipbook export failed: ", "readback buffer allocation error.")) {
        return false;
    }
    const uint32_t w = readback.width;
    const uint32_t h = readback.height;

    // 3-6. Camera, graph, lights and sources, once for all frames.
    FlipbookInputs inputs;
    const glm::mat4 proj = camera.projection(float(w) / float(std::max(1u, h)));
    inputs.view_proj = proj * camera.view_matrix();
    inputs.inv_view_proj = glm::inverse(inputs.view_proj);
    inputs.graph_drives = drive_from_sim_graph;
    if (inputs.graph_drives) {
        inputs.graph = sim_graph.evaluate(float(scene.current_frame) / std::max(1.0f, scene.fps), kGraphEvaluationStep);
    }
    inputs.light_count = pack_gpu_lights(inputs.lights, inputs.graph_drives ? &inputs.graph : nullptr);
    if (!inputs.graph_drives) {
        build_sim_inputs(inputs.emitters, inputs.colliders, false, &inputs.force_fields, nullptr, nullptr);
    }

    // 7. Four frames of six passes; the live gas solver steps between frames.
    io::VfxFlipbookPasses passes;
    std::array<std::vector<io::FlipbookFrame>*, kVfxFlipbookPasses> pass_lists = {
        &passes.beauty, &passes.six_way_pos, &passes.six_way_neg, &passes.normal, &passes.motion, &passes.emissive};
    std::string failure;
    const bool steps = !vdb_cache_active && solver_mode == 0;
    for (uint32_t frame = 0; frame < kVfxFlipbookFrames && failure.empty(); ++frame) {
        if (frame > 0 && steps) {
            const sim::PyroParams params =
                inputs.graph_drives ? graph_driven_pyro(pyro_params, inputs.graph.pyro) : pyro_params;
            const auto& emitters = inputs.graph_drives ? inputs.graph.emitters : inputs.emitters;
            const auto& colliders = inputs.graph_drives ? inputs.graph.colliders : inputs.colliders;
            const auto& force_fields = inputs.graph_drives ? inputs.graph.force_fields : inputs.force_fields;
            if (!vk.immediate_submit([&](VkCommandBuffer cmd) {
                    pyro.step(vk, cmd, params, emitters, colliders, force_fields, nullptr, 0);
                })) {
                failure = "simulation step could not be submitted.";
                break;
            }
        }
        for (int32_t pass = 0; pass < int32_t(kVfxFlipbookPasses); ++pass) {
            const render::VolumeRenderParams params = pass_params(*this, inputs, pass);
            if (!vk.immediate_submit([&](VkCommandBuffer cmd) { record_pass(cmd, *this, params, readback); })) {
                failure = "pass " + std::to_string(pass) + " of frame " + std::to_string(frame) +
                          " could not be submitted.";
                break;
            }
            pass_lists[size_t(pass)]->push_back(read_pass_image(*this, readback, pass == render::kAovBeauty));
        }
    }
    viewport_hdr.layout = VK_IMAGE_LAYOUT_GENERAL;
    viewport_depth.layout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;

    // 8-10. Buffers released, the pack written.
    destroy_viewport_readback(vk, readback);
    if (failure.empty() && !io::write_vfx_flipbook_pack(folder, kVfxFlipbookBaseName, passes, kVfxFlipbookColumns,
                                                        kVfxFlipbookRows, &failure) &&
        failure.empty()) {
        failure = "the pack could not be written.";
    }
    if (!failure.empty()) {
        status_text = "VFX flipbook pack failed: " + failure;
        return false;
    }
    status_text = "Saved 6-way VFX flipbook pack (6 sheets, 2x2) -> " + folder.string();
    return true;
}

}  // namespace qh::ui
