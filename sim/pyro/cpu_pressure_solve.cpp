#include "sim/pyro/cpu_pressure_solve.h"

#include "core/job_system.h"
#include "sim/pyro/cpu_pyro_kernels.h"
#include "sim/simd_level.h"

#include <glm/common.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QH_SOLVE_AVX2 1
#define QH_TARGET_AVX2 __attribute__((target("avx2")))
#endif

// Contents
//   helpers            parallel ranges, halo blocks
//   halos              the per-solve brick table and the fast halo copy
//   open faces         outgoing flow through upper faces without a brick beyond
//   divergence         per-brick divergence
//   sparse level       block smoothing, restriction to level 0, prolongation back
//   V-cycle            the dense descent and ascent between them
//   solve              the whole projection and its norms

namespace qh::sim {
namespace {

// ---- helpers -------------------------------------------------------------------------

constexpr uint64_t kBrickGrain = 4;
constexpr uint32_t kSparseSweeps = 2;
constexpr uint32_t kDenseSweeps = 2;
constexpr uint32_t kCoarsestSweeps = 10;  // no direct solve on the coarsest level

// Halo offsets of a voxel's six neighbours.
constexpr int32_t kHaloX = 1, kHaloY = 10, kHaloZ = 100;

// Adds the time since the last call (or construction) to a field, when there is one.
class PartTimer {
public:
    explicit PartTimer(PressureSolveTimes* times) : times_(times), last_(std::chrono::steady_clock::now()) {}
    void add_to(double PressureSolveTimes::*part) {
        if (times_ == nullptr) return;
        const auto now = std::chrono::steady_clock::now();
        times_->*part += std::chrono::duration<double, std::milli>(now - last_).count();
        last_ = now;
    }

private:
    PressureSolveTimes* times_;
    std::chrono::steady_clock::time_point last_;
};

void for_ranges(JobSystem* jobs, uint64_t count, uint64_t grain, const JobSystem::LoopFn& fn) {
    if (count == 0) return;
    if (jobs != nullptr) {
        jobs->parallel_for(count, grain, fn);
    } else {
        fn(0, count);
    }
}

// Per-thread scratch of one brick pass: a few halo blocks on the stack (4000 bytes
// each), so the pass allocates nothing.
struct alignas(64) HaloBlock {
    float values[kHaloVoxels];
};
struct alignas(64) SolidBlock {
    int32_t values[kHaloVoxels];
};

inline uint32_t brick_halo_index(uint32_t x, uint32_t y, uint32_t z) { return halo_index(x + 1, y + 1, z + 1); }

const CpuBrickArray& velocity(const CpuSparseAtlas& atlas, CpuChannel c) { return atlas.channel(c, atlas.velocity_ping); }

// gather_solve_halo, asking meanwhile for the cache lines the halos of entry `next`
// will read (none when it is past the last entry).
void gather_entry_halo(const PressureSolveBricks& bricks, uint64_t k, uint64_t next, const CpuBrickArray* src0,
                       float* out0, const CpuBrickArray* src1, float* out1, int32_t* solid_out,
                       const CpuBrickArray* src2, float* out2);

// ---- halos -----------------------------------------------------------------------------

// Which of the three neighbour cells along an axis a halo coordinate reads (0, 1, 2
// for -1, 0, +1), and at which local coordinate.
constexpr int32_t halo_neighbour(uint32_t h) { return h == 0 ? 0 : (h == kHaloSize - 1 ? 2 : 1); }

// What a neighbour cell without a brick reads from, so that the halo copy needs no
// branch per row: +0 everywhere, the value such a cell gives.
alignas(64) constexpr float kZeroBrick[kBrickVoxels] = {};

// Rows [hy_begin, hy_begin + rows_y) x [hz_begin, hz_begin + rows_z) of a halo, all
// of whose three x pieces come from the same three cells (x - 1, the brick's own
// column, x + 1) at local rows starting from (ly, lz).
inline void copy_halo_rows(const float* const* cells, uint32_t hy_begin, uint32_t rows_y, uint32_t ly,
                           uint32_t hz_begin, uint32_t rows_z, uint32_t lz, float* out) {
    const float* left = cells[0];
    const float* middle = cells[1];
    const float* right = cells[2];
    for (uint32_t dz = 0; dz < rows_z; ++dz) {
        for (uint32_t dy = 0; dy < rows_y; ++dy) {
            const uint32_t offset = kBrickSize * (ly + dy) + kBrickSize * kBrickSize * (lz + dz);
            float* row = out + halo_index(0, hy_begin + dy, hz_begin + dz);
            row[0] = left[offset + kBrickSize - 1];
            std::memcpy(row + 1, middle + offset, kBrickSize * sizeof(float));
            row[kHaloSize - 1] = right[offset];
        }
    }
}

// A halo of one array for a brick without solid voxels around it: a neighbour cell
// with a slot gives its values, one without gives 0. The halo is cut into the nine
// blocks of rows that share their three source cells (one layer below, eight in
// the brick's own layers, one above, likewise in y), so each block is a tight loop
// over rows of eight copied whole.
void copy_fluid_halo(const CpuBrickArray& src, const std::array<int32_t, 27>& slots, float* out) {
    const float* cells[27];
    for (uint32_t n = 0; n < 27; ++n) {
        cells[n] = slots[n] < 0 ? kZeroBrick : src.data() + size_t(slots[n]) * kBrickVoxels;
    }
    // Per neighbour index along y or z: first halo row, row count, first local row.
    constexpr uint32_t kFirst[3] = {0, 1, kHaloSize - 1};
    constexpr uint32_t kCount[3] = {1, kBrickSize, 1};
    constexpr uint32_t kLocal[3] = {kBrickSize - 1, 0, 0};
    for (uint32_t nz = 0; nz < 3; ++nz) {
        for (uint32_t ny = 0; ny < 3; ++ny) {
            copy_halo_rows(cells + nz * 9 + ny * 3, kFirst[ny], kCount[ny], kLocal[ny], kFirst[nz], kCount[nz],
                           kLocal[nz], out);
        }
    }
}

// Asks for the cache lines copy_fluid_halo will read from `src` for a brick with
// these neighbour slots. The neighbours' slots are scattered over the array, so the
// hardware cannot guess them; a brick pass calls this for the next entry while it
// works on the current one.
void prefetch_fluid_halo(const CpuBrickArray& src, const std::array<int32_t, 27>& slots) {
    constexpr uint32_t kRowsPerLine = 64 / (kBrickSize * sizeof(float));
    // Per neighbour index along y or z: first local row and row count.
    constexpr uint32_t kLocal[3] = {kBrickSize - 1, 0, 0};
    constexpr uint32_t kCount[3] = {1, kBrickSize, 1};
    for (uint32_t n = 0; n < 27; ++n) {
        if (slots[n] < 0) continue;
        const float* cell = src.data() + size_t(slots[n]) * kBrickVoxels;
        const uint32_t ny = (n / 3) % 3, nz = n / 9;
        const uint32_t y_step = kCount[ny] == 1 ? 1 : kRowsPerLine;
        for (uint32_t lz = kLocal[nz]; lz < kLocal[nz] + kCount[nz]; ++lz)
            for (uint32_t ly = kLocal[ny]; ly < kLocal[ny] + kCount[ny]; ly += y_step)
                __builtin_prefetch(cell + kBrickSize * ly + kBrickSize * kBrickSize * lz);
    }
}

// Whether gather_brick_halo would find no solid voxel in the halo of the brick at
// `cell` without testing its voxels: the halo stays above the floor and inside
// closed side walls, and no collider may reach it (the test gather_brick_halo makes
// before it tests colliders voxel by voxel).
bool halo_surely_fluid(const CpuSparseAtlas& atlas, const glm::ivec4& cell, const std::vector<GpuCollider>& colliders) {
    const glm::ivec3 dims(atlas.config.dims);
    if (cell.z < 1) return false;
    if (atlas.config.closed_walls && (cell.x < 1 || cell.y < 1 || cell.x + 1 >= dims.x || cell.y + 1 >= dims.y)) {
        return false;
    }
    if (colliders.empty()) return true;
    const glm::ivec3 base = glm::ivec3(cell) * int32_t(kBrickSize) - 1;
    const glm::vec3 lo = voxel_center(atlas.config.domain_min, atlas.voxel_size, base);
    const glm::vec3 hi = voxel_center(atlas.config.domain_min, atlas.voxel_size, base + int32_t(kHaloSize - 1));
    for (const GpuCollider& collider : colliders) {
        if (collider_may_touch(collider, lo, hi)) return false;
    }
    return true;
}

// ---- open faces ------------------------------------------------------------------------

// Neighbour index of the cell above and below along an axis (see brick_neighbour_slots).
constexpr uint32_t kUpperNeighbour[3] = {14, 16, 22};
constexpr uint32_t kLowerNeighbour[3] = {12, 10, 4};

// Halo index of the voxel at brick-local coordinate `along` on `axis` and (i, j) on
// the other two axes in order.
inline uint32_t face_halo_index(uint32_t axis, uint32_t along, uint32_t i, uint32_t j) {
    const uint32_t h0 = axis == 0 ? along : i;
    const uint32_t h1 = axis == 1 ? along : (axis == 0 ? i : j);
    const uint32_t h2 = axis == 2 ? along : j;
    return halo_index(h0 + 1, h1 + 1, h2 + 1);
}

// Brick index of the same voxel.
inline uint32_t face_voxel_index(uint32_t axis, uint32_t along, uint32_t i, uint32_t j) {
    const uint32_t x = axis == 0 ? along : i;
    const uint32_t y = axis == 1 ? along : (axis == 0 ? i : j);
    const uint32_t z = axis == 2 ? along : j;
    return linear_voxel_index(x, y, z);
}

inline bool has_open_upper_face(const PressureSolveBricks& bricks, uint64_t k, uint32_t axis) {
    return bricks.neighbours[k][kUpperNeighbour[axis]] < 0;
}

inline bool has_open_lower_face(const PressureSolveBricks& bricks, uint64_t k, uint32_t axis) {
    return bricks.neighbours[k][kLowerNeighbour[axis]] < 0;
}

// Before the divergence: every face of a brick without a brick beyond it, upper or
// lower, takes the flow of the face one voxel inside (zero gradient of the flow
// across the boundary), so that all six sides of the box and of the allocated
// region treat the flow alike; faces touching a solid voxel carry none. Upper faces
// go to open_flow, lower faces to the brick's own first layer. Entry k's bricks
// only: it runs right after entry k of the table is made.
void extrapolate_open_faces(CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, uint64_t k,
                            const std::vector<GpuCollider>& colliders) {
    SolidBlock solid;
    bool any_open = false;
    for (uint32_t axis = 0; axis < 3; ++axis)
        any_open = any_open || has_open_upper_face(bricks, k, axis) || has_open_lower_face(bricks, k, axis);
    if (!any_open) return;
    const uint32_t slot = atlas.active_list[k];
    gather_solve_halo(atlas, bricks, k, colliders, nullptr, nullptr, nullptr, nullptr, solid.values);
    float* open = atlas.open_faces(slot);
    for (uint32_t axis = 0; axis < 3; ++axis) {
        float* flow = atlas.channel(CpuChannel(axis), atlas.velocity_ping).brick(slot);
        const bool upper = has_open_upper_face(bricks, k, axis), lower = has_open_lower_face(bricks, k, axis);
        for (uint32_t j = 0; j < kBrickSize; ++j)
            for (uint32_t i = 0; i < kBrickSize; ++i) {
                if (upper) {
                    const bool closed = solid.values[face_halo_index(axis, 7, i, j)] != 0 ||
                                        solid.values[face_halo_index(axis, 8, i, j)] != 0;
                    open[open_face_index(axis, i, j)] = closed ? 0.0f : flow[face_voxel_index(axis, 7, i, j)];
                }
                if (lower) {
                    const bool closed = solid.values[face_halo_index(axis, 0, i, j)] != 0 ||
                                        solid.values[face_halo_index(axis, uint32_t(-1), i, j)] != 0;
                    flow[face_voxel_index(axis, 0, i, j)] = closed ? 0.0f : flow[face_voxel_index(axis, 1, i, j)];
                }
            }
    }
}

// After the projection: the open faces of entry k move with the pressure gradient
// like every inner face, against pressure 0 beyond them.
void project_open_faces(CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, uint64_t k, const HaloBlock& p,
                        const SolidBlock& solid) {
    float* open = atlas.open_faces(atlas.active_list[k]);
    for (uint32_t axis = 0; axis < 3; ++axis) {
        if (!has_open_upper_face(bricks, k, axis)) continue;
        for (uint32_t j = 0; j < kBrickSize; ++j)
            for (uint32_t i = 0; i < kBrickSize; ++i) {
                const uint32_t edge = face_halo_index(axis, 7, i, j);
                const uint32_t beyond = face_halo_index(axis, 8, i, j);
                float& flow = open[open_face_index(axis, i, j)];
                flow = solid.values[edge] != 0 || solid.values[beyond] != 0
                           ? 0.0f
                           : flow - (p.values[beyond] - p.values[edge]);
            }
    }
}

// ---- divergence ------------------------------------------------------------------------

// Velocity halos of active entry k with the open faces filled in.
void gather_velocity_halos(const CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, uint64_t k,
                           const std::vector<GpuCollider>& colliders, HaloBlock& u, HaloBlock& v, HaloBlock& w,
                           SolidBlock& solid) {
    gather_solve_halo(atlas, bricks, k, colliders, &velocity(atlas, CpuChannel::velocity_x), u.values,
                      &velocity(atlas, CpuChannel::velocity_y), v.values, solid.values,
                      &velocity(atlas, CpuChannel::velocity_z), w.values);
    fill_open_faces_in_halo(atlas, bricks.neighbours[k].data(), solid.values, u.values, v.values, w.values);
}

// Divergence of active entry k of the current velocity into `out` (a brick).
void brick_divergence(const CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, uint64_t k, float expansion,
                      const std::vector<GpuCollider>& colliders, bool force_scalar, float* out) {
    HaloBlock u, v, w;
    SolidBlock solid;
    gather_velocity_halos(atlas, bricks, k, colliders, u, v, w, solid);
    cpu_divergence_brick(u.values, v.values, w.values, solid.values, atlas.flame.brick(atlas.active_list[k]), expansion,
                         out, force_scalar);
}

double sum_of_squares(const float* brick) {
    double sum = 0.0;
    for (uint32_t i = 0; i < kBrickVoxels; ++i) sum += double(brick[i]) * double(brick[i]);
    return sum;
}

// ---- sparse level ----------------------------------------------------------------------

// The halo of entry k in `pressure`, asking for entry `next`'s meanwhile. Returns the
// solid flags, gathered into `solid`, or null for a brick without solid voxels around it.
const int32_t* gather_pressure(const PressureSolveBricks& bricks, uint64_t k, uint64_t next,
                               const CpuBrickArray& pressure, HaloBlock& p, SolidBlock& solid) {
    int32_t* solid_out = bricks.has_solid[k] ? solid.values : nullptr;
    gather_entry_halo(bricks, k, next, &pressure, p.values, nullptr, nullptr, solid_out, nullptr, nullptr);
    return solid_out;
}

// A brick's halo voxels blend the 6 x 6 x 6 cells of dense level 0 from 4 b - 1 to
// 4 b + 4 per axis; this is that block, under the prolongation's index rules.
constexpr int32_t kLevel0Span = 6;
using Level0Block = float[kLevel0Span][kLevel0Span][kLevel0Span];  // [z][y][x]

void gather_level0_block(const std::vector<float>& x0, const glm::uvec3& dims0, bool closed, const glm::ivec3& cell,
                         Level0Block& block) {
    const glm::ivec3 first = cell * 4 - 1;
    if (first.x >= 0 && first.y >= 0 && first.z >= 0 && uint32_t(first.x) + kLevel0Span <= dims0.x &&
        uint32_t(first.y) + kLevel0Span <= dims0.y && uint32_t(first.z) + kLevel0Span <= dims0.z) {
        // Every index inside the level, none clamped: rows of the level as they lie.
        for (int32_t c = 0; c < kLevel0Span; ++c)
            for (int32_t b = 0; b < kLevel0Span; ++b)
                std::memcpy(block[c][b],
                            x0.data() + dense_cell_index(dims0, uint32_t(first.x), uint32_t(first.y + b),
                                                         uint32_t(first.z + c)),
                            kLevel0Span * sizeof(float));
        return;
    }
    int32_t index[3][kLevel0Span];
    for (int32_t l = 0; l < kLevel0Span; ++l) {
        index[0][l] = coarse_tap_index(first.x + l, dims0.x, closed, closed);
        index[1][l] = coarse_tap_index(first.y + l, dims0.y, closed, closed);
        index[2][l] = coarse_tap_index(first.z + l, dims0.z, true, false);
    }
    for (int32_t c = 0; c < kLevel0Span; ++c)
        for (int32_t b = 0; b < kLevel0Span; ++b)
            for (int32_t a = 0; a < kLevel0Span; ++a) {
                const int32_t i = index[0][a], j = index[1][b], l = index[2][c];
                block[c][b][a] =
                    (i < 0 || j < 0 || l < 0) ? 0.0f : x0[dense_cell_index(dims0, uint32_t(i), uint32_t(j), uint32_t(l))];
            }
}

// The blend of `block` at every voxel of the brick's halo (halo index order), done
// separably: along x for every row of the block, then along y, then along z. Each
// voxel gets the same operations in the same order as blend_coarse_taps, and a
// border voxel the same as the neighbour brick that owns it computes for itself.
void blend_level0_halo(const Level0Block& block, float* correction) {
    // Halo voxel h (brick voxel h - 1) blends block cells floor((h - 0.5) / 2 - 0.5) + 1
    // and the next, with weight 0.75 or 0.25 of the second.
    int32_t lo[kHaloSize];
    float t[kHaloSize];
    for (uint32_t h = 0; h < kHaloSize; ++h) {
        const float q = (float(int32_t(h) - 1) + 0.5f) / 2.0f - 0.5f;
        const float base = std::floor(q);
        lo[h] = int32_t(base) + 1;
        t[h] = q - base;
    }
    float along_x[kLevel0Span][kLevel0Span][kHaloSize];  // [z][y][x voxel]
    for (int32_t c = 0; c < kLevel0Span; ++c)
        for (int32_t b = 0; b < kLevel0Span; ++b)
            for (uint32_t x = 0; x < kHaloSize; ++x)
                along_x[c][b][x] = prolongation_mix(block[c][b][lo[x]], block[c][b][lo[x] + 1], t[x]);
    float along_y[kLevel0Span][kHaloSize][kHaloSize];  // [z][y voxel][x voxel]
    for (int32_t c = 0; c < kLevel0Span; ++c)
        for (uint32_t y = 0; y < kHaloSize; ++y)
            for (uint32_t x = 0; x < kHaloSize; ++x)
                along_y[c][y][x] = prolongation_mix(along_x[c][lo[y]][x], along_x[c][lo[y] + 1][x], t[y]);
    for (uint32_t z = 0; z < kHaloSize; ++z)
        for (uint32_t y = 0; y < kHaloSize; ++y)
            for (uint32_t x = 0; x < kHaloSize; ++x)
                correction[halo_index(x, y, z)] = prolongation_mix(along_y[lo[z]][y][x], along_y[lo[z] + 1][y][x], t[z]);
}

#if defined(QH_SOLVE_AVX2)

// blend_level0_halo eight voxels at a time, each lane with the scalar form's
// operations in its order. Halo voxel h blends block cells h / 2 and h / 2 + 1 with
// weight t = 0.25 (h even) or 0.75 (h odd) of the second, the values the scalar form
// works out from its rule (exact in binary).
// prolongation_mix of eight lanes: a (1 - t) + b t, with s = 1 - t.
QH_TARGET_AVX2 inline __m256 mix(__m256 a, __m256 b, __m256 s, __m256 t) {
    return _mm256_add_ps(_mm256_mul_ps(a, s), _mm256_mul_ps(b, t));
}

QH_TARGET_AVX2 void blend_level0_halo_avx2(const Level0Block& block, float* correction) {
    constexpr float kT[2] = {0.25f, 0.75f};
    const __m256 t = _mm256_setr_ps(0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f);
    const __m256 s = _mm256_sub_ps(_mm256_set1_ps(1.0f), t);
    const __m256i lo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i hi = _mm256_setr_epi32(1, 1, 2, 2, 3, 3, 4, 4);
    const __m256i six = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
    alignas(32) float along_x[kLevel0Span][kLevel0Span][kHaloSize];  // [z][y][x voxel]
    for (int32_t c = 0; c < kLevel0Span; ++c)
        for (int32_t b = 0; b < kLevel0Span; ++b) {
            const float* row = block[c][b];
            const __m256 cells = _mm256_maskload_ps(row, six);
            _mm256_storeu_ps(along_x[c][b],
                             mix(_mm256_permutevar8x32_ps(cells, lo), _mm256_permutevar8x32_ps(cells, hi), s, t));
            for (uint32_t x = 8; x < kHaloSize; ++x) along_x[c][b][x] = prolongation_mix(row[x / 2], row[x / 2 + 1], kT[x & 1]);
        }
    alignas(32) float along_y[kLevel0Span][kHaloSize][kHaloSize];  // [z][y voxel][x voxel]
    for (int32_t c = 0; c < kLevel0Span; ++c)
        for (uint32_t y = 0; y < kHaloSize; ++y) {
            const float* a = along_x[c][y / 2];
            const float* b = along_x[c][y / 2 + 1];
            const float ty = kT[y & 1];
            const __m256 vt = _mm256_set1_ps(ty), vs = _mm256_set1_ps(1.0f - ty);
            _mm256_storeu_ps(along_y[c][y], mix(_mm256_loadu_ps(a), _mm256_loadu_ps(b), vs, vt));
            for (uint32_t x = 8; x < kHaloSize; ++x) along_y[c][y][x] = prolongation_mix(a[x], b[x], ty);
        }
    constexpr uint32_t kLayer = kHaloSize * kHaloSize;
    for (uint32_t z = 0; z < kHaloSize; ++z) {
        const float* a = &along_y[z / 2][0][0];
        const float* b = &along_y[z / 2 + 1][0][0];
        const float tz = kT[z & 1];
        const __m256 vt = _mm256_set1_ps(tz), vs = _mm256_set1_ps(1.0f - tz);
        float* out = correction + z * kLayer;
        uint32_t i = 0;
        for (; i + 8 <= kLayer; i += 8) {
            _mm256_storeu_ps(out + i, mix(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), vs, vt));
        }
        for (; i < kLayer; ++i) out[i] = prolongation_mix(a[i], b[i], tz);
    }
}

#endif

// Adds dense level 0's correction to a pressure halo of entry k as gathered before
// the correction: every fluid voxel of an existing brick (the brick's own and its
// neighbours' border voxels) gets what the prolongation into that brick would give
// it; solid voxels and voxels without a brick keep their 0.
void add_level0_correction(const CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, uint64_t k,
                           const int32_t* solid, bool simd, float* p) {
    HaloBlock correction;
    level0_halo_correction(atlas, glm::ivec3(atlas.brick_info[atlas.active_list[k]]), simd, correction.values);
    const std::array<int32_t, 27>& slots = bricks.neighbours[k];
    if (solid == nullptr && std::all_of(slots.begin(), slots.end(), [](int32_t s) { return s >= 0; })) {
        for (uint32_t h = 0; h < kHaloVoxels; ++h) p[h] += correction.values[h];
        return;
    }
    for (uint32_t hz = 0; hz < kHaloSize; ++hz) {
        for (uint32_t hy = 0; hy < kHaloSize; ++hy) {
            const int32_t* row_slots = &slots[size_t(halo_neighbour(hz) * 9 + halo_neighbour(hy) * 3)];
            const uint32_t row = halo_index(0, hy, hz);
            float* p_row = p + row;
            const float* c_row = correction.values + row;
            if (solid == nullptr) {
                // The row's three pieces come from one cell each: the eight inner
                // voxels are added as one run.
                if (row_slots[0] >= 0) p_row[0] += c_row[0];
                if (row_slots[1] >= 0) {
                    for (uint32_t hx = 1; hx + 1 < kHaloSize; ++hx) p_row[hx] += c_row[hx];
                }
                if (row_slots[2] >= 0) p_row[kHaloSize - 1] += c_row[kHaloSize - 1];
                continue;
            }
            for (uint32_t hx = 0; hx < kHaloSize; ++hx) {
                if (row_slots[halo_neighbour(hx)] < 0 || solid[row + hx] != 0) continue;
                p_row[hx] += c_row[hx];
            }
        }
    }
}

// Block smoothing, a phase of the team: every brick of `from` relaxes against the
// values its neighbours had before the pass, into `to`, so ranges never see each
// other's writes. A V-cycle smooths from the pressure into the scratch array and
// back, so the two arrays are never copied. With `add_correction` each halo first
// takes dense level 0's correction (add_level0_correction), which is the
// prolongation into the bricks followed by this smoothing without a pass of its own
// in between.
void smooth_bricks(TeamMember& team, const CpuSparseAtlas& atlas, const PressureSolveBricks& bricks,
                   const CpuBrickArray& from, CpuBrickArray& to, bool force_scalar, bool add_correction) {
    const uint32_t* order = team.size() > 1 ? bricks.layer_order.data() : nullptr;
    const bool simd = use_simd_kernels(force_scalar);
    team.phase(atlas.active_list.size(), kBrickGrain, [&](uint64_t begin, uint64_t end) {
        HaloBlock p;
        SolidBlock solid;
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            const uint32_t slot = atlas.active_list[k];
            const uint64_t next = q + 1 >= end ? UINT64_MAX : (order != nullptr ? order[q + 1] : q + 1);
            const int32_t* solid_flags = gather_pressure(bricks, k, next, from, p, solid);
            if (add_correction) add_level0_correction(atlas, bricks, k, solid_flags, simd, p.values);
            cpu_smooth_brick_brick_rhs(p.values, atlas.divergence.brick(slot), solid_flags, kSparseSweeps, force_scalar);
            float* dst = to.brick(slot);
            for (uint32_t z = 0; z < kBrickSize; ++z)
                for (uint32_t y = 0; y < kBrickSize; ++y)
                    std::memcpy(dst + linear_voxel_index(0, y, z), p.values + brick_halo_index(0, y, z),
                                kBrickSize * sizeof(float));
        }
    });
}

// Residual b - A p of the voxel at halo index h (brick index i in b), or nothing for
// a solid voxel or one walled in on all six sides.
inline bool voxel_residual(const HaloBlock& p, const float* b, const int32_t* s, uint32_t h, uint32_t i, float& r) {
    if (s[h] != 0) return false;
    const int32_t m = 6 - (s[h + kHaloX] + s[h - kHaloX] + s[h - kHaloY] + s[h + kHaloY] + s[h - kHaloZ] + s[h + kHaloZ]);
    if (m <= 0) return false;
    const float* x = p.values;
    const float neighbours =
        x[h + kHaloX] + x[h - kHaloX] + x[h - kHaloY] + x[h + kHaloY] + x[h - kHaloZ] + x[h + kHaloZ];
    r = b[i] - (float(m) * x[h] - neighbours);
    return true;
}

// The residuals of all 512 voxels of a brick without solid voxels around it, in
// brick order: voxel_residual with six fluid neighbours everywhere, row by row so
// that the compiler can vectorise it (each lane makes the same operations).
void fluid_residuals(const HaloBlock& p, const float* b, float* r) {
    const float* x = p.values;
    for (uint32_t z = 0; z < kBrickSize; ++z)
        for (uint32_t y = 0; y < kBrickSize; ++y) {
            const uint32_t row = brick_halo_index(0, y, z);
            float* out = r + linear_voxel_index(0, y, z);
            const float* b_row = b + linear_voxel_index(0, y, z);
            for (uint32_t i = 0; i < kBrickSize; ++i) {
                const uint32_t h = row + i;
                const float neighbours =
                    x[h + kHaloX] + x[h - kHaloX] + x[h - kHaloY] + x[h + kHaloY] + x[h - kHaloZ] + x[h + kHaloZ];
                out[i] = b_row[i] - (6.0f * x[h] - neighbours);
            }
        }
}

// Each brick's 4 x 4 x 4 cells of dense level 0 receive 0.5 x the sum of the
// residuals of their eight voxels, and the pressure the first half of the level's
// first sweep gives them from 0 (relax_from_zero: the cells of colour 0 relaxed,
// the others 0), so that the level's smoothing starts with colour 1. These are all
// the active cells of the level; the others are neither read nor written and hold
// 0. A phase of the team, on the pressure in `pressure`.
void restrict_bricks_to_level0(TeamMember& team, CpuSparseAtlas& atlas, const PressureSolveBricks& bricks,
                               const CpuBrickArray& pressure) {
    const glm::uvec3 dims0 = atlas.mg_dims[0];
    std::vector<float>& b0 = atlas.mg_b[0];
    std::vector<float>& x0 = atlas.mg_x[0];
    const float* diagonal0 = bricks.levels[0].diagonal.data();
    // Cell (cx, cy, cz) of a brick is of colour 0 when cx + cy + cz is even: the
    // brick's first cell lies at multiples of 4.
    auto start = [&](uint64_t c, uint32_t cx, uint32_t cy, uint32_t cz, float rhs) {
        b0[c] = rhs;
        x0[c] = dense_colour0(cx, cy, cz) ? relax_from_zero(rhs, diagonal0[c]) : 0.0f;
    };
    const uint32_t* order = team.size() > 1 ? bricks.layer_order.data() : nullptr;
    team.phase(atlas.active_list.size(), kBrickGrain, [&](uint64_t begin, uint64_t end) {
        HaloBlock p;
        SolidBlock solid;
        CpuBrick fluid;
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            const uint32_t slot = atlas.active_list[k];
            const uint64_t next = q + 1 >= end ? UINT64_MAX : (order != nullptr ? order[q + 1] : q + 1);
            const int32_t* solid_flags = gather_pressure(bricks, k, next, pressure, p, solid);
            const float* rhs = atlas.divergence.brick(slot);
            const glm::ivec4 cell = atlas.brick_info[slot];
            if (solid_flags == nullptr) {
                fluid_residuals(p, rhs, fluid.values);
                // As the loop below sums them, the four cells along x side by side:
                // each adds its children in the same order (z, then y, then x).
                for (uint32_t cz = 0; cz < 4; ++cz)
                    for (uint32_t cy = 0; cy < 4; ++cy) {
                        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                        for (uint32_t c = 0; c < 2; ++c)
                            for (uint32_t bb = 0; bb < 2; ++bb) {
                                const float* row = fluid.values + linear_voxel_index(0, 2 * cy + bb, 2 * cz + c);
                                for (uint32_t cx = 0; cx < 4; ++cx) {
                                    sum[cx] += row[2 * cx];
                                    sum[cx] += row[2 * cx + 1];
                                }
                            }
                        const uint64_t c0 = dense_cell_index(dims0, 4 * uint32_t(cell.x), 4 * uint32_t(cell.y) + cy,
                                                             4 * uint32_t(cell.z) + cz);
                        for (uint32_t cx = 0; cx < 4; ++cx) start(c0 + cx, cx, cy, cz, 0.5f * sum[cx]);
                    }
                continue;
            }
            for (uint32_t cz = 0; cz < 4; ++cz)
                for (uint32_t cy = 0; cy < 4; ++cy)
                    for (uint32_t cx = 0; cx < 4; ++cx) {
                        float sum = 0.0f;
                        for (uint32_t c = 0; c < 2; ++c)
                            for (uint32_t bb = 0; bb < 2; ++bb)
                                for (uint32_t a = 0; a < 2; ++a) {
                                    const uint32_t x = 2 * cx + a, y = 2 * cy + bb, z = 2 * cz + c;
                                    float r;
                                    if (voxel_residual(p, rhs, solid_flags, brick_halo_index(x, y, z),
                                                       linear_voxel_index(x, y, z), r)) {
                                        sum += r;
                                    }
                                }
                        const uint64_t c0 = dense_cell_index(dims0, 4 * uint32_t(cell.x) + cx, 4 * uint32_t(cell.y) + cy,
                                                             4 * uint32_t(cell.z) + cz);
                        start(c0, cx, cy, cz, 0.5f * sum);
                    }
        }
    });
}

}  // namespace

// ---- pieces ------------------------------------------------------------------------------

void level0_halo_correction(const CpuSparseAtlas& atlas, const glm::ivec3& cell, bool simd, float* correction) {
    Level0Block block;
    gather_level0_block(atlas.mg_x[0], atlas.mg_dims[0], atlas.config.closed_walls, cell, block);
#if defined(QH_SOLVE_AVX2)
    if (simd && use_simd_kernels(false)) {
        blend_level0_halo_avx2(block, correction);
        return;
    }
#else
    (void)simd;
#endif
    blend_level0_halo(block, correction);
}

bool is_interior_brick(const CpuSparseAtlas& atlas, uint32_t slot) {
    const glm::ivec4 info = atlas.brick_info[slot];
    const glm::ivec3 cell(info.x, info.y, info.z);
    const glm::ivec3 dims(atlas.config.dims);
    const glm::ivec3 faces[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (const glm::ivec3& f : faces) {
        const glm::ivec3 c = cell + f;
        if (c.x < 0 || c.y < 0 || c.z < 0 || c.x >= dims.x || c.y >= dims.y || c.z >= dims.z) continue;
        if (atlas.brick_lookup[brick_cell_index(atlas, uint32_t(c.x), uint32_t(c.y), uint32_t(c.z))] < 0) return false;
    }
    return true;
}

namespace {

// Cells per brick along each axis at level k when it is at or above brick resolution
// (levels 0 to 2: 4, 2, 1), as a power of two; -1 for a coarser level.
int32_t brick_cell_shift(const CpuSparseAtlas& atlas, const DenseLevelShape& level) {
    const int32_t bricks_x = int32_t(atlas.config.dims.x);
    const int32_t n = int32_t(level.dims.x);
    return n == 4 * bricks_x ? 2 : (n == 2 * bricks_x ? 1 : (n == bricks_x ? 0 : -1));
}

// Level k's size, walls and ghost weights, and room for its active flags (not set).
void frame_dense_level(const CpuSparseAtlas& atlas, DenseLevelShape& level, uint32_t k) {
    level.dims = atlas.mg_dims[k];
    level.closed_walls = atlas.config.closed_walls;
    level.active.resize(dense_cell_count(level.dims));
    for (int a = 0; a < 3; ++a) {
        level.ghost_weight[a] = dense_ghost_weight(float(atlas.config.dims[a] * kBrickSize) / float(level.dims[a]));
    }
}

// The active flags of z layers [k_begin, k_end) of a level at or above brick
// resolution (brick_cell_shift `shift`): a cell takes part when the brick under it is
// allocated (level_cell_active), so each active brick marks its block of cells.
void mark_brick_cells(const CpuSparseAtlas& atlas, DenseLevelShape& level, int32_t shift, uint32_t k_begin,
                      uint32_t k_end) {
    const uint64_t layer = uint64_t(level.dims.x) * level.dims.y;
    std::fill(level.active.begin() + k_begin * layer, level.active.begin() + k_end * layer, uint8_t(0));
    // level_cell_active measures every axis against dims.x and n.
    const int32_t bricks_x = int32_t(atlas.config.dims.x);
    const int32_t n = int32_t(level.dims.x);
    const glm::ivec3 limit = glm::min(glm::ivec3(level.dims), glm::ivec3(n));
    const int32_t span = 1 << shift;
    for (const uint32_t slot : atlas.active_list) {
        const glm::ivec4 cell = atlas.brick_info[slot];
        if (cell.x >= bricks_x || cell.y >= bricks_x || cell.z >= bricks_x) continue;
        const glm::ivec3 first = glm::ivec3(cell) * span;
        const glm::ivec3 last = glm::min(first + span, limit);
        const int32_t z_first = std::max(first.z, int32_t(k_begin)), z_last = std::min(last.z, int32_t(k_end));
        for (int32_t z = z_first; z < z_last; ++z)
            for (int32_t y = first.y; y < last.y; ++y)
                for (int32_t x = first.x; x < last.x; ++x)
                    level.active[dense_cell_index(level.dims, uint32_t(x), uint32_t(y), uint32_t(z))] = 1;
    }
}

// Level k of dense_level_shapes without its prepared fields: size, walls, ghost
// weights and active cells. Levels 0 to 2 come from the bricks alone; the coarsest
// needs level 2 made first.
void mark_dense_level_shape(const CpuSparseAtlas& atlas, std::array<DenseLevelShape, kMultigridLevels>& levels,
                            uint32_t k) {
    DenseLevelShape& level = levels[k];
    frame_dense_level(atlas, level, k);
    if (k + 1 < kMultigridLevels) {
        const int32_t shift = brick_cell_shift(atlas, level);
        if (shift < 0) {
            const int32_t n = int32_t(level.dims.x);
            uint64_t c = 0;
            for (uint32_t z = 0; z < level.dims.z; ++z)
                for (uint32_t y = 0; y < level.dims.y; ++y)
                    for (uint32_t x = 0; x < level.dims.x; ++x, ++c)
                        level.active[c] = level_cell_active(atlas, int32_t(x), int32_t(y), int32_t(z), n) ? 1 : 0;
        } else {
            mark_brick_cells(atlas, level, shift, 0, level.dims.z);
        }
        return;
    }
    // The coarsest level spans 2 x 2 x 2 bricks per cell. It takes part only where
    // every brick under it is allocated: a cell over a partly empty block would give
    // the coarse problem more fluid than the fine one, and its correction then
    // overshoots the smoothest error. With closed walls that overshoot grows from one
    // V-cycle to the next and the solve diverges; with open walls it still slows the
    // solve down. Cells left out hold 0, which only makes the correction smaller.
    const DenseLevelShape& below = levels[k - 1];
    uint64_t c = 0;
    for (uint32_t z = 0; z < level.dims.z; ++z)
        for (uint32_t y = 0; y < level.dims.y; ++y)
            for (uint32_t x = 0; x < level.dims.x; ++x, ++c) {
                bool all = true, any = false;
                for (uint32_t child = 0; child < 8; ++child) {
                    const uint32_t i = 2 * x + (child & 1), j = 2 * y + ((child >> 1) & 1), l = 2 * z + (child >> 2);
                    if (i >= below.dims.x || j >= below.dims.y || l >= below.dims.z) continue;
                    const bool active = below.active[i + uint64_t(below.dims.x) * (j + uint64_t(below.dims.y) * l)] != 0;
                    all = all && active;
                    any = any || active;
                }
                level.active[c] = (all && any) ? 1 : 0;
            }
}

// Level k of dense_level_shapes, prepared.
void make_dense_level_shape(const CpuSparseAtlas& atlas, std::array<DenseLevelShape, kMultigridLevels>& levels,
                            uint32_t k) {
    mark_dense_level_shape(atlas, levels, k);
    prepare_dense_level(levels[k]);
}

}  // namespace

void dense_level_shapes(const CpuSparseAtlas& atlas, std::array<DenseLevelShape, kMultigridLevels>& levels) {
    for (uint32_t k = 0; k < kMultigridLevels; ++k) make_dense_level_shape(atlas, levels, k);
}

std::array<DenseLevelShape, kMultigridLevels> dense_level_shapes(const CpuSparseAtlas& atlas) {
    std::array<DenseLevelShape, kMultigridLevels> levels;
    dense_level_shapes(atlas, levels);
    return levels;
}

namespace {

// prepare_pressure_solve, calling after_entry(k) once entry k is made, on the same
// thread (it must touch entry k's bricks only), and after_layers(l, first, end) once
// the shape of dense level l is made, for z layers [first, end) of it (on any
// thread; the calls cover every layer of every level once). `layer_order`, when
// given, is order_by_layer of the current list.
template <typename AfterEntry, typename AfterLayers>
void prepare_entries(const CpuSparseAtlas& atlas, JobSystem* jobs, const std::vector<GpuCollider>& colliders,
                     PressureSolveBricks& bricks, const AfterEntry& after_entry, const AfterLayers& after_layers,
                     const std::vector<uint32_t>* layer_order = nullptr) {
    const uint64_t n = atlas.active_list.size();
    // The dense levels first, in a loop of their own whose items take about as long
    // as each other: level 0, by far the largest, prepared in pieces of z layers, then
    // level 1, then levels 2 and 3 (the coarsest is made from 2). Level 0 is marked
    // in the same pieces in a loop before: a piece's preparation reads the flags of
    // the layers next to its own.
    DenseLevelShape& level0 = bricks.levels[0];
    frame_dense_level(atlas, level0, 0);
    const int32_t shift0 = brick_cell_shift(atlas, level0);
    const uint32_t threads = jobs != nullptr ? jobs->worker_count() + 1 : 1;
    const uint32_t pieces = std::clamp<uint32_t>(threads, 1, std::min<uint32_t>(kLevel0Pieces, level0.dims.z));
    const uint32_t nz = level0.dims.z;
    auto first_layer = [&](uint64_t piece) { return uint32_t(piece * nz / pieces); };
    if (shift0 >= 0 && pieces > 1) {
        for_ranges(jobs, pieces, 1, [&](uint64_t begin, uint64_t end) {
            for (uint64_t item = begin; item < end; ++item) {
                mark_brick_cells(atlas, level0, shift0, first_layer(item), first_layer(item + 1));
            }
        });
    } else {
        mark_dense_level_shape(atlas, bricks.levels, 0);
    }
    begin_dense_level(level0);
    for_ranges(jobs, pieces + 2, 1, [&](uint64_t begin, uint64_t end) {
        for (uint64_t item = begin; item < end; ++item) {
            if (item < pieces) {
                const uint32_t first = first_layer(item), last = first_layer(item + 1);
                prepare_dense_layers(level0, first, last, bricks.level0_runs[item]);
                after_layers(0u, first, last);
                continue;
            }
            for (uint32_t l = item == pieces ? 1 : 2; l < (item == pieces ? 2 : kMultigridLevels); ++l) {
                make_dense_level_shape(atlas, bricks.levels, l);
                after_layers(l, 0u, bricks.levels[l].dims.z);
            }
        }
    });
    finish_dense_level(level0, bricks.level0_runs.data(), pieces);

    // The entries are made in the order the solve's passes deal them out in.
    if (layer_order != nullptr && layer_order->size() == n) {
        bricks.layer_order.assign(layer_order->begin(), layer_order->end());
    } else {
        order_by_layer(atlas, bricks.layer_order);
    }
    const uint32_t* order = jobs != nullptr ? bricks.layer_order.data() : nullptr;
    // Every entry below is written for each brick, so the tables only ever grow.
    bricks.neighbours.resize(n);
    bricks.has_solid.resize(n);
    bricks.interior.resize(n);
    bricks.solid_halos.resize(n * kHaloVoxels);
    const glm::ivec3 dims(atlas.config.dims);
    for_ranges(jobs, n, kBrickGrain, [&](uint64_t begin, uint64_t end) {
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            const uint32_t slot = atlas.active_list[k];
            const glm::ivec4 info = atlas.brick_info[slot];
            for (int32_t dz = -1, i = 0; dz <= 1; ++dz)
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx, ++i) {
                        const glm::ivec3 c(info.x + dx, info.y + dy, info.z + dz);
                        const bool inside = c.x >= 0 && c.y >= 0 && c.z >= 0 && c.x < dims.x && c.y < dims.y && c.z < dims.z;
                        bricks.neighbours[k][size_t(i)] =
                            inside ? atlas.brick_lookup[brick_cell_index(atlas, uint32_t(c.x), uint32_t(c.y), uint32_t(c.z))]
                                   : -1;
                    }
            if (halo_surely_fluid(atlas, info, colliders)) {
                bricks.has_solid[k] = 0;  // its solid halo is never read
            } else {
                int32_t* solid = bricks.solid_halos.data() + k * kHaloVoxels;
                gather_brick_halo(atlas, slot, colliders, atlas.config.closed_walls, nullptr, nullptr, nullptr, nullptr,
                                  solid);
                bricks.has_solid[k] = std::any_of(solid, solid + kHaloVoxels, [](int32_t s) { return s != 0; });
            }
            bricks.interior[k] = is_interior_brick(atlas, slot) ? 1 : 0;
            after_entry(k);
        }
    });
}

}  // namespace

void reserve_pressure_solve(PressureSolveBricks& bricks, size_t entries) {
    bricks.neighbours.reserve(entries);
    bricks.has_solid.reserve(entries);
    bricks.interior.reserve(entries);
    bricks.solid_halos.reserve(entries * kHaloVoxels);
    bricks.brick_sums.reserve(entries);
    bricks.layer_order.reserve(entries);
}

void prepare_pressure_solve(const CpuSparseAtlas& atlas, JobSystem* jobs, const std::vector<GpuCollider>& colliders,
                            PressureSolveBricks& bricks) {
    prepare_entries(atlas, jobs, colliders, bricks, [](uint64_t) {}, [](uint32_t, uint32_t, uint32_t) {});
}

PressureSolveBricks prepare_pressure_solve(const CpuSparseAtlas& atlas, JobSystem* jobs,
                                           const std::vector<GpuCollider>& colliders) {
    PressureSolveBricks bricks;
    prepare_pressure_solve(atlas, jobs, colliders, bricks);
    return bricks;
}

void gather_solve_halo(const CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, uint64_t k,
                       const std::vector<GpuCollider>& colliders, const CpuBrickArray* src0, float* out0,
                       const CpuBrickArray* src1, float* out1, int32_t* solid_out, const CpuBrickArray* src2,
                       float* out2) {
    (void)atlas;
    (void)colliders;
    gather_entry_halo(bricks, k, k + 1, src0, out0, src1, out1, solid_out, src2, out2);
}

namespace {

void gather_entry_halo(const PressureSolveBricks& bricks, uint64_t k, uint64_t next, const CpuBrickArray* src0,
                       float* out0, const CpuBrickArray* src1, float* out1, int32_t* solid_out,
                       const CpuBrickArray* src2, float* out2) {
    const std::array<int32_t, 27>& slots = bricks.neighbours[k];
    const bool has_solid = bricks.has_solid[k] != 0;
    const int32_t* solid = bricks.solid_halos.data() + k * kHaloVoxels;
    const CpuBrickArray* sources[3] = {src0, src1, src2};
    float* outs[3] = {out0, out1, out2};
    const bool has_next = next < bricks.neighbours.size();
    for (int a = 0; a < 3; ++a) {
        if (!sources[a] || !outs[a]) continue;
        if (has_next) prefetch_fluid_halo(*sources[a], bricks.neighbours[next]);
        copy_fluid_halo(*sources[a], slots, outs[a]);
        if (!has_solid) continue;
        // Written as a select over every voxel so that the compiler can vectorise it.
        float* out = outs[a];
        for (uint32_t h = 0; h < kHaloVoxels; ++h) out[h] = solid[h] != 0 ? 0.0f : out[h];
    }
    if (solid_out) {
        if (has_solid) {
            std::memcpy(solid_out, solid, kHaloVoxels * sizeof(int32_t));
        } else {
            std::fill_n(solid_out, kHaloVoxels, 0);
        }
    }
}

}  // namespace

void compute_brick_divergence(CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, JobSystem* jobs,
                              float expansion, const std::vector<GpuCollider>& colliders, bool force_scalar) {
    for_ranges(jobs, atlas.active_list.size(), kBrickGrain, [&](uint64_t begin, uint64_t end) {
        for (uint64_t k = begin; k < end; ++k) {
            brick_divergence(atlas, bricks, k, expansion, colliders, force_scalar,
                             atlas.divergence.brick(atlas.active_list[k]));
        }
    });
}

// ---- V-cycle -----------------------------------------------------------------------------

namespace {

// The passes of the dense levels in a V-cycle's order: smoothing of level 0, down to
// the coarsest and back up. Each is split between the members or made by one of
// them (dense_pass_splits); the passes that are not split follow each other in one
// phase, so the coarse levels cost one barrier instead of one per sweep.
void dense_vcycle_on_team(TeamMember& team, CpuSparseAtlas& atlas, const PressureSolveBricks& bricks,
                          bool force_scalar) {
    const auto& levels = bricks.levels;
    constexpr DenseInactiveCells keep = DenseInactiveCells::keep;
    constexpr uint32_t kLast = kMultigridLevels - 1;
    enum class Kind : uint8_t { smooth, restrict, prolongate };
    struct Pass {
        Kind kind;
        uint32_t level;  // smoothed, or the finer of the two levels of a transfer
        // On the way down each level is filled by a restriction that makes the
        // first half of its first sweep (relax_from_zero), which its smoothing skips.
        bool from_restriction = false;
    };
    std::array<Pass, 4 * kMultigridLevels> passes{};
    uint32_t count = 0;
    passes[count++] = {Kind::smooth, 0, true};  // restrict_bricks_to_level0 made its first half
    for (uint32_t k = 0; k < kLast; ++k) {
        passes[count++] = {Kind::restrict, k, true};
        passes[count++] = {Kind::smooth, k + 1, true};
    }
    for (uint32_t k = kLast; k-- > 0;) {
        passes[count++] = {Kind::prolongate, k};
        passes[count++] = {Kind::smooth, k};
    }
    const uint64_t threads = team.size();
    const bool contended = team.contended();
    auto splits = [&](const Pass& pass) {
        switch (pass.kind) {
            case Kind::smooth:
                return dense_pass_splits(levels[pass.level], levels[pass.level].active_cells, threads, true, contended);
            case Kind::restrict:
                return dense_pass_splits(levels[pass.level + 1], levels[pass.level].active_cells, threads, true,
                                         contended);
            case Kind::prolongate:
                return dense_pass_splits(levels[pass.level], levels[pass.level].active_cells, threads, true, contended);
        }
        return false;
    };
    // A pass on the team, or on the calling member alone (team null).
    auto run = [&](const Pass& pass, TeamMember* on) {
        const uint32_t k = pass.level;
        switch (pass.kind) {
            case Kind::smooth: {
                const uint32_t sweeps = k == kLast ? kCoarsestSweeps : kDenseSweeps;
                TeamMember solo_member = TeamMember::solo();
                smooth_dense_level(levels[k], atlas.mg_x[k], atlas.mg_b[k], sweeps, on != nullptr ? *on : solo_member,
                                   keep, force_scalar, pass.from_restriction);
                break;
            }
            case Kind::restrict: {
                TeamMember solo_member = TeamMember::solo();
                restrict_dense_level(levels[k], atlas.mg_x[k], atlas.mg_b[k], levels[k + 1], atlas.mg_x[k + 1],
                                     atlas.mg_b[k + 1], on != nullptr ? *on : solo_member, keep, pass.from_restriction);
                break;
            }
            case Kind::prolongate:
                if (on != nullptr) {
                    prolongate_dense_level(levels[k + 1], atlas.mg_x[k + 1], levels[k], atlas.mg_x[k], *on, keep);
                } else {
                    prolongate_dense_level(levels[k + 1], atlas.mg_x[k + 1], levels[k], atlas.mg_x[k], nullptr, keep);
                }
                break;
        }
    };
    for (uint32_t p = 0; p < count;) {
        if (splits(passes[p])) {
            run(passes[p++], &team);
            continue;
        }
        uint32_t end = p + 1;
        while (end < count && !splits(passes[end])) ++end;
        team.phase(1, 1, [&](uint64_t, uint64_t) {
            for (uint32_t q = p; q < end; ++q) run(passes[q], nullptr);
        });
        p = end;
    }
}

// One V-cycle as the passes of a team: every member calls it. The pressure goes
// into the scratch array with the first smoothing and comes back with the last.
void vcycle_on_team(TeamMember& team, CpuSparseAtlas& atlas, const PressureSolveBricks& bricks,
                    CpuBrickArray& smooth_scratch, bool force_scalar) {
    smooth_bricks(team, atlas, bricks, atlas.pressure, smooth_scratch, force_scalar, false);
    restrict_bricks_to_level0(team, atlas, bricks, smooth_scratch);
    dense_vcycle_on_team(team, atlas, bricks, force_scalar);
    // Prolongation into the bricks and the smoothing after it, in one pass.
    smooth_bricks(team, atlas, bricks, smooth_scratch, atlas.pressure, force_scalar, true);
}

}  // namespace

void pressure_vcycle(CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, CpuBrickArray& smooth_scratch,
                     JobSystem* jobs, const std::vector<GpuCollider>& colliders, bool force_scalar) {
    (void)colliders;  // the table holds their solid voxels
    run_team(jobs, [&](TeamMember& team) { vcycle_on_team(team, atlas, bricks, smooth_scratch, force_scalar); });
}

namespace {

// Step 5 as a phase of the team.
void project_on_team(TeamMember& team, CpuSparseAtlas& atlas, const PressureSolveBricks& bricks,
                     const std::vector<GpuCollider>& colliders, bool force_scalar) {
    const uint32_t vp = atlas.velocity_ping;
    const uint32_t* order = team.size() > 1 ? bricks.layer_order.data() : nullptr;
    team.phase(atlas.active_list.size(), kBrickGrain, [&](uint64_t begin, uint64_t end) {
        HaloBlock p;
        SolidBlock solid;
        for (uint64_t q = begin; q < end; ++q) {
            const uint64_t k = order != nullptr ? order[q] : q;
            const uint32_t slot = atlas.active_list[k];
            gather_solve_halo(atlas, bricks, k, colliders, &atlas.pressure, p.values, nullptr, nullptr, solid.values);
            cpu_project_brick(p.values, solid.values, atlas.channel(CpuChannel::velocity_x, vp).brick(slot),
                              atlas.channel(CpuChannel::velocity_y, vp).brick(slot),
                              atlas.channel(CpuChannel::velocity_z, vp).brick(slot), force_scalar);
            project_open_faces(atlas, bricks, k, p, solid);
        }
    });
}

}  // namespace

void project_brick_velocity(CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, JobSystem* jobs,
                            const std::vector<GpuCollider>& colliders, bool force_scalar) {
    run_team(jobs, [&](TeamMember& team) { project_on_team(team, atlas, bricks, colliders, force_scalar); });
}

// ---- solve -------------------------------------------------------------------------------

PressureSolveNorms solve_pressure_gmg(CpuSparseAtlas& atlas, CpuBrickArray& smooth_scratch, PressureSolveBricks& bricks,
                                      JobSystem* jobs, const PyroParams& params,
                                      const std::vector<GpuCollider>& colliders, bool force_scalar,
                                      PressureSolveTimes* times, bool measure_after,
                                      const std::vector<uint32_t>* layer_order) {
    PressureSolveNorms norms;
    const uint64_t n = atlas.active_list.size();
    if (n == 0) return norms;
    PartTimer timer(times);

    // The open faces of an entry are extrapolated as soon as its table entry is made.
    // The V-cycles write only the dense cells that take part and read the others as
    // 0: cells that took part in the last solve may still hold its values.
    prepare_entries(
        atlas, jobs, colliders, bricks, [&](uint64_t k) { extrapolate_open_faces(atlas, bricks, k, colliders); },
        [&](uint32_t level, uint32_t first, uint32_t end) {
            const uint64_t layer = uint64_t(atlas.mg_dims[level].x) * atlas.mg_dims[level].y;
            std::fill(atlas.mg_x[level].begin() + first * layer, atlas.mg_x[level].begin() + end * layer, 0.0f);
        },
        layer_order);
    timer.add_to(&PressureSolveTimes::setup);

    // The kernels take differences of face flows with unit spacing, so a source of
    // `expansion` per second in world units enters as expansion * voxel_size.
    const float expansion = params.expansion * atlas.voxel_size;
    if (smooth_scratch.size() != atlas.pressure.size()) smooth_scratch.resize(atlas.pressure.size());
    const uint32_t vcycles = params.pressure_vcycles == 0 ? 1 : params.pressure_vcycles;
    // Per-brick sums of squares are added up in list order afterwards, so the norms
    // do not depend on which thread finished first.
    std::vector<double>& brick_sums = bricks.brick_sums;
    brick_sums.assign(n, 0.0);

    // Everything from the divergence to the projection on one team: its passes
    // follow each other after a barrier, not a wake-up, and each member keeps its
    // bricks and dense layers through the V-cycles. Member 0 is this thread, which
    // keeps the times.
    run_team(jobs, [&](TeamMember& team) {
        const uint32_t* order = team.size() > 1 ? bricks.layer_order.data() : nullptr;
        team.phase(n, kBrickGrain, [&](uint64_t begin, uint64_t end) {
            for (uint64_t q = begin; q < end; ++q) {
                const uint64_t k = order != nullptr ? order[q] : q;
                float* d = atlas.divergence.brick(atlas.active_list[k]);
                brick_divergence(atlas, bricks, k, expansion, colliders, force_scalar, d);
                if (bricks.interior[k]) brick_sums[k] = sum_of_squares(d);
            }
        });
        team.phase(1, 1, [&](uint64_t, uint64_t) {
            double before = 0.0;
            for (double sum : brick_sums) before += sum;
            norms.divergence_before = float(std::sqrt(before));
            if (measure_after) std::fill(brick_sums.begin(), brick_sums.end(), 0.0);
        });
        if (team.index() == 0) timer.add_to(&PressureSolveTimes::divergence);

        if (!params.warm_start_pressure) {
            team.phase(n, kBrickGrain, [&](uint64_t begin, uint64_t end) {
                for (uint64_t q = begin; q < end; ++q) {
                    atlas.pressure.zero_brick(atlas.active_list[order != nullptr ? order[q] : q]);
                }
            });
        }
        for (uint32_t cycle = 0; cycle < vcycles; ++cycle) {
            vcycle_on_team(team, atlas, bricks, smooth_scratch, force_scalar);
        }
        if (team.index() == 0) timer.add_to(&PressureSolveTimes::vcycles);

        project_on_team(team, atlas, bricks, colliders, force_scalar);
        if (!measure_after) return;
        team.phase(n, kBrickGrain, [&](uint64_t begin, uint64_t end) {
            CpuBrick remaining;
            for (uint64_t q = begin; q < end; ++q) {
                const uint64_t k = order != nullptr ? order[q] : q;
                if (!bricks.interior[k]) continue;
                brick_divergence(atlas, bricks, k, expansion, colliders, force_scalar, remaining.values);
                brick_sums[k] = sum_of_squares(remaining.values);
            }
        });
    });
    if (measure_after) {
        double after = 0.0;
        for (double sum : brick_sums) after += sum;
        norms.divergence_after = float(std::sqrt(after));
    }
    timer.add_to(&PressureSolveTimes::projection);
    return norms;
}

PressureSolveNorms solve_pressure_gmg(CpuSparseAtlas& atlas, CpuBrickArray& smooth_scratch, JobSystem* jobs,
                                      const PyroParams& params, const std::vector<GpuCollider>& colliders,
                                      bool force_scalar, PressureSolveTimes* times) {
    PressureSolveBricks bricks;
    return solve_pressure_gmg(atlas, smooth_scratch, bricks, jobs, params, colliders, force_scalar, times);
}

}  // namespace qh::sim
