#pragma once
// Laying out node graphs on their canvases: box sizes from the UI fonts, a layered
// automatic layout (columns by depth along the links), an overlap resolver that
// pushes boxes apart after any edit, a search for a free spot for a new node, and
// zooming about a pivot. Both node editors share it.
//
// Positions are the top-left corners of the node boxes in canvas units and live in
// the graphs themselves; these functions work on a temporary list of items built in
// node order and write the positions back in one pass.
//
// Every ordering here compares pairs with a tolerance ("by y when the two differ by
// more than 4, else by id"). Such a rule is not a strict weak order, so it is applied
// with a stable insertion sort: deterministic and safe for any positions, even ones
// that are not finite.

#include <cstdint>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

struct ImFont;

namespace qh::nodes {
struct SimGraph;
struct SimNode;
struct ShaderGraph;
struct ShaderNode;
}  // namespace qh::nodes

namespace qh::ui {

struct UiFonts;

struct NodeLayoutItem {
    int32_t id = 0;
    glm::vec2 position{0.0f};
    glm::vec2 size{0.0f};
};

// (from node id, to node id), one per graph link, in link order.
using NodeLayoutLink = std::pair<int32_t, int32_t>;

// Box sizes measured with the given fonts at `font_size` pixels (text up to 1000
// pixels wide, never wrapped). Both fonts must be non-null.
glm::vec2 shader_node_size(const nodes::ShaderNode& node, ImFont* title_font, ImFont* body_font,
                           float font_size);
glm::vec2 sim_node_size(const nodes::SimNode& node, ImFont* title_font, ImFont* body_font,
                        float font_size);

// New positions for every item: columns by longest path from the sources, rows
// centred about y = 190, then overlaps resolved.
void layered_graph_layout(std::vector<NodeLayoutItem>& items,
                          const std::vector<NodeLayoutLink>& links, float column_gap,
                          float row_gap);

// Pushes conflicting boxes apart; the pinned node (0: none) never moves.
void resolve_node_overlaps(std::vector<NodeLayoutItem>& items, int32_t pinned_id, float margin,
                           int32_t passes);

// True when a box at `position` keeps `margin` from every placed item.
bool rect_is_free(const std::vector<NodeLayoutItem>& placed, glm::vec2 position, glm::vec2 size,
                  float margin);
// The anchor when free, else the first free cell on rings around it, else a spot to
// the right of everything placed.
glm::vec2 find_free_node_slot(const std::vector<NodeLayoutItem>& placed, glm::vec2 anchor,
                              glm::vec2 size, float margin);

// Multiplies the zoom by `factor` (both clamped to 0.35..2.25) so that the canvas
// point under `pivot` stays where it is on screen.
void zoom_canvas_about(float& pan_x, float& pan_y, float& zoom, float factor,
                       glm::vec2 canvas_origin, glm::vec2 pivot);

// Node boxes are measured with the bold font for titles and the regular one for
// sockets (Dear ImGui's current font stands in for a missing one); without a Dear
// ImGui context every box takes a fixed size.
// The whole graph laid out anew (column gap 76 / 72, row gap 28).
void auto_layout_shader_graph(nodes::ShaderGraph& graph, const UiFonts& fonts);
void auto_layout_sim_graph(nodes::SimGraph& graph, const UiFonts& fonts);
// Positions kept, overlaps removed (margin 24, 36 passes); `pinned` stays put.
void relayout_shader_graph(nodes::ShaderGraph& graph, int32_t pinned, const UiFonts& fonts);
void relayout_sim_graph(nodes::SimGraph& graph, int32_t pinned, const UiFonts& fonts);
// A node just added to the graph goes to the free spot nearest `anchor` (margin 24);
// every other node stays where it is.
void place_new_sim_node(nodes::SimGraph& graph, int32_t id, glm::vec2 anchor, const UiFonts& fonts);

}  // namespace qh::ui
