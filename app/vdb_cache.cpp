// The VDB cache player: a .vdb file opened as a numbered sequence played on the
// timeline, and the per-frame load that shows the file of the current frame.
//
// Contents
//   Rules                 sequence position, the frame the tick loads, texts
//   open_vdb_cache        the sequence, a fresh one-domain scene, the first frame
//   load_vdb_cache_frame  read, CPU atlas import, GPU upload, status
//   end_vdb_cache_playback, resume_live_simulation
//
// A frame load runs on the main thread between two frames: it reads the whole file,
// rebuilds the CPU gas atlas from it and copies that into the GPU gas atlas after
// waiting for the device, so no frame in flight sees the atlas change.

#include "app/vdb_cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>

#include "app/app_shell.h"
#include "core/log.h"
#include "interchange/vdb_atlas.h"
#include "io/vdb/vdb_reader.h"
#include "io/vdb/vdb_sequence.h"

namespace qh::ui {

namespace {

constexpr const char* kTag = "VDB";

// The box the cache domain starts with, and the scene object that stands for it.
constexpr glm::vec3 kCacheDomainMin{-2.0f, -2.0f, 0.0f};
constexpr glm::vec3 kCacheDomainMax{2.0f, 2.0f, 4.0f};

std::filesystem::path weakly_canonical_or_empty(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path{} : canonical;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// ---- Rules ---------------------------------------------------------------------------

size_t vdb_sequence_position(const std::vector<std::filesystem::path>& files, const std::filesystem::path& opened) {
    const std::filesystem::path wanted = weakly_canonical_or_empty(opened);
    if (!wanted.empty()) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (weakly_canonical_or_empty(files[i]) == wanted) return i;
        }
    }
    const std::filesystem::path name = opened.filename();
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].filename() == name) return i;
    }
    return 0;
}

int32_t vdb_cache_frame_to_load(int32_t current_frame, size_t file_count, int32_t loaded_frame,
                                int32_t& failed_frame) {
    if (file_count == 0) return -1;
    const int32_t last = int32_t(std::min<size_t>(file_count, size_t(INT32_MAX))) - 1;
    const int32_t wanted = std::clamp(current_frame, 0, last);
    if (wanted != failed_frame) failed_frame = -1;
    if (wanted == loaded_frame || wanted == failed_frame) return -1;
    return wanted;
}

std::string vdb_cache_status_line(const std::filesystem::path& file, int32_t index, size_t count,
                                  uint32_t active_bricks, uint64_t active_voxels, double milliseconds) {
    return file.filename().string() + " [" + std::to_string(index + 1) + "/" + std::to_string(count) + ", " +
           std::to_string(active_bricks) + " bricks, " + std::to_string(active_voxels) + " vox, " +
           std::to_string(std::llround(milliseconds)) + " ms]";
}

std::vector<std::string> vdb_grid_lines(const io::VdbVolume& volume) {
    std::vector<std::string> lines;
    lines.reserve(volume.grids.size());
    for (const io::VdbGrid& grid : volume.grids) lines.push_back(grid.name + " [" + grid.type_name + "]");
    return lines;
}

uint64_t vdb_active_voxels(const io::VdbVolume& volume) {
    uint64_t total = 0;
    for (const io::VdbGrid& grid : volume.grids) total += grid.active_voxel_count;
    return total;
}

// ---- open_vdb_cache ---------------------------------------------------------------------

bool AppShell::open_vdb_cache(const std::filesystem::path& path) {
    // 1. The file must read before anything changes.
    io::VdbVolume first;
    std::string error;
    if (!io::read_vdb(path, first, &error)) {
        status_text = "OpenVDB load failed: " + error;
        return false;
    }
    // A file that reads but cannot be imported (no grids) fails here too, with the
    // import's own reason, while the scene and camera are still the user's.
    if (!io::vdb_volume_importable(first, &error)) {
        status_text = "VDB atlas import failed: " + error;
        return false;
    }

    // 2-4. The sequence and the opened file's place in it.
    std::vector<std::filesystem::path> files = io::scan_vdb_sequence(path);
    if (files.empty()) files.push_back(path);
    const size_t position = vdb_sequence_position(files, path);
    vdb_cache_files = std::move(files);
    vdb_cache_active = true;
    vdb_cache_frame = -1;
    vdb_cache_failed_frame = -1;

    // 5-6. Import choices start over; the grid list describes the opened file.
    vdb_import = io::VdbImportOptions{};
    vdb_grid_names = vdb_grid_lines(first);

    // 7. Every other mode ends.
    solver_mode = 0;
    drive_from_sim_graph = false;
    ocean_enabled = false;
    mesh_sdf_uploaded = false;

    // 8. One domain holds the cache.
    scene.objects.clear();
    scene.modifiers.clear();
    SceneObject domain;
    domain.id = 1;
    domain.name = "VDB Cache Domain";
    domain.kind = SceneObjectKind::SparseDomain;
    domain.location = {0.0f, 0.0f, 2.0f};
    domain.rotation = {0.0f, 0.0f, 0.0f};
    domain.scale = {4.0f, 4.0f, 4.0f};
    scene.objects.push_back(std::move(domain));
    scene.selected = 0;

    // 9. Frame n of the timeline shows file n.
    const int32_t count = int32_t(std::min<size_t>(vdb_cache_files.size(), size_t(INT32_MAX)));
    scene.start_frame = 0;
    scene.end_frame = std::max(1, count - 1);
    scene.current_frame = int32_t(position);

    // 10-11. Camera, look and names.
    camera.target = {0.0f, 0.0f, 1.55f};
    camera.distance = 5.8f;
    camera.yaw = -24.0f;
    camera.pitch = 16.0f;
    scene.shading_mode = 3;
    node_graph_shader_tab = false;
    project_name = path.filename().string();

    // 12. The gas atlases start from the default box, without a mesh source.
    drop_mesh_sdf({&pyro.atlas});
    if (vk.device != VK_NULL_HANDLE) {
        pyro.atlas.set_domain_bounds(vk, kCacheDomainMin, kCacheDomainMax);
        cpu_pyro.set_domain_bounds(kCacheDomainMin, kCacheDomainMax);
    }

    // 13. The opened frame.
    if (!load_vdb_cache_frame(scene.current_frame)) {
        vdb_cache_active = false;
        return false;
    }
    rebuild_sim_graph_from_scene();
    QH_LOG_INFO(kTag, "%s", status_text.c_str());
    return true;
}

// ---- load_vdb_cache_frame ------------------------------------------------------------------

bool AppShell::load_vdb_cache_frame(int32_t frame) {
    if (vdb_cache_files.empty()) return false;
    const int32_t last = int32_t(std::min<size_t>(vdb_cache_files.size(), size_t(INT32_MAX))) - 1;
    const int32_t index = std::clamp(frame, 0, last);
    const std::filesystem::path& file = vdb_cache_files[size_t(index)];
    ensure_cpu_pyro();  // before the clock: the first frame's time is the frame's own
    const auto started = std::chrono::steady_clock::now();

    // A failure is reported once: the tick does not come back to this index until
    // the timeline has left it.
    auto fail = [&](std::string text) {
        status_text = std::move(text);
        vdb_cache_failed_frame = index;
        if (status_text.find(file.string()) == std::string::npos) {
            QH_LOG_ERROR(kTag, "%s (%s)", status_text.c_str(), file.string().c_str());
        } else {
            QH_LOG_ERROR(kTag, "%s", status_text.c_str());
        }
        return false;
    };

    // The volume is read into a temporary so that a broken file keeps the grids of
    // the frame on screen.
    io::VdbVolume volume;
    std::string error;
    if (!io::read_vdb(file, volume, &error)) return fail("VDB read failed: " + error);
    if (!io::import_vdb_to_cpu_atlas(volume, cpu_pyro, &vdb_import, &error)) {
        return fail("VDB atlas import failed: " + error);
    }
    vdb_cache_volume = std::move(volume);
    vdb_grid_names = vdb_grid_lines(vdb_cache_volume);

    if (vk.device != VK_NULL_HANDLE) {
        vk.wait_idle();
        if (vdb_import.preserve_world_transform) {
            const glm::vec3 box_min = cpu_pyro.config.domain_min;
            const glm::vec3 box_max = cpu_pyro.config.domain_max;
            pyro.atlas.set_domain_bounds(vk, box_min, box_max);
            for (SceneObject& object : scene.objects) {
                if (object.kind != SceneObjectKind::SparseDomain) continue;
                object.location = 0.5f * (box_min + box_max);
                object.scale = glm::max(glm::vec3(0.5f), box_max - box_min);
                break;
            }
        }
        if (!cpu_pyro.upload_to_gpu_atlas(vk, pyro.atlas, pyro.velocity_ping, pyro.scalar_ping)) {
            return fail("VDB GPU atlas upload failed.");
        }
    }

    vdb_cache_load_ms = milliseconds_since(started);
    vdb_cache_frame = index;
    vdb_cache_failed_frame = -1;
    const uint32_t bricks = uint32_t(cpu_pyro.active_list.size());
    pyro_stats.active_bricks = bricks;
    vdb_cache_status = vdb_cache_status_line(file, index, vdb_cache_files.size(), bricks,
                                             vdb_active_voxels(vdb_cache_volume), vdb_cache_load_ms);
    status_text = "Loaded VDB: " + vdb_cache_status;
    return true;
}

// ---- end_vdb_cache_playback ------------------------------------------------------------

void AppShell::end_vdb_cache_playback() {
    vdb_cache_active = false;
    vdb_cache_files.clear();
    vdb_cache_frame = -1;
    vdb_cache_status.clear();
}

// ---- resume_live_simulation ------------------------------------------------------------

void AppShell::resume_live_simulation() {
    end_vdb_cache_playback();
    rebuild_sim_graph_from_scene();
    reset_requested = true;
}

}  // namespace qh::ui
