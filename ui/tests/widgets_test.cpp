// The editor's widgets in headless frames: where property rows switch from two
// columns to a stacked label, the line-wrapping helper, the tab names and the
// brand mark's outlines.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "testing/imgui_headless.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace qh::ui {
namespace {

using testing_support::ImGuiHeadless;

TEST(Widgets, RowThresholdFollowsTheMainFontScale) {
    const struct {
        float width, font_scale;
        bool columns;
    } cases[] = {
        {259.0f, 1.0f, false}, {260.0f, 1.0f, true},  {259.0f, 0.85f, false}, {260.0f, 0.85f, true},
        {389.0f, 1.5f, false}, {390.0f, 1.5f, true},  {0.0f, 1.0f, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prop_row_uses_columns(c.width, c.font_scale), c.columns) << c.width << " at " << c.font_scale;
    }
}

// The height one row takes in a borderless child (no padding, so the available
// width is the child's width): a two-column row is one frame high, a stacked one
// a text line more.
struct RowMeasure {
    float height, frame_height, font_size;
};
RowMeasure row_height(ImGuiHeadless& ui, float width) {
    float height = 0.0f, frame_height = 0.0f, font_size = 0.0f;
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 600));
        ImGui::Begin("Rows");
        ImGui::BeginChild("Narrow", ImVec2(width, 400), false);
        const float top = ImGui::GetCursorPosY();
        float value = 0.5f;
        prop_slider_float("Density", &value, 0.0f, 1.0f);
        height = ImGui::GetCursorPosY() - top;
        frame_height = ImGui::GetFrameHeight();
        font_size = ImGui::GetFontSize();
        ImGui::EndChild();
        ImGui::End();
    });
    return {height, frame_height, font_size};
}

TEST(Widgets, PropertyRowsStackBelowTheThresholdWidth) {
    for (const float font_scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(font_scale);
        ImGuiHeadless ui;
        UiStyleOptions options;
        options.font_scale = font_scale;
        apply_theme(options);
        ASSERT_FLOAT_EQ(main_font_scale(), font_scale);
        const float threshold = 260.0f * font_scale;
        // Each width twice: a table settles its column widths on its first frame.
        row_height(ui, threshold);
        const RowMeasure wide = row_height(ui, threshold);
        row_height(ui, threshold - 1.0f);
        const RowMeasure narrow = row_height(ui, threshold - 1.0f);
        EXPECT_LT(wide.height, wide.frame_height + wide.font_size) << "two columns: one row";
        EXPECT_GT(narrow.height, wide.height + wide.font_size * 0.9f) << "stacked: the label above the widget";
    }
}

// The checkbox sits in the value column: clicks left of it (on the label) change
// nothing, the first click that lands on it reports the change.
TEST(Widgets, RowValueWidgetSitsInTheValueColumnAndReportsChanges) {
    ImGuiHeadless ui;
    bool flag = false;
    bool changed = false;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("Rows");
        changed = prop_checkbox("Enabled", &flag);
        ImGui::End();
    };
    ui.frame(draw);
    ui.frame(draw);
    float toggled_at = -1.0f;
    for (float x = 10.0f; x < 600.0f && toggled_at < 0.0f; x += 6.0f) {
        ui.mouse_move(x, 32.0f);
        ui.frame(draw);
        ui.mouse_button(0, true);
        ui.frame(draw);
        ui.mouse_button(0, false);
        ui.frame(draw);
        if (changed || flag) toggled_at = x;
    }
    ASSERT_GE(toggled_at, 0.0f) << "no click reached the checkbox";
    EXPECT_TRUE(flag);
    EXPECT_GT(toggled_at, 0.45f * 600.0f - 20.0f) << "the checkbox starts the value column";
    EXPECT_LT(toggled_at, 0.45f * 600.0f + 40.0f);
}

TEST(Widgets, SameLineIfRoomWrapsWhenTheWidthDoesNotFit) {
    ImGuiHeadless ui;
    const struct {
        float width;
        bool same_line;
    } cases[] = {{50.0f, true}, {400.0f, false}};
    for (const auto& c : cases) {
        float first_y = 0.0f, second_y = 0.0f;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 200));
            ImGui::Begin("Toolbar");
            ImGui::Button("First", ImVec2(100, 0));
            first_y = ImGui::GetItemRectMin().y;
            same_line_if_room(c.width);
            ImGui::Button("Second", ImVec2(c.width, 0));
            second_y = ImGui::GetItemRectMin().y;
            ImGui::End();
        });
        EXPECT_EQ(first_y == second_y, c.same_line) << c.width;
    }
}

// A label wider than its button or header is drawn smaller (down to 80 %) and
// then cut with "...", inside the item. Counted in glyph quads: every glyph of
// the label while it fits, else a shorter run ending in three dots; never a
// label cut off mid-way by the clip rectangle without them.
TEST(Widgets, LongLabelsAreShrunkOrCutWithDotsInsideTheirButtonsAndHeaders) {
    ImGuiHeadless ui;
    const UiFonts fonts{};
    const std::string label = "Open .ember / .vdb / .abc / .hdr / .json (Ctrl+O)";
    const int glyphs = int(std::count_if(label.begin(), label.end(), [](char ch) { return ch != ' '; }));
    // Window widths: the label fits; it fits at 80 % of the font size; it does not.
    const struct {
        float window_width;
        bool header;
        bool whole;
    } cases[] = {
        {600.0f, false, true}, {330.0f, false, true}, {140.0f, false, false},
        {600.0f, true, true},  {360.0f, true, true},  {160.0f, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.header ? "header " : "button ") + std::to_string(c.window_width));
        ImRect item;
        int text_vertices = 0, outside = 0;
        float last_quad_width = 0.0f, first_quad_width = 0.0f;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(c.window_width, 200));
            ImGui::Begin("Narrow");
            ImDrawList* draw_list = ImGui::GetWindowDrawList();
            const int first = draw_list->VtxBuffer.Size;
            if (c.header) {
                section_header(label.c_str(), fonts, true);
            } else {
                wide_button(label.c_str(), false);
            }
            item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
            for (int i = first; i < draw_list->VtxBuffer.Size; ++i) {
                const ImDrawVert& v = draw_list->VtxBuffer[i];
                if ((v.col >> IM_COL32_A_SHIFT) == 0) continue;
                if (v.pos.x < item.Min.x - 0.5f || v.pos.x > item.Max.x + 0.5f) ++outside;
                if (v.col != text_colour) continue;
                // A header's arrow comes first: one triangle in the text colour.
                const int glyph_vertex = text_vertices++ - (c.header ? 3 : 0);
                // Glyph quads are four vertices: top-left, top-right, bottom-right, bottom-left.
                if (glyph_vertex >= 0 && glyph_vertex % 4 == 1) {
                    last_quad_width = v.pos.x - draw_list->VtxBuffer[i - 1].pos.x;
                    if (glyph_vertex == 1) first_quad_width = last_quad_width;
                }
            }
            ImGui::End();
        });
        EXPECT_EQ(outside, 0) << "vertices beyond the item";
        const int quads = (text_vertices - (c.header ? 3 : 0)) / 4;
        if (c.whole) {
            EXPECT_EQ(quads, glyphs) << "every glyph of the label is drawn";
        } else {
            EXPECT_LT(quads, glyphs);
            EXPECT_GE(quads, 3) << "at least the dots";
            EXPECT_LT(last_quad_width, 0.5f * first_quad_width + 1.0f) << "the label ends in a dot";
        }
    }
}

TEST(Widgets, PropertiesTabNames) {
    EXPECT_STREQ(properties_tab_name(0), "Render");
    EXPECT_STREQ(properties_tab_name(4), "Modifiers");
    EXPECT_STREQ(properties_tab_name(8), "Studio & Accessibility");
    EXPECT_STREQ(properties_tab_name(9), "Properties");
    EXPECT_STREQ(properties_tab_name(-1), "Properties");
}

TEST(Widgets, CubicBezierTessellationCountsAndEnds) {
    std::vector<ImVec2> points;
    tessellate_cubic_bezier(points, ImVec2(0, 0), ImVec2(1, 2), ImVec2(3, 2), ImVec2(4, 0), 4, true);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_FLOAT_EQ(points.back().x, 4.0f);
    EXPECT_FLOAT_EQ(points.back().y, 0.0f);
    EXPECT_FLOAT_EQ(points[1].x, 2.0f);  // t = 0.5 on a symmetric curve
    EXPECT_FLOAT_EQ(points[1].y, 1.5f);
    points.clear();
    tessellate_cubic_bezier(points, ImVec2(0, 0), ImVec2(1, 2), ImVec2(3, 2), ImVec2(4, 0), 4, false);
    EXPECT_EQ(points.size(), 3u);
}

// Each outline: its start and 14 + 10 + 10 + 10 + 7 points (the last segment
// closes on the start without repeating it).
TEST(Widgets, BrandMarkOutlinePointCounts) {
    const BrandMarkOutlines outlines = brand_mark_outlines(ImVec2(100, 50), 32.0f);
    ASSERT_EQ(outlines.upper.size(), 52u);
    ASSERT_EQ(outlines.lower.size(), 52u);
    const float k = 32.0f / 64.0f;
    EXPECT_FLOAT_EQ(outlines.upper.front().x, 100.0f + k * 10.5f);
    EXPECT_FLOAT_EQ(outlines.upper.front().y, 50.0f + k * 33.5f);
    EXPECT_FLOAT_EQ(outlines.upper[14].x, 100.0f + k * 42.5f);  // end of the first segment
    EXPECT_FLOAT_EQ(outlines.upper[14].y, 50.0f + k * 11.5f);
    EXPECT_FLOAT_EQ(outlines.lower.front().x, 100.0f + k * 53.5f);
    EXPECT_NE(outlines.lower.back().x, outlines.lower.front().x);
}

// Below 2 units nothing is drawn, but the logo still takes its place and shows the word.
TEST(Widgets, TinyBrandMarkDrawsNothingButTheLogoKeepsItsPlace) {
    ImGuiHeadless ui;
    const struct {
        float size;
        bool mark_drawn;
    } cases[] = {{2.0f, false}, {0.0f, false}, {22.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        int mark_vertices = 0;
        float word_x = 0.0f, start_x = 0.0f;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 100));
            ImGui::Begin("Bar");
            ImDrawList* list = ImGui::GetWindowDrawList();
            start_x = ImGui::GetCursorScreenPos().x;
            const int before = list->VtxBuffer.Size;
            draw_brand_mark(list, ImGui::GetCursorScreenPos(), c.size);
            mark_vertices = list->VtxBuffer.Size - before;
            draw_brand_logo(UiFonts{}, c.size);
            word_x = ImGui::GetItemRectMin().x;
            ImGui::End();
        });
        EXPECT_EQ(mark_vertices > 0, c.mark_drawn);
        EXPECT_FLOAT_EQ(word_x, start_x + c.size + 8.0f);
    }
}

}  // namespace
}  // namespace qh::ui
