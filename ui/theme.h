#pragma once
// The editor's dark theme over Dear ImGui's default style, with the
// accessibility switches, the colours the dock layer draws with, the main font
// scale, and the diagnostic colour ramps.
//
// apply_theme rebuilds the current context's style from scratch, so applying it
// again after a change leaves nothing of the earlier theme. Main thread, between
// frames.

#include <imgui.h>

#include <cstddef>
#include <cstdint>

namespace qh::ui {

// The settings file stores this block field by field under the same names; the
// offsets are pinned because the settings record asserts against them.
struct UiStyleOptions {
    float ui_scale = 1.0f;                // overall size factor, 0.75..2.5
    float font_scale = 1.0f;              // text size factor, 0.85..1.6
    bool reduced_motion = false;          // read by animated widgets, not the theme
    bool high_contrast_borders = false;   // border sizes 1.5, stronger border colours
    bool wcag_aaa_text = false;           // white text, lighter disabled text
    int32_t colorblind_mode = 0;          // kColorblind* below; other values are Standard
    bool dyslexia_spacing = false;        // wider item spacing and indent
    bool thick_focus_rings = false;       // frame border 1.6 instead of 1
    bool large_hit_targets = false;       // larger paddings, scrollbars and grabs
    bool verbose_tooltips = true;         // read by item_tooltip (widgets.h), not the theme
    int32_t heatmap_palette = 0;          // kPalette* below, for palette_ramp
};
static_assert(offsetof(UiStyleOptions, ui_scale) == 0);
static_assert(offsetof(UiStyleOptions, font_scale) == 4);
static_assert(offsetof(UiStyleOptions, reduced_motion) == 8);
static_assert(offsetof(UiStyleOptions, high_contrast_borders) == 9);
static_assert(offsetof(UiStyleOptions, wcag_aaa_text) == 10);
static_assert(offsetof(UiStyleOptions, colorblind_mode) == 12);
static_assert(offsetof(UiStyleOptions, dyslexia_spacing) == 16);
static_assert(offsetof(UiStyleOptions, thick_focus_rings) == 17);
static_assert(offsetof(UiStyleOptions, large_hit_targets) == 18);
static_assert(offsetof(UiStyleOptions, verbose_tooltips) == 19);
static_assert(offsetof(UiStyleOptions, heatmap_palette) == 20);
static_assert(sizeof(UiStyleOptions) == 24);

// colorblind_mode values, with the labels the option lists show.
constexpr int kColorblindStandard = 0;      // "Standard Palette"
constexpr int kColorblindProtanopia = 1;    // "Protanopia Safe"
constexpr int kColorblindDeuteranopia = 2;  // "Deuteranopia Safe"
constexpr int kColorblindTritanopia = 3;    // "Tritanopia Safe"
const char* colorblind_mode_label(int mode);

// heatmap_palette values.
constexpr int kPaletteViridis = 0;   // "Viridis"
constexpr int kPaletteOkabeIto = 1;  // "Okabe-Ito"
const char* palette_label(int palette);

// Colours of the dock layer that Dear ImGui 1.86 has no style slots for; set by
// apply_theme, read by the dock layer.
struct DockColors {
    ImVec4 empty_background;       // a dock space without windows
    ImVec4 preview;                // where a dragged window would land
    ImVec4 tab_selected_overline;  // the line over the selected tab
};
const DockColors& dock_colors();

// Rebuilds the current Dear ImGui style from the options; sets the dock colours,
// the main font scale and io.FontGlobalScale. Nothing without a context.
void apply_theme(const UiStyleOptions& options);

// Font scale times UI scale of the last apply_theme (1 before any), which text
// drawn at a fixed size multiplies by.
float main_font_scale();

struct PaletteColor {
    float r, g, b;
    bool operator==(const PaletteColor&) const = default;
};
// The diagnostic ramp at t in 0..1 (clamped; not finite counts as 0): five
// stops, linear between them. Palette kPaletteOkabeIto or Viridis for any other.
PaletteColor palette_ramp(int palette, float t);

}  // namespace qh::ui
