// Evaluation of the simulation graph for one moment.
//
// Contents
//   Helpers
//   Link pass: modulators and shapes build one accumulator per link target
//   Main pass: each node contributes to the output by its type
//   Keeping non-finite values out of the records
//   SimGraph::evaluate

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nodes/sim_graph.h"
#include "sim/pyro/force_type.h"

namespace qh::nodes {
namespace {

// ---- Helpers -------------------------------------------------------------------

constexpr float kDegreesToRadians = 0.017453292f;

// The value comes first so that a NaN passes through (std::max and std::clamp
// return their first argument when a comparison fails); the final pass then
// replaces it by the field's default instead of some bound chosen by accident.
float max_of(float v, float lo) { return std::max(v, lo); }
float clamp_of(float v, float lo, float hi) { return std::clamp(v, lo, hi); }
// The vector forms apply the scalar rule to each component on its own, so a NaN in one component
// stays there and the others are still bounded.
glm::vec3 max_of(const glm::vec3& v, float lo) { return {max_of(v.x, lo), max_of(v.y, lo), max_of(v.z, lo)}; }
glm::vec3 clamp_of(const glm::vec3& v, float lo, float hi) {
    return {clamp_of(v.x, lo, hi), clamp_of(v.y, lo, hi), clamp_of(v.z, lo, hi)};
}

bool is_type(const SimNode& node, SimNodeType type) { return node.type == type; }

// Gives the enum's integer value so that exempt_from_gating and apply_link can test ranges of
// types by number. Those tests depend on the order of SimNodeType, so reordering the enum changes
// which nodes they match.
int type_value(const SimNode& node) { return static_cast<int>(node.type); }

// Types that always contribute, linked to a solver or not: the domain, scene,
// lighting and look nodes, the colour ramp and the time control.
bool exempt_from_gating(int type) {
    // The test is on raw enum values: one single value, the inclusive range 29 to 41, and two more
    // single values. Inserting or moving a SimNodeType entry shifts which nodes skip the solver
    // gate.
    return type == 0 || (type >= 29 && type <= 41) || type == 44 || type == 47;
}

// The force type of a force node, or -1 for any other node.
int force_type_of(SimNodeType type) {
    // contribute calls this first and sends any result of 0 or more to add_force. The force types
    // listed here therefore never reach contribute's main switch.
    switch (type) {
    case SimNodeType::WindForce: return static_cast<int>(ForceType::Wind);
    case SimNodeType::VortexForce: return static_cast<int>(ForceType::Vortex);
    case SimNodeType::TurbulenceForce: return static_cast<int>(ForceType::CurlTurbulence);
    case SimNodeType::AttractorForce: return static_cast<int>(ForceType::Attractor);
    case SimNodeType::GravityForce: return static_cast<int>(ForceType::Gravity);
    case SimNodeType::DragForce: return static_cast<int>(ForceType::Drag);
    case SimNodeType::TwistForce: return static_cast<int>(ForceType::Twist);
    case SimNodeType::ToroidalForce: return static_cast<int>(ForceType::Toroidal);
    case SimNodeType::LineForce: return static_cast<int>(ForceType::Line);
    case SimNodeType::VectorField: return static_cast<int>(ForceType::VectorField);
    case SimNodeType::KillBox: return static_cast<int>(ForceType::KillBox);
    default: return -1;
    }
}

// First node index per id: evaluation always takes the first node with an id.
class NodeIndex {
public:
    // emplace leaves an existing key untouched, so a later node with a duplicate id never replaces
    // the first one. The index holds a reference to the caller's vector. It must not outlive that
    // vector, and the vector must not grow while the index is in use, because find returns
    // pointers into it.
    explicit NodeIndex(const std::vector<SimNode>& nodes) : nodes_(nodes) {
        index_.reserve(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) index_.emplace(nodes[i].id, i);
    }
    // Returns nullptr for an id with no node, for example a link whose end names a node that is
    // not in the array.
    const SimNode* find(int32_t id) const {
        auto it = index_.find(id);
        return it == index_.end() ? nullptr : &nodes_[it->second];
    }

private:
    const std::vector<SimNode>& nodes_;
    std::unordered_map<int32_t, size_t> index_;
};

// ---- Link pass -------------------------------------------------------------------

struct LinkAccumulator {
    // Combined with offset in node_state as strength * multiplier + offset. For example, a
    // Constant modulator with g = 2 and an adding Math modulator with g = 0.5 turn a strength of 3
    // into 6.5.
    float multiplier = 1.0f;
    float offset = 0.0f;
    // Set by a Color Ramp link; when several ramps feed one target, the last link processed wins.
    bool has_ramp_color = false;
    glm::vec4 ramp_color{1.0f};
    // The ramp whose stops a Color Ramp node passed on; the graph is not changed
    // during an evaluation, so pointing at it equals copying its stops.
    const ColorRamp* ramp_stops = nullptr;
    bool has_shape = false;
    int32_t shape_kind = 0;
    // The running mean of the extents of every shape linked to the target, each clamped to at
    // least 0.1 per axis.
    glm::vec3 shape_extents{0.35f};
    // The largest of 0.35 * strength over linked Shape Noise and Shape Blend nodes. It stays 0
    // when none is linked.
    float shape_noise = 0.0f;
    // The number of shapes averaged so far. The first shape sets the kind, and later shapes only
    // change the mean extents.
    int32_t shape_count = 0;
};

using AccumulatorMap = std::unordered_map<int32_t, LinkAccumulator>;

// Spline, text and particle shapes have fixed kinds. The other shape types pass their own mode
// through as the kind.
int32_t shape_kind_of(const SimNode& node) {
    switch (node.type) {
    case SimNodeType::ShapeSpline: return 2;
    case SimNodeType::ShapeText: return 1;
    case SimNodeType::ShapeParticles: return 0;
    default: return node.mode;  // Shape Primitive, Shape Noise, Shape Blend
    }
}

// g is the source's strength track at time t. phase repeats in [0, 1) at a rate of param_c, which
// is raised to at least 0.25. For example, param_c 0.5 at t 3.2 gives 1.6, so phase is 0.6. A
// negative t is held at 0.
void apply_link(const SimNode& source, float t, LinkAccumulator& acc) {
    const float g = source.evaluate_track("strength", t, source.strength);
    float phase = max_of(max_of(source.param_c, 0.25f) * t, 0.0f);
    phase -= std::floor(phase);
    const int type = type_value(source);

    // Types 17 to 22 are treated as shape nodes by number. They return before the switch below, so
    // a shape never changes multiplier or offset.
    if (type >= 17 && type <= 22) {
        const glm::vec3 extents = max_of(source.extents, 0.1f);
        if (!acc.has_shape) {
            acc.has_shape = true;
            acc.shape_kind = shape_kind_of(source);
            acc.shape_extents = extents;
            acc.shape_count = 1;
        } else {
            acc.shape_count += 1;
            const float w = 1.0f / static_cast<float>(acc.shape_count);
            // Incremental mean with w = 1/n. For example, extents of 0.5 and then 1.5 give 1.0. A
            // third shape of 0.4 gives 0.4/3 + (2/3) * 1.0 = 0.8.
            acc.shape_extents = w * extents + (1.0f - w) * acc.shape_extents;
        }
        if (is_type(source, SimNodeType::ShapeNoise) || is_type(source, SimNodeType::ShapeBlend)) {
            acc.shape_noise = std::max(g * 0.35f, acc.shape_noise);
        }
        return;
    }
    switch (source.type) {
    case SimNodeType::ConstantMod:
        // The multiplier links only multiply and the Math offsets only add, so the order of links
        // changes neither result. Only the Color Ramp choice depends on link order.
        acc.multiplier *= g;
        break;
    case SimNodeType::CurveMod:
        // The curve is sampled at the repeating phase. A strength below 0.05 is raised to 0.05, so
        // the curve's shape still comes through.
        acc.multiplier = source.curve.evaluate(phase) * max_of(g, 0.05f) * acc.multiplier;
        break;
    case SimNodeType::ColorRamp: {
        glm::vec4 color = source.ramp.evaluate(phase);
        // Alpha is raised to at least 0.85. add_emitter uses that alpha as tint_mix, so a linked
        // ramp always tints strongly.
        color.a = max_of(color.a, 0.85f);
        acc.has_ramp_color = true;
        acc.ramp_color = color;
        acc.ramp_stops = &source.ramp;
        break;
    }
    case SimNodeType::NoiseMod: {
        // The wave's phase uses the modulator's stored position, not its tracks. Two Noise
        // modulators at different editor positions therefore sway out of step.
        const float wave = std::sin(3.1f * source.param_c * t + 1.7f * source.position.x +
                                    2.3f * source.position.y);
        // The factor lies between 1 - 0.45g and 1 + 0.45g and is floored at 0.1. For example, g =
        // 1 with wave = -1 gives 0.55, and g = 3 with wave = -1 gives the floor of 0.1.
        acc.multiplier *= max_of(1.0f + 0.45f * g * wave, 0.1f);
        break;
    }
    case SimNodeType::MathMod:
        // Mode 1 adds g to the offset; every other mode multiplies.
        if (source.mode == 1) {
            acc.offset += g;
        } else {
            acc.multiplier *= g;
        }
        break;
    default:
        break;
    }
}

// Missing or disabled sources are skipped, but targets are not checked. operator[] creates an
// accumulator for the target even when the source's type adds nothing, such as a domain linked to
// a solver. That accumulator keeps multiplier 1 and offset 0, so the target's strength stays the
// same.
AccumulatorMap run_link_pass(const std::vector<SimLink>& links, const NodeIndex& index, float t) {
    AccumulatorMap accumulators;
    for (const SimLink& link : links) {
        const SimNode* source = index.find(link.from_node);
        if (source == nullptr || !source->enabled) continue;
        apply_link(*source, t, accumulators[link.to_node]);
    }
    return accumulators;
}

// ---- Gating ----------------------------------------------------------------------

// Ids reachable from any of the start ids along links (forward) or against them
// (backward), the start ids included. A node passes the gate when it is a solver,
// reaches one, or is reached from one; two searches from all solvers at once give
// the same answer as a pair of single searches per node and solver.
std::unordered_set<int32_t> reachable(const std::vector<SimLink>& links, const std::vector<int32_t>& start,
                                      bool forward) {
    // Iterative depth-first search. Each popped id scans every link, so the cost grows with the
    // ids reached times the number of links. insert succeeds once per id, so cycles end.
    std::unordered_set<int32_t> seen(start.begin(), start.end());
    std::vector<int32_t> stack(start.begin(), start.end());
    while (!stack.empty()) {
        const int32_t current = stack.back();
        stack.pop_back();
        for (const SimLink& link : links) {
            const int32_t from = forward ? link.from_node : link.to_node;
            const int32_t to = forward ? link.to_node : link.from_node;
            if (from == current && seen.insert(to).second) stack.push_back(to);
        }
    }
    return seen;
}

// ---- Main pass -------------------------------------------------------------------

struct NodeState {
    glm::vec3 position;
    glm::vec3 rotation;  // degrees
    float strength;
    // Points into the accumulator map built by run_link_pass, or is nullptr when no link targets
    // the node. The map must outlive the state.
    const LinkAccumulator* acc;
};

// Position, rotation and strength each take their track's value at t, or the stored field when the
// track does not supply one. Linked modulators then apply to the tracked strength, not to the
// stored one.
NodeState node_state(const SimNode& node, float t, const AccumulatorMap& accumulators) {
    NodeState s;
    s.position = {node.evaluate_track("pos_x", t, node.position.x), node.evaluate_track("pos_y", t, node.position.y),
                  node.evaluate_track("pos_z", t, node.position.z)};
    s.rotation = {node.evaluate_track("rot_x", t, node.rotation.x), node.evaluate_track("rot_y", t, node.rotation.y),
                  node.evaluate_track("rot_z", t, node.rotation.z)};
    s.strength = node.evaluate_track("strength", t, node.strength);
    auto it = accumulators.find(node.id);
    s.acc = it == accumulators.end() ? nullptr : &it->second;
    if (s.acc != nullptr) s.strength = s.strength * s.acc->multiplier + s.acc->offset;
    return s;
}

// A nonzero mode closes the walls for both the gas and liquid outputs. Each later domain
// overwrites that flag. If extents.x is below 1.5, the box falls back to centre (0, 0, 2) and size
// 4, which is (-2, -2, 0) to (2, 2, 4). Extents (3, 3, 3) at (0, 0, 1.5) give (-1.5, -1.5, 0) to
// (1.5, 1.5, 3).
void add_domain(const SimNode& node, const NodeState& s, SimGraphOutput& out) {
    const bool closed = node.mode != 0;
    out.closed_walls = closed;
    out.liquid.closed_walls = closed;
    glm::vec3 center{0.0f, 0.0f, 2.0f};
    glm::vec3 size{4.0f};
    if (node.extents.x >= 1.5f) {
        center = s.position;
        size = node.extents;
    }
    // Boxes beyond kMaxDomainBoxes are dropped, but that node still sets the closed_walls flags
    // above. choice becomes the box's grid_resolution.
    if (out.domains.size() < static_cast<size_t>(kMaxDomainBoxes)) {
        out.domains.push_back({center - size * 0.5f, center + size * 0.5f, node.choice, closed});
    }
}

void add_emitter(const SimNode& node, const NodeState& s, SimGraphOutput& out) {
    if (out.emitters.size() >= sim::kMaxSourceRecords) return;
    const LinkAccumulator* acc = s.acc;
    const bool shaped = acc != nullptr && acc->has_shape;
    // A linked shape's mean extents replace the node's own only when the node's x and y extents
    // are both at most 0.36.
    const glm::vec3 e =
        shaped && node.extents.x <= 0.36f && node.extents.y <= 0.36f ? acc->shape_extents : node.extents;
    // The shape's kind applies only while the node's mode is 0.
    const int32_t kind = shaped && node.mode == 0 ? acc->shape_kind : node.mode;
    const glm::vec4 tint = acc != nullptr && acc->has_ramp_color ? acc->ramp_color : glm::vec4(node.color, node.tint_alpha);
    float noise = 0.35f;
    // Precedence: the node's own param_d above 0.001, then the noise from linked shapes, then
    // 0.35.
    if (node.param_d > 0.001f) {
        noise = node.param_d;
    } else if (acc != nullptr && acc->shape_noise > 0.0f) {
        noise = acc->shape_noise;
    }

    sim::GpuEmitter emitter;
    emitter.position = s.position;
    // The bounding radius is the largest extent, at least 0.1. For example, extents (0.32, 0.32,
    // 0.18) give 0.32.
    emitter.radius = std::max({e.x, e.y, e.z, 0.1f});
    emitter.half_extents = e;
    emitter.shape = static_cast<float>(kind);
    emitter.velocity = node.direction;
    emitter.density_rate = max_of(s.strength, 0.1f);
    emitter.temperature = max_of(node.secondary, 0.1f);
    emitter.fuel_rate = max_of(node.param_c, 0.0f);
    emitter.noise_mask = noise;
    emitter.enabled = 1.0f;
    emitter.tint = glm::vec3(tint);
    emitter.tint_mix = tint.a;
    out.emitters.push_back(emitter);

    // Only the first emitter in evaluation order with a visible tint sets the global tint. A later
    // Shading node with tint_alpha above 0.001 overwrites it.
    if (!out.tint_enabled && tint.a > 0.001f) {
        out.tint_enabled = true;
        out.tint = tint;
    }
}

glm::mat4 node_model_matrix(const NodeState& s, const glm::vec3& scale) {
    return sim::object_model_matrix(s.position, s.rotation, scale);
}

// There is a single mesh source, so each mesh node in order overwrites the last. The final Mesh
// Emitter or Mesh Collider wins.
void add_mesh(const SimNode& node, const NodeState& s, SimGraphOutput& out) {
    out.mesh.enabled = true;
    out.mesh.mode = is_type(node, SimNodeType::MeshEmitter) ? kMeshSourceEmitter : kMeshSourceCollider;
    out.mesh.mesh_shape = node.mesh_shape;
    out.mesh.mesh_path = node.mesh_path;
    out.mesh.transform = node_model_matrix(s, max_of(node.extents, 0.05f));
}

void add_collider(const SimNode& node, const NodeState& s, SimGraphOutput& out) {
    if (out.colliders.size() >= sim::kMaxSourceRecords) return;
    const bool shaped = s.acc != nullptr && s.acc->has_shape;
    // Unlike add_emitter, any linked shape replaces the collider's extents and kind
    // unconditionally.
    const glm::vec3 e = shaped ? s.acc->shape_extents : node.extents;
    const int32_t kind = shaped ? s.acc->shape_kind : node.mode;
    sim::GpuCollider collider;
    collider.position = s.position;
    collider.shape = static_cast<float>(kind);
    collider.half_extents = e;
    collider.enabled = 1.0f;
    // The model matrix is scaled by the full size, twice the half extents, floored at 0.05 per
    // axis. This keeps the matrix invertible when extents are 0.
    collider.world_to_local = glm::inverse(node_model_matrix(s, max_of(2.0f * e, 0.05f)));
    out.colliders.push_back(collider);
}

void add_force(const SimNode& node, const NodeState& s, int force_type, SimGraphOutput& out) {
    if (out.force_fields.size() >= sim::kMaxSourceRecords) return;
    sim::GpuForceField field;
    field.position = s.position;
    // Strength passes through unclamped and may be negative.
    field.radius = max_of(node.extents.x, 0.2f);
    field.axis = node.direction;  // as stored: a wind's length scales its push
    field.strength = s.strength;
    // A Kill Box packs its half extents, each at least 0.1, into falloff, frequency and swirl in
    // place of their usual meanings.
    if (force_type == static_cast<int>(ForceType::KillBox)) {
        const glm::vec3 half = max_of(node.extents, 0.1f);
        field.falloff = half.x;
        field.frequency = half.y;
        field.swirl = half.z;
    } else {
        // Both come from param_c, with different floors. For example, param_c 0.3 gives falloff
        // 0.3 and frequency 0.5.
        field.falloff = max_of(node.param_c, 0.25f);
        field.frequency = max_of(node.param_c, 0.5f);
        field.swirl = node.param_d;
    }
    field.enabled = 1.0f;
    field.type = static_cast<uint32_t>(force_type);
    out.force_fields.push_back(field);
}

// The node's direction normalised, or the default sun direction (kept unnormalised)
// when it is too short to have one. The length is taken in double: squaring a
// component above about 1.8e19 overflows a float, and dividing by that infinite
// length would hand the renderer a zero direction.
glm::vec3 light_direction(const glm::vec3& direction) {
    const glm::dvec3 d(direction);
    const double length2 = glm::dot(d, d);
    // A NaN length also fails the comparison, so it gets the default direction too.
    if (!(length2 > 1e-6)) return {0.55f, -0.45f, 0.72f};
    return glm::vec3(d / std::sqrt(length2));
}

void add_light(const SimNode& node, const NodeState& s, SimGraphOutput& out) {
    if (out.lights.size() >= static_cast<size_t>(render::kMaxGpuLights)) return;
    render::GpuLight light;
    // Every light type other than Directional and Point becomes a spot light.
    light.kind = is_type(node, SimNodeType::DirectionalLight) ? render::kLightDirectional
                 : is_type(node, SimNodeType::PointLight)     ? render::kLightPoint
                                                              : render::kLightSpot;
    light.position = s.position;
    light.direction = light_direction(node.direction);
    light.color = clamp_of(node.color, 0.0f, 4.0f);
    light.intensity = clamp_of(s.strength, 0.0f, 32.0f);
    light.range = max_of(node.extents.x * 4.0f, 1.0f);
    // The inner cone is param_c * 20, clamped to 5..75. The outer cone is at least inner + 10,
    // then clamped to 8..89. For example, param_c 1 and param_d 0.5 give inner 20 and outer
    // max(17.5, 30) = 30. param_c 4 gives inner 75 and outer 85.
    light.inner_cone = clamp_of(node.param_c * 20.0f, 5.0f, 75.0f);
    light.outer_cone = clamp_of(max_of(node.param_d * 35.0f, light.inner_cone + 10.0f), 8.0f, 89.0f);
    light.shadow_weight = clamp_of(node.secondary, 0.0f, 1.0f);
    light.enabled = 1;
    out.lights.push_back(light);
}

void bake_ramp(const ColorRamp& ramp, SimGraphOutput& out) {
    // ramp_baked lets a plain Color Ramp node skip baking once a Shading or Volume node has filled
    // the table.
    ramp.bake(out.ramp_table.data());
    out.ramp_baked = true;
}

// Each Shading node overwrites these fields, so the last one in order wins. Its tint also replaces
// an emitter's tint.
void add_shading(const SimNode& node, const NodeState& s, SimGraphOutput& out) {
    out.shading_enabled = true;
    out.extinction = clamp_of(s.strength, 0.1f, 20.0f);
    out.shading_secondary = clamp_of(node.secondary, 0.05f, 1.0f);
    out.fire_emission = clamp_of(node.param_c, 0.0f, 40.0f);
    // A param_d within 1e-4 of zero keeps the default anisotropy of 0.62 instead of forcing it to
    // 0.
    if (std::fabs(node.param_d) > 1e-4f) out.phase_anisotropy = clamp_of(node.param_d, -0.85f, 0.9f);
    if (node.tint_alpha > 0.001f) {
        out.tint_enabled = true;
        out.tint = glm::vec4(clamp_of(node.color, 0.02f, 3.0f), clamp_of(node.tint_alpha, 0.0f, 1.0f));
        out.water_tint_enabled = true;
        out.shallow_color = clamp_of(node.color, 0.0f, 1.0f);
        // The deep water colour is derived as 35% of the shallow colour.
        out.deep_color = out.shallow_color * 0.35f;
    }
    // The stops of a linked Color Ramp take precedence over the node's own ramp.
    if (s.acc != nullptr && s.acc->ramp_stops != nullptr) {
        bake_ramp(*s.acc->ramp_stops, out);
    } else if (node.use_ramp) {
        bake_ramp(node.ramp, out);
    }
}

void add_volume(const SimNode& node, const NodeState& s, SimGraphOutput& out) {
    out.volume_enabled = true;
    out.density_scale = clamp_of(s.strength, 0.05f, 10.0f);
    const float a = node.tint_alpha > 0.001f ? clamp_of(node.tint_alpha, 0.0f, 1.0f) : 0.0f;
    // Blends from white towards the node colour by alpha. For example, alpha 0.5 with colour (1,
    // 0, 0) gives (1, 0.5, 0.5). An alpha of 0.001 or below leaves the colour white.
    out.volume_color = (1.0f - a) * glm::vec3(1.0f) + a * clamp_of(node.color, 0.02f, 4.0f);
    out.fire_temp_scale = clamp_of(node.secondary, 0.1f, 4.0f);
    // A param_c of 0.05 or below keeps a contrast of 1.
    out.emission_contrast = node.param_c > 0.05f ? clamp_of(node.param_c, 0.25f, 4.0f) : 1.0f;
    // Bakes even when the table is already filled, so it replaces any earlier ramp.
    if (node.use_ramp) bake_ramp(node.ramp, out);
}

void contribute(const SimNode& node, const NodeState& s, SimGraphOutput& out) {
    const int force_type = force_type_of(node.type);
    if (force_type >= 0) {
        add_force(node, s, force_type, out);
        return;
    }
    switch (node.type) {
    case SimNodeType::Domain: add_domain(node, s, out); break;
    case SimNodeType::PrimitiveEmitter: add_emitter(node, s, out); break;
    case SimNodeType::MeshEmitter:
    case SimNodeType::MeshCollider: add_mesh(node, s, out); break;
    case SimNodeType::PrimitiveCollider: add_collider(node, s, out); break;
    case SimNodeType::PyroSolver:
        // Each enabled solver reached in order overwrites the solver choice and settings, so the
        // last one wins.
        out.solver = kSolverPyro;
        out.pyro.buoyancy = s.strength;
        out.pyro.vorticity = node.secondary;
        out.pyro.turbulence = node.param_c;
        break;
    case SimNodeType::LiquidFlipSolver:
        out.solver = kSolverLiquid;
        out.liquid.gravity = s.strength;
        out.liquid.viscosity = node.secondary;
        out.liquid.surface_tension = node.param_c;
        break;
    case SimNodeType::SecondaryParticles:
        out.particles.enabled = true;
        out.particles.emit_rate = max_of(s.strength, 0.0f);
        out.particles.emission_a = max_of(node.param_c, 0.2f);
        out.particles.emission_b = max_of(node.secondary, 0.006f);
        // A negative mode is clamped to 0 before the unsigned cast.
        out.particles.liquid_mode = static_cast<uint32_t>(std::max(node.mode, 0));
        break;
    case SimNodeType::DirectionalLight:
    case SimNodeType::PointLight:
    case SimNodeType::SpotLight: add_light(node, s, out); break;
    case SimNodeType::AmbientLight: {
        out.ambient_enabled = true;
        const float i = clamp_of(s.strength, 0.0f, 4.0f);
        // Both Ambient Light and Skybox write ibl_intensity, so whichever comes later in order
        // sets it.
        out.ibl_intensity = i;
        out.ambient_color = clamp_of(node.color, 0.0f, 4.0f) * i;
        break;
    }
    case SimNodeType::SkyboxHdri:
        out.hdri_enabled = true;
        out.hdri_preset = node.choice;
        out.hdri_path = node.file_path;
        out.ibl_intensity = clamp_of(s.strength, 0.0f, 4.0f);
        // The rotation track's z value in degrees becomes a rotation in radians.
        out.hdri_rotation = s.rotation.z * kDegreesToRadians;
        out.show_skybox = node.mode != 0;
        break;
    case SimNodeType::Shading: add_shading(node, s, out); break;
    case SimNodeType::Volume: add_volume(node, s, out); break;
    case SimNodeType::VolumePost:
        out.post_enabled = true;
        out.post_exposure = clamp_of(s.strength, 0.05f, 16.0f);
        out.post_contrast = clamp_of(node.secondary, 0.25f, 3.0f);
        out.post_saturation = clamp_of(node.param_c, 0.0f, 2.5f);
        out.view_transform = std::clamp(node.mode, 0, 3);
        break;
    case SimNodeType::ColorRamp:
        // This runs only if nothing has baked the table yet. Shading and Volume nodes evaluated
        // afterwards may bake over it.
        if (node.use_ramp && !out.ramp_baked) bake_ramp(node.ramp, out);
        break;
    case SimNodeType::TimeControl: out.time_scale = clamp_of(s.strength, 0.0f, 4.0f); break;
    default: break;  // exports, shapes, scene nodes and modulators add nothing here
    }
}

// ---- Keeping non-finite values out of the records ---------------------------------
// The records carry their own guards (sim/solver_records.h, render/gpu_light.h);
// the rest of the output is guarded here the same way.

void replace_non_finite_output(SimGraphOutput& out) {
    using sim::replace_non_finite;
    // A default-constructed output supplies the replacement for each field. For example, a NaN
    // extinction becomes 2.6.
    const SimGraphOutput d;
    replace_non_finite(out.pyro);
    replace_non_finite(out.liquid);
    replace_non_finite(out.particles.emit_rate, d.particles.emit_rate);
    replace_non_finite(out.particles.emission_a, d.particles.emission_a);
    replace_non_finite(out.particles.emission_b, d.particles.emission_b);
    for (sim::GpuEmitter& e : out.emitters) replace_non_finite(e);
    for (sim::GpuCollider& c : out.colliders) replace_non_finite(c);
    for (sim::GpuForceField& f : out.force_fields) replace_non_finite(f);
    replace_non_finite(out.mesh.transform, d.mesh.transform);
    for (render::GpuLight& l : out.lights) render::replace_non_finite(l);
    const DomainBox db;
    for (DomainBox& b : out.domains) {
        replace_non_finite(b.min_corner, db.min_corner);
        replace_non_finite(b.max_corner, db.max_corner);
    }

    replace_non_finite(out.ibl_intensity, d.ibl_intensity);
    replace_non_finite(out.hdri_rotation, d.hdri_rotation);
    // Ramp entries fall back to zero rather than to a default colour.
    for (glm::vec4& entry : out.ramp_table) replace_non_finite(entry, glm::vec4(0.0f));
    replace_non_finite(out.extinction, d.extinction);
    replace_non_finite(out.shading_secondary, d.shading_secondary);
    replace_non_finite(out.fire_emission, d.fire_emission);
    replace_non_finite(out.tint, d.tint);
    replace_non_finite(out.volume_color, d.volume_color);
    replace_non_finite(out.fire_temp_scale, d.fire_temp_scale);
    replace_non_finite(out.ambient_color, d.ambient_color);
    replace_non_finite(out.phase_anisotropy, d.phase_anisotropy);
    replace_non_finite(out.density_scale, d.density_scale);
    replace_non_finite(out.emission_contrast, d.emission_contrast);
    replace_non_finite(out.post_exposure, d.post_exposure);
    replace_non_finite(out.post_contrast, d.post_contrast);
    replace_non_finite(out.post_saturation, d.post_saturation);
    replace_non_finite(out.deep_color, d.deep_color);
    replace_non_finite(out.shallow_color, d.shallow_color);
    replace_non_finite(out.time_scale, d.time_scale);
}

}  // namespace

// ---- SimGraph::evaluate ----------------------------------------------------------

SimGraphOutput SimGraph::evaluate(float t, float step) const {
    SimGraphOutput out;
    // Both solvers receive the frame's step, whichever one the graph selects.
    out.pyro.dt = step;
    out.liquid.dt = step;

    std::vector<int32_t> order;
    if (!topological_order(order)) {
        // A cycle (only possible when links were written from outside): fall back
        // to node-array order so every node still contributes once.
        order.clear();
        for (const SimNode& node : nodes) order.push_back(node.id);
    }

    std::vector<int32_t> solvers;
    for (const SimNode& node : nodes) {
        if (node.enabled && (is_type(node, SimNodeType::PyroSolver) || is_type(node, SimNodeType::LiquidFlipSolver))) {
            solvers.push_back(node.id);
        }
    }
    // Gating applies only when there are links and at least one enabled solver. Otherwise every
    // enabled node contributes. With gating on, an emitter with no link path to or from a solver
    // is skipped.
    const bool gating = !links.empty() && !solvers.empty();
    std::unordered_set<int32_t> downstream, upstream;
    if (gating) {
        downstream = reachable(links, solvers, true);
        upstream = reachable(links, solvers, false);
    }

    const NodeIndex index(nodes);
    // The link pass runs completely before any node contributes, so each node sees all its
    // modulators whatever its position in the order.
    const AccumulatorMap accumulators = run_link_pass(links, index, t);

    for (const int32_t id : order) {
        const SimNode* node = index.find(id);
        if (node == nullptr || !node->enabled) continue;
        if (gating && !exempt_from_gating(type_value(*node)) && downstream.count(id) == 0 && upstream.count(id) == 0) {
            continue;
        }
        contribute(*node, node_state(*node, t, accumulators), out);
    }

    // Runs last so every value that contributions wrote is covered.
    replace_non_finite_output(out);
    return out;
}

}  // namespace qh::nodes
