#pragma once
// What the tick builds from the editable scene every frame: the source records of
// the solvers, the frame's mesh source and particle settings, the packed lights,
// the liquid renderer's look, and the overlay lines of the viewport. The capture,
// offline and export modes use the same builders.
//
// Everything here is a free function over the scene, the simulation graph and
// plain records; nothing touches a device, so all of it is tested without one.
// The application object's members of the same names are one-line calls into
// these.
//
// Contents
//   Time and transforms   scene_time, curve_factor, object and modifier matrices, sun
//   Solver inputs         build_sim_inputs
//   Lights                pack_gpu_lights
//   Liquid look           build_frame_params (reads the application object's members)
//   Shape meshes          ShapeMeshes, resolve_shape_mesh
//   Overlay lines         wire primitives, build_overlay_geometry, build_demo_overlay
//   Volume order          volumes_far_to_near

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "app/overlay_vertex.h"
#include "io/mesh/mesh.h"
#include "nodes/sim_graph_output.h"
#include "render/liquid_render_params.h"
#include "render/shader_light.h"
#include "scene/scene.h"
#include "sim/particles/particle_settings.h"
#include "sim/solver_records.h"

namespace qh::nodes {
struct SimGraph;
struct SplineCurve;
}  // namespace qh::nodes

namespace qh::ui {

struct ModalTransformTool;

// The frame's one mesh collider or emitter; the graph's output carries the same record.
using MeshSourceRequest = nodes::MeshSource;

// ---- Time and transforms ---------------------------------------------------------

// Seconds of the scene's current frame: frame / max(1, fps).
float scene_time(const Scene& scene);

// The factor the timeline curve puts on emitter rates and force-field strengths:
// with the curve enabled, the curve at fract(max(0, t / 4)) (it repeats every
// 4 seconds), else 1.
float curve_factor(const Scene& scene, bool curve_enabled, const nodes::SplineCurve& curve);

// Smallest scale a model matrix takes per axis, so no object matrix is singular.
inline constexpr float kMinModelScale = 0.05f;

// T * Rz * Ry * Rx * S (degrees), each scale axis at least kMinModelScale.
glm::mat4 object_model_matrix(const SceneObject& object);

// A Mesh SDF Collider's transform at scene time t: it spins about Z by spin degrees
// per second on top of its own rotation. The solvers get the scale clamped like an
// object's; the overlay draws it as it stands.
glm::mat4 modifier_model_matrix(const SceneModifier& modifier, float t, bool clamp_scale);

// Elevation clamped to 5..89 degrees (the sun never sets, never stands at the
// zenith); (cos a cos e, sin a cos e, sin e), normalised.
glm::vec3 sun_direction(float azimuth_degrees, float elevation_degrees);

// ---- Solver inputs ---------------------------------------------------------------

// Empties the lists and refills them from the visible objects and enabled
// modifiers, in scene and stack order, at most kMaxSourceRecords of each kind (the
// first ones win). A null force-field list, mesh source or particle settings is
// left out. The particle settings keep every value but those the last enabled
// Secondary Particles modifier sets; their enabled flag is cleared first.
// curve is curve_factor(): it scales the emitters' density and fuel rates and the
// strength of Force Field and Kill Box objects, never that of force modifiers.
void build_sim_inputs(const Scene& scene, float curve, bool liquid, std::vector<sim::GpuEmitter>& emitters,
                      std::vector<sim::GpuCollider>& colliders, std::vector<sim::GpuForceField>* force_fields,
                      MeshSourceRequest* mesh_source, sim::ParticleSettings* particles);

// ---- Lights ------------------------------------------------------------------------

// Packs at most kMaxShaderLights lights: the graph output's enabled lights when one
// is given and it has any, else the scene's visible Directional, Point and Spot
// Lights in scene order. Entries past the count are left as they were. Returns the
// count.
uint32_t pack_gpu_lights(const Scene& scene, const glm::vec3& sun_dir, const nodes::SimGraphOutput* graph,
                         std::array<render::ShaderLight, render::kMaxShaderLights>& lights);

// ---- Liquid look -------------------------------------------------------------------

namespace detail {
inline glm::vec3 as_vec3(const glm::vec3& v) { return v; }
inline glm::vec3 as_vec3(const float (&v)[3]) { return {v[0], v[1], v[2]}; }
inline glm::vec3 as_vec3(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
}  // namespace detail

// Fills the liquid renderer's per-frame record from the application object `app`,
// which it reads by the member names the object declares (camera, scene, the
// water-look members, liquid_params, liquid, ui_style, ...), and from the five
// matrices. Returns the record.
template <class App>
render::LiquidRenderParams& build_frame_params(const App& app, render::LiquidRenderParams& p, const glm::mat4& view,
                                               const glm::mat4& proj, const glm::mat4& view_proj,
                                               const glm::mat4& inv_view_proj, const glm::mat4& inv_proj) {
    p.view = view;
    p.proj = proj;
    p.view_proj = view_proj;
    p.inv_view_proj = inv_view_proj;
    p.inv_proj = inv_proj;
    p.camera_pos = app.camera.eye_position();
    p.sun_dir = sun_direction(app.sun_azimuth, app.sun_elevation);
    p.liquid_surface = app.liquid_surface_mode;
    p.shading_mode = app.scene.shading_mode;
    p.diagnostic_view = app.diagnostic_overlay;
    p.diagnostic_palette = app.ui_style.heatmap_palette;
    p.water_absorption = app.water_absorption;
    p.ssfr_particle_scale = app.ssfr_particle_scale;
    p.foam_steps = app.foam_steps;
    p.ink_outline_px = app.ink_outline_px;
    p.whitewater_enabled = app.liquid_params.whitewater;
    p.sim_time = app.liquid.sim_time;
    p.flow_normal_strength = app.flow_normal_strength;
    p.caustics_intensity = app.caustics_intensity;
    p.refraction_strength = app.refraction_strength;
    p.toon_bands = app.toon_bands;
    p.shadow_tint_mix = app.shadow_tint_mix;
    p.voronoi_foam_scale = app.voronoi_foam_scale;
    p.shoreline_width = app.shoreline_width;
    p.deep_color = detail::as_vec3(app.deep_color);
    p.refraction_ior = app.refraction_ior;
    p.shallow_color = detail::as_vec3(app.shallow_color);
    p.specular_intensity = app.specular_intensity;
    p.shadow_hue_tint = detail::as_vec3(app.shadow_hue_tint);
    p.foam_threshold = app.foam_threshold;
    p.use_node_shaders = app.use_shader_graph;
    p.ocean_active = app.ocean_enabled && !app.drive_from_sim_graph;
    p.near_plane = app.camera.near;
    return p;
}

// ---- Shape meshes ------------------------------------------------------------------

// Shape indices of mesh sources (objects, modifiers and graph nodes).
enum ShapeMeshIndex : int32_t {
    kShapeBlade = 0,
    kShapeTorus = 1,
    kShapeIcosphere = 2,
    kShapeFile = 3,
    kShapeSlashRibbon = 4,  // procedural, animated
};

// The meshes that shape indices name, with the file behind the imported one and the
// sample of an animated shape; the application object holds one.
struct ShapeMeshes {
    std::array<io::TriangleMesh, 4> meshes{};  // blade, torus, icosphere, last static import
    std::string path;            // the file behind meshes[3] or the animated mesh
    io::AnimatedMesh animated;   // an imported animated mesh
    io::TriangleMesh sampled;    // an animated shape at last_time
    float last_time = -1.0f;     // mesh seconds of `sampled`
    bool animate = true;         // animated shapes follow the timeline (else mesh time 0)
    float fps = 24.0f;           // frames per second of an imported animated mesh
};

// The mesh of a shape at the scene frame `current_frame`: the built-in ones, the
// procedural ribbon (built once per process) or a file, sampled at the mesh time
// when animated. A file that loads neither as an animated nor as a static mesh
// keeps the previous mesh; without one the blade stands in. The reference stays
// valid until the meshes change.
const io::TriangleMesh& resolve_shape_mesh(ShapeMeshes& shapes, int32_t current_frame, int32_t shape,
                                           const std::string& file);

// ---- Overlay lines -------------------------------------------------------------------

using WireEdge = std::pair<uint32_t, uint32_t>;

// One mesh's unique edges, keyed by the mesh and its index count; the application
// object holds one for the overlay.
struct WireMeshCache {
    const io::TriangleMesh* key = nullptr;  // the mesh whose edges `edges` holds
    uint64_t index_count = 0;
    std::vector<WireEdge> edges;
};

// Every append adds whole segments (two vertices) and drops a segment that would take
// the list past kOverlayVertexCapacity.
void append_wire_segment(std::vector<OverlayVertex>& out, const glm::vec3& a, const glm::vec3& b,
                         const glm::vec4& color);
// The unit cube (+-0.5) through the matrix: 12 edges.
void append_wire_box(std::vector<OverlayVertex>& out, const glm::mat4& matrix, const glm::vec4& color);
// Three circles of radius 0.5 (XY, XZ, YZ planes) through the matrix, 28 segments each.
void append_wire_sphere(std::vector<OverlayVertex>& out, const glm::mat4& matrix, const glm::vec4& color);
// The mesh's unique undirected edges through the matrix; nothing for a mesh without
// positions or with fewer than 3 indices.
void append_mesh_wireframe(std::vector<OverlayVertex>& out, const io::TriangleMesh& mesh, const glm::mat4& matrix,
                           const glm::vec4& color, WireMeshCache& cache);

// The unique undirected edges of a triangle list, smaller index first, sorted;
// triangles naming a vertex past vertex_count are skipped.
std::vector<WireEdge> unique_mesh_edges(const std::vector<uint32_t>& indices, size_t vertex_count);

// The colour of an object's wire by kind and selection.
glm::vec4 overlay_kind_color(int32_t kind, bool selected);

// What the overlay builder reads besides the scene.
struct OverlayInputs {
    const Scene& scene;
    const ModalTransformTool& modal_tool;
    bool drive_from_sim_graph = false;
    const nodes::SimGraph* graph = nullptr;                // evaluated when driving and no output is given
    const nodes::SimGraphOutput* graph_output = nullptr;  // this frame's, may be null
};

// Refills out with the frame's overlay segments: mesh sources, every visible object
// in its kind's colour, light directions, the selected object's axes and the modal
// tool's constraint guides. Never more than kOverlayVertexCapacity vertices. Shapes
// resolve at the scene's current frame. Returns the vertex count.
uint32_t build_overlay_geometry(const OverlayInputs& in, ShapeMeshes& shapes, WireMeshCache& wire,
                                std::vector<OverlayVertex>& out);

// The demo capture's reduced overlay: sphere colliders and domains on request, and
// the graph's mesh source when it drives. Returns the vertex count.
uint32_t build_demo_overlay(const Scene& scene, bool show_sphere_colliders, bool show_domains,
                            const nodes::SimGraphOutput* driving_output, ShapeMeshes& shapes, WireMeshCache& wire,
                            std::vector<OverlayVertex>& out);

// ---- Volume order ----------------------------------------------------------------------

// Indices of the boxes (min, max corner pairs) ordered farthest first by the squared
// distance from the eye to their centres; equal distances keep their order.
std::vector<size_t> volumes_far_to_near(const glm::vec3& eye, std::span<const std::pair<glm::vec3, glm::vec3>> boxes);

}  // namespace qh::ui
