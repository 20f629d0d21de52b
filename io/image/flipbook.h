#pragma once
// Flipbook sprite sheets (equally sized frames tiled into one PNG) and the 6-way
// VFX flipbook pack: one sheet per render pass plus a JSON manifest.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qh::io {

struct FlipbookFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    // RGBA8, rows top to bottom; at least width x height x 4 bytes, extra bytes are
    // ignored.
    std::vector<uint8_t> pixels;
};

// The passes of a pack in their fixed order. An empty list leaves the pass out.
struct VfxFlipbookPasses {
    std::vector<FlipbookFrame> beauty;
    std::vector<FlipbookFrame> six_way_pos;
    std::vector<FlipbookFrame> six_way_neg;
    std::vector<FlipbookFrame> normal;
    std::vector<FlipbookFrame> motion;
    std::vector<FlipbookFrame> emissive;
};

// The pass names used in file names, in the fixed pass order.
inline constexpr std::array<const char*, 6> kVfxFlipbookPassNames = {"beauty", "6way_pos", "6way_neg",
                                                                     "normal", "motion",   "emissive"};

// Tiles frames row-major from the top-left cell of a cols x rows grid (frames past
// the grid are ignored, empty cells stay transparent black) and writes the sheet
// as a compressed PNG (PngCompression::deflate). Every placed frame must have frame 0's size. The sheet may be at most
// 16384 pixels on each side and 64M pixels in all.
bool write_flipbook_sheet(const std::filesystem::path& path, const std::vector<FlipbookFrame>& frames, uint32_t cols,
                          uint32_t rows, std::string* error = nullptr);

// Writes <base_name>_<pass>.png for every non-empty pass into output_folder
// (created when missing), then <base_name>_manifest.json listing the written
// sheets. The frame size and count in the manifest come from the first non-empty
// pass. A failing sheet ends the call; sheets already written stay on disk.
bool write_vfx_flipbook_pack(const std::filesystem::path& output_folder, const std::string& base_name,
                             const VfxFlipbookPasses& passes, uint32_t cols, uint32_t rows,
                             std::string* error = nullptr);

// The manifest text for the given values, exactly as the pack writes it. Strings
// are escaped for JSON, so any base name gives a valid document.
std::string vfx_flipbook_manifest(const std::string& base_name, uint32_t frame_width, uint32_t frame_height,
                                  uint64_t frame_count, uint32_t cols, uint32_t rows,
                                  const std::vector<std::string>& sheet_names);

}  // namespace qh::io
