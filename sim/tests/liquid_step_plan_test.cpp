// The liquid step's recording order as data: clamps, pings, seeds, scopes, the emit
// pass, slot counts and the preset guard.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sim/liquid/liquid_step_plan.h"

namespace qh::sim {
namespace {

// Counts the plan entries whose pass matches, so each test can check how many times a pass is
// recorded across all substeps.
size_t count_pass(const LiquidStepPlan& plan, LiquidPass pass) {
    size_t n = 0;
    for (const LiquidStepEntry& e : plan.entries) n += e.pass == pass ? 1 : 0;
    return n;
}

TEST(LiquidStepPlan, SlotCountsAndPresetGuard) {
    // The expected counts are pinned per capacity: 2048 maps to 3584, while 4096 and 512 come back
    // unchanged.
    EXPECT_EQ(liquid_slot_count(2048), 3584u);
    EXPECT_EQ(liquid_slot_count(4096), 4096u);
    EXPECT_EQ(liquid_slot_count(512), 512u);
    EXPECT_EQ(checked_liquid_preset(3), LiquidPreset::OceanWake);
    // Each out-of-range preset falls back to DamBreak, and stderr is captured per value so every
    // fallback must print its own WARN line.
    for (int32_t bad : {-1, 4, 1000}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(checked_liquid_preset(bad), LiquidPreset::DamBreak);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    }
}

TEST(LiquidStepPlan, ClampsDtSubstepsAndVcycles) {
    struct Case {
        float dt;
        uint32_t substeps, vcycles;
        float want_dt;
        uint32_t want_substeps, want_vcycles;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Worked clamps: dt 0.1 and infinity become 1/30; dt 0 and -1 become 1e-4; zero substeps and
    // zero V-cycles become 1; 12 V-cycles are cut to 8; dt 1/60 with 2 substeps and 1 V-cycle
    // passes through as is.
    for (const Case& c : {Case{0.1f, 2, 4, 1.0f / 30.0f, 2, 4}, Case{0.0f, 0, 0, 1e-4f, 1, 1},
                          Case{-1.0f, 3, 12, 1e-4f, 3, 8}, Case{inf, 1, 8, 1.0f / 30.0f, 1, 8},
                          Case{1.0f / 60.0f, 2, 1, 1.0f / 60.0f, 2, 1}}) {
        LiquidParams params;
        params.dt = c.dt;
        params.substeps = c.substeps;
        params.pressure_vcycles = c.vcycles;
        // An empty state, no emitters, no colliders and no mesh emitter, so only the clamps shape
        // the plan.
        const LiquidStepPlan plan = plan_liquid_step(params, {}, 0, 0, false);
        ASSERT_TRUE(plan.record);
        EXPECT_EQ(plan.dt, c.want_dt) << c.dt;
        EXPECT_EQ(plan.substeps, c.want_substeps);
        EXPECT_EQ(plan.vcycles, c.want_vcycles);
        // h is the clamped dt split evenly, for example 1/60 over 2 substeps gives 1/120.
        EXPECT_EQ(plan.h, plan.dt / float(plan.substeps));
        EXPECT_EQ(count_pass(plan, LiquidPass::pressure), plan.substeps);
    }
    // A NaN dt records nothing and leaves the pings as they were.
    LiquidParams nan_params;
    nan_params.dt = std::nanf("");
    // As the checks read it, the state is step 7 with velocity ping 1, level-set ping 1 and
    // particle ping 0.
    const LiquidStepPlan none = plan_liquid_step(nan_params, {7, 1, 1, 0}, 2, 2, true);
    EXPECT_FALSE(none.record);
    EXPECT_TRUE(none.entries.empty());
    EXPECT_EQ(none.velocity_ping, 1u);
    EXPECT_EQ(none.levelset_ping, 1u);
    EXPECT_EQ(none.particle_ping, 0u);
}

TEST(LiquidStepPlan, PingsSeedsScopesAndEmit) {
    LiquidParams params;
    params.substeps = 3;
    // Pings after a step: level set unchanged, velocity and particles flipped once per substep.
    for (uint32_t L : {0u, 1u}) {
        // The state is step 0, velocity ping 0, level-set ping L and particle ping 1.
        const LiquidStepPlan plan = plan_liquid_step(params, {0, 0, L, 1}, 0, 0, false);
        EXPECT_EQ(plan.levelset_ping, L);
        EXPECT_EQ(plan.velocity_ping, 1u);  // three flips from 0
        EXPECT_EQ(plan.particle_ping, 0u);  // three flips from 1
        uint32_t reinit = 0;
        for (const LiquidStepEntry& e : plan.entries) {
            // Advection writes the level set into the other buffer, and normalisation after P2G
            // reads it from there back into L.
            if (e.pass == LiquidPass::advect_grid) {
                EXPECT_EQ(e.levelset_destination, 1 - L);
            }
            if (e.pass == LiquidPass::p2g_normalize) {
                EXPECT_EQ(e.levelset_source, 1 - L);
                EXPECT_EQ(e.levelset_destination, L);
            }
            if (e.pass == LiquidPass::levelset_reinit) {
                // Reinit passes alternate their source starting from L, and the level set is back
                // in L after each substep's even count.
                EXPECT_EQ(e.levelset_source, (reinit % 4) % 2 == 0 ? L : 1 - L);
                EXPECT_EQ(e.levelset_destination, 1 - e.levelset_source);
                ++reinit;
            }
            if (e.pass == LiquidPass::nb_compact) {
                // Narrow-band compaction always writes particles into the buffer it did not read.
                EXPECT_EQ(e.particle_destination, 1 - e.particle_source);
            }
        }
        // Twelve reinit passes over three substeps, four per substep.
        EXPECT_EQ(reinit, 12u);
    }
    // No emit pass without emitters or a mesh-SDF emitter; one per substep otherwise.
    EXPECT_EQ(count_pass(plan_liquid_step(params, {}, 0, 0, false), LiquidPass::emit), 0u);
    EXPECT_EQ(count_pass(plan_liquid_step(params, {}, 1, 0, false), LiquidPass::emit), 3u);
    EXPECT_EQ(count_pass(plan_liquid_step(params, {}, 0, 0, true), LiquidPass::emit), 3u);
    // Forty emitters and seventeen colliders are both capped at sixteen.
    EXPECT_EQ(plan_liquid_step(params, {}, 40, 17, false).emitter_count, 16u);
    EXPECT_EQ(plan_liquid_step(params, {}, 40, 17, false).collider_count, 16u);

    // Seeds: step 0 substep 0 emit 1, reseed 17, whitewater 101; step 2 substep 1
    // emit 64, reseed 136, whitewater 103.
    struct SeedCase {
        uint32_t step, substep, emit, reseed, whitewater;
    };
    // Seeds are pinned per step and substep, so a change in how they are derived shows up here.
    for (const SeedCase& c : {SeedCase{0, 0, 1, 17, 101}, SeedCase{2, 1, 64, 136, 103}}) {
        const LiquidStepPlan plan = plan_liquid_step(params, {c.step, 0, 0, 0}, 1, 0, false);
        EXPECT_EQ(plan.whitewater_seed, c.whitewater);
        for (const LiquidStepEntry& e : plan.entries) {
            if (e.substep != c.substep) continue;
            if (e.pass == LiquidPass::emit) {
                EXPECT_EQ(e.seed, c.emit);
            }
            if (e.pass == LiquidPass::nb_reseed) {
                EXPECT_EQ(e.seed, c.reseed);
            }
        }
    }

    // Scopes: five, once per step, all in substep 0, the last closed at its end.
    const LiquidStepPlan plan = plan_liquid_step(params, {}, 1, 0, false);
    std::vector<std::string> scopes;
    size_t closes = 0;
    for (const LiquidStepEntry& e : plan.entries) {
        if (e.scope) {
            EXPECT_EQ(e.substep, 0u);
            scopes.push_back(e.scope);
        }
        if (e.close_scope) {
            ++closes;
            EXPECT_EQ(e.substep, 0u);
            // The one scope close sits on the activity update in substep 0.
            EXPECT_EQ(e.pass, LiquidPass::update_activity);
        }
    }
    EXPECT_EQ(scopes, (std::vector<std::string>{"Liq BrickManage", "Liq P2G & SDF", "Liq Forces", "Liq GMG Pressure",
                                                "Liq G2P & Reseed"}));
    EXPECT_EQ(closes, 1u);
}

}  // namespace
}  // namespace qh::sim
