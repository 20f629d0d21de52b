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
//   pose_keyed_objects             keyed object fields shown as the driving graph has them now
//   sync_solver_to_graph           the solver settings into the solver node that drives
//
// The object-to-node field rules are one table (write_object_to_node) shared by
// the rebuild and the single push; node_to_object is their inverse, with the clamps
// that keep objects usable whatever a graph holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// ---- Keyed fields --------------------------------------------------------------------
// A node's keyframe tracks animate its position ("pos_x" ..), rotation ("rot_x" ..) and
// strength. While the graph drives, the object shows the value its tracks give at the
// current frame, and an edit of such a field sets the key at that frame, as the
// Timeline's "+ Key" does; the node's own value stays what the project file carries.

// The tracks of a position's and a rotation's x, y and z components.
inline constexpr const char* kPositionTrackNames[] = {"pos_x", "pos_y", "pos_z"};
inline constexpr const char* kRotationTrackNames[] = {"rot_x", "rot_y", "rot_z"};

// An object's keyed fields are its location, rotation and the strength its kind has
// (an emitter's density rate, a force's strength, a light's intensity).
// The node field a track animates; null for a name the evaluation does not key.
float* node_track_field(nodes::SimNode& node, std::string_view param);

// Every keyed field of the object takes the value the node gives it at time t, or the
// node's own value when t is not finite (the graph does not drive).
void pose_object_from_node(const nodes::SimNode& node, float t, SceneObject& object);

// Sets a key at now_t for every keyed field whose object value differs from what the
// track gave at posed_t (the node's own value when posed_t is not finite). A key
// already at now_t keeps its interpolation; a new one takes that of the segment it
// splits. Returns the names of the tracks keyed, joined by ", ".
std::string key_object_edits(const SceneObject& object, float posed_t, float now_t, nodes::SimNode& node);

// The Object tab's names of the object's fields the node's tracks key ("Location X,
// Density Rate"), or empty.
std::string keyed_field_names(const nodes::SimNode& node, const SceneObject& object);

// Sets the value as a key at time t (keeping the interpolation as above) when the
// track has keys; false when it has none.
bool set_key_on_keyed_track(nodes::SimNode& node, std::string_view param, float t, float value);

// The solver node of that kind whose values the evaluation keeps (the last enabled
// one in evaluation order), or null.
nodes::SimNode* driving_solver_node(nodes::SimGraph& graph, bool liquid);

}  // namespace qh::ui
