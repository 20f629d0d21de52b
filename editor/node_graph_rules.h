#pragma once
// The rules of the two node editors that need no window: node colours, which link
// a newly added simulation node gets, which node a click lands on, which edits
// drive the viewport, what the shader editor's add menu offers, and the width of
// the panel beside a canvas. The editors (sim_graph_editor.cpp,
// shader_graph_editor.cpp) draw; these decide.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <imgui.h>

#include <glm/vec2.hpp>

#include "nodes/shader_graph.h"
#include "nodes/sim_graph.h"

namespace qh::ui {

// ---- Colours ---------------------------------------------------------------------------

struct NodeColors {
    ImU32 header;
    ImU32 accent;
};

// By type for enabled nodes (a few types apart, then by category); disabled nodes
// are grey whatever their type.
NodeColors sim_node_colors(nodes::SimNodeType type, bool enabled);
NodeColors shader_node_colors(nodes::ShaderNodeType type);

// ---- Simulation graph ------------------------------------------------------------------

// The link (from, to) a node of `type` just added as `new_node` gets: emitters,
// colliders, forces and the domain feed the first solver (Pyro or Liquid FLIP, in
// node order); exports, secondary particles and the surface mesher are fed by it;
// shapes and modulators feed the selected node when that is an emitter, collider,
// force or Shading node. Nothing when the rule finds no partner.
struct SimAutoLink {
    int32_t from_node = 0;
    int32_t to_node = 0;
};
std::optional<SimAutoLink> sim_auto_link(const nodes::SimGraph& graph, int32_t new_node,
                                         nodes::SimNodeType type, int32_t selected_node);

// Edits of these node types change only the look (lights, sky, shading, volume),
// so they leave a playing VDB cache and the viewport's driving source alone.
bool sim_node_edit_drives_viewport(nodes::SimNodeType type);

// The types of the add menu's category 0..7, in type order.
std::vector<nodes::SimNodeType> sim_node_types_of_category(int category);

// ---- Shader graph ----------------------------------------------------------------------

// The types the add pop-up offers, in order: the seven editable types, and
// "Surface Inputs" when the graph has none (it can be deleted, and without this
// only a preset would bring it back). The output node is never offered.
std::vector<nodes::ShaderNodeType> shader_add_menu_types(const nodes::ShaderGraph& graph);

// ---- Canvas hits and panels ------------------------------------------------------------

// What a left click at a point hits on one node.
enum class NodeHit : uint8_t {
    none = 0,
    output_pin,
    input_pin,
    box,
};

// The index of the node that takes a click, given each node's hit in node order:
// the simulation graph lets a later node (drawn on top) override an earlier one,
// the shader graph lets the first node consume it. -1 when nothing was hit.
enum class ClickPriority : uint8_t { later_wins, first_wins };
int32_t node_taking_click(std::span<const NodeHit> hits, ClickPriority priority);

// True when `point` lies within `radius` of `centre`.
bool within_pin(glm::vec2 point, glm::vec2 centre, float radius);

// Width of the inspector (or GLSL view) beside a canvas of available width W:
// min(0.36 W, 285 x scale) when shown, else 0.
float node_side_panel_width(float available_width, float ui_scale, bool shown);

}  // namespace qh::ui
