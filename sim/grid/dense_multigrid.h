#pragma once
// The dense coarse levels of the CPU pressure multigrid.
//
// Each level is a full grid over the whole domain box at 1/2, 1/4, 1/8 or 1/16 of
// the voxel resolution, stored x fastest (index x + nx (y + ny z)). Only cells that
// lie over allocated bricks take part; every other cell is held at 0, which is the
// pressure of the empty space around the bricks. The operator of every level is the
// unscaled seven-point Laplacian g x - sum(in-range neighbours):
//   - the floor (z < 0) is a wall, so a cell at z = 0 has no neighbour there;
//   - the top is open: a neighbour above the last layer counts in g but holds 0;
//   - the four side walls are walls when closed (no neighbour) and open like the
//     top otherwise;
//   - a neighbour held at 0 (beyond the open top or an open side, or a cell that
//     takes no part) counts with the level's ghost weight instead of 1, so that the
//     level's pressure reaches 0 where the bricks' does (dense_ghost_weight).

#include <glm/vec3.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qh {
class JobSystem;
class TeamMember;
}

namespace qh::sim {

// Cells [begin, end) of row (j, k) of a level, all of which take part.
struct DenseRun {
    uint32_t j = 0, k = 0;
    uint32_t begin = 0, end = 0;
};

// What a dense level looks like: its size, which of its cells take part, the
// side-wall rule and the weight of neighbours held at pressure 0. Built once per
// pressure solve, since bricks come and go between substeps.
struct DenseLevelShape {
    glm::uvec3 dims{1, 1, 1};
    std::vector<uint8_t> active;  // one entry per cell, 1 for a cell over a brick
    bool closed_walls = false;
    // Per axis, the weight in the diagonal of a neighbour held at pressure 0 (a cell
    // that takes no part, or one beyond the open top or an open side); see
    // dense_ghost_weight. 1 places that pressure 0 at the neighbour's centre.
    glm::vec3 ghost_weight{1.0f};

    // Worked out from the fields above by prepare_dense_level (dense_level_shapes
    // does it), so that the sweeps of a solve do not redo it cell by cell; call it
    // again after changing them. A call on a shape without them prepares a copy.
    bool prepared = false;
    std::vector<float> diagonal;       // dense_diagonal of every active cell; other entries unspecified
    std::vector<DenseRun> runs;        // the active cells as runs, in storage order
    std::vector<uint32_t> layer_runs;  // runs of layer k: [layer_runs[k], layer_runs[k + 1])
    uint64_t active_cells = 0;         // a sweep's work
    std::vector<uint64_t> cells_below;  // active cells in layers below k, for k = 0 .. dims.z
};

// Fills the prepared fields of `shape` from its dims, active cells, walls and ghost
// weights, reusing their capacity.
void prepare_dense_level(DenseLevelShape& shape);
// The same in pieces, for a large level prepared on several threads: begin once,
// then prepare ranges of z layers that together cover the level, on any threads
// (every active flag set before the first; each piece writes only its own runs and
// its layers' diagonals), then finish with the pieces' runs in layer order.
void begin_dense_level(DenseLevelShape& shape);
void prepare_dense_layers(DenseLevelShape& shape, uint32_t k_begin, uint32_t k_end, std::vector<DenseRun>& runs);
void finish_dense_level(DenseLevelShape& shape, const std::vector<DenseRun>* pieces, uint32_t count);

// How the transfers and sweeps treat the cells that take no part. `clear` writes 0
// to them, for a level that may hold anything there. `keep` leaves them untouched,
// for a level whose inactive cells already hold 0 (the pressure solve clears every
// level once and keeps it so), and saves those writes: with that precondition both
// give the same bits. A restriction with `keep` leaves b_coarse untouched at
// inactive cells too; nothing reads them.
enum class DenseInactiveCells { clear, keep };

// Active cells from which a sweep or transfer of a level is split between workers.
// A sparse plume leaves few active cells even on the finest dense level (64 per
// brick: about 28 k for 440 bricks); below this a level costs a few tens of
// microseconds, about what handing it out and collecting it again costs.
inline constexpr uint64_t kDenseParallelMinCells = 16384;

// The same on a team (JobSystem::run_team), where a split costs a barrier of a
// microsecond or two instead of a loop handed out to the pool.
inline constexpr uint64_t kDenseTeamMinCells = 2048;

// On a contended team (TeamMember::contended: its cores are shared with other
// work), where a phase costs what its slowest member makes it wait, milliseconds
// when that member is descheduled, each piece holds at least this many active cells
// (a colour of a red-black sweep takes about a nanosecond a cell), and a level of
// fewer is made by one member, in the phase of the passes around it that are not
// split either: the coarse passes then wait only for a member that is running.
inline constexpr uint64_t kDenseContendedPieceCells = 4096;
// Pieces per member at most on a contended team: more pieces than members let the
// members that run take over the pieces of one that does not, yet each member's
// pieces are consecutive layers while all keep up.
inline constexpr uint64_t kDenseContendedPiecesPerMember = 2;

// Into how many pieces of z layers a pass of `work` active cells over the layers of
// `layers` is cut on `threads` threads, of a team or not, the team contended or not
// (the rule of every pass below): 1 when it is not split. A quiet team or a pool
// gives each thread one piece.
inline uint64_t dense_pass_pieces(const DenseLevelShape& layers, uint64_t work, uint64_t threads, bool team,
                                  bool contended = false) {
    if (threads <= 1 || layers.dims.z <= 1) return 1;
    if (team && contended) {
        const uint64_t pieces = std::min(work / kDenseContendedPieceCells, threads * kDenseContendedPiecesPerMember);
        return std::clamp<uint64_t>(pieces, 1, layers.dims.z);
    }
    return work >= (team ? kDenseTeamMinCells : kDenseParallelMinCells) ? std::min<uint64_t>(threads, layers.dims.z)
                                                                        : 1;
}

// Whether such a pass is split between threads.
inline bool dense_pass_splits(const DenseLevelShape& layers, uint64_t work, uint64_t threads, bool team,
                              bool contended = false) {
    return dense_pass_pieces(layers, work, threads, team, contended) > 1;
}

inline uint64_t dense_cell_count(const glm::uvec3& dims) {
    return uint64_t(dims.x) * dims.y * dims.z;
}

inline uint64_t dense_cell_index(const glm::uvec3& dims, uint32_t i, uint32_t j, uint32_t k) {
    return uint64_t(i) + uint64_t(dims.x) * (uint64_t(j) + uint64_t(dims.y) * k);
}

// The ghost weight of a level whose cells span `spacing` finest voxels along an
// axis: 2 r / (r + 1). The finest (brick) level holds the voxels beyond its last
// fluid voxel at pressure 0, so its pressure reaches 0 half a voxel outside the
// bricks' face. A coarse cell lies r / 2 voxels inside that face, (r + 1) / 2 from
// that zero, and its flux there is r / ((r + 1) / 2) times a neighbour's. With
// weight 1 the coarse zero would sit r / 2 beyond the face: each coarse level would
// see a larger domain than the bricks, and its correction would overshoot the
// smoothest error (one V-cycle multiplied it by about -0.5, which a warm-started
// solve of one V-cycle per substep turns into a growing oscillation).
inline float dense_ghost_weight(float spacing) { return 2.0f * spacing / (spacing + 1.0f); }

// Diagonal of the operator at an active cell (i, j, k), neighbours in the order x-,
// x+, y-, y+, z-, z+: each adds 1, one held at pressure 0 adds its axis's
// ghost_weight, the floor and closed side walls add nothing. With ghost weights of
// 1: 6, one less on the floor layer and one less per closed side wall touched.
float dense_diagonal(const DenseLevelShape& shape, uint32_t i, uint32_t j, uint32_t k);

// Red-black Gauss-Seidel: `iterations` times colour 0 ((i + j + k) even), then
// colour 1. Inactive cells (before the first sweep, with `clear`) and cells with a
// diagonal of 0 or less are set to 0.
// With a pool with workers and enough active cells (kDenseParallelMinCells), each
// colour runs over pieces of z layers in parallel;
// every cell reads only cells of the other colour, so the result is the same bits
// as the serial sweep whatever the number of workers. The AVX2 form, taken unless
// force_scalar or the processor lacks it, gives the scalar form's bits.
void smooth_dense_level(const DenseLevelShape& shape, std::vector<float>& x, const std::vector<float>& b,
                        uint32_t iterations, JobSystem* jobs,
                        DenseInactiveCells inactive = DenseInactiveCells::clear, bool force_scalar = false);
// The same as passes of a team (JobSystem::run_team): every member calls it, each
// colour is a phase, and member m sweeps the same layers every time. A level too
// small to split is swept by one member while the others wait. With
// `first_half_done` the first sweep starts with colour 1: its colour 0 was made by
// the restriction that filled the level (restrict_dense_level with `relax_coarse`,
// or relax_from_zero).
void smooth_dense_level(const DenseLevelShape& shape, std::vector<float>& x, const std::vector<float>& b,
                        uint32_t iterations, TeamMember& team, DenseInactiveCells inactive, bool force_scalar,
                        bool first_half_done = false);

// Whether cell (i, j, k) is of colour 0, the colour a red-black sweep relaxes first.
inline bool dense_colour0(uint32_t i, uint32_t j, uint32_t k) { return ((i + j + k) & 1u) == 0; }

// The first half of a red-black sweep on a level that holds 0 at every cell: what a
// colour-0 cell with right-hand side b becomes. Its neighbours, all of colour 1,
// add up to +0, so the sweep's (sum + b) / diagonal is this, to the bit (the sum
// turns a b of -0 into +0). A restriction that writes the level anyway gives its
// cells this instead of 0 and spares the smoothing after it a pass over the level.
inline float relax_from_zero(float b, float diagonal) {
    const float sum = 0.0f;
    return diagonal > 0.0f ? (sum + b) / diagonal : 0.0f;
}

// Residual restriction: zeroes x_coarse; every active coarse cell receives 0.5 x the
// sum of the residuals b - A x of its active children; inactive cells receive 0
// (with `clear`).
// With a pool and enough active fine cells (as for the smoothing) the coarse layers
// are split between workers;
// each coarse cell is written by one of them, so the result is the same bits.
void restrict_dense_level(const DenseLevelShape& fine, const std::vector<float>& x_fine,
                          const std::vector<float>& b_fine, const DenseLevelShape& coarse,
                          std::vector<float>& x_coarse, std::vector<float>& b_coarse, JobSystem* jobs = nullptr,
                          DenseInactiveCells inactive = DenseInactiveCells::clear);
// The same as a pass of a team (see smooth_dense_level). With `relax_coarse` the
// active coarse cells of colour 0 receive relax_from_zero of their b instead of 0:
// the first half of the coarse level's first sweep, so that smooth_dense_level
// follows with `first_half_done` (the same bits as a plain restriction and a whole
// first sweep).
void restrict_dense_level(const DenseLevelShape& fine, const std::vector<float>& x_fine,
                          const std::vector<float>& b_fine, const DenseLevelShape& coarse,
                          std::vector<float>& x_coarse, std::vector<float>& b_coarse, TeamMember& team,
                          DenseInactiveCells inactive, bool relax_coarse = false);

// Trilinear blend of a coarse level at coarse-cell position q (cell centres at
// integers). Index rules: z below 0 is raised to 0 (the floor mirrors), z at or above
// the top reads 0 (open), x and y outside the level are clamped into it with closed
// walls and read 0 with open ones.
float sample_coarse_level(const std::vector<float>& x_coarse, const glm::uvec3& dims_coarse, bool closed_walls,
                          const glm::vec3& q);

// The two coarse cells that fine cell `fine_index` blends along one axis, and the
// weight of the second; an index of -1 reads 0. The same index rules as
// sample_coarse_level: below the first cell the index is clamped when
// `clamp_below` (floor, closed walls) and reads 0 otherwise; beyond the last cell
// likewise with `clamp_above` (closed walls; never the open top).
struct ProlongationTaps {
    int32_t lo = -1;
    int32_t hi = -1;
    float t = 0.0f;
};
ProlongationTaps prolongation_taps(int32_t fine_index, uint32_t coarse_count, bool clamp_below, bool clamp_above);

// One coarse index under those rules: itself inside the level, else the nearest cell
// when clamped on that side, else -1 (reads 0).
inline int32_t coarse_tap_index(int32_t i, uint32_t coarse_count, bool clamp_below, bool clamp_above) {
    const int32_t last = int32_t(coarse_count) - 1;
    if (i < 0) return clamp_below ? 0 : -1;
    if (i > last) return clamp_above ? last : -1;
    return i;
}

// The linear blend of the prolongation, a (1 - t) + b t. Every form of the blend uses
// this one, so that they agree to the bit.
inline float prolongation_mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// The trilinear blend of sample_coarse_level from precomputed taps (same operations
// in the same order, so the same bits).
inline float blend_coarse_taps(const float* x, const glm::uvec3& dims, const ProlongationTaps& tx,
                               const ProlongationTaps& ty, const ProlongationTaps& tz) {
    auto corner = [&](int32_t i, int32_t j, int32_t k) {
        if (i < 0 || j < 0 || k < 0) return 0.0f;
        return x[dense_cell_index(dims, uint32_t(i), uint32_t(j), uint32_t(k))];
    };
    const int32_t ks[2] = {tz.lo, tz.hi}, js[2] = {ty.lo, ty.hi};
    float layer[2];
    for (int dz = 0; dz < 2; ++dz) {
        float row[2];
        for (int dy = 0; dy < 2; ++dy)
            row[dy] = prolongation_mix(corner(tx.lo, js[dy], ks[dz]), corner(tx.hi, js[dy], ks[dz]), tx.t);
        layer[dz] = prolongation_mix(row[0], row[1], ty.t);
    }
    return prolongation_mix(layer[0], layer[1], tz.t);
}

// Correction of a fine level by its coarse level: every active fine cell adds the
// coarse blend at its centre; inactive fine cells are set to 0 (with `clear`).
// With a pool and enough active fine cells the layers are split between workers
// (same bits).
void prolongate_dense_level(const DenseLevelShape& coarse, const std::vector<float>& x_coarse,
                            const DenseLevelShape& fine, std::vector<float>& x_fine, JobSystem* jobs = nullptr,
                            DenseInactiveCells inactive = DenseInactiveCells::clear);
// The same as a pass of a team (see smooth_dense_level).
void prolongate_dense_level(const DenseLevelShape& coarse, const std::vector<float>& x_coarse,
                            const DenseLevelShape& fine, std::vector<float>& x_fine, TeamMember& team,
                            DenseInactiveCells inactive);

}  // namespace qh::sim
