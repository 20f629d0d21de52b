/*
 * Tests make_procedural_hdri against a numpy reimplementation of the sky formulas, and checks its
 * size limits, preset names and relations between presets. The script writes five 64 x 32 float32
 * RGBA images back to back. The test reads them as floats and compares them value by value within
 * 1e-4. In the reference, presets 4 and up reuse preset 0's parameters, and only preset 0 adds the
 * softbox term.
 */
#include "io/image/procedural_sky.h"

#include "io/tests/codec_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace qh::io {
namespace {

// The sky formulas evaluated independently with numpy in float32, for presets
// 0..3 and 7 at 64 x 32 pixels; written as raw float32 RGBA, preset by preset.
const char* kNumpySky = R"(
import sys
import numpy as np
f = np.float32
P = [
 ((0.08,0.11,0.16),(0.18,0.21,0.26),(0.03,0.035,0.045),(0.65,0.55,0.52),(6,5.1,4.1),26,(-0.72,-0.45,0.52),(2.4,3.2,4.8),18),
 ((0.45,0.58,0.78),(0.76,0.8,0.84),(0.16,0.15,0.14),(0.4,0.35,0.85),(4.2,4.1,3.8),14,(-0.6,0.5,0.25),(0.65,0.75,0.9),6),
 ((0.06,0.11,0.24),(0.95,0.44,0.18),(0.05,0.04,0.04),(0.88,0.42,0.18),(11,5.2,1.9),56,(-0.7,-0.4,0.4),(0.45,0.58,1.05),8),
 ((0.015,0.024,0.055),(0.04,0.06,0.105),(0.01,0.012,0.018),(-0.45,0.65,0.6),(1.8,2.3,3.4),64,(0.6,-0.5,0.15),(0.28,0.34,0.52),10),
]
W, H = 64, 32
out = []
for preset in (0, 1, 2, 3, 7):
    z, hz, gr, kd, kc, ke, fd, fc, fe = [np.array(v, dtype=f) for v in P[preset if preset < 4 else 0]]
    kd = kd / np.sqrt(np.sum(kd * kd, dtype=f)); fd = fd / np.sqrt(np.sum(fd * fd, dtype=f))
    i = np.arange(H, dtype=f)[:, None]; j = np.arange(W, dtype=f)[None, :]
    theta = (i + f(0.5)) / f(H) * f(np.pi)
    phi = ((j + f(0.5)) / f(W) - f(0.5)) * f(2) * f(np.pi)
    s, c = np.sin(theta), np.cos(theta)
    d = np.stack(np.broadcast_arrays(np.cos(phi) * s, np.sin(phi) * s, c), axis=-1).astype(f)
    cc = np.broadcast_to(c, (H, W))[..., None]
    a = np.power(np.clip(cc, f(0), f(1)), f(0.62))
    sky = z * a + hz * (f(1) - a)
    g = np.clip(f(-3) * cc, f(0), f(1))
    ground = hz * f(0.65) * (f(1) - g) + gr * g
    col = np.where(cc >= 0, sky, ground)
    key = np.power(np.maximum(f(0), np.sum(d * kd, axis=-1, dtype=f)), ke)[..., None]
    fill = np.power(np.maximum(f(0), np.sum(d * fd, axis=-1, dtype=f)), fe)[..., None]
    col = col + kc * key + fc * fill
    if preset == 0:
        e = np.exp(-((cc - f(0.88)) * f(5)) ** 2) * np.exp(-(d[..., 0:1] * f(2.2)) ** 2)
        col = col + np.array([1.8, 1.85, 2.0], dtype=f) * e
    rgba = np.concatenate([col, np.ones((H, W, 1), dtype=f)], axis=-1).astype(f)
    out.append(rgba)
np.concatenate(out).astype('<f4').tofile(sys.argv[1])
)";

TEST(ProceduralSky, MatchesIndependentNumpyReference) {
    // Skips when Python is absent. A missing numpy shows up instead as the script's nonzero exit
    // below.
    if (!testing::python_available()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    const auto dir = testing::make_temp_dir("sky");
    ASSERT_FALSE(dir.empty());
    // Exit 0 means the script ran to its end and wrote the file.
    ASSERT_EQ(testing::run_python(dir, kNumpySky, "'" + (dir / "sky.f32").string() + "'"), 0)
        << "numpy reference failed (python3-numpy missing?)";
    const testing::Bytes raw = testing::read_file(dir / "sky.f32");
    const size_t per_image = 64 * 32 * 4;
    // 5 images x 8192 floats x 4 bytes = 163840 bytes.
    ASSERT_EQ(raw.size(), 5 * per_image * 4);
    std::vector<float> reference(raw.size() / 4);
    // Copying the bytes into floats matches the '<f4' layout on a little-endian host.
    std::memcpy(reference.data(), raw.data(), raw.size());
    const int presets[] = {0, 1, 2, 3, 7};
    for (int p = 0; p < 5; ++p) {
        const HdriImage sky = make_procedural_hdri(64, 32, presets[p]);
        ASSERT_EQ(sky.pixels.size(), per_image);
        // Preset p's reference starts at p x per_image floats. The 1e-4 tolerance allows for small
        // float32 differences between the two implementations.
        for (size_t k = 0; k < per_image; ++k)
            ASSERT_NEAR(sky.pixels[k], reference[p * per_image + k], 1e-4) << "preset " << presets[p] << " value " << k;
    }
    // Reached only if every ASSERT passed, so a failing run leaves the folder behind.
    std::filesystem::remove_all(dir);
}

TEST(ProceduralSky, SizesNamesAndPresetRelations) {
    struct Case {
        uint32_t w, h, want_w, want_h;
    };
    // The cases show 0 x 0 raised to 16 x 8, 5000 x 5000 cut to 2048 x 1024, a height of 7 raised
    // to 8, and 256 x 128 kept.
    for (const Case& c : {Case{0, 0, 16, 8}, Case{5000, 5000, 2048, 1024}, Case{1000, 7, 1000, 8}, Case{256, 128, 256, 128}}) {
        const HdriImage sky = make_procedural_hdri(c.w, c.h, 1);
        EXPECT_EQ(sky.width, c.want_w);
        EXPECT_EQ(sky.height, c.want_h);
        EXPECT_EQ(sky.pixels.size(), size_t{c.want_w} * c.want_h * 4);
    }
    const char* names[] = {"Studio Warm Softbox", "Overcast Daylight", "Golden Dusk Horizon", "Night Moonlight"};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(make_procedural_hdri(32, 16, p).name, names[p]);
    // Presets outside 0 to 3 have no name but still render.
    EXPECT_EQ(make_procedural_hdri(32, 16, 7).name, "");
    EXPECT_EQ(make_procedural_hdri(32, 16, -1).name, "");

    // Preset 7 is preset 0 without the softbox panel: equal where the panel term
    // vanishes (far from the panel), never brighter anywhere.
    const HdriImage a = make_procedural_hdri(256, 128, 0);
    const HdriImage b = make_procedural_hdri(256, 128, 7);
    // Dropping the panel term can only lower a channel, so preset 7 is never brighter.
    for (size_t k = 0; k < a.pixels.size(); ++k) ASSERT_LE(b.pixels[k], a.pixels[k]);
    const size_t bottom = (size_t{127} * 256 + 10) * 4;
    // Pixel 10 of the bottom row lies far from the panel, so both presets agree exactly.
    EXPECT_EQ(a.pixels[bottom], b.pixels[bottom]);
    // Alpha, every fourth float, is 1 everywhere.
    for (size_t k = 3; k < a.pixels.size(); k += 4) ASSERT_EQ(a.pixels[k], 1.0f);

    // The bottom row faces the ground: pure ground colour where both lights are
    // behind (preset 1's lights are both above the horizon).
    const HdriImage overcast = make_procedural_hdri(64, 32, 1);
    // Row 31 has theta = 31.5 / 32 x pi, with cos near -0.999. The ground blend clip(-3 cos)
    // therefore reaches 1, giving preset 1's ground colour (0.16, 0.15, 0.14) with both light
    // terms at zero.
    const float* px = overcast.pixels.data() + (size_t{31} * 64 + 5) * 4;
    EXPECT_FLOAT_EQ(px[0], 0.16f);
    EXPECT_FLOAT_EQ(px[1], 0.15f);
    EXPECT_FLOAT_EQ(px[2], 0.14f);
}

}  // namespace
}  // namespace qh::io
