#pragma once
// The pressure projection of the GPU gas solver, recorded over a brick atlas: a
// geometric multigrid whose finest level is the active bricks (red-black
// Gauss-Seidel, one workgroup per brick, dispatched indirectly) and whose four
// coarser levels are the atlas's dense grids mg_x / mg_b. The discretisation is the
// CPU solver's, open faces and expansion units included
// (shaders/include/pressure_grid.glsl says where each rule lives).
//
// One V-cycle, as gmg_vcycle_steps lists it (phase numbers in brackets):
//   [1] sparse smoothing, colour 0 then 1;  [2] level 0 cleared by transfer fills;
//   [3] restriction of the brick residual into level 0;  [4] level 0 smoothed twice;
//   [5] down to level 1, smoothed twice;  [6] down to level 2, smoothed four times;
//   [7] down to level 3;  [8] level 3: 24 iterations of a one-workgroup solve
//   (edge <= 8) or 16 smoothing iterations;  [9..11] up to level 2, 1, 0 with
//   4, 2, 2 smoothing iterations;  [12] prolongation into the bricks;
//   [13] sparse smoothing, colour 0 then 1.
// Every dispatch is followed by a compute-to-compute barrier. Each dispatch costs
// a software driver a fixed hand-over between threads whatever its size, so when
// the coarsest level is solved in one workgroup, that workgroup also takes the
// levels above it of edge at most small_level_max_edge: the down-leg from the first
// such level, the solve and the up-leg back to it become one dispatch (phase 8),
// with the same arithmetic per cell in the same order, so the same bits.
//
// The dense levels are cubes sized from dims.x: a non-cubic atlas is refused
// (supports_grid) and nothing is recorded for one. The solver owns only pipelines;
// what persists (the pressure used by warm starts) lives in the atlas.

#include <volk.h>

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "sim/grid/brick_grid.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}

namespace qh::sim {

struct BrickAtlas;
struct GmgSmallLevelsPush;

enum class GmgPass : uint8_t {
    divergence = 0,
    smooth_sparse,
    restrict_sparse,
    prolongate_sparse,
    smooth_dense,
    restrict_dense,
    prolongate_dense,
    solve_small_levels,  // the small levels' down-leg, the coarsest solve and the up-leg
    project,
    clear_level0,  // transfer fills of mg_b[0] and mg_x[0] (and mg_w[0]), not a pipeline
};

// The two multigrids share the V-cycle's shape. The liquid one smooths a dense
// level with dispatches that cover one colour's cells only, and clears its weight
// level 0 in the first cycle of a solve only.
enum class GmgVariant : uint8_t { gas, liquid };
inline constexpr uint32_t kGmgPipelineCount = 9;

inline constexpr uint32_t kCoarsestSolveMaxEdge = 8;
inline constexpr uint32_t kCoarsestSolveIterations = 24;
inline constexpr uint32_t kCoarsestSmoothIterations = 16;
// Red-black sweeps on levels 0, 1, 2, on the way down and again on the way up.
inline constexpr std::array<uint32_t, kMultigridLevels - 1> kGmgLevelSweeps = {2, 2, 4};
// Largest level edge the one-workgroup pass takes above the coarsest level: the
// gas shader's shared array is sized for 8; the liquid pass keeps no shared array
// and takes 16 (a 4^3-brick liquid's level 0: its 4096 cells on one thread cost
// less than their nine dispatches per cycle cost the software driver, about 15 %
// of the pressure solve).
inline constexpr uint32_t kGmgSmallLevelMaxEdge = 8;
inline constexpr uint32_t kLiquidSmallLevelMaxEdge = 16;

// The expansion source the divergence pass takes for a solver's `expansion`
// parameter (per second, in world units): the pass takes differences of face flows
// with unit spacing, so the source enters as expansion * voxel_size, as in the CPU
// solve; the result is independent of the resolution.
inline float divergence_expansion_source(float expansion, float voxel_size) { return expansion * voxel_size; }

struct GmgStep {
    uint32_t phase = 0;       // 1..13 within its V-cycle
    GmgPass pass = GmgPass::smooth_sparse;
    uint32_t level = 0;       // dense level it writes (restriction: the coarse one; prolongation: the fine one)
    uint32_t colour = 0;
    bool over_bricks = false; // dispatched indirectly, one workgroup per active brick
    glm::uvec3 groups{0};     // direct dispatches
    bool clear_weights = false;  // clear_level0 also fills mg_w[0] (liquid, first cycle)
};

// Edge of each dense level (multigrid_level_dims of dims.x; never 0).
std::array<uint32_t, kMultigridLevels> gmg_level_edges(const glm::uvec3& dims);

// Name of V-cycle phase 1..13 ("sparse smooth (down)", ...); "" otherwise.
const char* gmg_phase_name(uint32_t phase);

// The steps of `count` V-cycles; empty for count 0. The one-workgroup pass
// (solve_small_levels, step.level its first level) takes the levels of edge at most
// small_level_max_edge (0: the coarsest only; for the gas at most
// kGmgSmallLevelMaxEdge) when the coarsest edge is at most kCoarsestSolveMaxEdge.
std::vector<GmgStep> gmg_vcycle_steps(uint32_t count, const glm::uvec3& dims,
                                      GmgVariant variant = GmgVariant::gas,
                                      uint32_t small_level_max_edge = kGmgSmallLevelMaxEdge);

// The one-workgroup pass's push block (sim/grid/gmg_push.h), gas and liquid alike.
GmgSmallLevelsPush gmg_small_levels_push(uint64_t atlas, const std::array<uint32_t, kMultigridLevels>& edges,
                                         uint32_t first_level);

// First level of the one-workgroup pass for these edges (levels of edge at most
// small_level_max_edge above the coarsest), or kMultigridLevels when the coarsest
// level is too large for one workgroup.
uint32_t gmg_first_small_level(const std::array<uint32_t, kMultigridLevels>& edges, uint32_t small_level_max_edge);

struct GmgPressureSolver {
    std::array<VkPipelineLayout, kGmgPipelineCount> layouts{};
    std::array<VkPipeline, kGmgPipelineCount> pipelines{};
    // When set, vcycles wraps every phase of every cycle in a scope of this profiler
    // slot (named by gmg_phase_name); the caller resets and collects the slot.
    rhi::GpuProfiler* profiler = nullptr;
    uint32_t profiler_slot = 0;
    // gmg_vcycle_steps's small_level_max_edge (0 records the pass-by-pass cycle,
    // against which tests hold the one-workgroup pass).
    uint32_t small_level_max_edge = kGmgSmallLevelMaxEdge;

    // True for a grid the dense levels can serve (cubic). Otherwise one ERROR line
    // and false: the GPU solvers call this at init.
    static bool supports_grid(const glm::uvec3& dims);

    bool create(const rhi::VkContext& ctx);
    void destroy(const rhi::VkContext& ctx);

    // The frame slot is the one the caller's step got (for the atlas's parameter block).
    // `expansion` is the solver parameter (per second); the open faces take the flow
    // of the face inside first, unless keep_open_faces (a measurement of the field as
    // it stands, e.g. after the projection).
    void compute_divergence(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t velocity_ping,
                            uint32_t scalar_ping, uint32_t collider_count, bool cold_start, float expansion,
                            bool keep_open_faces = false) const;
    void vcycles(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t count,
                 uint32_t collider_count) const;
    void project(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t velocity_ping,
                 uint32_t collider_count) const;

private:
    void bind_and_push(VkCommandBuffer cmd, GmgPass pass, const void* push, uint32_t size) const;
};

}  // namespace qh::sim
