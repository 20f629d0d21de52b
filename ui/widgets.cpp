/*
 * Draws the editor's shared Dear ImGui widgets: labelled property rows, section headers and
 * buttons, the properties tab icon rail, the viewport's shading-mode pill, and the brand mark and
 * logo. Every property row goes through begin_prop_row and end_prop_row. These push and pop an ID
 * scope and choose either a two-column table or a stacked label-over-value layout from the
 * available width. Float rows are also wrapped by keep_finite, which rolls back a typed non-finite
 * value. When a label is too wide, the widget's own text is drawn transparent and draw_fitted_text
 * paints a shrunk or cut copy over the widget's rectangle, with the full text as a tooltip. The
 * brand mark comes from fixed cubic Bezier outlines on a 64-unit grid, scaled to the requested
 * size.
 */
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "ui/theme.h"

// Contents
//   Property rows        the two-column or stacked row around one value widget
//   Headers and buttons  section_header, wide_button, fitted title and status lines,
//                        same_line_if_room, tab names
//   Icons                the nine tab icons, the stylized symbol, the icon rail
//   Shading buttons      the four-mode pill of the viewport toolbar
//   Brand                Bezier tessellation, the mark, the logo

namespace qh::ui {
namespace {

// Dear ImGui 1.86 has no ellipse primitive: a closed polyline of `segments` points.
void add_ellipse(ImDrawList* dl, ImVec2 c, float rx, float ry, ImU32 col, int segments, float thickness) {
    // Point i sits at angle 2π·i/segments, so 16 segments gives 22.5° steps; the closed stroke
    // joins the last point back to the first, so the start is not repeated.
    for (int i = 0; i < segments; ++i) {
        const float angle = 2.0f * std::numbers::pi_v<float> * float(i) / float(segments);
        dl->PathLineTo(ImVec2(c.x + std::cos(angle) * rx, c.y + std::sin(angle) * ry));
    }
    dl->PathStroke(col, ImDrawFlags_Closed, thickness);
}

// A font may be missing (no font file found); the current font stands in.
void push_font_or_current(ImFont* font) { ImGui::PushFont(font ? font : ImGui::GetFont()); }

// Whether a label's shown part fits `room` pixels at the current font size.
bool label_fits(const char* label, float room) {
    // The third argument hides everything from "##" on, so "Render##tab" is measured as "Render",
    // the part ImGui actually shows.
    return ImGui::CalcTextSize(label, nullptr, true).x <= room;
}

// A tooltip's lines wrap at this many font sizes.
constexpr float kTooltipWrapEms = 45.0f;

// Draws label..end, wider than `box`: smaller, down to 80 % of the font size,
// and when that is not enough cut with "..." at that size. The whole text shows
// as a tooltip over the last item. `align_x` 0 left, 0.5 centred.
void draw_fitted_text(const ImRect& box, const char* label, const char* end, float align_x) {
    // Works on label..end directly, so callers decide whether a "##" suffix counts as text
    // (labels) or not (status lines).
    ImFont* font = ImGui::GetFont();
    const float room = std::max(0.0f, box.GetWidth());
    const float full_width = ImGui::CalcTextSize(label, end).x;
    // Shrinks in proportion to the overflow, but no further than 80 %. For example, with room 80
    // and a full width of 90, the ratio is 0.89, so the text is drawn at 89 % and fits. With room
    // 50 and a full width of 100, the ratio is clamped to 0.8, the text is still 80 wide, and it
    // gets cut. The max with 1 avoids dividing by zero for empty text.
    const float size = ImGui::GetFontSize() * std::clamp(room / std::max(full_width, 1.0f), 0.8f, 1.0f);
    const auto width_of = [&](const char* from, const char* to) {
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, from, to).x;
    };
    const char* shown_end = end;
    const char* dots = "...";
    // Re-measured at the reduced size, because the shrink alone may already be enough.
    bool cut = width_of(label, end) > room;
    if (cut) {
        const float dots_width = width_of(dots, dots + 3);
        // Glyph widths add up (no kerning), so the prefix grows one character at a time.
        shown_end = label;
        float prefix_width = 0.0f;
        for (const char* next = label; next < end;) {
            unsigned int codepoint = 0;
            // Steps by whole UTF-8 sequences, so a cut never splits a multibyte character such as
            // a Japanese label glyph.
            const int length = ImTextCharFromUtf8(&codepoint, next, end);
            // A zero length would loop forever; stopping keeps the prefix found so far.
            if (length <= 0) break;
            const float grown = prefix_width + width_of(next, next + length);
            // Reserves room for the dots: the prefix only grows while prefix plus "..." still
            // fits. If not even one character fits, shown_end stays at label and only "..." is
            // drawn.
            if (grown + dots_width > room) break;
            prefix_width = grown;
            next += length;
            shown_end = next;
        }
    }
    const float shown_width = width_of(label, shown_end) + (cut ? width_of(dots, dots + 3) : 0.0f);
    // align_x spreads the unused width: 0.5 puts half of it on the left, so the text is centred. A
    // cut text has almost no spare width, so it starts at the left edge either way. The vertical
    // offset centres the reduced size in the box.
    ImVec2 at(box.Min.x + std::max(0.0f, room - shown_width) * align_x,
              box.Min.y + (box.GetHeight() - size) * 0.5f);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    draw_list->AddText(font, size, at, colour, label, shown_end);
    if (cut) {
        at.x += width_of(label, shown_end);
        draw_list->AddText(font, size, at, colour, dots, dots + 3);
    }
    // The tooltip is tied to whatever item the caller submitted last (the header, the button or
    // fitted_line's Dummy), not to the drawn text itself.
    if (ImGui::IsItemHovered()) {
        // A long text (a status message with its path) wraps, at a readable width
        // or, in a narrow window, at the window's, rather than running off it.
        const float font_size = ImGui::GetFontSize();
        // The display width less some padding is the widest a tooltip can be without leaving the
        // screen.
        const float on_screen = ImGui::GetIO().DisplaySize.x - 4.0f * ImGui::GetStyle().WindowPadding.x;
        ImGui::BeginTooltip();
        // The wrap width is the smaller of 45 font sizes and the screen room, but at least one
        // font size. With a 16 px font on a 1280-wide display and 8 px padding, on_screen is 1248
        // and 45·16 is 720, so lines wrap at 720 px.
        ImGui::PushTextWrapPos(std::max(font_size, std::min(on_screen, kTooltipWrapEms * font_size)));
        ImGui::TextUnformatted(label, end);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// A label's shown part (up to a "##"), fitted as above.
void draw_fitted_label(const ImRect& box, const char* label, float align_x) {
    draw_fitted_text(box, label, ImGui::FindRenderedTextEnd(label), align_x);
}

// text..end on one line in the remaining width: as it is when it fits, else
// fitted over an item as wide as the room, which carries the tooltip.
void fitted_line(const char* text, const char* end) {
    // Measured at the full font size; only overflowing text pays for an item and a tooltip.
    const float width = ImGui::GetContentRegionAvail().x;
    if (ImGui::CalcTextSize(text, end).x <= width) {
        ImGui::TextUnformatted(text, end);
        return;
    }
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The Dummy claims the line in the layout and gives draw_fitted_text an item to hover, so the
    // tooltip shows over the cut text.
    ImGui::Dummy(ImVec2(width, ImGui::GetTextLineHeight()));
    draw_fitted_text(ImRect(at.x, at.y, at.x + width, at.y + ImGui::GetTextLineHeight()), text, end, 0.0f);
}

// ---------------------------------------------------------------------------
// Property rows
// ---------------------------------------------------------------------------

// Draws the label and leaves the cursor where the value widget goes, at full
// width. Returns whether a table was begun (end_prop_row ends it).
bool begin_prop_row(const char* label, const char* table_id, bool dim_label) {
    // Scopes the value widget's shared "##v" ID by the label, so many rows in one window do not
    // collide. This relies on the labels being distinct, and end_prop_row pops it.
    ImGui::PushID(label);
    // The table layout is used only when at least 260 px (scaled up with larger fonts) are
    // available; narrower panels stack the label above the value.
    const bool columns = prop_row_uses_columns(ImGui::GetContentRegionAvail().x, main_font_scale());
    if (dim_label) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(kColorTextDim));
    // If BeginTable fails, the code falls through to the stacked layout, and the return value
    // false tells end_prop_row not to call EndTable.
    if (columns && ImGui::BeginTable(table_id, 2, ImGuiTableFlags_SizingStretchProp)) {
        // 0.45 / 0.55 stretch weights: on a 300 px row, the label column gets about 135 px and the
        // value about 165 px.
        ImGui::TableSetupColumn("##Lbl", ImGuiTableColumnFlags_WidthStretch, 0.45f);
        ImGui::TableSetupColumn("##Val", ImGuiTableColumnFlags_WidthStretch, 0.55f);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::AlignTextToFramePadding();
        ImGui::TextWrapped("%s", label);
        // The dim colour is popped right after the label in both paths, so the value widget is
        // drawn in the normal text colour.
        if (dim_label) ImGui::PopStyleColor();
        ImGui::TableSetColumnIndex(1);
        // -FLT_MIN makes the next widget fill the rest of its column, or the whole line in the
        // stacked layout.
        ImGui::SetNextItemWidth(-FLT_MIN);
        return true;
    }
    ImGui::TextWrapped("%s", label);
    if (dim_label) ImGui::PopStyleColor();
    ImGui::SetNextItemWidth(-FLT_MIN);
    return false;
}

void end_prop_row(bool table) {
    if (table) ImGui::EndTable();
    ImGui::PopID();
}

// One row around the value widget `widget` (called with the cursor in place).
template <typename Widget>
bool prop_row(const char* label, Widget&& widget) {
    // The order is required: the cursor must be in the value cell before the widget runs, and the
    // table and ID must close only after it.
    const bool table = begin_prop_row(label, "##PropRow", false);
    const bool changed = widget();
    end_prop_row(table);
    return changed;
}

}  // namespace

// Scales above 1 widen the threshold (1.5 gives 390 px); smaller scales keep 260 so small fonts do
// not switch to columns sooner.
float prop_row_min_width(float font_scale) { return 260.0f * std::max(1.0f, font_scale); }

bool prop_row_uses_columns(float available_width, float font_scale) {
    return available_width >= prop_row_min_width(font_scale);
}

bool prop_checkbox(const char* label, bool* value) {
    return prop_row(label, [&] { return ImGui::Checkbox("##v", value); });
}

namespace {

// A value typed after Ctrl+click is parsed as written: "1e39" becomes infinity,
// which no property may receive. Such an edit is undone and reported as no change.
template <int N, typename Row>
bool keep_finite(float* value, Row&& row) {
    // Snapshots all N components, because a DragFloat3 edit may change just one of them and the
    // whole vector is restored.
    float before[N];
    std::copy(value, value + N, before);
    // Unchanged rows are returned as-is; values are only checked after an edit.
    if (!row()) return false;
    // isfinite rejects NaN as well as ±infinity.
    if (std::all_of(value, value + N, [](float v) { return std::isfinite(v); })) return true;
    // Restores the snapshot so the bound value never keeps the bad number, and reports no change
    // so callers do not act on it.
    std::copy(before, before + N, value);
    return false;
}

}  // namespace

bool prop_color(const char* label, float value[3]) {
    return prop_row(label, [&] { return ImGui::ColorEdit3("##v", value); });
}

bool prop_combo(const char* label, int* value, const char* const items[], int item_count) {
    return prop_row(label, [&] { return ImGui::Combo("##v", value, items, item_count); });
}

bool prop_combo(const char* label, int* value, bool (*item_text)(void* data, int index, const char** text), void* data,
                int item_count) {
    return prop_row(label, [&] { return ImGui::Combo("##v", value, item_text, data, item_count); });
}

bool prop_drag_float3(const char* label, float value[3], float speed, float min, float max, const char* format,
                      ImGuiSliderFlags flags) {
    return keep_finite<3>(value, [&] {
        // The finite check wraps the entire row, so the snapshot is taken before the row's label
        // and widget run and checked after the row has closed.
        return prop_row(label, [&] { return ImGui::DragFloat3("##v", value, speed, min, max, format, flags); });
    });
}

bool prop_drag_float(const char* label, float* value, float speed, float min, float max, const char* format,
                     ImGuiSliderFlags flags) {
    return keep_finite<1>(value, [&] {
        return prop_row(label, [&] { return ImGui::DragFloat("##v", value, speed, min, max, format, flags); });
    });
}

bool prop_input_text(const char* label, char* buffer, size_t buffer_size) {
    return prop_row(label, [&] { return ImGui::InputText("##v", buffer, buffer_size); });
}

bool prop_slider_float(const char* label, float* value, float min, float max, const char* format) {
    return keep_finite<1>(value, [&] {
        return prop_row(label, [&] { return ImGui::SliderFloat("##v", value, min, max, format); });
    });
}

bool prop_slider_int(const char* label, int* value, int min, int max, const char* format) {
    // Integer sliders need no finite guard.
    return prop_row(label, [&] { return ImGui::SliderInt("##v", value, min, max, format); });
}

void prop_read_only(const char* label, const char* value, const UiFonts& fonts, ImU32 color) {
    // Passes true to dim the label, so read-only rows look different from editable ones.
    const bool table = begin_prop_row(label, "##PropRead", true);
    push_font_or_current(fonts.bold);
    // A colour of 0 means "use the theme's text colour"; any other value overrides it.
    if (color != 0) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(color));
    // A null value shows as an empty cell instead of failing in the format call.
    ImGui::TextWrapped("%s", value ? value : "");
    if (color != 0) ImGui::PopStyleColor();
    ImGui::PopFont();
    end_prop_row(table);
}

// ---------------------------------------------------------------------------
// Headers and buttons
// ---------------------------------------------------------------------------

bool section_header(const char* label, const UiFonts& fonts, bool default_open) {
    ImGui::Spacing();
    push_font_or_current(fonts.bold);
    ImGui::PushStyleColor(ImGuiCol_Header, ImGui::ColorConvertU32ToFloat4(IM_COL32(29, 30, 37, 255)));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImGui::ColorConvertU32ToFloat4(IM_COL32(39, 41, 51, 255)));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImGui::ColorConvertU32ToFloat4(IM_COL32(94, 184, 255, 38)));
    // The header's text starts after the arrow: one font height and three paddings.
    const ImGuiStyle& style = ImGui::GetStyle();
    // This is where CollapsingHeader starts its text: one font size for the arrow plus three
    // horizontal frame paddings.
    const float text_x = ImGui::GetFontSize() + style.FramePadding.x * 3.0f;
    const float room = ImGui::GetContentRegionAvail().x - text_x - style.FramePadding.x;
    const bool fits = label_fits(label, room);
    // A transparent text colour hides ImGui's own overlong label but keeps the full label as the
    // header's ID, so the open state is unchanged.
    if (!fits) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    const bool open = ImGui::CollapsingHeader(label, default_open ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    if (!fits) {
        // Pops only the transparent text colour; the three header colours stay until after the
        // redraw.
        ImGui::PopStyleColor();
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        // The arrow is drawn in the text colour too, so it went with the text.
        ImGui::RenderArrow(ImGui::GetWindowDrawList(), ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y),
                           ImGui::GetColorU32(ImGuiCol_Text), open ? ImGuiDir_Down : ImGuiDir_Right, 1.0f);
        // The label is fitted between the arrow and the right padding, left-aligned like a normal
        // header.
        draw_fitted_label(ImRect(min.x + text_x, min.y, max.x - style.FramePadding.x, max.y), label, 0.0f);
    }
    // Pops the three header colours pushed above; the transparent colour was already popped inside
    // the branch.
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
    return open;
}

bool wide_button(const char* label, bool accent) {
    if (accent) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(kColorAccent));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(kColorAccentHovered));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::ColorConvertU32ToFloat4(kColorAccentActive));
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(kColorTextLight));
    }
    const float padding = ImGui::GetStyle().FramePadding.x;
    // The room is the button's full width less its padding on both sides, since the button spans
    // the whole line.
    const bool fits = label_fits(label, ImGui::GetContentRegionAvail().x - 2.0f * padding);
    // Pushed after the four accent colours and popped before them, so the stack unwinds in order.
    if (!fits) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    const bool clicked = ImGui::Button(label, ImVec2(-FLT_MIN, 0.0f));
    if (!fits) {
        ImGui::PopStyleColor();
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        // Centred (0.5) to match ImGui's own button label alignment.
        draw_fitted_label(ImRect(min.x + padding, min.y, max.x - padding, max.y), label, 0.5f);
    }
    if (accent) ImGui::PopStyleColor(4);
    return clicked;
}

// Stops at "##" so a title with an ID suffix shows only its visible part.
void fitted_title(const char* text) { fitted_line(text, ImGui::FindRenderedTextEnd(text)); }

void fitted_status_line(std::string_view text) {
    // Every character is text here (a "##" in a path too); a line break would
    // make the line taller than the place it was given.
    std::string line(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    // Passing an explicit end keeps any "##" in the line as visible text.
    fitted_line(line.data(), line.data() + line.size());
}

void same_line_if_room(float width) {
    // The right edge of the content region in screen coordinates: the window position plus the
    // region's local maximum.
    const float right_edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float needed = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
    // With a right edge at 500, the last item ending at 380, 8 px spacing and a width of 100, 488
    // < 500 keeps the item on the line. A width of 120 needs 508, so the next item wraps.
    if (right_edge > needed) ImGui::SameLine();
}

const char* properties_tab_name(int index) {
    static constexpr const char* kNames[kPropertiesTabCount] = {
        "Render",    "World",           "Domain & Scene",     "Object",  "Modifiers", "Fluid Simulation",
        "Material & Shading", "Export & Output", "Studio & Accessibility",
    };
    // Any index outside the table gives a generic "Properties" instead of reading past the array.
    return index >= 0 && index < kPropertiesTabCount ? kNames[index] : "Properties";
}

// ---------------------------------------------------------------------------
// Icons
// ---------------------------------------------------------------------------

void draw_icon(ImDrawList* dl, int icon, ImVec2 c, float r, ImU32 col) {
    const float cx = c.x, cy = c.y;
    // Icon coordinates are fractions of r around the centre. With r = 9.5, p(-0.85, -0.52) lands
    // 8.1 px left of and 4.9 px above c.
    auto p = [&](float x, float y) { return ImVec2(cx + x * r, cy + y * r); };
    // Indices follow the properties tabs; anything not listed, including the last tab, draws the
    // sliders icon.
    switch (icon) {
        case 0:  // camera
            dl->AddRect(p(-0.85f, -0.52f), p(0.45f, 0.52f), col, 2.5f, 0, 1.5f);
            dl->AddTriangleFilled(p(0.45f, 0.0f), p(0.92f, -0.4f), p(0.92f, 0.4f), col);
            dl->AddCircle(p(-0.2f, 0.0f), 0.24f * r, col, 14, 1.3f);
            break;
        case 1:  // globe
            dl->AddCircle(c, 0.84f * r, col, 20, 1.5f);
            add_ellipse(dl, c, 0.38f * r, 0.84f * r, col, 16, 1.2f);
            dl->AddLine(p(-0.8f, 0.0f), p(0.8f, 0.0f), col, 1.2f);
            break;
        case 2: {  // cube
            const ImVec2 top = p(0.0f, -0.85f), right = p(0.8f, -0.41f), centre = p(0.0f, 0.03f),
                         left = p(-0.8f, -0.41f), lower_left = p(-0.8f, 0.41f), lower_right = p(0.8f, 0.41f),
                         bottom = p(0.0f, 0.85f);
            const ImVec2 edges[9][2] = {{top, right},          {right, centre},          {centre, left},
                                        {left, top},           {left, lower_left},       {right, lower_right},
                                        {centre, bottom},      {lower_left, bottom},     {lower_right, bottom}};
            for (const auto& edge : edges) dl->AddLine(edge[0], edge[1], col, 1.4f);
            break;
        }
        case 3:  // object
            dl->AddRect(p(-0.68f, -0.68f), p(0.68f, 0.68f), col, 2.0f, 0, 1.4f);
            // The dot uses kColorWarning whatever `col` is, so it keeps its colour when hovered or
            // selected.
            dl->AddCircleFilled(c, 0.22f * r, kColorWarning, 12);
            break;
        case 4:  // modifiers
            dl->AddLine(p(-0.65f, 0.65f), p(0.4f, -0.4f), col, 2.2f);
            dl->AddCircle(p(0.5f, -0.5f), 0.34f * r, col, 14, 1.5f);
            dl->AddRectFilled(p(-0.8f, -0.72f), p(-0.15f, -0.48f), col, 1.0f);
            break;
        case 5:  // droplet
            dl->AddTriangleFilled(p(0.0f, -0.85f), p(0.66f, 0.18f), p(-0.66f, 0.18f), col);
            dl->AddCircleFilled(p(0.0f, 0.26f), 0.58f * r, col, 18);
            // A dark dot painted over the drop in the panel colour.
            dl->AddCircleFilled(p(-0.18f, 0.12f), 0.16f * r, kColorPanelDark);
            break;
        case 6:  // shading
            dl->AddCircle(c, 0.84f * r, col, 20, 1.4f);
            dl->AddCircleFilled(p(-0.22f, -0.22f), 0.42f * r, col);
            break;
        case 7:  // export
            dl->AddLine(p(0.0f, -0.78f), p(0.0f, 0.28f), col, 1.8f);
            dl->AddTriangleFilled(p(0.0f, -0.9f), p(-0.38f, -0.38f), p(0.38f, -0.38f), col);
            dl->AddLine(p(-0.78f, 0.35f), p(-0.78f, 0.78f), col, 1.6f);
            dl->AddLine(p(0.78f, 0.35f), p(0.78f, 0.78f), col, 1.6f);
            dl->AddLine(p(-0.78f, 0.78f), p(0.78f, 0.78f), col, 1.6f);
            break;
        default: {  // sliders
            const float ys[3] = {-0.5f, 0.0f, 0.5f};
            const float knobs[3] = {-0.25f, 0.3f, -0.05f};
            for (int i = 0; i < 3; ++i) {
                dl->AddLine(p(-0.8f, ys[i]), p(0.8f, ys[i]), col, 1.4f);
                dl->AddCircleFilled(p(knobs[i], ys[i]), 0.19f * r, col);
            }
            break;
        }
    }
}

void draw_stylized_icon(ImDrawList* dl, ImVec2 c, float x) {
    dl->AddCircleFilled(c, x, kColorAccentActive, 24);
    ImVec2 points[13];
    for (int i = 0; i <= 12; ++i) {
        // Angles run from -0.35 to π-0.35 rad, so the 13 points trace a half circle tilted by 0.35
        // rad. The filled polygon is half a disc, which is convex as AddConvexPolyFilled needs.
        const float angle = (float(i) / 12.0f) * std::numbers::pi_v<float> - 0.35f;
        points[i] = ImVec2(c.x + std::cos(angle) * 0.96f * x, c.y + std::sin(angle) * 0.96f * x);
    }
    dl->AddConvexPolyFilled(points, 13, kColorAccent);
    // A dark 2.2 px ring under a light 1 px ring gives an outlined edge on any background.
    dl->AddCircle(c, x, kColorPanelDark, 0, 2.2f);
    dl->AddCircle(c, x, kColorTextLight, 0, 1.0f);
    dl->AddCircleFilled(ImVec2(c.x - 0.32f * x, c.y - 0.34f * x), 0.22f * x, kColorTextLight);
}

void draw_prop_icon_rail(int* tab, float s) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::ColorConvertU32ToFloat4(kColorPanelDark));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4.0f * s, 6.0f * s));
    // EndChild must follow BeginChild whether or not it returned true, which is why it sits
    // outside the if.
    if (ImGui::BeginChild("PropIconRail", ImVec2(42.0f * s, 0.0f), true)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (int i = 0; i < kPropertiesTabCount; ++i) {
            ImGui::PushID(i);
            const ImVec2 min = ImGui::GetCursorScreenPos();
            // Each button fills the rail's width but never narrows below 24·s px, and is 34·s px
            // tall.
            const ImVec2 size(std::max(24.0f * s, ImGui::GetContentRegionAvail().x), 34.0f * s);
            // A click only writes when `tab` is not null; with null the rail draws, but nothing
            // shows as current.
            if (ImGui::InvisibleButton("##ptab", size) && tab) *tab = i;
            const bool hovered = ImGui::IsItemHovered();
            const ImVec2 max(min.x + size.x, min.y + size.y);
            const bool current = tab && *tab == i;
            ImU32 icon_color = kColorTextDim;
            if (current) {
                dl->AddRectFilled(min, max, IM_COL32(94, 184, 255, 38), 7.0f * s);
                // Marks the current tab with a 3·s px bar on the left, inset 5·s from the top and
                // bottom.
                dl->AddRectFilled(ImVec2(min.x, min.y + 5.0f * s), ImVec2(min.x + 3.0f * s, max.y - 5.0f * s),
                                  kColorAccentHovered, 1.5f);
                icon_color = kColorAccentHovered;
            } else if (hovered) {
                dl->AddRectFilled(min, max, IM_COL32(245, 244, 240, 18), 7.0f * s);
                icon_color = kColorTextLight;
            }
            // The icon index is the tab index, so the rail's order and draw_icon's cases must
            // agree.
            draw_icon(dl, i, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), 9.5f * s, icon_color);
            if (hovered) ImGui::SetTooltip("%s", properties_tab_name(i));
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    // Popped after EndChild because the padding and background were pushed for the child window
    // itself.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

// ---------------------------------------------------------------------------
// Shading buttons
// ---------------------------------------------------------------------------

namespace {

void draw_shading_symbol(ImDrawList* dl, int mode, ImVec2 c, float u, bool current) {
    switch (mode) {
        // Mode 0, wireframe: an outline sphere with a meridian and an equator ellipse.
        case 0: {
            const ImU32 col = current ? kColorAccentActive : kColorTextDim;
            dl->AddCircle(c, u, col, 20, 1.4f);
            add_ellipse(dl, c, 0.48f * u, u, col, 18, 1.15f);
            add_ellipse(dl, c, u, 0.38f * u, col, 18, 1.15f);
            break;
        }
        case 1:
            // Mode 1, solid: a flat disc shaded by a translucent offset disc, with a white
            // highlight.
            dl->AddCircleFilled(c, u, current ? kColorTextLight : IM_COL32(198, 200, 208, 255));
            dl->AddCircleFilled(ImVec2(c.x + 0.2f * u, c.y + 0.22f * u), 0.72f * u, IM_COL32(46, 50, 62, 180));
            dl->AddCircle(c, u, kColorTextLight, 0, 1.0f);
            dl->AddCircleFilled(ImVec2(c.x - 0.34f * u, c.y - 0.34f * u), 0.2f * u, IM_COL32(255, 255, 255, 210));
            break;
        case 2:
            draw_stylized_icon(dl, c, u);
            break;
        default:
            // Realistic (mode 3 and anything else): nested discs moving up-left to fake a lit
            // sphere.
            dl->AddCircleFilled(c, u, IM_COL32(24, 48, 86, 255));
            dl->AddCircleFilled(ImVec2(c.x - 0.16f * u, c.y - 0.16f * u), 0.72f * u, kColorAccentHovered);
            dl->AddCircleFilled(ImVec2(c.x - 0.28f * u, c.y - 0.28f * u), 0.42f * u, kColorAccentActive);
            dl->AddCircleFilled(ImVec2(c.x - 0.36f * u, c.y - 0.38f * u), 0.17f * u, kColorTextLight);
            dl->AddCircle(c, u, IM_COL32(245, 244, 240, 160), 0, 1.1f);
            break;
    }
}

}  // namespace

void item_tooltip(bool verbose, const char* brief, const char* detail) {
    // Verbose mode shows the long text with its shortcut; a null text shows nothing.
    const char* text = verbose ? detail : brief;
    if (text != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

bool draw_shading_buttons(int* shading_mode, float s, bool verbose_tooltips) {
    static constexpr const char* kTooltips[4] = {"Wireframe Shading (Z)", "Solid Semi Shading (Z)",
                                                 "Stylized NPR Shading (Z)", "Realistic PBR Shading (Z)"};
    static constexpr const char* kNames[4] = {"Wireframe", "Solid", "Stylized NPR", "Realistic PBR"};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float a = 26.0f * s;
    ImGui::BeginGroup();
    // The pill is 128×32·s with fully rounded ends (radius 16·s).
    dl->AddRectFilled(p, ImVec2(p.x + 128.0f * s, p.y + 32.0f * s), kColorPanelDark, 16.0f * s);
    dl->AddRect(p, ImVec2(p.x + 128.0f * s, p.y + 32.0f * s), kColorFaintOutline, 16.0f * s, 0, 1.0f);
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        ImGui::PushID(i);
        // Buttons are a = 26·s wide with 4·s gaps, starting 6·s in. At s = 1 the fourth starts at
        // 96 and ends at 122, inside the 128-wide pill.
        const ImVec2 min(p.x + 6.0f * s + float(i) * (a + 4.0f * s), p.y + 3.0f * s);
        ImGui::SetCursorScreenPos(min);
        // Clicking the mode that is already current still counts as a change; a null shading_mode
        // makes the buttons inert.
        if (ImGui::InvisibleButton("##shade_btn", ImVec2(a, a)) && shading_mode) {
            *shading_mode = i;
            changed = true;
        }
        item_tooltip(verbose_tooltips, kNames[i], kTooltips[i]);
        const bool hovered = ImGui::IsItemHovered();
        const bool current = shading_mode && *shading_mode == i;
        const ImVec2 c(min.x + a * 0.5f, min.y + a * 0.5f);
        if (current) {
            dl->AddCircleFilled(c, 0.48f * a, IM_COL32(94, 184, 255, 38), 22);
            dl->AddCircle(c, 0.48f * a, kColorAccentHovered, 22, 1.4f);
        } else if (hovered) {
            dl->AddCircleFilled(c, 0.48f * a, IM_COL32(245, 244, 240, 24), 22);
        }
        // The symbol's radius is a third of the button (0.33·a), leaving a margin inside the
        // 0.48·a highlight circle.
        draw_shading_symbol(dl, i, c, 0.33f * a, current);
        ImGui::PopID();
    }
    // The buttons moved the cursor around; resetting it and submitting one Dummy the size of the
    // pill makes the group's extent exactly the pill.
    ImGui::SetCursorScreenPos(p);
    ImGui::Dummy(ImVec2(128.0f * s, 32.0f * s));
    ImGui::EndGroup();
    return changed;
}

// ---------------------------------------------------------------------------
// Brand
// ---------------------------------------------------------------------------

void tessellate_cubic_bezier(std::vector<ImVec2>& points, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, int segments,
                             bool include_end) {
    // Zero or negative segments append nothing.
    if (segments <= 0) return;
    // Without the end point, the last t is (segments-1)/segments, so a closing segment does not
    // repeat the outline's first point.
    const int last = include_end ? segments : segments - 1;
    // i starts at 1: the point at t = 0 is the previous segment's end (or the outline's start),
    // which the caller already added.
    for (int i = 1; i <= last; ++i) {
        const float t = float(i) / float(segments);
        const float u = 1.0f - t;
        // Cubic Bernstein weights. At t = 0.5 they are 1/8, 3/8, 3/8, 1/8, so the point is the
        // control points weighted by those.
        const float w0 = u * u * u, w1 = 3.0f * u * u * t, w2 = 3.0f * u * t * t, w3 = t * t * t;
        points.emplace_back(w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y);
    }
}

namespace {

// One closed outline on the 64-unit design grid: a start point and five cubic
// segments, the last one without its end point (it closes on the start).
// Design-grid points as plain pairs: Dear ImGui 1.86's ImVec2 is not a literal type.
struct GridPoint {
    // Design-grid coordinates, 0..64 on each axis.
    float x, y;
};
struct BrandSegment {
    GridPoint c1, c2, end;
    // The number of straight pieces this curve is tessellated into.
    int count;
};
struct BrandShape {
    GridPoint start;
    BrandSegment segments[5];
};

// Five curves closing back on the start point (10.5, 33.5).
constexpr BrandShape kBrandUpper = {{10.5f, 33.5f},
                                    {{{11.0f, 17.5f}, {25.0f, 10.0f}, {42.5f, 11.5f}, 14},
                                     {{50.0f, 12.2f}, {53.5f, 17.5f}, {49.5f, 22.0f}, 10},
                                     {{46.8f, 25.0f}, {41.2f, 21.5f}, {34.0f, 21.2f}, 10},
                                     {{25.5f, 20.8f}, {19.8f, 25.5f}, {17.2f, 33.0f}, 10},
                                     {{15.8f, 36.8f}, {10.2f, 37.2f}, {10.5f, 33.5f}, 8}}};
// Every point is (64-x, 64-y) of the matching kBrandUpper point: the upper shape turned half a
// turn about the grid centre (32, 32).
constexpr BrandShape kBrandLower = {{53.5f, 30.5f},
                                    {{{53.0f, 46.5f}, {39.0f, 54.0f}, {21.5f, 52.5f}, 14},
                                     {{14.0f, 51.8f}, {10.5f, 46.5f}, {14.5f, 42.0f}, 10},
                                     {{17.2f, 39.0f}, {22.8f, 42.5f}, {30.0f, 42.8f}, 10},
                                     {{38.5f, 43.2f}, {44.2f, 38.5f}, {46.8f, 31.0f}, 10},
                                     {{48.2f, 27.2f}, {53.8f, 26.8f}, {53.5f, 30.5f}, 8}}};

std::vector<ImVec2> brand_outline(const BrandShape& shape, ImVec2 origin, float k) {
    auto at = [&](GridPoint v) { return ImVec2(origin.x + k * v.x, origin.y + k * v.y); };
    // The start point is added once here; each segment then appends only its later points.
    std::vector<ImVec2> points{at(shape.start)};
    GridPoint from = shape.start;
    for (int i = 0; i < 5; ++i) {
        const BrandSegment& segment = shape.segments[i];
        // Each curve starts where the previous one ended, tracked in `from`. The first four keep
        // their end point, and the fifth drops it because it equals the start. With counts 14, 10,
        // 10, 10 and 8, the outline has 1 + 44 + 7 = 52 points.
        tessellate_cubic_bezier(points, at(from), at(segment.c1), at(segment.c2), at(segment.end), segment.count, i < 4);
        from = segment.end;
    }
    return points;
}

}  // namespace

BrandMarkOutlines brand_mark_outlines(ImVec2 top_left, float d) {
    // Scales the 64-unit grid to d pixels: d = 32 gives k = 0.5, so the upper start (10.5, 33.5)
    // lands at (5.25, 16.75) from top_left.
    const float k = d / 64.0f;
    return {brand_outline(kBrandUpper, top_left, k), brand_outline(kBrandLower, top_left, k)};
}

void draw_brand_mark(ImDrawList* dl, ImVec2 top_left, float d) {
    // Written as !(d > 2) so NaN is rejected too; marks of 2 px or less are not drawn.
    if (!(d > 2.0f)) return;
    const float k = d / 64.0f;
    const BrandMarkOutlines outlines = brand_mark_outlines(top_left, d);
    dl->AddConvexPolyFilled(outlines.upper.data(), int(outlines.upper.size()), kColorTextLight);
    dl->AddConvexPolyFilled(outlines.lower.data(), int(outlines.lower.size()), kColorAccentHovered);
    // The two dots sit at the grid centre (32, 32), with the smaller one shifted up-left as a
    // highlight.
    dl->AddCircleFilled(ImVec2(top_left.x + 32.0f * k, top_left.y + 32.0f * k), 5.0f * k, kColorAccentHovered, 18);
    dl->AddCircleFilled(ImVec2(top_left.x + 30.8f * k, top_left.y + 30.8f * k), 2.4f * k, kColorAccentActive, 12);
}

void draw_brand_logo(const UiFonts& fonts, float d) {
    const float frame_height = ImGui::GetFrameHeight();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    // Centres the mark vertically in a frame-height line. With a 24 px frame and d = 20, it moves
    // down 2 px; a mark taller than the frame is not moved up.
    draw_brand_mark(ImGui::GetWindowDrawList(), ImVec2(cursor.x, cursor.y + std::max(0.0f, (frame_height - d) * 0.5f)), d);
    // Reserves the mark's width plus an 8 px gap, so SameLine(0, 0) places the wordmark right
    // after it without adding ItemSpacing.
    ImGui::Dummy(ImVec2(d + 8.0f, frame_height));
    ImGui::SameLine(0.0f, 0.0f);
    push_font_or_current(fonts.bold);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(kColorTextLight));
    // Lowers the text baseline to match frame-height widgets, so the wordmark lines up with the
    // centred mark.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Quellhaven");
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace qh::ui
