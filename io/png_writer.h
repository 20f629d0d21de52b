#pragma once
// RGBA8 PNG writer: one IHDR, one IDAT holding stored (uncompressed) DEFLATE
// blocks, one IEND. No compression library is involved.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qh::io {

// pixels: width x height RGBA8 pixels, rows top to bottom without padding. Sides of
// 1 to 16384 pixels and at most 64M pixels in all are accepted.
// Creates the missing parent folders. On failure returns false and, when error is
// not null, stores one English message; a partly written file stays on disk.
bool write_png_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height, const void* pixels,
                     std::string* error = nullptr);

}  // namespace qh::io
