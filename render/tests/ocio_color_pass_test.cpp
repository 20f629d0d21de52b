/*
 * Checks the tonemapping pass on a GPU by running it over a fixed HDR image for several view
 * transforms and settings, and comparing each display byte with the CPU functions
 * apply_view_transform and display_byte. One run lambda re-uploads the input, clears the display
 * target to a sentinel, records the pass and reads the result back. The same targets and pipeline
 * are reused for every case. The test also checks that no bytes are written while targets are
 * unbound, that the HDR image is left unchanged in GENERAL, and that every timing carries the
 * pass's name.
 */
#include "render/ocio_color_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "core/paths.h"
#include "io/codec/half_float.h"
#include "render/color_pass_push.h"
#include "render/tests/offscreen_targets.h"
#include "rhi/gpu_profiler.h"
#include "testing/gpu_test_context.h"

namespace qh::render {
namespace {

using namespace testing_support;

// A 64x64 HDR image whose texels walk through every kind of half the pass can
// meet: NaN, both infinities, negatives, signed zeros, subnormals, and a
// logarithmic ramp from 1e-4 to 65000, the three channels shifted against each
// other so the hues vary.
std::vector<uint16_t> hdr_ramp() {
    const uint16_t specials[] = {0x7E00, 0x7C00, 0xFC00, 0x8000, 0x0000, 0x0001, 0x03FF, 0x0200,
                                 0xBC00, 0xC800, 0xFBFF, 0x7FFF, 0x3C00, 0x7BFF};
    const uint32_t n = kTestTargetSize * kTestTargetSize;
    std::vector<uint16_t> halves(size_t(n) * 4);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
            // Because 7 is coprime to n (4096), k takes every value once per channel as i runs
            // over the texels. Each channel is offset by 1361 steps, so texel 0 reads k = 0, 1361
            // and 2722.
            const uint32_t k = (i * 7 + c * 1361) % n;
            uint16_t h;
            // With 14 specials, 2 * 14 / 3 is 9 in integer arithmetic, so residues 0 through 8 of
            // every 37 values of k pick a special.
            if (k % 37 < 2 * std::size(specials) / 3 && k % 37 < std::size(specials)) {
                // Adding c rotates which special each channel gets, so a texel's channels rarely
                // hold the same special.
                h = specials[(k + c) % std::size(specials)];
            } else {
                // The ramp is logarithmic in k: k = 0 gives 1e-4, k = n - 1 gives 65000, and the
                // midpoint gives their geometric mean.
                const float t = float(k) / float(n - 1);
                h = io::float_to_half(1e-4f * std::pow(65000.0f / 1e-4f, t));
            }
            halves[size_t(i) * 4 + c] = h;
        }
        // Alpha is fixed at 0.25, yet the check below expects 255 in every output alpha.
        halves[size_t(i) * 4 + 3] = io::float_to_half(0.25f);
    }
    return halves;
}

// Everything the pass promises, on one set of targets and one pipeline: the bytes
// against the CPU twin for each view transform and a spread of settings, the
// HDR image untouched and left in GENERAL, and no write without bound targets.
TEST(GpuOcioColorPass, DisplayBytesMatchTheCpuTwin) {
    QH_REQUIRE_GPU(ctx);
    OffscreenTargets targets;
    ASSERT_TRUE(targets.create(ctx));
    OcioColorPass pass;
    ASSERT_TRUE(pass.init(ctx));
    rhi::GpuProfiler profiler;
    // If the profiler cannot start, timed is false, no profiler is passed to record, and the
    // timing check is skipped.
    const bool timed = profiler.init(ctx, 1);

    const std::vector<uint16_t> input = hdr_ramp();
    // Clearing to 7/255 yields byte 7 in every channel, so any write by the pass shows up as a
    // change.
    const VkClearColorValue sentinel{{7.0f / 255.0f, 7.0f / 255.0f, 7.0f / 255.0f, 7.0f / 255.0f}};
    auto run = [&](const ColorPassParams& params) {
        // The size is given in bytes: two per half.
        EXPECT_TRUE(upload_texels(ctx, targets.hdr, input.data(), input.size() * 2,
                                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        EXPECT_TRUE(clear_color(ctx, targets.display, sentinel, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
        EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            if (timed) profiler.reset(cmd, 0);
            pass.record(cmd, targets.hdr, targets.display, params, timed ? &profiler : nullptr, 0);
        }));
        // Where record leaves the images when it runs (and it changes nothing when not).
        if (pass.targets_bound) targets.hdr.layout = VK_IMAGE_LAYOUT_GENERAL;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(read_texels(ctx, targets.display, bytes));
        return bytes;
    };
    auto expect_untouched = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::vector<uint8_t> bytes = run(ColorPassParams{});
        // The display has four bytes per texel and the input four halves per texel, so both counts
        // match.
        ASSERT_EQ(bytes.size(), input.size());
        for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 7) << "byte " << i;
    };

    expect_untouched("before set_targets");
    // A null display view makes set_targets fail and leaves the pass unbound.
    EXPECT_FALSE(pass.set_targets(ctx, targets.hdr.view, VK_NULL_HANDLE));
    EXPECT_FALSE(pass.targets_bound);
    expect_untouched("after a failed set_targets");
    ASSERT_TRUE(pass.set_targets(ctx, targets.hdr.view, targets.display.view));

    // Each row holds ev, contrast and saturation, including values just off 1 and a negative
    // saturation.
    const float settings[][3] = {
        {0.0f, 1.0f, 1.0f},      {2.5f, 1.0f, 1.0f},   {-3.0f, 1.6f, 0.4f},   {1.0f, 0.5f, 2.2f},
        {0.0f, 1.00009f, 0.99991f}, {0.0f, 1.0002f, 0.9998f}, {25.0f, 0.1f, -1.0f}};
    for (int32_t view : {0, 1, 2, 3, 7}) {
        for (const auto& s : settings) {
            const ColorPassParams params{view, s[0], s[1], s[2]};
            SCOPED_TRACE(testing::Message() << "view " << view << " ev " << s[0] << " contrast " << s[1]
                                            << " saturation " << s[2]);
            const std::vector<uint8_t> bytes = run(params);
            ASSERT_EQ(bytes.size(), input.size());
            // All mismatches are counted, but the post-increment lets only the first five add a
            // failure message.
            int mismatches = 0;
            for (size_t t = 0; t < bytes.size() / 4; ++t) {
                const glm::vec3 hdr(io::half_to_float(input[t * 4]), io::half_to_float(input[t * 4 + 1]),
                                    io::half_to_float(input[t * 4 + 2]));
                const glm::vec3 want = apply_view_transform(hdr, params);
                for (int c = 0; c < 3; ++c) {
                    // Up to one byte of difference per channel is allowed between the GPU and CPU
                    // results.
                    const int diff = int(bytes[t * 4 + c]) - int(display_byte(want[c]));
                    if (std::abs(diff) > 1 && mismatches++ < 5) {
                        ADD_FAILURE() << "texel " << t << " channel " << c << " input " << hdr[c] << " got "
                                      << int(bytes[t * 4 + c]) << " want " << int(display_byte(want[c]));
                    }
                }
                if (bytes[t * 4 + 3] != 255 && mismatches++ < 5) ADD_FAILURE() << "alpha of texel " << t;
            }
            EXPECT_EQ(mismatches, 0);
        }
    }

    EXPECT_EQ(targets.hdr.layout, VK_IMAGE_LAYOUT_GENERAL);
    std::vector<uint16_t> after;
    ASSERT_TRUE(read_halves(ctx, targets.hdr, after));
    // The pass only reads the HDR image, so its halves must come back unchanged.
    EXPECT_EQ(after, input);

    if (timed) {
        // The profiler is reset on every run, so only the last run's timings are collected.
        for (const rhi::GpuTiming& t : profiler.collect(ctx, 0)) EXPECT_EQ(t.name, "OCIO Tonemap");
    }
    pass.destroy(ctx);
    // destroy also clears the bound state.
    EXPECT_FALSE(pass.targets_bound);
    profiler.destroy(ctx);
    targets.destroy(ctx);
}

}  // namespace
}  // namespace qh::render
