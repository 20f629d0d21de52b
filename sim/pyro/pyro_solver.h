#pragma once
// The GPU smoke and fire solver: one sparse brick atlas stepped by compute passes
// recorded into a command buffer the caller owns and submits. One step uploads the
// frame's sources, manages the bricks, then per substep runs
//   "Gas Forces"         emission and kill boxes (only with sources), combustion,
//                        buoyancy with force fields, vorticity and turbulence;
//   "MacCormack Advect"  the density budget of every brick, semi-Lagrangian transport
//                        into the working channels, the MacCormack correction into the
//                        other pings, then density conservation (the CPU solver's: a
//                        global factor within 0.98..1.02 from per-brick sums, found and
//                        applied on the GPU, no new maximum);
//   "GMG Pressure"       divergence and multigrid V-cycles;
//   "Velocity Project"   the pressure gradient off the velocity;
// and ends with the brick activity pass and the copy of the atlas counters.
// The order of the passes, their pings and the scopes around them come from
// plan_pyro_step, a pure function; step() records what it lists.
//
// After a step the current velocity is atlas channel velocity_ping, the scalars
// (density, temperature, fuel, flame) channel 3 + scalar_ping and the colour
// channel 6 + scalar_ping; readers of the volume select by these two members.
// The numerics follow the CPU solver (sim/pyro/cpu_pyro_solver.h) wherever it has the
// same step; the shaders' header comments say where they differ.
//
// Main thread only. The caller must not let two steps of one solver overlap on the
// GPU beyond what the atlas's frame-slot copies allow (two slots).

#include <volk.h>

#include <array>
#include <cstdint>
#include <vector>

#include "rhi/gpu_buffer.h"
#include "sim/grid/brick_atlas.h"
#include "sim/grid/gmg_pressure_solver.h"
#include "sim/solver_records.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}

namespace qh::sim {

enum class PyroPass : uint8_t { emitter_inject = 0, combustion, buoyancy_vorticity, semi_lagrangian, maccormack };
inline constexpr uint32_t kPyroPassCount = 5;

inline constexpr uint32_t kPyroMaxSubsteps = 16;
inline constexpr float kPyroMinDt = 1e-5f;
inline constexpr float kPyroMaxDt = 0.1f;

// Scope names of a step (the profiler shows them).
inline constexpr const char* kScopeBrickManage = "Brick Manage";
inline constexpr const char* kScopeGasForces = "Gas Forces";
inline constexpr const char* kScopeAdvect = "MacCormack Advect";
inline constexpr const char* kScopePressure = "GMG Pressure";
inline constexpr const char* kScopeProject = "Velocity Project";

enum class PyroStepOp : uint8_t {
    upload_sources,
    begin_scope,
    end_scope,
    manage_bricks,
    pass,  // one of the five PyroPass dispatches over bricks
    divergence,
    vcycles,
    project,
    update_activity,
    copy_counters,
    density_budget,   // per brick, before the transport: held, in solids, outflow, peak
    density_total,    // per brick, after it: the density sum
    density_factor,   // one workgroup: the factor and the peak
    density_rescale,  // per brick: the density times the factor
};

struct PyroStepEntry {
    PyroStepOp op = PyroStepOp::pass;
    PyroPass pass = PyroPass::emitter_inject;  // op == pass
    const char* scope = nullptr;               // begin_scope / end_scope
    uint32_t velocity_ping = 0;                // the pings the operation reads
    uint32_t scalar_ping = 0;
    float sim_time = 0.0f;                     // the substep's time (passes)
};

// What a step needs to know about its sources to plan.
struct PyroStepSources {
    size_t emitters = 0;
    size_t colliders = 0;
    size_t force_fields = 0;
    bool mesh_emitter = false;  // the atlas's mesh_sdf_flags has the emitter bit
};

struct PyroStepPlan {
    std::vector<PyroStepEntry> entries;  // empty: nothing is recorded
    uint32_t substeps = 0;
    float dt = 0.0f;          // clamped step length
    float substep_dt = 0.0f;
    uint32_t emitter_count = 0;   // <= 16
    uint32_t collider_count = 0;  // <= 16
    uint32_t vcycles = 0;         // >= 1
    uint32_t velocity_ping = 0;   // after the step
    uint32_t scalar_ping = 0;
    float sim_time = 0.0f;
};

// The step for the given settings and state: nothing for a dt that is not finite
// and positive (pings and time come back unchanged); otherwise substeps clamped to
// 1..16, dt to [1e-5, 0.1], source counts to 16.
PyroStepPlan plan_pyro_step(const PyroParams& params, const PyroStepSources& sources, uint32_t velocity_ping,
                            uint32_t scalar_ping, float sim_time);

struct PyroSolver {
    BrickAtlas atlas;
    GmgPressureSolver gmg;
    std::array<VkPipelineLayout, kPyroPassCount> layouts{};
    std::array<VkPipeline, kPyroPassCount> pipelines{};
    VkPipelineLayout conserve_layout = VK_NULL_HANDLE;  // gas/density_conserve, four modes
    VkPipeline conserve_pipeline = VK_NULL_HANDLE;
    // max_bricks records of kDensityRecordFloats floats, then the factor and the peak of
    // the last substep (device-local; read back only by tests).
    rhi::GpuBuffer density_budget;
    uint32_t velocity_ping = 0;
    uint32_t scalar_ping = 0;
    uint32_t collider_count = 0;
    float sim_time = 0.0f;

    // Builds the atlas, the multigrid and the five passes. False, with everything
    // released, when the configuration is refused (a non-cubic grid included), an
    // allocation fails or a shader is missing.
    bool init(const rhi::VkContext& ctx, const BrickAtlasConfig& config);
    // Waits for the device, empties the atlas, pings and time to 0. False when the
    // atlas reset failed (it logged why).
    bool reset(const rhi::VkContext& ctx);
    // Waits for the device and rebuilds the atlas for `config` (empty, time 0);
    // pipelines stay. On failure false, and the old atlas with its contents, pings
    // and time is kept.
    bool resize_domain(const rhi::VkContext& ctx, const BrickAtlasConfig& config);
    void destroy(const rhi::VkContext& ctx);
    void destroy_pipelines(const rhi::VkContext& ctx);

    // Records one step into cmd (see plan_pyro_step). `slot` is the frame slot of
    // this step: the atlas's source copies and the profiler's queries use it. A null
    // profiler records no scopes.
    void step(const rhi::VkContext& ctx, VkCommandBuffer cmd, const PyroParams& params,
              const std::vector<GpuEmitter>& emitters, const std::vector<GpuCollider>& colliders,
              const std::vector<GpuForceField>& force_fields, rhi::GpuProfiler* profiler, uint32_t slot);

private:
    bool create_density_budget(const rhi::VkContext& ctx);
    void record_conserve(VkCommandBuffer cmd, const PyroStepEntry& entry, const PyroStepPlan& plan,
                         uint64_t atlas_address) const;
    void record_pass(VkCommandBuffer cmd, const PyroStepEntry& entry, const PyroParams& params,
                     const PyroStepPlan& plan, uint64_t atlas_address) const;
};

}  // namespace qh::sim
