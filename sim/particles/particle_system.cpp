// The secondary particle system.
//
// Contents
//   step plan      particle_emission, plan_particle_step, the push blocks
//   life cycle     init, buffers, pipelines, reset, destroy
//   recording      step, draw
//   statistics     read_stats

#include "sim/particles/particle_system.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "core/paths.h"
#include "rhi/barriers.h"
#include "rhi/gpu_profiler.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"

namespace qh::sim {

namespace {

constexpr const char* kTag = "Sim";

// Storage buffers also take transfer usage in both directions: the counter fill and reset uploads
// write into them, and the counters are the source of the mirror copy.
constexpr VkBufferUsageFlags kStorageUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
// Only dispatch_args and draw_args get this usage, because step and draw consume them through
// vkCmdDispatchIndirect and vkCmdDrawIndirect.
constexpr VkBufferUsageFlags kIndirectUsage = kStorageUsage | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
// 65536 records of 48 bytes give 3,145,728 bytes per ping-pong buffer; the uint64_t cast keeps the
// product in 64 bits.
constexpr uint64_t kParticleBufferBytes = uint64_t(kMaxSecondaryParticles) * sizeof(SecondaryParticle);
// The layout and the draw's vkCmdPushConstants must name the same stage mask, so both use this
// constant.
constexpr uint32_t kRenderPushStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// Bit 2 of the atlas header's mesh_sdf_flags: the mesh signed-distance source emits.
constexpr uint32_t kMeshSdfEmitterFlag = 1u << 2;

constexpr VkPipelineStageFlags2 kCompute = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
constexpr VkPipelineStageFlags2 kTransfer = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
// Stages that consume what a particle pass writes: later compute passes, the draw's vertex shader
// and the indirect argument fetch.
constexpr VkPipelineStageFlags2 kReaders =
    kCompute | VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT;
constexpr VkAccessFlags2 kShaderReadWrite = VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
constexpr VkAccessFlags2 kReaderAccess = kShaderReadWrite | VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;

// After every particle pass: its writes reach the next pass, the draw's vertex
// shader and the indirect argument reads.
void pass_barrier(VkCommandBuffer cmd) {
    rhi::memory_barrier(cmd, kCompute, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, kReaders, kReaderAccess);
}

// Lets a NaN or infinite setting fall back to its default instead of reaching a shader.
float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

// ---- Step plan -------------------------------------------------------------------------

ParticleEmission particle_emission(float emit_rate, float h, float carry) {
    // A bad carry must not poison r. For example, a carry of -0.3 or NaN starts the step from 0.
    if (!std::isfinite(carry) || carry < 0.0f) carry = 0.0f;
    ParticleEmission out;
    // Example: rate 1800, h 1/60 and carry 0.4 give r = 30 + 0.4 = 30.4, so count 30 and carry
    // 0.4. At rate 1e6 and h 0.05 the rate caps at 250000, giving 12500, and r caps at 8192.
    const float r = std::min(std::min(emit_rate, kParticleMaxRate) * h + carry, kParticleMaxPending);
    // A zero or negative r, for example from a negative rate, emits nothing and hands the incoming
    // carry back unchanged.
    if (!std::isfinite(r) || !(r > 0.0f)) {
        out.carry = carry;
        return out;
    }
    // The carry keeps everything not emitted, including what the 4096 cap cut off. With r = 8192,
    // count is 4096 and carry is 4096.
    out.count = std::min(uint32_t(std::floor(r)), kParticleMaxEmitPerStep);
    out.carry = r - float(out.count);
    return out;
}

ParticleStepPlan plan_particle_step(const ParticleSettings& settings, bool has_pipelines, float dt, bool emit,
                                    uint32_t emitter_count, uint32_t collider_count, bool mesh_emitter,
                                    float carry) {
    ParticleStepPlan plan;
    // Starting from the incoming carry means every early return below leaves the carry as it was.
    plan.carry = carry;
    // A NaN or infinite dt would turn the count and the carry into NaN and move
    // every particle to NaN: such a step records nothing.
    if (!settings.enabled || !has_pipelines || !std::isfinite(dt)) return plan;
    plan.record = true;
    // A dt of 0.1 becomes 0.05, and 0 or a negative dt becomes 1e-4, so one long frame cannot move
    // particles too far.
    plan.h = std::clamp(dt, kParticleMinDt, kParticleMaxDt);
    // The atlas source buffers hold kMaxSourceRecords records of each kind.
    plan.emitter_count = std::min(emitter_count, kMaxSourceRecords);
    plan.collider_count = std::min(collider_count, kMaxSourceRecords);
    const float rate = settings.emit_rate;
    // The mesh emitter flag alone is enough, even with zero emitter records.
    const bool sources = plan.emitter_count > 0 || mesh_emitter;
    if (!emit || !std::isfinite(rate) || !(rate > 0.0f) || !sources) return plan;
    const ParticleEmission e = particle_emission(rate, plan.h, carry);
    plan.emit_count = e.count;
    // A low rate can give a zero count while the carry grows. At rate 10 and h 1/60 each step adds
    // about 0.167, so the first particle comes around the sixth step.
    plan.emit_pass = e.count > 0;
    plan.carry = e.carry;
    return plan;
}

ParticleStepPush particle_step_push(uint64_t atlas, uint64_t block, uint32_t ping, uint32_t velocity_ping,
                                    const ParticleStepPlan& plan, const ParticleSettings& settings, float time) {
    // A default-built ParticleSettings supplies the fallbacks, so they always match the struct's
    // initialisers.
    const ParticleSettings defaults;
    ParticleStepPush push;
    push.atlas = atlas;
    push.block = block;
    // Only the low bit of ping counts. Ping 0 reads buffer 0 and writes buffer 1; ping 3 reads
    // buffer 1 and writes buffer 0.
    push.source = ping & 1u;
    push.destination = 1u - (ping & 1u);
    push.velocity_ping = velocity_ping;
    push.collider_count = plan.collider_count;
    push.dt = plan.h;
    push.motion_gravity = finite_or(settings.motion.x, defaults.motion.x);
    push.motion_follow = finite_or(settings.motion.y, defaults.motion.y);
    push.motion_cooling = finite_or(settings.motion.z, defaults.motion.z);
    push.motion_scale = finite_or(settings.motion.w, defaults.motion.w);
    push.turbulence = finite_or(settings.turbulence, defaults.turbulence);
    push.time = finite_or(time, 0.0f);
    return push;
}

ParticleEmitPush particle_emit_push(uint64_t atlas, uint64_t block, uint32_t ping, uint32_t velocity_ping,
                                    const ParticleStepPlan& plan, const ParticleSettings& settings, uint32_t seed,
                                    float time) {
    const ParticleSettings defaults;
    ParticleEmitPush push;
    push.atlas = atlas;
    push.block = block;
    // This is the same destination as the step pass, so newborn particles are appended behind the
    // moved ones in the buffer being built.
    push.destination = 1u - (ping & 1u);
    push.velocity_ping = velocity_ping;
    push.emitter_count = plan.emitter_count;
    push.count = plan.emit_count;
    push.liquid_mode = settings.liquid_mode;
    push.seed = seed;
    // The fallback is applied first, then the floor. An emission_a of 0.05 becomes 0.1 and a NaN
    // becomes 1.6.
    push.mean_life = std::max(0.1f, finite_or(settings.emission_a, defaults.emission_a));
    push.size = std::max(0.004f, finite_or(settings.emission_b, defaults.emission_b));
    push.time = finite_or(time, 0.0f);
    return push;
}

ParticleRenderPush particle_render_push(const glm::mat4& view_proj, const glm::mat4& view, float glow, bool stylized,
                                        uint64_t particles) {
    ParticleRenderPush push;
    // glm matrices are column-major, so view_proj[c][r] is column c, row r, and index c*4+r stores
    // the matrix column by column.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) push.view_proj[c * 4 + r] = view_proj[c][r];
    // The view matrix's first two rows are the camera's right and up axes in world space.
    for (int i = 0; i < 3; ++i) {
        push.right[i] = view[i][0];
        push.up[i] = view[i][1];
    }
    push.glow = glow;
    // The push block carries the flag as a float, 1 or 0.
    push.stylized = stylized ? 1.0f : 0.0f;
    push.particles = particles;
    return push;
}

// ---- Life cycle ------------------------------------------------------------------------

bool GpuParticleSystem::create_buffers(const rhi::VkContext& ctx) {
    // Each of the two buffers holds the full capacity, because a step can move every live particle
    // into the other one.
    for (rhi::GpuBuffer& b : particle_buffers) {
        b = rhi::create_buffer(ctx, kParticleBufferBytes, kStorageUsage, rhi::MemoryKind::DeviceLocal);
    }
    // Four 32-bit words: live, being built, dropped for capacity, and one spare.
    counters = rhi::create_buffer(ctx, 16, kStorageUsage, rhi::MemoryKind::DeviceLocal);
    dispatch_args = rhi::create_buffer(ctx, 16, kIndirectUsage, rhi::MemoryKind::DeviceLocal);
    draw_args = rhi::create_buffer(ctx, 16, kIndirectUsage, rhi::MemoryKind::DeviceLocal);
    // Host-readable and only ever a copy target; a failure here is tolerated, as the return below
    // shows.
    counters_mirror = rhi::create_buffer(ctx, 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, rhi::MemoryKind::HostReadback);
    // Host-upload memory must be mapped so init can write the block with memcpy; the return checks
    // mapped as well.
    particle_block = rhi::create_buffer(ctx, sizeof(ParticleBlock), kStorageUsage, rhi::MemoryKind::HostUpload);
    // The mirror only feeds the statistics: the system runs without it.
    return particle_buffers[0].buffer && particle_buffers[1].buffer && counters.buffer && dispatch_args.buffer &&
           draw_args.buffer && particle_block.buffer && particle_block.mapped;
}

bool GpuParticleSystem::create_pipelines(const rhi::VkContext& ctx) {
    // Each && skips the remaining passes after the first failure. Any layouts already created are
    // released by init's destroy call.
    bool ok = create_compute_pass(ctx.device, "particles/particles_emit.comp.spv", sizeof(ParticleEmitPush),
                                  emit_layout, emit_pipeline);
    ok = ok && create_compute_pass(ctx.device, "particles/particles_step.comp.spv", sizeof(ParticleStepPush),
                                   step_layout, step_pipeline);
    ok = ok && create_compute_pass(ctx.device, "particles/particles_finalize.comp.spv", sizeof(ParticleFinalizePush),
                                   finalize_layout, finalize_pipeline);
    if (!ok) return false;

    render_layout = rhi::create_pipeline_layout(ctx.device, sizeof(ParticleRenderPush), kRenderPushStages);
    if (!render_layout) return false;
    VkShaderModule vertex = rhi::load_shader_module(
        ctx.device, resolve_shader_path(std::filesystem::path("particles/particles_render.vert.spv")));
    VkShaderModule fragment = rhi::load_shader_module(
        ctx.device, resolve_shader_path(std::filesystem::path("particles/particles_render.frag.spv")));
    // If either module failed to load, render_pipeline stays null and the function returns false.
    if (vertex && fragment) {
        rhi::GraphicsPipelineDesc desc;
        desc.vertex_module = vertex;
        desc.fragment_module = fragment;
        desc.layout = render_layout;
        // These formats must match the views draw receives, an RGBA16F colour view and a D32 depth
        // view.
        desc.color_format = VK_FORMAT_R16G16B16A16_SFLOAT;
        desc.depth_format = VK_FORMAT_D32_SFLOAT;
        desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        desc.polygon_mode = VK_POLYGON_MODE_FILL;
        desc.cull_mode = VK_CULL_MODE_NONE;
        desc.depth_test = true;
        // Particles are hidden by scene geometry but do not write depth, so overlapping sprites
        // blend instead of cutting each other out. GREATER_OR_EQUAL suits a depth buffer where
        // nearer surfaces hold larger values.
        desc.depth_write = false;
        desc.depth_compare = VK_COMPARE_OP_GREATER_OR_EQUAL;
        desc.alpha_blend = true;
        desc.additive_blend = false;
        render_pipeline = rhi::create_graphics_pipeline(ctx.device, desc);
    }
    // The modules are only needed while the pipeline is created, so they are freed whether or not
    // creation succeeded.
    if (vertex) vkDestroyShaderModule(ctx.device, vertex, nullptr);
    if (fragment) vkDestroyShaderModule(ctx.device, fragment, nullptr);
    return render_pipeline != VK_NULL_HANDLE;
}

bool GpuParticleSystem::init(const rhi::VkContext& ctx) {
    // Calling init again releases the previous buffers and pipelines first.
    destroy(ctx);
    if (!ctx.device) return false;
    if (!create_buffers(ctx)) {
        QH_LOG_ERROR(kTag, "%s", kParticleBufferFailure);
        destroy(ctx);
        return false;
    }
    block = ParticleBlock{};
    // The shaders reach every buffer through these device addresses, so the block must be filled
    // after create_buffers succeeds.
    block.particles[0] = particle_buffers[0].address;
    block.particles[1] = particle_buffers[1].address;
    block.counters = counters.address;
    block.dispatch_args = dispatch_args.address;
    block.draw_args = draw_args.address;
    block.capacity = kMaxSecondaryParticles;
    // Written once here and never again, which lets steps of different frame slots share it. The
    // flush covers memory that is not host-coherent.
    std::memcpy(particle_block.mapped, &block, sizeof(block));
    rhi::allocator_flush(ctx.allocator, particle_block.allocation, 0, sizeof(block));

    // reset also writes the initial counters and arguments, so a system that fails here is torn
    // down too.
    if (!create_pipelines(ctx) || !reset(ctx)) {
        destroy(ctx);
        return false;
    }
    return true;
}

bool GpuParticleSystem::reset(const rhi::VkContext& ctx) {
    particle_ping = 0;
    emit_carry = 0.0f;
    // Zeroing the mirror makes read_stats report 0 until the first step's copy lands.
    if (counters_mirror.mapped) {
        std::memset(counters_mirror.mapped, 0, 16);
        rhi::allocator_flush(ctx.allocator, counters_mirror.allocation, 0, 16);
    }
    if (!counters.buffer || !dispatch_args.buffer || !draw_args.buffer) return false;
    const uint32_t zero_counters[4] = {0, 0, 0, 0};
    // Zero workgroups, so the first step's indirect dispatch moves nothing. The fourth word only
    // pads the 16 bytes.
    const uint32_t no_groups[4] = {0, 1, 1, 0};
    // These are VkDrawIndirectCommand words: 6 vertices per quad and 0 instances, so a draw before
    // any step renders nothing.
    const uint32_t no_instances[4] = {6, 0, 0, 0};
    // The call is made before the && in each line, so all three uploads run even after one fails.
    bool ok = rhi::upload_buffer_immediate(ctx, counters, zero_counters, 16, 0);
    ok = rhi::upload_buffer_immediate(ctx, dispatch_args, no_groups, 16, 0) && ok;
    ok = rhi::upload_buffer_immediate(ctx, draw_args, no_instances, 16, 0) && ok;
    return ok;
}

void GpuParticleSystem::destroy(const rhi::VkContext& ctx) {
    // Pipeline handles need the device; buffers are released through ctx either way.
    if (ctx.device) {
        destroy_compute_pass(ctx.device, emit_layout, emit_pipeline);
        destroy_compute_pass(ctx.device, step_layout, step_pipeline);
        destroy_compute_pass(ctx.device, finalize_layout, finalize_pipeline);
        destroy_compute_pass(ctx.device, render_layout, render_pipeline);
    }
    for (rhi::GpuBuffer& b : particle_buffers) rhi::destroy_buffer(ctx, b);
    rhi::destroy_buffer(ctx, counters);
    rhi::destroy_buffer(ctx, dispatch_args);
    rhi::destroy_buffer(ctx, draw_args);
    rhi::destroy_buffer(ctx, counters_mirror);
    rhi::destroy_buffer(ctx, particle_block);
    // The block, ping and carry go back to their initial values so a later init or step starts
    // clean.
    block = ParticleBlock{};
    particle_ping = 0;
    emit_carry = 0.0f;
}

// ---- Recording -------------------------------------------------------------------------

void GpuParticleSystem::step(VkCommandBuffer cmd, BrickAtlas& atlas, const ParticleSettings& settings,
                             uint32_t velocity_ping, uint32_t emitter_count, uint32_t collider_count, float dt,
                             float time, uint32_t seed, bool emit, rhi::GpuProfiler* profiler, uint32_t slot) {
    // The render pipeline is not required, so particles can still be simulated when the draw
    // pipeline is missing.
    const bool has_pipelines = step_pipeline && emit_pipeline && finalize_pipeline && counters.buffer;
    const bool mesh_emitter = (atlas.header.mesh_sdf_flags & kMeshSdfEmitterFlag) != 0;
    const ParticleStepPlan plan = plan_particle_step(settings, has_pipelines, dt, emit, emitter_count,
                                                     collider_count, mesh_emitter, emit_carry);
    // Without recording, emit_carry is left untouched and the ping does not flip.
    if (!plan.record) return;
    // An atlas that was never built (or failed to) has no parameter block to read.
    const uint64_t atlas_address = atlas.header_address(slot);
    if (atlas_address == 0) return;

    // Without a profiler the scope is kNoScope, and the end_scope call below is skipped.
    const uint32_t scope = profiler ? profiler->begin_scope(cmd, slot, kScopeSecondaryParticles)
                                    : rhi::GpuProfiler::kNoScope;
    const uint64_t block_address = particle_block.address;
    const uint32_t p = particle_ping & 1u;

    // The counter fill waits for every earlier reader of the counters and of the
    // buffers this step rewrites: the passes and the mirror copy of the step before
    // (two steps back to back) and the draw in between.
    rhi::memory_barrier(cmd, kReaders | kTransfer, kReaderAccess | VK_ACCESS_2_TRANSFER_READ_BIT, kTransfer,
                        VK_ACCESS_2_TRANSFER_WRITE_BIT);
    // Only word 1, the count being built, is cleared. Word 0 keeps the live count that the step
    // shader and the indirect arguments describe.
    vkCmdFillBuffer(cmd, counters.buffer, 4, 4, 0);
    // The cleared word must be visible before the compute passes use it and before the indirect
    // argument fetch.
    rhi::memory_barrier(cmd, kTransfer, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        kCompute | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT, kReaderAccess);

    const ParticleStepPush step_push =
        particle_step_push(atlas_address, block_address, p, velocity_ping, plan, settings, time);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, step_pipeline);
    vkCmdPushConstants(cmd, step_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(step_push), &step_push);
    // The group count was written by the previous finalise pass, or is reset's zero, so only live
    // particles are visited.
    vkCmdDispatchIndirect(cmd, dispatch_args.buffer, 0);
    pass_barrier(cmd);

    // The carry is stored whether or not the emission pass runs; without emission the plan hands
    // back the same carry.
    emit_carry = plan.carry;
    if (plan.emit_pass) {
        const ParticleEmitPush emit_push =
            particle_emit_push(atlas_address, block_address, p, velocity_ping, plan, settings, seed, time);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, emit_pipeline);
        vkCmdPushConstants(cmd, emit_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(emit_push), &emit_push);
        // Rounding up, 30 particles need 1 group, 65 need 2, and 4096 need 64.
        vkCmdDispatch(cmd, (plan.emit_count + kParticleGroupSize - 1) / kParticleGroupSize, 1, 1);
        pass_barrier(cmd);
    }

    const ParticleFinalizePush finalize_push{block_address};
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, finalize_pipeline);
    vkCmdPushConstants(cmd, finalize_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(finalize_push), &finalize_push);
    // One workgroup turns the built count into the live count and the dispatch and draw arguments.
    vkCmdDispatch(cmd, 1, 1, 1);
    pass_barrier(cmd);

    // After the flip, the draw and the next step read the buffer this step just built.
    particle_ping = 1u - p;

    if (counters_mirror.buffer) {
        // Also after the mirror copy of a step recorded just before this one: both
        // copies write the mirror.
        rhi::memory_barrier(cmd, kCompute | kTransfer,
                            VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT, kTransfer,
                            VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
        // All four counter words are copied, although read_stats uses only the live count.
        const VkBufferCopy region{0, 0, 16};
        vkCmdCopyBuffer(cmd, counters.buffer, counters_mirror.buffer, 1, &region);
        // Makes the copy available to host reads. read_stats still invalidates the mapping before
        // reading it.
        rhi::memory_barrier(cmd, kTransfer, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                            VK_ACCESS_2_HOST_READ_BIT);
    }
    if (profiler && scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, slot, scope);
}

void GpuParticleSystem::draw(VkCommandBuffer cmd, VkImageView color_view, VkImageView depth_view, VkExtent2D extent,
                             const glm::mat4& view_proj, const glm::mat4& view, float glow, bool stylized) const {
    // A zero-sized target or missing resource records no rendering at all, not even an empty pass.
    if (!render_pipeline || !draw_args.buffer || extent.width == 0 || extent.height == 0) return;
    if (!color_view || !depth_view) return;

    VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    color.imageView = color_view;
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Loading keeps the scene already rendered, so the alpha-blended particles composite over it.
    color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    depth.imageView = depth_view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, extent};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &color;
    rendering.pDepthAttachment = &depth;
    vkCmdBeginRendering(cmd, &rendering);

    const VkViewport viewport{0.0f, 0.0f, float(extent.width), float(extent.height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, extent};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, render_pipeline);
    const ParticleRenderPush push =
        particle_render_push(view_proj, view, glow, stylized, particle_buffers[particle_ping & 1u].address);
    vkCmdPushConstants(cmd, render_layout, kRenderPushStages, 0, sizeof(push), &push);
    // The instance count, one per live particle, comes from the finalise pass on the GPU, so the
    // host never needs the count.
    vkCmdDrawIndirect(cmd, draw_args.buffer, 0, 1, sizeof(VkDrawIndirectCommand));
    vkCmdEndRendering(cmd);
}

// ---- Statistics ------------------------------------------------------------------------

ParticleStats GpuParticleSystem::read_stats(const rhi::VkContext& ctx) const {
    ParticleStats stats;
    // Without a mirror, the defaults are returned: live 0 and capacity 65536.
    if (!counters_mirror.mapped) return stats;
    // Invalidation makes the GPU's copy visible in mapped memory that is not host-coherent.
    rhi::allocator_invalidate(ctx.allocator, counters_mirror.allocation, 0, 16);
    uint32_t words[4];
    std::memcpy(words, counters_mirror.mapped, sizeof(words));
    // The live word is clamped, so a count above capacity is reported as 65536.
    stats.live = std::min(words[0], kMaxSecondaryParticles);
    return stats;
}

}  // namespace qh::sim
