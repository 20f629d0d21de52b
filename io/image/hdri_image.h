#pragma once
// A high-dynamic-range environment panorama, loaded from a file or built as a
// procedural sky, ready for upload as the scene's environment light.

#include <cstdint>
#include <string>
#include <vector>

namespace qh {

struct HdriImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<float> pixels;  // width x height x RGBA, rows top to bottom, left to right
    std::string name;           // file name with extension, preset name, or empty
};

namespace io {

// Largest side either reader accepts.
constexpr uint32_t kHdriMaxSide = 16384;

// Caps what a file can make a reader allocate: up to 64M pixels (1 GiB of floats)
// always, beyond that only while the file holds at least one byte per 1024 pixels.
// Real files, even compressed constant skies, stay far below that ratio; a tiny
// hostile header asking for 16384 x 16384 does not.
inline bool hdri_pixels_within_budget(uint64_t pixels, uint64_t file_size) {
    return pixels <= (uint64_t{1} << 26) || pixels / 1024 <= file_size;
}

}  // namespace io
}  // namespace qh
