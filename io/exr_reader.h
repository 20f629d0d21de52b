#pragma once
// OpenEXR environment images: single-part scanline files without compression or
// with ZIPS or ZIP blocks; R, G, B, A and luminance Y channels in half, float or
// uint; every other channel is skipped.

#include "io/hdri_image.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qh::io {

bool decode_exr_hdri(const uint8_t* data, size_t size, HdriImage& image, std::string* error = nullptr);

}  // namespace qh::io
