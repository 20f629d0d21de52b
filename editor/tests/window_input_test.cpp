// The editor driven through the window's own input queue, as a slow frame sees
// it: every event of a click or of typing arrives between two frames (SDL events
// into the queue, then the frames), and still acts where and in the order it
// happened. Clicks on a dock tab, a toolbar button, a menu item and an object in
// the viewport, with the pointer moved onto them just before and away just
// after; values typed right after a Ctrl+click into a slider.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <functional>
#include <optional>
#include <string>

#include "editor/tests/editor_headless.h"
#include "editor/tests/item_finder.h"
#include "editor/tests/panel_probe.h"
#include "scene/view_rays.h"
#include "ui/dock_layout.h"
#include "ui/key_codes.h"
#include "ui/transform_gizmo.h"

namespace qh::ui {
namespace {

using testing_support::EditorHeadless;
using testing_support::ImGuiHeadless;
using testing_support::ItemFinder;
using testing_support::PanelProbe;

// ---- The window's events ------------------------------------------------------------------

void queue_move(EditorHeadless& editor, ImVec2 to) {
    editor.ui().sdl_event(ImGuiHeadless::motion_event(int(to.x), int(to.y)));
}

// Onto the target, pressed, released, and on to `away`: one click of a person who
// moves on at once.
void queue_click(EditorHeadless& editor, ImVec2 target, ImVec2 away) {
    queue_move(editor, target);
    editor.ui().sdl_event(ImGuiHeadless::button_event(SDL_BUTTON_LEFT, true));
    editor.ui().sdl_event(ImGuiHeadless::button_event(SDL_BUTTON_LEFT, false));
    queue_move(editor, away);
}

void queue_ctrl(EditorHeadless& editor, bool down) {
    editor.ui().sdl_event(ImGuiHeadless::key_event(kKeyLeftCtrl, down, down ? KMOD_LCTRL : KMOD_NONE));
}

// The keys of a number, each with the text the window sends for it, then Enter.
void queue_typed_number(EditorHeadless& editor, const char* number) {
    for (const char* c = number; *c != '\0'; ++c) {
        const int key = *c == '.' ? kKeyPeriod : (*c == '-' ? kKeyMinus : kKey0 + (*c - '0'));
        const char text[2] = {*c, '\0'};
        editor.ui().sdl_event(ImGuiHeadless::key_event(key, true));
        editor.ui().sdl_event(ImGuiHeadless::text_event(text));
        editor.ui().sdl_event(ImGuiHeadless::key_event(key, false));
    }
    editor.ui().sdl_event(ImGuiHeadless::key_event(kKeyEnter, true));
    editor.ui().sdl_event(ImGuiHeadless::key_event(kKeyEnter, false));
}

// ---- Where things are ---------------------------------------------------------------------

// The middle of a dock tab: the tabs sit side by side at the leaf's top left.
ImVec2 dock_tab_point(const char* title) {
    const DockNode* leaf = dock_find_node(dock_leaf_of(title));
    if (leaf == nullptr) return ImVec2(-1.0f, -1.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = leaf->min.x + style.WindowPadding.x * 0.5f;
    for (const std::string& tab : leaf->windows) {
        const float width = ImGui::TabItemCalcSize(tab.c_str(), false).x;
        if (tab == title) return ImVec2(x + width * 0.5f, leaf->min.y + ImGui::GetFrameHeight() * 0.5f);
        x += width + style.ItemInnerSpacing.x;
    }
    return ImVec2(-1.0f, -1.0f);
}

std::string selected_tab_beside(const char* title) {
    const DockNode* leaf = dock_find_node(dock_leaf_of(title));
    return leaf ? leaf->windows[leaf->selected] : std::string();
}

// A toolbar button of the 3D viewport, found by pointing along its first row.
std::optional<ImVec2> viewport_button(EditorHeadless& editor, const char* label) {
    const ImGuiWindow* viewport = ImGui::FindWindowByName("3D Viewport");
    if (viewport == nullptr) return std::nullopt;
    const ImRect row(viewport->InnerRect.Min,
                     ImVec2(viewport->InnerRect.Max.x, viewport->InnerRect.Min.y + ImGui::GetFrameHeight()));
    ItemFinder finder(editor, 4.0f, 4.0f);
    return finder.find(ImHashStr(label, 0, viewport->ID), row);
}

// Where a point of the scene shows in the viewport's image (below the toolbar).
ImVec2 viewport_point_of(const AppShell& shell, const glm::vec3& point) {
    const ImGuiWindow* window = ImGui::FindWindowByName("3D Viewport");
    if (window == nullptr) return ImVec2(-1.0f, -1.0f);
    const glm::vec2 min(window->ContentRegionRect.Min.x, window->DC.CursorPosPrevLine.y);
    const glm::vec2 size = glm::vec2(window->ContentRegionRect.Max.x, window->ContentRegionRect.Max.y) - min;
    glm::vec2 screen(-1.0f);
    const glm::mat4 view_projection = shell.camera.view_projection(size.x / std::max(1.0f, size.y));
    if (!project_to_screen(point, view_projection, min, size, screen)) return ImVec2(-1.0f, -1.0f);
    return ImVec2(screen.x, screen.y);
}

// The open menu whose window name begins with "##Menu_".
const ImGuiWindow* open_menu() { return PanelProbe::open_popup("##Menu_"); }

// ---- Clicks -------------------------------------------------------------------------------

// One target to click: where the pointer rests before (over another item, so
// that something else was under it the frame before), the target, where the
// pointer goes right after the release, and what shows the click acted there.
struct ClickCase {
    const char* name;
    std::function<bool(EditorHeadless&, ImVec2& from, ImVec2& target, ImVec2& away)> place;
    std::function<bool(const EditorHeadless&)> acted;
};

TEST(WindowInputInEditor, AClickBetweenTwoFramesActsWhereItWasMade) {
    const ClickCase cases[] = {
        {"the Timeline's dock tab",
         [](EditorHeadless&, ImVec2& from, ImVec2& target, ImVec2& away) {
             from = dock_tab_point("Node Graph");
             target = dock_tab_point("Timeline");
             away = dock_tab_point("Hardware Profiler");
             return target.x >= 0.0f && away.x >= 0.0f && selected_tab_beside("Timeline") == "Node Graph";
         },
         [](const EditorHeadless&) { return selected_tab_beside("Timeline") == "Timeline"; }},
        {"the viewport's Rot button",
         [](EditorHeadless& editor, ImVec2& from, ImVec2& target, ImVec2& away) {
             const std::optional<ImVec2> move = viewport_button(editor, "Move");
             const std::optional<ImVec2> rot = viewport_button(editor, "Rot");
             if (!move || !rot) return false;
             from = *move;
             target = *rot;
             away = ImVec2(rot->x, rot->y + 200.0f);
             return editor.shell.gizmo.mode != kGizmoRotate;
         },
         [](const EditorHeadless& editor) { return editor.shell.gizmo.mode == kGizmoRotate; }},
        {"View > Show Floor Grid",
         [](EditorHeadless& editor, ImVec2& from, ImVec2& target, ImVec2& away) {
             const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
             if (bar == nullptr) return false;
             ItemFinder bar_finder(editor, 6.0f, 100.0f);
             const ImGuiID view = ImHashStr("View", 0, ImHashStr("##menubar", 0, bar->ID));
             const float middle = bar->Pos.y + bar->Size.y * 0.5f;
             if (!bar_finder.click(view, ImRect(bar->Pos.x, middle - 1.0f, bar->Pos.x + bar->Size.x, middle + 1.0f))) {
                 ADD_FAILURE() << "no View menu";
                 return false;
             }
             const ImGuiWindow* menu = open_menu();
             if (menu == nullptr) {
                 ADD_FAILURE() << "the View menu did not open";
                 return false;
             }
             ItemFinder menu_finder(editor, 100.0f, 3.0f);
             const ImRect column(ImVec2(menu->Pos.x + 24.0f, menu->Pos.y),
                                 ImVec2(menu->Pos.x + 24.0f, menu->Pos.y + menu->Size.y));
             const std::optional<ImVec2> gizmos = menu_finder.find(ImHashStr("Show Object Gizmos", 0, menu->ID), column);
             const std::optional<ImVec2> grid = menu_finder.find(ImHashStr("Show Floor Grid", 0, menu->ID), column);
             if (!gizmos || !grid) return false;
             from = *gizmos;
             target = *grid;
             away = ImVec2(menu->Pos.x + menu->Size.x + 300.0f, grid->y + 200.0f);
             return editor.shell.show_grid;
         },
         [](const EditorHeadless& editor) { return !editor.shell.show_grid && open_menu() == nullptr; }},
        {"the emitter in the viewport",
         [](EditorHeadless& editor, ImVec2& from, ImVec2& target, ImVec2& away) {
             editor.shell.gizmo.mode = kGizmoSelect;  // no handle over the objects
             editor.shell.scene.selected = 0;
             target = viewport_point_of(editor.shell, editor.shell.scene.objects[1].location);
             away = viewport_point_of(editor.shell, editor.shell.scene.objects[2].location);
             from = ImVec2(target.x - 120.0f, target.y + 90.0f);
             return target.x >= 0.0f && away.x >= 0.0f;
         },
         [](const EditorHeadless& editor) { return editor.shell.scene.selected == 1; }},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditorHeadless editor;
        editor.frames(3);
        ImVec2 from, target, away;
        ASSERT_TRUE(c.place(editor, from, target, away));
        // The pointer has rested at `from` for a few frames, as in the window.
        queue_move(editor, from);
        editor.frames_until_taken();
        editor.frames(2);
        ASSERT_FALSE(c.acted(editor));

        queue_click(editor, target, away);
        editor.frames_until_taken();
        editor.frames(2);
        EXPECT_TRUE(c.acted(editor));
        EXPECT_EQ(ImGui::GetIO().MousePos.x, float(int(away.x)));
        EXPECT_FALSE(ImGui::GetIO().MouseDown[ImGuiMouseButton_Left]);
    }
}

// ---- Typing after Ctrl+click ------------------------------------------------------------

// Ctrl+click turns a slider into a text field, and what is typed right after
// goes into it whole, however the events fall between frames: the click and the
// number between the same two frames, the number between the next two, and a
// value typed into one slider with the next one Ctrl+clicked and typed at once.
TEST(WindowInputInEditor, EveryCharacterTypedAfterCtrlClickReachesTheField) {
    enum class Batches { one, click_then_number, two_fields_at_once };
    for (const Batches batches : {Batches::one, Batches::click_then_number, Batches::two_fields_at_once}) {
        SCOPED_TRACE(static_cast<int>(batches));
        EditorHeadless editor;
        editor.shell.properties_tab = 0;  // Render: the colour sliders
        editor.frames(2);
        PanelProbe probe(editor, "Properties", "PropContent");
        const std::optional<ImVec2> exposure = probe.locate(probe.row_id("Exposure (EV)"));
        const std::optional<ImVec2> contrast = probe.locate(probe.row_id("Contrast"));
        ASSERT_TRUE(exposure && contrast);
        const ImVec2 rest(exposure->x, exposure->y + 300.0f);
        queue_move(editor, rest);
        editor.frames_until_taken();
        const float contrast_before = editor.shell.color.contrast;

        if (batches == Batches::two_fields_at_once) {
            queue_ctrl(editor, true);
            queue_click(editor, *contrast, *contrast);
            queue_ctrl(editor, false);
            queue_typed_number(editor, "1.25");
        }
        queue_ctrl(editor, true);
        queue_click(editor, *exposure, *exposure);
        queue_ctrl(editor, false);
        if (batches == Batches::click_then_number) editor.frame();
        queue_typed_number(editor, "2.75");
        editor.frames_until_taken();
        editor.frames(2);

        EXPECT_FLOAT_EQ(editor.shell.color.exposure_ev, 2.75f);
        EXPECT_FLOAT_EQ(editor.shell.color.contrast, batches == Batches::two_fields_at_once ? 1.25f : contrast_before);
        EXPECT_EQ(GImGui->ActiveId, 0u) << "Enter ended the typing";
    }
}

}  // namespace
}  // namespace qh::ui
