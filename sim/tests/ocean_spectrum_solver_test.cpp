// The ocean's host-side rules: when an update rebuilds the initial spectrum, and the
// words of the parameter block.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sim/ocean_spectrum_solver.h"

namespace qh::sim {
namespace {

bool has_initial_spectrum(const std::vector<OceanPass>& steps) {
    return !steps.empty() && steps.front() == OceanPass::initial_spectrum;
}

TEST(OceanSteps, InitialSpectrumOnlyWhenTheSpectrumChanges) {
    struct Case {
        const char* name;
        bool dirty;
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
        const OceanParams last;
        OceanParams next;
        c.change(next);
        const std::vector<OceanPass> steps = ocean_update_steps(c.dirty, last, next);
        EXPECT_EQ(has_initial_spectrum(steps), c.initial_spectrum);
        const std::vector<OceanPass> tail = {OceanPass::time_evolution, OceanPass::fft_rows,
                                             OceanPass::fft_columns, OceanPass::images_to_general,
                                             OceanPass::assemble, OceanPass::images_to_read_only};
        EXPECT_EQ(std::vector<OceanPass>(steps.end() - 6, steps.end()), tail);
        EXPECT_EQ(steps.size(), c.initial_spectrum ? 7u : 6u);
    }
}

uint32_t word_at(const OceanBlock& block, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&block) + offset, 4);
    return word;
}

float float_at(const OceanBlock& block, size_t offset) {
    float value = 0.0f;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&block) + offset, 4);
    return value;
}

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
    for (uint32_t i = 0; i < kOceanSpectrumBuffers; ++i) addresses[i] = 0x1000u * (i + 1);
    const OceanBlock block = ocean_block_for(params, 3.5f, addresses);

    for (uint32_t i = 0; i < kOceanSpectrumBuffers; ++i) EXPECT_EQ(block.spectrum[i], 0x1000u * (i + 1));
    EXPECT_EQ(block.reserved, 0u);
    struct Word {
        size_t offset;
        uint32_t value;
    };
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

TEST(OceanBlock, DefaultsAndNonFiniteFields) {
    const OceanSpectrumSolver solver;
    EXPECT_TRUE(solver.spectrum_dirty);
    EXPECT_EQ(solver.block.grid_x, 256u);
    EXPECT_EQ(solver.block.fft_stages, 8u);
    EXPECT_EQ(solver.block.seed, 1337u);
    EXPECT_NEAR(solver.block.wind_angle, 0.436f, 5e-4f);
    EXPECT_FLOAT_EQ(solver.block.coefficient_b, 0.85f);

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

}  // namespace
}  // namespace qh::sim
