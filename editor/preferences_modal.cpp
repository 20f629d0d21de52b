// The preferences modal: a rail of five tabs beside the chosen tab's controls,
// with Close (apply), Save Settings (apply with the defaults' look) and Reset
// Defaults. Controls write into the settings record, except the accessibility
// tab, which edits the live style and re-applies the theme at once.
//
// Contents
//   Rules          frame-rate cap items, key capture, colour-blind switch
//   Row tables     the option lists and the checkbox rows of each tab
//   Frame          draw_preferences_modal: title, rail, content, buttons
//   Tabs           general, key bindings, viewport and render, accessibility,
//                  simulation

#include "editor/preferences_modal.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>

#include "app/app_shell.h"
#include "editor/choice_labels.h"
#include "ui/key_codes.h"
#include "ui/theme.h"
#include "ui/translations.h"
#include "ui/widgets.h"

namespace qh::ui {

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

int fps_cap_item(int32_t fps_cap) {
    const auto found = std::find(kFpsCapValues.begin(), kFpsCapValues.end(), fps_cap);
    return found == kFpsCapValues.end() ? 0 : int(found - kFpsCapValues.begin());
}

bool is_bindable_key(int code) {
    if (code < kKeyTab || code >= kKeyMouseLeft) return false;
    return code < kKeyLeftCtrl || code > kKeyRightSuper;
}

KeyCapture poll_key_capture() {
    KeyCapture capture;
    if (is_key_pressed(kKeyEscape, false)) {
        capture.outcome = KeyCapture::cancelled;
        return capture;
    }
    for (int code = kKeyTab; code < kKeyMouseLeft; ++code) {
        if (!is_bindable_key(code) || !is_key_pressed(code, true)) continue;
        capture.outcome = KeyCapture::bound;
        capture.binding.key = code;
        capture.binding.ctrl = is_key_down(kKeyModCtrl) || is_key_down(kKeyModSuper);
        capture.binding.shift = is_key_down(kKeyModShift);
        capture.binding.alt = is_key_down(kKeyModAlt);
        break;
    }
    return capture;
}

void set_colorblind_mode(UiStyleOptions& style, int32_t mode) {
    style.colorblind_mode = std::clamp(mode, kColorblindStandard, kColorblindTritanopia);
    if (style.colorblind_mode > kColorblindStandard) style.heatmap_palette = kPaletteOkabeIto;
}

// ---------------------------------------------------------------------------
// Row tables
// ---------------------------------------------------------------------------

namespace {

constexpr const char* kTabKeys[] = {"pref.tab.general", "pref.tab.keybinds", "pref.tab.render", "pref.tab.access",
                                    "pref.tab.sim"};
constexpr int kTabCount = int(std::size(kTabKeys));

constexpr const char* kFpsCapItems[] = {"Uncapped", "30 FPS", "60 FPS", "120 FPS", "144 FPS"};
static_assert(std::size(kFpsCapItems) == kFpsCapValues.size());
constexpr const char* kColorblindItems[] = {"Standard Palette", "Protanopia Safe", "Deuteranopia Safe",
                                            "Tritanopia Safe"};
constexpr const char* kHeatmapItems[] = {"Viridis", "Okabe-Ito"};

// A value typed into a slider (Ctrl+click) stays in the slider's range, as a
// dragged one does.
constexpr ImGuiSliderFlags kTypedInRange = ImGuiSliderFlags_AlwaysClamp;

template <typename Record>
struct CheckboxRow {
    const char* label;
    bool Record::*field;
};

constexpr CheckboxRow<AppSettings> kGeneralChecks[] = {
    {"Show Viewport Telemetry HUD", &AppSettings::show_hud},
    {"Show Floor Grid by Default", &AppSettings::show_grid},
    {"Show 3D Gizmos by Default", &AppSettings::show_gizmos},
    {"Live Paused-Frame Node Updates (VivivAzi Mode)", &AppSettings::live_paused_lookdev},
    {"Auto-Pause Playback When Unfocused", &AppSettings::auto_pause_unfocused},
};

// The switches that change the theme; "Verbose Tooltips" is read by the
// tooltips themselves and waits for the next apply.
constexpr CheckboxRow<UiStyleOptions> kThemeChecks[] = {
    {"High-Contrast Borders", &UiStyleOptions::high_contrast_borders},
    {"WCAG AAA Bright Text Contrast", &UiStyleOptions::wcag_aaa_text},
    {"Reduced Motion", &UiStyleOptions::reduced_motion},
    {"Dyslexia-Friendly Spacing", &UiStyleOptions::dyslexia_spacing},
    {"Thick Focus & Frame Rings", &UiStyleOptions::thick_focus_rings},
    {"Large Hit Targets", &UiStyleOptions::large_hit_targets},
};

template <typename Record, size_t N>
bool draw_checkboxes(Record& record, const CheckboxRow<Record> (&rows)[N]) {
    bool changed = false;
    for (const CheckboxRow<Record>& row : rows) changed |= ImGui::Checkbox(row.label, &(record.*row.field));
    return changed;
}

template <size_t N>
bool combo(const char* label, int32_t* value, const char* const (&items)[N]) {
    return ImGui::Combo(label, value, items, int(N));
}

template <size_t N>
bool combo(const char* label, int32_t* value, const std::array<const char*, N>& items) {
    return ImGui::Combo(label, value, items.data(), int(N));
}

// A button's width: its text with the frame's padding, at least `least`.
float text_button_width(const char* label, float least) {
    return std::max(least, ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x);
}

// A button drawn in the accent colour when it stands for the current choice
// (and, with `hover_accent`, in the light accent under the mouse).
bool choice_button(const char* label, bool current, ImVec2 size, bool hover_accent) {
    const int pushed = current ? (hover_accent ? 2 : 1) : 0;
    if (pushed > 0) ImGui::PushStyleColor(ImGuiCol_Button, kColorAccent);
    if (pushed > 1) ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kColorAccentHovered);
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor(pushed);
    return clicked;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------

void AppShell::draw_preferences_modal() {
    constexpr const char* kModal = "##PreferencesModal";
    if (preferences_open) {
        ImGui::OpenPopup(kModal);
        preferences_open = false;
    }
    const float s = ui_style.ui_scale;
    // Text grows with the font scale on top of the UI scale: the modal and every
    // width that holds text grow with whichever is larger, within the display.
    const float grow = std::max(s, main_font_scale());
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImVec2 least(std::min(860.0f * grow, display.x * 0.95f), std::min(580.0f * grow, display.y * 0.95f));
    ImGui::SetNextWindowSize(ImVec2(860.0f * s, 580.0f * s), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(least, ImVec2(std::max(least.x, display.x), std::max(least.y, display.y)));
    // Centred when it opens, and again when larger text makes it grow past the display.
    const ImGuiWindow* shown = ImGui::FindWindowByName(kModal);
    const bool off_display = shown != nullptr && (shown->Pos.x + std::max(shown->Size.x, least.x) > display.x ||
                                                  shown->Pos.y + std::max(shown->Size.y, least.y) > display.y);
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f),
                            off_display ? ImGuiCond_Always : ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(kModal, nullptr, ImGuiWindowFlags_NoTitleBar)) {
        // Only the modal can end a capture; one left behind would keep the
        // editor's shortcuts switched off.
        keybind_capture = -1;
        return;
    }

    // Title row.
    if (fonts.bold != nullptr) ImGui::PushFont(fonts.bold);
    ImGui::TextUnformatted(tr("pref.title"));
    if (fonts.bold != nullptr) ImGui::PopFont();
    const float close_width = text_button_width(tr("pref.close"), 80.0f * s);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - close_width - 6.0f * s);
    if (ImGui::Button(tr("pref.close"), ImVec2(close_width, 0.0f))) {
        keybind_capture = -1;
        apply_settings(false);
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();

    // Rail and content, above the row of the bottom buttons.
    const float footer = std::max(44.0f * s, ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y +
                                                 style.WindowPadding.y + 1.0f);
    const float h = ImGui::GetContentRegionAvail().y - footer;
    preferences_tab = std::clamp(preferences_tab, 0, kTabCount - 1);
    float rail_width = 195.0f * s;
    for (const char* key : kTabKeys) {
        rail_width = std::max(rail_width, text_button_width(tr(key), 0.0f) + 2.0f * style.WindowPadding.x + 4.0f * s);
    }
    ImGui::BeginChild("PrefRail", ImVec2(rail_width, h), true);
    for (int tab = 0; tab < kTabCount; ++tab) {
        const ImVec2 rail_button(-FLT_MIN, std::max(34.0f * s, ImGui::GetFrameHeight()));
        if (choice_button(tr(kTabKeys[tab]), tab == preferences_tab, rail_button, true)) {
            preferences_tab = tab;
            keybind_capture = -1;
        }
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("PrefContent", ImVec2(0.0f, h), true);
    // Widgets take a little over half the width while the longest label beside
    // them ("CPU Worker Threads (0 = Auto)") still fits; with larger text the
    // labels keep their room and the widgets give way.
    const float content_width = ImGui::GetContentRegionAvail().x;
    const float label_room = ImGui::CalcTextSize("CPU Worker Threads (0 = Auto)").x + style.ItemInnerSpacing.x +
                             style.ScrollbarSize;
    ImGui::PushItemWidth(
        std::max(content_width * 0.35f, std::min(content_width * 0.55f, content_width - label_room)));
    bool theme_changed = false;
    switch (preferences_tab) {
    case 0: draw_preferences_general(); break;
    case 1: draw_preferences_keybinds(); break;
    case 2: draw_preferences_render(); break;
    case 3: theme_changed = draw_preferences_accessibility(); break;
    default: draw_preferences_simulation(); break;
    }
    ImGui::PopItemWidth();
    ImGui::EndChild();

    // Save and reset.
    ImGui::Separator();
    if (ImGui::Button(tr("pref.save"), ImVec2(text_button_width(tr("pref.save"), 140.0f * s), 0.0f))) {
        keybind_capture = -1;
        apply_settings(true);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("pref.reset_defaults"), ImVec2(text_button_width(tr("pref.reset_defaults"), 140.0f * s), 0.0f))) {
        settings.reset_to_defaults();
        copy_style_block(settings, ui_style);
        apply_settings(true);
        theme_changed = false;  // applied just now
    }
    ImGui::EndPopup();

    // The accessibility switches show at once: the style block goes into the
    // settings (saved at the next apply) and the theme is rebuilt after the
    // modal's own style pushes are undone.
    if (theme_changed) {
        copy_style_block(ui_style, settings);
        apply_theme(ui_style);
    }
}

// ---------------------------------------------------------------------------
// Tabs
// ---------------------------------------------------------------------------

void AppShell::draw_preferences_general() {
    const char* languages[kLanguageCount];
    for (int i = 0; i < kLanguageCount; ++i) languages[i] = language_display_name(i);
    if (combo("Interface Language", &settings.language, languages)) {
        settings.language = std::clamp(settings.language, 0, kLanguageCount - 1);
        set_language(settings.language);
    }
    combo("Default Compute Backend", &settings.default_backend, kComputeBackendLabels);
    ImGui::SliderInt("Auto-Save Interval (min)", &settings.auto_save_minutes, 0, 60, "%d", kTypedInRange);
    ImGui::Separator();
    draw_checkboxes(settings, kGeneralChecks);
}

void AppShell::draw_preferences_keybinds() {
    const float s = ui_style.ui_scale;
    ImGui::TextDisabled("Select a keymap preset or click any shortcut to rebind.");
    for (int preset = 0; preset < kKeybindPresetCount; ++preset) {
        if (preset > 0) ImGui::SameLine();
        if (choice_button(keybind_preset_name(preset), preset == settings.keybind_preset, ImVec2(0.0f, 0.0f), false)) {
            settings.apply_keybind_preset(preset);
            keybind_capture = -1;
        }
    }
    ImGui::Separator();

    // A capture takes this frame's key before the table is drawn, so the click
    // that starts a capture (drawn below) is never taken as its key.
    // A key that ends a capture (Space, Enter) may also activate the button that
    // keyboard navigation rests on: this frame's button presses are ignored then,
    // or the capture would start again at once.
    bool capture_ended = false;
    if (keybind_capture >= 0 && keybind_capture < KEY_ACTION_COUNT) {
        const KeyCapture capture = poll_key_capture();
        if (capture.outcome == KeyCapture::bound) settings.keybinds[size_t(keybind_capture)] = capture.binding;
        capture_ended = capture.outcome != KeyCapture::waiting;
        if (capture_ended) keybind_capture = -1;
    } else {
        keybind_capture = -1;
    }

    constexpr ImGuiTableFlags kFlags =
        ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    if (!ImGui::BeginTable("KeybindTable", 3, kFlags)) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch);
    // The fixed columns hold text ("Shift+LeftArrow", "Conflict"): they grow with it.
    const float text_grow = std::max(s, main_font_scale());
    ImGui::TableSetupColumn("Shortcut", ImGuiTableColumnFlags_WidthFixed, 170.0f * text_grow);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 110.0f * text_grow);
    ImGui::TableHeadersRow();
    for (int32_t action = 0; action < KEY_ACTION_COUNT; ++action) {
        ImGui::PushID(action);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(keybind_action_label(action));

        ImGui::TableNextColumn();
        const bool capturing = keybind_capture == action;
        // "###bind" keeps the button's identifier while its text changes.
        const std::string text =
            (capturing ? std::string("Press any key...") : keybind_display_text(settings.keybinds[size_t(action)])) +
            "###bind";
        // The capturing row stays orange under the mouse that just clicked it.
        if (capturing) {
            ImGui::PushStyleColor(ImGuiCol_Button, kColorWarning);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kColorWarning);
        }
        if (ImGui::Button(text.c_str(), ImVec2(-FLT_MIN, 0.0f)) && !capture_ended) {
            keybind_capture = capturing ? -1 : action;
        }
        if (capturing) ImGui::PopStyleColor(2);

        ImGui::TableNextColumn();
        if (find_keybind_conflict(settings, action) >= 0) {
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kColorWarning), "Conflict");
        } else if (ImGui::SmallButton("Clear") && !capture_ended) {
            settings.keybinds[size_t(action)] = KeyBinding{};
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void AppShell::draw_preferences_render() {
    ImGui::SliderFloat("Viewport Resolution Scale", &settings.viewport_res_scale, 0.5f, 1.25f, "%.2fx", kTypedInRange);
    ImGui::Checkbox("VSync Enabled", &settings.vsync);
    int32_t cap_item = fps_cap_item(settings.fps_cap);
    if (combo("Frame Rate Cap", &cap_item, kFpsCapItems)) settings.fps_cap = kFpsCapValues[size_t(cap_item)];
    ImGui::SliderFloat("Volume Raymarch Quality", &settings.raymarch_quality, 0.5f, 1.5f, "%.2fx", kTypedInRange);
    ImGui::Checkbox("Deep Volume Shadows", &settings.deep_shadows);
    combo("Default Shading Mode", &settings.default_shading_mode, kShadingModeComboLabels);
    combo("Default View Transform", &settings.default_view_transform, kViewTransformLabels);
    ImGui::Separator();
    ImGui::SliderFloat("Orbit Sensitivity", &settings.camera_orbit_sens, 0.25f, 3.0f, "%.2f", kTypedInRange);
    ImGui::SliderFloat("Pan Sensitivity", &settings.camera_pan_sens, 0.25f, 3.0f, "%.2f", kTypedInRange);
    ImGui::SliderFloat("Zoom Sensitivity", &settings.camera_zoom_sens, 0.25f, 3.0f, "%.2f", kTypedInRange);
    ImGui::Checkbox("Invert Orbit Y Axis", &settings.invert_orbit_y);
    ImGui::SliderFloat("Gizmo Scale", &settings.gizmo_scale, 0.5f, 2.0f, "%.2f", kTypedInRange);
}

bool AppShell::draw_preferences_accessibility() {
    bool theme_changed = ImGui::SliderFloat("UI Scale", &ui_style.ui_scale, 0.85f, 2.0f, "%.2fx", kTypedInRange);
    theme_changed |= ImGui::SliderFloat("Font Scale", &ui_style.font_scale, 0.85f, 1.5f, "%.2fx", kTypedInRange);
    theme_changed |= draw_checkboxes(ui_style, kThemeChecks);
    ImGui::Checkbox("Verbose Tooltips", &ui_style.verbose_tooltips);
    int32_t mode = ui_style.colorblind_mode;
    if (combo("Colorblind Adaptation", &mode, kColorblindItems)) {
        set_colorblind_mode(ui_style, mode);
        theme_changed = true;
    }
    if (combo("Diagnostic Heatmap", &ui_style.heatmap_palette, kHeatmapItems)) {
        ui_style.heatmap_palette = std::clamp(ui_style.heatmap_palette, kPaletteViridis, kPaletteOkabeIto);
    }
    return theme_changed;
}

void AppShell::draw_preferences_simulation() {
    combo("Default Domain Resolution", &settings.default_grid_preset, kGridResolutionPreferenceLabels);
    ImGui::SliderInt("Default Liquid Substeps", &settings.default_substeps, 1, 6, "%d", kTypedInRange);
    ImGui::SliderInt("CPU Worker Threads (0 = Auto)", &settings.cpu_threads_override, 0, 32, "%d", kTypedInRange);
}

}  // namespace qh::ui
