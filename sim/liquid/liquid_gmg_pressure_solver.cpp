// The GPU liquid pressure multigrid.
//
// Contents
//   step list      liquid_projection_steps (the V-cycle's is gmg_vcycle_steps)
//   pipelines      create, destroy
//   recording      divergence, V-cycles, projection and extrapolation

#include "sim/liquid/liquid_gmg_pressure_solver.h"

#include "rhi/barriers.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/grid/gmg_push.h"
#include "sim/liquid/liquid_gmg_push.h"

namespace qh::sim {

namespace {

// Names one pipeline's SPIR-V file and the byte size of the push-constant block its layout
// declares; create passes both to create_compute_pass.
struct PassFile {
    const char* path;
    uint32_t push_size;
};

// One row per pipeline: the order of GmgPass, then the extrapolation.
constexpr PassFile kPassFiles[kLiquidGmgPipelineCount] = {
    {"liquid/liquid_divergence.comp.spv", sizeof(LiquidDivergencePush)},
    {"liquid/liquid_gmg_smooth_sparse.comp.spv", sizeof(LiquidSmoothSparsePush)},
    {"liquid/liquid_gmg_restrict_sparse.comp.spv", sizeof(LiquidSparseLevelPush)},
    {"liquid/liquid_gmg_prolongate_sparse.comp.spv", sizeof(LiquidSparseLevelPush)},
    {"liquid/liquid_gmg_smooth_dense.comp.spv", sizeof(LiquidSmoothDensePush)},
    {"liquid/liquid_gmg_restrict_dense.comp.spv", sizeof(LiquidRestrictDensePush)},
    {"liquid/liquid_gmg_prolongate_dense.comp.spv", sizeof(LiquidProlongateDensePush)},
    {"liquid/liquid_gmg_small_levels.comp.spv", sizeof(GmgSmallLevelsPush)},
    {"liquid/liquid_project_velocity.comp.spv", sizeof(LiquidProjectPush)},
    {"liquid/liquid_extrapolate_vel.comp.spv", sizeof(LiquidExtrapolatePush)},
};

// Makes every compute-shader storage write before it visible to the storage reads and writes of
// the next compute dispatch. Each dispatch in this file is followed by one, since each pass reads
// what the one before wrote.
void compute_barrier(VkCommandBuffer cmd) {
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
}

// The pipeline index is the GmgPass value itself, so the rows of kPassFiles must stay in
// enumerator order. The extrapolation has no GmgPass and is reached through
// kLiquidExtrapolatePipeline instead.
uint32_t pipeline_of(GmgPass pass) { return static_cast<uint32_t>(pass); }

}  // namespace

// ---- Step list -------------------------------------------------------------------------

std::vector<LiquidProjectionStep> liquid_projection_steps(uint32_t velocity_ping, uint32_t iterations) {
    // Worked example, velocity_ping 1 and iterations 3: the projection, then four layers 1→0 (mask
    // 0→1), 0→1 (1→0), 1→0 (0→1) and 0→1 (1→0). The velocity ends in channel 1, and the last layer
    // writes mask 0.
    std::vector<LiquidProjectionStep> steps;
    // The projection reads and writes the caller's channel in place; project_and_extrapolate
    // ignores these fields and pushes velocity_ping itself.
    steps.push_back(LiquidProjectionStep{false, velocity_ping, velocity_ping, 0, 0});
    // Rounds up to even (3 → 4, 4 → 4, 0 → 0) so the ping-pong ends back on the starting velocity
    // channel; with 0, only the projection is recorded.
    const uint32_t n = iterations + (iterations & 1u);
    uint32_t v = velocity_ping & 1u;
    // Mask 0 is the one the projection writes, so the first layer reads it.
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; ++i) {
        steps.push_back(LiquidProjectionStep{true, v, 1 - v, m, 1 - m});
        v = 1 - v;
        m = 1 - m;
    }
    return steps;
}

// ---- Pipelines -------------------------------------------------------------------------

bool LiquidGmgPressureSolver::create(const rhi::VkContext& ctx) {
    // Releases any pipelines from an earlier create, so calling create twice does not leak them.
    destroy(ctx);
    bool ok = true;
    for (uint32_t i = 0; i < kLiquidGmgPipelineCount; ++i) {
        // The call sits on the left of &&, so every pass is still attempted after one fails; ok
        // only records that some pass failed.
        ok = create_compute_pass(ctx.device, kPassFiles[i].path, kPassFiles[i].push_size, layouts[i], pipelines[i]) &&
             ok;
    }
    // On any failure every slot is handed to destroy, so the caller never gets a partly built set
    // reported as success.
    if (!ok) destroy(ctx);
    return ok;
}

void LiquidGmgPressureSolver::destroy(const rhi::VkContext& ctx) {
    // Without a device there is nothing to release, and the handles are left as they are.
    if (!ctx.device) return;
    for (uint32_t i = 0; i < kLiquidGmgPipelineCount; ++i) destroy_compute_pass(ctx.device, layouts[i], pipelines[i]);
}

// ---- Recording -------------------------------------------------------------------------

void LiquidGmgPressureSolver::bind_and_push(VkCommandBuffer cmd, uint32_t pipeline, const void* push,
                                            uint32_t size) const {
    // The push is written at offset 0 with the caller's size, which must match the size the layout
    // was created with from kPassFiles.
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[pipeline]);
    vkCmdPushConstants(cmd, layouts[pipeline], VK_SHADER_STAGE_COMPUTE_BIT, 0, size, push);
}

void LiquidGmgPressureSolver::compute_divergence(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot,
                                                 uint32_t velocity_ping, uint32_t levelset_ping,
                                                 uint32_t collider_count, bool cold_start,
                                                 float surface_pressure) const {
    // cold_start travels as a 0/1 word; the trailing 0 fills the block's padding word.
    const LiquidDivergencePush push{atlas.header_address(frame_slot), velocity_ping, levelset_ping, collider_count,
                                    cold_start ? 1u : 0u, surface_pressure, 0};
    bind_and_push(cmd, pipeline_of(GmgPass::divergence), &push, sizeof(push));
    // Launches over the atlas's indirect arguments at offset 0; the barrier then makes the
    // divergence and the row records visible to vcycles.
    vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
    compute_barrier(cmd);
}

void LiquidGmgPressureSolver::project_and_extrapolate(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot,
                                                      uint32_t velocity_ping, uint32_t levelset_ping,
                                                      uint32_t collider_count, uint32_t iterations,
                                                      float surface_pressure) const {
    const uint64_t address = atlas.header_address(frame_slot);
    // Each step gets its own dispatch and barrier, since every extrapolation layer reads the
    // velocity and mask written by the step before.
    for (const LiquidProjectionStep& step : liquid_projection_steps(velocity_ping, iterations)) {
        if (step.extrapolate) {
            const LiquidExtrapolatePush push{address,          step.source_velocity, step.destination_velocity,
                                             step.source_mask, step.destination_mask, collider_count, 0};
            bind_and_push(cmd, kLiquidExtrapolatePipeline, &push, sizeof(push));
        } else {
            // The projection uses the function's velocity_ping, not the step's fields, and must
            // get the same surface_pressure the divergence pass got.
            const LiquidProjectPush push{address, velocity_ping, levelset_ping, collider_count, surface_pressure};
            bind_and_push(cmd, pipeline_of(GmgPass::project), &push, sizeof(push));
        }
        vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
        compute_barrier(cmd);
    }
}

void LiquidGmgPressureSolver::vcycles(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot,
                                      uint32_t levelset_ping, uint32_t count, uint32_t collider_count) const {
    const glm::uvec3 dims = atlas.config.dims;
    // Nothing is recorded for zero cycles or for an atlas whose dims are not equal on all three
    // axes.
    if (count == 0 || dims.x != dims.y || dims.y != dims.z) return;
    const uint64_t address = atlas.header_address(frame_slot);
    // edges[k] is the cell count along one axis of dense level k; every dense push takes its sizes
    // from it.
    const auto edges = gmg_level_edges(dims);
    const AtlasHeader& h = atlas.header;
    uint32_t scope = rhi::GpuProfiler::kNoScope;
    uint32_t scope_phase = 0;
    const std::vector<GmgStep> steps = gmg_vcycle_steps(count, dims, GmgVariant::liquid, small_level_max_edge);
    for (size_t i = 0; i < steps.size(); ++i) {
        const GmgStep& step = steps[i];
        const uint32_t k = step.level;
        // A new profiler scope opens at the first step and whenever the phase changes, closing the
        // previous one; consecutive steps of one phase share a scope.
        if (profiler && (i == 0 || step.phase != scope_phase)) {
            if (scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, profiler_slot, scope);
            scope = profiler->begin_scope(cmd, profiler_slot, gmg_phase_name(step.phase));
            scope_phase = step.phase;
        }
        const uint32_t pipeline = pipeline_of(step.pass);
        switch (step.pass) {
        case GmgPass::clear_level0:
            // The fills are transfer writes, so earlier compute access to the level-0 buffers must
            // finish first. The second barrier holds later compute passes until the fills land.
            rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                                VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                                VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
            vkCmdFillBuffer(cmd, atlas.mg_b[0].buffer, 0, VK_WHOLE_SIZE, 0);
            vkCmdFillBuffer(cmd, atlas.mg_x[0].buffer, 0, VK_WHOLE_SIZE, 0);
            // The weights are cleared only when the step asks for it, in the first V-cycle of a
            // solve; later cycles keep the weights the sparse restriction wrote.
            if (step.clear_weights) vkCmdFillBuffer(cmd, atlas.mg_w[0].buffer, 0, VK_WHOLE_SIZE, 0);
            rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                                VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                                VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
            // The clear needs no pipeline, so the shared dispatch and barrier below are skipped.
            continue;
        case GmgPass::smooth_sparse: {
            // Four voxels per invocation matches the field's default.
            const LiquidSmoothSparsePush push{address, levelset_ping, collider_count, 4, step.colour};
            bind_and_push(cmd, pipeline, &push, sizeof(push));
            break;
        }
        case GmgPass::restrict_sparse:
        case GmgPass::prolongate_sparse: {
            // Both sparse passes work between the bricks and level 0 only, so they need that
            // level's edge and nothing per level.
            const LiquidSparseLevelPush push{address, levelset_ping, collider_count, edges[0], 0};
            bind_and_push(cmd, pipeline, &push, sizeof(push));
            break;
        }
        case GmgPass::smooth_dense: {
            const LiquidSmoothDensePush push{address, h.mg_x_addr[k], h.mg_b_addr[k], h.mg_w_addr[k], edges[k],
                                             step.colour};
            bind_and_push(cmd, pipeline, &push, sizeof(push));
            break;
        }
        case GmgPass::restrict_dense: {
            // Level k - 1 is the finer source and k the coarser target, so k must be at least 1
            // for a restriction step.
            const LiquidRestrictDensePush push{address,          h.mg_x_addr[k - 1], h.mg_b_addr[k - 1],
                                               h.mg_w_addr[k - 1], h.mg_x_addr[k],   h.mg_b_addr[k],
                                               h.mg_w_addr[k],   edges[k - 1],       edges[k]};
            bind_and_push(cmd, pipeline, &push, sizeof(push));
            break;
        }
        case GmgPass::prolongate_dense: {
            // Prolongation goes the other way: from coarse level k + 1 into fine level k.
            const LiquidProlongateDensePush push{address,            h.mg_x_addr[k], h.mg_w_addr[k],
                                                 h.mg_x_addr[k + 1], h.mg_w_addr[k + 1], edges[k], edges[k + 1]};
            bind_and_push(cmd, pipeline, &push, sizeof(push));
            break;
        }
        case GmgPass::solve_small_levels: {
            const GmgSmallLevelsPush push = gmg_small_levels_push(address, edges, k);
            bind_and_push(cmd, pipeline, &push, sizeof(push));
            break;
        }
        case GmgPass::divergence:
        case GmgPass::project:
            // These two have pipelines but are recorded by compute_divergence and
            // project_and_extrapolate, so a V-cycle step of either kind gets no dispatch here.
            continue;  // not part of a V-cycle
        }
        // Brick passes launch from the atlas's indirect arguments; dense ones use the group count
        // the step list computed for that level.
        if (step.over_bricks) {
            vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
        } else {
            vkCmdDispatch(cmd, step.groups.x, step.groups.y, step.groups.z);
        }
        compute_barrier(cmd);
    }
    // Closes the last phase's scope, which the loop leaves open.
    if (profiler && scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, profiler_slot, scope);
}

}  // namespace qh::sim
