#pragma once
// Push-constant blocks of the liquid pressure multigrid, and where its per-voxel
// data lives. GLSL twin: shaders/include/liquid_gmg_push.glsl (offsets checked
// against the compiled shaders by the block layout test).
//
// The liquid solve keeps the gas solve's places (sim/grid/gmg_push.h): pressure in
// brick_scratch[0] (warm starts), right-hand side in brick_scratch[1], both one f32
// per voxel in Morton order, at voxel centres. It reads the level set
// (liquid_scratch[levelset_ping & 1]) and never writes it.
//
// Weights: mg_w[k] holds, per dense cell, the fraction of liquid among the fine
// cells under it; a cell takes part when it is at least 0.74 (else it holds
// pressure 0, like air; shaders/include/liquid_grid.glsl says why). Level 0
// is written by the sparse restriction (cleared by the host in the first V-cycle of
// a solve only), the coarser levels by the dense restriction.
//
// Extrapolation masks, one u32 per voxel: bit a (0..2) the face velocity component
// a at this voxel is known (liquid on at least one side, no solid); bit 4 + a the
// face touches a solid voxel (held at 0, never a source). Mask 0 lives in
// brick_scratch[2] (written by the projection), mask 1 in brick_scratch[1] (the
// right-hand side is dead once the projection has run).
//
// Row records, two u32 per voxel in atlas channel 5 (the liquid solver's working
// channel, scratch during the solve): the divergence pass writes each voxel's
// diagonal and liquid neighbours, the V-cycle's sparse passes read them
// (shaders/include/liquid_grid.glsl), so vcycles follows a compute_divergence over
// the same level set.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

// Smallest ghost-fluid weight (LIQUID_MIN_THETA of shaders/include/liquid_grid.glsl):
// a surface closer than half a voxel to a liquid voxel's centre counts as half a
// voxel away. Smaller clamps (0.01 was tried) let an unconverged pressure at such a
// voxel reach its surface face multiplied by up to 1 / theta, and the liquid solver's
// dam break blew up within five steps.
inline constexpr float kLiquidMinTheta = 0.5f;
inline constexpr uint32_t kLiquidMaskScratch[2] = {2, 1};
inline constexpr uint32_t kLiquidMaskKnown = 0x7u;      // bits 0..2
inline constexpr uint32_t kLiquidMaskSolidShift = 4;    // bits 4..6

struct LiquidDivergencePush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    uint32_t cold_start = 0;
    // Surface tension: the free surface holds surface_pressure x curvature (world
    // units) instead of 0; sigma x dt / dx in the solve's units, 0 = off.
    float surface_pressure = 0.0f;
    uint32_t zero = 0;
};

struct LiquidSmoothSparsePush {
    uint64_t atlas = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    uint32_t voxels_per_invocation = 4;  // 256 voxels of one colour over 64 invocations
    uint32_t colour = 0;
};

// Restriction from and prolongation into the bricks.
struct LiquidSparseLevelPush {
    uint64_t atlas = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    uint32_t level0_edge = 0;
    uint32_t zero = 0;
};

struct LiquidSmoothDensePush {
    uint64_t atlas = 0;
    uint64_t x = 0;
    uint64_t b = 0;
    uint64_t w = 0;
    uint32_t edge = 0;
    uint32_t colour = 0;
};

struct LiquidRestrictDensePush {
    uint64_t atlas = 0;
    uint64_t fine_x = 0;
    uint64_t fine_b = 0;
    uint64_t fine_w = 0;
    uint64_t coarse_x = 0;
    uint64_t coarse_b = 0;
    uint64_t coarse_w = 0;
    uint32_t fine_edge = 0;
    uint32_t coarse_edge = 0;
};

struct LiquidProlongateDensePush {
    uint64_t atlas = 0;
    uint64_t fine_x = 0;
    uint64_t fine_w = 0;
    uint64_t coarse_x = 0;
    uint64_t coarse_w = 0;
    uint32_t fine_edge = 0;
    uint32_t coarse_edge = 0;
};

struct LiquidProjectPush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    float surface_pressure = 0.0f;  // the divergence pass's value
};

struct LiquidExtrapolatePush {
    uint64_t atlas = 0;
    uint32_t source_velocity = 0;
    uint32_t destination_velocity = 0;
    uint32_t source_mask = 0;
    uint32_t destination_mask = 0;
    uint32_t collider_count = 0;
    uint32_t zero = 0;
};

static_assert(sizeof(LiquidDivergencePush) == 32);
static_assert(offsetof(LiquidDivergencePush, levelset_ping) == 12);
static_assert(offsetof(LiquidDivergencePush, cold_start) == 20);
static_assert(offsetof(LiquidDivergencePush, surface_pressure) == 24);
static_assert(sizeof(LiquidProjectPush) == 24);
static_assert(offsetof(LiquidProjectPush, surface_pressure) == 20);
static_assert(sizeof(LiquidSmoothSparsePush) == 24);
static_assert(offsetof(LiquidSmoothSparsePush, voxels_per_invocation) == 16);
static_assert(offsetof(LiquidSmoothSparsePush, colour) == 20);
static_assert(sizeof(LiquidSparseLevelPush) == 24);
static_assert(offsetof(LiquidSparseLevelPush, level0_edge) == 16);
static_assert(sizeof(LiquidSmoothDensePush) == 40);
static_assert(offsetof(LiquidSmoothDensePush, w) == 24);
static_assert(offsetof(LiquidSmoothDensePush, edge) == 32);
static_assert(offsetof(LiquidSmoothDensePush, colour) == 36);
static_assert(sizeof(LiquidRestrictDensePush) == 64);
static_assert(offsetof(LiquidRestrictDensePush, coarse_x) == 32);
static_assert(offsetof(LiquidRestrictDensePush, coarse_w) == 48);
static_assert(offsetof(LiquidRestrictDensePush, fine_edge) == 56);
static_assert(offsetof(LiquidRestrictDensePush, coarse_edge) == 60);
static_assert(sizeof(LiquidProlongateDensePush) == 48);
static_assert(offsetof(LiquidProlongateDensePush, fine_w) == 16);
static_assert(offsetof(LiquidProlongateDensePush, coarse_x) == 24);
static_assert(offsetof(LiquidProlongateDensePush, coarse_w) == 32);
static_assert(offsetof(LiquidProlongateDensePush, fine_edge) == 40);
static_assert(sizeof(LiquidProjectPush) == 24);
static_assert(offsetof(LiquidProjectPush, collider_count) == 16);
static_assert(sizeof(LiquidExtrapolatePush) == 32);
static_assert(offsetof(LiquidExtrapolatePush, source_mask) == 16);
static_assert(offsetof(LiquidExtrapolatePush, destination_mask) == 20);
static_assert(offsetof(LiquidExtrapolatePush, collider_count) == 24);

}  // namespace qh::sim
