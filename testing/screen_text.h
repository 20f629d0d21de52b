#pragma once
// The text a headless Dear ImGui frame put on the screen, read back from its draw
// data: every glyph quad is recognised by its texture coordinates in the font
// atlas, and neighbouring glyphs on one line are joined into runs, with blanks
// where the pen skipped a space. Tests find labels, buttons and values by the
// text a user reads, click them where they are drawn, and see whether any text
// was cut by its clip rectangle.
//
//   ImDrawData* data = ui.frame(...);
//   const ScreenText text = read_screen_text(data);
//   const TextRun* run = text.find("Domain Size");
//   ui.mouse_move(run->center().x, run->center().y);
//
// Runs come in draw order (later windows and pop-ups after earlier ones). A glyph
// wholly outside its clip rectangle is not part of any run but marks the run it
// would have joined as clipped; so does a glyph cut by the rectangle.

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qh::ui::testing_support {

struct TextRun {
    std::string text;
    ImRect rect;           // union of the visible glyph quads
    bool clipped = false;  // some glyph was cut or hidden by its clip rectangle
    int list_index = 0;    // which draw list (window) drew it
    ImVec2 center() const { return rect.GetCenter(); }
};

class ScreenText {
public:
    std::vector<TextRun> runs;

    // The first run whose text is exactly `text`, or null.
    const TextRun* find(std::string_view text) const { return find_nth(text, 0); }
    // The last such run: the one drawn on top (a pop-up's item over its combo).
    const TextRun* find_last(std::string_view text) const {
        const TextRun* found = nullptr;
        for (const TextRun& run : runs) {
            if (run.text == text) found = &run;
        }
        return found;
    }
    const TextRun* find_nth(std::string_view text, int n) const {
        for (const TextRun& run : runs) {
            if (run.text == text && n-- == 0) return &run;
        }
        return nullptr;
    }
    int count(std::string_view text) const {
        int n = 0;
        for (const TextRun& run : runs) n += run.text == text ? 1 : 0;
        return n;
    }
    // The first run that starts at the right of `label` on its line: the value of
    // a property row.
    const TextRun* right_of(const TextRun& label) const {
        const TextRun* best = nullptr;
        for (const TextRun& run : runs) {
            if (&run == &label || run.list_index != label.list_index) continue;
            if (std::fabs(run.center().y - label.center().y) > 0.5f * label.rect.GetHeight() + 2.0f) continue;
            if (run.rect.Min.x <= label.rect.Max.x) continue;
            if (!best || run.rect.Min.x < best->rect.Min.x) best = &run;
        }
        return best;
    }
    std::string joined() const {
        std::string all;
        for (const TextRun& run : runs) all += run.text + "\n";
        return all;
    }
};

namespace screen_text_detail {

struct GlyphRef {
    const ImFont* font;
    const ImFontGlyph* glyph;
};
using UvKey = std::tuple<float, float, float, float>;

inline std::map<UvKey, GlyphRef> glyph_table() {
    std::map<UvKey, GlyphRef> table;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (!glyph.Visible) continue;
            table.emplace(UvKey{glyph.U0, glyph.V0, glyph.U1, glyph.V1}, GlyphRef{font, &glyph});
        }
    }
    return table;
}

}  // namespace screen_text_detail

inline ScreenText read_screen_text(const ImDrawData* data) {
    using namespace screen_text_detail;
    ScreenText out;
    if (data == nullptr) return out;
    const std::map<UvKey, GlyphRef> table = glyph_table();
    for (int list_index = 0; list_index < data->CmdListsCount; ++list_index) {
        const ImDrawList* list = data->CmdLists[list_index];
        TextRun run;
        float run_top = 0.0f, run_pen = 0.0f, run_space = 0.0f;
        bool have_run = false;
        auto flush = [&] {
            if (have_run && !run.text.empty()) out.runs.push_back(run);
            run = TextRun{};
            have_run = false;
        };
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue;
            const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
            for (unsigned int e = 0; e + 2 < cmd.ElemCount; e += 3) {
                const ImDrawVert& a = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e]];
                const ImDrawVert& b = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e + 1]];
                const ImDrawVert& c = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e + 2]];
                // A glyph quad's first triangle: top-left, top-right, bottom-right.
                if (a.uv.x == c.uv.x || b.uv.x != c.uv.x || b.uv.y != a.uv.y) continue;
                const auto found = table.find(UvKey{a.uv.x, a.uv.y, c.uv.x, c.uv.y});
                if (found == table.end()) continue;
                const ImFontGlyph& glyph = *found->second.glyph;
                const float glyph_width = glyph.X1 - glyph.X0;
                const float scale = glyph_width > 0.0f ? (c.pos.x - a.pos.x) / glyph_width : 1.0f;
                const float top = a.pos.y - glyph.Y0 * scale;
                const float pen = a.pos.x - glyph.X0 * scale;
                const ImFontGlyph* space_glyph = found->second.font->FindGlyph(' ');
                const float space = (space_glyph ? space_glyph->AdvanceX : 4.0f) * scale;
                const ImRect quad(a.pos, c.pos);
                const bool inside = clip.Contains(quad);
                const bool visible = clip.Overlaps(quad);

                const bool same_line = have_run && std::fabs(top - run_top) < 0.5f;
                const float gap = pen - run_pen;
                if (!(same_line && gap > -0.5f && gap < 2.5f * run_space)) {
                    flush();
                    have_run = true;
                    run.list_index = list_index;
                    run.rect = ImRect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
                } else if (gap > 0.5f * run_space && visible) {
                    run.text.append(static_cast<size_t>(std::lround(gap / run_space)), ' ');
                }
                run_top = top;
                run_pen = pen + glyph.AdvanceX * scale;
                run_space = space;
                if (!inside) run.clipped = true;
                if (!visible) continue;
                const unsigned int codepoint = glyph.Codepoint;
                if (codepoint < 0x80) {
                    run.text.push_back(static_cast<char>(codepoint));
                } else {
                    char utf8[5] = {};
                    ImTextCharToUtf8(utf8, codepoint);
                    run.text += utf8;
                }
                run.rect.Add(quad);
            }
        }
        flush();
    }
    return out;
}

}  // namespace qh::ui::testing_support
