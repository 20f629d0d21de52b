// The main menu bar: the brand mark, the menus File, Edit, Add, View, Sim,
// Settings and Help, and the right-aligned statistics strip.
//
// Contents
//   Statistics strip   fitting rule, smoothing, texts and drawing
//   New Scene          the seven steps of File > New Scene
//   Help's README      where it is and its address
//   Menus              one function per menu, in bar order
//   Frame of the bar   draw_main_menu_bar
//
// The shortcut texts beside the items are the default key map's; the keys
// themselves are handled by the shortcuts (shortcuts.cpp), which follow the
// user's bindings.

#include "editor/main_menu_bar.h"

#include <imgui.h>

#include <SDL.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cstdio>
#include <numeric>
#include <optional>

#include "app/app_shell.h"
#include "core/log.h"
#include "core/paths.h"
#include "editor/editor_frame.h"
#include "rhi/window.h"
#include "ui/translations.h"
#include "ui/format_text.h"
#include "ui/widgets.h"

namespace qh::ui {

// ---------------------------------------------------------------------------
// Statistics strip
// ---------------------------------------------------------------------------

namespace {

// The padding and the gap are multiplied by the UI scale where they are used, so at scale 1.5 each
// side of the pill gets 18 pixels and each gap 27.
constexpr float kStripPadding = 12.0f;  // x UI scale, inside the pill on either side
constexpr float kStripGap = 18.0f;      // x UI scale, between two texts
// Not scaled: fit_stats_strip takes these 8 pixels off the room before it tries any text after the
// FPS text. Placement ignores it.
constexpr float kStripRightMargin = 8.0f;
// Turns the vram_usage byte count into binary megabytes, so 361758720 bytes shows as "VRAM 345
// MB".
constexpr double kBytesPerMegabyte = 1048576.0;
// The threshold for stats_fps_color: exactly 20.0 FPS keeps the normal colour, and 19.9 gets the
// warning colour.
constexpr double kFpsWarningBelow = 20.0;

constexpr ImU32 kPillFill = IM_COL32(20, 20, 24, 255);
constexpr ImU32 kPillOutline = IM_COL32(245, 244, 240, 28);
constexpr ImU32 kFpsColor = IM_COL32(94, 184, 255, 255);
constexpr ImU32 kFpsWarningColor = IM_COL32(255, 106, 69, 255);
constexpr ImU32 kStatsTextColor = IM_COL32(166, 168, 178, 255);

}  // namespace

// Starts with the FPS text alone and adds the next text only while the room stays strictly larger
// than the grown width. Example at scale 1, with widths {60, 70, 75, 110, 80} and 300 available:
// room is 292 and the start width is 24 + 60 = 84; GPU fits at 84 + 18 + 70 = 172; CPU fits at 172
// + 18 + 75 = 265; Bricks would need 393, so shown is 3 and the width is 265.
StatsStripLayout fit_stats_strip(float available, float scale, const std::array<float, kStatsTextCount>& text_widths) {
    const float gap = kStripGap * scale;
    const float room = available - kStripRightMargin;
    StatsStripLayout layout;
    layout.shown = 1;
    layout.width = 2.0f * kStripPadding * scale + text_widths[kStatsFps];
    // Each text is tried only when the one before it was shown.
    for (int32_t text = kStatsGpu; text < kStatsTextCount; ++text) {
        if (!(room > layout.width + gap + text_widths[text])) break;
        layout.width += text_widths[text] + gap;
        ++layout.shown;
    }
    // Visibility ignores the right margin and looks only at the width found so far: the pill needs
    // just 4 pixels of slack. When even the FPS pill does not fit, the whole strip is hidden
    // rather than clipped.
    layout.visible = available > layout.width + 4.0f;
    return layout;
}

double smooth_gpu_ms(double previous, double frame_sum_ms, uint32_t frame_counter) {
    // An exponential moving average. With previous 2.0 and a frame sum of 4.0, it gives 0.15 * 4 +
    // 0.85 * 2 = 2.3. Frames 0 and 1 take the raw sum, which seeds the average instead of blending
    // it with the starting value.
    return frame_counter >= 2 ? 0.15 * frame_sum_ms + 0.85 * previous : frame_sum_ms;
}

std::array<std::string, kStatsTextCount> stats_strip_texts(const AppShell& shell) {
    // solver_mode 1 takes the Bricks numbers from the liquid statistics; any other value reads the
    // pyro statistics.
    const bool liquid = shell.solver_mode == 1;
    const uint32_t active = liquid ? shell.liquid_stats.active_bricks : shell.pyro_stats.active_bricks;
    const uint32_t capacity = liquid ? shell.liquid_stats.max_bricks : shell.pyro_stats.max_bricks;
    // The order must match the StatsText enum, because fit_stats_strip and the drawing loop index
    // both the widths and the texts by it.
    return {
        format_text("%.1f FPS", shell.fps_smoothed),
        format_text("GPU %.1f ms", shell.gpu_ms_smoothed),
        format_text("CPU %.1f ms", shell.frame_ms_smoothed),
        format_text("Bricks %u/%u", active, capacity),
        format_text("VRAM %.0f MB", static_cast<double>(shell.vram_usage) / kBytesPerMegabyte),
    };
}

uint32_t stats_fps_color(double fps) { return fps >= kFpsWarningBelow ? kFpsColor : kFpsWarningColor; }

namespace {

// Draws the strip at the menu bar's cursor, right-aligned in the room left.
void draw_stats_strip(const AppShell& shell) {
    const float s = shell.ui_style.ui_scale;
    // Uses the current font when no mono font is loaded. Measuring and drawing use this same font,
    // so the widths match the drawn text.
    ImFont* font = shell.fonts.mono != nullptr ? shell.fonts.mono : ImGui::GetFont();
    // The current font size is used even for the mono font, so CalcTextSizeA measures at the size
    // AddText draws at.
    const float font_size = ImGui::GetFontSize();
    const std::array<std::string, kStatsTextCount> texts = stats_strip_texts(shell);
    std::array<float, kStatsTextCount> widths{};
    for (size_t i = 0; i < texts.size(); ++i) {
        widths[i] = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, texts[i].c_str()).x;
    }

    // Read after every menu has been laid out, so it is only the room left to the right of Help.
    const float available = ImGui::GetContentRegionAvail().x;
    const StatsStripLayout layout = fit_stats_strip(available, s, widths);
    // A hidden strip emits no Dummy, so it claims no room in the bar.
    if (!layout.visible) return;

    // Moves the cursor so that the pill's right edge lands on the right edge of the remaining
    // region.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + available - layout.width);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float frame_height = ImGui::GetFrameHeight();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The pill is inset by 2 pixels at top and bottom inside the frame height. A rounding of half
    // its height makes both ends fully round.
    const ImVec2 pill_min(origin.x, origin.y + 2.0f);
    const ImVec2 pill_max(origin.x + layout.width, origin.y + frame_height - 2.0f);
    const float rounding = (frame_height - 4.0f) * 0.5f;
    draw->AddRectFilled(pill_min, pill_max, kPillFill, rounding);
    draw->AddRect(pill_min, pill_max, kPillOutline, rounding, 0, 1.0f);

    // Each text starts after the left padding and advances by its measured width plus the scaled
    // gap, the same sum fit_stats_strip used for the width.
    float x = origin.x + kStripPadding * s;
    // Centres the text line vertically within the frame height.
    const float y = origin.y + (frame_height - font_size) * 0.5f;
    for (int32_t i = 0; i < layout.shown; ++i) {
        // Only the FPS text changes colour with the frame rate; the others share one colour.
        const ImU32 color = i == kStatsFps ? stats_fps_color(shell.fps_smoothed) : kStatsTextColor;
        draw->AddText(font, font_size, ImVec2(x, y), color, texts[static_cast<size_t>(i)].c_str());
        x += widths[static_cast<size_t>(i)] + kStripGap * s;
    }
    // Claims the pill's room so the bar's layout knows it is taken.
    ImGui::Dummy(ImVec2(layout.width, frame_height));
}

}  // namespace

// ---------------------------------------------------------------------------
// Help's README
// ---------------------------------------------------------------------------

std::filesystem::path installed_readme(const std::filesystem::path& executable_folder) {
    // Looks one level above the executable's folder. A missing file, a file that is not regular or
    // a filesystem error gives an empty path, and draw_help_menu then leaves the item out.
    const std::filesystem::path readme = executable_folder.parent_path() / kReadmeFileName;
    std::error_code error;
    return std::filesystem::is_regular_file(readme, error) ? std::filesystem::absolute(readme, error)
                                                           : std::filesystem::path();
}

std::string file_url(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += char(c);
        } else {
            url += '%';
            // Writes the high nibble, then the low nibble, in upper-case hex: the byte 0x20
            // becomes %20.
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// ---------------------------------------------------------------------------
// Menus
// ---------------------------------------------------------------------------

namespace {

// Each menu function returns at once when its menu is closed and calls EndMenu only after
// BeginMenu succeeded, as Dear ImGui requires.
void draw_file_menu(AppShell& shell) {
    if (!ImGui::BeginMenu(tr("menu.file"))) return;
    if (ImGui::MenuItem("New Scene")) shell.start_new_scene();
    // The open and save dialogs need the window: with none, clicking these two items does nothing.
    if (ImGui::MenuItem(tr("menu.open"), "Ctrl+O") && shell.window != nullptr) {
        shell.file_dialogs.show(shell.window, FileDialogKind::open_any);
    }
    if (ImGui::MenuItem(tr("menu.save"), "Ctrl+S") && shell.window != nullptr) {
        shell.file_dialogs.show(shell.window, FileDialogKind::save_preset);
    }
    if (ImGui::MenuItem("Export VivivAzi Project (.ember)...")) {
        shell.file_dialogs.show(shell.window, FileDialogKind::export_ember);
    }
    if (ImGui::MenuItem("Export Sparse OpenVDB (.vdb)...")) {
        shell.file_dialogs.show(shell.window, FileDialogKind::export_vdb);
    }
    ImGui::Separator();
    // Delays load_scene_preset until after the loop, so it never runs while the loop still
    // iterates over shell.scene_presets.
    std::optional<std::filesystem::path> chosen_preset;  // loaded once the menu is closed
    if (ImGui::BeginMenu(tr("menu.presets"))) {
        // An empty list shows one disabled placeholder item instead of an empty submenu.
        if (shell.scene_presets.empty()) ImGui::MenuItem("No presets found in scenes/", nullptr, false, false);
        for (const std::filesystem::path& preset : shell.scene_presets) {
            // Each item is labelled with the preset's file name without its extension.
            if (ImGui::MenuItem(preset.stem().string().c_str())) chosen_preset = preset;
        }
        ImGui::EndMenu();
    }
    if (chosen_preset) shell.load_scene_preset(*chosen_preset);
    if (ImGui::MenuItem(tr("menu.preferences"), "Ctrl+,")) shell.preferences_open = true;
    // Only sets a request flag: the layout is reset wherever needs_default_layout is read.
    if (ImGui::MenuItem("Reset Workspace Layout")) shell.needs_default_layout = true;
    ImGui::Separator();
    if (ImGui::MenuItem(tr("menu.quit"), "Alt+F4")) post_quit_event();
    ImGui::EndMenu();
}

void draw_edit_menu(AppShell& shell) {
    if (!ImGui::BeginMenu(tr("menu.edit"))) return;
    // Each action looks the selection up itself: an earlier item may have grown
    // the object list.
    const bool has_selection = shell.scene.selected_object() != nullptr;

    struct ModalItem {
        const char* label;
        const char* shortcut;
        int32_t mode;
    };
    // Table-driven: each entry pairs an item with the ModalTransformTool value handed to
    // begin_modal_transform.
    static constexpr ModalItem kModalItems[] = {{"Grab / Move", "G", ModalTransformTool::Grab},
                                                {"Rotate", "R", ModalTransformTool::Rotate},
                                                {"Scale", "S", ModalTransformTool::Scale}};
    for (const ModalItem& item : kModalItems) {
        if (ImGui::MenuItem(item.label, item.shortcut, false, has_selection)) {
            shell.begin_modal_transform(item.mode);
        }
    }
    ImGui::Separator();

    struct ClearItem {
        const char* label;
        const char* shortcut;
        bool location, rotation, scale;
    };
    // Each entry clears exactly one of the selected object's location, rotation or scale.
    static constexpr ClearItem kClearItems[] = {{"Clear Location", "Alt+G", true, false, false},
                                                {"Clear Rotation", "Alt+R", false, true, false},
                                                {"Clear Scale", "Alt+S", false, false, true}};
    for (const ClearItem& item : kClearItems) {
        if (ImGui::MenuItem(item.label, item.shortcut, false, has_selection)) {
            shell.scene.reset_selected_transform(item.location, item.rotation, item.scale);
            // After the scene edit, the object is synced to the graph so the two agree; the
            // selection is looked up again rather than reused.
            shell.sync_object_to_graph(*shell.scene.selected_object());
        }
    }
    ImGui::Separator();

    if (ImGui::MenuItem("Duplicate Object", "Shift+D", false, has_selection)) {
        shell.duplicate_selected_object();
    }
    // Needs a selection and at least two objects, so this menu can never delete the last object.
    const bool can_delete = has_selection && shell.scene.objects.size() >= 2;
    if (ImGui::MenuItem("Delete Object", "X", false, can_delete)) {
        shell.delete_selected_object();
    }
    if (ImGui::MenuItem("Toggle Hide", "H", false, has_selection)) {
        shell.scene.toggle_selected_visibility();
        shell.sync_object_to_graph(*shell.scene.selected_object());
    }
    // Enabled even with nothing selected, because it acts on every hidden object.
    if (ImGui::MenuItem("Show All Hidden", "Alt+H")) {
        shell.unhide_all_objects();
    }
    ImGui::Separator();
    if (ImGui::MenuItem(tr("menu.preferences"), "Ctrl+,")) shell.preferences_open = true;
    ImGui::EndMenu();
}

void draw_add_menu(AppShell& shell) {
    if (!ImGui::BeginMenu("Add")) return;
    draw_add_menu_items(shell, false);  // rebuilds the graph when an item was chosen
    ImGui::EndMenu();
}

void draw_view_menu(AppShell& shell) {
    if (!ImGui::BeginMenu(tr("menu.view"))) return;
    struct ViewItem {
        const char* label;
        const char* shortcut;
        int32_t preset;
    };
    // The last field is the preset number handed to apply_view_preset.
    static constexpr ViewItem kViews[] = {{"Front", "Numpad 1", 0},
                                          {"Right", "Numpad 3", 2},
                                          {"Top", "Numpad 7", 4},
                                          {"Camera", "Numpad 0", 6}};
    for (const ViewItem& view : kViews) {
        if (ImGui::MenuItem(view.label, view.shortcut)) shell.camera.apply_view_preset(view.preset);
    }
    if (ImGui::MenuItem("Frame Active", "Numpad .")) {
        // With no selection, the target stays where it was and only preset 7 is applied.
        if (const SceneObject* object = shell.scene.selected_object()) shell.camera.target = object->location;
        shell.camera.apply_view_preset(7);
    }
    // Shows a checkmark while orthographic is non-zero. The camera toggles itself rather than
    // having the field flipped here.
    if (ImGui::MenuItem("Toggle Orthographic", "Numpad 5", shell.camera.orthographic != 0)) {
        shell.camera.toggle_orthographic();
    }
    ImGui::Separator();
    // These three items bind straight to the shell's bool fields, which Dear ImGui flips on a
    // click.
    ImGui::MenuItem("Show Floor Grid", nullptr, &shell.show_grid);
    ImGui::MenuItem("Show Object Gizmos", nullptr, &shell.show_gizmos);
    ImGui::MenuItem("Show Live Stats HUD", nullptr, &shell.show_hud);
    // VSync is not bound directly: the new value is copied into settings, and swapchain_dirty is
    // set so the swapchain gets rebuilt.
    if (ImGui::MenuItem("VSync", nullptr, shell.vsync)) {
        shell.vsync = !shell.vsync;
        shell.settings.vsync = shell.vsync;
        shell.swapchain_dirty = true;
    }
    ImGui::EndMenu();
}

void draw_sim_menu(AppShell& shell) {
    if (!ImGui::BeginMenu(tr("menu.sim"))) return;
    Scene& scene = shell.scene;
    // playing is stored as 0 or 1, and the label switches between pause and play with it.
    if (ImGui::MenuItem(tr(scene.playing ? "menu.pause" : "menu.play"), "Space")) scene.playing = scene.playing ? 0 : 1;
    // Reset rewinds to start_frame, stops playback and sets reset_requested for whatever reads
    // that flag.
    if (ImGui::MenuItem(tr("menu.reset"), "Shift+Left")) {
        scene.current_frame = scene.start_frame;
        scene.playing = 0;
        shell.reset_requested = true;
    }
    ImGui::EndMenu();
}

void open_preferences(AppShell& shell, int32_t tab) {
    shell.preferences_tab = tab;
    shell.preferences_open = true;
}

// The index of the preferences window's Accessibility tab, used by the last item of the
// Accessibility submenu.
constexpr int32_t kAccessibilityTab = 3;

void draw_settings_menu(AppShell& shell) {
    if (!ImGui::BeginMenu(tr("menu.settings"))) return;
    // Opens on tab 0. The Ctrl+, items in File and Edit only set preferences_open and keep
    // whatever tab was last set.
    if (ImGui::MenuItem(tr("menu.preferences"), "Ctrl+,")) open_preferences(shell, 0);

    if (ImGui::BeginMenu("Language")) {
        for (int32_t language = 0; language < kLanguageCount; ++language) {
            // A checkmark marks the current language. Choosing one stores it in settings and
            // switches the translations at once through set_language.
            if (ImGui::MenuItem(language_display_name(language), nullptr, shell.settings.language == language)) {
                shell.settings.language = language;
                set_language(language);
            }
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Keybind Preset")) {
        for (int32_t preset = 0; preset < kKeybindPresetCount; ++preset) {
            if (ImGui::MenuItem(keybind_preset_name(preset), nullptr, shell.settings.keybind_preset == preset)) {
                shell.settings.apply_keybind_preset(preset);
            }
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Accessibility")) {
        UiStyleOptions& style = shell.ui_style;
        // Gathers whether any of the three toggles changed, so apply_settings runs at most once
        // per frame rather than once per toggle.
        bool changed = false;
        changed |= ImGui::MenuItem("High-Contrast Borders", nullptr, &style.high_contrast_borders);
        changed |= ImGui::MenuItem("WCAG AAA Text", nullptr, &style.wcag_aaa_text);
        changed |= ImGui::MenuItem("Reduced Motion", nullptr, &style.reduced_motion);
        if (changed) shell.apply_settings(false);
        ImGui::Separator();
        if (ImGui::MenuItem("Open Accessibility Tab...")) open_preferences(shell, kAccessibilityTab);
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}

void draw_help_menu() {
    if (!ImGui::BeginMenu(tr("menu.help"))) return;
    // Looked up in every frame while the menu is open, so the item appears or disappears as the
    // README file comes and goes.
    const std::filesystem::path readme = installed_readme(executable_directory());
    if (!readme.empty() && ImGui::MenuItem("View README...")) {
        const std::string url = file_url(readme);
        // SDL_OpenURL returns 0 on success. Any failure is logged with SDL's error text and
        // otherwise ignored.
        if (SDL_OpenURL(url.c_str()) != 0) {
            QH_LOG_WARN("Help", "could not open %s: %s", url.c_str(), SDL_GetError());
        }
    }
    ImGui::EndMenu();
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame of the bar
// ---------------------------------------------------------------------------

void AppShell::draw_main_menu_bar() {
    const float s = ui_style.ui_scale;
    // Pushed before BeginMainMenuBar so the bar's height and item spacing follow the scaled
    // padding. It is popped after the bar whether or not the bar began.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f * s, 7.0f * s));
    if (ImGui::BeginMainMenuBar()) {
        // The brand mark is drawn at 22 s, followed by a 14 s gap before the File menu.
        draw_brand_logo(fonts, 22.0f * s);
        ImGui::SameLine(0.0f, 14.0f * s);
        draw_file_menu(*this);
        draw_edit_menu(*this);
        draw_add_menu(*this);
        draw_view_menu(*this);
        draw_sim_menu(*this);
        draw_settings_menu(*this);
        draw_help_menu();

        // The one place the GPU frame time is smoothed; the HUD and profiler read it.
        const double gpu_sum = std::accumulate(gpu_timings.begin(), gpu_timings.end(), 0.0,
                                               [](double sum, const rhi::GpuTiming& t) { return sum + t.ms; });
        // Sums every timing scope of the frame before smoothing; with no scopes, the sum is 0.0.
        gpu_ms_smoothed = smooth_gpu_ms(gpu_ms_smoothed, gpu_sum, frame_counter);
        // Drawn last, so it measures only the room left after all the menus.
        draw_stats_strip(*this);
        ImGui::EndMainMenuBar();
    }
    ImGui::PopStyleVar();
}

}  // namespace qh::ui
