/*
 * Builds the editor's Dear ImGui style from a UiStyleOptions block. apply_theme resets the style
 * to defaults, then set_colors fills the colour slots from fixed neutral swatches and an accent
 * set chosen by the colorblind mode, and set_sizes sets paddings, spacings and border widths from
 * the accessibility switches. The sizes are then scaled by the clamped UI scale, and font scale
 * times UI scale goes to g_main_font_scale and io.FontGlobalScale. g_dock_colors and
 * g_main_font_scale are file-level state that apply_theme writes and the accessors read.
 * palette_ramp stands apart and blends linearly between five fixed stops.
 */
#include "ui/theme.h"

#include <algorithm>
#include <cmath>

namespace qh::ui {
namespace {

// Channels are 0..255 and each is divided by 255 into the 0..1 range ImVec4 colours use, so 94
// becomes about 0.369. Alpha defaults to opaque.
ImVec4 rgba(int r, int g, int b, int a = 255) {
    return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}
// Unlike rgba, the alpha here is already in 0..1, and the RGB of c is kept unchanged.
ImVec4 with_alpha(ImVec4 c, float alpha) { return ImVec4(c.x, c.y, c.z, alpha); }

// Neutral swatches, darkest first, and the text colour.
const ImVec4 kDeep = rgba(11, 11, 13);
const ImVec4 kBase = rgba(20, 20, 24);
const ImVec4 kPanel = rgba(29, 30, 37);
const ImVec4 kRaised = rgba(39, 41, 51);
const ImVec4 kActive = rgba(50, 53, 68);
// Kept as integers rather than an ImVec4 so text_with_alpha can rebuild the same text colour with
// any 0..255 alpha.
constexpr int kTextRgb[3] = {245, 244, 240};

// In set_colors, accent lights slider grabs and hovered separators, dark the active scrollbar
// grab, light check marks and active grabs, and warm the navigation highlight.
struct AccentSet {
    ImVec4 accent, dark, light, warm;
};
// Standard blues with a warm orange; protanopia and deuteranopia share a
// blue/orange set that both can tell apart; tritanopia gets teal with pink.
const AccentSet kStandardAccents{rgba(94, 184, 255), rgba(36, 124, 224), rgba(155, 214, 255), rgba(255, 106, 69)};
const AccentSet kRedGreenSafeAccents{rgba(86, 180, 233), rgba(0, 114, 178), rgba(160, 216, 248), rgba(230, 159, 0)};
const AccentSet kTritanopiaAccents{rgba(0, 194, 199), rgba(0, 134, 140), rgba(140, 235, 238), rgba(255, 92, 122)};

// Modes 1 and 2 share one set. Mode 0 and any unknown value, negative or above 3, fall to the
// standard set.
const AccentSet& accents(int mode) {
    switch (mode) {
        case kColorblindProtanopia:
        case kColorblindDeuteranopia: return kRedGreenSafeAccents;
        case kColorblindTritanopia: return kTritanopiaAccents;
        default: return kStandardAccents;
    }
}

// Starts with the standard-palette values, so dock_colors returns usable colours even before the
// first apply_theme.
DockColors g_dock_colors{kDeep, rgba(94, 184, 255, 92), kStandardAccents.accent};
// Stays 1 until apply_theme runs with a live context.
float g_main_font_scale = 1.0f;

// A clamp that lets nothing that is not finite through: NaN would otherwise pass
// both comparisons and turn every scaled size into NaN.
float clamp_scale(float value, float low, float high) {
    // Infinity is also reset to 1 here, rather than being clamped to the upper bound.
    if (!std::isfinite(value)) value = 1.0f;
    return std::clamp(value, low, high);
}

// Only the listed slots are written. Every other slot keeps the ImGuiStyle default, which is why
// apply_theme resets the style before calling this.
void set_colors(ImGuiStyle& style, const UiStyleOptions& options) {
    const AccentSet& accent = accents(options.colorblind_mode);
    const ImVec4 text = rgba(kTextRgb[0], kTextRgb[1], kTextRgb[2]);
    // Alphas are out of 255: 128 is about half opacity and 28 about 11 %.
    const int border_alpha = options.high_contrast_borders ? 128 : 28;
    const int light_border_alpha = options.high_contrast_borders ? 48 : 16;
    auto text_with_alpha = [](int alpha) { return rgba(kTextRgb[0], kTextRgb[1], kTextRgb[2], alpha); };

    // Slot names of this Dear ImGui: TabActive is the selected tab, TabUnfocused
    // and TabUnfocusedActive the dimmed ones, NavHighlight the navigation cursor.
    const struct {
        ImGuiCol slot;
        ImVec4 color;
    } slots[] = {
        {ImGuiCol_Text, options.wcag_aaa_text ? rgba(255, 255, 255) : text},
        {ImGuiCol_TextDisabled, options.wcag_aaa_text ? rgba(212, 215, 224) : rgba(166, 168, 178)},
        {ImGuiCol_ChildBg, kDeep},
        {ImGuiCol_TitleBg, kDeep},
        {ImGuiCol_TitleBgCollapsed, kDeep},
        {ImGuiCol_MenuBarBg, kDeep},
        {ImGuiCol_ScrollbarBg, kDeep},
        {ImGuiCol_Tab, kDeep},
        {ImGuiCol_TabUnfocused, kDeep},
        {ImGuiCol_WindowBg, kBase},
        {ImGuiCol_TabActive, kBase},
        {ImGuiCol_TabUnfocusedActive, kBase},
        {ImGuiCol_PopupBg, kPanel},
        {ImGuiCol_FrameBg, kPanel},
        {ImGuiCol_TitleBgActive, kPanel},
        {ImGuiCol_Button, kPanel},
        {ImGuiCol_TableHeaderBg, kPanel},
        {ImGuiCol_FrameBgHovered, kRaised},
        {ImGuiCol_ScrollbarGrab, kRaised},
        {ImGuiCol_ButtonHovered, kRaised},
        {ImGuiCol_Header, kRaised},
        {ImGuiCol_ResizeGrip, kRaised},
        {ImGuiCol_TabHovered, kRaised},
        {ImGuiCol_FrameBgActive, kActive},
        {ImGuiCol_ScrollbarGrabHovered, kActive},
        {ImGuiCol_ButtonActive, kActive},
        {ImGuiCol_HeaderHovered, kActive},
        {ImGuiCol_SliderGrab, accent.accent},
        {ImGuiCol_SeparatorHovered, accent.accent},
        {ImGuiCol_ResizeGripHovered, accent.accent},
        {ImGuiCol_ScrollbarGrabActive, accent.dark},
        {ImGuiCol_CheckMark, accent.light},
        {ImGuiCol_SliderGrabActive, accent.light},
        {ImGuiCol_SeparatorActive, accent.light},
        {ImGuiCol_ResizeGripActive, accent.light},
        {ImGuiCol_HeaderActive, with_alpha(accent.accent, 0.17f)},
        {ImGuiCol_NavHighlight, accent.warm},
        // Borders and table lines keep the ordinary text colour even with bright text.
        {ImGuiCol_Border, text_with_alpha(border_alpha)},
        {ImGuiCol_Separator, text_with_alpha(border_alpha)},
        {ImGuiCol_TableBorderStrong, text_with_alpha(border_alpha)},
        {ImGuiCol_TableBorderLight, text_with_alpha(light_border_alpha)},
        {ImGuiCol_TableRowBgAlt, text_with_alpha(7)},
        {ImGuiCol_TextSelectedBg, rgba(94, 184, 255, 84)},
        {ImGuiCol_BorderShadow, ImVec4(0, 0, 0, 0)},
        {ImGuiCol_TableRowBg, ImVec4(0, 0, 0, 0)},
    };
    // If a slot were listed twice, the later entry would win.
    for (const auto& entry : slots) style.Colors[entry.slot] = entry.color;

    // The dock colours are refreshed here so they follow the same colorblind mode. Only the
    // overline actually depends on the options.
    g_dock_colors.empty_background = kDeep;
    g_dock_colors.preview = rgba(94, 184, 255, 92);
    g_dock_colors.tab_selected_overline = accent.accent;
}

// Each switch adds a fixed increment to the base sizes. For example, large_hit_targets turns
// FramePadding from 10×5 into 14×8 and WindowPadding into 12×12, and dyslexia_spacing turns
// ItemSpacing into 12×9.
void set_sizes(ImGuiStyle& style, const UiStyleOptions& options) {
    const float large = options.large_hit_targets ? 4.0f : 0.0f;
    const float spacing = options.dyslexia_spacing ? 4.0f : 0.0f;
    const float border = options.high_contrast_borders ? 1.5f : 1.0f;
    style.WindowPadding = ImVec2(10.0f + large / 2.0f, 10.0f + large / 2.0f);
    style.WindowRounding = 8.0f;
    style.WindowBorderSize = border;
    style.ChildBorderSize = border;
    style.PopupBorderSize = border;
    style.ChildRounding = 10.0f;
    style.PopupRounding = 10.0f;
    style.FramePadding = ImVec2(10.0f + large, 5.0f + 0.75f * large);
    style.FrameRounding = 7.0f;
    style.FrameBorderSize = options.thick_focus_rings ? 1.6f : 1.0f;
    style.ItemSpacing = ImVec2(8.0f + spacing, 6.0f + 0.75f * spacing);
    style.ItemInnerSpacing = ImVec2(6.0f + spacing / 2.0f, 4.0f + spacing / 2.0f);
    style.IndentSpacing = 16.0f + spacing;
    style.ScrollbarSize = options.large_hit_targets ? 17.0f : 13.0f;
    style.ScrollbarRounding = 9.0f;
    style.GrabMinSize = options.large_hit_targets ? 16.0f : 11.0f;
    style.GrabRounding = 6.0f;
    style.TabRounding = 7.0f;
    style.TabBorderSize = 0.0f;
}

}  // namespace

// Values outside 1..3 get the standard label, which matches the fallback in accents.
const char* colorblind_mode_label(int mode) {
    switch (mode) {
        case kColorblindProtanopia: return "Protanopia Safe";
        case kColorblindDeuteranopia: return "Deuteranopia Safe";
        case kColorblindTritanopia: return "Tritanopia Safe";
        default: return "Standard Palette";
    }
}

// Any value other than kPaletteOkabeIto is labelled Viridis, which is the same choice palette_ramp
// makes.
const char* palette_label(int palette) { return palette == kPaletteOkabeIto ? "Okabe-Ito" : "Viridis"; }

const DockColors& dock_colors() { return g_dock_colors; }

float main_font_scale() { return g_main_font_scale; }

void apply_theme(const UiStyleOptions& options) {
    // Without a context nothing changes, including the font scale and the dock colours.
    if (!ImGui::GetCurrentContext()) return;
    ImGuiStyle& style = ImGui::GetStyle();
    // A fresh default style (its dark colours included): nothing of an earlier theme survives.
    style = ImGuiStyle();
    // These must follow the reset and come before ScaleAllSizes, so that the scaling applies to
    // the theme's sizes.
    set_colors(style, options);
    set_sizes(style, options);
    const float ui_scale = clamp_scale(options.ui_scale, 0.75f, 2.5f);
    const float font_scale = clamp_scale(options.font_scale, 0.85f, 1.6f);
    style.ScaleAllSizes(ui_scale);  // rounds each scaled size down to whole pixels
    // For example, font_scale 1.5 with ui_scale 1 gives 1.5, while font_scale 2 clamps to 1.6 and
    // with ui_scale 2 gives 3.2. Text size comes from FontGlobalScale, not from the style.
    g_main_font_scale = font_scale * ui_scale;
    ImGui::GetIO().FontGlobalScale = g_main_font_scale;
}

PaletteColor palette_ramp(int palette, float t) {
    // Viridis (perceptually even, readable in grey) and Okabe-Ito (colour-blind safe).
    static constexpr PaletteColor kViridis[5] = {{0.267f, 0.005f, 0.329f},
                                                 {0.23f, 0.322f, 0.546f},
                                                 {0.128f, 0.567f, 0.551f},
                                                 {0.369f, 0.789f, 0.383f},
                                                 {0.993f, 0.906f, 0.144f}};
    static constexpr PaletteColor kOkabeIto[5] = {
        {0.0f, 0.45f, 0.7f}, {0.34f, 0.71f, 0.91f}, {0.0f, 0.62f, 0.45f}, {0.94f, 0.89f, 0.26f}, {0.84f, 0.37f, 0.0f}};
    const PaletteColor* stops = palette == kPaletteOkabeIto ? kOkabeIto : kViridis;
    if (!std::isfinite(t)) t = 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    // Four times t picks the segment between stops. The clamp to 3 keeps t = 1 on the last segment
    // with f = 1, so the result is exactly the last stop and stops[5] is never read. For example,
    // t = 0.6 gives 4t = 2.4, so k = 2 and f = 0.4, which blends 60 % of stop 2 with 40 % of stop
    // 3.
    const int k = std::clamp(static_cast<int>(std::floor(4.0f * t)), 0, 3);
    const float f = 4.0f * t - static_cast<float>(k);
    const PaletteColor& a = stops[k];
    const PaletteColor& b = stops[k + 1];
    return {(1.0f - f) * a.r + f * b.r, (1.0f - f) * a.g + f * b.g, (1.0f - f) * a.b + f * b.b};
}

}  // namespace qh::ui
