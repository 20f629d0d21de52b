/*
 * Decides the node editors' window-free rules: header and accent colours, the link a newly added
 * simulation node receives, which edits reach the viewport, the type lists of the add menus, which
 * node takes a click, pin hit tests and the side panel width. Each function is stateless and reads
 * only the graph or values passed to it. Simulation colours check a per-type range table first and
 * fall back to a per-category table.
 */
#include "editor/node_graph_rules.h"

#include <algorithm>
#include <cmath>

namespace qh::ui {

using nodes::ShaderNodeType;
using nodes::SimNodeType;

// ---- Colours ---------------------------------------------------------------------------

namespace {

// Packs an opaque dark header colour and bright accent colour; constexpr so the tables below are
// built at compile time.
constexpr NodeColors rgb_pair(int hr, int hg, int hb, int ar, int ag, int ab) {
    return {IM_COL32(hr, hg, hb, 255), IM_COL32(ar, ag, ab, 255)};
}

// Colours of the types that stand apart from their category, checked first.
struct TypeRangeColors {
    // Compared inclusively against the integer value of SimNodeType, so a single type has first ==
    // last.
    int first, last;  // type values, inclusive
    NodeColors colors;
};
// Scanned in order and the first matching range wins; the ranges do not overlap, so row order does
// not change the result.
constexpr TypeRangeColors kSimTypeColors[] = {
    {0, 0, rgb_pair(28, 66, 108, 94, 184, 255)},      // Domain
    {1, 2, rgb_pair(118, 44, 28, 255, 106, 69)},      // emitters
    {3, 4, rgb_pair(106, 76, 26, 242, 180, 73)},      // colliders
    {5, 9, rgb_pair(24, 88, 82, 63, 212, 192)},       // forces
    {23, 27, rgb_pair(24, 88, 82, 63, 212, 192)},     // more forces
    {10, 10, rgb_pair(128, 56, 24, 255, 134, 72)},    // Pyro Solver
    {11, 11, rgb_pair(24, 72, 126, 155, 214, 255)},   // Liquid FLIP Solver
    {12, 12, rgb_pair(62, 54, 122, 154, 140, 255)},   // Secondary Particles
    {28, 28, rgb_pair(118, 28, 40, 255, 92, 112)},    // Kill Box
};
// The rest by category 0..7 (categories 2 and 3 are covered by the types above).
constexpr NodeColors kSimCategoryColors[nodes::kSimNodeCategoryCount] = {
    rgb_pair(42, 68, 92, 94, 184, 255),    // 0 simulation
    rgb_pair(82, 48, 108, 186, 128, 255),  // 1 shapes
    rgb_pair(42, 68, 92, 94, 184, 255),    // 2 (unused)
    rgb_pair(42, 68, 92, 94, 184, 255),    // 3 (unused)
    rgb_pair(108, 86, 28, 255, 214, 96),   // 4 scene and lights
    rgb_pair(104, 42, 74, 244, 118, 178),  // 5 shading and volume
    rgb_pair(36, 62, 114, 114, 194, 255),  // 6 modulation
    rgb_pair(36, 82, 62, 86, 201, 142),    // 7 export
};
constexpr NodeColors kSimDisabledColors = rgb_pair(36, 38, 44, 110, 114, 124);

// Indexed directly by ShaderNodeType value, so the rows must follow the enum's order.
constexpr NodeColors kShaderColors[nodes::kShaderNodeTypeCount] = {
    rgb_pair(28, 66, 108, 94, 184, 255),    // Surface Inputs
    rgb_pair(104, 48, 72, 232, 124, 164),   // Color Constant
    rgb_pair(28, 82, 68, 78, 209, 174),     // Value Constant
    rgb_pair(104, 48, 72, 232, 124, 164),   // Color Ramp
    rgb_pair(66, 52, 118, 157, 138, 255),   // Voronoi Foam
    rgb_pair(28, 82, 68, 78, 209, 174),     // Math
    rgb_pair(104, 48, 72, 232, 124, 164),   // Mix Color
    rgb_pair(66, 52, 118, 157, 138, 255),   // Flow Advect Normal
    rgb_pair(122, 46, 28, 255, 106, 69),    // Water Material Output
};

}  // namespace

NodeColors sim_node_colors(SimNodeType type, bool enabled) {
    // Checked before any table, so a disabled node of any type is grey.
    if (!enabled) return kSimDisabledColors;
    const int value = static_cast<int>(type);
    for (const TypeRangeColors& row : kSimTypeColors) {
        if (value >= row.first && value <= row.last) return row.colors;
    }
    // Types in no range fall through to their category's row; for example, value 13 takes the
    // colours of its category.
    return kSimCategoryColors[nodes::sim_node_category(type)];
}

NodeColors shader_node_colors(ShaderNodeType type) {
    const int value = static_cast<int>(type);
    // Out-of-range values get the first row (Surface Inputs colours) instead of reading past the
    // table.
    if (value < 0 || value >= nodes::kShaderNodeTypeCount) return kShaderColors[0];
    return kShaderColors[value];
}

// ---- Simulation graph ------------------------------------------------------------------

namespace {

// These numbers are the same category indices that order kSimCategoryColors.
constexpr int kCategoryEmitters = 2;
constexpr int kCategoryForces = 3;
constexpr int kCategoryShapes = 1;
constexpr int kCategoryModulation = 6;
constexpr int kCategoryExport = 7;

// Pyro and Liquid FLIP count alike, so with both present the one earlier in graph.nodes gets every
// auto-link; the pointer refers into graph.nodes.
const nodes::SimNode* first_solver(const nodes::SimGraph& graph) {
    for (const nodes::SimNode& node : graph.nodes) {
        if (node.type == SimNodeType::PyroSolver || node.type == SimNodeType::LiquidFlipSolver) return &node;
    }
    return nullptr;
}

}  // namespace

std::optional<SimAutoLink> sim_auto_link(const nodes::SimGraph& graph, int32_t new_node, SimNodeType type,
                                         int32_t selected_node) {
    const int category = nodes::sim_node_category(type);
    // These nodes are upstream of the solver: the link runs from the new node to it.
    if (category == kCategoryEmitters || category == kCategoryForces || type == SimNodeType::Domain) {
        const nodes::SimNode* solver = first_solver(graph);
        if (solver == nullptr) return std::nullopt;
        return SimAutoLink{new_node, solver->id};
    }
    // These nodes consume the solver's output: the link runs from the solver to the new node.
    if (category == kCategoryExport || type == SimNodeType::SecondaryParticles || type == SimNodeType::SurfaceMesher) {
        const nodes::SimNode* solver = first_solver(graph);
        if (solver == nullptr) return std::nullopt;
        return SimAutoLink{solver->id, new_node};
    }
    if (category == kCategoryShapes || category == kCategoryModulation) {
        // A negative selected_node means no selection; an id that find_node cannot resolve also
        // gives no link.
        const nodes::SimNode* selected = selected_node >= 0 ? graph.find_node(selected_node) : nullptr;
        if (selected == nullptr) return std::nullopt;
        const int selected_category = nodes::sim_node_category(selected->type);
        if (selected_category == kCategoryEmitters || selected_category == kCategoryForces ||
            selected->type == SimNodeType::Shading) {
            return SimAutoLink{new_node, selected->id};
        }
    }
    // Also reached by shapes or modulators whose selected node is of another kind, and by every
    // type no rule covers.
    return std::nullopt;
}

bool sim_node_edit_drives_viewport(SimNodeType type) {
    switch (type) {
    case SimNodeType::AmbientLight:
    case SimNodeType::SkyboxHdri:
    case SimNodeType::Shading:
    case SimNodeType::Volume:
    case SimNodeType::VolumePost:
    case SimNodeType::ColorRamp: return false;
    default: return true;
    }
}

std::vector<SimNodeType> sim_node_types_of_category(int category) {
    std::vector<SimNodeType> types;
    // Walks every type value upward, so the result is in type order; a category with no types
    // gives an empty vector.
    for (int t = 0; t < nodes::kSimNodeTypeCount; ++t) {
        const auto type = static_cast<SimNodeType>(t);
        if (nodes::sim_node_category(type) == category) types.push_back(type);
    }
    return types;
}

// ---- Shader graph ----------------------------------------------------------------------

std::vector<ShaderNodeType> shader_add_menu_types(const nodes::ShaderGraph& graph) {
    std::vector<ShaderNodeType> types;
    const bool has_inputs = std::any_of(graph.nodes.begin(), graph.nodes.end(), [](const nodes::ShaderNode& node) {
        return node.type == ShaderNodeType::SurfaceInputs;
    });
    if (!has_inputs) types.push_back(ShaderNodeType::SurfaceInputs);
    // Relies on Color Constant through Flow Advect Normal being contiguous enum values; Water
    // Material Output lies outside the range and is never offered.
    for (int t = static_cast<int>(ShaderNodeType::ColorConstant); t <= static_cast<int>(ShaderNodeType::FlowAdvectNormal);
         ++t) {
        types.push_back(static_cast<ShaderNodeType>(t));
    }
    return types;
}

// ---- Canvas hits and panels ------------------------------------------------------------

int32_t node_taking_click(std::span<const NodeHit> hits, ClickPriority priority) {
    // With later_wins the loop keeps overwriting taker: hits {box, none, input_pin} give 2, while
    // first_wins stops at 0.
    int32_t taker = -1;
    for (size_t i = 0; i < hits.size(); ++i) {
        if (hits[i] == NodeHit::none) continue;
        taker = static_cast<int32_t>(i);
        if (priority == ClickPriority::first_wins) break;
    }
    return taker;
}

bool within_pin(glm::vec2 point, glm::vec2 centre, float radius) {
    // Compares squared lengths to avoid a square root; a point exactly on the rim counts, e.g.
    // radius 5 and offset (3, 4) give 25 <= 25.
    const glm::vec2 d = point - centre;
    return d.x * d.x + d.y * d.y <= radius * radius;
}

float node_side_panel_width(float available_width, float ui_scale, bool shown) {
    if (!shown) return 0.0f;
    // For example, W = 1000 at scale 1 gives min(360, 285) = 285, while W = 600 gives 216.
    return std::min(0.36f * available_width, 285.0f * ui_scale);
}

}  // namespace qh::ui
