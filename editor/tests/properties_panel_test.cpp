// The Properties window in headless editor frames: its tabs chosen on the icon rail
// and its content scrolled with the wheel, as a person does.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "editor/tests/editor_headless.h"
#include "ui/theme.h"

namespace qh::ui {
namespace {

using testing_support::EditorHeadless;

// The content region drawn this frame (one per tab, all named "PropContent").
ImGuiWindow* shown_content() {
    constexpr const char* kPrefix = "Properties/PropContent_";
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::strncmp(window->Name, kPrefix, std::strlen(kPrefix)) == 0) return window;
    }
    return nullptr;
}

// Clicks the rail's icon of one tab.
void click_tab(EditorHeadless& editor, int tab) {
    ImGuiWindow* rail = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::strncmp(window->Name, "Properties/PropIconRail_", 24) == 0) rail = window;
    }
    ASSERT_NE(rail, nullptr);
    const float s = editor.shell.ui_style.ui_scale;
    const float step = 34.0f * s + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 at(rail->Pos.x + rail->Size.x * 0.5f, rail->ContentRegionRect.Min.y + step * float(tab) + 17.0f * s);
    editor.click(at.x, at.y);
    editor.frames(2);  // the new tab's region learns its content height
}

// Each tab opens at its own scroll position: a tab never starts where another was
// scrolled to, and a tab scrolled down is found as it was left.
TEST(PropertiesPanel, EachTabKeepsItsOwnScrollPosition) {
    constexpr int kWorldTab = 1;
    constexpr int kExportTab = 7;
    EditorHeadless editor;
    // Large text, as a user who needs it sets it: both tabs are taller than the panel.
    editor.shell.ui_style.font_scale = 1.4f;
    apply_theme(editor.shell.ui_style);
    editor.frames(3);
    click_tab(editor, kWorldTab);
    ASSERT_EQ(editor.shell.properties_tab, kWorldTab);
    ImGuiWindow* content = shown_content();
    ASSERT_NE(content, nullptr);
    ASSERT_GT(content->ScrollMax.y, 0.0f) << "the tab is expected to be taller than its panel";
    editor.ui().mouse_move(content->Pos.x + content->Size.x * 0.5f, content->Pos.y + content->Size.y * 0.5f);
    for (int i = 0; i < 6; ++i) {
        editor.ui().mouse_wheel(-5.0f);
        editor.frame();
    }
    const float scrolled = shown_content()->Scroll.y;
    ASSERT_GT(scrolled, 0.0f);

    click_tab(editor, kExportTab);
    ASSERT_EQ(editor.shell.properties_tab, kExportTab);
    ASSERT_GT(shown_content()->ScrollMax.y, 0.0f) << "the tab is expected to be taller than its panel";
    EXPECT_EQ(shown_content()->Scroll.y, 0.0f) << "the tab opened scrolled";

    click_tab(editor, kWorldTab);
    ASSERT_EQ(editor.shell.properties_tab, kWorldTab);
    EXPECT_EQ(shown_content()->Scroll.y, scrolled);
    apply_theme(UiStyleOptions{});
}

}  // namespace
}  // namespace qh::ui
