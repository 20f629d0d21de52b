#pragma once
// RGBA8 PNG writer: one IHDR, one IDAT, one IEND. The IDAT holds stored
// (uncompressed) DEFLATE blocks, or, when asked, the rows under PNG's "Up" filter
// compressed with the system's own DEFLATE (io/codec/deflate.h). No compression library
// is involved.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qh::io {

// How the pixel data is stored. `stored` costs no time and is the default;
// `deflate` suits large images that are mostly empty or smooth (flipbook sheets of
// a few megapixels shrink a hundredfold) at the cost of one compression pass.
enum class PngCompression { stored, deflate };

// pixels: width x height RGBA8 pixels, rows top to bottom without padding. Sides of
// 1 to 16384 pixels and at most 64M pixels in all are accepted.
// Creates the missing parent folders. On failure returns false and, when error is
// not null, stores one English message; a partly written file stays on disk.
bool write_png_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height, const void* pixels,
                     std::string* error = nullptr, PngCompression compression = PngCompression::stored);

}  // namespace qh::io
