// The simulation summary of a project: VivivAzi's grid, pyro keys, emitters, forces,
// colliders and camera, turned into the workspace's units and its default domain
// (-2, -2, 0) to (2, 2, 4).
//
// Precision: divisions and products with the fixed factors are done in double, the
// result converted to float, and the clamps applied in float. Grid sizes are clamped
// in double before they become integers, so no number of a file reaches an integer
// conversion out of range.

#include "io/project/ember_project.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace qh::io {

namespace {

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// clamp(number / divisor, lo, hi), divided in double and clamped in float.
float scaled_member(const EmberNode& node, std::string_view key, double fallback, double divisor, float lo,
                    float hi) {
    return clampf(float(node.get_number(key, fallback) / divisor), lo, hi);
}

// The first "position"-like Vec3 or Vec4 with finite components, else the origin.
glm::vec3 point_of(const EmberNode& node, std::string_view key) {
    const std::array<double, 3> p = node.get_vec3(key, {0.0, 0.0, 0.0});
    return {float(p[0]), float(p[1]), float(p[2])};
}

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A "force_active" that is a Bool or Integer-coded false switches a force off; any
// other kind of value (a String, a Number) leaves it on.
bool force_switched_off(const EmberNode& node) {
    const EmberProperty* active = node.find_property("force_active");
    if (active == nullptr || !ember_is_integer_code(active->type)) return false;
    const bool on = active->type == ember_code(EmberPropertyType::Bool) ? active->bool_value : active->int_value != 0;
    return !on;
}

bool is_force_type(const std::string& type) {
    return (type.size() >= 11 && type.compare(0, 11, "Node_Force_") == 0) || type == "Node_KillBox";
}

void read_simulation_settings(const EmberNode& sim, EmberProject& project) {
    const std::array<double, 3> voxels = sim.get_vec3("num_voxels", {128.0, 128.0, 128.0});
    for (int axis = 0; axis < 3; ++axis)
        project.grid_resolution[axis] = int32_t(std::clamp(std::round(voxels[axis]), 16.0, 1024.0));
    project.voxel_size = float(std::clamp(sim.get_number("voxel_size", 0.1), 0.002, 2.0));

    project.buoyancy = scaled_member(sim, "buoyancy", 70, 18, 0.1f, 10.0f);
    project.vorticity = scaled_member(sim, "vorticity", 10, 5.5, 0.0f, 5.0f);
    project.temperature_cooling = scaled_member(sim, "adv_parameters.temperature_cooling", 32, 50, 0.05f, 2.5f);
    project.smoke_dissipation = scaled_member(sim, "adv_parameters.smoke_dissipation_rate", 40, 140, 0.02f, 2.0f);
    project.ignition_temperature =
        scaled_member(sim, "adv_parameters.combustion_ignition_temperature", 2600, 8500, 0.1f, 0.9f);
    project.temperature_gain =
        scaled_member(sim, "adv_parameters.combustion_temperature_gain", 4800, 2200, 0.4f, 6.0f);
    project.fuel_loss = scaled_member(sim, "adv_parameters.combustion_fuel_loss", 44, 24, 0.2f, 5.0f);
    project.gravity = scaled_member(sim, "overall_gravity", 100, 280, 0.0f, 2.0f);
}

EmberEmitter make_emitter(const EmberNode& node, const EmberNode* shape, int counter, float X) {
    EmberEmitter emitter;
    emitter.name = node.get_string("label", "Ruver Emitter " + std::to_string(counter));
    const glm::vec3 p = point_of(node, "position");
    emitter.position = {clampf(p.x * X, -1.4f, 1.4f), clampf(p.y * X, -1.4f, 1.4f),
                        clampf(p.z * X + 0.5f, 0.3f, 3.2f)};
    emitter.half_extents = {0.55f, 0.55f, 0.35f};
    emitter.shape = kEmberEmitterSphere;
    if (shape != nullptr) {
        const float radius = float(shape->get_number("sphere_radius", 2.5));
        const float r = clampf(float(double(radius * X) * 0.7), 0.22f, 1.4f);
        emitter.half_extents = {r, r, std::max(0.2f, float(0.75 * double(r)))};
        const std::string type = shape->get_string("type", "Sphere");
        emitter.shape = (type == "Box" || type == "RoundedBox") ? kEmberEmitterBox : kEmberEmitterSphere;
    }
    emitter.fuel_rate = scaled_member(node, "simple_fuel_rate", 150, 110, 0.1f, 3.5f);
    emitter.smoke = scaled_member(node, "simple_smoke", 100, 80, 0.1f, 3.5f);
    emitter.temperature = scaled_member(node, "simple_temperature", 4100, 3800, 0.2f, 3.5f);
    return emitter;
}

// strength = amplitude / divisor, or amplitude x 0.25 where the divisor is 0.
struct ForceRule {
    std::string_view type;
    int32_t kind;
    double divisor;
    float lo, hi;
};

// Names not listed and beginning with "Node_Force_" are wind forces.
constexpr ForceRule kForceRules[] = {
    {"Node_Force_Noise", 2, 4.5, 0.1f, 8.0f},
    {"Node_Force_Vortex", 1, 3.0, -12.0f, 12.0f},
    {"Node_Force_Point", 3, 3.0, -12.0f, 12.0f},
    {"Node_Force_Gravity", 4, 3.0, -20.0f, 20.0f},
    {"Node_Force_Drag", 5, 0.0, 0.0f, 12.0f},
    {"Node_Force_Twist", 6, 3.5, -15.0f, 15.0f},
    {"Node_Force_Toroidal", 7, 3.5, -15.0f, 15.0f},
    {"Node_Force_Line", 8, 0.0, -12.0f, 12.0f},
    {"Node_Force_VectorField", 9, 0.0, -12.0f, 12.0f},
    {"Node_Force_Vector_Field", 9, 0.0, -12.0f, 12.0f},
};

float force_strength(const ForceRule& rule, double amplitude) {
    const double strength = rule.divisor != 0.0 ? amplitude / rule.divisor : amplitude * 0.25;
    return clampf(float(strength), rule.lo, rule.hi);
}

EmberForce make_force(const EmberNode& node, float X, float& turbulence) {
    EmberForce force;
    force.name = node.get_string("label", node.type);
    const glm::vec3 p = point_of(node, "position");
    force.position = {clampf(p.x * X, -1.8f, 1.8f), clampf(p.y * X, -1.8f, 1.8f),
                      clampf(p.z * X + 1.2f, 0.2f, 3.6f)};
    const double amplitude = node.get_number("amplitude", 10);
    if (node.type == "Node_KillBox" || node.type == "Node_Force_KillBox") {
        force.kind = 10;
        force.strength = 1.0f;
    } else {
        force.kind = 0;
        force.strength = clampf(float(amplitude * 0.25), -10.0f, 10.0f);
        for (const ForceRule& rule : kForceRules) {
            if (node.type != rule.type) continue;
            force.kind = rule.kind;
            force.strength = force_strength(rule, amplitude);
            break;
        }
    }
    if (node.type == "Node_Force_Noise") {
        force.lacunarity = clampf(float(node.get_number("lacunarity", 2.0) * 0.85), 0.2f, 6.0f);
        turbulence = std::max(turbulence, force.strength);
    }
    force.scale = clampf(float(double(X) * node.get_number("scale", 6) * 1.4), 0.5f, 8.0f);
    return force;
}

EmberCollider make_collider(const EmberNode& node, float X) {
    EmberCollider collider;
    collider.name = node.get_string("label", "Ruver Collider");
    const std::array<double, 3> p = node.get_vec3("position", {0.0, 0.0, 3.0});
    const float x = float(p[0]) * X;
    const float y = float(p[1]) * X;
    // x and y have no clamp: a huge coordinate keeps the default rather than becoming
    // an infinity the solvers would meet.
    collider.position = {std::isfinite(x) ? x : 0.0f, std::isfinite(y) ? y : 0.0f,
                         clampf(float(p[2]) * X + 1.4f, 0.4f, 3.5f)};
    collider.half_extents = {0.42f, 0.42f, 0.42f};
    collider.is_box = 0;
    return collider;
}

}  // namespace

void derive_ember_summary(EmberProject& project) {
    const std::vector<EmberNode>& nodes = project.nodes;

    for (const EmberNode& node : nodes) {
        if (node.type == "Node_Simulation") {
            read_simulation_settings(node, project);
            break;
        }
    }

    const float X = 4.0f / std::max(1.0f, float(project.grid_resolution.x) * project.voxel_size);

    const bool has_shape_primitive = std::any_of(
        nodes.begin(), nodes.end(), [](const EmberNode& n) { return n.type == "Node_Shape_Primitive"; });

    // The first shape-primitive link into each node, found in one pass over the links
    // (indexed by the target's node number) instead of a search per emitter.
    std::vector<const EmberNode*> linked_shape(nodes.size() + 1, nullptr);
    for (const EmberLink& link : project.links) {
        if (link.to_node < 1 || link.to_node > nodes.size() || linked_shape[link.to_node] != nullptr) continue;
        if (link.from_node < 1 || link.from_node > nodes.size()) continue;
        const EmberNode& from = nodes[link.from_node - 1];
        if (from.type == "Node_Shape_Primitive") linked_shape[link.to_node] = &from;
    }

    int emitter_counter = 0;
    bool added_emitter = false;
    for (const EmberNode& node : nodes) {
        if (node.type == "Node_Emitter") {
            ++emitter_counter;
            const EmberNode* shape =
                (node.id >= 1 && node.id <= nodes.size()) ? linked_shape[node.id] : nullptr;
            project.emitters.push_back(make_emitter(node, shape, emitter_counter, X));
            added_emitter = true;
        } else if (is_force_type(node.type)) {
            if (force_switched_off(node)) continue;
            project.forces.push_back(make_force(node, X, project.turbulence));
        } else if (node.type == "Node_Collider") {
            project.colliders.push_back(make_collider(node, X));
        } else if (node.type == "Node_Camera") {
            const std::array<double, 3> p = node.get_vec3("position", {0.0, -6.5, 2.2});
            const glm::vec3 position{float(p[0]), float(p[1]), float(p[2])};
            if (finite(position)) project.camera_position = position;
            project.camera_fov = clampf(float(node.get_number("field_of_view", 45)), 15.0f, 110.0f);
        }
    }

    if (!added_emitter && project.emitters.empty() && has_shape_primitive) {
        EmberEmitter primary;
        primary.name = "Ruver Primary Emitter";
        primary.position = {0.0f, 0.0f, 0.5f};
        primary.half_extents = {0.55f, 0.55f, 0.35f};
        primary.shape = kEmberEmitterSphere;
        primary.fuel_rate = 1.2f;
        primary.smoke = 1.35f;
        primary.temperature = 1.0f;
        project.emitters.push_back(primary);
    }
}

}  // namespace qh::io
