/*
 * Tests the docking layer (the dock_* calls and DockLayout) by running real frames in a headless
 * Dear ImGui context and checking where windows end up. DockedEditor installs a DockLayout, and
 * each frame() call submits a dock space, optionally the default layout, a main menu bar and the
 * six editor windows. It records each window's visibility, hover, focus and rectangle in a map
 * that the tests read after the frame. Input is fed with mouse_move and mouse_button between
 * frames, one change per frame, and the tests add frames wherever a result shows up one frame
 * later. Persistence is checked by saving and loading ini text with the [QhDock][Layout] and
 * [QhDock][Floating] sections, and the parser tests load bad text and count the warnings logged to
 * stderr.
 */
#include "ui/dock_layout.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "testing/imgui_headless.h"

namespace qh::ui {
namespace {

using testing_support::ImGuiHeadless;

// Windows are submitted in this order every frame; the last three are also docked in this order
// into one leaf, so their tab order is Node Graph, Timeline, Hardware Profiler.
constexpr const char* kTitles[] = {"3D Viewport", "Outliner", "Properties", "Node Graph", "Timeline", "Hardware Profiler"};

// The editor's default layout, step by step as the editor frame builds it.
void build_default_layout(ImGuiID space) {
    // Removing and re-adding the root throws away any existing tree, so calling the builder on a
    // later frame restores the default, as the rebuilt and reset checks below rely on.
    dock_builder_remove_node(space);
    dock_builder_add_node(space);
    dock_builder_set_node_size(space, ImGui::GetMainViewport()->Size);
    ImGuiID left = 0;
    // The right column takes 0.28 of the width and `left` gets the rest, so the vertical border
    // sits at 0.72 of the work width, the x1 and x0 used in kDefaultRects.
    const ImGuiID right = dock_builder_split_node(space, ImGuiDir_Right, 0.28f, nullptr, &left);
    ImGuiID top_left = 0;
    // The returned child is the lower 0.35 of the left part, so the viewport keeps 0 to 0.65 of
    // the height and the bottom-left leaf takes 0.65 to 1.0.
    const ImGuiID bottom_left = dock_builder_split_node(left, ImGuiDir_Down, 0.35f, nullptr, &top_left);
    ImGuiID bottom_right = 0;
    // Up with 0.27: the Outliner gets the top 0.27 of the right column and Properties the 0.27 to
    // 1.0 below it.
    const ImGuiID top_right = dock_builder_split_node(right, ImGuiDir_Up, 0.27f, nullptr, &bottom_right);
    dock_builder_dock_window("3D Viewport", top_left);
    dock_builder_dock_window("Outliner", top_right);
    dock_builder_dock_window("Properties", bottom_right);
    dock_builder_dock_window("Node Graph", bottom_left);
    // Three windows docked into one leaf become its tabs in call order, and the first stays
    // selected (leaf->selected is 0 in the first test).
    dock_builder_dock_window("Timeline", bottom_left);
    dock_builder_dock_window("Hardware Profiler", bottom_left);
    dock_builder_finish(space);
}

// One window's state as seen in the last frame; frame() resets it before each dock_begin, so a
// window that was not drawn reports all false and a zero rectangle.
struct WindowSeen {
    bool visible = false;
    bool hovered = false;
    bool focused = false;
    ImVec2 min{0, 0}, max{0, 0};
};

// A headless editor: dock space, optional default layout, a main menu bar and
// the six docked windows, in the editor frame's order.
class DockedEditor {
public:
    // Runs in the constructor body, after both members exist, so the headless context is already
    // set up when the layout is installed into it.
    DockedEditor() { dock_install(dock); }

    // The builder runs inside the frame after the dock space and before the windows; focus is
    // requested after all windows are drawn, so callers run another frame before checking its
    // effect.
    void frame(bool build_default = false, const char* focus = nullptr) {
        ui.frame([&] {
            // The returned id is the builder's root; the last test expects it to equal
            // kDockSpaceId.
            const ImGuiID space = dock_space_over_viewport();
            if (build_default) build_default_layout(space);
            // The menu bar takes the top rows of the viewport, which later frames see in
            // WorkPos.y, and its "File" menu gives the popup test something to open.
            if (ImGui::BeginMainMenuBar()) {
                if (ImGui::BeginMenu("File")) ImGui::EndMenu();
                ImGui::EndMainMenuBar();
            }
            for (const char* title : kTitles) {
                WindowSeen& seen = windows[title];
                seen = WindowSeen{};
                // False for a tab that is not its leaf's selected one; dock_end is called below
                // either way.
                seen.visible = dock_begin(title);
                if (seen.visible) {
                    // Child flags make the mouse over the window's contents count as hovering or
                    // focusing it.
                    seen.hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
                    seen.focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
                    seen.min = ImGui::GetWindowPos();
                    seen.max = ImVec2(seen.min.x + ImGui::GetWindowSize().x, seen.min.y + ImGui::GetWindowSize().y);
                    ImGui::Text("%s contents", title);
                }
                dock_end();
            }
            // After every window, so the request cannot change what this frame already recorded.
            if (focus) dock_focus_window(focus);
        });
    }

    // The work area starts below the menu bar, so its top edge is the bar's height; on the first
    // frame the tests treat the work area as starting at 0.
    float menu_bar_height() const { return ImGui::GetMainViewport()->WorkPos.y; }

    // Must stay the first member: the layout outlives the context.
    DockLayout dock;
    // Owns the headless Dear ImGui context used by every frame.
    ImGuiHeadless ui;
    // Keyed by title and filled by frame(); indexing with [] in a test makes a default, all-false
    // entry for a window never drawn.
    std::map<std::string, WindowSeen> windows;
};

// Where the default layout puts each window in a work area, before the pixels
// the splitters take.
struct ExpectedRect {
    const char* title;
    // Fractions of the work area, so one table serves both the first frame and later frames with a
    // smaller work area.
    float x0, y0, x1, y1;  // fractions of the work area
};
// Only Node Graph stands for the bottom-left leaf, since its other two tabs are not drawn.
constexpr ExpectedRect kDefaultRects[] = {
    {"3D Viewport", 0.0f, 0.0f, 0.72f, 0.65f},
    {"Node Graph", 0.0f, 0.65f, 0.72f, 1.0f},
    {"Outliner", 0.72f, 0.0f, 1.0f, 0.27f},
    {"Properties", 0.72f, 0.27f, 1.0f, 1.0f},
};

// Each edge may differ from its fraction by 1 pixel to absorb the splitter line; for a work area
// 1000 wide at x 0, the Outliner's left edge is expected at 720 plus or minus 1.
void expect_default_rects(const DockedEditor& editor, ImVec2 work_min, ImVec2 work_size, const char* when) {
    for (const ExpectedRect& row : kDefaultRects) {
        SCOPED_TRACE(std::string(row.title) + " " + when);
        const WindowSeen& seen = editor.windows.at(row.title);
        // A fatal failure here returns from this helper only, ending the remaining rows for that
        // call.
        ASSERT_TRUE(seen.visible);
        EXPECT_NEAR(seen.min.x, work_min.x + row.x0 * work_size.x, 1.0f);
        EXPECT_NEAR(seen.min.y, work_min.y + row.y0 * work_size.y, 1.0f);
        EXPECT_NEAR(seen.max.x, work_min.x + row.x1 * work_size.x, 1.0f);
        EXPECT_NEAR(seen.max.y, work_min.y + row.y1 * work_size.y, 1.0f);
    }
}

TEST(DockLayout, DefaultLayoutGivesTheWindowsTheirPartsOnTheFirstFrameAndLater) {
    DockedEditor editor;
    // No tree exists before the first frame builds one.
    EXPECT_FALSE(dock_has_layout());
    editor.frame(true);
    EXPECT_TRUE(dock_has_layout());
    // The first frame's work area still holds the menu bar's rows.
    expect_default_rects(editor, ImVec2(0, 0), ImVec2(ImGuiHeadless::kWidth, ImGuiHeadless::kHeight), "first frame");

    // Two more frames let the menu bar's rows leave the work area before the rectangles are
    // checked again.
    editor.frame();
    editor.frame();
    const float menu = editor.menu_bar_height();
    // Proves the menu bar really took rows, so the later-frame check differs from the first.
    EXPECT_GT(menu, 10.0f);
    expect_default_rects(editor, ImVec2(0, menu), ImVec2(ImGuiHeadless::kWidth, ImGuiHeadless::kHeight - menu), "later frame");

    // The three tabs of the bottom-left part: only the first is drawn.
    EXPECT_TRUE(editor.windows["Node Graph"].visible);
    EXPECT_FALSE(editor.windows["Timeline"].visible);
    EXPECT_FALSE(editor.windows["Hardware Profiler"].visible);
    // Both titles resolve to the same leaf id.
    EXPECT_EQ(dock_leaf_of("Node Graph"), dock_leaf_of("Timeline"));
    const DockNode* leaf = dock_find_node(dock_leaf_of("Timeline"));
    ASSERT_NE(leaf, nullptr);
    // The tab list keeps the builder's docking order.
    EXPECT_EQ(leaf->windows, (std::vector<std::string>{"Node Graph", "Timeline", "Hardware Profiler"}));
    EXPECT_EQ(leaf->selected, 0);
}

TEST(DockLayout, FocusingATabMakesItTheVisibleAndFocusedWindow) {
    DockedEditor editor;
    editor.frame(true);
    editor.frame();
    // Focus is applied after the windows, so the next frame is the first to draw Timeline as the
    // leaf's visible tab.
    editor.frame(false, "Timeline");
    editor.frame();
    EXPECT_TRUE(editor.windows["Timeline"].visible);
    EXPECT_TRUE(editor.windows["Timeline"].focused);
    EXPECT_FALSE(editor.windows["Node Graph"].visible);
    EXPECT_FALSE(editor.windows["Hardware Profiler"].visible);
    // The leaf's rectangle is the same whichever tab fills it.
    const DockNode* leaf = dock_find_node(dock_leaf_of("Timeline"));
    ASSERT_NE(leaf, nullptr);
    // Exact equality: the visible tab takes the leaf's top edge with no offset.
    EXPECT_EQ(editor.windows["Timeline"].min.y, leaf->min.y);

    // A window that is in no leaf floats and takes focus the ordinary way.
    editor.frame(false, "Outliner");
    editor.frame();
    EXPECT_TRUE(editor.windows["Outliner"].focused);
    EXPECT_FALSE(editor.windows["Timeline"].focused);
    EXPECT_TRUE(editor.windows["Timeline"].visible);
}

TEST(DockLayout, ClickingATabSelectsItsWindow) {
    DockedEditor editor;
    editor.frame(true);
    editor.frame();
    const DockNode* leaf = dock_find_node(dock_leaf_of("Node Graph"));
    ASSERT_NE(leaf, nullptr);
    // The second tab sits after the first one's width in the title band.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float first_width = ImGui::TabItemCalcSize("Node Graph", false).x;
    // From the leaf's left edge: half the window padding, the first tab's full width and the gap
    // between tabs, then 10 pixels into the second tab.
    const float x = leaf->min.x + style.WindowPadding.x * 0.5f + first_width + style.ItemInnerSpacing.x + 10.0f;
    // Half a frame height down is the middle of the tab band.
    const float y = leaf->min.y + ImGui::GetFrameHeight() * 0.5f;
    // Move, press and release each get their own frame so Dear ImGui sees a hover, then a press,
    // then a release on the same item; the last frame draws the new selection.
    editor.ui.mouse_move(x, y);
    editor.frame();
    editor.ui.mouse_button(0, true);
    editor.frame();
    editor.ui.mouse_button(0, false);
    editor.frame();
    editor.frame();
    EXPECT_TRUE(editor.windows["Timeline"].visible);
    EXPECT_TRUE(editor.windows["Timeline"].focused);
    EXPECT_FALSE(editor.windows["Node Graph"].visible);
}

// The band behind the tabs covers the window's own title, which Dear ImGui draws
// there first: the cover must be drawn under a clip rectangle that shows the band,
// or a title longer than the first tab ("Hardware Profiler") shows through the gaps
// between the tabs.
TEST(DockLayout, TabStripCoversTheWindowTitleInItsBand) {
    DockedEditor editor;
    editor.frame(true);
    editor.frame();
    // The longest title, so its own title text would reach past the first tab's width if the cover
    // were clipped to the tab.
    editor.frame(false, "Hardware Profiler");
    editor.frame();
    editor.frame();
    ASSERT_TRUE(editor.windows["Hardware Profiler"].visible);
    const ImGuiWindow* window = ImGui::FindWindowByName("Hardware Profiler");
    ASSERT_NE(window, nullptr);
    // The band the title bar occupies, which the tab strip draws over.
    const ImRect band = window->TitleBarRect();
    const ImDrawList& list = *window->DrawList;

    // Triangles spanning the whole band are its fills: Dear ImGui's title bar, then
    // the strip's cover; the last one drawn is the cover.
    const ImDrawCmd* cover = nullptr;
    // Scans every triangle of every draw command; a triangle whose bounding box matches the band
    // within half a pixel is a full-band fill, and the last match is kept because it was drawn
    // last.
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        // Steps by three indices, and i + 2 < ElemCount keeps a partial triangle from being read.
        for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
            ImVec2 low(FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX);
            for (unsigned int k = 0; k < 3; ++k) {
                // Index lookup: the command's index offset plus the corner gives the index, which
                // is added to the command's vertex offset to reach the vertex.
                const ImVec2 p = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + i + k)])].pos;
                low = ImMin(low, p);
                high = ImMax(high, p);
            }
            const bool spans = std::fabs(low.x - band.Min.x) < 0.5f && std::fabs(low.y - band.Min.y) < 0.5f &&
                               std::fabs(high.x - band.Max.x) < 0.5f && std::fabs(high.y - band.Max.y) < 0.5f;
            if (spans) cover = &cmd;
        }
    }
    ASSERT_NE(cover, nullptr);
    // ClipRect holds min x, min y, max x, max y in x, y, z, w; all four checks together require
    // the clip to contain the whole band.
    EXPECT_LE(cover->ClipRect.y, band.Min.y + 0.5f);
    EXPECT_GE(cover->ClipRect.w, band.Max.y - 0.5f);
    EXPECT_LE(cover->ClipRect.x, band.Min.x + 0.5f);
    EXPECT_GE(cover->ClipRect.z, band.Max.x - 0.5f);
}

TEST(DockLayout, OnlyTheVisibleWindowOfALeafIsHovered) {
    DockedEditor editor;
    editor.frame(true);
    editor.frame();
    const DockNode* leaf = dock_find_node(dock_leaf_of("Node Graph"));
    ASSERT_NE(leaf, nullptr);
    // The middle of the bottom-left leaf, where all three of its tabs share one rectangle.
    editor.ui.mouse_move((leaf->min.x + leaf->max.x) * 0.5f, (leaf->min.y + leaf->max.y) * 0.5f);
    editor.frame();
    // Hover is checked after two frames, once the moved mouse has been seen.
    editor.frame();
    EXPECT_TRUE(editor.windows["Node Graph"].hovered);
    EXPECT_FALSE(editor.windows["3D Viewport"].hovered);
    // Dear ImGui's own hovered window must be the visible tab too, not just the recorded flag.
    ASSERT_NE(GImGui->HoveredWindow, nullptr);
    EXPECT_STREQ(GImGui->HoveredWindow->Name, "Node Graph");

    editor.frame(false, "Hardware Profiler");
    editor.frame();
    editor.frame();
    EXPECT_TRUE(editor.windows["Hardware Profiler"].hovered);
    EXPECT_STREQ(GImGui->HoveredWindow->Name, "Hardware Profiler");
    // The hidden tabs share the rectangle under the mouse but must be neither drawn nor hovered.
    for (const char* hidden : {"Node Graph", "Timeline"}) {
        EXPECT_FALSE(editor.windows[hidden].visible) << hidden;
        EXPECT_FALSE(editor.windows[hidden].hovered) << hidden;
    }
}

// Drags the splitter between the left part and the right column from x_from to x_to.
void drag_vertical_splitter(DockedEditor& editor, float x_from, float x_to, float y) {
    editor.ui.mouse_move(x_from, y);
    editor.frame();
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeEW);
    editor.ui.mouse_button(0, true);
    editor.frame();
    for (int step = 1; step <= 4; ++step) {
        editor.ui.mouse_move(x_from + (x_to - x_from) * step / 4.0f, y);
        editor.frame();
    }
    editor.ui.mouse_button(0, false);
    // Two frames after the release so the final rectangles are recorded.
    editor.frame();
    editor.frame();
}

TEST(DockLayout, DraggedSplitterMovesTheBorderAndIsKeptInTheLayoutFile) {
    std::string saved;
    float dragged_ratio = 0.0f;
    {
        DockedEditor editor;
        editor.frame(true);
        editor.frame();
        // The splitter lies one pixel left of the right column, and the check below puts it at
        // 0.72 of the width.
        const float split = editor.windows["Outliner"].min.x - 1.0f;
        EXPECT_NEAR(split, 0.72f * ImGuiHeadless::kWidth, 1.0f);
        drag_vertical_splitter(editor, split, 1000.0f, 300.0f);
        // After the drag the border pixel is at 1000: the right-hand windows start one pixel after
        // it and the left-hand windows end one pixel before it.
        EXPECT_NEAR(editor.windows["Outliner"].min.x, 1001.0f, 1.0f);
        EXPECT_NEAR(editor.windows["3D Viewport"].max.x, 999.0f, 1.0f);
        EXPECT_NEAR(editor.windows["Properties"].min.x, 1001.0f, 1.0f);
        EXPECT_NEAR(editor.windows["Node Graph"].max.x, 999.0f, 1.0f);
        const DockNode* root = dock_find_node(kDockSpaceId);
        ASSERT_NE(root, nullptr);
        // The root split covers the full width, so its ratio is the splitter's x over the viewport
        // width.
        dragged_ratio = root->ratio;
        EXPECT_NEAR(dragged_ratio, 1000.0f / ImGuiHeadless::kWidth, 0.001f);
        // Not the tabs' selection nor anything else moved.
        EXPECT_TRUE(editor.windows["Node Graph"].visible);
        // Saved here, before the second drag, so the reload below expects the border at 1001
        // rather than the clamped one.
        saved = ImGui::SaveIniSettingsToMemory();

        // Dragged far past the window minimum, the border stops short of the edge.
        drag_vertical_splitter(editor, editor.windows["Outliner"].min.x - 1.0f, 1599.0f, 300.0f);
        EXPECT_LT(editor.windows["Outliner"].max.x - editor.windows["Outliner"].min.x + 1.0f, 200.0f);
        EXPECT_GE(editor.windows["Outliner"].max.x - editor.windows["Outliner"].min.x, 2.0f * ImGui::GetFrameHeight());
    }
    EXPECT_NE(saved.find("[QhDock][Layout]"), std::string::npos) << saved;

    DockedEditor reloaded;
    // The layout is read when the text is loaded, before any frame of the new context.
    ImGui::LoadIniSettingsFromMemory(saved.c_str(), saved.size());
    ASSERT_TRUE(dock_has_layout());
    reloaded.frame();
    reloaded.frame();
    const DockNode* root = dock_find_node(kDockSpaceId);
    ASSERT_NE(root, nullptr);
    // Exact equality: the ratio written to the text reads back as the identical float.
    EXPECT_EQ(root->ratio, dragged_ratio);
    EXPECT_NEAR(reloaded.windows["Outliner"].min.x, 1001.0f, 1.0f);
    EXPECT_TRUE(reloaded.windows["Node Graph"].visible);
    // The saved bottom-left selection (its first tab) came back too.
    EXPECT_FALSE(reloaded.windows["Timeline"].visible);

    // Running the builder again restores the default.
    reloaded.frame(true);
    reloaded.frame();
    const float menu = reloaded.menu_bar_height();
    expect_default_rects(reloaded, ImVec2(0, menu), ImVec2(ImGuiHeadless::kWidth, ImGuiHeadless::kHeight - menu), "rebuilt");
}

TEST(DockLayout, HorizontalSplitterDragsAndSplittersIgnoreTheMouseUnderAPopup) {
    DockedEditor editor;
    editor.frame(true);
    editor.frame();
    // The horizontal border pixel lies just above the Node Graph's top.
    const float border = editor.windows["Node Graph"].min.y - 1.0f;
    const float target = border - 150.0f;
    editor.ui.mouse_move(300.0f, border);
    editor.frame();
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeNS);
    editor.ui.mouse_button(0, true);
    editor.frame();
    editor.ui.mouse_move(300.0f, target);
    editor.frame();
    editor.ui.mouse_button(0, false);
    editor.frame();
    editor.frame();
    // Node Graph now starts one pixel below the target and the viewport ends at it.
    EXPECT_NEAR(editor.windows["Node Graph"].min.y, target + 1.0f, 1.0f);
    EXPECT_NEAR(editor.windows["3D Viewport"].max.y, target, 1.0f);
    // The right column has its own split: untouched.
    EXPECT_NEAR(editor.windows["Properties"].min.y - editor.menu_bar_height(),
                0.27f * (ImGuiHeadless::kHeight - editor.menu_bar_height()) + 1.0f, 1.0f);

    // With a menu open, a press on the border belongs to the menu, not the splitter.
    const DockNode* root = dock_find_node(kDockSpaceId);
    ASSERT_NE(root, nullptr);
    // Kept so the second drag can be shown to have left the root ratio alone.
    const float ratio = root->ratio;
    const float split = editor.windows["Outliner"].min.x - 1.0f;
    editor.ui.mouse_move(15.0f, 8.0f);  // over "File"
    editor.frame();
    editor.ui.mouse_button(0, true);
    editor.frame();
    editor.ui.mouse_button(0, false);
    editor.frame();
    // The click on "File" left a popup open, which the rest of the test depends on.
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    editor.ui.mouse_move(split, 600.0f);
    editor.frame();
    // With the popup open, the splitter must not show its resize cursor on hover.
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeEW);
    editor.ui.mouse_button(0, true);
    editor.frame();
    editor.ui.mouse_move(split - 200.0f, 600.0f);
    editor.frame();
    editor.ui.mouse_button(0, false);
    editor.frame();
    // The press-and-drag went to the popup, so the root ratio is unchanged.
    EXPECT_EQ(dock_find_node(kDockSpaceId)->ratio, ratio);
}

TEST(DockLayout, LayoutFileOnDiskIsReadAtTheFirstFrameAndWrittenAtShutdown) {
    // A fixed name under the test temp directory, removed before and after so an old file cannot
    // feed the read.
    const std::string path = ::testing::TempDir() + "qh_dock_layout_test.ini";
    std::remove(path.c_str());
    {
        DockedEditor editor;
        // Set after the context exists; the pointer refers to `path`, which outlives both scopes.
        ImGui::GetIO().IniFilename = path.c_str();
        editor.frame(true);
        // Makes Hardware Profiler the selected tab so the reread file can be told apart from the
        // default selection.
        editor.frame(false, "Hardware Profiler");
        // Destroying the context (before the layout) saves the file.
    }
    {
        DockLayout dock;
        ImGuiHeadless ui;
        ImGui::GetIO().IniFilename = path.c_str();
        // Installed after the file name is set and before the first frame, when the file is read.
        dock_install(dock);
        // Nothing is read before the first frame starts.
        EXPECT_FALSE(dock_has_layout());
        ui.frame([] {
            EXPECT_TRUE(dock_has_layout()) << "1.86 reads the file at the first frame";
            dock_space_over_viewport();
            // Node Graph is not drawn because the file made Hardware Profiler its leaf's selected
            // tab.
            EXPECT_FALSE(dock_begin("Node Graph"));
            dock_end();
            EXPECT_TRUE(dock_begin("Hardware Profiler"));
            dock_end();
        });
        // Cleared before this context is destroyed so it does not write the file again at
        // shutdown.
        ImGui::GetIO().IniFilename = nullptr;
    }
    std::remove(path.c_str());
}

TEST(DockLayout, SelectedTabAndTabOrderAreKeptInTheLayoutFile) {
    std::string saved;
    {
        DockedEditor editor;
        editor.frame(true);
        ImGuiID bottom_left = dock_leaf_of("Node Graph");
        // Docking a window into the leaf that already holds it moves its tab to the end.
        ASSERT_TRUE(dock_builder_dock_window("Node Graph", bottom_left));  // moved to the end
        editor.frame(false, "Timeline");
        saved = ImGui::SaveIniSettingsToMemory();
    }
    DockedEditor reloaded;
    ImGui::LoadIniSettingsFromMemory(saved.c_str(), saved.size());
    reloaded.frame();
    reloaded.frame();
    const DockNode* leaf = dock_find_node(dock_leaf_of("Timeline"));
    ASSERT_NE(leaf, nullptr);
    // The reread leaf keeps the moved order and the selection of Timeline.
    EXPECT_EQ(leaf->windows, (std::vector<std::string>{"Timeline", "Hardware Profiler", "Node Graph"}));
    EXPECT_TRUE(reloaded.windows["Timeline"].visible);
    EXPECT_FALSE(reloaded.windows["Node Graph"].visible);
}

TEST(DockLayout, WindowOutsideTheTreeFloatsAndEmptyLeavesDrawTheirBackground) {
    DockedEditor editor;
    editor.frame(true);
    // Removing the top-right part leaves its sibling in the right column's place.
    dock_builder_remove_node(dock_leaf_of("Outliner"));
    editor.frame();
    editor.frame();
    // Zero means the window is in no leaf; it is still drawn, floating.
    EXPECT_EQ(dock_leaf_of("Outliner"), 0u);
    EXPECT_NE(editor.windows["Outliner"].min.x, 0.72f * ImGuiHeadless::kWidth);
    EXPECT_NEAR(editor.windows["Properties"].min.y, editor.menu_bar_height(), 1.0f);
    EXPECT_NEAR(editor.windows["Properties"].max.y, ImGuiHeadless::kHeight, 1.0f);
    EXPECT_TRUE(editor.windows["Outliner"].visible);

    // A leaf without windows: the dock space fills it with the empty colour.
    ImGuiID right = 0;
    // The child on the Down side, stored in `right`, is the new empty leaf, while Properties moves
    // to the other child.
    dock_builder_split_node(dock_leaf_of("Properties"), ImGuiDir_Down, 0.5f, &right, nullptr);
    editor.frame();
    const DockNode* empty = dock_find_node(right);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->windows.empty());
    // Over 100 pixels tall, half of the column, so the empty leaf is laid out and not squeezed
    // away.
    EXPECT_GT(empty->max.y - empty->min.y, 100.0f);
}

// The point of a leaf's tab band over its tab `index` (the tabs fit at their full width).
ImVec2 tab_point(const DockNode& leaf, int index) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = leaf.min.x + style.WindowPadding.x * 0.5f + 10.0f;
    for (int i = 0; i < index; ++i) {
        x += ImGui::TabItemCalcSize(leaf.windows[i].c_str(), false).x + style.ItemInnerSpacing.x;
    }
    return ImVec2(x, leaf.min.y + ImGui::GetFrameHeight() * 0.5f);
}

// Presses at `from`, drags through `to` (one frame per point) and lets go there.
void drag(DockedEditor& editor, ImVec2 from, std::initializer_list<ImVec2> to) {
    editor.ui.mouse_move(from.x, from.y);
    editor.frame();
    editor.ui.mouse_button(0, true);
    editor.frame();
    for (const ImVec2& point : to) {
        editor.ui.mouse_move(point.x, point.y);
        editor.frame();
    }
    editor.ui.mouse_button(0, false);
    editor.frame();
    editor.frame();
}

// A tab dragged out of its band floats under the mouse, is kept floating in the
// layout file, docks into another leaf when its title bar is dropped on that
// leaf's tab band, and goes back to its place with the default layout.
TEST(DockLayout, TabDraggedOutFloatsAndDocksBackByItsTitleBar) {
    std::string saved;
    ImVec2 floating_min;
    {
        DockedEditor editor;
        editor.frame(true);
        editor.frame();
        const ImGuiID bottom_left = dock_leaf_of("Node Graph");
        const ImVec2 timeline_tab = tab_point(*dock_find_node(bottom_left), 1);
        const ImVec2 profiler_tab = tab_point(*dock_find_node(bottom_left), 2);
        // A drag along the strip only selects.
        drag(editor, profiler_tab, {ImVec2(profiler_tab.x + 30.0f, profiler_tab.y)});
        EXPECT_EQ(dock_leaf_of("Hardware Profiler"), bottom_left);
        EXPECT_TRUE(editor.windows["Hardware Profiler"].visible);

        // A tab behind another, up into the viewport and a little further: its
        // window follows the mouse.
        drag(editor, timeline_tab, {ImVec2(500, 300), ImVec2(520, 280), ImVec2(540, 260)});
        EXPECT_EQ(dock_leaf_of("Timeline"), 0u);
        EXPECT_TRUE(dock_is_floating("Timeline"));
        const WindowSeen& timeline = editor.windows["Timeline"];
        ASSERT_TRUE(timeline.visible);
        EXPECT_TRUE(timeline.focused);
        // The grab offset inside the floating window equals the grab offset inside the leaf, so
        // the window moved with the mouse.
        EXPECT_NEAR(540.0f - timeline.min.x, timeline_tab.x - dock_find_node(bottom_left)->min.x, 1.0f);
        EXPECT_NEAR(260.0f - timeline.min.y, timeline_tab.y - dock_find_node(bottom_left)->min.y, 1.0f);
        // A floated window keeps the leaf's width, 0.72 of the viewport, within 2 pixels.
        EXPECT_NEAR(timeline.max.x - timeline.min.x, 0.72f * ImGuiHeadless::kWidth, 2.0f);
        // The other two tabs keep their leaf; the viewport keeps its part.
        EXPECT_EQ(dock_find_node(bottom_left)->windows, (std::vector<std::string>{"Node Graph", "Hardware Profiler"}));
        EXPECT_TRUE(editor.windows["3D Viewport"].visible);
        floating_min = timeline.min;
        // Saved while Timeline floats, for the file checks and the reload below.
        saved = ImGui::SaveIniSettingsToMemory();

        // The default layout docks it again, as Reset Workspace Layout does.
        editor.frame(true);
        editor.frame();
        EXPECT_EQ(dock_leaf_of("Timeline"), bottom_left);
        EXPECT_FALSE(dock_is_floating("Timeline"));
    }
    // The floating section names the window, Dear ImGui's own [Window] entry keeps its position,
    // and no tab line lists it.
    EXPECT_NE(saved.find("[QhDock][Floating]\nWindow=Timeline\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[Window][Timeline]\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(" Timeline\n"), std::string::npos) << "no tab line for a floating window";

    DockedEditor reloaded;
    ImGui::LoadIniSettingsFromMemory(saved.c_str(), saved.size());
    reloaded.frame();
    reloaded.frame();
    EXPECT_TRUE(dock_is_floating("Timeline"));
    EXPECT_EQ(dock_leaf_of("Timeline"), 0u);
    // Exact equality: the floating position comes back from the saved text unchanged.
    EXPECT_EQ(reloaded.windows["Timeline"].min.x, floating_min.x);
    EXPECT_EQ(reloaded.windows["Timeline"].min.y, floating_min.y);

    // Its title bar dropped on the viewport's tab band: a second tab there.
    const ImGuiID viewport_leaf = dock_leaf_of("3D Viewport");
    // 40 pixels into the floating window's title bar, halfway down its height.
    const ImVec2 title_bar(floating_min.x + 40.0f, floating_min.y + ImGui::GetFrameHeight() * 0.5f);
    // Index 1 on a leaf with one tab lands just past its only tab, inside the tab band.
    const ImVec2 viewport_band = tab_point(*dock_find_node(viewport_leaf), 1);
    // The first step starts the drag away from the press point; the drop is on the viewport's tab
    // band.
    drag(reloaded, title_bar, {ImVec2(title_bar.x + 10.0f, title_bar.y + 10.0f), viewport_band});
    EXPECT_EQ(dock_leaf_of("Timeline"), viewport_leaf);
    EXPECT_FALSE(dock_is_floating("Timeline"));
    // The dropped window is added after the existing tab and becomes the selected one.
    EXPECT_EQ(dock_find_node(viewport_leaf)->windows, (std::vector<std::string>{"3D Viewport", "Timeline"}));
    EXPECT_TRUE(reloaded.windows["Timeline"].visible);
    EXPECT_FALSE(reloaded.windows["3D Viewport"].visible);
    // Once nothing floats, the floating section is no longer written.
    EXPECT_EQ(std::string(ImGui::SaveIniSettingsToMemory()).find("[QhDock][Floating]"), std::string::npos);
}

// A leaf whose only tab is pulled out gives its place to its sibling.
TEST(DockLayout, LeafLeftWithoutTabsGivesItsPlaceToItsSibling) {
    DockedEditor editor;
    editor.frame(true);
    editor.frame();
    // Drags the Outliner's only tab out into the viewport.
    drag(editor, tab_point(*dock_find_node(dock_leaf_of("Outliner")), 0), {ImVec2(400, 400), ImVec2(420, 420)});
    EXPECT_TRUE(dock_is_floating("Outliner"));
    // The emptied leaf is gone and Properties spans the column from the menu bar to the bottom.
    EXPECT_NEAR(editor.windows["Properties"].min.y, editor.menu_bar_height(), 1.0f);
    EXPECT_NEAR(editor.windows["Properties"].max.y, ImGuiHeadless::kHeight, 1.0f);
}

TEST(DockLayout, BuilderRefusesWhatTheTreeCannotHold) {
    DockedEditor editor;
    editor.frame();
    // Splitting fails while no tree exists.
    EXPECT_EQ(dock_builder_split_node(kDockSpaceId, ImGuiDir_Left, 0.5f, nullptr, nullptr), 0u);  // no tree
    // Id 0 is refused.
    EXPECT_EQ(dock_builder_add_node(0), 0u);
    ASSERT_EQ(dock_builder_add_node(kDockSpaceId), kDockSpaceId);
    // A second root id is refused while the dock space's root exists.
    EXPECT_EQ(dock_builder_add_node(1234), 0u);  // one dock space
    // NaN, a negative ratio and one above 1 are each refused.
    const float bad_ratios[] = {std::nanf(""), -0.1f, 1.5f};
    for (float ratio : bad_ratios) EXPECT_EQ(dock_builder_split_node(kDockSpaceId, ImGuiDir_Left, ratio, nullptr, nullptr), 0u);
    EXPECT_EQ(dock_builder_split_node(kDockSpaceId, ImGuiDir_None, 0.5f, nullptr, nullptr), 0u);
    EXPECT_FALSE(dock_builder_dock_window("", kDockSpaceId));
    EXPECT_FALSE(dock_builder_dock_window("two\nlines", kDockSpaceId));
    EXPECT_FALSE(dock_builder_dock_window(std::string(kDockMaxTitleBytes + 1, 'x').c_str(), kDockSpaceId));
    // Splitting ever deeper stops at the depth limit.
    ImGuiID node = kDockSpaceId;
    int depth = 0;
    while (ImGuiID next = dock_builder_split_node(node, ImGuiDir_Left, 0.5f, nullptr, nullptr)) {
        node = next;
        ++depth;
    }
    EXPECT_EQ(depth, kDockMaxDepth);
    // The root is now a split node, which takes no windows.
    EXPECT_FALSE(dock_builder_dock_window("Split", kDockSpaceId));  // a split holds no windows
    EXPECT_TRUE(dock_builder_dock_window("Deep", node));
    // A frame must lay out the deepest leaf even when it gets no space.
    editor.frame();  // lays a tree out whose leaves are squeezed to nothing
}

// --- Layout file input -----------------------------------------------------------------------

std::string nested_splits(int count) {
    // Builds a section with `count` splits chained through their first child; each second child is
    // a leaf at i + 1 + count + 10, clear of the chain's ids. For count 2: Split 1 (First 2,
    // Second 14), Split 2 (First 3, Second 15), then leaves 14, 15 and 3.
    std::string text = "[QhDock][Layout]\nRoot=0x00000001\n";
    // 128 bytes hold the longest line, with ids printed as eight hex digits.
    char line[128];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(line, sizeof(line), "Split=0x%08X Axis=X Ratio=0.5 First=0x%08X Second=0x%08X\n", i, i + 1,
                      i + 1 + count + 10);
        text += line;
        std::snprintf(line, sizeof(line), "Leaf=0x%08X Selected=0\n", i + 1 + count + 10);
        text += line;
    }
    std::snprintf(line, sizeof(line), "Leaf=0x%08X Selected=0\n", count + 1);
    return text + line;
}

// Reads layout file text into the current context; returns what was logged.
std::string load_layout_file_text(const std::string& text) {
    ::testing::internal::CaptureStderr();
    ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
    return ::testing::internal::GetCapturedStderr();
}

int warning_count(const std::string& log) {
    int warnings = 0;
    // Counts every "[WARN" in the log; searching from one past each match finds the next.
    for (std::size_t at = log.find("[WARN"); at != std::string::npos; at = log.find("[WARN", at + 1)) ++warnings;
    return warnings;
}

TEST(DockLayoutFile, RefusedSectionsLeaveTheTreeEmpty) {
    const std::string header = "[QhDock][Layout]\nRoot=0x00000001\n";
    const std::string two_leaves = "Leaf=0x00000002 Selected=0\nLeaf=0x00000003 Selected=0\n";
    // Each case with its expected warning count; the last holds only sections of Dear ImGui's
    // docking branch, which are expected to load with no warning.
    const struct {
        const char* name;
        std::string text;
        int warnings;
    } cases[] = {
        {"cycle", header + "Split=0x00000001 Axis=X Ratio=0.5 First=0x00000002 Second=0x00000003\n"
                           "Split=0x00000002 Axis=Y Ratio=0.5 First=0x00000001 Second=0x00000003\n"
                           "Leaf=0x00000003 Selected=0\n", 1},
        {"ratio NaN", header + "Split=0x00000001 Axis=X Ratio=nan First=0x00000002 Second=0x00000003\n" + two_leaves, 1},
        {"ratio 2", header + "Split=0x00000001 Axis=X Ratio=2 First=0x00000002 Second=0x00000003\n" + two_leaves, 1},
        {"ratio -0.5", header + "Split=0x00000001 Axis=Y Ratio=-0.5 First=0x00000002 Second=0x00000003\n" + two_leaves, 1},
        {"missing child", header + "Split=0x00000001 Axis=X Ratio=0.5 First=0x00000002 Second=0x00000009\n" + two_leaves, 1},
        {"ten thousand nested splits", nested_splits(10000), 1},
        {"forty nested splits", nested_splits(40), 1},
        {"cut line", header + "Split=0x00000001 Axis=X Ra", 1},
        {"100 KB title", header + "Leaf=0x00000001 Selected=0\nTab=0x00000001 " + std::string(100000, 'T') + "\n", 1},
        {"tab in no leaf", header + "Leaf=0x00000001 Selected=0\nTab=0x00000005 Outliner\n", 1},
        {"same title twice", header + "Split=0x00000001 Axis=X Ratio=0.5 First=0x00000002 Second=0x00000003\n" +
                                 two_leaves + "Tab=0x00000002 Outliner\nTab=0x00000003 Outliner\n", 1},
        {"selected past the tabs", header + "Leaf=0x00000001 Selected=1\nTab=0x00000001 Outliner\n", 1},
        {"orphan node", header + "Leaf=0x00000001 Selected=0\nLeaf=0x00000002 Selected=0\n", 1},
        {"no root", "[QhDock][Layout]\nLeaf=0x00000001 Selected=0\n", 1},
        {"unknown line", header + "Leaf=0x00000001 Selected=0\nFloat=0x00000001\n", 1},
        {"id too long", "[QhDock][Layout]\nRoot=0x0000000001\nLeaf=0x0000000001 Selected=0\n", 1},
        {"empty section", "[QhDock][Layout]\n", 1},
        {"docking branch sections only",
         "[Window][3D Viewport]\nPos=0,19\nSize=1152,596\nCollapsed=0\nDockId=0x00000001,0\n\n"
         "[Docking][Data]\nDockSpace     ID=0x8B93E3BD Window=0xA787BDB4 Pos=0,19 Size=1600,941 Split=X\n"
         "  DockNode    ID=0x00000001 Parent=0x8B93E3BD SizeRef=1152,941 Selected=0x13926F0B\n", 0},
    };
    // A fresh layout and context per case, so one refused section cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DockLayout dock;
        ImGuiHeadless ui;
        dock_install(dock);
        const std::string log = load_layout_file_text(c.text);
        EXPECT_EQ(warning_count(log), c.warnings) << log;
        // The log stays short even for the 100 KB title.
        EXPECT_LT(log.size(), 1000u) << "the message does not echo the input";
        // A refused section leaves no tree and no nodes.
        EXPECT_FALSE(dock_has_layout());
        EXPECT_TRUE(dock.nodes.empty());
        // A frame after the refusal still draws a window, floating.
        ui.frame([] {
            dock_space_over_viewport();
            if (dock_begin("3D Viewport")) ImGui::Text("floating");
            dock_end();
        });
    }
}

TEST(DockLayoutFile, FloatingSectionListsUndockedWindowsTheTreeDoesNotHold) {
    const std::string layout = "[QhDock][Layout]\nRoot=0x00000001\nLeaf=0x00000001 Selected=0\nTab=0x00000001 Outliner\n\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> floating;
        int warnings;
    } cases[] = {
        {"two windows", layout + "[QhDock][Floating]\nWindow=Timeline\nWindow=Node Graph\n", {"Timeline", "Node Graph"}, 0},
        {"the tree wins", layout + "[QhDock][Floating]\nWindow=Outliner\nWindow=Timeline\n", {"Timeline"}, 0},
        {"before the layout", "[QhDock][Floating]\nWindow=Timeline\n\n" + layout, {"Timeline"}, 0},
        {"without a layout", "[QhDock][Floating]\nWindow=Timeline\n", {"Timeline"}, 0},
        {"same window twice", layout + "[QhDock][Floating]\nWindow=Timeline\nWindow=Timeline\n", {}, 1},
        {"unknown line", layout + "[QhDock][Floating]\nWindow=Timeline\nPos=10,20\n", {}, 1},
        {"100 KB title", layout + "[QhDock][Floating]\nWindow=" + std::string(100000, 'T') + "\n", {}, 1},
        {"empty title", layout + "[QhDock][Floating]\nWindow=\n", {}, 1},
        {"two thousand lines", layout + "[QhDock][Floating]\n" + [] {
             std::string lines;
             for (int i = 0; i < 2000; ++i) lines += "Window=W" + std::to_string(i) + "\n";
             return lines;
         }(), {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DockLayout dock;
        ImGuiHeadless ui;
        dock_install(dock);
        const std::string log = load_layout_file_text(c.text);
        EXPECT_EQ(warning_count(log), c.warnings) << log;
        // A window held by the tree is dropped from the floating list, and the section order in
        // the file does not matter.
        EXPECT_EQ(dock.floating, c.floating);
        // A refused floating list leaves the layout as it was read.
        EXPECT_EQ(dock_leaf_of("Outliner") != 0, c.text.find("Tab=0x00000001 Outliner") != std::string::npos);
    }
}

TEST(DockLayoutFile, RefusedSectionKeepsALayoutThatWasThere) {
    DockedEditor editor;
    editor.frame(true);
    // Ratio=inf is refused, so the whole section is dropped.
    const std::string bad = "[QhDock][Layout]\nRoot=0x00000001\nSplit=0x00000001 Axis=X Ratio=inf First=0x2 Second=0x3\n";
    ::testing::internal::CaptureStderr();
    ImGui::LoadIniSettingsFromMemory(bad.c_str(), bad.size());
    ::testing::internal::GetCapturedStderr();
    // The default layout built before the bad text is still there.
    EXPECT_TRUE(dock_has_layout());
    EXPECT_NE(dock_leaf_of("Timeline"), 0u);
}

TEST(DockLayoutFile, SectionTextRoundTripsExactly) {
    DockedEditor editor;
    editor.frame(true);
    DockLayout* layout = dock_current_layout();
    ASSERT_NE(layout, nullptr);
    // The written text must read back to this exact float, checked with EXPECT_EQ below.
    layout->nodes[0].ratio = 0.1f + 0.2f;  // no short decimal form
    const std::string text = dock_write_section(*layout);
    // rfind with position 0 checks that the text begins with the header and root line.
    EXPECT_EQ(text.rfind("[QhDock][Layout]\nRoot=0x51480D0C\n", 0), 0u) << text;
    EXPECT_NE(text.find("Tab="), std::string::npos);

    std::vector<std::string> lines;
    // Skips the header line and splits the rest into lines without their newline, one per '\n'.
    std::size_t start = text.find('\n') + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    DockLayout parsed;
    std::string error;
    // The reader takes only the lines after the header and reports why it failed through `error`.
    ASSERT_TRUE(dock_read_section(lines, parsed, error)) << error;
    // Writing the parsed layout gives byte-for-byte the same text.
    EXPECT_EQ(dock_write_section(parsed), text);
    ASSERT_EQ(parsed.nodes.size(), layout->nodes.size());
    for (std::size_t i = 0; i < parsed.nodes.size(); ++i) {
        EXPECT_EQ(parsed.nodes[i].ratio, layout->nodes[i].ratio);
        // Parents and ratios match node for node, so the node order survives the round trip.
        EXPECT_EQ(parsed.nodes[i].parent, layout->nodes[i].parent);
    }
}

// Without dock_install, the builder does nothing and windows float.
TEST(DockLayout, CallsWithoutTheLayerDoNothingOrFloat) {
    ImGuiHeadless ui;
    EXPECT_FALSE(dock_has_layout());
    // With no layout installed the builder refuses to add a root.
    EXPECT_EQ(dock_builder_add_node(kDockSpaceId), 0u);
    ui.frame([] {
        // The dock space still returns its fixed id.
        EXPECT_EQ(dock_space_over_viewport(), kDockSpaceId);
        EXPECT_TRUE(dock_begin("Floating"));
        dock_end();
        // An empty title is refused even without a layout; dock_end is still called after it.
        EXPECT_FALSE(dock_begin(""));
        dock_end();
        // Focusing a floating window without a layout is allowed and changes no layout.
        dock_focus_window("Floating");
    });
}

}  // namespace
}  // namespace qh::ui
