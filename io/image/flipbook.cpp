#include "io/image/flipbook.h"
#include "io/error_out.h"

#include <cstring>
#include <string_view>
#include <system_error>

#include "io/file_replace.h"
#include "io/codec/json_escape.h"
#include "io/image/png_writer.h"

namespace qh::io {
namespace {

constexpr uint64_t kMaxSheetSide = 16384;
constexpr uint64_t kMaxSheetPixels = 0x4000000;  // 64M pixels

bool frame_holds_pixels(const FlipbookFrame& frame) {
    // Dividing the buffer size keeps the check free of overflow for any width and
    // height.
    return frame.pixels.size() / 4 >= uint64_t{frame.width} * frame.height;
}

// Length of the well-formed UTF-8 sequence starting at text[at], or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF or a cut-off sequence).
size_t utf8_sequence_length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80;  // range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

// A JSON string for any bytes: quote, backslash and control characters are
// escaped, and bytes that are not UTF-8 become U+FFFD, since a JSON text must be
// UTF-8 to parse at all.
void append_json_string(std::string& out, const std::string& text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            const size_t length = utf8_sequence_length(text, i);
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        append_json_escaped_byte(out, text[i]);
        ++i;
    }
    out += '"';
}

const std::vector<FlipbookFrame>* pass_frames(const VfxFlipbookPasses& passes, size_t index) {
    const std::vector<FlipbookFrame>* all[6] = {&passes.beauty, &passes.six_way_pos, &passes.six_way_neg,
                                                &passes.normal, &passes.motion,      &passes.emissive};
    return all[index];
}

}  // namespace

bool write_flipbook_sheet(const std::filesystem::path& path, const std::vector<FlipbookFrame>& frames, uint32_t cols,
                          uint32_t rows, std::string* error) {
    if (frames.empty() || cols == 0 || rows == 0) {
        return fail(error, "Flipbook requires non-empty frames and positive grid dims.");
    }
    const uint32_t width = frames[0].width;
    const uint32_t height = frames[0].height;
    if (width == 0 || height == 0 || !frame_holds_pixels(frames[0])) {
        return fail(error, "Flipbook frame 0 has invalid dimensions.");
    }
    // Each side is the product of two 32-bit values, so it fits 64 bits; the area
    // is only formed once both sides are known to be small.
    const uint64_t sheet_width = uint64_t{cols} * width;
    const uint64_t sheet_height = uint64_t{rows} * height;
    if (sheet_width > kMaxSheetSide || sheet_height > kMaxSheetSide || sheet_width * sheet_height > kMaxSheetPixels) {
        return fail(error, "Flipbook sprite sheet exceeds 16384x16384 or 64M pixel safety limit.");
    }

    const uint64_t cells = uint64_t{cols} * rows;
    const uint64_t placed = frames.size() < cells ? frames.size() : cells;
    // Checked before the sheet is allocated, so a bad frame costs nothing.
    for (uint64_t k = 0; k < placed; ++k) {
        const FlipbookFrame& frame = frames[k];
        if (frame.width != width || frame.height != height || !frame_holds_pixels(frame)) {
            return fail(error, "Flipbook frame dimensions or buffer size mismatch at frame " + std::to_string(k));
        }
    }

    std::vector<uint8_t> sheet(sheet_width * sheet_height * 4, 0);
    const uint64_t frame_row_bytes = uint64_t{width} * 4;
    const uint64_t sheet_row_bytes = sheet_width * 4;
    for (uint64_t k = 0; k < placed; ++k) {
        const uint64_t cell_x = (k % cols) * width;
        const uint64_t cell_y = (k / cols) * height;
        const uint8_t* src = frames[k].pixels.data();
        for (uint32_t row = 0; row < height; ++row) {
            std::memcpy(sheet.data() + (cell_y + row) * sheet_row_bytes + cell_x * 4, src + row * frame_row_bytes,
                        frame_row_bytes);
        }
    }
    // Compressed: a sheet is mostly empty cells and clear background, and stored
    // rows made packs of tens of megabytes.
    return write_png_rgba8(path, static_cast<uint32_t>(sheet_width), static_cast<uint32_t>(sheet_height),
                           sheet.data(), error, PngCompression::deflate);
}

std::string vfx_flipbook_manifest(const std::string& base_name, uint32_t frame_width, uint32_t frame_height,
                                  uint64_t frame_count, uint32_t cols, uint32_t rows,
                                  const std::vector<std::string>& sheet_names) {
    std::string out = "{\n";
    out += "  \"format\": \"Quellhaven_VFX_6Way_Flipbook_v1\",\n";
    out += "  \"base_name\": ";
    append_json_string(out, base_name);
    out += ",\n";
    out += "  \"frame_width\": " + std::to_string(frame_width) + ",\n";
    out += "  \"frame_height\": " + std::to_string(frame_height) + ",\n";
    out += "  \"frame_count\": " + std::to_string(frame_count) + ",\n";
    out += "  \"cols\": " + std::to_string(cols) + ",\n";
    out += "  \"rows\": " + std::to_string(rows) + ",\n";
    out += "  \"passes\": [\n";
    for (size_t i = 0; i < sheet_names.size(); ++i) {
        out += "    ";
        append_json_string(out, sheet_names[i]);
        if (i + 1 < sheet_names.size()) out += ',';
        out += '\n';
    }
    out += "  ]\n";
    out += "}\n";
    return out;
}

bool write_vfx_flipbook_pack(const std::filesystem::path& output_folder, const std::string& base_name,
                             const VfxFlipbookPasses& passes, uint32_t cols, uint32_t rows, std::string* error) {
    if (base_name.empty()) return fail(error, "VFX flipbook pack base name cannot be empty.");
    std::error_code ec;
    std::filesystem::create_directories(output_folder, ec);
    if (ec) return fail(error, "Failed to create VFX flipbook output directory: " + output_folder.string());

    std::vector<std::string> written;
    const std::vector<FlipbookFrame>* first = nullptr;
    for (size_t i = 0; i < kVfxFlipbookPassNames.size(); ++i) {
        const std::vector<FlipbookFrame>& frames = *pass_frames(passes, i);
        if (frames.empty()) continue;
        const std::string file_name = base_name + "_" + kVfxFlipbookPassNames[i] + ".png";
        if (!write_flipbook_sheet(output_folder / std::filesystem::path(file_name), frames, cols, rows, error)) {
            return false;
        }
        if (!first) first = &frames;
        written.push_back(file_name);
    }
    if (!first) return fail(error, "VFX flipbook pack has no frames to export.");

    const std::string manifest = vfx_flipbook_manifest(base_name, (*first)[0].width, (*first)[0].height,
                                                       first->size(), cols, rows, written);
    return replace_file_or_report(output_folder / std::filesystem::path(base_name + "_manifest.json"), manifest, error,
                                  "Failed writing VFX flipbook manifest JSON.",
                                  "Stream write error while writing VFX flipbook manifest JSON.");
}

}  // namespace qh::io
