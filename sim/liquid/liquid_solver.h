#pragma once
// The GPU liquid: a narrow-band APIC-FLIP scheme on a liquid brick atlas. Up to
// kLiquidMaxParticles particles carry the liquid within a few voxels of its surface;
// the level set in the atlas carries the body. Each substep marks and opens the
// bricks around the particles, transfers the particles to the grid (fixed-point
// integer sums, so runs repeat bit for bit), advects the grid level set and the
// velocity of the faces the particles gave none, merges the particle level set into the advected one and re-initialises it, emits,
// applies gravity, force fields and viscosity, projects with the liquid multigrid
// (its right-hand side asking for the divergence that takes the liquid's volume back
// to its target: shaders/liquid/liquid_volume.comp) and extrapolates, makes the band of air around the surface divergence-free
// (shaders/liquid/liquid_air_band.comp), transfers back to the particles (FLIP /
// APIC blend) and moves them, compacts them to the narrow band (dropping those that
// escaped more than a voxel and a half into the air) and reseeds thin stretches of
// it. The numerics and the buffer contracts are described in
// shaders/include/liquid_solver.glsl; the recording order is plan_liquid_step
// (sim/liquid/liquid_step_plan.h), which step() walks.
//
// Readers outside the solver use the members directly: the liquid renderer draws
// particle_buffers[particle_ping] with particle_draw_args and the mesher's buffers;
// exporters read the level set through atlas.levelset_buffer(levelset_ping).
//
// Main thread only. init and reset block on immediate submissions; step and
// record_surface_nets only record into the caller's command buffer.

#include <volk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "rhi/gpu_buffer.h"
#include "sim/grid/brick_atlas.h"
#include "sim/liquid/liquid_block.h"
#include "sim/liquid/liquid_gmg_pressure_solver.h"
#include "sim/liquid/liquid_step_plan.h"
#include "sim/solver_records.h"
#include "sim/liquid/surface_mesher.h"
#include "sim/particles/whitewater_system.h"

namespace qh::rhi {
class VkContext;
class GpuProfiler;
}  // namespace qh::rhi

namespace qh::sim {

enum class LiquidPipeline : uint8_t {
    mark_preset_bricks = 0,
    init_preset,
    mark_bricks,
    emit,
    advect_grid,
    p2g,
    p2g_normalize,
    levelset_reinit,
    forces,
    g2p_advect,
    nb_compact,
    nb_reseed,
    finalize_counts,
    air_band,
    volume,
};
inline constexpr uint32_t kLiquidPipelineCount = 15;
// Jacobi sweeps of the air band's divergence correction per substep.
inline constexpr uint32_t kLiquidAirBandSweeps = 8;
// Volume control (shaders/liquid/liquid_volume.comp): the divergence target per unit
// of relative volume error, 1/s. A tenth of a second to take back a drift, close to
// the proportional gain of the published method at 120 substeps a second.
inline constexpr float kLiquidVolumeRate = 10.0f;
inline constexpr uint32_t kLiquidParticleBytes = 32;
inline constexpr uint32_t kLiquidParticleAuxBytes = 24;
inline constexpr uint32_t kLiquidCounterWords = 8;
inline constexpr uint64_t kLiquidTransferBytesPerSlot = 8192;  // 16 bytes per voxel
inline constexpr uint32_t kLiquidMesherVertices = 524288;
inline constexpr uint32_t kLiquidMesherIndices = 3145728;

// Surface tension as the liquid multigrid takes it: the free surface's pressure per
// unit curvature, sigma x substep / voxel size (pressure is stored as dt p / (rho dx);
// sigma in m^3/s^2, pressure per density times length). An explicit capillary jump
// is stable while substep <= sqrt(rho_mean dx^3 / (2 pi sigma rho)) (Brackbill, Kothe
// and Zemach 1992), rho_mean the mean density of the two sides, which next to air is
// half the liquid's: sigma <= dx^3 / (4 pi substep^2). A larger sigma is lowered to
// half of that, dx^3 / (8 pi substep^2), rather than let the shortest waves grow:
// the limit holds for a smooth surface, and the curvature of the particle level set
// carries grid-scale noise that a sigma near the limit does not damp but feeds into
// the flow. With the limit taken with the liquid's density alone (four times this
// sigma) the spray at the dam break's front on the default 16^3-brick grid reached
// 8.1 m/s by 0.5 s (6.3 without surface tension, and with this limit) while the body
// moved alike, and the jet its impact threw up the far wall reached 26 m/s. The
// default 0.15 at substeps of 1/120 s is lowered to about 0.017 on that grid and 0.14
// on 8^3 bricks. 0 for a sigma that is not a positive finite number, or a substep or
// voxel size that is not positive.
float liquid_surface_pressure(float sigma, float substep, float voxel_size);

// Shader file and push size of each pipeline, in the order of LiquidPipeline.
struct LiquidPassFile {
    const char* path;
    uint32_t push_size;
};
const LiquidPassFile& liquid_pass_file(LiquidPipeline pipeline);

struct LiquidSolver {
    BrickAtlas atlas;
    LiquidGmgPressureSolver gmg;
    WhitewaterSystem whitewater_system;  // spray, foam and bubbles, stepped after the substeps
    SurfaceMesher mesher;
    LiquidBlock block;  // host copy of the liquid block

    std::array<rhi::GpuBuffer, 2> particle_buffers{};
    std::array<rhi::GpuBuffer, 2> particle_aux{};
    rhi::GpuBuffer particle_counters;           // 8 u32: 0 live, 1 append cursor
    rhi::GpuBuffer particle_dispatch_args;      // (x, 1, 1, 0) over the live particles
    rhi::GpuBuffer particle_draw_args;          // (6, live, 0, 0)
    rhi::GpuBuffer particle_counters_readback;  // host mirror, copied at the end of each step
    std::array<rhi::GpuBuffer, 3> transfer_grids{};
    rhi::GpuBuffer liquid_block;

    std::array<VkPipelineLayout, kLiquidPipelineCount> layouts{};
    std::array<VkPipeline, kLiquidPipelineCount> pipelines{};

    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t particle_ping = 0;
    uint32_t collider_count = 0;
    uint32_t step_index = 0;
    float sim_time = 0.0f;
    // The volume control's rate (1/s); 0 lets the volume drift (tools compare the two).
    float volume_rate = kLiquidVolumeRate;

    // The list the last step() recorded (tests and the benchmark read it).
    LiquidStepPlan last_plan;

    // Builds everything for `config` (liquid and closed walls forced on, 2048 slots
    // raised to 3584) and seeds "dam_break". False, with everything released, on any
    // failure (the failing part logs why).
    bool init(const rhi::VkContext& ctx, const BrickAtlasConfig& config);
    // Empties the liquid and seeds `preset` (a value outside 0..3 seeds dam_break with
    // one WARN line). False when a submission failed.
    bool reset(const rhi::VkContext& ctx, LiquidPreset preset);
    // Records one step (see plan_liquid_step); `slot` is the frame slot of this step.
    // A NaN dt records nothing and leaves every member as it was.
    void step(const rhi::VkContext& ctx, VkCommandBuffer cmd, const LiquidParams& params,
              const std::vector<GpuEmitter>& emitters, const std::vector<GpuCollider>& colliders,
              const std::vector<GpuForceField>& force_fields, rhi::GpuProfiler* profiler, uint32_t slot);
    // The same step without sources, whitewater or profiler, one immediate submission
    // per entry of the plan, calling `after` once each entry has run: tools that look
    // for where the liquid gains or loses read it between the passes. Blocks; false
    // when a submission failed.
    bool step_traced(const rhi::VkContext& ctx, const LiquidParams& params,
                     const std::function<void(const LiquidStepEntry&)>& after);
    // Records the surface mesh of the current level set, the whitewater's density on
    // its vertices and the mesher's count copy.
    void record_surface_nets(VkCommandBuffer cmd, rhi::GpuProfiler* profiler, uint32_t slot);
    // Statistics of the last completed step (host mirrors) or read now.
    LiquidStats read_stats(const rhi::VkContext& ctx) const;
    LiquidStats read_stats_immediate(const rhi::VkContext& ctx) const;
    void destroy(const rhi::VkContext& ctx);

    // Lowers (or restores, up to kLiquidMaxParticles) the particle capacity word of the
    // liquid block. Call only while no recorded step is pending.
    void set_particle_capacity(const rhi::VkContext& ctx, uint32_t capacity);

private:
    // Takes the plan's pings as the solver's and counts the step.
    void finish_step(LiquidStepPlan&& plan);
    bool create_buffers(const rhi::VkContext& ctx);
    bool create_pipelines(const rhi::VkContext& ctx);
    void write_block(const rhi::VkContext& ctx);
    void record_seed_preset(VkCommandBuffer cmd, uint32_t preset);
    void record_air_band(VkCommandBuffer cmd, uint64_t address, uint32_t velocity_ping, uint32_t levelset_ping,
                         uint32_t collider_count);
    void record_entry(VkCommandBuffer cmd, const LiquidStepEntry& entry, const LiquidParams& params,
                      const LiquidStepPlan& plan, uint64_t atlas_address, uint32_t slot);
    template <typename Push>
    void bind_and_push(VkCommandBuffer cmd, LiquidPipeline pipeline, const Push& push) const;
    void dispatch_over_bricks(VkCommandBuffer cmd) const;
    void dispatch_over_particles(VkCommandBuffer cmd) const;
};

}  // namespace qh::sim
