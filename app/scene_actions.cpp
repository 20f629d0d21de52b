// The domain, solver-mode and starter-scene actions of the application object: what
// the Properties tabs, the node editor, the presets, start-up and the capture modes
// call to change the main domain's grid, the solver mode or to start a liquid
// starter scene, and drop_mesh_sdf, the step these and the project, preset and
// cache actions share. The rules without a device are domain_resolution.h's.

#include <algorithm>
#include <string>

#include "app/app_shell.h"
#include "app/domain_resolution.h"

namespace qh::ui {

bool AppShell::apply_domain_resolution(int32_t preset) {
    grid_preset = clamp_grid_preset(preset);
    if (!vk.device) return false;
    if (!resize_gas_domain(vk, pyro, grid_preset)) {
        status_text = kDomainResizeFailedStatus;
        return false;
    }
    resize_cpu_gas_domain(cpu_pyro, grid_preset, cpu_worker_request());
    if (SceneObject* domain = scene.find_domain()) domain->grid_resolution = grid_preset;
    mesh_sdf_uploaded = false;
    status_text = domain_resized_status(grid_preset);
    return true;
}

void AppShell::apply_liquid_preset(int32_t preset) {
    ensure_liquid();  // a solver that cannot start is left out of the steps, as without a device
    end_vdb_cache_playback();

    liquid_preset = static_cast<sim::LiquidPreset>(preset);
    solver_mode = 1;
    liquid_params.closed_walls = true;

    ocean_enabled = preset == static_cast<int32_t>(sim::LiquidPreset::OceanWake) && !drive_from_sim_graph;
    ocean_params.sea_level = kStarterSeaLevel;
    ocean_time = 0.0f;
    ocean_spectrum_valid = false;

    if (!drive_from_sim_graph) {
        const auto named = static_cast<sim::LiquidPreset>(std::clamp(preset, 0, sim::kLiquidPresetCount - 1));
        project_name = std::string(sim::liquid_preset_display_name(named));
    }

    apply_liquid_starter_to_scene(scene, preset);

    if (!drive_from_sim_graph) drop_mesh_sdf({&liquid.atlas});
    if (vk.device) {
        vk.wait_idle();
        liquid.reset(vk, static_cast<sim::LiquidPreset>(preset));
    }
    scene.current_frame = scene.start_frame;
    surface_mesh_dirty = true;

    if (!drive_from_sim_graph) rebuild_sim_graph_from_scene();
}

void AppShell::drop_mesh_sdf(std::initializer_list<sim::BrickAtlas*> atlases) {
    mesh_sdf_uploaded = false;
    if (!vk.device) return;
    vk.wait_idle();
    for (sim::BrickAtlas* atlas : atlases) atlas->clear_mesh_sdf(vk);
}

void AppShell::apply_solver_mode_change() {
    // A gas graph that drove the scene set the domain's side walls for its smoke (the
    // starter graphs leave them open, so smoke leaves the box). Water run in that box
    // pours out through the open sides: the liquid starts in a closed tank, as every
    // liquid starter and a new session give it.
    bool graph_drove_gas = drive_from_sim_graph;
    for (const nodes::SimNode& node : sim_graph.nodes) {
        if (node.type == nodes::SimNodeType::LiquidFlipSolver) graph_drove_gas = false;
    }
    if (solver_mode == 1 && graph_drove_gas) liquid_params.closed_walls = true;
    drive_from_sim_graph = false;
    end_vdb_cache_playback();
    if (solver_mode == 1) surface_mesh_dirty = true;
    rebuild_sim_graph_from_scene();
}

}  // namespace qh::ui
