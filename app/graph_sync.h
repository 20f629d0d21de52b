#pragma once
// The field rules that keep the two views of one set-up in step: the scene
// (objects and modifiers) that the outliner, properties and viewport edit, and the
// simulation graph that the node editor edits and that can drive the solvers. Each
// scene object remembers its mirror node in graph_node_id.
//
// The three operations are members of the application object, defined in
// graph_sync.cpp beside these rules:
//   rebuild_sim_graph_from_scene   the whole graph anew from the scene (structural edits)
//   sync_object_to_graph           one edited object into its mirror node
//   apply_sim_graph_to_scene       the graph's nodes back into scene objects
//
// The object-to-node field rules are one table (write_object_to_node) shared by
// the rebuild and the single push; node_to_object is their inverse, with the clamps
// that keep objects usable whatever a graph holds.

#include <cstdint>
#include <optional>

#include "nodes/sim_graph.h"
#include "scene/scene.h"
#include "sim/solver_records.h"

namespace qh::ui {

// The node type that mirrors an object (force fields by their force type, clamped);
// nothing for a kind outside 0..12.
std::optional<nodes::SimNodeType> node_type_for_object(const SceneObject& object);
// The node type that mirrors a modifier; nothing for a kind outside 0..6.
std::optional<nodes::SimNodeType> node_type_for_modifier(SceneModifierKind kind);

// Writes the node fields that mirror the object (name, enabled, transform and the
// kind's own fields). closed_walls is the liquid's closed-tank-walls switch, which
// a domain node carries.
void write_object_to_node(const SceneObject& object, bool closed_walls, nodes::SimNode& node);

// The object a node becomes, with the object defaults under the node's fields; false
// for a type that has no object (solvers, exports, shapes, look nodes). `liquid`
// picks Liquid over Smoke Emitter for a primitive emitter; a Domain node's closed
// walls go to *closed_walls when given.
bool node_to_object(const nodes::SimNode& node, bool liquid, SceneObject& object, bool* closed_walls);

}  // namespace qh::ui
