/*
 * Checks apply_theme, which rebuilds the current Dear ImGui style from a UiStyleOptions value, and
 * the palette ramp helpers. Each test opens its own headless context, applies options and reads
 * the result back through ImGui::GetStyle, ImGui::GetIO, main_font_scale and dock_colors, so
 * apply_theme has to run after a context exists and before these reads. The expected numbers pin
 * the clamps on both scale factors, the size and colour changes of each switch, and the fallbacks
 * for out-of-range modes and palettes. Re-applying has to overwrite the earlier theme completely,
 * and with no context apply_theme does nothing.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "testing/imgui_headless.h"

namespace qh::ui {
namespace {

// Non-finite inputs, used to check that scales and ramp positions fall back instead of carrying
// NaN or infinity into the style.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Turns 0..255 channels into the 0..1 floats an ImVec4 colour holds; alpha defaults to opaque, and
// rgba(245, 244, 240, 28) has w = 28 / 255, about 0.11.
ImVec4 rgba(int r, int g, int b, int a = 255) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

// Compares each channel within a few ULPs, so colours built here match ones the theme derives with
// its own float arithmetic; `what` names the slot in a failure.
void expect_color(const ImVec4& got, const ImVec4& want, const char* what) {
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.z, want.z) << what;
    EXPECT_FLOAT_EQ(got.w, want.w) << what;
}

// Bitwise comparison of the whole colour table at once, so it needs every slot equal to the last
// bit.
bool same_colors(const ImGuiStyle& a, const ImGuiStyle& b) {
    return std::memcmp(a.Colors, b.Colors, sizeof(a.Colors)) == 0;
}

// Every size field the theme or ScaleAllSizes touches.
bool same_sizes(const ImGuiStyle& a, const ImGuiStyle& b) {
    // Exact float equality: sizes must be reproduced, not approximated, when the same options are
    // applied again.
    auto eq = [](ImVec2 x, ImVec2 y) { return x.x == y.x && x.y == y.y; };
    return eq(a.WindowPadding, b.WindowPadding) && a.WindowRounding == b.WindowRounding &&
           a.WindowBorderSize == b.WindowBorderSize && a.ChildBorderSize == b.ChildBorderSize &&
           a.PopupBorderSize == b.PopupBorderSize && a.ChildRounding == b.ChildRounding &&
           a.PopupRounding == b.PopupRounding && eq(a.FramePadding, b.FramePadding) &&
           a.FrameRounding == b.FrameRounding && a.FrameBorderSize == b.FrameBorderSize &&
           eq(a.ItemSpacing, b.ItemSpacing) && eq(a.ItemInnerSpacing, b.ItemInnerSpacing) &&
           a.IndentSpacing == b.IndentSpacing && a.ScrollbarSize == b.ScrollbarSize &&
           a.ScrollbarRounding == b.ScrollbarRounding && a.GrabMinSize == b.GrabMinSize &&
           a.GrabRounding == b.GrabRounding && a.TabRounding == b.TabRounding && a.TabBorderSize == b.TabBorderSize &&
           eq(a.WindowMinSize, b.WindowMinSize) && eq(a.CellPadding, b.CellPadding) &&
           eq(a.TouchExtraPadding, b.TouchExtraPadding) && a.ColumnsMinSpacing == b.ColumnsMinSpacing &&
           a.LogSliderDeadzone == b.LogSliderDeadzone && a.MouseCursorScale == b.MouseCursorScale &&
           eq(a.DisplaySafeAreaPadding, b.DisplaySafeAreaPadding);
}

// Both scales and each switch away from their defaults, so the resulting style differs from the
// default one in colours, sizes and font scale.
UiStyleOptions every_switch_on() {
    UiStyleOptions options;
    options.ui_scale = 2.0f;
    options.font_scale = 1.4f;
    options.reduced_motion = options.high_contrast_borders = options.wcag_aaa_text = true;
    options.dyslexia_spacing = options.thick_focus_rings = options.large_hit_targets = true;
    options.colorblind_mode = kColorblindTritanopia;
    options.heatmap_palette = kPaletteOkabeIto;
    return options;
}

// Each row gives raw scales and what the theme makes of them: the main font scale is the product
// of the two clamped factors, while FramePadding follows only the clamped ui_scale. From the rows,
// ui_scale is held to 0.75..2.5 and font_scale to 0.85..1.6, so 3 and 2 become 2.5 and 1.6,
// product 4, and a NaN ui_scale with font_scale 1.5 gives 1.5 with unscaled padding.
TEST(Theme, ScaleClampsAndNonFiniteScales) {
    testing_support::ImGuiHeadless ui;
    // ScaleAllSizes of this Dear ImGui rounds each scaled size down to whole
    // pixels: FramePadding (10, 5) x 2.5 is (25, 12), x 0.75 is (7, 3).
    const struct {
        float ui_scale, font_scale;
        float main_scale;
        ImVec2 frame_padding;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, {10, 5}},
        {3.0f, 2.0f, 4.0f, {25, 12}},                 // 2.5 x 1.6
        {0.5f, 0.5f, 0.85f * 0.75f, {7, 3}},          // 0.75 x 0.85 = 0.6375
        {2.0f, 1.0f, 2.0f, {20, 10}},
        {kNaN, kNaN, 1.0f, {10, 5}},                  // not finite counts as 1
        {kInf, -kInf, 1.0f, {10, 5}},
        {kNaN, 1.5f, 1.5f, {10, 5}},
    };
    for (const auto& c : cases) {
        UiStyleOptions options;
        options.ui_scale = c.ui_scale;
        options.font_scale = c.font_scale;
        // All rows share one context; the (0.5, 0.5) row gives (7, 3) from 10 x 0.75, not from the
        // previous row's 25, so sizes are not scaled on top of earlier ones.
        apply_theme(options);
        SCOPED_TRACE(testing::Message() << "ui_scale " << c.ui_scale << " font_scale " << c.font_scale);
        EXPECT_FLOAT_EQ(main_font_scale(), c.main_scale);
        EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, c.main_scale);
        EXPECT_EQ(ImGui::GetStyle().FramePadding.x, c.frame_padding.x);
        EXPECT_EQ(ImGui::GetStyle().FramePadding.y, c.frame_padding.y);
        // Even with NaN or infinite inputs the other scaled sizes stay finite.
        EXPECT_TRUE(std::isfinite(ImGui::GetStyle().ItemSpacing.x));
    }
    // Confirms the float product behind the third row equals the written 0.6375 within tolerance.
    EXPECT_FLOAT_EQ(0.85f * 0.75f, 0.6375f);
}

// The two switches act on separate fields: large_hit_targets grows window and frame padding,
// scrollbar and grab size, while dyslexia_spacing grows item spacing, inner spacing and indent, as
// the mixed rows show. Rounding and tab border stay fixed in every row.
TEST(Theme, PaddingsAndSpacingsWithAndWithoutSwitches) {
    testing_support::ImGuiHeadless ui;
    const struct {
        bool large, dyslexia;
        ImVec2 window_padding, frame_padding, item_spacing, item_inner;
        float scrollbar, grab, indent;
    } cases[] = {
        {false, false, {10, 10}, {10, 5}, {8, 6}, {6, 4}, 13, 11, 16},
        {true, true, {12, 12}, {14, 8}, {12, 9}, {8, 6}, 17, 16, 20},
        {true, false, {12, 12}, {14, 8}, {8, 6}, {6, 4}, 17, 16, 16},
        {false, true, {10, 10}, {10, 5}, {12, 9}, {8, 6}, 13, 11, 20},
    };
    for (const auto& c : cases) {
        UiStyleOptions options;
        options.large_hit_targets = c.large;
        options.dyslexia_spacing = c.dyslexia;
        apply_theme(options);
        const ImGuiStyle& s = ImGui::GetStyle();
        SCOPED_TRACE(testing::Message() << "large " << c.large << " dyslexia " << c.dyslexia);
        EXPECT_EQ(s.WindowPadding.x, c.window_padding.x);
        EXPECT_EQ(s.WindowPadding.y, c.window_padding.y);
        EXPECT_EQ(s.FramePadding.x, c.frame_padding.x);
        EXPECT_EQ(s.FramePadding.y, c.frame_padding.y);
        EXPECT_EQ(s.ItemSpacing.x, c.item_spacing.x);
        EXPECT_EQ(s.ItemSpacing.y, c.item_spacing.y);
        EXPECT_EQ(s.ItemInnerSpacing.x, c.item_inner.x);
        EXPECT_EQ(s.ItemInnerSpacing.y, c.item_inner.y);
        EXPECT_EQ(s.ScrollbarSize, c.scrollbar);
        EXPECT_EQ(s.GrabMinSize, c.grab);
        EXPECT_EQ(s.IndentSpacing, c.indent);
        EXPECT_EQ(s.WindowRounding, 8);
        EXPECT_EQ(s.FrameRounding, 7);
        EXPECT_EQ(s.TabBorderSize, 0);
    }
}

TEST(Theme, ColorblindModes) {
    testing_support::ImGuiHeadless ui;
    // The deduced return type drops the reference, so each call returns a copy that the next
    // apply_theme cannot change.
    auto style_for = [](int mode) {
        UiStyleOptions options;
        options.colorblind_mode = mode;
        apply_theme(options);
        return ImGui::GetStyle();
    };
    const ImGuiStyle standard = style_for(0);
    // Unknown modes, here 7 and -1, fall back to the standard colours.
    EXPECT_TRUE(same_colors(style_for(7), standard));
    EXPECT_TRUE(same_colors(style_for(-1), standard));
    // Modes 1 and 2 give the same table; mode 3 has its own.
    EXPECT_TRUE(same_colors(style_for(1), style_for(2)));
    EXPECT_FALSE(same_colors(style_for(1), standard));
    EXPECT_FALSE(same_colors(style_for(3), standard));

    const struct {
        int mode;
        ImVec4 accent, dark, light, warm;
    } accents[] = {
        {0, rgba(94, 184, 255), rgba(36, 124, 224), rgba(155, 214, 255), rgba(255, 106, 69)},
        {2, rgba(86, 180, 233), rgba(0, 114, 178), rgba(160, 216, 248), rgba(230, 159, 0)},
        {3, rgba(0, 194, 199), rgba(0, 134, 140), rgba(140, 235, 238), rgba(255, 92, 122)},
    };
    // Per mode, one accent feeds several slots and the dock tab overline, with dark, light and
    // warm companions chosen alongside it.
    for (const auto& a : accents) {
        const ImGuiStyle s = style_for(a.mode);
        expect_color(s.Colors[ImGuiCol_SliderGrab], a.accent, "accent");
        expect_color(s.Colors[ImGuiCol_ResizeGripHovered], a.accent, "accent");
        expect_color(s.Colors[ImGuiCol_ScrollbarGrabActive], a.dark, "accent dark");
        expect_color(s.Colors[ImGuiCol_CheckMark], a.light, "accent light");
        expect_color(s.Colors[ImGuiCol_NavHighlight], a.warm, "warm (navigation cursor)");
        expect_color(dock_colors().tab_selected_overline, a.accent, "tab overline");
        // The header of an open tree node: the accent at 17 % opacity.
        expect_color(s.Colors[ImGuiCol_HeaderActive],
                     ImVec4(a.accent.x, a.accent.y, a.accent.z, 0.17f), "header active");
    }
    EXPECT_STREQ(colorblind_mode_label(2), "Deuteranopia Safe");
    // An out-of-range mode gets the standard label, matching the colour fallback above.
    EXPECT_STREQ(colorblind_mode_label(9), "Standard Palette");
}

// Defaults draw borders, light table lines and alternate rows in the text colour at low alpha; the
// three switches make text pure white, raise border alpha from 28 to 128 and light table borders
// from 16 to 48, and thicken border sizes.
TEST(Theme, ContrastAndTextSwitches) {
    testing_support::ImGuiHeadless ui;
    UiStyleOptions options;
    apply_theme(options);
    // Copied, because the next apply_theme rewrites the style GetStyle refers to.
    const ImGuiStyle plain = ImGui::GetStyle();
    expect_color(plain.Colors[ImGuiCol_Text], rgba(245, 244, 240), "text");
    expect_color(plain.Colors[ImGuiCol_TextDisabled], rgba(166, 168, 178), "disabled text");
    expect_color(plain.Colors[ImGuiCol_Border], rgba(245, 244, 240, 28), "border");
    expect_color(plain.Colors[ImGuiCol_TableBorderLight], rgba(245, 244, 240, 16), "light table border");
    expect_color(plain.Colors[ImGuiCol_TableRowBgAlt], rgba(245, 244, 240, 7), "alternate row");
    EXPECT_EQ(plain.WindowBorderSize, 1.0f);
    EXPECT_EQ(plain.FrameBorderSize, 1.0f);

    options.high_contrast_borders = true;
    options.wcag_aaa_text = true;
    options.thick_focus_rings = true;
    apply_theme(options);
    const ImGuiStyle& strong = ImGui::GetStyle();
    expect_color(strong.Colors[ImGuiCol_Text], rgba(255, 255, 255), "bright text");
    expect_color(strong.Colors[ImGuiCol_TextDisabled], rgba(212, 215, 224), "bright disabled text");
    // Borders keep the default text colour even though wcag_aaa_text makes the text itself white;
    // only their alpha rises.
    for (ImGuiCol slot : {ImGuiCol_Border, ImGuiCol_Separator, ImGuiCol_TableBorderStrong}) {
        expect_color(strong.Colors[slot], rgba(245, 244, 240, 128), "strong border keeps the text colour");
    }
    expect_color(strong.Colors[ImGuiCol_TableBorderLight], rgba(245, 244, 240, 48), "strong light border");
    EXPECT_EQ(strong.WindowBorderSize, 1.5f);
    EXPECT_EQ(strong.ChildBorderSize, 1.5f);
    EXPECT_EQ(strong.PopupBorderSize, 1.5f);
    EXPECT_EQ(strong.FrameBorderSize, 1.6f);
    expect_color(strong.Colors[ImGuiCol_BorderShadow], ImVec4(0, 0, 0, 0), "no border shadow");
    expect_color(strong.Colors[ImGuiCol_TextSelectedBg], rgba(94, 184, 255, 84), "selection");
}

// Fixed surface swatches, darkest first: deep (11, 11, 13), base (20, 20, 24), panel, raised,
// active. Tabs reuse them: a selected tab is base, an unfocused one deep.
TEST(Theme, NeutralSwatchesAndUnlistedSlots) {
    testing_support::ImGuiHeadless ui;
    apply_theme(UiStyleOptions{});
    const ImGuiStyle& s = ImGui::GetStyle();
    expect_color(s.Colors[ImGuiCol_WindowBg], rgba(20, 20, 24), "base");
    expect_color(s.Colors[ImGuiCol_TabActive], rgba(20, 20, 24), "selected tab is base");
    expect_color(s.Colors[ImGuiCol_TabUnfocused], rgba(11, 11, 13), "dimmed tab is deep");
    expect_color(s.Colors[ImGuiCol_TabUnfocusedActive], rgba(20, 20, 24), "dimmed selected tab is base");
    expect_color(s.Colors[ImGuiCol_MenuBarBg], rgba(11, 11, 13), "deep");
    expect_color(s.Colors[ImGuiCol_PopupBg], rgba(29, 30, 37), "panel");
    expect_color(s.Colors[ImGuiCol_Header], rgba(39, 41, 51), "raised");
    expect_color(s.Colors[ImGuiCol_ButtonActive], rgba(50, 53, 68), "active");
    // Slots the theme leaves alone keep the default dark style of Dear ImGui.
    ImGuiStyle dark;
    // Fills a separate style, leaving the context's style untouched.
    ImGui::StyleColorsDark(&dark);
    for (ImGuiCol slot : {ImGuiCol_PlotLines, ImGuiCol_PlotHistogram, ImGuiCol_DragDropTarget,
                          ImGuiCol_NavWindowingHighlight, ImGuiCol_ModalWindowDimBg}) {
        expect_color(s.Colors[slot], dark.Colors[slot], ImGui::GetStyleColorName(slot));
    }
    expect_color(s.Colors[ImGuiCol_PlotLines], ImVec4(0.61f, 0.61f, 0.61f, 1.00f), "PlotLines");

    // Dock colours come from the same apply_theme call: the empty dock area uses the deep swatch,
    // the preview the accent at alpha 92.
    const DockColors& dock = dock_colors();
    expect_color(dock.empty_background, rgba(11, 11, 13), "dock empty background");
    expect_color(dock.preview, rgba(94, 184, 255, 92), "dock preview");
    expect_color(dock.tab_selected_overline, rgba(94, 184, 255), "tab overline");
}

TEST(Theme, ReapplyingLeavesNothingOfTheEarlierTheme) {
    ImGuiStyle reference;
    {
        // The reference context is destroyed at the end of this block, so nothing of it reaches
        // the second context.
        testing_support::ImGuiHeadless fresh;
        apply_theme(UiStyleOptions{});
        reference = ImGui::GetStyle();
    }
    testing_support::ImGuiHeadless ui;
    apply_theme(every_switch_on());
    EXPECT_FALSE(same_colors(ImGui::GetStyle(), reference));
    EXPECT_FALSE(same_sizes(ImGui::GetStyle(), reference));
    // 2 x 1.4 = 2.8; both scales lie inside their clamps, so the product is kept as given.
    EXPECT_EQ(main_font_scale(), 2.0f * 1.4f);
    apply_theme(UiStyleOptions{});
    // Exact matches after a 2x style show sizes are rebuilt from base values and every colour
    // switch is cleared.
    EXPECT_TRUE(same_colors(ImGui::GetStyle(), reference));
    EXPECT_TRUE(same_sizes(ImGui::GetStyle(), reference));
    EXPECT_EQ(main_font_scale(), 1.0f);
    EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
    // Draws one frame to check the re-themed context is still usable.
    ui.frame([] { ImGui::Text("themed"); });
}

TEST(Theme, NothingWithoutAContext) {
    // Stops if an earlier test left a context current, since the next call would then alter it.
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    apply_theme(every_switch_on());  // must not touch a missing context
}

// Each palette has five stops at t = 0, 0.25, 0.5, 0.75 and 1, interpolated linearly between
// neighbours. t below 0 gives the first stop and above 1 the last, while NaN and both infinities
// give the first; unknown palette numbers 2 and -1 use the kPaletteViridis stops.
TEST(Palette, RampStopsAndEdges) {
    const PaletteColor viridis[5] = {{0.267f, 0.005f, 0.329f},
                                     {0.23f, 0.322f, 0.546f},
                                     {0.128f, 0.567f, 0.551f},
                                     {0.369f, 0.789f, 0.383f},
                                     {0.993f, 0.906f, 0.144f}};
    const PaletteColor okabe[5] = {
        {0.0f, 0.45f, 0.7f}, {0.34f, 0.71f, 0.91f}, {0.0f, 0.62f, 0.45f}, {0.94f, 0.89f, 0.26f}, {0.84f, 0.37f, 0.0f}};
    const struct {
        int palette;
        const PaletteColor* stops;
    } palettes[] = {{kPaletteViridis, viridis}, {kPaletteOkabeIto, okabe}, {2, viridis}, {-1, viridis}};
    for (const auto& p : palettes) {
        SCOPED_TRACE(testing::Message() << "palette " << p.palette);
        const struct {
            float t;
            int stop;
        } exact[] = {{0.0f, 0}, {0.25f, 1}, {0.5f, 2}, {0.75f, 3}, {1.0f, 4}, {kNaN, 0}, {-3.0f, 0},
                     {7.0f, 4}, {kInf, 0},  {-kInf, 0}};
        // Exact equality: at a stop position the ramp returns the stop itself with no
        // interpolation error.
        for (const auto& e : exact) EXPECT_EQ(palette_ramp(p.palette, e.t), p.stops[e.stop]) << "t " << e.t;
        // Half way between stops 0 and 1.
        const PaletteColor mid = palette_ramp(p.palette, 0.125f);
        // 0.125 is half way through the first quarter, so each channel is the mean of stops 0 and
        // 1.
        EXPECT_FLOAT_EQ(mid.r, 0.5f * p.stops[0].r + 0.5f * p.stops[1].r);
        EXPECT_FLOAT_EQ(mid.b, 0.5f * p.stops[0].b + 0.5f * p.stops[1].b);
    }
    EXPECT_STREQ(palette_label(1), "Okabe-Ito");
    // Number 2 falls back to the default palette's label, as the ramp falls back to its stops.
    EXPECT_STREQ(palette_label(2), "Viridis");
}

}  // namespace
}  // namespace qh::ui
