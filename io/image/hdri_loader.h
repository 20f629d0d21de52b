#pragma once
// Loading environment images from OpenEXR (.exr) and Radiance (.hdr, .pic) files.
// The whole file is read first; the decoders work on bytes and never touch the
// caller's image unless they succeed.

#include "io/image/hdri_image.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qh::io {

// Picks the reader by the lower-cased extension.
bool load_hdri(const std::filesystem::path& path, HdriImage& image, std::string* error = nullptr);

// Read, decode, and on success name the image after the file.
bool load_exr_hdri(const std::filesystem::path& path, HdriImage& image, std::string* error = nullptr);
bool load_radiance_hdri(const std::filesystem::path& path, HdriImage& image, std::string* error = nullptr);

// The whole file; an empty file is an error.
bool read_hdri_file_bytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                          std::string* error = nullptr);

}  // namespace qh::io
