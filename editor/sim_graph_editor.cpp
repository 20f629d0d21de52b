// The "Simulation Pipeline" tab of the Node Graph window: toolbar, add-node pop-up,
// status line, the canvas of the simulation graph and, while a node is selected,
// its inspector. Edits go straight into the shell's graph and, for most of them,
// make the graph drive the scene.
//
// Contents
//   1. Graph edits (node_graph_actions.h)
//   2. Toolbar and add pop-up
//   3. Canvas: drawing and mouse
//   4. Inspector

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/app_shell.h"
#include "app/graph_sync.h"
#include "app/scene_builders.h"
#include "ui/ramp_curve_editors.h"
#include "editor/choice_labels.h"
#include "editor/node_canvas_draw.h"
#include "editor/node_graph_actions.h"
#include "editor/node_graph_rules.h"
#include "ui/node_layout.h"
#include "ui/widgets.h"

namespace qh::ui {

using nodes::SimGraph;
using nodes::SimNode;
using nodes::SimNodeType;

namespace {

// Footprint that the free-slot search keeps clear for a new node. The search starts at
// shell.add_node_position and keeps kSimAddMargin of space around the box.
constexpr glm::vec2 kSimAddBox{200.0f, 78.0f};
constexpr float kSimAddMargin = 24.0f;
// Where the "+ Add Node" button starts that search. The Add pop-up itself never moves
// add_node_position, so menu items place nodes near whatever anchor was set last.
constexpr glm::vec2 kSimAddAnchor{260.0f, 150.0f};
// Colour of every input pin and every link. Output pins use the node's accent colour instead.
constexpr ImU32 kSimPinColor = IM_COL32(94, 184, 255, 255);
constexpr ImU32 kSimTypeText = IM_COL32(166, 168, 178, 255);
constexpr ImU32 kSimTypeTextDisabled = IM_COL32(130, 133, 145, 255);
// Up to this many nodes a dragged node pushes its neighbours aside on every frame
// of the drag; larger graphs are re-laid out once, when the drag ends. The overlap
// resolver is quadratic and a drag through a dense graph cascades over many passes:
// a drag frame costs well under a millisecond at 50 nodes but tens of milliseconds
// (spikes of 200) at 1000.
constexpr size_t kLiveRelayoutNodeLimit = 64;

// Box sizes of every node in node order, measured with the editor's fonts; without
// a frame's font the re-layout's fixed sizes stand in.
std::vector<NodeLayoutItem> sim_node_boxes(const SimGraph& graph, const UiFonts& ui_fonts) {
    // The boxes go in graph.nodes order, so boxes[i] belongs to graph.nodes[i]. draw_sim_graph
    // relies on that when it indexes both by the same i.
    std::vector<NodeLayoutItem> boxes;
    boxes.reserve(graph.nodes.size());
    // Real measurement needs a live Dear ImGui context with a font size above zero. Before the
    // first frame, or with no context at all, the estimate below is used.
    const bool measured = ImGui::GetCurrentContext() != nullptr && ImGui::GetFontSize() > 0.0f;
    const NodeFonts fonts = measured ? node_fonts(ui_fonts) : NodeFonts{};
    for (const SimNode& node : graph.nodes) {
        // Estimated size with no font: nine units per name character plus 28, never under 186,
        // always 76 tall. For example, a 6-character name gives 82, so the width is 186; a
        // 20-character name gives 208.
        glm::vec2 size(std::max(186.0f, 9.0f * static_cast<float>(node.name.size()) + 28.0f), 76.0f);
        // A measured size also needs a title font. Without one, the estimate stands even when
        // measured is true.
        if (measured && fonts.title != nullptr) size = sim_node_size(node, fonts.title, fonts.body, fonts.size);
        boxes.push_back({node.id, node.editor_pos, size});
    }
    return boxes;
}

}  // namespace

// ---- 1. Graph edits ---------------------------------------------------------------------

int32_t add_sim_graph_node(AppShell& shell, SimNodeType type) {
    // Existing boxes are measured first so the free-slot search avoids every node already placed.
    const std::vector<NodeLayoutItem> placed = sim_node_boxes(shell.sim_graph, shell.fonts);
    const glm::vec2 slot = find_free_node_slot(placed, shell.add_node_position, kSimAddBox, kSimAddMargin);
    // The new node is named after its type and sits at the free slot.
    const int32_t node = shell.sim_graph.add_node(type, nodes::sim_node_type_name(type), slot);
    // sim_auto_link may propose a link between the new node and the current selection. Both ends
    // use port 0. connect can refuse it, and the add still goes ahead.
    if (const auto link = sim_auto_link(shell.sim_graph, node, type, shell.selected_sim_node)) {
        shell.sim_graph.connect(link->from_node, link->to_node, 0, 0);  // a refusal leaves it unlinked
    }
    // The re-layout is centred on the new node, so neighbours overlapping its slot or its final
    // measured size move aside.
    relayout_sim_graph(shell.sim_graph, node, shell.fonts);
    shell.selected_sim_node = node;
    shell.drive_from_sim_graph = true;
    // Any cached VDB playback stops before the graph rebuilds the scene, so the viewport shows the
    // edited graph.
    shell.end_vdb_cache_playback();
    shell.apply_sim_graph_to_scene();
    // A successful add clears any earlier warning, such as a rejected link.
    shell.sim_graph_status.clear();
    return node;
}

bool drop_sim_link(AppShell& shell, int32_t to_node) {
    // The link drag ends whether or not the connection is accepted.
    shell.sim_link_drag = false;
    if (!shell.sim_graph.connect(shell.sim_link_source, to_node, 0, 0)) {
        // On refusal, the warning appears on the status line and neither the scene nor
        // drive_from_sim_graph changes.
        shell.sim_graph_status = kSimLinkRejectedText;
        return false;
    }
    shell.sim_graph_status.clear();
    shell.drive_from_sim_graph = true;
    shell.apply_sim_graph_to_scene();
    return true;
}

void delete_sim_graph_node(AppShell& shell, int32_t node) {
    // The node goes first. Then every shell field that could still hold its id is cleared, so
    // later frames never look up a dead node. The cleared fields are the selection, the move drag
    // and a link drag started from it.
    shell.sim_graph.remove_node(node);
    if (shell.selected_sim_node == node) shell.selected_sim_node = -1;
    if (shell.dragged_sim_node == node) shell.dragged_sim_node = -1;
    if (shell.sim_link_drag && shell.sim_link_source == node) shell.sim_link_drag = false;
    shell.drive_from_sim_graph = true;
    shell.apply_sim_graph_to_scene();
}

// ---- 2. Toolbar and add pop-up ---------------------------------------------------------

namespace {

void draw_sim_toolbar(AppShell& shell, CanvasView& view) {
    const float s = shell.ui_style.ui_scale;
    // Toggling this box alone does not rebuild the scene. It changes the preset preview below and
    // the flag that the graph edits set.
    ImGui::Checkbox("Drive Viewport", &shell.drive_from_sim_graph);

    // Each same_line_if_room gets the scaled width of the next widget, so the toolbar wraps onto a
    // new line when the panel is narrow.
    same_line_if_room(180.0f * s);
    ImGui::SetNextItemWidth(170.0f * s);
    // The index is clamped before the name lookup, so an out-of-range sim_preset_index still names
    // a real preset. For example, -1 shows preset 0.
    const int shown = std::clamp(shell.sim_preset_index, 0, nodes::kSimGraphPresetCount - 1);
    // The preset's name appears only while the graph drives the viewport. Otherwise the combo
    // reads as a loader.
    const char* preview = shell.drive_from_sim_graph ? nodes::sim_graph_preset_name(shown) : "Load Preset...";
    if (ImGui::BeginCombo("##SimPreset", preview)) {
        for (int preset = 0; preset < nodes::kSimGraphPresetCount; ++preset) {
            const bool selected = shell.drive_from_sim_graph && preset == shown;
            // Choosing any entry, including the one already checked, applies that preset again.
            if (ImGui::Selectable(nodes::sim_graph_preset_name(preset), selected)) shell.apply_sim_graph_preset(preset);
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }

    same_line_if_room(115.0f * s);
    if (ImGui::Button("+ Add Node")) {
        shell.add_node_position = kSimAddAnchor;
        // The request flag is picked up by draw_sim_add_popup. That function runs later in the
        // same frame, so the pop-up opens on this click.
        shell.sim_add_node_requested = true;
    }
    same_line_if_room(96.0f * s);
    if (ImGui::Button("Auto Layout##Sim")) {
        auto_layout_sim_graph(shell.sim_graph, shell.fonts);
        // After Auto Layout the canvas is asked to refit its view to the moved nodes.
        shell.sim_canvas.fit_pending = true;
    }
    same_line_if_room(150.0f * s);
    draw_canvas_zoom_buttons(view, "Sim");
}

void draw_sim_add_popup(AppShell& shell) {
    if (shell.sim_add_node_requested) {
        // OpenPopup has to come before BeginPopup in the same frame. The flag is cleared so the
        // pop-up is opened once and not re-opened each frame.
        ImGui::OpenPopup("AddSimNodePopup");
        shell.sim_add_node_requested = false;
    }
    if (!ImGui::BeginPopup("AddSimNodePopup")) return;
    ImGui::TextDisabled("Add VivivAzi / Simulation Node (Shift+A / Ctrl+A)");
    ImGui::Separator();
    for (int category = 0; category < nodes::kSimNodeCategoryCount; ++category) {
        // A closed category menu is skipped without EndMenu. Dear ImGui expects EndMenu only after
        // BeginMenu returns true.
        if (!ImGui::BeginMenu(nodes::sim_node_category_name(category))) continue;
        for (const SimNodeType type : sim_node_types_of_category(category)) {
            // Choosing a type adds it through the same path as any other add: free slot,
            // auto-link, selection and scene rebuild.
            if (ImGui::MenuItem(nodes::sim_node_type_name(type))) add_sim_graph_node(shell, type);
        }
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

// ---- 3. Canvas: drawing and mouse ------------------------------------------------------

// A node's box and pins on screen.
struct SimNodeScreen {
    ImVec2 min, max;
    ImVec2 input_pin, output_pin;
};

// Converts a layout box from canvas space to screen space, including both pins, using the canvas
// offset and zoom.
SimNodeScreen sim_node_screen(const NodeCanvas& canvas, const NodeLayoutItem& box) {
    SimNodeScreen screen;
    const float z = canvas.zoom;
    screen.min = canvas.to_screen(box.position);
    screen.max = ImVec2(screen.min.x + box.size.x * z, screen.min.y + box.size.y * z);
    // The pins sit halfway down the body below the header.
    const float pin_y = screen.min.y + (26.0f * z + box.size.y * z) * 0.5f;
    screen.input_pin = ImVec2(screen.min.x, pin_y);
    screen.output_pin = ImVec2(screen.max.x, pin_y);
    return screen;
}

// The radius follows the zoom but never shrinks below 3.5 pixels. Zoom 1 gives 5.5; zoom 0.5 gives
// max(3.5, 2.75) = 3.5.
float sim_pin_radius(float zoom) { return std::max(3.5f, 5.5f * zoom); }

void draw_sim_graph(const AppShell& shell, const NodeCanvas& canvas, const std::vector<NodeLayoutItem>& boxes) {
    const SimGraph& graph = shell.sim_graph;
    ImDrawList* draw_list = canvas.draw_list;
    const float z = canvas.zoom;
    // Looks up boxes by node id, for links that name their end nodes by id.
    const auto index = index_boxes(boxes);
    const auto screen_of = [&](int32_t id) -> const NodeLayoutItem* {
        const auto found = index.find(id);
        return found == index.end() ? nullptr : found->second;
    };
    // Links are drawn before the boxes, so nodes cover their ends.
    for (const nodes::SimLink& link : graph.links) {
        const NodeLayoutItem* from = screen_of(link.from_node);
        const NodeLayoutItem* to = screen_of(link.to_node);
        // A link is skipped when either end has no box.
        if (from == nullptr || to == nullptr) continue;
        draw_node_link(draw_list, sim_node_screen(canvas, *from).output_pin, sim_node_screen(canvas, *to).input_pin, z,
                       kSimPinColor);
    }
    if (shell.sim_link_drag) {
        // While a link is dragged, a line runs from the source's output pin to the mouse. Nothing
        // is drawn if the source node no longer has a box.
        if (const NodeLayoutItem* source = screen_of(shell.sim_link_source)) {
            draw_dragged_link(draw_list, sim_node_screen(canvas, *source).output_pin,
                              ImVec2(canvas.mouse.x, canvas.mouse.y), z);
        }
    }
    const NodeFonts fonts = node_fonts(shell.fonts);
    const float radius = sim_pin_radius(z);
    // Walks nodes and boxes by the same index; see sim_node_boxes for the order they share.
    for (size_t i = 0; i < graph.nodes.size(); ++i) {
        const SimNode& node = graph.nodes[i];
        const SimNodeScreen screen = sim_node_screen(canvas, boxes[i]);
        // Boxes more than 12 pixels outside the visible area are culled, pins included.
        if (!rect_visible(draw_list, screen.min, screen.max, 12.0f)) continue;
        const NodeColors colors = sim_node_colors(node.type, node.enabled);
        draw_node_box(draw_list, screen.min, screen.max, z, colors, node.id == shell.selected_sim_node,
                      node.name.c_str(), fonts);
        // The type label is clipped 4 zoomed units short of the box's right edge, so a long type
        // name stays inside its node.
        const ImVec4 clip(screen.min.x, screen.min.y, screen.max.x - 4.0f * z, screen.max.y);
        draw_list->AddText(fonts.body, 0.88f * fonts.size * z, ImVec2(screen.min.x + 11.0f * z, screen.min.y + 39.0f * z),
                           node.enabled ? kSimTypeText : kSimTypeTextDisabled, nodes::sim_node_type_name(node.type),
                           nullptr, 0.0f, &clip);
        draw_node_pin(draw_list, screen.input_pin, radius, kSimPinColor, 1.4f, 14);
        draw_node_pin(draw_list, screen.output_pin, radius, colors.accent, 1.4f, 14);
    }
}

// What a left click does on each node: the output pin starts a link, the input pin
// takes a dragged link, the box selects and starts a move.
NodeHit sim_node_hit(const AppShell& shell, const NodeCanvas& canvas, const NodeLayoutItem& box) {
    const SimNodeScreen screen = sim_node_screen(canvas, box);
    // A pin can be hit up to 8 pixels beyond its drawn radius. At zoom 1 that is 5.5 + 8 = 13.5
    // pixels.
    const float reach = sim_pin_radius(canvas.zoom) + 8.0f;
    const glm::vec2 mouse = canvas.mouse;
    // The output pin is checked before the box. It sits on the box's right edge, so a click there
    // starts a link instead of a move.
    if (within_pin(mouse, {screen.output_pin.x, screen.output_pin.y}, reach)) return NodeHit::output_pin;
    // An input pin only counts while a link is being dragged. Otherwise a click on it selects and
    // moves the node.
    if (shell.sim_link_drag && within_pin(mouse, {screen.input_pin.x, screen.input_pin.y}, reach)) {
        return NodeHit::input_pin;
    }
    if (mouse.x >= screen.min.x && mouse.x <= screen.max.x && mouse.y >= screen.min.y && mouse.y <= screen.max.y) {
        return NodeHit::box;
    }
    return NodeHit::none;
}

void handle_sim_canvas_mouse(AppShell& shell, const NodeCanvas& canvas, const std::vector<NodeLayoutItem>& boxes) {
    const ImGuiIO& io = ImGui::GetIO();
    bool grabbed_now = false;
    // A right click anywhere cancels a link drag, even outside the canvas.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) shell.sim_link_drag = false;
    // Only a left click on the hovered canvas without Alt reaches the hit test. Other clicks leave
    // selection and drags alone.
    if (canvas.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !io.KeyAlt) {
        std::vector<NodeHit> hits;
        hits.reserve(boxes.size());
        for (const NodeLayoutItem& box : boxes) hits.push_back(sim_node_hit(shell, canvas, box));
        // Later nodes are drawn on top, so the topmost node under the mouse takes it.
        const int32_t taker = node_taking_click(hits, ClickPriority::later_wins);
        // A click on empty canvas cancels a link drag and clears the selection.
        if (taker < 0) {
            shell.sim_link_drag = false;
            shell.selected_sim_node = -1;
        } else {
            const int32_t id = boxes[taker].id;
            switch (hits[taker]) {
            case NodeHit::output_pin:
                // Starting a link also selects its source node, so the inspector shows it.
                shell.sim_link_drag = true;
                shell.sim_link_source = id;
                shell.selected_sim_node = id;
                break;
            // The second click, on an input pin, ends a link drag started by a click on an output
            // pin.
            case NodeHit::input_pin: drop_sim_link(shell, id); break;
            case NodeHit::box:
                shell.selected_sim_node = id;
                shell.dragged_sim_node = id;
                // grabbed_now tells grabbed_node_motion that this is the frame the node was
                // grabbed.
                grabbed_now = true;
                break;
            case NodeHit::none: break;
            }
        }
    }

    // The dragged node is looked up by id every frame. A node deleted mid-drag yields null and
    // ends the drag below.
    SimNode* dragged = shell.dragged_sim_node >= 0 ? shell.sim_graph.find_node(shell.dragged_sim_node) : nullptr;
    const bool live_relayout = shell.sim_graph.nodes.size() <= kLiveRelayoutNodeLimit;
    if (dragged != nullptr) {
        const glm::vec2 motion = grabbed_node_motion(grabbed_now, canvas.zoom);
        // Still frames skip both the move and the re-layout.
        if (motion != glm::vec2(0.0f)) {
            dragged->editor_pos += motion;
            if (live_relayout) relayout_sim_graph(shell.sim_graph, dragged->id, shell.fonts);
        }
    }
    // Releasing the button, or losing the node, ends the drag. Over kLiveRelayoutNodeLimit nodes,
    // this is the single re-layout for the whole drag.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) || dragged == nullptr) {
        if (dragged != nullptr && !live_relayout) relayout_sim_graph(shell.sim_graph, dragged->id, shell.fonts);
        shell.dragged_sim_node = -1;
    }
}

}  // namespace

void AppShell::draw_sim_graph_editor() {
    // This tab clears shader_canvas_hovered every frame it draws; only sim_canvas_hovered is set
    // below.
    shader_canvas_hovered = false;
    CanvasView& view = sim_canvas;
    draw_sim_toolbar(*this, view);
    draw_sim_add_popup(*this);
    // The warning line appears only while a message is pending; a successful add or link clears
    // it.
    if (!sim_graph_status.empty()) {
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kColorWarning), "%s", sim_graph_status.c_str());
    }

    const float s = ui_style.ui_scale;
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // Below 300 pixels of available width, the layout acts as if 300 were there.
    const float width = std::max(300.0f, available.x);
    // The inspector opens only if the selected id still names a node. A stale selection gets no
    // panel.
    const bool inspecting = selected_sim_node >= 0 && sim_graph.find_node(selected_sim_node) != nullptr;
    const float inspector = node_side_panel_width(width, s, inspecting);
    // The 8-pixel gap exists only when the side panel has a width.
    const float gap = inspector > 0.0f ? 8.0f : 0.0f;

    // The child background colour is read at BeginChild, so it can be popped right after without
    // affecting nodes drawn later.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kColorPanelDark);
    // The canvas takes what the inspector and gap leave, but never less than 180 pixels.
    ImGui::BeginChild("SimNodeCanvasWrap", ImVec2(std::max(180.0f, width - inspector - gap), 0.0f), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    // The boxes are measured once per frame. The same vector is used for the canvas, the drawing
    // and the hit test, so their indices agree.
    std::vector<NodeLayoutItem> boxes = sim_node_boxes(sim_graph, fonts);
    const NodeCanvas canvas = run_node_canvas("SimCanvasBtn", view, boxes, frame_counter, s, pinch_zoom);
    sim_canvas_hovered = canvas.hovered;
    // node_graph_hovered is only ever set here, never cleared.
    if (canvas.hovered) node_graph_hovered = true;
    // Drawing comes before mouse handling. A move or link made this frame shows on the next one.
    draw_sim_graph(*this, canvas, boxes);
    handle_sim_canvas_mouse(*this, canvas, boxes);
    ImGui::EndChild();

    if (inspector > 0.0f) {
        ImGui::SameLine(0.0f, gap);
        ImGui::BeginChild("SimNodeInspector", ImVec2(inspector, 0.0f), true);
        draw_sim_node_inspector();
        ImGui::EndChild();
    }
}

// ---- 4. Inspector ----------------------------------------------------------------------

namespace {

bool is_one_of(SimNodeType type, std::initializer_list<SimNodeType> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// A row over fields that keyframe tracks may animate (`params` names each one's
// track). It shows the values the graph has at time t; an edited component becomes
// the key at t when its track has keys, and the node's own value (which a project
// file carries) in any case. Returns the number of components edited; `keyed` gets
// the number of them that were keyed.
int keyed_row(const char* label, SimNode& node, const char* const* params, int count, float t, float speed,
              float min, float max, const char* format, int& keyed) {
    float shown[3];
    float edited[3];
    for (int i = 0; i < count; ++i) {
        // The shown value is the track's value at t. The node's own field is the fallback, used
        // where the track gives none.
        shown[i] = node.evaluate_track(params[i], t, *node_track_field(node, params[i]));
        // shown and edited hold up to three components, so count must be 1 to 3. One component
        // uses a single drag; any other count uses the three-component drag.
        edited[i] = shown[i];
    }
    const bool changed = count == 1 ? prop_drag_float(label, edited, speed, min, max, format)
                                    : prop_drag_float3(label, edited, speed, min, max, format);
    if (!changed) return 0;
    int edits = 0;
    for (int i = 0; i < count; ++i) {
        // Components the drag left unchanged are skipped. Dragging X of a position does not key Y
        // and Z.
        if (edited[i] == shown[i]) continue;
        ++edits;
        // keyed is only ever added to, never reset here, so a caller can sum it over several rows.
        if (set_key_on_keyed_track(node, params[i], t, edited[i])) ++keyed;
        *node_track_field(node, params[i]) = edited[i];
    }
    return edits;
}

// The track name that keyed_row reads and writes for the strength row.
constexpr const char* kStrengthParam[] = {"strength"};

}  // namespace

void AppShell::draw_sim_node_inspector() {
    SimNode* node = sim_graph.find_node(selected_sim_node);
    // A selection that names no node draws nothing.
    if (node == nullptr) return;
    const SimNodeType type = node->type;
    const int32_t id = node->id;

    // The bold font is pushed and popped only when it loaded.
    if (fonts.bold != nullptr) ImGui::PushFont(fonts.bold);
    ImGui::TextWrapped("%s", node->name.c_str());
    if (fonts.bold != nullptr) ImGui::PopFont();
    ImGui::TextDisabled("%s", nodes::sim_node_type_name(type));
    ImGui::Separator();

    bool changed = false;
    char name[128];
    // The editable copy holds at most 127 characters. A longer name is cut to that length once it
    // is edited.
    std::snprintf(name, sizeof(name), "%s", node->name.c_str());
    if (prop_input_text("Node Name", name, sizeof(name))) {
        node->name = name;
        // The name sets the box width, so a rename re-lays out the graph around this node.
        relayout_sim_graph(sim_graph, id, fonts);
        changed = true;
    }
    changed |= prop_checkbox("Enabled", &node->enabled);
    // Position, rotation and strength show the current frame's values where tracks
    // key them, and an edit there sets the key at this frame.
    const float now = scene_time(scene);
    int keyed = 0;
    changed |= keyed_row("Position", *node, kPositionTrackNames, 3, now, 0.05f, -50.0f, 50.0f, "%.2f", keyed) > 0;
    changed |= keyed_row("Rotation", *node, kRotationTrackNames, 3, now, 1.0f, -360.0f, 360.0f, "%.1f", keyed) > 0;
    changed |= prop_drag_float3("Extents", &node->extents.x, 0.05f, 0.05f, 80.0f, "%.2f");
    changed |= prop_drag_float3("Direction", &node->direction.x, 0.05f, -10.0f, 10.0f, "%.2f");
    changed |= keyed_row("Strength", *node, kStrengthParam, 1, now, 0.1f, -50.0f, 50.0f, "%.2f", keyed) > 0;
    // The status message appears only when an edit actually set a key on a keyed track.
    if (keyed > 0) {
        status_text = "\"" + node->name + "\" is keyed there: key set at frame " + std::to_string(scene.current_frame);
    }
    changed |= prop_drag_float("Secondary", &node->secondary, 0.05f, -20.0f, 20.0f, "%.2f");
    changed |= prop_drag_float("Param C", &node->param_c, 0.05f, 0.0f, 40.0f, "%.2f");

    if (is_one_of(type, {SimNodeType::PrimitiveEmitter, SimNodeType::ShapePrimitive, SimNodeType::ShapeNoise,
                         SimNodeType::ShapeBlend})) {
        changed |= prop_combo("Shape Type", &node->mode, kVolumeShapeLabels);
    }
    // Only a real change of the combo applies a grid resolution. The choice is clamped to 0 to 2
    // before it becomes grid_preset.
    if (type == SimNodeType::Domain && prop_combo("Grid Resolution", &node->choice, kGridResolutionNodeLabels)) {
        grid_preset = std::clamp(node->choice, 0, 2);
        apply_domain_resolution(grid_preset);
        changed = true;
    }
    if (is_one_of(type, {SimNodeType::PrimitiveEmitter, SimNodeType::MeshEmitter, SimNodeType::DirectionalLight,
                         SimNodeType::AmbientLight, SimNodeType::PointLight, SimNodeType::SpotLight,
                         SimNodeType::Shading, SimNodeType::Volume, SimNodeType::ConstantMod})) {
        if (prop_color("Color / Tint", &node->color.x)) {
            // A tint picked with no mix would not show: give it a visible one.
            if (node->tint_alpha < 0.01f &&
                is_one_of(type, {SimNodeType::PrimitiveEmitter, SimNodeType::Shading, SimNodeType::Volume})) {
                // Only emitters, Shading and Volume get this 0.85 mix, and only when the mix was
                // below 0.01.
                node->tint_alpha = 0.85f;
            }
            changed = true;
        }
        changed |= prop_slider_float("Tint Mix / Alpha", &node->tint_alpha, 0.0f, 1.0f, "%.2f");
    }
    if (type == SimNodeType::Shading) {
        changed |= prop_slider_float("Phase Anisotropy", &node->param_d, -0.85f, 0.9f, "%.2f");
    }
    if (type == SimNodeType::Volume) {
        // Volume nodes show strength, secondary and param_c again here, with narrower ranges than
        // the generic Strength, Secondary and Param C rows above.
        changed |= prop_slider_float("Density Scale", &node->strength, 0.05f, 6.0f, "%.2f");
        changed |= prop_slider_float("Fire Temp Scale", &node->secondary, 0.1f, 4.0f, "%.2f");
        changed |= prop_slider_float("Emission Contrast", &node->param_c, 0.25f, 3.0f, "%.2f");
    }
    if (type == SimNodeType::VolumePost) {
        changed |= prop_slider_float("Post Exposure", &node->strength, 0.1f, 8.0f, "%.2f");
        changed |= prop_slider_float("Post Contrast", &node->secondary, 0.3f, 2.5f, "%.2f");
        changed |= prop_slider_float("Post Saturation", &node->param_c, 0.0f, 2.2f, "%.2f");
        changed |= prop_combo("View Transform", &node->mode, kViewTransformLabels);
    }
    if (type == SimNodeType::SkyboxHdri) {
        if (prop_combo("HDRI Preset", &node->choice, kHdriPresetLabels)) {
            // The HDRI choice is clamped to 0 to 3 before it becomes the shell's preset.
            hdri_preset = std::clamp(node->choice, 0, 3);
            apply_environment_preset(hdri_preset);  // as the World tab: the sky shown, its name in hdri_path
            changed = true;
        }
        // Any nonzero mode counts as showing the skybox; the checkbox writes back 1 or 0.
        bool skybox = node->mode != 0;
        if (prop_checkbox("Show Skybox", &skybox)) {
            node->mode = skybox ? 1 : 0;
            show_skybox = skybox;
            changed = true;
        }
    }
    if (is_one_of(type, {SimNodeType::ColorRamp, SimNodeType::Shading, SimNodeType::Volume})) {
        changed |= prop_checkbox("Use Custom Color Ramp", &node->use_ramp);
        changed |= draw_color_ramp_editor("##simnode_ramp", node->ramp, ramp_selected_stop, 26.0f);
    }
    if (type == SimNodeType::CurveMod) {
        changed |= draw_curve_editor("##simnode_curve", node->curve, curve_selected_point, 96.0f);
    }
    if (is_one_of(type, {SimNodeType::MeshCollider, SimNodeType::MeshEmitter})) {
        changed |= prop_mesh_shape(*this, node->mesh_shape, node->mesh_path, int(kMeshShapeLabels.size()));
    }

    ImGui::Spacing();
    if (wide_button("Keyframe Strength Here", false)) {
        // Frame over frames per second gives seconds, with fps floored at 1. Frame 48 at 24 fps
        // gives 2.0; fps 0 divides by 1.
        const float time = static_cast<float>(scene.current_frame) / std::max(1.0f, scene.fps);
        // If no track is returned, no key is set, yet the node still counts as changed.
        if (nodes::KeyframeTrack* track = node->get_or_add_track("strength")) {
            // Keys the node's own strength, not the value shown in the keyed Strength row, using
            // the timeline's current interpolation mode.
            track->set_key(time, node->strength, static_cast<uint8_t>(timeline_interp_mode));
        }
        changed = true;
    }
    if (wide_button("Delete Node (X)", false)) {
        // `node` dies here: nothing below may read it.
        delete_sim_graph_node(*this, id);
        // The early return also skips the scene apply below; delete_sim_graph_node already applied
        // the graph.
        return;
    }

    // Without an edit this frame, the scene is not rebuilt.
    if (!changed) return;
    // Only edits that sim_node_edit_drives_viewport accepts stop cache playback and take the
    // viewport. Every change still reapplies the graph to the scene.
    if (sim_node_edit_drives_viewport(type)) {
        end_vdb_cache_playback();
        drive_from_sim_graph = true;
    }
    apply_sim_graph_to_scene();
}

}  // namespace qh::ui
