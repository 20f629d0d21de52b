// The editor frame drawn headless at 1600x960: the default dock layout, its reset
// and the layout file, the focus request, the one-frame pop-up requests and what
// the Add and Shading pop-ups do when a person clicks their items.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "editor/choice_labels.h"
#include "editor/editor_frame.h"
#include "editor/tests/editor_headless.h"
#include "testing/file_contents.h"
#include "testing/scratch_dir.h"
#include "ui/dock_layout.h"

namespace qh::ui {
namespace {

using testing_support::dock_rect_of;
using testing_support::EditorHeadless;

// The work area below the menu bar, read after a frame.
ImRect work_area() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return ImRect(viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                            viewport->WorkPos.y + viewport->WorkSize.y));
}

// Where each window lies in the default layout, as shares of the work area.
struct ExpectedRect {
    const char* title;
    float x0, y0, x1, y1;
};
constexpr float kLeft = 1.0f - kRightColumnShare;
constexpr float kTopLeft = 1.0f - kBottomLeftShare;
constexpr ExpectedRect kDefaultRects[] = {
    {"3D Viewport", 0.0f, 0.0f, kLeft, kTopLeft},
    {"Outliner", kLeft, 0.0f, 1.0f, kTopRightShare},
    {"Properties", kLeft, kTopRightShare, 1.0f, 1.0f},
    {"Node Graph", 0.0f, kTopLeft, kLeft, 1.0f},
    {"Timeline", 0.0f, kTopLeft, kLeft, 1.0f},
    {"Hardware Profiler", 0.0f, kTopLeft, kLeft, 1.0f},
};

// Every edge within a pixel (plus the one-pixel splitter gap on the far side of a
// split) of its exact share, and each visible window filling its leaf.
void expect_default_layout() {
    const ImRect area = work_area();
    ASSERT_GT(area.Min.y, 0.0f) << "the menu bar takes the top of the window";
    for (const ExpectedRect& expected : kDefaultRects) {
        SCOPED_TRACE(expected.title);
        const ImRect rect = dock_rect_of(expected.title);
        const float x0 = area.Min.x + expected.x0 * area.GetWidth();
        const float x1 = area.Min.x + expected.x1 * area.GetWidth();
        const float y0 = area.Min.y + expected.y0 * area.GetHeight();
        const float y1 = area.Min.y + expected.y1 * area.GetHeight();
        EXPECT_NEAR(rect.Min.x, x0, expected.x0 > 0.0f ? 2.0f : 0.0f);
        EXPECT_NEAR(rect.Min.y, y0, expected.y0 > 0.0f ? 2.0f : 0.0f);
        EXPECT_NEAR(rect.Max.x, x1, 1.0f);
        EXPECT_NEAR(rect.Max.y, y1, 1.0f);
    }
    // The first tab of each leaf is the window drawn there.
    for (const char* title : {"3D Viewport", "Outliner", "Properties", "Node Graph"}) {
        SCOPED_TRACE(title);
        const ImGuiWindow* window = ImGui::FindWindowByName(title);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Active);
        const ImRect rect = dock_rect_of(title);
        EXPECT_EQ(window->Pos.x, rect.Min.x);
        EXPECT_EQ(window->Pos.y, rect.Min.y);
        EXPECT_EQ(window->Size.x, rect.GetWidth());
        EXPECT_EQ(window->Size.y, rect.GetHeight());
    }
    const DockNode* bottom_left = dock_find_node(dock_leaf_of("Node Graph"));
    ASSERT_NE(bottom_left, nullptr);
    EXPECT_EQ(bottom_left->windows, (std::vector<std::string>{"Node Graph", "Timeline", "Hardware Profiler"}));
}

std::map<std::string, ImRect> all_rects() {
    std::map<std::string, ImRect> rects;
    for (const char* title : kEditorWindows) rects[title] = dock_rect_of(title);
    return rects;
}

void expect_same_rects(const std::map<std::string, ImRect>& a, const std::map<std::string, ImRect>& b) {
    for (const auto& [title, rect] : a) {
        SCOPED_TRACE(title);
        const ImRect other = b.at(title);
        EXPECT_EQ(rect.Min.x, other.Min.x);
        EXPECT_EQ(rect.Min.y, other.Min.y);
        EXPECT_EQ(rect.Max.x, other.Max.x);
        EXPECT_EQ(rect.Max.y, other.Max.y);
    }
}

// The splitter between the left part and the right column, and a drag of it.
ImVec2 right_column_splitter() {
    const ImRect viewport = dock_rect_of("3D Viewport");
    return ImVec2(viewport.Max.x + 0.5f, (viewport.Min.y + viewport.Max.y) * 0.5f);
}

TEST(EditorFrame, FirstFrameWithoutLayoutFileBuildsTheDefaultSplit) {
    EditorHeadless editor;
    editor.frames(3);
    expect_default_layout();
}

TEST(EditorFrame, ResetAfterMovingASplitterRestoresTheDefaultSplit) {
    EditorHeadless editor;
    editor.frames(2);
    const ImVec2 splitter = right_column_splitter();
    editor.drag(splitter, ImVec2(splitter.x - 300.0f, splitter.y));
    ASSERT_NEAR(dock_rect_of("3D Viewport").Max.x, splitter.x - 300.0f, 2.0f) << "the drag moved the splitter";
    ASSERT_NEAR(dock_rect_of("Properties").Min.x, splitter.x - 300.0f, 2.0f);

    // A window moved into another leaf goes back to its place too.
    dock_builder_dock_window("Timeline", dock_leaf_of("Outliner"));
    editor.shell.needs_default_layout = true;
    editor.frames(2);
    EXPECT_FALSE(editor.shell.needs_default_layout);
    expect_default_layout();
}

TEST(EditorFrame, FocusRequestSelectsAHiddenTab) {
    EditorHeadless editor;
    editor.frames(2);
    ASSERT_FALSE(ImGui::FindWindowByName("Timeline") != nullptr && ImGui::FindWindowByName("Timeline")->Active);

    editor.shell.focus_window_request = "Timeline";
    editor.frames(2);
    const DockNode* leaf = dock_find_node(dock_leaf_of("Timeline"));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->windows[leaf->selected], "Timeline");
    const ImGuiWindow* timeline = ImGui::FindWindowByName("Timeline");
    ASSERT_NE(timeline, nullptr);
    EXPECT_TRUE(timeline->Active);
    EXPECT_FALSE(ImGui::FindWindowByName("Node Graph")->Active) << "the tab behind it is not drawn";
    ASSERT_NE(GImGui->NavWindow, nullptr);
    EXPECT_STREQ(GImGui->NavWindow->Name, "Timeline");
    EXPECT_EQ(dock_rect_of("Timeline").Min.y, timeline->Pos.y);
}

// The request flags last one frame; pinch_zoom is neutral after every frame.
TEST(EditorFrame, OneFrameRequestsOpenTheirPopupsAndAreCleared) {
    EditorHeadless editor;
    editor.frame();
    for (const bool add : {true, false}) {
        SCOPED_TRACE(add ? "add" : "shading");
        editor.ui().mouse_move(700.0f, 300.0f);
        (add ? editor.shell.add_popup_requested : editor.shell.shading_popup_requested) = true;
        editor.shell.pinch_zoom = 1.7f;
        editor.frame();
        EXPECT_FALSE(editor.shell.add_popup_requested);
        EXPECT_FALSE(editor.shell.shading_popup_requested);
        EXPECT_EQ(editor.shell.pinch_zoom, 1.0f);
        ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
        // Still open a frame later without a new request; a click elsewhere closes it.
        editor.frame();
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
        editor.click(100.0f, 900.0f);
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    }
}

// ---- Clicking through the pop-ups ----------------------------------------------------

// The active pop-up or menu window whose name starts with `prefix` ("##Popup_",
// "##Menu_00"), or null.
ImGuiWindow* open_window(const char* prefix) {
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::strncmp(window->Name, prefix, std::strlen(prefix)) == 0) return window;
    }
    return nullptr;
}

// Finds an item of `window` by hovering down the window's middle until Dear ImGui
// reports the item's identifier as hovered; its centre line, or (-1, -1).
ImVec2 find_item(EditorHeadless& editor, const char* window_prefix, const char* label) {
    for (float y = 1.0f;; y += 2.0f) {
        const ImGuiWindow* window = open_window(window_prefix);
        if (window == nullptr || y > window->Size.y) return ImVec2(-1.0f, -1.0f);
        const ImGuiID id = ImHashStr(label, 0, window->ID);
        const ImVec2 point(window->Pos.x + window->Size.x * 0.5f, window->Pos.y + y);
        editor.ui().mouse_move(point.x, point.y);
        editor.frame();
        if (GImGui->HoveredId == id) return point;
    }
}

struct AddCase {
    const char* sub_menu;  // null: the item after the sub-menus
    const char* label;
    bool modifier;
    int32_t kind;
    int32_t sub_type;
};
constexpr AddCase kAddCases[] = {
    {"Emitters", "Smoke & Fire Emitter", false, 1, -1},
    {"Emitters", "Liquid Emitter", false, 2, -1},
    {"Emitters", "Mesh Emitter", false, 7, -1},
    {"Colliders", "Box Collider", false, 3, -1},
    {"Colliders", "Sphere Collider", false, 4, -1},
    {"Colliders", "Mesh SDF Collider", false, 6, -1},
    {"Force Fields", "Wind Force", false, 5, 0},
    {"Force Fields", "Vortex Force", false, 5, 1},
    {"Force Fields", "Curl Turbulence", false, 5, 2},
    {"Force Fields", "Attractor Force", false, 5, 3},
    {"Force Fields", "Gravity Field", false, 5, 4},
    {"Force Fields", "Drag Force", false, 5, 5},
    {"Force Fields", "Twist Force", false, 5, 6},
    {"Force Fields", "Toroidal Ring", false, 5, 7},
    {"Force Fields", "Line Force", false, 5, 8},
    {"Force Fields", "Vector Field", false, 5, 9},
    {"Force Fields", "Kill Box", false, 11, -1},
    {"Lighting & Camera", "Directional Light", false, 8, -1},
    {"Lighting & Camera", "Point Light", false, 9, -1},
    {"Lighting & Camera", "Spot Light", false, 10, -1},
    {"Lighting & Camera", "Camera", false, 12, -1},
    {"Simulation Modifiers", "Wind Modifier", true, 0, -1},
    {"Simulation Modifiers", "Vortex Modifier", true, 1, -1},
    {"Simulation Modifiers", "Curl Turbulence Modifier", true, 2, -1},
    {"Simulation Modifiers", "Mesh SDF Modifier", true, 5, -1},
    {"Simulation Modifiers", "Secondary Particles Modifier", true, 6, -1},
    {nullptr, "Sparse Domain Bounds", false, 0, -1},
};

// Opens the Add pop-up at a fixed place (so its items stay where they were found)
// and, for an item of a sub-menu, opens that sub-menu.
const char* open_add_popup_at(EditorHeadless& editor, const char* sub_menu,
                              std::map<std::string, ImVec2>& found) {
    editor.ui().mouse_move(500.0f, 200.0f);
    editor.shell.add_popup_requested = true;
    editor.frame();
    if (sub_menu == nullptr) return "##Popup_";
    auto at = found.find(sub_menu);
    if (at == found.end()) at = found.emplace(sub_menu, find_item(editor, "##Popup_", sub_menu)).first;
    editor.ui().mouse_move(at->second.x, at->second.y);
    editor.frames(2);
    return "##Menu_00";
}

TEST(EditorFrame, AddPopupItemsAddTheirKindsAndRebuildTheGraph) {
    EditorHeadless editor;
    editor.frames(2);
    editor.shell.rebuild_sim_graph_from_scene();  // as start-up leaves it: one node per object
    std::map<std::string, ImVec2> found;  // by label: where a sub-menu or item sits
    for (const AddCase& c : kAddCases) {
        SCOPED_TRACE(c.label);
        Scene& scene = editor.shell.scene;
        editor.shell.properties_tab = 0;
        const size_t objects = scene.objects.size();
        const size_t modifiers = scene.modifiers.size();
        const size_t nodes = editor.shell.sim_graph.nodes.size();

        const char* window = open_add_popup_at(editor, c.sub_menu, found);
        auto at = found.find(c.label);
        if (at == found.end()) at = found.emplace(c.label, find_item(editor, window, c.label)).first;
        ASSERT_GE(at->second.x, 0.0f) << "item not found";
        editor.click(at->second.x, at->second.y);
        editor.frame();

        EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "choosing an item closes the pop-up";
        if (c.modifier) {
            ASSERT_EQ(scene.modifiers.size(), modifiers + 1);
            EXPECT_EQ(int32_t(scene.modifiers.back().kind), c.kind);
            EXPECT_EQ(scene.objects.size(), objects);
            EXPECT_EQ(editor.shell.properties_tab, kModifiersTab);
        } else {
            ASSERT_EQ(scene.objects.size(), objects + 1);
            const SceneObject& added = scene.objects.back();
            EXPECT_EQ(int32_t(added.kind), c.kind);
            if (c.sub_type >= 0) {
                EXPECT_EQ(int32_t(added.force_type), c.sub_type);
            }
            EXPECT_EQ(scene.selected, int32_t(scene.objects.size()) - 1) << "the new object is selected";
            EXPECT_EQ(editor.shell.properties_tab, 0);
            // The rebuilt graph mirrors the new object in a node of its own.
            EXPECT_NE(added.graph_node_id, 0);
        }
        EXPECT_EQ(editor.shell.sim_graph.nodes.size(), nodes + 1) << "the graph was rebuilt from the scene";
    }
}

TEST(EditorFrame, ShadingPopupSetsTheModeAndChecksTheCurrentOne) {
    EditorHeadless editor;
    editor.frames(2);
    std::map<std::string, ImVec2> found;
    for (int32_t mode : {3, 0, 2, 1}) {
        SCOPED_TRACE(kShadingModeLabels[mode]);
        editor.ui().mouse_move(500.0f, 200.0f);
        editor.shell.shading_popup_requested = true;
        editor.frame();
        auto at = found.find(kShadingModeLabels[mode]);
        if (at == found.end()) {
            at = found.emplace(kShadingModeLabels[mode], find_item(editor, "##Popup_", kShadingModeLabels[mode])).first;
        }
        ASSERT_GE(at->second.x, 0.0f);
        editor.click(at->second.x, at->second.y);
        EXPECT_EQ(editor.shell.scene.shading_mode, mode);
    }
}

// ---- The layout file -----------------------------------------------------------------------

TEST(EditorFrame, LayoutFileSavedAfterMovingASplitterRestoresItsRectangles) {
    test_support::ScratchDir dir("editor_layout");
    const std::string file = (dir.path / "imgui.ini").string();
    std::map<std::string, ImRect> moved;
    {
        EditorHeadless first(file);
        first.frames(2);
        const ImVec2 splitter = right_column_splitter();
        first.drag(splitter, ImVec2(splitter.x - 250.0f, splitter.y));
        // And the bottom-left split, dragged up.
        const ImRect viewport = dock_rect_of("3D Viewport");
        const ImVec2 bottom((viewport.Min.x + viewport.Max.x) * 0.5f, viewport.Max.y + 0.5f);
        first.drag(bottom, ImVec2(bottom.x, bottom.y - 120.0f));
        first.frame();
        moved = all_rects();
        ASSERT_NEAR(moved["3D Viewport"].Max.x, splitter.x - 250.0f, 2.0f);
    }  // the context writes the file as it goes, as at the end of an interactive run
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(test_support::read_file(file).find("[QhDock][Layout]"), std::string::npos);

    EditorHeadless second(file);
    second.frames(3);
    expect_same_rects(moved, all_rects());
}

TEST(EditorFrame, UnreadableLayoutFileGivesTheDefaultLayout) {
    std::string junk;
    for (int i = 0; i < 4096; ++i) junk.push_back(char((i * 7919 + 13) % 256));
    const std::string valid_start =
        "[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n\n[QhDock][Layout]\nRoot=0x51480D0C\n"
        "Split=0x51480D0C Axis=X Ratio=0.5 First=0x00000001 Second=0x00000002\nLeaf=0x00000001 Selected=0\n";
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"empty", ""},
        {"truncated inside the dock section", valid_start},
        {"binary junk", junk},
        {"ratio not a number",
         "[QhDock][Layout]\nRoot=0x00000001\nSplit=0x00000001 Axis=X Ratio=nan First=0x00000002 Second=0x00000003\n"
         "Leaf=0x00000002 Selected=0\nLeaf=0x00000003 Selected=0\nTab=0x00000002 3D Viewport\n"},
        {"a valid tree without the editor's windows",
         "[QhDock][Layout]\nRoot=0x00000007\nLeaf=0x00000007 Selected=0\nTab=0x00000007 Some Other Window\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScratchDir dir("editor_corrupt_layout");
        const std::string file = (dir.path / "imgui.ini").string();
        ASSERT_TRUE(test_support::write_file(file, c.contents));
        EditorHeadless editor(file);
        editor.frames(3);
        expect_default_layout();
    }
}

}  // namespace
}  // namespace qh::ui
