// The ocean's host-side rules: when an update rebuilds the initial spectrum, the
// words of the parameter block, and how the sea is split into the patch and the
// swell tile.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <limits>

#include "sim/ocean/ocean_spectrum_solver.h"

namespace qh::sim {
namespace {

// Reports whether a step list opens with the initial-spectrum pass; an empty list counts as no,
// and front() is never reached on it.
bool has_initial_spectrum(const std::vector<OceanPass>& steps) {
    return !steps.empty() && steps.front() == OceanPass::initial_spectrum;
}

// Each row starts from default params as both the previous and the next update, changes one thing
// in next, and checks whether the initial-spectrum pass is planned. Choppiness, sea level, foam
// and the two coefficients never trigger it, while wind, patch size, amplitude, seed and the dirty
// flag do. A wind-angle change of 0.00005 is expected to pass unnoticed but 0.01 is not, and a NaN
// wind speed, which compares unequal to anything, counts as a change.
TEST(OceanSteps, InitialSpectrumOnlyWhenTheSpectrumChanges) {
    struct Case {
        const char* name;
        bool dirty;
        // Edits the default-built next params in place; each row's captureless lambda converts to
        // this plain function pointer.
        void (*change)(OceanParams&);
        bool initial_spectrum;
    };
    const Case cases[] = {
        {"same params, new time", false, [](OceanParams&) {}, false},
        {"choppiness only", false, [](OceanParams& p) { p.choppiness = 2.5f; }, false},
        {"sea level only", false, [](OceanParams& p) { p.sea_level = -3.0f; }, false},
        {"foam and coefficients only", false,
         [](OceanParams& p) {
             p.foam_bias = 0.9f;
             p.coefficient_a = 3.0f;
             p.coefficient_b = 0.1f;
         },
         false},
        {"wind angle +0.00005 degrees", false, [](OceanParams& p) { p.wind_angle += 0.00005f; }, false},
        {"wind angle +0.01 degrees", false, [](OceanParams& p) { p.wind_angle += 0.01f; }, true},
        {"wind speed", false, [](OceanParams& p) { p.wind_speed = 12.0f; }, true},
        {"patch size", false, [](OceanParams& p) { p.patch_size = 40.0f; }, true},
        {"amplitude", false, [](OceanParams& p) { p.amplitude = 0.5f; }, true},
        {"seed", false, [](OceanParams& p) { p.seed = 7; }, true},
        {"NaN wind speed", false, [](OceanParams& p) { p.wind_speed = std::numeric_limits<float>::quiet_NaN(); }, true},
        {"dirty (after init, or destroy then init)", true, [](OceanParams&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both start as default params, so a row with an empty change compares equal values and
        // differs only in dirty.
        const OceanParams last;
        OceanParams next;
        c.change(next);
        const std::vector<OceanPass> steps = ocean_update_steps(c.dirty, last, next);
        EXPECT_EQ(has_initial_spectrum(steps), c.initial_spectrum);
        // The six passes every update ends with, in this order, whether or not the spectrum is
        // rebuilt.
        const std::vector<OceanPass> tail = {OceanPass::time_evolution, OceanPass::fft_rows,
                                             OceanPass::fft_columns, OceanPass::images_to_general,
                                             OceanPass::assemble, OceanPass::images_to_read_only};
        // Compares only the last six steps, which needs at least six; with the size check below, a
        // seven-step list must be the initial spectrum followed by this tail.
        EXPECT_EQ(std::vector<OceanPass>(steps.end() - 6, steps.end()), tail);
        EXPECT_EQ(steps.size(), c.initial_spectrum ? 7u : 6u);
    }
}

// Copies the 4 bytes at a byte offset of the block, so the test checks the raw layout rather than
// named members; offset + 4 must stay within sizeof(OceanBlock).
uint32_t word_at(const OceanBlock& block, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&block) + offset, 4);
    return word;
}

// Same byte copy as word_at, read as a float; memcpy keeps the reinterpretation defined where a
// pointer cast would not be.
float float_at(const OceanBlock& block, size_t offset) {
    float value = 0.0f;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&block) + offset, 4);
    return value;
}

// Gives every param a distinct value, builds the block for time 3.5, and reads each 4-byte word by
// offset. The wind angle goes in as 90 and comes out at offset 88 as 1.5707963, so the block
// stores radians; coefficient_b sits at 112, ahead of coefficient_a at 116.
TEST(OceanBlock, WordsFollowTheBlockTable) {
    OceanParams params;
    params.patch_size = 33.0f;
    params.wind_speed = 4.0f;
    params.wind_angle = 90.0f;
    params.choppiness = 0.5f;
    params.amplitude = 2.0f;
    params.foam_bias = 0.4f;
    params.coefficient_a = 0.25f;
    params.coefficient_b = 0.75f;
    params.sea_level = -2.0f;
    params.seed = 99;
    std::array<uint64_t, kOceanSpectrumBuffers> addresses{};
    // Addresses 0x1000, 0x2000 and so on, so a swapped or dropped buffer address shows up as a
    // wrong multiple.
    for (uint32_t i = 0; i < kOceanSpectrumBuffers; ++i) addresses[i] = 0x1000u * (i + 1);
    const OceanBlock block = ocean_block_for(params, 3.5f, addresses);

    for (uint32_t i = 0; i < kOceanSpectrumBuffers; ++i) EXPECT_EQ(block.spectrum[i], 0x1000u * (i + 1));
    EXPECT_EQ(block.reserved, 0u);
    struct Word {
        size_t offset;
        uint32_t value;
    };
    // Integer words: 256 at offsets 64 and 68 and 8 at 72, the same values the defaults test reads
    // as grid_x and fft_stages, then the seed 99 at 76 and zeros at 120 and 124.
    for (const Word& w : {Word{64, 256}, Word{68, 256}, Word{72, 8}, Word{76, 99}, Word{120, 0}, Word{124, 0}}) {
        EXPECT_EQ(word_at(block, w.offset), w.value) << "offset " << w.offset;
    }
    struct Value {
        size_t offset;
        float value;
    };
    for (const Value& v : {Value{80, 33.0f}, Value{84, 4.0f}, Value{88, 1.5707963f}, Value{92, 0.5f}, Value{96, 2.0f},
                           Value{100, 3.5f}, Value{104, 0.4f}, Value{108, -2.0f}, Value{112, 0.75f},
                           Value{116, 0.25f}}) {
        EXPECT_FLOAT_EQ(float_at(block, v.offset), v.value) << "offset " << v.offset;
    }
}

// A default solver starts with spectrum_dirty set, so its first update plans the initial spectrum,
// as the dirty row of the steps table expects.
TEST(OceanBlock, DefaultsAndNonFiniteFields) {
    const OceanSpectrumSolver solver;
    EXPECT_TRUE(solver.spectrum_dirty);
    EXPECT_EQ(solver.block.grid_x, 256u);
    EXPECT_EQ(solver.block.fft_stages, 8u);
    EXPECT_EQ(solver.block.seed, 1337u);
    EXPECT_NEAR(solver.block.wind_angle, 0.436f, 5e-4f);
    EXPECT_FLOAT_EQ(solver.block.coefficient_b, 0.85f);

    // Non-finite wind speed, choppiness and sea level are each replaced by the default params'
    // value rather than reaching the block, and a NaN time becomes 0.
    OceanParams broken;
    broken.wind_speed = std::numeric_limits<float>::quiet_NaN();
    broken.choppiness = std::numeric_limits<float>::infinity();
    broken.sea_level = -std::numeric_limits<float>::infinity();
    const OceanBlock block = ocean_block_for(broken, std::numeric_limits<float>::quiet_NaN(), {});
    EXPECT_EQ(block.wind_speed, OceanParams{}.wind_speed);
    EXPECT_EQ(block.choppiness, OceanParams{}.choppiness);
    EXPECT_EQ(block.sea_level, OceanParams{}.sea_level);
    EXPECT_EQ(block.time, 0.0f);
}

// The swell tile follows the wind (32 L, L = U^2 / g), never below four patches nor
// above 4 km, and takes as many rings of the patch's modes as it resolves; the two
// blocks meet at one band edge, half way between two rings of the patch's modes.
TEST(OceanTiles, SwellTileFollowsTheWindAndSharesTheBandEdge) {
    // One row per wind speed and patch size: the expected swell tile size in metres and the number
    // of patch rings it takes.
    struct Case {
        float wind, patch;
        float swell_size;  // expected, m
        uint32_t rings;
    };
    // Worked row: at 9.5 m/s, L = 9.5^2 / 9.81 = 9.2 m and 32 L = 294.4 m, above four 20 m patches
    // (80 m). The ring step is 2π/20 = 0.314 rad/m and the tile resolves up to 0.5π·256/294.4/√2 =
    // 0.966, so (r + 0.5)·0.314 ≤ 0.966 allows r = 2. The calm and large-patch rows would fit more
    // than 3 rings by this bound yet expect 3.
    const Case cases[] = {
        {2.0f, 20.0f, 80.0f, 3},       // calm: 32 L = 13 m, four patches win
        {9.5f, 20.0f, 294.4f, 2},      // the default wind
        {11.5f, 20.0f, 431.4f, 1},     // the ocean demo scenes
        {20.0f, 20.0f, 1304.8f, 0},
        {60.0f, 20.0f, 4000.0f, 0},    // capped
        {9.5f, 200.0f, 800.0f, 3},     // a large patch: four patches
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("wind " + std::to_string(c.wind) + " patch " + std::to_string(c.patch));
        OceanParams params;
        params.wind_speed = c.wind;
        params.patch_size = c.patch;
        const OceanSwellTile tile = ocean_swell_tile(params);
        // Sizes must match to 0.2 percent, e.g. within 0.59 m of 294.4 m.
        EXPECT_NEAR(tile.patch_size, c.swell_size, 0.002f * c.swell_size);
        EXPECT_EQ(tile.patch_rings, c.rings);
        // Wavenumber spacing between rings of the patch's modes; the band edge sits half a step
        // past the last ring taken, e.g. 2.5 × 0.314 = 0.785 for two rings and 0.5 × 0.314 for
        // none.
        const float patch_step = 2.0f * 3.14159265f / c.patch;
        EXPECT_NEAR(tile.band_edge, (float(c.rings) + 0.5f) * patch_step, 1e-5f);
        // A swell tile given rings resolves them with at least 4 texels per wavelength.
        if (c.rings > 0) EXPECT_LE(tile.band_edge * std::sqrt(2.0f), 0.5f * 3.14159265f * 256.0f / tile.patch_size + 1e-5f);

        // Builds both blocks at time 2 with default address arrays. The patch's band_low equals
        // the swell's band_high, so the spectrum is split at one wavenumber, and the other two
        // bounds are 0; the swell keeps the patch's wind speed but gets its own seed.
        const OceanTileBlocks blocks = ocean_tile_blocks(params, 2.0f, {}, {});
        EXPECT_EQ(blocks.patch.patch_size, c.patch);
        EXPECT_EQ(blocks.swell.patch_size, tile.patch_size);
        EXPECT_EQ(blocks.patch.band_low, blocks.swell.band_high);
        EXPECT_EQ(blocks.patch.band_high, 0.0f);
        EXPECT_EQ(blocks.swell.band_low, 0.0f);
        EXPECT_NE(blocks.swell.seed, blocks.patch.seed);
        EXPECT_EQ(blocks.swell.time, 2.0f);
        EXPECT_EQ(blocks.swell.wind_speed, blocks.patch.wind_speed);
    }
    // Non-finite wind speed and patch size give the same swell tile size as default params.
    OceanParams broken;
    broken.wind_speed = std::numeric_limits<float>::quiet_NaN();
    broken.patch_size = std::numeric_limits<float>::infinity();
    EXPECT_EQ(ocean_swell_tile(broken).patch_size, ocean_swell_tile(OceanParams{}).patch_size);
}

// The spectrum's integral, as significant wave heights 4 sqrt(variance): 1.30 m at
// the default 9.5 m/s, 3.24 m at 15 and 5.76 m at 20 (amplitude 1.15).
TEST(OceanTiles, SpectrumVarianceIsThePhillipsIntegral) {
    // Each pair is a wind speed and the significant wave height 4√variance it should give; at 9.5
    // m/s, 1.30 m means a variance of (1.30/4)^2 = 0.106 m^2, checked to within 1 cm of height.
    for (const auto& [wind, height] : {std::pair{9.5f, 1.30}, std::pair{15.0f, 3.24}, std::pair{20.0f, 5.76}}) {
        OceanParams params;
        params.wind_speed = wind;
        EXPECT_NEAR(4.0 * std::sqrt(ocean_spectrum_variance(params)), height, 0.01) << "wind " << wind;
    }
    // A negative amplitude gives exactly zero variance, not a negative or NaN one.
    OceanParams none;
    none.amplitude = -1.0f;
    EXPECT_EQ(ocean_spectrum_variance(none), 0.0);
}

}  // namespace
}  // namespace qh::sim
