#include "sim/grid/dense_multigrid.h"

#include "core/job_system.h"
#include "sim/simd_level.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QH_DENSE_AVX2 1
#define QH_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace qh::sim {
namespace {

// Sum of x over the in-range neighbours of cell (i, j, k), in a fixed order.
inline float neighbour_sum(const float* x, const glm::uvec3& dims, uint64_t c, uint32_t i, uint32_t j, uint32_t k) {
    const uint64_t sx = 1, sy = dims.x, sz = uint64_t(dims.x) * dims.y;
    float sum = 0.0f;
    if (i > 0) sum += x[c - sx];
    if (i + 1 < dims.x) sum += x[c + sx];
    if (j > 0) sum += x[c - sy];
    if (j + 1 < dims.y) sum += x[c + sy];
    if (k > 0) sum += x[c - sz];
    if (k + 1 < dims.z) sum += x[c + sz];
    return sum;
}

// The operator's diagonal at cell c = (i, j, k); see dense_diagonal, whose additions
// this makes in the same order.
inline float diagonal_at(const DenseLevelShape& shape, uint64_t c, uint32_t i, uint32_t j, uint32_t k) {
    const glm::uvec3& d = shape.dims;
    const uint8_t* active = shape.active.data();
    const uint64_t sy = d.x, sz = uint64_t(d.x) * d.y;
    const bool open_sides = !shape.closed_walls;
    const glm::vec3& w = shape.ghost_weight;
    float g = 0.0f;
    // A neighbour beyond an open side or the top is held at 0; beyond a closed side
    // wall or the floor it adds nothing.
    if (i == 0) {
        if (open_sides) g += w.x;
    } else {
        g += active[c - 1] ? 1.0f : w.x;
    }
    if (i + 1 >= d.x) {
        if (open_sides) g += w.x;
    } else {
        g += active[c + 1] ? 1.0f : w.x;
    }
    if (j == 0) {
        if (open_sides) g += w.y;
    } else {
        g += active[c - sy] ? 1.0f : w.y;
    }
    if (j + 1 >= d.y) {
        if (open_sides) g += w.y;
    } else {
        g += active[c + sy] ? 1.0f : w.y;
    }
    if (k > 0) g += active[c - sz] ? 1.0f : w.z;
    if (k + 1 >= d.z) {
        g += w.z;
    } else {
        g += active[c + sz] ? 1.0f : w.z;
    }
    return g;
}

// diagonal_at for the cells of a run, into diagonal (the row's first cell at 0). The
// cells inside the row take the same additions in the same order from a loop the
// compiler vectorises: a neighbour beyond the floor adds +0 instead of nothing,
// which leaves the sum as it is (it starts at +0 and is never -0).
void run_diagonals(const DenseLevelShape& shape, const DenseRun& run, float* diagonal) {
    const glm::uvec3& d = shape.dims;
    const uint32_t j = run.j, k = run.k;
    const uint64_t row = dense_cell_index(d, 0, j, k);
    const uint64_t sy = d.x, sz = uint64_t(d.x) * d.y;
    uint32_t begin = run.begin, end = run.end;
    if (begin == 0) {
        diagonal[0] = diagonal_at(shape, row, 0, j, k);
        ++begin;
    }
    if (end == d.x && end > begin) {
        diagonal[end - 1] = diagonal_at(shape, row + end - 1, end - 1, j, k);
        --end;
    }
    if (begin >= end) return;
    // Rows beyond the level stand for themselves below; the flags pick the constant.
    const uint8_t* a = shape.active.data() + row;
    const bool y_lo = j > 0, y_hi = j + 1 < d.y, z_lo = k > 0, z_hi = k + 1 < d.z;
    const uint8_t* a_ylo = y_lo ? a - sy : a;
    const uint8_t* a_yhi = y_hi ? a + sy : a;
    const uint8_t* a_zlo = z_lo ? a - sz : a;
    const uint8_t* a_zhi = z_hi ? a + sz : a;
    const glm::vec3 w = shape.ghost_weight;
    const float y_edge = shape.closed_walls ? 0.0f : w.y;  // beyond an open side: a ghost
    for (uint32_t i = begin; i < end; ++i) {
        float g = 0.0f;
        g += a[i - 1] ? 1.0f : w.x;
        g += a[i + 1] ? 1.0f : w.x;
        g += y_lo ? (a_ylo[i] ? 1.0f : w.y) : y_edge;
        g += y_hi ? (a_yhi[i] ? 1.0f : w.y) : y_edge;
        g += z_lo ? (a_zlo[i] ? 1.0f : w.z) : 0.0f;
        g += z_hi ? (a_zhi[i] ? 1.0f : w.z) : w.z;
        diagonal[i] = g;
    }
}

// Whether any of the n bytes is not 0.
inline bool any_set(const uint8_t* bytes, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        if (word != 0) return true;
    }
    for (; i < n; ++i) {
        if (bytes[i] != 0) return true;
    }
    return false;
}

// The prepared fields, from the shape itself when it has them, else from a copy.
class PreparedShape {
public:
    explicit PreparedShape(const DenseLevelShape& shape) : shape_(&shape) {
        if (!shape.prepared) {
            copy_ = shape;
            prepare_dense_level(copy_);
            shape_ = &copy_;
        }
    }
    const DenseLevelShape& operator*() const { return *shape_; }
    const DenseLevelShape* operator->() const { return shape_; }

private:
    const DenseLevelShape* shape_;
    DenseLevelShape copy_;
};

// Sets every inactive cell of layers [k_begin, k_end) to 0.
void clear_inactive_layers(const DenseLevelShape& shape, float* x, uint32_t k_begin, uint32_t k_end) {
    const uint64_t layer = uint64_t(shape.dims.x) * shape.dims.y;
    for (uint64_t c = k_begin * layer; c < k_end * layer; ++c) {
        if (!shape.active[c]) x[c] = 0.0f;
    }
}

// Where the pieces of a pass run: a pool's loop, a team's phase (every member calls
// the pass, and the phase ends with the pass), or this thread.
class DensePasses {
public:
    explicit DensePasses(JobSystem* jobs) : jobs_(jobs != nullptr && jobs->worker_count() > 0 ? jobs : nullptr) {}
    explicit DensePasses(TeamMember& team) : team_(&team) {}

    bool on_team() const { return team_ != nullptr; }
    bool contended() const { return team_ != nullptr && team_->contended(); }
    uint64_t threads() const {
        if (team_ != nullptr) return team_->size();
        return jobs_ != nullptr ? jobs_->worker_count() + 1 : 1;
    }

    // fn over pieces [0, count), one piece per chunk. On a team this is a phase even
    // for one piece: the member that runs it works alone while the others wait.
    void run(uint64_t count, const JobSystem::LoopFn& fn) const {
        if (team_ != nullptr) {
            team_->phase(count, 1, fn);
        } else if (jobs_ != nullptr && count > 1) {
            jobs_->parallel_for(count, 1, fn);
        } else if (count > 0) {
            fn(0, count);
        }
    }

private:
    JobSystem* jobs_ = nullptr;
    TeamMember* team_ = nullptr;
};

// Into how many pieces a pass over a level of `work` active cells is cut.
inline uint64_t level_pieces(const DensePasses& passes, const DenseLevelShape& shape, uint64_t work) {
    return dense_pass_pieces(shape, work, passes.threads(), passes.on_team(), passes.contended());
}

// Runs layers(k_begin, k_end) over the whole level in `pieces` ranges of consecutive
// layers with about equal active cells each (dense_pass_pieces), or in one piece.
// Few pieces, not one per row: a sweep reads the layers above and below its own,
// whose cache lines another thread is writing if it owns them, so every boundary
// between ranges makes lines move back and forth between cores. On a team the
// pieces are dealt as a phase's chunks are, consecutive pieces to each member, so
// member m's layers are the same from one pass to the next and stay in its core's
// cache while all keep up.
template <typename Layers>
void for_layer_pieces(const DensePasses& passes, const DenseLevelShape& shape, uint64_t pieces, const Layers& layers) {
    const uint32_t nz = shape.dims.z;
    pieces = std::min<uint64_t>(pieces, nz);
    if (pieces <= 1) {
        passes.run(1, [&](uint64_t, uint64_t) { layers(uint64_t(0), uint64_t(nz)); });
        return;
    }
    const uint64_t total = shape.cells_below[nz];
    // The first layer of piece p: the first whose cells below reach p / pieces of all.
    auto first_layer = [&](uint64_t p) -> uint64_t {
        if (p >= pieces) return nz;
        const uint64_t target = (total * p + pieces - 1) / pieces;
        return uint64_t(std::lower_bound(shape.cells_below.begin(), shape.cells_below.begin() + nz, target) -
                        shape.cells_below.begin());
    };
    passes.run(pieces, [&](uint64_t begin, uint64_t end) {
        for (uint64_t p = begin; p < end; ++p) {
            const uint64_t k_begin = p == 0 ? 0 : first_layer(p), k_end = first_layer(p + 1);
            if (k_begin < k_end) layers(k_begin, k_end);
        }
    });
}

// One colour of one red-black sweep over the active cells of z layers
// [k_begin, k_end). Cells of the other colour and inactive cells are only read.
void smooth_colour_layers_scalar(const DenseLevelShape& shape, float* x, const float* b, uint32_t colour,
                                 uint32_t k_begin, uint32_t k_end) {
    const glm::uvec3& dims = shape.dims;
    const uint64_t sy = dims.x, sz = uint64_t(dims.x) * dims.y;
    const float* diagonal = shape.diagonal.data();
    for (uint32_t r = shape.layer_runs[k_begin]; r < shape.layer_runs[k_end]; ++r) {
        const DenseRun& run = shape.runs[r];
        const uint32_t j = run.j, k = run.k;
        const bool y_lo = j > 0, y_hi = j + 1 < dims.y, z_lo = k > 0, z_hi = k + 1 < dims.z;
        const uint64_t row = dense_cell_index(dims, 0, j, k);
        for (uint32_t i = run.begin + ((run.begin + j + k + colour) & 1u); i < run.end; i += 2) {
            const uint64_t c = row + i;
            float sum = 0.0f;
            if (i > 0) sum += x[c - 1];
            if (i + 1 < dims.x) sum += x[c + 1];
            if (y_lo) sum += x[c - sy];
            if (y_hi) sum += x[c + sy];
            if (z_lo) sum += x[c - sz];
            if (z_hi) sum += x[c + sz];
            const float g = diagonal[c];
            x[c] = g > 0.0f ? (sum + b[c]) / g : 0.0f;
        }
    }
}

// Fetch of one coarse corner under the prolongation's index rules.
inline float coarse_corner(const std::vector<float>& x, const glm::uvec3& dims, bool closed, int i, int j, int k) {
    if (k < 0) k = 0;
    if (k >= int(dims.z)) return 0.0f;
    if (closed) {
        i = i < 0 ? 0 : (i >= int(dims.x) ? int(dims.x) - 1 : i);
        j = j < 0 ? 0 : (j >= int(dims.y) ? int(dims.y) - 1 : j);
    } else if (i < 0 || j < 0 || i >= int(dims.x) || j >= int(dims.y)) {
        return 0.0f;
    }
    return x[dense_cell_index(dims, uint32_t(i), uint32_t(j), uint32_t(k))];
}

#if defined(QH_DENSE_AVX2)

// The same sweep eight cells of a row at a time. Each lane makes the scalar form's
// operations in its order: a neighbour outside the level adds +0, which leaves the
// sum as it is (the sum starts at +0, so it is never -0). Loads are masked to the
// row, stores to the run's cells of this colour, so no other cell is written. The
// layers above and below may belong to another worker, which writes their cells of
// this colour meanwhile: those loads take only the lanes of this colour, whose
// neighbours there are of the other colour.
// Lanes of cells with i in [lo, hi).
QH_TARGET_AVX2 inline __m256i lanes_in(__m256i i, int32_t lo, __m256i hi) {
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(lo), i), _mm256_cmpgt_epi32(hi, i));
}

QH_TARGET_AVX2 void smooth_colour_layers_avx2(const DenseLevelShape& shape, float* x, const float* b,
                                              uint32_t colour, uint32_t k_begin, uint32_t k_end) {
    const glm::uvec3& dims = shape.dims;
    const int64_t sy = dims.x, sz = int64_t(dims.x) * dims.y;
    const float* diagonal = shape.diagonal.data();
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i nx = _mm256_set1_epi32(int32_t(dims.x));
    const __m256i minus_one = _mm256_set1_epi32(-1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256 zero = _mm256_setzero_ps();
    // Results are stored a run (or kPending vectors) at a time, after their loads: a
    // load that overlaps a masked store still in flight waits for it to complete, and
    // the next vector's x - 1 neighbour lies in the last one's store.
    constexpr uint32_t kPending = 16;
    __m256 pending[kPending];
    __m256i pending_lanes[kPending];
    int64_t pending_cell[kPending];
    uint32_t count = 0;
    auto flush = [&]() QH_TARGET_AVX2 {
        for (uint32_t p = 0; p < count; ++p) _mm256_maskstore_ps(x + pending_cell[p], pending_lanes[p], pending[p]);
        count = 0;
    };
    for (uint32_t r = shape.layer_runs[k_begin]; r < shape.layer_runs[k_end]; ++r) {
        const DenseRun& run = shape.runs[r];
        const uint32_t j = run.j, k = run.k;
        const bool y_lo = j > 0, y_hi = j + 1 < dims.y, z_lo = k > 0, z_hi = k + 1 < dims.z;
        const int64_t row = int64_t(dense_cell_index(dims, 0, j, k));
        // Lanes whose parity makes them this colour: i + j + k + colour even (i0
        // steps by 8 from run.begin).
        const int32_t parity = int32_t((run.begin + j + k + colour) & 1u);
        const __m256i colour_lanes = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_add_epi32(lane, _mm256_set1_epi32(parity)), one),
                                                        _mm256_setzero_si256());
        const __m256i run_end = _mm256_set1_epi32(int32_t(run.end));
        for (uint32_t i0 = run.begin; i0 < run.end; i0 += 8) {
            const __m256i i = _mm256_add_epi32(lane, _mm256_set1_epi32(int32_t(i0)));
            const __m256i in_row = lanes_in(i, 0, nx);
            const int64_t c = row + i0;
            __m256 sum, g, rhs;
            if (i0 >= 1 && i0 + 9 <= dims.x) {
                // All eight cells and both their x neighbours lie in the row.
                sum = _mm256_add_ps(zero, _mm256_loadu_ps(x + c - 1));
                sum = _mm256_add_ps(sum, _mm256_loadu_ps(x + c + 1));
                sum = _mm256_add_ps(sum, y_lo ? _mm256_loadu_ps(x + c - sy) : zero);
                sum = _mm256_add_ps(sum, y_hi ? _mm256_loadu_ps(x + c + sy) : zero);
                sum = _mm256_add_ps(sum, z_lo ? _mm256_maskload_ps(x + c - sz, colour_lanes) : zero);
                sum = _mm256_add_ps(sum, z_hi ? _mm256_maskload_ps(x + c + sz, colour_lanes) : zero);
                g = _mm256_loadu_ps(diagonal + c);
                rhs = _mm256_loadu_ps(b + c);
            } else {
                const __m256i has_left = lanes_in(i, 1, nx);
                const __m256i has_right = lanes_in(i, 0, _mm256_add_epi32(nx, minus_one));
                sum = _mm256_add_ps(zero, _mm256_maskload_ps(x + c - 1, has_left));
                sum = _mm256_add_ps(sum, _mm256_maskload_ps(x + c + 1, has_right));
                sum = _mm256_add_ps(sum, y_lo ? _mm256_maskload_ps(x + c - sy, in_row) : zero);
                sum = _mm256_add_ps(sum, y_hi ? _mm256_maskload_ps(x + c + sy, in_row) : zero);
                const __m256i z_lanes = _mm256_and_si256(in_row, colour_lanes);
                sum = _mm256_add_ps(sum, z_lo ? _mm256_maskload_ps(x + c - sz, z_lanes) : zero);
                sum = _mm256_add_ps(sum, z_hi ? _mm256_maskload_ps(x + c + sz, z_lanes) : zero);
                g = _mm256_maskload_ps(diagonal + c, in_row);
                rhs = _mm256_maskload_ps(b + c, in_row);
            }
            const __m256 relaxed = _mm256_div_ps(_mm256_add_ps(sum, rhs), g);
            pending[count] = _mm256_and_ps(relaxed, _mm256_cmp_ps(g, zero, _CMP_GT_OQ));
            pending_lanes[count] = _mm256_and_si256(colour_lanes, _mm256_and_si256(in_row, _mm256_cmpgt_epi32(run_end, i)));
            pending_cell[count] = c;
            if (++count == kPending) flush();
        }
        flush();
    }
}

#endif

void smooth_colour_layers(const DenseLevelShape& shape, float* x, const float* b, uint32_t colour, uint32_t k_begin,
                          uint32_t k_end, bool force_scalar) {
#if defined(QH_DENSE_AVX2)
    if (use_simd_kernels(force_scalar)) {
        smooth_colour_layers_avx2(shape, x, b, colour, k_begin, k_end);
        return;
    }
#endif
    smooth_colour_layers_scalar(shape, x, b, colour, k_begin, k_end);
}

}  // namespace

void begin_dense_level(DenseLevelShape& shape) {
    shape.prepared = false;
    shape.diagonal.resize(dense_cell_count(shape.dims));
}

void prepare_dense_layers(DenseLevelShape& shape, uint32_t k_begin, uint32_t k_end, std::vector<DenseRun>& runs) {
    const glm::uvec3& d = shape.dims;
    runs.clear();
    for (uint32_t k = k_begin; k < k_end; ++k) {
        for (uint32_t j = 0; j < d.y; ++j) {
            const uint64_t row = dense_cell_index(d, 0, j, k);
            const uint8_t* cells = shape.active.data() + row;
            if (!any_set(cells, d.x)) continue;
            for (uint32_t i = 0; i < d.x;) {
                if (!cells[i]) {
                    ++i;
                    continue;
                }
                DenseRun run{j, k, i, i};
                while (i < d.x && cells[i]) ++i;
                run.end = i;
                run_diagonals(shape, run, shape.diagonal.data() + row);
                runs.push_back(run);
            }
        }
    }
}

void finish_dense_level(DenseLevelShape& shape, const std::vector<DenseRun>* pieces, uint32_t count) {
    const glm::uvec3& d = shape.dims;
    if (pieces != nullptr) {
        shape.runs.clear();
        for (uint32_t p = 0; p < count; ++p) shape.runs.insert(shape.runs.end(), pieces[p].begin(), pieces[p].end());
    }
    // The runs lie in storage order, so each layer's are consecutive.
    shape.layer_runs.resize(d.z + 1);
    shape.cells_below.resize(d.z + 1);
    uint64_t cells = 0;
    uint32_t r = 0;
    for (uint32_t k = 0; k < d.z; ++k) {
        shape.layer_runs[k] = r;
        shape.cells_below[k] = cells;
        for (; r < shape.runs.size() && shape.runs[r].k == k; ++r) cells += shape.runs[r].end - shape.runs[r].begin;
    }
    shape.layer_runs[d.z] = r;
    shape.cells_below[d.z] = cells;
    shape.active_cells = cells;
    shape.prepared = true;
}

void prepare_dense_level(DenseLevelShape& shape) {
    begin_dense_level(shape);
    prepare_dense_layers(shape, 0, shape.dims.z, shape.runs);
    finish_dense_level(shape, nullptr, 0);
}

float dense_diagonal(const DenseLevelShape& shape, uint32_t i, uint32_t j, uint32_t k) {
    return diagonal_at(shape, dense_cell_index(shape.dims, i, j, k), i, j, k);
}

namespace {

void smooth_level(const DenseLevelShape& shape_in, std::vector<float>& x, const std::vector<float>& b,
                  uint32_t iterations, const DensePasses& passes, DenseInactiveCells inactive, bool force_scalar,
                  bool first_half_done) {
    const PreparedShape shape(shape_in);
    const uint64_t pieces = level_pieces(passes, *shape, shape->active_cells);
    if (inactive == DenseInactiveCells::clear) {
        for_layer_pieces(passes, *shape, pieces, [&](uint64_t begin, uint64_t end) {
            clear_inactive_layers(*shape, x.data(), uint32_t(begin), uint32_t(end));
        });
    }
    for (uint32_t it = 0; it < iterations; ++it) {
        for (uint32_t colour = (it == 0 && first_half_done) ? 1 : 0; colour < 2; ++colour) {
            for_layer_pieces(passes, *shape, pieces, [&](uint64_t begin, uint64_t end) {
                smooth_colour_layers(*shape, x.data(), b.data(), colour, uint32_t(begin), uint32_t(end), force_scalar);
            });
        }
    }
}

}  // namespace

void smooth_dense_level(const DenseLevelShape& shape, std::vector<float>& x, const std::vector<float>& b,
                        uint32_t iterations, JobSystem* jobs, DenseInactiveCells inactive, bool force_scalar) {
    smooth_level(shape, x, b, iterations, DensePasses(jobs), inactive, force_scalar, false);
}

void smooth_dense_level(const DenseLevelShape& shape, std::vector<float>& x, const std::vector<float>& b,
                        uint32_t iterations, TeamMember& team, DenseInactiveCells inactive, bool force_scalar,
                        bool first_half_done) {
    smooth_level(shape, x, b, iterations, DensePasses(team), inactive, force_scalar, first_half_done);
}

namespace {

// The residuals b - A x of cells [i_begin, i_end) of row (j, k) into r (cell i_begin
// at r[0]), +0 at cells that take no part. Each is the same bits as
// `b - (diagonal x - neighbour_sum)`: the cells away from the row's ends take
// neighbour_sum's additions in its order from a loop the compiler vectorises, a
// neighbour beyond the level adding +0 instead of nothing (the sum starts at +0 and
// is never -0, so that leaves it as it is).
void residual_row(const DenseLevelShape& shape, const float* x, const float* b, uint32_t j, uint32_t k,
                  uint32_t i_begin, uint32_t i_end, float* r) {
    const glm::uvec3& d = shape.dims;
    const uint64_t row = dense_cell_index(d, 0, j, k);
    const uint64_t sy = d.x, sz = uint64_t(d.x) * d.y;
    const uint8_t* active = shape.active.data() + row;
    const float* diagonal = shape.diagonal.data() + row;
    const float* xr = x + row;
    const float* br = b + row;
    auto edge = [&](uint32_t i) {
        r[i - i_begin] = active[i] ? br[i] - (diagonal[i] * xr[i] - neighbour_sum(x, d, row + i, i, j, k)) : 0.0f;
    };
    uint32_t lo = i_begin, hi = i_end;
    if (lo == 0 && lo < hi) edge(lo++);
    if (hi == d.x && hi > lo) edge(--hi);
    const bool y_lo = j > 0, y_hi = j + 1 < d.y, z_lo = k > 0, z_hi = k + 1 < d.z;
    // Rows beyond the level stand for themselves below; the flags pick +0 instead.
    const float* x_ylo = y_lo ? xr - sy : xr;
    const float* x_yhi = y_hi ? xr + sy : xr;
    const float* x_zlo = z_lo ? xr - sz : xr;
    const float* x_zhi = z_hi ? xr + sz : xr;
    float* out = r - i_begin;
    for (uint32_t i = lo; i < hi; ++i) {
        float sum = 0.0f;
        sum += xr[i - 1];
        sum += xr[i + 1];
        sum += y_lo ? x_ylo[i] : 0.0f;
        sum += y_hi ? x_yhi[i] : 0.0f;
        sum += z_lo ? x_zlo[i] : 0.0f;
        sum += z_hi ? x_zhi[i] : 0.0f;
        const float residual = br[i] - (diagonal[i] * xr[i] - sum);
        out[i] = active[i] ? residual : 0.0f;
    }
}

void restrict_level(const DenseLevelShape& fine_in, const std::vector<float>& x_fine, const std::vector<float>& b_fine,
                    const DenseLevelShape& coarse_in, std::vector<float>& x_coarse, std::vector<float>& b_coarse,
                    const DensePasses& passes, DenseInactiveCells inactive, bool relax_coarse) {
    const PreparedShape fine(fine_in), coarse(coarse_in);
    const glm::uvec3& fd = fine->dims;
    const glm::uvec3& cd = coarse->dims;
    if (inactive == DenseInactiveCells::clear) {
        passes.run(1, [&](uint64_t, uint64_t) {
            std::fill(x_coarse.begin(), x_coarse.end(), 0.0f);
            std::fill(b_coarse.begin(), b_coarse.end(), 0.0f);
        });
    }
    // A coarse cell sums the residuals of its eight children in the order z, y, x
    // (outermost first), a child that takes no part or lies beyond the fine level (a
    // level of one cell along an axis has one child there) adding +0. The residuals
    // of the four fine rows under a piece of a coarse run are made first, row by row.
    constexpr uint32_t kPiece = 64;  // coarse cells at a time
    auto layers = [&](uint64_t k_begin, uint64_t k_end) {
        float residuals[2][2][2 * kPiece];  // [z child][y child][fine x from the piece's first]
        for (uint32_t r = coarse->layer_runs[k_begin]; r < coarse->layer_runs[k_end]; ++r) {
            const DenseRun& run = coarse->runs[r];
            const uint32_t J = run.j, K = run.k;
            for (uint32_t first = run.begin; first < run.end; first += kPiece) {
                const uint32_t last = std::min(run.end, first + kPiece);
                const uint32_t i_begin = 2 * first, i_end = std::min(2 * last, fd.x);
                const uint32_t filled = i_end > i_begin ? i_end - i_begin : 0;
                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t bb = 0; bb < 2; ++bb) {
                        float* out = residuals[c][bb];
                        const uint32_t j = 2 * J + bb, k = 2 * K + c;
                        const bool inside = j < fd.y && k < fd.z;
                        if (inside && filled > 0) {
                            residual_row(*fine, x_fine.data(), b_fine.data(), j, k, i_begin, i_end, out);
                        }
                        std::fill(out + (inside ? filled : 0), out + 2 * (last - first), 0.0f);
                    }
                for (uint32_t I = first; I < last; ++I) {
                    const uint32_t n = 2 * (I - first);
                    float sum = 0.0f;
                    sum += residuals[0][0][n];
                    sum += residuals[0][0][n + 1];
                    sum += residuals[0][1][n];
                    sum += residuals[0][1][n + 1];
                    sum += residuals[1][0][n];
                    sum += residuals[1][0][n + 1];
                    sum += residuals[1][1][n];
                    sum += residuals[1][1][n + 1];
                    const uint64_t C = dense_cell_index(cd, I, J, K);
                    const float rhs = 0.5f * sum;
                    x_coarse[C] = relax_coarse && dense_colour0(I, J, K) ? relax_from_zero(rhs, coarse->diagonal[C]) : 0.0f;
                    b_coarse[C] = rhs;
                }
            }
        }
    };
    for_layer_pieces(passes, *coarse, level_pieces(passes, *coarse, fine->active_cells), layers);
}

}  // namespace

void restrict_dense_level(const DenseLevelShape& fine, const std::vector<float>& x_fine,
                          const std::vector<float>& b_fine, const DenseLevelShape& coarse,
                          std::vector<float>& x_coarse, std::vector<float>& b_coarse, JobSystem* jobs,
                          DenseInactiveCells inactive) {
    restrict_level(fine, x_fine, b_fine, coarse, x_coarse, b_coarse, DensePasses(jobs), inactive, false);
}

void restrict_dense_level(const DenseLevelShape& fine, const std::vector<float>& x_fine,
                          const std::vector<float>& b_fine, const DenseLevelShape& coarse,
                          std::vector<float>& x_coarse, std::vector<float>& b_coarse, TeamMember& team,
                          DenseInactiveCells inactive, bool relax_coarse) {
    restrict_level(fine, x_fine, b_fine, coarse, x_coarse, b_coarse, DensePasses(team), inactive, relax_coarse);
}

float sample_coarse_level(const std::vector<float>& x_coarse, const glm::uvec3& dims_coarse, bool closed_walls,
                          const glm::vec3& q) {
    const glm::vec3 base(std::floor(q.x), std::floor(q.y), std::floor(q.z));
    const glm::vec3 t = q - base;
    const int i = int(base.x), j = int(base.y), k = int(base.z);
    float layer[2];
    for (int dz = 0; dz < 2; ++dz) {
        float row[2];
        for (int dy = 0; dy < 2; ++dy) {
            row[dy] = prolongation_mix(coarse_corner(x_coarse, dims_coarse, closed_walls, i, j + dy, k + dz),
                                       coarse_corner(x_coarse, dims_coarse, closed_walls, i + 1, j + dy, k + dz), t.x);
        }
        layer[dz] = prolongation_mix(row[0], row[1], t.y);
    }
    return prolongation_mix(layer[0], layer[1], t.z);
}

ProlongationTaps prolongation_taps(int32_t fine_index, uint32_t coarse_count, bool clamp_below, bool clamp_above) {
    const float q = (float(fine_index) + 0.5f) / 2.0f - 0.5f;
    const float base = std::floor(q);
    ProlongationTaps taps;
    taps.t = q - base;
    taps.lo = coarse_tap_index(int32_t(base), coarse_count, clamp_below, clamp_above);
    taps.hi = coarse_tap_index(int32_t(base) + 1, coarse_count, clamp_below, clamp_above);
    return taps;
}

namespace {

#if defined(QH_DENSE_AVX2)

// The fine cells of [begin, end) that prolongate_row_avx2 takes, eight at a time
// from an even cell: those whose two coarse taps along x are the unclamped ones,
// floor((i + 0.5) / 2 - 0.5) and the next, inside the coarse row, with weights 0.75
// and 0.25 (even i) or 0.25 and 0.75 (odd i) of the second.
struct ProlongationSpan {
    uint32_t begin = 0, end = 0;
};
inline ProlongationSpan prolongation_span(uint32_t begin, uint32_t end, uint32_t coarse_nx) {
    ProlongationSpan span;
    span.begin = std::max<uint32_t>(2, (begin + 1) & ~1u);
    // A vector from cell 2m reads coarse cells m - 1 .. m + 4.
    const uint64_t last_start = coarse_nx >= 5 ? 2 * (uint64_t(coarse_nx) - 5) : 0;
    span.end = span.begin;
    if (coarse_nx < 5) return span;
    while (uint64_t(span.end) + 8 <= end && span.end <= last_start) span.end += 8;
    return span;
}

// The scalar blend of prolongate_dense_level for fine cells [begin, end) of a row (a
// span above), eight lanes at a time with the same operations in the same order.
QH_TARGET_AVX2 void prolongate_row_avx2(const float* const rows[2][2], float ty, float tz, uint32_t begin,
                                        uint32_t end, float* x_row) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 t = _mm256_setr_ps(0.75f, 0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f, 0.25f);
    const __m256 s = _mm256_sub_ps(one, t);
    const __m256 vty = _mm256_set1_ps(ty), sy = _mm256_sub_ps(one, vty);
    const __m256 vtz = _mm256_set1_ps(tz), sz = _mm256_sub_ps(one, vtz);
    // Lane l of a vector from fine cell 2m reads coarse cells m - 1 + lo[l] and the next.
    const __m256i lo = _mm256_setr_epi32(0, 1, 1, 2, 2, 3, 3, 4);
    const __m256i hi = _mm256_setr_epi32(1, 2, 2, 3, 3, 4, 4, 5);
    const __m256i six = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
    for (uint32_t i0 = begin; i0 < end; i0 += 8) {
        const uint32_t first = i0 / 2 - 1;
        __m256 layer[2];
        for (int dz = 0; dz < 2; ++dz) {
            __m256 mixed[2];
            for (int dy = 0; dy < 2; ++dy) {
                const float* c = rows[dz][dy];
                __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
                if (c != nullptr) {
                    const __m256 window = _mm256_maskload_ps(c + first, six);
                    a = _mm256_permutevar8x32_ps(window, lo);
                    b = _mm256_permutevar8x32_ps(window, hi);
                }
                mixed[dy] = _mm256_add_ps(_mm256_mul_ps(a, s), _mm256_mul_ps(b, t));
            }
            layer[dz] = _mm256_add_ps(_mm256_mul_ps(mixed[0], sy), _mm256_mul_ps(mixed[1], vty));
        }
        const __m256 blend = _mm256_add_ps(_mm256_mul_ps(layer[0], sz), _mm256_mul_ps(layer[1], vtz));
        _mm256_storeu_ps(x_row + i0, _mm256_add_ps(_mm256_loadu_ps(x_row + i0), blend));
    }
}

#endif

void prolongate_level(const DenseLevelShape& coarse, const std::vector<float>& x_coarse,
                      const DenseLevelShape& fine_in, std::vector<float>& x_fine, const DensePasses& passes,
                      DenseInactiveCells inactive) {
    const PreparedShape fine(fine_in);
    const glm::uvec3& fd = fine->dims;
    const bool closed = coarse.closed_walls;
    const bool simd = use_simd_kernels(false);
    (void)simd;
    std::vector<ProlongationTaps> taps_x(fd.x), taps_y(fd.y), taps_z(fd.z);
    for (uint32_t i = 0; i < fd.x; ++i) taps_x[i] = prolongation_taps(int32_t(i), coarse.dims.x, closed, closed);
    for (uint32_t j = 0; j < fd.y; ++j) taps_y[j] = prolongation_taps(int32_t(j), coarse.dims.y, closed, closed);
    for (uint32_t k = 0; k < fd.z; ++k) taps_z[k] = prolongation_taps(int32_t(k), coarse.dims.z, true, false);
    auto layers = [&](uint64_t k_begin, uint64_t k_end) {
        if (inactive == DenseInactiveCells::clear) {
            clear_inactive_layers(*fine, x_fine.data(), uint32_t(k_begin), uint32_t(k_end));
        }
        for (uint32_t r = fine->layer_runs[k_begin]; r < fine->layer_runs[k_end]; ++r) {
            const DenseRun& run = fine->runs[r];
            const uint64_t row = dense_cell_index(fd, 0, run.j, run.k);
            // blend_coarse_taps with the four coarse rows of this fine row looked up
            // once: the same corners, operations and order.
            const ProlongationTaps& ty = taps_y[run.j];
            const ProlongationTaps& tz = taps_z[run.k];
            const float* coarse_rows[2][2];  // [dz][dy], null where a corner reads 0
            for (int dz = 0; dz < 2; ++dz)
                for (int dy = 0; dy < 2; ++dy) {
                    const int32_t j = dy ? ty.hi : ty.lo, k = dz ? tz.hi : tz.lo;
                    coarse_rows[dz][dy] = (j < 0 || k < 0) ? nullptr
                                                           : x_coarse.data() +
                                                                 dense_cell_index(coarse.dims, 0, uint32_t(j), uint32_t(k));
                }
            auto cells = [&](uint32_t begin, uint32_t end) {
                for (uint32_t i = begin; i < end; ++i) {
                    const ProlongationTaps& tx = taps_x[i];
                    float layer[2];
                    for (int dz = 0; dz < 2; ++dz) {
                        float mixed[2];
                        for (int dy = 0; dy < 2; ++dy) {
                            const float* c = coarse_rows[dz][dy];
                            const float lo = (c == nullptr || tx.lo < 0) ? 0.0f : c[tx.lo];
                            const float hi = (c == nullptr || tx.hi < 0) ? 0.0f : c[tx.hi];
                            mixed[dy] = prolongation_mix(lo, hi, tx.t);
                        }
                        layer[dz] = prolongation_mix(mixed[0], mixed[1], ty.t);
                    }
                    x_fine[row + i] += prolongation_mix(layer[0], layer[1], tz.t);
                }
            };
            uint32_t done = run.begin;
#if defined(QH_DENSE_AVX2)
            if (simd) {
                const ProlongationSpan span = prolongation_span(run.begin, run.end, coarse.dims.x);
                if (span.begin < span.end) {
                    cells(run.begin, span.begin);
                    prolongate_row_avx2(coarse_rows, ty.t, tz.t, span.begin, span.end, x_fine.data() + row);
                    done = span.end;
                }
            }
#endif
            cells(done, run.end);
        }
    };
    for_layer_pieces(passes, *fine, level_pieces(passes, *fine, fine->active_cells), layers);
}

}  // namespace

void prolongate_dense_level(const DenseLevelShape& coarse, const std::vector<float>& x_coarse,
                            const DenseLevelShape& fine, std::vector<float>& x_fine, JobSystem* jobs,
                            DenseInactiveCells inactive) {
    prolongate_level(coarse, x_coarse, fine, x_fine, DensePasses(jobs), inactive);
}

void prolongate_dense_level(const DenseLevelShape& coarse, const std::vector<float>& x_coarse,
                            const DenseLevelShape& fine, std::vector<float>& x_fine, TeamMember& team,
                            DenseInactiveCells inactive) {
    prolongate_level(coarse, x_coarse, fine, x_fine, DensePasses(team), inactive);
}

}  // namespace qh::sim
