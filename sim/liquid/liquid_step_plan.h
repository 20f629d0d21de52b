#pragma once
// The recording order of one liquid step as data: the dt, substep and V-cycle
// clamps, every pass of every substep with the pings and seeds it gets, and the
// profiler scopes (substep 0 only). The liquid solver's step walks this list; the
// tests read it without a device.
//
// Pings: the level set is advected from L into 1 - L and normalised back into L,
// and the four re-initialisation dispatches end in L again, so levelset_ping never
// changes; velocity_ping flips after the forces pass and particle_ping after the
// narrow-band compaction, once per substep each.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/solver_records.h"

namespace qh::sim {

inline constexpr uint32_t kLiquidDefaultSlots = 2048;
inline constexpr uint32_t kLiquidRaisedSlots = 3584;
inline constexpr uint32_t kLiquidMaxSources = 16;
inline constexpr uint32_t kLiquidExtrapolationLayers = 4;
inline constexpr float kLevelSetReinitStep = 0.45f;

// The liquid atlas's slot count for a configuration's: 2048 (the default) becomes
// 3584, anything else stays.
uint32_t liquid_slot_count(uint32_t max_bricks);

// The preset a stored value names; a value outside 0..3 (it may come from a file)
// gives dam_break and one WARN line.
LiquidPreset checked_liquid_preset(int32_t value);

enum class LiquidPass : uint8_t {
    clear_liquid_cells,  // transfer fill of the atlas liquid_cells
    mark_bricks,
    manage_bricks,
    advect_grid,
    p2g,
    p2g_normalize,
    levelset_reinit,
    emit,
    forces,
    pressure,            // divergence, V-cycles, projection and extrapolation
    g2p_advect,
    clear_compaction_count,  // transfer fill of particle_counters word 1
    nb_compact,
    nb_reseed,
    finalize_counts,
    update_activity,
};

struct LiquidStepEntry {
    LiquidPass pass = LiquidPass::mark_bricks;
    uint32_t substep = 0;
    const char* scope = nullptr;  // a profiler scope opens before this entry (closing the open one)
    bool close_scope = false;     // the open scope closes after this entry
    uint32_t velocity_ping = 0;   // as the pass sees it
    uint32_t levelset_source = 0;
    uint32_t levelset_destination = 0;
    uint32_t particle_source = 0;
    uint32_t particle_destination = 0;
    uint32_t seed = 0;            // emit and reseed
};

struct LiquidStepPlan {
    bool record = false;          // false for a NaN dt: nothing is recorded or advanced
    uint32_t substeps = 1;
    float dt = 0.0f;              // the clamped step length
    float h = 0.0f;               // substep length
    uint32_t vcycles = 1;
    uint32_t emitter_count = 0;
    uint32_t collider_count = 0;
    uint32_t whitewater_seed = 0;
    std::vector<LiquidStepEntry> entries;
    uint32_t velocity_ping = 0;   // after the step
    uint32_t levelset_ping = 0;
    uint32_t particle_ping = 0;
};

struct LiquidStepState {
    uint32_t step_index = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t particle_ping = 0;
};

LiquidStepPlan plan_liquid_step(const LiquidParams& params, const LiquidStepState& state, size_t emitters,
                                size_t colliders, bool mesh_sdf_emitter);

}  // namespace qh::sim
