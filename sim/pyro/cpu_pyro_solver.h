#pragma once
// The multi-core CPU backend of the smoke and fire simulation. It keeps its whole
// state in the CPU sparse atlas it derives from and advances it with a host-managed
// brick pool, semi-Lagrangian advection with an optional clamped MacCormack
// correction of the scalars, combustion and buoyancy through the SIMD or scalar
// kernels, force fields, and the multigrid pressure projection. Every grid pass is a
// parallel_for over the active bricks on the solver's own worker pool; each pass
// writes only the voxels of its own bricks, so results are the same bits whatever
// the number of workers.
//
// One step: per substep, activation of bricks around emitters and growth next to
// busy bricks (cells that find the pool empty are counted in
// stats.cells_without_slot, and the first time after a reset logs a warning); emission and kill boxes; combustion, buoyancy and force fields;
// advection; MacCormack correction; ping flip (the scalars' only without the
// correction, which writes them back into their current copy); density conservation
// (the transport's total made to match what was there less what left through
// open faces); pressure projection;
// retirement of bricks that stayed quiet for kRetireQuietSubsteps substeps.

#include "sim/pyro/cpu_pressure_solve.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/solver_records.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qh {
class JobSystem;
}

namespace qh::rhi {
class VkContext;
}

namespace qh::sim {

// A brick retires at this many consecutive quiet substeps.
inline constexpr uint32_t kRetireQuietSubsteps = 24;
// The density conservation of a substep scales the density by at most this much.
inline constexpr float kMaxDensityCorrection = 0.02f;

struct BrickAtlas;

// Wall-clock milliseconds of each pass, summed over the substeps of the last step.
struct CpuPyroPassTimes {
    double activation = 0.0;         // activation around emitters and growth
    double emission = 0.0;           // emission and kill boxes
    double combustion_forces = 0.0;  // combustion, buoyancy and force fields
    double advection = 0.0;
    double maccormack = 0.0;
    double copy_back = 0.0;          // 0: the corrected scalars stay in their copy, nothing is copied back
    double conservation = 0.0;       // density conservation
    PressureSolveTimes pressure;
    double retirement = 0.0;
};

struct CpuPyroSolver : public CpuSparseAtlas {
    CpuPyroSolver();
    ~CpuPyroSolver();
    CpuPyroSolver(const CpuPyroSolver&) = delete;
    CpuPyroSolver& operator=(const CpuPyroSolver&) = delete;

    // Sizes the atlas for a configuration, creates a pool of `workers` threads (0:
    // the pool's choice) and empties the domain. False, and nothing changes, when a
    // dims component or max_bricks is 0.
    bool init(const BrickAtlasConfig& config, uint32_t workers);

    // Empties the domain, restarts the simulated time and the count of cells that
    // found no slot; timings, the memory figure, the SIMD level and the worker count
    // stay.
    void clear();

    // Advances by params.dt. Does nothing before init or for a dt that is not finite
    // and positive. The lists may hold any number of records.
    void step(const PyroParams& params, const std::vector<GpuEmitter>& emitters,
              const std::vector<GpuCollider>& colliders, const std::vector<GpuForceField>& force_fields,
              bool force_scalar);

    // Makes a GPU atlas of the same dims show this solver's state: brick tables,
    // and the current velocity, scalars (flame as w) and colour of every active
    // brick as halves, into the channels the pings select (lowest bit only). One
    // staging buffer, one submission; true when the copy finished. False, with the
    // GPU atlas untouched, for a context without device, different dims, a GPU
    // buffer missing or too small (one WARN line), a staging buffer that cannot be
    // made or a failed submission. Slots at or above the GPU's max_bricks are left
    // out. The caller makes sure no GPU work reads the atlas meanwhile.
    bool upload_to_gpu_atlas(const rhi::VkContext& ctx, BrickAtlas& atlas, uint32_t velocity_ping,
                             uint32_t scalar_ping) const;

    CpuBrickArray smooth_scratch;          // sparse smoothing output of the pressure solve
    PressureSolveBricks pressure_tables;   // the pressure solve's per-solve tables, kept for their memory
    std::unique_ptr<JobSystem> jobs;       // declared after smooth_scratch: joined first
    // Every pass on the calling thread, the pool left idle: what one core does. The
    // results are the same bits either way.
    bool single_thread = false;
    PyroStats stats;
    CpuPyroPassTimes pass_ms;              // of the last step
    uint32_t worker_threads = 1;           // pool threads plus the calling thread
    int32_t simd_level = 0;                // kernels of the last step: 0 when forced scalar
    bool force_scalar = false;             // the argument of the last step
    float divergence_before = 0.0f;        // L2 norms around the last projection
    float divergence_after = 0.0f;
    double step_ms = 0.0;                  // wall-clock time of the last step
    uint64_t memory_bytes = 0;             // the atlas's footprint, taken by init
    float sim_time = 0.0f;                 // simulated seconds since the last clear
    float density_correction = 1.0f;       // factor of the last substep's density conservation
    bool pool_exhaustion_logged = false;   // the one warning since the last clear was given

private:
    JobSystem* pool() const { return single_thread ? nullptr : jobs.get(); }
    // parallel_for on the pool, or one range on the calling thread without one.
    void for_ranges(uint64_t count, uint64_t grain, const std::function<void(uint64_t, uint64_t)>& fn) const;

    // The per-entry scratch of a step reserved for every slot, so that a growing
    // plume only pages in what its new entries use: growing by reallocation copied and
    // re-zeroed whole arrays in the middle of a step, page fault after page fault,
    // which the kernel takes one thread at a time.
    void reserve_entry_scratch();
    void activate_emitter_bricks(const std::vector<GpuEmitter>& emitters);
    void take_over_open_faces(uint32_t slot);
    void retire_idle_bricks();
    // The norms are measured in full on the step's last substep only, whose norms
    // the step keeps.
    void solve_pressure_gmg(const PyroParams& params, const std::vector<GpuCollider>& colliders, bool force_scalar,
                            bool last_substep);

    void combustion_and_forces_pass(const PyroParams& params, const std::vector<GpuForceField>& force_fields,
                                    float dt_sub, bool force_scalar);
    void advection_pass(const std::vector<GpuCollider>& colliders, float dt_sub, bool maccormack, bool use_simd);
    // Sums each brick's corrected density into density_after_ as it goes.
    void maccormack_pass(float dt_sub, bool use_simd);
    // With `maccormack` the density sums are maccormack_pass's of this substep.
    void conserve_density_pass(bool maccormack);

    // What the advection traced for the correction, per active brick k and row r
    // (r = y + 8 z) of eight voxels: the centre velocity [k * 1536 + axis * 512 +
    // voxel]; the lanes of fluid voxels and, among them, the busy lanes (some scalar's
    // range around the back point is not [0, 0]) [k * 64 + r]; and for rows with a
    // busy lane the ranges, lo at [(k * 64 + r) * 112 + 8 c + lane] and hi 56 further.
    // The vectors keep their capacity from step to step.
    LargeVector<float> trace_centre_;
    std::vector<uint8_t> trace_fluid_rows_, trace_busy_rows_;
    // Per active brick: no point of it moves a voxel (moves_stay_near), so the
    // correction's forward samples need only the near part of its blocks.
    std::vector<uint8_t> trace_near_;
    LargeVector<float> trace_bounds_;
    // Per active brick, in voxel units: density held before advection by fluid and by
    // solid voxels, density carried out through open faces, density after the
    // transport; and the brick's largest density before advection.
    std::vector<double> density_held_, density_in_solids_, density_outflow_, density_after_;
    std::vector<float> density_peak_;
    std::vector<uint8_t> activation_mask_;
    std::vector<uint8_t> brick_busy_;     // per active entry, the retirement's test
    std::vector<uint8_t> brick_growing_;  // per active entry, the activation's growth test
    // The active entries in the order the pool's passes deal them out in
    // (order_by_layer), made after each substep's activation; empty without a pool.
    std::vector<uint32_t> brick_order_;
    const uint32_t* entry_order() const { return brick_order_.empty() ? nullptr : brick_order_.data(); }
};

}  // namespace qh::sim
