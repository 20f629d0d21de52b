#pragma once
// Push-constant blocks of the GPU pyro solver's five passes. GLSL twin:
// shaders/include/pyro_push.glsl (a shader defines the macro of its block before
// including it; offsets checked against the compiled shaders by the block layout
// test). Four-float groups that start at an offset not divisible by 16 are single
// floats on both sides.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

// gas/emitter_inject: kill boxes, emitters and the mesh-SDF emitter.
struct EmitterInjectPush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t scalar_ping = 0;
    uint32_t emitter_count = 0;   // 0..16
    uint32_t collider_count = 0;  // 0..16
    float dt = 0.0f;              // substep length
    float sim_time = 0.0f;
};

// gas/combustion_step: burns fuel, releases heat and smoke, cools and dissipates.
struct CombustionPush {
    uint64_t atlas = 0;
    uint32_t scalar_ping = 0;
    float dt = 0.0f;
    float ignition_temperature = 0.0f;
    float burn_rate = 0.0f;
    float heat_release = 0.0f;
    float smoke_yield = 0.0f;
    float cooling = 0.0f;
    float dissipation = 0.0f;
};

// gas/buoyancy_vorticity: buoyancy, force fields, vorticity confinement and
// turbulence; writes the other velocity channel.
struct BuoyancyVorticityPush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t scalar_ping = 0;
    uint32_t collider_count = 0;
    float dt = 0.0f;
    float sim_time = 0.0f;
    float buoyancy = 0.0f;
    float smoke_weight = 0.0f;
    float vorticity = 0.0f;
    float turbulence = 0.0f;
    float forces_extra = 0.0f;
    uint32_t zero = 0;
    uint32_t unused = 0;  // bytes 52..55 of the 56-byte range
};

// grid/advect_semilag: into the working channels 2, 5 and 8.
struct SemiLagrangianPush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t scalar_ping = 0;
    uint32_t collider_count = 0;
    float dt = 0.0f;
};

// grid/advect_maccormack: from the working channels into the other pings.
struct MacCormackPush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t scalar_ping = 0;
    uint32_t collider_count = 0;
    uint32_t clamp_flag = 0;  // 1: limit to the back-trace corners
    float dt = 0.0f;
    uint32_t unused = 0;  // bytes 28..31 of the 32-byte range
};

// gas/density_conserve: per-brick density budget, the global factor and the rescale.
enum class DensityConserveMode : uint32_t { budget = 0, total = 1, factor = 2, rescale = 3 };
inline constexpr uint32_t kDensityRecordFloats = 8;  // held, in solids, outflow, peak, total, 3 unused
struct DensityConservePush {
    uint64_t atlas = 0;
    uint64_t budget = 0;  // record_count records of 8 floats, then factor and peak
    uint32_t velocity_ping = 0;
    uint32_t scalar_ping = 0;
    uint32_t collider_count = 0;
    uint32_t mode = 0;  // DensityConserveMode
    float dt = 0.0f;
    uint32_t record_count = 0;  // the atlas's slot count
};

static_assert(sizeof(DensityConservePush) == 40);
static_assert(offsetof(DensityConservePush, budget) == 8);
static_assert(offsetof(DensityConservePush, velocity_ping) == 16);
static_assert(offsetof(DensityConservePush, scalar_ping) == 20);
static_assert(offsetof(DensityConservePush, collider_count) == 24);
static_assert(offsetof(DensityConservePush, mode) == 28);
static_assert(offsetof(DensityConservePush, dt) == 32);
static_assert(offsetof(DensityConservePush, record_count) == 36);
static_assert(sizeof(EmitterInjectPush) == 32);
static_assert(offsetof(EmitterInjectPush, velocity_ping) == 8);
static_assert(offsetof(EmitterInjectPush, scalar_ping) == 12);
static_assert(offsetof(EmitterInjectPush, emitter_count) == 16);
static_assert(offsetof(EmitterInjectPush, collider_count) == 20);
static_assert(offsetof(EmitterInjectPush, dt) == 24);
static_assert(offsetof(EmitterInjectPush, sim_time) == 28);
static_assert(sizeof(CombustionPush) == 40);
static_assert(offsetof(CombustionPush, scalar_ping) == 8);
static_assert(offsetof(CombustionPush, dt) == 12);
static_assert(offsetof(CombustionPush, ignition_temperature) == 16);
static_assert(offsetof(CombustionPush, burn_rate) == 20);
static_assert(offsetof(CombustionPush, heat_release) == 24);
static_assert(offsetof(CombustionPush, smoke_yield) == 28);
static_assert(offsetof(CombustionPush, cooling) == 32);
static_assert(offsetof(CombustionPush, dissipation) == 36);
static_assert(sizeof(BuoyancyVorticityPush) == 56);
static_assert(offsetof(BuoyancyVorticityPush, velocity_ping) == 8);
static_assert(offsetof(BuoyancyVorticityPush, scalar_ping) == 12);
static_assert(offsetof(BuoyancyVorticityPush, collider_count) == 16);
static_assert(offsetof(BuoyancyVorticityPush, dt) == 20);
static_assert(offsetof(BuoyancyVorticityPush, sim_time) == 24);
static_assert(offsetof(BuoyancyVorticityPush, buoyancy) == 28);
static_assert(offsetof(BuoyancyVorticityPush, smoke_weight) == 32);
static_assert(offsetof(BuoyancyVorticityPush, vorticity) == 36);
static_assert(offsetof(BuoyancyVorticityPush, turbulence) == 40);
static_assert(offsetof(BuoyancyVorticityPush, forces_extra) == 44);
static_assert(offsetof(BuoyancyVorticityPush, zero) == 48);
static_assert(sizeof(SemiLagrangianPush) == 24);
static_assert(offsetof(SemiLagrangianPush, velocity_ping) == 8);
static_assert(offsetof(SemiLagrangianPush, scalar_ping) == 12);
static_assert(offsetof(SemiLagrangianPush, collider_count) == 16);
static_assert(offsetof(SemiLagrangianPush, dt) == 20);
static_assert(sizeof(MacCormackPush) == 32);
static_assert(offsetof(MacCormackPush, velocity_ping) == 8);
static_assert(offsetof(MacCormackPush, scalar_ping) == 12);
static_assert(offsetof(MacCormackPush, collider_count) == 16);
static_assert(offsetof(MacCormackPush, clamp_flag) == 20);
static_assert(offsetof(MacCormackPush, dt) == 24);

}  // namespace qh::sim
