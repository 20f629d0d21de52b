#pragma once
// Radiance RGBE environment images with new-style run-length encoded or flat
// scanlines, in the -Y/+Y and +X/-X orientations.

#include "io/image/hdri_image.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qh::io {

bool decode_radiance_hdri(const uint8_t* data, size_t size, HdriImage& image, std::string* error = nullptr);

}  // namespace qh::io
