#pragma once
// Checks of a liquid frame drawn from the fixture of liquid_render_fixture.h: what
// the renderer promises wherever it draws water (colour changed only inside the
// part's box, no NaN or infinity, AOV alpha exactly 1 where water was drawn and 0
// elsewhere), and a PNG of the colour target to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "io/codec/half_float.h"
#include "io/image/png_writer.h"
#include "render/tests/liquid_render_fixture.h"

namespace qh::render::testing_support {

inline bool half_is_finite(uint16_t h) { return (h & 0x7C00u) != 0x7C00u; }

struct FrameStats {
    int changed = 0;      // colour pixels whose bits changed
    int aov_drawn = 0;    // AOV alpha exactly 1
};

// The checks every drawn water frame passes; `box` bounds what may change.
inline FrameStats check_water_frame(const LiquidFrame& frame, const PixelBox& box, uint32_t size,
                                    bool aov_follows_color = true) {
    FrameStats stats;
    int outside = 0, broken = 0, bad_alpha = 0, aov_outside = 0, changed_without_aov = 0;
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            const size_t i = (size_t(y) * size + x) * 4;
            bool changed = false;
            for (int c = 0; c < 4; ++c) {
                changed |= frame.color[i + c] != frame.before[i + c];
                if (!half_is_finite(frame.color[i + c])) ++broken;
            }
            const float alpha = io::half_to_float(frame.aov[i + 3]);
            if (alpha != 0.0f && alpha != 1.0f) ++bad_alpha;
            const bool drawn = alpha == 1.0f;
            if (changed) ++stats.changed;
            if (drawn) ++stats.aov_drawn;
            if (changed && !box.contains(int(x), int(y))) ++outside;
            if (drawn && !box.contains(int(x), int(y))) ++aov_outside;
            if (aov_follows_color && changed && !drawn) ++changed_without_aov;
        }
    }
    EXPECT_EQ(outside, 0) << "colour changed outside box x " << box.x0 << ".." << box.x1 << ", y " << box.y0
                          << ".." << box.y1;
    EXPECT_EQ(broken, 0) << "NaN or infinite colour values";
    EXPECT_EQ(bad_alpha, 0) << "AOV alpha other than 0 and 1";
    EXPECT_EQ(aov_outside, 0) << "AOV drawn outside the box";
    EXPECT_EQ(changed_without_aov, 0) << "colour changed where the AOV shows no water";
    return stats;
}

// The colour target through a plain display curve, as a PNG in $QH_TEST_PNG_DIR.
inline void write_frame_png(const std::vector<uint16_t>& rgba16f, uint32_t width, uint32_t height,
                            const std::string& name) {
    const char* dir = std::getenv("QH_TEST_PNG_DIR");
    if (!dir || !*dir) return;
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (size_t i = 0; i < bytes.size(); ++i) {
        float v = io::half_to_float(rgba16f[i]);
        if ((i & 3) == 3) v = 1.0f;
        v = std::isfinite(v) ? std::clamp(v / (1.0f + v) * 1.6f, 0.0f, 1.0f) : 1.0f;
        bytes[i] = uint8_t(std::lround(std::pow(v, 1.0f / 2.2f) * 255.0f));
    }
    EXPECT_TRUE(io::write_png_rgba8(std::filesystem::path(dir) / name, width, height, bytes.data()));
}

}  // namespace qh::render::testing_support
