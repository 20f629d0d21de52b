/*
 * Turns the scene's objects and modifiers into solver inputs, shader lights and the viewport's
 * overlay line list. build_sim_inputs clears its outputs, walks visible objects and then enabled
 * modifiers, caps each record vector at sim::kMaxSourceRecords, and lets the first mesh object or
 * mesh-SDF modifier claim the single mesh source. pack_gpu_lights takes lights from a graph output
 * whenever it has any entries, and from the scene's light objects only otherwise.
 * resolve_shape_mesh keeps its state in ShapeMeshes (the sampled animated mesh, its time, the
 * loaded file path), and the overlay builders share it together with WireMeshCache, which holds
 * the unique edges of the last mesh drawn. Every overlay builder clears its output first and then
 * appends segments until kOverlayVertexCapacity is reached.
 */
#include "app/scene_builders.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "io/mesh/mesh_loader.h"
#include "io/mesh/primitives.h"
#include "nodes/sim_graph.h"
#include "nodes/spline_curve.h"
#include "scene/modal_transform_tool.h"

namespace qh::ui {

namespace {

// Degrees-to-radians factor: 90 * kDegrees gives pi/2.
constexpr float kDegrees = std::numbers::pi_v<float> / 180.0f;

// "x > lo ? x : lo", so a NaN falls to the bound instead of through it.
float at_least(float x, float lo) { return x > lo ? x : lo; }

// Applies the NaN-safe floor to each component on its own, so a NaN component becomes lo while the
// others keep their values.
glm::vec3 at_least(const glm::vec3& v, float lo) { return {at_least(v.x, lo), at_least(v.y, lo), at_least(v.z, lo)}; }

// The floor runs first and the cap second, so a NaN lands on lo: clamp_finite(NaN, 5, 89) is 5,
// clamp_finite(120, 5, 89) is 89, and +inf gives hi.
float clamp_finite(float x, float lo, float hi) { return std::min(at_least(x, lo), hi); }

// Builds translate * Rz * Ry * Rx * scale, so a point is scaled first, then rotated about X, then
// Y, then Z, and moved last. The Z angle comes in as its own argument so modifiers can add spin to
// it; rotation_degrees.z is never read here.
glm::mat4 trs(const glm::vec3& location, float rot_z_degrees, const glm::vec3& rotation_degrees,
              const glm::vec3& scale) {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), location);
    m = glm::rotate(m, rot_z_degrees * kDegrees, glm::vec3(0.0f, 0.0f, 1.0f));
    m = glm::rotate(m, rotation_degrees.y * kDegrees, glm::vec3(0.0f, 1.0f, 0.0f));
    m = glm::rotate(m, rotation_degrees.x * kDegrees, glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::scale(m, scale);
}

bool is_kind(const SceneObject& object, SceneObjectKind kind) { return object.kind == kind; }

// The test is strict, so each vector stops growing once it holds kMaxSourceRecords entries.
bool room_for(size_t count) { return count < sim::kMaxSourceRecords; }

}  // namespace

// ---- Time and transforms ---------------------------------------------------------

float scene_time(const Scene& scene) {
    // Divides the frame by fps, with fps floored at 1 so that zero, negative or NaN fps (std::max
    // returns its first argument when the comparison fails) never divides by zero. Frame 48 at 24
    // fps gives 2 s.
    return static_cast<float>(scene.current_frame) / std::max(1.0f, scene.fps);
}

// Returns 1 when the curve is off. Otherwise the curve runs one cycle every 4 s of scene time and
// is evaluated at the fractional part: at 5 s, cycles is 1.25 and the curve is read at 0.25.
// Negative time is clamped to 0 first.
float curve_factor(const Scene& scene, bool curve_enabled, const nodes::SplineCurve& curve) {
    if (!curve_enabled) return 1.0f;
    const float cycles = at_least(scene_time(scene) * 0.25f, 0.0f);
    return curve.evaluate(cycles - std::floor(cycles));
}

glm::mat4 object_model_matrix(const SceneObject& object) {
    // Passes rotation.z as the Z angle. The scale is floored at kMinModelScale, so even a flat
    // object yields an invertible matrix.
    return trs(object.location, object.rotation.z, object.rotation, at_least(object.scale, kMinModelScale));
}

// spin is in degrees per second and is added to the Z rotation: spin 90 at t = 2 adds 180 degrees.
// The solver path passes clamp_scale true, and the overlay passes false so the drawn shape shows
// the scale as entered.
glm::mat4 modifier_model_matrix(const SceneModifier& modifier, float t, bool clamp_scale) {
    const glm::vec3 scale = clamp_scale ? at_least(modifier.scale, kMinModelScale) : modifier.scale;
    return trs(modifier.position, t * modifier.spin + modifier.rotation.z, modifier.rotation, scale);
}

glm::vec3 sun_direction(float azimuth_degrees, float elevation_degrees) {
    // Elevation is held between 5 and 89 degrees, so the sun is never at the horizon or straight
    // overhead. With Z up, azimuth 0 points along +X and 90 along +Y. The result is already unit
    // length in exact arithmetic, and the normalize only absorbs rounding.
    const float e = clamp_finite(elevation_degrees, 5.0f, 89.0f) * kDegrees;
    const float a = azimuth_degrees * kDegrees;
    return glm::normalize(glm::vec3(std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)));
}

// ---- Solver inputs ---------------------------------------------------------------

namespace {

// Only the density and fuel rates are scaled by the curve factor; velocity, temperature and tint
// pass through unscaled.
sim::GpuEmitter emitter_from(const SceneObject& object, float curve) {
    sim::GpuEmitter e;
    e.position = object.location;
    sim::set_emitter_extents(e, object.scale);
    e.shape = static_cast<float>(object.volume_shape);
    e.velocity = object.initial_velocity;
    e.density_rate = object.density_rate * curve;
    e.temperature = object.temperature;
    e.fuel_rate = object.fuel_rate * curve;
    e.noise_mask = object.noise_mask;
    e.enabled = 1.0f;
    e.tint = object.smoke_tint;
    e.tint_mix = object.tint_mix;
    sim::replace_non_finite(e);
    return e;
}

sim::GpuCollider collider_from(const SceneObject& object) {
    sim::GpuCollider c = sim::make_collider(object.location, object.rotation, object.scale,
                                            is_kind(object, SceneObjectKind::BoxCollider));
    // The half extents follow the scale as it is; the matrix uses the clamped one,
    // so a flat collider never gets a singular world-to-object matrix.
    c.world_to_local = glm::inverse(object_model_matrix(object));
    sim::replace_non_finite(c);
    return c;
}

// A KillBox object always maps to the KillBox force type whatever its force_type field holds.
// Every other kind is clamped into 0..kForceTypeCount-1, so an out-of-range value becomes the
// first or last type.
uint32_t force_type_of(const SceneObject& object) {
    if (is_kind(object, SceneObjectKind::KillBox)) return static_cast<uint32_t>(ForceType::KillBox);
    const int32_t type = static_cast<int32_t>(object.force_type);
    return static_cast<uint32_t>(std::clamp(type, 0, kForceTypeCount - 1));
}

// The radius is floored at kMinForceFieldRadius and the strength is scaled by the curve. The
// kill-box extents are taken from the object's scale only when the type is KillBox.
sim::GpuForceField force_field_from(const SceneObject& object, float curve) {
    sim::GpuForceField f;
    f.position = object.location;
    f.radius = at_least(object.radius, sim::kMinForceFieldRadius);
    f.axis = sim::force_field_axis(object.direction);
    f.strength = object.strength * curve;
    f.falloff = object.falloff;
    f.frequency = object.frequency;
    f.swirl = object.swirl_lift;
    f.enabled = 1.0f;
    f.type = force_type_of(object);
    if (f.type == static_cast<uint32_t>(ForceType::KillBox)) sim::set_kill_box_extents(f, object.scale);
    sim::replace_non_finite(f);
    return f;
}

// The modifier form does not scale strength by any curve, and its type is the modifier kind's
// numeric value as it stands, with no clamp applied.
sim::GpuForceField force_field_from(const SceneModifier& modifier) {
    sim::GpuForceField f;
    f.position = modifier.position;
    f.radius = at_least(modifier.radius, sim::kMinForceFieldRadius);
    f.axis = sim::force_field_axis(modifier.direction);
    f.strength = modifier.strength;
    f.falloff = modifier.falloff;
    f.frequency = modifier.frequency;
    f.swirl = modifier.swirl_lift;
    f.enabled = 1.0f;
    f.type = static_cast<uint32_t>(modifier.kind);
    sim::replace_non_finite(f);
    return f;
}

// Setting enabled here is what makes mesh_source_free report false, so every later mesh candidate
// in the same build is ignored.
void set_mesh_source(MeshSourceRequest& source, int32_t mode, int32_t shape, const std::string& file,
                     const glm::mat4& transform) {
    source.enabled = true;
    source.mode = mode;
    source.mesh_shape = shape;
    source.mesh_path = file;
    source.transform = transform;
    sim::replace_non_finite(source.transform, glm::mat4(1.0f));
}

// Force modifiers are the kinds whose values lie from WindForce through GravityOverride inclusive,
// so this test depends on those enumerators staying contiguous.
bool is_force_modifier(SceneModifierKind kind) {
    const int32_t k = static_cast<int32_t>(kind);
    return k >= static_cast<int32_t>(SceneModifierKind::WindForce) &&
           k <= static_cast<int32_t>(SceneModifierKind::GravityOverride);
}

}  // namespace

// Each call rebuilds every output from scratch, and null optional outputs are skipped. Objects are
// visited before modifiers, so a visible mesh collider or mesh emitter object takes the single
// mesh source ahead of any MeshSdfCollider modifier, and among objects the first one in scene
// order wins.
void build_sim_inputs(const Scene& scene, float curve, bool liquid, std::vector<sim::GpuEmitter>& emitters,
                      std::vector<sim::GpuCollider>& colliders, std::vector<sim::GpuForceField>* force_fields,
                      MeshSourceRequest* mesh_source, sim::ParticleSettings* particles) {
    emitters.clear();
    colliders.clear();
    if (force_fields) force_fields->clear();
    if (mesh_source) {
        mesh_source->enabled = false;
        mesh_source->mode = 0;
        mesh_source->mesh_shape = 0;
        mesh_source->mesh_path.clear();
        mesh_source->transform = glm::mat4(1.0f);
    }
    if (particles) particles->enabled = false;
    // Returns false when mesh_source is null, so the writes below never go through a null pointer.
    const auto mesh_source_free = [&] { return mesh_source && !mesh_source->enabled; };

    for (const SceneObject& object : scene.objects) {
        if (!object.visible) continue;
        switch (object.kind) {
            case SceneObjectKind::SmokeEmitter:
                // Smoke emitters are dropped in liquid mode, while liquid emitters are kept in
                // both modes.
                if (!liquid && room_for(emitters.size())) emitters.push_back(emitter_from(object, curve));
                break;
            case SceneObjectKind::LiquidEmitter:
                if (room_for(emitters.size())) emitters.push_back(emitter_from(object, curve));
                break;
            case SceneObjectKind::BoxCollider:
            case SceneObjectKind::SphereCollider:
                if (room_for(colliders.size())) colliders.push_back(collider_from(object));
                break;
            case SceneObjectKind::ForceField:
            case SceneObjectKind::KillBox:
                if (force_fields && room_for(force_fields->size())) {
                    force_fields->push_back(force_field_from(object, curve));
                }
                break;
            case SceneObjectKind::MeshCollider:
            case SceneObjectKind::MeshEmitter:
                if (mesh_source_free()) {
                    const int32_t mode = is_kind(object, SceneObjectKind::MeshCollider) ? nodes::kMeshSourceCollider
                                                                                        : nodes::kMeshSourceEmitter;
                    set_mesh_source(*mesh_source, mode, object.mesh_shape, object.mesh_path,
                                    object_model_matrix(object));
                }
                break;
            default:
                break;
        }
    }

    // Modifier transforms use scene time so that their spin advances with the current frame.
    const float t = scene_time(scene);
    for (const SceneModifier& modifier : scene.modifiers) {
        if (!modifier.enabled) continue;
        if (is_force_modifier(modifier.kind)) {
            if (force_fields && room_for(force_fields->size())) force_fields->push_back(force_field_from(modifier));
        } else if (modifier.kind == SceneModifierKind::MeshSdfCollider) {
            if (mesh_source_free()) {
                set_mesh_source(*mesh_source, nodes::kMeshSourceCollider, modifier.mesh_shape, modifier.mesh_path,
                                modifier_model_matrix(modifier, t, true));
            }
        } else if (modifier.kind == SceneModifierKind::SecondaryParticles && particles) {
            particles->enabled = true;
            particles->emit_rate = modifier.emit_rate;
            particles->turbulence = modifier.frequency;
            particles->glow_intensity = modifier.glow_intensity;
            particles->liquid_mode = liquid ? 1u : 0u;
        }
    }
}

// ---- Lights ------------------------------------------------------------------------

namespace {

// Direction used for a graph light whose own direction is zero, tiny or non-finite.
constexpr glm::vec3 kGraphLightFallback{0.55f, -0.45f, 0.72f};

// The test is written as !(length2 > 1e-6f), so a NaN fails it and takes the fallback. A zero
// vector, or one shorter than 1e-3, also takes the fallback.
glm::vec3 unit_or(const glm::vec3& v, const glm::vec3& fallback) {
    const float length2 = glm::dot(v, v);
    // Written so a NaN length takes the fallback.
    if (!(length2 > 1e-6f) || !std::isfinite(length2)) return fallback;
    return v / std::sqrt(length2);
}

// Clamps any kind value into the range from render::kLightDirectional to render::kLightSpot before
// storing it as a float.
float kind_value(int32_t kind) {
    return static_cast<float>(std::clamp(kind, int32_t{render::kLightDirectional}, int32_t{render::kLightSpot}));
}

render::ShaderLight light_from_graph(const render::GpuLight& entry) {
    render::ShaderLight l;
    l.direction = unit_or(entry.direction, kGraphLightFallback);
    l.kind = kind_value(entry.kind);
    // Directional lights carry their direction in the position slot, since they have no location.
    l.position = entry.kind == render::kLightDirectional ? l.direction : entry.position;
    l.range = at_least(entry.range, 0.5f);
    l.color = entry.color;
    l.intensity = at_least(entry.intensity, 0.0f);
    // Inner is held to 1..88 degrees, and outer to at least inner + 1 and at most 89.5. For
    // example, inner 30 with outer 20 gives outer 31, so cos_inner always stays above cos_outer.
    const float inner = clamp_finite(entry.inner_cone, 1.0f, 88.0f);
    const float outer = clamp_finite(entry.outer_cone, inner + 1.0f, 89.5f);
    l.cos_inner = std::cos(inner * kDegrees);
    l.cos_outer = std::cos(outer * kDegrees);
    l.shadow_weight = clamp_finite(entry.shadow_weight, 0.0f, 1.0f);
    l.enabled = 1.0f;
    return l;
}

render::ShaderLight light_from_object(const SceneObject& object, const glm::vec3& sun_dir) {
    render::ShaderLight l;
    // The light points along the object's local -Z. With w = 0 the translation is ignored, and
    // unit_or removes the scale or falls back to sun_dir when the result is degenerate.
    const glm::vec4 down = object_model_matrix(object) * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
    l.direction = unit_or(glm::vec3(down), sun_dir);
    const bool directional = is_kind(object, SceneObjectKind::DirectionalLight);
    // Writes the literal kind values 0, 1 and 2 here, while graph lights are clamped to the render
    // constants instead.
    l.kind = directional ? 0.0f : is_kind(object, SceneObjectKind::PointLight) ? 1.0f : 2.0f;
    l.position = directional ? l.direction : object.location;
    l.range = at_least(object.range, 0.5f);
    l.color = object.light_color;
    l.intensity = at_least(object.intensity, 0.0f);
    const float inner = clamp_finite(object.inner_cone, 1.0f, 85.0f);
    // Object lights use wider margins than graph lights: inner is capped at 85, and outer is at
    // least inner + 2 and at most 89.5. For example, inner 40 with outer 10 gives outer 42.
    const float outer = std::min(std::max(at_least(object.outer_cone, 0.0f), inner + 2.0f), 89.5f);
    l.cos_inner = std::cos(inner * kDegrees);
    l.cos_outer = std::cos(outer * kDegrees);
    l.shadow_weight = clamp_finite(object.shadow_weight, 0.0f, 1.0f);
    l.enabled = 1.0f;
    return l;
}

bool is_light(const SceneObject& object) {
    return is_kind(object, SceneObjectKind::DirectionalLight) || is_kind(object, SceneObjectKind::PointLight) ||
           is_kind(object, SceneObjectKind::SpotLight);
}

}  // namespace

// A graph with at least one light entry replaces the scene's lights completely, even when every
// entry is disabled, in which case the result is 0. The cut to kMaxShaderLights happens before the
// enabled filter, so only enabled lights among the first kMaxShaderLights entries count.
uint32_t pack_gpu_lights(const Scene& scene, const glm::vec3& sun_dir, const nodes::SimGraphOutput* graph,
                         std::array<render::ShaderLight, render::kMaxShaderLights>& lights) {
    uint32_t count = 0;
    if (graph && !graph->lights.empty()) {
        const size_t entries = std::min<size_t>(graph->lights.size(), render::kMaxShaderLights);
        for (size_t i = 0; i < entries; ++i) {
            if (graph->lights[i].enabled) lights[count++] = light_from_graph(graph->lights[i]);
        }
        return count;
    }
    for (const SceneObject& object : scene.objects) {
        // Stops at the first light that would not fit; the lights that fit follow scene order.
        if (count >= render::kMaxShaderLights) break;
        if (object.visible && is_light(object)) lights[count++] = light_from_object(object, sun_dir);
    }
    return count;
}

// ---- Shape meshes ------------------------------------------------------------------

namespace {

// Fewer than three indices means the mesh has no whole triangle.
bool mesh_is_empty(const io::TriangleMesh& mesh) { return mesh.positions.empty() || mesh.indices.size() < 3; }

const io::AnimatedMesh& slash_ribbon() {
    // Built once on first use as a function-local static and shared by every ShapeMeshes that asks
    // for the ribbon.
    static const io::AnimatedMesh ribbon = io::make_slash_ribbon(16, 12, 1.4f, 1.0f, 48, 24.0f);
    return ribbon;
}

// Resamples into the shapes' sampled mesh when the time moved or the sample is empty.
const io::TriangleMesh& sample_animated(ShapeMeshes& shapes, const io::AnimatedMesh& animated, float tm) {
    // Resamples only when the time moved by more than 1e-4 s or the sample is empty, so repeated
    // calls within one frame reuse the same mesh.
    if (std::fabs(tm - shapes.last_time) > 1e-4f || mesh_is_empty(shapes.sampled)) {
        animated.sample(tm, shapes.sampled);
        shapes.last_time = tm;
    }
    return shapes.sampled;
}

// Loads a shape file: as an animated mesh when it gives frames, else as a static
// mesh. A file that loads neither way changes nothing.
void load_shape_file(ShapeMeshes& shapes, const std::string& file, float tm) {
    // The animated load is tried first and counts only when it yields at least one frame;
    // otherwise the file is tried again as a static mesh.
    io::AnimatedMesh animated;
    if (io::load_animated_mesh(file, animated, shapes.fps, nullptr) && !animated.frames.empty()) {
        shapes.animated = std::move(animated);
        shapes.animated.sample(tm, shapes.meshes[kShapeFile]);
        shapes.path = file;
        shapes.last_time = tm;
        return;
    }
    io::TriangleMesh mesh;
    // On failure path is left unchanged, so a new file name still differs from it and the load is
    // tried again on the next call.
    if (!io::load_triangle_mesh(file, mesh, nullptr)) return;
    shapes.meshes[kShapeFile] = std::move(mesh);
    shapes.animated = io::AnimatedMesh{};
    // A static file resets the animation to empty with 24 fps, so the frame-count test in
    // resolve_shape_mesh skips sampling for it.
    shapes.animated.fps = 24.0f;
    shapes.path = file;
}

}  // namespace

const io::TriangleMesh& resolve_shape_mesh(ShapeMeshes& shapes, int32_t current_frame, int32_t shape,
                                           const std::string& file) {
    // tm is 0 when animation is off; otherwise it is frame over fps with fps floored at 1, so
    // frame 12 at 24 fps gives 0.5 s.
    const float tm = shapes.animate ? static_cast<float>(current_frame) / std::max(1.0f, shapes.fps) : 0.0f;
    switch (shape) {
        case kShapeTorus: return shapes.meshes[kShapeTorus];
        case kShapeIcosphere: return shapes.meshes[kShapeIcosphere];
        case kShapeSlashRibbon: return sample_animated(shapes, slash_ribbon(), tm);
        case kShapeFile: break;
        default: return shapes.meshes[kShapeBlade];
    }
    // An empty path falls back to the blade mesh without touching the loaded-file state.
    if (file.empty()) return shapes.meshes[kShapeBlade];
    io::TriangleMesh& imported = shapes.meshes[kShapeFile];
    // Reloads when the path changed, or when nothing usable was loaded for the current path.
    if (file != shapes.path || (imported.positions.empty() && shapes.animated.frames.empty())) {
        load_shape_file(shapes, file, tm);
    }
    // Only animations with more than one frame are resampled per time; a single-frame file uses
    // the mesh written to meshes[kShapeFile] at load.
    if (shapes.animated.frames.size() > 1) {
        const io::TriangleMesh& sampled = sample_animated(shapes, shapes.animated, tm);
        if (!mesh_is_empty(sampled)) return sampled;
    }
    if (!imported.positions.empty()) return imported;
    // The blade mesh is the last fallback, used for a file that never loaded.
    return shapes.meshes[kShapeBlade];
}

// ---- Overlay lines -------------------------------------------------------------------

namespace {

constexpr glm::vec4 kMeshSourceGraphColor{0.84f, 0.91f, 0.98f, 0.92f};
constexpr glm::vec4 kMeshSdfModifierColor{0.37f, 0.72f, 1.0f, 0.92f};
constexpr glm::vec4 kLightDirectionColor{1.0f, 0.92f, 0.5f, 0.95f};
constexpr glm::vec4 kUnknownKindColor{0.6f, 0.65f, 0.72f, 0.9f};
constexpr float kLightDirectionLength = 0.95f;
constexpr float kAxisLength = 0.65f;
constexpr float kGuideLength = 50.0f;
// Starting reserve for the overlay vector; it is a capacity hint, not the limit.
constexpr size_t kOverlayInitialVertices = 512;
constexpr int kSphereSegments = 28;

constexpr glm::vec4 kDemoSphereColor{0.86f, 0.9f, 0.94f, 0.9f};
constexpr glm::vec4 kDemoDomainColor{0.45f, 0.52f, 0.6f, 0.6f};
constexpr glm::vec4 kDemoMeshSourceColor{1.0f, 0.48f, 0.28f, 1.0f};

// The two colours of one object kind: the normal one and the one shown when it is selected.
struct KindColors {
    glm::vec3 normal;
    glm::vec3 selected;
};

// By object kind 0..12.
constexpr KindColors kKindColors[kSceneObjectKindCount] = {
    {{0.55f, 0.6f, 0.68f}, {0.37f, 0.72f, 1.0f}},    // Sparse Domain
    {{0.84f, 0.48f, 0.26f}, {1.0f, 0.42f, 0.27f}},   // Smoke Emitter
    {{0.24f, 0.58f, 0.8f}, {0.32f, 0.8f, 1.0f}},     // Liquid Emitter
    {{0.68f, 0.62f, 0.52f}, {0.95f, 0.72f, 0.3f}},   // Box Collider
    {{0.68f, 0.62f, 0.52f}, {0.95f, 0.72f, 0.3f}},   // Sphere Collider
    {{0.24f, 0.68f, 0.62f}, {0.25f, 0.83f, 0.75f}},  // Force Field
    {{0.68f, 0.62f, 0.52f}, {0.95f, 0.72f, 0.3f}},   // Mesh Collider
    {{0.84f, 0.48f, 0.26f}, {1.0f, 0.42f, 0.27f}},   // Mesh Emitter
    {{0.88f, 0.76f, 0.36f}, {1.0f, 0.9f, 0.45f}},    // Directional Light
    {{0.88f, 0.76f, 0.36f}, {1.0f, 0.9f, 0.45f}},    // Point Light
    {{0.88f, 0.76f, 0.36f}, {1.0f, 0.9f, 0.45f}},    // Spot Light
    {{0.82f, 0.28f, 0.35f}, {1.0f, 0.34f, 0.42f}},   // Kill Box
    {{0.54f, 0.46f, 0.82f}, {0.7f, 0.6f, 1.0f}},     // Camera
};

// One guide line through the selected object, with the tool axis values that make it visible.
struct Guide {
    glm::vec3 axis;
    glm::vec4 color;
    int32_t constraints[3];  // ModalTransformTool axes that show this guide
};

// A guide is drawn when the tool's axis equals one of its three constraint values; for example,
// axis 5 shows both the X guide and the Z guide.
constexpr Guide kGuides[3] = {
    {{1.0f, 0.0f, 0.0f}, {0.95f, 0.3f, 0.3f, 0.9f}, {1, 5, 6}},    // X, plane XZ, plane XY
    {{0.0f, 1.0f, 0.0f}, {0.3f, 0.85f, 0.34f, 0.9f}, {2, 4, 6}},   // Y, plane YZ, plane XY
    {{0.0f, 0.0f, 1.0f}, {0.3f, 0.58f, 0.98f, 0.9f}, {3, 4, 5}},   // Z, plane YZ, plane XZ
};

constexpr glm::vec4 kAxisColors[3] = {
    {0.9f, 0.26f, 0.26f, 1.0f},
    {0.26f, 0.8f, 0.3f, 1.0f},
    {0.26f, 0.54f, 0.96f, 1.0f},
};

// Uses w = 1 so the matrix's translation is applied to the point.
glm::vec3 transform_point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// Clearing keeps the existing capacity, and reserve only ever grows it.
void start_overlay(std::vector<OverlayVertex>& out) {
    out.clear();
    out.reserve(kOverlayInitialVertices);
}

// A disabled source draws nothing and leaves the shape and wire caches untouched.
void draw_mesh_source(std::vector<OverlayVertex>& out, const MeshSourceRequest& source, ShapeMeshes& shapes,
                      int32_t frame, WireMeshCache& wire, const glm::vec4& color) {
    if (!source.enabled) return;
    const io::TriangleMesh& mesh = resolve_shape_mesh(shapes, frame, source.mesh_shape, source.mesh_path);
    append_mesh_wireframe(out, mesh, source.transform, color, wire);
}

// Mesh kinds are drawn as a wireframe of their shape, spheres are used for sphere colliders, force
// fields and point lights, and every other kind, the camera and domain included, is drawn as the
// unit box under its model matrix.
void draw_object(std::vector<OverlayVertex>& out, const SceneObject& object, bool selected, ShapeMeshes& shapes,
                 int32_t frame, WireMeshCache& wire) {
    const glm::mat4 model = object_model_matrix(object);
    const glm::vec4 color = overlay_kind_color(static_cast<int32_t>(object.kind), selected);
    switch (object.kind) {
        case SceneObjectKind::MeshCollider:
        case SceneObjectKind::MeshEmitter:
            append_mesh_wireframe(out, resolve_shape_mesh(shapes, frame, object.mesh_shape, object.mesh_path), model,
                                  color, wire);
            break;
        case SceneObjectKind::SphereCollider:
        case SceneObjectKind::ForceField:
        case SceneObjectKind::PointLight:
            append_wire_sphere(out, model, color);
            break;
        default:
            append_wire_box(out, model, color);
            break;
    }
    // Adds a 0.95-unit stroke from the light's location along its local -Z, falling back to world
    // -Z when that axis is degenerate.
    if (is_kind(object, SceneObjectKind::DirectionalLight) || is_kind(object, SceneObjectKind::SpotLight)) {
        const glm::vec3 down = unit_or(-glm::vec3(model[2]), glm::vec3(0.0f, 0.0f, -1.0f));
        append_wire_segment(out, object.location, object.location + down * kLightDirectionLength, kLightDirectionColor);
    }
}

// The three axis stubs are always drawn; the long guides appear only while the transform tool is
// active.
void draw_selection(std::vector<OverlayVertex>& out, const SceneObject& object, const ModalTransformTool& tool) {
    for (int a = 0; a < 3; ++a) {
        glm::vec3 axis(0.0f);
        axis[a] = kAxisLength;
        append_wire_segment(out, object.location, object.location + axis, kAxisColors[a]);
    }
    if (tool.mode == ModalTransformTool::Idle) return;
    for (const Guide& guide : kGuides) {
        if (std::find(std::begin(guide.constraints), std::end(guide.constraints), tool.axis) ==
            std::end(guide.constraints)) {
            continue;
        }
        append_wire_segment(out, object.location - guide.axis * kGuideLength,
                            object.location + guide.axis * kGuideLength, guide.color);
    }
}

}  // namespace

// Drops the whole segment when two more vertices would pass kOverlayVertexCapacity, so the vertex
// count stays even and never exceeds the capacity.
void append_wire_segment(std::vector<OverlayVertex>& out, const glm::vec3& a, const glm::vec3& b,
                         const glm::vec4& color) {
    if (out.size() + 2 > kOverlayVertexCapacity) return;
    out.push_back({a, color});
    out.push_back({b, color});
}

void append_wire_box(std::vector<OverlayVertex>& out, const glm::mat4& matrix, const glm::vec4& color) {
    // Unit cube corners at ±0.5, so the drawn box spans exactly the object's scale around its
    // location.
    static constexpr glm::vec3 kCorners[8] = {
        {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
        {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},
    };
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    glm::vec3 world[8];
    for (int i = 0; i < 8; ++i) world[i] = transform_point(matrix, kCorners[i]);
    for (const auto& edge : kEdges) append_wire_segment(out, world[edge[0]], world[edge[1]], color);
}

// Draws three circles of radius 0.5 with 28 segments each. Point 28 equals point 0, so every loop
// closes, giving 84 segments and 168 vertices in all.
void append_wire_sphere(std::vector<OverlayVertex>& out, const glm::mat4& matrix, const glm::vec4& color) {
    // The two axes spanning each circle's plane: XY, XZ, YZ.
    static constexpr int kPlanes[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& plane : kPlanes) {
        const auto point = [&](int i) {
            const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / kSphereSegments;
            glm::vec3 p(0.0f);
            p[plane[0]] = 0.5f * std::cos(angle);
            p[plane[1]] = 0.5f * std::sin(angle);
            return transform_point(matrix, p);
        };
        glm::vec3 previous = point(0);
        for (int i = 1; i <= kSphereSegments; ++i) {
            const glm::vec3 next = point(i);
            append_wire_segment(out, previous, next, color);
            previous = next;
        }
    }
}

// Each edge is stored as a (min, max) pair so that an edge shared by two triangles collapses to
// one entry: two triangles sharing an edge give 6 pairs and 5 unique edges. Triangles with any
// out-of-range index are skipped, and a trailing group of one or two indices is ignored.
std::vector<WireEdge> unique_mesh_edges(const std::vector<uint32_t>& indices, size_t vertex_count) {
    std::vector<WireEdge> edges;
    edges.reserve(indices.size());
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t v[3] = {indices[t], indices[t + 1], indices[t + 2]};
        if (v[0] >= vertex_count || v[1] >= vertex_count || v[2] >= vertex_count) continue;
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = v[e];
            const uint32_t b = v[(e + 1) % 3];
            edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

void append_mesh_wireframe(std::vector<OverlayVertex>& out, const io::TriangleMesh& mesh, const glm::mat4& matrix,
                           const glm::vec4& color, WireMeshCache& cache) {
    if (mesh.positions.empty() || mesh.indices.size() < 3) return;
    // Edges are recomputed only when the mesh's address or its index count changes; otherwise the
    // cached list is reused from the last call.
    if (cache.key != &mesh || cache.index_count != mesh.indices.size()) {
        cache.edges = unique_mesh_edges(mesh.indices, mesh.positions.size());
        cache.key = &mesh;
        cache.index_count = mesh.indices.size();
    }
    const size_t n = mesh.positions.size();
    for (const WireEdge& edge : cache.edges) {
        // Stops as soon as the buffer is full instead of testing each remaining edge.
        if (out.size() + 2 > kOverlayVertexCapacity) return;
        // Skips cached edges that reach past the mesh's current vertex count.
        if (edge.first >= n || edge.second >= n) continue;
        append_wire_segment(out, transform_point(matrix, mesh.positions[edge.first]),
                            transform_point(matrix, mesh.positions[edge.second]), color);
    }
}

glm::vec4 overlay_kind_color(int32_t kind, bool selected) {
    // A kind outside the table gets a neutral grey. Selected colours are fully opaque, while
    // normal colours use alpha 0.85.
    if (kind < 0 || kind >= kSceneObjectKindCount) return kUnknownKindColor;
    const KindColors& c = kKindColors[kind];
    return selected ? glm::vec4(c.selected, 1.0f) : glm::vec4(c.normal, 0.85f);
}

// Appends the mesh source or mesh-SDF modifiers first, then the objects, then the selection axes
// and guides, so when capacity runs out it is the later items that are lost. Returns the vertex
// count.
uint32_t build_overlay_geometry(const OverlayInputs& in, ShapeMeshes& shapes, WireMeshCache& wire,
                                std::vector<OverlayVertex>& out) {
    start_overlay(out);
    const Scene& scene = in.scene;
    const float t = scene_time(scene);
    const int32_t frame = scene.current_frame;

    // In graph mode a precomputed output is preferred; otherwise the graph is evaluated at scene
    // time with a 1/60 s step just for drawing. Outside graph mode the enabled MeshSdfCollider
    // modifiers are drawn instead.
    if (in.drive_from_sim_graph) {
        if (in.graph_output) {
            draw_mesh_source(out, in.graph_output->mesh, shapes, frame, wire, kMeshSourceGraphColor);
        } else if (in.graph) {
            const nodes::SimGraphOutput output = in.graph->evaluate(t, 1.0f / 60.0f);
            draw_mesh_source(out, output.mesh, shapes, frame, wire, kMeshSourceGraphColor);
        }
    } else {
        for (const SceneModifier& modifier : scene.modifiers) {
            if (!modifier.enabled || modifier.kind != SceneModifierKind::MeshSdfCollider) continue;
            const io::TriangleMesh& mesh = resolve_shape_mesh(shapes, frame, modifier.mesh_shape, modifier.mesh_path);
            append_mesh_wireframe(out, mesh, modifier_model_matrix(modifier, t, false), kMeshSdfModifierColor, wire);
        }
    }

    const SceneObject* selected = scene.selected_object();
    for (const SceneObject& object : scene.objects) {
        if (object.visible) draw_object(out, object, &object == selected, shapes, frame, wire);
    }
    // Axes and guides are drawn only for a selected object that is also visible.
    if (selected && selected->visible) draw_selection(out, *selected, in.modal_tool);
    return static_cast<uint32_t>(out.size());
}

// Each visible object gets at most one shape, and the sphere-collider test comes before the domain
// test.
uint32_t build_demo_overlay(const Scene& scene, bool show_sphere_colliders, bool show_domains,
                            const nodes::SimGraphOutput* driving_output, ShapeMeshes& shapes, WireMeshCache& wire,
                            std::vector<OverlayVertex>& out) {
    start_overlay(out);
    for (const SceneObject& object : scene.objects) {
        if (!object.visible) continue;
        if (show_sphere_colliders && is_kind(object, SceneObjectKind::SphereCollider)) {
            append_wire_sphere(out, object_model_matrix(object), kDemoSphereColor);
        } else if (show_domains && is_kind(object, SceneObjectKind::SparseDomain)) {
            append_wire_box(out, object_model_matrix(object), kDemoDomainColor);
        }
    }
    if (driving_output) {
        draw_mesh_source(out, driving_output->mesh, shapes, scene.current_frame, wire, kDemoMeshSourceColor);
    }
    return static_cast<uint32_t>(out.size());
}

// ---- Volume order ----------------------------------------------------------------------

std::vector<size_t> volumes_far_to_near(const glm::vec3& eye, std::span<const std::pair<glm::vec3, glm::vec3>> boxes) {
    // The key is the squared distance from the eye to the mean of each pair's two corners. Sorting
    // descending with a stable sort keeps input order for ties: centres at distance 1 and 3 come
    // out as the far one first.
    std::vector<std::pair<float, size_t>> keyed;
    keyed.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const glm::vec3 d = (boxes[i].first + boxes[i].second) * 0.5f - eye;
        keyed.emplace_back(glm::dot(d, d), i);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<size_t> order;
    order.reserve(keyed.size());
    for (const auto& entry : keyed) order.push_back(entry.second);
    return order;
}

}  // namespace qh::ui
