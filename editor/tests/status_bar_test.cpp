// The status bar of the editor drawn headless at 1600x960: where it lies and how
// the dock space makes room for it (with the default layout and with a layout file
// written before the bar existed), the message it shows from any tab, and a
// message too long for one line.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "editor/editor_frame.h"
#include "editor/tests/editor_headless.h"
#include "testing/file_contents.h"
#include "testing/scratch_dir.h"
#include "testing/screen_text.h"
#include "ui/dock_layout.h"

namespace qh::ui {
namespace {

using testing_support::dock_rect_of;
using testing_support::EditorHeadless;
using testing_support::TextRun;

const ImGuiWindow* status_bar() { return ImGui::FindWindowByName(kStatusBarWindow); }

// The runs of text the last frame drew inside `rect`.
std::vector<TextRun> runs_inside(const ImRect& rect) {
    std::vector<TextRun> inside;
    for (const TextRun& run : testing_support::read_screen_text(ImGui::GetDrawData()).runs) {
        if (rect.Contains(run.rect)) inside.push_back(run);
    }
    return inside;
}

// The bar spans the window's bottom, one text line high, and the docked windows
// end where it begins: the lowest leaves touch its top edge, none reaches into it.
void expect_bar_below_the_dock_space() {
    const ImGuiWindow* bar = status_bar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->Active);
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(bar->Pos.x, 0.0f);
    EXPECT_EQ(bar->Size.x, io.DisplaySize.x);
    EXPECT_EQ(bar->Pos.y + bar->Size.y, io.DisplaySize.y);
    EXPECT_GE(bar->Size.y, ImGui::GetTextLineHeight());
    EXPECT_LT(bar->Size.y, 2.0f * ImGui::GetTextLineHeight()) << "one line of text";

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    EXPECT_FLOAT_EQ(viewport->WorkPos.y + viewport->WorkSize.y, bar->Pos.y);
    for (const char* title : kEditorWindows) {
        SCOPED_TRACE(title);
        EXPECT_LE(dock_rect_of(title).Max.y, bar->Pos.y);
        const ImGuiWindow* window = ImGui::FindWindowByName(title);
        if (window != nullptr && window->Active) {
            EXPECT_LE(window->Pos.y + window->Size.y, bar->Pos.y);
        }
    }
    for (const char* title : {"Node Graph", "Properties"}) {
        SCOPED_TRACE(title);
        EXPECT_EQ(dock_rect_of(title).Max.y, std::floor(bar->Pos.y));
    }
}

TEST(StatusBar, DefaultLayoutEndsAboveTheBar) {
    EditorHeadless editor;
    editor.frames(3);
    expect_bar_below_the_dock_space();
}

// A layout file saved before the bar existed (by a run of the program) loads as it
// was: the same shares of a work area that now ends above the bar.
TEST(StatusBar, LayoutFileFromBeforeTheBarFitsAboveIt) {
    test_support::ScratchDir dir("status_bar_layout");
    const std::string file = (dir.path / "imgui.ini").string();
    ASSERT_TRUE(test_support::write_file(file,
                                         "[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n\n"
                                         "[QhDock][Layout]\nRoot=0x51480D0C\n"
                                         "Split=0x51480D0C Axis=X Ratio=0.6 First=0x6522DF69 Second=0xDD9EB80C\n"
                                         "Split=0x6522DF69 Axis=Y Ratio=0.5 First=0x3CBB51A0 Second=0x840736C5\n"
                                         "Split=0xDD9EB80C Axis=Y Ratio=0.4 First=0xA71E1DCF Second=0x1FA27AAA\n"
                                         "Leaf=0x3CBB51A0 Selected=0\nTab=0x3CBB51A0 3D Viewport\n"
                                         "Leaf=0x840736C5 Selected=1\nTab=0x840736C5 Node Graph\n"
                                         "Tab=0x840736C5 Timeline\nTab=0x840736C5 Hardware Profiler\n"
                                         "Leaf=0xA71E1DCF Selected=0\nTab=0xA71E1DCF Outliner\n"
                                         "Leaf=0x1FA27AAA Selected=0\nTab=0x1FA27AAA Properties\n\n"));
    EditorHeadless editor(file);
    editor.frames(3);
    EXPECT_FALSE(editor.shell.needs_default_layout);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float top = viewport->WorkPos.y;
    const float height = viewport->WorkSize.y;
    EXPECT_NEAR(dock_rect_of("3D Viewport").Max.x, 0.6f * viewport->WorkSize.x, 1.0f);
    EXPECT_NEAR(dock_rect_of("3D Viewport").Max.y, top + 0.5f * height, 1.0f);
    EXPECT_NEAR(dock_rect_of("Outliner").Max.y, top + 0.4f * height, 1.0f);
    const DockNode* bottom_left = dock_find_node(dock_leaf_of("Timeline"));
    ASSERT_NE(bottom_left, nullptr);
    EXPECT_EQ(bottom_left->windows[bottom_left->selected], "Timeline");
    expect_bar_below_the_dock_space();
}

// Whatever set the message (an export, a file opened, a domain resize, a keyed
// edit), the bar shows it in the frame after, with any Properties tab in front.
// A line break shows as a space: the bar stays one line high.
TEST(StatusBar, ShowsTheMessageFromEveryTab) {
    EditorHeadless editor;
    editor.frames(2);
    const char* messages[] = {
        "Saved VDB (3 grids) -> exports/quellhaven_frame_7.vdb",
        "Loaded HDRI (64x32) -> sky.hdr",
        "\"Smoke Emitter\" is keyed there: key set at frame 12",
        "Resized sparse domain to 256^3 (4096 bricks)",
    };
    for (int32_t tab = 0; tab < kPropertiesTabCount; ++tab) {
        SCOPED_TRACE("tab " + std::to_string(tab));
        editor.shell.properties_tab = tab;
        editor.shell.status_text = messages[tab % 4];
        editor.frame();
        const std::vector<TextRun> shown = runs_inside(status_bar()->Rect());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, messages[tab % 4]);
        EXPECT_FALSE(shown[0].clipped);
    }
    editor.shell.status_text = "Load failed: line 3\nunexpected token";
    editor.frame();
    const std::vector<TextRun> shown = runs_inside(status_bar()->Rect());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Load failed: line 3 unexpected token");
    expect_bar_below_the_dock_space();
}

// A message wider than the window: cut with "..." inside the bar, whole (wrapped,
// on screen) in the tooltip over it.
TEST(StatusBar, LongMessageIsCutAndShowsWholeAsTheTooltip) {
    EditorHeadless editor;
    std::string path = "/home/artist";
    while (path.size() < 400) path += "/shots/sh010/fx";
    const std::string message = "Saved VDB (3 grids) -> " + path + "/quellhaven_frame_7.vdb";
    editor.shell.status_text = message;
    editor.frames(3);
    const ImRect bar = status_bar()->Rect();
    std::vector<TextRun> shown = runs_inside(bar);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.substr(shown[0].text.size() - 3), "...");
    EXPECT_EQ(message.rfind(shown[0].text.substr(0, shown[0].text.size() - 3), 0), 0u) << shown[0].text;
    EXPECT_FALSE(shown[0].clipped);

    editor.ui().mouse_move(shown[0].center().x, shown[0].center().y);
    editor.frames(2);
    const ImGuiWindow* tooltip = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && (window->Flags & ImGuiWindowFlags_Tooltip) != 0) tooltip = window;
    }
    ASSERT_NE(tooltip, nullptr) << "hovering the cut message shows it whole";
    const ImRect screen(ImVec2(0.0f, 0.0f), ImGui::GetIO().DisplaySize);
    EXPECT_TRUE(screen.Contains(tooltip->Rect()));
    // Read line by line, without the blanks a line break takes.
    const auto without_blanks = [](std::string text) {
        std::erase(text, ' ');
        return text;
    };
    std::string whole;
    for (const TextRun& run : runs_inside(tooltip->Rect())) {
        EXPECT_FALSE(run.clipped) << run.text;
        whole += run.text;
    }
    EXPECT_EQ(without_blanks(whole), without_blanks(message));
}

}  // namespace
}  // namespace qh::ui
