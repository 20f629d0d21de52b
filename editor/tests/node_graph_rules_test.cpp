// The node editors' rules without a window: colours, auto-links, click priority,
// the add menus and the side panel width.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "editor/node_graph_rules.h"

namespace qh::ui {
namespace {

using nodes::ShaderNodeType;
using nodes::SimNodeType;

// Each type's header and accent colours are checked, so a type with its own row is told apart from
// one that falls back to its category's colours. A disabled node (Pyro here) gets the grey pair.
TEST(NodeGraphRules, SimHeaderColoursFollowTypeThenCategory) {
    struct Case {
        SimNodeType type;
        bool enabled;
        ImU32 header, accent;
    };
    const Case cases[] = {
        {SimNodeType::Domain, true, IM_COL32(28, 66, 108, 255), IM_COL32(94, 184, 255, 255)},
        {SimNodeType::MeshEmitter, true, IM_COL32(118, 44, 28, 255), IM_COL32(255, 106, 69, 255)},
        {SimNodeType::MeshCollider, true, IM_COL32(106, 76, 26, 255), IM_COL32(242, 180, 73, 255)},
        {SimNodeType::VectorField, true, IM_COL32(24, 88, 82, 255), IM_COL32(63, 212, 192, 255)},
        {SimNodeType::KillBox, true, IM_COL32(118, 28, 40, 255), IM_COL32(255, 92, 112, 255)},
        {SimNodeType::LiquidFlipSolver, true, IM_COL32(24, 72, 126, 255), IM_COL32(155, 214, 255, 255)},
        // Surface Mesher has no row of its own: the other simulation types' colours.
        {SimNodeType::SurfaceMesher, true, IM_COL32(42, 68, 92, 255), IM_COL32(94, 184, 255, 255)},
        {SimNodeType::ShapeText, true, IM_COL32(82, 48, 108, 255), IM_COL32(186, 128, 255, 255)},
        {SimNodeType::SkyboxHdri, true, IM_COL32(108, 86, 28, 255), IM_COL32(255, 214, 96, 255)},
        {SimNodeType::VolumeMask, true, IM_COL32(104, 42, 74, 255), IM_COL32(244, 118, 178, 255)},
        {SimNodeType::TimeControl, true, IM_COL32(36, 62, 114, 255), IM_COL32(114, 194, 255, 255)},
        {SimNodeType::ExportParticles, true, IM_COL32(36, 82, 62, 255), IM_COL32(86, 201, 142, 255)},
        {SimNodeType::PyroSolver, false, IM_COL32(36, 38, 44, 255), IM_COL32(110, 114, 124, 255)},
    };
    for (const Case& c : cases) {
        // Names the node type in any failure message from this iteration.
        SCOPED_TRACE(nodes::sim_node_type_name(c.type));
        const NodeColors colors = sim_node_colors(c.type, c.enabled);
        EXPECT_EQ(colors.header, c.header);
        EXPECT_EQ(colors.accent, c.accent);
    }
}

// A graph with both solvers (Liquid first), an emitter, a Shading node and a light.
struct AutoLinkGraph {
    // Built for each test, so the ids below are the ones add_node returned for this graph.
    nodes::SimGraph graph;
    int32_t liquid = 0, pyro = 0, emitter = 0, shading = 0, light = 0, force = 0;
    AutoLinkGraph() {
        // Empties the graph, so it holds only the six nodes added below.
        graph.clear();
        // Added before Pyro, so Liquid is the first solver that auto-links find.
        liquid = graph.add_node(SimNodeType::LiquidFlipSolver, "Liquid", {});
        pyro = graph.add_node(SimNodeType::PyroSolver, "Pyro", {});
        emitter = graph.add_node(SimNodeType::PrimitiveEmitter, "Emitter", {});
        shading = graph.add_node(SimNodeType::Shading, "Shading", {});
        light = graph.add_node(SimNodeType::PointLight, "Light", {});
        force = graph.add_node(SimNodeType::WindForce, "Wind", {});
    }
};

// Each case adds a node of `type` with `selected` as the current selection; `link` is the expected
// (from, to) pair, or nullopt when no link is made. Liquid was added before Pyro, so every solver
// link expects `g.liquid`.
TEST(NodeGraphRules, AutoLinkPicksTheFirstSolverOrTheSelectedNode) {
    AutoLinkGraph g;
    // The new node's id as sim_auto_link receives it; expected links that touch the new node carry
    // this value.
    constexpr int32_t kNew = 99;
    struct Case {
        const char* what;
        SimNodeType type;
        int32_t selected;
        std::optional<std::pair<int32_t, int32_t>> link;  // (from, to)
    };
    const Case cases[] = {
        {"emitter feeds the first solver", SimNodeType::MeshEmitter, -1, std::pair{kNew, g.liquid}},
        {"collider feeds it", SimNodeType::PrimitiveCollider, -1, std::pair{kNew, g.liquid}},
        {"force feeds it", SimNodeType::TwistForce, -1, std::pair{kNew, g.liquid}},
        {"kill box (a force) feeds it", SimNodeType::KillBox, -1, std::pair{kNew, g.liquid}},
        {"domain feeds it", SimNodeType::Domain, -1, std::pair{kNew, g.liquid}},
        {"export is fed by it", SimNodeType::ExportVdb, -1, std::pair{g.liquid, kNew}},
        {"image export too", SimNodeType::ExportImage, -1, std::pair{g.liquid, kNew}},
        {"secondary particles are fed", SimNodeType::SecondaryParticles, -1, std::pair{g.liquid, kNew}},
        {"surface mesher is fed", SimNodeType::SurfaceMesher, -1, std::pair{g.liquid, kNew}},
        {"shape feeds a selected emitter", SimNodeType::ShapeNoise, g.emitter, std::pair{kNew, g.emitter}},
        {"shape feeds a selected force", SimNodeType::ShapeBlend, g.force, std::pair{kNew, g.force}},
        {"shape feeds a selected Shading", SimNodeType::ShapeNoise, g.shading, std::pair{kNew, g.shading}},
        {"modulator feeds a selected emitter", SimNodeType::CurveMod, g.emitter, std::pair{kNew, g.emitter}},
        {"shape with a light selected", SimNodeType::ShapeNoise, g.light, std::nullopt},
        {"shape with nothing selected", SimNodeType::ShapeNoise, -1, std::nullopt},
        {"shape with a stale selection", SimNodeType::ShapeNoise, 4242, std::nullopt},
        {"light never links", SimNodeType::PointLight, g.emitter, std::nullopt},
        {"a second solver never links", SimNodeType::PyroSolver, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto link = sim_auto_link(g.graph, kNew, c.type, c.selected);
        // ASSERT, not EXPECT, so `c.link->` below is reached only when both sides hold a value.
        ASSERT_EQ(link.has_value(), c.link.has_value());
        if (link) {
            EXPECT_EQ(link->from_node, c.link->first);
            EXPECT_EQ(link->to_node, c.link->second);
        }
    }

    // Cleared so that no solver is present: with nothing to feed or be fed by, neither a force nor
    // an export gets a link.
    nodes::SimGraph no_solver;
    no_solver.clear();
    EXPECT_FALSE(sim_auto_link(no_solver, kNew, SimNodeType::WindForce, -1).has_value());
    EXPECT_FALSE(sim_auto_link(no_solver, kNew, SimNodeType::ExportMesh, -1).has_value());
}

// The six types named below only change the look; an edit of any other type must drive the
// viewport.
TEST(NodeGraphRules, LookOnlyEditsDoNotDriveTheViewport) {
    // Walks every type by casting 0..kSimNodeTypeCount-1, which relies on the enum's values being
    // contiguous from 0.
    for (int t = 0; t < nodes::kSimNodeTypeCount; ++t) {
        const auto type = static_cast<SimNodeType>(t);
        const bool look_only = type == SimNodeType::AmbientLight || type == SimNodeType::SkyboxHdri ||
                               type == SimNodeType::Shading || type == SimNodeType::Volume ||
                               type == SimNodeType::VolumePost || type == SimNodeType::ColorRamp;
        EXPECT_EQ(sim_node_edit_drives_viewport(type), !look_only) << nodes::sim_node_type_name(type);
    }
}

// Each type must land in exactly one add-menu category, and every category must be non-empty.
TEST(NodeGraphRules, AddMenuCategoriesHoldEveryTypeOnceInTypeOrder) {
    // Counts how many categories list each type, indexed by the type's integer value.
    std::vector<int> seen(nodes::kSimNodeTypeCount, 0);
    for (int category = 0; category < nodes::kSimNodeCategoryCount; ++category) {
        const std::vector<SimNodeType> types = sim_node_types_of_category(category);
        EXPECT_FALSE(types.empty()) << category;
        for (size_t i = 0; i < types.size(); ++i) {
            ++seen[static_cast<int>(types[i])];
            if (i > 0) {
                // Strictly increasing order within a category also rules out a type listed twice
                // in the same category.
                EXPECT_LT(types[i - 1], types[i]);
            }
        }
    }
    for (int t = 0; t < nodes::kSimNodeTypeCount; ++t) EXPECT_EQ(seen[t], 1) << t;
}

TEST(NodeGraphRules, ShaderAddMenuOffersSurfaceInputsOnlyWhenMissing) {
    nodes::ShaderGraph graph;  // preset 0 holds a Surface Inputs node
    std::vector<ShaderNodeType> seven;
    // The seven shader types with values 1..7; the menu must list exactly these, in this order,
    // while a Surface Inputs node exists.
    for (int t = 1; t <= 7; ++t) seven.push_back(static_cast<ShaderNodeType>(t));
    EXPECT_EQ(shader_add_menu_types(graph), seven);

    // Iterates over a copy, because remove_node changes graph.nodes and would invalidate the loop
    // over the live vector.
    for (const nodes::ShaderNode& node : std::vector<nodes::ShaderNode>(graph.nodes)) {
        if (node.type == ShaderNodeType::SurfaceInputs) {
            ASSERT_TRUE(graph.remove_node(node.id));
        }
    }
    // With Surface Inputs missing, it heads the menu, ahead of the other seven.
    std::vector<ShaderNodeType> eight{ShaderNodeType::SurfaceInputs};
    eight.insert(eight.end(), seven.begin(), seven.end());
    EXPECT_EQ(shader_add_menu_types(graph), eight);

    // Adding it back takes it off the menu again: at most one.
    graph.add_node(ShaderNodeType::SurfaceInputs, {0.0f, 0.0f});
    EXPECT_EQ(shader_add_menu_types(graph), seven);
}

// node_taking_click returns the index of the node that takes the click, or -1 when no entry is a
// hit. A pin counts as a hit as well as the box.
TEST(NodeGraphRules, ClickGoesToTheLaterOrTheFirstHitNode) {
    using H = NodeHit;
    struct Case {
        std::vector<NodeHit> hits;
        int32_t later, first;
    };
    // For {box, none, box}, later_wins picks the last hit (2) and first_wins the first (0); an
    // empty list or all-none gives -1 for both.
    const Case cases[] = {
        {{}, -1, -1},
        {{H::none, H::none}, -1, -1},
        {{H::box, H::none, H::box}, 2, 0},
        {{H::none, H::output_pin, H::box, H::none}, 2, 1},
        {{H::input_pin}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node_taking_click(c.hits, ClickPriority::later_wins), c.later);
        EXPECT_EQ(node_taking_click(c.hits, ClickPriority::first_wins), c.first);
    }
}

// Arguments are the window width, the UI scale and whether the panel is shown; a hidden panel
// takes no width.
TEST(NodeGraphRules, SidePanelWidth) {
    EXPECT_FLOAT_EQ(node_side_panel_width(1000.0f, 1.0f, false), 0.0f);
    EXPECT_FLOAT_EQ(node_side_panel_width(1000.0f, 1.0f, true), 285.0f);
    // A narrower window gets a narrower panel: 180 at width 500 against 285 at width 1000.
    EXPECT_FLOAT_EQ(node_side_panel_width(500.0f, 1.0f, true), 180.0f);
    // 427.5 is 285 times the 1.5 scale.
    EXPECT_FLOAT_EQ(node_side_panel_width(2000.0f, 1.5f, true), 427.5f);
}

}  // namespace
}  // namespace qh::ui
