// --capture-ui: the docked editor staged in one of four views, run for a few
// ordinary frames into an offscreen image and saved as a PNG. SIGTERM or SIGINT
// stops it after the frame in hand (exit 143 or 130, nothing written).

#include <vulkan/vulkan.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/camera_pose.h"
#include "app/quit_signal.h"
#include "core/clock.h"
#include "core/log.h"
#include "io/image/png_writer.h"
#include "io/image/procedural_sky.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"
#include "rhi/memory_allocator.h"
#include "ui/node_layout.h"
#include "ui/theme.h"

namespace qh::ui {
namespace {

// Only the last of these editor frames is read back and saved.
constexpr uint32_t kCaptureFrames = 36;
// Size of the procedural sky image built for the ember view's environment.
constexpr uint32_t kCaptureSkyWidth = 256;
constexpr uint32_t kCaptureSkyHeight = 128;

// The Properties tabs and look the views use.
constexpr int32_t kTabWorld = 1;
constexpr int32_t kTabFluid = 5;
constexpr int32_t kTabMaterial = 6;
constexpr int32_t kTabExport = 7;
// Values for scene.shading_mode: the stylized one is used by the water view, the rendered one by
// the other views.
constexpr int32_t kShadingStylized = 2;
constexpr int32_t kShadingRendered = 3;

// Hides the objects instead of removing them, so the scene keeps its objects and their ids.
void hide_kind(Scene& scene, SceneObjectKind kind) {
    for (SceneObject& object : scene.objects) {
        if (object.kind == kind) object.visible = 0;
    }
}

// Returns the id of the first node of that type in graph order, or -1 when the graph holds none.
int32_t first_sim_node_of(const nodes::SimGraph& graph, nodes::SimNodeType type) {
    for (const nodes::SimNode& node : graph.nodes) {
        if (node.type == type) return node.id;
    }
    return -1;
}

// The pointer points into scene.objects and is valid only until that vector next grows.
SceneObject* find_object(Scene& scene, int32_t id) {
    for (SceneObject& object : scene.objects) {
        if (object.id == id) return &object;
    }
    return nullptr;
}

// Only these two 8-bit BGRA formats get their channels swapped on read-back; any other format is
// written as read.
bool is_bgra(VkFormat format) { return format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB; }

}  // namespace

// Shared look for the three staged views: rendered shading, view transform 0, and the given
// exposure, volume extinction and fire emission.
void AppShell::stage_capture_look(float exposure_ev, float extinction, float emission) {
    scene.shading_mode = kShadingRendered;
    color.view_transform = 0;
    color.exposure_ev = exposure_ev;
    volume_extinction = extinction;
    fire_emission = emission;
}

// Builds the ember view from a default Scene with the scene driving the gas solver. The domain is
// moved and scaled, sphere colliders are hidden, and every existing smoke emitter is restyled as
// the warm plume. A cool second emitter, a toroidal force field and a point light are then added.
// The sim graph is rebuilt only after all objects are staged.
void AppShell::stage_capture_dual_plume() {
    drive_from_sim_graph = false;
    solver_mode = 0;
    // Ending playback clears vdb_cache_active, so the capture loop sets the timeline frame itself.
    end_vdb_cache_playback();
    scene = Scene();
    if (SceneObject* domain = scene.find_domain()) {
        domain->location = glm::vec3(0.0f, 0.0f, 2.0f);
        domain->scale = glm::vec3(4.0f);
    }
    hide_kind(scene, SceneObjectKind::SphereCollider);
    for (SceneObject& object : scene.objects) {
        if (object.kind != SceneObjectKind::SmokeEmitter) continue;
        object.name = "Crimson Fuel Plume";
        object.location = glm::vec3(-0.62f, 0.0f, 0.48f);
        object.scale = glm::vec3(0.72f, 0.72f, 0.45f);
        object.initial_velocity = glm::vec3(0.55f, 0.0f, 3.2f);
        object.density_rate = 1.6f;
        object.temperature = 2.1f;
        object.fuel_rate = 1.2f;
        object.volume_shape = 4;
        object.smoke_tint = glm::vec3(0.96f, 0.34f, 0.22f);
        object.tint_mix = 0.92f;
    }
    // add_object may move the vector: look the new object up by its id.
    const int32_t jet_id = scene.add_object(SceneObjectKind::SmokeEmitter);
    if (SceneObject* jet = find_object(scene, jet_id)) {
        jet->name = "Azure Coolant Jet";
        jet->location = glm::vec3(0.62f, 0.0f, 0.5f);
        jet->scale = glm::vec3(0.68f, 0.68f, 0.52f);
        jet->initial_velocity = glm::vec3(-0.55f, 0.0f, 3.0f);
        jet->density_rate = 1.55f;
        jet->temperature = 0.65f;
        jet->fuel_rate = 0.3f;
        jet->volume_shape = 2;
        jet->smoke_tint = glm::vec3(0.18f, 0.72f, 0.98f);
        jet->tint_mix = 0.95f;
    }
    const int32_t field_id = scene.add_object(SceneObjectKind::ForceField, int32_t(ForceType::Toroidal));
    if (SceneObject* field = find_object(scene, field_id)) {
        field->location = glm::vec3(0.0f, 0.0f, 1.55f);
        field->strength = 9.0f;
        field->radius = 2.0f;
    }
    scene.add_object(SceneObjectKind::PointLight);
    scene.selected = 1;
    gizmo.mode = 1;
    show_gizmos = true;
    hdri_preset = 2;
    show_skybox = true;
    ibl_intensity = 1.15f;
    apply_environment(io::make_procedural_hdri(kCaptureSkyWidth, kCaptureSkyHeight, hdri_preset));
    color_ramp.apply_preset(0);
    use_custom_ramp = true;
    project_name = "VivivAzi Dual-Plume IBL";
    rebuild_sim_graph_from_scene();
    stage_capture_look(-0.2f, 2.15f, 3.25f);
}

// Stages the water view: liquid solver mode with liquid preset 2, stylized shading, and shader
// preset 3 built, laid out and sent to compile.
void AppShell::stage_capture_water_look() {
    drive_from_sim_graph = false;
    solver_mode = 1;
    apply_liquid_preset(2);
    scene.shading_mode = kShadingStylized;
    shader_preset_index = 3;
    shader_graph.build_preset(3);
    relayout_shader_graph(shader_graph, 0, fonts);
    use_shader_graph = true;
    trigger_shader_compile();
    // The first captured frames already show the compiled water.
    if (shader_compile.future.valid()) {
        shader_compile.future.wait();
        poll_shader_compile();
    }
}

// Stages the view by name. Any name other than shader-look, ember-vdb or mesh-export, including an
// empty one, gets the default smoke view with the first vortex node selected.
void AppShell::stage_capture_view(const std::string& view) {
    // Common staging.
    ui_style.ui_scale = 1.15f;
    apply_theme(ui_style);
    needs_default_layout = true;
    sim_canvas.fit_pending = true;
    shader_canvas.fit_pending = true;
    scene.playing = 1;
    scene.fps = 30.0f;

    const bool shader_look = view == "shader-look";
    const bool mesh_export = view == "mesh-export";
    const bool ember = view == "ember-vdb";

    // A preset or file from the command line keeps its scene, camera and look.
    if (!initial_preset.empty() || !initial_file.empty()) {
        node_graph_shader_tab = shader_look;
        // Only the tabs and the shading change here: mesh-export opens Export, shader-look opens
        // Material, and any other view opens Fluid.
        properties_tab = mesh_export ? kTabExport : shader_look ? kTabMaterial : kTabFluid;
        scene.shading_mode = kShadingRendered;
        return;
    }

    node_graph_shader_tab = shader_look;
    if (shader_look) {
        stage_capture_water_look();
        properties_tab = kTabMaterial;
        place_camera(camera, {1.15f, 5.9f, 22.0f, -26.0f});
    } else if (ember) {
        stage_capture_dual_plume();
        properties_tab = kTabWorld;
        place_camera(camera, {1.45f, 5.6f, 16.0f, -24.0f});
    } else if (mesh_export) {
        apply_sim_graph_preset(1);
        stage_capture_look(-0.25f, 1.75f, 2.05f);
        // This stays -1 when preset 1's graph has no mesh collider node.
        selected_sim_node = first_sim_node_of(sim_graph, nodes::SimNodeType::MeshCollider);
        timeline_track_index = 2;
        hide_kind(scene, SceneObjectKind::SphereCollider);
        hide_kind(scene, SceneObjectKind::SmokeEmitter);
        properties_tab = kTabExport;
        place_camera(camera, {1.15f, 5.3f, 18.0f, -18.0f});
    } else {
        apply_sim_graph_preset(0);
        stage_capture_look(-0.25f, 1.85f, 2.15f);
        selected_sim_node = first_sim_node_of(sim_graph, nodes::SimNodeType::VortexForce);
        hide_kind(scene, SceneObjectKind::SphereCollider);
        hide_kind(scene, SceneObjectKind::SmokeEmitter);
        properties_tab = kTabFluid;
        place_camera(camera, {1.35f, 5.6f, 16.0f, -24.0f});
    }
}

// Returns 0 only when the PNG was written. It returns 1 for an empty path, a failed start-up,
// image, buffer, submit, read-back or write, and the interrupted exit code when a quit signal
// arrives during the frames. Every return after init calls shutdown, and the offscreen image is
// destroyed before shutdown on each path where it exists.
int AppShell::capture_ui(const std::string& out_png, const std::string& view) {
    // 1.
    if (out_png.empty()) return 1;

    // 2. Start-up, with SIGTERM and SIGINT taken before the window layer starts.
    clear_quit_signal();
    // The flag is cleared first, so a signal left over from before this run does not stop it.
    install_quit_signal_handlers();
    if (!init(true, false)) {
        shutdown();
        return 1;
    }

    // 3-5.
    stage_capture_view(view);
    viewport_follows_panel = true;

    // 6. The offscreen target has the window's format and size.
    const uint32_t width = swapchain.extent.width;
    const uint32_t height = swapchain.extent.height;
    // The image uses the swapchain's format, which lets the read-back pick the channel swap from
    // swapchain.format.
    rhi::GpuImage offscreen =
        rhi::create_image(vk, swapchain.format, VkExtent3D{width, height, 1},
                          VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    if (offscreen.image == VK_NULL_HANDLE) {
        QH_LOG_ERROR("CaptureUI", "Failed creating offscreen UI capture image.");
        shutdown();
        return 1;
    }

    // 7. Ordinary editor frames into the offscreen image.
    const char* focus_title = view == "mesh-export" ? "Timeline" : "Node Graph";
    // The loop also stops once a frame submit fails; that failure is reported after the read-back
    // buffer is made.
    for (uint32_t i = 0; i < kCaptureFrames && !frame_submit_failed; ++i) {
        if (quit_signal_received()) {
            // Waits for the device before the image that frames in flight may still use is
            // destroyed.
            vk.wait_idle();
            log_interrupted("CaptureUI", ("the capture stopped at editor frame " + std::to_string(i) + " of " +
                                          std::to_string(kCaptureFrames) + "; nothing was written.")
                                             .c_str());
            rhi::destroy_image(vk, offscreen);
            shutdown();
            return interrupted_exit_code();
        }
        const double start = elapsed_seconds();
        // The viewport targets are rebuilt before the tick whenever the panel asked for a
        // different size.
        if (viewport_request_width != viewport_width || viewport_request_height != viewport_height) {
            create_viewport_targets(viewport_request_width, viewport_request_height);
        }
        // The timeline frame follows the loop index, 0 to 35, unless a VDB cache is active.
        if (!vdb_cache_active) scene.current_frame = int32_t(i);
        // Frames 0 and 1 make no focus request. From frame 2 on, each frame asks for the Timeline
        // window (mesh-export) or the Node Graph window.
        focus_window_request = i < 2 ? nullptr : focus_title;
        tick(i % 2, &offscreen);
        const double t = (elapsed_seconds() - start) * 1000.0;
        last_cpu_ms = t;
        // A frame shorter than 0.001 ms counts as 60 fps, so the rate never divides by a near-zero
        // time.
        const double fps = t > 0.001 ? 1000.0 / t : 60.0;
        // The first two frames seed the smoothed values. After that, each frame moves them a fifth
        // of the way toward the new value: 60 fps smoothed plus a 40 fps frame gives 56.
        if (i < 2) {
            fps_smoothed = fps;
            frame_ms_smoothed = t;
        } else {
            fps_smoothed = 0.8 * fps_smoothed + 0.2 * fps;
            frame_ms_smoothed = 0.8 * frame_ms_smoothed + 0.2 * t;
        }
        ++frame_counter;
    }

    // 8.
    focus_window_request = nullptr;
    // Every frame must have finished on the device before its image is copied.
    vk.wait_idle();

    // 9.
    const uint64_t bytes = uint64_t(width) * height * 4;
    rhi::GpuBuffer readback =
        rhi::create_buffer(vk, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, rhi::MemoryKind::HostReadback);
    // A failed submit from the loop also ends the capture here, and the reason is logged only in
    // that case.
    if (!readback.buffer || !readback.mapped || frame_submit_failed) {
        if (frame_submit_failed) QH_LOG_ERROR("CaptureUI", "An editor frame could not be submitted.");
        rhi::destroy_buffer(vk, readback);
        rhi::destroy_image(vk, offscreen);
        shutdown();
        return 1;
    }

    // 10. The last frame, rows tightly packed, as R, G, B, A.
    const bool copied = vk.immediate_submit([&](VkCommandBuffer cmd) {
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        // The copy reads the image in TRANSFER_SRC_OPTIMAL layout, so the last tick must leave it
        // in that layout.
        vkCmdCopyImageToBuffer(cmd, offscreen.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1,
                               &region);
    });
    std::vector<uint8_t> pixels;
    if (copied) {
        // The mapped range is invalidated before the memcpy, so the host reads what the device
        // wrote.
        rhi::allocator_invalidate(vk.allocator, readback.allocation, 0, bytes);
        pixels.resize(size_t(bytes));
        std::memcpy(pixels.data(), readback.mapped, size_t(bytes));
        if (is_bgra(swapchain.format)) {
            // Swaps bytes 0 and 2 of each pixel, turning B, G, R, A into the R, G, B, A order the
            // PNG writer takes.
            for (size_t p = 0; p < pixels.size(); p += 4) std::swap(pixels[p], pixels[p + 2]);
        }
    }

    // 11.
    std::string error = copied ? std::string() : std::string("the read-back of the frame failed");
    const bool written = copied && io::write_png_rgba8(out_png, width, height, pixels.data(), &error);
    if (written) {
        QH_LOG_INFO("CaptureUI", "Captured native UI view '%s' (%ux%u) -> %s", view.c_str(), width, height,
                    out_png.c_str());
    } else {
        QH_LOG_ERROR("CaptureUI", "Failed exporting UI screenshot: %s", error.c_str());
    }

    // 12.
    rhi::destroy_buffer(vk, readback);
    rhi::destroy_image(vk, offscreen);
    shutdown();
    return written ? 0 : 1;
}

}  // namespace qh::ui
