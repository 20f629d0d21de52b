/*
 * Tests the simulation node graph and its keyframe tracks. Covered are type names and categories,
 * per-type defaults written by add_node, the id counter shared by nodes and links, connect's
 * refusals, node removal, reachability, Kahn ordering, and track evaluation and editing. Most
 * graph tests start from graph_with_nodes, which empties a default graph and adds plain Scene
 * nodes. When a case needs a state connect would refuse, such as a cycle or a link to an id with
 * no node, links are pushed straight into graph.links. Track tests give a lone node one strength
 * track and probe evaluate_track at chosen times.
 */
#include "nodes/sim_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qh::nodes {
namespace {

// An empty graph with n Scene nodes (a type with no defaults of its own), ids 1..n.
SimGraph graph_with_nodes(int n) {
    SimGraph graph;
    // A default SimGraph already holds preset 0, so it is cleared first; clear also restarts the
    // counter so the new nodes get ids 1..n.
    graph.clear();
    for (int i = 0; i < n; ++i) graph.add_node(SimNodeType::Scene, "n", {0.0f, 0.0f});
    return graph;
}

TEST(SimNodeTypes, NamesAndCategories) {
    struct Case {
        int type;
        const char* name;
        int category;
    };
    // Type numbers are raw integers so values past the enum, 50 and 255, can be tested; both fall
    // back to the name Sim Node in category 0.
    const Case cases[] = {
        {0, "Domain", 0},           {1, "Primitive Emitter", 2}, {4, "Mesh Collider", 2},
        {5, "Gravity Force", 3},    {9, "Attractor Force", 3},   {10, "Pyro Solver", 0},
        {11, "Liquid FLIP Solver", 0}, {12, "Secondary Particles", 0}, {13, "Surface Mesher", 0},
        {14, "Export VDB", 7},      {16, "Export Flipbook", 7},  {17, "Shape Primitive", 1},
        {22, "Shape Text", 1},      {23, "Drag Force", 3},       {28, "Kill Box", 3},
        {29, "Scene", 4},           {37, "Skybox HDRI", 4},      {38, "Shading", 5},
        {41, "Volume Mask", 5},     {42, "Constant Mod", 6},     {44, "Color Ramp", 6},
        {47, "Time Control", 6},    {48, "Export Image", 7},     {49, "Export Particles", 7},
        {50, "Sim Node", 0},        {255, "Sim Node", 0},
    };
    for (const Case& c : cases) {
        const SimNodeType type = static_cast<SimNodeType>(c.type);
        EXPECT_STREQ(sim_node_type_name(type), c.name) << c.type;
        EXPECT_EQ(sim_node_category(type), c.category) << c.type;
    }
    EXPECT_STREQ(sim_node_category_name(2), "Emitters & Colliders");
    EXPECT_STREQ(sim_node_category_name(7), "Export");
    EXPECT_STREQ(sim_node_category_name(0), "Simulation");
    // Out-of-range categories such as 8 and -3 get the same name as category 0.
    EXPECT_STREQ(sim_node_category_name(8), "Simulation");
    EXPECT_STREQ(sim_node_category_name(-3), "Simulation");
}

TEST(SimGraph, AddNodeWritesBaseAndPerTypeDefaults) {
    SimGraph graph = graph_with_nodes(0);
    const int32_t plain = graph.add_node(SimNodeType::WindForce, "Wind", {3.0f, 4.0f});
    const int32_t mesh = graph.add_node(SimNodeType::MeshEmitter, "Mesh", {0.0f, 0.0f});
    const int32_t ambient = graph.add_node(SimNodeType::AmbientLight, "Amb", {0.0f, 0.0f});
    const int32_t shading = graph.add_node(SimNodeType::Shading, "Shade", {0.0f, 0.0f});
    const int32_t volume = graph.add_node(SimNodeType::Volume, "Vol", {0.0f, 0.0f});
    const int32_t ramp = graph.add_node(SimNodeType::ColorRamp, "Ramp", {0.0f, 0.0f});
    // Ids come from the cleared counter: the first node gets 1 and the sixth 6.
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(ramp, 6);

    const SimNode& w = *graph.find_node(plain);
    EXPECT_EQ(w.name, "Wind");
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.editor_pos, glm::vec2(3.0f, 4.0f));
    // These are the base defaults add_node writes; the WindForce node is expected to keep all of
    // them.
    EXPECT_EQ(w.position, glm::vec3(0.0f, 0.0f, 0.5f));
    EXPECT_EQ(w.extents, glm::vec3(0.35f));
    EXPECT_EQ(w.direction, glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(w.strength, 1.0f);
    EXPECT_EQ(w.param_d, 0.0f);
    EXPECT_EQ(w.color, glm::vec3(0.85f, 0.85f, 0.88f));
    EXPECT_FALSE(w.use_ramp);
    // curve and ramp start filled, with 3 curve points and 4 ramp stops, even though use_ramp is
    // off.
    EXPECT_EQ(w.curve.points.size(), 3u);
    ASSERT_EQ(w.ramp.stops.size(), 4u);
    EXPECT_EQ(w.ramp.stops[2].color, glm::vec4(1.0f, 0.58f, 0.1f, 0.88f));

    // Per-type defaults layered over the base: unit extents for a mesh emitter, its own color for
    // ambient light, several shading parameters, full tint alpha for a volume, and use_ramp on for
    // a color ramp.
    EXPECT_EQ(graph.find_node(mesh)->extents, glm::vec3(1.0f));
    EXPECT_EQ(graph.find_node(ambient)->color, glm::vec3(0.28f, 0.34f, 0.44f));
    EXPECT_EQ(graph.find_node(ambient)->tint_alpha, 1.0f);
    const SimNode& s = *graph.find_node(shading);
    EXPECT_EQ(s.color, glm::vec3(1.0f));
    EXPECT_EQ(s.strength, 2.6f);
    EXPECT_EQ(s.secondary, 0.75f);
    EXPECT_EQ(s.param_c, 8.5f);
    EXPECT_EQ(s.param_d, 0.62f);
    EXPECT_EQ(graph.find_node(volume)->tint_alpha, 1.0f);
    EXPECT_TRUE(graph.find_node(ramp)->use_ramp);
}

TEST(SimGraph, ClearRestartsTheSharedIdCounter) {
    SimGraph graph;
    graph.build_preset(2);
    graph.clear();
    EXPECT_TRUE(graph.nodes.empty());
    EXPECT_TRUE(graph.links.empty());
    // clear empties nodes and links but keeps the preset number.
    EXPECT_EQ(graph.preset, 2);
    EXPECT_EQ(graph.add_node(SimNodeType::Domain, "a", {0, 0}), 1);
    graph.add_node(SimNodeType::Domain, "b", {0, 0});
    // Nodes a, b and c take 1, 2 and 3; the link below then takes 4 from the same counter, and
    // node d gets 5.
    EXPECT_EQ(graph.add_node(SimNodeType::Domain, "c", {0, 0}), 2 + 1);
    ASSERT_TRUE(graph.connect(1, 2, 0, 0));
    EXPECT_EQ(graph.links.back().id, 4);
    EXPECT_EQ(graph.add_node(SimNodeType::Domain, "d", {0, 0}), 5);
}

TEST(SimGraph, ConnectRefusals) {
    SimGraph graph = graph_with_nodes(3);  // ids 1, 2, 3
    ASSERT_TRUE(graph.connect(1, 2, 0, 0));
    ASSERT_TRUE(graph.connect(2, 3, 0, 0));

    struct Case {
        const char* what;
        int32_t from, to, from_socket, to_socket;
    };
    // Identical means the same nodes and the same sockets; 3 → 1 would close the loop 1 → 2 → 3 →
    // 1.
    const Case refused[] = {
        {"self link", 2, 2, 0, 0},
        {"missing source", 99, 1, 0, 0},
        {"missing target", 1, 99, 0, 0},
        {"identical link", 1, 2, 0, 0},
        {"direct back link", 2, 1, 0, 0},
        {"cycle through a chain", 3, 1, 0, 0},
    };
    for (const Case& c : refused) {
        const size_t links = graph.links.size();
        const int32_t next = graph.next_id;
        // Each refusal must leave both the link list and next_id unchanged, so a refused connect
        // consumes no id.
        EXPECT_FALSE(graph.connect(c.from, c.to, c.from_socket, c.to_socket)) << c.what;
        EXPECT_EQ(graph.links.size(), links) << c.what;
        EXPECT_EQ(graph.next_id, next) << c.what;
    }

    // A second link between the same nodes on other sockets is allowed.
    EXPECT_TRUE(graph.connect(1, 2, 1, 0));
    EXPECT_TRUE(graph.connect(1, 3, 0, 0));
    const SimLink& last = graph.links.back();
    EXPECT_EQ(last.from_node, 1);
    EXPECT_EQ(last.to_node, 3);
    // Links 4 and 5 came first and 1 → 2 on socket 1 took 6, so 1 → 3 gets 7; the six refusals
    // used no ids.
    EXPECT_EQ(last.id, 7);
}

TEST(SimGraph, RemoveNodeDropsItsLinksAndKeepsOrder) {
    SimGraph graph = graph_with_nodes(4);
    graph.connect(1, 2, 0, 0);
    graph.connect(2, 3, 0, 0);
    graph.connect(1, 4, 0, 0);
    // Removing 2 drops both links that touch it, 1 → 2 and 2 → 3, keeps 1 → 4, and leaves the
    // remaining nodes in their old relative order.
    graph.remove_node(2);
    ASSERT_EQ(graph.nodes.size(), 3u);
    EXPECT_EQ(graph.nodes[0].id, 1);
    EXPECT_EQ(graph.nodes[1].id, 3);
    EXPECT_EQ(graph.nodes[2].id, 4);
    ASSERT_EQ(graph.links.size(), 1u);
    EXPECT_EQ(graph.links[0].to_node, 4);
    EXPECT_EQ(graph.find_node(2), nullptr);
    graph.remove_node(42);  // nothing to remove
    EXPECT_EQ(graph.nodes.size(), 3u);
}

TEST(SimGraph, HasPathFollowsLinksEvenToMissingNodes) {
    SimGraph graph = graph_with_nodes(4);
    graph.connect(1, 2, 0, 0);
    graph.connect(2, 3, 0, 0);
    // Pushed directly because connect refuses a target with no node; has_path still walks such a
    // link.
    graph.links.push_back({50, 3, 77, 0, 0});  // a target that is no node
    EXPECT_TRUE(graph.has_path(1, 3));
    EXPECT_TRUE(graph.has_path(1, 77));
    // A node reaches itself without any links, and so does an id that is no node (123).
    EXPECT_TRUE(graph.has_path(4, 4));
    EXPECT_TRUE(graph.has_path(123, 123));
    EXPECT_FALSE(graph.has_path(3, 1));
    // 1 and 4 are both nodes, but no link joins them.
    EXPECT_FALSE(graph.has_path(1, 4));
}

// The search builds its adjacency once per call; its answers are those of a plain
// search over the link list, for compact ids and for ids far apart (negative, huge,
// links to ids that are no node).
TEST(SimGraph, HasPathMatchesAPlainSearchForAnyIds) {
    // Reference answer: depth-first search that scans the whole link list for each popped node,
    // with seen guarding against revisits; from == to returns true before any link is examined.
    auto plain_reachable = [](const SimGraph& graph, int32_t from, int32_t to) {
        if (from == to) return true;
        std::vector<int32_t> frontier{from}, seen{from};
        while (!frontier.empty()) {
            const int32_t current = frontier.back();
            frontier.pop_back();
            for (const SimLink& link : graph.links) {
                if (link.from_node != current) continue;
                if (link.to_node == to) return true;
                if (std::find(seen.begin(), seen.end(), link.to_node) != seen.end()) continue;
                seen.push_back(link.to_node);
                frontier.push_back(link.to_node);
            }
        }
        return false;
    };
    // A fixed seed makes every run draw the same graphs and queries.
    uint32_t state = 12345;
    auto next = [&state](int n) {
        // Linear congruential step wrapping in uint32; the low 8 bits are dropped before reducing
        // modulo n.
        state = state * 1664525u + 1013904223u;
        return int32_t((state >> 8) % uint32_t(n));
    };
    const int32_t far_ids[] = {-7, 0, 1000000000, 2147483647};
    for (int round = 0; round < 40; ++round) {
        SimGraph graph = graph_with_nodes(12);
        const bool far = round % 2 == 1;
        // In odd rounds about one pick in four comes from far_ids; otherwise ids run 1..14, and 13
        // and 14 are not nodes in a 12-node graph.
        auto pick = [&] { return far && next(4) == 0 ? far_ids[next(4)] : 1 + next(14); };
        // 20 links with arbitrary endpoints are pushed without connect, so self links, duplicates
        // and cycles can all occur.
        for (int l = 0; l < 20; ++l) graph.links.push_back({100 + l, pick(), pick(), 0, 0});
        for (int q = 0; q < 30; ++q) {
            const int32_t a = pick(), b = pick();
            EXPECT_EQ(graph.has_path(a, b), plain_reachable(graph, a, b)) << a << " -> " << b << " round " << round;
        }
    }
}

TEST(SimGraph, TopologicalOrderIsKahnWithArrayOrderTies) {
    SimGraph graph = graph_with_nodes(5);
    graph.connect(4, 1, 0, 0);
    graph.connect(1, 3, 0, 0);
    graph.connect(2, 3, 0, 0);
    graph.connect(5, 2, 0, 0);
    // order starts non-empty to show that topological_order replaces its contents.
    std::vector<int32_t> order{99};
    ASSERT_TRUE(graph.topological_order(order));
    // Trace: nodes 4 and 5 have in-degree 0 and seed the queue in array order; 4 frees 1, 5 frees
    // 2, 1 lowers 3 to one, and 2 frees 3, giving 4, 5, 1, 2, 3.
    EXPECT_EQ(order, (std::vector<int32_t>{4, 5, 1, 2, 3}));

    // A cycle forced in from outside: the nodes outside it are placed, the result is false.
    graph.links.push_back({60, 3, 4, 0, 0});
    EXPECT_FALSE(graph.topological_order(order));
    // With 3 → 4 added, only 5 starts at in-degree 0; it frees 2, but 3 still waits on 1, so only
    // 5 and 2 are placed.
    EXPECT_EQ(order, (std::vector<int32_t>{5, 2}));

    // Links to or from ids that are no nodes count for nothing.
    SimGraph loose = graph_with_nodes(2);
    loose.links.push_back({10, 9, 1, 0, 0});
    loose.links.push_back({11, 2, 9, 0, 0});
    ASSERT_TRUE(loose.topological_order(order));
    // Both links touch id 9, which is no node, so 1 and 2 keep in-degree 0 and come out in array
    // order.
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2}));
}

TEST(SimGraph, DuplicateIdsAreCountedOverTheArray) {
    SimGraph graph = graph_with_nodes(2);
    graph.nodes.push_back(graph.nodes[1]);  // ids 1, 2, 2
    std::vector<int32_t> order;
    EXPECT_TRUE(graph.topological_order(order));
    // With a repeated id each array entry is placed separately, so 2 appears twice.
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 2}));

    graph.links.push_back({10, 1, 2, 0, 0});
    EXPECT_FALSE(graph.topological_order(order));
    // One link into id 2 leaves only one of the two entries placed, and the result is false.
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2}));

    // find_node returns the first entry with the id.
    EXPECT_EQ(graph.find_node(2), &graph.nodes[1]);
    // remove_node takes out every entry with id 2 and the link into it.
    graph.remove_node(2);
    EXPECT_EQ(graph.nodes.size(), 1u);
    EXPECT_TRUE(graph.links.empty());
}

// ---- Tracks ------------------------------------------------------------------------

SimNode node_with_track(std::initializer_list<Keyframe> keys) {
    // A default node starts with no tracks, so the result holds exactly one track, strength, with
    // the given keys.
    SimNode node;
    node.get_or_add_track("strength")->keys = keys;
    return node;
}

TEST(KeyframeTrack, EvaluatesLinearStepAndSmoothCubic) {
    struct Case {
        uint8_t interpolation;
        float t;
        float want;
    };
    // Keys are 0 at time 0 and 10 at time 2. Smooth cubic is smoothstep of u = t/2: at t = 0.5, u
    // = 0.25 gives 3u² − 2u³ = 0.15625, so 1.5625; at 1.5, u = 0.75 gives 0.84375, so 8.4375.
    // Times outside the keys clamp to the end values, and step holds 0 until t reaches 2.
    const Case cases[] = {
        {kKeyLinear, 1.0f, 5.0f},        {kKeyLinear, -3.0f, 0.0f},     {kKeyLinear, 7.0f, 10.0f},
        {kKeyLinear, 0.0f, 0.0f},        {kKeyLinear, 2.0f, 10.0f},     {kKeyLinear, 0.5f, 2.5f},
        {kKeySmoothCubic, 1.0f, 5.0f},   {kKeySmoothCubic, 0.5f, 1.5625f},
        {kKeySmoothCubic, 1.5f, 8.4375f}, {kKeyStep, 1.0f, 0.0f},       {kKeyStep, 1.999f, 0.0f},
        {kKeyStep, 2.0f, 10.0f},         {7, 1.0f, 5.0f},  // unknown modes are linear
    };
    for (const Case& c : cases) {
        const SimNode node = node_with_track({{0.0f, 0.0f, c.interpolation}, {2.0f, 10.0f, kKeyLinear}});
        // The second key's mode never matters here because no segment starts at it.
        EXPECT_FLOAT_EQ(node.evaluate_track("strength", c.t, -1.0f), c.want)
            << "mode " << int(c.interpolation) << " t " << c.t;
    }
}

TEST(KeyframeTrack, ExactKeyTimesInsideAndStepAtInnerKeys) {
    const SimNode node = node_with_track(
        {{0.0f, 1.0f, kKeyStep}, {1.0f, 2.0f, kKeyStep}, {2.0f, 4.0f, kKeyLinear}, {3.0f, 8.0f, kKeyLinear}});
    // Each segment follows its left key's mode: steps hold 1 on 0..1 and 2 on 1..2, an exact key
    // time yields that key's value, and 2.5 lies halfway from 4 to 8, giving 6.
    EXPECT_EQ(node.evaluate_track("strength", 0.5f, 0.0f), 1.0f);
    EXPECT_EQ(node.evaluate_track("strength", 1.0f, 0.0f), 2.0f);
    EXPECT_EQ(node.evaluate_track("strength", 1.5f, 0.0f), 2.0f);
    EXPECT_EQ(node.evaluate_track("strength", 2.0f, 0.0f), 4.0f);
    EXPECT_EQ(node.evaluate_track("strength", 2.5f, 0.0f), 6.0f);
}

TEST(KeyframeTrack, FallbacksAndDegenerateTracks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    SimNode node = node_with_track({{0.0f, 3.0f, kKeyLinear}, {1.0f, 5.0f, kKeyLinear}});
    // A non-finite time, or an unknown, empty or null track name, returns the fallback.
    EXPECT_EQ(node.evaluate_track("strength", nan, -1.0f), -1.0f);
    EXPECT_EQ(node.evaluate_track("strength", inf, -1.0f), -1.0f);
    EXPECT_EQ(node.evaluate_track("pos_x", 0.5f, -1.0f), -1.0f);
    EXPECT_EQ(node.evaluate_track("", 0.5f, -1.0f), -1.0f);
    EXPECT_EQ(node.evaluate_track(nullptr, 0.5f, -1.0f), -1.0f);

    node.get_or_add_track("rot_z");  // no keys
    EXPECT_EQ(node.evaluate_track("rot_z", 0.5f, -1.0f), -1.0f);

    // A single key yields its value at any time, before it or after it.
    node.get_or_add_track("pos_y")->keys = {{4.0f, 9.0f, kKeyStep}};
    EXPECT_EQ(node.evaluate_track("pos_y", 0.0f, -1.0f), 9.0f);
    EXPECT_EQ(node.evaluate_track("pos_y", 8.0f, -1.0f), 9.0f);

    // Keys out of order, assigned from outside: the first bracketing pair decides.
    node.get_or_add_track("pos_z")->keys = {{0.0f, 1.0f, kKeyLinear}, {3.0f, 2.0f, kKeyLinear},
                                            {1.0f, 7.0f, kKeyLinear}, {2.0f, 4.0f, kKeyLinear}};
    EXPECT_EQ(node.evaluate_track("pos_z", 1.5f, -1.0f), 1.5f);  // the pair (0, 3) brackets it
    // A sequence that starts below t and ends above it always brackets t somewhere;
    // only a NaN key time leaves no pair, and then the last value holds.
    node.get_or_add_track("rot_x")->keys = {{0.0f, 1.0f, kKeyLinear}, {nan, 2.0f, kKeyLinear},
                                            {2.0f, 4.0f, kKeyLinear}};
    EXPECT_EQ(node.evaluate_track("rot_x", 1.0f, -1.0f), 4.0f);
}

TEST(KeyframeTrack, SetKeyMergesWithinATenThousandthAndSorts) {
    KeyframeTrack track;
    track.set_key(2.0f, 20.0f, kKeyLinear);
    track.set_key(1.0f, 10.0f, kKeyLinear);
    track.set_key(3.0f, 30.0f, kKeyLinear);
    ASSERT_EQ(track.keys.size(), 3u);
    EXPECT_EQ(track.keys[0].time, 1.0f);
    EXPECT_EQ(track.keys[2].time, 3.0f);

    // 1.00005 lies within 0.0001 of the key at 1.0, so that key keeps its time and takes the new
    // value and mode.
    track.set_key(1.00005f, 11.0f, kKeyStep);
    ASSERT_EQ(track.keys.size(), 3u);
    EXPECT_EQ(track.keys[0].time, 1.0f);
    EXPECT_EQ(track.keys[0].value, 11.0f);
    EXPECT_EQ(track.keys[0].interpolation, kKeyStep);

    track.set_key(1.0005f, 12.0f, kKeyLinear);  // outside the merge window: a new key
    ASSERT_EQ(track.keys.size(), 4u);
    // The new key is inserted in time order, between 1.0 and 2.0.
    EXPECT_EQ(track.keys[1].time, 1.0005f);

    track.set_key(std::numeric_limits<float>::quiet_NaN(), 1.0f, kKeyLinear);
    track.set_key(5.0f, std::numeric_limits<float>::infinity(), kKeyLinear);
    // A NaN time and an infinite value are both refused, leaving four keys.
    EXPECT_EQ(track.keys.size(), 4u);
}

TEST(KeyframeTrack, GetOrAddTrackReusesAndRefusesEmptyNames) {
    SimNode node;
    // Empty and null names return nullptr and add no track.
    EXPECT_EQ(node.get_or_add_track(""), nullptr);
    EXPECT_EQ(node.get_or_add_track(nullptr), nullptr);
    EXPECT_TRUE(node.tracks.empty());
    KeyframeTrack* first = node.get_or_add_track("strength");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->param, "strength");
    // Asking again for the same name returns the same track pointer.
    EXPECT_EQ(node.get_or_add_track("strength"), first);
    EXPECT_EQ(node.tracks.size(), 1u);
    EXPECT_EQ(node.find_track("strength"), first);
    EXPECT_EQ(node.find_track("pos_x"), nullptr);
    EXPECT_EQ(node.find_track(""), nullptr);
}

TEST(SimGraph, CopiesAreDeep) {
    // A default graph holds preset 0, so nodes[1] is the Fire Base Ring, whose pos_x track starts
    // at -0.22.
    SimGraph a;
    SimGraph b = a;
    // get_or_add_track finds the copied track; writes through it and into the ramp must leave a
    // untouched, so copies share neither tracks nor ramp stops.
    b.nodes[1].get_or_add_track("pos_x")->keys[0].value = 42.0f;
    b.nodes[1].ramp.stops[0].position = 0.5f;
    EXPECT_EQ(a.nodes[1].find_track("pos_x")->keys[0].value, -0.22f);
    EXPECT_EQ(a.nodes[1].ramp.stops[0].position, 0.0f);
}

}  // namespace
}  // namespace qh::nodes
