// The keyboard shortcuts, headless: a matrix of key x modifiers x hover state x
// gate (text field, pop-up, preferences) with the one effect each row expects,
// the three binding presets, the modal transform tool's keys, and the node-graph
// duplicate and delete.
//
// Each row starts from the same shell, presses its keys for one frame and
// reads back every change the shortcuts can make, so a row also fails when an
// extra action fires.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/scene_builders.h"
#include "editor/editor_frame.h"
#include "editor/shortcuts.h"
#include "editor/tests/editor_headless.h"
#include "testing/imgui_headless.h"
#include "ui/key_codes.h"

namespace qh::ui {
namespace {

using testing_support::EditorHeadless;
using testing_support::ImGuiHeadless;

// ---------------------------------------------------------------------------
// Harness: the shortcuts inside a plain frame, with an optional focused text
// field and an optional open pop-up drawn after them.
// ---------------------------------------------------------------------------

enum class Gate { none, text_field, popup, preferences_requested, key_capture };

class ShortcutHarness {
public:
    ShortcutHarness() {
        // A fixed start: frame 10 of 0..240, playing, gizmo in select mode, the
        // emitter (object 1) selected away from its reset location, a camera that
        // no view preset gives.
        shell.scene.selected = 1;
        shell.scene.objects[1].location = {1.0f, 2.0f, 3.0f};
        shell.scene.objects[1].rotation = {10.0f, 20.0f, 30.0f};
        shell.scene.objects[1].scale = {2.0f, 2.0f, 2.0f};
        shell.scene.current_frame = 10;
        shell.scene.playing = 1;
        shell.gizmo.mode = 0;
        shell.camera.yaw = -50.0f;
        shell.camera.pitch = 30.0f;
        shell.camera.distance = 9.0f;
        shell.rebuild_sim_graph_from_scene();
        shell.sim_canvas.fit_pending = false;
        shell.shader_canvas.fit_pending = false;
        ui.mouse_move(400.0f, 300.0f);
    }

    void set_gate(Gate gate) {
        gate_ = gate;
        shell.preferences_open = gate == Gate::preferences_requested;
        shell.keybind_capture = gate == Gate::key_capture ? 4 : -1;
        // Two frames: the text field takes the focus, the pop-up opens.
        frame();
        frame();
    }

    void frame() {
        ui.new_frame();
        shell.handle_shortcuts();
        ImGui::SetNextWindowPos(ImVec2(1200.0f, 700.0f));
        ImGui::Begin("Test Panel");
        if (gate_ == Gate::text_field) {
            if (!ImGui::IsWindowFocused() || !ImGui::GetIO().WantTextInput) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##field", field_, sizeof field_);
        }
        if (gate_ == Gate::popup) {
            if (!ImGui::IsPopupOpen("TestPopup")) ImGui::OpenPopup("TestPopup");
            if (ImGui::BeginPopup("TestPopup")) {
                ImGui::TextUnformatted("open");
                ImGui::EndPopup();
            }
        }
        ImGui::End();
        ui.end_frame();
    }

    // Holds the keys (modifiers first) for one frame, then lets them go.
    void press(const std::vector<int>& keys) {
        for (int key : keys) ui.key(key, true);
        frame();
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) ui.key(*it, false);
        frame();
    }

    ImGuiHeadless ui;
    AppShell shell;
    char field_[32] = {};

private:
    Gate gate_ = Gate::none;
};

// ---------------------------------------------------------------------------
// Observation: every state a shortcut can change, as "name=value" texts.
// ---------------------------------------------------------------------------

std::string vec_text(const glm::vec3& v) {
    char text[64];
    std::snprintf(text, sizeof text, "(%g,%g,%g)", v.x, v.y, v.z);
    return text;
}

// The view preset that turns `from` into `camera`, "framed" for the framing of
// the selected object, else "moved".
std::string view_name(const OrbitCamera& from, const OrbitCamera& camera, const Scene& scene) {
    auto same = [](const OrbitCamera& a, const OrbitCamera& b) {
        return a.yaw == b.yaw && a.pitch == b.pitch && a.distance == b.distance && a.target == b.target &&
               a.orthographic == b.orthographic;
    };
    for (int32_t preset = 0; preset <= 7; ++preset) {
        OrbitCamera expected = from;
        expected.apply_view_preset(preset);
        if (same(expected, camera)) return std::to_string(preset);
    }
    OrbitCamera framed = from;
    if (const SceneObject* object = scene.selected_object()) framed.target = object->location;
    framed.apply_view_preset(7);
    return same(framed, camera) ? "framed" : "moved";
}

struct Observed {
    std::vector<std::pair<std::string, std::string>> values;
    OrbitCamera camera;
};

Observed observe(const AppShell& s) {
    const SceneObject* selected = s.scene.selected_object();
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    Observed o;
    o.camera = s.camera;
    o.values = {
        {"prefs", flag(s.preferences_open)},
        {"playing", std::to_string(s.scene.playing)},
        {"reset", flag(s.reset_requested)},
        {"frame", std::to_string(s.scene.current_frame)},
        {"node_tab", flag(s.node_graph_shader_tab)},
        {"gizmo", std::to_string(s.gizmo.mode)},
        {"add_popup", flag(s.add_popup_requested)},
        {"add_sim_node", flag(s.sim_add_node_requested)},
        {"add_shader_node", flag(s.shader_add_node_requested)},
        {"objects", std::to_string(s.scene.objects.size())},
        {"sim_nodes", std::to_string(s.sim_graph.nodes.size())},
        {"visible", selected ? flag(selected->visible) : "-"},
        {"location", selected ? vec_text(selected->location) : "-"},
        {"rotation", selected ? vec_text(selected->rotation) : "-"},
        {"scale", selected ? vec_text(selected->scale) : "-"},
        {"modal", std::to_string(s.modal_tool.mode)},
        {"ortho", std::to_string(s.camera.orthographic)},
        {"shading_popup", flag(s.shading_popup_requested)},
        {"fit_sim", flag(s.sim_canvas.fit_pending)},
        {"fit_shader", flag(s.shader_canvas.fit_pending)},
    };
    return o;
}

// What changed between two observations, "name=new" joined by blanks.
std::string changes(const Observed& before, const Observed& after, const Scene& scene) {
    std::string text;
    auto add = [&text](const std::string& item) { text += (text.empty() ? "" : " ") + item; };
    for (size_t i = 0; i < before.values.size(); ++i) {
        if (before.values[i].second != after.values[i].second) add(after.values[i].first + "=" + after.values[i].second);
    }
    const OrbitCamera& a = before.camera;
    const OrbitCamera& b = after.camera;
    const bool camera_moved = a.yaw != b.yaw || a.pitch != b.pitch || a.distance != b.distance || a.target != b.target;
    if (camera_moved) {
        OrbitCamera from = a;
        from.orthographic = b.orthographic;  // the projection is reported as "ortho"
        add("view=" + view_name(from, b, scene));
    }
    return text;
}

// ---------------------------------------------------------------------------
// The matrix
// ---------------------------------------------------------------------------

enum Hover : uint8_t { kNowhere = 0, kOverGraph = 1, kOverViewport = 2 };

struct ShortcutRow {
    const char* name;
    int32_t preset;
    std::vector<int> keys;  // modifiers first
    uint8_t hover;
    Gate gate;
    const char* expected;  // the changes, "" for none
};

// Before the row: frame 10, playing, gizmo 0, emitter selected at (1,2,3) with
// rotation (10,20,30) and scale 2; three objects. An object added or removed
// adds or removes its node and leaves the canvas's view as it is.
const std::vector<ShortcutRow> kShortcutMatrix = {
    // Gates: a focused text field, an open pop-up, the preferences, a key capture.
    {"G in a focused text field", 0, {kKeyG}, kNowhere, Gate::text_field, ""},
    {"Delete in a text field", 0, {kKeyDelete}, kNowhere, Gate::text_field, ""},
    {"G with a pop-up open", 0, {kKeyG}, kNowhere, Gate::popup, ""},
    {"Shift+A with a pop-up open", 0, {kKeyLeftShift, kKeyA}, kNowhere, Gate::popup, ""},
    {"Space with a pop-up open", 0, {kKeySpace}, kNowhere, Gate::popup, ""},
    {"G with the preferences requested", 0, {kKeyG}, kNowhere, Gate::preferences_requested, ""},
    {"G while a binding is captured", 0, {kKeyG}, kNowhere, Gate::key_capture, ""},
    // Preferences and files.
    {"Ctrl+Comma opens the preferences", 0, {kKeyLeftCtrl, kKeyComma}, kNowhere, Gate::none, "prefs=1"},
    {"Super+Comma opens the preferences", 0, {kKeyLeftSuper, kKeyComma}, kNowhere, Gate::none, "prefs=1"},
    {"Ctrl+O without a window", 0, {kKeyLeftCtrl, kKeyO}, kNowhere, Gate::none, ""},
    {"Super+S saves, never scales", 0, {kKeyLeftSuper, kKeyS}, kNowhere, Gate::none, ""},
    // Playback and the timeline.
    {"Space pauses", 0, {kKeySpace}, kNowhere, Gate::none, "playing=0"},
    {"Shift+Left resets", 0, {kKeyLeftShift, kKeyLeftArrow}, kNowhere, Gate::none, "playing=0 reset=1 frame=0"},
    {"Left steps back", 0, {kKeyLeftArrow}, kNowhere, Gate::none, "playing=0 frame=9"},
    {"Right steps forward", 0, {kKeyRightArrow}, kNowhere, Gate::none, "playing=0 frame=11"},
    // The node graph's keys, and the gizmo keys elsewhere.
    {"Tab over the graph switches the view", 0, {kKeyTab}, kOverGraph, Gate::none, "node_tab=1"},
    {"Tab elsewhere", 0, {kKeyTab}, kNowhere, Gate::none, ""},
    {"2 sets the rotate gizmo", 0, {kKey2}, kNowhere, Gate::none, "gizmo=2"},
    {"2 over the graph", 0, {kKey2}, kOverGraph, Gate::none, ""},
    {"3 sets the scale gizmo", 0, {kKey3}, kOverViewport, Gate::none, "gizmo=3"},
    // Add: the pop-up, or a node over the graph; Ctrl+A only without Shift or Alt.
    {"Shift+A opens the Add pop-up", 0, {kKeyLeftShift, kKeyA}, kNowhere, Gate::none, "add_popup=1"},
    {"Shift+A over the graph adds a node", 0, {kKeyLeftShift, kKeyA}, kOverGraph, Gate::none, "add_sim_node=1"},
    {"Ctrl+A opens the Add pop-up", 0, {kKeyLeftCtrl, kKeyA}, kNowhere, Gate::none, "add_popup=1"},
    {"Super+A opens the Add pop-up", 0, {kKeyLeftSuper, kKeyA}, kNowhere, Gate::none, "add_popup=1"},
    {"Ctrl+Shift+A", 0, {kKeyLeftCtrl, kKeyLeftShift, kKeyA}, kNowhere, Gate::none, ""},
    {"Ctrl+Alt+A", 0, {kKeyLeftCtrl, kKeyLeftAlt, kKeyA}, kNowhere, Gate::none, ""},
    // Duplicate and delete; the Delete key only without modifiers.
    {"Shift+D duplicates", 0, {kKeyLeftShift, kKeyD}, kNowhere, Gate::none, "objects=4 sim_nodes=6 location=(1.45,2,3)"},
    {"X deletes", 0, {kKeyX}, kNowhere, Gate::none, "objects=2 sim_nodes=4 location=(0.35,0,2.2) rotation=(0,0,0) scale=(0.9,0.9,0.9)"},
    {"Delete deletes", 0, {kKeyDelete}, kNowhere, Gate::none, "objects=2 sim_nodes=4 location=(0.35,0,2.2) rotation=(0,0,0) scale=(0.9,0.9,0.9)"},
    {"Ctrl+Delete", 0, {kKeyLeftCtrl, kKeyDelete}, kNowhere, Gate::none, ""},
    {"Shift+Delete", 0, {kKeyLeftShift, kKeyDelete}, kNowhere, Gate::none, ""},
    {"Alt+Delete", 0, {kKeyLeftAlt, kKeyDelete}, kNowhere, Gate::none, ""},
    {"Delete with the binding on another key", 1, {kKeyDelete}, kNowhere, Gate::none, "objects=2 sim_nodes=4 location=(0.35,0,2.2) rotation=(0,0,0) scale=(0.9,0.9,0.9)"},
    // Shading pop-up over the viewport only; visibility.
    {"Z over the viewport", 0, {kKeyZ}, kOverViewport, Gate::none, "shading_popup=1"},
    {"Z elsewhere", 0, {kKeyZ}, kNowhere, Gate::none, ""},
    {"H hides", 0, {kKeyH}, kNowhere, Gate::none, "visible=0"},
    // Alt+G/R/S clear; the modal tools start on their bindings.
    {"Alt+G clears the location", 0, {kKeyLeftAlt, kKeyG}, kNowhere, Gate::none, "location=(0,0,1)"},
    {"Alt+R clears the rotation", 0, {kKeyLeftAlt, kKeyR}, kNowhere, Gate::none, "rotation=(0,0,0)"},
    {"Alt+S clears the scale", 0, {kKeyLeftAlt, kKeyS}, kNowhere, Gate::none, "scale=(1,1,1)"},
    {"Alt+G over the graph", 0, {kKeyLeftAlt, kKeyG}, kOverGraph, Gate::none, ""},
    {"Ctrl+Alt+G", 0, {kKeyLeftCtrl, kKeyLeftAlt, kKeyG}, kNowhere, Gate::none, ""},
    {"G over the graph", 0, {kKeyG}, kOverGraph, Gate::none, ""},
    // Framing, projection and the keypad views.
    {"Home frames the selection", 0, {kKeyHome}, kNowhere, Gate::none, "view=framed"},
    {"Home over the graph fits the canvas", 0, {kKeyHome}, kOverGraph, Gate::none, "fit_sim=1"},
    {"Keypad5 toggles orthographic", 0, {kKeyKeypad5}, kNowhere, Gate::none, "ortho=1"},
    {"Keypad1 front", 0, {kKeyKeypad1}, kNowhere, Gate::none, "view=0"},
    {"Shift+Keypad1 back", 0, {kKeyLeftShift, kKeyKeypad1}, kNowhere, Gate::none, "view=1"},
    {"Keypad3 right", 0, {kKeyKeypad3}, kNowhere, Gate::none, "view=2"},
    {"Shift+Keypad3 left", 0, {kKeyLeftShift, kKeyKeypad3}, kNowhere, Gate::none, "view=3"},
    {"Keypad7 top", 0, {kKeyKeypad7}, kNowhere, Gate::none, "view=4"},
    {"Shift+Keypad7 bottom", 0, {kKeyLeftShift, kKeyKeypad7}, kNowhere, Gate::none, "view=5"},
    {"Keypad0 home view", 0, {kKeyKeypad0}, kOverGraph, Gate::none, "view=6"},
    {"KeypadDecimal frames", 0, {kKeyKeypadDecimal}, kNowhere, Gate::none, "view=framed"},
    {"Ctrl+Keypad1", 0, {kKeyLeftCtrl, kKeyKeypad1}, kNowhere, Gate::none, ""},
    {"Alt+Keypad7", 0, {kKeyLeftAlt, kKeyKeypad7}, kNowhere, Gate::none, ""},
    {"Super+Keypad3", 0, {kKeyLeftSuper, kKeyKeypad3}, kNowhere, Gate::none, ""},
    // The three presets: grab, rotate, scale and play.
    {"Blender: G grabs", 0, {kKeyG}, kNowhere, Gate::none, "modal=1"},
    {"Blender: R rotates", 0, {kKeyR}, kNowhere, Gate::none, "modal=2"},
    {"Blender: S scales", 0, {kKeyS}, kNowhere, Gate::none, "modal=3"},
    {"Blender: Space plays", 0, {kKeySpace}, kNowhere, Gate::none, "playing=0"},
    {"VivivAzi: W grabs", 1, {kKeyW}, kNowhere, Gate::none, "modal=1"},
    {"VivivAzi: E rotates", 1, {kKeyE}, kNowhere, Gate::none, "modal=2"},
    {"VivivAzi: S scales", 1, {kKeyS}, kNowhere, Gate::none, "modal=3"},
    {"VivivAzi: Space plays", 1, {kKeySpace}, kNowhere, Gate::none, "playing=0"},
    {"VivivAzi: G does nothing", 1, {kKeyG}, kNowhere, Gate::none, ""},
    {"VivivAzi: R resets", 1, {kKeyR}, kNowhere, Gate::none, "playing=0 reset=1 frame=0"},
    {"Industry: W grabs", 2, {kKeyW}, kNowhere, Gate::none, "modal=1"},
    {"Industry: E rotates", 2, {kKeyE}, kNowhere, Gate::none, "modal=2"},
    {"Industry: R scales", 2, {kKeyR}, kNowhere, Gate::none, "modal=3"},
    {"Industry: Space plays", 2, {kKeySpace}, kNowhere, Gate::none, "playing=0"},
    {"Industry: Shift+R resets", 2, {kKeyLeftShift, kKeyR}, kNowhere, Gate::none, "playing=0 reset=1 frame=0"},
    {"Industry: Comma steps back", 2, {kKeyComma}, kNowhere, Gate::none, "playing=0 frame=9"},
    {"Industry: Tab over the graph adds a node", 2, {kKeyTab}, kOverGraph, Gate::none, "add_sim_node=1"},
    {"Industry: N over the graph switches the view", 2, {kKeyN}, kOverGraph, Gate::none, "node_tab=1"},
};

TEST(Shortcuts, MatrixOfKeysModifiersHoverAndGates) {
    for (const ShortcutRow& row : kShortcutMatrix) {
        SCOPED_TRACE(row.name);
        ShortcutHarness h;
        h.shell.settings.apply_keybind_preset(row.preset);
        h.set_gate(row.gate);
        h.shell.node_graph_hovered = (row.hover & kOverGraph) != 0;
        h.shell.viewport_hovered = (row.hover & kOverViewport) != 0;
        const Observed before = observe(h.shell);
        h.press(row.keys);
        EXPECT_EQ(changes(before, observe(h.shell), h.shell.scene), row.expected);
    }
}

TEST(Shortcuts, StepsStopAtTheTimelineEndsAndStopPlayback) {
    ShortcutHarness h;
    h.shell.scene.current_frame = h.shell.scene.start_frame;
    h.press({kKeyLeftArrow});
    EXPECT_EQ(h.shell.scene.current_frame, h.shell.scene.start_frame);
    EXPECT_EQ(h.shell.scene.playing, 0);

    h.shell.scene.playing = 1;
    h.shell.scene.current_frame = h.shell.scene.end_frame;
    h.press({kKeyRightArrow});
    EXPECT_EQ(h.shell.scene.current_frame, h.shell.scene.end_frame);
    EXPECT_EQ(h.shell.scene.playing, 0);
}

TEST(Shortcuts, AddOverTheGraphStoresTheMouseInCanvasUnitsOfTheShownCanvas) {
    ShortcutHarness h;
    h.shell.node_graph_hovered = true;
    h.shell.sim_canvas.origin = {100.0f, 500.0f};
    h.shell.sim_canvas.pan = {20.0f, -40.0f};
    h.shell.sim_canvas.zoom = 2.0f;
    h.ui.mouse_move(400.0f, 600.0f);
    h.press({kKeyLeftShift, kKeyA});
    EXPECT_TRUE(h.shell.sim_add_node_requested);
    EXPECT_FALSE(h.shell.add_popup_requested);
    EXPECT_EQ(h.shell.add_node_position, glm::vec2(140.0f, 70.0f));

    // The shader canvas, zoomed out below the floor of 0.25.
    h.shell.node_graph_shader_tab = true;
    h.shell.shader_canvas.origin = {0.0f, 0.0f};
    h.shell.shader_canvas.pan = {0.0f, 0.0f};
    h.shell.shader_canvas.zoom = 0.1f;
    h.press({kKeyLeftCtrl, kKeyA});
    EXPECT_TRUE(h.shell.shader_add_node_requested);
    EXPECT_EQ(h.shell.add_node_position, glm::vec2(1600.0f, 2400.0f));
}

TEST(Shortcuts, PreferencesEndTheFrameShortcuts) {
    // A binding sharing the preferences' key does not act in the same frame.
    ShortcutHarness h;
    h.shell.settings.keybinds[static_cast<size_t>(KeyAction::play_pause)] = {kKeyComma, true, false, false};
    h.press({kKeyLeftCtrl, kKeyComma});
    EXPECT_TRUE(h.shell.preferences_open);
    EXPECT_EQ(h.shell.scene.playing, 1);
}

// ---------------------------------------------------------------------------
// Modal transform tool
// ---------------------------------------------------------------------------

TEST(ShortcutsModalTool, GrabAlongXTypedTwoPointFiveThenEnter) {
    ShortcutHarness h;
    h.press({kKeyG});
    ASSERT_EQ(h.shell.modal_tool.mode, ModalTransformTool::Grab);
    h.press({kKeyX});
    EXPECT_EQ(h.shell.modal_tool.axis, ModalTransformTool::AxisX);
    for (int key : {kKey2, kKeyPeriod, kKey5}) h.press({key});
    EXPECT_EQ(h.shell.modal_tool.typed, "2.5");
    EXPECT_EQ(h.shell.scene.objects[1].location, glm::vec3(3.5f, 2.0f, 3.0f)) << "the value applies while typing";
    h.press({kKeyEnter});
    EXPECT_EQ(h.shell.modal_tool.mode, ModalTransformTool::Idle);
    EXPECT_EQ(h.shell.scene.objects[1].location, glm::vec3(3.5f, 2.0f, 3.0f));
    // The confirmed object reached its graph node.
    const nodes::SimNode* node = h.shell.sim_graph.find_node(h.shell.scene.objects[1].graph_node_id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->position, glm::vec3(3.5f, 2.0f, 3.0f));
}

TEST(ShortcutsModalTool, KeypadTypingBackspaceShiftPlaneAndKeypadEnter) {
    ShortcutHarness h;
    h.press({kKeyG});
    h.press({kKeyLeftShift, kKeyZ});  // the XY plane
    EXPECT_EQ(h.shell.modal_tool.axis, ModalTransformTool::PlaneXY);
    for (int key : {kKeyKeypadSubtract, kKeyKeypad1, kKeyKeypad7, kKeyBackspace, kKeyKeypadDecimal, kKeyKeypad5}) {
        h.press({key});
    }
    EXPECT_EQ(h.shell.modal_tool.typed, "-1.5");
    h.press({kKeyKeypadEnter});
    EXPECT_EQ(h.shell.modal_tool.mode, ModalTransformTool::Idle);
    EXPECT_EQ(h.shell.scene.objects[1].location, glm::vec3(-0.5f, 0.5f, 3.0f));
}

TEST(ShortcutsModalTool, EscapeAndRightClickRestoreTheSavedTransform) {
    for (const bool right_click : {false, true}) {
        SCOPED_TRACE(right_click ? "right click" : "Escape");
        ShortcutHarness h;
        h.press({kKeyS});
        h.press({kKey3});
        EXPECT_EQ(h.shell.scene.objects[1].scale, glm::vec3(6.0f));
        if (right_click) {
            h.ui.mouse_button(1, true);
            h.frame();
            h.ui.mouse_button(1, false);
            h.frame();
        } else {
            h.press({kKeyEscape});
        }
        EXPECT_EQ(h.shell.modal_tool.mode, ModalTransformTool::Idle);
        EXPECT_EQ(h.shell.scene.objects[1].scale, glm::vec3(2.0f));
    }
}

TEST(ShortcutsModalTool, MouseMotionMovesAndALeftClickConfirms) {
    ShortcutHarness h;
    h.press({kKeyG});
    h.press({kKeyX});
    h.ui.mouse_move(460.0f, 300.0f);
    h.frame();
    const glm::vec3 moved = h.shell.scene.objects[1].location;
    EXPECT_NE(moved.x, 1.0f) << "the drag moves the object along X";
    EXPECT_EQ(moved.y, 2.0f);
    EXPECT_EQ(moved.z, 3.0f);
    h.ui.mouse_button(0, true);
    h.frame();
    h.ui.mouse_button(0, false);
    h.frame();
    EXPECT_EQ(h.shell.modal_tool.mode, ModalTransformTool::Idle);
    EXPECT_EQ(h.shell.scene.objects[1].location, moved);
}

TEST(ShortcutsModalTool, OtherBindingsWaitWhileTheToolRuns) {
    ShortcutHarness h;
    h.press({kKeyG});
    h.press({kKeySpace});
    h.press({kKey1});
    EXPECT_EQ(h.shell.scene.playing, 1);
    EXPECT_EQ(h.shell.gizmo.mode, 0);
    EXPECT_EQ(h.shell.modal_tool.typed, "1") << "digits are typed, not gizmo keys";
    h.press({kKeyX});
    EXPECT_EQ(h.shell.scene.objects.size(), 3u) << "X constrains, never deletes";
}

TEST(ShortcutsModalTool, LostSelectionEndsTheToolWithoutTouchingTheScene) {
    ShortcutHarness h;
    h.press({kKeyG});
    ASSERT_EQ(h.shell.modal_tool.mode, ModalTransformTool::Grab);
    h.shell.scene.selected = -1;
    const std::vector<SceneObject> objects = h.shell.scene.objects;
    h.frame();
    EXPECT_EQ(h.shell.modal_tool.mode, ModalTransformTool::Idle);
    for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(h.shell.scene.objects[i].location, objects[i].location);
}

// The window's events of one key press that also types text: the key goes down,
// its text arrives, the key stays held for `held_frames` frames, then goes up.
void type_as_the_window_does(ShortcutHarness& h, int key, const char* text, int held_frames = 1) {
    h.ui.sdl_event(ImGuiHeadless::key_event(key, true));
    h.ui.sdl_event(ImGuiHeadless::text_event(text));
    for (int frame = 0; frame < held_frames; ++frame) h.frame();
    h.ui.sdl_event(ImGuiHeadless::key_event(key, false));
    h.frame();
}

// The text types the digit; the key of the same press must not type it again,
// neither in its own frame nor when the held key repeats in later frames (a tap
// spans several frames when frames are slow).
TEST(ShortcutsModalTool, ADigitThatAlsoArrivedAsTextIsTypedOnce) {
    ShortcutHarness h;
    h.press({kKeyG});
    h.press({kKeyX});
    type_as_the_window_does(h, kKey1, "1", 24);  // past the key-repeat delay
    EXPECT_EQ(h.shell.modal_tool.typed, "1");
    h.press({kKeyEnter});
    EXPECT_EQ(h.shell.scene.objects[1].location.x, 2.0f);
}

// Only the first character of a text types, and only when it can start or
// continue a number; without a running tool nothing is typed.
TEST(ShortcutsModalTool, TextTypesItsFirstCharacterWhenItIsPartOfANumber) {
    ShortcutHarness h;
    h.press({kKeyG});
    h.press({kKeyX});
    type_as_the_window_does(h, kKey2, "2.5");
    EXPECT_EQ(h.shell.modal_tool.typed, "2");
    EXPECT_EQ(h.shell.scene.objects[1].location.x, 3.0f);
    type_as_the_window_does(h, kKeyG, "g");
    EXPECT_EQ(h.shell.modal_tool.typed, "2");
    h.press({kKeyEscape});
    ASSERT_EQ(h.shell.modal_tool.mode, ModalTransformTool::Idle);
    type_as_the_window_does(h, kKey7, "7");
    EXPECT_EQ(h.shell.modal_tool.typed, "");
    EXPECT_EQ(h.shell.scene.objects[1].location.x, 1.0f);
}

// ---------------------------------------------------------------------------
// Node graph duplicate and delete
// ---------------------------------------------------------------------------

int32_t shader_output_id(const nodes::ShaderGraph& graph) {
    for (const nodes::ShaderNode& node : graph.nodes) {
        if (node.type == nodes::ShaderNodeType::WaterMaterialOutput) return node.id;
    }
    return -1;
}

TEST(ShortcutsNodeGraph, ShaderOutputNodeIsNeitherDuplicatedNorDeleted) {
    ShortcutHarness h;
    h.shell.node_graph_hovered = true;
    h.shell.node_graph_shader_tab = true;
    h.shell.selected_shader_node = shader_output_id(h.shell.shader_graph);
    ASSERT_GE(h.shell.selected_shader_node, 0);
    const size_t count = h.shell.shader_graph.nodes.size();
    h.shell.shader_compile.recompile_requested = false;
    h.press({kKeyLeftShift, kKeyD});
    h.press({kKeyX});
    h.press({kKeyDelete});
    EXPECT_EQ(h.shell.shader_graph.nodes.size(), count);
    EXPECT_FALSE(h.shell.shader_compile.recompile_requested);
    EXPECT_EQ(h.shell.scene.objects.size(), 3u) << "the scene is not touched over the graph";
}

TEST(ShortcutsNodeGraph, ShaderNodeDuplicateCopiesParametersAndAsksForACompile) {
    ShortcutHarness h;
    h.shell.node_graph_hovered = true;
    h.shell.node_graph_shader_tab = true;
    nodes::ShaderNode& source = h.shell.shader_graph.nodes.front();
    ASSERT_NE(source.type, nodes::ShaderNodeType::WaterMaterialOutput);
    source.color_a = {0.1f, 0.2f, 0.3f};
    source.value_b = 0.77f;
    source.op = 2;
    const nodes::ShaderNode original = source;
    h.shell.selected_shader_node = original.id;
    h.shell.shader_compile.recompile_requested = false;
    h.shell.shader_compile.graph_stale = false;
    const size_t count = h.shell.shader_graph.nodes.size();

    h.press({kKeyLeftShift, kKeyD});
    ASSERT_EQ(h.shell.shader_graph.nodes.size(), count + 1);
    const nodes::ShaderNode& copy = h.shell.shader_graph.nodes.back();
    EXPECT_EQ(h.shell.selected_shader_node, copy.id);
    EXPECT_EQ(copy.type, original.type);
    EXPECT_EQ(copy.color_a, original.color_a);
    EXPECT_EQ(copy.value_b, original.value_b);
    EXPECT_EQ(copy.op, original.op);
    EXPECT_TRUE(h.shell.shader_compile.recompile_requested);
    EXPECT_TRUE(h.shell.shader_compile.graph_stale);

    h.shell.shader_compile.recompile_requested = false;
    h.press({kKeyX});
    EXPECT_EQ(h.shell.shader_graph.nodes.size(), count);
    EXPECT_EQ(h.shell.shader_graph.find_node(copy.id), nullptr);
    EXPECT_EQ(h.shell.selected_shader_node, -1);
    EXPECT_TRUE(h.shell.shader_compile.recompile_requested);
}

TEST(ShortcutsNodeGraph, SimNodeDuplicateSitsBesideItsSourceAndDrivesTheScene) {
    ShortcutHarness h;
    h.shell.node_graph_hovered = true;
    const SceneObject& emitter = h.shell.scene.objects[1];
    const nodes::SimNode* found = h.shell.sim_graph.find_node(emitter.graph_node_id);
    ASSERT_NE(found, nullptr);
    const nodes::SimNode source = *found;
    h.shell.selected_sim_node = source.id;
    const size_t count = h.shell.sim_graph.nodes.size();

    h.press({kKeyLeftShift, kKeyD});
    ASSERT_EQ(h.shell.sim_graph.nodes.size(), count + 1);
    const nodes::SimNode* copy = h.shell.sim_graph.find_node(h.shell.selected_sim_node);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->id, source.id);
    EXPECT_EQ(copy->name, source.name + " Copy");
    EXPECT_EQ(copy->type, source.type);
    EXPECT_EQ(copy->position, source.position + glm::vec3(0.35f, 0.0f, 0.0f));
    EXPECT_EQ(copy->extents, source.extents);
    EXPECT_EQ(copy->strength, source.strength);
    EXPECT_EQ(copy->mode, source.mode);
    EXPECT_TRUE(copy->tracks.empty());
    EXPECT_TRUE(h.shell.drive_from_sim_graph);

    const int32_t copy_id = copy->id;
    h.press({kKeyDelete});
    EXPECT_EQ(h.shell.sim_graph.find_node(copy_id), nullptr);
    EXPECT_EQ(h.shell.selected_sim_node, -1);
    for (const nodes::SimLink& link : h.shell.sim_graph.links) {
        EXPECT_NE(link.from_node, copy_id);
        EXPECT_NE(link.to_node, copy_id);
    }
}

// ---------------------------------------------------------------------------
// Inside the editor frame
// ---------------------------------------------------------------------------

TEST(ShortcutsInEditor, ShiftAOpensTheAddPopupWhichThenHoldsTheOtherKeys) {
    EditorHeadless editor;
    editor.frames(2);
    editor.ui().mouse_move(400.0f, 300.0f);
    editor.ui().key(kKeyLeftShift, true);
    editor.ui().key(kKeyA, true);
    editor.frame();
    editor.ui().key(kKeyA, false);
    editor.ui().key(kKeyLeftShift, false);
    editor.frame();
    // The frame opens its pop-ups from Dear ImGui's implicit window.
    const ImGuiWindow* implicit = ImGui::FindWindowByName("Debug##Default");
    ASSERT_NE(implicit, nullptr);
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    ASSERT_EQ(GImGui->OpenPopupStack[0].PopupId, ImHashStr(kAddPopup, 0, implicit->ID));

    editor.ui().key(kKeyG, true);
    editor.frame();
    editor.ui().key(kKeyG, false);
    editor.frame();
    EXPECT_EQ(editor.shell.modal_tool.mode, ModalTransformTool::Idle) << "no binding fires under the pop-up";
}

// The window's events of a tap: down and up, with the key's text between them
// when it types one.
void tap_as_the_window_does(ImGuiHeadless& ui, int key, const char* text = nullptr) {
    ui.sdl_event(ImGuiHeadless::key_event(key, true));
    if (text != nullptr) ui.sdl_event(ImGuiHeadless::text_event(text));
    ui.sdl_event(ImGuiHeadless::key_event(key, false));
}

ImVec2 window_centre(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr) return ImVec2(-1.0f, -1.0f);
    return ImVec2(window->Pos.x + window->Size.x * 0.5f, window->Pos.y + window->Size.y * 0.5f);
}

// Taps that all come and go between two frames (a slow frame) each act once:
// three taps of Keypad5 over the viewport toggle the projection three times, two
// Tabs over the node graph switch its view twice.
TEST(ShortcutsInEditor, TapsShorterThanAFrameEachActOnce) {
    EditorHeadless editor;
    editor.frames(3);
    const struct {
        const char* window;
        int key;
        int taps;
        bool AppShell::*watched;
    } rows[] = {
        {"3D Viewport", kKeyKeypad5, 3, nullptr},
        {"Node Graph", kKeyTab, 2, &AppShell::node_graph_shader_tab},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(key_name(row.key));
        const ImVec2 centre = window_centre(row.window);
        ASSERT_GE(centre.x, 0.0f) << row.window;
        editor.ui().mouse_move(centre.x, centre.y);
        editor.frames(2);
        auto value = [&] { return row.watched ? editor.shell.*row.watched : editor.shell.camera.orthographic; };
        bool last = value();
        int changes = 0;
        for (int tap = 0; tap < row.taps; ++tap) tap_as_the_window_does(editor.ui(), row.key);
        editor.frames_until_taken([&] {
            if (value() != last) ++changes;
            last = value();
        });
        EXPECT_EQ(changes, row.taps);
    }
}

// Tab is also Dear ImGui's key for moving into the focused window's next field:
// with the outliner focused, Tabs over the node graph switch its view each time
// and never put the keyboard into the outliner's filter.
TEST(ShortcutsInEditor, TabOverTheGraphLeavesTheFocusedWindowsTextFieldAlone) {
    EditorHeadless editor;
    editor.frames(3);
    ImGuiWindow* outliner = ImGui::FindWindowByName("Outliner");
    ASSERT_NE(outliner, nullptr);
    ImGui::FocusWindow(outliner);
    const ImVec2 centre = window_centre("Node Graph");
    editor.ui().mouse_move(centre.x, centre.y);
    editor.frames(2);
    int switches = 0;
    bool last = editor.shell.node_graph_shader_tab;
    for (int tap = 0; tap < 3; ++tap) {
        tap_as_the_window_does(editor.ui(), kKeyTab);
        editor.frames_until_taken([&] {
            if (editor.shell.node_graph_shader_tab != last) ++switches;
            last = editor.shell.node_graph_shader_tab;
        });
    }
    EXPECT_EQ(switches, 3);
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    EXPECT_EQ(GImGui->ActiveId, 0u);
}

// A grab along X, the typed value 2.5 and Enter, all typed between two frames,
// reach the object in order: with the text the window sends for each key, and
// with the keys alone.
TEST(ShortcutsInEditor, GrabTypedValueAndEnterBetweenTwoFramesMoveTheObject) {
    for (const bool with_text : {true, false}) {
        SCOPED_TRACE(with_text ? "keys and text" : "keys alone");
        EditorHeadless editor;
        editor.frames(3);
        editor.shell.scene.selected = 1;
        editor.shell.scene.objects[1].location = {1.0f, 2.0f, 3.0f};
        const ImVec2 centre = window_centre("3D Viewport");
        editor.ui().mouse_move(centre.x, centre.y);
        editor.frames(2);
        const int32_t gizmo_mode = editor.shell.gizmo.mode;

        const struct {
            int key;
            const char* text;
        } typed[] = {{kKeyG, "g"}, {kKeyX, "x"}, {kKey2, "2"}, {kKeyPeriod, "."}, {kKey5, "5"}, {kKeyEnter, nullptr}};
        for (const auto& key : typed) tap_as_the_window_does(editor.ui(), key.key, with_text ? key.text : nullptr);
        editor.frames_until_taken();

        EXPECT_EQ(editor.shell.modal_tool.mode, ModalTransformTool::Idle);
        EXPECT_EQ(editor.shell.scene.objects[1].location, glm::vec3(3.5f, 2.0f, 3.0f));
        EXPECT_EQ(editor.shell.gizmo.mode, gizmo_mode) << "the typed 2 is a value, not the rotate gizmo key";
    }
}


// ---- Modal tools on keyed fields -------------------------------------------------------

// The tracks of a node as one text ("pos_x: 0@-0.22~2 ..."), so that a changed,
// added or lost key shows in the message.
std::string tracks_text(const std::vector<nodes::KeyframeTrack>& tracks) {
    std::string text;
    for (const nodes::KeyframeTrack& track : tracks) {
        text += track.param + ":";
        for (const nodes::Keyframe& key : track.keys) {
            char item[64];
            std::snprintf(item, sizeof item, " %.9g@%.9g~%d", key.time, key.value, int(key.interpolation));
            text += item;
        }
        text += "\n";
    }
    return text;
}

// The "Vortex Fire Tornado" graph drives; "Fire Base Ring" (x keyed smoothly at
// -0.22, 0.22 and -0.1 at 0, 0.75 and 1.5 s, and here also a linear turn about z,
// 0 to 90 degrees over 1.5 s) is selected; the timeline is paused at frame 60
// (1 s, between keys) and the pointer rests over the viewport.
struct KeyedRing {
    static constexpr int32_t kFrame = 60;
    static constexpr float kTime = 1.0f;

    EditorHeadless editor;
    AppShell& shell = editor.shell;

    KeyedRing() {
        editor.frames(3);
        shell.apply_sim_graph_preset(0);
        shell.scene.playing = 0;
        shell.scene.current_frame = kFrame;
        for (size_t i = 0; i < shell.scene.objects.size(); ++i) {
            if (shell.scene.objects[i].name == "Fire Base Ring") shell.scene.selected = int32_t(i);
        }
        nodes::KeyframeTrack& turn = *node().get_or_add_track("rot_z");
        turn.set_key(0.0f, 0.0f, nodes::kKeyLinear);
        turn.set_key(1.5f, 90.0f, nodes::kKeyLinear);
        const ImVec2 centre = window_centre("3D Viewport");
        editor.ui().mouse_move(centre.x, centre.y);
        editor.frames(2);
    }
    SceneObject& ring() { return *shell.scene.selected_object(); }
    nodes::SimNode& node() { return *shell.sim_graph.find_node(ring().graph_node_id); }
    // Where the graph's evaluation emits now.
    glm::vec3 emitted() {
        const nodes::SimGraphOutput out = shell.sim_graph.evaluate(scene_time(shell.scene), 1.0f / 60.0f);
        return out.emitters.empty() ? glm::vec3(NAN) : out.emitters.front().position;
    }
};

// G, R and S with a typed value on a keyed object, typed between two frames as a
// quick typist does, then Enter, Escape or a right click (or, for a drag, mouse
// motion first, which pushes the object into the graph every frame). A confirmed value on a keyed field moves the object and becomes the
// key of the current frame in the segment's easing, and nothing else in the tracks
// changes; an unkeyed field (Y, the scale) is the node's own value and adds no key;
// a cancel leaves the object and the tracks exactly as they were.
TEST(ShortcutsInEditor, TypedGrabRotateScaleOnAKeyedObjectSetTheKeyOfTheFrameAndCancelLeavesTheTracks) {
    enum class End { enter, escape, right_click };
    const struct {
        const char* name;
        std::vector<std::pair<int, const char*>> keys;
        float motion;  // pixels of mouse motion after the keys, before the end
        End end;
        glm::vec3 location_offset, rotation_offset, scale_factor;
        const char* keyed_track;  // the track that gains the key of the frame, or null
    } rows[] = {
        {"g x 0.5 Enter", {{kKeyG, "g"}, {kKeyX, "x"}, {kKey0, "0"}, {kKeyPeriod, "."}, {kKey5, "5"}}, 0.0f,
         End::enter, {0.5f, 0.0f, 0.0f}, {}, glm::vec3(1.0f), "pos_x"},
        {"r z 30 Enter", {{kKeyR, "r"}, {kKeyZ, "z"}, {kKey3, "3"}, {kKey0, "0"}}, 0.0f, End::enter, {},
         {0.0f, 0.0f, 30.0f}, glm::vec3(1.0f), "rot_z"},
        {"s 2 Enter", {{kKeyS, "s"}, {kKey2, "2"}}, 0.0f, End::enter, {}, {}, glm::vec3(2.0f), nullptr},
        {"g y 0.5 Enter", {{kKeyG, "g"}, {kKeyY, "y"}, {kKey0, "0"}, {kKeyPeriod, "."}, {kKey5, "5"}}, 0.0f,
         End::enter, {0.0f, 0.5f, 0.0f}, {}, glm::vec3(1.0f), nullptr},
        {"g x 0.5 Escape", {{kKeyG, "g"}, {kKeyX, "x"}, {kKey0, "0"}, {kKeyPeriod, "."}, {kKey5, "5"}}, 0.0f,
         End::escape, {}, {}, glm::vec3(1.0f), nullptr},
        {"g x 0.5 right click", {{kKeyG, "g"}, {kKeyX, "x"}, {kKey0, "0"}, {kKeyPeriod, "."}, {kKey5, "5"}}, 0.0f,
         End::right_click, {}, {}, glm::vec3(1.0f), nullptr},
        {"g x, drag, Enter", {{kKeyG, "g"}, {kKeyX, "x"}}, 60.0f, End::enter, {}, {}, glm::vec3(1.0f), "pos_x"},
        {"g x, drag, Escape", {{kKeyG, "g"}, {kKeyX, "x"}}, 60.0f, End::escape, {}, {}, glm::vec3(1.0f), nullptr},
        {"r z, drag, right click", {{kKeyR, "r"}, {kKeyZ, "z"}}, 60.0f, End::right_click, {}, {}, glm::vec3(1.0f),
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KeyedRing f;
        ASSERT_EQ(f.ring().name, "Fire Base Ring");
        ASSERT_TRUE(f.shell.drive_from_sim_graph);
        const SceneObject start = f.ring();
        const glm::vec3 node_position = f.node().position;
        const std::vector<nodes::KeyframeTrack> tracks = f.node().tracks;
        EXPECT_FLOAT_EQ(start.location.x, f.node().evaluate_track("pos_x", KeyedRing::kTime, NAN));
        EXPECT_FLOAT_EQ(start.rotation.z, 60.0f);

        for (const auto& [key, text] : row.keys) tap_as_the_window_does(f.editor.ui(), key, text);
        f.editor.frames_until_taken();
        ASSERT_NE(f.shell.modal_tool.mode, ModalTransformTool::Idle);
        if (row.motion != 0.0f) {
            ImVec2 mouse = ImGui::GetIO().MousePos;
            for (int step = 0; step < 3; ++step) {
                mouse.x += row.motion / 3.0f;
                f.editor.ui().mouse_move(mouse.x, mouse.y);
                f.editor.frame();
            }
            EXPECT_NE(tracks_text(f.node().tracks) + vec_text(f.ring().location) + vec_text(f.ring().rotation),
                      tracks_text(tracks) + vec_text(start.location) + vec_text(start.rotation))
                << "the drag moved the object";
        }
        switch (row.end) {
            case End::enter: tap_as_the_window_does(f.editor.ui(), kKeyEnter); break;
            case End::escape: tap_as_the_window_does(f.editor.ui(), kKeyEscape); break;
            case End::right_click:
                f.editor.ui().mouse_button(1, true);
                f.editor.frame();
                f.editor.ui().mouse_button(1, false);
                break;
        }
        f.editor.frames_until_taken();
        f.editor.frames(2);  // the frames after pose the keyed fields again

        EXPECT_EQ(f.shell.modal_tool.mode, ModalTransformTool::Idle);
        EXPECT_EQ(f.shell.scene.current_frame, KeyedRing::kFrame);
        const SceneObject& ring = f.ring();
        if (row.motion != 0.0f && row.end == End::enter) {
            EXPECT_GT(ring.location.x, start.location.x) << "the drag to the right moved it along +X";
            EXPECT_EQ(vec_text(ring.location - glm::vec3(ring.location.x - start.location.x, 0.0f, 0.0f)),
                      vec_text(start.location));
        } else {
            EXPECT_EQ(vec_text(ring.location), vec_text(start.location + row.location_offset));
        }
        EXPECT_EQ(vec_text(ring.rotation), vec_text(start.rotation + row.rotation_offset));
        EXPECT_EQ(vec_text(ring.scale), vec_text(start.scale * row.scale_factor));

        std::vector<nodes::KeyframeTrack> expected = tracks;
        for (nodes::KeyframeTrack& track : expected) {
            if (row.keyed_track == nullptr || track.param != row.keyed_track) continue;
            const float* value = track.param[0] == 'p' ? &ring.location.x : &ring.rotation.z;
            // The segment the frame falls in keeps its easing.
            track.set_key(KeyedRing::kTime, *value, track.param[0] == 'p' ? nodes::kKeySmoothCubic : nodes::kKeyLinear);
        }
        EXPECT_EQ(tracks_text(f.node().tracks), tracks_text(expected));
        // Unkeyed fields are the node's own values; the emitter emits where the object is.
        EXPECT_FLOAT_EQ(f.node().position.y, node_position.y + row.location_offset.y);
        EXPECT_EQ(vec_text(f.node().extents * 2.0f), vec_text(ring.scale));
        EXPECT_EQ(vec_text(f.emitted()), vec_text(ring.location));
        if (row.keyed_track != nullptr) {
            EXPECT_NE(f.shell.status_text.find("key set at frame 60"), std::string::npos) << f.shell.status_text;
        }
    }
}


// Playback moved the timeline while a typed grab ran: the confirm keys the one field
// the tool changed, at the frame it ends on, and no keyed field the tool left alone.
TEST(ShortcutsInEditor, ATypedGrabThatEndsOnALaterFrameKeysOnlyWhatItChanged) {
    KeyedRing f;
    const SceneObject start = f.ring();
    std::vector<nodes::KeyframeTrack> expected = f.node().tracks;
    for (const auto& [key, text] : std::vector<std::pair<int, const char*>>{
             {kKeyG, "g"}, {kKeyX, "x"}, {kKey0, "0"}, {kKeyPeriod, "."}, {kKey5, "5"}}) {
        tap_as_the_window_does(f.editor.ui(), key, text);
    }
    f.editor.frames_until_taken();
    f.shell.scene.current_frame = 75;  // 1.25 s
    f.editor.frames(2);
    EXPECT_EQ(vec_text(f.ring().location), vec_text(start.location + glm::vec3(0.5f, 0.0f, 0.0f)));
    EXPECT_EQ(vec_text(f.ring().rotation), vec_text(start.rotation)) << "the held object is not posed";
    tap_as_the_window_does(f.editor.ui(), kKeyEnter);
    f.editor.frames_until_taken();

    expected[0].set_key(1.25f, start.location.x + 0.5f, nodes::kKeySmoothCubic);
    ASSERT_EQ(expected[0].param, "pos_x");
    EXPECT_EQ(tracks_text(f.node().tracks), tracks_text(expected));
    EXPECT_FLOAT_EQ(f.ring().rotation.z, 75.0f) << "posed at the new frame again";
    EXPECT_NE(f.shell.status_text.find("Location X of \"Fire Base Ring\" is keyed in the graph: key set at frame 75"),
              std::string::npos)
        << f.shell.status_text;
}

}  // namespace
}  // namespace qh::ui
