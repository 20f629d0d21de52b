// The liquid multigrid's step lists: V-cycles (the gas shape with per-colour dense
// dispatches and the weight clear in the first cycle only) and the projection with
// its extrapolation layers.

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/liquid/liquid_gmg_pressure_solver.h"

namespace qh::sim {
namespace {

TEST(LiquidGmgSteps, ProjectionRoundsExtrapolationUpToEvenAndEndsInTheCallersChannel) {
    struct Case {
        uint32_t ping, iterations;
        size_t extrapolations;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{0, 3, 4}, Case{1, 3, 4}, Case{0, 4, 4}, Case{1, 1, 2}}) {
        const auto steps = liquid_projection_steps(c.ping, c.iterations);
        ASSERT_EQ(steps.size(), 1 + c.extrapolations) << c.iterations;
        EXPECT_FALSE(steps[0].extrapolate);
        uint32_t v = c.ping, m = 0;
        for (size_t i = 1; i < steps.size(); ++i) {
            EXPECT_TRUE(steps[i].extrapolate);
            EXPECT_EQ(steps[i].source_velocity, v);
            EXPECT_EQ(steps[i].destination_velocity, 1 - v);
            EXPECT_EQ(steps[i].source_mask, m);
            EXPECT_EQ(steps[i].destination_mask, 1 - m);
            v = 1 - v;
            m = 1 - m;
        }
        EXPECT_EQ(v, c.ping);
        EXPECT_EQ(m, 0u);
    }
}

TEST(LiquidGmgSteps, WeightsClearedInTheFirstCycleOnly) {
    const auto steps = gmg_vcycle_steps(3, glm::uvec3(16), GmgVariant::liquid);
    std::vector<bool> clears;
    for (const GmgStep& s : steps) {
        if (s.pass == GmgPass::clear_level0) clears.push_back(s.clear_weights);
    }
    EXPECT_EQ(clears, (std::vector<bool>{true, false, false}));
    for (const GmgStep& s : gmg_vcycle_steps(2, glm::uvec3(16), GmgVariant::gas)) EXPECT_FALSE(s.clear_weights);
    EXPECT_TRUE(gmg_vcycle_steps(0, glm::uvec3(16), GmgVariant::liquid).empty());
}

TEST(LiquidGmgSteps, DenseSmoothingCoversOneColourPerDispatch) {
    struct Case {
        uint32_t dims;
        uint32_t level;
        glm::uvec3 groups;
    };
    // Level edges for dims 16: 64, 32, 16, 8; for dims 5: 20, 10, 5, 3 (odd edges
    // round the colour's half up).
    for (const Case& c : {Case{16, 0, {8, 16, 16}}, Case{16, 1, {4, 8, 8}}, Case{16, 2, {2, 4, 4}},
                          Case{5, 1, {2, 3, 3}}, Case{5, 2, {1, 2, 2}}}) {
        size_t found = 0;
        for (const GmgStep& s : gmg_vcycle_steps(1, glm::uvec3(c.dims), GmgVariant::liquid, 0)) {
            if (s.pass != GmgPass::smooth_dense || s.level != c.level) continue;
            EXPECT_EQ(s.groups, c.groups) << "dims " << c.dims << " level " << c.level;
            ++found;
        }
        EXPECT_GT(found, 0u);
    }
    // Same shape as the gas cycle otherwise: step for step the same passes.
    const auto gas = gmg_vcycle_steps(2, glm::uvec3(4), GmgVariant::gas);
    const auto liquid = gmg_vcycle_steps(2, glm::uvec3(4), GmgVariant::liquid);
    ASSERT_EQ(gas.size(), liquid.size());
    for (size_t i = 0; i < gas.size(); ++i) {
        EXPECT_EQ(gas[i].pass, liquid[i].pass);
        EXPECT_EQ(gas[i].phase, liquid[i].phase);
        EXPECT_EQ(gas[i].level, liquid[i].level);
    }
}

}  // namespace
}  // namespace qh::sim
