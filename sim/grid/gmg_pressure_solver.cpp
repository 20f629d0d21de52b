// The GPU gas pressure multigrid.
//
// Contents
//   step list      gmg_level_edges, gmg_vcycle_steps
//   pipelines      create, destroy
//   recording      divergence, V-cycles, projection

#include "sim/grid/gmg_pressure_solver.h"

#include <algorithm>

#include "core/log.h"
#include "rhi/barriers.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/grid/gmg_push.h"

namespace qh::sim {

namespace {

// Create reads row i of kPassFiles into layouts[i] and pipelines[i], and bind_and_push indexes
// those arrays by the GmgPass value. The rows must therefore stay in GmgPass order. `pass` only
// labels the row. clear_level0 has no row because it records transfer fills, not a pipeline.
struct PassFile {
    GmgPass pass;
    const char* path;
    uint32_t push_size;
};

// One row per pipeline, in the order of GmgPass.
constexpr PassFile kPassFiles[kGmgPipelineCount] = {
    {GmgPass::divergence, "grid/divergence.comp.spv", sizeof(GmgDivergencePush)},
    {GmgPass::smooth_sparse, "grid/gmg_smooth_sparse.comp.spv", sizeof(GmgSmoothSparsePush)},
    {GmgPass::restrict_sparse, "grid/gmg_restrict_sparse.comp.spv", sizeof(GmgSparseLevelPush)},
    {GmgPass::prolongate_sparse, "grid/gmg_prolongate_sparse.comp.spv", sizeof(GmgSparseLevelPush)},
    {GmgPass::smooth_dense, "grid/gmg_smooth_dense.comp.spv", sizeof(GmgSmoothDensePush)},
    {GmgPass::restrict_dense, "grid/gmg_restrict_dense.comp.spv", sizeof(GmgRestrictDensePush)},
    {GmgPass::prolongate_dense, "grid/gmg_prolongate_dense.comp.spv", sizeof(GmgProlongateDensePush)},
    {GmgPass::solve_small_levels, "grid/gmg_small_levels.comp.spv", sizeof(GmgSmallLevelsPush)},
    {GmgPass::project, "grid/project_velocity.comp.spv", sizeof(GmgProjectPush)},
};

constexpr uint32_t kDenseGroup = 4;  // 4 x 4 x 4 cells per workgroup

// Rounds up to whole 4-cell groups on every axis. For example, edge 10 gives 3 groups per axis: 27
// groups covering 12 cells, so the last group overhangs the level by 2 cells.
glm::uvec3 dense_groups(uint32_t edge) { return glm::uvec3((edge + kDenseGroup - 1) / kDenseGroup); }

// Ends every dispatch this file records. Each pass reads what the one before it wrote; for
// example, a red-black colour reads the other colour's new values. So storage writes must be
// visible to the next compute pass's reads and writes.
void compute_barrier(VkCommandBuffer cmd) {
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
}

// The dense levels' edges come from dims.x alone (gmg_level_edges), so supports_grid and vcycles
// refuse grids whose y or z differs from x.
bool cubic(const glm::uvec3& dims) { return dims.x == dims.y && dims.y == dims.z; }

}  // namespace

// Copies every level's edge, including levels before first_level. Levels before the last take
// kGmgLevelSweeps[k] sweeps and the coarsest takes kCoarsestSolveIterations. The k + 1 <
// kMultigridLevels test keeps the index inside kGmgLevelSweeps, which has one entry fewer than the
// levels.
GmgSmallLevelsPush gmg_small_levels_push(uint64_t atlas, const std::array<uint32_t, kMultigridLevels>& edges,
                                         uint32_t first_level) {
    GmgSmallLevelsPush push;
    push.atlas = atlas;
    push.first_level = first_level;
    for (uint32_t k = 0; k < kMultigridLevels; ++k) {
        push.edges[k] = edges[k];
        push.sweeps[k] = k + 1 < kMultigridLevels ? kGmgLevelSweeps[k] : kCoarsestSolveIterations;
    }
    return push;
}

// ---- Step list -------------------------------------------------------------------------

std::array<uint32_t, kMultigridLevels> gmg_level_edges(const glm::uvec3& dims) {
    std::array<uint32_t, kMultigridLevels> edges{};
    for (uint32_t k = 0; k < kMultigridLevels; ++k) edges[k] = multigrid_level_dims(dims, k).x;
    return edges;
}

const char* gmg_phase_name(uint32_t phase) {
    // Entry 0 is empty so that phase numbers 1..13 index the table directly.
    static const char* const kNames[14] = {"",
                                           "sparse smooth (down)",
                                           "clear level 0",
                                           "sparse restrict",
                                           "smooth L0",
                                           "restrict + smooth L1",
                                           "restrict + smooth L2",
                                           "restrict L3",
                                           "one workgroup: small levels and L3",
                                           "prolongate + smooth L2",
                                           "prolongate + smooth L1",
                                           "prolongate + smooth L0",
                                           "sparse prolongate",
                                           "sparse smooth (up)"};
    return phase < 14 ? kNames[phase] : "";
}

// Starts at the coarsest level. If that level exceeds kCoarsestSolveMaxEdge, it returns
// kMultigridLevels: no one-workgroup pass. Otherwise it climbs while the next finer edge fits.
// With edges {32, 16, 8, 4} and a maximum of 8, it moves from 3 to 2 and stops at 16. With a
// maximum of 0, it stays at 3.
uint32_t gmg_first_small_level(const std::array<uint32_t, kMultigridLevels>& edges, uint32_t small_level_max_edge) {
    uint32_t first = kMultigridLevels - 1;
    if (edges[first] > kCoarsestSolveMaxEdge) return kMultigridLevels;
    while (first > 0 && edges[first - 1] <= small_level_max_edge) --first;
    return first;
}

std::vector<GmgStep> gmg_vcycle_steps(uint32_t count, const glm::uvec3& dims, GmgVariant variant,
                                      uint32_t small_level_max_edge) {
    const bool liquid = variant == GmgVariant::liquid;
    std::vector<GmgStep> steps;
    const auto edges = gmg_level_edges(dims);
    // Brick steps are dispatched indirectly, so they carry no level or groups.
    auto sparse = [&](uint32_t phase, GmgPass pass, uint32_t colour = 0) {
        GmgStep s;
        s.phase = phase;
        s.pass = pass;
        s.colour = colour;
        s.over_bricks = true;
        steps.push_back(s);
    };
    auto dense = [&](uint32_t phase, GmgPass pass, uint32_t level, uint32_t colour, glm::uvec3 groups) {
        GmgStep s;
        s.phase = phase;
        s.pass = pass;
        s.level = level;
        s.colour = colour;
        s.groups = groups;
        steps.push_back(s);
    };
    auto smooth = [&](uint32_t phase, uint32_t level, uint32_t iterations) {
        glm::uvec3 groups = dense_groups(edges[level]);
        // The liquid variant dispatches one colour's cells only, so x needs half the groups,
        // rounded up. For example, edge 16 gives 8 cells and 2 groups instead of 4.
        if (liquid) groups.x = ((edges[level] + 1) / 2 + kDenseGroup - 1) / kDenseGroup;
        // Each iteration records two steps: colour 0, then colour 1, which reads colour 0's new
        // values.
        for (uint32_t i = 0; i < iterations; ++i) {
            dense(phase, GmgPass::smooth_dense, level, 0, groups);
            dense(phase, GmgPass::smooth_dense, level, 1, groups);
        }
    };
    const uint32_t coarsest = kMultigridLevels - 1;
    // Levels below `first` get a dispatch per pass; the one-workgroup pass takes the rest.
    const uint32_t first =
        gmg_first_small_level(edges, liquid ? small_level_max_edge : std::min(small_level_max_edge, kGmgSmallLevelMaxEdge));
    for (uint32_t cycle = 0; cycle < count; ++cycle) {
        sparse(1, GmgPass::smooth_sparse, 0);
        sparse(1, GmgPass::smooth_sparse, 1);
        // Zero groups: vcycles records fills for this step, not a dispatch. Only the liquid
        // variant's first cycle also clears weights.
        dense(2, GmgPass::clear_level0, 0, 0, glm::uvec3(0));
        steps.back().clear_weights = liquid && cycle == 0;
        sparse(3, GmgPass::restrict_sparse);
        // This is the down-leg over the levels dispatched one by one. Level 0 receives the sparse
        // restriction, so only k > 0 restricts from the level above it. Phases 4 + k give 4, 5, 6.
        for (uint32_t k = 0; k < std::min(first, coarsest); ++k) {
            if (k > 0) dense(4 + k, GmgPass::restrict_dense, k, 0, dense_groups(edges[k]));
            smooth(4 + k, k, kGmgLevelSweeps[k]);
        }
        // When first is kMultigridLevels, the coarsest level is too large for one workgroup. It is
        // then reached by its own restriction (phase 7) and smoothed kCoarsestSmoothIterations
        // times as phase 8.
        if (first > coarsest) {
            dense(7, GmgPass::restrict_dense, coarsest, 0, dense_groups(edges[coarsest]));
            smooth(8, coarsest, kCoarsestSmoothIterations);
        } else {
            // A single workgroup whose step.level is `first`. It replaces the down-leg from that
            // level, the coarsest solve and the up-leg back to it.
            dense(8, GmgPass::solve_small_levels, first, 0, glm::uvec3(1));
        }
        // k runs from min(first, coarsest) - 1 down to 0. Phases 11 - k give 9, 10, 11 for levels
        // 2, 1, 0, and each step's level is the fine level being corrected.
        for (uint32_t k = std::min(first, coarsest); k-- > 0;) {
            dense(11 - k, GmgPass::prolongate_dense, k, 0, dense_groups(edges[k]));
            smooth(11 - k, k, kGmgLevelSweeps[k]);
        }
        sparse(12, GmgPass::prolongate_sparse);
        sparse(13, GmgPass::smooth_sparse, 0);
        sparse(13, GmgPass::smooth_sparse, 1);
    }
    return steps;
}

// ---- Pipelines -------------------------------------------------------------------------

bool GmgPressureSolver::supports_grid(const glm::uvec3& dims) {
    if (cubic(dims) && dims.x > 0) return true;
    QH_LOG_ERROR("Sim", "GPU solvers need a cubic brick grid; got %u x %u x %u bricks.", dims.x, dims.y, dims.z);
    return false;
}

// Destroys first, so calling create again replaces the old pipelines. `&& ok` follows the call so
// that every pipeline is still attempted after a failure. Any failure destroys them all and
// returns false.
bool GmgPressureSolver::create(const rhi::VkContext& ctx) {
    destroy(ctx);
    bool ok = true;
    for (uint32_t i = 0; i < kGmgPipelineCount; ++i) {
        ok = create_compute_pass(ctx.device, kPassFiles[i].path, kPassFiles[i].push_size, layouts[i], pipelines[i]) &&
             ok;
    }
    if (!ok) destroy(ctx);
    return ok;
}

void GmgPressureSolver::destroy(const rhi::VkContext& ctx) {
    // Without a device there is nothing to release.
    if (!ctx.device) return;
    for (uint32_t i = 0; i < kGmgPipelineCount; ++i) destroy_compute_pass(ctx.device, layouts[i], pipelines[i]);
}

// ---- Recording -------------------------------------------------------------------------

void GmgPressureSolver::bind_and_push(VkCommandBuffer cmd, GmgPass pass, const void* push, uint32_t size) const {
    // The GmgPass value indexes both arrays; see kPassFiles for the order this relies on.
    const uint32_t i = static_cast<uint32_t>(pass);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[i]);
    vkCmdPushConstants(cmd, layouts[i], VK_SHADER_STAGE_COMPUTE_BIT, 0, size, push);
}

void GmgPressureSolver::compute_divergence(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot,
                                           uint32_t velocity_ping, uint32_t scalar_ping, uint32_t collider_count,
                                           bool cold_start, float expansion, bool keep_open_faces) const {
    // Fields follow GmgDivergencePush's order. The expansion enters scaled by the voxel size
    // (divergence_expansion_source).
    const GmgDivergencePush push{atlas.header_address(frame_slot),
                                 velocity_ping,
                                 scalar_ping,
                                 collider_count,
                                 cold_start ? 1u : 0u,
                                 divergence_expansion_source(expansion, atlas.header.voxel_size),
                                 keep_open_faces ? 1u : 0u};
    bind_and_push(cmd, GmgPass::divergence, &push, sizeof(push));
    // One dispatch from the atlas's indirect arguments at offset 0, the same ones the V-cycle's
    // brick steps use.
    vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
    compute_barrier(cmd);
}

void GmgPressureSolver::project(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t velocity_ping,
                                uint32_t collider_count) const {
    // Projects velocity ping `velocity_ping` through the same indirect dispatch as the divergence.
    const GmgProjectPush push{atlas.header_address(frame_slot), velocity_ping, collider_count};
    bind_and_push(cmd, GmgPass::project, &push, sizeof(push));
    vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
    compute_barrier(cmd);
}

void GmgPressureSolver::vcycles(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t count,
                                uint32_t collider_count) const {
    // Records nothing for zero cycles or a non-cubic grid. The header says supports_grid is
    // expected to have refused such a grid at init.
    if (count == 0 || !cubic(atlas.config.dims)) return;
    const uint64_t address = atlas.header_address(frame_slot);
    const auto edges = gmg_level_edges(atlas.config.dims);
    const AtlasHeader& h = atlas.header;
    uint32_t scope = rhi::GpuProfiler::kNoScope;
    uint32_t scope_phase = 0;
    const std::vector<GmgStep> steps =
        gmg_vcycle_steps(count, atlas.config.dims, GmgVariant::gas, small_level_max_edge);
    for (size_t i = 0; i < steps.size(); ++i) {
        const GmgStep& step = steps[i];
        const uint32_t k = step.level;
        // A scope opens at the first step and at every change of phase, closing the one before it.
        // Phases repeat in each cycle, so every cycle gets its own scopes under the same names.
        if (profiler && (i == 0 || step.phase != scope_phase)) {
            if (scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, profiler_slot, scope);
            scope = profiler->begin_scope(cmd, profiler_slot, gmg_phase_name(step.phase));
            scope_phase = step.phase;
        }
        switch (step.pass) {
        case GmgPass::clear_level0:
            // Earlier compute passes, including those of the previous cycle, read and wrote level
            // 0. Their accesses must finish before the transfer fills, and the fills must finish
            // before the next compute pass. The gas variant never sets clear_weights, so only
            // mg_b[0] and mg_x[0] are filled.
            rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                                VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                                VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
            vkCmdFillBuffer(cmd, atlas.mg_b[0].buffer, 0, VK_WHOLE_SIZE, 0);
            vkCmdFillBuffer(cmd, atlas.mg_x[0].buffer, 0, VK_WHOLE_SIZE, 0);
            rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                                VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                                VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
            // Skips the dispatch and compute barrier below; the transfer barrier above already
            // orders the fills.
            continue;
        case GmgPass::smooth_sparse: {
            const GmgSmoothSparsePush push{address, collider_count, 4, step.colour, 0};
            bind_and_push(cmd, step.pass, &push, sizeof(push));
            break;
        }
        case GmgPass::restrict_sparse:
        case GmgPass::prolongate_sparse: {
            // Both passes move between the bricks and level 0, so they need only level 0's edge.
            const GmgSparseLevelPush push{address, collider_count, edges[0]};
            bind_and_push(cmd, step.pass, &push, sizeof(push));
            break;
        }
        case GmgPass::smooth_dense: {
            const GmgSmoothDensePush push{address, h.mg_x_addr[k], h.mg_b_addr[k], edges[k], step.colour};
            bind_and_push(cmd, step.pass, &push, sizeof(push));
            break;
        }
        case GmgPass::restrict_dense: {
            // Reads level k - 1 and writes level k. gmg_vcycle_steps emits this pass only with k >
            // 0, so k - 1 stays in range.
            const GmgRestrictDensePush push{address,         h.mg_x_addr[k - 1], h.mg_b_addr[k - 1], h.mg_x_addr[k],
                                            h.mg_b_addr[k], edges[k - 1],       edges[k]};
            bind_and_push(cmd, step.pass, &push, sizeof(push));
            break;
        }
        case GmgPass::prolongate_dense: {
            // Reads level k + 1 and corrects level k. The up-leg only emits levels below the
            // coarsest, so k + 1 stays in range.
            const GmgProlongateDensePush push{address, h.mg_x_addr[k], h.mg_x_addr[k + 1], edges[k], edges[k + 1]};
            bind_and_push(cmd, step.pass, &push, sizeof(push));
            break;
        }
        case GmgPass::solve_small_levels: {
            // Here k is the first level the one-workgroup pass takes (gmg_first_small_level).
            const GmgSmallLevelsPush push = gmg_small_levels_push(address, edges, k);
            bind_and_push(cmd, step.pass, &push, sizeof(push));
            break;
        }
        case GmgPass::divergence:
        case GmgPass::project:
            // gmg_vcycle_steps never emits these passes. The `continue` keeps the dispatch below
            // from running on an unbound pipeline.
            continue;  // not part of a V-cycle
        }
        // Brick steps dispatch one workgroup per active brick through the indirect arguments;
        // dense steps use the group counts worked out when the step list was built.
        if (step.over_bricks) {
            vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
        } else {
            vkCmdDispatch(cmd, step.groups.x, step.groups.y, step.groups.z);
        }
        compute_barrier(cmd);
    }
    // Closes the scope of the last phase, which no later phase change closed.
    if (profiler && scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, profiler_slot, scope);
}

}  // namespace qh::sim
