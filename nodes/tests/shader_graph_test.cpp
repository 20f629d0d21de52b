/*
 * Tests ShaderGraph: the per-type socket tables and display names, the Stylized Lagoon graph that
 * a default-constructed graph already holds, what build_preset writes, add_node defaults, the
 * checks connect makes, and removal and copying. A new graph starts with six nodes (ids 1 to 6)
 * and seven links (ids 1 to 7), and most expectations name nodes and links by those ids. Links are
 * flattened into LinkTuple values so that a whole link list, including its order, compares in one
 * assertion, and PrintTo makes a failing comparison readable.
 */
#include "nodes/shader_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qh::nodes {
namespace {

// Holds a link's id and both endpoints as plain values. The defaulted operator== compares every
// field, so vectors of these compare link by link.
struct LinkTuple {
    int32_t id, from_node;
    uint32_t from_socket;
    int32_t to_node;
    uint32_t to_socket;
    bool operator==(const LinkTuple&) const = default;
};

// Keeps the graph's own link order, so comparing against an expected list checks the order as well
// as the content.
std::vector<LinkTuple> link_tuples(const ShaderGraph& graph) {
    std::vector<LinkTuple> out;
    for (const ShaderLink& l : graph.links) out.push_back({l.id, l.from_node, l.from_socket, l.to_node, l.to_socket});
    return out;
}

// Only the ids, for tests that check which links survive an edit and in what order.
std::vector<int32_t> link_ids(const ShaderGraph& graph) {
    std::vector<int32_t> ids;
    for (const ShaderLink& l : graph.links) ids.push_back(l.id);
    return ids;
}

// gtest finds this overload by argument-dependent lookup in the same namespace. It prints a link
// as {id: from.socket -> to.socket} in failure messages.
void PrintTo(const LinkTuple& l, std::ostream* os) {
    *os << "{" << l.id << ": " << l.from_node << "." << l.from_socket << " -> " << l.to_node << "." << l.to_socket
        << "}";
}

// Each case gives the exact name and ordered sockets for one type. The casts of 9 and 255 check
// that a value past the last type gets the name "Node" and no sockets at all.
TEST(ShaderGraph, SocketTablesAndNames) {
    struct Case {
        ShaderNodeType type;
        const char* name;
        std::vector<std::pair<const char*, SocketKind>> inputs, outputs;
    };
    using K = SocketKind;
    const Case cases[] = {
        {ShaderNodeType::SurfaceInputs, "Surface Inputs", {},
         {{"Normal", K::Vec3}, {"Position", K::Vec3}, {"Velocity", K::Vec3}, {"Foam", K::Float},
          {"Fresnel", K::Float}, {"N dot L", K::Float}, {"Depth", K::Float}}},
        {ShaderNodeType::ColorConstant, "Color Constant", {}, {{"Color", K::Vec3}}},
        {ShaderNodeType::ValueConstant, "Value Constant", {}, {{"Value", K::Float}}},
        {ShaderNodeType::ColorRamp, "Color Ramp", {{"Fac", K::Float}}, {{"Color", K::Vec3}}},
        {ShaderNodeType::VoronoiFoam, "Voronoi Foam", {{"Scale", K::Float}}, {{"Edge", K::Float}}},
        {ShaderNodeType::Math, "Math", {{"A", K::Float}, {"B", K::Float}}, {{"Result", K::Float}}},
        {ShaderNodeType::MixColor, "Mix Color", {{"Fac", K::Float}, {"A", K::Vec3}, {"B", K::Vec3}},
         {{"Color", K::Vec3}}},
        {ShaderNodeType::FlowAdvectNormal, "Flow Advect Normal", {{"Normal", K::Vec3}, {"Strength", K::Float}},
         {{"Normal", K::Vec3}}},
        {ShaderNodeType::WaterMaterialOutput, "Water Material Output",
         {{"Base Color", K::Vec3}, {"Emission", K::Vec3}, {"Roughness", K::Float}, {"Foam Mask", K::Float},
          {"Normal", K::Vec3}},
         {}},
        {static_cast<ShaderNodeType>(9), "Node", {}, {}},
        {static_cast<ShaderNodeType>(255), "Node", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(shader_node_type_name(c.type), c.name);
        const auto inputs = shader_node_inputs(c.type);
        const auto outputs = shader_node_outputs(c.type);
        // The sizes are asserted before the loops index both lists, so a wrong count ends the test
        // instead of reading past either table.
        ASSERT_EQ(inputs.size(), c.inputs.size());
        ASSERT_EQ(outputs.size(), c.outputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_STREQ(inputs[i].name, c.inputs[i].first);
            EXPECT_EQ(inputs[i].kind, c.inputs[i].second);
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            EXPECT_STREQ(outputs[i].name, c.outputs[i].first);
            EXPECT_EQ(outputs[i].kind, c.outputs[i].second);
        }
    }
}

// The counters sit one past the highest ids in use (6 nodes, 7 links), which is what add_node and
// connect hand out next.
TEST(ShaderGraph, NewGraphHoldsStylizedLagoon) {
    const ShaderGraph graph;
    ASSERT_EQ(graph.nodes.size(), 6u);
    EXPECT_EQ(graph.next_node_id, 7);
    EXPECT_EQ(graph.next_link_id, 8);
    const ShaderNodeType types[] = {ShaderNodeType::SurfaceInputs, ShaderNodeType::FlowAdvectNormal,
                                    ShaderNodeType::ColorRamp,     ShaderNodeType::VoronoiFoam,
                                    ShaderNodeType::Math,          ShaderNodeType::WaterMaterialOutput};
    const glm::vec2 positions[] = {{24, 36}, {230, 30}, {450, 24}, {230, 185}, {450, 185}, {680, 70}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(graph.nodes[i].id, static_cast<int32_t>(i + 1));
        EXPECT_EQ(graph.nodes[i].type, types[i]);
        EXPECT_EQ(graph.nodes[i].name, shader_node_type_name(types[i]));
        EXPECT_EQ(graph.nodes[i].editor_pos, positions[i]);
    }
    // Each entry reads as {id, from node, from socket, to node, to socket}. With the socket table
    // above, {2, 1, 5, 3, 0} sends Surface Inputs output 5 ("N dot L") into Color Ramp input 0
    // ("Fac"). {6, 5, 0, 6, 3} sends the Math result into the output node's "Foam Mask".
    const std::vector<LinkTuple> expected = {
        {1, 1, 0, 2, 0}, {2, 1, 5, 3, 0}, {3, 1, 3, 5, 0}, {4, 4, 0, 5, 1},
        {5, 3, 0, 6, 0}, {6, 5, 0, 6, 3}, {7, 2, 0, 6, 4},
    };
    EXPECT_EQ(link_tuples(graph), expected);

    // nodes[2] is id 3, the Color Ramp. nodes[1], [3] and [4] are Flow Advect Normal, Voronoi Foam
    // and Math, and nodes[5] is the output node.
    const ShaderNode& ramp = graph.nodes[2];
    EXPECT_EQ(ramp.color_a, glm::vec3(0.055f, 0.145f, 0.365f));
    EXPECT_EQ(ramp.color_b, glm::vec3(0.085f, 0.625f, 0.72f));
    EXPECT_EQ(ramp.value_a, 0.08f);
    EXPECT_EQ(ramp.value_b, 0.78f);
    EXPECT_EQ(ramp.op, 3);
    EXPECT_EQ(graph.nodes[1].value_a, 0.48f);
    EXPECT_EQ(graph.nodes[1].value_b, 3.4f);
    EXPECT_EQ(graph.nodes[3].value_a, 3.8f);
    EXPECT_EQ(graph.nodes[3].value_b, 0.35f);
    EXPECT_EQ(graph.nodes[4].op, 1);
    EXPECT_EQ(graph.nodes[4].value_a, 0.35f);  // Math keeps its defaults
    EXPECT_EQ(graph.nodes[5].value_a, 0.42f);
}

// Each case first adds a node and then builds a preset. The counts, and the counters at count + 1,
// show that build_preset replaces the whole graph and restarts ids from 1. Indexes 7 and -1
// produce the same graph as preset 3.
TEST(ShaderGraph, PresetsAndOutOfRangeIndexes) {
    struct Case {
        int preset;
        size_t nodes, links;
        uint32_t ramp_fac_socket;
        float roughness;
        int32_t math_op;
    };
    const Case cases[] = {
        {1, 6, 7, 6, 0.08f, 1}, {2, 6, 7, 5, 0.6f, 0}, {3, 9, 12, 4, 0.28f, 1},
        {7, 9, 12, 4, 0.28f, 1}, {-1, 9, 12, 4, 0.28f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        ShaderGraph graph;
        graph.add_node(ShaderNodeType::ColorConstant, {0, 0});
        graph.build_preset(c.preset);
        EXPECT_EQ(graph.nodes.size(), c.nodes);
        EXPECT_EQ(graph.links.size(), c.links);
        EXPECT_EQ(graph.next_node_id, static_cast<int32_t>(c.nodes + 1));
        EXPECT_EQ(graph.next_link_id, static_cast<int32_t>(c.links + 1));
        // links[1] runs from Surface Inputs into the ramp's Fac, and its socket chooses the value
        // that drives the ramp: 6 (Depth) for preset 1, 5 (N dot L) for preset 2, 4 (Fresnel) for
        // preset 3.
        EXPECT_EQ(graph.links[1].from_socket, c.ramp_fac_socket);
        EXPECT_EQ(graph.find_node(6)->value_a, c.roughness);
        EXPECT_EQ(graph.find_node(5)->op, c.math_op);
    }
    EXPECT_STREQ(shader_graph_preset_name(0), "Stylized Lagoon");
    EXPECT_STREQ(shader_graph_preset_name(1), "PBR Clear Ocean");
    EXPECT_STREQ(shader_graph_preset_name(2), "Cel Ink Cascade");
    EXPECT_STREQ(shader_graph_preset_name(3), "Bioluminescent Tide");
    // A negative index names the last preset, just as build_preset builds it for -1 and 7 above.
    EXPECT_STREQ(shader_graph_preset_name(-5), "Bioluminescent Tide");

    ShaderGraph tide;
    tide.build_preset(3);
    // Preset 3 appends three nodes after the six shared ones: ids 7, 8 and 9 are the glow ramp,
    // the gate Math node and the mask Mix Color node.
    const ShaderNode& glow = tide.nodes[6];
    EXPECT_EQ(glow.id, 7);
    EXPECT_EQ(glow.name, "Biolum Glow Ramp");
    EXPECT_EQ(glow.editor_pos, glm::vec2(450, 305));
    EXPECT_EQ(glow.color_b, glm::vec3(0.28f, 1.35f, 2.2f));
    EXPECT_EQ(glow.op, 0);
    EXPECT_EQ(tide.find_node(6)->editor_pos, glm::vec2(720, 80));
    // The glow reaches the emission through a gate that opens with the foam mask.
    const ShaderNode& gate = tide.nodes[7];
    EXPECT_EQ(gate.type, ShaderNodeType::Math);
    EXPECT_EQ(gate.name, "Biolum Glow Gate");
    EXPECT_EQ(gate.op, 3);
    EXPECT_EQ(gate.value_b, 0.04f);
    const ShaderNode& mask = tide.nodes[8];
    EXPECT_EQ(mask.type, ShaderNodeType::MixColor);
    EXPECT_EQ(mask.name, "Biolum Glow Mask");
    EXPECT_EQ(mask.color_a, glm::vec3(0.0f));
    // Tracing the glow: Math (5) feeds both the glow ramp's Fac (link 5) and the gate's A (link
    // 7). The gate drives the mask's Fac (link 8), and the glow color enters the mask's B (link
    // 9). The mask then reaches the output's Emission, input 1 (link 10).
    const std::vector<LinkTuple> expected = {
        {1, 1, 0, 2, 0},  {2, 1, 4, 3, 0},  {3, 1, 3, 5, 0}, {4, 4, 0, 5, 1},
        {5, 5, 0, 7, 0},  {6, 3, 0, 6, 0},  {7, 5, 0, 8, 0}, {8, 8, 0, 9, 0},
        {9, 7, 0, 9, 2},  {10, 9, 0, 6, 1}, {11, 5, 0, 6, 3}, {12, 2, 0, 6, 4},
    };
    EXPECT_EQ(link_tuples(tide), expected);
}

// Adding a Water Material Output to a graph that already has one returns the existing output's id,
// 6. It neither appends a node nor uses up an id.
TEST(ShaderGraph, AddNodeDefaultsAndSingleOutput) {
    ShaderGraph graph;
    EXPECT_EQ(graph.add_node(ShaderNodeType::WaterMaterialOutput, {5, 5}), 6);
    EXPECT_EQ(graph.next_node_id, 7);
    EXPECT_EQ(graph.nodes.size(), 6u);

    struct Case {
        ShaderNodeType type;
        glm::vec3 color_a, color_b;
        float value_a, value_b;
        int32_t op;
    };
    // a and b are the colors every type keeps unless it sets its own, and only Color Ramp replaces
    // them. The value and op defaults differ per type. Value 12 is past the last type and gets the
    // generic defaults.
    const glm::vec3 a{0.08f, 0.48f, 0.62f}, b{0.92f, 0.96f, 1.0f};
    const Case cases[] = {
        {ShaderNodeType::SurfaceInputs, a, b, 0.25f, 0.85f, 0},
        {ShaderNodeType::ColorConstant, a, b, 0.25f, 0.85f, 0},
        {ShaderNodeType::ValueConstant, a, b, 0.5f, 0.85f, 0},
        {ShaderNodeType::ColorRamp, {0.03f, 0.14f, 0.34f}, {0.1f, 0.62f, 0.72f}, 0.15f, 0.78f, 3},
        {ShaderNodeType::VoronoiFoam, a, b, 3.8f, 0.35f, 0},
        {ShaderNodeType::Math, a, b, 0.35f, 0.7f, 1},
        {ShaderNodeType::MixColor, a, b, 0.5f, 0.85f, 0},
        {ShaderNodeType::FlowAdvectNormal, a, b, 0.45f, 3.6f, 0},
        {static_cast<ShaderNodeType>(12), a, b, 0.25f, 0.85f, 0},
    };
    // Ids go on from 7 because the output add above consumed none.
    int32_t expected_id = 7;
    for (const Case& c : cases) {
        const int32_t id = graph.add_node(c.type, {10, 20});
        EXPECT_EQ(id, expected_id++);
        const ShaderNode& n = graph.nodes.back();
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.name, shader_node_type_name(c.type));
        EXPECT_EQ(n.editor_pos, glm::vec2(10, 20));
        EXPECT_EQ(n.color_a, c.color_a);
        EXPECT_EQ(n.color_b, c.color_b);
        EXPECT_EQ(n.value_a, c.value_a);
        EXPECT_EQ(n.value_b, c.value_b);
        EXPECT_EQ(n.op, c.op);
    }
}

// Every refused case fails a check against the default graph and must change nothing. "node 4
// already feeds node 5" fails because link 4 runs 4 to 5, so a link from 5 into 4 would close a
// loop. The last case fails on two counts, so it is refused whichever check runs first.
TEST(ShaderGraph, ConnectChecksInOrderAndReplacesOccupiedInput) {
    ShaderGraph graph;
    const size_t links_before = graph.links.size();
    struct Case {
        int32_t from;
        uint32_t out;
        int32_t to;
        uint32_t in;
        const char* why;
    };
    const Case refused[] = {
        {5, 0, 5, 0, "node to itself"},
        {99, 0, 5, 0, "missing source"},
        {4, 0, 99, 0, "missing destination"},
        {5, 1, 6, 2, "Math has one output"},
        {5, 0, 6, 5, "the output node has five inputs"},
        {6, 0, 5, 0, "the output node has no outputs"},
        {5, 0, 4, 0, "node 4 already feeds node 5"},
        {6, 0, 1, 0, "nothing feeds Surface Inputs, and 6 has no outputs"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(graph.connect(c.from, c.out, c.to, c.in)) << c.why;
    }
    EXPECT_EQ(graph.links.size(), links_before);
    EXPECT_EQ(graph.next_link_id, 8);

    // Node 4 "Edge" into node 3 "Fac" replaces link 2.
    EXPECT_TRUE(graph.connect(4, 0, 3, 0));
    // A new link into an occupied input removes the old one. Link 2 goes, and the new link takes
    // id 8 and is appended at the end, so the count stays 7.
    EXPECT_EQ(graph.links.size(), 7u);
    EXPECT_EQ(link_ids(graph), (std::vector<int32_t>{1, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(graph.links.back().from_node, 4);
    EXPECT_EQ(graph.next_link_id, 9);

    // would_create_cycle(from, to) is true when both ids are the same node, or when "to" already
    // reaches "from". An existing link in the same direction is not a cycle.
    EXPECT_TRUE(graph.would_create_cycle(3, 3));
    EXPECT_TRUE(graph.would_create_cycle(6, 1));  // 1 reaches 6
    EXPECT_FALSE(graph.would_create_cycle(1, 6));
    EXPECT_FALSE(graph.would_create_cycle(4, 3));  // already linked that way: no cycle
}

// disconnect_input(node, input) removes the link into one input. An unlinked input or an unknown
// node is a quiet no-op.
TEST(ShaderGraph, DisconnectAndRemove) {
    ShaderGraph graph;
    graph.disconnect_input(2, 1);  // "Strength" has no link
    graph.disconnect_input(42, 0);
    EXPECT_EQ(graph.links.size(), 7u);
    // Input 3 of node 6 is Foam Mask, fed by link 6, which is the only link removed.
    graph.disconnect_input(6, 3);
    EXPECT_EQ(link_ids(graph), (std::vector<int32_t>{1, 2, 3, 4, 5, 7}));

    ShaderGraph lagoon;
    // remove_node returns false for the output node and for an unknown id, and leaves the links as
    // they were in both cases.
    EXPECT_FALSE(lagoon.remove_node(6));  // the output node stays, with its links
    EXPECT_FALSE(lagoon.remove_node(99));
    EXPECT_EQ(lagoon.links.size(), 7u);
    // Removing Math (5) drops every link that touches it: incoming links 3 and 4 as well as
    // outgoing link 6. Later nodes shift down in the array.
    EXPECT_TRUE(lagoon.remove_node(5));
    EXPECT_EQ(link_ids(lagoon), (std::vector<int32_t>{1, 2, 5, 7}));
    ASSERT_EQ(lagoon.nodes.size(), 5u);
    EXPECT_EQ(lagoon.nodes[4].id, 6);
    EXPECT_EQ(lagoon.find_node(5), nullptr);
    // Ids are not reused after a removal.
    EXPECT_EQ(lagoon.add_node(ShaderNodeType::Math, {0, 0}), 7);
}

// A copy owns its own nodes and links. Renaming and removing in the copy leave the original's node
// name and its seven links unchanged.
TEST(ShaderGraph, CopiesAreIndependent) {
    ShaderGraph graph;
    ShaderGraph copy = graph;
    copy.find_node(3)->name = "Edited";
    copy.remove_node(5);
    EXPECT_EQ(graph.find_node(3)->name, "Color Ramp");
    EXPECT_EQ(graph.links.size(), 7u);
}

}  // namespace
}  // namespace qh::nodes
