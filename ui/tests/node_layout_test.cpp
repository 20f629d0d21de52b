// Node layout: the layered layout, the overlap resolver, the free-slot search and
// zooming about a pivot, on hand-made item lists (no Dear ImGui context needed).

#include "ui/node_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "nodes/shader_graph.h"
#include "nodes/sim_graph.h"
#include "ui/fonts.h"

namespace qh::ui {
namespace {

NodeLayoutItem item(int32_t id, float x, float y, float w = 196.0f, float h = 76.0f) {
    return {id, {x, y}, {w, h}};
}

const NodeLayoutItem& by_id(const std::vector<NodeLayoutItem>& items, int32_t id) {
    for (const NodeLayoutItem& i : items) {
        if (i.id == id) return i;
    }
    static NodeLayoutItem missing;
    ADD_FAILURE() << "no item " << id;
    return missing;
}

int conflicts(const std::vector<NodeLayoutItem>& items, float margin) {
    int count = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        for (size_t j = i + 1; j < items.size(); ++j) {
            std::vector<NodeLayoutItem> one{items[j]};
            if (!rect_is_free(one, items[i].position, items[i].size, margin)) ++count;
        }
    }
    return count;
}

// ---- Overlap resolution -----------------------------------------------------------------

TEST(NodeOverlaps, IdenticalSquareBoxesSplitAlongXLowerIdLeft) {
    // Square boxes tie the two penetrations, and a tie pushes along x.
    std::vector<NodeLayoutItem> items{item(7, 100, 100, 80, 80), item(3, 100, 100, 80, 80)};
    resolve_node_overlaps(items, 0, 24.0f, 36);
    EXPECT_EQ(by_id(items, 3).position.y, 100.0f);
    EXPECT_EQ(by_id(items, 7).position.y, 100.0f);
    EXPECT_LT(by_id(items, 3).position.x, by_id(items, 7).position.x);
    EXPECT_EQ(conflicts(items, 24.0f), 0);
    // With one pinned, only the other moves.
    std::vector<NodeLayoutItem> pinned{item(7, 100, 100, 80, 80), item(3, 100, 100, 80, 80)};
    resolve_node_overlaps(pinned, 7, 24.0f, 36);
    EXPECT_EQ(by_id(pinned, 7).position, glm::vec2(100.0f, 100.0f));
    EXPECT_LT(by_id(pinned, 3).position.x, 100.0f);
    EXPECT_EQ(conflicts(pinned, 24.0f), 0);
}

TEST(NodeOverlaps, IdenticalWideBoxesSplitAlongY) {
    // Ordinary node boxes are wider than tall: the smaller penetration is along y.
    std::vector<NodeLayoutItem> items{item(1, 0, 0), item(2, 0, 0)};
    resolve_node_overlaps(items, 0, 24.0f, 36);
    EXPECT_EQ(by_id(items, 1).position.x, 0.0f);
    EXPECT_EQ(by_id(items, 2).position.x, 0.0f);
    EXPECT_LT(by_id(items, 1).position.y, by_id(items, 2).position.y);
    // Push = 76 + 24 + 0.5, half each way.
    EXPECT_FLOAT_EQ(by_id(items, 1).position.y, -50.25f);
    EXPECT_FLOAT_EQ(by_id(items, 2).position.y, 50.25f);
}

TEST(NodeOverlaps, FewerThanTwoItemsAndSeparatedBoxesStayPut) {
    std::vector<NodeLayoutItem> none;
    resolve_node_overlaps(none, 0, 24.0f, 36);
    std::vector<NodeLayoutItem> one{item(1, 5, 5)};
    resolve_node_overlaps(one, 0, 24.0f, 36);
    EXPECT_EQ(one[0].position, glm::vec2(5.0f, 5.0f));
    std::vector<NodeLayoutItem> apart{item(1, 0, 0), item(2, 300, 0)};
    resolve_node_overlaps(apart, 0, 24.0f, 0);
    EXPECT_EQ(apart[1].position, glm::vec2(300.0f, 0.0f));
}

TEST(NodeOverlaps, TheGreedySweepEndsACrowdThatPassesCannotSettle) {
    // Thirty boxes on one spot with a single pass: the passes cannot settle, the
    // sweep must leave no conflict behind.
    std::vector<NodeLayoutItem> items;
    for (int32_t id = 1; id <= 30; ++id) items.push_back(item(id, 10, 10));
    resolve_node_overlaps(items, 5, 24.0f, 1);
    EXPECT_EQ(by_id(items, 5).position, glm::vec2(10.0f, 10.0f));
    EXPECT_EQ(conflicts(items, 24.0f), 0);
}

TEST(NodeOverlaps, NonFinitePositionsAreSafeAndDoNotSpread) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<NodeLayoutItem> items{item(1, nan, 0), item(2, 0, 0), item(3, inf, -inf),
                                      item(4, 0, 0), item(5, nan, nan)};
    resolve_node_overlaps(items, 0, 24.0f, 2);
    EXPECT_TRUE(std::isfinite(by_id(items, 2).position.x));
    EXPECT_TRUE(std::isfinite(by_id(items, 4).position.y));
    std::vector<NodeLayoutItem> sorted = items;
    layered_graph_layout(sorted, {{1, 2}, {5, 4}}, 72.0f, 28.0f);
    for (const NodeLayoutItem& i : sorted) {
        EXPECT_TRUE(std::isfinite(i.position.x) && std::isfinite(i.position.y)) << i.id;
    }
}

// ---- Layered layout ---------------------------------------------------------------------

TEST(NodeLayeredLayout, ColumnsByLongestPathAndCycles) {
    const struct {
        const char* what;
        std::vector<NodeLayoutLink> links;
        std::vector<int> columns;  // column of ids 1..n
    } cases[] = {
        {"chain with a shortcut", {{1, 2}, {2, 3}, {1, 3}}, {0, 1, 2}},
        {"cycle plus a loose node", {{1, 2}, {2, 3}, {3, 1}}, {1, 1, 1, 0}},
        {"self links and unknown ends ignored", {{1, 1}, {1, 99}, {42, 2}, {1, 2}}, {0, 1}},
        {"repeated links count repeatedly", {{1, 2}, {1, 2}, {2, 3}}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t count = c.columns.size();
        std::vector<NodeLayoutItem> items;
        for (size_t i = 0; i < count; ++i) items.push_back(item(static_cast<int32_t>(i + 1), 0, 0));
        layered_graph_layout(items, c.links, 72.0f, 28.0f);
        // Columns are 196 wide with a gap of 72: x = 40 + 268 x column.
        for (size_t i = 0; i < count; ++i) {
            EXPECT_FLOAT_EQ(items[i].position.x, 40.0f + 268.0f * static_cast<float>(c.columns[i]))
                << "id " << i + 1;
        }
        EXPECT_EQ(conflicts(items, 28.0f), 0);
    }
}

TEST(NodeLayeredLayout, OneColumnIsCentredAndOrderedByYThenId) {
    // Three 76-high nodes, row gap 28: first y = max(36, 190 - (56 + 228) / 2) = 48.
    // Ids 2 and 3 are within 4 of each other in y: the lower id comes first.
    std::vector<NodeLayoutItem> items{item(1, 0, 500), item(3, 0, 10), item(2, 0, 12)};
    layered_graph_layout(items, {}, 72.0f, 28.0f);
    EXPECT_FLOAT_EQ(by_id(items, 2).position.y, 48.0f);
    EXPECT_FLOAT_EQ(by_id(items, 3).position.y, 48.0f + 76.0f + 28.0f);
    EXPECT_FLOAT_EQ(by_id(items, 1).position.y, 48.0f + 2.0f * (76.0f + 28.0f));
    for (const NodeLayoutItem& i : items) EXPECT_FLOAT_EQ(i.position.x, 40.0f);
    // A tall column is held at the top margin.
    std::vector<NodeLayoutItem> tall;
    for (int32_t id = 1; id <= 10; ++id) tall.push_back(item(id, 0, static_cast<float>(id * 100)));
    std::vector<NodeLayoutItem> tight = tall;
    layered_graph_layout(tall, {}, 72.0f, 28.0f);
    EXPECT_FLOAT_EQ(tall[0].position.y, 36.0f);
    EXPECT_FLOAT_EQ(tall[1].position.y, 36.0f + 76.0f + 28.0f);
    // A row gap below 20 counts as 20, and the resolver's margin of 22 then spreads
    // the column a little further.
    layered_graph_layout(tight, {}, 72.0f, 5.0f);
    EXPECT_EQ(conflicts(tight, 22.0f), 0);
    EXPECT_GE(tight[1].position.y - tight[0].position.y, 76.0f + 22.0f);
}

TEST(NodeLayeredLayout, RepeatedIdsAndEmptyInput) {
    std::vector<NodeLayoutItem> none;
    layered_graph_layout(none, {{1, 2}}, 72.0f, 28.0f);
    EXPECT_TRUE(none.empty());
    // A repeated id maps links to its last item; the first stays a source.
    std::vector<NodeLayoutItem> items{item(1, 0, 0), item(2, 0, 0), item(2, 0, 300)};
    layered_graph_layout(items, {{1, 2}}, 72.0f, 28.0f);
    EXPECT_FLOAT_EQ(items[0].position.x, 40.0f);
    EXPECT_FLOAT_EQ(items[1].position.x, 40.0f);
    EXPECT_FLOAT_EQ(items[2].position.x, 40.0f + 268.0f);
}

// ---- Free slots and zoom --------------------------------------------------------------------

TEST(NodeFreeSlot, AnchorRingsAndFallback) {
    const glm::vec2 size(196.0f, 76.0f);
    EXPECT_EQ(find_free_node_slot({}, {300.0f, 200.0f}, size, 24.0f), glm::vec2(300.0f, 200.0f));
    // The anchor taken: the first ring cell is up and to the left.
    const std::vector<NodeLayoutItem> placed{item(1, 300, 200)};
    const glm::vec2 anchor(300.0f, 200.0f);
    EXPECT_FALSE(rect_is_free(placed, anchor, size, 24.0f));
    const glm::vec2 slot = find_free_node_slot(placed, anchor, size, 24.0f);
    EXPECT_TRUE(rect_is_free(placed, slot, size, 24.0f));
    EXPECT_GT(std::fabs(slot.x - anchor.x) + std::fabs(slot.y - anchor.y), 0.0f);
    // Small boxes: the first candidate, up and to the left by the minimum steps, is free.
    const std::vector<NodeLayoutItem> small{item(1, 300, 200, 10, 10)};
    EXPECT_EQ(find_free_node_slot(small, anchor, {10.0f, 10.0f}, 0.0f), glm::vec2(252.0f, 160.0f));
    // A box too large for any ring cell goes to the right of everything.
    const std::vector<NodeLayoutItem> wall{item(1, -100000, -100000, 200000, 200000)};
    EXPECT_EQ(find_free_node_slot(wall, anchor, size, 24.0f),
              glm::vec2(100000.0f + 24.0f + 8.0f, 200.0f));
}

TEST(NodeZoom, ZoomAboutAPivotKeepsThePointUnderIt) {
    float pan_x = 30.0f, pan_y = -20.0f, zoom = 2.0f;
    const glm::vec2 origin(100.0f, 50.0f), pivot(400.0f, 300.0f);
    const glm::vec2 canvas_point = (pivot - origin - glm::vec2(pan_x, pan_y)) / zoom;
    zoom_canvas_about(pan_x, pan_y, zoom, 1.15f, origin, pivot);
    EXPECT_FLOAT_EQ(zoom, 2.25f);
    const glm::vec2 on_screen = origin + glm::vec2(pan_x, pan_y) + canvas_point * zoom;
    EXPECT_NEAR(on_screen.x, pivot.x, 1e-3f);
    EXPECT_NEAR(on_screen.y, pivot.y, 1e-3f);
    float px = 0.0f, py = 0.0f, z = 0.1f;  // an out-of-range zoom is clamped first
    zoom_canvas_about(px, py, z, 0.5f, origin, pivot);
    EXPECT_FLOAT_EQ(z, 0.35f);
}

// ---- Whole graphs without a Dear ImGui context ----------------------------------------------

TEST(NodeGraphLayout, FallbackSizesWithoutAContext) {
    nodes::SimGraph sim;
    ASSERT_FALSE(sim.nodes.empty());
    auto_layout_sim_graph(sim, {});
    std::vector<NodeLayoutItem> placed;
    for (const nodes::SimNode& node : sim.nodes) placed.push_back({node.id, node.editor_pos, {196, 76}});
    EXPECT_EQ(conflicts(placed, 28.0f), 0);
    // Re-layout pins a node.
    const glm::vec2 before = sim.nodes[0].editor_pos;
    sim.nodes[1].editor_pos = before;
    relayout_sim_graph(sim, sim.nodes[0].id, {});
    EXPECT_EQ(sim.nodes[0].editor_pos, before);
    EXPECT_NE(sim.nodes[1].editor_pos, before);

    nodes::ShaderGraph shader;
    ASSERT_FALSE(shader.nodes.empty());
    auto_layout_shader_graph(shader, {});
    relayout_shader_graph(shader, 0, {});
    for (const nodes::ShaderNode& node : shader.nodes) {
        EXPECT_TRUE(std::isfinite(node.editor_pos.x) && std::isfinite(node.editor_pos.y));
    }
}

TEST(NodeGraphLayout, RandomGraphsEndWithoutConflicts) {
    std::mt19937 rng(7);
    int unsettled = 0;
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<NodeLayoutItem> items;
        const int count = 5 + trial * 3;
        for (int i = 0; i < count; ++i) {
            items.push_back(item(i + 1, static_cast<float>(rng() % 400), static_cast<float>(rng() % 400),
                                 180.0f + static_cast<float>(rng() % 60), 70.0f + static_cast<float>(rng() % 80)));
        }
        std::vector<NodeLayoutLink> links;
        for (int l = 0; l < count; ++l) {
            links.emplace_back(static_cast<int32_t>(rng() % count) + 1, static_cast<int32_t>(rng() % count) + 1);
        }
        layered_graph_layout(items, links, 72.0f, 28.0f);
        unsettled += conflicts(items, 28.0f) > 0;
    }
    EXPECT_EQ(unsettled, 0);
}

}  // namespace
}  // namespace qh::ui
