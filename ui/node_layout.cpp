// Contents
//   1. Ordering with a tolerance
//   2. Box sizes
//   3. Layered layout
//   4. Overlap resolution and the free-slot search
//   5. Zoom about a pivot
//   6. Whole-graph operations

#include "ui/node_layout.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "nodes/shader_graph.h"
#include "nodes/sim_graph.h"
#include "ui/fonts.h"

namespace qh::ui {

// ---- 1. Ordering with a tolerance -----------------------------------------------------

namespace {

// Stable insertion sort with a pairwise rule that need not be a strict weak order:
// an element moves left only while the rule says it goes before its neighbour.
template <typename T, typename Before>
void insertion_sort(std::vector<T>& values, Before before) {
    // Equal elements never swap, because the rule must say true before a move, so ties keep their
    // input order. std::sort would need a consistent ordering, which the tolerance rules of the
    // callers do not give.
    for (size_t i = 1; i < values.size(); ++i) {
        for (size_t j = i; j > 0 && before(values[j], values[j - 1]); --j) {
            std::swap(values[j], values[j - 1]);
        }
    }
}

bool boxes_conflict(glm::vec2 a_pos, glm::vec2 a_size, glm::vec2 b_pos, glm::vec2 b_size,
                    float margin) {
    // Two boxes conflict when they come within margin of each other on both axes; the 0.01 lets
    // boxes exactly margin apart pass. Example: a at x 0 with width 100, margin 20 and b at x 120
    // gives 120 > 120.01, false, so they do not conflict.
    return a_pos.x + a_size.x + margin > b_pos.x + 0.01f &&
           b_pos.x + b_size.x + margin > a_pos.x + 0.01f &&
           a_pos.y + a_size.y + margin > b_pos.y + 0.01f &&
           b_pos.y + b_size.y + margin > a_pos.y + 0.01f;
}

bool items_conflict(const NodeLayoutItem& a, const NodeLayoutItem& b, float margin) {
    return boxes_conflict(a.position, a.size, b.position, b.size, margin);
}

// ---- 2. Box sizes ---------------------------------------------------------------------

// Text widths are measured at a pixel size, never wrapped, up to 1000 pixels.
float text_width(ImFont* font, float size, const char* text) {
    return font->CalcTextSizeA(size, 1000.0f, 0.0f, text).x;
}

}  // namespace

glm::vec2 shader_node_size(const nodes::ShaderNode& node, ImFont* title_font, ImFont* body_font,
                           float font_size) {
    const float s = font_size;
    const float title = text_width(title_font, s, node.name.c_str());
    const auto widest = [&](std::span<const nodes::ShaderSocket> sockets) {
        float width = 0.0f;
        for (const nodes::ShaderSocket& socket : sockets) {
            width = std::max(width, text_width(body_font, 0.9f * s, socket.name));
        }
        return width;
    };
    const auto inputs = nodes::shader_node_inputs(node.type);
    const auto outputs = nodes::shader_node_outputs(node.type);
    const float in = widest(inputs);
    const float out = widest(outputs);
    // Each socket column is its widest label plus 16. The gap between columns is 26 when both
    // exist and 12 when one side is empty. Example: inputs 60 and outputs 50 give 76 + 66 + 26 +
    // 16 = 184.
    const float gap = (in > 0.0f && out > 0.0f) ? 26.0f : 12.0f;
    const float out_column = out > 0.0f ? out + 16.0f : 0.0f;
    const float in_column = in > 0.0f ? in + 16.0f : 0.0f;
    const float width =
        std::max({184.0f, title + 34.0f, out_column + in_column + gap + 16.0f});
    // A node with no sockets still gets one row of body height.
    const size_t rows = std::max({inputs.size(), outputs.size(), size_t{1}});
    // Nodes that show a colour strip under their sockets.
    const bool colour_strip = node.type == nodes::ShaderNodeType::ColorConstant ||
                              node.type == nodes::ShaderNodeType::ColorRamp ||
                              node.type == nodes::ShaderNodeType::MixColor;
    // Example: font size 15.5 with two rows gives 21.5 x 2 + 32 + 10 = 85, and 105 for the nodes
    // with a colour strip.
    const float height = (s + 6.0f) * static_cast<float>(rows) + 32.0f +
                         (colour_strip ? 20.0f : 0.0f) + 10.0f;
    return {width, height};
}

glm::vec2 sim_node_size(const nodes::SimNode& node, ImFont* title_font, ImFont* body_font,
                        float font_size) {
    const float s = font_size;
    const float width =
        std::max({text_width(title_font, s, node.name.c_str()) + 36.0f,
                  text_width(body_font, 0.88f * s, nodes::sim_node_type_name(node.type)) + 36.0f,
                  186.0f});
    // Height grows 1.4 pixels per font pixel above 15: 15.5 gives 76.7 and 20 gives 83, while
    // sizes below about 13.6 stay at 74.
    const float height = std::max(74.0f, (s - 15.0f) * 1.4f + 76.0f);
    return {width, height};
}

// ---- 3. Layered layout ----------------------------------------------------------------

void layered_graph_layout(std::vector<NodeLayoutItem>& items,
                          const std::vector<NodeLayoutLink>& links, float column_gap,
                          float row_gap) {
    const size_t n = items.size();
    if (n == 0) return;
    std::unordered_map<int32_t, size_t> index_of;
    for (size_t i = 0; i < n; ++i) index_of[items[i].id] = i;  // a repeated id: its last item

    std::vector<std::vector<size_t>> successors(n);
    std::vector<int64_t> incoming(n, 0);
    for (const NodeLayoutLink& link : links) {
        const auto from = index_of.find(link.first);
        const auto to = index_of.find(link.second);
        // Links whose ends are not both items, and self-links, are dropped. A repeated link is
        // counted twice in incoming and decremented twice below, so it still frees its target.
        if (from == index_of.end() || to == index_of.end() || link.first == link.second) continue;
        successors[from->second].push_back(to->second);
        ++incoming[to->second];
    }

    // Longest path from the sources, breadth first.
    std::vector<int32_t> depth(n, 0);
    std::deque<size_t> queue;
    for (size_t i = 0; i < n; ++i) {
        if (incoming[i] == 0) queue.push_back(i);
    }
    size_t popped = 0;
    int32_t deepest = 0;
    while (!queue.empty()) {
        const size_t current = queue.front();
        queue.pop_front();
        ++popped;
        for (const size_t next : successors[current]) {
            // An item joins the queue only after all its predecessors have left it, so its depth
            // is the longest path from a source. Example: links A to B, A to C and B to C give C
            // depth 2, not 1.
            depth[next] = std::max(depth[next], depth[current] + 1);
            deepest = std::max(deepest, depth[next]);
            if (--incoming[next] == 0) queue.push_back(next);
        }
    }
    // Items on or behind a cycle were never freed: they share one extra layer.
    if (popped < n) {
        for (size_t i = 0; i < n; ++i) {
            // This overwrites any depth these items got from predecessors that were freed.
            if (incoming[i] > 0) depth[i] = deepest + 1;
        }
        deepest += 1;
    }

    std::vector<std::vector<size_t>> columns(static_cast<size_t>(deepest) + 1);
    for (size_t i = 0; i < n; ++i) columns[static_cast<size_t>(depth[i])].push_back(i);

    const float gap = std::max(20.0f, row_gap);
    float x = 40.0f;
    for (std::vector<size_t>& column : columns) {
        if (column.empty()) continue;
        // Items keep their current top-to-bottom order, with ids ordering those within 4 pixels,
        // so repeating the layout keeps the same order in each column.
        insertion_sort(column, [&](size_t a, size_t b) {
            const NodeLayoutItem& ia = items[a];
            const NodeLayoutItem& ib = items[b];
            if (std::fabs(ia.position.y - ib.position.y) > 4.0f) {
                return ia.position.y < ib.position.y;
            }
            return ia.id < ib.id;
        });
        float total_height = 0.0f;
        float widest = 0.0f;
        for (const size_t i : column) {
            total_height += items[i].size.y;
            widest = std::max(widest, items[i].size.x);
        }
        const float k = static_cast<float>(column.size());
        // Columns are centred on y 190 but never start above 36. Example: three items 80 high with
        // gap 28 span 296 and start at 42; four span 404, and 190 - 202 is raised to 36.
        float y = std::max(36.0f, 190.0f - ((k - 1.0f) * gap + total_height) / 2.0f);
        for (const size_t i : column) {
            items[i].position = {x, y};
            y += items[i].size.y + gap;
        }
        // The next column starts past this column's widest item, with at least 24 pixels between
        // them.
        x += widest + std::max(24.0f, column_gap);
    }
    // Pinned id 0 holds no item in place. The margin of at least 22 separates items whose row gap
    // is below that.
    resolve_node_overlaps(items, 0, std::max(22.0f, gap), 32);
}

// ---- 4. Overlap resolution and the free-slot search -----------------------------------

namespace {

// The last resort after passes that never settle: sweep from the left, moving each
// box right of or below the first earlier box it still touches.
void greedy_sweep(std::vector<NodeLayoutItem>& items, int32_t pinned_id, float margin) {
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto pinned = [&](size_t i) { return pinned_id != 0 && items[i].id == pinned_id; };
    insertion_sort(order, [&](size_t a, size_t b) {
        // The pinned item sorts first, so it is never moved and every other box yields to it.
        if (pinned(a) != pinned(b)) return pinned(a);
        const glm::vec2 pa = items[a].position;
        const glm::vec2 pb = items[b].position;
        if (std::fabs(pa.x - pb.x) > 1.0f) return pa.x < pb.x;
        return pa.y < pb.y;
    });
    for (size_t k = 1; k < order.size(); ++k) {
        NodeLayoutItem& item = items[order[k]];
        if (pinned(order[k])) continue;
        // Each box only checks boxes earlier in the order and makes up to 32 moves.
        for (int attempt = 0; attempt < 32; ++attempt) {
            const NodeLayoutItem* blocker = nullptr;
            for (size_t e = 0; e < k; ++e) {
                if (items_conflict(items[order[e]], item, margin)) {
                    blocker = &items[order[e]];
                    break;
                }
            }
            if (blocker == nullptr) break;
            const float right_x = blocker->position.x + blocker->size.x + margin + 1.0f;
            const float below_y = blocker->position.y + blocker->size.y + margin + 1.0f;
            // The box takes whichever of right-of and below the blocker is the shorter shift.
            // Example: box at (100, 100), blocker at (80, 90) sized 200 x 60, margin 24: right
            // needs 205, below needs 75, so it moves below.
            if (right_x - item.position.x <= below_y - item.position.y) {
                item.position.x = right_x;
            } else {
                item.position.y = below_y;
            }
        }
    }
}

}  // namespace

void resolve_node_overlaps(std::vector<NodeLayoutItem>& items, int32_t pinned_id, float margin,
                           int32_t passes) {
    // A negative margin counts as 0 and at least one pass is made.
    const float m = std::max(0.0f, margin);
    const int32_t pass_count = std::max(1, passes);
    if (items.size() < 2) return;
    const auto pinned = [&](const NodeLayoutItem& item) {
        return pinned_id != 0 && item.id == pinned_id;
    };
    for (int32_t pass = 0; pass < pass_count; ++pass) {
        bool pushed = false;
        for (size_t i = 0; i < items.size(); ++i) {
            for (size_t j = i + 1; j < items.size(); ++j) {
                NodeLayoutItem& a = items[i];
                NodeLayoutItem& b = items[j];
                if (!items_conflict(a, b, m)) continue;
                // px and py are how far the boxes, grown by the margin, overlap on each axis. The
                // push goes along the smaller one plus 0.5 to clear the 0.01 tolerance. Example: a
                // at (0, 0) and b at (80, 10), both 100 x 50, m 24: px 44 and py 64, so they move
                // 44.5 apart on x.
                const glm::vec2 distance = (b.position + b.size * 0.5f) - (a.position + a.size * 0.5f);
                const float px = (a.size.x + b.size.x) / 2.0f + m - std::fabs(distance.x);
                const float py = (a.size.y + b.size.y) / 2.0f + m - std::fabs(distance.y);
                if (px <= 0.0f || py <= 0.0f) continue;
                const int axis = px <= py ? 0 : 1;
                const float push = (axis == 0 ? px : py) + 0.5f;
                const float along = distance[axis];
                float direction = along > 0.0f ? 1.0f : -1.0f;
                // When the centres line up on that axis, comparing the ids as unsigned values
                // picks a fixed direction, so the two boxes still split apart.
                if (std::fabs(along) <= 0.001f) {
                    direction = static_cast<uint32_t>(b.id) >= static_cast<uint32_t>(a.id) ? 1.0f
                                                                                           : -1.0f;
                }
                // A pinned item stays put and the other takes the whole push; otherwise each moves
                // half.
                if (pinned(a) && !pinned(b)) {
                    b.position[axis] += direction * push;
                } else if (pinned(b) && !pinned(a)) {
                    a.position[axis] -= direction * push;
                } else {
                    a.position[axis] -= direction * push * 0.5f;
                    b.position[axis] += direction * push * 0.5f;
                }
                pushed = true;
            }
        }
        // A push can make new conflicts, hence the passes. A pass with no pushes ends the work,
        // and passes that never settle end in the greedy sweep.
        if (!pushed) return;
    }
    greedy_sweep(items, pinned_id, m);
}

bool rect_is_free(const std::vector<NodeLayoutItem>& placed, glm::vec2 position, glm::vec2 size,
                  float margin) {
    for (const NodeLayoutItem& item : placed) {
        if (boxes_conflict(position, size, item.position, item.size, margin)) return false;
    }
    return true;
}

glm::vec2 find_free_node_slot(const std::vector<NodeLayoutItem>& placed, glm::vec2 anchor,
                              glm::vec2 size, float margin) {
    const float m = std::max(0.0f, margin);
    if (rect_is_free(placed, anchor, size, m)) return anchor;
    // Candidates lie on square rings around the anchor, stepping half the width plus margin across
    // (at least 48) and 0.6 of the height plus margin down (at least 40). Ring r holds 8r cells,
    // so 24 rings try up to 2400 positions, top row first, left to right.
    const float step_x = std::max(48.0f, size.x / 2.0f + m);
    const float step_y = std::max(40.0f, 0.6f * size.y + m);
    for (int ring = 1; ring <= 24; ++ring) {
        for (int row = -ring; row <= ring; ++row) {
            for (int column = -ring; column <= ring; ++column) {
                // Inner cells were already tried on smaller rings.
                if (std::abs(row) != ring && std::abs(column) != ring) continue;
                const glm::vec2 candidate =
                    anchor + glm::vec2(static_cast<float>(column) * step_x,
                                       static_cast<float>(row) * step_y);
                if (rect_is_free(placed, candidate, size, m)) return candidate;
            }
        }
    }
    // placed cannot be empty here, because any slot is free then, so right_edge always comes from
    // a real box.
    float right_edge = -FLT_MAX;
    for (const NodeLayoutItem& item : placed) {
        right_edge = std::max(right_edge, item.position.x + item.size.x);
    }
    return {std::max(anchor.x, right_edge + m + 8.0f), anchor.y};
}

// ---- 5. Zoom about a pivot ------------------------------------------------------------

void zoom_canvas_about(float& pan_x, float& pan_y, float& zoom, float factor,
                       glm::vec2 canvas_origin, glm::vec2 pivot) {
    // The clamp is 0.35..2.25, wider than the fit's 0.45..1.15. The point p = (d - pan) / z0 under
    // the pivot is redrawn at d. Example: d.x 400, pan 100, zoom 1 and factor 2 give p 300, new
    // pan -200, and -200 + 600 = 400.
    const float z0 = std::clamp(zoom, 0.35f, 2.25f);
    const float z1 = std::clamp(z0 * factor, 0.35f, 2.25f);
    const glm::vec2 d = pivot - canvas_origin;
    pan_x = d.x - (d.x - pan_x) / z0 * z1;
    pan_y = d.y - (d.y - pan_y) / z0 * z1;
    zoom = z1;
}

// ---- 6. Whole-graph operations --------------------------------------------------------

namespace {

// Measuring needs a Dear ImGui context; without one the callers' fixed sizes apply.
struct Measure {
    bool fonts = false;
    ImFont* title = nullptr;
    ImFont* body = nullptr;
    float size = 15.5f;
};

Measure measure_with(const UiFonts& fonts) {
    Measure m;
    if (ImGui::GetCurrentContext() == nullptr) return m;
    // Without a loaded bold font the current font measures titles, and the body falls back to the
    // title font.
    m.title = fonts.bold ? fonts.bold : ImGui::GetFont();
    m.body = fonts.regular ? fonts.regular : m.title;
    m.size = ImGui::GetFontSize();
    // Before a context's first frame there is no current font and no font size:
    // measuring then would read through a null font, so the fixed sizes stand in.
    m.fonts = m.title != nullptr && m.body != nullptr && m.size > 0.0f;
    if (!m.fonts) m.size = Measure{}.size;
    return m;
}

template <typename Graph, typename SizeOf>
std::vector<NodeLayoutItem> items_of(const Graph& graph, SizeOf size_of) {
    std::vector<NodeLayoutItem> items;
    items.reserve(graph.nodes.size());
    // Items keep the order of graph.nodes, which write_back relies on when it assigns positions by
    // index.
    for (const auto& node : graph.nodes) items.push_back({node.id, node.editor_pos, size_of(node)});
    return items;
}

template <typename Graph>
std::vector<NodeLayoutLink> links_of(const Graph& graph) {
    std::vector<NodeLayoutLink> links;
    links.reserve(graph.links.size());
    for (const auto& link : graph.links) links.emplace_back(link.from_node, link.to_node);
    return links;
}

template <typename Graph>
void write_back(Graph& graph, const std::vector<NodeLayoutItem>& items) {
    // Only positions are written back; the measured sizes are dropped.
    for (size_t i = 0; i < items.size(); ++i) graph.nodes[i].editor_pos = items[i].position;
}

float name_width_fallback(const std::string& name, float minimum) {
    // Roughly 9 pixels per character plus 28. Example: a 20-character name gives 208, while a
    // 5-character one gives 73 and takes the minimum.
    return std::max(minimum, 9.0f * static_cast<float>(name.size()) + 28.0f);
}

}  // namespace

void auto_layout_shader_graph(nodes::ShaderGraph& graph, const UiFonts& fonts) {
    const Measure m = measure_with(fonts);
    std::vector<NodeLayoutItem> items = items_of(graph, [&](const nodes::ShaderNode& node) {
        // Without fonts every shader node is laid out as 204 x 96.
        return m.fonts ? shader_node_size(node, m.title, m.body, m.size) : glm::vec2(204.0f, 96.0f);
    });
    layered_graph_layout(items, links_of(graph), 76.0f, 28.0f);
    write_back(graph, items);
}

void auto_layout_sim_graph(nodes::SimGraph& graph, const UiFonts& fonts) {
    const Measure m = measure_with(fonts);
    std::vector<NodeLayoutItem> items = items_of(graph, [&](const nodes::SimNode& node) {
        return m.fonts ? sim_node_size(node, m.title, m.body, m.size) : glm::vec2(196.0f, 76.0f);
    });
    layered_graph_layout(items, links_of(graph), 72.0f, 28.0f);
    write_back(graph, items);
}

void relayout_shader_graph(nodes::ShaderGraph& graph, int32_t pinned, const UiFonts& fonts) {
    const Measure m = measure_with(fonts);
    std::vector<NodeLayoutItem> items = items_of(graph, [&](const nodes::ShaderNode& node) {
        if (m.fonts) return shader_node_size(node, m.title, m.body, m.size);
        const size_t rows = std::max({nodes::shader_node_inputs(node.type).size(),
                                      nodes::shader_node_outputs(node.type).size(), size_t{1}});
        // Unmeasured height is 22 per socket row plus 46, so three rows give 112.
        return glm::vec2(name_width_fallback(node.name, 196.0f),
                         22.0f * static_cast<float>(rows) + 46.0f);
    });
    // Only overlaps are pushed apart here; the pinned node stays where it is, and 0 pins none.
    resolve_node_overlaps(items, pinned, 24.0f, 36);
    write_back(graph, items);
}

namespace {

std::vector<NodeLayoutItem> sim_items(const nodes::SimGraph& graph, const Measure& m) {
    return items_of(graph, [&](const nodes::SimNode& node) {
        return m.fonts ? sim_node_size(node, m.title, m.body, m.size)
                       : glm::vec2(name_width_fallback(node.name, 186.0f), 76.0f);
    });
}

}  // namespace

void relayout_sim_graph(nodes::SimGraph& graph, int32_t pinned, const UiFonts& fonts) {
    std::vector<NodeLayoutItem> items = sim_items(graph, measure_with(fonts));
    resolve_node_overlaps(items, pinned, 24.0f, 36);
    write_back(graph, items);
}

void place_new_sim_node(nodes::SimGraph& graph, int32_t id, glm::vec2 anchor, const UiFonts& fonts) {
    std::vector<NodeLayoutItem> others = sim_items(graph, measure_with(fonts));
    // If no node has this id, nothing is moved.
    const auto placed = std::find_if(others.begin(), others.end(), [id](const NodeLayoutItem& item) { return item.id == id; });
    if (placed == others.end()) return;
    const glm::vec2 size = placed->size;
    // Removing the new node from others keeps it from blocking its own slot.
    others.erase(placed);
    // Only the new node moves; every other node keeps its position.
    graph.find_node(id)->editor_pos = find_free_node_slot(others, anchor, size, 24.0f);
}

}  // namespace qh::ui
