// One frame of the workspace: hand-offs, the frame slot, statistics, resets and
// domain changes, the editor, solver inputs, the solver steps and every viewport
// pass, recorded into one command buffer and submitted with the slot's fence.
//
// Contents
//   Local helpers          ocean parameter equality, barriers of the viewport targets
//   Hand-offs              dialog answers
//   Water-material compile trigger and poll on the shell's members
//   tick                   the steps in their order
//   Tick steps             one member per group of steps
//   Submit and present     checked submission, fence recovery
//
// Frames in flight: two. Slot s (the lowest bit of frame_counter) owns frames[s],
// the profiler's slot s, the composite uniform copy s, the raymarcher's uniform
// slots of s and the source and header copies of s inside the solvers. Every host
// block that a frame's GPU work reads is written only after slot s's fence has been
// waited for, so the frame still in flight on the other slot never sees its bytes
// change. Operations that rewrite GPU data in place (resets, domain changes,
// environment uploads, the CPU upload) wait for the device first.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/mat4x4.hpp>

#include "app/app_shell.h"
#include "app/scene_builders.h"
#include "app/shader_compile.h"
#include "app/tick_rules.h"
#include "app/vdb_cache.h"
#include "core/clock.h"
#include "core/log.h"
#include "io/image/hdri_loader.h"
#include "io/image/procedural_sky.h"
#include "rhi/barriers.h"
#include "rhi/memory_allocator.h"

namespace qh::ui {
namespace {

constexpr float kGraphEvaluationStep = 1.0f / 60.0f;
constexpr uint32_t kVramRefreshFrames = 15;
constexpr uint32_t kGraphSkyWidth = 256;
constexpr uint32_t kGraphSkyHeight = 128;
constexpr float kMeshSdfPadding = 0.2f;
constexpr float kInkOutlineMinPx = 0.05f;
constexpr VkClearColorValue kCompositeClear{{0.043f, 0.043f, 0.051f, 1.0f}};

bool ocean_params_equal(const sim::OceanParams& a, const sim::OceanParams& b) {
    return a.patch_size == b.patch_size && a.wind_speed == b.wind_speed && a.wind_angle == b.wind_angle &&
           a.choppiness == b.choppiness && a.amplitude == b.amplitude && a.foam_bias == b.foam_bias &&
           a.coefficient_a == b.coefficient_a && a.coefficient_b == b.coefficient_b &&
           a.sea_level == b.sea_level && a.seed == b.seed;
}

VkRenderingAttachmentInfo color_attachment(VkImageView view, VkAttachmentLoadOp load, const VkClearColorValue& clear) {
    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = view;
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.loadOp = load;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.clearValue.color = clear;
    return attachment;
}

VkRenderingAttachmentInfo depth_attachment(VkImageView view, VkAttachmentLoadOp load, VkAttachmentStoreOp store) {
    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = view;
    attachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    attachment.loadOp = load;
    attachment.storeOp = store;
    attachment.clearValue.depthStencil = {0.0f, 0};  // reversed depth: far is 0
    return attachment;
}

void begin_rendering(VkCommandBuffer cmd, uint32_t width, uint32_t height, const VkRenderingAttachmentInfo* color,
                     const VkRenderingAttachmentInfo* depth) {
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {width, height}};
    info.layerCount = 1;
    info.colorAttachmentCount = color ? 1u : 0u;
    info.pColorAttachments = color;
    info.pDepthAttachment = depth;
    vkCmdBeginRendering(cmd, &info);
}

// The viewport targets are shared by both frames in flight, so the first pass of a
// frame waits for everything the previous frame did with them (its colour pass
// reads the HDR image, its UI composite samples the display image).
void begin_viewport_targets(VkCommandBuffer cmd, const rhi::GpuImage& hdr, const rhi::GpuImage& depth) {
    rhi::image_barrier(cmd, hdr.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                       VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                       VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                       VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::image_barrier(cmd, depth.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                       VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                       VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
                       VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                           VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                       VK_IMAGE_ASPECT_DEPTH_BIT);
}

}  // namespace

// ---- Hand-offs ---------------------------------------------------------------------

// The answer a dialog parked is taken here, on the main thread, and acted on: the
// open kinds open the file by its extension, the save kinds write theirs (each
// action sets the status line itself). The status line shows only in the Export &
// Output tab, so the outcome is logged as well.
void AppShell::process_pending_dialog() {
    const auto logged = [this](bool done) {
        if (done) {
            QH_LOG_INFO("UI", "File dialog: %s", status_text.c_str());
        } else {
            QH_LOG_WARN("UI", "File dialog: %s", status_text.c_str());
        }
    };
    PendingDialogHandlers handlers;
    handlers.open_file = [this, logged](const std::filesystem::path& path) { logged(open_file(path)); };
    handlers.export_ember = [this, logged](const std::filesystem::path& path) { logged(export_ember_project(path)); };
    handlers.export_vdb = [this, logged](const std::filesystem::path& path) { logged(export_volume_vdb(path)); };
    handlers.save_preset = [this, logged](const std::filesystem::path& path) { logged(save_scene_preset(path)); };
    ui::process_pending_dialog(*file_dialogs.slot(), handlers);
}

// ---- Water-material compile ----------------------------------------------------------

void AppShell::trigger_shader_compile() {
    shader_compile_trigger(shader_compile, shader_graph, compile_water_shaders_default);
}

bool AppShell::has_shader_node_pipelines() const {
    return liquid_renderer.water_mesh_node_pipeline != VK_NULL_HANDLE &&
           liquid_renderer.composite_node_pipeline != VK_NULL_HANDLE;
}

void AppShell::poll_shader_compile() {
    shader_compile_poll(shader_compile, use_shader_graph, elapsed_seconds(), shader_graph,
                        compile_water_shaders_default,
                        [this](const nodes::CompiledWaterShaders& result) {
                            return ensure_liquid() &&
                                   liquid_renderer.rebuild_water_pipelines(vk, result.mesh_spirv,
                                                                           result.ssfr_spirv);
                        });
}

// ---- tick ------------------------------------------------------------------------------

void AppShell::tick(uint32_t slot, const rhi::GpuImage* offscreen) {
    slot &= 1u;
    FrameResources& frame = frames[slot];

    // 1. Hand-offs.
    process_pending_dialog();
    poll_shader_compile();

    // 2. The slot's previous frame has finished: its timings can be read and its
    // host blocks rewritten.
    if (!wait_frame_slot(slot)) return;

    // The liquid solver starts with the first frame that needs it; one that cannot
    // start (it has said why) leaves the workspace in gas mode.
    if (solver_mode == 1 && !ensure_liquid()) solver_mode = 0;

    // 3-6. Cache frame, statistics, reset, domain follow.
    if (vdb_cache_active && !vdb_cache_files.empty()) {
        const int32_t wanted = vdb_cache_frame_to_load(scene.current_frame, vdb_cache_files.size(), vdb_cache_frame,
                                                       vdb_cache_failed_frame);
        if (wanted >= 0) load_vdb_cache_frame(wanted);
    }
    read_frame_statistics();
    apply_pending_reset();
    follow_domain_object();

    // 7. Acquire. A tick that ends here records nothing and leaves the fence
    // signalled, so the next use of the slot does not block.
    uint32_t image_index = 0;
    if (offscreen == nullptr && !acquire_swapchain_image(frame, image_index)) return;

    // 8. From here on the frame is submitted (or its fence restored) whatever happens.
    vkResetFences(vk.device, 1, &frame.in_flight);

    // 9. Editor.
    draw_ui();

    // 10-12. The graph's output of this frame, the environment it asks for, and the
    // solver inputs.
    const bool graph_look = look_from_graph(drive_from_sim_graph, settings.live_paused_lookdev);
    nodes::SimGraphOutput graph_output;
    if (graph_look) {
        graph_output = sim_graph.evaluate(scene_time(scene), kGraphEvaluationStep);
        if (drive_from_sim_graph) solver_mode = graph_output.solver == nodes::kSolverLiquid ? 1 : 0;
        if (solver_mode == 1 && !ensure_liquid()) solver_mode = 0;
    }
    const nodes::SimGraphOutput* graph = graph_look ? &graph_output : nullptr;
    if (graph) apply_graph_environment(*graph);

    FrameSources sources;
    if (drive_from_sim_graph) {
        sources.emitters = graph_output.emitters;
        sources.colliders = graph_output.colliders;
        sources.force_fields = graph_output.force_fields;
        sources.mesh = graph_output.mesh;
        sources.particles = graph_output.particles;
    } else {
        build_sim_inputs(sources.emitters, sources.colliders, solver_mode == 1, &sources.force_fields, &sources.mesh,
                         &sources.particles);
    }

    if (sources.particles.enabled) ensure_particles();

    // 13. Overlay lines into the slot's buffer, with keyed objects where the graph
    // puts them at the frame the editor may just have moved to.
    pose_keyed_objects();
    const uint32_t overlay_count = write_overlay_lines(slot, drive_from_sim_graph ? graph : nullptr);

    // 14-17. CPU gas step, stale mesh source, gas domains.
    step_cpu_gas(sources);
    const bool liquid_target = drive_from_sim_graph ? graph_output.solver == nodes::kSolverLiquid : solver_mode == 1;
    clear_stale_mesh_sdf(liquid_target ? liquid.atlas : pyro.atlas, sources.mesh.enabled);
    if (!vdb_cache_active && solver_mode == 0) {
        const std::vector<nodes::DomainBox> boxes = drive_from_sim_graph && !graph_output.domains.empty()
                                                        ? graph_output.domains
                                                        : scene_domain_boxes(scene, liquid_params.closed_walls);
        if (!boxes.empty()) match_gas_domains(boxes);
    }

    // 18. The slot's composite uniform.
    write_composite_uniform(slot);

    // 19. Recording.
    VkCommandBuffer cmd = frame.cmd;
    vkResetCommandPool(vk.device, frame.command_pool, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    profiler.reset(cmd, slot);

    // 20. Simulation.
    if (!vdb_cache_active) record_simulation(cmd, slot, sources, drive_from_sim_graph ? graph : nullptr);

    // 21. Camera.
    FrameCamera view;
    view.view = camera.view_matrix();
    view.proj = camera.projection(float(viewport_width) / float(std::max(1u, viewport_height)));
    view.view_proj = view.proj * view.view;
    view.inv_view_proj = glm::inverse(view.view_proj);
    view.inv_proj = glm::inverse(view.proj);
    view.eye = camera.eye_position();

    // 22. Floor grid over the cleared targets.
    {
        begin_viewport_targets(cmd, viewport_hdr, viewport_depth);
        const VkClearColorValue backdrop{{backdrop_color.x, backdrop_color.y, backdrop_color.z, 1.0f}};
        const VkRenderingAttachmentInfo color = color_attachment(viewport_hdr.view, VK_ATTACHMENT_LOAD_OP_CLEAR, backdrop);
        const VkRenderingAttachmentInfo depth =
            depth_attachment(viewport_depth.view, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE);
        begin_rendering(cmd, viewport_width, viewport_height, &color, &depth);
        if (show_grid) record_viewport_grid(cmd, slot, view.view_proj, view.eye);
        vkCmdEndRendering(cmd);
        viewport_hdr.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        viewport_depth.layout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    }

    // 23. Liquid, ocean and ink, or the gas volumes far to near.
    if (solver_mode == 1) {
        record_liquid_renderers(cmd, slot, view, graph);
    } else {
        record_gas_volumes(cmd, slot, view, graph);
    }
    prev_view_proj = view.view_proj;

    // 24. Secondary particles.
    const sim::ParticleSettings& used_particles = drive_from_sim_graph ? graph_output.particles : sources.particles;
    if (used_particles.enabled) {
        particles.draw(cmd, viewport_hdr.view, viewport_depth.view, {viewport_width, viewport_height}, view.view_proj,
                       view.view, used_particles.glow_intensity, scene.shading_mode == render::kShadingStylized);
    }

    // 25. Overlay lines over the scene.
    if (overlay_count > 0) {
        const VkRenderingAttachmentInfo color =
            color_attachment(viewport_hdr.view, VK_ATTACHMENT_LOAD_OP_LOAD, VkClearColorValue{});
        const VkRenderingAttachmentInfo depth =
            depth_attachment(viewport_depth.view, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_DONT_CARE);
        begin_rendering(cmd, viewport_width, viewport_height, &color, &depth);
        record_overlay_lines(cmd, slot, overlay_count, view.view_proj);
        vkCmdEndRendering(cmd);
    }

    // 26. View transform into the display image.
    {
        render::ColorPassParams post = color;
        if (graph && graph->post_enabled) {
            // The graph's exposure is a factor (1 is neutral); the colour pass takes stops.
            post.exposure_ev = std::log2(std::max(graph->post_exposure, 1e-6f));
            post.contrast = graph->post_contrast;
            post.saturation = graph->post_saturation;
            post.view_transform = std::clamp(graph->view_transform, 0, 3);
        }
        color_pass.record(cmd, viewport_hdr, viewport_ldr, post, &profiler, slot);
        viewport_hdr.layout = VK_IMAGE_LAYOUT_GENERAL;
    }

    // 27. The editor over the window (or the offscreen target).
    record_ui_composite(cmd, slot, offscreen, image_index);

    // 28. Submit and present.
    vkEndCommandBuffer(cmd);
    if (!submit_frame(slot, offscreen, image_index)) return;
    if (offscreen == nullptr) present_frame(image_index);
}

// ---- Tick steps --------------------------------------------------------------------------

bool AppShell::wait_frame_slot(uint32_t slot) {
    FrameResources& frame = frames[slot];
    // The fence is always signalled eventually: every path after its reset either
    // submits with it or restores it (submit_frame), so this wait cannot hang on our
    // own account; a lost device reports here instead.
    const VkResult waited = vkWaitForFences(vk.device, 1, &frame.in_flight, VK_TRUE, UINT64_MAX);
    if (waited != VK_SUCCESS) {
        QH_LOG_ERROR("Frame", "Waiting for frame slot %u failed (VkResult %d); ending the run.", slot, int(waited));
        frame_submit_failed = true;
        return false;
    }
    std::vector<rhi::GpuTiming> timings = profiler.collect(vk, slot);
    if (!timings.empty()) gpu_timings = std::move(timings);
    if (frame_counter % kVramRefreshFrames == 0) vk.query_vram_budget(vram_usage, vram_budget);
    return true;
}

void AppShell::read_frame_statistics() {
    if (solver_mode == 1) {
        liquid_stats = liquid.read_stats(vk);
    } else {
        pyro_stats = pyro.atlas.read_stats(vk);
        // The CPU solver's uploads fill the GPU atlas but not its counters, which
        // only the GPU step copies back: its own figures are the ones to show.
        if (backend == 1 && !drive_from_sim_graph && !vdb_cache_active && cpu_pyro.jobs) pyro_stats = cpu_pyro.stats;
        if (vdb_cache_active && pyro_stats.active_bricks == 0) {
            pyro_stats.active_bricks = uint32_t(cpu_pyro.active_list.size());
        }
    }
    if (drive_from_sim_graph || !scene.modifiers.empty()) particle_stats = particles.read_stats(vk);
}

void AppShell::apply_pending_reset() {
    if (!reset_requested) return;
    vk.wait_idle();
    if (vdb_cache_active && !vdb_cache_files.empty()) {
        // A wrapped timeline has had frame 0 loaded (or found broken) by this tick
        // already.
        if (vdb_cache_frame != 0 && vdb_cache_failed_frame != 0) load_vdb_cache_frame(0);
    } else if (solver_mode == 1) {
        liquid.reset(vk, liquid_preset);
        surface_mesh_dirty = true;
        ocean_time = 0.0f;
        ocean_spectrum_valid = false;
    } else {
        pyro.reset(vk);
        // The other gas domains restart with the main one: a timeline that wraps
        // plays the whole shot again, not only its first domain.
        for (const std::unique_ptr<sim::PyroSolver>& extra : extra_pyro) extra->reset(vk);
        cpu_pyro.clear();
    }
    particles.reset(vk);
    mesh_sdf_uploaded = false;
    reset_requested = false;
}

void AppShell::follow_domain_object() {
    const SceneObject* domain = scene.find_domain();
    if (domain == nullptr) return;
    const nodes::DomainBox box = domain_box_of(*domain, liquid_params.closed_walls);
    sim::BrickAtlas& atlas = solver_mode == 1 ? liquid.atlas : pyro.atlas;
    if (!domain_box_moved(atlas.config, box.min_corner, box.max_corner, kDomainFollowTolerance)) return;
    vk.wait_idle();
    atlas.set_domain_bounds(vk, box.min_corner, box.max_corner);
    if (solver_mode == 1) {
        surface_mesh_dirty = true;
    } else {
        cpu_pyro.set_domain_bounds(box.min_corner, box.max_corner);
    }
}

bool AppShell::acquire_swapchain_image(FrameResources& frame, uint32_t& image_index) {
    const VkResult acquired = vkAcquireNextImageKHR(vk.device, swapchain.swapchain, UINT64_MAX,
                                                    frame.image_available, VK_NULL_HANDLE, &image_index);
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
        swapchain_dirty = true;
        return false;
    }
    if (acquired == VK_SUBOPTIMAL_KHR) {
        swapchain_dirty = true;
        return true;
    }
    return acquired == VK_SUCCESS;
}

void AppShell::apply_graph_environment(const nodes::SimGraphOutput& graph) {
    if (!graph.hdri_enabled) return;
    if (graph.hdri_preset == graph_env_preset && graph.hdri_path == graph_env_path) return;
    graph_env_preset = graph.hdri_preset;
    graph_env_path = graph.hdri_path;
    hdri_preset = std::clamp(graph.hdri_preset, 0, 3);
    show_skybox = graph.show_skybox;
    ibl_intensity = graph.ibl_intensity;
    hdri_rotation = graph.hdri_rotation;

    HdriImage image;
    std::string error;
    if (graph.hdri_path.empty() || !io::load_hdri(graph.hdri_path, image, &error)) {
        if (!graph.hdri_path.empty()) {
            QH_LOG_WARN("Render", "Environment '%s' not loaded (%s); using the procedural sky.",
                        graph.hdri_path.c_str(), error.c_str());
        }
        image = io::make_procedural_hdri(kGraphSkyWidth, kGraphSkyHeight, hdri_preset);
    }
    apply_environment(image);
}

bool AppShell::apply_environment(const HdriImage& image) {
    const bool valid = image.width > 0 && image.height > 0 &&
                       image.pixels.size() == size_t(image.width) * image.height * 4;
    if (!valid || vk.device == VK_NULL_HANDLE) return false;
    vk.wait_idle();
    if (!raymarcher.upload_hdri(vk, image)) return false;
    update_composite_descriptor();
    return true;
}

uint32_t AppShell::write_overlay_lines(uint32_t slot, const nodes::SimGraphOutput* driving_graph) {
    if (!show_gizmos) return 0;
    rhi::GpuBuffer& buffer = frames[slot].overlay_vertices;
    std::vector<OverlayVertex> vertices;
    const uint32_t count = build_overlay_geometry(vertices, driving_graph);
    if (count == 0 || buffer.mapped == nullptr) return 0;
    const size_t bytes = size_t(count) * sizeof(OverlayVertex);
    std::memcpy(buffer.mapped, vertices.data(), bytes);
    rhi::allocator_flush(vk.allocator, buffer.allocation, 0, VkDeviceSize(bytes & ~size_t(3)));
    return count;
}

void AppShell::step_cpu_gas(const FrameSources& sources) {
    // Sized as soon as the backend is chosen, playing or not: an export reads the
    // CPU atlas as it stands.
    if (backend == 1) ensure_cpu_pyro();
    if (vdb_cache_active || solver_mode != 0 || drive_from_sim_graph || backend != 1 || !scene.playing) return;
    cpu_pyro.step(pyro_params, sources.emitters, sources.colliders, sources.force_fields, false);
    vk.wait_idle();
    if (!cpu_pyro.upload_to_gpu_atlas(vk, pyro.atlas, pyro.velocity_ping, pyro.scalar_ping)) {
        QH_LOG_WARN("Sim", "CPU gas state not uploaded to the viewport this frame.");
    }
    pyro_stats = cpu_pyro.stats;
}

void AppShell::clear_stale_mesh_sdf(sim::BrickAtlas& atlas, bool mesh_requested) {
    constexpr uint32_t kColliderOrEmitter = 0x2u | 0x4u;
    if (mesh_requested || (atlas.header.mesh_sdf_flags & kColliderOrEmitter) == 0) return;
    drop_mesh_sdf({&atlas});
}

void AppShell::match_gas_domains(const std::vector<nodes::DomainBox>& boxes) {
    if (domain_box_moved(pyro.atlas.config, boxes[0].min_corner, boxes[0].max_corner, kGasDomainTolerance)) {
        vk.wait_idle();
        pyro.atlas.set_domain_bounds(vk, boxes[0].min_corner, boxes[0].max_corner);
    }

    const uint32_t wanted = wanted_extra_gas_solvers(backend, boxes.size());
    if (extra_pyro.size() != wanted) {
        vk.wait_idle();
        while (extra_pyro.size() > wanted) {
            extra_pyro.back()->destroy(vk);
            extra_pyro.pop_back();
        }
        while (extra_pyro.size() < wanted) {
            const nodes::DomainBox& box = boxes[extra_pyro.size() + 1];
            sim::BrickAtlasConfig config = pyro.atlas.config;
            config.dims = glm::uvec3(16);
            config.max_bricks = 1024;
            config.domain_min = box.min_corner;
            config.domain_max = box.max_corner;
            auto solver = std::make_unique<sim::PyroSolver>();
            // A solver that cannot start is left out for this frame; the next tick
            // tries again.
            if (!solver->init(vk, config)) break;
            extra_pyro.push_back(std::move(solver));
        }
    }

    for (size_t i = 0; i < extra_pyro.size(); ++i) {
        const nodes::DomainBox& box = boxes[i + 1];
        sim::BrickAtlas& atlas = extra_pyro[i]->atlas;
        if (!domain_box_moved(atlas.config, box.min_corner, box.max_corner, kGasDomainTolerance)) continue;
        vk.wait_idle();
        atlas.set_domain_bounds(vk, box.min_corner, box.max_corner);
    }
}

void AppShell::voxelize_mesh_source(VkCommandBuffer cmd, uint32_t slot, const MeshSourceRequest& request,
                                    sim::BrickAtlas& atlas) {
    const bool animated = request.mesh_shape == kShapeSlashRibbon ||
                          (request.mesh_shape == kShapeFile && shapes.animated.frames.size() > 1);
    const bool unchanged = request.mesh_shape == sdf_last_shape && request.mode == sdf_last_mode &&
                           request.mesh_path == sdf_last_path && request.transform == sdf_last_transform;
    if (mesh_sdf_uploaded && unchanged && (!animated || !shapes.animate)) return;
    const io::TriangleMesh& mesh = resolve_shape_mesh(request.mesh_shape, request.mesh_path);
    const uint32_t scope = profiler.begin_scope(cmd, slot, "Mesh Voxelize");
    mesh_voxelizer.voxelize(vk, cmd, mesh, request.transform, &atlas, uint32_t(request.mode), kMeshSdfPadding, slot);
    profiler.end_scope(cmd, slot, scope);
    mesh_sdf_uploaded = true;
    sdf_last_shape = request.mesh_shape;
    sdf_last_mode = request.mode;
    sdf_last_path = request.mesh_path;
    sdf_last_transform = request.transform;
}

void AppShell::record_simulation(VkCommandBuffer cmd, uint32_t slot, const FrameSources& sources,
                                 const nodes::SimGraphOutput* driving_graph) {
    const bool playing = scene.playing != 0;
    const float t = scene_time(scene);
    const bool liquid_frame =
        driving_graph ? driving_graph->solver == nodes::kSolverLiquid : solver_mode == 1;
    if (liquid_frame && !liquid_started()) return;  // it failed to start and has said so
    const bool ocean_on = ocean_enabled && driving_graph == nullptr;
    sim::BrickAtlas& target = liquid_frame ? liquid.atlas : pyro.atlas;
    const uint32_t emitter_count = uint32_t(std::min<size_t>(sources.emitters.size(), sim::kMaxSourceRecords));
    const uint32_t collider_count = uint32_t(std::min<size_t>(sources.colliders.size(), sim::kMaxSourceRecords));
    const uint32_t seed = frame_counter + 1;

    if (playing && sources.mesh.enabled) voxelize_mesh_source(cmd, slot, sources.mesh, target);

    if (liquid_frame) {
        const sim::LiquidParams params =
            driving_graph ? graph_driven_liquid(liquid_params, driving_graph->liquid) : liquid_params;
        if (ocean_on) {
            const bool spectrum_current = ocean_spectrum_valid && !playing && ocean_last_time == ocean_time &&
                                          ocean_params_equal(ocean_params, ocean_last_params);
            if (!spectrum_current) {
                ocean.update_spectrum(vk, cmd, ocean_time, ocean_params, &profiler, slot);
                ocean_spectrum_valid = true;
                ocean_last_time = ocean_time;
                ocean_last_params = ocean_params;
            }
        }
        if (playing) {
            if (ocean_on) ocean_time += params.dt;
            liquid.step(vk, cmd, params, sources.emitters, sources.colliders, sources.force_fields, &profiler, slot);
            if (ocean_on) ocean.couple_fluid(cmd, liquid, &profiler, slot);
            if (sources.particles.enabled) {
                particles.step(cmd, liquid.atlas, sources.particles, liquid.velocity_ping, emitter_count,
                               collider_count, params.dt, t, seed, true, &profiler, slot);
            }
            surface_mesh_dirty = true;
        }
        if (liquid_surface_mode == render::kLiquidSurfaceMesh && surface_mesh_dirty) {
            liquid.record_surface_nets(cmd, &profiler, slot);
            surface_mesh_dirty = false;
        }
        return;
    }

    // Gas: the GPU solvers step here; the CPU backend stepped before recording.
    if (!playing) return;
    const bool gpu_step = driving_graph != nullptr || backend == 0;
    const sim::PyroParams params = driving_graph ? graph_driven_pyro(pyro_params, driving_graph->pyro) : pyro_params;
    if (gpu_step) {
        pyro.step(vk, cmd, params, sources.emitters, sources.colliders, sources.force_fields, &profiler, slot);
        for (const std::unique_ptr<sim::PyroSolver>& extra : extra_pyro) {
            extra->step(vk, cmd, params, sources.emitters, sources.colliders, sources.force_fields, nullptr, slot);
        }
    }
    if (sources.particles.enabled) {
        particles.step(cmd, pyro.atlas, sources.particles, pyro.velocity_ping, emitter_count, collider_count,
                       params.dt, t, seed, true, &profiler, slot);
    }
}

void AppShell::record_liquid_renderers(VkCommandBuffer cmd, uint32_t slot, const FrameCamera& view,
                                       const nodes::SimGraphOutput* graph) {
    render::LiquidRenderParams params;
    build_frame_params(*this, params, view.view, view.proj, view.view_proj, view.inv_view_proj, view.inv_proj);
    if (graph && graph->water_tint_enabled) {
        params.deep_color = graph->deep_color;
        params.shallow_color = graph->shallow_color;
    }
    const render::LiquidDrawSources sources = render::liquid_draw_sources(liquid, slot);
    liquid_renderer.record(vk, cmd, sources, viewport_hdr, viewport_depth, viewport_aov, params, &profiler, slot);
    if (ocean_enabled && !drive_from_sim_graph) {
        const render::OceanLiquidLayer on_sea = render::ocean_liquid_layer(
            params, sources.mesh_vertices, sources.mesh_indices, sources.mesh_draw_args, sources.whitewater_draw_args);
        ocean_renderer.record(vk, cmd, ocean, ocean_params, liquid_renderer.scene_color_copy,
                              liquid_renderer.scene_depth_copy, liquid_renderer.targets_generation, viewport_hdr,
                              viewport_depth, viewport_aov, liquid_renderer.ubo[slot & 1u].address,
                              liquid.atlas.config.domain_min, liquid.atlas.config.domain_max, true,
                              scene.shading_mode, &profiler, slot, on_sea);
    }
    if (scene.shading_mode == render::kShadingStylized && diagnostic_overlay == 0 &&
        ink_outline_px > kInkOutlineMinPx) {
        render::StylizedParams ink;
        ink.outline_px = ink_outline_px;
        ink.near_plane = camera.near;
        ink.outline_params = {stylized_depth_scale, stylized_normal_scale, stylized_ink_strength};
        ink.ink_color = ink_color;
        stylized_pass.record(cmd, viewport_hdr, viewport_depth, viewport_aov, ink, &profiler, slot);
    }
}

render::VolumeRenderParams AppShell::volume_render_params(const FrameCamera& view,
                                                          const nodes::SimGraphOutput* graph) const {
    render::VolumeRenderParams p;
    p.inv_view_proj = view.inv_view_proj;
    p.view_proj = view.view_proj;
    p.prev_view_proj = prev_view_proj;
    p.camera_pos = view.eye;
    p.sun_dir = sun_direction();
    p.shading_mode = scene.shading_mode;
    p.diagnostic_view = diagnostic_overlay;
    p.diagnostic_palette = ui_style.heatmap_palette;
    p.extinction = graph && graph->shading_enabled ? graph->extinction : volume_extinction;
    p.shading_secondary = graph && graph->shading_enabled ? graph->shading_secondary : 0.75f;
    p.fire_emission = graph && graph->shading_enabled ? graph->fire_emission : fire_emission;
    p.volume_aov = volume_aov;

    // Lights: the graph's when it drives, or when its look applies and it has some.
    const bool graph_lights = drive_from_sim_graph || (graph && !graph->lights.empty());
    p.light_count = pack_gpu_lights(p.lights, graph_lights ? graph : nullptr);

    const bool graph_world = graph && (graph->ambient_enabled || graph->hdri_enabled);
    p.ibl_intensity = graph_world ? graph->ibl_intensity : ibl_intensity;
    p.hdri_rotation = graph && graph->hdri_enabled ? graph->hdri_rotation : hdri_rotation;
    p.sky_exposure = sky_exposure;
    p.environment_scale = 1.0f;
    p.raymarch_quality = settings.raymarch_quality;
    p.deep_shadows = settings.deep_shadows;

    if (graph) {
        if (graph->tint_enabled) {
            p.emitter_tint = graph->tint;
        } else if (!drive_from_sim_graph) {
            // The scene's tint only when exactly one visible smoke emitter gives one.
            const SceneObject* only = nullptr;
            int count = 0;
            for (const SceneObject& object : scene.objects) {
                if (object.kind != SceneObjectKind::SmokeEmitter || !object.visible) continue;
                ++count;
                only = &object;
            }
            if (count == 1 && only->tint_mix > 0.001f) p.emitter_tint = glm::vec4(only->smoke_tint, only->tint_mix);
        }
        if (graph->volume_enabled) {
            p.volume_tint = graph->volume_color;
            p.fire_temp_scale = graph->fire_temp_scale;
            p.density_scale = graph->density_scale;
            p.emission_contrast = graph->emission_contrast;
        }
        if (graph->ambient_enabled || graph->shading_enabled) {
            p.ambient_color = graph->ambient_color;
            p.phase_anisotropy = graph->phase_anisotropy;
        }
    }
    if (use_custom_ramp) {
        color_ramp.bake(p.color_ramp.data());
        p.has_custom_ramp = true;
    } else if (graph && graph->ramp_baked) {
        std::copy(graph->ramp_table.begin(), graph->ramp_table.end(), p.color_ramp.begin());
        p.has_custom_ramp = true;
    }
    return p;
}

void AppShell::record_gas_volumes(VkCommandBuffer cmd, uint32_t slot, const FrameCamera& view,
                                  const nodes::SimGraphOutput* graph) {
    render::VolumeRenderParams params = volume_render_params(view, graph);

    // The main domain, then (without a cache) the extra ones, drawn far to near.
    std::vector<sim::PyroSolver*> solvers{&pyro};
    if (!vdb_cache_active) {
        for (const std::unique_ptr<sim::PyroSolver>& extra : extra_pyro) solvers.push_back(extra.get());
    }
    std::vector<std::pair<glm::vec3, glm::vec3>> boxes;
    for (const sim::PyroSolver* solver : solvers) {
        boxes.emplace_back(solver->atlas.config.domain_min, solver->atlas.config.domain_max);
    }
    const std::vector<size_t> order = volumes_far_to_near(view.eye, boxes);
    for (uint32_t i = 0; i < order.size(); ++i) {
        params.secondary_domain = i != 0;
        params.domain_index = i;
        raymarcher.record(cmd, render::volume_source(*solvers[order[i]]), viewport_hdr, viewport_depth, params,
                          i == 0 ? &profiler : nullptr, slot);
    }
}

void AppShell::record_ui_composite(VkCommandBuffer cmd, uint32_t slot, const rhi::GpuImage* offscreen,
                                   uint32_t image_index) {
    const uint32_t scope = profiler.begin_scope(cmd, slot, "UI Composite");
    VkImage image = offscreen ? offscreen->image : swapchain.images[image_index];
    VkImageView image_view = offscreen ? offscreen->view : swapchain.views[image_index];
    const uint32_t width = offscreen ? offscreen->width : swapchain.extent.width;
    const uint32_t height = offscreen ? offscreen->height : swapchain.extent.height;

    // A swapchain image is ready at the colour-output stage (the submission waits for
    // its acquire there); an offscreen target may still be read by a copy.
    const VkPipelineStageFlags2 ready_stage =
        offscreen ? VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT : VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
    rhi::image_barrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, ready_stage,
                       VK_ACCESS_2_NONE, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                       VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    const VkRenderingAttachmentInfo color = color_attachment(image_view, VK_ATTACHMENT_LOAD_OP_CLEAR, kCompositeClear);
    begin_rendering(cmd, width, height, &color, nullptr);
    if (imgui_renderer.initialized()) imgui_renderer.record(ImGui::GetDrawData(), cmd, slot);
    vkCmdEndRendering(cmd);
    if (offscreen) {
        rhi::image_barrier(cmd, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT,
                           VK_IMAGE_ASPECT_COLOR_BIT);
    } else {
        rhi::image_barrier(cmd, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                           VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, VK_ACCESS_2_NONE, VK_IMAGE_ASPECT_COLOR_BIT);
    }
    profiler.end_scope(cmd, slot, scope);
}

// ---- Submit and present ----------------------------------------------------------------------

bool AppShell::submit_frame(uint32_t slot, const rhi::GpuImage* offscreen, uint32_t image_index) {
    FrameResources& frame = frames[slot];
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &frame.cmd;
    if (offscreen == nullptr) {
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &frame.image_available;
        submit.pWaitDstStageMask = &wait_stage;
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = &render_finished[image_index];
    }
    const bool fail_on_purpose = frame_test_hooks.fail_submit_at_frame == frame_counter;
    const VkResult submitted =
        fail_on_purpose ? VK_ERROR_DEVICE_LOST : vkQueueSubmit(vk.graphics_queue, 1, &submit, frame.in_flight);
    if (submitted == VK_SUCCESS) return true;

    QH_LOG_ERROR("Frame", "Submitting frame %u failed (VkResult %d); ending the run.", frame_counter,
                 int(submitted));
    frame_submit_failed = true;
    restore_frame_fence(slot, offscreen == nullptr);
    return false;
}

void AppShell::restore_frame_fence(uint32_t slot, bool acquired_image) {
    // The fence was reset for a submission that never happened: nothing would ever
    // signal it, and the next wait on this slot would block for ever. An empty
    // submission signals it (and consumes the acquire's semaphore, which would
    // otherwise stay signalled); when even that fails, the fence is made again in
    // the signalled state.
    FrameResources& frame = frames[slot];
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo empty{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    if (acquired_image) {
        empty.waitSemaphoreCount = 1;
        empty.pWaitSemaphores = &frame.image_available;
        empty.pWaitDstStageMask = &wait_stage;
    }
    if (vkQueueSubmit(vk.graphics_queue, 1, &empty, frame.in_flight) == VK_SUCCESS) return;
    vkDestroyFence(vk.device, frame.in_flight, nullptr);
    frame.in_flight = VK_NULL_HANDLE;
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (vkCreateFence(vk.device, &info, nullptr, &frame.in_flight) != VK_SUCCESS) frame.in_flight = VK_NULL_HANDLE;
}

void AppShell::present_frame(uint32_t image_index) {
    VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &render_finished[image_index];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain.swapchain;
    present.pImageIndices = &image_index;
    const VkResult presented = vkQueuePresentKHR(vk.graphics_queue, &present);
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) swapchain_dirty = true;
}

}  // namespace qh::ui
