/*
 * Runs the CPU side of the dense multigrid levels: red-black Gauss-Seidel smoothing, residual
 * restriction to the next coarser level, and trilinear prolongation of a coarse correction back
 * onto the finer level. Smoothing and restriction both build the operator from dense_diagonal and
 * neighbour_sum, so a restricted residual measures exactly the equation the smoother relaxes.
 * Every pass works in whole z layers. When a JobSystem is given and the level is large enough,
 * parallel_for hands each worker a disjoint range of layers to write. Rows (j, k) without an
 * active cell are found once per call and filled with zeros instead of being visited cell by cell.
 * A V-cycle step smooths the fine level, restricts into a coarse level whose x it zeroes, works on
 * that level, then prolongates, which adds to the fine x.
 */
#include "sim/dense_multigrid.h"

#include "core/job_system.h"

#include <algorithm>
#include <cmath>

namespace qh::sim {
namespace {

// Below this many z layers a sweep stays on the calling thread, however much work it holds.
constexpr uint32_t kParallelSmoothMinLayers = 32;
constexpr uint64_t kSmoothSliceGrain = 4;
// Restriction and prolongation split a level into z layers from this many layers
// (of the level they write) on.
constexpr uint32_t kParallelTransferMinLayers = 32;
constexpr uint64_t kTransferSliceGrain = 4;
// Cell updates below which a sweep or transfer runs on the calling thread: a sparse
// plume leaves few active rows even on the finest dense level, and there one
// parallel_for costs about as much as the whole sweep (and waits for every worker).
constexpr uint64_t kParallelDenseMinWork = 65536;

// Sum of x over the in-range neighbours of cell (i, j, k), in a fixed order.
inline float neighbour_sum(const std::vector<float>& x, const glm::uvec3& dims, uint64_t c, uint32_t i, uint32_t j,
                           uint32_t k) {
    // Strides of the x-fastest layout: for dims (4, 3, 2), sy = 4 and sz = 12, so cell (1, 1, 1)
    // sits at c = 1 + 4 + 12 = 17.
    const uint64_t sx = 1, sy = dims.x, sz = uint64_t(dims.x) * dims.y;
    float sum = 0.0f;
    // A neighbour outside the level adds nothing here. Whether that face is a wall or an open face
    // held at 0 is decided only in dense_diagonal. The fixed order keeps the float sum
    // bit-identical between serial and parallel sweeps.
    if (i > 0) sum += x[c - sx];
    if (i + 1 < dims.x) sum += x[c + sx];
    if (j > 0) sum += x[c - sy];
    if (j + 1 < dims.y) sum += x[c + sy];
    if (k > 0) sum += x[c - sz];
    if (k + 1 < dims.z) sum += x[c + sz];
    return sum;
}

// Which rows (j, k) of a level hold at least one active cell. Sparse domains leave
// most rows of the finer levels empty, and an empty row only needs its zeros.
std::vector<uint8_t> active_rows(const DenseLevelShape& shape) {
    const glm::uvec3& dims = shape.dims;
    // One byte per row, indexed j + dims.y * k, the same order in which rows follow each other in
    // the cell array.
    std::vector<uint8_t> rows(uint64_t(dims.y) * dims.z, 0);
    for (uint64_t r = 0; r < rows.size(); ++r) {
        // The cells of row r are dims.x consecutive entries starting at r * dims.x.
        const uint8_t* cells = shape.active.data() + r * dims.x;
        rows[r] = std::any_of(cells, cells + dims.x, [](uint8_t a) { return a != 0; }) ? 1 : 0;
    }
    return rows;
}

// Cells in rows that hold an active cell: the work of a sweep over the level.
uint64_t active_row_cells(const std::vector<uint8_t>& rows, uint32_t row_length) {
    // For example, 10 flagged rows of 64 cells give 640 cell updates, the figure compared against
    // kParallelDenseMinWork.
    return uint64_t(std::count(rows.begin(), rows.end(), uint8_t(1))) * row_length;
}

// One colour of one red-black sweep over the z layers [k_begin, k_end).
void smooth_colour_layers(const DenseLevelShape& shape, const std::vector<uint8_t>& rows, std::vector<float>& x,
                          const std::vector<float>& b, uint32_t colour, uint32_t k_begin, uint32_t k_end) {
    const glm::uvec3& dims = shape.dims;
    for (uint32_t k = k_begin; k < k_end; ++k) {
        for (uint32_t j = 0; j < dims.y; ++j) {
            // First i whose parity (i + j + k) matches the colour. With colour 0, j = 1 and k = 0
            // this gives i = 1, 3, 5 and so on.
            const uint32_t first = (j + k + colour) & 1u;
            // An empty row writes only this colour's cells, so a pass never writes a cell that a
            // worker on a neighbouring layer may be reading. The other colour is zeroed in its own
            // pass.
            if (!rows[j + uint64_t(dims.y) * k]) {
                float* row = x.data() + dense_cell_index(dims, 0, j, k);
                for (uint32_t i = first; i < dims.x; i += 2) row[i] = 0.0f;
                continue;
            }
            for (uint32_t i = first; i < dims.x; i += 2) {
                const uint64_t c = dense_cell_index(dims, i, j, k);
                if (!shape.active[c]) {
                    x[c] = 0.0f;
                    continue;
                }
                const float g = dense_diagonal(shape, i, j, k);
                // The negated test also catches a NaN diagonal. A cell whose faces add up to 0 or
                // less is held at 0 instead of being divided by it.
                if (!(g > 0.0f)) {
                    x[c] = 0.0f;
                    continue;
                }
                // Solves g x - neighbours = b for this cell. Every neighbour belongs to the other
                // colour, so the order in which the cells of one colour are updated does not
                // change the result.
                x[c] = (neighbour_sum(x, dims, c, i, j, k) + b[c]) / g;
            }
        }
    }
}

// Fetch of one coarse corner under the prolongation's index rules.
inline float coarse_corner(const std::vector<float>& x, const glm::uvec3& dims, bool closed, int i, int j, int k) {
    // Below the floor the index is raised to layer 0, so the floor mirrors. At or above the top
    // layer the corner reads 0.
    if (k < 0) k = 0;
    if (k >= int(dims.z)) return 0.0f;
    if (closed) {
        // Closed walls clamp to the edge cell: i = -1 reads column 0, and i = dims.x reads column
        // dims.x - 1.
        i = i < 0 ? 0 : (i >= int(dims.x) ? int(dims.x) - 1 : i);
        j = j < 0 ? 0 : (j >= int(dims.y) ? int(dims.y) - 1 : j);
    } else if (i < 0 || j < 0 || i >= int(dims.x) || j >= int(dims.y)) {
        return 0.0f;
    }
    return x[dense_cell_index(dims, uint32_t(i), uint32_t(j), uint32_t(k))];
}

}  // namespace

// Adds up the six faces of the cell. An active in-range neighbour adds 1. An inactive neighbour,
// or a face leaving the level through an open side or the top, adds ghost_weight for that axis.
// The floor and closed side walls add nothing. With closed walls, cell (0, 0, 0) of a level at
// least 2 cells wide with all neighbours active gets 3: only +x, +y and +z count.
float dense_diagonal(const DenseLevelShape& shape, uint32_t i, uint32_t j, uint32_t k) {
    const glm::uvec3& d = shape.dims;
    const uint32_t cell[3] = {i, j, k};
    float g = 0.0f;
    for (uint32_t a = 0; a < 3; ++a) {
        for (int s = -1; s <= 1; s += 2) {
            // The floor is skipped before the outside test, so it never counts as a ghost face
            // held at 0.
            if (a == 2 && s < 0 && k == 0) continue;  // floor
            const bool outside = s < 0 ? cell[a] == 0 : cell[a] + 1 >= d[a];
            // Closed walls only apply to x and y; a face above the top layer always falls through
            // to the ghost weight.
            if (outside && shape.closed_walls && a < 2) continue;  // closed side wall
            bool held_at_zero = outside;
            if (!outside) {
                uint32_t n[3] = {i, j, k};
                // Stepping by -1 cannot wrap here, because a face that is not outside has cell[a]
                // > 0.
                n[a] = s < 0 ? n[a] - 1 : n[a] + 1;
                held_at_zero = shape.active[dense_cell_index(d, n[0], n[1], n[2])] == 0;
            }
            g += held_at_zero ? shape.ghost_weight[int(a)] : 1.0f;
        }
    }
    return g;
}

void smooth_dense_level(const DenseLevelShape& shape, std::vector<float>& x, const std::vector<float>& b,
                        uint32_t iterations, JobSystem* jobs) {
    const uint32_t nz = shape.dims.z;
    // Rows and the parallel choice are fixed for all iterations, because the shape does not change
    // during the call.
    const std::vector<uint8_t> rows = active_rows(shape);
    // Both limits must hold. With 64 layers but 500 active rows of 64 cells (32,000 updates), the
    // sweep stays serial.
    const bool parallel = jobs != nullptr && nz >= kParallelSmoothMinLayers &&
                          active_row_cells(rows, shape.dims.x) >= kParallelDenseMinWork;
    for (uint32_t it = 0; it < iterations; ++it) {
        for (uint32_t colour = 0; colour < 2; ++colour) {
            if (parallel) {
                // Each colour is its own parallel_for and completes before the next one starts,
                // because colour 1 reads the values colour 0 has just written.
                jobs->parallel_for(nz, kSmoothSliceGrain, [&](uint64_t begin, uint64_t end) {
                    smooth_colour_layers(shape, rows, x, b, colour, uint32_t(begin), uint32_t(end));
                });
            } else {
                smooth_colour_layers(shape, rows, x, b, colour, 0, nz);
            }
        }
    }
}

void restrict_dense_level(const DenseLevelShape& fine, const std::vector<float>& x_fine,
                          const std::vector<float>& b_fine, const DenseLevelShape& coarse,
                          std::vector<float>& x_coarse, std::vector<float>& b_coarse, JobSystem* jobs) {
    const glm::uvec3& fd = fine.dims;
    const glm::uvec3& cd = coarse.dims;
    auto layers = [&](uint64_t k_begin, uint64_t k_end) {
        // Zeroes only the coarse layers this call writes, so parallel chunks never overlap. The
        // coarse level starts from a zero correction.
        std::fill(x_coarse.begin() + int64_t(dense_cell_index(cd, 0, 0, uint32_t(k_begin))),
                  x_coarse.begin() + int64_t(dense_cell_index(cd, 0, 0, uint32_t(k_end))), 0.0f);
        for (uint32_t K = uint32_t(k_begin); K < uint32_t(k_end); ++K) {
            for (uint32_t J = 0; J < cd.y; ++J) {
                for (uint32_t I = 0; I < cd.x; ++I) {
                    const uint64_t C = dense_cell_index(cd, I, J, K);
                    if (!coarse.active[C]) {
                        b_coarse[C] = 0.0f;
                        continue;
                    }
                    float sum = 0.0f;
                    for (uint32_t c = 0; c < 2; ++c) {
                        for (uint32_t bb = 0; bb < 2; ++bb) {
                            for (uint32_t a = 0; a < 2; ++a) {
                                // Children of coarse cell (I, J, K) are 2I..2I+1, 2J..2J+1 and
                                // 2K..2K+1. Coarse (3, 1, 0) covers fine x 6 to 7, y 2 to 3 and z
                                // 0 to 1.
                                const uint32_t i = 2 * I + a, j = 2 * J + bb, k = 2 * K + c;
                                // A level of one cell along an axis has one child there.
                                if (i >= fd.x || j >= fd.y || k >= fd.z) continue;
                                const uint64_t f = dense_cell_index(fd, i, j, k);
                                if (!fine.active[f]) continue;
                                // A x at the fine cell uses the same diagonal and neighbour sum as
                                // the smoother.
                                const float ax = dense_diagonal(fine, i, j, k) * x_fine[f] -
                                                 neighbour_sum(x_fine, fd, f, i, j, k);
                                sum += b_fine[f] - ax;
                            }
                        }
                    }
                    // Halves the sum of up to eight child residuals: eight active children with
                    // residual 1 each give 4.
                    b_coarse[C] = 0.5f * sum;
                }
            }
        }
    };
    // Eight children per coarse cell.
    if (jobs != nullptr && cd.z >= kParallelTransferMinLayers &&
        8 * active_row_cells(active_rows(coarse), cd.x) >= kParallelDenseMinWork) {
        // Split by coarse layers. Each chunk writes only its own coarse layers and only reads the
        // fine arrays.
        jobs->parallel_for(cd.z, kTransferSliceGrain, layers);
    } else {
        layers(0, cd.z);
    }
}

float sample_coarse_level(const std::vector<float>& x_coarse, const glm::uvec3& dims_coarse, bool closed_walls,
                          const glm::vec3& q) {
    // Splits q into a corner index and a fraction. For q.z = -0.25, base is -1 and t.z is 0.75,
    // and both z corners then read layer 0 through coarse_corner.
    const glm::vec3 base(std::floor(q.x), std::floor(q.y), std::floor(q.z));
    const glm::vec3 t = q - base;
    const int i = int(base.x), j = int(base.y), k = int(base.z);
    float layer[2];
    for (int dz = 0; dz < 2; ++dz) {
        float row[2];
        for (int dy = 0; dy < 2; ++dy) {
            // Blends with prolongation_mix along x first, then y, then z: eight corner fetches for
            // each sample.
            row[dy] = prolongation_mix(coarse_corner(x_coarse, dims_coarse, closed_walls, i, j + dy, k + dz),
                                       coarse_corner(x_coarse, dims_coarse, closed_walls, i + 1, j + dy, k + dz), t.x);
        }
        layer[dz] = prolongation_mix(row[0], row[1], t.y);
    }
    return prolongation_mix(layer[0], layer[1], t.z);
}

ProlongationTaps prolongation_taps(int32_t fine_index, uint32_t coarse_count, bool clamp_below, bool clamp_above) {
    // Fine cell centre in coarse cell coordinates. Fine 0 gives -0.25 (base -1, t 0.75), fine 1
    // gives 0.25 (base 0, t 0.25), and fine 3 gives 1.25 (base 1, t 0.25).
    const float q = (float(fine_index) + 0.5f) / 2.0f - 0.5f;
    const float base = std::floor(q);
    ProlongationTaps taps;
    taps.t = q - base;
    // lo and hi are the base index and the one above it, each passed through coarse_tap_index with
    // the clamp flags.
    taps.lo = coarse_tap_index(int32_t(base), coarse_count, clamp_below, clamp_above);
    taps.hi = coarse_tap_index(int32_t(base) + 1, coarse_count, clamp_below, clamp_above);
    return taps;
}

void prolongate_dense_level(const DenseLevelShape& coarse, const std::vector<float>& x_coarse,
                            const DenseLevelShape& fine, std::vector<float>& x_fine, JobSystem* jobs) {
    const glm::uvec3& fd = fine.dims;
    const bool closed = coarse.closed_walls;
    std::vector<ProlongationTaps> taps_x(fd.x), taps_y(fd.y), taps_z(fd.z);
    // Taps depend on one axis only, so they are computed once per fine index instead of once per
    // cell.
    for (uint32_t i = 0; i < fd.x; ++i) taps_x[i] = prolongation_taps(int32_t(i), coarse.dims.x, closed, closed);
    for (uint32_t j = 0; j < fd.y; ++j) taps_y[j] = prolongation_taps(int32_t(j), coarse.dims.y, closed, closed);
    // z always clamps below (the floor) and never above (the open top). x and y clamp only with
    // closed walls, following the same rules as coarse_corner.
    for (uint32_t k = 0; k < fd.z; ++k) taps_z[k] = prolongation_taps(int32_t(k), coarse.dims.z, true, false);
    const std::vector<uint8_t> rows = active_rows(fine);
    auto layers = [&](uint64_t k_begin, uint64_t k_end) {
        for (uint32_t k = uint32_t(k_begin); k < uint32_t(k_end); ++k) {
            for (uint32_t j = 0; j < fd.y; ++j) {
                // A row without an active cell is all inactive and is zeroed in one fill.
                if (!rows[j + uint64_t(fd.y) * k]) {
                    std::fill_n(x_fine.data() + dense_cell_index(fd, 0, j, k), fd.x, 0.0f);
                    continue;
                }
                for (uint32_t i = 0; i < fd.x; ++i) {
                    const uint64_t f = dense_cell_index(fd, i, j, k);
                    if (!fine.active[f]) {
                        x_fine[f] = 0.0f;
                        continue;
                    }
                    // The correction is added to the fine values already present, not written over
                    // them.
                    x_fine[f] += blend_coarse_taps(x_coarse.data(), coarse.dims, taps_x[i], taps_y[j], taps_z[k]);
                }
            }
        }
    };
    // Each chunk writes only its own fine layers and only reads x_coarse, so the chunks never
    // share a written cell.
    if (jobs != nullptr && fd.z >= kParallelTransferMinLayers && active_row_cells(rows, fd.x) >= kParallelDenseMinWork) {
        jobs->parallel_for(fd.z, kTransferSliceGrain, layers);
    } else {
        layers(0, fd.z);
    }
}

}  // namespace qh::sim
