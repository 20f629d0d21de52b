#pragma once
// What the render benchmarks share: one Vulkan context for the whole benchmark
// program (without validation, so the timings are the driver's), and PNGs of HDR
// images through the default view transform, written when QH_BENCH_IMAGE_DIR names
// a folder, so a benchmark's scene can be looked at.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <glm/vec3.hpp>

#include "io/codec/half_float.h"
#include "io/image/png_writer.h"
#include "render/view_transform.h"
#include "rhi/vk_context.h"

namespace qh::render::bench_support {

// Null when no device can be started.
inline rhi::VkContext* bench_context() {
    static rhi::VkContext* ctx = [] {
        auto* c = new rhi::VkContext;
        rhi::VkContextDesc desc;
        desc.app_name = "QuellhavenBench";
        if (c->init(desc) != 0) {
            delete c;
            return static_cast<rhi::VkContext*>(nullptr);
        }
        return c;
    }();
    return ctx;
}

// RGBA16F texels (rows top first) as an opaque PNG named `name` in QH_BENCH_IMAGE_DIR;
// nothing when the variable is unset.
inline void write_hdr_png(const char* name, const std::vector<uint16_t>& halves, uint32_t width, uint32_t height) {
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
