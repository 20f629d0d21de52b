/*
 * Binds the scene builders, the graph synchronisation, the domain resolution and the liquid
 * starters to an AppShell. The *_of helpers group the shell's members into the bundles that the
 * free functions take: SimGraphSync, ShapeMeshState, WireMeshCache and LiquidStarterTargets. Each
 * wrapper builds its bundle anew on every call and forwards to the free function of the same name.
 * The wrappers therefore hold no state of their own, and every call sees the shell's current
 * members.
 */
#include "app/shell_scene_actions.h"

#include "app/app_shell.h"

namespace qh::ui {

// ---- The members, grouped as the free functions take them ------------------------

SimGraphSync graph_sync_of(AppShell& s) {
    // The members are listed by position, so their order has to follow the order in which
    // SimGraphSync takes them.
    return {s.scene,           s.sim_graph, s.solver_mode, s.pyro_params, s.liquid_params, s.selected_sim_node,
            s.sim_canvas_fit_pending, s.fonts};
}

ShapeMeshState shape_meshes_of(AppShell& s) {
    // Designated initialisers must follow SimGraphSync's declaration order. current_frame is taken
    // from the scene, not from a member of the shell.
    return {.shape_meshes = s.shape_meshes,
            .shape_mesh_path = s.shape_mesh_path,
            .animated_shape_mesh = s.animated_shape_mesh,
            .sampled_shape_mesh = s.sampled_shape_mesh,
            .shape_mesh_last_time = s.shape_mesh_last_time,
            .shape_mesh_animate = s.shape_mesh_animate,
            .shape_mesh_fps = s.shape_mesh_fps,
            .current_frame = s.scene.current_frame};
}

WireMeshCache wire_cache_of(AppShell& s) { return {s.wire_mesh_key, s.wire_mesh_index_count, s.wire_mesh_edges}; }

LiquidStarterTargets liquid_starter_targets_of(AppShell& s) {
    // The bundle nests a full graph_sync_of, so the liquid starters can also update the simulation
    // graph and the solver parameters.
    return {.vk = s.vk,
            .liquid = s.liquid,
            .graph = graph_sync_of(s),
            .liquid_preset = s.liquid_preset,
            .ocean_enabled = s.ocean_enabled,
            .ocean_params = s.ocean_params,
            .ocean_time = s.ocean_time,
            .ocean_spectrum_valid = s.ocean_spectrum_valid,
            .drive_from_sim_graph = s.drive_from_sim_graph,
            .project_name = s.project_name,
            .mesh_sdf_uploaded = s.mesh_sdf_uploaded,
            .surface_mesh_dirty = s.surface_mesh_dirty};
}

// ---- Scene builders ----------------------------------------------------------------

void build_sim_inputs(AppShell& s, std::vector<sim::GpuEmitter>& emitters, std::vector<sim::GpuCollider>& colliders,
                      bool liquid, std::vector<sim::GpuForceField>* force_fields, MeshSourceRequest* mesh_source,
                      sim::ParticleSettings* particles) {
    // The curve factor is computed again on each call from the scene and the shell's curve state.
    build_sim_inputs(s.scene, curve_factor(s.scene, s.curve_enabled, s.mod_curve), liquid, emitters, colliders,
                     force_fields, mesh_source, particles);
}

uint32_t build_overlay_geometry(AppShell& s, std::vector<OverlayVertex>& out,
                                const nodes::SimGraphOutput* graph_output) {
    // The inputs carry a pointer to the shell's simulation graph. graph_output is passed through
    // unchanged and may be null.
    const OverlayInputs in{s.scene, s.modal_tool, s.drive_from_sim_graph, &s.sim_graph, graph_output};
    return build_overlay_geometry(in, shape_meshes_of(s), wire_cache_of(s), out);
}

uint32_t pack_gpu_lights(const AppShell& s, std::array<render::ShaderLight, render::kMaxShaderLights>& lights,
                         const nodes::SimGraphOutput* graph_output) {
    return pack_gpu_lights(s.scene, sun_direction(s), graph_output, lights);
}

glm::vec3 sun_direction(const AppShell& s) { return sun_direction(s.sun_azimuth, s.sun_elevation); }

const io::TriangleMesh& resolve_shape_mesh(AppShell& s, int32_t shape, const std::string& file) {
    ShapeMeshState state = shape_meshes_of(s);
    return resolve_shape_mesh(state, shape, file);
}

// ---- Scene and graph ----------------------------------------------------------------

void rebuild_sim_graph_from_scene(AppShell& s) { rebuild_sim_graph_from_scene(graph_sync_of(s)); }

void sync_object_to_graph(AppShell& s, const SceneObject& object) { sync_object_to_graph(graph_sync_of(s), object); }

void apply_sim_graph_to_scene(AppShell& s) { apply_sim_graph_to_scene(graph_sync_of(s)); }

// ---- Domain resolution and liquid starters ----------------------------------------

bool apply_domain_resolution(AppShell& s, int32_t preset) {
    // A failure is reported through status_text, and the free function's result is returned
    // unchanged.
    return apply_domain_resolution(s.vk, s.pyro, s.scene, preset, s.grid_preset, s.mesh_sdf_uploaded, s.status_text);
}

void apply_liquid_preset(AppShell& s, int32_t preset) {
    s.ensure_liquid();  // a solver that cannot start is left out of the steps, as without a device
    // The solver is ensured and cache playback is ended before the preset is applied, so the
    // starter works on a live solver with no playback running.
    s.end_vdb_cache_playback();
    apply_liquid_preset(liquid_starter_targets_of(s), preset);
}

// ---- Solver mode ---------------------------------------------------------------------

void apply_solver_mode_change(AppShell& s) {
    // This flag is cleared before the rebuild, so the scene drives the solvers and the rebuilt
    // graph no longer does.
    s.drive_from_sim_graph = false;
    s.end_vdb_cache_playback();
    // Mode 1 is the liquid mode, which needs its surface re-meshed.
    if (s.solver_mode == 1) s.surface_mesh_dirty = true;
    rebuild_sim_graph_from_scene(s);
}

}  // namespace qh::ui
