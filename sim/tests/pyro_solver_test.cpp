// The GPU pyro step's plan: what a step records for the settings and sources given,
// without a device.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sim/pyro/pyro_solver.h"

namespace qh::sim {
namespace {

// Counts plan entries with the given op, whatever their pass or scope.
uint32_t count_ops(const PyroStepPlan& plan, PyroStepOp op) {
    uint32_t n = 0;
    for (const PyroStepEntry& e : plan.entries) n += e.op == op ? 1u : 0u;
    return n;
}

// Counts only pass entries of the given pass; the pass field is read only when op is pass.
uint32_t count_passes(const PyroStepPlan& plan, PyroPass pass) {
    uint32_t n = 0;
    for (const PyroStepEntry& e : plan.entries) n += e.op == PyroStepOp::pass && e.pass == pass ? 1u : 0u;
    return n;
}

// Counts begin_scope entries whose scope text equals name; strcmp compares contents, so the count
// does not depend on the plan holding the same pointers as the constants.
uint32_t count_scopes(const PyroStepPlan& plan, const char* name) {
    uint32_t n = 0;
    for (const PyroStepEntry& e : plan.entries) {
        n += e.op == PyroStepOp::begin_scope && std::strcmp(e.scope, name) == 0 ? 1u : 0u;
    }
    return n;
}

// A zero, negative or non-finite dt plans no entries and returns the pings (1 and 0) and sim_time
// 2.5 exactly as given, so a refused step leaves the caller's state as it was.
TEST(PyroStepPlan, RefusedStepLengthsRecordNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float dt : {0.0f, -0.01f, nan, inf, -inf}) {
        PyroParams params;
        params.dt = dt;
        const PyroStepPlan plan = plan_pyro_step(params, {1, 1, 1, false}, 1, 0, 2.5f);
        EXPECT_TRUE(plan.entries.empty()) << dt;
        EXPECT_EQ(plan.velocity_ping, 1u);
        EXPECT_EQ(plan.scalar_ping, 0u);
        EXPECT_EQ(plan.sim_time, 2.5f);
    }
}

TEST(PyroStepPlan, SubstepsAndStepLengthAreClamped) {
    struct Case {
        uint32_t substeps;
        float dt;
        uint32_t want_substeps;
        float want_dt;
    };
    // Substeps are held within 1..16 and dt within 1e-5..0.1, e.g. dt 0.5 with 2 substeps runs as
    // 0.1 split into two substeps of 0.05.
    for (const Case& c : {Case{0, 0.02f, 1, 0.02f}, Case{40, 0.02f, 16, 0.02f}, Case{2, 0.5f, 2, 0.1f},
                          Case{3, 1e-9f, 3, 1e-5f}, Case{16, 0.05f, 16, 0.05f}}) {
        PyroParams params;
        params.substeps = c.substeps;
        params.dt = c.dt;
        // Default sources, both pings 0 and time 0, so sim_time after the step equals the clamped
        // dt.
        const PyroStepPlan plan = plan_pyro_step(params, {}, 0, 0, 0.0f);
        EXPECT_EQ(plan.substeps, c.want_substeps) << c.substeps;
        EXPECT_FLOAT_EQ(plan.dt, c.want_dt);
        EXPECT_FLOAT_EQ(plan.substep_dt, c.want_dt / float(c.want_substeps));
        EXPECT_EQ(count_passes(plan, PyroPass::combustion), c.want_substeps);
        EXPECT_EQ(count_passes(plan, PyroPass::maccormack), c.want_substeps);
        // Density conservation once per substep, its four operations each.
        for (PyroStepOp op : {PyroStepOp::density_budget, PyroStepOp::density_total, PyroStepOp::density_factor,
                              PyroStepOp::density_rescale}) {
            EXPECT_EQ(count_ops(plan, op), c.want_substeps);
        }
        EXPECT_FLOAT_EQ(plan.sim_time, c.want_dt);
        // The five scopes: one brick-management scope, four per substep.
        EXPECT_EQ(count_scopes(plan, kScopeBrickManage), 1u);
        for (const char* name : {kScopeGasForces, kScopeAdvect, kScopePressure, kScopeProject}) {
            EXPECT_EQ(count_scopes(plan, name), c.want_substeps) << name;
        }
        // Every begin_scope entry is paired with an end_scope entry.
        EXPECT_EQ(count_ops(plan, PyroStepOp::begin_scope), count_ops(plan, PyroStepOp::end_scope));
    }
}

// The emitter_inject pass is planned only when a source asks for it: emitters, the third field or
// the flag; the second field alone, colliders as the order test shows, does not. The emitter count
// is clamped to 16, so 40 gives 16.
TEST(PyroStepPlan, InjectPassRunsOnlyWithSources) {
    struct Case {
        PyroStepSources sources;
        uint32_t want_inject;  // per substep
        uint32_t want_emitters;
    };
    for (const Case& c : {Case{{0, 0, 0, false}, 0, 0}, Case{{0, 3, 0, false}, 0, 0}, Case{{0, 0, 1, false}, 1, 0},
                          Case{{0, 0, 0, true}, 1, 0}, Case{{2, 0, 0, false}, 1, 2}, Case{{40, 0, 0, false}, 1, 16}}) {
        PyroParams params;
        const PyroStepPlan plan = plan_pyro_step(params, c.sources, 0, 0, 0.0f);
        // Scaled by the default substep count, since the inject pass runs once in each substep.
        EXPECT_EQ(count_passes(plan, PyroPass::emitter_inject), c.want_inject * params.substeps);
        EXPECT_EQ(plan.emitter_count, c.want_emitters);
    }
}

TEST(PyroStepPlan, PassOrderPingsAndCounts) {
    PyroParams params;
    params.substeps = 1;
    params.pressure_vcycles = 0;
    // One substep, one emitter and 20 colliders; zero V-cycles are raised to one and the colliders
    // clamped to 16.
    const PyroStepPlan plan = plan_pyro_step(params, {1, 20, 0, false}, 0, 0, 0.0f);
    EXPECT_EQ(plan.vcycles, 1u);
    EXPECT_EQ(plan.collider_count, 16u);
    // One substep: velocity flipped twice (back where it was), scalars once.
    EXPECT_EQ(plan.velocity_ping, 0u);
    EXPECT_EQ(plan.scalar_ping, 1u);
    params.substeps = 2;
    // Two substeps from pings 1 and 1: velocity flips four times and scalars twice, so both end
    // where they started.
    const PyroStepPlan two = plan_pyro_step(params, {}, 1, 1, 0.0f);
    EXPECT_EQ(two.velocity_ping, 1u);
    EXPECT_EQ(two.scalar_ping, 1u);

    // Order within a substep and the pings each operation reads.
    std::vector<PyroStepOp> ops;
    // Scope markers removed, leaving the sixteen work entries of the single substep, with source
    // upload and brick management first.
    std::vector<PyroStepEntry> work;
    for (const PyroStepEntry& e : plan.entries) {
        if (e.op != PyroStepOp::begin_scope && e.op != PyroStepOp::end_scope) work.push_back(e);
    }
    ASSERT_EQ(work.size(), 16u);
    const PyroStepOp want[16] = {
        PyroStepOp::upload_sources, PyroStepOp::manage_bricks,  PyroStepOp::pass,           PyroStepOp::pass,
        PyroStepOp::pass,           PyroStepOp::density_budget, PyroStepOp::pass,           PyroStepOp::pass,
        PyroStepOp::density_total,  PyroStepOp::density_factor, PyroStepOp::density_rescale, PyroStepOp::divergence,
        PyroStepOp::vcycles,        PyroStepOp::project,        PyroStepOp::update_activity, PyroStepOp::copy_counters};
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(work[i].op, want[i]) << i;
    EXPECT_EQ(work[2].pass, PyroPass::emitter_inject);
    EXPECT_EQ(work[3].pass, PyroPass::combustion);
    EXPECT_EQ(work[4].pass, PyroPass::buoyancy_vorticity);
    EXPECT_EQ(work[4].velocity_ping, 0u);
    // The budget reads what the transport reads: the velocity the forces wrote and the
    // scalars before the transport.
    EXPECT_EQ(work[5].velocity_ping, 1u);
    EXPECT_EQ(work[5].scalar_ping, 0u);
    EXPECT_EQ(work[6].pass, PyroPass::semi_lagrangian);
    EXPECT_EQ(work[6].velocity_ping, 1u);  // the forces wrote channel 1
    EXPECT_EQ(work[7].pass, PyroPass::maccormack);
    EXPECT_EQ(work[7].velocity_ping, 1u);
    EXPECT_EQ(work[7].scalar_ping, 0u);
    // Total, factor and rescale on the corrected scalars.
    for (size_t i = 8; i < 11; ++i) EXPECT_EQ(work[i].scalar_ping, 1u) << i;
    EXPECT_EQ(work[11].velocity_ping, 0u);  // divergence on the corrected velocity
    EXPECT_EQ(work[11].scalar_ping, 1u);
    EXPECT_EQ(work[13].velocity_ping, 0u);
    EXPECT_FLOAT_EQ(work[2].sim_time, params.dt);  // time advances before the substep's passes
}

}  // namespace
}  // namespace qh::sim
