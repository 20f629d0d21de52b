/*
 * Checks the two-way mapping between simulation node types and their Ember names. Every enum value
 * below the type count must map to a name that parses back to the same value, and the 50 names
 * must all differ. Some read-only spellings parse to a type but are never written. Near-miss,
 * empty and unknown names all parse as Domain, and enum values past the last type are named
 * Node_Domain.
 */
#include "interchange/ember_node_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qh::io {
namespace {

using nodes::SimNodeType;

TEST(EmberNodeTypes, EveryTypeSurvivesNameAndBack) {
    // A set catches duplicates: if two values shared a name, one of them would fail the round trip
    // and the set would hold fewer than 50 entries.
    std::set<std::string> names;
    for (int value = 0; value < nodes::kSimNodeTypeCount; ++value) {
        const char* name = ember_node_type_name(SimNodeType(value));
        names.insert(name);
        EXPECT_EQ(int(ember_node_type_from_name(name)), value) << name;
    }
    EXPECT_EQ(names.size(), 50u) << "all names differ";
    EXPECT_STREQ(ember_node_type_name(SimNodeType::PyroSolver), "Node_Simulation");
    EXPECT_STREQ(ember_node_type_name(SimNodeType::TurbulenceForce), "Node_Force_Noise");
    EXPECT_STREQ(ember_node_type_name(SimNodeType::ExportParticles), "Node_Export_Particles");
}

TEST(EmberNodeTypes, ReadOnlySpellingsUnknownNamesAndValuesAbove49) {
    struct Row {
        std::string name;
        SimNodeType type;
    };
    // Only exact spellings match. A lower-case name, a trailing space, a truncated name, a 13-byte
    // string ending in an embedded NUL and the empty string all come back as Domain, which is also
    // the result for an unknown name.
    const Row rows[] = {
        {"Node_Force_Vector_Field", SimNodeType::VectorField},
        {"Node_Force_KillBox", SimNodeType::KillBox},
        {"node_emitter", SimNodeType::Domain},
        {"Node_Emitter ", SimNodeType::Domain},
        {"Node_Emitte", SimNodeType::Domain},
        {std::string("Node_Emitter\0", 13), SimNodeType::Domain},
        {"", SimNodeType::Domain},
        {"Node_Fluid_Mystery", SimNodeType::Domain},
    };
    for (const Row& row : rows) EXPECT_EQ(ember_node_type_from_name(row.name), row.type) << row.name;
    // The read-only spellings are accepted on input, but the name function writes the other form,
    // so those spellings do not round-trip.
    EXPECT_STREQ(ember_node_type_name(SimNodeType::VectorField), "Node_Force_VectorField");
    EXPECT_STREQ(ember_node_type_name(SimNodeType::KillBox), "Node_KillBox");
    // Out-of-range enum values are named rather than rejected, including 255, far past the count.
    EXPECT_STREQ(ember_node_type_name(SimNodeType(50)), "Node_Domain");
    EXPECT_STREQ(ember_node_type_name(SimNodeType(255)), "Node_Domain");
}

}  // namespace
}  // namespace qh::io
