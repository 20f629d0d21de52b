/*
 * Models the water material as a node graph. Per-type socket tables fix each node's inputs and
 * outputs, while ShaderGraph holds nodes and links that carry increasing ids. connect checks node
 * existence, socket ranges and cycles, and each input accepts at most one link: a new link
 * replaces the old. build_preset resets the ids and rebuilds one of four fixed graphs, in which
 * node id i sits at nodes[i - 1], so the preset code can refer to nodes by literal id and by
 * index.
 */
#include "nodes/shader_graph.h"

#include <algorithm>
#include <array>

namespace qh::nodes {

// ---- Socket tables ------------------------------------------------------------

namespace {

using K = SocketKind;

// Constant-initialised, so concurrent first use from several threads is safe.
constexpr ShaderSocket kSurfaceOutputs[] = {
    {"Normal", K::Vec3}, {"Position", K::Vec3}, {"Velocity", K::Vec3}, {"Foam", K::Float},
    {"Fresnel", K::Float}, {"N dot L", K::Float}, {"Depth", K::Float},
};
// The socket arrays are shared by several node types; connect checks socket indexes against these
// spans' sizes.
constexpr ShaderSocket kColorOutput[] = {{"Color", K::Vec3}};
constexpr ShaderSocket kValueOutput[] = {{"Value", K::Float}};
constexpr ShaderSocket kFacInput[] = {{"Fac", K::Float}};
constexpr ShaderSocket kScaleInput[] = {{"Scale", K::Float}};
constexpr ShaderSocket kEdgeOutput[] = {{"Edge", K::Float}};
constexpr ShaderSocket kMathInputs[] = {{"A", K::Float}, {"B", K::Float}};
constexpr ShaderSocket kResultOutput[] = {{"Result", K::Float}};
constexpr ShaderSocket kMixInputs[] = {{"Fac", K::Float}, {"A", K::Vec3}, {"B", K::Vec3}};
constexpr ShaderSocket kAdvectInputs[] = {{"Normal", K::Vec3}, {"Strength", K::Float}};
constexpr ShaderSocket kNormalOutput[] = {{"Normal", K::Vec3}};
constexpr ShaderSocket kOutputInputs[] = {
    {"Base Color", K::Vec3}, {"Emission", K::Vec3}, {"Roughness", K::Float},
    {"Foam Mask", K::Float}, {"Normal", K::Vec3},
};

}  // namespace

// Types not listed here, such as Surface Inputs and the two constants, get an empty span, so
// connect refuses every link into them.
std::span<const ShaderSocket> shader_node_inputs(ShaderNodeType type) {
    switch (type) {
        case ShaderNodeType::ColorRamp: return kFacInput;
        case ShaderNodeType::VoronoiFoam: return kScaleInput;
        case ShaderNodeType::Math: return kMathInputs;
        case ShaderNodeType::MixColor: return kMixInputs;
        case ShaderNodeType::FlowAdvectNormal: return kAdvectInputs;
        case ShaderNodeType::WaterMaterialOutput: return kOutputInputs;
        default: return {};
    }
}

// Water Material Output falls to the default case and has no outputs, so it can only ever be a
// link target.
std::span<const ShaderSocket> shader_node_outputs(ShaderNodeType type) {
    switch (type) {
        case ShaderNodeType::SurfaceInputs: return kSurfaceOutputs;
        case ShaderNodeType::ColorConstant: return kColorOutput;
        case ShaderNodeType::ValueConstant: return kValueOutput;
        case ShaderNodeType::ColorRamp: return kColorOutput;
        case ShaderNodeType::VoronoiFoam: return kEdgeOutput;
        case ShaderNodeType::Math: return kResultOutput;
        case ShaderNodeType::MixColor: return kColorOutput;
        case ShaderNodeType::FlowAdvectNormal: return kNormalOutput;
        default: return {};
    }
}

// kNames is indexed by the enum's numeric value, so its order must follow ShaderNodeType. An
// out-of-range value yields "Node".
const char* shader_node_type_name(ShaderNodeType type) {
    constexpr const char* kNames[kShaderNodeTypeCount] = {
        "Surface Inputs", "Color Constant", "Value Constant",     "Color Ramp",           "Voronoi Foam",
        "Math",           "Mix Color",      "Flow Advect Normal", "Water Material Output",
    };
    const auto index = static_cast<size_t>(type);
    return index < std::size(kNames) ? kNames[index] : "Node";
}

// Every value outside 0..2 names preset 3, matching the index clamp in build_preset.
const char* shader_graph_preset_name(int preset) {
    switch (preset) {
        case 0: return "Stylized Lagoon";
        case 1: return "PBR Clear Ocean";
        case 2: return "Cel Ink Cascade";
        default: return "Bioluminescent Tide";
    }
}

// ---- Editing ------------------------------------------------------------------

ShaderGraph::ShaderGraph() { build_preset(0); }

int32_t ShaderGraph::add_node(ShaderNodeType type, glm::vec2 editor_pos) {
    // There is only ever one output node. Asking for another returns the existing id, and no new
    // id is consumed.
    if (type == ShaderNodeType::WaterMaterialOutput) {
        for (const ShaderNode& node : nodes) {
            if (node.type == ShaderNodeType::WaterMaterialOutput) return node.id;
        }
    }
    ShaderNode node;
    // Ids only grow; remove_node never hands an id back, so removed ids are not reused until
    // build_preset resets the counter.
    node.id = next_node_id++;
    node.type = type;
    node.name = shader_node_type_name(type);
    node.editor_pos = editor_pos;
    // Types without a case keep ShaderNode's own defaults.
    switch (type) {
        case ShaderNodeType::ValueConstant:
            node.value_a = 0.5f;
            break;
        case ShaderNodeType::ColorRamp:
            node.color_a = {0.03f, 0.14f, 0.34f};
            node.color_b = {0.1f, 0.62f, 0.72f};
            node.value_a = 0.15f;
            node.value_b = 0.78f;
            node.op = 3;
            break;
        case ShaderNodeType::VoronoiFoam:
            node.value_a = 3.8f;
            node.value_b = 0.35f;
            break;
        case ShaderNodeType::Math:
            node.value_a = 0.35f;
            node.value_b = 0.7f;
            node.op = 1;
            break;
        case ShaderNodeType::MixColor:
            node.value_a = 0.5f;
            break;
        case ShaderNodeType::FlowAdvectNormal:
            node.value_a = 0.45f;
            node.value_b = 3.6f;
            break;
        default:
            break;
    }
    nodes.push_back(std::move(node));
    return nodes.back().id;
}

ShaderNode* ShaderGraph::find_node(int32_t id) {
    for (ShaderNode& node : nodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

// Reuses the non-const search, which only reads the nodes vector.
const ShaderNode* ShaderGraph::find_node(int32_t id) const { return const_cast<ShaderGraph*>(this)->find_node(id); }

bool ShaderGraph::connect(int32_t from_node, uint32_t from_socket, int32_t to_node, uint32_t to_socket) {
    const ShaderNode* from = find_node(from_node);
    const ShaderNode* to = find_node(to_node);
    if (!from || !to || from_node == to_node) return false;
    // Socket indexes are checked against the node types' tables, so a link can never name a socket
    // the node lacks.
    if (from_socket >= shader_node_outputs(from->type).size()) return false;
    if (to_socket >= shader_node_inputs(to->type).size()) return false;
    if (would_create_cycle(from_node, to_node)) return false;

    // This runs only after every check has passed, so a refused connect leaves the existing link
    // into that input in place.
    disconnect_input(to_node, to_socket);
    links.push_back(ShaderLink{next_link_id++, from_node, from_socket, to_node, to_socket});
    return true;
}

void ShaderGraph::disconnect_input(int32_t node, uint32_t input) {
    // Removes every link that ends at this input; links leaving the same node from its outputs are
    // left alone.
    std::erase_if(links, [&](const ShaderLink& l) { return l.to_node == node && l.to_socket == input; });
}

bool ShaderGraph::remove_node(int32_t id) {
    const ShaderNode* node = find_node(id);
    // The output node cannot be removed, so the graph always keeps its sink.
    if (!node || node->type == ShaderNodeType::WaterMaterialOutput) return false;
    // Links touching the node go first, so no link is left naming a missing node.
    std::erase_if(links, [id](const ShaderLink& l) { return l.from_node == id || l.to_node == id; });
    std::erase_if(nodes, [id](const ShaderNode& n) { return n.id == id; });
    return true;
}

// Walks downstream from to_node along existing links; reaching from_node means the new link would
// close a loop. Take links 1→2 and 2→3 and a request to connect 3 to 1: the walk goes 1, 2, 3,
// meets from_node 3, and the link is refused.
bool ShaderGraph::would_create_cycle(int32_t from_node, int32_t to_node) const {
    if (from_node == to_node) return true;
    std::vector<int32_t> stack{to_node};
    std::vector<int32_t> visited;
    while (!stack.empty()) {
        const int32_t current = stack.back();
        stack.pop_back();
        if (current == from_node) return true;
        // The visited list keeps a diamond-shaped graph from walking the same node twice.
        if (std::find(visited.begin(), visited.end(), current) != visited.end()) continue;
        visited.push_back(current);
        for (const ShaderLink& link : links) {
            if (link.from_node == current) stack.push_back(link.to_node);
        }
    }
    return false;
}

// ---- Presets ------------------------------------------------------------------

namespace {

// Each field feeds a fixed slot of nodes[]; the field comments give those slots.
struct PresetParams {
    glm::vec2 advect;  // node 2 value_a, value_b
    glm::vec3 ramp_low, ramp_high;
    glm::vec2 ramp_stops;
    int32_t ramp_bands;
    float foam_scale;  // node 4 value_a
    int32_t math_op;   // node 5
    float roughness;   // node 6 value_a
};

constexpr PresetParams kPresets[kShaderGraphPresetCount] = {
    {{0.48f, 3.4f}, {0.055f, 0.145f, 0.365f}, {0.085f, 0.625f, 0.72f}, {0.08f, 0.78f}, 3, 3.8f, 1, 0.42f},
    {{0.24f, 5.4f}, {0.015f, 0.11f, 0.215f}, {0.095f, 0.505f, 0.63f}, {0.0f, 1.0f}, 0, 4.5f, 1, 0.08f},
    {{0.56f, 3.0f}, {0.115f, 0.095f, 0.285f}, {0.145f, 0.56f, 0.82f}, {0.12f, 0.72f}, 2, 3.2f, 0, 0.6f},
    {{0.42f, 4.2f}, {0.008f, 0.018f, 0.055f}, {0.025f, 0.095f, 0.24f}, {0.1f, 0.85f}, 0, 4.4f, 1, 0.28f},
};

// Socket indexes the preset links use.
constexpr uint32_t kSurfaceNormal = 0, kSurfaceFoam = 3, kSurfaceFresnel = 4, kSurfaceNdotL = 5,
                   kSurfaceDepth = 6;
// The socket indexes follow kOutputInputs: Base Color 0, Emission 1, Roughness 2, Foam Mask 3,
// Normal 4.
constexpr uint32_t kOutBaseColor = 0, kOutEmission = 1, kOutFoamMask = 3, kOutNormal = 4;
// These follow kMixInputs: Fac 0, A 1, B 2.
constexpr uint32_t kMixFac = 0, kMixB = 2;

}  // namespace

void ShaderGraph::build_preset(int preset) {
    nodes.clear();
    links.clear();
    // The counters restart at 1 so the nodes added below get ids 1 to 9 in order, which the
    // literal ids in the connect calls rely on.
    next_node_id = 1;
    next_link_id = 1;
    // Every preset outside 0..2, negatives included, becomes preset 3.
    const int index = (preset >= 0 && preset <= 2) ? preset : 3;
    const PresetParams& p = kPresets[index];

    add_node(ShaderNodeType::SurfaceInputs, {24.0f, 36.0f});           // 1
    add_node(ShaderNodeType::FlowAdvectNormal, {230.0f, 30.0f});       // 2
    add_node(ShaderNodeType::ColorRamp, {450.0f, 24.0f});              // 3
    add_node(ShaderNodeType::VoronoiFoam, {230.0f, 185.0f});           // 4
    add_node(ShaderNodeType::Math, {450.0f, 185.0f});                  // 5
    add_node(ShaderNodeType::WaterMaterialOutput, {680.0f, 70.0f});    // 6
    if (index == 3) {
        add_node(ShaderNodeType::ColorRamp, {450.0f, 305.0f});         // 7
        // nodes[6] is node 7. nodes[5] is the output node, moved to make room for the glow branch.
        nodes[6].name = "Biolum Glow Ramp";
        nodes[5].editor_pos = {720.0f, 80.0f};
        add_node(ShaderNodeType::Math, {450.0f, 445.0f});              // 8
        nodes[7].name = "Biolum Glow Gate";
        add_node(ShaderNodeType::MixColor, {680.0f, 330.0f});          // 9
        nodes[8].name = "Biolum Glow Mask";
    }

    // The references are taken only after the last add_node, because push_back can reallocate
    // nodes and leave earlier references dangling.
    ShaderNode& advect = nodes[1];
    advect.value_a = p.advect.x;
    advect.value_b = p.advect.y;
    ShaderNode& ramp = nodes[2];
    ramp.color_a = p.ramp_low;
    ramp.color_b = p.ramp_high;
    ramp.value_a = p.ramp_stops.x;
    ramp.value_b = p.ramp_stops.y;
    ramp.op = p.ramp_bands;
    nodes[3].value_a = p.foam_scale;
    nodes[4].op = p.math_op;
    nodes[5].value_a = p.roughness;

    // Links into the advect node come first. would_create_cycle only follows links already
    // present, and these preset links always run left to right.
    connect(1, kSurfaceNormal, 2, 0);
    if (index == 3) {
        ShaderNode& glow = nodes[6];
        glow.color_a = {0.04f, 0.32f, 0.85f};
        glow.color_b = {0.28f, 1.35f, 2.2f};
        glow.value_a = 0.04f;
        glow.value_b = 0.55f;
        glow.op = 0;

        // The glow ramp's low stop is already a bright blue, so the ramp alone would
        // light the whole surface. The gate opens where the foam mask reaches that
        // stop and the mix keeps the glow black below it, so the navy base colour
        // shows wherever there is no foam.
        ShaderNode& gate = nodes[7];
        // The gate's B value copies the glow ramp's low stop, 0.04, so the two stay equal if that
        // stop changes above.
        gate.op = 3;
        gate.value_b = glow.value_a;
        ShaderNode& mask = nodes[8];
        // Only the mix's Fac and B inputs are linked below, so its A side is this black constant.
        mask.color_a = {0.0f, 0.0f, 0.0f};

        // Preset 3 drives its base ramp from the Fresnel output instead of N dot L or depth.
        connect(1, kSurfaceFresnel, 3, 0);
        connect(1, kSurfaceFoam, 5, 0);
        connect(4, 0, 5, 1);
        // The foam math result (node 5) feeds the glow ramp, the gate and the output's Foam Mask.
        // One output can feed several inputs, because connect clears only the target input.
        connect(5, 0, 7, 0);
        connect(3, 0, 6, kOutBaseColor);
        connect(5, 0, 8, 0);
        connect(8, 0, 9, kMixFac);
        connect(7, 0, 9, kMixB);
        connect(9, 0, 6, kOutEmission);
        connect(5, 0, 6, kOutFoamMask);
        connect(2, 0, 6, kOutNormal);
        // Returning here keeps the generic links below from being added to preset 3.
        return;
    }
    // Preset 1 drives the base ramp from Depth (socket 6); presets 0 and 2 use N dot L (socket 5).
    connect(1, index == 1 ? kSurfaceDepth : kSurfaceNdotL, 3, 0);
    connect(1, kSurfaceFoam, 5, 0);
    connect(4, 0, 5, 1);
    connect(3, 0, 6, kOutBaseColor);
    // Output socket 2, Roughness, is left unlinked in every preset.
    connect(5, 0, 6, kOutFoamMask);
    connect(2, 0, 6, kOutNormal);
}

}  // namespace qh::nodes
