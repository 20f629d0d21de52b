// The GPU pyro solver.
//
// Contents
//   step plan      plan_pyro_step
//   life cycle     init, reset, resize_domain, destroy
//   recording      step, one pass

#include "sim/pyro/pyro_solver.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/log.h"
#include "rhi/barriers.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/pyro/pyro_push.h"

namespace qh::sim {

namespace {

// Ties each pass to its compiled shader and to the push-constant size its pipeline layout is built
// with.
struct PassFile {
    PyroPass pass;
    const char* path;
    uint32_t push_size;
};

// One row per pipeline, in the order of PyroPass.
constexpr PassFile kPassFiles[kPyroPassCount] = {
    {PyroPass::emitter_inject, "gas/emitter_inject.comp.spv", sizeof(EmitterInjectPush)},
    {PyroPass::combustion, "gas/combustion_step.comp.spv", sizeof(CombustionPush)},
    {PyroPass::buoyancy_vorticity, "gas/buoyancy_vorticity.comp.spv", sizeof(BuoyancyVorticityPush)},
    {PyroPass::semi_lagrangian, "grid/advect_semilag.comp.spv", sizeof(SemiLagrangianPush)},
    {PyroPass::maccormack, "grid/advect_maccormack.comp.spv", sizeof(MacCormackPush)},
};

// Bit 2 of the atlas header's mesh_sdf_flags: the mesh signed-distance source emits.
constexpr uint32_t kMeshSdfEmitterFlag = 1u << 2;

// Makes the storage writes of one dispatch visible to the reads and writes of the next; every pass
// and conserve dispatch ends with it, because each pass reads what the one before wrote.
void compute_barrier(VkCommandBuffer cmd) {
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
}

}  // namespace

// ---- Step plan -------------------------------------------------------------------------

PyroStepPlan plan_pyro_step(const PyroParams& params, const PyroStepSources& sources, uint32_t velocity_ping,
                            uint32_t scalar_ping, float sim_time) {
    PyroStepPlan plan;
    plan.velocity_ping = velocity_ping;
    plan.scalar_ping = scalar_ping;
    plan.sim_time = sim_time;
    // A NaN, infinite, zero or negative dt returns a plan with no entries and the pings and time
    // unchanged; step records nothing for it.
    if (!std::isfinite(params.dt) || !(params.dt > 0.0f)) return plan;

    // Zero substeps become one. The clamped dt is then split evenly: if a dt of 0.04 lies within
    // the clamp, four substeps give 0.01 each.
    plan.substeps = std::clamp(params.substeps, 1u, kPyroMaxSubsteps);
    plan.dt = std::clamp(params.dt, kPyroMinDt, kPyroMaxDt);
    plan.substep_dt = plan.dt / float(plan.substeps);
    // Source counts above kMaxSourceRecords are cut to that limit, and the pushes carry only the
    // cut counts.
    plan.emitter_count = uint32_t(std::min<size_t>(sources.emitters, kMaxSourceRecords));
    plan.collider_count = uint32_t(std::min<size_t>(sources.colliders, kMaxSourceRecords));
    plan.vcycles = std::max(1u, params.pressure_vcycles);
    // The inject pass also handles kill boxes, so force fields alone or a mesh-SDF emitter turn it
    // on even when there are no emitters.
    const bool inject = plan.emitter_count > 0 || sources.force_fields > 0 || sources.mesh_emitter;

    // Only the low bit of each ping is kept, since there are two copies of each channel.
    uint32_t vp = velocity_ping & 1u, sp = scalar_ping & 1u;
    float time = sim_time;
    auto& out = plan.entries;
    // Each entry records the pings and time current when it is added, so the recording loop needs
    // no knowledge of when they flip.
    auto add = [&](PyroStepOp op, const char* scope = nullptr, PyroPass pass = PyroPass::emitter_inject) {
        PyroStepEntry e;
        e.op = op;
        e.pass = pass;
        e.scope = scope;
        e.velocity_ping = vp;
        e.scalar_ping = sp;
        e.sim_time = time;
        out.push_back(e);
    };
    // Must be the first entry: step takes the header address from it, and every pass and conserve
    // dispatch pushes that address.
    add(PyroStepOp::upload_sources);
    add(PyroStepOp::begin_scope, kScopeBrickManage);
    add(PyroStepOp::manage_bricks);
    add(PyroStepOp::end_scope, kScopeBrickManage);
    for (uint32_t s = 0; s < plan.substeps; ++s) {
        // Time advances before the substep's passes, so with sim_time 1.0 and two substeps of 0.01
        // the entries carry 1.01 and then 1.02.
        time += plan.substep_dt;
        add(PyroStepOp::begin_scope, kScopeGasForces);
        if (inject) add(PyroStepOp::pass, nullptr, PyroPass::emitter_inject);
        add(PyroStepOp::pass, nullptr, PyroPass::combustion);
        add(PyroStepOp::pass, nullptr, PyroPass::buoyancy_vorticity);
        // Combustion and the density budget still read the old velocity ping; the advection passes
        // read the one buoyancy wrote.
        vp ^= 1u;  // the pass wrote the other velocity channel
        add(PyroStepOp::end_scope, kScopeGasForces);
        add(PyroStepOp::begin_scope, kScopeAdvect);
        add(PyroStepOp::density_budget);
        add(PyroStepOp::pass, nullptr, PyroPass::semi_lagrangian);
        add(PyroStepOp::pass, nullptr, PyroPass::maccormack);
        // MacCormack writes both velocity and scalars into the other pings, so the density total,
        // factor and rescale entries and the pressure entries see the advected copies, while
        // density_budget ran on the copies from before advection.
        vp ^= 1u;
        sp ^= 1u;
        add(PyroStepOp::density_total);
        add(PyroStepOp::density_factor);
        add(PyroStepOp::density_rescale);
        add(PyroStepOp::end_scope, kScopeAdvect);
        add(PyroStepOp::begin_scope, kScopePressure);
        add(PyroStepOp::divergence);
        add(PyroStepOp::vcycles);
        add(PyroStepOp::end_scope, kScopePressure);
        add(PyroStepOp::begin_scope, kScopeProject);
        add(PyroStepOp::project);
        add(PyroStepOp::end_scope, kScopeProject);
    }
    // Runs once after the last substep, with the final pings.
    add(PyroStepOp::update_activity);
    add(PyroStepOp::copy_counters);
    plan.velocity_ping = vp;
    plan.scalar_ping = sp;
    plan.sim_time = time;
    return plan;
}

// ---- Life cycle ------------------------------------------------------------------------

bool PyroSolver::init(const rhi::VkContext& ctx, const BrickAtlasConfig& config) {
    // Releases whatever an earlier init built, so init can be called on a live solver.
    destroy(ctx);
    if (!GmgPressureSolver::supports_grid(config.dims)) return false;
    if (!atlas.init(ctx, config)) return false;
    bool ok = gmg.create(ctx) && create_density_budget(ctx);
    // The creation call comes before && ok, so every pipeline is still attempted after an earlier
    // failure; destroy then frees whatever did get created.
    ok = create_compute_pass(ctx.device, "gas/density_conserve.comp.spv", sizeof(DensityConservePush),
                             conserve_layout, conserve_pipeline) &&
         ok;
    for (uint32_t i = 0; i < kPyroPassCount; ++i) {
        ok = create_compute_pass(ctx.device, kPassFiles[i].path, kPassFiles[i].push_size, layouts[i], pipelines[i]) &&
             ok;
    }
    if (!ok) {
        destroy(ctx);
        return false;
    }
    // Both pings start at copy 0 and the time at zero for a freshly built atlas.
    velocity_ping = scalar_ping = collider_count = 0;
    sim_time = 0.0f;
    return true;
}

bool PyroSolver::reset(const rhi::VkContext& ctx) {
    // Waits until no submitted work still uses the buffers that are about to be reset.
    if (ctx.device) ctx.wait_idle();
    bool ok = atlas.reset(ctx);
    // The pressure kept for warm starts and the open-face flow belong to the run being
    // reset: nothing of them survives into the next one. (Slots the atlas hands out
    // later are cleared by it; an upload writes the scratch of the slots it fills.)
    ok = ok && ctx.immediate_submit([&](VkCommandBuffer cmd) {
        // Zero-fills each brick scratch buffer that exists, clearing the warm-start pressure and
        // open-face flow named above.
        for (const rhi::GpuBuffer& b : atlas.brick_scratch) {
            if (b.buffer) vkCmdFillBuffer(cmd, b.buffer, 0, VK_WHOLE_SIZE, 0);
        }
    });
    velocity_ping = scalar_ping = 0;
    sim_time = 0.0f;
    return ok;
}

bool PyroSolver::resize_domain(const rhi::VkContext& ctx, const BrickAtlasConfig& config) {
    if (ctx.device) ctx.wait_idle();
    if (!GmgPressureSolver::supports_grid(config.dims)) return false;
    // The new atlas and its density budget are built beside the old ones and take
    // their place only when both exist: a size the device refuses keeps the domain
    // and its contents as they were.
    BrickAtlas resized;
    // Destroys the half-built atlas so a failed init leaks nothing; the current atlas is untouched
    // at this point.
    if (!resized.init(ctx, config)) {
        resized.destroy(ctx);
        return false;
    }
    // The old budget is set aside and the field emptied, because create_density_budget frees
    // whatever density_budget holds before it allocates.
    rhi::GpuBuffer old_budget = density_budget;
    density_budget = {};
    // The swap comes before the budget is created because the budget's size is read from
    // atlas.config.max_bricks.
    std::swap(atlas, resized);
    // On failure, the swap back puts the old atlas and budget in place, and resized, which now
    // holds the new atlas, is destroyed.
    if (!create_density_budget(ctx)) {
        rhi::destroy_buffer(ctx, density_budget);
        density_budget = old_budget;
        std::swap(atlas, resized);
        resized.destroy(ctx);
        return false;
    }
    // After the earlier swap, resized holds the old atlas.
    resized.destroy(ctx);  // the old atlas
    rhi::destroy_buffer(ctx, old_budget);
    velocity_ping = scalar_ping = 0;
    sim_time = 0.0f;
    return true;
}

bool PyroSolver::create_density_budget(const rhi::VkContext& ctx) {
    rhi::destroy_buffer(ctx, density_budget);
    // Eight floats per brick slot, then eight more after the records for the global factor and
    // peak: 2048 slots give 16392 floats.
    const VkDeviceSize floats = VkDeviceSize(atlas.config.max_bricks) * kDensityRecordFloats + 8;
    density_budget = rhi::create_buffer(
        ctx, floats * sizeof(float),
        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
        rhi::MemoryKind::DeviceLocal);
    // Both the buffer and its device address must exist, since the conserve push block passes the
    // address.
    return density_budget.buffer != VK_NULL_HANDLE && density_budget.address != 0;
}

void PyroSolver::destroy_pipelines(const rhi::VkContext& ctx) {
    if (!ctx.device) return;
    for (uint32_t i = 0; i < kPyroPassCount; ++i) destroy_compute_pass(ctx.device, layouts[i], pipelines[i]);
    destroy_compute_pass(ctx.device, conserve_layout, conserve_pipeline);
}

void PyroSolver::destroy(const rhi::VkContext& ctx) {
    destroy_pipelines(ctx);
    gmg.destroy(ctx);
    atlas.destroy(ctx);
    rhi::destroy_buffer(ctx, density_budget);
}

// ---- Recording -------------------------------------------------------------------------

void PyroSolver::record_conserve(VkCommandBuffer cmd, const PyroStepEntry& entry, const PyroStepPlan& plan,
                                 uint64_t atlas_address) const {
    // density_budget entries keep the default mode, budget.
    DensityConserveMode mode = DensityConserveMode::budget;
    if (entry.op == PyroStepOp::density_total) mode = DensityConserveMode::total;
    if (entry.op == PyroStepOp::density_factor) mode = DensityConserveMode::factor;
    if (entry.op == PyroStepOp::density_rescale) mode = DensityConserveMode::rescale;
    const DensityConservePush block{atlas_address,       density_budget.address, entry.velocity_ping,
                                    entry.scalar_ping,   plan.collider_count,    static_cast<uint32_t>(mode),
                                    plan.substep_dt,     atlas.config.max_bricks};
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, conserve_pipeline);
    vkCmdPushConstants(cmd, conserve_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(block), &block);
    // The factor mode dispatches a single workgroup; the other modes use the atlas's indirect
    // arguments.
    if (mode == DensityConserveMode::factor) {
        vkCmdDispatch(cmd, 1, 1, 1);
    } else {
        vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
    }
    compute_barrier(cmd);
}

void PyroSolver::record_pass(VkCommandBuffer cmd, const PyroStepEntry& entry, const PyroParams& params,
                             const PyroStepPlan& plan, uint64_t atlas_address) const {
    // The pass value indexes pipelines and layouts directly, which holds because kPassFiles is in
    // PyroPass order.
    const uint32_t i = static_cast<uint32_t>(entry.pass);
    const float h = plan.substep_dt;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[i]);
    auto push = [&](const auto& block) {
        vkCmdPushConstants(cmd, layouts[i], VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(block), &block);
    };
    switch (entry.pass) {
    case PyroPass::emitter_inject:
        push(EmitterInjectPush{atlas_address, entry.velocity_ping, entry.scalar_ping, plan.emitter_count,
                               plan.collider_count, h, entry.sim_time});
        break;
    case PyroPass::combustion:
        push(CombustionPush{atlas_address, entry.scalar_ping, h, params.ignition_temperature, params.burn_rate,
                            params.heat_release, params.smoke_yield, params.cooling, params.dissipation});
        break;
    case PyroPass::buoyancy_vorticity:
        push(BuoyancyVorticityPush{atlas_address, entry.velocity_ping, entry.scalar_ping, plan.collider_count, h,
                                   entry.sim_time, params.buoyancy, params.smoke_weight, params.vorticity,
                                   params.turbulence, params.forces_extra, 0, 0});
        break;
    case PyroPass::semi_lagrangian:
        push(SemiLagrangianPush{atlas_address, entry.velocity_ping, entry.scalar_ping, plan.collider_count, h});
        break;
    case PyroPass::maccormack:
        push(MacCormackPush{atlas_address, entry.velocity_ping, entry.scalar_ping, plan.collider_count,
                            params.maccormack_clamp ? 1u : 0u, h, 0});
        break;
    }
    // Every pass, whatever its push block, dispatches through the same indirect arguments buffer.
    vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
    compute_barrier(cmd);
}

void PyroSolver::step(const rhi::VkContext& ctx, VkCommandBuffer cmd, const PyroParams& params,
                      const std::vector<GpuEmitter>& emitters, const std::vector<GpuCollider>& colliders,
                      const std::vector<GpuForceField>& force_fields, rhi::GpuProfiler* profiler, uint32_t slot) {
    PyroStepSources sources;
    sources.emitters = emitters.size();
    sources.colliders = colliders.size();
    sources.force_fields = force_fields.size();
    // Setting bit 2 of the header flags makes the mesh-SDF emitter count as a source, which
    // enables the inject pass.
    sources.mesh_emitter = (atlas.header.mesh_sdf_flags & kMeshSdfEmitterFlag) != 0;
    const PyroStepPlan plan = plan_pyro_step(params, sources, velocity_ping, scalar_ping, sim_time);
    // An empty plan (invalid dt) records nothing and leaves the pings, time and collider count
    // unchanged.
    if (plan.entries.empty()) return;
    // The stored count is the clamped one that the passes were given.
    collider_count = plan.collider_count;

    // Starts at 0 but is set by upload_sources, which comes first in every non-empty plan.
    uint64_t address = 0;
    uint32_t scope = rhi::GpuProfiler::kNoScope;
    for (const PyroStepEntry& entry : plan.entries) {
        switch (entry.op) {
        case PyroStepOp::upload_sources:
            atlas.upload_sources(ctx, slot, emitters, colliders, force_fields);
            address = atlas.header_address(slot);
            break;
        case PyroStepOp::begin_scope:
            if (profiler) scope = profiler->begin_scope(cmd, slot, entry.scope);
            break;
        case PyroStepOp::end_scope:
            // The plan never nests scopes, so one open scope at a time is enough; without a
            // profiler, scope stays kNoScope.
            if (profiler && scope != rhi::GpuProfiler::kNoScope) profiler->end_scope(cmd, slot, scope);
            scope = rhi::GpuProfiler::kNoScope;
            break;
        case PyroStepOp::manage_bricks:
            atlas.manage_bricks(cmd, slot, plan.emitter_count);
            break;
        case PyroStepOp::pass:
            record_pass(cmd, entry, params, plan, address);
            break;
        case PyroStepOp::divergence:
            gmg.compute_divergence(cmd, atlas, slot, entry.velocity_ping, entry.scalar_ping, plan.collider_count,
                                   !params.warm_start_pressure, params.expansion);
            break;
        case PyroStepOp::vcycles:
            gmg.vcycles(cmd, atlas, slot, plan.vcycles, plan.collider_count);
            break;
        case PyroStepOp::project:
            gmg.project(cmd, atlas, slot, entry.velocity_ping, plan.collider_count);
            break;
        case PyroStepOp::update_activity:
            atlas.update_activity_gas(cmd, slot, entry.velocity_ping, entry.scalar_ping);
            break;
        case PyroStepOp::copy_counters:
            atlas.copy_counters(cmd);
            break;
        case PyroStepOp::density_budget:
        case PyroStepOp::density_total:
        case PyroStepOp::density_factor:
        case PyroStepOp::density_rescale:
            record_conserve(cmd, entry, plan, address);
            break;
        }
    }
    // The new pings and time are stored when recording ends, before the command buffer has run on
    // the GPU.
    velocity_ping = plan.velocity_ping;
    scalar_ping = plan.scalar_ping;
    sim_time = plan.sim_time;
}

}  // namespace qh::sim
