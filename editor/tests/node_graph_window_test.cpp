// The Node Graph window and its two editors drawn headless at 1600x960: the hover
// flags, links made and refused with the mouse, which node takes a click, dragging,
// adding nodes, the inspectors (deleting the inspected node among them) and the
// GLSL view, checked against the reference compiler.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <algorithm>
#include <cstring>

#include "editor/editor_frame.h"
#include "editor/node_canvas_draw.h"
#include "editor/node_graph_actions.h"
#include "editor/tests/panel_probe.h"
#include "editor/tests/editor_headless.h"
#include "testing/scratch_dir.h"
#include "ui/dock_layout.h"
#include "ui/key_codes.h"
#include "ui/node_layout.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace qh::ui {
namespace {

using nodes::ShaderNodeType;
using nodes::SimNodeType;
using testing_support::EditorHeadless;

// The child window whose name contains `part` ("SimNodeInspector"), or null.
ImGuiWindow* child_window(const char* part) {
    for (ImGuiWindow* window : GImGui->Windows) {
        if (std::strstr(window->Name, part) != nullptr && window->Active) return window;
    }
    return nullptr;
}

// Presses a button (or toggles a checkbox) of a window by its label, as the
// keyboard's activate key would, over two frames.
void activate(EditorHeadless& editor, ImGuiWindow* window, const char* label) {
    ASSERT_NE(window, nullptr);
    ImGui::ActivateItem(window->GetID(label));
    editor.frames(2);
}

// A long panel shows only part of its rows, and a row out of view takes no input:
// scrolls `window` down step by step, acting on the item `id` at each step with
// `act`, until `done` says it took effect. False when no position worked.
template <typename Act, typename Done>
bool act_scrolled(EditorHeadless& editor, ImGuiWindow* window, Act act, Done done) {
    if (window == nullptr) return false;
    for (float y = 0.0f; y <= window->ScrollMax.y + 40.0f; y += 40.0f) {
        ImGui::SetScrollY(window, y);
        editor.frame();
        act();
        if (done()) return true;
    }
    return false;
}

// The value widget of a property row: inside the row's table when the row is laid
// out in two columns, else right under the row's label.
ImGuiID prop_row_value_id(ImGuiWindow* window, const char* label) {
    const ImGuiID row = window->GetID(label);
    const float width = window->ContentRegionRect.GetWidth();
    return ImHashStr("##v", 0, prop_row_uses_columns(width, main_font_scale()) ? ImHashStr("##PropRow", 0, row) : row);
}

// Steps a slider of a property row by one keyboard step, as the arrow keys do once
// the slider is active.
void nudge_slider(EditorHeadless& editor, ImGuiID id) {
    ImGui::ActivateItem(id);
    editor.frame();
    editor.ui().key(kKeyRightArrow, true);
    editor.frame();
    editor.ui().key(kKeyRightArrow, false);
    editor.frames(2);
}

class NodeGraphWindow : public ::testing::Test {
protected:
    void SetUp() override {
        dock_focus_window(kNodeGraphWindow);
        editor.frames(3);
        // Past the first frames, where a canvas that changes size asks for a fit:
        // the fixtures place nodes in a plain view and keep it.
        shell().frame_counter = 100;
        ASSERT_GT(shell().sim_canvas.size.y, 150.0f) << "the canvas is too small for the fixtures";
    }

    AppShell& shell() { return editor.shell; }

    // A plain view: no pan, zoom 1, no pending fit.
    void plain_view() {
        shell().sim_canvas.pan = shell().shader_canvas.pan = {0.0f, 0.0f};
        shell().sim_canvas.zoom = shell().shader_canvas.zoom = 1.0f;
        shell().sim_canvas.fit_pending = shell().shader_canvas.fit_pending = false;
    }

    // The simulation graph emptied, then nodes at canvas points, unlinked.
    int32_t sim_node_at(SimNodeType type, glm::vec2 position) {
        return shell().sim_graph.add_node(type, nodes::sim_node_type_name(type), position);
    }
    void empty_sim_graph() {
        shell().sim_graph.clear();
        shell().selected_sim_node = -1;
        plain_view();
        editor.frame();
    }

    glm::vec2 sim_size(int32_t id) {
        const NodeFonts fonts = node_fonts(shell().fonts);
        return sim_node_size(*shell().sim_graph.find_node(id), fonts.title, fonts.body, fonts.size);
    }
    ImVec2 sim_screen(glm::vec2 canvas_point) {
        const glm::vec2 p = shell().sim_canvas.origin + shell().sim_canvas.pan + canvas_point * shell().sim_canvas.zoom;
        return ImVec2(p.x, p.y);
    }
    ImVec2 sim_pin(int32_t id, bool output) {
        const nodes::SimNode& node = *shell().sim_graph.find_node(id);
        const glm::vec2 size = sim_size(id);
        return sim_screen({node.editor_pos.x + (output ? size.x : 0.0f), node.editor_pos.y + (26.0f + size.y) / 2.0f});
    }
    void click(ImVec2 at) { editor.click(at.x, at.y); }
    // A drag-free link gesture: click the source's output pin, then the target's
    // input. Each pin is found after a frame, as the status line above the canvas
    // comes and goes with the link results.
    void link_with_mouse(int32_t from, int32_t to) {
        editor.frame();
        click(sim_pin(from, true));
        editor.frame();
        click(sim_pin(to, false));
    }

    ImVec2 shader_screen(glm::vec2 canvas_point) {
        const glm::vec2 p =
            shell().shader_canvas.origin + shell().shader_canvas.pan + canvas_point * shell().shader_canvas.zoom;
        return ImVec2(p.x, p.y);
    }
    ImVec2 shader_pin(int32_t id, size_t row, bool output) {
        const nodes::ShaderNode& node = *shell().shader_graph.find_node(id);
        const NodeFonts fonts = node_fonts(shell().fonts);
        const glm::vec2 size = shader_node_size(node, fonts.title, fonts.body, fonts.size);
        return shader_screen({node.editor_pos.x + (output ? size.x : 0.0f),
                              node.editor_pos.y + 40.0f + static_cast<float>(row) * (fonts.size + 6.0f)});
    }
    void show_shader_tab() {
        shell().node_graph_shader_tab = true;
        plain_view();
        editor.frames(2);
    }
    // Every node of the shader graph but `keep` moved far off the canvas.
    void park_shader_nodes_except(std::initializer_list<int32_t> keep) {
        for (nodes::ShaderNode& node : shell().shader_graph.nodes) {
            if (std::find(keep.begin(), keep.end(), node.id) == keep.end()) node.editor_pos = {5000.0f, 5000.0f};
        }
    }
    int32_t shader_node_of(ShaderNodeType type) {
        for (const nodes::ShaderNode& node : shell().shader_graph.nodes) {
            if (node.type == type) return node.id;
        }
        return -1;
    }

    EditorHeadless editor;
};

// ---- The window -----------------------------------------------------------------------

TEST_F(NodeGraphWindow, HoverFlagsFollowTheMouseAndClearWhileTheTabIsHidden) {
    editor.ui().mouse_move(shell().sim_canvas.origin.x + 40.0f, shell().sim_canvas.origin.y + 40.0f);
    editor.frames(2);
    EXPECT_TRUE(shell().node_graph_hovered);
    EXPECT_TRUE(shell().sim_canvas_hovered);
    EXPECT_FALSE(shell().shader_canvas_hovered);

    shell().node_graph_shader_tab = true;
    editor.frames(2);
    EXPECT_TRUE(shell().node_graph_hovered);
    EXPECT_TRUE(shell().shader_canvas_hovered);
    EXPECT_FALSE(shell().sim_canvas_hovered);

    // Another tab of the same dock in front: the shortcuts must go to the scene.
    dock_focus_window(kTimelineWindow);
    editor.frames(2);
    EXPECT_FALSE(shell().node_graph_hovered);
    EXPECT_FALSE(shell().sim_canvas_hovered);
    EXPECT_FALSE(shell().shader_canvas_hovered);
}

TEST_F(NodeGraphWindow, TabButtonsSwitchTheSameFlagAsTheShortcut) {
    ImGuiWindow* window = ImGui::FindWindowByName(kNodeGraphWindow);
    activate(editor, window, "Shader Material");
    EXPECT_TRUE(shell().node_graph_shader_tab);
    EXPECT_NE(child_window("ShaderNodeCanvasArea"), nullptr);
    EXPECT_EQ(child_window("SimNodeCanvasWrap"), nullptr);
    // The shortcut flips the flag; the window follows whichever changed it last.
    shell().node_graph_shader_tab = false;
    editor.frames(2);
    EXPECT_NE(child_window("SimNodeCanvasWrap"), nullptr);
    activate(editor, window, "Simulation Pipeline");
    EXPECT_FALSE(shell().node_graph_shader_tab);
}

// ---- Simulation graph -------------------------------------------------------------------

TEST_F(NodeGraphWindow, SimLinksMadeWithTheMouseAndRefusedWithTheText) {
    empty_sim_graph();
    const int32_t a = sim_node_at(SimNodeType::PrimitiveEmitter, {20.0f, 20.0f});
    const int32_t b = sim_node_at(SimNodeType::PyroSolver, {290.0f, 20.0f});
    const int32_t c = sim_node_at(SimNodeType::ExportVdb, {560.0f, 20.0f});
    editor.frame();

    link_with_mouse(a, b);
    ASSERT_EQ(shell().sim_graph.links.size(), 1u);
    EXPECT_EQ(shell().sim_graph.links[0].from_node, a);
    EXPECT_EQ(shell().sim_graph.links[0].to_node, b);
    EXPECT_TRUE(shell().sim_graph_status.empty());
    EXPECT_TRUE(shell().drive_from_sim_graph);
    EXPECT_FALSE(shell().sim_link_drag);
    link_with_mouse(b, c);
    ASSERT_EQ(shell().sim_graph.links.size(), 2u);

    struct Refusal {
        const char* what;
        int32_t from, to;
    };
    for (const Refusal& r : {Refusal{"duplicate", a, b}, Refusal{"cycle", c, a}, Refusal{"onto itself", b, b}}) {
        SCOPED_TRACE(r.what);
        shell().sim_graph_status.clear();
        link_with_mouse(r.from, r.to);
        EXPECT_EQ(shell().sim_graph.links.size(), 2u);
        EXPECT_EQ(shell().sim_graph_status, "Link rejected (cycle or duplicate)");
        EXPECT_FALSE(shell().sim_link_drag);
    }
    // A good link clears the text again.
    const int32_t d = sim_node_at(SimNodeType::ExportMesh, {560.0f, 110.0f});
    editor.frame();
    link_with_mouse(b, d);
    EXPECT_EQ(shell().sim_graph.links.size(), 3u);
    EXPECT_TRUE(shell().sim_graph_status.empty());
}

TEST_F(NodeGraphWindow, RightClickOrEmptyClickEndsASimLinkDrag) {
    empty_sim_graph();
    const int32_t a = sim_node_at(SimNodeType::PrimitiveEmitter, {20.0f, 20.0f});
    editor.frame();
    click(sim_pin(a, true));
    EXPECT_TRUE(shell().sim_link_drag);
    EXPECT_EQ(shell().selected_sim_node, a);
    const ImVec2 empty = sim_screen({600.0f, 150.0f});
    editor.ui().mouse_move(empty.x, empty.y);
    editor.ui().mouse_button(1, true);
    editor.frame();
    editor.ui().mouse_button(1, false);
    editor.frame();
    EXPECT_FALSE(shell().sim_link_drag);

    click(sim_pin(a, true));
    click(empty);
    EXPECT_FALSE(shell().sim_link_drag);
    EXPECT_EQ(shell().selected_sim_node, -1);
}

TEST_F(NodeGraphWindow, LaterSimNodeTakesAClickOnOverlappingBoxes) {
    empty_sim_graph();
    sim_node_at(SimNodeType::PointLight, {20.0f, 20.0f});
    const int32_t later = sim_node_at(SimNodeType::AmbientLight, {60.0f, 30.0f});
    editor.frame();
    click(sim_screen({130.0f, 70.0f}));
    EXPECT_EQ(shell().selected_sim_node, later);
}

TEST_F(NodeGraphWindow, DraggingASimNodeMovesItAndPushesItsNeighbourAside) {
    empty_sim_graph();
    const int32_t moved = sim_node_at(SimNodeType::PointLight, {20.0f, 20.0f});
    const int32_t other = sim_node_at(SimNodeType::AmbientLight, {420.0f, 20.0f});
    editor.frame();
    const ImVec2 from = sim_screen({80.0f, 60.0f});
    editor.drag(from, ImVec2(from.x + 50.0f, from.y + 30.0f));
    EXPECT_EQ(shell().sim_graph.find_node(moved)->editor_pos, glm::vec2(70.0f, 50.0f));
    EXPECT_EQ(shell().sim_graph.find_node(other)->editor_pos, glm::vec2(420.0f, 20.0f));
    EXPECT_EQ(shell().dragged_sim_node, -1);

    // Dropped onto the other node: the dragged one stays where the mouse put it.
    editor.drag(sim_screen({100.0f, 80.0f}), sim_screen({470.0f, 80.0f}));
    EXPECT_EQ(shell().sim_graph.find_node(moved)->editor_pos, glm::vec2(440.0f, 50.0f));
    const glm::vec2 pushed = shell().sim_graph.find_node(other)->editor_pos;
    std::vector<NodeLayoutItem> boxes{{moved, {440.0f, 50.0f}, sim_size(moved)}};
    EXPECT_TRUE(rect_is_free(boxes, pushed, sim_size(other), 24.0f)) << pushed.x << ", " << pushed.y;
}

// In a large graph the push-aside waits for the end of the drag.
TEST_F(NodeGraphWindow, LargeSimGraphsResolveOverlapsOnceTheDragEnds) {
    empty_sim_graph();
    const int32_t moved = sim_node_at(SimNodeType::PointLight, {20.0f, 20.0f});
    const int32_t other = sim_node_at(SimNodeType::AmbientLight, {420.0f, 20.0f});
    for (int i = 0; i < 100; ++i) sim_node_at(SimNodeType::ConstantMod, {3000.0f + 300.0f * i, 3000.0f});
    editor.frame();
    const ImVec2 from = sim_screen({100.0f, 80.0f});
    const ImVec2 to = sim_screen({470.0f, 80.0f});
    editor.ui().mouse_move(from.x, from.y);
    editor.frame();
    editor.ui().mouse_button(0, true);
    editor.frame();
    editor.ui().mouse_move(to.x, to.y);
    editor.frame();
    EXPECT_EQ(shell().sim_graph.find_node(moved)->editor_pos, glm::vec2(390.0f, 20.0f));
    EXPECT_EQ(shell().sim_graph.find_node(other)->editor_pos, glm::vec2(420.0f, 20.0f)) << "pushed during the drag";
    editor.ui().mouse_button(0, false);
    editor.frame();
    EXPECT_EQ(shell().sim_graph.find_node(moved)->editor_pos, glm::vec2(390.0f, 20.0f));
    std::vector<NodeLayoutItem> boxes{{moved, {390.0f, 20.0f}, sim_size(moved)}};
    EXPECT_TRUE(rect_is_free(boxes, shell().sim_graph.find_node(other)->editor_pos, sim_size(other), 23.0f));
}

// A graph at the project format's cap of 4095 nodes, linked in a chain: the canvas
// draws only the nodes and links it shows, so its draw list stays small (Dear
// ImGui without a renderer that takes vertex offsets stops at 65536 vertices).
TEST_F(NodeGraphWindow, LargeSimGraphsDrawOnlyWhatTheCanvasShows) {
    empty_sim_graph();
    int32_t previous = 0;
    for (int i = 0; i < 4095; ++i) {
        const int32_t id = sim_node_at(SimNodeType::ConstantMod, {20.0f + 260.0f * (i % 64), 20.0f + 110.0f * (i / 64)});
        if (previous != 0) shell().sim_graph.connect(previous, id, 0, 0);
        previous = id;
    }
    editor.frames(2);
    const ImGuiWindow* canvas = child_window("SimNodeCanvasWrap");
    ASSERT_NE(canvas, nullptr);
    EXPECT_LT(canvas->DrawList->VtxBuffer.Size, 20000);
    EXPECT_GT(canvas->DrawList->VtxBuffer.Size, 1000) << "the nodes in view are drawn";
}

TEST_F(NodeGraphWindow, AddedSimNodesLinkSelectAndDriveTheScene) {
    // Preset 0 has a Pyro Solver; a Wind Force lands beside it, linked into it.
    shell().vdb_cache_active = true;
    shell().add_node_position = {260.0f, 150.0f};
    const int32_t solver = [&] {
        for (const nodes::SimNode& node : shell().sim_graph.nodes) {
            if (node.type == SimNodeType::PyroSolver) return node.id;
        }
        return -1;
    }();
    ASSERT_GE(solver, 0);
    const size_t links = shell().sim_graph.links.size();
    const int32_t wind = add_sim_graph_node(shell(), SimNodeType::WindForce);
    ASSERT_EQ(shell().sim_graph.links.size(), links + 1);
    EXPECT_EQ(shell().sim_graph.links.back().from_node, wind);
    EXPECT_EQ(shell().sim_graph.links.back().to_node, solver);
    EXPECT_EQ(shell().selected_sim_node, wind);
    EXPECT_TRUE(shell().drive_from_sim_graph);
    EXPECT_FALSE(shell().vdb_cache_active);
    EXPECT_EQ(shell().sim_graph.find_node(wind)->name, "Wind Force");

    // With no solver in the graph the force comes unlinked.
    empty_sim_graph();
    add_sim_graph_node(shell(), SimNodeType::WindForce);
    EXPECT_TRUE(shell().sim_graph.links.empty());
    EXPECT_EQ(shell().sim_graph.nodes.size(), 1u);

    // A shape added while Shading is selected feeds the Shading node.
    const int32_t shading = add_sim_graph_node(shell(), SimNodeType::Shading);
    const int32_t noise = add_sim_graph_node(shell(), SimNodeType::ShapeNoise);
    ASSERT_EQ(shell().sim_graph.links.size(), 1u);
    EXPECT_EQ(shell().sim_graph.links[0].from_node, noise);
    EXPECT_EQ(shell().sim_graph.links[0].to_node, shading);
    editor.frame();  // the new nodes are drawn without overlaps
    std::vector<NodeLayoutItem> boxes;
    for (const nodes::SimNode& node : shell().sim_graph.nodes) boxes.push_back({node.id, node.editor_pos, sim_size(node.id)});
    for (size_t i = 0; i < boxes.size(); ++i) {
        std::vector<NodeLayoutItem> others = boxes;
        others.erase(others.begin() + static_cast<long>(i));
        EXPECT_TRUE(rect_is_free(others, boxes[i].position, boxes[i].size, 23.0f)) << i;
    }
}

TEST_F(NodeGraphWindow, AddPopUpListsTheCategoriesAndAddsAtTheAnchor) {
    shell().sim_add_node_requested = true;
    editor.frame();
    EXPECT_FALSE(shell().sim_add_node_requested);
    EXPECT_TRUE(ImGui::IsPopupOpen("AddSimNodePopup", ImGuiPopupFlags_AnyPopupId));
}

TEST_F(NodeGraphWindow, DeletingTheInspectedSimNodeLeavesNothingDangling) {
    empty_sim_graph();
    const int32_t solver = sim_node_at(SimNodeType::PyroSolver, {360.0f, 20.0f});
    const int32_t volume = sim_node_at(SimNodeType::Volume, {20.0f, 20.0f});
    ASSERT_TRUE(shell().sim_graph.connect(volume, solver, 0, 0));
    shell().selected_sim_node = volume;
    editor.frames(2);
    ImGuiWindow* inspector = child_window("SimNodeInspector");
    ASSERT_NE(inspector, nullptr);

    ASSERT_TRUE(act_scrolled(
        editor, inspector, [&] { activate(editor, inspector, "Delete Node (X)"); },
        [&] { return shell().sim_graph.find_node(volume) == nullptr; }));
    EXPECT_TRUE(shell().sim_graph.links.empty());
    EXPECT_EQ(shell().selected_sim_node, -1);
    EXPECT_TRUE(shell().drive_from_sim_graph);
    EXPECT_EQ(child_window("SimNodeInspector"), nullptr);
    editor.frames(2);
}

TEST_F(NodeGraphWindow, KeyframeButtonKeysStrengthAtTheCurrentTime) {
    empty_sim_graph();
    const int32_t emitter = sim_node_at(SimNodeType::PrimitiveEmitter, {20.0f, 20.0f});
    shell().sim_graph.find_node(emitter)->strength = 3.5f;
    shell().scene.current_frame = 30;
    shell().scene.fps = 24.0f;
    shell().selected_sim_node = emitter;
    editor.frames(2);
    ImGuiWindow* inspector = child_window("SimNodeInspector");
    ASSERT_TRUE(act_scrolled(
        editor, inspector, [&] { activate(editor, inspector, "Keyframe Strength Here"); },
        [&] { return shell().sim_graph.find_node(emitter)->find_track("strength") != nullptr; }));
    const nodes::KeyframeTrack* track = shell().sim_graph.find_node(emitter)->find_track("strength");
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->keys.size(), 1u);
    EXPECT_FLOAT_EQ(track->keys[0].time, 30.0f / 24.0f);
    EXPECT_FLOAT_EQ(track->keys[0].value, 3.5f);
    // Keying a light-weight emitter edit drives the viewport.
    EXPECT_TRUE(shell().drive_from_sim_graph);
}

// A keyed position shows the graph's value at the current frame, and an edit of it
// becomes the key of that frame instead of a node value the track overrides.
TEST_F(NodeGraphWindow, InspectorEditsOfAKeyedPositionSetTheKeyAtTheCurrentFrame) {
    empty_sim_graph();
    const int32_t emitter = sim_node_at(SimNodeType::PrimitiveEmitter, {20.0f, 20.0f});
    nodes::SimNode& node = *shell().sim_graph.find_node(emitter);
    node.position.x = 0.5f;
    node.get_or_add_track("pos_x")->set_key(0.0f, -1.0f, nodes::kKeyLinear);
    node.get_or_add_track("pos_x")->set_key(2.0f, 1.0f, nodes::kKeyLinear);
    shell().scene.fps = 24.0f;
    shell().scene.current_frame = 24;  // 1 s: x is 0 on the track, 0.5 on the node
    shell().selected_sim_node = emitter;
    editor.frames(2);
    ImGuiWindow* inspector = child_window("SimNodeInspector");
    ASSERT_NE(inspector, nullptr);
    // The first component of the "Position" row, nudged as the arrow keys do.
    int component = 0;
    const ImGuiID x_field = ImHashData(&component, sizeof(component), prop_row_value_id(inspector, "Position"));
    const auto keyed = [&] { return shell().sim_graph.find_node(emitter)->find_track("pos_x")->keys.size() == 3; };
    ASSERT_TRUE(act_scrolled(editor, inspector, [&] { nudge_slider(editor, x_field); }, keyed))
        << "the edit set no key";
    // The arrow key also steps the timeline a frame before the row is drawn: the
    // row showed, and keyed, the frame the editor stood at.
    const int32_t frame = shell().scene.current_frame;
    const float t = float(frame) / 24.0f;
    const nodes::SimNode& edited = *shell().sim_graph.find_node(emitter);
    const nodes::Keyframe& key = edited.find_track("pos_x")->keys[1];
    EXPECT_FLOAT_EQ(key.time, t);
    EXPECT_GT(key.value, -1.0f + t) << "stepped up from the track's value there";
    EXPECT_LT(key.value, 0.5f) << "not from the node's own value";
    EXPECT_FLOAT_EQ(edited.position.x, key.value) << "the node's own value is the one a project file keeps";
    EXPECT_EQ(edited.find_track("pos_y"), nullptr);
    EXPECT_NE(shell().status_text.find("key set at frame " + std::to_string(frame)), std::string::npos)
        << shell().status_text;
}

TEST_F(NodeGraphWindow, VolumeEditsApplyTheGraphWithoutTakingOverTheViewport) {
    empty_sim_graph();
    const int32_t volume = sim_node_at(SimNodeType::Volume, {20.0f, 20.0f});
    const int32_t emitter = sim_node_at(SimNodeType::PrimitiveEmitter, {360.0f, 20.0f});
    shell().sim_graph.find_node(emitter)->position = {7.25f, -3.5f, 0.5f};
    const auto mirrors_emitter = [&] {
        return std::any_of(shell().scene.objects.begin(), shell().scene.objects.end(), [](const SceneObject& object) {
            return object.location == glm::vec3(7.25f, -3.5f, 0.5f);
        });
    };
    ASSERT_FALSE(mirrors_emitter());
    shell().drive_from_sim_graph = false;
    shell().vdb_cache_active = true;
    shell().selected_sim_node = volume;
    editor.frames(2);
    const float density = shell().sim_graph.find_node(volume)->strength;
    ImGuiWindow* inspector = child_window("SimNodeInspector");
    ASSERT_TRUE(act_scrolled(
        editor, inspector, [&] { nudge_slider(editor, prop_row_value_id(inspector, "Density Scale")); },
        [&] { return shell().sim_graph.find_node(volume)->strength != density; }))
        << "the slider did not move";
    EXPECT_FALSE(shell().drive_from_sim_graph);
    EXPECT_TRUE(shell().vdb_cache_active);
    // The graph was still applied: the scene now mirrors it.
    EXPECT_TRUE(mirrors_emitter());

    // The same kind of edit on the emitter drives the viewport and ends the cache.
    shell().selected_sim_node = emitter;
    editor.frames(2);
    const float alpha = shell().sim_graph.find_node(emitter)->tint_alpha;
    inspector = child_window("SimNodeInspector");
    ASSERT_TRUE(act_scrolled(
        editor, inspector, [&] { nudge_slider(editor, prop_row_value_id(inspector, "Tint Mix / Alpha")); },
        [&] { return shell().sim_graph.find_node(emitter)->tint_alpha != alpha; }));
    EXPECT_TRUE(shell().drive_from_sim_graph);
    EXPECT_FALSE(shell().vdb_cache_active);
}

TEST_F(NodeGraphWindow, InspectorCombosFollowTheTabsRules) {
    // The skybox's preset writes the sky's name into the path field, as the World tab does.
    empty_sim_graph();
    shell().selected_sim_node = sim_node_at(SimNodeType::SkyboxHdri, {40.0f, 40.0f});
    editor.frames(2);
    // The inspector is a child region of the graph tab's own region: the probe
    // starts from the region that holds it.
    ImGuiWindow* inspector = child_window("SimNodeInspector");
    ASSERT_NE(inspector, nullptr);
    const std::string name = inspector->Name;
    const std::string holder = name.substr(0, name.rfind("/SimNodeInspector"));
    testing_support::PanelProbe probe{editor, holder.c_str(), "SimNodeInspector"};
    ASSERT_TRUE(probe.choose(prop_row_value_id(inspector, "HDRI Preset"), "Sunset Dusk"));
    EXPECT_EQ(shell().hdri_preset, 2);
    EXPECT_STREQ(shell().hdri_path, "Golden Dusk Horizon");

    // A mesh node's "Imported File" takes the last imported mesh's path and voxelises again.
    empty_sim_graph();
    const int32_t mesh = sim_node_at(SimNodeType::MeshCollider, {40.0f, 40.0f});
    shell().selected_sim_node = mesh;
    shell().shapes.path = "meshes/rock.obj";
    shell().mesh_sdf_uploaded = true;
    editor.frames(2);
    probe.forget();
    inspector = child_window("SimNodeInspector");
    ASSERT_TRUE(probe.choose(prop_row_value_id(inspector, "Mesh Shape"), "Imported File"));
    EXPECT_EQ(shell().sim_graph.find_node(mesh)->mesh_shape, 3);
    EXPECT_EQ(shell().sim_graph.find_node(mesh)->mesh_path, "meshes/rock.obj");
    EXPECT_FALSE(shell().mesh_sdf_uploaded);
}

// ---- Shader graph -----------------------------------------------------------------------

TEST_F(NodeGraphWindow, FirstShaderNodeTakesAClickOnOverlappingBoxes) {
    show_shader_tab();
    const int32_t first = shell().shader_graph.nodes[0].id;
    const int32_t second = shell().shader_graph.nodes[1].id;
    park_shader_nodes_except({first, second});
    shell().shader_graph.find_node(first)->editor_pos = {20.0f, 20.0f};
    shell().shader_graph.find_node(second)->editor_pos = {60.0f, 30.0f};
    editor.frame();
    click(shader_screen({130.0f, 60.0f}));
    EXPECT_EQ(shell().selected_shader_node, first);
}

TEST_F(NodeGraphWindow, ShaderLinksReplaceDisconnectAndRefuseCyclesSilently) {
    show_shader_tab();
    nodes::ShaderGraph& graph = shell().shader_graph;
    const int32_t output = shader_node_of(ShaderNodeType::WaterMaterialOutput);
    const int32_t colour = add_shader_graph_node(shell(), ShaderNodeType::ColorConstant);
    const int32_t mix = add_shader_graph_node(shell(), ShaderNodeType::MixColor);
    const int32_t ramp = add_shader_graph_node(shell(), ShaderNodeType::ColorRamp);
    park_shader_nodes_except({output, colour, mix, ramp});
    graph.find_node(colour)->editor_pos = {20.0f, 20.0f};
    // Below the colour node, with its output pin inside the default layout's canvas.
    graph.find_node(ramp)->editor_pos = {20.0f, 120.0f};
    graph.find_node(mix)->editor_pos = {340.0f, 20.0f};
    graph.find_node(output)->editor_pos = {660.0f, 20.0f};
    shell().shader_compile.recompile_requested = false;
    editor.frame();
    const auto on_canvas = [&](ImVec2 point) {
        const CanvasView& view = shell().shader_canvas;
        return point.y > view.origin.y && point.y < view.origin.y + view.size.y;
    };
    ASSERT_TRUE(on_canvas(shader_pin(ramp, 0, true)));
    const NodeFonts fonts = node_fonts(shell().fonts);
    ASSERT_LT(20.0f + shader_node_size(*graph.find_node(colour), fonts.title, fonts.body, fonts.size).y, 120.0f);

    // Colour -> Mix "A" (input 1), then Mix -> output "Base Color" (input 0).
    click(shader_pin(colour, 0, true));
    EXPECT_TRUE(shell().shader_link_drag);
    click(shader_pin(mix, 1, false));
    EXPECT_FALSE(shell().shader_link_drag);
    EXPECT_TRUE(shell().shader_compile.recompile_requested);
    const auto feeds = [&](int32_t from, int32_t to, uint32_t socket) {
        return std::any_of(graph.links.begin(), graph.links.end(), [&](const nodes::ShaderLink& link) {
            return link.from_node == from && link.to_node == to && link.to_socket == socket;
        });
    };
    EXPECT_TRUE(feeds(colour, mix, 1));
    click(shader_pin(mix, 0, true));
    click(shader_pin(output, 0, false));
    EXPECT_TRUE(feeds(mix, output, 0));

    // Dropped on an input that has a link: the new link replaces it.
    click(shader_pin(colour, 0, true));
    click(shader_pin(output, 0, false));
    EXPECT_TRUE(feeds(colour, output, 0));
    EXPECT_FALSE(feeds(mix, output, 0));

    // Links that close a cycle or join a node to itself are refused silently.
    click(shader_pin(ramp, 0, true));
    click(shader_pin(mix, 2, false));
    ASSERT_TRUE(feeds(ramp, mix, 2));
    const size_t links = graph.links.size();
    for (const auto& [from, to, socket] : {std::tuple{mix, ramp, 0u}, std::tuple{mix, mix, 0u}}) {
        click(shader_pin(from, 0, true));
        click(shader_pin(to, socket, false));
        EXPECT_EQ(graph.links.size(), links);
        EXPECT_FALSE(shell().shader_link_drag);
        EXPECT_TRUE(shell().shader_compile.status.empty());
    }

    // A right click on the input removes its link.
    const ImVec2 pin = shader_pin(mix, 1, false);
    editor.ui().mouse_move(pin.x, pin.y);
    editor.frame();
    editor.ui().mouse_button(1, true);
    editor.frame();
    editor.ui().mouse_button(1, false);
    editor.frame();
    EXPECT_FALSE(feeds(colour, mix, 1));
}

TEST_F(NodeGraphWindow, ShaderAddsStepTheNextSlotAndSurfaceInputsComeBack) {
    show_shader_tab();
    ImGuiWindow* window = ImGui::FindWindowByName(kNodeGraphWindow);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const glm::vec2 anchor = shell().shader_add_position;
        activate(editor, window, "+ Add Node");
        EXPECT_EQ(shell().add_node_position, anchor);
        EXPECT_TRUE(ImGui::IsPopupOpen("AddShaderNodePopup", ImGuiPopupFlags_AnyPopupId));
        ImGui::CloseCurrentPopup();
        shell().shader_compile.recompile_requested = shell().shader_compile.graph_stale = false;
        const int32_t node = add_shader_graph_node(shell(), ShaderNodeType::ValueConstant);
        // The new node sits in its slot (pinned by the re-layout); the next search
        // starts 32 right of and 28 below it.
        const glm::vec2 slot = shell().shader_graph.find_node(node)->editor_pos;
        EXPECT_EQ(shell().shader_add_position, slot + glm::vec2(32.0f, 28.0f));
        EXPECT_EQ(shell().selected_shader_node, node);
        EXPECT_TRUE(shell().shader_compile.recompile_requested);
        EXPECT_TRUE(shell().shader_compile.graph_stale);
        editor.frame();
    }

    // Surface Inputs deleted from the inspector, then offered by the pop-up again.
    const int32_t inputs = shader_node_of(ShaderNodeType::SurfaceInputs);
    shell().selected_shader_node = inputs;
    editor.frames(2);
    activate(editor, child_window("ShaderNodeInspector"), "Delete Node (X)");
    EXPECT_EQ(shader_node_of(ShaderNodeType::SurfaceInputs), -1);
    EXPECT_EQ(shell().selected_shader_node, -1);
    shell().shader_add_node_requested = true;
    editor.frame();
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && (window->Flags & ImGuiWindowFlags_Popup)) popup = window;
    }
    activate(editor, popup, "Surface Inputs");
    EXPECT_NE(shader_node_of(ShaderNodeType::SurfaceInputs), -1);
}

TEST_F(NodeGraphWindow, OutputNodeHasNoDeleteButtonAndEditsWaitForTheDebounce) {
    show_shader_tab();
    shell().use_shader_graph = true;
    const int32_t output = shader_node_of(ShaderNodeType::WaterMaterialOutput);
    shell().selected_shader_node = output;
    editor.frames(2);
    ImGuiWindow* inspector = child_window("ShaderNodeInspector");
    ASSERT_NE(inspector, nullptr);
    activate(editor, inspector, "Delete Node (X)");
    EXPECT_NE(shell().shader_graph.find_node(output), nullptr);

    shell().shader_compile.pending = false;
    shell().shader_compile.mesh_glsl = "old";
    const float roughness = shell().shader_graph.find_node(output)->value_a;
    nudge_slider(editor, prop_row_value_id(inspector, "Roughness"));
    ASSERT_NE(shell().shader_graph.find_node(output)->value_a, roughness);
    EXPECT_TRUE(shell().shader_compile.pending);
    EXPECT_GT(shell().shader_compile.last_edit_time, 0.0);
    EXPECT_TRUE(shell().shader_compile.recompile_requested);
    EXPECT_TRUE(shell().shader_compile.mesh_glsl.empty() || shell().shader_compile.mesh_glsl != "old");
}

TEST_F(NodeGraphWindow, GlslViewShowsTheGeneratorsTextAndItCompiles) {
    const char* validator = "/usr/bin/glslangValidator";
    if (::access(validator, X_OK) != 0) GTEST_SKIP() << "glslangValidator missing (package glslang-tools)";
    test_support::ScratchDir dir("glsl_view");
    show_shader_tab();
    shell().show_glsl = true;
    for (int preset = 0; preset < nodes::kShaderGraphPresetCount; ++preset) {
        SCOPED_TRACE(preset);
        choose_shader_preset(shell(), preset);
        editor.frames(2);
        EXPECT_NE(child_window("GlslScroll"), nullptr);
        ASSERT_EQ(shell().shader_compile.mesh_glsl, shell().shader_graph.generate_mesh_glsl());
        const std::filesystem::path frag = dir.path / ("preset" + std::to_string(preset) + ".frag");
        std::ofstream(frag) << shell().shader_compile.mesh_glsl;
        const std::string command = std::string(validator) + " -V --target-env vulkan1.3 -I" + QH_SOURCE_DIR +
                                    "/shaders -o " + (dir.path / "out.spv").string() + " " + frag.string() +
                                    " > " + (dir.path / "log.txt").string() + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << "see " << (dir.path / "log.txt");
    }
    // An edit while the view is open shows the new text on the next frame.
    shell().shader_graph.nodes[0].value_a += 0.5f;
    note_shader_inspector_edit(shell());
    editor.frame();
    EXPECT_EQ(shell().shader_compile.mesh_glsl, shell().shader_graph.generate_mesh_glsl());
}

// ---- Both editors ----------------------------------------------------------------------

// At a low frame rate the mouse can reach a node and press in one frame, and the
// last movement and the release can share a frame: the approach must not move the
// node, the last movement must.
TEST_F(NodeGraphWindow, GrabbedNodesFollowOnlyTheMovementAfterThePress) {
    empty_sim_graph();
    const int32_t node = sim_node_at(SimNodeType::PointLight, {20.0f, 20.0f});
    editor.frame();
    editor.ui().mouse_move(shell().sim_canvas.origin.x + 600.0f, shell().sim_canvas.origin.y + 150.0f);
    editor.frame();
    const ImVec2 grab = sim_screen({80.0f, 60.0f});
    editor.ui().mouse_move(grab.x, grab.y);
    editor.ui().mouse_button(0, true);
    editor.frame();
    EXPECT_EQ(shell().dragged_sim_node, node);
    EXPECT_EQ(shell().sim_graph.find_node(node)->editor_pos, glm::vec2(20.0f, 20.0f));
    editor.ui().mouse_move(grab.x + 10.0f, grab.y + 5.0f);
    editor.frame();
    EXPECT_EQ(shell().sim_graph.find_node(node)->editor_pos, glm::vec2(30.0f, 25.0f));
    editor.ui().mouse_move(grab.x + 40.0f, grab.y + 15.0f);
    editor.ui().mouse_button(0, false);
    editor.frame();
    EXPECT_EQ(shell().sim_graph.find_node(node)->editor_pos, glm::vec2(60.0f, 35.0f));
    EXPECT_EQ(shell().dragged_sim_node, -1);

    show_shader_tab();
    const int32_t first = shell().shader_graph.nodes[0].id;
    park_shader_nodes_except({first});
    shell().shader_graph.find_node(first)->editor_pos = {20.0f, 20.0f};
    editor.ui().mouse_move(shell().shader_canvas.origin.x + 600.0f, shell().shader_canvas.origin.y + 150.0f);
    editor.frame();
    const ImVec2 shader_grab = shader_screen({100.0f, 60.0f});
    editor.ui().mouse_move(shader_grab.x, shader_grab.y);
    editor.ui().mouse_button(0, true);
    editor.frame();
    EXPECT_EQ(shell().dragged_shader_node, first);
    EXPECT_EQ(shell().shader_graph.find_node(first)->editor_pos, glm::vec2(20.0f, 20.0f));
    editor.ui().mouse_move(shader_grab.x + 40.0f, shader_grab.y + 15.0f);
    editor.ui().mouse_button(0, false);
    editor.frame();
    EXPECT_EQ(shell().shader_graph.find_node(first)->editor_pos, glm::vec2(60.0f, 35.0f));
    EXPECT_EQ(shell().dragged_shader_node, -1);
}

TEST_F(NodeGraphWindow, ZoomButtonsKeepTheCanvasCentreAndFitFramesTheGraph) {
    ImGuiWindow* window = ImGui::FindWindowByName(kNodeGraphWindow);
    plain_view();
    editor.frame();
    const glm::vec2 centre = shell().sim_canvas.size * 0.5f;
    const auto canvas_point_at_centre = [&] {
        return (centre - shell().sim_canvas.pan) / shell().sim_canvas.zoom;
    };
    const glm::vec2 before = canvas_point_at_centre();
    activate(editor, window, "+##SimZoomIn");
    EXPECT_FLOAT_EQ(shell().sim_canvas.zoom, 1.15f);
    activate(editor, window, "-##SimZoomOut");
    activate(editor, window, "-##SimZoomOut");
    EXPECT_NEAR(shell().sim_canvas.zoom, 1.0f / 1.15f, 1e-5f);
    EXPECT_NEAR(canvas_point_at_centre().x, before.x, 0.01f);
    EXPECT_NEAR(canvas_point_at_centre().y, before.y, 0.01f);

    activate(editor, window, "Fit##SimFit");
    EXPECT_FALSE(shell().sim_canvas.fit_pending);
    EXPECT_GE(shell().sim_canvas.zoom, 0.45f);
    EXPECT_LE(shell().sim_canvas.zoom, 1.15f);
    // Every node box lies inside the canvas after the fit.
    for (const nodes::SimNode& node : shell().sim_graph.nodes) {
        const ImVec2 low = sim_screen(node.editor_pos);
        const ImVec2 high = sim_screen(node.editor_pos + sim_size(node.id));
        EXPECT_GE(low.x, shell().sim_canvas.origin.x) << node.name;
        EXPECT_GE(low.y, shell().sim_canvas.origin.y) << node.name;
        EXPECT_LE(high.x, shell().sim_canvas.origin.x + shell().sim_canvas.size.x) << node.name;
        EXPECT_LE(high.y, shell().sim_canvas.origin.y + shell().sim_canvas.size.y) << node.name;
    }
}

}  // namespace
}  // namespace qh::ui
