// The four starter graphs. They are built only through add_node, connect,
// get_or_add_track and set_key, so they obey every rule of the graph model.

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "nodes/sim_graph.h"

namespace qh::nodes {
namespace {

// Indexed by preset number; sim_graph_preset_name guards the range.
const char* const kPresetNames[kSimGraphPresetCount] = {
    "Vortex Fire Tornado", "Animated Mesh Slash", "Fuel Shockwave Burst", "Liquid Vortex Basin"};
// Matched by sim_graph_preset_from_key with an exact comparison. The keys must stay distinct,
// because the first match wins.
const char* const kPresetKeys[kSimGraphPresetCount] = {"vortex_fire", "mesh_slash", "fuel_shockwave",
                                                       "liquid_vortex"};

// Short aliases for the key interpolation kinds, used in the interpolation column of the KeyRow
// tables.
constexpr uint8_t L = kKeyLinear;
constexpr uint8_t S = kKeyStep;
constexpr uint8_t C = kKeySmoothCubic;

// The fields a starter node sets; the others keep the node's defaults. Written with
// designated initialisers, in this order.
struct Overrides {
    // An empty optional leaves the matching field of the new node as add_node created it.
    std::optional<glm::vec3> position;
    std::optional<glm::vec3> rotation;
    std::optional<glm::vec3> extents;
    std::optional<glm::vec3> direction;
    std::optional<int32_t> mode;
    std::optional<float> strength;
    std::optional<float> secondary;
    std::optional<float> param_c;
    std::optional<float> param_d;
    std::optional<int32_t> mesh_shape;
};

// One key on the track named by param. Several rows with the same param land on one track.
struct KeyRow {
    const char* param;
    float time;
    float value;
    uint8_t interpolation;
};

// editor_pos places the node in the editor. fields and keys are applied after every node of the
// preset exists.
struct NodeRow {
    SimNodeType type;
    const char* name;
    glm::vec2 editor_pos;
    Overrides fields;
    std::vector<KeyRow> keys;
};

// Nodes are numbered for the links: 0 is the domain every preset starts from, 1.. the
// rows in order.
struct PresetRows {
    // Applied to the Domain node that build_preset adds before the rows.
    Overrides domain;
    std::vector<NodeRow> nodes;
    // For example, {0, 4} in the first preset links the domain to its fourth row, the Pyro Solver.
    std::vector<std::pair<int, int>> links;  // {from, to}, socket 0 to socket 0
};

const std::vector<PresetRows>& preset_rows() {
    // Built once on the first call as a function-local static, which C++ initialises safely even
    // across threads.
    static const std::vector<PresetRows> presets = {
        // Vortex Fire Tornado
        {{},
         {{SimNodeType::PrimitiveEmitter, "Fire Base Ring", {220, 40},
           {.position = glm::vec3(0.0f, 0.0f, 0.34f), .extents = glm::vec3(0.32f, 0.32f, 0.18f),
            .direction = glm::vec3(0.0f, 0.0f, 3.4f), .strength = 1.35f, .secondary = 2.1f, .param_c = 0.55f},
           {{"pos_x", 0.0f, -0.22f, C}, {"pos_x", 0.75f, 0.22f, C}, {"pos_x", 1.5f, -0.1f, C}}},
          {SimNodeType::VortexForce, "Tornado Vortex", {220, 175},
           {.position = glm::vec3(0.0f, 0.0f, 1.45f), .extents = glm::vec3(1.55f),
            .direction = glm::vec3(0.0f, 0.0f, 1.0f), .strength = 17.5f, .param_c = 0.85f, .param_d = 0.48f},
           {{"strength", 0.0f, 14.0f, C}, {"strength", 0.8f, 20.0f, C}}},
          {SimNodeType::TurbulenceForce, "Shear Turbulence", {220, 305},
           {.position = glm::vec3(0.0f, 0.0f, 1.4f), .extents = glm::vec3(2.2f), .strength = 4.2f, .param_c = 1.6f},
           {}},
          {SimNodeType::PyroSolver, "Pyro Solver", {450, 140},
           {.strength = 5.4f, .secondary = 3.0f, .param_c = 1.8f}, {}},
          {SimNodeType::SecondaryParticles, "Rising Sparks", {670, 220},
           {.mode = 0, .strength = 1500.0f, .secondary = 0.019f, .param_c = 1.75f}, {}},
          {SimNodeType::ExportVdb, "VDB Sequence", {670, 70}, {}, {}}},
         {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 5}, {4, 6}}},
        // Animated Mesh Slash
        {{},
         {{SimNodeType::PrimitiveEmitter, "Jet Plume", {220, 40},
           {.position = glm::vec3(0.0f, 0.0f, 0.36f), .extents = glm::vec3(0.34f, 0.34f, 0.22f),
            .direction = glm::vec3(0.0f, 0.0f, 4.2f), .strength = 1.45f, .secondary = 2.15f},
           {}},
          {SimNodeType::MeshCollider, "Spinning Blade Mesh", {220, 175},
           {.position = glm::vec3(0.0f, 0.0f, 0.92f), .rotation = glm::vec3(14.0f, 0.0f, 0.0f), .mesh_shape = 0},
           {{"rot_z", 0.0f, 0.0f, L},
            {"rot_z", 2.0f, 420.0f, L},
            {"pos_x", 0.0f, -0.22f, C},
            {"pos_x", 0.9f, 0.22f, C},
            {"pos_x", 1.8f, -0.22f, C}}},
          {SimNodeType::WindForce, "Crosswind", {220, 305},
           {.extents = glm::vec3(60.0f), .direction = glm::vec3(1.0f, 0.15f, 0.0f), .strength = 0.7f},
           {{"strength", 0.0f, 0.4f, C}, {"strength", 1.0f, 1.1f, C}}},
          {SimNodeType::PyroSolver, "Pyro Solver", {450, 140}, {}, {}},
          {SimNodeType::SecondaryParticles, "Blade Sparks", {670, 200},
           {.mode = 0, .strength = 1900.0f, .secondary = 0.02f, .param_c = 1.75f}, {}}},
         {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 5}}},
        // Fuel Shockwave Burst
        {{},
         {{SimNodeType::PrimitiveEmitter, "Fuel Charge", {220, 40},
           {.position = glm::vec3(0.0f, 0.0f, 0.65f), .extents = glm::vec3(0.42f, 0.42f, 0.35f),
            .direction = glm::vec3(0.0f, 0.0f, 2.2f), .strength = 2.0f, .secondary = 3.0f},
           {{"strength", 0.0f, 2.2f, S}, {"strength", 0.45f, 0.5f, C}, {"strength", 1.1f, 2.1f, L}}},
          {SimNodeType::AttractorForce, "Shockwave Radial", {220, 175},
           {.position = glm::vec3(0.0f, 0.0f, 0.85f), .extents = glm::vec3(2.4f)},
           {{"strength", 0.0f, 14.0f, C}, {"strength", 0.4f, -28.0f, S}, {"strength", 0.95f, -4.0f, C}}},
          {SimNodeType::TurbulenceForce, "Blast Curl", {220, 305},
           {.position = glm::vec3(0.0f, 0.0f, 1.1f), .extents = glm::vec3(2.5f), .strength = 9.0f, .param_c = 1.65f},
           {}},
          {SimNodeType::PyroSolver, "Pyro Solver", {450, 140}, {}, {}},
          {SimNodeType::SecondaryParticles, "Shockwave Sparks", {670, 200},
           {.strength = 3200.0f, .secondary = 0.025f, .param_c = 1.5f}, {}},
          {SimNodeType::ExportFlipbook, "Flipbook Sheet", {670, 70}, {}, {}}},
         {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 5}, {4, 6}}},
        // Liquid Vortex Basin
        {{.mode = 1},  // closed walls
         {{SimNodeType::MeshCollider, "Stirring Torus", {220, 50},
           {.position = glm::vec3(0.0f, 0.0f, 1.25f), .rotation = glm::vec3(42.0f, 0.0f, 0.0f), .mesh_shape = 1},
           {{"rot_z", 0.0f, 0.0f, L}, {"rot_z", 2.0f, 360.0f, L}}},
          {SimNodeType::VortexForce, "Basin Vortex", {220, 190},
           {.position = glm::vec3(0.0f, 0.0f, 0.65f), .extents = glm::vec3(2.2f),
            .direction = glm::vec3(0.0f, 0.0f, 1.0f), .strength = 12.0f, .param_c = 0.8f, .param_d = 0.08f},
           {}},
          {SimNodeType::LiquidFlipSolver, "Liquid FLIP", {450, 140},
           {.strength = -9.81f, .secondary = 0.002f, .param_c = 0.04f}, {}},
          {SimNodeType::SurfaceMesher, "Surface Net", {670, 90}, {}, {}},
          {SimNodeType::SecondaryParticles, "Splash Motes", {670, 230},
           {.mode = 1, .strength = 0.0f, .secondary = 0.016f, .param_c = 1.25f}, {}}},
         {{0, 3}, {1, 3}, {2, 3}, {3, 4}, {3, 5}}},
    };
    return presets;
}

// Copies only the overrides that hold a value.
void apply(const Overrides& fields, SimNode& node) {
    if (fields.position) node.position = *fields.position;
    if (fields.rotation) node.rotation = *fields.rotation;
    if (fields.extents) node.extents = *fields.extents;
    if (fields.direction) node.direction = *fields.direction;
    if (fields.mode) node.mode = *fields.mode;
    if (fields.strength) node.strength = *fields.strength;
    if (fields.secondary) node.secondary = *fields.secondary;
    if (fields.param_c) node.param_c = *fields.param_c;
    if (fields.param_d) node.param_d = *fields.param_d;
    if (fields.mesh_shape) node.mesh_shape = *fields.mesh_shape;
}

// Adds every node first and takes node references only afterwards: adding may move
// the node array.
void build_from_rows(SimGraph& graph, int32_t domain, const PresetRows& rows) {
    // ids[0] is the domain, so link indices from the rows index this vector directly.
    std::vector<int32_t> ids = {domain};
    for (const NodeRow& row : rows.nodes) ids.push_back(graph.add_node(row.type, row.name, row.editor_pos));
    apply(rows.domain, *graph.find_node(domain));
    for (size_t i = 0; i < rows.nodes.size(); ++i) {
        SimNode& node = *graph.find_node(ids[i + 1]);
        apply(rows.nodes[i].fields, node);
        for (const KeyRow& key : rows.nodes[i].keys) {
            // get_or_add_track puts repeated params on one track. For example, the three pos_x
            // keys of Fire Base Ring form one curve.
            node.get_or_add_track(key.param)->set_key(key.time, key.value, key.interpolation);
        }
    }
    // Every link joins output socket 0 to input socket 0, after all nodes and keys exist.
    for (const auto& [from, to] : rows.links) graph.connect(ids[from], ids[to], 0, 0);
}

}  // namespace

const char* sim_graph_preset_name(int preset) {
    // Out-of-range numbers get a generic name rather than nullptr.
    if (preset < 0 || preset >= kSimGraphPresetCount) return "Simulation Preset";
    return kPresetNames[preset];
}

const char* sim_graph_preset_key(int preset) {
    // Out-of-range numbers give nullptr, unlike sim_graph_preset_name.
    if (preset < 0 || preset >= kSimGraphPresetCount) return nullptr;
    return kPresetKeys[preset];
}

int sim_graph_preset_from_key(const char* key) {
    // A null key and an unknown key both give -1.
    if (key == nullptr) return -1;
    for (int i = 0; i < kSimGraphPresetCount; ++i) {
        if (std::strcmp(key, kPresetKeys[i]) == 0) return i;
    }
    return -1;
}

void SimGraph::build_preset(int index) {
    // Clearing first makes the preset replace the whole graph. The requested index is stored as
    // given, even when it is out of range.
    clear();
    preset = index;
    const int32_t domain = add_node(SimNodeType::Domain, "Domain", {20, 140});
    // An index outside the presets builds the last one.
    const std::vector<PresetRows>& presets = preset_rows();
    // For example, 7 or -1 builds row 3, Liquid Vortex Basin.
    const size_t row = index >= 0 && index < static_cast<int>(presets.size()) ? static_cast<size_t>(index)
                                                                               : presets.size() - 1;
    build_from_rows(*this, domain, presets[row]);
}

}  // namespace qh::nodes
