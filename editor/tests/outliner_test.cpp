// The "Outliner" window drawn headless: the filter, the rows' visibility and
// selection kept in step with the scene and the simulation graph, the toolbar and
// context menu, a running grab ended by a new selection, and the modifier lines.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "editor/outliner.h"
#include "editor/tests/panel_probe.h"
#include "nodes/sim_graph.h"
#include "editor/tests/editor_headless.h"

namespace qh::ui {
namespace {

using testing_support::EditorHeadless;
using testing_support::PanelProbe;

// ---- The filter ---------------------------------------------------------------------

TEST(OutlinerFilter, MatchesLowerCasedSubstringsOfTheName) {
    const std::string filter63(63, 'q');
    const std::string name_holding_it = "x" + filter63 + "y";
    const struct {
        const char* filter;
        const char* name;
        bool shown;
    } cases[] = {
        {"", "Smoke Emitter", true},          // empty shows everything
        {"", "", true},
        {"EMIT", "Smoke Emitter", true},      // case ignored on both sides
        {"smoke e", "SMOKE EMITTER", true},
        {"Emitter", "Sparse Domain", false},  // no match
        {"Smoke Emitter 2", "Smoke Emitter", false},  // longer than the name
        {"\xC3\x89", "\xC3\xA9t\xC3\xA9", false},     // non-ASCII bytes are not folded (C locale)
        {"domain", "Sparse Domain", true},
        {filter63.c_str(), name_holding_it.c_str(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.filter + "' in '" + c.name + "'");
        EXPECT_EQ(matches_filter_text(c.filter, c.name), c.shown);
    }
}

// The filter buffer holds 63 bytes and a terminator; a buffer filled to all 64
// bytes without one (as a settings or memory fault could leave it) is read no
// further than its end.
TEST(OutlinerFilter, ReadsTheShellsBufferUpToItsSixtyFourBytes) {
    AppShell shell;
    static_assert(sizeof shell.outliner_filter == 64);
    std::memset(shell.outliner_filter, 'a', 63);
    shell.outliner_filter[63] = '\0';
    EXPECT_TRUE(matches_filter(shell, std::string(63, 'A')));
    EXPECT_FALSE(matches_filter(shell, std::string(62, 'a')));

    std::memset(shell.outliner_filter, 'a', 64);
    EXPECT_TRUE(matches_filter(shell, std::string(64, 'a')));
    EXPECT_FALSE(matches_filter(shell, std::string(63, 'a')));
}

TEST(OutlinerFilter, KindColoursFollowTheKindsAndFallBackToGrey) {
    EXPECT_EQ(outliner_kind_color(0), IM_COL32(94, 184, 255, 255));
    EXPECT_EQ(outliner_kind_color(3), outliner_kind_color(6));
    EXPECT_EQ(outliner_kind_color(8), outliner_kind_color(10));
    EXPECT_EQ(outliner_kind_color(12), IM_COL32(178, 152, 255, 255));
    EXPECT_EQ(outliner_kind_color(13), IM_COL32(166, 168, 178, 255));
    EXPECT_EQ(outliner_kind_color(-1), IM_COL32(166, 168, 178, 255));
}

// ---- The window -------------------------------------------------------------------------

// The outliner of a headless editor, with its graph mirroring the scene as
// start-up leaves it.
struct OutlinerFixture {
    EditorHeadless editor;
    // Rows are pointed at in the middle (the names), checkboxes near the left edge.
    PanelProbe names{editor, "Outliner", nullptr, 0.5f};
    PanelProbe checks{editor, "Outliner", nullptr, 0.03f};

    OutlinerFixture() {
        editor.frames(2);
        editor.shell.rebuild_sim_graph_from_scene();
        editor.frame();
    }
    Scene& scene() { return editor.shell.scene; }

    ImGuiID row_scope(int32_t object_id) const {
        const ImGuiWindow* window = names.window();
        return ImHashData(&object_id, sizeof object_id, window ? window->ID : 0);
    }
    ImGuiID name_id(const SceneObject& object) const { return ImHashStr(object.name.c_str(), 0, row_scope(object.id)); }
    ImGuiID check_id(const SceneObject& object) const { return ImHashStr("##vis", 0, row_scope(object.id)); }
    bool row_shown(const SceneObject& object) {
        names.forget();
        return names.locate(name_id(object)).has_value();
    }
    const nodes::SimNode* node_of(const SceneObject& object) const {
        for (const nodes::SimNode& node : editor.shell.sim_graph.nodes) {
            if (node.id == object.graph_node_id) return &node;
        }
        return nullptr;
    }
};

TEST(Outliner, FilterFieldShowsOnlyMatchingRowsAndKeepsSixtyThreeBytes) {
    OutlinerFixture f;
    ASSERT_EQ(f.scene().objects.size(), 3u) << "the default scene: domain, smoke emitter, sphere collider";
    const ImGuiID field = f.names.id("##OutlinerFilter");
    ASSERT_TRUE(f.names.type_text(field, "EMIT"));
    EXPECT_STREQ(f.editor.shell.outliner_filter, "EMIT");
    for (const SceneObject& object : f.scene().objects) {
        SCOPED_TRACE(object.name);
        EXPECT_EQ(f.row_shown(object), object.kind == SceneObjectKind::SmokeEmitter);
    }

    const std::string long_text(70, 'k');
    ASSERT_TRUE(f.names.type_text(field, long_text.c_str()));
    EXPECT_EQ(std::string(f.editor.shell.outliner_filter), std::string(63, 'k'));
    EXPECT_FALSE(f.row_shown(f.scene().objects[0]));

    ASSERT_TRUE(f.names.type_text(field, ""));
    for (const SceneObject& object : f.scene().objects) EXPECT_TRUE(f.row_shown(object)) << object.name;
}

// Visibility and selection travel both ways: outliner to scene and graph in the
// frame of the click, and scene or graph to the rows the outliner draws.
TEST(Outliner, VisibilityAndSelectionFollowBetweenOutlinerSceneAndGraph) {
    OutlinerFixture f;
    const SceneObject emitter = f.scene().objects[1];
    ASSERT_NE(f.node_of(emitter), nullptr);
    ASSERT_TRUE(f.node_of(emitter)->enabled);

    ASSERT_TRUE(f.checks.click(f.check_id(emitter)));
    EXPECT_EQ(f.scene().objects[1].visible, 0);
    EXPECT_FALSE(f.node_of(emitter)->enabled) << "the checkbox pushes the object into its graph node";

    // The graph hides the collider; after the graph is applied to the scene, the
    // outliner's checkbox shows it hidden, and ticking it shows it again.
    const SceneObject collider = f.scene().objects[2];
    for (nodes::SimNode& node : f.editor.shell.sim_graph.nodes) {
        if (node.id == collider.graph_node_id) node.enabled = false;
    }
    f.editor.shell.apply_sim_graph_to_scene();
    f.editor.frame();
    ASSERT_EQ(f.scene().objects.size(), 3u);
    ASSERT_EQ(f.scene().objects[2].visible, 0);
    ASSERT_TRUE(f.checks.click(f.check_id(f.scene().objects[2])));
    EXPECT_EQ(f.scene().objects[2].visible, 1);
    EXPECT_TRUE(f.node_of(f.scene().objects[2])->enabled);

    // Selecting a row selects the object and its graph node.
    f.editor.shell.selected_sim_node = -1;
    ASSERT_TRUE(f.names.click(f.name_id(f.scene().objects[2])));
    EXPECT_EQ(f.scene().selected, 2);
    EXPECT_EQ(f.editor.shell.selected_sim_node, f.scene().objects[2].graph_node_id);
    ASSERT_TRUE(f.names.click(f.name_id(f.scene().objects[0])));
    EXPECT_EQ(f.scene().selected, 0);
    EXPECT_EQ(f.editor.shell.selected_sim_node, f.scene().objects[0].graph_node_id);
}

// The shortcuts run before the panels: a left click anywhere confirms a running
// transform, so by the time the row takes the click the grab has ended where the
// user put it, and the click only selects.
TEST(Outliner, AClickOnAnotherRowDuringAGrabConfirmsItThenSelects) {
    OutlinerFixture f;
    f.scene().selected = 1;
    SceneObject& grabbed = f.scene().objects[1];
    const glm::vec3 start = grabbed.location;
    f.editor.shell.modal_tool.begin(ModalTransformTool::Grab, grabbed);
    f.editor.shell.modal_tool.type_char('2');
    f.editor.shell.modal_tool.apply_typed_value(grabbed);
    const glm::vec3 moved = grabbed.location;
    ASSERT_NE(moved, start);

    ASSERT_TRUE(f.names.click(f.name_id(f.scene().objects[2])));
    EXPECT_EQ(f.editor.shell.modal_tool.mode, ModalTransformTool::Idle);
    EXPECT_EQ(f.scene().objects[1].location, moved) << "the click confirmed the grab";
    EXPECT_EQ(f.scene().selected, 2);
}

TEST(Outliner, DeleteNeedsTwoObjectsInTheToolbarAndTheContextMenu) {
    OutlinerFixture f;
    const ImGuiID add = f.checks.id("+ Add");
    const std::optional<ImVec2> add_at = f.checks.locate(add);
    ASSERT_TRUE(add_at);
    const std::optional<ImVec2> delete_at = f.names.locate_across(f.names.id("Delete"), add_at->y);
    const std::optional<ImVec2> duplicate_at = f.names.locate_across(f.names.id("Duplicate"), add_at->y);
    ASSERT_TRUE(delete_at && duplicate_at);

    // Three objects: Delete removes the selected one and rebuilds the graph.
    f.scene().selected = 1;
    const size_t nodes_before = f.editor.shell.sim_graph.nodes.size();
    f.editor.click(delete_at->x, delete_at->y);
    ASSERT_EQ(f.scene().objects.size(), 2u);
    EXPECT_EQ(f.editor.shell.sim_graph.nodes.size(), nodes_before - 1) << "the deleted object's node went too";

    f.scene().selected = 1;
    f.editor.click(delete_at->x, delete_at->y);
    ASSERT_EQ(f.scene().objects.size(), 1u);

    // One object left: the button is disabled and the context menu's Delete too.
    f.editor.click(delete_at->x, delete_at->y);
    EXPECT_EQ(f.scene().objects.size(), 1u);
    f.names.forget();
    ASSERT_TRUE(f.names.right_click(f.name_id(f.scene().objects[0])));
    ASSERT_NE(PanelProbe::open_popup("##Popup_"), nullptr) << "the context menu is open";
    f.names.click_popup_item("##Popup_", "Delete");  // disabled: the click does nothing
    EXPECT_EQ(f.scene().objects.size(), 1u);

    // Duplicate works with one object and rebuilds the graph.
    f.editor.click(10.0f, 940.0f);  // closes the menu
    const size_t nodes = f.editor.shell.sim_graph.nodes.size();
    f.editor.click(duplicate_at->x, duplicate_at->y);
    EXPECT_EQ(f.scene().objects.size(), 2u);
    EXPECT_EQ(f.editor.shell.sim_graph.nodes.size(), nodes + 1);
}

TEST(Outliner, ContextMenuSelectsItsRowThenDuplicatesTogglesOrDeletes) {
    OutlinerFixture f;
    f.scene().selected = 0;
    const SceneObject collider = f.scene().objects[2];

    ASSERT_TRUE(f.names.right_click(f.name_id(collider)));
    EXPECT_EQ(f.scene().selected, 2) << "the menu selects its row first";
    ASSERT_TRUE(f.names.click_popup_item("##Popup_", "Toggle Visibility"));
    EXPECT_EQ(f.scene().objects[2].visible, 0);
    EXPECT_FALSE(f.node_of(collider)->enabled);

    const size_t nodes = f.editor.shell.sim_graph.nodes.size();
    ASSERT_TRUE(f.names.right_click(f.name_id(collider)));
    ASSERT_TRUE(f.names.click_popup_item("##Popup_", "Duplicate"));
    ASSERT_EQ(f.scene().objects.size(), 4u);
    EXPECT_EQ(f.scene().objects[3].name, collider.name + " Copy");
    EXPECT_EQ(f.scene().selected, 3);
    EXPECT_EQ(f.editor.shell.sim_graph.nodes.size(), nodes + 1);

    ASSERT_TRUE(f.names.right_click(f.name_id(f.scene().objects[0])));
    ASSERT_TRUE(f.names.click_popup_item("##Popup_", "Delete"));
    ASSERT_EQ(f.scene().objects.size(), 3u);
    EXPECT_EQ(f.scene().objects[0].kind, SceneObjectKind::SmokeEmitter);
    EXPECT_EQ(f.editor.shell.sim_graph.nodes.size(), nodes);
}

// The modifier lines are neither filtered nor editable: a click anywhere on one
// only shows the Properties panel's Modifiers tab.
TEST(Outliner, ModifierLineClickShowsTheModifiersTab) {
    OutlinerFixture f;
    f.scene().add_modifier(SceneModifierKind::VortexForce);
    f.scene().modifiers.back().enabled = 0;
    std::strcpy(f.editor.shell.outliner_filter, "no object has this name");
    f.editor.shell.properties_tab = 0;
    f.editor.frame();

    // Clicks from below the filter field down (the toolbar above would act).
    const std::optional<ImVec2> field = f.names.locate(f.names.id("##OutlinerFilter"));
    ASSERT_TRUE(field);
    const ImGuiWindow* window = f.names.window();
    ASSERT_NE(window, nullptr);
    const float first = field->y + ImGui::GetFrameHeight();
    float clicked_at = -1.0f;
    for (float y = first; y < window->InnerRect.Max.y && clicked_at < 0.0f; y += 3.0f) {
        f.editor.click(window->InnerRect.Min.x + 40.0f, y);
        if (f.editor.shell.properties_tab == kModifiersTab) clicked_at = y;
        ASSERT_EQ(f.scene().modifiers.size(), 1u);
        EXPECT_EQ(f.scene().modifiers[0].enabled, 0) << "a click never toggles the modifier";
    }
    ASSERT_GT(clicked_at, 0.0f) << "no line switched the tab";
    // Past the separator and the "Modifiers (1)" heading, which do nothing.
    EXPECT_GT(clicked_at, first + ImGui::GetTextLineHeight());
}

}  // namespace
}  // namespace qh::ui
