#pragma once
// The editor's three fonts (regular and bold with Japanese glyphs merged in, mono)
// from the first font file of each candidate list that the atlas can use, and
// Dear ImGui's built-in font where none can be used.
//
// Dear ImGui 1.86 aborts on a font file it cannot read or parse instead of
// refusing it, so a candidate is read here first (a regular file below a size
// cap) and checked as the atlas build will check it (stb_truetype finds a font
// at index 0 and initialises it); only then are the bytes handed to the atlas,
// which owns them. Anything else counts as refused and the next candidate is
// tried.
//
// Main thread, outside a frame (the atlas is locked during one). The atlas must
// be built and uploaded again afterwards (ImGuiRenderer::rebuild_fonts).

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qh::ui {

struct UiFonts {
    ImFont* regular = nullptr;  // the atlas owns all three
    ImFont* bold = nullptr;
    ImFont* mono = nullptr;
};

// Candidate font files, tried in order.
struct FontCandidates {
    std::vector<std::string> regular;
    std::vector<std::string> japanese;  // merged into the regular font; only the first existing file is tried
    std::vector<std::string> bold;
    std::vector<std::string> mono;
    // Merged into the bold font: the first existing file of this list, else of
    // `japanese`, so that a heading draws every character its text has.
    std::vector<std::string> japanese_bold;
};
// Windows' own fonts first, then the Linux fonts of fonts-dejavu-core,
// fonts-liberation and fonts-noto(-cjk).
const FontCandidates& default_font_candidates();

// The size loaded when the request is not finite: the start-up size.
constexpr float kDefaultFontSize = 15.5f;

// Loads the three fonts into the current context's atlas at `size_pixels`
// (clamped to 12..24; mono one pixel smaller, at least 12) and makes the regular
// one the default font. All three null when there is no atlas or it is locked.
UiFonts load_fonts(float size_pixels, const FontCandidates& candidates = default_font_candidates());

// The first candidate the atlas accepts, added at `size_pixels` with `config`
// and `glyph_ranges` (both may be null); null when none is, or no atlas.
ImFont* add_first_existing_font(ImFontAtlas* atlas, const std::vector<std::string>& candidates, float size_pixels,
                                const ImFontConfig* config = nullptr, const ImWchar* glyph_ranges = nullptr);

// Reads and checks one font file as described above; on success the bytes are
// in memory from Dear ImGui's allocator, ready for AddFontFromMemoryTTF. False
// with the reason in *error otherwise.
struct FontFileData {
    void* data = nullptr;  // IM_ALLOC'ed; the caller frees it with IM_FREE unless the atlas took it
    int size = 0;
};
constexpr uint64_t kMaxFontFileBytes = 64ull << 20;
bool read_font_file(const std::string& path, FontFileData* out, std::string* error);

}  // namespace qh::ui
