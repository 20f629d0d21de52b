// The exports of the "Export & Output" tab: the live volume as OpenVDB, the liquid
// surface as OBJ, GLB and Alembic, the viewport images, the offline beauty render
// and the Blender bridge.
// Every export runs on the main thread, waits for the device to be idle first and
// reports its outcome only through status_text.
//
// Contents
//   naming and conversions   output folder, frame file names, AOV bytes, status lines
//   dispatch                 run_export_request, run_parked_export
//   volume and mesh          export_frame_vdb, export_liquid_surface_mesh
//   viewport images          export_viewport_images
//   offline render           offline_render_request, render_offline_beauty_frame,
//                            export_cycles_bridge_folder

#include "app/export_actions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/app_shell.h"
#include "app/viewport_readback.h"
#include "core/log.h"
#include "interchange/cycles_bridge.h"
#include "interchange/vdb_gpu_atlas.h"
#include "io/mesh/alembic_ogawa.h"
#include "io/image/exr_writer.h"
#include "io/mesh/glb_writer.h"
#include "io/codec/half_float.h"
#include "io/mesh/mesh_loader.h"
#include "io/mesh/obj.h"
#include "io/image/png_writer.h"
#include "render/atlas_readback.h"
#include "render/offline_render.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/liquid/surface_mesher.h"

namespace qh::ui {

// ---- naming and conversions ------------------------------------------------------------

const char* export_request_name(ExportRequest request) {
    switch (request) {
        case ExportRequest::none: return "none";
        case ExportRequest::volume_vdb: return "volume_vdb";
        case ExportRequest::vfx_flipbook: return "vfx_flipbook";
        case ExportRequest::surface_mesh: return "surface_mesh";
        case ExportRequest::viewport_images: return "viewport_images";
        case ExportRequest::offline_beauty: return "offline_beauty";
        case ExportRequest::cycles_bridge: return "cycles_bridge";
    }
    return "unknown";
}

std::filesystem::path export_output_folder(const char* field, size_t capacity) {
    const size_t length = field ? strnlen(field, capacity) : 0;
    if (length == 0) return std::filesystem::path(kDefaultExportFolder);
    return std::filesystem::path(std::string(field, length));
}

std::string frame_file_name(std::string_view stem, int32_t frame, std::string_view extension) {
    std::string name(stem);
    name += std::to_string(frame);
    name += extension;
    return name;
}

uint8_t aov_component_byte(float value) {
    // The comparison form sends NaN to 0, where a clamp would pass it on.
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(scaled);
}

void aov_halves_to_bytes(const uint16_t* halves, size_t count, uint8_t* bytes) {
    for (size_t i = 0; i < count; ++i) bytes[i] = aov_component_byte(io::half_to_float(halves[i]));
}

double noise_cut_percent(float noise_before, float noise_after) {
    if (!(noise_before > 1e-8f) || !std::isfinite(noise_after)) return 0.0;
    return (1.0 - double(noise_after) / double(noise_before)) * 100.0;
}

namespace {

// Whole milliseconds and percent, cut towards zero as the status line shows them.
std::string whole(double value) {
    if (!std::isfinite(value)) return "0";
    return std::to_string(static_cast<long long>(value));
}

}  // namespace

std::string beauty_render_status(const render::OfflineRenderResult& result) {
    return "Beauty PT (" + whole(result.trace_ms) + " ms, Denoise " + whole(result.denoise_ms) + " ms, Noise -" +
           whole(noise_cut_percent(result.noise_before, result.noise_after)) + "%) -> " + result.png_path;
}

// ---- dispatch ------------------------------------------------------------------------------

std::filesystem::path AppShell::export_output_folder() const {
    return ui::export_output_folder(export_dir, sizeof(export_dir));
}

bool AppShell::run_export_request(ExportRequest request) {
    const auto started = std::chrono::steady_clock::now();
    bool written = false;
    switch (request) {
        case ExportRequest::none: return false;
        case ExportRequest::volume_vdb: written = export_frame_vdb(); break;
        case ExportRequest::vfx_flipbook: written = export_vfx_aov_flipbook_sequence(export_output_folder()); break;
        case ExportRequest::surface_mesh: written = export_liquid_surface_mesh(); break;
        case ExportRequest::viewport_images: written = export_viewport_images(); break;
        case ExportRequest::offline_beauty: written = render_offline_beauty_frame(); break;
        case ExportRequest::cycles_bridge: written = export_cycles_bridge_folder(); break;
    }
    last_export_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    QH_LOG_INFO("Export", "%s %s in %.1f ms: %s", export_request_name(request), written ? "done" : "failed",
                last_export_ms, status_text.c_str());
    return written;
}

bool AppShell::run_parked_export() {
    if (pending_export == ExportRequest::none) return false;
    const ExportRequest request = pending_export;
    pending_export = ExportRequest::none;
    run_export_request(request);
    return true;
}

// ---- volume and mesh ---------------------------------------------------------------------

namespace {

// The liquid surface as a mesh. The frame loop meshes the liquid only while the
// viewport draws the surface-nets mesh: with the screen-space surface (or a liquid
// that moved since its last meshing) the mesher's buffers are empty or stale, so
// the export meshes the current level set itself first. A read-back that finds no
// triangle reports it, whatever message the mesher left.
bool read_liquid_surface(AppShell& shell, io::TriangleMesh& mesh, std::string& error) {
    if (shell.vk.device == VK_NULL_HANDLE) {
        error = "no Vulkan device";
        return false;
    }
    shell.vk.wait_idle();
    const bool mesh_shown = shell.liquid_surface_mode == render::kLiquidSurfaceMesh;
    if (!mesh_shown || shell.surface_mesh_dirty) {
        // Slot 0 like every one-off pass: the device is idle, no frame can read it.
        if (!shell.vk.immediate_submit([&](VkCommandBuffer cmd) { shell.liquid.record_surface_nets(cmd, nullptr, 0); })) {
            error = "the surface meshing could not be submitted.";
            return false;
        }
        if (mesh_shown) shell.surface_mesh_dirty = false;
    }
    if (sim::SurfaceMesher::read_back_mesh(shell.vk, shell.liquid.mesher, mesh, &error)) return true;
    if (error.empty()) error = "SurfaceMesher generated empty mesh.";
    return false;
}

}  // namespace

bool AppShell::export_frame_vdb() {
    return export_volume_vdb(export_output_folder() / frame_file_name("quellhaven_frame_", scene.current_frame, ".vdb"));
}

bool AppShell::export_liquid_surface_mesh() {
    io::TriangleMesh mesh;
    std::string error;
    if (!read_liquid_surface(*this, mesh, error)) {
        status_text = "Surface readback failed: " + error;
        return false;
    }
    const std::filesystem::path base =
        export_output_folder() / frame_file_name("liquid_frame_", scene.current_frame, "");
    // Each format only after the one before it was written.
    const bool written = io::write_obj(std::filesystem::path(base.string() + ".obj"), mesh, &error) &&
                         io::write_glb(std::filesystem::path(base.string() + ".glb"), mesh, &error) &&
                         io::write_alembic_ogawa(std::filesystem::path(base.string() + ".abc"), mesh, &error);
    if (!written) {
        status_text = "Mesh export failed: " + error;
        return false;
    }
    status_text = "Saved OBJ, GLB, and ABC (" + std::to_string(mesh.indices.size() / 3) + " tris)";
    return true;
}

// ---- viewport images -----------------------------------------------------------------------

bool AppShell::start_viewport_readback(ViewportReadback& readback, const std::string& failure,
                                       const std::string& no_buffers_reason) {
    if (vk.device == VK_NULL_HANDLE || viewport_width == 0 || viewport_height == 0) {
        status_text = failure + "viewport not initialized.";
        return false;
    }
    vk.wait_idle();
    if (!create_viewport_readback(vk, viewport_width, viewport_height, readback)) {
        status_text = failure + no_buffers_reason;
        return false;
    }
    return true;
}

bool AppShell::export_viewport_images() {
    ViewportReadback readback;
    if (!start_viewport_readback(readback, "Image export failed: ", "host readback buffer allocation failed.")) {
        return false;
    }
    const uint32_t w = readback.width;
    const uint32_t h = readback.height;
    // The HDR colour goes back to where its owner left it; 0 is where creation puts it.
    const VkImageLayout hdr_layout =
        viewport_hdr.layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_GENERAL : viewport_hdr.layout;
    const bool copied = vk.immediate_submit([&](VkCommandBuffer cmd) {
        record_display_copy(cmd, viewport_ldr, readback);
        record_hdr_copy(cmd, viewport_hdr, viewport_hdr.layout, hdr_layout, readback);
    });
    viewport_hdr.layout = hdr_layout;

    std::string error = "the image copy could not be submitted.";
    bool written = false;
    const std::filesystem::path base =
        export_output_folder() / frame_file_name("render_frame_", scene.current_frame, "");
    const std::filesystem::path png(base.string() + ".png");
    const std::filesystem::path exr(base.string() + ".exr");
    if (copied) {
        const uint8_t* display = display_bytes(vk, readback);
        const uint16_t* halves = hdr_halves(vk, readback);
        std::vector<float> hdr(size_t(w) * h * 4);
        for (size_t i = 0; i < hdr.size(); ++i) hdr[i] = io::half_to_float(halves[i]);
        std::error_code ignored;  // a folder that cannot be made shows as the PNG's failure
        std::filesystem::create_directories(export_output_folder(), ignored);
        written = io::write_png_rgba8(png, w, h, display, &error) &&
                  io::write_exr_rgba_half(exr, w, h, hdr.data(), &error);
    }
    destroy_viewport_readback(vk, readback);
    if (!written) {
        status_text = "Image export failed: " + error;
        return false;
    }
    status_text = "Saved " + base.string() + ".png and .exr";
    return true;
}

// ---- offline render --------------------------------------------------------------------------

render::OfflineRenderParams AppShell::offline_render_request() const {
    render::OfflineRenderParams request;
    request.width = std::max(viewport_width, 320u);
    request.height = std::max(viewport_height, 180u);
    request.samples = uint32_t(std::max(offline_spp, 0));
    request.denoise = offline_denoise;
    request.include_mesh = solver_mode == 1;
    request.volume_density = volume_extinction;
    request.fire_emission = fire_emission;
    request.ior = refraction_ior;
    request.water_absorption = water_absorption;
    request.camera_pos = camera.eye_position();
    request.camera_target = camera.target;
    request.fov_deg = camera.fov;
    request.deep_color = deep_color;
    request.shallow_color = shallow_color;
    request.color = color;
    return request;
}

namespace {

// What the two offline buttons trace: the liquid surface, or the gas volume (the
// CPU solver's own atlas with the CPU backend, else the GPU atlas read back into
// `scratch`). False with the message for the user.
struct OfflineScene {
    io::TriangleMesh mesh;
    sim::CpuSparseAtlas scratch;
    const sim::CpuSparseAtlas* atlas = nullptr;
    const io::TriangleMesh* traced_mesh = nullptr;
};

enum class OfflineSceneFailure { none, mesh, volume };

OfflineSceneFailure gather_offline_scene(AppShell& shell, OfflineScene& scene, std::string& error) {
    if (shell.solver_mode == 1) {
        if (!read_liquid_surface(shell, scene.mesh, error)) return OfflineSceneFailure::mesh;
        scene.traced_mesh = &scene.mesh;
        return OfflineSceneFailure::none;
    }
    if (shell.backend == 1) {
        scene.atlas = &shell.cpu_pyro;
        return OfflineSceneFailure::none;
    }
    if (shell.vk.device != VK_NULL_HANDLE) {
        shell.vk.wait_idle();
        if (render::extract_cpu_atlas_from_gpu(shell.vk, shell.pyro.atlas, shell.pyro.velocity_ping,
                                               shell.pyro.scalar_ping, scene.scratch)) {
            scene.atlas = &scene.scratch;
            return OfflineSceneFailure::none;
        }
    }
    error = "GPU volume readback failed.";
    return OfflineSceneFailure::volume;
}

}  // namespace

bool AppShell::render_offline_beauty_frame() {
    const std::filesystem::path folder = export_output_folder();
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        status_text = "Offline render failed creating directory: " + made.message();
        return false;
    }
    if (vk.device != VK_NULL_HANDLE) vk.wait_idle();
    const render::OfflineRenderParams request = offline_render_request();

    OfflineScene traced;
    std::string error;
    switch (gather_offline_scene(*this, traced, error)) {
        case OfflineSceneFailure::mesh:
            status_text = "Offline render mesh readback failed: " + error;
            return false;
        case OfflineSceneFailure::volume:
            status_text = "Offline render GPU volume readback failed.";
            return false;
        case OfflineSceneFailure::none:
            break;
    }
    const std::filesystem::path prefix = folder / frame_file_name("beauty_frame_", scene.current_frame, "");
    const render::OfflineRenderResult result =
        render::render_offline_beauty(request, traced.atlas, traced.traced_mesh, prefix);
    if (!result.ok) {
        status_text = "Offline render failed: " + result.error;
        return false;
    }
    status_text = beauty_render_status(result);
    return true;
}

bool AppShell::export_cycles_bridge_folder() {
    if (vk.device != VK_NULL_HANDLE) vk.wait_idle();
    const render::OfflineRenderParams request = offline_render_request();
    // A failed read-back is reported, never written as an empty or stale volume.
    OfflineScene traced;
    std::string error;
    if (gather_offline_scene(*this, traced, error) != OfflineSceneFailure::none) {
        status_text = "Cycles export failed: " + error;
        return false;
    }
    std::filesystem::path scene_path;
    std::filesystem::path script_path;
    if (!render::write_cycles_bridge(export_output_folder() / kCyclesExportFolder, request, traced.atlas,
                                     traced.traced_mesh, scene_path, script_path, &error)) {
        status_text = "Cycles export failed: " + error;
        return false;
    }
    status_text = "Exported Cycles XML & OIDN script -> " + script_path.string();
    return true;
}

}  // namespace qh::ui
