// The GPU liquid solver.
//
// Contents
//   pipelines      the pass table
//   life cycle     init, reset, destroy, buffers, liquid block
//   recording      step, one entry of the step list, surface nets
//   statistics     read_stats, read_stats_immediate

#include "sim/liquid/liquid_solver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "rhi/barriers.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/liquid/liquid_push.h"

namespace qh::sim {

namespace {

// Entry i is the shader and push size for LiquidPipeline value i: create_pipelines builds
// pipelines[i] and layouts[i] from entry i, and bind_and_push and liquid_pass_file index by the
// enum value, so the order here must follow the enum. The size given here becomes the layout's
// push range, and bind_and_push pushes sizeof(Push), so each size must be the struct that pass is
// pushed with.
constexpr LiquidPassFile kPassFiles[kLiquidPipelineCount] = {
    {"liquid/liquid_mark_preset_bricks.comp.spv", sizeof(LiquidMarkPresetPush)},
    {"liquid/liquid_init_preset.comp.spv", sizeof(LiquidInitPresetPush)},
    {"liquid/liquid_mark_bricks.comp.spv", sizeof(LiquidMarkBricksPush)},
    {"liquid/liquid_emit.comp.spv", sizeof(LiquidEmitPush)},
    {"liquid/liquid_advect_grid.comp.spv", sizeof(LiquidAdvectGridPush)},
    {"liquid/liquid_p2g.comp.spv", sizeof(LiquidP2GPush)},
    {"liquid/liquid_p2g_normalize.comp.spv", sizeof(LiquidNormalizePush)},
    {"liquid/levelset_reinit.comp.spv", sizeof(LevelSetReinitPush)},
    {"liquid/liquid_forces.comp.spv", sizeof(LiquidForcesPush)},
    {"liquid/liquid_g2p_advect.comp.spv", sizeof(LiquidG2PPush)},
    {"liquid/liquid_nb_compact.comp.spv", sizeof(LiquidCompactPush)},
    {"liquid/liquid_nb_reseed.comp.spv", sizeof(LiquidReseedPush)},
    {"liquid/liquid_finalize_counts.comp.spv", sizeof(LiquidFinalizePush)},
    {"liquid/liquid_air_band.comp.spv", sizeof(LiquidAirBandPush)},
    {"liquid/liquid_volume.comp.spv", sizeof(LiquidVolumePush)},
};

// Bit 2 of the atlas header's mesh_sdf_flags: the mesh signed-distance source emits.
constexpr uint32_t kMeshSdfEmitterFlag = 1u << 2;

// Storage plus both transfer directions: the solver clears buffers with vkCmdFillBuffer and
// uploads into them (transfer destination), and copies the particle counters out to the host
// mirror (transfer source).
constexpr VkBufferUsageFlags kStorage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// After every dispatch of the liquid passes: later compute passes and indirect
// dispatches see what it wrote.
void pass_barrier(VkCommandBuffer cmd) {
    // The destination includes the indirect stage, so arguments one pass writes can drive a later
    // vkCmdDispatchIndirect. Read and write access are both covered, so the next pass neither
    // reads stale data nor overwrites data the previous pass still wrote.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT |
                            VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT);
}

void compute_to_transfer(VkCommandBuffer cmd) {
    // Used before a vkCmdFillBuffer over data that compute passes or indirect dispatches have read
    // or written; the earlier reads must finish before the fill overwrites it.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT |
                            VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT,
                        VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
}

void transfer_to_compute(VkCommandBuffer cmd) {
    // Makes a fill visible to the compute passes and indirect dispatches that follow it.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT |
                            VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT);
}

// Copies the whole counter block into the host-readable mirror, so read_stats can take the
// particle count without a submission of its own. Nothing is copied when either buffer was never
// created.
void copy_particle_counters(VkCommandBuffer cmd, const rhi::GpuBuffer& counters, const rhi::GpuBuffer& mirror) {
    if (!counters.buffer || !mirror.buffer) return;
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    // Same offset 0 in both buffers, kLiquidCounterWords 32-bit words.
    const VkBufferCopy region{0, 0, kLiquidCounterWords * 4};
    vkCmdCopyBuffer(cmd, counters.buffer, mirror.buffer, 1, &region);
}

}  // namespace

// `pipeline` must be one of the kLiquidPipelineCount values; the table is indexed directly.
const LiquidPassFile& liquid_pass_file(LiquidPipeline pipeline) { return kPassFiles[uint32_t(pipeline)]; }

// ---- Life cycle ------------------------------------------------------------------------

bool LiquidSolver::init(const rhi::VkContext& ctx, const BrickAtlasConfig& config) {
    // Releases anything from an earlier init, so init can be called again on a live solver.
    destroy(ctx);
    BrickAtlasConfig liquid_config = config;
    liquid_config.liquid = true;
    liquid_config.closed_walls = true;
    // Later sizes (mesher, transfer grids) read atlas.config.max_bricks, the value after
    // liquid_slot_count, not the caller's config.max_bricks.
    liquid_config.max_bricks = liquid_slot_count(config.max_bricks);
    if (!atlas.init(ctx, liquid_config)) return false;
    // The atlas comes first because the mesher is sized from its config. Any failure tears down
    // everything created so far.
    if (!gmg.create(ctx) || !whitewater_system.init(ctx) || !mesher.init(ctx, atlas.config.max_bricks)) {
        destroy(ctx);
        return false;
    }
    if (!create_buffers(ctx)) {
        QH_LOG_ERROR("Sim", "Failed allocating LiquidSolver GPU buffers.");
        destroy(ctx);
        return false;
    }
    // write_block reads the buffer addresses, so it must follow create_buffers. Resetting the
    // block also drops any earlier max_particles back to the LiquidBlock default.
    block = LiquidBlock{};
    write_block(ctx);
    if (!create_pipelines(ctx)) {
        destroy(ctx);
        return false;
    }
    // The preset seed records passes, so it can only run once buffers and pipelines exist.
    return reset(ctx, LiquidPreset::DamBreak);
}

// Each particle buffer comes in two copies for the particle pings. Both copies are sized for
// kLiquidMaxParticles whatever block.max_particles says, and the sizes are multiplied in 64 bits.
bool LiquidSolver::create_buffers(const rhi::VkContext& ctx) {
    for (uint32_t i = 0; i < 2; ++i) {
        particle_buffers[i] = rhi::create_buffer(ctx, uint64_t(kLiquidMaxParticles) * kLiquidParticleBytes, kStorage,
                                                 rhi::MemoryKind::DeviceLocal);
        particle_aux[i] = rhi::create_buffer(ctx, uint64_t(kLiquidMaxParticles) * kLiquidParticleAuxBytes, kStorage,
                                             rhi::MemoryKind::DeviceLocal);
    }
    particle_counters = rhi::create_buffer(ctx, kLiquidCounterWords * 4, kStorage, rhi::MemoryKind::DeviceLocal);
    // Four words; reset writes {0, 1, 1, 0}, so the x group count is 0 and particle passes
    // dispatch no groups until a pass writes a count there.
    particle_dispatch_args = rhi::create_buffer(ctx, 16, kStorage | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                                                rhi::MemoryKind::DeviceLocal);
    // reset writes {6, 0, 0, 0}; in the VkDrawIndirectCommand layout that is 6 vertices and 0
    // instances.
    particle_draw_args = rhi::create_buffer(ctx, 16, kStorage | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                                            rhi::MemoryKind::DeviceLocal);
    particle_counters_readback = rhi::create_buffer(ctx, kLiquidCounterWords * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                                    rhi::MemoryKind::HostReadback);
    // Three grids, matching the three transfer_grid_addr slots in write_block. Each is sized per
    // brick slot of the atlas.
    for (rhi::GpuBuffer& grid : transfer_grids) {
        grid = rhi::create_buffer(ctx, uint64_t(atlas.config.max_bricks) * kLiquidTransferBytesPerSlot, kStorage,
                                  rhi::MemoryKind::DeviceLocal);
    }
    // Host-upload and mapped, so write_block can memcpy the block straight into it.
    liquid_block = rhi::create_buffer(ctx, sizeof(LiquidBlock), kStorage, rhi::MemoryKind::HostUpload);
    bool ok = liquid_block.mapped != nullptr;
    for (const rhi::GpuBuffer* b :
         {&particle_buffers[0], &particle_buffers[1], &particle_aux[0], &particle_aux[1], &particle_counters,
          &particle_dispatch_args, &particle_draw_args, &particle_counters_readback, &transfer_grids[0],
          &transfer_grids[1], &transfer_grids[2], &liquid_block}) {
        // True only if the block is mapped and all twelve handles exist. Buffers that did get
        // created are left for destroy, which init calls on failure.
        ok = ok && b->buffer != VK_NULL_HANDLE;
    }
    return ok;
}

// Fills the buffer addresses into the host copy of the block, then writes the whole struct to the
// mapped buffer. The flush makes the write visible on non-coherent memory. Without a mapping only
// the host copy changes.
void LiquidSolver::write_block(const rhi::VkContext& ctx) {
    for (uint32_t i = 0; i < 2; ++i) {
        block.particle_addr[i] = particle_buffers[i].address;
        block.particle_aux_addr[i] = particle_aux[i].address;
    }
    block.particle_counters_addr = particle_counters.address;
    block.particle_dispatch_args_addr = particle_dispatch_args.address;
    block.particle_draw_args_addr = particle_draw_args.address;
    for (uint32_t i = 0; i < 3; ++i) block.transfer_grid_addr[i] = transfer_grids[i].address;
    if (!liquid_block.mapped) return;
    std::memcpy(liquid_block.mapped, &block, sizeof(block));
    rhi::allocator_flush(ctx.allocator, liquid_block.allocation, 0, sizeof(block));
}

// Clamped because the particle buffers hold only kLiquidMaxParticles: asking for more gives
// exactly that cap. The whole block is rewritten immediately.
void LiquidSolver::set_particle_capacity(const rhi::VkContext& ctx, uint32_t capacity) {
    block.max_particles = std::min(capacity, kLiquidMaxParticles);
    write_block(ctx);
}

bool LiquidSolver::create_pipelines(const rhi::VkContext& ctx) {
    bool ok = true;
    for (uint32_t i = 0; i < kLiquidPipelineCount; ++i) {
        // create_compute_pass sits before `&& ok`, so every pass is still attempted after a
        // failure. The result is false if any pass failed, and destroy later frees the ones that
        // succeeded.
        ok = create_compute_pass(ctx.device, kPassFiles[i].path, kPassFiles[i].push_size, layouts[i], pipelines[i]) &&
             ok;
    }
    return ok;
}

bool LiquidSolver::reset(const rhi::VkContext& ctx, LiquidPreset preset) {
    // Without the counter buffer (before init, or after a failed one) there is nothing to reset.
    if (!ctx.device || !particle_counters.buffer) return false;
    const LiquidPreset checked = checked_liquid_preset(static_cast<int32_t>(preset));
    // Waits for the device because the uploads and fills below overwrite buffers that submitted
    // work may still be using.
    ctx.wait_idle();
    // Each reset and upload runs even when an earlier one failed; `ok` only collects the results.
    bool ok = atlas.reset(ctx);
    ok = whitewater_system.reset(ctx) && ok;
    mesher.reset(ctx);
    // Zeroed before seeding: record_seed_preset reads levelset_ping, and the preset is written
    // into ping 0.
    velocity_ping = levelset_ping = particle_ping = 0;
    collider_count = 0;
    step_index = 0;
    sim_time = 0.0f;
    last_plan = LiquidStepPlan{};

    const uint32_t counters[kLiquidCounterWords] = {};
    const uint32_t dispatch[4] = {0, 1, 1, 0};
    const uint32_t draw[4] = {6, 0, 0, 0};
    ok = rhi::upload_buffer_immediate(ctx, particle_counters, counters, sizeof(counters), 0) && ok;
    ok = rhi::upload_buffer_immediate(ctx, particle_dispatch_args, dispatch, sizeof(dispatch), 0) && ok;
    ok = rhi::upload_buffer_immediate(ctx, particle_draw_args, draw, sizeof(draw), 0) && ok;
    // The mirror is zeroed directly, so read_stats reports no particles even when the seeding
    // submission below is skipped.
    if (particle_counters_readback.mapped) std::memset(particle_counters_readback.mapped, 0, sizeof(counters));
    // Seeding is skipped when any step above failed, because `ok` comes first in the &&.
    ok = ok && ctx.immediate_submit(
                   [&](VkCommandBuffer cmd) { record_seed_preset(cmd, static_cast<uint32_t>(checked)); });
    return ok;
}

void LiquidSolver::destroy(const rhi::VkContext& ctx) {
    if (ctx.device) {
        for (uint32_t i = 0; i < kLiquidPipelineCount; ++i) destroy_compute_pass(ctx.device, layouts[i], pipelines[i]);
    }
    for (rhi::GpuBuffer* b :
         {&particle_buffers[0], &particle_buffers[1], &particle_aux[0], &particle_aux[1], &particle_counters,
          &particle_dispatch_args, &particle_draw_args, &particle_counters_readback, &transfer_grids[0],
          &transfer_grids[1], &transfer_grids[2], &liquid_block}) {
        rhi::destroy_buffer(ctx, *b);
    }
    mesher.destroy(ctx);
    whitewater_system.destroy(ctx);
    gmg.destroy(ctx);
    atlas.destroy(ctx);
    velocity_ping = levelset_ping = particle_ping = 0;
    collider_count = 0;
    step_index = 0;
    sim_time = 0.0f;
}

// ---- Recording -------------------------------------------------------------------------

template <typename Push>
void LiquidSolver::bind_and_push(VkCommandBuffer cmd, LiquidPipeline pipeline, const Push& push) const {
    const uint32_t i = static_cast<uint32_t>(pipeline);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[i]);
    vkCmdPushConstants(cmd, layouts[i], VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(Push), &push);
}

void LiquidSolver::dispatch_over_bricks(VkCommandBuffer cmd) const {
    vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
    pass_barrier(cmd);
}

void LiquidSolver::dispatch_over_particles(VkCommandBuffer cmd) const {
    vkCmdDispatchIndirect(cmd, particle_dispatch_args.buffer, 0);
    pass_barrier(cmd);
}

// Rebuilds a starter scene in slot 0 from cleared buffers. The first barrier waits on all earlier
// commands, because the liquid cells and the three transfer grids are zero-filled here.
void LiquidSolver::record_seed_preset(VkCommandBuffer cmd, uint32_t preset) {
    const uint64_t address = atlas.header_address(0);
    const uint64_t block_address = liquid_block.address;
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                        VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                        VK_ACCESS_2_TRANSFER_WRITE_BIT);
    vkCmdFillBuffer(cmd, atlas.liquid_cells.buffer, 0, VK_WHOLE_SIZE, 0);
    for (const rhi::GpuBuffer& grid : transfer_grids) vkCmdFillBuffer(cmd, grid.buffer, 0, VK_WHOLE_SIZE, 0);
    transfer_to_compute(cmd);

    bind_and_push(cmd, LiquidPipeline::mark_preset_bricks, LiquidMarkPresetPush{address, preset, 0});
    const glm::uvec3 dims = atlas.config.dims;
    // Rounds each axis up to whole groups of 8: dims.x = 20 gives (20 + 7) / 8 = 3 groups.
    vkCmdDispatch(cmd, (dims.x + 7) / 8, (dims.y + 7) / 8, (dims.z + 7) / 8);
    pass_barrier(cmd);
    // Slot 0 with no emitters, after the mark pass has finished writing.
    atlas.manage_bricks(cmd, 0, 0);
    bind_and_push(cmd, LiquidPipeline::init_preset, LiquidInitPresetPush{address, block_address, preset, 0});
    dispatch_over_bricks(cmd);
    // One invocation, after init_preset has written its particles.
    bind_and_push(cmd, LiquidPipeline::finalize_counts, LiquidFinalizePush{block_address});
    vkCmdDispatch(cmd, 1, 1, 1);
    pass_barrier(cmd);
    atlas.update_activity_liquid(cmd, 0, levelset_ping);
    // Both counter copies go to the host mirrors, so read_stats sees the seeded state once this
    // submission completes.
    atlas.copy_counters(cmd);
    copy_particle_counters(cmd, particle_counters, particle_counters_readback);
}

// Writing the checks as !(x > 0) also rejects NaN, so non-positive or NaN inputs, or an infinite
// sigma, give 0. Sigma is capped at dx^3 / (8 pi dt^2) and the result is scaled by dt / dx. For
// example, dx = 0.01 and dt = 0.001 give a cap of 1e-6 / (8 pi 1e-6), about 0.0398. A sigma of
// 0.072 is capped to 0.0398, and the result is 0.0398 * 0.001 / 0.01, about 0.00398.
float liquid_surface_pressure(float sigma, float substep, float voxel_size) {
    if (!(sigma > 0.0f) || !(substep > 0.0f) || !(voxel_size > 0.0f) || !std::isfinite(sigma)) return 0.0f;
    const double dx = double(voxel_size), dt = double(substep);
    const double stable_sigma = dx * dx * dx / (8.0 * 3.14159265358979323846 * dt * dt);
    return float(std::min(double(sigma), stable_sigma) * dt / dx);
}

void LiquidSolver::record_air_band(VkCommandBuffer cmd, uint64_t address, uint32_t velocity_ping,
                                   uint32_t levelset_ping, uint32_t collider_count) {
    // Sweep k reads component k & 1 and writes the other one; only the first sweep is flagged
    // kFirstSweep. The apply pass then reads the component the last sweep wrote. With 4 sweeps the
    // sources are 0, 1, 0, 1, the last sweep writes 0, and apply reads 4 & 1 = 0.
    constexpr uint32_t kSweep = 0, kApply = 1, kFirstSweep = 2;
    LiquidAirBandPush push{address, velocity_ping, levelset_ping, collider_count, 0, kFirstSweep, 0};
    for (uint32_t k = 0; k < kLiquidAirBandSweeps; ++k) {
        push.source = k & 1u;
        push.apply = k == 0 ? kFirstSweep : kSweep;
        bind_and_push(cmd, LiquidPipeline::air_band, push);
        dispatch_over_bricks(cmd);
    }
    push.source = kLiquidAirBandSweeps & 1u;
    push.apply = kApply;
    bind_and_push(cmd, LiquidPipeline::air_band, push);
    dispatch_over_bricks(cmd);
}

// Records the passes of one planned entry. Pings and seeds come from the entry; collider and
// emitter counts come from the plan. h is the plan's substep and goes to the shaders as dt.
void LiquidSolver::record_entry(VkCommandBuffer cmd, const LiquidStepEntry& entry, const LiquidParams& params,
                                const LiquidStepPlan& plan, uint64_t address, uint32_t slot) {
    const uint64_t block_address = liquid_block.address;
    const float h = plan.h;
    switch (entry.pass) {
    case LiquidPass::clear_liquid_cells:
        compute_to_transfer(cmd);
        // The whole liquid-cell buffer is zeroed between two barriers: earlier compute use must
        // finish first, and later passes must see the zeros.
        vkCmdFillBuffer(cmd, atlas.liquid_cells.buffer, 0, VK_WHOLE_SIZE, 0);
        transfer_to_compute(cmd);
        break;
    case LiquidPass::mark_bricks:
        bind_and_push(cmd, LiquidPipeline::mark_bricks,
                      LiquidMarkBricksPush{address, block_address, entry.particle_source, 0});
        dispatch_over_particles(cmd);
        break;
    case LiquidPass::manage_bricks:
        atlas.manage_bricks(cmd, slot, plan.emitter_count);
        break;
    case LiquidPass::advect_grid:
        bind_and_push(cmd, LiquidPipeline::advect_grid,
                      LiquidAdvectGridPush{address, block_address, entry.velocity_ping, entry.levelset_source,
                                           entry.levelset_destination, plan.collider_count, h, 0});
        dispatch_over_bricks(cmd);
        break;
    case LiquidPass::p2g:
        bind_and_push(cmd, LiquidPipeline::p2g, LiquidP2GPush{address, block_address, entry.particle_source, 0});
        dispatch_over_particles(cmd);
        break;
    case LiquidPass::p2g_normalize:
        bind_and_push(cmd, LiquidPipeline::p2g_normalize,
                      LiquidNormalizePush{address, block_address, entry.velocity_ping, entry.levelset_source,
                                          entry.levelset_destination, plan.collider_count});
        dispatch_over_bricks(cmd);
        break;
    case LiquidPass::levelset_reinit:
        bind_and_push(cmd, LiquidPipeline::levelset_reinit,
                      LevelSetReinitPush{address, entry.levelset_source, entry.levelset_destination,
                                         plan.collider_count, kLevelSetReinitStep});
        dispatch_over_bricks(cmd);
        break;
    case LiquidPass::emit:
        bind_and_push(cmd, LiquidPipeline::emit,
                      LiquidEmitPush{address, block_address, entry.velocity_ping, entry.levelset_source,
                                     entry.particle_source, plan.emitter_count, h, entry.seed});
        dispatch_over_bricks(cmd);
        break;
    case LiquidPass::forces:
        bind_and_push(cmd, LiquidPipeline::forces,
                      LiquidForcesPush{address, entry.velocity_ping, entry.levelset_source, plan.collider_count, h,
                                       params.gravity, params.viscosity, params.surface_tension, sim_time});
        dispatch_over_bricks(cmd);
        break;
    case LiquidPass::pressure: {
        // The divergence and the projection must see the same surface pressure.
        const float surface_pressure = liquid_surface_pressure(params.surface_tension, h, atlas.header.voxel_size);
        // Volume control: measure, solve for the divergence that takes back the
        // drift, settle the target (liquid_volume.comp). Emitters add liquid and open
        // walls let the body flow out: with either the target follows the volume.
        const bool sources = plan.emitter_count > 0 || (atlas.header.mesh_sdf_flags & kMeshSdfEmitterFlag) != 0 ||
                             !params.closed_walls;
        // One push is reused for the three volume modes; only `mode` changes between them.
        LiquidVolumePush volume{address,       block_address,        entry.levelset_source, plan.collider_count,
                                kLiquidVolumeMeasure, sources ? 1u : 0u, volume_rate, 0};
        bind_and_push(cmd, LiquidPipeline::volume, volume);
        dispatch_over_bricks(cmd);
        // The warm-start flag is passed inverted.
        gmg.compute_divergence(cmd, atlas, slot, entry.velocity_ping, entry.levelset_source, plan.collider_count,
                               !params.warm_start_pressure, surface_pressure);
        // Apply runs after compute_divergence, so its correction goes into the divergence the
        // V-cycles then solve.
        volume.mode = kLiquidVolumeApply;
        bind_and_push(cmd, LiquidPipeline::volume, volume);
        dispatch_over_bricks(cmd);
        volume.mode = kLiquidVolumeSettle;
        bind_and_push(cmd, LiquidPipeline::volume, volume);
        // Settle is a single invocation and needs its own barrier, because it does not go through
        // dispatch_over_bricks.
        vkCmdDispatch(cmd, 1, 1, 1);
        pass_barrier(cmd);
        gmg.vcycles(cmd, atlas, slot, entry.levelset_source, plan.vcycles, plan.collider_count);
        gmg.project_and_extrapolate(cmd, atlas, slot, entry.velocity_ping, entry.levelset_source,
                                    plan.collider_count, kLiquidExtrapolationLayers, surface_pressure);
        pass_barrier(cmd);
        // The air band runs on the same pings as the projection and reads the velocity it left.
        record_air_band(cmd, address, entry.velocity_ping, entry.levelset_source, plan.collider_count);
        break;
    }
    case LiquidPass::g2p_advect:
        bind_and_push(cmd, LiquidPipeline::g2p_advect,
                      LiquidG2PPush{address, block_address, entry.particle_source, entry.velocity_ping,
                                    entry.levelset_source, plan.collider_count, h, params.gravity,
                                    params.flip_ratio, 0});
        dispatch_over_particles(cmd);
        break;
    case LiquidPass::clear_compaction_count:
        compute_to_transfer(cmd);
        // Zeroes only bytes 4 to 7 (counter word 1). The live count in word 0 is kept for the
        // compaction that follows.
        vkCmdFillBuffer(cmd, particle_counters.buffer, 4, 4, 0);
        transfer_to_compute(cmd);
        break;
    case LiquidPass::nb_compact:
        bind_and_push(cmd, LiquidPipeline::nb_compact,
                      LiquidCompactPush{address, block_address, entry.particle_source, entry.particle_destination,
                                        entry.levelset_source, plan.collider_count, entry.velocity_ping, h});
        dispatch_over_particles(cmd);
        break;
    case LiquidPass::nb_reseed:
        bind_and_push(cmd, LiquidPipeline::nb_reseed,
                      LiquidReseedPush{address, block_address, entry.particle_source, entry.velocity_ping,
                                       entry.levelset_source, plan.collider_count, entry.seed, h});
        dispatch_over_bricks(cmd);
        break;
    case LiquidPass::finalize_counts:
        bind_and_push(cmd, LiquidPipeline::finalize_counts, LiquidFinalizePush{block_address});
        vkCmdDispatch(cmd, 1, 1, 1);
        pass_barrier(cmd);
        break;
    case LiquidPass::update_activity:
        atlas.update_activity_liquid(cmd, slot, entry.levelset_source);
        // sim_time advances once per update_activity entry, so forces recorded in a later substep
        // get the later time.
        sim_time += h;
        break;
    }
}

void LiquidSolver::step(const rhi::VkContext& ctx, VkCommandBuffer cmd, const LiquidParams& params,
                        const std::vector<GpuEmitter>& emitters, const std::vector<GpuCollider>& colliders,
                        const std::vector<GpuForceField>& force_fields, rhi::GpuProfiler* profiler, uint32_t slot) {
    // Returns silently when init has not completed. Only the first pipeline handle is checked.
    if (!particle_counters.buffer || pipelines[0] == VK_NULL_HANDLE) return;
    const LiquidStepState state{step_index, velocity_ping, levelset_ping, particle_ping};
    const bool mesh_emitter = (atlas.header.mesh_sdf_flags & kMeshSdfEmitterFlag) != 0;
    LiquidStepPlan plan = plan_liquid_step(params, state, emitters.size(), colliders.size(), mesh_emitter);
    // When the plan records nothing, no sources are uploaded and the step index and pings stay as
    // they are.
    if (!plan.record) return;

    atlas.set_closed_walls(ctx, params.closed_walls);
    atlas.upload_sources(ctx, slot, emitters, colliders, force_fields);
    collider_count = plan.collider_count;
    const uint64_t address = atlas.header_address(slot);

    uint32_t scope = rhi::GpuProfiler::kNoScope;
    // At most one profiler scope is open at a time. An entry with `scope` closes the current scope
    // before opening its own, and the close after the loop leaves none open.
    auto close_scope = [&]() {
        if (profiler && scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, slot, scope);
        scope = rhi::GpuProfiler::kNoScope;
    };
    for (const LiquidStepEntry& entry : plan.entries) {
        if (entry.scope) {
            close_scope();
            if (profiler) scope = profiler->begin_scope(cmd, slot, entry.scope);
        }
        record_entry(cmd, entry, params, plan, address, slot);
        if (entry.close_scope) close_scope();
    }
    close_scope();

    // Whitewater once per step, over the liquid as the substeps left it.
    if (profiler) scope = profiler->begin_scope(cmd, slot, "Liq Whitewater");
    // Uses the plan's final pings, meaning the state after the last substep, not the pings the
    // step started from.
    whitewater_system.step(cmd, *this, slot, plan.velocity_ping, plan.levelset_ping, plan.dt, params.whitewater_rate,
                           plan.collider_count, plan.whitewater_seed, params.whitewater);
    close_scope();

    atlas.copy_counters(cmd);
    whitewater_system.copy_counts(cmd);
    copy_particle_counters(cmd, particle_counters, particle_counters_readback);
    // Pings and step_index are committed when the step is recorded, before the GPU runs it. Later
    // recordings (surface nets, another step) build on the recorded result.
    finish_step(std::move(plan));
}

// Takes over the plan's final pings and keeps the plan as last_plan.
void LiquidSolver::finish_step(LiquidStepPlan&& plan) {
    velocity_ping = plan.velocity_ping;
    levelset_ping = plan.levelset_ping;
    particle_ping = plan.particle_ping;
    step_index += 1;
    last_plan = std::move(plan);
}

// Runs one step with no emitters, colliders or force fields, in slot 0 and without whitewater.
// Each entry gets its own blocking submission, so `after` can read the liquid between passes, for
// example through take_liquid_snapshot with the entry's pings.
bool LiquidSolver::step_traced(const rhi::VkContext& ctx, const LiquidParams& params,
                               const std::function<void(const LiquidStepEntry&)>& after) {
    if (!particle_counters.buffer || pipelines[0] == VK_NULL_HANDLE) return false;
    const LiquidStepState state{step_index, velocity_ping, levelset_ping, particle_ping};
    LiquidStepPlan plan = plan_liquid_step(params, state, 0, 0, false);
    // Nothing to record counts as success.
    if (!plan.record) return true;
    atlas.set_closed_walls(ctx, params.closed_walls);
    atlas.upload_sources(ctx, 0, {}, {}, {});
    collider_count = 0;
    const uint64_t address = atlas.header_address(0);
    for (const LiquidStepEntry& entry : plan.entries) {
        if (!ctx.immediate_submit([&](VkCommandBuffer cmd) { record_entry(cmd, entry, params, plan, address, 0); })) {
            // A failed submission returns before finish_step, so the pings and step_index keep
            // their old values.
            return false;
        }
        if (after) after(entry);
    }
    // finish_step runs even if this final counter copy fails; only the return value reports the
    // failure.
    const bool ok = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        atlas.copy_counters(cmd);
        copy_particle_counters(cmd, particle_counters, particle_counters_readback);
    });
    finish_step(std::move(plan));
    return ok;
}

void LiquidSolver::record_surface_nets(VkCommandBuffer cmd, rhi::GpuProfiler* profiler, uint32_t slot) {
    // Nothing is recorded without the mesher's vertex buffer, or while the atlas header is not
    // ready for the frame slots.
    if (!mesher.vertex_buffer.buffer || !rhi::frame_slot_buffer_ready(atlas.header_buffer)) return;
    uint32_t scope = rhi::GpuProfiler::kNoScope;
    if (profiler) scope = profiler->begin_scope(cmd, slot, "Liq SurfaceNets");
    // Uses the committed pings, so after step() has been recorded this meshes the level set the
    // step leaves.
    mesher.record(cmd, atlas, slot, velocity_ping, levelset_ping);
    whitewater_system.record_surface_density(cmd, atlas, slot, mesher);
    mesher.copy_counts(cmd);
    if (profiler && scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, slot, scope);
}

// ---- Statistics ------------------------------------------------------------------------

LiquidStats LiquidSolver::read_stats(const rhi::VkContext& ctx) const {
    // Reads only mapped mirrors, without blocking. The values are those of the last submission
    // whose counter copy has completed.
    const PyroStats grid = atlas.read_stats(ctx);
    LiquidStats stats;
    stats.active_bricks = grid.active_bricks;
    stats.free_bricks = grid.free_bricks;
    stats.max_bricks = grid.max_bricks;
    stats.grid_cells = grid.grid_cells;
    // The capacity reported is kLiquidMaxParticles, not the clamped block.max_particles.
    stats.particle_capacity = kLiquidMaxParticles;
    stats.whitewater_capacity = kLiquidSecondCapacity;
    if (particle_counters_readback.mapped) {
        // Only word 0, the live count, is invalidated and read.
        rhi::allocator_invalidate(ctx.allocator, particle_counters_readback.allocation, 0, 4);
        std::memcpy(&stats.particles, particle_counters_readback.mapped, 4);
    }
    stats.whitewater_particles = whitewater_system.read_count(ctx);
    const MeshCounts mesh = mesher.read_counts(ctx);
    stats.mesh_vertices = mesh.vertices;
    stats.mesh_triangles = mesh.triangles;
    return stats;
}

// Blocks on immediate readbacks of the device counters themselves. If the readback fails, the
// particle count stays 0.
LiquidStats LiquidSolver::read_stats_immediate(const rhi::VkContext& ctx) const {
    const PyroStats grid = atlas.read_stats_immediate(ctx);
    LiquidStats stats;
    stats.active_bricks = grid.active_bricks;
    stats.free_bricks = grid.free_bricks;
    stats.max_bricks = grid.max_bricks;
    stats.grid_cells = grid.grid_cells;
    stats.particle_capacity = kLiquidMaxParticles;
    stats.whitewater_capacity = kLiquidSecondCapacity;
    uint32_t words[kLiquidCounterWords] = {};
    if (particle_counters.buffer && rhi::readback_buffer_immediate(ctx, particle_counters, words, sizeof(words), 0)) {
        stats.particles = words[0];
    }
    stats.whitewater_particles = whitewater_system.read_count_immediate(ctx);
    const MeshCounts mesh = mesher.read_counts_immediate(ctx);
    stats.mesh_vertices = mesh.vertices;
    stats.mesh_triangles = mesh.triangles;
    return stats;
}

}  // namespace qh::sim
