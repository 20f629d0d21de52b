#pragma once
// The pressure projection of the GPU liquid solver: the gas multigrid's V-cycle
// (sim/grid/gmg_pressure_solver.h, GmgVariant::liquid) over a liquid atlas, with a free
// surface taken from the level set through ghost-fluid weights
// (shaders/include/liquid_grid.glsl), a weight grid carried through every dense
// level, and velocity extrapolation into the air after the projection. Where each
// per-voxel quantity lives: sim/liquid/liquid_gmg_push.h.
//
// The solver owns only pipelines. It reads the level set and never writes it.

#include <volk.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sim/grid/gmg_pressure_solver.h"

namespace qh::sim {

// Pipelines of the liquid multigrid: the nine of GmgPass (same order) and the
// extrapolation.
inline constexpr uint32_t kLiquidGmgPipelineCount = 10;
inline constexpr uint32_t kLiquidExtrapolatePipeline = 9;

// One dispatch of project_and_extrapolate: the projection (extrapolate false), or an
// extrapolation layer from one velocity / mask pair to the other.
struct LiquidProjectionStep {
    bool extrapolate = false;
    uint32_t source_velocity = 0;
    uint32_t destination_velocity = 0;
    uint32_t source_mask = 0;
    uint32_t destination_mask = 0;
};

// The projection and `iterations` (rounded up to even) extrapolation layers, ending
// in the caller's velocity channel.
std::vector<LiquidProjectionStep> liquid_projection_steps(uint32_t velocity_ping, uint32_t iterations);

struct LiquidGmgPressureSolver {
    std::array<VkPipelineLayout, kLiquidGmgPipelineCount> layouts{};
    std::array<VkPipeline, kLiquidGmgPipelineCount> pipelines{};
    // As in GmgPressureSolver: one profiler scope per V-cycle phase when set.
    rhi::GpuProfiler* profiler = nullptr;
    uint32_t profiler_slot = 0;
    // As in GmgPressureSolver: 0 records the pass-by-pass cycle.
    uint32_t small_level_max_edge = kLiquidSmallLevelMaxEdge;

    bool create(const rhi::VkContext& ctx);
    void destroy(const rhi::VkContext& ctx);

    // The frame slot is the one the caller's step got (for the atlas's parameter block).
    // compute_divergence also writes the row records that vcycles reads
    // (sim/liquid/liquid_gmg_push.h): record it first, over the same level set.
    // surface_pressure: the free surface's pressure per unit curvature (surface
    // tension, sigma dt / dx; sim/liquid/liquid_gmg_push.h); the projection must get the same.
    void compute_divergence(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t velocity_ping,
                            uint32_t levelset_ping, uint32_t collider_count, bool cold_start,
                            float surface_pressure = 0.0f) const;
    void vcycles(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t levelset_ping, uint32_t count,
                 uint32_t collider_count) const;
    void project_and_extrapolate(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t velocity_ping,
                                 uint32_t levelset_ping, uint32_t collider_count, uint32_t iterations,
                                 float surface_pressure = 0.0f) const;

private:
    void bind_and_push(VkCommandBuffer cmd, uint32_t pipeline, const void* push, uint32_t size) const;
};

}  // namespace qh::sim
