#pragma once
// The graph edits the two node editors make, as calls on the shell: what a menu
// item, a dropped link or a Delete button does once the editor has decided that it
// happened. The editors call them; tests call them to check an edit without
// steering the mouse through a pop-up.

#include <cstdint>

#include <glm/vec2.hpp>

#include "nodes/shader_graph.h"
#include "nodes/sim_graph.h"

namespace qh::ui {

class AppShell;

// Text shown when a dropped link is refused.
inline constexpr const char* kSimLinkRejectedText = "Link rejected (cycle or duplicate)";

// ---- Simulation graph ------------------------------------------------------------------

// Adds a node of `type` named after it in a free 200 x 78 slot near
// add_node_position, links it by the auto-link rule, pushes its neighbours aside,
// selects it and lets the graph drive the scene. Returns its id.
int32_t add_sim_graph_node(AppShell& shell, nodes::SimNodeType type);
// A link dropped on `to`'s input from the dragged source: on success the graph
// drives the scene; a refusal (self, duplicate, cycle, missing node) sets the
// status text. The link drag ends either way. True when linked.
bool drop_sim_link(AppShell& shell, int32_t to_node);
// Removes the node with its links, clears the selection and applies the graph.
void delete_sim_graph_node(AppShell& shell, int32_t node);

// ---- Shader graph ----------------------------------------------------------------------

// Marks the graph for recompilation (and the GLSL view for regeneration).
void mark_shader_graph_changed(AppShell& shell);
// Adds a node of `type` in a free 210 x 108 slot near add_node_position, pushes its
// neighbours aside, selects it and moves the next add position by (32, 28).
// Returns its id.
int32_t add_shader_graph_node(AppShell& shell, nodes::ShaderNodeType type);
// A link dropped on an input pin from the dragged output: replaces the input's link
// on success (and compiles when the material is active); a refused link changes
// nothing and says nothing. The link drag ends either way.
bool drop_shader_link(AppShell& shell, int32_t to_node, uint32_t to_socket);
// A right click on an input pin.
void disconnect_shader_input(AppShell& shell, int32_t node, uint32_t socket);
// A material preset chosen in the toolbar.
void choose_shader_preset(AppShell& shell, int32_t preset);
// After an inspector edit or a deletion: the graph changed, the GLSL view is
// regenerated, and an active material compiles once the edits pause.
void note_shader_inspector_edit(AppShell& shell);

}  // namespace qh::ui
