/*
 * Keeps the simulation graph and the scene's objects and modifiers mirrored; each object or
 * modifier names its node by graph_node_id. rebuild_sim_graph_from_scene builds a whole graph
 * around one solver, sync_object_to_graph and sync_modifier_to_graph push edits into existing
 * nodes, and apply_sim_graph_to_scene rebuilds the objects from the nodes. Structural edits
 * snapshot mirrored_sim_nodes before changing the scene, so sync_sim_graph_structure can drop
 * nodes that lost their owner and add nodes for new owners. While the graph drives, keyed tracks
 * pose the objects and edits of keyed fields become keys at the current frame.
 */
#include "app/graph_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include <glm/geometric.hpp>

#include "app/app_shell.h"
#include "app/scene_builders.h"
#include "ui/node_layout.h"

namespace qh::ui {

namespace {

using nodes::SimNode;
using nodes::SimNodeType;

// Force type 0..10 to node type, and back.
constexpr SimNodeType kForceNodeTypes[kForceTypeCount] = {
    SimNodeType::WindForce,     SimNodeType::VortexForce,   SimNodeType::TurbulenceForce, SimNodeType::AttractorForce,
    SimNodeType::GravityForce,  SimNodeType::DragForce,     SimNodeType::TwistForce,      SimNodeType::ToroidalForce,
    SimNodeType::LineForce,     SimNodeType::VectorField,   SimNodeType::KillBox,
};

// Modifier kind 0..6 to node type.
constexpr SimNodeType kModifierNodeTypes[kSceneModifierKindCount] = {
    SimNodeType::WindForce,      SimNodeType::VortexForce,  SimNodeType::TurbulenceForce,
    SimNodeType::AttractorForce, SimNodeType::GravityForce, SimNodeType::MeshCollider,
    SimNodeType::SecondaryParticles,
};

// Values of solver_mode; every test compares with kSolverLiquid, so any value other than 1 is
// treated as gas.
constexpr int32_t kSolverLiquid = 1;
constexpr int32_t kSolverGas = 0;

// "x > lo ? x : lo", so a NaN takes the bound.
float at_least(float x, float lo) { return x > lo ? x : lo; }
// Applies the bound per component, so each NaN component takes the bound.
glm::vec3 at_least(const glm::vec3& v, float lo) { return {at_least(v.x, lo), at_least(v.y, lo), at_least(v.z, lo)}; }
// NaN gives lo: clamp_to(NaN, 5, 75) is 5.
float clamp_to(float x, float lo, float hi) { return std::min(at_least(x, lo), hi); }

// Keeps any stored force type inside the table: a value below 0 picks index 0, one past the end
// picks the last entry.
int32_t clamped_force_type(const SceneObject& object) {
    return std::clamp(static_cast<int32_t>(object.force_type), 0, kForceTypeCount - 1);
}

// Emitter fields share the node's generic slots (density rate in strength, temperature in
// secondary, fuel and noise in param_c and param_d); read_emitter_values is its exact inverse, so
// the two must change together.
void write_emitter_values(const SceneObject& object, SimNode& node) {
    node.direction = object.initial_velocity;
    node.strength = object.density_rate;
    node.secondary = object.temperature;
    node.param_c = object.fuel_rate;
    node.param_d = object.noise_mask;
    node.color = object.smoke_tint;
    node.tint_alpha = object.tint_mix;
}

void read_emitter_values(const SimNode& node, SceneObject& object) {
    object.initial_velocity = node.direction;
    object.density_rate = node.strength;
    object.temperature = node.secondary;
    object.fuel_rate = node.param_c;
    object.noise_mask = node.param_d;
    object.smoke_tint = node.color;
    object.tint_mix = node.tint_alpha;
}

bool is_force_node(SimNodeType type) {
    // Searches every entry but the last, so KillBox is not counted as a force node here.
    return std::find(std::begin(kForceNodeTypes), std::end(kForceNodeTypes) - 1, type) !=
           std::end(kForceNodeTypes) - 1;
}

// Gives the type's index in the table, or kForceTypeCount for a type not in it; callers check
// is_force_node first.
int32_t force_type_for_node(SimNodeType type) {
    const auto* it = std::find(std::begin(kForceNodeTypes), std::end(kForceNodeTypes), type);
    return static_cast<int32_t>(it - std::begin(kForceNodeTypes));
}

// The modifier's values into its node. A Secondary Particles node takes the solver's
// particles (linked from the solver); every other modifier feeds the solver.
void write_modifier_to_node(const SceneModifier& modifier, bool liquid, SimNode& node) {
    node.enabled = modifier.enabled != 0;
    switch (modifier.kind) {
        case SceneModifierKind::MeshSdfCollider:
            node.position = modifier.position;
            node.rotation = modifier.rotation;
            node.extents = modifier.scale;
            node.mesh_shape = modifier.mesh_shape;
            node.mesh_path = modifier.mesh_path;
            break;
        case SceneModifierKind::SecondaryParticles:
            // The node's secondary and param_c are fixed values here, not taken from the modifier;
            // mode records the solver kind, 1 for liquid and 0 for gas.
            node.strength = modifier.emit_rate;
            node.secondary = 0.025f;
            node.param_c = 1.6f;
            node.mode = liquid ? 1 : 0;
            break;
        default:  // the force modifiers
            node.position = modifier.position;
            node.direction = modifier.direction;
            // The radius goes into all three extents; the node's extents.x is what a force node
            // reads back as radius.
            node.extents = glm::vec3(modifier.radius);
            node.strength = modifier.strength;
            node.secondary = modifier.falloff;
            node.param_c = modifier.frequency;
            node.param_d = modifier.swirl_lift;
            break;
    }
}

// Adds the modifier's node, linked with the solver (when there is one), and returns
// its id; 0 for a kind without a node.
int32_t add_modifier_node(nodes::SimGraph& graph, const SceneModifier& modifier, int32_t solver, bool liquid) {
    const std::optional<SimNodeType> type = node_type_for_modifier(modifier.kind);
    if (!type) return 0;
    const int32_t id = graph.add_node(*type, modifier.name, glm::vec2(0.0f));
    write_modifier_to_node(modifier, liquid, *graph.find_node(id));
    // Secondary particles are fed by the solver, so the link runs solver to node; every other
    // modifier feeds the solver.
    if (modifier.kind == SceneModifierKind::SecondaryParticles) {
        graph.connect(solver, id, 0, 0);
    } else {
        graph.connect(id, solver, 0, 0);
    }
    return id;
}

}  // namespace

// ---- Maps and field rules ------------------------------------------------------------

std::optional<SimNodeType> node_type_for_object(const SceneObject& object) {
    switch (object.kind) {
        case SceneObjectKind::SparseDomain: return SimNodeType::Domain;
        case SceneObjectKind::SmokeEmitter:
        case SceneObjectKind::LiquidEmitter: return SimNodeType::PrimitiveEmitter;
        case SceneObjectKind::BoxCollider:
        case SceneObjectKind::SphereCollider: return SimNodeType::PrimitiveCollider;
        // The force type picks the node type through the table, so changing it changes which node
        // type the object needs.
        case SceneObjectKind::ForceField: return kForceNodeTypes[clamped_force_type(object)];
        case SceneObjectKind::MeshCollider: return SimNodeType::MeshCollider;
        case SceneObjectKind::MeshEmitter: return SimNodeType::MeshEmitter;
        case SceneObjectKind::DirectionalLight: return SimNodeType::DirectionalLight;
        case SceneObjectKind::PointLight: return SimNodeType::PointLight;
        case SceneObjectKind::SpotLight: return SimNodeType::SpotLight;
        case SceneObjectKind::KillBox: return SimNodeType::KillBox;
        case SceneObjectKind::Camera: return SimNodeType::Camera;
    }
    // A kind outside the switch has no node; callers then set its graph_node_id to 0.
    return std::nullopt;
}

std::optional<SimNodeType> node_type_for_modifier(SceneModifierKind kind) {
    const int32_t k = static_cast<int32_t>(kind);
    // Range check before indexing the table; out-of-range kinds have no node.
    if (k < 0 || k >= kSceneModifierKindCount) return std::nullopt;
    return kModifierNodeTypes[k];
}

void write_object_to_node(const SceneObject& object, bool closed_walls, SimNode& node) {
    node.name = object.name;
    node.enabled = object.visible != 0;
    node.position = object.location;
    node.rotation = object.rotation;
    // Emitters, primitive colliders and kill boxes store half the scale, which node_to_object
    // doubles back: scale (2, 2, 4) gives extents (1, 1, 2).
    const glm::vec3 half = object.scale * 0.5f;
    switch (object.kind) {
        case SceneObjectKind::SparseDomain:
            node.extents = object.scale;
            // The liquid wall setting travels in the domain's mode, grid resolution in choice;
            // node_to_object reads them back from the same slots.
            node.mode = closed_walls ? 1 : 0;
            node.choice = object.grid_resolution;
            break;
        case SceneObjectKind::SmokeEmitter:
        case SceneObjectKind::LiquidEmitter:
            node.extents = half;
            node.mode = object.volume_shape;
            write_emitter_values(object, node);
            break;
        case SceneObjectKind::BoxCollider:
        case SceneObjectKind::SphereCollider:
            node.extents = half;
            // Mode 1 is a box and 0 a sphere; reading back, only mode 1 gives a box, any other
            // value a sphere.
            node.mode = object.kind == SceneObjectKind::BoxCollider ? 1 : 0;
            break;
        case SceneObjectKind::ForceField:
            node.extents = glm::vec3(object.radius);
            node.direction = object.direction;
            node.strength = object.strength;
            node.secondary = object.falloff;
            node.param_c = object.frequency;
            node.param_d = object.swirl_lift;
            break;
        case SceneObjectKind::MeshCollider:
        case SceneObjectKind::MeshEmitter:
            node.extents = object.scale;
            node.mesh_shape = object.mesh_shape;
            node.mesh_path = object.mesh_path;
            if (object.kind == SceneObjectKind::MeshEmitter) write_emitter_values(object, node);
            break;
        case SceneObjectKind::KillBox:
            // Each half extent is at least 0.1, so a zero or NaN scale still gives a usable box.
            node.extents = at_least(half, 0.1f);
            node.strength = 1.0f;
            break;
        case SceneObjectKind::Camera:
            node.extents = object.scale;
            break;
        case SceneObjectKind::DirectionalLight:
        case SceneObjectKind::PointLight:
        case SceneObjectKind::SpotLight: {
            node.color = object.light_color;
            node.tint_alpha = 1.0f;
            node.strength = object.intensity;
            node.secondary = object.shadow_weight;
            // The range is stored as a quarter, at least 0.25, and read back as four times
            // extents.x, at least 1: range 10 round-trips as 10, range 0.5 comes back as 1.
            node.extents = glm::vec3(at_least(object.range / 4.0f, 0.25f));
            // The object's local -Z through its model matrix with w 0, so location is ignored and
            // only rotation and scale turn it; the result is normalised.
            const glm::vec3 down(object_model_matrix(object) * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
            const float length = glm::length(down);
            // A zero or non-finite length, as from a zero scale, falls back to world -Z.
            node.direction = length > 0.0f && std::isfinite(length) ? down / length : glm::vec3(0.0f, 0.0f, -1.0f);
            // Cones are stored scaled by 1/20 and 1/35 and multiplied back in node_to_object: an
            // inner cone of 30 is stored as 1.5.
            node.param_c = object.inner_cone / 20.0f;
            node.param_d = object.outer_cone / 35.0f;
            break;
        }
    }
}

bool node_to_object(const SimNode& node, bool liquid, SceneObject& object, bool* closed_walls) {
    // Fills the object from a node; returns false, leaving the fields above already written, for
    // node types that mirror no object (solvers, the mesher, the VDB cache, secondary particles).
    object.graph_node_id = node.id;
    object.name = node.name;
    object.visible = node.enabled ? 1 : 0;
    object.location = node.position;
    object.rotation = node.rotation;
    switch (node.type) {
        case SimNodeType::Domain: {
            object.kind = SceneObjectKind::SparseDomain;
            object.grid_resolution = node.choice;
            // Each component is at least 1, so the smallest length is about 1.73; any domain left
            // at that floor falls under the 2 m test below.
            object.scale = at_least(node.extents, 1.0f);
            // A domain at (or near) the 1 m floor of the clamp is taken as one that
            // was never sized: it becomes the default box above the ground.
            if (glm::length(object.scale) < 2.0f) {
                object.location = {0.0f, object.location.y, 2.0f};
                object.scale = glm::vec3(4.0f);
            }
            // The wall setting is written only when the caller passes somewhere to store it.
            if (closed_walls) *closed_walls = node.mode != 0;
            return true;
        }
        case SimNodeType::PrimitiveEmitter:
            // The node does not store smoke versus liquid: the solver mode passed in decides the
            // emitter kind.
            object.kind = liquid ? SceneObjectKind::LiquidEmitter : SceneObjectKind::SmokeEmitter;
            object.scale = at_least(node.extents * 2.0f, 0.1f);
            object.volume_shape = node.mode;
            read_emitter_values(node, object);
            return true;
        case SimNodeType::MeshEmitter:
            object.kind = SceneObjectKind::MeshEmitter;
            object.scale = at_least(node.extents, 0.1f);
            read_emitter_values(node, object);
            object.mesh_shape = node.mesh_shape;
            object.mesh_path = node.mesh_path;
            return true;
        case SimNodeType::PrimitiveCollider:
            object.kind = node.mode == 1 ? SceneObjectKind::BoxCollider : SceneObjectKind::SphereCollider;
            object.scale = at_least(node.extents * 2.0f, 0.1f);
            return true;
        case SimNodeType::MeshCollider:
            object.kind = SceneObjectKind::MeshCollider;
            object.scale = at_least(node.extents, 0.1f);
            object.mesh_shape = node.mesh_shape;
            object.mesh_path = node.mesh_path;
            return true;
        case SimNodeType::KillBox:
            object.kind = SceneObjectKind::KillBox;
            object.force_type = ForceType::KillBox;
            // The kill box keeps its own force type, matching the last entry of the force table.
            object.scale = at_least(node.extents * 2.0f, 0.25f);
            return true;
        case SimNodeType::Camera:
            object.kind = SceneObjectKind::Camera;
            // Cameras keep their full extents as scale, at least 0.35 per axis.
            object.scale = at_least(node.extents, 0.35f);
            return true;
        case SimNodeType::DirectionalLight:
        case SimNodeType::PointLight:
        case SimNodeType::SpotLight:
            object.kind = node.type == SimNodeType::DirectionalLight ? SceneObjectKind::DirectionalLight
                          : node.type == SimNodeType::PointLight     ? SceneObjectKind::PointLight
                                                                     : SceneObjectKind::SpotLight;
            // Light markers always get a fixed 0.45 scale; the node's extents carry the range
            // instead.
            object.scale = glm::vec3(0.45f);
            object.light_color = node.color;
            object.intensity = node.strength;
            object.shadow_weight = node.secondary;
            object.range = at_least(4.0f * node.extents.x, 1.0f);
            object.inner_cone = clamp_to(20.0f * node.param_c, 5.0f, 75.0f);
            // The outer cone stays at least 8 degrees wider than the inner: param_c 1 and param_d
            // 0 give inner 20 and outer 28; param_d 1 gives 35.
            object.outer_cone = clamp_to(std::max(object.inner_cone + 8.0f, 35.0f * node.param_d), 8.0f, 89.0f);
            return true;
        default:
            break;
    }
    // Only the remaining force node types reach here; any other node type mirrors no object.
    if (!is_force_node(node.type)) return false;
    object.kind = SceneObjectKind::ForceField;
    object.force_type = static_cast<ForceType>(force_type_for_node(node.type));
    object.radius = at_least(node.extents.x, 0.2f);
    object.direction = node.direction;
    object.strength = node.strength;
    object.falloff = at_least(node.secondary, 0.0f);
    object.frequency = at_least(node.param_c, 0.1f);
    object.swirl_lift = node.param_d;
    // The object's scale follows its radius, 0.45 times it within 0.35 .. 1.5: radius 2 gives 0.9.
    object.scale = glm::vec3(clamp_to(0.45f * object.radius, 0.35f, 1.5f));
    return true;
}

// ---- Keyed fields ----------------------------------------------------------------------

namespace {

// The location or rotation component a track animates in a vector pair; null for
// another name. One template serves objects and nodes, read-only or not.
template <typename Vec>
auto* vector_track_field(Vec& position, Vec& rotation, std::string_view param) {
    // Only the three entries of each name table are checked, in x, y, z order.
    for (int i = 0; i < 3; ++i) {
        if (kPositionTrackNames[i] == param) return &position[i];
        if (kRotationTrackNames[i] == param) return &rotation[i];
    }
    // A typed null, so the return type deduced above stays a pointer to the vector's component,
    // const or not as the vectors are.
    return static_cast<decltype(&position[0])>(nullptr);
}

template <typename Object>
auto* object_field(Object& object, std::string_view param) {
    auto* field = vector_track_field(object.location, object.rotation, param);
    // Besides location and rotation, only "strength" maps to a field, and only for emitters, force
    // fields and lights; other kinds give null, so their strength tracks are skipped.
    if (field != nullptr || param != "strength") return field;
    switch (object.kind) {
        case SceneObjectKind::SmokeEmitter:
        case SceneObjectKind::LiquidEmitter:
        case SceneObjectKind::MeshEmitter: return &object.density_rate;
        case SceneObjectKind::ForceField: return &object.strength;
        case SceneObjectKind::DirectionalLight:
        case SceneObjectKind::PointLight:
        case SceneObjectKind::SpotLight: return &object.intensity;
        default: return field;
    }
}

template <typename Node>
auto* node_field(Node& node, std::string_view param) {
    auto* field = vector_track_field(node.position, node.rotation, param);
    // A node's "strength" is always node.strength, the slot write_object_to_node fills with
    // density rate, force strength or light intensity.
    return field != nullptr || param != "strength" ? field : &node.strength;
}

bool has_keys(const nodes::KeyframeTrack& track) { return !track.keys.empty(); }

// The interpolation a key set at t keeps the curve's character with: that of a key
// already at t, else that of the key whose segment t falls in (the first key's
// before all keys).
uint8_t interpolation_at(const nodes::KeyframeTrack& track, float t) {
    // front() needs a key; every caller checks has_keys first.
    uint8_t interpolation = track.keys.front().interpolation;
    for (const nodes::Keyframe& key : track.keys) {
        // Keys at 0 (linear) and 10 (step): t 5 gives linear, t 10.00005 counts as at 10 and gives
        // step.
        if (std::fabs(key.time - t) <= 1e-4f) return key.interpolation;
        if (key.time <= t) interpolation = key.interpolation;
    }
    return interpolation;
}

// The Object tab's name of a keyed field of that object, for the hint and the status line.
std::string track_label(std::string_view param, const SceneObject& object) {
    static constexpr std::pair<std::string_view, const char*> kLabels[] = {
        {"pos_x", "Location X"}, {"pos_y", "Location Y"}, {"pos_z", "Location Z"},
        {"rot_x", "Rotation X"}, {"rot_y", "Rotation Y"}, {"rot_z", "Rotation Z"},
    };
    for (const auto& [name, label] : kLabels) {
        if (name == param) return label;
    }
    // The label follows whichever field object_field picks for strength on this kind.
    const float* strength = object_field(object, "strength");
    if (strength == &object.density_rate) return "Density Rate";
    if (strength == &object.intensity) return "Intensity";
    return "Strength";
}

}  // namespace

// Exposes the non-const form, so callers get a writable pointer into the node.
float* node_track_field(SimNode& node, std::string_view param) { return node_field(node, param); }

void pose_object_from_node(const SimNode& node, float t, SceneObject& object) {
    for (const nodes::KeyframeTrack& track : node.tracks) {
        if (!has_keys(track)) continue;
        float* field = object_field(object, track.param);
        const float* own = node_field(node, track.param);
        if (field == nullptr || own == nullptr) continue;
        *field = std::isfinite(t) ? node.evaluate_track(track.param.c_str(), t, *own) : *own;
    }
}

bool set_key_on_keyed_track(SimNode& node, std::string_view param, float t, float value) {
    nodes::KeyframeTrack* track = node.find_track(std::string(param).c_str());
    // Only a track that already has keys takes a new one, so an unkeyed field never starts a track
    // here.
    if (track == nullptr || !has_keys(*track)) return false;
    track->set_key(t, value, interpolation_at(*track, t));
    return true;
}

std::string key_object_edits(const SceneObject& object, float posed_t, float now_t, SimNode& node) {
    std::string keyed;
    for (nodes::KeyframeTrack& track : node.tracks) {
        if (!has_keys(track)) continue;
        const float* value = object_field(object, track.param);
        const float* own = node_field(node, track.param);
        if (value == nullptr || own == nullptr) continue;
        // What the last pose put into the field; an unchanged field is left unkeyed.
        const float shown = std::isfinite(posed_t) ? node.evaluate_track(track.param.c_str(), posed_t, *own) : *own;
        // Compared exactly: any difference from the posed value counts as an edit; non-finite
        // values are never keyed.
        if (*value == shown || !std::isfinite(*value)) continue;
        // The key goes at now_t, the current scene time, while the comparison used the time of the
        // pose shown.
        track.set_key(now_t, *value, interpolation_at(track, now_t));
        if (!keyed.empty()) keyed += ", ";
        keyed += track_label(track.param, object);
    }
    return keyed;
}

std::string keyed_field_names(const SimNode& node, const SceneObject& object) {
    std::string names;
    for (const nodes::KeyframeTrack& track : node.tracks) {
        // Fields that this object's kind does not mirror are left out of the list.
        if (!has_keys(track) || object_field(object, track.param) == nullptr) continue;
        if (!names.empty()) names += ", ";
        names += track_label(track.param, object);
    }
    return names;
}

SimNode* driving_solver_node(nodes::SimGraph& graph, bool liquid) {
    const SimNodeType type = liquid ? SimNodeType::LiquidFlipSolver : SimNodeType::PyroSolver;
    std::vector<int32_t> order;
    // With a cycle there is no order, so storage order is used instead.
    if (!graph.topological_order(order)) {
        order.clear();
        for (const SimNode& node : graph.nodes) order.push_back(node.id);
    }
    SimNode* driving = nullptr;
    for (const int32_t id : order) {
        SimNode* node = graph.find_node(id);
        // Later nodes overwrite earlier ones, so the last enabled solver of the type in the order
        // drives.
        if (node != nullptr && node->enabled && node->type == type) driving = node;
    }
    return driving;
}

// ---- The three operations ----------------------------------------------------------------

namespace {

// After the graph changed shape: the node selected before while it exists, else the
// selected object's, else the solver's.
int32_t node_to_select(const Scene& scene, const nodes::SimGraph& graph, int32_t remembered, int32_t solver) {
    const SceneObject* selected = scene.selected_object();
    // The remembered id may name no node after a rebuild; it is kept only while a node with it
    // exists.
    if (graph.find_node(remembered)) return remembered;
    if (selected && selected->graph_node_id != 0) return selected->graph_node_id;
    return solver;
}

}  // namespace

void AppShell::rebuild_sim_graph_from_scene() {
    const int32_t remembered = selected_sim_node;
    nodes::SimGraph& graph = sim_graph;
    graph.clear();
    // The graph is rebuilt from nothing, so a hold on the old node's tracks must end with it.
    modal_hold = {};  // its node id may now name another node

    const bool liquid = solver_mode == kSolverLiquid;
    const int32_t solver = liquid ? graph.add_node(SimNodeType::LiquidFlipSolver, "Liquid Solver", glm::vec2(0.0f))
                                  : graph.add_node(SimNodeType::PyroSolver, "Pyro Solver", glm::vec2(0.0f));
    {
        SimNode& node = *graph.find_node(solver);
        if (liquid) {
            // Solver parameters travel in strength, secondary and param_c;
            // apply_sim_graph_to_scene reads them back from the same slots.
            node.strength = liquid_params.gravity;
            node.secondary = liquid_params.viscosity;
            node.param_c = liquid_params.surface_tension;
        } else {
            node.strength = pyro_params.buoyancy;
            node.secondary = pyro_params.vorticity;
            node.param_c = pyro_params.turbulence;
        }
    }

    for (SceneObject& object : scene.objects) {
        const std::optional<SimNodeType> type = node_type_for_object(object);
        if (!type) {
            // Objects of a kind with no node keep id 0, so later syncs do not look for one.
            object.graph_node_id = 0;
            continue;
        }
        const int32_t id = graph.add_node(*type, object.name, glm::vec2(0.0f));
        object.graph_node_id = id;
        write_object_to_node(object, liquid_params.closed_walls, *graph.find_node(id));
        // Every mirrored object feeds the solver, lights and camera included.
        graph.connect(id, solver, 0, 0);
    }
    for (SceneModifier& modifier : scene.modifiers) {
        modifier.graph_node_id = add_modifier_node(graph, modifier, solver, liquid);
    }

    // The surface mesher is added only for the liquid solver; the VDB cache follows either solver.
    if (liquid) graph.connect(solver, graph.add_node(SimNodeType::SurfaceMesher, "Surface Net", glm::vec2(0.0f)), 0, 0);
    graph.connect(solver, graph.add_node(SimNodeType::ExportVdb, "OpenVDB Cache", glm::vec2(0.0f)), 0, 0);

    // Nodes are added at the origin, so the layout must run before the editor shows them;
    // fit_pending then frames the new graph.
    auto_layout_sim_graph(graph, fonts);
    relayout_sim_graph(graph, 0, fonts);
    sim_canvas.fit_pending = true;

    selected_sim_node = node_to_select(scene, graph, remembered, solver);
}

void AppShell::sync_object_to_graph(const SceneObject& object) {
    // An id of 0 never names a node, so no lookup is made for it.
    SimNode* node = object.graph_node_id != 0 ? sim_graph.find_node(object.graph_node_id) : nullptr;
    if (!node) {
        // Its node is gone (or it never had one): the object joins the graph anew,
        // the rest of the graph as it is.
        sync_sim_graph_structure(mirrored_sim_nodes());
        return;
    }
    // A running modal transform keys from the tracks and the pose it began with: a
    // key it set on its way (a drag pushes every frame) is never kept by itself, and
    // a cancel, which puts the object back, leaves the tracks as they were. Its keys
    // are not announced until it ends.
    const bool held = modal_hold.node == node->id;
    // Each push during the hold restarts from the tracks saved at its start, so the key set below
    // replaces the one from the previous frame.
    if (held) node->tracks = modal_hold.tracks;
    const float posed_time = held ? modal_hold.pose_time : keyed_pose_time;
    // While the graph drives, a keyed field shows its track's value: an edit of it
    // becomes a key at this frame, or the track would undo it on the next frame.
    if (drive_from_sim_graph && !node->tracks.empty()) {
        const std::string keyed = key_object_edits(object, posed_time, scene_time(scene), *node);
        // While the tool is still running, keys are set but no status line is written.
        if (!keyed.empty() && !(held && modal_tool.mode != ModalTransformTool::Idle)) {
            // The message is cut at 255 characters.
            char text[256];
            std::snprintf(text, sizeof(text), "%s of \"%s\" is keyed in the graph: key set at frame %d", keyed.c_str(),
                          object.name.c_str(), scene.current_frame);
            status_text = text;
        }
    }
    write_object_to_node(object, liquid_params.closed_walls, *node);
    // A changed force type changes the node's type.
    if (object.kind == SceneObjectKind::ForceField || object.kind == SceneObjectKind::KillBox) {
        // Write first, then retype: for these two kinds node_type_for_object always returns a
        // type, so the dereference holds.
        node->type = *node_type_for_object(object);
    }
    relayout_sim_graph(sim_graph, node->id, fonts);
}

// ---- Structural edits --------------------------------------------------------------------

namespace {

// The solver node that new nodes link with: the one that drives in this solver mode,
// else any of that type; 0 when the graph has none.
int32_t solver_for_new_nodes(nodes::SimGraph& graph, bool liquid) {
    // Without a driving solver (none enabled, or the graph has none of the type), any solver of
    // that type is taken.
    if (const SimNode* solver = driving_solver_node(graph, liquid)) return solver->id;
    const SimNodeType type = liquid ? SimNodeType::LiquidFlipSolver : SimNodeType::PyroSolver;
    for (const SimNode& node : graph.nodes) {
        if (node.type == type) return node.id;
    }
    return 0;
}

// Where a new node goes in the editor: beside the node it copies, else in the column
// before the solver (the column after it for a node the solver feeds).
glm::vec2 new_node_anchor(const nodes::SimGraph& graph, const SimNode* source, int32_t solver, bool fed_by_solver) {
    constexpr float kColumnStep = 270.0f;  // a node's width and the layout's column gap
    // A copy is placed 90 units below its source node.
    if (source != nullptr) return source->editor_pos + glm::vec2(0.0f, 90.0f);
    const SimNode* node = graph.find_node(solver);
    if (node == nullptr) return glm::vec2(0.0f);
    // kColumnStep to the right for nodes the solver feeds, to the left for nodes that feed it.
    return node->editor_pos + glm::vec2(fed_by_solver ? kColumnStep : -kColumnStep, 0.0f);
}

}  // namespace

std::vector<int32_t> AppShell::mirrored_sim_nodes() const {
    std::vector<int32_t> ids;
    for (const SceneObject& object : scene.objects) {
        if (object.graph_node_id != 0) ids.push_back(object.graph_node_id);
    }
    // A modifier's node counts only while it is still of the modifier's type, so
    // that an id left from a replaced graph never takes another node with it.
    for (const SceneModifier& modifier : scene.modifiers) {
        // A modifier whose stored id now names a node of another type contributes nothing, so that
        // node is never removed for it.
        const SimNode* node = modifier.graph_node_id != 0 ? sim_graph.find_node(modifier.graph_node_id) : nullptr;
        if (node != nullptr && node->type == node_type_for_modifier(modifier.kind)) ids.push_back(node->id);
    }
    return ids;
}

void AppShell::sync_sim_graph_structure(const std::vector<int32_t>& mirrored_before) {
    nodes::SimGraph& graph = sim_graph;
    const bool liquid = solver_mode == kSolverLiquid;
    const int32_t remembered = selected_sim_node;

    // 1. A node whose object or modifier went away goes, with its links.
    const std::vector<int32_t> mirrored_now = mirrored_sim_nodes();
    for (const int32_t id : mirrored_before) {
        // Ids in the snapshot that no object or modifier holds now lose their node.
        if (std::find(mirrored_now.begin(), mirrored_now.end(), id) == mirrored_now.end()) graph.remove_node(id);
    }

    // 2. An object or modifier without a node of its own gets one, linked with the
    // solver. A copy still names its source's node (the source comes first in the
    // list): its node starts from the source's values, without its keys. Objects and
    // modifiers claim apart, as a graph applied to the scene turns a modifier's node
    // into an object as well.
    const int32_t solver = solver_for_new_nodes(graph, liquid);
    // A node counts as this owner's only if it exists, matches the type when one is given, and no
    // earlier owner in the same list took it: a duplicate holding its source's id finds it taken
    // and gets a new node.
    const auto claim = [&](std::vector<int32_t>& claimed, int32_t id, std::optional<SimNodeType> type) {
        const SimNode* node = id != 0 ? graph.find_node(id) : nullptr;
        if (node == nullptr || (type && node->type != *type)) return false;
        if (std::find(claimed.begin(), claimed.end(), id) != claimed.end()) return false;
        claimed.push_back(id);
        return true;
    };
    const auto source_of = [&](int32_t id) -> std::optional<SimNode> {
        const SimNode* node = id != 0 ? graph.find_node(id) : nullptr;
        if (node == nullptr) return std::nullopt;
        // A value copy, as the following add_node may move the node array.
        return *node;  // a copy: adding nodes may move the array
    };
    const auto place = [&](int32_t id, const std::optional<SimNode>& source, bool fed_by_solver) {
        const SimNode* from = source ? &*source : nullptr;
        place_new_sim_node(graph, id, new_node_anchor(graph, from, solver, fed_by_solver), fonts);
    };

    std::vector<int32_t> claimed_by_objects;
    for (SceneObject& object : scene.objects) {
        const std::optional<SimNodeType> type = node_type_for_object(object);
        if (!type) {
            object.graph_node_id = 0;
            continue;
        }
        // A force field's node follows its force type on the next push: any type holds.
        if (claim(claimed_by_objects, object.graph_node_id, std::nullopt)) continue;
        const std::optional<SimNode> source = source_of(object.graph_node_id);
        const int32_t id = graph.add_node(*type, object.name, glm::vec2(0.0f));
        SimNode& node = *graph.find_node(id);
        if (source) copy_sim_node_values(*source, node);
        // The source may be of another type, so the object's type is set again after the copy.
        node.type = *type;
        write_object_to_node(object, liquid_params.closed_walls, node);
        graph.connect(id, solver, 0, 0);
        object.graph_node_id = id;
        claimed_by_objects.push_back(id);
        // placed beside the source for a copy, else in the column feeding the solver.
        place(id, source, false);
    }
    std::vector<int32_t> claimed_by_modifiers;
    for (SceneModifier& modifier : scene.modifiers) {
        if (claim(claimed_by_modifiers, modifier.graph_node_id, node_type_for_modifier(modifier.kind))) continue;
        const std::optional<SimNode> source = source_of(modifier.graph_node_id);
        modifier.graph_node_id = add_modifier_node(graph, modifier, solver, liquid);
        // A modifier kind without a node keeps id 0 and is not placed.
        if (modifier.graph_node_id == 0) continue;
        claimed_by_modifiers.push_back(modifier.graph_node_id);
        // Secondary particles sit in the column after the solver, since the solver feeds them.
        place(modifier.graph_node_id, source, modifier.kind == SceneModifierKind::SecondaryParticles);
    }

    // 3. The selection as after a rebuild.
    selected_sim_node = node_to_select(scene, graph, remembered, solver);
}

void AppShell::sync_modifier_to_graph(const SceneModifier& modifier) {
    SimNode* node = modifier.graph_node_id != 0 ? sim_graph.find_node(modifier.graph_node_id) : nullptr;
    if (node == nullptr) {
        sync_sim_graph_structure(mirrored_sim_nodes());
        return;
    }
    write_modifier_to_node(modifier, solver_mode == kSolverLiquid, *node);
}

int32_t AppShell::add_scene_object(SceneObjectKind kind, int32_t force_sub_type) {
    // The snapshot must be taken before the scene changes: it is how sync_sim_graph_structure
    // finds nodes whose owner went away.
    const std::vector<int32_t> mirrored = mirrored_sim_nodes();
    const int32_t id = scene.add_object(kind, force_sub_type);
    sync_sim_graph_structure(mirrored);
    return id;
}

int32_t AppShell::add_scene_modifier(SceneModifierKind kind) {
    const std::vector<int32_t> mirrored = mirrored_sim_nodes();
    const int32_t id = scene.add_modifier(kind);
    sync_sim_graph_structure(mirrored);
    return id;
}

int32_t AppShell::duplicate_selected_object() {
    const std::vector<int32_t> mirrored = mirrored_sim_nodes();
    const int32_t id = scene.duplicate_selected_object();
    // An id of 0 means nothing was duplicated, and the graph is left as it was.
    if (id != 0) sync_sim_graph_structure(mirrored);
    return id;
}

bool AppShell::delete_selected_object() {
    const std::vector<int32_t> mirrored = mirrored_sim_nodes();
    if (!scene.delete_selected_object()) return false;
    sync_sim_graph_structure(mirrored);
    return true;
}

void AppShell::unhide_all_objects() {
    scene.unhide_all();
    // Each object is pushed again so its node's enabled flag follows the now visible object.
    for (const SceneObject& object : scene.objects) sync_object_to_graph(object);
}

void AppShell::apply_sim_graph_to_scene() {
    const SceneObject* selected = scene.selected_object();
    // The selected object's node, used when selected_sim_node holds no node.
    const int32_t remembered = selected ? selected->graph_node_id : 0;

    std::vector<SceneObject> objects;
    int32_t next_id = 1;
    // The mode follows solver nodes in storage order: an emitter node met before any solver node
    // takes the current mode, one after a solver takes that solver's kind.
    bool liquid = solver_mode == kSolverLiquid;
    bool domain_seen = false;
    for (const SimNode& node : sim_graph.nodes) {
        if (node.type == SimNodeType::LiquidFlipSolver) {
            liquid_params.gravity = node.strength;
            liquid_params.viscosity = node.secondary;
            liquid_params.surface_tension = node.param_c;
            liquid = true;
            continue;
        }
        if (node.type == SimNodeType::PyroSolver) {
            pyro_params.buoyancy = node.strength;
            pyro_params.vorticity = node.secondary;
            pyro_params.turbulence = node.param_c;
            liquid = false;
            continue;
        }
        SceneObject object;
        // Starts from the current setting, so only a domain node changes it.
        bool closed_walls = liquid_params.closed_walls;
        if (!node_to_object(node, liquid, object, &closed_walls)) continue;
        if (object.kind == SceneObjectKind::SparseDomain) {
            domain_seen = true;
            liquid_params.closed_walls = closed_walls;
        }
        object.id = next_id++;
        objects.push_back(std::move(object));
    }
    // A scene always gets a domain: without one in the graph, the default 4 m box at height 2 goes
    // first in the list.
    if (!domain_seen) {
        SceneObject domain;
        domain.id = next_id++;
        domain.name = object_kind_name(SceneObjectKind::SparseDomain);
        domain.kind = SceneObjectKind::SparseDomain;
        domain.location = {0.0f, 0.0f, 2.0f};
        domain.scale = glm::vec3(4.0f);
        objects.insert(objects.begin(), std::move(domain));
    }

    solver_mode = liquid ? kSolverLiquid : kSolverGas;
    scene.objects = std::move(objects);
    // The objects were renumbered from 1: objects added later must not repeat an id.
    scene.next_object_id = std::max(scene.next_object_id, next_id);

    // The new objects are posed at once, so keyed fields show their tracks and not the nodes' own
    // values.
    pose_keyed_objects();

    // A negative selected_sim_node falls back to the previously selected object's node; if no
    // object holds the wanted node, the first object is selected.
    const int32_t wanted = selected_sim_node >= 0 ? selected_sim_node : remembered;
    scene.selected = 0;
    if (wanted != 0) {
        for (size_t i = 0; i < scene.objects.size(); ++i) {
            if (scene.objects[i].graph_node_id == wanted) {
                scene.selected = static_cast<int32_t>(i);
                break;
            }
        }
    }
}

void AppShell::pose_keyed_objects() {
    if (!drive_from_sim_graph) {
        // The scene drives: the objects keep the values last shown and edits are the
        // nodes' own values again.
        keyed_pose_time = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    const float t = scene_time(scene);
    // The object a running modal transform holds shows what the tool makes of it: the
    // tool applies a typed value once, and a pose would put the track's value back.
    const SceneObject* held = modal_tool.mode != ModalTransformTool::Idle ? scene.selected_object() : nullptr;
    for (SceneObject& object : scene.objects) {
        // The held object is skipped, so the pose does not undo what the tool applied.
        if (&object == held) continue;
        const SimNode* node = object.graph_node_id != 0 ? sim_graph.find_node(object.graph_node_id) : nullptr;
        if (node != nullptr && !node->tracks.empty()) pose_object_from_node(*node, t, object);
    }
    const bool liquid = solver_mode == kSolverLiquid;
    const SimNodeType solver_type = liquid ? SimNodeType::LiquidFlipSolver : SimNodeType::PyroSolver;
    const bool solver_keyed = std::any_of(sim_graph.nodes.begin(), sim_graph.nodes.end(), [&](const SimNode& node) {
        return node.type == solver_type && !node.tracks.empty();
    });
    if (SimNode* solver = solver_keyed ? driving_solver_node(sim_graph, liquid) : nullptr) {
        float& strength = liquid ? liquid_params.gravity : pyro_params.buoyancy;
        // Only the solver's strength, gravity or buoyancy, is posed from its track; the current
        // value is passed as the fallback.
        strength = solver->evaluate_track("strength", t, strength);
    }
    keyed_pose_time = t;
}

void AppShell::begin_modal_transform(int32_t mode) {
    SceneObject* object = scene.selected_object();
    if (object == nullptr) return;
    modal_tool.begin(mode, *object);
    const SimNode* node = object->graph_node_id != 0 ? sim_graph.find_node(object->graph_node_id) : nullptr;
    // The tracks and pose time are saved here, so every push during the transform can start over
    // from them.
    modal_hold = node != nullptr ? ModalHold{node->id, node->tracks, keyed_pose_time} : ModalHold{};
}

void AppShell::end_modal_transform(bool keep) {
    if (SceneObject* object = scene.selected_object()) {
        if (keep) {
            modal_tool.confirm(*object);
        } else {
            modal_tool.cancel(*object);
        }
        sync_object_to_graph(*object);
    } else {
        // The selection went away under the tool: it ends without touching the scene.
        SceneObject scratch;
        // No scene object is left to restore, so the cancel writes into a scratch object that is
        // then discarded.
        modal_tool.cancel(scratch);
    }
    modal_hold = {};
}

void AppShell::sync_solver_to_graph() {
    const bool liquid = solver_mode == kSolverLiquid;
    SimNode* node = driving_solver_node(sim_graph, liquid);
    if (node == nullptr) return;
    const float strength = liquid ? liquid_params.gravity : pyro_params.buoyancy;
    if (drive_from_sim_graph) {
        const float shown = node->evaluate_track("strength", keyed_pose_time, node->strength);
        // A key is set only when the value differs from what the pose shows and the strength track
        // already has keys; otherwise the value goes into the node below without a key.
        if (strength != shown && set_key_on_keyed_track(*node, "strength", scene_time(scene), strength)) {
            status_text = std::string(liquid ? "Gravity" : "Buoyancy") + " is keyed on \"" + node->name +
                          "\": key set at frame " + std::to_string(scene.current_frame);
        }
    }
    // The node's own values are written either way, keyed or not.
    node->strength = strength;
    node->secondary = liquid ? liquid_params.viscosity : pyro_params.vorticity;
    node->param_c = liquid ? liquid_params.surface_tension : pyro_params.turbulence;
}

}  // namespace qh::ui
