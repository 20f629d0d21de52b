#include "ui/fonts.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/log.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;

// The existence test of the candidate walk: any file-system entry, links
// followed, folders included.
bool exists_as_any_entry(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// Adds the checked bytes of `path`, named after its file like the atlas names
// the fonts it loads itself. Null (with one WARN line) when the file is refused.
ImFont* add_font_file(ImFontAtlas* atlas, const std::string& path, float size_pixels, const ImFontConfig* config,
                      const ImWchar* glyph_ranges) {
    FontFileData file;
    std::string error;
    if (!read_font_file(path, &file, &error)) {
        QH_LOG_WARN("UI", "Font %s skipped: %s", path.c_str(), error.c_str());
        return nullptr;
    }
    ImFontConfig font_config = config ? *config : ImFontConfig();
    font_config.FontDataOwnedByAtlas = true;
    if (font_config.Name[0] == '\0') {
        const std::string name = fs::path(path).filename().string();
        std::snprintf(font_config.Name, sizeof(font_config.Name), "%s, %.0fpx", name.c_str(), size_pixels);
    }
    ImFont* font = atlas->AddFontFromMemoryTTF(file.data, file.size, size_pixels, &font_config, glyph_ranges);
    if (!font) IM_FREE(file.data);
    return font;
}

// Japanese glyphs merged into the font added last. Only the first existing file
// is tried: a refused one leaves that font without them.
void merge_japanese_glyphs(ImFontAtlas* atlas, const std::vector<std::string>& candidates, float size_pixels) {
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.OversampleH = 1;
    merge.OversampleV = 1;
    for (const std::string& path : candidates) {
        if (path.empty() || !exists_as_any_entry(path)) continue;
        add_font_file(atlas, path, size_pixels, &merge, atlas->GetGlyphRangesJapanese());
        return;
    }
}

uint32_t read_be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// stb_truetype trusts the offsets in a font file. These checks keep its first
// reads inside the file: the header and collection offset it reads before
// anything else, and the table directory with every table it names.
bool header_inside_file(const unsigned char* bytes, uint64_t size) {
    if (size < 12) return false;
    const bool collection = bytes[0] == 't' && bytes[1] == 't' && bytes[2] == 'c' && bytes[3] == 'f';
    return !collection || size >= 16;
}

bool tables_inside_file(const unsigned char* bytes, uint64_t size, uint64_t offset) {
    if (offset + 12 > size) return false;
    const uint64_t table_count = (uint64_t(bytes[offset + 4]) << 8) | bytes[offset + 5];
    if (offset + 12 + 16 * table_count > size) return false;
    for (uint64_t i = 0; i < table_count; ++i) {
        const unsigned char* record = bytes + offset + 12 + 16 * i;
        if (uint64_t(read_be32(record + 8)) + read_be32(record + 12) > size) return false;
    }
    return true;
}

}  // namespace

bool read_font_file(const std::string& path, FontFileData* out, std::string* error) {
    *out = FontFileData{};
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) {
        *error = "not a regular file";
        return false;
    }
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size == 0) {
        *error = "empty or unreadable";
        return false;
    }
    if (size > kMaxFontFileBytes) {
        *error = "larger than " + std::to_string(kMaxFontFileBytes >> 20) + " MiB";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    void* data = IM_ALLOC(static_cast<size_t>(size));
    if (!file || !data || !file.read(static_cast<char*>(data), static_cast<std::streamsize>(size))) {
        if (data) IM_FREE(data);
        *error = "could not be read";
        return false;
    }
    // The atlas build asks stb_truetype for the font at index 0 (the first face
    // of a collection) and asserts that there is one; a font it cannot
    // initialise would fail the whole atlas.
    const auto* bytes = static_cast<const unsigned char*>(data);
    const int offset = header_inside_file(bytes, size) ? stbtt_GetFontOffsetForIndex(bytes, 0) : -1;
    stbtt_fontinfo info{};
    if (offset < 0 || !tables_inside_file(bytes, size, static_cast<uint64_t>(offset)) ||
        !stbtt_InitFont(&info, bytes, offset)) {
        IM_FREE(data);
        *error = "not a font stb_truetype can read";
        return false;
    }
    out->data = data;
    out->size = static_cast<int>(size);
    return true;
}

const FontCandidates& default_font_candidates() {
    static const FontCandidates candidates{
        {"C:/Windows/Fonts/segoeui.ttf", "C:/Windows/Fonts/arial.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
         "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
        {"C:/Windows/Fonts/YuGothM.ttc", "C:/Windows/Fonts/meiryo.ttc", "C:/Windows/Fonts/msgothic.ttc",
         "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
         "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc"},
        {"C:/Windows/Fonts/segoeuib.ttf", "C:/Windows/Fonts/arialbd.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
         "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"},
        {"C:/Windows/Fonts/CascadiaMono.ttf", "C:/Windows/Fonts/consola.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
         "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf"},
        {"C:/Windows/Fonts/YuGothB.ttc", "C:/Windows/Fonts/meiryob.ttc",
         "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", "/usr/share/fonts/truetype/noto/NotoSansCJK-Bold.ttc"},
    };
    return candidates;
}

ImFont* add_first_existing_font(ImFontAtlas* atlas, const std::vector<std::string>& candidates, float size_pixels,
                                const ImFontConfig* config, const ImWchar* glyph_ranges) {
    if (!atlas) return nullptr;
    for (const std::string& path : candidates) {
        if (path.empty() || !exists_as_any_entry(path)) continue;
        if (ImFont* font = add_font_file(atlas, path, size_pixels, config, glyph_ranges)) return font;
    }
    return nullptr;
}

UiFonts load_fonts(float size_pixels, const FontCandidates& candidates) {
    UiFonts fonts;
    if (!ImGui::GetCurrentContext() || !ImGui::GetIO().Fonts) return fonts;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas->Locked) {
        QH_LOG_WARN("UI", "Fonts cannot be loaded inside a frame.");
        return fonts;
    }
    // A size that is not finite would pass the clamp and reach the atlas.
    const float size = std::isfinite(size_pixels) ? std::clamp(size_pixels, 12.0f, 24.0f) : kDefaultFontSize;

    fonts.regular = add_first_existing_font(atlas, candidates.regular, size);
    if (fonts.regular) merge_japanese_glyphs(atlas, candidates.japanese, size);
    fonts.bold = add_first_existing_font(atlas, candidates.bold, size);
    if (fonts.bold) {
        std::vector<std::string> japanese = candidates.japanese_bold;
        japanese.insert(japanese.end(), candidates.japanese.begin(), candidates.japanese.end());
        merge_japanese_glyphs(atlas, japanese, size);
    }
    fonts.mono = add_first_existing_font(atlas, candidates.mono, std::max(12.0f, size - 1.0f));
    if (!fonts.regular) fonts.regular = atlas->AddFontDefault();
    if (!fonts.bold) fonts.bold = fonts.regular;
    if (!fonts.mono) fonts.mono = fonts.regular;
    ImGui::GetIO().FontDefault = fonts.regular;
    return fonts;
}

}  // namespace qh::ui
