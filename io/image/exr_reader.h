#pragma once
// OpenEXR environment images: single-part scanline files without compression or
// with ZIPS or ZIP blocks; R, G, B, A and luminance Y channels in half, float or
// uint; every other channel is skipped. A file with none of those channels (such as a
// multilayer render, whose channels are named "ViewLayer.Combined.R" and so on) is
// refused with the names of a few of its channels.

#include "io/image/hdri_image.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qh::io {

bool decode_exr_hdri(const uint8_t* data, size_t size, HdriImage& image, std::string* error = nullptr);

}  // namespace qh::io
