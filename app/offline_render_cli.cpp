// The --render-offline mode: a demo scene simulated for a number of blocking
// steps, its last state path-traced on the CPU into prefix.exr and prefix.png,
// and the same shot written as a Blender Cycles folder prefix_cycles.
//
// Contents
//   scene choice       liquid or gas by the exact scene name; camera per mode
//   simulation         one blocking solver step per frame
//   render and bridge  mesh or atlas read-back, the beauty render, the bridge
//   render_offline_cli the run in order, the summary or failure line
//
// Every result that decides the exit code is checked: the surface read-back, the
// GPU atlas read-back, the render (its image writes included) and the bridge
// write. A gas volume without a single active brick is refused as well: it
// renders an image of the empty backdrop, which no user asked for.
//
// SIGTERM or SIGINT stops the run after the simulation step or the rows of the
// trace in hand (exit 143 or 130, one "Interrupted by" line); the images are
// written whole or not at all.

#include "app/offline_render_cli.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_shell.h"
#include "app/camera_pose.h"
#include "app/quit_signal.h"
#include "core/log.h"
#include "interchange/cycles_bridge.h"
#include "render/atlas_readback.h"
#include "render/offline_render.h"
#include "sim/grid/cpu_sparse_atlas.h"

namespace qh::ui {

// ---- scene choice ----------------------------------------------------------------------

bool is_liquid_offline_scene(const std::string& scene) {
    return scene == "dam-mesh" || scene == "water-pbr-caustics" || scene == "ocean-wake-pbr";
}

namespace {

constexpr uint32_t kMinOfflineSide = 64;
constexpr uint32_t kMaxOfflineSide = 4096;

constexpr CameraPose kLiquidCamera{.target_z = 1.15f, .distance = 6.2f, .pitch = 22.0f, .yaw = -28.0f};
constexpr CameraPose kGasCamera{.target_z = 1.55f, .distance = 6.0f, .pitch = 16.0f, .yaw = -26.0f};

}  // namespace

// ---- render_offline_cli --------------------------------------------------------------------

int AppShell::render_offline_cli(const std::string& prefix, const std::string& scene_name, uint32_t frames,
                                 uint32_t samples, uint32_t width, uint32_t height) {
    // 1-2. Targets at the clamped size, automated start-up.
    width = std::clamp(width, kMinOfflineSide, kMaxOfflineSide);
    height = std::clamp(height, kMinOfflineSide, kMaxOfflineSide);
    viewport_request_width = width;
    viewport_request_height = height;
    // Before start-up, so that the window layer leaves SIGTERM and SIGINT to us.
    clear_quit_signal();
    install_quit_signal_handlers();
    const auto interrupted = [&](const char* what) {
        log_interrupted("OfflinePT", what);
        shutdown();
        return interrupted_exit_code();
    };
    if (!init(true, false)) {
        shutdown();
        return 1;
    }
    if (quit_signal_received()) return interrupted("the offline render stopped during start-up; nothing was written.");

    // 3-4. Mode and scene.
    const bool liquid_scene = is_liquid_offline_scene(scene_name);
    if (liquid_scene && !ensure_liquid()) {
        shutdown();
        return 1;
    }
    if (liquid_scene) {
        solver_mode = 1;
        apply_liquid_preset(scene_name == "ocean-wake-pbr" ? int32_t(sim::LiquidPreset::OceanWake)
                                                                   : int32_t(sim::LiquidPreset::DamBreak));
        for (SceneObject& object : scene.objects) {
            if (object.kind == SceneObjectKind::SphereCollider) object.visible = 0;
        }
    } else {
        solver_mode = 0;
        pyro.reset(vk);
        cpu_pyro.clear();
    }
    const bool cpu_gas = !liquid_scene && backend == 1;
    if (cpu_gas) ensure_cpu_pyro();

    // 5-6. Sources once, camera.
    std::vector<sim::GpuEmitter> emitters;
    std::vector<sim::GpuCollider> colliders;
    const std::vector<sim::GpuForceField> no_force_fields;
    build_sim_inputs(emitters, colliders, liquid_scene, nullptr, nullptr, nullptr);
    place_camera(camera, liquid_scene ? kLiquidCamera : kGasCamera);

    // 7-8. One blocking step per frame; the surface mesh with the last liquid step.
    std::string failure;
    for (uint32_t i = 0; i < frames && failure.empty(); ++i) {
        if (quit_signal_received()) {
            vk.wait_idle();
            return interrupted(("the offline render stopped at simulation step " + std::to_string(i) + " of " +
                                std::to_string(frames) + "; nothing was written.")
                                   .c_str());
        }
        if (cpu_gas) {
            cpu_pyro.step(pyro_params, emitters, colliders, no_force_fields, false);
            continue;
        }
        const bool last = i + 1 == frames;
        const bool submitted = vk.immediate_submit([&](VkCommandBuffer cmd) {
            if (liquid_scene) {
                liquid.step(vk, cmd, liquid_params, emitters, colliders, no_force_fields, nullptr, 0);
                if (last) liquid.record_surface_nets(cmd, nullptr, 0);
            } else {
                pyro.step(vk, cmd, pyro_params, emitters, colliders, no_force_fields, nullptr, 0);
            }
        });
        if (!submitted) failure = "Simulation step " + std::to_string(i) + " could not be submitted.";
    }
    vk.wait_idle();

    // 9. The request.
    // The export tab's request (look and camera), with this mode's size and samples.
    render::OfflineRenderParams request = offline_render_request();
    request.width = width;
    request.height = height;
    request.samples = samples;
    request.denoise = true;
    request.include_mesh = liquid_scene;

    // 10. The output folder; a failure here shows when the images are written.
    const std::filesystem::path output(prefix);
    if (output.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(output.parent_path(), ignored);
    }
    const std::filesystem::path bridge_folder(prefix + "_cycles");

    // 11-13. What the tracer reads, the render, the bridge.
    io::TriangleMesh mesh;
    sim::CpuSparseAtlas gpu_atlas;
    const sim::CpuSparseAtlas* atlas = nullptr;
    if (failure.empty()) {
        if (liquid_scene) {
            if (!sim::SurfaceMesher::read_back_mesh(vk, liquid.mesher, mesh, &failure) && failure.empty()) {
                failure = "SurfaceMesher generated empty mesh.";
            }
        } else if (cpu_gas) {
            // The solver is an atlas itself; the tracer only reads it.
            atlas = &cpu_pyro;
        } else if (render::extract_cpu_atlas_from_gpu(vk, pyro.atlas, pyro.velocity_ping, pyro.scalar_ping,
                                                      gpu_atlas)) {
            atlas = &gpu_atlas;
        } else {
            failure = "Reading the gas volume back from the GPU failed.";
        }
        if (atlas && atlas->active_list.empty()) {
            failure = "The gas volume is empty (no active bricks after " + std::to_string(frames) + " frames).";
        }
    }

    render::OfflineRenderResult result;
    std::filesystem::path bridge_scene;
    if (failure.empty()) {
        const io::TriangleMesh* traced_mesh = liquid_scene ? &mesh : nullptr;
        result = render::render_offline_beauty(request, atlas, traced_mesh, output, 0, quit_signal_received);
        if (result.stopped) {
            return interrupted("the offline render stopped during the path trace or its filter; nothing was written.");
        }
        if (!result.ok) failure = result.error;
        if (quit_signal_received()) {
            return interrupted("the offline render stopped after writing its images; the Cycles folder was not "
                               "written.");
        }
        // The Cycles folder is written whenever the render ran, even when its
        // images could not be.
        std::filesystem::path bridge_script;
        std::string bridge_error;
        if (!render::write_cycles_bridge(bridge_folder, request, atlas, traced_mesh, bridge_scene, bridge_script,
                                         &bridge_error) &&
            failure.empty()) {
            failure = "Cycles bridge write failed: " + bridge_error;
        }
    }

    // 14-15. One line, shutdown, exit code.
    if (failure.empty()) {
        std::printf("[Offline PT] scene=%s %ux%u %uspp | trace=%.1f ms denoise=%.1f ms noise_cut=%.1f%% | out=%s "
                    "cycles=%s\n",
                    scene_name.c_str(), width, height, samples, result.trace_ms, result.denoise_ms,
                    noise_cut_percent(result.noise_before, result.noise_after), result.png_path.c_str(),
                    bridge_scene.string().c_str());
        std::fflush(stdout);
    } else {
        QH_LOG_ERROR("OfflinePT", "Offline render failed: %s", failure.c_str());
    }
    shutdown();
    return failure.empty() ? 0 : 1;
}

}  // namespace qh::ui
