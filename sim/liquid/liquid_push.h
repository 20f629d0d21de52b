#pragma once
// Push-constant blocks of the liquid solver's passes. GLSL twin:
// shaders/include/liquid_push.glsl (offsets checked against the compiled shaders by
// the block layout test). `atlas` is the device address of the atlas parameter
// block, `block` that of the liquid block (sim/liquid/liquid_block.h).
//
// Particle passes dispatch indirectly from particle_dispatch_args (64 particles per
// workgroup), grid passes from the atlas's indirect_args (one workgroup per active
// brick); the preset mark pass runs one invocation per brick cell.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

inline constexpr uint32_t kLiquidParticlesPerGroup = 64;

// Mark preset bricks: one invocation per brick cell.
struct LiquidMarkPresetPush {
    uint64_t atlas = 0;
    uint32_t preset = 0;
    uint32_t zero = 0;
};
static_assert(sizeof(LiquidMarkPresetPush) == 16);
static_assert(offsetof(LiquidMarkPresetPush, preset) == 8);
static_assert(offsetof(LiquidMarkPresetPush, zero) == 12);

// Init preset: level set, velocity and particles of a starter scene, over bricks.
struct LiquidInitPresetPush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t preset = 0;
    uint32_t zero = 0;
};
static_assert(sizeof(LiquidInitPresetPush) == 24);
static_assert(offsetof(LiquidInitPresetPush, block) == 8);
static_assert(offsetof(LiquidInitPresetPush, preset) == 16);
static_assert(offsetof(LiquidInitPresetPush, zero) == 20);

// Mark bricks: the brick cells around every live particle, over particles.
struct LiquidMarkBricksPush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t particle_ping = 0;
    uint32_t zero = 0;
};
static_assert(sizeof(LiquidMarkBricksPush) == 24);
static_assert(offsetof(LiquidMarkBricksPush, block) == 8);
static_assert(offsetof(LiquidMarkBricksPush, particle_ping) == 16);
static_assert(offsetof(LiquidMarkBricksPush, zero) == 20);

// Emission from emitter records and a mesh-SDF emitter, over bricks.
struct LiquidEmitPush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t particle_ping = 0;
    uint32_t emitter_count = 0;
    float dt = 0.0f;
    uint32_t seed = 0;
};
static_assert(sizeof(LiquidEmitPush) == 40);
static_assert(offsetof(LiquidEmitPush, block) == 8);
static_assert(offsetof(LiquidEmitPush, velocity_ping) == 16);
static_assert(offsetof(LiquidEmitPush, levelset_ping) == 20);
static_assert(offsetof(LiquidEmitPush, particle_ping) == 24);
static_assert(offsetof(LiquidEmitPush, emitter_count) == 28);
static_assert(offsetof(LiquidEmitPush, dt) == 32);
static_assert(offsetof(LiquidEmitPush, seed) == 36);

// Advect grid: level set and velocity carried by the grid velocity, over bricks. The
// block gives the transfer grids: faces the particles gave a velocity are skipped.
struct LiquidAdvectGridPush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_source = 0;
    uint32_t levelset_destination = 0;
    uint32_t collider_count = 0;
    float dt = 0.0f;
    uint32_t zero = 0;
};
static_assert(sizeof(LiquidAdvectGridPush) == 40);
static_assert(offsetof(LiquidAdvectGridPush, block) == 8);
static_assert(offsetof(LiquidAdvectGridPush, velocity_ping) == 16);
static_assert(offsetof(LiquidAdvectGridPush, levelset_source) == 20);
static_assert(offsetof(LiquidAdvectGridPush, levelset_destination) == 24);
static_assert(offsetof(LiquidAdvectGridPush, collider_count) == 28);
static_assert(offsetof(LiquidAdvectGridPush, dt) == 32);
static_assert(offsetof(LiquidAdvectGridPush, zero) == 36);

// Particles to grid, over particles.
struct LiquidP2GPush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t particle_ping = 0;
    uint32_t zero = 0;
};
static_assert(sizeof(LiquidP2GPush) == 24);
static_assert(offsetof(LiquidP2GPush, block) == 8);
static_assert(offsetof(LiquidP2GPush, particle_ping) == 16);
static_assert(offsetof(LiquidP2GPush, zero) == 20);

// Normalise transfer: grid velocity and level set from the sums, over bricks.
struct LiquidNormalizePush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_source = 0;
    uint32_t levelset_destination = 0;
    uint32_t collider_count = 0;
};
static_assert(sizeof(LiquidNormalizePush) == 32);
static_assert(offsetof(LiquidNormalizePush, block) == 8);
static_assert(offsetof(LiquidNormalizePush, velocity_ping) == 16);
static_assert(offsetof(LiquidNormalizePush, levelset_source) == 20);
static_assert(offsetof(LiquidNormalizePush, levelset_destination) == 24);
static_assert(offsetof(LiquidNormalizePush, collider_count) == 28);

// One level-set re-initialisation sweep, over bricks.
struct LevelSetReinitPush {
    uint64_t atlas = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t collider_count = 0;
    float step = 0.0f;
};
static_assert(sizeof(LevelSetReinitPush) == 24);
static_assert(offsetof(LevelSetReinitPush, source) == 8);
static_assert(offsetof(LevelSetReinitPush, destination) == 12);
static_assert(offsetof(LevelSetReinitPush, collider_count) == 16);
static_assert(offsetof(LevelSetReinitPush, step) == 20);

// Forces: gravity, force fields, viscosity and surface tension, velocity_ping into the other ping, over bricks.
struct LiquidForcesPush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    float dt = 0.0f;
    float gravity = 0.0f;
    float viscosity = 0.0f;
    float surface_tension = 0.0f;
    float sim_time = 0.0f;
};
static_assert(sizeof(LiquidForcesPush) == 40);
static_assert(offsetof(LiquidForcesPush, velocity_ping) == 8);
static_assert(offsetof(LiquidForcesPush, levelset_ping) == 12);
static_assert(offsetof(LiquidForcesPush, collider_count) == 16);
static_assert(offsetof(LiquidForcesPush, dt) == 20);
static_assert(offsetof(LiquidForcesPush, gravity) == 24);
static_assert(offsetof(LiquidForcesPush, viscosity) == 28);
static_assert(offsetof(LiquidForcesPush, surface_tension) == 32);
static_assert(offsetof(LiquidForcesPush, sim_time) == 36);

// Grid to particles and advection, over particles.
struct LiquidG2PPush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t particle_ping = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    float dt = 0.0f;
    float gravity = 0.0f;
    float flip_ratio = 0.0f;
    uint32_t zero = 0;
};
static_assert(sizeof(LiquidG2PPush) == 48);
static_assert(offsetof(LiquidG2PPush, block) == 8);
static_assert(offsetof(LiquidG2PPush, particle_ping) == 16);
static_assert(offsetof(LiquidG2PPush, velocity_ping) == 20);
static_assert(offsetof(LiquidG2PPush, levelset_ping) == 24);
static_assert(offsetof(LiquidG2PPush, collider_count) == 28);
static_assert(offsetof(LiquidG2PPush, dt) == 32);
static_assert(offsetof(LiquidG2PPush, gravity) == 36);
static_assert(offsetof(LiquidG2PPush, flip_ratio) == 40);
static_assert(offsetof(LiquidG2PPush, zero) == 44);

// Narrow-band compaction from one particle ping into the other, over particles.
struct LiquidCompactPush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    uint32_t velocity_ping = 0;
    float dt = 0.0f;
};
static_assert(sizeof(LiquidCompactPush) == 40);
static_assert(offsetof(LiquidCompactPush, block) == 8);
static_assert(offsetof(LiquidCompactPush, source) == 16);
static_assert(offsetof(LiquidCompactPush, destination) == 20);
static_assert(offsetof(LiquidCompactPush, levelset_ping) == 24);
static_assert(offsetof(LiquidCompactPush, collider_count) == 28);
static_assert(offsetof(LiquidCompactPush, velocity_ping) == 32);
static_assert(offsetof(LiquidCompactPush, dt) == 36);

// Narrow-band reseeding, over bricks.
struct LiquidReseedPush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t particle_ping = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    uint32_t seed = 0;
    float dt = 0.0f;  // the substep the particles have just moved by
};
static_assert(sizeof(LiquidReseedPush) == 40);
static_assert(offsetof(LiquidReseedPush, block) == 8);
static_assert(offsetof(LiquidReseedPush, particle_ping) == 16);
static_assert(offsetof(LiquidReseedPush, velocity_ping) == 20);
static_assert(offsetof(LiquidReseedPush, levelset_ping) == 24);
static_assert(offsetof(LiquidReseedPush, collider_count) == 28);
static_assert(offsetof(LiquidReseedPush, seed) == 32);
static_assert(offsetof(LiquidReseedPush, dt) == 36);

// Air band: one Jacobi sweep of the band's correction potential (component `source`
// of the working channel into the other), or with `apply` its gradient taken from the
// band's faces, over bricks.
struct LiquidAirBandPush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    uint32_t source = 0;
    uint32_t apply = 0;
    uint32_t pad0 = 0;
};
static_assert(sizeof(LiquidAirBandPush) == 32);
static_assert(offsetof(LiquidAirBandPush, velocity_ping) == 8);
static_assert(offsetof(LiquidAirBandPush, levelset_ping) == 12);
static_assert(offsetof(LiquidAirBandPush, collider_count) == 16);
static_assert(offsetof(LiquidAirBandPush, source) == 20);
static_assert(offsetof(LiquidAirBandPush, apply) == 24);

// Finalise counts: one invocation.
struct LiquidFinalizePush {
    uint64_t block = 0;
};
static_assert(sizeof(LiquidFinalizePush) == 8);

// Volume control (shaders/liquid/liquid_volume.comp): measure and apply over bricks,
// settle as one invocation. `sources` is nonzero when emitters ran this step or the
// side walls are open (the target then follows the measured volume); `rate`
// (1/s) is the divergence per unit of relative volume error, 0 = off.
inline constexpr uint32_t kLiquidVolumeMeasure = 0;
inline constexpr uint32_t kLiquidVolumeApply = 1;
inline constexpr uint32_t kLiquidVolumeSettle = 2;
struct LiquidVolumePush {
    uint64_t atlas = 0;
    uint64_t block = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    uint32_t mode = 0;
    uint32_t sources = 0;
    float rate = 0.0f;
    uint32_t zero = 0;
};
static_assert(sizeof(LiquidVolumePush) == 40);
static_assert(offsetof(LiquidVolumePush, block) == 8);
static_assert(offsetof(LiquidVolumePush, levelset_ping) == 16);
static_assert(offsetof(LiquidVolumePush, collider_count) == 20);
static_assert(offsetof(LiquidVolumePush, mode) == 24);
static_assert(offsetof(LiquidVolumePush, sources) == 28);
static_assert(offsetof(LiquidVolumePush, rate) == 32);
static_assert(offsetof(LiquidVolumePush, zero) == 36);

}  // namespace qh::sim
