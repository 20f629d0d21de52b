/*
 * Loads a simulation-graph preset into the running shell. The VDB cache is ended, the graph is
 * rebuilt and laid out, set to drive the viewport, and applied to the scene. With a live device,
 * the GPU state is then cleared and the solver for the preset's kind is reset. The liquid preset
 * first gets its splash-drop scene.
 */
#include "app/sim_graph_preset_action.h"

#include "app/app_shell.h"
#include "app/shell_scene_actions.h"
#include "ui/node_layout.h"

namespace qh::ui {

namespace {

constexpr int32_t kLiquidVortexBasin = 3;

// Puts the VDB cache members back to the values a freshly constructed shell holds.
void end_vdb_cache(AppShell& s) {
    s.vdb_cache_active = false;
    s.vdb_cache_files.clear();
    s.vdb_cache_frame = -1;
    s.vdb_cache_status.clear();
}

// The liquid preset's scene: the splash-drop starter with the sources the graph
// does not own parked where that starter keeps them.
void prepare_liquid_vortex_scene(AppShell& s) {
    // The liquid scene can also be prepared on its own, so it ends the cache itself.
    end_vdb_cache(s);
    s.liquid_preset = sim::LiquidPreset::SplashDrop;
    s.solver_mode = 1;
    s.liquid_params.closed_walls = true;
    s.ocean_enabled = false;
    s.ocean_params.sea_level = 1.2f;
    s.ocean_time = 0.0f;
    s.ocean_spectrum_valid = false;
    for (SceneObject& object : s.scene.objects) {
        switch (object.kind) {
            case SceneObjectKind::SmokeEmitter: object.visible = 0; break;
            case SceneObjectKind::LiquidEmitter:
                object.visible = 0;
                object.location = kStarterEmitterLocation;
                object.scale = kStarterEmitterScale;
                break;
            case SceneObjectKind::SphereCollider: object.location = glm::vec3(0.15f, 0.0f, 1.25f); break;
            default: break;
        }
    }
}

}  // namespace

void apply_sim_graph_preset(AppShell& s, int32_t preset) {
    // Ends any cache playback before the graph replaces the scene it was loaded for.
    end_vdb_cache(s);
    s.sim_preset_index = preset;
    s.sim_graph.build_preset(preset);
    relayout_sim_graph(s.sim_graph, -1, s.fonts);
    s.sim_canvas_fit_pending = true;

    s.drive_from_sim_graph = true;
    s.ocean_enabled = false;
    s.mesh_sdf_uploaded = false;
    s.selected_sim_node = s.sim_graph.nodes.empty() ? -1 : s.sim_graph.nodes.front().id;
    s.project_name = nodes::sim_graph_preset_name(preset);

    apply_sim_graph_to_scene(s);
    s.sim_graph_status.clear();

    // Without a device only the graph and scene change; the resets below all need one.
    if (!s.vk.device) return;
    // The device must be idle before atlases and particle buffers it may still be using are
    // cleared.
    s.vk.wait_idle();
    s.pyro.atlas.clear_mesh_sdf(s.vk);
    s.liquid.atlas.clear_mesh_sdf(s.vk);
    s.particles.reset(s.vk);

    // Gas presets select solver mode 0 and reset only the gas solver.
    if (preset != kLiquidVortexBasin) {
        s.solver_mode = 0;
        s.pyro.reset(s.vk);
        return;
    }
    prepare_liquid_vortex_scene(s);
    // The liquid solver is reset only after its scene is prepared. Playback then restarts at the
    // start frame with the surface mesh marked for rebuild.
    s.vk.wait_idle();
    s.liquid.reset(s.vk, sim::LiquidPreset::SplashDrop);
    s.scene.current_frame = s.scene.start_frame;
    s.surface_mesh_dirty = true;
}

}  // namespace qh::ui
