// The GPU whitewater system.
//
// Contents
//   step plan      whitewater_step_plan
//   lifetime       init, reset, set_capacity, destroy
//   recording      step, record_surface_density, copy_counts
//   counts         read_count, read_count_immediate

#include "sim/particles/whitewater_system.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "rhi/barriers.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/liquid/surface_mesher.h"
#include "sim/particles/whitewater_particle.h"

namespace qh::sim {

namespace {

// Each of the two ping-pong buffers is sized for the full kWhitewaterCapacity. set_capacity only
// lowers the limit in the parameter block and never reallocates, so these bytes bound any capacity
// it can set.
constexpr uint64_t kParticleBytes = uint64_t(kWhitewaterCapacity) * sizeof(WhitewaterParticle);

// One compute pass: its SPIR-V path and the byte size of the push constant range its layout is
// created with.
struct PassFile {
    const char* path;
    uint32_t push_size;
};
// init creates pipeline i from entry i, so entries must follow the WhitewaterPass values, not the
// order in which a step runs the passes.
constexpr PassFile kPassFiles[kWhitewaterPipelineCount] = {
    {"liquid/whitewater_emit.comp.spv", sizeof(WhitewaterEmitPush)},
    {"liquid/whitewater_step.comp.spv", sizeof(WhitewaterStepPush)},
    {"liquid/whitewater_finalize.comp.spv", sizeof(WhitewaterFinalizePush)},
    {"liquid/whitewater_surface.comp.spv", sizeof(WhitewaterSurfacePush)},
};
// Guards the table's order: reordering the enum without the table would bind each pass to another
// pass's shader and push size.
static_assert(uint32_t(WhitewaterPass::Emit) == 0 && uint32_t(WhitewaterPass::Step) == 1 &&
              uint32_t(WhitewaterPass::Finalize) == 2 && uint32_t(WhitewaterPass::Surface) == 3);

// The transfer bits let reset upload into these buffers, let step's vkCmdFillBuffer clear a
// counter word and let copy_counts copy out of the counters.
constexpr VkBufferUsageFlags kStorage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// After each pass: its writes are visible to the next pass and to indirect reads of
// the arguments; the last one also to the renderer's sprite draw.
void pass_barrier(VkCommandBuffer cmd, bool for_draw) {
    // Indirect reads are included because Finalize writes the dispatch arguments that the next
    // Step dispatch reads.
    VkPipelineStageFlags2 stages = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT;
    // Only the pass after Finalize needs this, since the renderer reads the particles and draw
    // arguments only once a step is complete.
    if (for_draw) stages |= VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT;
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, stages,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT |
                            VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT);
}

void write_parameter_block(const rhi::VkContext& ctx, const WhitewaterSystem& system) {
    // The parameter block has a single copy, so this overwrites what any pending step would read.
    // That is why set_capacity requires that no recorded step be pending.
    std::memcpy(system.param_buffer.mapped, &system.params, sizeof(WhitewaterParams));
    // The flush makes the host write visible in case the upload memory is not coherent.
    rhi::allocator_flush(ctx.allocator, system.param_buffer.allocation, 0, sizeof(WhitewaterParams));
}

}  // namespace

// ---- Step plan -------------------------------------------------------------------------

bool WhitewaterStepPlan::emits() const {
    // Searches only the first pass_count entries. The unused tail is value-initialised to 0, which
    // is WhitewaterPass::Emit, so without the bound a plan without emission would report true.
    return std::find(passes.begin(), passes.begin() + pass_count, WhitewaterPass::Emit) != passes.begin() + pass_count;
}

WhitewaterStepPlan whitewater_step_plan(float dt, float rate, bool enabled) {
    WhitewaterStepPlan plan;
    // A NaN or infinite dt becomes 0; finite values are clamped to [0, kWhitewaterMaxDt]. For
    // example, dt 2.5 gives 1.0 and dt -0.1 gives 0.
    plan.dt = std::isfinite(dt) ? std::clamp(dt, 0.0f, kWhitewaterMaxDt) : 0.0f;
    // Only NaN is mapped to 0 here. +inf clamps to kWhitewaterMaxRate and -inf to 0.
    plan.rate = std::isnan(rate) ? 0.0f : std::clamp(rate, 0.0f, kWhitewaterMaxRate);
    // Step runs first so that it compacts the survivors into the destination buffer before Emit
    // appends new particles to that same buffer. With rate 5 and enabled, the plan is {Step, Emit,
    // Finalize}. With rate 0 or enabled false, it is {Step, Finalize} and pass_count is 2.
    plan.passes[plan.pass_count++] = WhitewaterPass::Step;
    if (enabled && plan.rate > kWhitewaterMinRate) plan.passes[plan.pass_count++] = WhitewaterPass::Emit;
    plan.passes[plan.pass_count++] = WhitewaterPass::Finalize;
    return plan;
}

// ---- Lifetime --------------------------------------------------------------------------

bool WhitewaterSystem::init(const rhi::VkContext& ctx) {
    // Releases anything a previous init left, so calling init twice does not leak. destroy also
    // runs on each failure path below, leaving the object empty.
    destroy(ctx);
    using rhi::MemoryKind;
    for (rhi::GpuBuffer& b : particle_buffers) b = rhi::create_buffer(ctx, kParticleBytes, kStorage, MemoryKind::DeviceLocal);
    // The counter and argument buffers are 16 bytes, which is four 32-bit words each, matching the
    // four-word arrays that reset uploads.
    counters = rhi::create_buffer(ctx, 16, kStorage, MemoryKind::DeviceLocal);
    dispatch_args =
        rhi::create_buffer(ctx, 16, kStorage | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, MemoryKind::DeviceLocal);
    draw_args = rhi::create_buffer(ctx, 16, kStorage | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, MemoryKind::DeviceLocal);
    // The host-readable copy of the counters that copy_counts fills and read_count reads.
    counters_mirror = rhi::create_buffer(ctx, 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryKind::HostReadback);
    param_buffer = rhi::create_buffer(ctx, sizeof(WhitewaterParams), kStorage, MemoryKind::HostUpload);
    if (!particle_buffers[0].buffer || !particle_buffers[1].buffer || !counters.buffer || !dispatch_args.buffer ||
        !draw_args.buffer || !param_buffer.buffer || !param_buffer.mapped) {
        QH_LOG_ERROR("Sim", "Failed allocating GPU WhitewaterSystem buffers.");
        destroy(ctx);
        return false;
    }
    // The shaders reach every buffer through these device addresses, so the block must be written
    // after the buffers exist and rewritten if they are recreated.
    params = WhitewaterParams{};
    params.particle_addr[0] = particle_buffers[0].address;
    params.particle_addr[1] = particle_buffers[1].address;
    params.counters_addr = counters.address;
    params.dispatch_args_addr = dispatch_args.address;
    params.draw_args_addr = draw_args.address;
    write_parameter_block(ctx, *this);
    // Pipelines are created in WhitewaterPass value order; layouts[i] and pipelines[i] are indexed
    // the same way in step.
    for (uint32_t i = 0; i < kWhitewaterPipelineCount; ++i) {
        if (!create_compute_pass(ctx.device, kPassFiles[i].path, kPassFiles[i].push_size, layouts[i], pipelines[i])) {
            destroy(ctx);
            return false;
        }
    }
    // Without its first counters and arguments the first step would read whatever
    // the new buffers hold.
    if (!reset(ctx)) {
        QH_LOG_ERROR("Sim", "Failed resetting GPU WhitewaterSystem buffers.");
        destroy(ctx);
        return false;
    }
    return true;
}

bool WhitewaterSystem::reset(const rhi::VkContext& ctx) {
    // Ping 0 means buffer 0 holds the live particles, which here is none, since the counters are
    // zeroed below.
    particle_ping = 0;
    last_plan = WhitewaterStepPlan{};
    const uint32_t zero_counters[4] = {0, 0, 0, 0};
    // As an indirect dispatch this is 0 × 1 × 1 workgroups, so the first Step dispatches nothing
    // until a Finalize rewrites it.
    const uint32_t dispatch[4] = {0, 1, 1, 0};
    // As an indirect draw this is six vertices with zero instances, so the sprite draw produces
    // nothing until a Finalize sets the instance count.
    const uint32_t draw[4] = {6, 0, 0, 0};
    // Each failed upload clears ok, but the remaining uploads are still attempted.
    bool ok = true;
    if (counters.buffer) ok &= rhi::upload_buffer_immediate(ctx, counters, zero_counters, sizeof(zero_counters), 0);
    if (dispatch_args.buffer) ok &= rhi::upload_buffer_immediate(ctx, dispatch_args, dispatch, sizeof(dispatch), 0);
    if (draw_args.buffer) ok &= rhi::upload_buffer_immediate(ctx, draw_args, draw, sizeof(draw), 0);
    // Zeroing the mirror lets read_count report 0 before any copy_counts has completed.
    if (counters_mirror.mapped) std::memset(counters_mirror.mapped, 0, 16);
    return ok;
}

void WhitewaterSystem::set_capacity(const rhi::VkContext& ctx, uint32_t capacity) {
    // Before init, or after a failed one, there is no block to write, so the call does nothing.
    if (!param_buffer.mapped) return;
    // Requests above kWhitewaterCapacity are cut to it, because the particle buffers were
    // allocated for exactly that many.
    params.capacity = std::min(capacity, kWhitewaterCapacity);
    write_parameter_block(ctx, *this);
}

void WhitewaterSystem::destroy(const rhi::VkContext& ctx) {
    // Without a device nothing can be released; the handles and buffers are then left as they are.
    if (!ctx.device) return;
    for (uint32_t i = 0; i < kWhitewaterPipelineCount; ++i) destroy_compute_pass(ctx.device, layouts[i], pipelines[i]);
    for (rhi::GpuBuffer* b : {&particle_buffers[0], &particle_buffers[1], &counters, &dispatch_args, &draw_args,
                              &counters_mirror, &param_buffer}) {
        rhi::destroy_buffer(ctx, *b);
    }
    // Returns the ping to buffer 0 so that current_particles and the next init start from the same
    // buffer.
    particle_ping = 0;
}

// ---- Recording -------------------------------------------------------------------------

void WhitewaterSystem::step(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t velocity_ping,
                            uint32_t levelset_ping, float dt, float rate, uint32_t collider_count, uint32_t seed,
                            bool enabled) {
    // A missing pipeline means init did not complete, and nothing is recorded.
    for (VkPipeline pipeline : pipelines) {
        if (!pipeline) return;
    }
    // Without an atlas the passes would read the liquid through a null address.
    if (!atlas.indirect_args.buffer || !rhi::frame_slot_buffer_ready(atlas.header_buffer)) return;
    const WhitewaterStepPlan plan = whitewater_step_plan(dt, rate, enabled);
    // Stored even when the plan skips emission, so callers can inspect it through
    // last_plan.emits().
    last_plan = plan;
    const uint64_t atlas_address = atlas.header_address(frame_slot);
    // With ping 0, Step reads buffer 0 and writes buffer 1. Finalize then sets the ping to 1, so
    // the next step reads buffer 1 and writes buffer 0.
    const uint32_t source = particle_ping;
    const uint32_t destination = 1u - particle_ping;

    // The previous step's passes, the count copy and the renderer's sprite draw are
    // done with word 1 and the destination buffer before they are rewritten.
    rhi::memory_barrier(cmd,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT |
                            VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT |
                            VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT,
                        VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    // Zeroes the single counter word at index kWhitewaterCounterBuilding, 4 bytes at byte offset 4
    // × that index, before the passes start writing it.
    vkCmdFillBuffer(cmd, counters.buffer, 4 * kWhitewaterCounterBuilding, 4, 0);
    // The cleared word must land before any compute pass or indirect read touches the counters.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT |
                            VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT);

    // Passes run in plan order, each followed by pass_barrier, so each pass sees the writes of the
    // one before it.
    for (uint32_t i = 0; i < plan.pass_count; ++i) {
        const WhitewaterPass pass = plan.passes[i];
        const uint32_t index = uint32_t(pass);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[index]);
        switch (pass) {
            case WhitewaterPass::Step: {
                const WhitewaterStepPush push{atlas_address, param_buffer.address, source,       destination,
                                              velocity_ping, levelset_ping,        plan.dt,      collider_count};
                vkCmdPushConstants(cmd, layouts[index], VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
                // Sized by the arguments the previous Finalize wrote, or by reset's zero groups on
                // the first step.
                vkCmdDispatchIndirect(cmd, dispatch_args.buffer, 0);
                break;
            }
            case WhitewaterPass::Emit: {
                const WhitewaterEmitPush push{atlas_address, param_buffer.address, velocity_ping, levelset_ping,
                                              destination,   collider_count,       plan.dt,       plan.rate,
                                              seed,          0};
                vkCmdPushConstants(cmd, layouts[index], VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
                // Dispatched over the atlas's own indirect arguments rather than the particle
                // count, because new particles come from the liquid, not from existing particles.
                vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
                break;
            }
            case WhitewaterPass::Finalize: {
                // The ping changes when the command is recorded, not when the GPU runs it.
                // current_particles and record_surface_density therefore already refer to the
                // destination buffer once step returns.
                particle_ping = destination;
                const WhitewaterFinalizePush push{param_buffer.address};
                vkCmdPushConstants(cmd, layouts[index], VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
                // A single workgroup turns the count into the next step's dispatch and draw
                // arguments.
                vkCmdDispatch(cmd, 1, 1, 1);
                break;
            }
            case WhitewaterPass::Surface: break;  // recorded on its own, after the meshing
        }
        // Only the barrier after Finalize also covers the vertex stage used by the sprite draw.
        pass_barrier(cmd, pass == WhitewaterPass::Finalize);
    }
}

void WhitewaterSystem::step(VkCommandBuffer cmd, LiquidSolver& solver, uint32_t frame_slot, uint32_t velocity_ping,
                            uint32_t levelset_ping, float dt, float rate, uint32_t collider_count, uint32_t seed,
                            bool enabled) {
    // Forwards the solver's atlas; every other argument passes through unchanged.
    step(cmd, solver.atlas, frame_slot, velocity_ping, levelset_ping, dt, rate, collider_count, seed, enabled);
}

void WhitewaterSystem::record_surface_density(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot,
                                              const SurfaceMesher& mesher) const {
    const uint32_t index = uint32_t(WhitewaterPass::Surface);
    // Requires init to have run: the pipeline and the dispatch arguments Finalize writes must both
    // exist.
    if (!pipelines[index] || !dispatch_args.buffer) return;
    if (!mesher.vertex_buffer.buffer || !mesher.param_buffer.address) return;
    if (!atlas.indirect_args.buffer || !rhi::frame_slot_buffer_ready(atlas.header_buffer)) return;
    // The meshing's writes (vertices, cell map, count) before this pass reads and
    // adds to them; the step's finalise wrote the count and dispatch arguments.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT |
                            VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT);
    const WhitewaterSurfacePush push{atlas.header_address(frame_slot), param_buffer.address,
                                     mesher.param_buffer.address, particle_ping, 0};
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[index]);
    vkCmdPushConstants(cmd, layouts[index], VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // Dispatched over the same arguments as Step, so the dispatch is sized by the live count
    // Finalize wrote.
    vkCmdDispatchIndirect(cmd, dispatch_args.buffer, 0);
    // The words are read by the draw of the mesh and by a read-back copy.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
                            VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                        VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT |
                            VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT | VK_ACCESS_2_TRANSFER_READ_BIT);
}

void WhitewaterSystem::copy_counts(VkCommandBuffer cmd) const {
    // Before init there is nothing to copy, and nothing is recorded.
    if (!counters.buffer || !counters_mirror.buffer) return;
    // After the finalise pass, and after the copy of a step recorded just before
    // this one: both copies write the mirror.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
    // Copies all four counter words, although read_count reads only the first.
    const VkBufferCopy region{0, 0, 16};
    vkCmdCopyBuffer(cmd, counters.buffer, counters_mirror.buffer, 1, &region);
    // Makes the copy visible to the host once the command buffer has completed; the caller must
    // wait for that before read_count.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
}

// ---- Counts ----------------------------------------------------------------------------

uint32_t WhitewaterSystem::read_count(const rhi::VkContext& ctx) const {
    if (!counters_mirror.mapped) return 0;
    // Invalidation makes the GPU's copy visible in case the readback memory is not coherent. Only
    // the first word, the live count, is invalidated and read.
    rhi::allocator_invalidate(ctx.allocator, counters_mirror.allocation, 0, 4);
    // Stays 0 only if the copy from the mirror does not run, which the check above rules out once
    // the mirror is mapped.
    uint32_t live = 0;
    std::memcpy(&live, counters_mirror.mapped, sizeof(live));
    return live;
}

uint32_t WhitewaterSystem::read_count_immediate(const rhi::VkContext& ctx) const {
    uint32_t live = 0;
    // Reads word 0 of the device counters directly, through an immediate readback that does not go
    // through the mirror. Any failure or a missing buffer returns 0, which looks the same as an
    // empty system.
    if (!counters.buffer || !rhi::readback_buffer_immediate(ctx, counters, &live, sizeof(live), 0)) return 0;
    return live;
}

}  // namespace qh::sim
