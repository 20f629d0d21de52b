/*
 * Checks that SimGraph::build_preset produces each of the four built-in presets exactly. A table
 * of expected nodes and links per preset index is compared entry by entry against the built graph.
 * Per-preset tests then check node settings and keyframe tracks, picking nodes by id through
 * find_node. The shared helpers expect_structure and expect_keys do all comparisons. Ids in the
 * table follow the graph's rule: nodes take 1..n in order, links continue from n+1, and next_id
 * ends one past the last link.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/sim_graph.h"

namespace qh::nodes {
namespace {

// One row of the expected node list; editor is compared against the node's editor_pos, and every
// node is also expected to be enabled.
struct ExpectedNode {
    int32_t id;
    const char* name;
    SimNodeType type;
    glm::vec2 editor;
};

// Links carry only ids; expect_structure also requires every preset link to join socket 0 to
// socket 0.
struct ExpectedLink {
    int32_t id, from, to;
};

// index must equal the preset number; name and key are checked against sim_graph_preset_name and
// sim_graph_preset_key, and key must map back to index through sim_graph_preset_from_key.
struct ExpectedPreset {
    int index;
    const char* name;
    const char* key;
    std::vector<ExpectedNode> nodes;
    std::vector<ExpectedLink> links;
};

const ExpectedPreset& expected_preset(int index) {
    using T = SimNodeType;
    // Built once on first call and listed in preset order, so presets[index] lines up with index.
    // In preset 0, nodes take ids 1..7 and links 8..13; four links feed the Pyro Solver (5) and
    // two leave it.
    static const ExpectedPreset presets[] = {
        {0,
         "Vortex Fire Tornado",
         "vortex_fire",
         {{1, "Domain", T::Domain, {20, 140}},
          {2, "Fire Base Ring", T::PrimitiveEmitter, {220, 40}},
          {3, "Tornado Vortex", T::VortexForce, {220, 175}},
          {4, "Shear Turbulence", T::TurbulenceForce, {220, 305}},
          {5, "Pyro Solver", T::PyroSolver, {450, 140}},
          {6, "Rising Sparks", T::SecondaryParticles, {670, 220}},
          {7, "VDB Sequence", T::ExportVdb, {670, 70}}},
         {{8, 1, 5}, {9, 2, 5}, {10, 3, 5}, {11, 4, 5}, {12, 5, 6}, {13, 5, 7}}},
        {1,
         "Animated Mesh Slash",
         "mesh_slash",
         {{1, "Domain", T::Domain, {20, 140}},
          {2, "Jet Plume", T::PrimitiveEmitter, {220, 40}},
          {3, "Spinning Blade Mesh", T::MeshCollider, {220, 175}},
          {4, "Crosswind", T::WindForce, {220, 305}},
          {5, "Pyro Solver", T::PyroSolver, {450, 140}},
          {6, "Blade Sparks", T::SecondaryParticles, {670, 200}}},
         {{7, 1, 5}, {8, 2, 5}, {9, 3, 5}, {10, 4, 5}, {11, 5, 6}}},
        {2,
         "Fuel Shockwave Burst",
         "fuel_shockwave",
         {{1, "Domain", T::Domain, {20, 140}},
          {2, "Fuel Charge", T::PrimitiveEmitter, {220, 40}},
          {3, "Shockwave Radial", T::AttractorForce, {220, 175}},
          {4, "Blast Curl", T::TurbulenceForce, {220, 305}},
          {5, "Pyro Solver", T::PyroSolver, {450, 140}},
          {6, "Shockwave Sparks", T::SecondaryParticles, {670, 200}},
          {7, "Flipbook Sheet", T::ExportFlipbook, {670, 70}}},
         {{8, 1, 5}, {9, 2, 5}, {10, 3, 5}, {11, 4, 5}, {12, 5, 6}, {13, 5, 7}}},
        {3,
         "Liquid Vortex Basin",
         "liquid_vortex",
         {{1, "Domain", T::Domain, {20, 140}},
          {2, "Stirring Torus", T::MeshCollider, {220, 50}},
          {3, "Basin Vortex", T::VortexForce, {220, 190}},
          {4, "Liquid FLIP", T::LiquidFlipSolver, {450, 140}},
          {5, "Surface Net", T::SurfaceMesher, {670, 90}},
          {6, "Splash Motes", T::SecondaryParticles, {670, 230}}},
         {{7, 1, 4}, {8, 2, 4}, {9, 3, 4}, {10, 4, 5}, {11, 4, 6}}},
    };
    // Callers must pass an index from 0 to 3, the only entries in the table.
    return presets[index];
}

// Compares nodes and links by position in the arrays, so the order build_preset emits them in
// matters, not just membership. The size ASSERTs end the helper before either loop could index
// past a shorter array.
void expect_structure(const SimGraph& graph, const ExpectedPreset& expected) {
    ASSERT_EQ(graph.nodes.size(), expected.nodes.size());
    for (size_t i = 0; i < expected.nodes.size(); ++i) {
        const SimNode& node = graph.nodes[i];
        const ExpectedNode& want = expected.nodes[i];
        // Tags each failure inside the loop with the expected node name.
        SCOPED_TRACE(want.name);
        EXPECT_EQ(node.id, want.id);
        EXPECT_EQ(node.name, want.name);
        EXPECT_EQ(node.type, want.type);
        EXPECT_EQ(node.editor_pos, want.editor);
        EXPECT_TRUE(node.enabled);
    }
    ASSERT_EQ(graph.links.size(), expected.links.size());
    for (size_t i = 0; i < expected.links.size(); ++i) {
        const SimLink& link = graph.links[i];
        EXPECT_EQ(link.id, expected.links[i].id);
        EXPECT_EQ(link.from_node, expected.links[i].from);
        EXPECT_EQ(link.to_node, expected.links[i].to);
        EXPECT_EQ(link.from_socket, 0);
        EXPECT_EQ(link.to_socket, 0);
    }
    // Nodes and links draw from one id counter; for preset 0, 7 nodes + 6 links + 1 gives next_id
    // 14.
    EXPECT_EQ(graph.next_id, static_cast<int32_t>(expected.nodes.size() + expected.links.size() + 1));
}

TEST(SimGraphPreset, EachPresetHasItsNodesLinksAndIds) {
    // kSimGraphPresetCount bounds the loop, so it must not exceed the table's four entries.
    for (int index = 0; index < kSimGraphPresetCount; ++index) {
        SCOPED_TRACE(index);
        SimGraph graph;
        graph.build_preset(index);
        const ExpectedPreset& expected = expected_preset(index);
        EXPECT_EQ(graph.preset, index);
        EXPECT_STREQ(sim_graph_preset_name(index), expected.name);
        EXPECT_STREQ(sim_graph_preset_key(index), expected.key);
        EXPECT_EQ(sim_graph_preset_from_key(expected.key), index);
        expect_structure(graph, expected);
        std::vector<int32_t> order;
        // Every preset graph must be acyclic for topological_order to return true.
        EXPECT_TRUE(graph.topological_order(order));
    }
    // Index 4 lies past the presets: the name falls back to a generic label and the key is null.
    EXPECT_STREQ(sim_graph_preset_name(4), "Simulation Preset");
    EXPECT_EQ(sim_graph_preset_key(4), nullptr);
    // Unknown and null keys both map to -1.
    EXPECT_EQ(sim_graph_preset_from_key("volcano"), -1);
    EXPECT_EQ(sim_graph_preset_from_key(nullptr), -1);
}

TEST(SimGraphPreset, NewGraphHoldsPresetZeroAndRebuildRestartsIds) {
    SimGraph graph;
    // A default-constructed graph already holds preset 0, ids included.
    EXPECT_EQ(graph.preset, 0);
    expect_structure(graph, expected_preset(0));

    graph.add_node(SimNodeType::Shading, "extra", {0, 0});
    // Rebuilding drops the extra Shading node and restarts ids, so preset 3 again starts at id 1
    // and next_id is 12.
    graph.build_preset(3);
    expect_structure(graph, expected_preset(3));

    // An out-of-range index is still stored in preset, yet the nodes and links stay those of
    // preset 3; a negative index likewise leaves the graph as it was.
    graph.build_preset(9);
    EXPECT_EQ(graph.preset, 9);
    expect_structure(graph, expected_preset(3));
    graph.build_preset(-2);
    expect_structure(graph, expected_preset(3));
}

// want is taken by value so callers can pass brace lists; times, values and interpolation modes
// are compared exactly and in order.
void expect_keys(const SimNode& node, const char* param, std::vector<Keyframe> want) {
    SCOPED_TRACE(std::string(node.name) + " " + param);
    const KeyframeTrack* track = node.find_track(param);
    // ASSERT ends the helper here, so track is never dereferenced when null.
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->keys.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(track->keys[i].time, want[i].time);
        EXPECT_EQ(track->keys[i].value, want[i].value);
        EXPECT_EQ(track->keys[i].interpolation, want[i].interpolation);
    }
}

TEST(SimGraphPreset, VortexFireSettingsAndKeys) {
    SimGraph graph;
    graph.build_preset(0);
    // find_node is dereferenced directly because preset 0 is known to hold ids 1..7.
    const SimNode& domain = *graph.find_node(1);
    EXPECT_EQ(domain.extents, glm::vec3(0.35f));
    EXPECT_EQ(domain.mode, 0);
    EXPECT_TRUE(domain.tracks.empty());

    const SimNode& ring = *graph.find_node(2);
    EXPECT_EQ(ring.position, glm::vec3(0.0f, 0.0f, 0.34f));
    EXPECT_EQ(ring.extents, glm::vec3(0.32f, 0.32f, 0.18f));
    EXPECT_EQ(ring.direction, glm::vec3(0.0f, 0.0f, 3.4f));
    EXPECT_EQ(ring.strength, 1.35f);
    EXPECT_EQ(ring.secondary, 2.1f);
    EXPECT_EQ(ring.param_c, 0.55f);
    expect_keys(ring, "pos_x", {{0.0f, -0.22f, kKeySmoothCubic}, {0.75f, 0.22f, kKeySmoothCubic},
                                {1.5f, -0.1f, kKeySmoothCubic}});

    const SimNode& vortex = *graph.find_node(3);
    EXPECT_EQ(vortex.extents, glm::vec3(1.55f));
    EXPECT_EQ(vortex.strength, 17.5f);
    EXPECT_EQ(vortex.param_c, 0.85f);
    EXPECT_EQ(vortex.param_d, 0.48f);
    expect_keys(vortex, "strength", {{0.0f, 14.0f, kKeySmoothCubic}, {0.8f, 20.0f, kKeySmoothCubic}});
    // strength is the tornado's only track.
    EXPECT_EQ(vortex.tracks.size(), 1u);

    const SimNode& shear = *graph.find_node(4);
    EXPECT_EQ(shear.position, glm::vec3(0.0f, 0.0f, 1.4f));
    EXPECT_EQ(shear.strength, 4.2f);
    EXPECT_EQ(shear.param_c, 1.6f);
    const SimNode& solver = *graph.find_node(5);
    EXPECT_EQ(solver.strength, 5.4f);
    EXPECT_EQ(solver.secondary, 3.0f);
    EXPECT_EQ(solver.param_c, 1.8f);
    const SimNode& sparks = *graph.find_node(6);
    EXPECT_EQ(sparks.strength, 1500.0f);
    EXPECT_EQ(sparks.secondary, 0.019f);
    EXPECT_EQ(sparks.param_c, 1.75f);

    // Evaluated tracks: the tornado's smooth segment at its midpoint, and the ring's
    // x position crossing 0 halfway between its first two keys.
    EXPECT_FLOAT_EQ(vortex.evaluate_track("strength", 0.4f, 0.0f), 17.0f);
    // The fallback 1.0 differs from the expected 0, so this fails if the pos_x track is not found.
    EXPECT_NEAR(ring.evaluate_track("pos_x", 0.375f, 1.0f), 0.0f, 1e-7f);
}

TEST(SimGraphPreset, MeshSlashSettingsAndKeys) {
    SimGraph graph;
    graph.build_preset(1);
    const SimNode& jet = *graph.find_node(2);
    EXPECT_EQ(jet.position, glm::vec3(0.0f, 0.0f, 0.36f));
    EXPECT_EQ(jet.extents, glm::vec3(0.34f, 0.34f, 0.22f));
    EXPECT_EQ(jet.direction, glm::vec3(0.0f, 0.0f, 4.2f));
    EXPECT_EQ(jet.strength, 1.45f);
    EXPECT_EQ(jet.secondary, 2.15f);
    EXPECT_EQ(jet.param_c, 1.0f);

    const SimNode& blade = *graph.find_node(3);
    EXPECT_EQ(blade.position, glm::vec3(0.0f, 0.0f, 0.92f));
    EXPECT_EQ(blade.rotation, glm::vec3(14.0f, 0.0f, 0.0f));
    EXPECT_EQ(blade.extents, glm::vec3(1.0f));
    EXPECT_EQ(blade.mesh_shape, 0);
    // Linear keys: rot_z climbs at a constant rate from 0 at time 0 to 420 at time 2.
    expect_keys(blade, "rot_z", {{0.0f, 0.0f, kKeyLinear}, {2.0f, 420.0f, kKeyLinear}});
    expect_keys(blade, "pos_x", {{0.0f, -0.22f, kKeySmoothCubic}, {0.9f, 0.22f, kKeySmoothCubic},
                                 {1.8f, -0.22f, kKeySmoothCubic}});

    const SimNode& wind = *graph.find_node(4);
    EXPECT_EQ(wind.extents, glm::vec3(60.0f));
    EXPECT_EQ(wind.direction, glm::vec3(1.0f, 0.15f, 0.0f));
    EXPECT_EQ(wind.strength, 0.7f);
    expect_keys(wind, "strength", {{0.0f, 0.4f, kKeySmoothCubic}, {1.0f, 1.1f, kKeySmoothCubic}});

    EXPECT_EQ(graph.find_node(5)->strength, 1.0f);
    const SimNode& sparks = *graph.find_node(6);
    EXPECT_EQ(sparks.strength, 1900.0f);
    EXPECT_EQ(sparks.secondary, 0.02f);
}

TEST(SimGraphPreset, FuelShockwaveSettingsAndKeys) {
    SimGraph graph;
    graph.build_preset(2);
    const SimNode& fuel = *graph.find_node(2);
    EXPECT_EQ(fuel.position, glm::vec3(0.0f, 0.0f, 0.65f));
    EXPECT_EQ(fuel.extents, glm::vec3(0.42f, 0.42f, 0.35f));
    EXPECT_EQ(fuel.direction, glm::vec3(0.0f, 0.0f, 2.2f));
    EXPECT_EQ(fuel.strength, 2.0f);
    EXPECT_EQ(fuel.secondary, 3.0f);
    // A key's mode governs the segment it starts: the step at time 0 holds 2.2 until 0.45, then
    // smooth cubic to 2.1 at 1.1.
    expect_keys(fuel, "strength",
                {{0.0f, 2.2f, kKeyStep}, {0.45f, 0.5f, kKeySmoothCubic}, {1.1f, 2.1f, kKeyLinear}});

    const SimNode& shock = *graph.find_node(3);
    EXPECT_EQ(shock.position, glm::vec3(0.0f, 0.0f, 0.85f));
    EXPECT_EQ(shock.extents, glm::vec3(2.4f));
    expect_keys(shock, "strength",
                {{0.0f, 14.0f, kKeySmoothCubic}, {0.4f, -28.0f, kKeyStep}, {0.95f, -4.0f, kKeySmoothCubic}});

    const SimNode& curl = *graph.find_node(4);
    EXPECT_EQ(curl.extents, glm::vec3(2.5f));
    EXPECT_EQ(curl.strength, 9.0f);
    EXPECT_EQ(curl.param_c, 1.65f);
    const SimNode& sparks = *graph.find_node(6);
    EXPECT_EQ(sparks.strength, 3200.0f);
    EXPECT_EQ(sparks.secondary, 0.025f);
    EXPECT_EQ(sparks.param_c, 1.5f);

    // 0.2 falls inside the step segment, so the value is exactly 2.2 with no blending.
    EXPECT_EQ(fuel.evaluate_track("strength", 0.2f, 0.0f), 2.2f);
    // 0.2 is the midpoint of the smooth segment from 14 to -28; smoothstep is 0.5 there, so 14 +
    // 0.5 × (-42) = -7.
    EXPECT_FLOAT_EQ(shock.evaluate_track("strength", 0.2f, 0.0f), -7.0f);
    // The step key at 0.4 holds -28 from its own time up to, but not including, 0.95.
    for (float t : {0.4f, 0.6f, 0.94f}) EXPECT_EQ(shock.evaluate_track("strength", t, 0.0f), -28.0f) << t;
    // From the last key onward, even far past it at 10, the last value holds.
    for (float t : {0.95f, 1.5f, 10.0f}) EXPECT_EQ(shock.evaluate_track("strength", t, 0.0f), -4.0f) << t;
}

TEST(SimGraphPreset, LiquidVortexSettingsAndKeys) {
    SimGraph graph;
    graph.build_preset(3);
    // Domain mode is 1 here, against 0 in the fire preset.
    EXPECT_EQ(graph.find_node(1)->mode, 1);
    const SimNode& torus = *graph.find_node(2);
    EXPECT_EQ(torus.position, glm::vec3(0.0f, 0.0f, 1.25f));
    EXPECT_EQ(torus.rotation, glm::vec3(42.0f, 0.0f, 0.0f));
    EXPECT_EQ(torus.mesh_shape, 1);
    expect_keys(torus, "rot_z", {{0.0f, 0.0f, kKeyLinear}, {2.0f, 360.0f, kKeyLinear}});

    const SimNode& vortex = *graph.find_node(3);
    EXPECT_EQ(vortex.position, glm::vec3(0.0f, 0.0f, 0.65f));
    EXPECT_EQ(vortex.extents, glm::vec3(2.2f));
    EXPECT_EQ(vortex.strength, 12.0f);
    EXPECT_EQ(vortex.param_c, 0.8f);
    EXPECT_EQ(vortex.param_d, 0.08f);

    const SimNode& solver = *graph.find_node(4);
    EXPECT_EQ(solver.strength, -9.81f);
    EXPECT_EQ(solver.secondary, 0.002f);
    EXPECT_EQ(solver.param_c, 0.04f);
    const SimNode& motes = *graph.find_node(6);
    EXPECT_EQ(motes.strength, 0.0f);
    EXPECT_EQ(motes.secondary, 0.016f);
    EXPECT_EQ(motes.param_c, 1.25f);
    EXPECT_EQ(motes.mode, 1);
}

}  // namespace
}  // namespace qh::nodes
