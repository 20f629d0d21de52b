#pragma once
// The VivivAzi node type names of the simulation graph's node types, both ways. The
// names are part of the project file format and are kept byte for byte.

#include <string_view>

#include "nodes/sim_graph.h"

namespace qh::io {

// The type whose project name equals `name` exactly (case-sensitive). Besides the 50
// names written, "Node_Force_Vector_Field" reads as a vector field and
// "Node_Force_KillBox" as a kill box. Any other name, the empty one included, is a
// Domain node.
nodes::SimNodeType ember_node_type_from_name(std::string_view name);

// The project name written for a type; "Node_Domain" for a value above 49.
const char* ember_node_type_name(nodes::SimNodeType type);

}  // namespace qh::io
