#pragma once
// OpenEXR writer: a single-part, uncompressed scanline file with the channels
// A, B, G, R stored as half floats.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qh::io {

// pixels: width x height pixels of four floats R, G, B, A, rows top to bottom
// without padding. Sides of 1 to 16384 pixels and at most 64M pixels in all are
// accepted. Infinity and NaN are written as 0, finite values are clamped to the
// half range. Creates the missing parent folders. On failure returns false and,
// when error is not null, stores one English message; a partly written file stays
// on disk.
bool write_exr_rgba_half(const std::filesystem::path& path, uint32_t width, uint32_t height, const float* pixels,
                         std::string* error = nullptr);

}  // namespace qh::io
