#pragma once
// The editor's own widgets over Dear ImGui: labelled property rows, section
// headers, wide buttons, a line-wrapping helper for toolbars, the Properties
// icon rail with its vector tab icons, the viewport's shading buttons and the
// brand mark of the menu bar.
//
// All are free functions that draw into the current Dear ImGui window and keep
// no state of their own beyond what their arguments point to. Sizes given as
// "s" are multiples of the UI scale. Main thread, inside a frame.
//
// Property rows push their label as the identifier scope and give the value
// widget the identifier "##v", so two rows with the same label in one window
// collide exactly as two widgets with the same label would. A row is laid out
// in two columns (label 0.45, value 0.55) when the available width is at least
// prop_row_min_width(); narrower, the label stands above a full-width widget.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/fonts.h"

namespace qh::ui {

// ---- Colours (RGBA bytes) -----------------------------------------------------------
inline constexpr ImU32 kColorAccent = IM_COL32(36, 124, 224, 255);
inline constexpr ImU32 kColorAccentHovered = IM_COL32(94, 184, 255, 255);  // also "info"
inline constexpr ImU32 kColorAccentActive = IM_COL32(155, 214, 255, 255);  // also "light"
inline constexpr ImU32 kColorTextLight = IM_COL32(245, 244, 240, 255);
inline constexpr ImU32 kColorTextDim = IM_COL32(166, 168, 178, 255);
inline constexpr ImU32 kColorPanelDark = IM_COL32(11, 11, 13, 255);
inline constexpr ImU32 kColorWarning = IM_COL32(255, 106, 69, 255);
inline constexpr ImU32 kColorFaintOutline = IM_COL32(245, 244, 240, 28);

// ---- Property rows ---------------------------------------------------------------------
// The narrowest available width at which a row uses two columns:
// 260 x max(1, main_font_scale()).
float prop_row_min_width(float main_font_scale);
bool prop_row_uses_columns(float available_width, float main_font_scale);

bool prop_checkbox(const char* label, bool* value);
bool prop_color(const char* label, float value[3]);
bool prop_combo(const char* label, int* value, const char* const items[], int item_count);
// The same over items named by a getter (Dear ImGui's Combo form), for lists built at run time.
bool prop_combo(const char* label, int* value, bool (*item_text)(void* data, int index, const char** text), void* data,
                int item_count);
// The same over a whole table of labels.
template <size_t N>
bool prop_combo(const char* label, int* value, const std::array<const char*, N>& items) {
    return prop_combo(label, value, items.data(), int(N));
}
bool prop_drag_float3(const char* label, float value[3], float speed, float min, float max, const char* format = "%.3f",
                      ImGuiSliderFlags flags = 0);
bool prop_drag_float(const char* label, float* value, float speed, float min, float max, const char* format = "%.3f",
                     ImGuiSliderFlags flags = 0);
bool prop_input_text(const char* label, char* buffer, size_t buffer_size);
bool prop_slider_float(const char* label, float* value, float min, float max, const char* format = "%.3f");
bool prop_slider_int(const char* label, int* value, int min, int max, const char* format = "%d");
// The value as wrapped text in the bold font, in `color` unless it is 0.
void prop_read_only(const char* label, const char* value, const UiFonts& fonts, ImU32 color = 0);

// ---- Headers, buttons, wrapping ------------------------------------------------------------
// Spacing, then a collapsing header in the bold font; open at first when default_open.
bool section_header(const char* label, const UiFonts& fonts, bool default_open);
// A full-width button; `accent` draws it in the accent colours with light text.
// A header's or button's label that is wider than its place is drawn smaller (down
// to 80 %) and then cut with "...", with the whole label as a tooltip.
bool wide_button(const char* label, bool accent);
// One line of text in the current font, fitted to the remaining width like a
// button's label.
void fitted_title(const char* text);
// A status message on one line, fitted like fitted_title: its line breaks show as
// spaces and a "##" in it is text, so the line is one text line high whatever the
// message, and a cut message shows whole as the tooltip.
void fitted_status_line(std::string_view text);
// Keeps the next item on the current line only when `width` still fits between
// the last item (plus the item spacing) and the window's content right edge.
void same_line_if_room(float width);
// The Properties tab names for 0..8, else "Properties".
const char* properties_tab_name(int index);
inline constexpr int kPropertiesTabCount = 9;

// ---- Icons -----------------------------------------------------------------------------------
// The nine tab icons (0 camera, 1 globe, 2 cube, 3 object, 4 modifiers, 5 droplet,
// 6 shading, 7 export, 8 and any other: sliders) at `center`, size r.
void draw_icon(ImDrawList* draw_list, int icon, ImVec2 center, float r, ImU32 color);
// The stylized (NPR) shading symbol of radius x.
void draw_stylized_icon(ImDrawList* draw_list, ImVec2 center, float x);
// The Properties icon rail: a 42 s wide bordered child, one cell per tab; a click
// sets *tab.
void draw_prop_icon_rail(int* tab, float s);
// The four shading-mode buttons in a pill at the cursor; true when one was clicked.
// A hovered button's tooltip names its mode, with its key when `verbose_tooltips`.
bool draw_shading_buttons(int* shading_mode, float s, bool verbose_tooltips = true);

// The tooltip of the item just drawn, while it is hovered: `detail` (what the item
// does, its keys) with the "Verbose Tooltips" preference on, else `brief` (the bare
// name of an item that shows only an icon), or none when `brief` is null. Tooltips
// that show a cut label in full are not of this kind: they always show.
void item_tooltip(bool verbose, const char* brief, const char* detail);

// ---- Brand -----------------------------------------------------------------------------------
// Appends B(i/n) for i = 1..n (1..n-1 without the end point) of the cubic Bezier
// p0..p3; the caller adds p0 first.
void tessellate_cubic_bezier(std::vector<ImVec2>& points, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, int segments,
                             bool include_end);
// The two outlines of the mark (upper, lower) on its 64-unit grid, placed at
// top_left with size d; each starts with its start point.
struct BrandMarkOutlines {
    std::vector<ImVec2> upper;
    std::vector<ImVec2> lower;
};
BrandMarkOutlines brand_mark_outlines(ImVec2 top_left, float d);
// The mark: both outlines filled, then two discs. Nothing for d <= 2.
void draw_brand_mark(ImDrawList* draw_list, ImVec2 top_left, float d);
// The mark at the cursor, vertically centred on the frame height, then the word
// "Quellhaven" in the bold font on the same line.
void draw_brand_logo(const UiFonts& fonts, float d);

}  // namespace qh::ui
