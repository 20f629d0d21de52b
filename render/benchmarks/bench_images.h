#pragma once
// Pictures of what a renderer benchmark drew: an RGBA16F target through the default
// view transform, written as a PNG into $QH_BENCH_IMAGE_DIR when it is set (nothing
// otherwise), so a run can be looked at as well as timed.

#include <glm/vec3.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "io/half_float.h"
#include "io/png_writer.h"
#include "render/view_transform.h"

namespace qh::render::bench_support {

inline void write_bench_png(const std::string& name, const std::vector<uint16_t>& halves, uint32_t width,
                            uint32_t height) {
    const char* dir = std::getenv("QH_BENCH_IMAGE_DIR");
    if (!dir) return;
    std::vector<uint8_t> rgba(halves.size());
    for (size_t i = 0; i < halves.size() / 4; ++i) {
        const glm::vec3 hdr(io::half_to_float(halves[i * 4]), io::half_to_float(halves[i * 4 + 1]),
                            io::half_to_float(halves[i * 4 + 2]));
        const glm::vec3 c = apply_view_transform(hdr, ColorPassParams{});
        for (int k = 0; k < 3; ++k) rgba[i * 4 + k] = display_byte(c[k]);
        rgba[i * 4 + 3] = 255;
    }
    io::write_png_rgba8(std::filesystem::path(dir) / name, width, height, rgba.data());
}

}  // namespace qh::render::bench_support
