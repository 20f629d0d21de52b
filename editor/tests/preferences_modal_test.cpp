// The preferences modal drawn headless: opening, the three buttons and the
// settings file they write (bytes compared), the key capture and conflicts of
// the key-binding tab, the frame-rate cap kept as stored, the accessibility
// switches that reach the theme at once, and what the stored-only values drive
// (gizmo size, tooltip detail, a new scene's grid and substeps, the CPU solver's
// pool, the auto-save).

#include "editor/preferences_modal.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "app/tests/shell_test_support.h"
#include "core/job_system.h"
#include "editor/main_menu_bar.h"
#include "editor/tests/editor_headless.h"
#include "io/project/scene_preset.h"
#include "testing/file_contents.h"
#include "testing/screen_lines.h"
#include "testing/screen_text.h"
#include "editor/tests/item_finder.h"
#include "ui/key_codes.h"
#include "ui/theme.h"
#include "ui/translations.h"

namespace qh::ui {
namespace {

using testing_support::content_rect;
using testing_support::EditorHeadless;
using testing_support::ScreenLines;
using testing_support::ImGuiHeadless;
using testing_support::ItemFinder;
using testing_support::ScratchSettingsFolder;

// ---- Rules -------------------------------------------------------------------------------

TEST(PreferencesRules, FrameRateCapShowsItsItemOrUncapped) {
    const struct {
        int32_t cap;
        int item;
    } cases[] = {{0, 0}, {30, 1}, {60, 2}, {120, 3}, {144, 4}, {75, 0}, {-1, 0}, {240, 0}};
    for (const auto& c : cases) EXPECT_EQ(fps_cap_item(c.cap), c.item) << c.cap;
}

TEST(PreferencesRules, KeyCaptureSkipsModifiersAndPseudoKeysAndCancelsOnEscape) {
    using Outcome = KeyCapture::Outcome;
    struct Case {
        const char* name;
        std::initializer_list<int> held;  // pressed this frame, in order
        Outcome outcome;
        KeyBinding binding;
    };
    const Case cases[] = {
        {"Shift alone", {kKeyLeftShift}, Outcome::waiting, {}},
        {"every modifier key", {kKeyLeftCtrl, kKeyRightAlt, kKeyLeftSuper, kKeyRightShift}, Outcome::waiting, {}},
        {"a mouse button", {kKeyMouseLeft}, Outcome::waiting, {}},
        {"Shift+F5", {kKeyLeftShift, kKeyF5}, Outcome::bound, {kKeyF5, false, true, false}},
        {"Super counts as Ctrl", {kKeyRightSuper, kKeyS}, Outcome::bound, {kKeyS, true, false, false}},
        {"Ctrl+Alt+Tab, the first key", {kKeyLeftCtrl, kKeyLeftAlt, kKeyTab}, Outcome::bound, {kKeyTab, true, false, true}},
        {"the last bindable key", {kKeyGamepadRStickDown}, Outcome::bound, {kKeyGamepadRStickDown, false, false, false}},
        {"Escape cancels", {kKeyEscape}, Outcome::cancelled, {}},
        {"Escape wins over another key", {kKeyA, kKeyEscape}, Outcome::cancelled, {}},
        {"lowest code first", {kKeyZ, kKeyA}, Outcome::bound, {kKeyA, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGuiHeadless ui;
        for (int code : c.held) ui.key(code, true);
        ui.begin_input_frame();
        const KeyCapture capture = poll_key_capture();
        EXPECT_EQ(capture.outcome, c.outcome);
        if (c.outcome == Outcome::bound) {
            EXPECT_EQ(capture.binding, c.binding);
        }
    }
    // Every named key below the pseudo-keys except the eight modifier keys can be bound.
    int bindable = 0;
    for (int code = kNamedKeyFirst; code <= kNamedKeyLast; ++code) bindable += is_bindable_key(code) ? 1 : 0;
    EXPECT_EQ(bindable, kKeyMouseLeft - kKeyTab - 8);
    EXPECT_FALSE(is_bindable_key(kKeyNone));
}

TEST(PreferencesRules, AnAdaptedColourBlindPaletteSwitchesTheHeatMap) {
    const struct {
        int32_t mode;
        int32_t palette_before;
        int32_t want_mode, want_palette;
    } cases[] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 1}, {2, 0, 2, 1}, {3, 0, 3, 1}, {9, 0, 3, 1}, {-2, 0, 0, 0}};
    for (const auto& c : cases) {
        UiStyleOptions style;
        style.heatmap_palette = c.palette_before;
        set_colorblind_mode(style, c.mode);
        EXPECT_EQ(style.colorblind_mode, c.want_mode) << c.mode;
        EXPECT_EQ(style.heatmap_palette, c.want_palette) << c.mode;
    }
}

// ---- The modal, headless ------------------------------------------------------------------

// An editor whose settings file lives in a scratch folder, with the modal open
// on one tab.
struct PreferencesEditor {
    ScratchSettingsFolder folder;
    EditorHeadless editor;
    ItemFinder finder{editor};

    explicit PreferencesEditor(int tab = 0) {
        set_language(0);
        editor.frames(2);
        editor.shell.preferences_tab = tab;
        editor.shell.preferences_open = true;
        editor.frames(2);
    }
    ~PreferencesEditor() { set_language(0); }

    AppShell& shell() { return editor.shell; }
    static ImGuiWindow* modal() { return ImGui::FindWindowByName("##PreferencesModal"); }
    static bool is_open() {
        const ImGuiWindow* window = modal();
        return window != nullptr && window->Active && GImGui->OpenPopupStack.Size > 0 &&
               GImGui->OpenPopupStack[0].Window == window;
    }
    // A child window of the modal whose name holds `child`.
    static ImGuiWindow* child(const char* name) {
        for (ImGuiWindow* window : GImGui->Windows) {
            if (window->ParentWindow == modal() && std::strstr(window->Name, name) != nullptr) return window;
        }
        return nullptr;
    }
    // Clicks a button of the modal's own rows: Close in the title row, Save
    // and Reset Defaults in the bottom row (each swept alone).
    bool click_modal_button(const char* key) {
        const ImRect inner = content_rect(modal());
        const float row = 2.0f * ImGui::GetFrameHeightWithSpacing();
        const bool title_row = std::strcmp(key, "pref.close") == 0;
        const ImRect area = title_row ? ImRect(inner.Min, ImVec2(inner.Max.x, inner.Min.y + row))
                                      : ImRect(ImVec2(inner.Min.x, inner.Max.y - row), inner.Max);
        return finder.click(modal()->GetID(tr(key)), area);
    }

    // A button in one action's row of the key-binding table, clicked: the
    // binding in column 1 ("###bind"), "Clear" in column 2.
    bool click_in_row(int32_t action, int column, const char* label) {
        ImGuiWindow* content = child("PrefContent");
        if (content == nullptr) return false;
        const ImGuiID table_id = content->GetID("KeybindTable");
        const ImGuiTable* table = ImGui::TableFindByID(table_id);
        if (table == nullptr) return false;
        const ImGuiID row = ImHashData(&action, sizeof(action), table_id);
        const float x = table->Columns[column].MinX + 12.0f;
        const ImRect column_line(x, table->InnerWindow->InnerRect.Min.y, x, table->InnerWindow->InnerRect.Max.y);
        return finder.click(ImHashStr(label, 0, row), column_line);
    }
    bool click_binding(int32_t action) { return click_in_row(action, 1, "###bind"); }

    // The widgets of a tab and the items of a combo all start at the left edge:
    // one column of the sweep finds them.
    static ImRect left_column(const ImGuiWindow* window) {
        const ImRect inner = content_rect(window);
        return ImRect(inner.Min.x + 12.0f, inner.Min.y, inner.Min.x + 12.0f, inner.Max.y);
    }
    // Opens a combo of the current tab and clicks its item `item` (text `text`).
    bool choose(const char* combo, int item, const char* text) {
        ImGuiWindow* content = child("PrefContent");
        if (content == nullptr || !finder.click(content->GetID(combo), left_column(content))) return false;
        // The combo's pop-up is numbered by its depth: one below the modal. It
        // sizes itself to its items on its first frame and shows from the next.
        editor.frame();
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_01");
        if (popup == nullptr || !popup->Active) return false;
        // Combo items are scoped by their index.
        return finder.click(ImHashStr(text, 0, ImHashData(&item, sizeof(item), popup->ID)), left_column(popup));
    }
    // A key (with modifiers held around it) pressed over editor frames.
    void press(std::initializer_list<int> keys) {
        for (int code : keys) editor.ui().key(code, true);
        editor.frame();
        for (int code : keys) editor.ui().key(code, false);
        editor.frame();
    }
    std::string settings_file_text() const { return test_support::read_file(folder.settings_file()); }

    // A value typed into a slider of the current tab (Ctrl+click, the text, Enter).
    bool type_into(const char* slider, const char* text) {
        ImGuiWindow* content = child("PrefContent");
        if (content == nullptr) return false;
        const std::optional<ImVec2> at = finder.find(content->GetID(slider), left_column(content));
        if (!at) return false;
        editor.ui().key(kKeyLeftCtrl, true);
        editor.click(at->x, at->y);
        editor.ui().key(kKeyLeftCtrl, false);
        editor.ui().text(text);
        press({kKeyEnter});
        return true;
    }
    // The tab shown next (its items found anew).
    void show_tab(int tab) {
        shell().preferences_tab = tab;
        editor.frame();
        finder.forget();
    }
};

TEST(PreferencesModal, OpensOnRequestAtItsSizeWithFiveTabsAndDropsTheRequest) {
    PreferencesEditor p;
    ASSERT_TRUE(PreferencesEditor::is_open());
    EXPECT_FALSE(p.shell().preferences_open) << "the request is taken once";
    const ImGuiWindow* modal = PreferencesEditor::modal();
    EXPECT_EQ(modal->Size.x, 860.0f * p.shell().ui_style.ui_scale);
    EXPECT_EQ(modal->Size.y, 580.0f * p.shell().ui_style.ui_scale);

    // The rail's buttons switch the tab.
    ImGuiWindow* rail = PreferencesEditor::child("PrefRail");
    ASSERT_NE(rail, nullptr);
    ScreenLines screen;
    for (const auto& [tab, key, control] :
         {std::tuple{1, "pref.tab.keybinds", "Select a keymap preset"}, {2, "pref.tab.render", "Frame Rate Cap"},
          {3, "pref.tab.access", "Colorblind Adaptation"}, {4, "pref.tab.sim", "Default Liquid Substeps"},
          {0, "pref.tab.general", "Interface Language"}}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(p.finder.click(rail->GetID(tr(key)), PreferencesEditor::left_column(rail)));
        p.editor.frame();
        EXPECT_EQ(p.shell().preferences_tab, tab);
        EXPECT_TRUE(screen.contains(control)) << screen.text();
    }
    EXPECT_FALSE(std::filesystem::exists(p.folder.settings_file())) << "nothing is saved while editing";
}

TEST(PreferencesModal, CloseAppliesWithoutDefaultsSaveAppliesThemAndBothCloseResetStaysOpen) {
    // Close: the settings and the live style are saved; the scene keeps its look.
    {
        PreferencesEditor p;
        AppShell& shell = p.shell();
        shell.scene.shading_mode = 0;
        shell.settings.default_shading_mode = 3;
        shell.settings.fps_cap = 75;
        shell.ui_style.verbose_tooltips = false;  // as the checkbox leaves it
        ASSERT_TRUE(p.click_modal_button("pref.close"));
        p.editor.frame();
        EXPECT_FALSE(PreferencesEditor::is_open());

        AppSettings expected;
        expected.default_shading_mode = 3;
        expected.fps_cap = 75;
        expected.verbose_tooltips = false;
        EXPECT_EQ(p.settings_file_text(), expected.to_json());
        EXPECT_EQ(shell.scene.shading_mode, 0) << "Close does not apply the defaults' look";
    }
    // Save: the same file, and the defaults' look applied.
    {
        PreferencesEditor p;
        AppShell& shell = p.shell();
        shell.scene.shading_mode = 0;
        shell.settings.default_shading_mode = 3;
        shell.settings.default_backend = 1;
        ASSERT_TRUE(p.click_modal_button("pref.save"));
        p.editor.frame();
        EXPECT_FALSE(PreferencesEditor::is_open());

        AppSettings expected;
        expected.default_shading_mode = 3;
        expected.default_backend = 1;
        EXPECT_EQ(p.settings_file_text(), expected.to_json());
        EXPECT_EQ(shell.scene.shading_mode, 3);
        EXPECT_EQ(shell.backend, 1);
    }
    // Reset Defaults: the default file at once, the live style and language too; open.
    {
        PreferencesEditor p;
        AppShell& shell = p.shell();
        shell.settings.language = 2;
        set_language(2);
        shell.settings.apply_keybind_preset(2);
        shell.settings.fps_cap = 75;
        shell.ui_style.ui_scale = 1.25f;
        shell.ui_style.high_contrast_borders = true;
        p.editor.frame();
        ASSERT_TRUE(p.click_modal_button("pref.reset_defaults"));
        p.editor.frame();
        EXPECT_TRUE(PreferencesEditor::is_open());
        EXPECT_EQ(p.settings_file_text(), AppSettings().to_json());
        EXPECT_EQ(current_language(), 0);
        EXPECT_EQ(shell.ui_style.ui_scale, 1.0f);
        EXPECT_FALSE(shell.ui_style.high_contrast_borders);
        EXPECT_EQ(shell.settings.keybinds, AppSettings().keybinds);
    }
}

TEST(PreferencesModal, KeyCaptureBindsWithModifiersIgnoresShiftAloneCancelsOnEscapeAndMarksConflicts) {
    PreferencesEditor p(1);
    AppShell& shell = p.shell();
    ScreenLines screen;
    const int32_t play = int32_t(KeyAction::play_pause);
    const int32_t back = int32_t(KeyAction::step_back);
    const KeyBinding back_before = shell.settings.keybinds[back];
    p.editor.frame();
    const int conflicts_before = screen.count("Conflict");

    // Shift alone binds nothing; Shift+F5 binds F5 with Shift.
    ASSERT_TRUE(p.click_binding(play));
    EXPECT_EQ(shell.keybind_capture, play);
    p.editor.frame();
    EXPECT_TRUE(screen.contains("Press any key...")) << screen.text();
    p.press({kKeyLeftShift});
    EXPECT_EQ(shell.keybind_capture, play) << "Shift alone is no binding";
    p.press({kKeyLeftShift, kKeyF5});
    EXPECT_EQ(shell.keybind_capture, -1);
    EXPECT_EQ(shell.settings.keybinds[play], (KeyBinding{kKeyF5, false, true, false}));
    EXPECT_TRUE(screen.contains("Shift+F5")) << screen.text();

    // Escape cancels and keeps the binding.
    ASSERT_TRUE(p.click_binding(back));
    EXPECT_EQ(shell.keybind_capture, back);
    p.press({kKeyEscape});
    EXPECT_EQ(shell.keybind_capture, -1);
    EXPECT_TRUE(PreferencesEditor::is_open()) << "Escape ends the capture, not the modal";
    EXPECT_EQ(shell.settings.keybinds[back], back_before);

    // The same key on a second action: both kept, both rows "Conflict".
    ASSERT_TRUE(p.click_binding(back));
    p.press({kKeyRightShift, kKeyF5});
    EXPECT_EQ(shell.settings.keybinds[back], (KeyBinding{kKeyF5, false, true, false}));
    EXPECT_EQ(shell.settings.keybinds[play], (KeyBinding{kKeyF5, false, true, false}));
    EXPECT_EQ(screen.count("Conflict"), conflicts_before + 2) << screen.text();

    // A click on the capturing row's button ends the capture.
    ASSERT_TRUE(p.click_binding(play));
    ASSERT_EQ(shell.keybind_capture, play);
    ASSERT_TRUE(p.click_binding(play));
    EXPECT_EQ(shell.keybind_capture, -1);
    EXPECT_EQ(shell.settings.keybinds[play], (KeyBinding{kKeyF5, false, true, false}));

    // "Clear" unbinds an action that has no conflict.
    const int32_t forward = int32_t(KeyAction::step_forward);
    ASSERT_TRUE(p.click_in_row(forward, 2, "Clear"));
    EXPECT_EQ(shell.settings.keybinds[forward], KeyBinding{});
    p.editor.frame();
    EXPECT_TRUE(screen.contains("Step Frame Forward Unbound Clear")) << screen.text();

    // A preset button installs its key map and ends a capture.
    ASSERT_TRUE(p.click_binding(play));
    ASSERT_EQ(shell.keybind_capture, play);
    ImGuiWindow* content = PreferencesEditor::child("PrefContent");
    const ImRect top = content_rect(content);
    const ImRect preset_rows(top.Min, ImVec2(top.Max.x, top.Min.y + 3.0f * ImGui::GetFrameHeightWithSpacing()));
    ASSERT_TRUE(p.finder.click(content->GetID(keybind_preset_name(1)), preset_rows));
    EXPECT_EQ(shell.keybind_capture, -1);
    EXPECT_EQ(shell.settings.keybind_preset, 1);
    for (int32_t action = 0; action < KEY_ACTION_COUNT; ++action) {
        EXPECT_EQ(shell.settings.keybinds[size_t(action)], keybind_preset_binding(1, action)) << action;
    }

    // Closing the modal ends a capture as well.
    ASSERT_TRUE(p.click_binding(play));
    ASSERT_TRUE(p.click_modal_button("pref.close"));
    EXPECT_EQ(shell.keybind_capture, -1);
}

TEST(PreferencesModal, ComboChoicesTakeEffect) {
    PreferencesEditor p;
    AppShell& shell = p.shell();
    ScreenLines screen;

    // The language is made active at once, before any apply.
    ASSERT_TRUE(p.choose("Interface Language", 3, "Deutsch"));
    EXPECT_EQ(shell.settings.language, 3);
    EXPECT_EQ(current_language(), 3);
    p.editor.frame();
    EXPECT_TRUE(screen.contains(tr("pref.close"))) << screen.text();
    EXPECT_STRNE(tr("pref.close"), "Close");

    // A listed cap replaces an unlisted one.
    shell.settings.fps_cap = 75;
    shell.preferences_tab = 2;
    p.editor.frame();
    ASSERT_TRUE(p.choose("Frame Rate Cap", 2, "60 FPS"));
    EXPECT_EQ(shell.settings.fps_cap, 60);

    // An adapted palette switches the heat map and reaches the theme's settings copy.
    shell.preferences_tab = 3;
    p.editor.frame();
    ASSERT_TRUE(p.choose("Colorblind Adaptation", 2, "Deuteranopia Safe"));
    EXPECT_EQ(shell.ui_style.colorblind_mode, 2);
    EXPECT_EQ(shell.ui_style.heatmap_palette, kPaletteOkabeIto);
    EXPECT_EQ(shell.settings.colorblind_mode, 2);
    p.editor.frame();
    EXPECT_TRUE(screen.contains("Deuteranopia Safe Colorblind Adaptation Okabe-Ito Diagnostic Heatmap")) << screen.text();
    EXPECT_FALSE(std::filesystem::exists(p.folder.settings_file())) << "nothing is saved before an apply";
}

TEST(PreferencesModal, KeyboardOnlyCaptureBindsSpaceWithoutRestarting) {
    // With keyboard navigation, Space both activates the focused binding button
    // and is the key being captured: it must bind once and end the capture.
    PreferencesEditor p(1);
    AppShell& shell = p.shell();
    const int32_t play = int32_t(KeyAction::play_pause);
    ASSERT_TRUE(p.click_binding(play));
    ASSERT_EQ(shell.keybind_capture, play);
    p.press({kKeyDownArrow});  // bound to play; navigation moves to the next row
    EXPECT_EQ(shell.settings.keybinds[play], (KeyBinding{kKeyDownArrow, false, false, false}));
    ASSERT_EQ(shell.keybind_capture, -1);
    p.press({kKeySpace});  // activates the focused button: a capture starts
    const int32_t started = shell.keybind_capture;
    ASSERT_GE(started, 0) << "Space on a focused binding button starts its capture";
    p.press({kKeySpace});
    EXPECT_EQ(shell.settings.keybinds[size_t(started)], (KeyBinding{kKeySpace, false, false, false}));
    EXPECT_EQ(shell.keybind_capture, -1) << "the key that was bound did not start another capture";
}

TEST(PreferencesModal, UnknownFrameRateCapShowsUncappedAndIsSavedUnchanged) {
    PreferencesEditor p(2);
    p.shell().settings.fps_cap = 75;
    ScreenLines screen;
    p.editor.frames(2);
    EXPECT_TRUE(screen.contains("Frame Rate Cap")) << screen.text();
    EXPECT_TRUE(screen.contains("Uncapped"));
    ASSERT_TRUE(p.click_modal_button("pref.close"));
    EXPECT_EQ(p.shell().settings.fps_cap, 75);
    AppSettings saved;
    ASSERT_TRUE(saved.load(p.folder.settings_file()));
    EXPECT_EQ(saved.fps_cap, 75);
}

TEST(PreferencesModal, AccessibilitySwitchesReachTheThemeAtOnceTooltipsAndHeatmapWaitForApply) {
    PreferencesEditor p(3);
    AppShell& shell = p.shell();
    ImGuiWindow* content = PreferencesEditor::child("PrefContent");
    ASSERT_NE(content, nullptr);
    const float border_before = ImGui::GetStyle().FrameBorderSize;

    ASSERT_TRUE(p.finder.click(content->GetID("Thick Focus & Frame Rings"), PreferencesEditor::left_column(content)));
    EXPECT_TRUE(shell.ui_style.thick_focus_rings);
    EXPECT_TRUE(shell.settings.thick_focus_rings) << "copied into the settings with the theme";
    EXPECT_GT(ImGui::GetStyle().FrameBorderSize, border_before) << "the theme was re-applied";

    ASSERT_TRUE(p.finder.click(content->GetID("Verbose Tooltips"), PreferencesEditor::left_column(content)));
    EXPECT_FALSE(shell.ui_style.verbose_tooltips);
    EXPECT_TRUE(shell.settings.verbose_tooltips) << "reaches the settings at the next apply";

    // A scale typed into the slider (Ctrl+click) stays in the slider's range.
    const std::optional<ImVec2> ui_scale =
        p.finder.find(content->GetID("UI Scale"), PreferencesEditor::left_column(content));
    ASSERT_TRUE(ui_scale);
    p.editor.ui().key(kKeyLeftCtrl, true);
    p.editor.click(ui_scale->x, ui_scale->y);
    p.editor.ui().key(kKeyLeftCtrl, false);
    p.editor.ui().text("9");
    p.press({kKeyEnter});
    EXPECT_EQ(shell.ui_style.ui_scale, 2.0f);
    EXPECT_EQ(shell.settings.ui_scale, 2.0f);

    ASSERT_TRUE(p.click_modal_button("pref.close"));
    EXPECT_FALSE(shell.settings.verbose_tooltips);
    EXPECT_TRUE(shell.settings.thick_focus_rings);
    EXPECT_FALSE(std::filesystem::exists(p.folder.path() / "Quellhaven" / "settings.json.tmp"));
}

// ---- What the stored values drive --------------------------------------------------------

TEST(PreferencesModal, GizmoScaleSizesTheViewportGizmo) {
    PreferencesEditor p(2);
    AppShell& shell = p.shell();
    ASSERT_TRUE(p.type_into("Gizmo Scale", "1.5"));
    EXPECT_EQ(shell.settings.gizmo_scale, 1.5f);
    ASSERT_TRUE(p.click_modal_button("pref.close"));
    ASSERT_NE(shell.scene.selected_object(), nullptr);
    shell.gizmo.mode = kGizmoMove;
    p.editor.frame();
    EXPECT_EQ(shell.gizmo.size_scale, 1.5f) << "the viewport hands the preference to the gizmo";
    // Its handles are half as long again as at the default scale.
    const OrbitCamera& camera = shell.camera;
    const glm::vec3 at = shell.scene.selected_object()->location;
    EXPECT_FLOAT_EQ(gizmo_handle_length(camera, at, shell.gizmo.size_scale), 1.5f * gizmo_handle_length(camera, at));
}

TEST(PreferencesModal, VerboseTooltipsDecideTheToolbarTooltips) {
    PreferencesEditor p(3);
    AppShell& shell = p.shell();
    ASSERT_TRUE(p.click_modal_button("pref.close"));
    p.editor.frame();
    ImGuiWindow* viewport = ImGui::FindWindowByName("3D Viewport");
    ASSERT_NE(viewport, nullptr);
    const std::optional<ImVec2> add = p.finder.find(viewport->GetID("Add"), content_rect(viewport));
    ASSERT_TRUE(add);
    ScreenLines screen;
    const auto hover_add = [&] {
        p.editor.ui().mouse_move(add->x, add->y);
        p.editor.frames(3);  // a tooltip shows after the hover settles
        return screen.contains("Add Object / Force / Collider (Shift+A or Ctrl+A)");
    };
    EXPECT_TRUE(hover_add()) << screen.text();

    // Switched off in the modal: the toolbar explains no more.
    p.editor.ui().mouse_move(0.0f, 0.0f);
    shell.preferences_open = true;
    p.editor.frames(2);
    ImGuiWindow* content = PreferencesEditor::child("PrefContent");
    ASSERT_NE(content, nullptr);
    p.finder.forget();
    ASSERT_TRUE(p.finder.click(content->GetID("Verbose Tooltips"), PreferencesEditor::left_column(content)));
    ASSERT_TRUE(p.click_modal_button("pref.close"));
    EXPECT_FALSE(shell.settings.verbose_tooltips);
    EXPECT_FALSE(hover_add()) << screen.text();
}

TEST(PreferencesModal, NewSceneTakesTheDefaultGridAndLiquidSubsteps) {
    PreferencesEditor p(4);
    AppShell& shell = p.shell();
    ASSERT_TRUE(p.choose("Default Domain Resolution", 1, "256^3 Sparse Bricks"));
    ASSERT_TRUE(p.type_into("Default Liquid Substeps", "4"));
    ASSERT_TRUE(p.click_modal_button("pref.close"));
    EXPECT_EQ(shell.grid_preset, 0) << "the scene that runs keeps its grid";
    EXPECT_EQ(shell.liquid_params.substeps, 2u);

    shell.start_new_scene();  // File > New Scene
    EXPECT_EQ(shell.grid_preset, 1);
    ASSERT_NE(shell.scene.find_domain(), nullptr);
    EXPECT_EQ(shell.scene.find_domain()->grid_resolution, 1);
    EXPECT_EQ(shell.liquid_params.substeps, 4u);
}

TEST(PreferencesModal, CpuWorkerThreadsSizeTheCpuSolversPool) {
    const unsigned hardware = std::thread::hardware_concurrency();
    // The preference before the CPU solver is first needed: its pool starts so.
    {
        PreferencesEditor p(4);
        AppShell& shell = p.shell();
        ASSERT_TRUE(p.type_into("CPU Worker Threads (0 = Auto)", "2"));
        ASSERT_TRUE(p.click_modal_button("pref.close"));
        shell.cpu_pyro.config.dims = glm::uvec3(4);
        shell.cpu_pyro.config.max_bricks = 64;
        shell.ensure_cpu_pyro();
        ASSERT_NE(shell.cpu_pyro.jobs, nullptr);
        EXPECT_EQ(shell.cpu_pyro.jobs->worker_count(), 2u);
        EXPECT_EQ(shell.cpu_pyro.worker_threads, 3u);
    }
    // Changed while the solver runs: a new pool at the next apply, the atlas kept.
    PreferencesEditor p(4);
    AppShell& shell = p.shell();
    shell.cpu_pyro.config.dims = glm::uvec3(4);
    shell.cpu_pyro.config.max_bricks = 64;
    shell.ensure_cpu_pyro();
    EXPECT_EQ(shell.cpu_pyro.jobs->worker_count(), JobSystem::resolve_worker_count(0, hardware));
    ASSERT_EQ(shell.cpu_pyro.acquire_brick(1, 2, 3), 0);
    ASSERT_TRUE(p.type_into("CPU Worker Threads (0 = Auto)", "3"));
    EXPECT_EQ(shell.cpu_pyro.jobs->worker_count(), JobSystem::resolve_worker_count(0, hardware))
        << "the pool waits for the apply";
    ASSERT_TRUE(p.click_modal_button("pref.close"));
    EXPECT_EQ(shell.cpu_pyro.jobs->worker_count(), 3u);
    EXPECT_EQ(shell.cpu_pyro.worker_threads, 4u);
    EXPECT_EQ(shell.cpu_pyro.active_list.size(), 1u) << "the simulation stays";
}

TEST(PreferencesModal, AutoSaveWritesThePresetIntoTheSettingsFolderAtItsInterval) {
    PreferencesEditor p(0);
    AppShell& shell = p.shell();
    const std::filesystem::path file = p.folder.path() / "Quellhaven" / "autosave_scene.json";
    ASSERT_EQ(shell.auto_save_file(), file);
    ASSERT_TRUE(p.type_into("Auto-Save Interval (min)", "2"));
    ASSERT_TRUE(p.click_modal_button("pref.close"));
    ASSERT_EQ(shell.settings.auto_save_minutes, 2);

    shell.status_text = "kept";
    shell.pyro_params.buoyancy = 3.25f;
    EXPECT_FALSE(shell.auto_save_scene_if_due(100.0)) << "the interval starts";
    EXPECT_FALSE(shell.auto_save_scene_if_due(219.0));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(shell.auto_save_scene_if_due(220.0));
    io::ScenePreset saved;
    std::string error;
    ASSERT_TRUE(io::load_scene_preset(file, saved, &error)) << error;
    EXPECT_EQ(saved.buoyancy, 3.25f);
    EXPECT_EQ(shell.status_text, "kept") << "an auto-save says nothing in the status line";
    EXPECT_EQ(shell.project_name, "Default Pyro Scene");
    // The next one two minutes later writes over the earlier auto-save.
    shell.pyro_params.buoyancy = 4.5f;
    EXPECT_FALSE(shell.auto_save_scene_if_due(339.0));
    EXPECT_TRUE(shell.auto_save_scene_if_due(340.0));
    ASSERT_TRUE(io::load_scene_preset(file, saved, &error)) << error;
    EXPECT_EQ(saved.buoyancy, 4.5f);

    // A file of that name that the user made is never written over, preset or not.
    double due = 460.0;
    for (const char* user_text : {"my notes", ""}) {
        SCOPED_TRACE(user_text);
        std::string text = user_text;
        if (text.empty()) {
            io::ScenePreset mine = saved;
            mine.description = "my look";
            ASSERT_TRUE(io::save_scene_preset(file, mine, &error)) << error;
            text = test_support::read_file(file);
        } else {
            ASSERT_TRUE(test_support::write_file(file, text));
        }
        EXPECT_FALSE(shell.auto_save_scene_if_due(due));
        EXPECT_EQ(test_support::read_file(file), text);
        due += 120.0;
    }

    // Interval 0: never, and an automated run never auto-saves.
    std::filesystem::remove(file);
    shell.settings.auto_save_minutes = 0;
    EXPECT_FALSE(shell.auto_save_scene_if_due(1000.0));
    EXPECT_FALSE(shell.auto_save_scene_if_due(100000.0));
    shell.settings.auto_save_minutes = 1;
    shell.automated = true;
    EXPECT_FALSE(shell.auto_save_scene_if_due(100.0));
    EXPECT_FALSE(shell.auto_save_scene_if_due(100000.0));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Every tab at UI scale 1 and 1.5 with font scale 1 and 1.4, the scales changed
// while the modal is open as the accessibility tab does: the modal stays on the
// display and no label, rail button or bottom button is cut. (In the key-binding
// table, only the row that the table's own scrolling cuts at its bottom may be.)
TEST(PreferencesModal, NoTextIsCutAtLargerUiAndFontScales) {
    PreferencesEditor p;
    for (const auto& [ui_scale, font_scale] : {std::pair{1.0f, 1.0f}, {1.5f, 1.0f}, {1.0f, 1.4f}, {1.5f, 1.4f}}) {
        p.shell().ui_style.ui_scale = ui_scale;
        p.shell().ui_style.font_scale = font_scale;
        apply_theme(p.shell().ui_style);
        for (int tab = 0; tab < 5; ++tab) {
            SCOPED_TRACE("UI scale " + std::to_string(ui_scale) + ", font scale " + std::to_string(font_scale) +
                         ", tab " + std::to_string(tab));
            p.shell().preferences_tab = tab;
            p.editor.frames(3);
            ASSERT_TRUE(PreferencesEditor::is_open());
            const ImGuiWindow* modal = PreferencesEditor::modal();
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            EXPECT_GE(modal->Pos.x, 0.0f);
            EXPECT_GE(modal->Pos.y, 0.0f);
            EXPECT_LE(modal->Pos.x + modal->Size.x, display.x);
            EXPECT_LE(modal->Pos.y + modal->Size.y, display.y);

            const ImDrawData* data = ImGui::GetDrawData();
            const testing_support::ScreenText text = testing_support::read_screen_text(data);
            const ImGuiTable* table = nullptr;
            if (ImGuiWindow* content = PreferencesEditor::child("PrefContent")) {
                table = ImGui::TableFindByID(content->GetID("KeybindTable"));
            }
            int checked = 0;
            for (const testing_support::TextRun& run : text.runs) {
                const ImDrawList* list = data->CmdLists[run.list_index];
                const ImGuiWindow* owner = nullptr;
                for (ImGuiWindow* window : GImGui->Windows) {
                    if (window->Active && window->DrawList == list) owner = window;
                }
                if (owner == nullptr || owner->RootWindow != modal) continue;
                ++checked;
                if (table != nullptr && tab == 1 && owner == table->InnerWindow &&
                    run.rect.Max.y > owner->InnerClipRect.Max.y - ImGui::GetFrameHeightWithSpacing()) {
                    continue;
                }
                EXPECT_FALSE(run.clipped) << '"' << run.text << "\" is cut at x " << run.rect.Min.x << ".."
                                          << run.rect.Max.x;
            }
            EXPECT_GT(checked, 8);
        }
    }
    p.shell().ui_style = UiStyleOptions{};
    apply_theme(p.shell().ui_style);
}

}  // namespace
}  // namespace qh::ui
