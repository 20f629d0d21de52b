// The CPU pyro solver step.
//
// Contents
//   local helpers          trace velocities, clamps
//   life cycle             construction, init, clear
//   step                   the substep loop
//   brick pool             activation around emitters and busy bricks, retirement
//   passes                 combustion and forces, advection, MacCormack, density
//                          conservation
//   pressure               the multigrid projection of one substep
//
// Passes are parallel_for calls over active_list (grain 4, the conservation grain 8).
// A pass writes only the voxels of the bricks in its range and reads only arrays
// that no range of the same pass writes, so the result does not depend on how the
// ranges are split or timed. Activation, retirement and the ping flips run on the
// calling thread between passes.

#include "sim/pyro/cpu_pyro_solver.h"

#include "core/job_system.h"
#include "core/log.h"
#include "sim/pyro/cpu_emission.h"
#include "sim/pyro/cpu_pressure_solve.h"
#include "sim/pyro/cpu_pyro_kernels.h"
#include "sim/pyro/cpu_sample_block.h"
#include "sim/simd_level.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qh::sim {

namespace {

// ---- Local helpers -------------------------------------------------------------------

constexpr uint64_t kPassGrain = 4;
constexpr uint32_t kScalarChannels = 7;   // channels 3..9: density .. tint_weight
constexpr uint32_t kFirstScalarChannel = static_cast<uint32_t>(CpuChannel::density);
constexpr uint32_t kFirstUnitScalar = 3;  // scalars from colour_r on stay within [0, 1]
constexpr uint32_t kBrickRows = kBrickSize * kBrickSize;           // rows of eight voxels per brick
constexpr uint32_t kRowBoundsFloats = 2 * kScalarChannels * 8;     // lo and hi of a row's scalars

// A brick's values summed in voxel order, in double.
double brick_sum(const float* values) {
    double sum = 0.0;
    for (uint32_t i = 0; i < kBrickVoxels; ++i) sum += values[i];
    return sum;
}

// The velocity that traces a brick's voxels back, from one halo of each face
// component (open faces filled in): at the voxel centre for the scalars, the mean of
// the two faces along each axis; at its own face for each velocity component, its
// stored value along its axis and the mean of the centre velocities on both sides of
// the face along the other two. A trace from the lower face (the stored value of all
// three components at one voxel) would sit half a voxel off the point it moves.
struct TraceVelocity {
    float face[3][kHaloVoxels];     // u, v, w halos
    float centre[3][kHaloVoxels];   // centre velocity, halo coordinates 0..8
    int32_t solid[kHaloVoxels];
    int32_t neighbours[27];         // brick_neighbour_slots of the brick

    // trace_row (cpu_sample_block.h) makes each row's points from these halos.
    static constexpr uint32_t kAxisStep[3] = {1, kHaloSize, kHaloSize * kHaloSize};
};

void gather_trace_velocity(const CpuSparseAtlas& atlas, uint32_t slot, const std::vector<GpuCollider>& colliders,
                           TraceVelocity& trace) {
    const uint32_t vp = atlas.velocity_ping;
    gather_brick_halo(atlas, slot, colliders, atlas.config.closed_walls, &atlas.channel(CpuChannel::velocity_x, vp),
                      trace.face[0], &atlas.channel(CpuChannel::velocity_y, vp), trace.face[1], trace.solid,
                      &atlas.channel(CpuChannel::velocity_z, vp), trace.face[2]);
    brick_neighbour_slots(atlas, slot, trace.neighbours);
    fill_open_faces_in_halo(atlas, trace.neighbours, trace.solid, trace.face[0], trace.face[1], trace.face[2]);
    for (uint32_t hz = 0; hz + 1 < kHaloSize; ++hz)
        for (uint32_t hy = 0; hy + 1 < kHaloSize; ++hy)
            for (uint32_t hx = 0; hx + 1 < kHaloSize; ++hx) {
                const uint32_t h = halo_index(hx, hy, hz);
                for (uint32_t a = 0; a < 3; ++a) {
                    trace.centre[a][h] = 0.5f * (trace.face[a][h] + trace.face[a][h + TraceVelocity::kAxisStep[a]]);
                }
            }
}

// Asks for a brick's cache lines (one array). The passes below call it for the entry
// two ahead in their order: its neighbour one ahead is the brick beyond the current
// one along x, whose first voxels the current brick's sample blocks read, and whose
// lines have not been touched since the last pass.
inline void prefetch_brick(const float* brick) {
    for (uint32_t i = 0; i < kBrickVoxels; i += 64 / sizeof(float)) __builtin_prefetch(brick + i);
}
constexpr uint64_t kPrefetchAhead = 2;  // entries; one gained about as much, three or four nothing

inline uint32_t brick_halo_index(int x, int y, int z) { return halo_index(uint32_t(x + 1), uint32_t(y + 1), uint32_t(z + 1)); }

// Whether every face velocity of the brick's halos has a magnitude of at most
// `limit` (near_move_limit; a NaN is not). The traces move with these values and with
// the centre velocities, means of two of them, so then no back, sample or forward
// point of the brick moves a voxel from where it starts.
bool moves_stay_near(const TraceVelocity& trace, float limit) {
    // Counted rather than and-ed, so that the compiler vectorises the loop.
    uint32_t within = 0;
    const float* v = trace.face[0];
    for (uint32_t i = 0; i < 3 * kHaloVoxels; ++i) within += std::fabs(v[i]) <= limit ? 1u : 0u;
    return within == 3 * kHaloVoxels;
}

// Density held by the fluid voxels of a brick before advection, and the density
// that advection carries out of it through faces with no brick beyond (upwind: the
// voxel inside times the outgoing flow times dt / voxel size), both in voxel units.
struct BrickDensityBudget {
    double held = 0.0;       // in fluid voxels
    double in_solids = 0.0;  // in solid voxels (the MacCormack correction keeps it)
    double outflow = 0.0;
    float peak = 0.0f;       // largest value of the brick
};

BrickDensityBudget density_budget(const float* density, const TraceVelocity& trace, float w) {
    BrickDensityBudget budget;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const float value = density[linear_voxel_index(x, y, z)];
                if (trace.solid[brick_halo_index(x, y, z)] == 0) {
                    budget.held += value;
                } else {
                    budget.in_solids += value;
                }
                budget.peak = std::max(budget.peak, value);
            }
    // Neighbour index of the cell below and above along each axis.
    constexpr uint32_t kLower[3] = {12, 10, 4}, kUpper[3] = {14, 16, 22};
    for (uint32_t axis = 0; axis < 3; ++axis) {
        const bool lower = trace.neighbours[kLower[axis]] < 0, upper = trace.neighbours[kUpper[axis]] < 0;
        if (!lower && !upper) continue;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) {
                int first[3], last[3];
                first[axis] = 0;
                last[axis] = 7;
                const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
                first[b] = last[b] = i;
                first[c] = last[c] = j;
                if (lower) {
                    const float flow = -trace.face[axis][brick_halo_index(first[0], first[1], first[2])];
                    if (flow > 0.0f) budget.outflow += double(flow) * w * density[linear_voxel_index(first[0], first[1], first[2])];
                }
                if (upper) {
                    const uint32_t h = brick_halo_index(last[0], last[1], last[2]) + TraceVelocity::kAxisStep[axis];
                    const float flow = trace.face[axis][h];
                    if (flow > 0.0f) budget.outflow += double(flow) * w * density[linear_voxel_index(last[0], last[1], last[2])];
                }
            }
    }
    return budget;
}

glm::ivec3 brick_origin(const CpuSparseAtlas& atlas, uint32_t slot) {
    const glm::ivec4 cell = atlas.brick_info[slot];
    return glm::ivec3(cell.x, cell.y, cell.z) * int32_t(kBrickSize);
}

// floor(x) as an integer, kept within [lo, hi] (NaN gives lo), so that far-away or
// broken back points cannot overflow the conversion.
inline int32_t clamped_floor(float x, int32_t lo, int32_t hi) {
    const float f = std::floor(x);
    if (!(f > float(lo))) return lo;
    if (f >= float(hi)) return hi;
    return static_cast<int32_t>(f);
}

// Elements of the eight voxels floor(v - step) + {0, 1} per axis, each clamped into
// the grid as sample_voxel clamps; kZero for a voxel in a cell without a brick.
// Returns false when all eight read 0.
bool clamped_corner_elements(const CpuSparseAtlas& atlas, const glm::ivec3& v, const glm::vec3& step,
                             const glm::ivec3& res, uint32_t element[8]) {
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        const int32_t base = clamped_floor(float(v[a]) - step[a], -2, res[a] + 1);
        lo[a] = std::clamp(base, 0, res[a] - 1);
        hi[a] = std::clamp(base + 1, 0, res[a] - 1);
    }
    const glm::uvec3& dims = atlas.config.dims;
    if ((lo[0] >> 3) == (hi[0] >> 3) && (lo[1] >> 3) == (hi[1] >> 3) && (lo[2] >> 3) == (hi[2] >> 3)) {
        const int32_t slot =
            atlas.brick_lookup[brick_cell_index(dims, uint32_t(lo[0] >> 3), uint32_t(lo[1] >> 3), uint32_t(lo[2] >> 3))];
        if (slot < 0) return false;
        for (uint32_t c = 0; c < 8; ++c) {
            const int32_t x = (c & 1) ? hi[0] : lo[0], y = (c & 2) ? hi[1] : lo[1], z = (c & 4) ? hi[2] : lo[2];
            element[c] = uint32_t(slot) * kBrickVoxels + linear_voxel_index(uint32_t(x & 7), uint32_t(y & 7), uint32_t(z & 7));
        }
        return true;
    }
    bool any = false;
    for (uint32_t c = 0; c < 8; ++c) {
        const int32_t x = (c & 1) ? hi[0] : lo[0], y = (c & 2) ? hi[1] : lo[1], z = (c & 4) ? hi[2] : lo[2];
        const int32_t slot =
            atlas.brick_lookup[brick_cell_index(dims, uint32_t(x >> 3), uint32_t(y >> 3), uint32_t(z >> 3))];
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
    std::fill(lo, lo + kScalarChannels, 1e9f);
    std::fill(hi, hi + kScalarChannels, -1e9f);
    uint32_t corner[8];
    const bool any = clamped_corner_elements(atlas, v, step, res, corner);
    for (uint32_t k = 0; k < 8; ++k) {
        for (uint32_t c = 0; c < kScalarChannels; ++c) {
            const float value = !any || corner[k] == TrilinearStencil::kZero ? 0.0f : old_data[c][corner[k]];
            lo[c] = std::min(lo[c], value);
            hi[c] = std::max(hi[c], value);
        }
    }
}

// The MacCormack ranges of the fluid lanes of brick row (y, z) at their back points
// (v - step), from the blocks of the scalars before advection, or the atlas
// for points beyond them, into lo[8 c + lane] and hi. Returns the busy lanes: those
// with some channel's range other than [0, 0].
uint32_t maccormack_bounds_row(const CpuSparseAtlas& atlas, const glm::ivec3& origin, int y, int z,
                               const TraceRow& points, const glm::ivec3& res, const float* const* old_blocks,
                               const float* const* old_data, float* lo, float* hi, bool use_simd) {
    const uint32_t fluid = points.centre_lanes;
    if (fluid == 0) return 0;
    if (!block_bounds_row(points.back, fluid, res, origin, old_blocks, kInterleave, kScalarChannels, lo, hi,
                          use_simd)) {
        for (int x = 0; x < 8; ++x) {
            if ((fluid >> x & 1u) == 0) continue;
            float l[kScalarChannels], h[kScalarChannels];
            const glm::vec3 step(points.step.x[x], points.step.y[x], points.step.z[x]);
            back_stencil_bounds(atlas, old_data, origin + glm::ivec3(x, y, z), step, res, l, h);
            for (uint32_t c = 0; c < kScalarChannels; ++c) {
                lo[8 * c + uint32_t(x)] = l[c];
                hi[8 * c + uint32_t(x)] = h[c];
            }
        }
    }
    uint32_t busy = 0;
    for (uint32_t x = 0; x < 8; ++x) {
        if ((fluid >> x & 1u) == 0) continue;
        bool clear_air = true;
        for (uint32_t c = 0; c < kScalarChannels && clear_air; ++c) {
            clear_air = lo[8 * c + x] == 0.0f && hi[8 * c + x] == 0.0f;
        }
        if (!clear_air) busy |= 1u << x;
    }
    return busy;
}

// sample_blocks_row through the atlas: make_trilinear_stencil and sample_stencil per
// lane, for points that left the brick's blocks.
void sample_row_from_atlas(const CpuSparseAtlas& atlas, const SampleRow& at, uint32_t lanes,
                           const CpuBrickArray* const* arrays, uint32_t count, float* out) {
    for (uint32_t lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1u) == 0) {
            for (uint32_t c = 0; c < count; ++c) out[8 * c + lane] = 0.0f;
            continue;
        }
        const TrilinearStencil stencil = make_trilinear_stencil(atlas, glm::vec3(at.x[lane], at.y[lane], at.z[lane]));
        for (uint32_t c = 0; c < count; ++c) out[8 * c + lane] = sample_stencil(stencil, *arrays[c]);
    }
}

// The first 32-byte aligned float of a scratch array sized with kAlignSlack floats to
// spare, where stream_floats may write.
constexpr size_t kAlignSlack = 8;
inline float* aligned_floats(LargeVector<float>& v) {
    return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(v.data()) + 31) & ~uintptr_t(31));
}

// Per-thread copies of a brick's neighbourhood of N arrays (see cpu_sample_block.h).
template <uint32_t N>
struct alignas(64) SampleBlocks {
    float values[N][kSampleBlockVoxels];
};

// The same for the seven scalars, interleaved: one load fetches a voxel of all of
// them. channel[c] points at channel c's first value.
struct alignas(64) ScalarSampleBlock {
    float values[kInterleave * kSampleBlockVoxels];
    const float* channel[kScalarChannels];
    ScalarSampleBlock() {
        for (uint32_t c = 0; c < kScalarChannels; ++c) channel[c] = values + c;
    }
};
static_assert(kScalarChannels <= kInterleave);

}  // namespace

// ---- Life cycle ------------------------------------------------------------------------

CpuPyroSolver::CpuPyroSolver() = default;
CpuPyroSolver::~CpuPyroSolver() = default;

bool CpuPyroSolver::init(const BrickAtlasConfig& new_config, uint32_t workers) {
    if (!is_valid_config(new_config)) return false;
    size_for(new_config);
    reserve_entry_scratch();
    jobs.reset();  // join the old pool before the new one starts its threads
    jobs = std::make_unique<JobSystem>(workers);
    worker_threads = jobs->worker_count() + 1;
    simd_level = static_cast<int32_t>(detect_simd_level());
    stats.max_bricks = config.max_bricks;
    stats.grid_cells = brick_cell_count(config.dims);
    memory_bytes = CpuSparseAtlas::memory_bytes();
    clear();
    return true;
}

void CpuPyroSolver::reserve_entry_scratch() {
    const size_t slots = config.max_bricks;
    trace_centre_.reserve(slots * 3 * kBrickVoxels + kAlignSlack);
    trace_fluid_rows_.reserve(slots * kBrickRows);
    trace_busy_rows_.reserve(slots * kBrickRows);
    trace_near_.reserve(slots);
    trace_bounds_.reserve(slots * kBrickRows * kRowBoundsFloats + kAlignSlack);
    for (std::vector<double>* sums : {&density_held_, &density_in_solids_, &density_outflow_, &density_after_}) {
        sums->reserve(slots);
    }
    density_peak_.reserve(slots);
    brick_busy_.reserve(slots);
    brick_growing_.reserve(slots);
    reserve_pressure_solve(pressure_tables, slots);
}

void CpuPyroSolver::clear() {
    make_empty();
    sim_time = 0.0f;
    stats.active_bricks = 0;
    stats.free_bricks = config.max_bricks;
    stats.cells_without_slot = 0;
    pool_exhaustion_logged = false;
    divergence_before = 0.0f;
    divergence_after = 0.0f;
}

// ---- Step ------------------------------------------------------------------------------

namespace {

// Adds the time since the last reading to a pass's figure.
class PassClock {
public:
    void add_to(double& ms) {
        const auto now = std::chrono::steady_clock::now();
        ms += std::chrono::duration<double, std::milli>(now - last_).count();
        last_ = now;
    }
    void restart() { last_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

void CpuPyroSolver::for_ranges(uint64_t count, uint64_t grain,
                               const std::function<void(uint64_t, uint64_t)>& fn) const {
    if (count == 0) return;
    if (JobSystem* p = pool()) {
        p->parallel_for(count, grain, fn);
    } else {
        fn(0, count);
    }
}

void CpuPyroSolver::step(const PyroParams& params, const std::vector<GpuEmitter>& emitters,
                         const std::vector<GpuCollider>& colliders, const std::vector<GpuForceField>& force_fields,
                         bool force_scalar) {
    if (!jobs || config.max_bricks == 0 || brick_lookup.empty()) return;
    if (!std::isfinite(params.dt) || !(params.dt > 0.0f)) return;
    const auto start = std::chrono::steady_clock::now();

    const uint32_t substeps = params.substeps != 0 ? params.substeps : 1;
    const float dt_sub = params.dt / static_cast<float>(substeps);
    pass_ms = CpuPyroPassTimes{};
    const JobSystem::HotScope hot(pool());  // dozens of loops, short serial stretches between
    PassClock clock;
    for (uint32_t substep = 0; substep < substeps; ++substep) {
        activate_emitter_bricks(emitters);
        // The list stays as it is until the retirement at the substep's end.
        if (pool() != nullptr) {
            order_by_layer(*this, brick_order_);
        } else {
            brick_order_.clear();
        }
        clock.add_to(pass_ms.activation);
        if (active_list.empty()) {
            sim_time += dt_sub;
            continue;
        }
        if (!emitters.empty() || !force_fields.empty()) {
            run_emission_pass(*this, pool(), emitters, colliders, force_fields, sim_time, entry_order());
        }
        clock.add_to(pass_ms.emission);
        combustion_and_forces_pass(params, force_fields, dt_sub, force_scalar);
        clock.add_to(pass_ms.combustion_forces);
        advection_pass(colliders, dt_sub, params.maccormack_clamp, use_simd_kernels(force_scalar));
        clock.add_to(pass_ms.advection);
        if (params.maccormack_clamp) {
            maccormack_pass(dt_sub, use_simd_kernels(force_scalar));
            clock.add_to(pass_ms.maccormack);
        }
        // The advected velocity is current from now on. The scalars are too without
        // the correction; with it they stay in this copy, where maccormack_pass
        // wrote the corrected values.
        velocity_ping ^= 1u;
        if (!params.maccormack_clamp) scalar_ping ^= 1u;
        conserve_density_pass(params.maccormack_clamp);
        clock.add_to(pass_ms.conservation);
        solve_pressure_gmg(params, colliders, force_scalar, substep + 1 == substeps);
        clock.restart();
        sim_time += dt_sub;
        retire_idle_bricks();
        clock.add_to(pass_ms.retirement);
    }

    const auto end = std::chrono::steady_clock::now();
    step_ms = std::chrono::duration<double, std::nano>(end - start).count() / 1e6;
    stats.active_bricks = static_cast<uint32_t>(active_list.size());
    stats.free_bricks = static_cast<uint32_t>(free_list.size());
    this->force_scalar = force_scalar;
    simd_level = force_scalar ? 0 : static_cast<int32_t>(detect_simd_level());
}

// ---- Brick pool ------------------------------------------------------------------------

namespace {

// Marks every brick cell within one brick of an enabled emitter's reach.
void mark_emitter_cells(const CpuSparseAtlas& atlas, const std::vector<GpuEmitter>& emitters,
                        std::vector<uint8_t>& mask) {
    const glm::uvec3& dims = atlas.config.dims;
    const float brick = float(kBrickSize) * atlas.voxel_size;
    for (const GpuEmitter& emitter : emitters) {
        if (!(emitter.enabled >= 0.5f)) continue;
        int32_t lo[3], hi[3];
        bool empty = false;
        for (int a = 0; a < 3; ++a) {
            const float reach = std::max(emitter.radius, emitter.half_extents[a]) + brick;
            const float first = (emitter.position[a] - reach - atlas.config.domain_min[a]) / brick;
            const float last = (emitter.position[a] + reach - atlas.config.domain_min[a]) / brick;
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
// once it holds visible smoke or heat (every fourth voxel is tested). `growing` holds
// per active entry whether it does; activate_emitter_bricks tests it.
void mark_growth_cells(const CpuSparseAtlas& atlas, const std::vector<uint8_t>& growing, std::vector<uint8_t>& mask) {
    const glm::uvec3& dims = atlas.config.dims;
    const glm::ivec3 offsets[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (size_t k = 0; k < atlas.active_list.size(); ++k) {
        if (!growing[k]) continue;
        const glm::ivec4 cell = atlas.brick_info[atlas.active_list[k]];
        for (const glm::ivec3& o : offsets) {
            const glm::ivec3 c = glm::ivec3(cell.x, cell.y, cell.z) + o;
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
    activation_mask_.assign(brick_cell_count(dims), 0);
    mark_emitter_cells(*this, emitters, activation_mask_);
    // Which bricks grow is tested in parallel, each brick by the thread that works on
    // it in the other passes; the cells are marked in list order on this thread.
    const CpuBrickArray& dens = channel(CpuChannel::density, scalar_ping);
    const CpuBrickArray& temp = channel(CpuChannel::temperature, scalar_ping);
    const size_t n = active_list.size();
    if (pool() != nullptr) order_by_layer(*this, brick_order_);
    const uint32_t* order = pool() != nullptr ? brick_order_.data() : nullptr;
    brick_growing_.resize(n);
    for_ranges(n, kPassGrain, [&](uint64_t begin, uint64_t end) {
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            const uint32_t slot = active_list[k];
            bool visible = false;
            if (idle_steps[slot] == 0) {
                const float* d = dens.brick(slot);
                const float* t = temp.brick(slot);
                for (uint32_t i = 0; i < kBrickVoxels && !visible; i += 4) visible = d[i] + t[i] > 0.015f;
            }
            brick_growing_[k] = visible ? 1 : 0;
        }
    });
    mark_growth_cells(*this, brick_growing_, activation_mask_);

    // Hand out slots in lookup order (z, then y, then x) until the pool runs dry;
    // the cells left over are counted.
    uint64_t refused = 0;
    for (uint32_t z = 0; z < dims.z; ++z) {
        for (uint32_t y = 0; y < dims.y; ++y) {
            for (uint32_t x = 0; x < dims.x; ++x) {
                const uint32_t cell = brick_cell_index(dims, x, y, z);
                if (activation_mask_[cell] == 0 || brick_lookup[cell] != -1) continue;
                if (free_list.empty()) {
                    ++refused;
                    continue;
                }
                const int32_t slot = acquire_brick(x, y, z);
                if (slot >= 0) take_over_open_faces(uint32_t(slot));
            }
        }
    }
    if (refused == 0) return;
    stats.cells_without_slot += refused;
    if (!pool_exhaustion_logged) {
        pool_exhaustion_logged = true;
        QH_LOG_WARN("Sim",
                    "CPU pyro brick pool is full (%u bricks): %llu cells found no free slot, smoke reaching them is "
                    "lost; raise max_bricks",
                    config.max_bricks, static_cast<unsigned long long>(refused));
    }
}

void CpuPyroSolver::take_over_open_faces(uint32_t slot) {
    // The new brick's lower faces were the open upper faces of the bricks below it:
    // it starts with their outgoing flow instead of a still layer.
    int32_t neighbours[27];
    brick_neighbour_slots(*this, slot, neighbours);
    constexpr uint32_t kLowerNeighbour[3] = {12, 10, 4};
    for (uint32_t axis = 0; axis < 3; ++axis) {
        const int32_t below = neighbours[kLowerNeighbour[axis]];
        if (below < 0) continue;
        const float* open = open_faces(uint32_t(below));
        float* faces = channel(CpuChannel(axis), velocity_ping).brick(slot);
        for (uint32_t j = 0; j < kBrickSize; ++j)
            for (uint32_t i = 0; i < kBrickSize; ++i) {
                const uint32_t x = axis == 0 ? 0 : i, y = axis == 1 ? 0 : (axis == 0 ? i : j), z = axis == 2 ? 0 : j;
                faces[linear_voxel_index(x, y, z)] = open[open_face_index(axis, i, j)];
            }
    }
}

void CpuPyroSolver::retire_idle_bricks() {
    const CpuBrickArray& dens = channel(CpuChannel::density, scalar_ping);
    const CpuBrickArray& temp = channel(CpuChannel::temperature, scalar_ping);
    const CpuBrickArray& fuel_array = channel(CpuChannel::fuel, scalar_ping);
    const CpuBrickArray& vx = channel(CpuChannel::velocity_x, velocity_ping);
    const CpuBrickArray& vy = channel(CpuChannel::velocity_y, velocity_ping);
    const CpuBrickArray& vz = channel(CpuChannel::velocity_z, velocity_ping);

    // The test reads each brick's own voxels only, so the bricks are tested in
    // parallel; the list is then compacted in order on this thread.
    const size_t n = active_list.size();
    brick_busy_.resize(n);
    const uint32_t* order = entry_order();
    for_ranges(n, kPassGrain, [&](uint64_t begin, uint64_t end) {
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            const uint32_t slot = active_list[k];
            const float* d = dens.brick(slot);
            const float* t = temp.brick(slot);
            const float* f = fuel_array.brick(slot);
            bool busy = false;
            for (uint32_t i = 0; i < kBrickVoxels && !busy; ++i) busy = d[i] + t[i] + f[i] > 1e-4f;
            if (!busy) {
                const float* ux = vx.brick(slot);
                const float* uy = vy.brick(slot);
                const float* uz = vz.brick(slot);
                for (uint32_t i = 0; i < kBrickVoxels && !busy; ++i)
                    busy = ux[i] * ux[i] + uy[i] * uy[i] + uz[i] * uz[i] > 1e-4f;
            }
            brick_busy_[k] = busy ? 1 : 0;
        }
    });

    size_t kept = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t slot = active_list[k];
        if (brick_busy_[k] != 0) {
            idle_steps[slot] = 0;
        } else if (++idle_steps[slot] >= kRetireQuietSubsteps) {
            const glm::ivec4 cell = brick_info[slot];
            brick_lookup[brick_cell_index(config.dims, uint32_t(cell.x), uint32_t(cell.y), uint32_t(cell.z))] = -1;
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
    const uint32_t vp = velocity_ping, sp = scalar_ping;
    CpuBrickArray& dens = channel(CpuChannel::density, sp);
    CpuBrickArray& temp = channel(CpuChannel::temperature, sp);
    CpuBrickArray& fuel_array = channel(CpuChannel::fuel, sp);
    CpuBrickArray& vz = channel(CpuChannel::velocity_z, vp);
    const float time = sim_time;
    const uint32_t* order = entry_order();
    for_ranges(active_list.size(), kPassGrain, [&](uint64_t begin, uint64_t end) {
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            const uint32_t slot = active_list[k];
            cpu_combustion_brick(dens.brick(slot), temp.brick(slot), fuel_array.brick(slot), flame.brick(slot),
                                 vz.brick(slot), dt_sub, params.ignition_temperature, params.burn_rate,
                                 params.heat_release, params.smoke_yield, params.cooling, params.dissipation,
                                 params.buoyancy, params.smoke_weight, force_scalar);
            if (!force_fields.empty()) apply_force_fields_to_brick(*this, slot, force_fields, time, dt_sub);
        }
    });
}

void CpuPyroSolver::advection_pass(const std::vector<GpuCollider>& colliders, float dt_sub, bool maccormack,
                                   bool use_simd) {
    const uint32_t vp = velocity_ping, sp = scalar_ping;
    const uint32_t vn = vp ^ 1u, sn = sp ^ 1u;
    const float w = dt_sub * inv_voxel_size;
    const glm::ivec3 res = resolution();
    const size_t n = active_list.size();
    density_held_.assign(n, 0.0);
    density_in_solids_.assign(n, 0.0);
    density_outflow_.assign(n, 0.0);
    density_peak_.assign(n, 0.0f);
    const float move_limit = near_move_limit(w);
    if (maccormack) {
        trace_near_.resize(n);
        trace_centre_.resize(n * 3 * kBrickVoxels + kAlignSlack);
        trace_fluid_rows_.resize(n * kBrickRows);
        trace_busy_rows_.resize(n * kBrickRows);
        trace_bounds_.resize(n * kBrickRows * kRowBoundsFloats + kAlignSlack);
    }
    float* const trace_centre = maccormack ? aligned_floats(trace_centre_) : nullptr;
    float* const trace_bounds = maccormack ? aligned_floats(trace_bounds_) : nullptr;
    const uint32_t* order = entry_order();
    for_ranges(n, kPassGrain, [&](uint64_t begin, uint64_t end) {
        const CpuBrickArray* sources[kCpuChannelCount];
        for (uint32_t c = 0; c < kCpuChannelCount; ++c) sources[c] = &channels[c][c < kFirstScalarChannel ? vp : sp];
        const float* old_data[kScalarChannels];
        for (uint32_t c = 0; c < kScalarChannels; ++c) old_data[c] = sources[kFirstScalarChannel + c]->data();
        TraceVelocity trace;
        SampleBlocks<3> blocks;  // the velocity components
        ScalarSampleBlock scalar_block;
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            const uint32_t slot = active_list[k];
            if (q + kPrefetchAhead < n) {
                const uint32_t ahead = active_list[order != nullptr ? order[q + kPrefetchAhead] : q + kPrefetchAhead];
                for (uint32_t c = 0; c < kCpuChannelCount; ++c) prefetch_brick(sources[c]->brick(ahead));
            }
            const glm::ivec3 origin = brick_origin(*this, slot);
            gather_trace_velocity(*this, slot, colliders, trace);
            // Where no velocity around the brick moves a point a voxel, every stencil
            // of the brick (forward ones of the correction too) stays within a voxel
            // of it, and less than half of each block is copied.
            const bool near = moves_stay_near(trace, move_limit);
            if (near) {
                gather_near_sample_blocks(sources, 3, trace.neighbours, blocks.values[0]);
            } else {
                gather_sample_blocks(sources, 3, trace.neighbours, blocks.values[0]);
            }
            // Bricks in clear air (every scalar around them +0) sample +0 wherever
            // their points stay in the block.
            const bool clear_air = gather_interleaved_sample_blocks(sources + kFirstScalarChannel, kScalarChannels,
                                                                    trace.neighbours, near, scalar_block.values,
                                                                    use_simd);
            if (maccormack) trace_near_[k] = near ? 1 : 0;
            const BrickDensityBudget budget = density_budget(sources[kFirstScalarChannel]->brick(slot), trace, w);
            density_held_[k] = budget.held;
            density_in_solids_[k] = budget.in_solids;
            density_outflow_[k] = budget.outflow;
            density_peak_[k] = budget.peak;
            float* out[kCpuChannelCount];
            for (uint32_t c = 0; c < kCpuChannelCount; ++c) {
                out[c] = channels[c][c < kFirstScalarChannel ? vn : sn].brick(slot);
            }
            const float* face_blocks[3] = {blocks.values[0], blocks.values[1], blocks.values[2]};
            const float* face_halos[3] = {trace.face[0], trace.face[1], trace.face[2]};
            const float* centre_halos[3] = {trace.centre[0], trace.centre[1], trace.centre[2]};
            const float* const* scalar_blocks = scalar_block.channel;
            for (int z = 0; z < 8; ++z) {
                for (int y = 0; y < 8; ++y) {
                    // The back-traced points of the row: one per velocity component
                    // (lanes without a solid voxel below the face) and one for the
                    // seven scalars (lanes that are not solid). Each velocity
                    // component moves with the velocity at its own face and stops at
                    // a solid voxel on its lower side. Its value at index i sits at
                    // the lower face, half a voxel below where the sampling puts it
                    // along that axis; start and sample carry the same shift, so
                    // they agree.
                    const uint32_t row = linear_voxel_index(0, uint32_t(y), uint32_t(z));
                    TraceRow points;
                    trace_row(face_halos, centre_halos, trace.solid, brick_halo_index(0, y, z),
                              origin + glm::ivec3(0, y, z), w, points, use_simd);
                    const uint32_t centre_lanes = points.centre_lanes;
                    // Rows whose points all stay near the brick sample its blocks; the
                    // others go through the atlas. Lanes left out give 0.
                    float sampled[kCpuChannelCount * 8];
                    const uint32_t faces_refused = sample_face_rows(points, res, origin, face_blocks, sampled, use_simd);
                    for (uint32_t a = 0; a < 3; ++a) {
                        if ((faces_refused >> a & 1u) != 0) {
                            sample_row_from_atlas(*this, points.face[a], points.face_lanes[a], &sources[a], 1,
                                                  sampled + 8 * a);
                        }
                    }
                    // One stencil per point serves the seven scalars. With the
                    // correction to follow, the scalars' ranges around the back
                    // points come along, from the same corners where they coincide.
                    float* scalars = sampled + 8 * kFirstScalarChannel;
                    alignas(32) float lo[kScalarChannels * 8], hi[kScalarChannels * 8];
                    bool bounded = false;
                    uint32_t busy = 0;
                    bool in_blocks = true;
                    if (clear_air && row_within_block(points.centre, points.back, centre_lanes, res, origin, use_simd)) {
                        std::fill_n(scalars, 8 * kScalarChannels, 0.0f);
                        bounded = true;
                    } else {
                        in_blocks = maccormack ? sample_blocks_row_with_bounds(points.centre, points.back, centre_lanes,
                                                                               res, origin, scalar_blocks, kInterleave,
                                                                               kScalarChannels, scalars, lo, hi, bounded,
                                                                               busy, use_simd)
                                               : sample_blocks_row(points.centre, centre_lanes, res, origin,
                                                                   scalar_blocks, kInterleave, kScalarChannels, scalars,
                                                                   use_simd);
                    }
                    if (!in_blocks) {
                        sample_row_from_atlas(*this, points.centre, centre_lanes, sources + kFirstScalarChannel,
                                              kScalarChannels, scalars);
                    }
                    float* out_row[kCpuChannelCount];
                    for (uint32_t c = 0; c < kCpuChannelCount; ++c) out_row[c] = out[c] + row;
                    store_clamped_row(sampled, out_row, kCpuChannelCount, kFirstScalarChannel,
                                      kFirstScalarChannel + kFirstUnitScalar, use_simd);
                    if (maccormack) {
                        // What the correction reads a pass later is streamed past the cache too.
                        float* centre_out = trace_centre + k * 3 * kBrickVoxels + row;
                        for (uint32_t a = 0; a < 3; ++a) {
                            stream_floats(centre_out + a * kBrickVoxels, &trace.centre[a][brick_halo_index(0, y, z)],
                                          kBrickSize, use_simd);
                        }
                        if (!bounded) {
                            busy = maccormack_bounds_row(*this, origin, y, z, points, res, scalar_blocks, old_data, lo,
                                                         hi, use_simd);
                        }
                        const size_t r = size_t(k) * kBrickRows + uint32_t(y) + 8u * uint32_t(z);
                        trace_fluid_rows_[r] = uint8_t(centre_lanes);
                        trace_busy_rows_[r] = uint8_t(busy);
                        if (busy != 0) {
                            float* bounds = trace_bounds + r * kRowBoundsFloats;
                            stream_floats(bounds, lo, kScalarChannels * 8, use_simd);
                            stream_floats(bounds + kScalarChannels * 8, hi, kScalarChannels * 8, use_simd);
                        }
                    }
                }
            }
            stream_fence();  // the streamed rows (output, ranges, centre velocities) are visible from here
        }
    });
}

// The correction reads the advected values of the brick's neighbourhood and the
// ranges the advection left; it writes the corrected scalars over the values before
// the advection (which no brick reads any more), and that copy stays the current
// one: the advected copy is scratch until the next advection overwrites every voxel
// of it.
void CpuPyroSolver::maccormack_pass(float dt_sub, bool use_simd) {
    const uint32_t sp = scalar_ping, sn = sp ^ 1u;
    const uint64_t n = active_list.size();
    const float w = dt_sub * inv_voxel_size;
    const glm::ivec3 res = resolution();
    density_after_.assign(n, 0.0);
    const float* const trace_centre = aligned_floats(trace_centre_);
    const float* const trace_bounds = aligned_floats(trace_bounds_);
    const uint32_t* order = entry_order();

    for_ranges(n, kPassGrain, [&](uint64_t begin, uint64_t end) {
        const CpuBrickArray* new_ch[kScalarChannels];
        for (uint32_t c = 0; c < kScalarChannels; ++c) new_ch[c] = &channels[kFirstScalarChannel + c][sn];
        ScalarSampleBlock new_blocks;
        const float* const* new_block = new_blocks.channel;
        int32_t neighbours[27];
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            const uint32_t slot = active_list[k];
            if (q + kPrefetchAhead < n) {
                // The advected values, centre velocities and busy rows' ranges were
                // streamed past the cache by the advection.
                const uint64_t ahead = order != nullptr ? order[q + kPrefetchAhead] : q + kPrefetchAhead;
                for (uint32_t c = 0; c < kScalarChannels; ++c) prefetch_brick(new_ch[c]->brick(active_list[ahead]));
                for (uint32_t a = 0; a < 3; ++a) prefetch_brick(trace_centre + (ahead * 3 + a) * kBrickVoxels);
                const uint8_t* busy_ahead = trace_busy_rows_.data() + ahead * kBrickRows;
                for (uint32_t r = 0; r < kBrickRows; ++r) {
                    if (busy_ahead[r] == 0) continue;
                    const float* bounds = trace_bounds + (size_t(ahead) * kBrickRows + r) * kRowBoundsFloats;
                    for (uint32_t f = 0; f < kRowBoundsFloats; f += 64 / sizeof(float)) __builtin_prefetch(bounds + f);
                }
            }
            const glm::ivec3 origin = brick_origin(*this, slot);
            const uint8_t* fluid_rows = trace_fluid_rows_.data() + k * kBrickRows;
            const uint8_t* busy_rows = trace_busy_rows_.data() + k * kBrickRows;
            bool new_gathered = false;  // the forward samples' blocks, gathered at the first busy row
            const float* centre = trace_centre + k * 3 * kBrickVoxels;
            float* values[kScalarChannels];
            const float* updated[kScalarChannels];
            for (uint32_t c = 0; c < kScalarChannels; ++c) {
                values[c] = channels[kFirstScalarChannel + c][sp].brick(slot);
                updated[c] = new_ch[c]->brick(slot);
            }
            for (uint32_t r = 0; r < kBrickRows; ++r) {
                const uint32_t fluid = fluid_rows[r], busy = busy_rows[r];
                if (fluid == 0) continue;  // solid voxels keep what they held before the advection
                const uint32_t row = kBrickSize * r;
                float* row_values[kScalarChannels];
                const float* row_updated[kScalarChannels];
                for (uint32_t c = 0; c < kScalarChannels; ++c) {
                    row_values[c] = values[c] + row;
                    row_updated[c] = updated[c] + row;
                }
                // Where every channel's range is [0, 0] the clamp gives +0 whatever
                // the correction; most voxels of a plume's bricks are such clear air,
                // so they skip the forward sample.
                float back_forth[kScalarChannels * 8];
                const float* bounds = trace_bounds + (size_t(k) * kBrickRows + r) * kRowBoundsFloats;
                const float* lo = bounds;
                const float* hi = bounds + kScalarChannels * 8;
                if (busy != 0) {
                    // The forward trace (v + 0.5 + step) of the row; the busy lanes count.
                    const float* centre_row[3] = {centre + row, centre + kBrickVoxels + row,
                                                  centre + 2 * kBrickVoxels + row};
                    const glm::ivec3 first_voxel = origin + glm::ivec3(0, int(r % 8), int(r / 8));
                    if (!new_gathered) {
                        brick_neighbour_slots(*this, slot, neighbours);
                        gather_interleaved_sample_blocks(new_ch, kScalarChannels, neighbours, trace_near_[k] != 0,
                                                         new_blocks.values, use_simd);
                        new_gathered = true;
                    }
                    if (correct_row_from_block(centre_row, first_voxel, w, res, origin, new_block, row_values,
                                               row_updated, lo, hi, kScalarChannels, kFirstUnitScalar, busy,
                                               fluid & ~busy, use_simd)) {
                        continue;
                    }
                    // Forward points beyond the block sample the atlas.
                    SampleRow forward;
                    forward_points_row(centre_row, first_voxel, w, forward, use_simd);
                    sample_row_from_atlas(*this, forward, busy, new_ch, kScalarChannels, back_forth);
                }
                correct_maccormack_row(row_values, row_updated, back_forth, lo, hi, kScalarChannels, kFirstUnitScalar,
                                       busy, fluid & ~busy, use_simd);
            }
            // The brick's density is final now (up to the conservation's scaling):
            // its sum is taken here, while it is in the cache, for conserve_density_pass.
            density_after_[k] = brick_sum(values[0]);
        }
    });
}

// Semi-Lagrangian transport with trilinear sampling does not conserve what it moves:
// where the flow turns or converges, a smoke blob loses about 0.1 % of its density per
// substep, and MacCormack's correction gains some. The density after the transport
// (and the correction) is scaled so that the total equals what the fluid voxels held
// before (plus what solid voxels held, when the MacCormack correction keeps it) less what
// left through faces with no brick beyond. The factor stays within
// kMaxDensityCorrection of 1, so a poor outflow estimate can never do much harm, and
// no voxel is raised above the largest value before the transport, so the scaling
// makes no new maximum.
void CpuPyroSolver::conserve_density_pass(bool maccormack) {
    const uint64_t n = active_list.size();
    density_correction = 1.0f;
    if (n == 0) return;
    CpuBrickArray& dens = channel(CpuChannel::density, scalar_ping);
    std::vector<double>& after = density_after_;
    const uint32_t* order = entry_order();
    // maccormack_pass has summed each brick's density after its correction.
    if (!maccormack || after.size() != n) {
        after.assign(n, 0.0);
        for_ranges(n, kPassGrain, [&](uint64_t begin, uint64_t end) {
            for (uint64_t q = begin; q < end; ++q) {
                const uint64_t k = order != nullptr ? order[q] : q;
                after[k] = brick_sum(dens.brick(active_list[k]));
            }
        });
    }
    if (density_held_.size() != n) return;
    // Summed in list order, so the factor does not depend on the worker count.
    double target = 0.0, total = 0.0;
    float peak = 0.0f;
    for (uint64_t k = 0; k < n; ++k) {
        target += density_held_[k] - density_outflow_[k] + (maccormack ? density_in_solids_[k] : 0.0);
        total += after[k];
        peak = std::max(peak, density_peak_[k]);
    }
    if (!(total > 0.0) || !(target > 0.0)) return;
    const float factor =
        float(std::clamp(target / total, 1.0 - double(kMaxDensityCorrection), 1.0 + double(kMaxDensityCorrection)));
    density_correction = factor;
    if (factor == 1.0f) return;
    for_ranges(n, kPassGrain, [&](uint64_t begin, uint64_t end) {
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            float* d = dens.brick(active_list[k]);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) {
                const float scaled = d[i] * factor;
                d[i] = scaled < peak ? scaled : std::max(d[i], peak);
            }
        }
    });
}

// ---- Pressure --------------------------------------------------------------------------

void CpuPyroSolver::solve_pressure_gmg(const PyroParams& params, const std::vector<GpuCollider>& colliders,
                                       bool force_scalar, bool last_substep) {
    const PressureSolveNorms norms =
        sim::solve_pressure_gmg(*this, smooth_scratch, pressure_tables, pool(), params, colliders, force_scalar,
                                &pass_ms.pressure, last_substep, brick_order_.empty() ? nullptr : &brick_order_);
    divergence_before = norms.divergence_before;
    divergence_after = norms.divergence_after;
}

}  // namespace qh::sim
