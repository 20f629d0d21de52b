#include "ui/dock_layout.h"

#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/log.h"
#include "ui/theme.h"

// Contents
//   Tree helpers        finding nodes, depth, removing subtrees
//   Layout              rectangles from ratios, minimum extents
//   Splitters           hover, drag, drawing
//   Undock and drop     pulling a tab out, docking a floating window by drag
//   Builder             the docking-branch-shaped build steps
//   Windows             dock_begin/dock_end, the tab strip, focus
//   Layout file         section writer, hostile-input reader, settings handler

namespace qh::ui {
namespace {

constexpr const char* kLogTag = "UI";
// Pixels between two siblings; the splitter sits in this gap. One pixel keeps
// every edge within a pixel of its exact proportion (the split is floored).
constexpr float kSplitterGap = 1.0f;
// How far past the gap on each side the splitter still takes the mouse.
constexpr float kSplitterHitExtend = 4.0f;
constexpr const char* kHostWindowName = "##QhDockSpaceHost";

// ---------------------------------------------------------------------------
// Tree helpers
// ---------------------------------------------------------------------------

DockNode* find_node(DockLayout& layout, ImGuiID id) {
    if (id == 0) return nullptr;
    for (DockNode& node : layout.nodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

// Levels above the node (the root has depth 0); parents are bounded by the node
// count, so a damaged chain cannot loop forever.
int node_depth(DockLayout& layout, const DockNode& node) {
    int depth = 0;
    for (ImGuiID parent = node.parent; parent != 0 && depth <= kDockMaxNodes; ++depth) {
        const DockNode* up = find_node(layout, parent);
        if (!up) break;
        parent = up->parent;
    }
    return depth;
}

DockNode* find_leaf_of(DockLayout& layout, std::string_view title, int* index = nullptr) {
    for (DockNode& node : layout.nodes) {
        for (std::size_t i = 0; i < node.windows.size(); ++i) {
            if (node.windows[i] == title) {
                if (index) *index = static_cast<int>(i);
                return &node;
            }
        }
    }
    return nullptr;
}

void remove_window_at(DockNode& leaf, int index) {
    leaf.windows.erase(leaf.windows.begin() + index);
    if (index < leaf.selected) --leaf.selected;
    leaf.selected = std::clamp(leaf.selected, 0, std::max(0, static_cast<int>(leaf.windows.size()) - 1));
}

void collect_subtree(DockLayout& layout, ImGuiID id, std::vector<ImGuiID>& out) {
    std::vector<ImGuiID> stack{id};
    while (!stack.empty() && out.size() <= layout.nodes.size()) {
        const ImGuiID current = stack.back();
        stack.pop_back();
        const DockNode* node = find_node(layout, current);
        if (!node) continue;
        out.push_back(current);
        if (!node->is_leaf()) {
            stack.push_back(node->children[0]);
            stack.push_back(node->children[1]);
        }
    }
}

void erase_nodes(DockLayout& layout, const std::vector<ImGuiID>& ids) {
    std::erase_if(layout.nodes, [&](const DockNode& node) {
        return std::find(ids.begin(), ids.end(), node.id) != ids.end();
    });
}

// Removes the node and everything under it. Removing a child of a split leaves
// its sibling in the split's place.
void remove_node(DockLayout& layout, ImGuiID node_id) {
    DockNode* node = find_node(layout, node_id);
    if (!node) return;
    const ImGuiID parent_id = node->parent;
    std::vector<ImGuiID> doomed;
    collect_subtree(layout, node_id, doomed);
    erase_nodes(layout, doomed);
    layout.laid_out_frame = -1;
    if (node_id == layout.root) {
        layout.root = 0;
        layout.nodes.clear();
        return;
    }
    // The parent split takes over its remaining child's contents.
    DockNode* parent = find_node(layout, parent_id);
    if (!parent) return;
    const ImGuiID sibling_id = parent->children[0] == node_id ? parent->children[1] : parent->children[0];
    DockNode* sibling = find_node(layout, sibling_id);
    if (!sibling) return;
    DockNode merged = *sibling;
    merged.id = parent->id;
    merged.parent = parent->parent;
    for (const ImGuiID child : merged.children) {
        if (DockNode* grandchild = find_node(layout, child)) grandchild->parent = merged.id;
    }
    *find_node(layout, parent_id) = std::move(merged);
    erase_nodes(layout, {sibling_id});
}

bool is_floating(const DockLayout& layout, std::string_view title) {
    return std::find(layout.floating.begin(), layout.floating.end(), title) != layout.floating.end();
}

void erase_floating(DockLayout& layout, std::string_view title) {
    std::erase_if(layout.floating, [&](const std::string& entry) { return entry == title; });
}

// A child id derived from its parent, so a rebuilt layout gets the same ids;
// a collision with an existing node moves on to the next candidate.
ImGuiID new_child_id(DockLayout& layout, ImGuiID parent, int side) {
    const ImGuiID key[2] = {parent, static_cast<ImGuiID>(side)};
    ImGuiID id = ImHashData(key, sizeof(key), 0x51480D0Cu);
    while (id == 0 || find_node(layout, id)) ++id;
    return id;
}

bool valid_title(std::string_view title) {
    return !title.empty() && title.size() <= kDockMaxTitleBytes && title.find_first_of("\r\n") == std::string_view::npos &&
           title.find('\0') == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

float min_leaf_extent() { return ImGui::GetFrameHeight() * 2.0f; }

// The smallest extent along axis that the subtree can be squeezed to.
float min_extent(DockLayout& layout, const DockNode& node, int axis, int depth = 0) {
    if (node.is_leaf() || depth > kDockMaxDepth) return min_leaf_extent();
    const DockNode* first = find_node(layout, node.children[0]);
    const DockNode* second = find_node(layout, node.children[1]);
    if (!first || !second) return min_leaf_extent();
    const float a = min_extent(layout, *first, axis, depth + 1);
    const float b = min_extent(layout, *second, axis, depth + 1);
    return node.axis == axis ? a + b + kSplitterGap : std::max(a, b);
}

// Screen coordinate where the first child ends and the gap begins; whole pixels,
// as Dear ImGui floors window positions and sizes.
float split_position(const DockNode& node) {
    const float lo = node.axis == ImGuiAxis_X ? node.min.x : node.min.y;
    const float hi = node.axis == ImGuiAxis_X ? node.max.x : node.max.y;
    return lo + std::floor((hi - lo) * node.ratio);
}

void layout_node(DockLayout& layout, DockNode& node, ImVec2 min, ImVec2 max, int depth) {
    node.min = min;
    node.max = max;
    if (node.is_leaf() || depth > kDockMaxDepth) return;
    const float split = split_position(node);
    ImVec2 first_max = max, second_min = min;
    if (node.axis == ImGuiAxis_X) {
        first_max.x = split;
        second_min.x = std::min(max.x, split + kSplitterGap);
    } else {
        first_max.y = split;
        second_min.y = std::min(max.y, split + kSplitterGap);
    }
    // The children are looked up again after each call: nothing here resizes
    // the node vector, but a reference kept across calls would hide that rule.
    if (DockNode* first = find_node(layout, node.children[0])) layout_node(layout, *first, min, first_max, depth + 1);
    if (DockNode* second = find_node(layout, node.children[1])) layout_node(layout, *second, second_min, max, depth + 1);
}

void layout_tree(DockLayout& layout) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 min(std::floor(viewport->WorkPos.x), std::floor(viewport->WorkPos.y));
    const ImVec2 max(std::floor(viewport->WorkPos.x + viewport->WorkSize.x),
                     std::floor(viewport->WorkPos.y + viewport->WorkSize.y));
    if (DockNode* root = find_node(layout, layout.root)) layout_node(layout, *root, min, max, 0);
    layout.laid_out_frame = ImGui::GetFrameCount();
}

void ensure_laid_out(DockLayout& layout) {
    if (layout.laid_out_frame != ImGui::GetFrameCount()) layout_tree(layout);
}

// ---------------------------------------------------------------------------
// Splitters
// ---------------------------------------------------------------------------

ImRect splitter_rect(const DockNode& node, float extend) {
    const float split = split_position(node);
    if (node.axis == ImGuiAxis_X) return ImRect(split - extend, node.min.y, split + kSplitterGap + extend, node.max.y);
    return ImRect(node.min.x, split - extend, node.max.x, split + kSplitterGap + extend);
}

// The mouse may take a splitter only over the dock space itself: no window, the
// host, or a docked window of this layout; never under a popup or a modal.
bool mouse_over_dock_space(DockLayout& layout) {
    ImGuiContext& g = *GImGui;
    if (ImGui::GetTopMostPopupModal() != nullptr || g.OpenPopupStack.Size > 0) return false;
    if (g.MovingWindow != nullptr) return false;
    const ImGuiWindow* hovered = g.HoveredWindow;
    if (hovered == nullptr) return true;
    hovered = hovered->RootWindow;
    if (std::strcmp(hovered->Name, kHostWindowName) == 0) return true;
    return find_leaf_of(layout, hovered->Name) != nullptr;
}

// Returns true when a ratio changed this frame.
bool update_splitters(DockLayout& layout, ImGuiWindow* host) {
    ImGuiContext& g = *GImGui;
    bool changed = false;
    const bool may_hover = mouse_over_dock_space(layout);
    const ImVec2 mouse = g.IO.MousePos;
    for (DockNode& node : layout.nodes) {
        if (node.is_leaf()) continue;
        const ImGuiID id = ImHashData(&node.id, sizeof(node.id), host->ID);
        const int axis = node.axis;
        const bool hovered = may_hover && (g.ActiveId == 0 || g.ActiveId == id) &&
                             splitter_rect(node, kSplitterHitExtend).Contains(mouse);
        if (hovered && g.ActiveId == 0 && g.IO.MouseClicked[0]) {
            ImGui::SetActiveID(id, host);
            layout.dragged_split = node.id;
            layout.drag_grab_offset = (axis == ImGuiAxis_X ? mouse.x : mouse.y) - split_position(node);
        }
        const bool active = g.ActiveId == id;
        if (active) {
            ImGui::KeepAliveID(id);
            if (g.IO.MouseDown[0]) {
                const float lo = axis == ImGuiAxis_X ? node.min.x : node.min.y;
                const float extent = (axis == ImGuiAxis_X ? node.max.x : node.max.y) - lo;
                const DockNode* first = find_node(layout, node.children[0]);
                const DockNode* second = find_node(layout, node.children[1]);
                const float min_first = first ? min_extent(layout, *first, axis) : 0.0f;
                const float min_second = second ? min_extent(layout, *second, axis) + kSplitterGap : 0.0f;
                // A node too small for both minimums keeps its ratio.
                if (extent > min_first + min_second) {
                    const float wanted = (axis == ImGuiAxis_X ? mouse.x : mouse.y) - layout.drag_grab_offset - lo;
                    const float ratio = std::clamp(wanted, min_first, extent - min_second) / extent;
                    if (std::isfinite(ratio) && ratio != node.ratio) {
                        node.ratio = ratio;
                        changed = true;
                    }
                }
            } else {
                ImGui::ClearActiveID();
                layout.dragged_split = 0;
                ImGui::MarkIniSettingsDirty();
            }
        }
        if (hovered || active) {
            ImGui::SetMouseCursor(axis == ImGuiAxis_X ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
            const ImRect line = splitter_rect(node, 0.0f);
            host->DrawList->AddRectFilled(line.Min, line.Max,
                                          ImGui::GetColorU32(active ? ImGuiCol_SeparatorActive : ImGuiCol_SeparatorHovered));
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Undock and drop
// ---------------------------------------------------------------------------

// Where a released window joins a leaf: its tab band, or all of an empty leaf.
ImRect drop_zone(const DockNode& leaf) {
    if (leaf.windows.empty()) return ImRect(leaf.min, leaf.max);
    return ImRect(leaf.min, ImVec2(leaf.max.x, std::min(leaf.max.y, leaf.min.y + ImGui::GetFrameHeight())));
}

DockNode* drop_target(DockLayout& layout, ImVec2 mouse) {
    for (DockNode& node : layout.nodes) {
        if (node.is_leaf() && drop_zone(node).Contains(mouse)) return &node;
    }
    return nullptr;
}

void dock_into(DockLayout& layout, DockNode& leaf, const std::string& title) {
    erase_floating(layout, title);
    leaf.windows.push_back(title);
    leaf.selected = static_cast<int>(leaf.windows.size()) - 1;
    layout.pending_focus = title;
    ImGui::MarkIniSettingsDirty();
}

// Follows a floating window of the list while the mouse moves it, shows where it
// would land, and docks it when the button is let go over a drop zone. Dear
// ImGui ends the move in NewFrame, so the release is seen as a move that was
// there last frame and is gone with the button up.
void update_window_drop(DockLayout& layout) {
    ImGuiContext& g = *GImGui;
    const ImGuiWindow* moving = g.MovingWindow ? g.MovingWindow->RootWindow : nullptr;
    if (moving && is_floating(layout, moving->Name)) {
        layout.moving_window = moving->Name;
        if (const DockNode* target = drop_target(layout, g.IO.MousePos)) {
            const ImRect zone = drop_zone(*target);
            ImGui::GetForegroundDrawList()->AddRectFilled(zone.Min, zone.Max, ImGui::GetColorU32(dock_colors().preview));
        }
        return;
    }
    if (!layout.moving_window.empty() && !g.IO.MouseDown[0] && is_floating(layout, layout.moving_window)) {
        if (DockNode* target = drop_target(layout, g.IO.MousePos)) dock_into(layout, *target, layout.moving_window);
    }
    layout.moving_window.clear();
}

// Takes the window at `index` out of the leaf: it floats from its next begin on,
// at the leaf's size, with the point of its title bar that was grabbed under the
// mouse. A leaf left empty gives its place to its sibling.
void undock_window(DockLayout& layout, ImGuiID leaf_id, int index, ImVec2 grab) {
    DockNode* leaf = find_node(layout, leaf_id);
    if (!leaf || index < 0 || index >= static_cast<int>(leaf->windows.size())) return;
    const std::string title = leaf->windows[index];
    const ImVec2 size(leaf->max.x - leaf->min.x, leaf->max.y - leaf->min.y);
    const float band = ImGui::GetFrameHeight();
    layout.undocked_window = title;
    layout.undock_size = size;
    layout.undock_grab = ImVec2(std::clamp(grab.x, 0.0f, std::max(0.0f, size.x - band)), std::clamp(grab.y, 0.0f, band));
    remove_window_at(*leaf, index);
    if (leaf->windows.empty() && leaf_id != layout.root) remove_node(layout, leaf_id);
    layout.floating.push_back(title);
    layout.laid_out_frame = -1;
    ImGui::ClearActiveID();
    ImGui::MarkIniSettingsDirty();
}

// Hands the window to Dear ImGui's own window move, held at the current mouse
// offset (the move would otherwise keep the offset of the press on the tab).
void start_moving(ImGuiWindow* window) {
    ImGuiContext& g = *GImGui;
    ImGui::StartMouseMovingWindow(window);
    g.ActiveIdClickOffset = ImVec2(g.IO.MousePos.x - window->Pos.x, g.IO.MousePos.y - window->Pos.y);
}

// ---------------------------------------------------------------------------
// Layout file: settings handler (the reader and writer are further down)
// ---------------------------------------------------------------------------

DockLayout* handler_layout(ImGuiSettingsHandler* handler) { return static_cast<DockLayout*>(handler->UserData); }

void settings_clear_all(ImGuiContext*, ImGuiSettingsHandler* handler) {
    if (DockLayout* layout = handler_layout(handler)) {
        layout->root = 0;
        layout->nodes.clear();
        layout->floating.clear();
    }
}

void settings_read_init(ImGuiContext*, ImGuiSettingsHandler* handler) {
    if (DockLayout* layout = handler_layout(handler)) {
        layout->read_lines.clear();
        layout->read_section_seen = false;
        layout->read_too_many_lines = false;
        layout->read_floating_lines.clear();
        layout->read_floating_seen = false;
    }
}

void* settings_read_open(ImGuiContext*, ImGuiSettingsHandler* handler, const char* name) {
    DockLayout* layout = handler_layout(handler);
    if (!layout) return nullptr;
    if (std::strcmp(name, kDockFloatingEntry) == 0) {
        layout->read_floating_lines.clear();
        layout->read_floating_seen = true;
        return &layout->read_floating_lines;
    }
    if (std::strcmp(name, kDockSettingsEntry) != 0) return nullptr;
    // A later section replaces an earlier one.
    layout->read_lines.clear();
    layout->read_section_seen = true;
    layout->read_too_many_lines = false;
    return layout;
}

void settings_read_line(ImGuiContext*, ImGuiSettingsHandler* handler, void* entry, const char* line) {
    DockLayout* layout = handler_layout(handler);
    if (!layout || line[0] == '\0') return;
    if (entry == &layout->read_floating_lines) {
        // One line past the limit is kept, for the reader to refuse.
        if (static_cast<int>(layout->read_floating_lines.size()) <= kDockMaxSectionLines) {
            layout->read_floating_lines.emplace_back(line, strnlen(line, kDockMaxTitleBytes + 64));
        }
        return;
    }
    if (static_cast<int>(layout->read_lines.size()) >= kDockMaxSectionLines) {
        layout->read_too_many_lines = true;
        return;
    }
    // Longer lines than any valid one are cut here; the reader then refuses them.
    const std::size_t length = strnlen(line, kDockMaxTitleBytes + 64);
    layout->read_lines.emplace_back(line, length);
}

void apply_read_layout(DockLayout& layout) {
    if (!layout.read_section_seen) return;
    std::string error;
    if (layout.read_too_many_lines) {
        error = "more than " + std::to_string(kDockMaxSectionLines) + " lines";
    } else {
        DockLayout parsed;
        if (dock_read_section(layout.read_lines, parsed, error)) {
            layout.root = parsed.root;
            layout.nodes = std::move(parsed.nodes);
            layout.laid_out_frame = -1;
        }
    }
    if (!error.empty()) {
        QH_LOG_WARN(kLogTag, "Dock layout in the layout file refused (%s); it is left out.", error.c_str());
    }
    layout.read_lines.clear();
    layout.read_lines.shrink_to_fit();
    layout.read_section_seen = false;
}

void settings_apply_all(ImGuiContext*, ImGuiSettingsHandler* handler) {
    DockLayout* layout = handler_layout(handler);
    if (!layout) return;
    apply_read_layout(*layout);
    // After the tree: a window the tree holds is not also floating.
    if (layout->read_floating_seen) {
        std::string error;
        if (!dock_read_floating_section(layout->read_floating_lines, *layout, error)) {
            QH_LOG_WARN(kLogTag, "Floating windows in the layout file refused (%s); they are left out.", error.c_str());
        }
        layout->read_floating_lines.clear();
        layout->read_floating_seen = false;
    }
}

void settings_write_all(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
    const DockLayout* layout = handler_layout(handler);
    if (!layout) return;
    const std::string section = dock_write_section(*layout);
    if (section.empty()) return;
    out->append(section.c_str(), section.c_str() + section.size());
}

ImGuiSettingsHandler* find_handler() {
    if (ImGui::GetCurrentContext() == nullptr) return nullptr;
    return ImGui::FindSettingsHandler(kDockSettingsType);
}

DockLayout* current() {
    ImGuiSettingsHandler* handler = find_handler();
    return handler ? handler_layout(handler) : nullptr;
}

// Which dock_begin calls ran ImGui::Begin, so dock_end ends exactly those. A
// context without the layer still pairs its calls through a stack of its own.
std::vector<unsigned char>& begun_stack(DockLayout* layout) {
    static std::vector<unsigned char> without_layer;
    return layout ? layout->begun : without_layer;
}

// ---------------------------------------------------------------------------
// Windows: the tab strip
// ---------------------------------------------------------------------------

struct TabStripResult {
    int picked = -1;      // a tab the user clicked
    int pulled_out = -1;  // a tab held and dragged out of the band
    ImVec2 grab{0, 0};    // where the band was pressed, from its corner
};

// The leaf's tabs drawn over the window's title band. The tab bar's id is the
// leaf's, not the window's, so whichever window of the leaf is selected draws
// the same tab bar.
TabStripResult draw_tab_strip(DockNode& leaf) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    const ImRect band = window->TitleBarRect();
    if (band.GetHeight() <= 0.0f) return {};
    // A held tab stays in its leaf while the mouse is within a band's height of
    // the band, over the leaf's width: short drags along the strip only select.
    const ImRect keep(leaf.min.x, band.Min.y - band.GetHeight(), leaf.max.x, band.Max.y + band.GetHeight());

    // The strip must not move the window's layout cursor or its content size.
    const ImGuiWindowTempData& dc = window->DC;
    const ImVec2 saved_cursor[5] = {dc.CursorPos, dc.CursorPosPrevLine, dc.CursorMaxPos, dc.IdealMaxPos, dc.CurrLineSize};
    const ImVec2 saved_prev_line_size = dc.PrevLineSize;
    const float saved_text_offsets[2] = {dc.CurrLineTextBaseOffset, dc.PrevLineTextBaseOffset};
    const ImGuiLastItemData saved_item = g.LastItemData;
    ImGui::PushClipRect(band.Min, band.Max, false);

    // The title text 1.86 drew in the band gives way to the tabs. The cover goes
    // inside the band's clip rectangle: under the window's own one (its content
    // area) it would be cut away whole, and a long title (the "Hardware Profiler")
    // would show in the gaps between the tabs.
    const bool focused = g.NavWindow && g.NavWindow->RootWindow == window;
    window->DrawList->AddRectFilled(band.Min, band.Max, ImGui::GetColorU32(focused ? ImGuiCol_TitleBgActive : ImGuiCol_TitleBg),
                                    window->WindowRounding, ImDrawFlags_RoundCornersTop);
    ImGui::SetCursorScreenPos(ImVec2(band.Min.x + g.Style.WindowPadding.x * 0.5f, band.Min.y));
    ImGui::PushOverrideID(leaf.id);

    TabStripResult result;
    if (ImGui::BeginTabBar("##DockTabs", ImGuiTabBarFlags_NoCloseWithMiddleMouseButton | ImGuiTabBarFlags_FittingPolicyResizeDown)) {
        ImGuiTabBar* bar = g.CurrentTabBar;
        const ImGuiID selected_id = ImGui::GetID(leaf.windows[leaf.selected].c_str());
        bar->SelectedTabId = selected_id;
        bar->VisibleTabId = selected_id;
        const ImVec4 overline = dock_colors().tab_selected_overline;
        for (std::size_t i = 0; i < leaf.windows.size(); ++i) {
            if (ImGui::BeginTabItem(leaf.windows[i].c_str())) ImGui::EndTabItem();
            if (static_cast<int>(i) == leaf.selected && overline.w > 0.0f) {
                const ImVec2 a = ImGui::GetItemRectMin();
                const ImVec2 b = ImGui::GetItemRectMax();
                window->DrawList->AddLine(ImVec2(a.x, a.y + 1.0f), ImVec2(b.x, a.y + 1.0f), ImGui::GetColorU32(overline), 2.0f);
            }
            const bool held = g.ActiveId == ImGui::GetID(leaf.windows[i].c_str()) && g.IO.MouseDown[0];
            // A press on a tab behind another focuses that tab's window next frame;
            // the focus change must not end the hold, or the tab could never be
            // pulled out.
            if (held) g.ActiveIdNoClearOnFocusLoss = true;
            if (held && !keep.Contains(g.IO.MousePos)) {
                result.pulled_out = static_cast<int>(i);
                result.grab = ImVec2(g.IO.MouseClickedPos[0].x - band.Min.x, g.IO.MouseClickedPos[0].y - band.Min.y);
            }
        }
        // A click asks the tab bar to select another tab on its next layout.
        if (bar->NextSelectedTabId != 0 && bar->NextSelectedTabId != selected_id) {
            for (std::size_t i = 0; i < leaf.windows.size(); ++i) {
                if (ImGui::GetID(leaf.windows[i].c_str()) == bar->NextSelectedTabId) result.picked = static_cast<int>(i);
            }
        }
        ImGui::EndTabBar();
    }

    ImGui::PopID();
    ImGui::PopClipRect();
    // Only the cursor, line and extent fields go back: stacks and flags the
    // strip pushed and popped are balanced already.
    window->DC.CursorPos = saved_cursor[0];
    window->DC.CursorPosPrevLine = saved_cursor[1];
    window->DC.CursorMaxPos = saved_cursor[2];
    window->DC.IdealMaxPos = saved_cursor[3];
    window->DC.CurrLineSize = saved_cursor[4];
    window->DC.PrevLineSize = saved_prev_line_size;
    window->DC.CurrLineTextBaseOffset = saved_text_offsets[0];
    window->DC.PrevLineTextBaseOffset = saved_text_offsets[1];
    g.LastItemData = saved_item;
    return result;
}

// ---------------------------------------------------------------------------
// Layout file: the section reader
// ---------------------------------------------------------------------------

// A small cursor over one line; every read fails on anything unexpected.
struct LineReader {
    std::string_view rest;

    bool literal(std::string_view text) {
        if (rest.substr(0, text.size()) != text) return false;
        rest.remove_prefix(text.size());
        return true;
    }
    bool id(ImGuiID& out) {
        if (!literal("0x")) return false;
        const char* begin = rest.data();
        const auto result = std::from_chars(begin, begin + rest.size(), out, 16);
        if (result.ec != std::errc() || result.ptr == begin || result.ptr - begin > 8 || out == 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(result.ptr - begin));
        return true;
    }
    bool number(float& out) {
        const char* begin = rest.data();
        const auto result = std::from_chars(begin, begin + rest.size(), out);
        if (result.ec != std::errc() || result.ptr == begin) return false;
        rest.remove_prefix(static_cast<std::size_t>(result.ptr - begin));
        return true;
    }
    bool integer(int& out) {
        const char* begin = rest.data();
        const auto result = std::from_chars(begin, begin + rest.size(), out);
        if (result.ec != std::errc() || result.ptr == begin) return false;
        rest.remove_prefix(static_cast<std::size_t>(result.ptr - begin));
        return true;
    }
    bool done() const { return rest.empty(); }
};

std::string hex_id(ImGuiID id) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", id);
    return text;
}

bool parse_line(std::string_view line, DockLayout& out, std::vector<std::pair<ImGuiID, std::string>>& tabs, std::string& error) {
    LineReader reader{line};
    auto add_node = [&](const DockNode& node) {
        if (static_cast<int>(out.nodes.size()) >= kDockMaxNodes) {
            error = "more than " + std::to_string(kDockMaxNodes) + " nodes";
            return false;
        }
        if (find_node(out, node.id)) {
            error = "node " + hex_id(node.id) + " defined twice";
            return false;
        }
        out.nodes.push_back(node);
        return true;
    };
    if (reader.literal("Root=")) {
        if (out.root != 0) {
            error = "two roots";
            return false;
        }
        if (reader.id(out.root) && reader.done()) return true;
        error = "malformed root line";
        return false;
    }
    if (reader.literal("Split=")) {
        DockNode node;
        char axis = 0;
        if (reader.id(node.id) && reader.literal(" Axis=") && !reader.rest.empty()) {
            axis = reader.rest[0];
            reader.rest.remove_prefix(1);
        }
        if (!(axis == 'X' || axis == 'Y') || !reader.literal(" Ratio=") || !reader.number(node.ratio) ||
            !reader.literal(" First=") || !reader.id(node.children[0]) || !reader.literal(" Second=") ||
            !reader.id(node.children[1]) || !reader.done()) {
            error = "malformed split line";
            return false;
        }
        if (!std::isfinite(node.ratio) || node.ratio < 0.0f || node.ratio > 1.0f) {
            error = "split " + hex_id(node.id) + " has a ratio outside 0..1";
            return false;
        }
        node.axis = axis == 'X' ? ImGuiAxis_X : ImGuiAxis_Y;
        return add_node(node);
    }
    if (reader.literal("Leaf=")) {
        DockNode node;
        if (!reader.id(node.id) || !reader.literal(" Selected=") || !reader.integer(node.selected) || !reader.done()) {
            error = "malformed leaf line";
            return false;
        }
        return add_node(node);
    }
    if (reader.literal("Tab=")) {
        ImGuiID leaf = 0;
        if (!reader.id(leaf) || !reader.literal(" ")) {
            error = "malformed tab line";
            return false;
        }
        if (!valid_title(reader.rest)) {
            error = "a tab title is empty or longer than " + std::to_string(kDockMaxTitleBytes) + " bytes";
            return false;
        }
        tabs.emplace_back(leaf, std::string(reader.rest));
        return true;
    }
    error = "unknown line";
    return false;
}

// The parsed nodes must form one tree under the root: every child defined, no
// node reached twice (which also rules out cycles), nothing left over, and no
// deeper than the layer lays out.
bool check_tree(DockLayout& out, std::string& error) {
    if (out.root == 0 || !find_node(out, out.root)) {
        error = "no root node";
        return false;
    }
    std::vector<std::pair<ImGuiID, int>> stack{{out.root, 0}};
    std::vector<ImGuiID> seen;
    while (!stack.empty()) {
        const auto [id, depth] = stack.back();
        stack.pop_back();
        if (depth > kDockMaxDepth) {
            error = "splits nested deeper than " + std::to_string(kDockMaxDepth);
            return false;
        }
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
            error = "node " + hex_id(id) + " is reached twice (a cycle or a shared child)";
            return false;
        }
        seen.push_back(id);
        DockNode* node = find_node(out, id);
        if (!node) {
            error = "unknown child " + hex_id(id);
            return false;
        }
        if (!node->is_leaf()) {
            for (int side = 0; side < 2; ++side) {
                DockNode* child = find_node(out, node->children[side]);
                if (child) child->parent = id;
                stack.push_back({node->children[side], depth + 1});
            }
        }
    }
    if (seen.size() != out.nodes.size()) {
        error = "nodes outside the tree";
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Installation and queries
// ---------------------------------------------------------------------------

DockLayout::~DockLayout() {
    ImGuiSettingsHandler* handler = find_handler();
    if (handler && handler->UserData == this) handler->UserData = nullptr;
}

void dock_install(DockLayout& layout) {
    if (ImGui::GetCurrentContext() == nullptr) return;
    if (ImGuiSettingsHandler* existing = find_handler()) {
        existing->UserData = &layout;
        return;
    }
    ImGuiSettingsHandler handler;
    handler.TypeName = kDockSettingsType;
    handler.TypeHash = ImHashStr(kDockSettingsType);
    handler.ClearAllFn = settings_clear_all;
    handler.ReadInitFn = settings_read_init;
    handler.ReadOpenFn = settings_read_open;
    handler.ReadLineFn = settings_read_line;
    handler.ApplyAllFn = settings_apply_all;
    handler.WriteAllFn = settings_write_all;
    handler.UserData = &layout;
    GImGui->SettingsHandlers.push_back(handler);
}

DockLayout* dock_current_layout() { return current(); }

bool dock_has_layout() {
    const DockLayout* layout = current();
    return layout && layout->root != 0;
}

const DockNode* dock_find_node(ImGuiID node_id) {
    DockLayout* layout = current();
    return layout ? find_node(*layout, node_id) : nullptr;
}

bool dock_is_floating(const char* title) {
    const DockLayout* layout = current();
    return layout && title && is_floating(*layout, title);
}

ImGuiID dock_leaf_of(const char* title) {
    DockLayout* layout = current();
    if (!layout || !title) return 0;
    const DockNode* leaf = find_leaf_of(*layout, title);
    return leaf ? leaf->id : 0;
}

// ---------------------------------------------------------------------------
// Dock space
// ---------------------------------------------------------------------------

ImGuiID dock_space_over_viewport() {
    DockLayout* layout = current();
    if (!layout || layout->root == 0) return kDockSpaceId;
    layout_tree(*layout);
    const DockNode* root = find_node(*layout, layout->root);
    if (!root) return kDockSpaceId;

    // A window behind every docked one holds the splitters and the background.
    ImGui::SetNextWindowPos(root->min, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(root->max.x - root->min.x, root->max.y - root->min.y), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const ImGuiWindowFlags host_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
                                        ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoMouseInputs |
                                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(kHostWindowName, nullptr, host_flags);
    ImGui::PopStyleVar(3);
    ImGuiWindow* host = ImGui::GetCurrentWindow();

    if (update_splitters(*layout, host)) layout_tree(*layout);
    update_window_drop(*layout);

    const ImU32 background = ImGui::GetColorU32(dock_colors().empty_background);
    for (const DockNode& node : layout->nodes) {
        if (node.is_leaf() && node.windows.empty()) host->DrawList->AddRectFilled(node.min, node.max, background);
    }
    ImGui::End();
    return kDockSpaceId;
}

// ---------------------------------------------------------------------------
// Builder
// ---------------------------------------------------------------------------

void dock_builder_remove_node(ImGuiID node_id) {
    if (DockLayout* layout = current()) remove_node(*layout, node_id);
}

ImGuiID dock_builder_add_node(ImGuiID node_id) {
    DockLayout* layout = current();
    if (!layout || node_id == 0 || layout->root != 0) return 0;
    DockNode root;
    root.id = node_id;
    layout->nodes.push_back(root);
    layout->root = node_id;
    layout->laid_out_frame = -1;
    return node_id;
}

void dock_builder_set_node_size(ImGuiID, ImVec2) {}

ImGuiID dock_builder_split_node(ImGuiID node_id, ImGuiDir split_dir, float ratio_for_dir, ImGuiID* out_id_at_dir,
                                ImGuiID* out_id_at_opposite_dir) {
    if (out_id_at_dir) *out_id_at_dir = 0;
    if (out_id_at_opposite_dir) *out_id_at_opposite_dir = 0;
    DockLayout* layout = current();
    if (!layout) return 0;
    DockNode* node = find_node(*layout, node_id);
    if (!node || !node->is_leaf() || !(ratio_for_dir >= 0.0f && ratio_for_dir <= 1.0f)) return 0;
    if (split_dir != ImGuiDir_Left && split_dir != ImGuiDir_Right && split_dir != ImGuiDir_Up && split_dir != ImGuiDir_Down) return 0;
    if (node_depth(*layout, *node) >= kDockMaxDepth || static_cast<int>(layout->nodes.size()) + 2 > kDockMaxNodes) return 0;

    const bool dir_is_first = split_dir == ImGuiDir_Left || split_dir == ImGuiDir_Up;
    DockNode first, second;
    first.id = new_child_id(*layout, node_id, 0);
    first.parent = node_id;
    second.id = new_child_id(*layout, node_id, 1);
    second.parent = node_id;
    // The remaining part keeps the node's windows.
    DockNode& remaining = dir_is_first ? second : first;
    remaining.windows = std::move(node->windows);
    remaining.selected = node->selected;
    node->windows.clear();
    node->selected = 0;
    node->axis = (split_dir == ImGuiDir_Left || split_dir == ImGuiDir_Right) ? ImGuiAxis_X : ImGuiAxis_Y;
    node->ratio = dir_is_first ? ratio_for_dir : 1.0f - ratio_for_dir;
    node->children[0] = first.id;
    node->children[1] = second.id;
    const ImGuiID at_dir = dir_is_first ? first.id : second.id;
    const ImGuiID opposite = dir_is_first ? second.id : first.id;
    layout->nodes.push_back(std::move(first));   // node is not used past this point
    layout->nodes.push_back(std::move(second));
    layout->laid_out_frame = -1;
    if (out_id_at_dir) *out_id_at_dir = at_dir;
    if (out_id_at_opposite_dir) *out_id_at_opposite_dir = opposite;
    return at_dir;
}

bool dock_builder_dock_window(const char* title, ImGuiID node_id) {
    DockLayout* layout = current();
    if (!layout || !title || !valid_title(title)) return false;
    DockNode* target = find_node(*layout, node_id);
    if (!target || !target->is_leaf()) return false;
    int index = 0;
    if (DockNode* old_leaf = find_leaf_of(*layout, title, &index)) remove_window_at(*old_leaf, index);
    erase_floating(*layout, title);
    target->windows.emplace_back(title);
    return true;
}

void dock_builder_finish(ImGuiID) {
    if (!current()) return;
    ImGui::MarkIniSettingsDirty();
}

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------

bool dock_begin(const char* title, ImGuiWindowFlags flags) {
    DockLayout* layout = current();
    std::vector<unsigned char>& begun = begun_stack(layout);
    if (!title || title[0] == '\0') {
        begun.push_back(0);
        return false;
    }
    DockNode* leaf = layout ? find_leaf_of(*layout, title) : nullptr;
    if (!leaf) {
        begun.push_back(1);
        const bool placing = layout && layout->undocked_window == title;
        if (placing) {
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            ImGui::SetNextWindowPos(ImVec2(mouse.x - layout->undock_grab.x, mouse.y - layout->undock_grab.y), ImGuiCond_Always);
            ImGui::SetNextWindowSize(layout->undock_size, ImGuiCond_Always);
        }
        if (layout && (placing || layout->pending_focus == title)) {
            ImGui::SetNextWindowFocus();
            if (layout->pending_focus == title) layout->pending_focus.clear();
        }
        const bool visible = ImGui::Begin(title, nullptr, flags);
        if (placing) {
            layout->undocked_window.clear();
            // Still held: the drag that pulled the tab out goes on moving the window.
            if (ImGui::GetIO().MouseDown[0]) start_moving(ImGui::GetCurrentWindow());
        }
        return visible;
    }
    ensure_laid_out(*layout);  // moves no node, so leaf stays valid
    leaf->selected = std::clamp(leaf->selected, 0, static_cast<int>(leaf->windows.size()) - 1);
    if (leaf->windows[leaf->selected] != title) {
        begun.push_back(0);
        return false;
    }
    ImGui::SetNextWindowPos(leaf->min, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(leaf->max.x - leaf->min.x, leaf->max.y - leaf->min.y), ImGuiCond_Always);
    if (layout->pending_focus == title) {
        ImGui::SetNextWindowFocus();
        layout->pending_focus.clear();
    }
    flags &= ~ImGuiWindowFlags_NoTitleBar;
    flags |= ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
             ImGuiWindowFlags_NoBringToFrontOnFocus;
    // Docked windows meet their neighbours edge to edge: square corners.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const bool visible = ImGui::Begin(title, nullptr, flags);
    ImGui::PopStyleVar();
    begun.push_back(1);
    const TabStripResult strip = draw_tab_strip(*leaf);
    if (strip.picked >= 0) {
        leaf->selected = strip.picked;
        layout->pending_focus = leaf->windows[strip.picked];
        ImGui::MarkIniSettingsDirty();
    }
    if (strip.pulled_out >= 0) undock_window(*layout, leaf->id, strip.pulled_out, strip.grab);
    return visible;
}

void dock_end() {
    std::vector<unsigned char>& begun = begun_stack(current());
    if (begun.empty()) return;
    const bool ended = begun.back() != 0;
    begun.pop_back();
    if (ended) ImGui::End();
}

void dock_focus_window(const char* title) {
    if (!title || title[0] == '\0') return;
    DockLayout* layout = current();
    if (layout) {
        int index = 0;
        if (DockNode* leaf = find_leaf_of(*layout, title, &index)) {
            if (leaf->selected != index) ImGui::MarkIniSettingsDirty();
            leaf->selected = index;
        }
        layout->pending_focus = title;
    }
    ImGui::SetWindowFocus(title);
}

// ---------------------------------------------------------------------------
// Layout file
// ---------------------------------------------------------------------------

namespace {

std::string write_layout_section(const DockLayout& layout) {
    std::string out = "[";
    out += kDockSettingsType;
    out += "][";
    out += kDockSettingsEntry;
    out += "]\nRoot=" + hex_id(layout.root) + "\n";
    for (const DockNode& node : layout.nodes) {
        if (node.is_leaf()) {
            out += "Leaf=" + hex_id(node.id) + " Selected=" + std::to_string(node.selected) + "\n";
            for (const std::string& title : node.windows) out += "Tab=" + hex_id(node.id) + " " + title + "\n";
        } else {
            // Shortest text that reads back as the same float, in the C locale.
            char ratio[32];
            const auto result = std::to_chars(ratio, ratio + sizeof(ratio), node.ratio);
            out += "Split=" + hex_id(node.id) + " Axis=" + (node.axis == ImGuiAxis_X ? "X" : "Y") + " Ratio=" +
                   std::string(ratio, result.ptr) + " First=" + hex_id(node.children[0]) +
                   " Second=" + hex_id(node.children[1]) + "\n";
        }
    }
    out += "\n";
    return out;
}

}  // namespace

std::string dock_write_section(const DockLayout& layout) {
    std::string out;
    if (layout.root != 0) out = write_layout_section(layout);
    if (!layout.floating.empty()) {
        out += "[";
        out += kDockSettingsType;
        out += "][";
        out += kDockFloatingEntry;
        out += "]\n";
        for (const std::string& title : layout.floating) out += "Window=" + title + "\n";
        out += "\n";
    }
    return out;
}

bool dock_read_floating_section(const std::vector<std::string>& lines, DockLayout& out, std::string& error) {
    error.clear();
    if (static_cast<int>(lines.size()) > kDockMaxSectionLines) {
        error = "more than " + std::to_string(kDockMaxSectionLines) + " lines";
        return false;
    }
    std::vector<std::string> floating;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        LineReader reader{line};
        if (!reader.literal("Window=")) {
            error = "unknown line";
            return false;
        }
        if (!valid_title(reader.rest)) {
            error = "a window title is empty or longer than " + std::to_string(kDockMaxTitleBytes) + " bytes";
            return false;
        }
        const std::string title(reader.rest);
        if (std::find(floating.begin(), floating.end(), title) != floating.end()) {
            error = "window \"" + title + "\" appears twice";
            return false;
        }
        // A window the tree holds is docked, whatever the floating list says.
        if (!find_leaf_of(out, title)) floating.push_back(title);
    }
    out.floating = std::move(floating);
    return true;
}


bool dock_read_section(const std::vector<std::string>& lines, DockLayout& out, std::string& error) {
    error.clear();
    if (static_cast<int>(lines.size()) > kDockMaxSectionLines) {
        error = "more than " + std::to_string(kDockMaxSectionLines) + " lines";
        return false;
    }
    DockLayout parsed;
    std::vector<std::pair<ImGuiID, std::string>> tabs;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        if (!parse_line(line, parsed, tabs, error)) return false;
    }
    if (!check_tree(parsed, error)) return false;
    for (auto& [leaf_id, title] : tabs) {
        DockNode* leaf = find_node(parsed, leaf_id);
        if (!leaf || !leaf->is_leaf()) {
            error = "tab \"" + title + "\" names no leaf";
            return false;
        }
        if (find_leaf_of(parsed, title)) {
            error = "tab \"" + title + "\" appears twice";
            return false;
        }
        leaf->windows.push_back(std::move(title));
    }
    for (const DockNode& node : parsed.nodes) {
        const int count = static_cast<int>(node.windows.size());
        if (node.selected < 0 || (count > 0 && node.selected >= count) || (count == 0 && node.selected != 0)) {
            error = "leaf " + hex_id(node.id) + " selects a tab it does not have";
            return false;
        }
    }
    out.root = parsed.root;
    out.nodes = std::move(parsed.nodes);
    out.laid_out_frame = -1;
    return true;
}

}  // namespace qh::ui
