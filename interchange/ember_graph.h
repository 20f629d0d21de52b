#pragma once
// The mapping between VivivAzi projects and the simulation graph.
//
// Export writes every graph node as one project node of the matching type name with
// the workspace's own values under the keys below, marked by "qh_native", so that the
// import restores them unchanged; solver and emitter nodes also carry VivivAzi's own
// keys in VivivAzi's units. Import reads projects of both origins: foreign nodes have
// their values converted into the workspace's ranges.
//
// File keys and the graph members they hold:
//   "qh_native"           marker (Bool true)       "force_active"       enabled (written only)
//   "label"               name                     "editor_pos"         editor_pos (Vec2)
//   "position"            position                 "extents"            extents
//   "direction"           direction                "color" (Vec4)       color and tint_alpha
//   "shape_type"          mode                     "strength"           strength
//   "secondary_strength"  secondary                "param_c", "param_d" param_c, param_d
//   "hdri_preset"         choice                   "use_custom_ramp"    use_ramp
//   "mesh_path"           mesh_path                "extra_path"         file_path
//
// Round trip (export, write, read, import): restores each node's type, editor
// position, position, extents, direction, colour, mode, the four strengths, choice,
// ramp flag and both paths exactly, and its name (an empty name comes back as the
// type's display name), and every link between the same two nodes, now socket 0 to
// socket 0. It loses the enabled flag, rotation, curve points, ramp stops, keyframe
// tracks, node and link ids (renumbered from 1 in node order) and socket indices.

#include "io/project/ember_project.h"
#include "nodes/sim_graph.h"

namespace qh::io {

// At most this many links are connected by one import: every connect searches the
// graph for a cycle, so the count bounds the import's time for any file.
inline constexpr int kEmberMaxImportedLinks = 16384;

// Replaces the graph's content (its preset number stays) with the project's nodes
// and links. `project` has had its summary derived: its grid sets the scale of
// foreign positions and its pyro values are the solver's fallbacks. Paths inside the
// project are resolved against `project.source_folder`; network, drive-letter and URL
// paths, and paths that name an existing file that is not a regular one (a device, a
// FIFO, a folder), are refused (left empty, with a warning). Never fails; nothing is
// opened.
void ember_to_sim_graph(const EmberProject& project, nodes::SimGraph& graph);

// Replaces the project (reset to its defaults) with the graph's nodes and links and
// derives its summary.
void sim_graph_to_ember(const nodes::SimGraph& graph, EmberProject& project);

}  // namespace qh::io
