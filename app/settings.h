#pragma once
// The user's preferences: one plain record, the file it is kept in and its exact
// text form.
//
// settings.json lives in the folder "Quellhaven" under APPDATA, or under the working
// directory when APPDATA is unset, empty or too long. Its keys are the member names
// below and the action ids of `app/key_bindings.h`; they are part of the file format.
// The reader is lenient on purpose: it looks each key up on its own, so a damaged or
// hand-edited file still gives every value it can, and falls back to the default for
// the rest. Numbers are read and written with '.' whatever the process locale is.
//
// The members from `ui_scale` to `heatmap_palette` are laid out exactly as
// `UiStyleOptions`, so the style block moves between the two records field by field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "app/key_bindings.h"
#include "ui/theme.h"

namespace qh::ui {

struct AppSettings {
    AppSettings();

    // Every member back to its default, with the bindings of preset 0.
    void reset_to_defaults();
    // Stores `preset` unchanged and installs its bindings (0 and 1 their own,
    // anything else the third preset's).
    void apply_keybind_preset(int32_t preset);
    // The action's binding was pressed this frame with exactly its modifiers.
    bool is_action_pressed(int32_t action) const;

    // False when the file cannot be read or its text is not accepted.
    bool load(const std::filesystem::path& path);
    // False, changing nothing, for an empty text or one without '{'; otherwise every
    // member is reset, then read where its key gives an acceptable value.
    bool parse_json(std::string_view text);
    std::string to_json() const;
    // Writes the text to a temporary file beside `path` and renames it over `path`;
    // false, with the old file untouched, when any step fails.
    bool save(const std::filesystem::path& path) const;

private:
    // Members at their initialisers only, for reset_to_defaults.
    struct DefaultsTag {};
    explicit AppSettings(DefaultsTag) {}

public:
    int32_t language = 0;          // Language index, stored as its two-letter code
    int32_t keybind_preset = 0;    // 0..2
    std::array<KeyBinding, KEY_ACTION_COUNT> keybinds{};
    int32_t default_backend = 0;   // 0 GPU, 1 CPU
    int32_t auto_save_minutes = 5; // 0..60, 0 never: the scene preset's auto-save
    bool show_hud = true;
    bool show_grid = true;
    bool show_gizmos = true;
    bool live_paused_lookdev = true;
    bool auto_pause_unfocused = false;
    float viewport_res_scale = 1.0f;  // 0.5..1.25
    bool vsync = false;
    int32_t fps_cap = 0;              // 0..240, 0 uncapped
    float raymarch_quality = 1.0f;    // 0.4..1.6
    bool deep_shadows = true;
    int32_t default_shading_mode = 1;    // 0..3
    int32_t default_view_transform = 0;  // 0..3
    float camera_orbit_sens = 1.0f;   // 0.25..3
    float camera_pan_sens = 1.0f;     // 0.25..3
    float camera_zoom_sens = 1.0f;    // 0.25..3
    bool invert_orbit_y = false;
    float gizmo_scale = 1.0f;         // 0.5..2, the gizmo handles' length factor
    // The style block, laid out as UiStyleOptions.
    float ui_scale = 1.0f;            // 0.75..2.5
    float font_scale = 1.0f;          // 0.85..1.6
    bool reduced_motion = false;
    bool high_contrast_borders = false;
    bool wcag_aaa_text = false;
    int32_t colorblind_mode = 0;      // 0..3
    bool dyslexia_spacing = false;
    bool thick_focus_rings = false;
    bool large_hit_targets = false;
    bool verbose_tooltips = true;
    int32_t heatmap_palette = 0;      // 0..1
    // End of the style block.
    int32_t default_grid_preset = 0;  // 0..2, File > New Scene's domain grid
    int32_t default_substeps = 2;     // 1..6, File > New Scene's liquid substeps
    int32_t cpu_threads_override = 0; // 0..64, 0 automatic: the CPU solver's pool workers
};

// The style block has the member order and widths of UiStyleOptions.
#define QH_STYLE_BLOCK_OFFSET(member)                                   \
    static_assert(offsetof(AppSettings, member) - offsetof(AppSettings, ui_scale) == \
                      offsetof(UiStyleOptions, member),                 \
                  "style block member " #member " out of place")
QH_STYLE_BLOCK_OFFSET(ui_scale);
QH_STYLE_BLOCK_OFFSET(font_scale);
QH_STYLE_BLOCK_OFFSET(reduced_motion);
QH_STYLE_BLOCK_OFFSET(high_contrast_borders);
QH_STYLE_BLOCK_OFFSET(wcag_aaa_text);
QH_STYLE_BLOCK_OFFSET(colorblind_mode);
QH_STYLE_BLOCK_OFFSET(dyslexia_spacing);
QH_STYLE_BLOCK_OFFSET(thick_focus_rings);
QH_STYLE_BLOCK_OFFSET(large_hit_targets);
QH_STYLE_BLOCK_OFFSET(verbose_tooltips);
QH_STYLE_BLOCK_OFFSET(heatmap_palette);
#undef QH_STYLE_BLOCK_OFFSET
static_assert(offsetof(AppSettings, heatmap_palette) + sizeof(int32_t) -
                  offsetof(AppSettings, ui_scale) ==
              sizeof(UiStyleOptions));

// The style block copied between the settings and the theme's options.
void copy_style_block(const AppSettings& from, UiStyleOptions& to);
void copy_style_block(const UiStyleOptions& from, AppSettings& to);

// The settings folder for an APPDATA value (null when unset) and a working
// directory: APPDATA as given (relative values included) unless it is unset, empty
// or 260 or more UTF-16 units long; then the working directory. "Quellhaven" is
// appended.
std::filesystem::path settings_folder_for(const char* appdata,
                                          const std::filesystem::path& working_directory);
// The settings file of this process: settings_folder_for(APPDATA, cwd)/settings.json.
std::filesystem::path settings_file_path();

// Writes `text` to `path` through a temporary file in the same folder (the folder and
// its ancestors are created first). `write` puts the text into the open stream; it is
// a seam for tests that make a write fail after the file was opened. False, with the
// old file intact and no temporary file left, when any step fails.
using SettingsTextWriter = std::function<void(std::ostream& out, const std::string& text)>;
bool write_settings_file(const std::filesystem::path& path, const std::string& text,
                         const SettingsTextWriter& write);

}  // namespace qh::ui
