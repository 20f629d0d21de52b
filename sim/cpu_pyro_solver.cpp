// The CPU pyro solver step.
//
// Contents
//   local helpers          solid masks, clamps
//   life cycle             construction, init, clear
//   step                   the substep loop
//   brick pool             activation around emitters and busy bricks, retirement
//   passes                 combustion and forces, advection, MacCormack, copy-back
//   pressure               the multigrid projection of one substep
//
// Passes are parallel_for calls over active_list (grain 4, the copy-back grain 8).
// A pass writes only the voxels of the bricks in its range and reads only arrays
// that no range of the same pass writes, so the result does not depend on how the
// ranges are split or timed. Activation, retirement and the ping flips run on the
// calling thread between passes.

#include "sim/cpu_pyro_solver.h"

#include "core/job_system.h"
#include "sim/cpu_emission.h"
#include "sim/cpu_pressure_solve.h"
#include "sim/cpu_pyro_kernels.h"
#include "sim/simd_level.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace qh::sim {

namespace {

// ---- Local helpers -------------------------------------------------------------------

constexpr uint64_t kPassGrain = 4;
// Grain of the copy-back pass, whose per-brick work is only memcpy calls.
constexpr uint64_t kCopyGrain = 8;
constexpr uint32_t kScalarChannels = 7;   // channels 3..9: density .. tint_weight
// Channels below this index are the velocity channels, which use velocity_ping; this one and those
// above use scalar_ping.
constexpr uint32_t kFirstScalarChannel = static_cast<uint32_t>(CpuChannel::density);

// Solid flags of a brick and the voxel layer below it on each axis: local voxel
// coordinates -1..7, index (x + 1) + 9 (y + 1) + 81 (z + 1).
constexpr int kMaskSize = 9;
// Covers only the layer below each axis because the advection only tests x - 1, y - 1 and z - 1
// for the face velocities. Example: at(-1, -1, -1) is entry 0 and at(7, 7, 7) is entry 8 + 72 +
// 648 = 728, the last of the 729.
struct BrickSolidMask {
    uint8_t solid[kMaskSize * kMaskSize * kMaskSize];
    bool at(int x, int y, int z) const { return solid[(x + 1) + kMaskSize * (y + 1) + kMaskSize * kMaskSize * (z + 1)] != 0; }
};

// Both paths write z outermost and x innermost, so out++ walks exactly the index order that at()
// reads.
void build_solid_mask(const CpuSparseAtlas& atlas, const glm::ivec3& origin, const std::vector<GpuCollider>& colliders,
                      BrickSolidMask& mask) {
    uint8_t* out = mask.solid;
    bool near_collider = false;
    if (!colliders.empty()) {
        // The box of voxel centres from origin - 1 to origin + 7 is tested against each collider;
        // the || stops calling collider_may_touch after the first hit.
        const glm::vec3 lo = voxel_center(atlas.config.domain_min, atlas.voxel_size, origin - 1);
        const glm::vec3 hi = voxel_center(atlas.config.domain_min, atlas.voxel_size, origin + 7);
        for (const GpuCollider& collider : colliders) near_collider = near_collider || collider_may_touch(collider, lo, hi);
    }
    if (near_collider) {
        // Slow path: one is_solid_voxel call for each of the 729 entries.
        for (int z = -1; z < 8; ++z)
            for (int y = -1; y < 8; ++y)
                for (int x = -1; x < 8; ++x)
                    *out++ = is_solid_voxel(atlas, origin + glm::ivec3(x, y, z), colliders) ? 1 : 0;
        return;
    }
    // Without colliders nearby only the box decides (the rule of is_solid_voxel).
    const glm::ivec3 n = atlas.resolution();
    const bool closed = atlas.config.closed_walls;
    for (int z = -1; z < 8; ++z) {
        const int vz = origin.z + z;
        for (int y = -1; y < 8; ++y) {
            const int vy = origin.y + y;
            for (int x = -1; x < 8; ++x) {
                const int vx = origin.x + x;
                // Outside the grid on x or y.
                const bool side = vx < 0 || vx >= n.x || vy < 0 || vy >= n.y;
                *out++ = vz < 0 || (vz < n.z && closed && side) ? 1 : 0;
            }
        }
    }
}

// max(x, 0) that also turns a NaN into 0.
inline float non_negative(float x) { return x > 0.0f ? x : 0.0f; }
// clamp(x, 0, 1) that also turns a NaN into 0.
inline float unit_clamp(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// brick_info holds the brick's cell coordinates; multiplying by kBrickSize gives the voxel
// coordinates of its first voxel, e.g. cell (2, 0, 1) gives (2, 0, 1) * kBrickSize.
glm::ivec3 brick_origin(const CpuSparseAtlas& atlas, uint32_t slot) {
    const glm::ivec4 cell = atlas.brick_info[slot];
    return glm::ivec3(cell.x, cell.y, cell.z) * int32_t(kBrickSize);
}

// floor(x) as an integer, kept within [lo, hi] (NaN gives lo), so that far-away or
// broken back points cannot overflow the conversion.
inline int32_t clamped_floor(float x, int32_t lo, int32_t hi) {
    const float f = std::floor(x);
    // A NaN fails f > lo and so returns lo. Example: clamped_floor(-5.3, -2, 33) gives -2 and
    // clamped_floor(40.0, -2, 33) gives 33.
    if (!(f > float(lo))) return lo;
    if (f >= float(hi)) return hi;
    return static_cast<int32_t>(f);
}

// Elements of the eight voxels floor(v - step) + {0, 1} per axis, each clamped into
// the grid as sample_voxel clamps; kZero for a voxel in a cell without a brick.
// Returns false when all eight read 0.
bool clamped_corner_elements(const CpuSparseAtlas& atlas, const glm::ivec3& v, const glm::vec3& step,
                             const glm::ivec3& res, uint32_t element[8]) {
    // With voxel centres at v + 0.5, the base corner of a sample at v + 0.5 - step is floor(v -
    // step), which is why no half offset appears here.
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // Clamping the base to [-2, res + 1] first keeps the int conversion finite. Example: res
        // 64, v 0, step 1.7 gives base -2, then lo = 0 and hi = clamp(-1) = 0, so both corners
        // fall on voxel 0 as at the grid edge.
        const int32_t base = clamped_floor(float(v[a]) - step[a], -2, res[a] + 1);
        lo[a] = std::clamp(base, 0, res[a] - 1);
        hi[a] = std::clamp(base + 1, 0, res[a] - 1);
    }
    const glm::uvec3& dims = atlas.config.dims;
    // When all eight corners share one brick cell (same coordinate >> 3 on each axis), a single
    // lookup serves them all.
    if ((lo[0] >> 3) == (hi[0] >> 3) && (lo[1] >> 3) == (hi[1] >> 3) && (lo[2] >> 3) == (hi[2] >> 3)) {
        const int32_t slot =
            atlas.brick_lookup[brick_cell_index(dims, uint32_t(lo[0] >> 3), uint32_t(lo[1] >> 3), uint32_t(lo[2] >> 3))];
        // On false `element` is left unwritten; callers must check the result before reading it.
        if (slot < 0) return false;
        for (uint32_t c = 0; c < 8; ++c) {
            const int32_t x = (c & 1) ? hi[0] : lo[0], y = (c & 2) ? hi[1] : lo[1], z = (c & 4) ? hi[2] : lo[2];
            // slot * kBrickVoxels is the brick's start in the flat channel array; & 7 gives the
            // voxel within the brick.
            element[c] = uint32_t(slot) * kBrickVoxels + linear_voxel_index(uint32_t(x & 7), uint32_t(y & 7), uint32_t(z & 7));
        }
        return true;
    }
    bool any = false;
    for (uint32_t c = 0; c < 8; ++c) {
        const int32_t x = (c & 1) ? hi[0] : lo[0], y = (c & 2) ? hi[1] : lo[1], z = (c & 4) ? hi[2] : lo[2];
        const int32_t slot =
            atlas.brick_lookup[brick_cell_index(dims, uint32_t(x >> 3), uint32_t(y >> 3), uint32_t(z >> 3))];
        // Corners spread over several bricks look up each cell; those without a brick get kZero.
        element[c] = slot < 0 ? TrilinearStencil::kZero
                              : uint32_t(slot) * kBrickVoxels + linear_voxel_index(uint32_t(x & 7), uint32_t(y & 7), uint32_t(z & 7));
        any = any || slot >= 0;
    }
    return any;
}

// Per scalar channel, the smallest and largest value before advection among the
// eight voxels around the advection's back point (v - step): the range the
// MacCormack correction may not leave.
void back_stencil_bounds(const CpuSparseAtlas& atlas, const float* const old_data[kScalarChannels],
                         const glm::ivec3& v, const glm::vec3& step, const glm::ivec3& res,
                         float lo[kScalarChannels], float hi[kScalarChannels]) {
    // The sentinels are replaced by the first corner's value, since all eight corners are always
    // visited; std::min and std::max keep the current bound when a value is NaN.
    std::fill(lo, lo + kScalarChannels, 1e9f);
    std::fill(hi, hi + kScalarChannels, -1e9f);
    uint32_t corner[8];
    const bool any = clamped_corner_elements(atlas, v, step, res, corner);
    for (uint32_t k = 0; k < 8; ++k) {
        for (uint32_t c = 0; c < kScalarChannels; ++c) {
            // A missing brick counts as 0, so an empty neighbour widens the range down (or up) to
            // 0.
            const float value = !any || corner[k] == TrilinearStencil::kZero ? 0.0f : old_data[c][corner[k]];
            lo[c] = std::min(lo[c], value);
            hi[c] = std::max(hi[c], value);
        }
    }
}

}  // namespace

// ---- Life cycle ------------------------------------------------------------------------

CpuPyroSolver::CpuPyroSolver() = default;
CpuPyroSolver::~CpuPyroSolver() = default;

// On an invalid config it returns false before touching any state.
bool CpuPyroSolver::init(const BrickAtlasConfig& new_config, uint32_t workers) {
    if (!is_valid_config(new_config)) return false;
    size_for(new_config);
    jobs.reset();  // join the old pool before the new one starts its threads
    jobs = std::make_unique<JobSystem>(workers);
    // Worker count plus one, stored alongside the job system.
    worker_threads = jobs->worker_count() + 1;
    simd_level = static_cast<int32_t>(detect_simd_level());
    stats.max_bricks = config.max_bricks;
    stats.grid_cells = brick_cell_count(config.dims);
    // Taken after size_for so it reflects the new sizes.
    memory_bytes = CpuSparseAtlas::memory_bytes();
    // Called last, so the solver starts with no active bricks, zero time and all slots free.
    clear();
    return true;
}

void CpuPyroSolver::clear() {
    make_empty();
    sim_time = 0.0f;
    stats.active_bricks = 0;
    // Every slot is counted free after make_empty.
    stats.free_bricks = config.max_bricks;
    divergence_before = 0.0f;
    divergence_after = 0.0f;
}

// ---- Step ------------------------------------------------------------------------------

void CpuPyroSolver::step(const PyroParams& params, const std::vector<GpuEmitter>& emitters,
                         const std::vector<GpuCollider>& colliders, const std::vector<GpuForceField>& force_fields,
                         bool force_scalar) {
    // Does nothing until init has run with a non-empty atlas.
    if (!jobs || config.max_bricks == 0 || brick_lookup.empty()) return;
    // A NaN, infinite, zero or negative dt returns before any work; step_ms and the stats keep
    // their previous values.
    if (!std::isfinite(params.dt) || !(params.dt > 0.0f)) return;
    const auto start = std::chrono::steady_clock::now();

    // Zero substeps count as one. Example: dt 0.04 with 4 substeps gives dt_sub 0.01.
    const uint32_t substeps = params.substeps != 0 ? params.substeps : 1;
    const float dt_sub = params.dt / static_cast<float>(substeps);
    for (uint32_t substep = 0; substep < substeps; ++substep) {
        // Activation runs every substep, so emitters and growth can open bricks before any pass
        // reads them.
        activate_emitter_bricks(emitters);
        // With nothing active the passes are skipped, but simulated time still advances.
        if (active_list.empty()) {
            sim_time += dt_sub;
            continue;
        }
        if (!emitters.empty() || !force_fields.empty()) {
            run_emission_pass(*this, jobs.get(), emitters, colliders, force_fields, sim_time);
        }
        // Combustion and forces change the current ping arrays in place before the advection reads
        // them.
        combustion_and_forces_pass(params, force_fields, dt_sub, force_scalar);
        advection_pass(colliders, dt_sub);
        // The MacCormack pass stages corrected scalars and the copy-back writes them into both
        // scalar pings, so the flip below leaves them current; velocity is not corrected.
        if (params.maccormack_clamp) {
            maccormack_pass(colliders, dt_sub);
            copy_back_pass();
        }
        // The advection wrote the other ping; flipping makes those arrays current for the pressure
        // solve, retirement and the next substep.
        velocity_ping ^= 1u;
        scalar_ping ^= 1u;
        solve_pressure_gmg(params, colliders, force_scalar);
        sim_time += dt_sub;
        // Runs after the pressure solve, so the idle test sees this substep's final fields.
        retire_idle_bricks();
    }

    const auto end = std::chrono::steady_clock::now();
    // Nanoseconds divided by 1e6 give milliseconds for the whole call, all substeps included.
    step_ms = std::chrono::duration<double, std::nano>(end - start).count() / 1e6;
    stats.active_bricks = static_cast<uint32_t>(active_list.size());
    stats.free_bricks = static_cast<uint32_t>(free_list.size());
    this->force_scalar = force_scalar;
    // Reports 0 when the scalar path was forced, otherwise the detected level.
    simd_level = force_scalar ? 0 : static_cast<int32_t>(detect_simd_level());
}

// ---- Brick pool ------------------------------------------------------------------------

namespace {

// Marks every brick cell within one brick of an enabled emitter's reach.
void mark_emitter_cells(const CpuSparseAtlas& atlas, const std::vector<GpuEmitter>& emitters,
                        std::vector<uint8_t>& mask) {
    // Brick width in world units, e.g. 8 voxels of 0.1 give 0.8.
    const glm::uvec3& dims = atlas.config.dims;
    const float brick = float(kBrickSize) * atlas.voxel_size;
    for (const GpuEmitter& emitter : emitters) {
        // enabled is a float flag; the negated test also skips a NaN.
        if (!(emitter.enabled >= 0.5f)) continue;
        int32_t lo[3], hi[3];
        bool empty = false;
        for (int a = 0; a < 3; ++a) {
            // Worked example: domain_min 0, brick width 0.8, emitter at x = 2.0 with radius 0.3
            // gives reach 1.1, first 0.9 / 0.8 = 1.125 and last 3.1 / 0.8 = 3.875, so cells 1 to 3
            // are marked.
            const float reach = std::max(emitter.radius, emitter.half_extents[a]) + brick;
            const float first = (emitter.position[a] - reach - atlas.config.domain_min[a]) / brick;
            const float last = (emitter.position[a] + reach - atlas.config.domain_min[a]) / brick;
            // lo is clamped to [0, dims] and hi to [-1, dims - 1], so an emitter wholly beyond
            // either end gives lo > hi and marks nothing on that axis.
            lo[a] = clamped_floor(first, 0, int32_t(dims[a]));
            hi[a] = clamped_floor(last, -1, int32_t(dims[a]) - 1);
            // A broken record (NaN position or reach) marks nothing.
            if (std::isnan(first) || std::isnan(last) || lo[a] > hi[a]) empty = true;
        }
        if (empty) continue;
        for (int32_t z = lo[2]; z <= hi[2]; ++z)
            for (int32_t y = lo[1]; y <= hi[1]; ++y)
                for (int32_t x = lo[0]; x <= hi[0]; ++x)
                    mask[brick_cell_index(dims, uint32_t(x), uint32_t(y), uint32_t(z))] = 1;
    }
}

// Growth: a brick that was busy in the last substep opens its six face neighbours
// once it holds visible smoke or heat (every fourth voxel is tested).
void mark_growth_cells(const CpuSparseAtlas& atlas, std::vector<uint8_t>& mask) {
    // Reads the current scalar ping, which after the previous substep's flip holds the latest
    // fields.
    const glm::uvec3& dims = atlas.config.dims;
    const CpuBrickArray& dens = atlas.channel(CpuChannel::density, atlas.scalar_ping);
    const CpuBrickArray& temp = atlas.channel(CpuChannel::temperature, atlas.scalar_ping);
    const glm::ivec3 offsets[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (uint32_t slot : atlas.active_list) {
        // Only bricks whose idle counter is 0 can grow.
        if (atlas.idle_steps[slot] != 0) continue;
        const float* d = dens.brick(slot);
        const float* t = temp.brick(slot);
        bool visible = false;
        // Tests voxels 0, 4, 8, ... and stops at the first whose density plus temperature exceeds
        // the threshold.
        for (uint32_t i = 0; i < kBrickVoxels && !visible; i += 4) visible = d[i] + t[i] > 0.015f;
        if (!visible) continue;
        const glm::ivec4 cell = atlas.brick_info[slot];
        for (const glm::ivec3& o : offsets) {
            const glm::ivec3 c = glm::ivec3(cell.x, cell.y, cell.z) + o;
            // Neighbours outside the grid are skipped; cells that already hold a brick are marked
            // too and skipped later by the activation loop.
            if (c.x < 0 || c.y < 0 || c.z < 0 || c.x >= int32_t(dims.x) || c.y >= int32_t(dims.y) ||
                c.z >= int32_t(dims.z))
                continue;
            mask[brick_cell_index(dims, uint32_t(c.x), uint32_t(c.y), uint32_t(c.z))] = 1;
        }
    }
}

}  // namespace

void CpuPyroSolver::activate_emitter_bricks(const std::vector<GpuEmitter>& emitters) {
    const glm::uvec3& dims = config.dims;
    // Rebuilt from zero on every call, one byte per brick cell.
    activation_mask_.assign(brick_cell_count(dims), 0);
    mark_emitter_cells(*this, emitters, activation_mask_);
    mark_growth_cells(*this, activation_mask_);

    // Hand out slots in lookup order (z, then y, then x) until the pool runs dry.
    for (uint32_t z = 0; z < dims.z; ++z) {
        for (uint32_t y = 0; y < dims.y; ++y) {
            for (uint32_t x = 0; x < dims.x; ++x) {
                const uint32_t cell = brick_cell_index(dims, x, y, z);
                // Skips unmarked cells and cells that already own a slot.
                if (activation_mask_[cell] == 0 || brick_lookup[cell] != -1) continue;
                // Once the free list is empty the whole scan stops, so marked cells later in z, y,
                // x order wait for a later substep.
                if (free_list.empty()) return;
                acquire_brick(x, y, z);
            }
        }
    }
}

// Reads the arrays that are current after the flip and the pressure solve.
void CpuPyroSolver::retire_idle_bricks() {
    const CpuBrickArray& dens = channel(CpuChannel::density, scalar_ping);
    const CpuBrickArray& temp = channel(CpuChannel::temperature, scalar_ping);
    const CpuBrickArray& fuel_array = channel(CpuChannel::fuel, scalar_ping);
    const CpuBrickArray& vx = channel(CpuChannel::velocity_x, velocity_ping);
    const CpuBrickArray& vy = channel(CpuChannel::velocity_y, velocity_ping);
    const CpuBrickArray& vz = channel(CpuChannel::velocity_z, velocity_ping);

    // Compacts active_list in place, keeping the order of the bricks that stay.
    size_t kept = 0;
    for (size_t k = 0; k < active_list.size(); ++k) {
        const uint32_t slot = active_list[k];
        const float* d = dens.brick(slot);
        const float* t = temp.brick(slot);
        const float* f = fuel_array.brick(slot);
        bool busy = false;
        // Busy when density + temperature + fuel of any voxel exceeds 1e-4.
        for (uint32_t i = 0; i < kBrickVoxels && !busy; ++i) busy = d[i] + t[i] + f[i] > 1e-4f;
        if (!busy) {
            const float* ux = vx.brick(slot);
            const float* uy = vy.brick(slot);
            const float* uz = vz.brick(slot);
            // The velocity test runs only for bricks with quiet scalars; any voxel whose squared
            // speed exceeds 1e-4 keeps the brick.
            for (uint32_t i = 0; i < kBrickVoxels && !busy; ++i) busy = ux[i] * ux[i] + uy[i] * uy[i] + uz[i] * uz[i] > 1e-4f;
        }
        if (busy) {
            idle_steps[slot] = 0;
        } else if (++idle_steps[slot] >= kRetireQuietSubsteps) {
            const glm::ivec4 cell = brick_info[slot];
            // Clearing the lookup entry makes the cell free for the activation loop and makes
            // samplers treat it as empty.
            brick_lookup[brick_cell_index(config.dims, uint32_t(cell.x), uint32_t(cell.y), uint32_t(cell.z))] = -1;
            // Reset so a reused slot starts counting from zero.
            idle_steps[slot] = 0;
            free_list.push_back(slot);
            continue;
        }
        active_list[kept++] = slot;
    }
    active_list.resize(kept);
}

// ---- Passes ----------------------------------------------------------------------------

void CpuPyroSolver::combustion_and_forces_pass(const PyroParams& params,
                                               const std::vector<GpuForceField>& force_fields, float dt_sub,
                                               bool force_scalar) {
    // Works in place on the current pings; of the velocities only velocity_z is passed to the
    // combustion kernel, and flame has no ping.
    const uint32_t vp = velocity_ping, sp = scalar_ping;
    CpuBrickArray& dens = channel(CpuChannel::density, sp);
    CpuBrickArray& temp = channel(CpuChannel::temperature, sp);
    CpuBrickArray& fuel_array = channel(CpuChannel::fuel, sp);
    CpuBrickArray& vz = channel(CpuChannel::velocity_z, vp);
    // Taken once so every brick in the pass sees the same time.
    const float time = sim_time;
    jobs->parallel_for(active_list.size(), kPassGrain, [&](uint64_t begin, uint64_t end) {
        for (uint64_t k = begin; k < end; ++k) {
            const uint32_t slot = active_list[k];
            cpu_combustion_brick(dens.brick(slot), temp.brick(slot), fuel_array.brick(slot), flame.brick(slot),
                                 vz.brick(slot), dt_sub, params.ignition_temperature, params.burn_rate,
                                 params.heat_release, params.smoke_yield, params.cooling, params.dissipation,
                                 params.buoyancy, params.smoke_weight, force_scalar);
            // Force fields act after combustion, brick by brick, in the same range.
            if (!force_fields.empty()) apply_force_fields_to_brick(*this, slot, force_fields, time, dt_sub);
        }
    });
}

// Semi-Lagrangian step: each voxel takes the value at its centre moved back by w * u, where w =
// dt_sub / voxel size turns speed into voxels. Example: dt_sub 0.01 and voxel size 0.1 give w 0.1,
// so u = 5 moves the point back 0.5 voxel.
void CpuPyroSolver::advection_pass(const std::vector<GpuCollider>& colliders, float dt_sub) {
    const uint32_t vp = velocity_ping, sp = scalar_ping;
    const uint32_t vn = vp ^ 1u, sn = sp ^ 1u;
    const float w = dt_sub * inv_voxel_size;
    // Reads only the current pings and writes only the other ones, so no range sees another
    // range's output.
    jobs->parallel_for(active_list.size(), kPassGrain, [&](uint64_t begin, uint64_t end) {
        const CpuBrickArray& ux = channel(CpuChannel::velocity_x, vp);
        const CpuBrickArray& uy = channel(CpuChannel::velocity_y, vp);
        const CpuBrickArray& uz = channel(CpuChannel::velocity_z, vp);
        const CpuBrickArray& d = channel(CpuChannel::density, sp);
        const CpuBrickArray& t = channel(CpuChannel::temperature, sp);
        const CpuBrickArray& f = channel(CpuChannel::fuel, sp);
        const CpuBrickArray& cr = channel(CpuChannel::color_r, sp);
        const CpuBrickArray& cg = channel(CpuChannel::color_g, sp);
        const CpuBrickArray& cb = channel(CpuChannel::color_b, sp);
        const CpuBrickArray& cw = channel(CpuChannel::tint_weight, sp);
        // One mask per range, rebuilt for each brick.
        BrickSolidMask mask;
        for (uint64_t k = begin; k < end; ++k) {
            const uint32_t slot = active_list[k];
            const glm::ivec3 origin = brick_origin(*this, slot);
            build_solid_mask(*this, origin, colliders, mask);
            float* out[kCpuChannelCount];
            for (uint32_t c = 0; c < kCpuChannelCount; ++c) {
                // Velocity channels go to the next velocity ping, the others to the next scalar
                // ping.
                out[c] = channels[c][c < kFirstScalarChannel ? vn : sn].brick(slot);
            }
            const float* vx0 = ux.brick(slot);
            const float* vy0 = uy.brick(slot);
            const float* vz0 = uz.brick(slot);
            for (int z = 0; z < 8; ++z) {
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        const uint32_t i = linear_voxel_index(uint32_t(x), uint32_t(y), uint32_t(z));
                        // Solid voxels get zero in every channel.
                        if (mask.at(x, y, z)) {
                            for (uint32_t c = 0; c < kCpuChannelCount; ++c) out[c][i] = 0.0f;
                            continue;
                        }
                        const glm::ivec3 v = origin + glm::ivec3(x, y, z);
                        // The back point uses this voxel's own three velocity components.
                        const glm::vec3 back(float(v.x) + 0.5f - w * vx0[i], float(v.y) + 0.5f - w * vy0[i],
                                             float(v.z) + 0.5f - w * vz0[i]);
                        // One stencil serves the three trilinear samples of the voxel.
                        const TrilinearStencil stencil = make_trilinear_stencil(*this, back);
                        // Each face velocity stops at a solid voxel on its lower side.
                        out[0][i] = mask.at(x - 1, y, z) ? 0.0f : sample_stencil(stencil, ux);
                        // Faces on solid voxels have zero velocity.
                        out[1][i] = mask.at(x, y - 1, z) ? 0.0f : sample_stencil(stencil, uy);
                        out[2][i] = mask.at(x, y, z - 1) ? 0.0f : sample_stencil(stencil, uz);
                        // Density, temperature and fuel cannot go negative after interpolation.
                        out[3][i] = non_negative(sample_stencil(stencil, d));
                        out[4][i] = non_negative(sample_stencil(stencil, t));
                        out[5][i] = non_negative(sample_stencil(stencil, f));
                        // Colours and tint weight stay in [0, 1].
                        out[6][i] = unit_clamp(sample_stencil(stencil, cr));
                        out[7][i] = unit_clamp(sample_stencil(stencil, cg));
                        out[8][i] = unit_clamp(sample_stencil(stencil, cb));
                        out[9][i] = unit_clamp(sample_stencil(stencil, cw));
                    }
                }
            }
        }
    });
}

// Moves the advected scalars forward by the same step, compares with the old values and adds half
// the error back, then clamps to the range of the old voxels around the back point. Results go to
// a staging buffer because the forward samples read the advected arrays of neighbouring bricks,
// which must not change during the pass.
void CpuPyroSolver::maccormack_pass(const std::vector<GpuCollider>& colliders, float dt_sub) {
    const uint32_t vp = velocity_ping, sp = scalar_ping, sn = sp ^ 1u;
    const uint64_t n = active_list.size();
    // Staging is channel-major, then active index k, then voxel; it is indexed by k, not slot, so
    // active_list must not change before copy_back_pass.
    const size_t stage_stride = size_t(n) * kBrickVoxels;  // floats per staged channel
    // Resized on every call to fit the current active count.
    maccormack_stage_.resize(stage_stride * kScalarChannels);
    const float w = dt_sub * inv_voxel_size;
    const glm::ivec3 res = resolution();

    jobs->parallel_for(n, kPassGrain, [&](uint64_t begin, uint64_t end) {
        const CpuBrickArray& ux = channel(CpuChannel::velocity_x, vp);
        const CpuBrickArray& uy = channel(CpuChannel::velocity_y, vp);
        const CpuBrickArray& uz = channel(CpuChannel::velocity_z, vp);
        const CpuBrickArray* new_ch[kScalarChannels];
        const float* old_data[kScalarChannels];
        const float* new_data[kScalarChannels];
        for (uint32_t c = 0; c < kScalarChannels; ++c) {
            new_ch[c] = &channels[kFirstScalarChannel + c][sn];
            old_data[c] = channels[kFirstScalarChannel + c][sp].data();
            new_data[c] = new_ch[c]->data();
        }
        BrickSolidMask mask;
        for (uint64_t k = begin; k < end; ++k) {
            const uint32_t slot = active_list[k];
            const glm::ivec3 origin = brick_origin(*this, slot);
            build_solid_mask(*this, origin, colliders, mask);
            float* stage[kScalarChannels];
            for (uint32_t c = 0; c < kScalarChannels; ++c) {
                stage[c] = maccormack_stage_.data() + c * stage_stride + size_t(k) * kBrickVoxels;
            }
            const float* vx0 = ux.brick(slot);
            const float* vy0 = uy.brick(slot);
            const float* vz0 = uz.brick(slot);
            for (int z = 0; z < 8; ++z) {
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        const uint32_t i = linear_voxel_index(uint32_t(x), uint32_t(y), uint32_t(z));
                        float old_value[kScalarChannels];
                        // Old values come from the flat array at slot * kBrickVoxels + i.
                        for (uint32_t c = 0; c < kScalarChannels; ++c) old_value[c] = old_data[c][slot * kBrickVoxels + i];
                        // The advection zeroed solid voxels in the new arrays; staging the old
                        // values lets the copy-back restore them in both pings.
                        if (mask.at(x, y, z)) {
                            // Solid voxels keep what they held before the advection.
                            for (uint32_t c = 0; c < kScalarChannels; ++c) stage[c][i] = old_value[c];
                            continue;
                        }
                        const glm::ivec3 v = origin + glm::ivec3(x, y, z);
                        // The step in voxels, as in the advection.
                        const glm::vec3 step(w * vx0[i], w * vy0[i], w * vz0[i]);
                        const glm::vec3 forward(float(v.x) + 0.5f + step.x, float(v.y) + 0.5f + step.y,
                                                float(v.z) + 0.5f + step.z);
                        const TrilinearStencil stencil = make_trilinear_stencil(*this, forward);
                        float back_forth[kScalarChannels];
                        // The advected field sampled at the forward point; for an exact advection
                        // it would equal the old value.
                        for (uint32_t c = 0; c < kScalarChannels; ++c) back_forth[c] = sample_stencil(stencil, *new_ch[c]);

                        float lo[kScalarChannels], hi[kScalarChannels];
                        // Bounds around v - step, the advection's back point.
                        back_stencil_bounds(*this, old_data, v, step, res, lo, hi);

                        for (uint32_t c = 0; c < kScalarChannels; ++c) {
                            const float updated = new_data[c][slot * kBrickVoxels + i];
                            // Example: old 0.8, advected 0.6, back_forth 0.7 give 0.6 + 0.5 * 0.1
                            // = 0.65, kept as is when the bounds are 0.5 and 0.9.
                            const float corrected = updated + 0.5f * (old_value[c] - back_forth[c]);
                            // max(lo, corrected) resolves a NaN towards lo.
                            float bounded = corrected > lo[c] ? corrected : lo[c];
                            // A corrected value above the largest neighbour is cut to it.
                            bounded = std::min(hi[c], bounded);
                            bounded = non_negative(bounded);
                            // Index 3 and up within the scalar channels are the three colour
                            // channels and tint weight.
                            if (c >= 3) bounded = std::min(bounded, 1.0f);  // colour and tint weight
                            stage[c][i] = bounded;
                        }
                    }
                }
            }
        }
    });
}

// Copies each staged brick into both scalar pings, so the value is the same whichever ping the
// flip makes current.
void CpuPyroSolver::copy_back_pass() {
    const uint32_t sp = scalar_ping, sn = sp ^ 1u;
    // Must match the stride of maccormack_pass, which holds while active_list is unchanged in
    // between.
    const size_t stage_stride = active_list.size() * size_t(kBrickVoxels);
    jobs->parallel_for(active_list.size(), kCopyGrain, [&](uint64_t begin, uint64_t end) {
        for (uint64_t k = begin; k < end; ++k) {
            const uint32_t slot = active_list[k];
            for (uint32_t c = 0; c < kScalarChannels; ++c) {
                const float* staged = maccormack_stage_.data() + c * stage_stride + size_t(k) * kBrickVoxels;
                std::memcpy(channels[kFirstScalarChannel + c][sp].brick(slot), staged, sizeof(CpuBrick));
                std::memcpy(channels[kFirstScalarChannel + c][sn].brick(slot), staged, sizeof(CpuBrick));
            }
        }
    });
}

// ---- Pressure --------------------------------------------------------------------------

void CpuPyroSolver::solve_pressure_gmg(const PyroParams& params, const std::vector<GpuCollider>& colliders,
                                       bool force_scalar) {
    const PressureSolveNorms norms =
        sim::solve_pressure_gmg(*this, smooth_scratch, jobs.get(), params, colliders, force_scalar);
    // Kept for reporting how much divergence the projection removed.
    divergence_before = norms.divergence_before;
    divergence_after = norms.divergence_after;
}

}  // namespace qh::sim
