// The "Shader Material" tab of the Node Graph window: toolbar (presets, adding,
// compiling, zoom, GLSL view), add-node pop-up, status line, the canvas of the
// water-material graph with its socket pins and links, and a side panel with the
// generated GLSL or the selected node's parameters. Every change marks the graph
// for recompilation; the compile, its debounce and its result belong to the shell
// (app/shader_compile.h).
//
// Contents
//   1. Graph edits (node_graph_actions.h)
//   2. Toolbar, add pop-up and status
//   3. Canvas: drawing and mouse
//   4. Side panel

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "app/app_shell.h"
#include "core/clock.h"
#include "editor/node_canvas_draw.h"
#include "editor/node_graph_actions.h"
#include "editor/node_graph_rules.h"
#include "ui/node_layout.h"
#include "ui/widgets.h"

namespace qh::ui {

using nodes::ShaderGraph;
using nodes::ShaderNode;
using nodes::ShaderNodeType;
using nodes::SocketKind;

namespace {

// Footprint and margin for find_free_node_slot when a node is added; after each add the next
// default spot moves by kShaderAddStep, so repeated adds cascade instead of stacking.
constexpr glm::vec2 kShaderAddBox{210.0f, 108.0f};
constexpr float kShaderAddMargin = 24.0f;
constexpr glm::vec2 kShaderAddStep{32.0f, 28.0f};
// Vec3 sockets and their links use the warm colour, every other socket kind the blue one.
constexpr ImU32 kColorSocket = IM_COL32(245, 196, 81, 255);
constexpr ImU32 kScalarSocket = IM_COL32(94, 184, 255, 255);
constexpr ImU32 kColorLink = IM_COL32(245, 196, 81, 240);
constexpr ImU32 kScalarLink = IM_COL32(94, 184, 255, 240);
constexpr ImU32 kStripOutline = IM_COL32(245, 244, 240, 48);

// One box per node in graph node order, so index i pairs with graph.nodes[i]; drawing and hit
// testing rely on that pairing. Without an ImGui context or a font size above zero, text can't be
// measured and sizes are estimated.
std::vector<NodeLayoutItem> shader_node_boxes(const ShaderGraph& graph, const UiFonts& ui_fonts) {
    std::vector<NodeLayoutItem> boxes;
    boxes.reserve(graph.nodes.size());
    const bool measured = ImGui::GetCurrentContext() != nullptr && ImGui::GetFontSize() > 0.0f;
    const NodeFonts fonts = measured ? node_fonts(ui_fonts) : NodeFonts{};
    for (const ShaderNode& node : graph.nodes) {
        glm::vec2 size;
        if (measured && fonts.title != nullptr) {
            size = shader_node_size(node, fonts.title, fonts.body, fonts.size);
        } else {
            // rows is the larger socket count, at least 1; a node named "Math" with 2 inputs and 1
            // output gets width max(196, 9*4+28 = 64) = 196 and height 22*2+46 = 90.
            const size_t rows = std::max({nodes::shader_node_inputs(node.type).size(),
                                          nodes::shader_node_outputs(node.type).size(), size_t{1}});
            size = {std::max(196.0f, 9.0f * static_cast<float>(node.name.size()) + 28.0f),
                    22.0f * static_cast<float>(rows) + 46.0f};
        }
        boxes.push_back({node.id, node.editor_pos, size});
    }
    return boxes;
}

}  // namespace

// ---- 1. Graph edits ---------------------------------------------------------------------

void mark_shader_graph_changed(AppShell& shell) {
    // recompile_requested lets the Active Shader checkbox compile later; graph_stale makes the
    // side panel regenerate its GLSL text the next time it shows.
    shell.shader_compile.recompile_requested = true;
    shell.shader_compile.graph_stale = true;
}

int32_t add_shader_graph_node(AppShell& shell, ShaderNodeType type) {
    // Boxes are measured before the new node exists, so the slot search avoids every current node.
    const std::vector<NodeLayoutItem> placed = shader_node_boxes(shell.shader_graph, shell.fonts);
    const glm::vec2 slot = find_free_node_slot(placed, shell.add_node_position, kShaderAddBox, kShaderAddMargin);
    const int32_t node = shell.shader_graph.add_node(type, slot);
    relayout_shader_graph(shell.shader_graph, node, shell.fonts);
    shell.shader_add_position = slot + kShaderAddStep;
    shell.selected_shader_node = node;
    mark_shader_graph_changed(shell);
    return node;
}

bool drop_shader_link(AppShell& shell, int32_t to_node, uint32_t to_socket) {
    // The drag ends whether or not connect accepts the link, so a refused drop leaves no wire
    // following the mouse.
    shell.shader_link_drag = false;
    const bool linked = shell.shader_graph.connect(shell.shader_link_source_node,
                                                   static_cast<uint32_t>(shell.shader_link_source_socket), to_node,
                                                   to_socket);
    // A refused link changed nothing, so the graph is not marked.
    if (!linked) return false;
    mark_shader_graph_changed(shell);
    // Link edits compile at once, without the inspector's debounce, but only while the graph is
    // the active shader; otherwise the change waits in recompile_requested.
    if (shell.use_shader_graph) shell.trigger_shader_compile();
    return true;
}

void disconnect_shader_input(AppShell& shell, int32_t node, uint32_t socket) {
    shell.shader_graph.disconnect_input(node, socket);
    mark_shader_graph_changed(shell);
    if (shell.use_shader_graph) shell.trigger_shader_compile();
}

// The whole graph is replaced, so every node id held in shell state is reset: selection, dragged
// node and link drag would otherwise name nodes of the old graph.
void choose_shader_preset(AppShell& shell, int32_t preset) {
    shell.shader_preset_index = preset;
    shell.shader_graph.build_preset(preset);
    relayout_shader_graph(shell.shader_graph, 0, shell.fonts);
    // fit_pending asks the canvas to frame the new graph on its next run.
    shell.shader_canvas.fit_pending = true;
    shell.selected_shader_node = -1;
    shell.dragged_shader_node = -1;
    shell.shader_link_drag = false;
    shell.shader_compile.recompile_requested = true;
    // A debounced inspector compile still waiting is cancelled; the preset either compiles now or
    // waits on recompile_requested.
    shell.shader_compile.pending = false;
    shell.shader_compile.graph_stale = true;
    if (shell.use_shader_graph) shell.trigger_shader_compile();
}

// Slider edits arrive every frame they move, so rather than compiling they set pending and stamp
// last_edit_time for the shell's debounce. The cached GLSL is dropped so the panel regenerates it.
void note_shader_inspector_edit(AppShell& shell) {
    mark_shader_graph_changed(shell);
    shell.shader_compile.mesh_glsl.clear();
    if (shell.use_shader_graph) {
        shell.shader_compile.pending = true;
        shell.shader_compile.last_edit_time = elapsed_seconds();
    }
}

// ---- 2. Toolbar, add pop-up and status -------------------------------------------------

namespace {

void draw_shader_toolbar(AppShell& shell, CanvasView& view) {
    const float s = shell.ui_style.ui_scale;
    // Compiles only when the box was just switched on and either no node pipelines exist yet or an
    // edit is waiting; switching it off compiles nothing.
    if (ImGui::Checkbox("Active Shader", &shell.use_shader_graph) && shell.use_shader_graph &&
        (!shell.has_shader_node_pipelines() || shell.shader_compile.recompile_requested)) {
        shell.trigger_shader_compile();
    }

    // The combo is 160 wide at scale 1, or as wide as its longest name needs: the
    // font grows with the scale a little faster than the widths do, and at 1.15
    // "Bioluminescent Tide" lost its last letter.
    const char* presets[nodes::kShaderGraphPresetCount];
    float longest = 0.0f;
    for (int i = 0; i < nodes::kShaderGraphPresetCount; ++i) {
        presets[i] = nodes::shader_graph_preset_name(i);
        longest = std::max(longest, ImGui::CalcTextSize(presets[i]).x);
    }
    // Longest name plus the arrow button (frame height) and both paddings; a 150 px name with
    // frame height 20 and padding 4 needs 178, more than 160 at scale 1.
    const float combo_width =
        std::max(160.0f * s, longest + ImGui::GetFrameHeight() + 2.0f * ImGui::GetStyle().FramePadding.x);
    // Each same_line_if_room gets the next widget's width, so the toolbar wraps to a new line
    // instead of clipping.
    same_line_if_room(combo_width + 5.0f * s);
    ImGui::SetNextItemWidth(combo_width);
    int preset = shell.shader_preset_index;
    if (ImGui::Combo("##ShaderPreset", &preset, presets, nodes::kShaderGraphPresetCount) &&
        preset != shell.shader_preset_index) {
        choose_shader_preset(shell, preset);
    }

    same_line_if_room(96.0f * s);
    if (ImGui::Button("+ Add Node")) {
        // The pop-up opens from draw_shader_add_popup; the cascading shader_add_position becomes
        // the add position, so toolbar adds don't pile up.
        shell.add_node_position = shell.shader_add_position;
        shell.shader_add_node_requested = true;
    }
    same_line_if_room(112.0f * s);
    // The ### part keeps the button's id fixed while its label switches between the two texts.
    if (ImGui::Button(shell.shader_compile.running ? "Compiling...###ShCompile" : "Compile SPIR-V###ShCompile")) {
        shell.trigger_shader_compile();
    }
    same_line_if_room(96.0f * s);
    if (ImGui::Button("Auto Layout##Sh")) {
        // Auto layout can move nodes out of view, so the canvas is refitted.
        auto_layout_shader_graph(shell.shader_graph, shell.fonts);
        shell.shader_canvas.fit_pending = true;
    }
    same_line_if_room(150.0f * s);
    draw_canvas_zoom_buttons(view, "Sh");
    same_line_if_room(96.0f * s);
    ImGui::Checkbox("Show GLSL", &shell.show_glsl);
}

void draw_shader_add_popup(AppShell& shell) {
    // The request flag is cleared after one OpenPopup; from then on BeginPopup alone keeps the
    // pop-up open until it closes.
    if (shell.shader_add_node_requested) {
        ImGui::OpenPopup("AddShaderNodePopup");
        shell.shader_add_node_requested = false;
    }
    if (!ImGui::BeginPopup("AddShaderNodePopup")) return;
    ImGui::TextDisabled("Add Shader Node (Shift+A / Ctrl+A)");
    ImGui::Separator();
    for (const ShaderNodeType type : shader_add_menu_types(shell.shader_graph)) {
        // Choosing an item adds the node at once, at the position the toolbar or a shortcut left
        // in add_node_position.
        if (ImGui::MenuItem(nodes::shader_node_type_name(type))) add_shader_graph_node(shell, type);
    }
    ImGui::EndPopup();
}

void draw_shader_status(const AppShell& shell) {
    // An error text wins over a running compile, which wins over the last compile time; compile_ms
    // of 0 is taken as no finished compile to report.
    if (!shell.shader_compile.status.empty()) {
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kColorWarning), "Error: %s", shell.shader_compile.status.c_str());
    } else if (shell.shader_compile.running) {
        ImGui::TextDisabled("Compiling GLSL to SPIR-V...");
    } else if (shell.shader_compile.compile_ms > 0.0) {
        ImGui::TextDisabled("SPIR-V ready (%.1f ms)  |  Ctrl+Scroll / Pinch to zoom  |  Ctrl+A / Shift+A to add",
                            shell.shader_compile.compile_ms);
    } else {
        ImGui::TextDisabled("Ctrl+Scroll or Trackpad Pinch to zoom  |  Ctrl+A / Shift+A to add  |  Drag any node freely");
    }
}

// ---- 3. Canvas: drawing and mouse ------------------------------------------------------

float shader_pin_radius(float zoom) { return std::max(3.5f, 5.2f * zoom); }

// Screen position of socket row `row` on the left (input) or right (output) edge.
ImVec2 socket_pin(const NodeCanvas& canvas, const NodeLayoutItem& box, size_t row, bool output, float font_size) {
    const float x = box.position.x + (output ? box.size.x : 0.0f);
    // Rows start 40 graph units below the box top (26 + 14) and step font_size + 6; with a 14
    // font, row 2 sits at top + 80. Drawing and hit testing both use this, so pins and clicks line
    // up.
    const float y = box.position.y + 26.0f + 14.0f + static_cast<float>(row) * (font_size + 6.0f);
    return canvas.to_screen({x, y});
}

ImU32 socket_color(SocketKind kind) { return kind == SocketKind::Vec3 ? kColorSocket : kScalarSocket; }

// Linear search by node id; null when no box has that id.
const NodeLayoutItem* box_of(const std::vector<NodeLayoutItem>& boxes, int32_t id) {
    for (const NodeLayoutItem& box : boxes) {
        if (box.id == id) return &box;
    }
    return nullptr;
}

// Values outside 0..1 are clamped for display only; the node keeps them.
ImU32 channel_color(const glm::vec3& c) {
    return ImGui::ColorConvertFloat4ToU32(
        ImVec4(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f), 1.0f));
}

void draw_colour_strip(ImDrawList* draw_list, const ShaderNode& node, ImVec2 min, ImVec2 max, float z) {
    // The strip runs along the box bottom, inset 11 units each side, from 19 to 8 units above the
    // bottom edge, all scaled by zoom.
    const ImVec2 strip_min(min.x + 11.0f * z, max.y - 19.0f * z);
    const ImVec2 strip_max(max.x - 11.0f * z, max.y - 8.0f * z);
    const ImU32 left = channel_color(node.color_a);
    // A constant shows one flat colour; ramps and mixes show a gradient from color_a on the left
    // to color_b on the right, as the corners go top-left, top-right, bottom-right, bottom-left.
    if (node.type == ShaderNodeType::ColorConstant) {
        draw_list->AddRectFilled(strip_min, strip_max, left, 4.0f * z);
    } else {
        const ImU32 right = channel_color(node.color_b);
        draw_list->AddRectFilledMultiColor(strip_min, strip_max, left, right, right, left);
    }
    draw_list->AddRect(strip_min, strip_max, kStripOutline, 4.0f * z, 0, 1.0f);
}

bool shows_colour_strip(ShaderNodeType type) {
    return type == ShaderNodeType::ColorConstant || type == ShaderNodeType::ColorRamp ||
           type == ShaderNodeType::MixColor;
}

void draw_shader_graph(const AppShell& shell, const NodeCanvas& canvas, const std::vector<NodeLayoutItem>& boxes) {
    const ShaderGraph& graph = shell.shader_graph;
    ImDrawList* draw_list = canvas.draw_list;
    const float z = canvas.zoom;
    const NodeFonts fonts = node_fonts(shell.fonts);
    const float s = fonts.size;

    // Links are drawn before nodes, so boxes cover the wire ends.
    for (const nodes::ShaderLink& link : graph.links) {
        const NodeLayoutItem* from = box_of(boxes, link.from_node);
        const NodeLayoutItem* to = box_of(boxes, link.to_node);
        const ShaderNode* source = graph.find_node(link.from_node);
        if (from == nullptr || to == nullptr || source == nullptr) continue;
        const auto outputs = nodes::shader_node_outputs(source->type);
        // A from_socket past the source's outputs is drawn as a scalar link instead of indexing
        // out of range.
        const bool colour = link.from_socket < outputs.size() && outputs[link.from_socket].kind == SocketKind::Vec3;
        draw_node_link(draw_list, socket_pin(canvas, *from, link.from_socket, true, s),
                       socket_pin(canvas, *to, link.to_socket, false, s), z, colour ? kColorLink : kScalarLink);
    }
    if (shell.shader_link_drag) {
        if (const NodeLayoutItem* source = box_of(boxes, shell.shader_link_source_node)) {
            draw_dragged_link(draw_list,
                              socket_pin(canvas, *source, static_cast<size_t>(shell.shader_link_source_socket), true, s),
                              ImVec2(canvas.mouse.x, canvas.mouse.y), z);
        }
    }

    const float radius = shader_pin_radius(z);
    const float label_size = 0.9f * s * z;
    for (size_t i = 0; i < graph.nodes.size(); ++i) {
        const ShaderNode& node = graph.nodes[i];
        // boxes[i] matches graph.nodes[i] because shader_node_boxes builds them in node order.
        const NodeLayoutItem& box = boxes[i];
        const ImVec2 min = canvas.to_screen(box.position);
        const ImVec2 max(min.x + box.size.x * z, min.y + box.size.y * z);
        // Boxes that rect_visible rejects, with a 12 px margin, are skipped with their pins and
        // labels.
        if (!rect_visible(draw_list, min, max, 12.0f)) continue;
        draw_node_box(draw_list, min, max, z, shader_node_colors(node.type), node.id == shell.selected_shader_node,
                      node.name.c_str(), fonts);
        if (shows_colour_strip(node.type)) draw_colour_strip(draw_list, node, min, max, z);
        for (int side = 0; side < 2; ++side) {
            const bool output = side == 1;
            const auto sockets = output ? nodes::shader_node_outputs(node.type) : nodes::shader_node_inputs(node.type);
            for (size_t row = 0; row < sockets.size(); ++row) {
                const ImVec2 pin = socket_pin(canvas, box, row, output, s);
                draw_node_pin(draw_list, pin, radius, socket_color(sockets[row].kind), 1.3f, 12);
                const char* label = sockets[row].name;
                const float label_width = fonts.body->CalcTextSizeA(label_size, 1000.0f, 0.0f, label).x;
                // Input labels start 10 zoomed units right of the pin, output labels end 10 left
                // of it; the vertical offset of 0.45 font size roughly centres the text on the
                // pin.
                const float x = output ? pin.x - 10.0f * z - label_width : pin.x + 10.0f * z;
                draw_list->AddText(fonts.body, label_size, ImVec2(x, pin.y - 0.45f * s * z), kColorTextLight, label);
            }
        }
    }
}

// What a click does on one node, in the order the node checks: its input pins,
// its output pins, its box.
struct ShaderNodeHit {
    NodeHit kind = NodeHit::none;
    uint32_t socket = 0;
};

ShaderNodeHit shader_node_hit(const AppShell& shell, const NodeCanvas& canvas, const ShaderNode& node,
                              const NodeLayoutItem& box, bool left_click, bool right_click, float font_size) {
    // The hit reach is 7.5 px beyond the drawn pin radius, so pins stay easy to hit at low zoom.
    const float reach = shader_pin_radius(canvas.zoom) + 7.5f;
    const auto inputs = nodes::shader_node_inputs(node.type);
    for (size_t row = 0; row < inputs.size(); ++row) {
        const ImVec2 pin = socket_pin(canvas, box, row, false, font_size);
        if (!within_pin(canvas.mouse, {pin.x, pin.y}, reach)) continue;
        // An input pin takes a left click only during a link drag, to drop it, and any right
        // click, to disconnect; a plain left click falls through to the output and box checks.
        if ((left_click && shell.shader_link_drag) || right_click) return {NodeHit::input_pin, uint32_t(row)};
    }
    const auto outputs = nodes::shader_node_outputs(node.type);
    // Only left clicks reach output pins; they start a link drag.
    for (size_t row = 0; row < outputs.size() && left_click; ++row) {
        const ImVec2 pin = socket_pin(canvas, box, row, true, font_size);
        if (within_pin(canvas.mouse, {pin.x, pin.y}, reach)) return {NodeHit::output_pin, uint32_t(row)};
    }
    const glm::vec2 min = canvas.origin + canvas.pan + box.position * canvas.zoom;
    const glm::vec2 max = min + box.size * canvas.zoom;
    const bool inside = canvas.mouse.x >= min.x && canvas.mouse.x <= max.x && canvas.mouse.y >= min.y &&
                        canvas.mouse.y <= max.y;
    // An Alt left click is not taken by the box, and the canvas handler below also skips
    // deselecting on Alt, so such a click leaves the selection as it is.
    if (inside && left_click && !ImGui::GetIO().KeyAlt) return {NodeHit::box, 0};
    return {};
}

void handle_shader_canvas_mouse(AppShell& shell, const NodeCanvas& canvas, const std::vector<NodeLayoutItem>& boxes) {
    // Clicks count only while the canvas is hovered, so clicks in the toolbar or side panel never
    // reach nodes.
    const bool left_click = canvas.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const bool right_click = canvas.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    bool consumed = false;
    bool grabbed_now = false;
    if (left_click || right_click) {
        const float font_size = node_fonts(shell.fonts).size;
        std::vector<ShaderNodeHit> hits;
        std::vector<NodeHit> kinds;
        // Every node is tested; hits and kinds stay indexed like boxes and graph.nodes.
        for (size_t i = 0; i < boxes.size(); ++i) {
            hits.push_back(shader_node_hit(shell, canvas, shell.shader_graph.nodes[i], boxes[i], left_click,
                                           right_click, font_size));
            kinds.push_back(hits.back().kind);
        }
        // The first node in node order consumes the click.
        const int32_t taker = node_taking_click(kinds, ClickPriority::first_wins);
        if (taker >= 0) {
            consumed = true;
            const int32_t id = boxes[taker].id;
            const ShaderNodeHit hit = hits[taker];
            switch (hit.kind) {
            case NodeHit::input_pin:
                // A left click gets here only during a link drag, so it drops the link; a right
                // click disconnects that input.
                if (left_click) {
                    drop_shader_link(shell, id, hit.socket);
                } else {
                    disconnect_shader_input(shell, id, hit.socket);
                }
                break;
            case NodeHit::output_pin:
                // Starting from an output replaces any link drag already in progress.
                shell.shader_link_drag = true;
                shell.shader_link_source_node = id;
                shell.shader_link_source_socket = static_cast<int32_t>(hit.socket);
                break;
            case NodeHit::box:
                shell.selected_shader_node = id;
                shell.dragged_shader_node = id;
                grabbed_now = true;
                break;
            case NodeHit::none: break;
            }
        }
    }
    // A right click on the canvas ends a link drag, also after it removed a link.
    if (right_click) shell.shader_link_drag = false;

    // The id is looked up each frame because the node may have been removed, for example from the
    // inspector, since it was grabbed.
    ShaderNode* dragged = shell.dragged_shader_node >= 0 ? shell.shader_graph.find_node(shell.dragged_shader_node)
                                                         : nullptr;
    if (dragged != nullptr) {
        const glm::vec2 motion = grabbed_node_motion(grabbed_now, canvas.zoom);
        if (motion != glm::vec2(0.0f)) {
            dragged->editor_pos += motion;
            // The graph is laid out again only on frames where the dragged node actually moved.
            relayout_shader_graph(shell.shader_graph, dragged->id, shell.fonts);
        }
    }
    // The drag ends once the button is up or the node is gone.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) || dragged == nullptr) shell.dragged_shader_node = -1;

    // A left click on empty canvas cancels the link drag and clears the selection, which also
    // closes the side panel unless Show GLSL is on.
    if (left_click && !consumed && !ImGui::GetIO().KeyAlt) {
        shell.shader_link_drag = false;
        shell.selected_shader_node = -1;
    }
}

}  // namespace

void AppShell::draw_shader_graph_editor() {
    // Only the shader canvas is drawn in this tab, so the simulation canvas's hover flag is reset.
    sim_canvas_hovered = false;
    CanvasView& view = shader_canvas;
    draw_shader_toolbar(*this, view);
    draw_shader_add_popup(*this);
    draw_shader_status(*this);

    const float s = ui_style.ui_scale;
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // A selected id whose node was removed counts as no selection, so the panel doesn't open
    // empty.
    const bool selected = selected_shader_node >= 0 && shader_graph.find_node(selected_shader_node) != nullptr;
    const float panel = node_side_panel_width(available.x, s, selected || show_glsl);
    // The gap exists only when the panel does.
    const float gap = panel > 0.0f ? 8.0f : 0.0f;

    ImGui::PushStyleColor(ImGuiCol_ChildBg, kColorPanelDark);
    // The canvas keeps at least 180 px even when the panel would squeeze it.
    ImGui::BeginChild("ShaderNodeCanvasArea", ImVec2(std::max(180.0f, available.x - panel - gap), available.y), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    // Boxes are rebuilt after the toolbar and pop-up, so a node added this frame is included; the
    // same list feeds the canvas, drawing and mouse handling.
    const std::vector<NodeLayoutItem> boxes = shader_node_boxes(shader_graph, fonts);
    const NodeCanvas canvas = run_node_canvas("ShaderCanvasBG", view, boxes, frame_counter, s, pinch_zoom);
    shader_canvas_hovered = canvas.hovered;
    if (canvas.hovered) node_graph_hovered = true;
    draw_shader_graph(*this, canvas, boxes);
    // Drawing happens before mouse handling, so a click's effect shows on the next frame.
    handle_shader_canvas_mouse(*this, canvas, boxes);
    ImGui::EndChild();

    if (panel > 0.0f) {
        ImGui::SameLine(0.0f, gap);
        ImGui::BeginChild("ShaderNodeInspector", ImVec2(panel, available.y), true);
        draw_shader_node_inspector();
        ImGui::EndChild();
    }
}

// ---- 4. Side panel ---------------------------------------------------------------------

namespace {

// The combo writes the chosen index into node.op, so entries map to op values 0 to 5 by position.
constexpr const char* kMathOperations[] = {"Add", "Multiply", "Smoothstep", "Step", "Power", "Subtract"};

// The rows of one node type; true when a value changed.
bool draw_shader_node_rows(ShaderNode& node) {
    // changed is combined with |=, which does not short-circuit, so every widget is still drawn
    // after one reports a change.
    bool changed = false;
    switch (node.type) {
    case ShaderNodeType::SurfaceInputs: ImGui::TextWrapped("Built-in fluid surface attributes."); break;
    case ShaderNodeType::ColorConstant: changed |= prop_color("Color", &node.color_a.x); break;
    case ShaderNodeType::ValueConstant:
        changed |= prop_drag_float("Value", &node.value_a, 0.02f, -10.0f, 10.0f, "%.3f");
        break;
    case ShaderNodeType::ColorRamp:
        changed |= prop_color("Low Color", &node.color_a.x);
        changed |= prop_color("High Color", &node.color_b.x);
        changed |= prop_slider_float("Stop Low", &node.value_a, 0.0f, 0.95f, "%.2f");
        changed |= prop_slider_float("Stop High", &node.value_b, 0.05f, 1.0f, "%.2f");
        // For a ramp, op holds a band count from 0 to 6 rather than an operation.
        changed |= prop_slider_int("Stepped Bands", &node.op, 0, 6, "%d");
        break;
    case ShaderNodeType::VoronoiFoam: changed |= prop_slider_float("Scale", &node.value_a, 0.5f, 10.0f, "%.2f"); break;
    case ShaderNodeType::Math:
        changed |= prop_combo("Operation", &node.op, kMathOperations, IM_ARRAYSIZE(kMathOperations));
        changed |= prop_drag_float("Default A", &node.value_a, 0.02f, 0.0f, 5.0f, "%.2f");
        changed |= prop_drag_float("Default B", &node.value_b, 0.02f, 0.0f, 5.0f, "%.2f");
        break;
    case ShaderNodeType::MixColor:
        changed |= prop_slider_float("Default Factor", &node.value_a, 0.0f, 1.0f, "%.2f");
        changed |= prop_color("Default A", &node.color_a.x);
        changed |= prop_color("Default B", &node.color_b.x);
        break;
    case ShaderNodeType::FlowAdvectNormal:
        changed |= prop_slider_float("Strength", &node.value_a, 0.0f, 1.5f, "%.2f");
        changed |= prop_slider_float("Scale", &node.value_b, 0.5f, 10.0f, "%.2f");
        break;
    case ShaderNodeType::WaterMaterialOutput:
        changed |= prop_slider_float("Roughness", &node.value_a, 0.02f, 1.0f, "%.2f");
        break;
    }
    return changed;
}

}  // namespace

void AppShell::draw_shader_node_inspector() {
    // Show GLSL takes over the panel, so no node rows are drawn while it is on.
    if (show_glsl) {
        if (fonts.bold != nullptr) ImGui::PushFont(fonts.bold);
        ImGui::TextWrapped("Generated GLSL (Water Mesh)");
        if (fonts.bold != nullptr) ImGui::PopFont();
        ImGui::Separator();
        // The GLSL is regenerated only when the cache is empty or the graph was marked stale, not
        // every frame.
        if (shader_compile.mesh_glsl.empty() || shader_compile.graph_stale) {
            shader_compile.mesh_glsl = shader_graph.generate_mesh_glsl();
            shader_compile.graph_stale = false;
        }
        ImGui::BeginChild("GlslScroll", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
        if (fonts.mono != nullptr) ImGui::PushFont(fonts.mono);
        // Passing the end pointer lets TextUnformatted print the whole text without a format
        // buffer.
        ImGui::TextUnformatted(shader_compile.mesh_glsl.c_str(), shader_compile.mesh_glsl.c_str() + shader_compile.mesh_glsl.size());
        if (fonts.mono != nullptr) ImGui::PopFont();
        ImGui::EndChild();
        return;
    }
    ShaderNode* node = shader_graph.find_node(selected_shader_node);
    // Nothing is drawn when no node is found for the selection.
    if (node == nullptr) return;
    if (fonts.bold != nullptr) ImGui::PushFont(fonts.bold);
    ImGui::TextWrapped("%s", node->name.c_str());
    if (fonts.bold != nullptr) ImGui::PopFont();
    ImGui::Separator();
    const bool changed = draw_shader_node_rows(*node);
    bool deleted = false;
    // The material output node gets no delete button.
    if (node->type != ShaderNodeType::WaterMaterialOutput) {
        ImGui::Spacing();
        if (wide_button("Delete Node (X)", false)) {
            // `node` dies here: nothing below may read it.
            shader_graph.remove_node(selected_shader_node);
            // Every shell id that names the deleted node is cleared, so later frames don't look it
            // up.
            if (dragged_shader_node == selected_shader_node) dragged_shader_node = -1;
            if (shader_link_drag && shader_link_source_node == selected_shader_node) shader_link_drag = false;
            selected_shader_node = -1;
            deleted = true;
        }
    }
    // Runs once after both the rows and the delete, so a frame that did both still notes a single
    // edit.
    if (changed || deleted) note_shader_inspector_edit(*this);
}

}  // namespace qh::ui
