/*
 * Translates between the simulation graph's node types and their project names through one table
 * whose index is the enum value. Reading scans the table for an exact match, then tries two
 * read-only spellings, and otherwise falls back to Domain. Writing indexes the table directly and
 * falls back to the first entry for out-of-range values. A compile-time check pins two entries to
 * fixed positions, so that the table cannot drift from the enum order unnoticed.
 */
#include "interchange/ember_node_types.h"

namespace qh::io {

namespace {

// In SimNodeType order.
constexpr std::string_view kNames[nodes::kSimNodeTypeCount] = {
    "Node_Domain",
    "Node_Emitter",
    "Node_Mesh_Emitter",
    "Node_Collider",
    "Node_Mesh_Collider",
    "Node_Force_Gravity",
    "Node_Force_Wind",
    "Node_Force_Vortex",
    "Node_Force_Noise",
    "Node_Force_Point",
    "Node_Simulation",
    "Node_Liquid_Simulation",
    "Node_Particles_Secondary",
    "Node_Surface_Mesher",
    "Node_Export_VDB",
    "Node_Export_Mesh",
    "Node_Export_Flipbook",
    "Node_Shape_Primitive",
    "Node_Shape_Noise",
    "Node_Shape_Blend",
    "Node_Shape_Spline",
    "Node_Shape_Particles",
    "Node_Shape_Text",
    "Node_Force_Drag",
    "Node_Force_Twist",
    "Node_Force_Toroidal",
    "Node_Force_Line",
    "Node_Force_VectorField",
    "Node_KillBox",
    "Node_Scene",
    "Node_Ground",
    "Node_Camera",
    "Node_Capture",
    "Node_Light_Directional",
    "Node_Light_Ambient",
    "Node_Light_Point",
    "Node_Light_Spot",
    "Node_Skybox",
    "Node_Shading",
    "Node_Volume",
    "Node_Volume_Post",
    "Node_Volume_Mask",
    "Node_Constant",
    "Node_Modulate_Curve",
    "Node_Modulate_ColorRamp",
    "Node_Modulate_Noise",
    "Node_Modulate_Math",
    "Node_Time_Control",
    "Node_Export_Image",
    "Node_Export_Particles",
};

// Inserting or dropping a name in the middle shifts these two entries, which breaks the build
// instead of silently mislabelling every later type.
static_assert(kNames[27] == "Node_Force_VectorField" && kNames[49] == "Node_Export_Particles");

}  // namespace

// A linear scan over the 50 distinct names, so the first and only exact match gives the type's
// enum value.
nodes::SimNodeType ember_node_type_from_name(std::string_view name) {
    for (int type = 0; type < nodes::kSimNodeTypeCount; ++type) {
        if (name == kNames[type]) return nodes::SimNodeType(type);
    }
    // Spellings accepted when reading only.
    if (name == "Node_Force_Vector_Field") return nodes::SimNodeType::VectorField;
    if (name == "Node_Force_KillBox") return nodes::SimNodeType::KillBox;
    // An unknown name imports as a Domain node, indistinguishable afterwards from a real
    // "Node_Domain".
    return nodes::SimNodeType::Domain;
}

const char* ember_node_type_name(nodes::SimNodeType type) {
    // Values at or above the table size get the first entry's name, so the result is never out of
    // bounds.
    const int value = int(type);
    // Every entry is a literal, so its data is zero-terminated.
    return value < nodes::kSimNodeTypeCount ? kNames[value].data() : kNames[0].data();
}

}  // namespace qh::io
