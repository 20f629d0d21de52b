// Stored choices turned into a running set-up: scene preset files (applied, saved
// and auto-saved), the four starter simulation graphs, and the settings record. The file work
// is the preset layer's (io/project/scene_preset.h).

#include <algorithm>
#include <string>
#include <utility>

#include "app/app_shell.h"
#include "app/domain_resolution.h"
#include "app/settings.h"
#include "core/log.h"
#include "io/project/scene_preset.h"
#include "ui/node_layout.h"
#include "ui/theme.h"
#include "ui/translations.h"

namespace qh::ui {

// Any name not listed here, the empty name included, gives DamBreak, so an unknown liquid preset
// loads as the dam break; liquid_preset_name writes "dam_break" back for it.
sim::LiquidPreset liquid_preset_from_name(std::string_view name) {
    if (name == "splash_drop") return sim::LiquidPreset::SplashDrop;
    if (name == "basin") return sim::LiquidPreset::Basin;
    if (name == "ocean_wake") return sim::LiquidPreset::OceanWake;
    return sim::LiquidPreset::DamBreak;
}

namespace {

// An unknown or empty name gives mode 3, the one shading_mode_name calls "rendered", so every
// preset loads with a mode from 0 to 3.
int32_t shading_mode_from_name(const std::string& name) {
    if (name == "wireframe") return 0;
    if (name == "solid") return 1;
    if (name == "stylized") return 2;
    return 3;
}

// Any mode outside 0 to 2 is written as "rendered"; for example, a mode of 7 is saved as
// "rendered" and loads back as 3.
const char* shading_mode_name(int32_t mode) {
    switch (mode) {
        case 0: return "wireframe";
        case 1: return "solid";
        case 2: return "stylized";
        default: return "rendered";
    }
}

const char* liquid_preset_name(sim::LiquidPreset preset) {
    switch (preset) {
        case sim::LiquidPreset::SplashDrop: return "splash_drop";
        case sim::LiquidPreset::Basin: return "basin";
        case sim::LiquidPreset::OceanWake: return "ocean_wake";
        default: return "dam_break";
    }
}

// Indexes 1 to 3 give the keys that load_scene_preset maps back to the same index. Any other
// index, 0 included, gives "vortex_fire", which load_scene_preset's final branch turns into preset
// 0.
const char* sim_graph_preset_file_name(int32_t index) {
    switch (index) {
        case 1: return "mesh_slash";
        case 2: return "fuel_shockwave";
        case 3: return "liquid_vortex";
        default: return "vortex_fire";
    }
}

}  // namespace

// A file that fails to read changes only status_text; the running set-up stays as it was.
bool AppShell::load_scene_preset(const std::filesystem::path& path) {
    io::ScenePreset preset;
    std::string error;
    if (!io::load_scene_preset(path, preset, &error)) {
        QH_LOG_ERROR("Preset", "%s", error.c_str());
        // The reader's message names the fault and the file; the status line shows
        // it in place of whatever an earlier action left there.
        status_text = "Preset load failed: " + error;
        return false;
    }

    // Only "cpu" selects backend 1. Any other text, the empty string included, selects 0, which
    // scene_preset_of writes back as "gpu".
    backend = preset.backend == "cpu" ? 1 : 0;
    end_vdb_cache_playback();
    drive_from_sim_graph = false;
    diagnostic_overlay = 0;
    use_shader_graph = false;
    mesh_sdf_uploaded = false;
    project_name = preset.name;
    color.view_transform = 0;
    scene.shading_mode = shading_mode_from_name(preset.shading);

    // The starting set-up: a graph preset, else a liquid starter scene, else gas.
    if (!preset.sim_graph_preset.empty()) {
        const std::string& key = preset.sim_graph_preset;
        if (key == "mesh_slash") {
            // A graph key that is not one of the three listed falls to preset 0, as an unknown key
            // does.
            apply_sim_graph_preset(1);
        } else if (key == "fuel_shockwave") {
            apply_sim_graph_preset(2);
        } else if (key == "liquid_vortex") {
            apply_sim_graph_preset(3);
            // After graph preset 3 has placed its splash drop, a named liquid preset is applied
            // over it; an empty name keeps the splash drop.
            if (!preset.liquid_preset.empty()) {
                apply_liquid_preset(static_cast<int32_t>(liquid_preset_from_name(preset.liquid_preset)));
            }
        } else {
            apply_sim_graph_preset(0);
        }
    } else if (preset.solver == "liquid") {
        // The liquid starter scene with no graph: an empty or unknown liquid_preset name gives
        // DamBreak.
        apply_liquid_preset(static_cast<int32_t>(liquid_preset_from_name(preset.liquid_preset)));
    } else {
        // The gas set-up shows smoke emitters and hides liquid emitters and sphere colliders.
        // Objects of every other kind keep their visibility.
        solver_mode = 0;
        ocean_enabled = false;
        drop_mesh_sdf({&pyro.atlas});
        for (SceneObject& object : scene.objects) {
            if (object.kind == SceneObjectKind::SmokeEmitter) object.visible = 1;
            if (object.kind == SceneObjectKind::LiquidEmitter || object.kind == SceneObjectKind::SphereCollider) {
                object.visible = 0;
            }
        }
        reset_requested = true;
    }

    // A starter scene names the project after itself; the preset's own name wins.
    project_name = preset.name;

    // The ocean needs all three conditions. A graph preset sets drive_from_sim_graph, so, for
    // example, "liquid_vortex" with enable_ocean true still runs without an ocean.
    ocean_enabled = preset.solver == "liquid" && preset.enable_ocean && !drive_from_sim_graph;
    liquid_params.whitewater = preset.enable_whitewater;
    ocean_params.wind_speed = preset.wind_speed;
    // The preset holds no foam bias, so every load sets this fixed value.
    ocean_params.foam_bias = 0.52f;
    // The spectrum is marked invalid because the wind speed above may have changed.
    ocean_spectrum_valid = false;

    pyro_params.buoyancy = preset.buoyancy;
    pyro_params.burn_rate = preset.burn_rate;
    pyro_params.heat_release = preset.heat_release;
    water_absorption = preset.absorption;
    toon_bands = preset.toon_bands;
    ink_outline_px = preset.outline_px;

    // The target height is not stored in a preset. It depends only on the solver text: 1.15 for
    // "liquid" and 1.55 otherwise.
    camera.target = preset.solver == "liquid" ? glm::vec3(0.0f, 0.0f, 1.15f) : glm::vec3(0.0f, 0.0f, 1.55f);
    camera.distance = preset.camera_distance;
    camera.yaw = preset.camera_yaw_deg;
    camera.pitch = preset.camera_pitch_deg;

    // A driving graph was already built by apply_sim_graph_preset. Otherwise the graph is rebuilt
    // from the scene as the steps above left it.
    if (!drive_from_sim_graph) rebuild_sim_graph_from_scene();

    status_text = "Loaded preset: " + preset.name;
    QH_LOG_INFO("Preset", "Applied starter scene preset '%s' (%s)", preset.name.c_str(), path.string().c_str());
    return true;
}

namespace {

// The shell's current set-up as a preset record.
io::ScenePreset scene_preset_of(const AppShell& shell, std::string name, std::string description) {
    io::ScenePreset preset;
    preset.name = std::move(name);
    preset.description = std::move(description);
    // Only solver_mode 1 is written as "liquid"; load_scene_preset treats every other solver text
    // as gas.
    preset.solver = shell.solver_mode == 1 ? "liquid" : "pyro";
    preset.backend = shell.backend == 1 ? "cpu" : "gpu";
    // The liquid preset is written even for a gas scene. load_scene_preset reads it only for a
    // liquid solver or the liquid vortex graph.
    preset.liquid_preset = liquid_preset_name(shell.liquid_preset);
    preset.sim_graph_preset = shell.drive_from_sim_graph ? sim_graph_preset_file_name(shell.sim_preset_index) : "";
    preset.shading = shading_mode_name(shell.scene.shading_mode);
    preset.enable_ocean = shell.ocean_enabled;
    preset.enable_whitewater = shell.liquid_params.whitewater;
    preset.wind_speed = shell.ocean_params.wind_speed;
    preset.buoyancy = shell.pyro_params.buoyancy;
    preset.burn_rate = shell.pyro_params.burn_rate;
    preset.heat_release = shell.pyro_params.heat_release;
    preset.absorption = shell.water_absorption;
    preset.toon_bands = shell.toon_bands;
    preset.outline_px = shell.ink_outline_px;
    preset.camera_distance = shell.camera.distance;
    preset.camera_yaw_deg = shell.camera.yaw;
    preset.camera_pitch_deg = shell.camera.pitch;
    return preset;
}

// The auto-save's file name in the settings folder, and the description that marks
// a file of that name as an auto-save (and so as one it may write over).
constexpr const char* kAutoSaveFileName = "autosave_scene.json";
constexpr const char* kAutoSaveDescription = "Auto-saved by Quellhaven";

}  // namespace

bool AppShell::save_scene_preset(const std::filesystem::path& path) {
    // The preset's name is the file stem, so "fire.json" is named "fire". Its description is not
    // kAutoSaveDescription, so a file saved here under the auto-save name is kept by the
    // auto-save.
    const io::ScenePreset preset = scene_preset_of(*this, path.stem().string(), "Exported from Quellhaven Studio");
    std::string error;
    if (!io::save_scene_preset(path, preset, &error)) {
        status_text = "Scene save failed: " + error;
        return false;
    }
    // The project shows the full file name, extension included, while the stored preset name is
    // the stem.
    project_name = path.filename().string();
    status_text = "Saved scene preset -> " + path.string();
    // A preset saved into the listed scenes folder shows in File > Starter Presets
    // at once.
    scene_presets = io::list_scene_presets();
    return true;
}

std::filesystem::path AppShell::auto_save_file() const {
    return settings_file_path().parent_path() / kAutoSaveFileName;
}

bool AppShell::auto_save_scene_if_due(double now_seconds) {
    // Values outside 0 to 60 are clamped. A value of 0, or an automated run, turns auto-save off
    // and clears the clock, so turning it on again starts a fresh interval.
    const int32_t minutes = std::clamp(settings.auto_save_minutes, 0, 60);
    if (automated || minutes == 0) {
        auto_save_clock = -1.0;
        return false;
    }
    // The interval runs from the first frame with auto-save on (or the last save).
    if (auto_save_clock < 0.0) auto_save_clock = now_seconds;
    // Example with 5 minutes: the clock starts at 100 s, so 399 s gives 299 < 300 and no save, and
    // 400 s saves and moves the clock to 400.
    if (now_seconds - auto_save_clock < 60.0 * minutes) return false;
    // The clock moves before the checks below, so a skipped or failed save waits a full interval
    // before the next try instead of retrying every frame.
    auto_save_clock = now_seconds;

    const std::filesystem::path path = auto_save_file();
    std::error_code exists_error;
    if (std::filesystem::exists(path, exists_error)) {
        io::ScenePreset earlier;
        // A file that does not read, or that carries another description, is treated as the user's
        // own and is never overwritten.
        if (!io::load_scene_preset(path, earlier, nullptr) || earlier.description != kAutoSaveDescription) {
            QH_LOG_WARN("Preset", "Auto-save skipped: %s is not an earlier auto-save and is kept as it is.",
                        path.string().c_str());
            return false;
        }
    }
    std::error_code folder_error;
    std::filesystem::create_directories(path.parent_path(), folder_error);
    std::string error;
    if (!io::save_scene_preset(path, scene_preset_of(*this, "Auto-Save", kAutoSaveDescription), &error)) {
        QH_LOG_WARN("Preset", "Auto-save failed: %s", error.c_str());
        return false;
    }
    QH_LOG_INFO("Preset", "Auto-saved the scene preset -> %s", path.string().c_str());
    return true;
}

void AppShell::apply_sim_graph_preset(int32_t preset) {
    end_vdb_cache_playback();
    sim_preset_index = preset;
    sim_graph.build_preset(preset);
    // The modifiers mirror no node of the new graph.
    for (SceneModifier& modifier : scene.modifiers) modifier.graph_node_id = 0;
    relayout_sim_graph(sim_graph, -1, fonts);
    sim_canvas.fit_pending = true;

    drive_from_sim_graph = true;
    ocean_enabled = false;
    mesh_sdf_uploaded = false;
    // The first node is selected, or -1 when the preset builds no nodes.
    selected_sim_node = sim_graph.nodes.empty() ? -1 : sim_graph.nodes.front().id;
    project_name = nodes::sim_graph_preset_name(preset);

    apply_sim_graph_to_scene();
    sim_graph_status.clear();

    // Without a device, the scene and parameters still change, but every GPU reset below is
    // skipped.
    const bool device = vk.device != VK_NULL_HANDLE;
    drop_mesh_sdf({&pyro.atlas, &liquid.atlas});
    if (device) particles.reset(vk);
    // Every preset except 3 is a gas set-up: solver 0, with the gas solver reset when there is a
    // device.
    if (preset != 3) {
        solver_mode = 0;
        if (device) pyro.reset(vk);
        return;
    }

    // The liquid vortex basin: a splash drop into a closed tank.
    end_vdb_cache_playback();
    liquid_preset = sim::LiquidPreset::SplashDrop;
    solver_mode = 1;
    liquid_params.closed_walls = true;
    ocean_enabled = false;
    ocean_params.sea_level = 1.2f;
    ocean_time = 0.0f;
    ocean_spectrum_valid = false;
    // The objects stand as the "Splash Drop" starter places them.
    apply_liquid_starter_to_scene(scene, static_cast<int32_t>(sim::LiquidPreset::SplashDrop));
    // The liquid solver is reset only when it can be created, and only after the device is idle.
    if (device && ensure_liquid()) {
        vk.wait_idle();
        liquid.reset(vk, sim::LiquidPreset::SplashDrop);
    }
    scene.current_frame = scene.start_frame;
    surface_mesh_dirty = true;
}

void AppShell::apply_settings(bool apply_defaults) {
    set_language(settings.language);
    copy_style_block(ui_style, settings);
    apply_theme(ui_style);
    show_grid = settings.show_grid;
    show_gizmos = settings.show_gizmos;
    show_hud = settings.show_hud;
    // The swapchain is flagged only when vsync changes, so an unchanged setting leaves it alone.
    if (settings.vsync != vsync) {
        vsync = settings.vsync;
        swapchain_dirty = true;
    }
    apply_cpu_worker_count();
    // The per-scene defaults replace the current scene's values only when the caller asks. Shading
    // and view transform are clamped to 0 to 3.
    if (apply_defaults) {
        scene.shading_mode = std::clamp(settings.default_shading_mode, 0, 3);
        color.view_transform = std::clamp(settings.default_view_transform, 0, 3);
        backend = settings.default_backend;
    }
    // An automated run applies the settings but never writes them to disk.
    if (!automated) settings.save(settings_file_path());
}

}  // namespace qh::ui
