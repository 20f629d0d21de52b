#pragma once
// One Properties tab of a shell without a device, drawn headless in a window
// tall enough for the whole tab (560 x 1960 on a 1600 x 8000 display, so nothing
// scrolls; window_size sets another), and worked the way a person works it: rows
// found by their label, values typed after a Ctrl+click, combos opened and their
// items clicked.
//
//   TabFrames tab(&AppShell::draw_fluid_simulation_tab);
//   tab.type_value("Buoyancy", "7.5");
//   EXPECT_FLOAT_EQ(tab.shell.pyro_params.buoyancy, 7.5f);

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "testing/imgui_headless.h"
#include "testing/screen_text.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace qh::ui::testing_support {

class TabFrames {
public:
    using Tab = void (AppShell::*)();
    // Wide enough for two-column rows, tall enough that nothing scrolls.
    ImVec2 window_size{560.0f, 1960.0f};

    explicit TabFrames(Tab tab) : tab_(tab) {
        ImGui::GetIO().DisplaySize = ImVec2(1600.0f, 8000.0f);
        apply_theme(shell.ui_style);
    }

    // One frame with the input set so far; the text it drew.
    const ScreenText& frame() {
        ImDrawData* data = ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(window_size);
            ImGui::Begin("Tab", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar);
            (shell.*tab_)();
            // A probe row after the tab: where a row's value column starts.
            ImGui::Spacing();
            ImGui::PushID(kProbeLabel);
            const ImGuiID probe_table = ImGui::GetID("##PropRow");
            ImGui::PopID();
            bool probe = false;
            prop_checkbox(kProbeLabel, &probe);
            if (const ImGuiTable* table = ImGui::TableFindByID(probe_table)) {
                value_column_x_ = table->Columns[1].WorkMinX;
            }
            ImGui::End();
        });
        screen = read_screen_text(data);
        std::erase_if(screen.runs, [](const TextRun& run) { return run.text == kProbeLabel; });
        return screen;
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) frame();
    }

    // The label's run on the last frame; fails the test when it is not there.
    const TextRun& label(const std::string& text, int nth = 0) {
        const TextRun* run = screen.find_nth(text, nth);
        if (run == nullptr) {
            ADD_FAILURE() << '"' << text << "\" is not on screen:\n" << screen.joined();
            static const TextRun none;
            return none;
        }
        return *run;
    }
    bool shows(const std::string& text) const { return screen.find(text) != nullptr; }

    // The value texts right of a label, left to right (a Drag3 shows three).
    std::vector<TextRun> values_of(const std::string& text, int nth = 0) {
        std::vector<TextRun> values;
        const TextRun& row = label(text, nth);
        for (const TextRun& run : screen.runs) {
            if (run.list_index != row.list_index || run.rect.Min.x <= row.rect.Max.x) continue;
            if (std::fabs(run.center().y - row.center().y) > 4.0f) continue;
            values.push_back(run);
        }
        std::sort(values.begin(), values.end(),
                  [](const TextRun& a, const TextRun& b) { return a.rect.Min.x < b.rect.Min.x; });
        return values;
    }
    std::string value_text(const std::string& text, int nth = 0) {
        const std::vector<TextRun> values = values_of(text, nth);
        return values.empty() ? std::string() : values.front().text;
    }

    // ---- Input -------------------------------------------------------------------------
    void click_at(ImVec2 at, bool ctrl = false) {
        ui.mouse_move(at.x, at.y);
        frame();
        if (ctrl) ui.key(kKeyLeftCtrl, true);
        ui.mouse_button(0, true);
        frame();
        ui.mouse_button(0, false);
        frame();
        if (ctrl) ui.key(kKeyLeftCtrl, false);
        ui.mouse_move(-100.0f, -100.0f);
        frame();
    }
    void click_text(const std::string& text, int nth = 0) {
        frame();
        click_at(label(text, nth).center());
    }
    void press_enter() {
        ui.key(kKeyEnter, true);
        frame();
        ui.key(kKeyEnter, false);
        frame();
    }
    // Ctrl+click on the value (component `component` of a multi-value row) and type.
    void type_value(const std::string& text, const char* typed, int component = 0, int nth = 0) {
        frame();
        const std::vector<TextRun> values = values_of(text, nth);
        ASSERT_GT(values.size(), static_cast<size_t>(component)) << text << " shows no value " << component;
        const ImVec2 at = values[static_cast<size_t>(component)].center();
        ui.mouse_move(at.x, at.y);
        frame();
        ui.key(kKeyLeftCtrl, true);
        ui.mouse_button(0, true);
        frame();
        ui.mouse_button(0, false);
        frame();
        ui.key(kKeyLeftCtrl, false);
        ui.text(typed);
        frame();
        press_enter();
    }
    // Click into a text field, select all, type and press Enter.
    void type_text(const std::string& text, const char* typed) {
        frame();
        const std::vector<TextRun> values = values_of(text);
        ASSERT_FALSE(values.empty()) << text << " shows no text";
        click_at(values.front().center());
        ui.key(kKeyLeftCtrl, true);
        ui.key(kKeyA, true);
        frame();
        ui.key(kKeyA, false);
        ui.key(kKeyLeftCtrl, false);
        frame();
        ui.text(typed);
        frame();
        press_enter();
    }
    // Open a combo row and click one of its items.
    void choose(const std::string& text, const std::string& item) {
        frame();
        const std::vector<TextRun> values = values_of(text);
        ASSERT_FALSE(values.empty()) << text << " shows no value";
        click_at(values.front().center());
        const TextRun* entry = screen.find_last(item);
        ASSERT_NE(entry, nullptr) << item << " not in the open list:\n" << screen.joined();
        click_at(entry->center());
    }
    // Click a checkbox row's box.
    void toggle(const std::string& text) {
        frame();
        const TextRun& row = label(text);
        click_at(ImVec2(value_column_x_ + 0.5f * ImGui::GetFrameHeight(), row.center().y));
    }

    ImGuiHeadless ui;
    AppShell shell;
    ScreenText screen;

private:
    static constexpr const char* kProbeLabel = "##probe";
    Tab tab_;
    float value_column_x_ = 0.0f;
};

// A row whose value is typed: the label, the text typed into component
// `component`, and the value the member must hold afterwards.
struct TypedRow {
    const char* label;
    const char* typed;
    float expected;
    std::function<float(const AppShell&)> member;
    int component = 0;
};

inline void expect_typed_rows(TabFrames& tab, const std::vector<TypedRow>& rows) {
    for (const TypedRow& row : rows) {
        tab.type_value(row.label, row.typed, row.component);
        EXPECT_NEAR(row.member(tab.shell), row.expected, 1e-4f) << row.label << " [" << row.component << "]";
    }
}

}  // namespace qh::ui::testing_support
