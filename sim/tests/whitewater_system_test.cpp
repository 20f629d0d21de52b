// What a whitewater step records, decided on the host: the passes and the dt and
// rate they get.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sim/particles/whitewater_system.h"

namespace qh::sim {
namespace {

// Compares only the first pass_count entries of passes.
std::vector<WhitewaterPass> passes_of(const WhitewaterStepPlan& plan) {
    return {plan.passes.begin(), plan.passes.begin() + plan.pass_count};
}

// Emitting needs both the switch and a rate above 1e-4: 1e-4 does not emit, while 1.5e-4 does. The
// planned rate is clamped independently of the switch. Negative and NaN rates become 0, and
// infinity or 5000 become kWhitewaterMaxRate, even when switched off.
TEST(WhitewaterSteps, EmitOnlyWhenSwitchedOnAboveTheMinimumRate) {
    using P = WhitewaterPass;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<P> with_emit = {P::Step, P::Emit, P::Finalize};
    const std::vector<P> without = {P::Step, P::Finalize};
    struct Case {
        float rate;
        bool enabled;
        bool emits;
        float planned_rate;
    };
    const Case cases[] = {
        {1.0f, true, true, 1.0f},        {1.0f, false, false, 1.0f},      {1e-4f, true, false, 1e-4f},
        {1.5e-4f, true, true, 1.5e-4f},  {0.0f, true, false, 0.0f},       {-2.0f, true, false, 0.0f},
        {nan, true, false, 0.0f},        {inf, true, true, kWhitewaterMaxRate}, {5000.0f, false, false, kWhitewaterMaxRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " enabled " << c.enabled);
        const WhitewaterStepPlan plan = whitewater_step_plan(1.0f / 30.0f, c.rate, c.enabled);
        EXPECT_EQ(passes_of(plan), c.emits ? with_emit : without);
        EXPECT_EQ(plan.emits(), c.emits);
        EXPECT_EQ(plan.rate, c.planned_rate);
    }
}

// dt is clamped to between 0 and kWhitewaterMaxDt, so 5 becomes the limit. Negative, NaN and
// infinite dt all become 0, whereas an infinite rate is raised to its maximum.
TEST(WhitewaterSteps, DtIsFiniteAndWithinItsLimit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float cases[][2] = {{1.0f / 30.0f, 1.0f / 30.0f}, {0.0f, 0.0f}, {-1.0f, 0.0f},
                              {5.0f, kWhitewaterMaxDt},     {nan, 0.0f}, {inf, 0.0f}};
    for (const auto& c : cases) EXPECT_EQ(whitewater_step_plan(c[0], 1.0f, true).dt, c[1]) << c[0];
}

}  // namespace
}  // namespace qh::sim
