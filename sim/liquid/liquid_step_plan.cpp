// The recording order of one liquid step.

#include "sim/liquid/liquid_step_plan.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"

namespace qh::sim {

// Only the exact default of 2048 is raised to 3584. Any other count, including 0 or a larger one,
// comes back unchanged, so 4096 stays 4096.
uint32_t liquid_slot_count(uint32_t max_bricks) {
    return max_bricks == kLiquidDefaultSlots ? kLiquidRaisedSlots : max_bricks;
}

// The value is cast straight onto the enum's ordinals. -1, or kLiquidPresetCount itself, fails the
// range test and gives DamBreak with one warning.
LiquidPreset checked_liquid_preset(int32_t value) {
    if (value >= 0 && value < kLiquidPresetCount) return static_cast<LiquidPreset>(value);
    QH_LOG_WARN("Sim", "Unknown liquid preset %d; seeding dam_break.", value);
    return LiquidPreset::DamBreak;
}

LiquidStepPlan plan_liquid_step(const LiquidParams& params, const LiquidStepState& state, size_t emitters,
                                size_t colliders, bool mesh_sdf_emitter) {
    LiquidStepPlan plan;
    // Masking with 1 keeps each ping at 0 or 1 even when the state holds a larger value, so 3
    // becomes 1. These masked pings are returned even when the NaN check below stops the planning.
    plan.velocity_ping = state.velocity_ping & 1u;
    plan.levelset_ping = state.levelset_ping & 1u;
    plan.particle_ping = state.particle_ping & 1u;
    // A NaN dt would reach every shader and ruin every particle: nothing is recorded.
    // 0, negative and infinite values are clamped.
    if (std::isnan(params.dt)) return plan;
    plan.record = true;
    // A substep count of 0 becomes 1. For example, dt 1/60 with 2 substeps gives h = 1/120, while
    // dt 0.1 is clamped to 1/30 first.
    plan.substeps = std::max<uint32_t>(1, params.substeps);
    plan.dt = std::clamp(params.dt, 1e-4f, 1.0f / 30.0f);
    plan.h = plan.dt / float(plan.substeps);
    plan.vcycles = std::clamp<uint32_t>(params.pressure_vcycles, 1, 8);
    plan.emitter_count = uint32_t(std::min<size_t>(emitters, kLiquidMaxSources));
    plan.collider_count = uint32_t(std::min<size_t>(colliders, kLiquidMaxSources));
    plan.whitewater_seed = state.step_index + 101;
    const uint32_t L = plan.levelset_ping;
    for (uint32_t i = 0; i < plan.substeps; ++i) {
        // Each entry copies the plan's pings as they are when it is added, so passes added after
        // the velocity or particle flip see the new ping. The returned reference is valid only
        // until the next push_back.
        auto add = [&](LiquidPass pass, const char* scope = nullptr) -> LiquidStepEntry& {
            LiquidStepEntry e;
            e.pass = pass;
            e.substep = i;
            e.scope = i == 0 ? scope : nullptr;
            e.velocity_ping = plan.velocity_ping;
            e.levelset_source = L;
            e.levelset_destination = L;
            e.particle_source = plan.particle_ping;
            e.particle_destination = plan.particle_ping;
            plan.entries.push_back(e);
            return plan.entries.back();
        };
        add(LiquidPass::clear_liquid_cells, "Liq BrickManage");
        add(LiquidPass::mark_bricks);
        add(LiquidPass::manage_bricks);
        // The particles' transfer goes first: the grid advection skips the faces it
        // gives a velocity (the two passes read and write nothing of each other's).
        add(LiquidPass::p2g, "Liq P2G & SDF");
        add(LiquidPass::advect_grid).levelset_destination = 1 - L;
        add(LiquidPass::p2g_normalize).levelset_source = 1 - L;
        // The source alternates with k: k=0 goes L to 1-L, k=1 goes back to L, k=2 goes L to 1-L
        // and k=3 goes back to L.
        for (uint32_t k = 0; k < 4; ++k) {
            LiquidStepEntry& e = add(LiquidPass::levelset_reinit);
            e.levelset_source = (k & 1u) ? 1 - L : L;
            e.levelset_destination = 1 - e.levelset_source;
        }
        // Seeds differ per substep and step. For step_index 2, substep 0 gets 1 + 62 = 63.
        if (plan.emitter_count > 0 || mesh_sdf_emitter) add(LiquidPass::emit).seed = i + 1 + 31 * state.step_index;
        add(LiquidPass::forces, "Liq Forces");
        // The flip comes before pressure is added, so the pressure, G2P and later entries see the
        // velocity the forces pass wrote.
        plan.velocity_ping ^= 1u;
        add(LiquidPass::pressure, "Liq GMG Pressure");
        add(LiquidPass::g2p_advect, "Liq G2P & Reseed");
        add(LiquidPass::clear_compaction_count);
        // Compaction writes into the other particle buffer. The flip that follows makes reseed and
        // the later passes read the compacted set.
        add(LiquidPass::nb_compact).particle_destination = 1 - plan.particle_ping;
        plan.particle_ping = 1 - plan.particle_ping;
        add(LiquidPass::nb_reseed).seed = i + 17 + 59 * state.step_index;
        add(LiquidPass::finalize_counts);
        // The last scope closes at the end of substep 0.
        add(LiquidPass::update_activity).close_scope = i == 0;
    }
    return plan;
}

}  // namespace qh::sim
