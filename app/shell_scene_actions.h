#pragma once
// The scene builders, the scene/graph synchronisation, the domain resolution and
// the liquid starters bound to the application object's members: what the tick,
// the start-up, the capture modes and the editor panels call on a running shell.
// Each is one call into the free function of the same name, with the members it
// touches; the rules live there (scene_builders.h, graph_sync.h,
// domain_resolution.h).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/domain_resolution.h"
#include "app/graph_sync.h"
#include "app/scene_builders.h"

namespace qh::ui {

class AppShell;

// ---- The members, grouped as the free functions take them ------------------------

SimGraphSync graph_sync_of(AppShell& shell);
ShapeMeshState shape_meshes_of(AppShell& shell);
WireMeshCache wire_cache_of(AppShell& shell);
LiquidStarterTargets liquid_starter_targets_of(AppShell& shell);

// ---- Scene builders ----------------------------------------------------------------

// The scene's sources for this frame, with the timeline curve when it is enabled.
void build_sim_inputs(AppShell& shell, std::vector<sim::GpuEmitter>& emitters,
                      std::vector<sim::GpuCollider>& colliders, bool liquid,
                      std::vector<sim::GpuForceField>* force_fields, MeshSourceRequest* mesh_source,
                      sim::ParticleSettings* particles);
// The overlay lines of this frame (graph_output: this frame's evaluation, may be null).
uint32_t build_overlay_geometry(AppShell& shell, std::vector<OverlayVertex>& out,
                                const nodes::SimGraphOutput* graph_output);
uint32_t pack_gpu_lights(const AppShell& shell, std::array<render::ShaderLight, render::kMaxShaderLights>& lights,
                         const nodes::SimGraphOutput* graph_output);
glm::vec3 sun_direction(const AppShell& shell);
const io::TriangleMesh& resolve_shape_mesh(AppShell& shell, int32_t shape, const std::string& file);

// ---- Scene and graph ----------------------------------------------------------------

void rebuild_sim_graph_from_scene(AppShell& shell);
void sync_object_to_graph(AppShell& shell, const SceneObject& object);
void apply_sim_graph_to_scene(AppShell& shell);

// ---- Domain resolution and liquid starters ----------------------------------------

bool apply_domain_resolution(AppShell& shell, int32_t preset);
void apply_liquid_preset(AppShell& shell, int32_t preset);

// ---- Solver mode ---------------------------------------------------------------------

// After solver_mode changed: the scene drives the solvers again (the graph no
// longer does), VDB cache playback stops, the liquid surface is re-meshed in
// liquid mode, and the simulation graph is rebuilt from the scene.
void apply_solver_mode_change(AppShell& shell);

}  // namespace qh::ui
