#pragma once
// The text a headless Dear ImGui frame put on screen as lines, read back from its
// draw lists, for tests that check what a panel shows (a label, a status word, a
// table's rows) without a renderer. (screen_text.h gives the same glyphs as
// separate runs with their rectangles, for tests that click or look for clipping.)
//
//   qh::ui::testing_support::ScreenLines screen;
//   editor.frame();
//   EXPECT_TRUE(screen.contains("Frame Rate Cap Uncapped"));
//   EXPECT_EQ(screen.count("Conflict"), 2);
//
// Every glyph is a quad whose texture corners are those of one glyph of the font
// atlas, so the quads of the last rendered frame give the characters and where
// they stand. Glyphs that share a baseline in one draw list form a line, left to
// right; lines go top to bottom, draw list after draw list (back to front).
// Spaces draw nothing: a gap of at least half a space's advance reads as one
// space, and the comparisons ignore spaces altogether, so "Liquid P2G 0.2500"
// matches a name and a duration in two cells of one table row. Text cut by a
// clip rectangle partway through a glyph is lost, as it is on screen.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qh::ui::testing_support {

class ScreenLines {
public:
    // The last rendered frame's text, one line per row of glyphs.
    std::string text() const {
        const ImDrawData* data = ImGui::GetDrawData();
        if (data == nullptr || !data->Valid) return {};
        const GlyphIndex index = glyph_index();
        std::string out;
        for (int list = 0; list < data->CmdListsCount; ++list) out += lines_of(*data->CmdLists[list], index);
        return out;
    }
    bool contains(std::string_view needle) const { return count(needle) > 0; }
    int count(std::string_view needle) const {
        const std::string hay = without_spaces(text());
        const std::string want = without_spaces(needle);
        if (want.empty()) return 0;
        int found = 0;
        for (size_t at = hay.find(want); at != std::string::npos; at = hay.find(want, at + want.size())) ++found;
        return found;
    }
    // Where each needle first appears after the one before it; false when one
    // is missing or out of order.
    bool in_order(const std::vector<std::string>& needles) const {
        const std::string hay = without_spaces(text());
        size_t from = 0;
        for (const std::string& needle : needles) {
            const size_t at = hay.find(without_spaces(needle), from);
            if (at == std::string::npos) return false;
            from = at + 1;
        }
        return true;
    }

private:
    struct GlyphOf {
        const ImFont* font;
        const ImFontGlyph* glyph;
    };
    using GlyphIndex = std::map<std::tuple<float, float, float, float>, GlyphOf>;

    static GlyphIndex glyph_index() {
        GlyphIndex index;
        const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        for (const ImFont* font : atlas->Fonts) {
            for (const ImFontGlyph& glyph : font->Glyphs) {
                if (glyph.Visible) index.emplace(std::tuple{glyph.U0, glyph.V0, glyph.U1, glyph.V1}, GlyphOf{font, &glyph});
            }
        }
        return index;
    }

    struct Placed {
        float baseline;
        float pen_start;
        float pen_end;
        float space;
        unsigned codepoint;
    };

    static std::string lines_of(const ImDrawList& list, const GlyphIndex& index) {
        std::vector<Placed> placed;
        const ImVector<ImDrawVert>& v = list.VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            // A glyph quad: corners (x0,y0,u0,v0) (x1,y0,u1,v0) (x1,y1,u1,v1) (x0,y1,u0,v1).
            if (v[i].uv.y != v[i + 1].uv.y || v[i + 1].uv.x != v[i + 2].uv.x || v[i].uv.x != v[i + 3].uv.x ||
                v[i + 2].uv.y != v[i + 3].uv.y) {
                continue;
            }
            const auto found = index.find(std::tuple{v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
            if (found == index.end()) continue;
            const ImFontGlyph& g = *found->second.glyph;
            const float width = g.X1 - g.X0;
            if (width <= 0.0f) continue;
            const float scale = (v[i + 1].pos.x - v[i].pos.x) / width;
            const float pen = v[i].pos.x - g.X0 * scale;
            const ImFontGlyph* space = found->second.font->FindGlyphNoFallback(' ');
            placed.push_back({v[i].pos.y - g.Y0 * scale, pen, pen + g.AdvanceX * scale,
                              (space ? space->AdvanceX : g.AdvanceX) * scale, g.Codepoint});
            i += 3;
        }
        std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
            const float da = std::round(a.baseline), db = std::round(b.baseline);
            return da != db ? da < db : a.pen_start < b.pen_start;
        });
        std::string out;
        for (size_t i = 0; i < placed.size(); ++i) {
            const bool new_line = i == 0 || std::round(placed[i].baseline) != std::round(placed[i - 1].baseline);
            if (new_line && i > 0) out += '\n';
            if (!new_line && placed[i].pen_start - placed[i - 1].pen_end >= 0.5f * placed[i].space) out += ' ';
            append_utf8(out, placed[i].codepoint);
        }
        if (!placed.empty()) out += '\n';
        return out;
    }

    static void append_utf8(std::string& out, unsigned c) {
        char buffer[5] = {};
        ImTextCharToUtf8(buffer, c);
        out += buffer;
    }
    static std::string without_spaces(std::string_view text) {
        std::string out;
        for (char c : text) {
            if (c != ' ' && c != '\n') out += c;
        }
        return out;
    }
};

}  // namespace qh::ui::testing_support
