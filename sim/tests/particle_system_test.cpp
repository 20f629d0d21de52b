// The host side of the secondary particle system: how many particles a step emits
// and what it records, and the push blocks it builds.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "sim/particles/particle_system.h"
#include "sim/solver_records.h"

namespace qh::sim {
namespace {

// Non-finite inputs that the rows feed to the planner and the push builders.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One step per row: the settings and sources, the carry before, and what the plan
// must say. carry_after is compared within 1e-3 (r - floor(r) of float products).
TEST(ParticleStepPlan, EmissionCountAndCarryTable) {
    // Expected plan fields per row; emit, enabled, emitters and mesh have defaults, but every row
    // spells them out in order.
    struct Case {
        const char* name;
        float rate;
        float dt;
        float carry_before;
        bool emit = true;
        bool enabled = true;
        uint32_t emitters = 1;
        bool mesh = false;
        bool record;
        float h;
        uint32_t count;
        float carry_after;
    };
    // Worked rows: 1800/s for 1/60 s wants 30 with nothing left. At 90/s each frame wants 1.5, so
    // the first emits 1 and carries 0.5 and the second reaches 2.0 and emits 2. A rate above
    // 250000/s counts as 250000, so 1e9/s for 0.01 s emits 2500. At 1e6/s for 0.05 s the wanted
    // 12500 becomes 4096 emitted and 4096 carried. dt is held within 1e-4..0.05, so dt 0 carries
    // 1800 × 1e-4 = 0.18 and dt -3 adds that to 0.5 for 0.68.
    const Case cases[] = {
        {"1800/s at 60 Hz", 1800.0f, 1.0f / 60.0f, 0.0f, true, true, 1, false, true, 1.0f / 60.0f, 30, 0.0f},
        {"1e6/s: rate and pending capped", 1e6f, 0.05f, 0.0f, true, true, 1, false, true, 0.05f, 4096, 4096.0f},
        {"1e6/s again: still capped", 1e6f, 0.05f, 4096.0f, true, true, 1, false, true, 0.05f, 4096, 4096.0f},
        {"rate above 250000 only", 1e9f, 0.01f, 0.0f, true, true, 1, false, true, 0.01f, 2500, 0.0f},
        {"90/s first frame", 90.0f, 1.0f / 60.0f, 0.0f, true, true, 1, false, true, 1.0f / 60.0f, 1, 0.5f},
        {"90/s second frame", 90.0f, 1.0f / 60.0f, 0.5f, true, true, 1, false, true, 1.0f / 60.0f, 2, 0.0f},
        {"50/s: a particle every 1.2 frames", 50.0f, 1.0f / 60.0f, 0.0f, true, true, 1, false, true, 1.0f / 60.0f,
         0, 0.8333f},
        {"dt 0.2 used as 0.05", 1800.0f, 0.2f, 0.0f, true, true, 1, false, true, 0.05f, 90, 0.0f},
        {"dt 0 used as 1e-4", 1800.0f, 0.0f, 0.0f, true, true, 1, false, true, 1e-4f, 0, 0.18f},
        {"negative dt used as 1e-4", 1800.0f, -3.0f, 0.5f, true, true, 1, false, true, 1e-4f, 0, 0.68f},
        {"NaN dt: nothing, carry kept", 1800.0f, kNaN, 0.7f, true, true, 1, false, false, 0.0f, 0, 0.7f},
        {"infinite dt: nothing", 1800.0f, kInf, 0.7f, true, true, 1, false, false, 0.0f, 0, 0.7f},
        {"-infinite dt: nothing", 1800.0f, -kInf, 0.7f, true, true, 1, false, false, 0.0f, 0, 0.7f},
        {"emit off: carry unchanged", 1800.0f, 1.0f / 60.0f, 0.25f, false, true, 1, false, true, 1.0f / 60.0f, 0,
         0.25f},
        {"disabled: nothing", 1800.0f, 1.0f / 60.0f, 0.25f, true, false, 1, false, false, 0.0f, 0, 0.25f},
        {"rate 0", 0.0f, 1.0f / 60.0f, 0.25f, true, true, 1, false, true, 1.0f / 60.0f, 0, 0.25f},
        {"negative rate", -100.0f, 1.0f / 60.0f, 0.25f, true, true, 1, false, true, 1.0f / 60.0f, 0, 0.25f},
        {"NaN rate", kNaN, 1.0f / 60.0f, 0.25f, true, true, 1, false, true, 1.0f / 60.0f, 0, 0.25f},
        {"infinite rate", kInf, 1.0f / 60.0f, 0.25f, true, true, 1, false, true, 1.0f / 60.0f, 0, 0.25f},
        {"no emitter, no mesh", 1800.0f, 1.0f / 60.0f, 0.25f, true, true, 0, false, true, 1.0f / 60.0f, 0, 0.25f},
        {"mesh emitter alone", 1800.0f, 1.0f / 60.0f, 0.0f, true, true, 0, true, true, 1.0f / 60.0f, 30, 0.0f},
        {"broken carry counts as 0", 1800.0f, 1.0f / 60.0f, kNaN, true, true, 1, false, true, 1.0f / 60.0f, 30, 0.0f},
    };
    // A non-finite dt records nothing and keeps the carry as given; a zero, negative, NaN or
    // infinite rate, or no emitter and no mesh, still records the step but emits nothing and keeps
    // the carry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleSettings settings;
        settings.emit_rate = c.rate;
        settings.enabled = c.enabled;
        // After the settings come pipelines ready, dt, the emit flag, the emitter count, the
        // collider count (0 here), the mesh emitter, and the carry from the previous step.
        const ParticleStepPlan plan = plan_particle_step(settings, true, c.dt, c.emit, c.emitters, 0, c.mesh,
                                                         c.carry_before);
        EXPECT_EQ(plan.record, c.record);
        EXPECT_FLOAT_EQ(plan.h, c.h);
        EXPECT_EQ(plan.emit_count, c.count);
        // An emit pass is planned exactly when the count is positive.
        EXPECT_EQ(plan.emit_pass, c.count > 0);
        // EXPECT_NEAR fails on NaN, so a NaN carry on a row that records nothing is checked with
        // isnan, the planner passing it through unchanged.
        if (std::isnan(c.carry_before) && !c.record) {
            EXPECT_TRUE(std::isnan(plan.carry));
        } else {
            EXPECT_NEAR(plan.carry, c.carry_after, 1e-3f);
        }
        // For every row the carry stays at or below kParticleMaxPending minus
        // kParticleMaxEmitPerStep; the second 1e6 row starts at 4096 and stays there.
        EXPECT_LE(plan.carry, kParticleMaxPending - float(kParticleMaxEmitPerStep));
    }
}

// The carry makes low rates emit on average what they ask for.
TEST(ParticleStepPlan, CarryKeepsTheLongRunRate) {
    // Over 600 frames of 1/60 s at 50/s each frame adds 0.8333 to the carry and emits its whole
    // part, so the total lands on 500, give or take one from float rounding.
    ParticleSettings settings;
    settings.emit_rate = 50.0f;
    float carry = 0.0f;
    uint32_t total = 0;
    for (int frame = 0; frame < 600; ++frame) {
        const ParticleStepPlan plan = plan_particle_step(settings, true, 1.0f / 60.0f, true, 1, 0, false, carry);
        total += plan.emit_count;
        carry = plan.carry;
    }
    EXPECT_NEAR(double(total), 500.0, 1.0);  // ten seconds at 50 per second
}

// 40 emitters and 1000 colliders both clamp to kMaxSourceRecords while 3 and 2 pass through; false
// as the second argument turns recording off whatever the rest says.
TEST(ParticleStepPlan, SourceCountsAreClampedToTheRecordBuffers) {
    const ParticleSettings settings;
    const ParticleStepPlan plan = plan_particle_step(settings, true, 1.0f / 60.0f, true, 40, 1000, false, 0.0f);
    EXPECT_EQ(plan.emitter_count, kMaxSourceRecords);
    EXPECT_EQ(plan.collider_count, kMaxSourceRecords);
    const ParticleStepPlan few = plan_particle_step(settings, true, 1.0f / 60.0f, true, 3, 2, false, 0.0f);
    EXPECT_EQ(few.emitter_count, 3u);
    EXPECT_EQ(few.collider_count, 2u);
    EXPECT_FALSE(plan_particle_step(settings, false, 1.0f / 60.0f, true, 1, 0, false, 0.0f).record)
        << "without pipelines nothing is recorded";
}

// Each NaN, infinite or negative-infinite motion component, and the NaN turbulence and emission_b,
// take the default settings' values while the finite 0.5 is kept; emission_a 0.01 is raised to a
// mean life of 0.1, and a NaN time becomes 0.
TEST(ParticlePush, BrokenSettingsTakeDefaultsAndEmissionFloors) {
    ParticleSettings settings;
    settings.motion = glm::vec4(kNaN, 0.5f, kInf, -kInf);
    settings.turbulence = kNaN;
    settings.emission_a = 0.01f;
    settings.emission_b = kNaN;
    settings.liquid_mode = 1;
    const ParticleSettings defaults;
    const ParticleStepPlan plan = plan_particle_step(settings, true, 0.02f, true, 2, 1, false, 0.0f);
    // With 1 as the third argument the step reads buffer 1 and writes buffer 0; collider_count
    // comes from the plan's one collider and dt from the plan's h.
    const ParticleStepPush step = particle_step_push(0x1000, 0x2000, 1, 1, plan, settings, kNaN);
    EXPECT_EQ(step.source, 1u);
    EXPECT_EQ(step.destination, 0u);
    EXPECT_EQ(step.collider_count, 1u);
    EXPECT_FLOAT_EQ(step.dt, 0.02f);
    EXPECT_EQ(step.motion_gravity, defaults.motion.x);
    EXPECT_EQ(step.motion_follow, 0.5f);
    EXPECT_EQ(step.motion_cooling, defaults.motion.z);
    EXPECT_EQ(step.motion_scale, defaults.motion.w);
    EXPECT_EQ(step.turbulence, defaults.turbulence);
    EXPECT_EQ(step.time, 0.0f);
    // The emit push writes the same buffer 0 the step wrote, takes the plan's two emitters, and
    // passes liquid_mode, seed 77 and time 1.5 through.
    const ParticleEmitPush emit = particle_emit_push(0x1000, 0x2000, 1, 0, plan, settings, 77, 1.5f);
    EXPECT_EQ(emit.destination, 0u);
    EXPECT_EQ(emit.emitter_count, 2u);
    EXPECT_EQ(emit.liquid_mode, 1u);
    EXPECT_EQ(emit.seed, 77u);
    EXPECT_EQ(emit.mean_life, 0.1f);
    EXPECT_EQ(emit.size, defaults.emission_b);
    EXPECT_EQ(emit.time, 1.5f);
}

// The sprite axes are the camera's: a camera looking along +y with z up has right
// +x and up +z.
TEST(ParticlePush, RenderAxesComeFromTheViewRows) {
    // The eye at (0, -5, 1) looks at (0, 0, 1), so the view direction is +y with +z up; the push
    // takes right and up from the view matrix rows, giving +x and +z.
    const glm::mat4 view = glm::lookAt(glm::vec3(0.0f, -5.0f, 1.0f), glm::vec3(0.0f, 0.0f, 1.0f),
                                       glm::vec3(0.0f, 0.0f, 1.0f));
    // Identity except element [3][0], which in glm's column-major storage is column 3, row 0,
    // flattened index 3 × 4 + 0 = 12.
    glm::mat4 view_proj(1.0f);
    view_proj[3][0] = 7.0f;
    // True for stylized becomes the float 1; glow 2.5 and the address 0xabc0 go through unchanged.
    const ParticleRenderPush push = particle_render_push(view_proj, view, 2.5f, true, 0xabc0);
    EXPECT_NEAR(push.right[0], 1.0f, 1e-6f);
    EXPECT_NEAR(push.right[1], 0.0f, 1e-6f);
    EXPECT_NEAR(push.right[2], 0.0f, 1e-6f);
    EXPECT_NEAR(push.up[0], 0.0f, 1e-6f);
    EXPECT_NEAR(push.up[1], 0.0f, 1e-6f);
    EXPECT_NEAR(push.up[2], 1.0f, 1e-6f);
    EXPECT_EQ(push.view_proj[12], 7.0f) << "column-major: column 3, row 0";
    EXPECT_EQ(push.glow, 2.5f);
    EXPECT_EQ(push.stylized, 1.0f);
    EXPECT_EQ(push.particles, 0xabc0u);
}

}  // namespace
}  // namespace qh::sim
