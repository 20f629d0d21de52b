// The interactive run loop and the window's events; the two smoke runs use the
// same loop and end after a fixed number of frames with a summary.
//
// Contents
//   Loop helpers      liquid smoke schedule, swapchain rebuild, viewport targets
//   run               start-up, frames, summary, shutdown
//   handle_event      one window event

#include <imgui.h>

#include <cmath>

#include "app/app_shell.h"
#include "app/frame_timing.h"
#include "app/quit_signal.h"
#include "core/clock.h"
#include "core/log.h"
#include "render/liquid_renderer.h"
#include "rhi/window.h"
#include "ui/imgui_platform.h"

namespace qh::ui {
namespace {

constexpr uint32_t kIdleSleepMs = 16;            // minimised window, failed rebuilds
constexpr double kResizeSettleSeconds = 0.08;    // a dragged viewport size must hold this long
constexpr double kMiB = 1048576.0;

double percent_of_grid(uint32_t active_bricks, uint32_t grid_cells) {
    return double(active_bricks) * 100.0 / double(grid_cells > 0 ? grid_cells : 1u);
}

}  // namespace

// ---- Loop helpers ------------------------------------------------------------------

void AppShell::apply_liquid_smoke_schedule() {
    // Ten frames each of the rendered mesh, the stylized mesh and the stylized
    // screen-space fluid, so one run exercises every liquid drawing path.
    if (frame_counter < 10) {
        scene.shading_mode = render::kShadingRendered;
        liquid_surface_mode = render::kLiquidSurfaceMesh;
    } else if (frame_counter < 20) {
        scene.shading_mode = render::kShadingStylized;
        liquid_surface_mode = render::kLiquidSurfaceMesh;
    } else {
        scene.shading_mode = render::kShadingStylized;
        liquid_surface_mode = render::kLiquidSurfaceScreenSpace;
    }
}

bool AppShell::rebuild_swapchain(int width, int height) {
    vk.wait_idle();
    if (!swapchain.recreate(vk, width, height, vsync)) return false;
    // The present of image i waits on render_finished[i]: one semaphore per image.
    for (VkSemaphore semaphore : render_finished) {
        if (semaphore != VK_NULL_HANDLE) vkDestroySemaphore(vk.device, semaphore, nullptr);
    }
    render_finished.assign(swapchain.images.size(), VK_NULL_HANDLE);
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (VkSemaphore& semaphore : render_finished) {
        if (vkCreateSemaphore(vk.device, &info, nullptr, &semaphore) != VK_SUCCESS) {
            semaphore = VK_NULL_HANDLE;
            return false;
        }
    }
    // The UI renderer keeps one buffer set per frame slot, not per swapchain image,
    // so a new image count needs nothing of it.
    swapchain_dirty = false;
    return true;
}

bool AppShell::viewport_targets_ready(double now) {
    if (viewport_width == viewport_request_width && viewport_height == viewport_request_height) return true;
    // While the user drags the viewport's size, the old targets are used until the
    // requested size has held still (or the button is released): no rebuild per
    // mouse move. Only when old targets exist to draw into.
    if (!automated && viewport_width > 0 && imgui_context != nullptr && ImGui::GetIO().MouseDown[0] &&
        now - viewport_request_time < kResizeSettleSeconds) {
        return true;
    }
    return create_viewport_targets(viewport_request_width, viewport_request_height);
}

void AppShell::log_smoke_summary(bool liquid_run) {
    vk.wait_idle();
    const double usage_mib = double(vram_usage) / kMiB;
    const double budget_mib = double(vram_budget) / kMiB;
    if (liquid_run) {
        const sim::LiquidStats stats = liquid.read_stats_immediate(vk);
        QH_LOG_INFO("SmokeLiquid",
                    "Completed %u frames (Mesh + SSFR). Last CPU=%.3f ms, Bricks=%u/%u (%.1f%%), Particles=%u, "
                    "Whitewater=%u, MeshTris=%u, VRAM=%.2f / %.2f MB",
                    frame_counter, last_cpu_ms, stats.active_bricks, stats.max_bricks,
                    percent_of_grid(stats.active_bricks, stats.grid_cells), stats.particles,
                    stats.whitewater_particles, stats.mesh_triangles, usage_mib, budget_mib);
    } else {
        const sim::PyroStats stats = pyro.atlas.read_stats_immediate(vk);
        QH_LOG_INFO("SmokeGUI",
                    "Completed %u frames. Last CPU frame=%.3f ms, Active Bricks=%u/%u (%.1f%%), VRAM=%.2f / %.2f MB",
                    frame_counter, last_cpu_ms, stats.active_bricks, stats.max_bricks,
                    percent_of_grid(stats.active_bricks, stats.grid_cells), usage_mib, budget_mib);
    }
    for (const rhi::GpuTiming& timing : gpu_timings) {
        QH_LOG_INFO("SmokeTest", "  GPU Pass %-18s : %.4f ms", timing.name.c_str(), timing.ms);
    }
}

// ---- run ---------------------------------------------------------------------------

int AppShell::run(bool automated_run, bool liquid_run) {
    // Before start-up, so that a SIGTERM during a long start-up still ends the run
    // cleanly at its first frame.
    clear_quit_signal();
    install_quit_signal_handlers();
    if (!init(automated_run, liquid_run)) {
        shutdown();
        return 1;
    }

    int exit_code = 0;
    last_frame_time = elapsed_seconds();
    bool keep_running = true;
    while (keep_running) {
        if (liquid_run) apply_liquid_smoke_schedule();

        WindowEvent event;
        while (poll_window_event(&event)) handle_event(event, keep_running);
        if (quit_signal_received()) keep_running = false;  // as if the window were closed (interactive)
        if (!keep_running) break;

        const double frame_start = elapsed_seconds();
        const double dt = clamp_frame_seconds(frame_start - last_frame_time);
        last_frame_time = frame_start;

        if (scene.playing) {
            TimelineState timeline{playback_accumulator, scene.current_frame};
            const TimelineAdvance advance =
                advance_timeline(timeline, dt, scene.fps, scene.start_frame, scene.end_frame);
            playback_accumulator = timeline.accumulator;
            scene.current_frame = timeline.current_frame;
            if (advance.wrapped) reset_requested = true;
        }

        int width = 0;
        int height = 0;
        window_pixel_size(window, &width, &height);
        if (width <= 0 || height <= 0) {
            sleep_milliseconds(kIdleSleepMs);
            continue;
        }
        if (swapchain_dirty || uint32_t(width) != swapchain.extent.width ||
            uint32_t(height) != swapchain.extent.height) {
            if (!rebuild_swapchain(width, height)) {
                sleep_milliseconds(kIdleSleepMs);
                continue;
            }
        }
        if (!viewport_targets_ready(frame_start)) {
            sleep_milliseconds(kIdleSleepMs);
            continue;
        }

        tick(frame_counter & 1u, nullptr);
        if (frame_submit_failed) {
            exit_code = 1;
            break;
        }
        save_layout_file(false);

        last_cpu_ms = (elapsed_seconds() - frame_start) * 1000.0;
        auto_save_scene_if_due(frame_start);
        if (!automated) {
            const uint32_t sleep_ms = frame_cap_sleep_ms(settings.fps_cap, last_cpu_ms / 1000.0);
            if (sleep_ms > 0) sleep_milliseconds(sleep_ms);
        }
        const FrameStats stats =
            next_frame_stats(FrameStats{fps_smoothed, frame_ms_smoothed}, dt, last_cpu_ms, frame_counter);
        fps_smoothed = stats.fps;
        frame_ms_smoothed = stats.frame_ms;
        ++frame_counter;
        // What a user waits for after start-up; a run ended from outside can wait
        // for this line instead of guessing how long the first frame takes.
        if (frame_counter == 1) QH_LOG_INFO("App", "First frame in %.0f ms.", last_cpu_ms);
        if (automated && frame_counter >= kSmokeRunFrames) break;
    }

    // The summary also follows a run that a quit event ended early, with the frames
    // run so far; a failed frame has logged its own ERROR instead. A smoke run that
    // a signal ended says so and exits 130 or 143; an interactive one ends as if its
    // window were closed.
    if (automated && exit_code == 0) log_smoke_summary(liquid_run);
    if (automated && exit_code == 0 && quit_signal_received() && frame_counter < kSmokeRunFrames) {
        log_interrupted(liquid_run ? "SmokeLiquid" : "SmokeGUI",
                        ("the smoke run stopped after " + std::to_string(frame_counter) + " of " +
                         std::to_string(kSmokeRunFrames) + " frames.")
                            .c_str());
        exit_code = interrupted_exit_code();
    }
    shutdown();
    return exit_code;
}

// ---- handle_event --------------------------------------------------------------------

void AppShell::handle_event(const WindowEvent& event, bool& keep_running) {
    if (imgui_context != nullptr) platform_process_event(event.raw);

    const bool main_window = window != nullptr && event.window_id == window_id(window);
    switch (event.kind) {
        case WindowEventKind::Quit:
            keep_running = false;
            return;
        case WindowEventKind::CloseRequested:
            if (main_window) keep_running = false;
            return;
        case WindowEventKind::FocusLost:
            if (main_window) {
                window_focused = false;
                if (settings.auto_pause_unfocused) scene.playing = 0;
            }
            return;
        case WindowEventKind::FocusGained:
            if (main_window) window_focused = true;  // playback stays as the user left it
            return;
        default:
            // SDL2 has no pinch gesture event; trackpad zoom arrives as mouse wheel.
            return;
    }
}

}  // namespace qh::ui
