// The scene builders of scene_builders.h bound to the application object's members:
// the tick, the capture and export modes call these with the members the free
// functions take.

#include "app/app_shell.h"
#include "app/scene_builders.h"

namespace qh::ui {

void AppShell::build_sim_inputs(std::vector<sim::GpuEmitter>& emitters, std::vector<sim::GpuCollider>& colliders,
                                bool liquid, std::vector<sim::GpuForceField>* force_fields,
                                MeshSourceRequest* mesh_source, sim::ParticleSettings* particles) const {
    ui::build_sim_inputs(scene, curve_factor(scene, curve_enabled, mod_curve), liquid, emitters, colliders,
                         force_fields, mesh_source, particles);
}

uint32_t AppShell::build_overlay_geometry(std::vector<OverlayVertex>& out,
                                          const nodes::SimGraphOutput* graph_output) {
    const OverlayInputs in{scene, modal_tool, drive_from_sim_graph, &sim_graph, graph_output};
    return ui::build_overlay_geometry(in, shapes, wire_cache, out);
}

uint32_t AppShell::pack_gpu_lights(std::array<render::ShaderLight, render::kMaxShaderLights>& lights,
                                   const nodes::SimGraphOutput* graph_output) const {
    return ui::pack_gpu_lights(scene, sun_direction(), graph_output, lights);
}

glm::vec3 AppShell::sun_direction() const { return ui::sun_direction(sun_azimuth, sun_elevation); }

const io::TriangleMesh& AppShell::resolve_shape_mesh(int32_t shape, const std::string& file) {
    return ui::resolve_shape_mesh(shapes, scene.current_frame, shape, file);
}

}  // namespace qh::ui
