#include "sim/grid/dense_multigrid.h"

#include "core/job_system.h"
#include "sim/tests/contended_team.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace qh::sim {
namespace {

DenseLevelShape make_shape(glm::uvec3 dims, bool closed, bool all_active = true) {
    DenseLevelShape shape;
    shape.dims = dims;
    shape.closed_walls = closed;
    shape.active.assign(dense_cell_count(dims), all_active ? 1 : 0);
    return shape;
}

uint64_t at(const glm::uvec3& d, int i, int j, int k) { return uint64_t(i) + d.x * (uint64_t(j) + uint64_t(d.y) * k); }

// The level operator written out from its boundary rules, in double precision.
double operator_at(const DenseLevelShape& s, const std::vector<float>& x, int i, int j, int k) {
    const glm::ivec3 d(s.dims);
    double sum = 0.0, diagonal = 0.0;
    const int offsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int n = 0; n < 6; ++n) {
        const int a = i + offsets[n][0], b = j + offsets[n][1], c = k + offsets[n][2];
        if (c < 0) continue;                                          // floor: wall
        const bool side_out = a < 0 || b < 0 || a >= d.x || b >= d.y;
        if (side_out && s.closed_walls) continue;                     // closed side: wall
        if (side_out || c >= d.z || !s.active[at(s.dims, a, b, c)]) {
            diagonal += s.ghost_weight[n / 2];                        // held at pressure 0
            continue;
        }
        diagonal += 1.0;
        sum += x[at(s.dims, a, b, c)];
    }
    return diagonal * double(x[at(s.dims, i, j, k)]) - sum;
}

TEST(DenseMultigrid, DiagonalAtTheCorners) {
    struct Case {
        bool closed;
        glm::uvec3 cell;
        int expected;
    };
    const Case cases[] = {
        {true, {0, 0, 0}, 3},  {false, {0, 0, 0}, 5}, {true, {7, 7, 0}, 3}, {true, {3, 0, 4}, 5},
        {true, {3, 4, 4}, 6},  {false, {7, 7, 7}, 6}, {true, {0, 7, 7}, 4},
    };
    const DenseLevelShape open = make_shape({8, 8, 8}, false), closed = make_shape({8, 8, 8}, true);
    for (const Case& c : cases) {
        EXPECT_EQ(dense_diagonal(c.closed ? closed : open, c.cell.x, c.cell.y, c.cell.z), c.expected)
            << c.closed << " " << c.cell.x << "," << c.cell.y << "," << c.cell.z;
    }
}

// Neighbours held at pressure 0 (beyond an open side or the top, or inactive) count
// with their axis's ghost weight; walls and the floor still count nothing.
TEST(DenseMultigrid, DiagonalWeighsNeighboursHeldAtZero) {
    struct Case {
        bool closed;
        glm::uvec3 cell;
        float expected;
    };
    const Case cases[] = {
        {false, {0, 0, 0}, 3.0f + 1.25f + 1.5f},          // open x- and y-, floor below
        {false, {7, 7, 7}, 3.0f + 1.25f + 1.5f + 1.75f},  // open x+, y+ and top
        {true, {0, 7, 7}, 3.0f + 1.75f},                  // two walls, open top
        {true, {3, 4, 4}, 5.0f + 1.25f},                  // inactive x+ neighbour
        {false, {4, 4, 5}, 5.0f + 1.75f},                 // inactive z- neighbour
        {false, {3, 3, 3}, 6.0f},                         // inside
    };
    for (const Case& c : cases) {
        DenseLevelShape shape = make_shape({8, 8, 8}, c.closed);
        shape.ghost_weight = glm::vec3(1.25f, 1.5f, 1.75f);
        shape.active[at(shape.dims, 4, 4, 4)] = 0;
        EXPECT_EQ(dense_diagonal(shape, c.cell.x, c.cell.y, c.cell.z), c.expected)
            << c.closed << " " << c.cell.x << "," << c.cell.y << "," << c.cell.z;
    }
    EXPECT_FLOAT_EQ(dense_ghost_weight(2.0f), 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(dense_ghost_weight(16.0f), 32.0f / 17.0f);
}

TEST(DenseMultigrid, FirstSweepDividesByTheCornerDiagonal) {
    // Colour 0 runs first, so the corner cell (0, 0, 0) sees only zero neighbours.
    for (bool closed : {true, false}) {
        DenseLevelShape shape = make_shape({4, 4, 4}, closed);
        std::vector<float> x(64, 0.0f), b(64, 0.0f);
        b[0] = 6.0f;
        smooth_dense_level(shape, x, b, 1, nullptr);
        EXPECT_FLOAT_EQ(x[0], closed ? 2.0f : 1.2f);
    }
}

TEST(DenseMultigrid, SmoothingConvergesToTheLevelOperator) {
    // A level with a hole of inactive cells: after many sweeps the residual of the
    // written-out operator vanishes on active cells and inactive cells hold 0.
    for (bool closed : {true, false}) {
        DenseLevelShape shape = make_shape({6, 5, 7}, closed);
        shape.ghost_weight = glm::vec3(4.0f / 3.0f, 1.6f, 16.0f / 9.0f);
        for (int k = 2; k < 4; ++k)
            for (int j = 1; j < 3; ++j)
                for (int i = 2; i < 5; ++i) shape.active[at(shape.dims, i, j, k)] = 0;
        // A whole inactive row and the whole top layer (rows without any active cell).
        for (int i = 0; i < 6; ++i) shape.active[at(shape.dims, i, 4, 1)] = 0;
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 6; ++i) shape.active[at(shape.dims, i, j, 6)] = 0;
        const uint64_t n = dense_cell_count(shape.dims);
        std::vector<float> x(n, 3.0f), b(n);
        for (uint64_t c = 0; c < n; ++c) b[c] = std::sin(float(c) * 0.7f);
        smooth_dense_level(shape, x, b, 800, nullptr);
        double worst = 0.0;
        for (int k = 0; k < 7; ++k)
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 6; ++i) {
                    const uint64_t c = at(shape.dims, i, j, k);
                    if (!shape.active[c]) {
                        EXPECT_EQ(x[c], 0.0f);
                        continue;
                    }
                    worst = std::max(worst, std::fabs(b[c] - operator_at(shape, x, i, j, k)));
                }
        EXPECT_LT(worst, 1e-4) << "closed " << closed;
    }
}

TEST(DenseMultigrid, ParallelSmoothingMatchesSerialBits) {
    DenseLevelShape shape = make_shape({40, 36, 48}, true);
    const uint64_t n = dense_cell_count(shape.dims);
    for (uint64_t c = 0; c < n; c += 7) shape.active[c] = 0;
    std::vector<float> b(n), x0(n);
    for (uint64_t c = 0; c < n; ++c) {
        b[c] = std::cos(float(c) * 0.013f);
        x0[c] = std::sin(float(c) * 0.029f);
    }
    std::vector<float> serial = x0, one = x0, seven = x0, team = x0;
    smooth_dense_level(shape, serial, b, 3, nullptr);
    JobSystem pool_one(1), pool_seven(7), pool_team(3);
    smooth_dense_level(shape, one, b, 3, &pool_one);
    smooth_dense_level(shape, seven, b, 3, &pool_seven);
    // As passes of a team, twice in a row (the second on a team whose phases are
    // already numbered on).
    pool_team.run_team([&](TeamMember& member) {
        smooth_dense_level(shape, team, b, 2, member, DenseInactiveCells::clear, false);
        smooth_dense_level(shape, team, b, 1, member, DenseInactiveCells::clear, false);
    });
    EXPECT_EQ(std::memcmp(serial.data(), one.data(), n * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(serial.data(), seven.data(), n * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(serial.data(), team.data(), n * sizeof(float)), 0);
    // On a contended team, which cuts the level by its work: two pieces per member.
    make_next_team_contended(pool_team);
    std::vector<float> contended = x0;
    std::atomic<bool> was_contended{false};
    pool_team.run_team([&](TeamMember& member) {
        if (member.index() == 0) was_contended = member.contended();
        smooth_dense_level(shape, contended, b, 3, member, DenseInactiveCells::clear, false);
    });
    ASSERT_TRUE(was_contended.load());
    EXPECT_EQ(std::memcmp(serial.data(), contended.data(), n * sizeof(float)), 0);

    // A level of a few thousand cells: split on a team, not on a pool.
    DenseLevelShape small = make_shape({16, 12, 17}, false);
    const uint64_t ns = dense_cell_count(small.dims);
    for (uint64_t c = 0; c < ns; c += 5) small.active[c] = 0;
    prepare_dense_level(small);
    ASSERT_TRUE(dense_pass_splits(small, small.active_cells, 4, true));
    ASSERT_FALSE(dense_pass_splits(small, small.active_cells, 4, false));
    std::vector<float> small_serial(x0.begin(), x0.begin() + ns), small_team = small_serial;
    const std::vector<float> small_b(b.begin(), b.begin() + ns);
    smooth_dense_level(small, small_serial, small_b, 2, nullptr);
    pool_team.run_team([&](TeamMember& member) {
        smooth_dense_level(small, small_team, small_b, 2, member, DenseInactiveCells::clear, false);
    });
    EXPECT_EQ(std::memcmp(small_serial.data(), small_team.data(), ns * sizeof(float)), 0);
}

// How the passes of a level are cut: not at all on one thread or for a level of
// one layer; on a pool or a quiet team into one piece per thread once the level is
// large enough; on a contended team into pieces of at least
// kDenseContendedPieceCells, up to two per member, a level too small for two not at
// all, and never into more pieces than the level has layers.
TEST(DenseMultigrid, PassPiecesFollowTheTeamAndTheWork) {
    struct Case {
        uint32_t layers;
        uint64_t work, threads;
        bool team, contended;
        uint64_t pieces;
    };
    constexpr uint64_t kPiece = kDenseContendedPieceCells;
    const Case cases[] = {
        {64, 1'000'000, 1, true, true, 1},
        {1, 1'000'000, 8, true, true, 1},
        {64, kDenseParallelMinCells - 1, 8, false, false, 1},
        {64, kDenseParallelMinCells, 8, false, false, 8},
        {64, kDenseTeamMinCells, 8, true, false, 8},
        {5, kDenseTeamMinCells, 8, true, false, 5},
        {32, 2 * kPiece - 1, 8, true, true, 1},
        {32, 5 * kPiece, 8, true, true, 5},
        {64, 40 * kPiece, 8, true, true, 16},
        {64, 40 * kPiece, 2, true, true, 4},
        {3, 40 * kPiece, 8, true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layers << " layers, " << c.work << " cells, " << c.threads
                                        << " threads, team " << c.team << ", contended " << c.contended);
        DenseLevelShape shape;
        shape.dims = {8, 8, c.layers};
        EXPECT_EQ(dense_pass_pieces(shape, c.work, c.threads, c.team, c.contended), c.pieces);
        EXPECT_EQ(dense_pass_splits(shape, c.work, c.threads, c.team, c.contended), c.pieces > 1);
    }
}

// The prepared diagonal of every active cell is dense_diagonal's to the bit, and the
// layer tallies add up, over levels with rows that start or end at a side, holes,
// single-cell rows and layers, closed and open walls and ghost weights of 0.
TEST(DenseMultigrid, PreparedDiagonalsMatchTheRule) {
    struct Case {
        glm::uvec3 dims;
        bool closed;
        uint32_t hole_stride;
        glm::vec3 ghost;
    };
    const Case cases[] = {
        {{64, 40, 36}, false, 7, {1.5f, 1.2f, 1.8f}}, {{37, 33, 32}, true, 5, {1.2f, 1.0f, 1.4f}},
        {{5, 3, 4}, false, 3, {1.0f, 1.0f, 1.0f}},    {{1, 1, 1}, true, 0, {0.0f, 0.0f, 0.0f}},
        {{9, 1, 2}, true, 4, {0.0f, 1.5f, 0.5f}},     {{2, 7, 1}, false, 0, {1.8f, 1.8f, 1.8f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims.x << "x" << c.dims.y << "x" << c.dims.z << " closed " << c.closed);
        DenseLevelShape shape = make_shape(c.dims, c.closed);
        shape.ghost_weight = c.ghost;
        const uint64_t n = dense_cell_count(c.dims);
        if (c.hole_stride != 0)
            for (uint64_t i = 0; i < n; i += c.hole_stride) shape.active[i] = 0;
        prepare_dense_level(shape);
        uint64_t active = 0;
        for (uint32_t k = 0; k < c.dims.z; ++k) {
            EXPECT_EQ(shape.cells_below[k], active) << "layer " << k;
            for (uint32_t j = 0; j < c.dims.y; ++j)
                for (uint32_t i = 0; i < c.dims.x; ++i) {
                    const uint64_t cell = at(c.dims, int(i), int(j), int(k));
                    if (!shape.active[cell]) continue;
                    ++active;
                    const float want = dense_diagonal(shape, i, j, k);
                    EXPECT_EQ(std::memcmp(&shape.diagonal[cell], &want, sizeof(float)), 0)
                        << i << " " << j << " " << k << ": " << shape.diagonal[cell] << " vs " << want;
                }
        }
        EXPECT_EQ(shape.active_cells, active);
        EXPECT_EQ(shape.cells_below[c.dims.z], active);

        // Made in pieces of layers (one of them empty when the level is thin), on a
        // shape that held another level's fields before: the same fields.
        DenseLevelShape pieces = make_shape({3, 2, 2}, true);
        prepare_dense_level(pieces);
        pieces.dims = c.dims;
        pieces.closed_walls = c.closed;
        pieces.ghost_weight = c.ghost;
        pieces.active = shape.active;
        begin_dense_level(pieces);
        const uint32_t cuts[4] = {0, c.dims.z / 3, c.dims.z / 3 + (c.dims.z + 1) / 2, c.dims.z};
        std::vector<DenseRun> runs[3];
        for (int p = 2; p >= 0; --p) {
            prepare_dense_layers(pieces, std::min(cuts[p], cuts[3]), std::min(cuts[p + 1], cuts[3]), runs[p]);
        }
        finish_dense_level(pieces, runs, 3);
        ASSERT_TRUE(pieces.prepared);
        ASSERT_EQ(pieces.runs.size(), shape.runs.size());
        for (size_t r = 0; r < shape.runs.size(); ++r) {
            const DenseRun& a = pieces.runs[r];
            const DenseRun& b = shape.runs[r];
            EXPECT_TRUE(a.j == b.j && a.k == b.k && a.begin == b.begin && a.end == b.end) << "run " << r;
        }
        EXPECT_EQ(pieces.layer_runs, shape.layer_runs);
        EXPECT_EQ(pieces.cells_below, shape.cells_below);
        EXPECT_EQ(pieces.active_cells, shape.active_cells);
        for (uint64_t cell = 0; cell < n; ++cell) {
            if (shape.active[cell]) EXPECT_EQ(std::memcmp(&pieces.diagonal[cell], &shape.diagonal[cell], sizeof(float)), 0);
        }
    }
}

// The sweeps' forms (AVX2 or scalar, inactive cells cleared or kept, serial or split
// over a pool) give the same bits, over levels whose rows start and end with
// partial runs, rows shorter than eight cells, inactive holes and cells of a
// diagonal 0 (a ghost weight of 0 with closed walls leaves a lone cell nothing).
TEST(DenseMultigrid, SweepFormsGiveTheSameBits) {
    struct Case {
        glm::uvec3 dims;
        bool closed;
        uint32_t hole_stride;  // every hole_stride-th cell takes no part (0: none)
        float ghost;
    };
    const Case cases[] = {
        {{64, 40, 36}, false, 7, 1.5f}, {{37, 33, 32}, true, 5, 1.2f}, {{5, 3, 4}, false, 3, 1.0f},
        {{1, 1, 1}, true, 0, 0.0f},     {{9, 1, 2}, true, 4, 0.0f},     {{16, 16, 16}, false, 0, 1.8f},
    };
    JobSystem pool(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims.x << "x" << c.dims.y << "x" << c.dims.z << " closed " << c.closed);
        DenseLevelShape shape = make_shape(c.dims, c.closed);
        shape.ghost_weight = glm::vec3(c.ghost);
        const uint64_t n = dense_cell_count(c.dims);
        if (c.hole_stride != 0)
            for (uint64_t i = 0; i < n; i += c.hole_stride) shape.active[i] = 0;
        std::vector<float> b(n), x0(n);
        for (uint64_t i = 0; i < n; ++i) {
            b[i] = std::cos(float(i) * 0.013f);
            x0[i] = shape.active[i] ? std::sin(float(i) * 0.029f) : 0.0f;
        }
        std::vector<float> reference = x0;
        smooth_dense_level(shape, reference, b, 3, nullptr, DenseInactiveCells::clear, true);
        prepare_dense_level(shape);
        for (bool force_scalar : {true, false}) {
            for (JobSystem* jobs : {static_cast<JobSystem*>(nullptr), &pool}) {
                std::vector<float> x = x0;
                smooth_dense_level(shape, x, b, 3, jobs, DenseInactiveCells::keep, force_scalar);
                EXPECT_EQ(std::memcmp(x.data(), reference.data(), n * sizeof(float)), 0)
                    << "scalar " << force_scalar << " pool " << (jobs != nullptr);
            }
        }
    }
}

// Restriction and prolongation split by z layers give the serial bits, with some
// cells of each level left out and stale values in what they overwrite.
// A fine level and its coarse level, both with holes, and values for the transfers:
// fine x and b, and the coarse x they start from. The shapes are not prepared.
struct TransferLevels {
    DenseLevelShape fine = make_shape({40, 36, 64}, false), coarse = make_shape({20, 18, 32}, false);
    uint64_t n = dense_cell_count(fine.dims), nc = dense_cell_count(coarse.dims);
    std::vector<float> x, b, X0;
    TransferLevels() : x(n), b(n), X0(nc) {
        for (uint64_t c = 0; c < n; c += 5) fine.active[c] = 0;
        for (uint64_t c = 0; c < nc; c += 11) coarse.active[c] = 0;
        for (uint64_t c = 0; c < n; ++c) {
            x[c] = std::sin(float(c) * 0.029f);
            b[c] = std::cos(float(c) * 0.013f);
        }
        for (uint64_t c = 0; c < nc; ++c) X0[c] = std::cos(float(c) * 0.071f);
    }
};

TEST(DenseMultigrid, ParallelTransfersMatchSerialBits) {
    TransferLevels levels;
    DenseLevelShape &fine = levels.fine, &coarse = levels.coarse;
    const uint64_t n = levels.n, nc = levels.nc;
    const std::vector<float> &x = levels.x, &b = levels.b, &X0 = levels.X0;
    JobSystem pool(7);
    {
        JobSystem* jobs = &pool;
        std::vector<float> X = X0, B(nc, 9.0f), Xp = X0, Bp(nc, 9.0f);
        restrict_dense_level(fine, x, b, coarse, X, B, nullptr);
        restrict_dense_level(fine, x, b, coarse, Xp, Bp, jobs);
        EXPECT_EQ(std::memcmp(X.data(), Xp.data(), nc * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(B.data(), Bp.data(), nc * sizeof(float)), 0);
        std::vector<float> y = x, yp = x;
        prolongate_dense_level(coarse, X0, fine, y, nullptr);
        prolongate_dense_level(coarse, X0, fine, yp, jobs);
        EXPECT_EQ(std::memcmp(y.data(), yp.data(), n * sizeof(float)), 0);

        // Both as passes of a team, the restriction clearing its coarse level first.
        std::vector<float> Xt = X0, Bt(nc, 9.0f), yt = x;
        pool.run_team([&](TeamMember& member) {
            restrict_dense_level(fine, x, b, coarse, Xt, Bt, member, DenseInactiveCells::clear);
            prolongate_dense_level(coarse, X0, fine, yt, member, DenseInactiveCells::clear);
        });
        EXPECT_EQ(std::memcmp(X.data(), Xt.data(), nc * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(B.data(), Bt.data(), nc * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(y.data(), yt.data(), n * sizeof(float)), 0);
    }
}

// A restriction that makes the first half of the coarse level's first sweep,
// followed by a smoothing that skips it, gives the bits of a plain restriction and a
// whole smoothing: for both kernel sets, on one thread and split between a team, on
// a coarse level with holes whose x held stale values before.
TEST(DenseMultigrid, RestrictionThatRelaxesColourZeroSparesTheFirstHalfSweep) {
    TransferLevels levels;
    DenseLevelShape &fine = levels.fine, &coarse = levels.coarse;
    const uint64_t nc = levels.nc;
    const std::vector<float> &x = levels.x, &b = levels.b, &X0 = levels.X0;
    prepare_dense_level(fine);
    prepare_dense_level(coarse);
    JobSystem pool(7);
    for (JobSystem* jobs : {static_cast<JobSystem*>(nullptr), &pool}) {
        for (bool force_scalar : {true, false}) {
            SCOPED_TRACE(testing::Message() << (jobs ? "team of 8" : "one thread") << (force_scalar ? ", scalar" : ", simd"));
            std::vector<float> X = X0, B(nc), Xr = X0, Br(nc), halfway;
            run_team(jobs, [&](TeamMember& member) {
                restrict_dense_level(fine, x, b, coarse, X, B, member, DenseInactiveCells::clear);
                smooth_dense_level(coarse, X, B, 2, member, DenseInactiveCells::keep, force_scalar);
                restrict_dense_level(fine, x, b, coarse, Xr, Br, member, DenseInactiveCells::clear, true);
                member.phase(1, 1, [&](uint64_t, uint64_t) { halfway = Xr; });
                smooth_dense_level(coarse, Xr, Br, 2, member, DenseInactiveCells::keep, force_scalar, true);
            });
            EXPECT_EQ(std::memcmp(B.data(), Br.data(), nc * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(X.data(), Xr.data(), nc * sizeof(float)), 0);
            // Halfway: colour 0 relaxed from 0, colour 1 and the holes at 0.
            for (uint32_t k = 0; k < coarse.dims.z; ++k)
                for (uint32_t j = 0; j < coarse.dims.y; ++j)
                    for (uint32_t i = 0; i < coarse.dims.x; ++i) {
                        const uint64_t c = at(coarse.dims, int(i), int(j), int(k));
                        const float expected = coarse.active[c] && (i + j + k) % 2 == 0
                                                   ? Br[c] / dense_diagonal(coarse, i, j, k)
                                                   : 0.0f;
                        ASSERT_EQ(halfway[c], expected) << i << "," << j << "," << k;
                    }
        }
    }
}

// The transfers to the bit against their rules written out cell by cell: the
// restriction sums the children's residuals b - (g x - neighbour sum) in z, y, x
// order, the prolongation adds blend_coarse_taps. Levels of even and odd sizes,
// rows long and short, holes in both levels, closed and open walls, stale values in
// what is overwritten.
TEST(DenseMultigrid, TransfersGiveTheBitsOfTheirRules) {
    struct Case {
        glm::uvec3 fine, coarse;
        bool closed;
        uint32_t fine_holes, coarse_holes;  // every n-th cell takes no part (0: none)
    };
    const Case cases[] = {
        {{64, 40, 36}, {32, 20, 18}, false, 7, 11}, {{64, 64, 64}, {32, 32, 32}, true, 0, 0},
        {{37, 33, 31}, {19, 17, 16}, true, 5, 3},   {{9, 1, 2}, {5, 1, 1}, false, 4, 0},
        {{1, 1, 1}, {1, 1, 1}, true, 0, 0},         {{24, 6, 5}, {12, 3, 3}, false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fine.x << "x" << c.fine.y << "x" << c.fine.z << " closed " << c.closed);
        DenseLevelShape fine = make_shape(c.fine, c.closed), coarse = make_shape(c.coarse, c.closed);
        fine.ghost_weight = glm::vec3(1.4f, 1.2f, 1.6f);
        const uint64_t n = dense_cell_count(c.fine), nc = dense_cell_count(c.coarse);
        if (c.fine_holes != 0)
            for (uint64_t i = 0; i < n; i += c.fine_holes) fine.active[i] = 0;
        if (c.coarse_holes != 0)
            for (uint64_t i = 0; i < nc; i += c.coarse_holes) coarse.active[i] = 0;
        prepare_dense_level(fine);
        prepare_dense_level(coarse);
        std::vector<float> x(n), b(n), X0(nc);
        for (uint64_t i = 0; i < n; ++i) {
            x[i] = fine.active[i] ? std::sin(float(i) * 0.029f) * 3.0f : 0.0f;
            b[i] = std::cos(float(i) * 0.013f);
        }
        for (uint64_t i = 0; i < nc; ++i) X0[i] = coarse.active[i] ? std::cos(float(i) * 0.071f) : 0.0f;

        std::vector<float> X(nc, 9.0f), B(nc, 9.0f);
        restrict_dense_level(fine, x, b, coarse, X, B);
        const glm::uvec3 fd = c.fine, cd = c.coarse;
        for (uint32_t K = 0; K < cd.z; ++K)
            for (uint32_t J = 0; J < cd.y; ++J)
                for (uint32_t I = 0; I < cd.x; ++I) {
                    const uint64_t C = at(cd, int(I), int(J), int(K));
                    if (!coarse.active[C]) continue;
                    float sum = 0.0f;
                    for (uint32_t kz = 0; kz < 2; ++kz)
                        for (uint32_t jy = 0; jy < 2; ++jy)
                            for (uint32_t ix = 0; ix < 2; ++ix) {
                                const uint32_t i = 2 * I + ix, j = 2 * J + jy, k = 2 * K + kz;
                                if (i >= fd.x || j >= fd.y || k >= fd.z) continue;
                                const uint64_t f = at(fd, int(i), int(j), int(k));
                                if (!fine.active[f]) continue;
                                float neighbours = 0.0f;
                                if (i > 0) neighbours += x[f - 1];
                                if (i + 1 < fd.x) neighbours += x[f + 1];
                                if (j > 0) neighbours += x[f - fd.x];
                                if (j + 1 < fd.y) neighbours += x[f + fd.x];
                                if (k > 0) neighbours += x[f - uint64_t(fd.x) * fd.y];
                                if (k + 1 < fd.z) neighbours += x[f + uint64_t(fd.x) * fd.y];
                                sum += b[f] - (dense_diagonal(fine, i, j, k) * x[f] - neighbours);
                            }
                    const float want = 0.5f * sum;
                    ASSERT_EQ(std::memcmp(&B[C], &want, sizeof(float)), 0) << I << " " << J << " " << K;
                    ASSERT_EQ(X[C], 0.0f);
                }

        std::vector<float> y(n, 0.5f);
        prolongate_dense_level(coarse, X0, fine, y);
        for (uint32_t k = 0; k < fd.z; ++k)
            for (uint32_t j = 0; j < fd.y; ++j)
                for (uint32_t i = 0; i < fd.x; ++i) {
                    const uint64_t f = at(fd, int(i), int(j), int(k));
                    if (!fine.active[f]) {
                        ASSERT_EQ(y[f], 0.0f);
                        continue;
                    }
                    const float want =
                        0.5f + blend_coarse_taps(X0.data(), cd, prolongation_taps(int32_t(i), cd.x, c.closed, c.closed),
                                                 prolongation_taps(int32_t(j), cd.y, c.closed, c.closed),
                                                 prolongation_taps(int32_t(k), cd.z, true, false));
                    ASSERT_EQ(std::memcmp(&y[f], &want, sizeof(float)), 0) << i << " " << j << " " << k;
                }
    }
}

TEST(DenseMultigrid, RestrictionSumsHalfTheChildResiduals) {
    for (bool closed : {true, false}) {
        DenseLevelShape fine = make_shape({8, 8, 8}, closed), coarse = make_shape({4, 4, 4}, closed);
        fine.active[at(fine.dims, 1, 1, 1)] = 0;     // one inactive child under coarse (0,0,0)
        coarse.active[at(coarse.dims, 3, 3, 3)] = 0;  // an inactive coarse cell
        std::vector<float> x(512), b(512), X(64, 9.0f), B(64, 9.0f);
        for (int c = 0; c < 512; ++c) {
            x[c] = fine.active[c] ? std::sin(c * 0.3f) : 0.0f;
            b[c] = std::cos(c * 0.11f);
        }
        restrict_dense_level(fine, x, b, coarse, X, B);
        for (int K = 0; K < 4; ++K)
            for (int J = 0; J < 4; ++J)
                for (int I = 0; I < 4; ++I) {
                    const uint64_t C = at(coarse.dims, I, J, K);
                    EXPECT_EQ(X[C], 0.0f);
                    double expected = 0.0;
                    if (coarse.active[C]) {
                        for (int c = 0; c < 8; ++c) {
                            const int i = 2 * I + (c & 1), j = 2 * J + ((c >> 1) & 1), k = 2 * K + (c >> 2);
                            if (!fine.active[at(fine.dims, i, j, k)]) continue;
                            expected += b[at(fine.dims, i, j, k)] - operator_at(fine, x, i, j, k);
                        }
                        expected *= 0.5;
                    }
                    EXPECT_NEAR(B[C], expected, 1e-5) << I << "," << J << "," << K;
                }
    }
}

TEST(DenseMultigrid, ProlongationOfAConstantFollowsTheWallRules) {
    // A constant coarse value c blends to c wherever every corner is read, and loses
    // the share of corners that read 0: the top layer (open) and, with open walls,
    // the outer side layers.
    struct Case {
        bool closed;
        glm::ivec3 cell;
        float expected;
    };
    const Case cases[] = {
        {true, {3, 4, 3}, 1.0f},    {true, {0, 0, 0}, 1.0f},     {true, {7, 7, 3}, 1.0f},
        {true, {3, 4, 7}, 0.75f},   {false, {3, 4, 0}, 1.0f},    {false, {0, 4, 3}, 0.75f},
        {false, {0, 0, 3}, 0.5625f}, {false, {7, 0, 7}, 0.421875f},
    };
    for (const Case& c : cases) {
        DenseLevelShape coarse = make_shape({4, 4, 4}, c.closed), fine = make_shape({8, 8, 8}, c.closed);
        fine.active[at(fine.dims, 5, 5, 5)] = 0;
        std::vector<float> X(64, 1.0f), x(512, 2.0f);
        prolongate_dense_level(coarse, X, fine, x);
        EXPECT_FLOAT_EQ(x[at(fine.dims, c.cell.x, c.cell.y, c.cell.z)], 2.0f + c.expected)
            << c.closed << " " << c.cell.x << "," << c.cell.y << "," << c.cell.z;
        EXPECT_EQ(x[at(fine.dims, 5, 5, 5)], 0.0f);
    }
}

TEST(DenseMultigrid, ProlongationInterpolatesALinearRamp) {
    // Away from the boundaries the blend reproduces a linear function of the coarse
    // cell centres exactly: fine cell i sits at coarse position (i + 0.5) / 2 - 0.5.
    DenseLevelShape coarse = make_shape({4, 4, 4}, true), fine = make_shape({8, 8, 8}, true);
    std::vector<float> X(64), x(512, 0.0f);
    for (int K = 0; K < 4; ++K)
        for (int J = 0; J < 4; ++J)
            for (int I = 0; I < 4; ++I) X[at(coarse.dims, I, J, K)] = float(I) + 2.0f * J + 4.0f * K;
    prolongate_dense_level(coarse, X, fine, x);
    for (int k = 1; k < 6; ++k)
        for (int j = 1; j < 7; ++j)
            for (int i = 1; i < 7; ++i) {
                const float q[3] = {(i + 0.5f) / 2 - 0.5f, (j + 0.5f) / 2 - 0.5f, (k + 0.5f) / 2 - 0.5f};
                EXPECT_FLOAT_EQ(x[at(fine.dims, i, j, k)], q[0] + 2.0f * q[1] + 4.0f * q[2]);
            }
}

TEST(DenseMultigrid, PrecomputedTapsGiveTheSameBitsAsTheCoarseSample) {
    for (bool closed : {true, false}) {
        const glm::uvec3 dims(5, 4, 3);
        std::vector<float> X(dense_cell_count(dims));
        for (size_t c = 0; c < X.size(); ++c) X[c] = std::sin(float(c) * 1.7f) * 3.0f;
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 10; ++i) {
                    const glm::vec3 q((i + 0.5f) / 2.0f - 0.5f, (j + 0.5f) / 2.0f - 0.5f, (k + 0.5f) / 2.0f - 0.5f);
                    const float expected = sample_coarse_level(X, dims, closed, q);
                    const float got = blend_coarse_taps(X.data(), dims, prolongation_taps(i, dims.x, closed, closed),
                                                        prolongation_taps(j, dims.y, closed, closed),
                                                        prolongation_taps(k, dims.z, true, false));
                    EXPECT_EQ(got, expected) << closed << " " << i << "," << j << "," << k;
                }
    }
}

}  // namespace
}  // namespace qh::sim
