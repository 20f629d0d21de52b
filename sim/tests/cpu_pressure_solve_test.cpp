#include "sim/pyro/cpu_pressure_solve.h"

#include "core/job_system.h"
#include "sim/tests/contended_team.h"
#include "sim/simd_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace qh::sim {
namespace {

// An atlas of dims^3 bricks over a box of edge dims / 4 (h = 1/32), with the bricks
// that `keep` selects allocated and a deterministic, strongly divergent velocity.
CpuSparseAtlas make_atlas(uint32_t dims, bool closed, const std::function<bool(int, int, int)>& keep) {
    CpuSparseAtlas atlas;
    BrickAtlasConfig config;
    config.dims = glm::uvec3(dims);
    config.max_bricks = dims * dims * dims;
    config.domain_min = glm::vec3(0.0f);
    config.domain_max = glm::vec3(float(dims) / 4.0f);
    config.closed_walls = closed;
    EXPECT_TRUE(atlas.size_for(config));
    for (uint32_t z = 0; z < dims; ++z)
        for (uint32_t y = 0; y < dims; ++y)
            for (uint32_t x = 0; x < dims; ++x)
                if (keep(int(x), int(y), int(z))) atlas.acquire_brick(x, y, z);
    uint32_t state = 12345u;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24) - 0.5f;
    };
    for (uint32_t slot : atlas.active_list) {
        for (uint32_t c = 0; c < 3; ++c) {
            float* v = atlas.channels[c][0].brick(slot);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) v[i] = 2.0f * next();
        }
        float* flame = atlas.flame.brick(slot);
        for (uint32_t i = 0; i < kBrickVoxels; ++i) flame[i] = next() > 0.3f ? 1.0f : 0.0f;
    }
    return atlas;
}

bool everything(int, int, int) { return true; }

// A rising column with a wider head, the shape a plume's bricks take, clear of the
// side walls and the top of an 8^3 grid.
bool plume(int x, int y, int z) {
    const int dx = x - 4, dy = y - 4;
    const int r2 = dx * dx + dy * dy;
    return z < 7 && (z < 4 ? r2 <= 2 : r2 <= 8);
}

// Every brick but the top layer of a 4^3 grid.
bool below_top(int, int, int z) { return z < 3; }

PyroParams params_with(uint32_t vcycles, bool warm_start) {
    PyroParams params;
    params.pressure_vcycles = vcycles;
    params.warm_start_pressure = warm_start;
    return params;
}

GpuCollider sphere_collider(glm::vec3 centre, float radius) {
    GpuCollider c;
    c.shape = 0.0f;
    c.position = centre;
    c.half_extents = glm::vec3(radius);
    return c;
}

bool same_bits(const CpuBrickArray& a, const CpuBrickArray& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(CpuBrick)) == 0;
}

TEST(CpuPressureSolve, NoActiveBricksTouchesNothing) {
    CpuSparseAtlas atlas = make_atlas(4, false, [](int, int, int) { return false; });
    atlas.pressure.brick(3)[7] = 5.0f;
    atlas.mg_x[1][2] = 4.0f;
    CpuBrickArray scratch;
    const PressureSolveNorms norms = solve_pressure_gmg(atlas, scratch, nullptr, params_with(4, false), {}, false);
    EXPECT_EQ(norms.divergence_before, 0.0f);
    EXPECT_EQ(norms.divergence_after, 0.0f);
    EXPECT_EQ(atlas.pressure.brick(3)[7], 5.0f);
    EXPECT_EQ(atlas.mg_x[1][2], 4.0f);
    EXPECT_TRUE(scratch.empty());
}

TEST(CpuPressureSolve, InteriorBricksHaveNoEmptyFaceNeighbourInsideTheGrid) {
    // Bricks of a 4^3 grid: the full bottom layer z = 0 plus the column (1, 1, 1..2).
    CpuSparseAtlas atlas = make_atlas(4, false, [](int x, int y, int z) { return z == 0 || (x == 1 && y == 1 && z <= 2); });
    auto slot_of = [&](int x, int y, int z) {
        return uint32_t(atlas.brick_lookup[brick_cell_index(atlas, uint32_t(x), uint32_t(y), uint32_t(z))]);
    };
    struct Case {
        glm::ivec3 cell;
        bool interior;
    };
    const Case cases[] = {
        {{0, 0, 0}, false},  // the cell above it (0, 0, 1) is inside the grid and empty
        {{1, 1, 0}, true},   // all in-grid neighbours allocated; -z lies outside the grid
        {{1, 1, 1}, false},  // its +x neighbour (2, 1, 1) is empty
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_interior_brick(atlas, slot_of(c.cell.x, c.cell.y, c.cell.z)), c.interior)
            << c.cell.x << "," << c.cell.y << "," << c.cell.z;
    }
    // A fully occupied grid: every brick counts, the corners included.
    CpuSparseAtlas full = make_atlas(4, false, everything);
    for (uint32_t slot : full.active_list) EXPECT_TRUE(is_interior_brick(full, slot));
}

TEST(CpuPressureSolve, DenseLevelsFollowTheBricks) {
    // One lone brick (5, 2, 6) and one full 2 x 2 x 2 block of bricks at (0..1, 0..1, 0..1).
    CpuSparseAtlas atlas = make_atlas(8, true, [](int x, int y, int z) {
        return (x == 5 && y == 2 && z == 6) || (x < 2 && y < 2 && z < 2);
    });
    const auto levels = dense_level_shapes(atlas);
    const glm::uvec3 expected_dims[4] = {glm::uvec3(32), glm::uvec3(16), glm::uvec3(8), glm::uvec3(4)};
    const uint32_t expected_active[4] = {9 * 64, 9 * 8, 9, 1};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(levels[k].dims, expected_dims[k]);
        EXPECT_TRUE(levels[k].closed_walls);
        uint32_t active = 0;
        for (uint8_t a : levels[k].active) active += a;
        EXPECT_EQ(active, expected_active[k]) << "level " << k;
        // Cells of level k span 2^(k + 1) voxels.
        EXPECT_EQ(levels[k].ghost_weight, glm::vec3(dense_ghost_weight(float(2u << k)))) << "level " << k;
    }
    EXPECT_EQ(levels[0].active[20 + 32 * (8 + 32 * 24)], 1);  // first level-0 cell of the lone brick
    EXPECT_EQ(levels[2].active[5 + 8 * (2 + 8 * 6)], 1);
    // The coarsest level keeps the full block and leaves out the cell over the lone
    // brick, whose other seven bricks are empty.
    EXPECT_EQ(levels[3].active[0], 1);
    EXPECT_EQ(levels[3].active[2 + 4 * (1 + 4 * 3)], 0);
}

// A table kept from one solve to the next, prepared on a pool (level 0 marked in
// pieces of layers), holds the same dense levels as a fresh serial preparation,
// also after the bricks moved: no flag of the earlier bricks is left behind.
TEST(CpuPressureSolve, ReusedTablesMarkTheDenseLevelsOfTheCurrentBricks) {
    JobSystem pool(7);
    PressureSolveBricks tables;
    const std::function<bool(int, int, int)> shapes[] = {
        everything, plume, [](int x, int y, int z) { return x > 4 && y < 3 && z % 2 == 1; }};
    for (const auto& keep : shapes) {
        const CpuSparseAtlas atlas = make_atlas(8, true, keep);
        prepare_pressure_solve(atlas, &pool, {}, tables);
        const auto expected = dense_level_shapes(atlas);
        for (uint32_t k = 0; k < kMultigridLevels; ++k) {
            EXPECT_EQ(tables.levels[k].active, expected[k].active) << "level " << k;
            EXPECT_EQ(tables.levels[k].active_cells, expected[k].active_cells) << "level " << k;
        }
    }
}

// Both forms of the level-0 correction give the same bits, and the blend of the
// coarse level at every voxel centre (blend_coarse_taps under the prolongation's
// index rules), for bricks inside the grid and at its walls, floor and top.
TEST(CpuPressureSolve, Level0CorrectionFormsAgreeWithTheBlend) {
    if (!use_simd_kernels(false)) GTEST_SKIP() << "this processor does not run the AVX2 kernels";
    for (bool closed : {false, true}) {
        CpuSparseAtlas atlas = make_atlas(4, closed, [](int, int, int) { return false; });
        std::vector<float>& x0 = atlas.mg_x[0];
        for (size_t c = 0; c < x0.size(); ++c) x0[c] = std::sin(float(c) * 0.37f) * 3.0f;
        const glm::uvec3 d = atlas.mg_dims[0];
        const glm::ivec3 cells[] = {{0, 0, 0}, {3, 3, 3}, {1, 2, 1}, {0, 2, 3}, {3, 0, 1}, {2, 3, 0}};
        for (const glm::ivec3& cell : cells) {
            float scalar[1000], simd[1000];
            level0_halo_correction(atlas, cell, false, scalar);
            level0_halo_correction(atlas, cell, true, simd);
            ASSERT_EQ(std::memcmp(scalar, simd, sizeof(simd)), 0) << cell.x << "," << cell.y << "," << cell.z;
            for (int32_t z = 0; z < 10; ++z)
                for (int32_t y = 0; y < 10; ++y)
                    for (int32_t x = 0; x < 10; ++x) {
                        const glm::ivec3 v = cell * 8 + glm::ivec3(x, y, z) - 1;
                        const float expected = blend_coarse_taps(x0.data(), d, prolongation_taps(v.x, d.x, closed, closed),
                                                                 prolongation_taps(v.y, d.y, closed, closed),
                                                                 prolongation_taps(v.z, d.z, true, false));
                        ASSERT_EQ(scalar[x + 10 * y + 100 * z], expected) << x << "," << y << "," << z;
                    }
        }
    }
}

TEST(CpuPressureSolve, SolveHalosEqualTheAtlasHalos) {
    // The shortcut for bricks without solids must give exactly what the atlas's own
    // gather gives, for bricks next to the floor, the walls, a collider and empty cells.
    for (bool closed : {false, true}) {
        CpuSparseAtlas atlas = make_atlas(8, closed, plume);
        atlas.acquire_brick(7, 7, 7);  // a corner brick, alone
        const std::vector<GpuCollider> colliders = {sphere_collider(glm::vec3(1.0f, 1.0f, 1.3f), 0.1f)};
        const PressureSolveBricks bricks = prepare_pressure_solve(atlas, nullptr, colliders);
        uint32_t fast = 0;
        for (uint64_t k = 0; k < atlas.active_list.size(); ++k) {
            float expected[3][1000], got[3][1000];
            int32_t expected_solid[1000], got_solid[1000];
            std::fill_n(&got[0][0], 3000, -1.0f);
            gather_brick_halo(atlas, atlas.active_list[k], colliders, closed, &atlas.channels[0][0], expected[0],
                              &atlas.channels[1][0], expected[1], expected_solid, &atlas.channels[2][0], expected[2]);
            gather_solve_halo(atlas, bricks, k, colliders, &atlas.channels[0][0], got[0], &atlas.channels[1][0], got[1],
                              got_solid, &atlas.channels[2][0], got[2]);
            ASSERT_EQ(std::memcmp(expected, got, sizeof(got)), 0) << "entry " << k;
            ASSERT_EQ(std::memcmp(expected_solid, got_solid, sizeof(got_solid)), 0) << "entry " << k;
            fast += bricks.has_solid[k] ? 0 : 1;
        }
        EXPECT_GT(fast, 20u);
        EXPECT_LT(fast, atlas.active_list.size());
    }
}

TEST(CpuPressureSolve, DivergenceFallsWithEveryAddedVCycle) {
    struct Case {
        const char* name;
        uint32_t dims;
        bool closed;
        bool (*keep)(int, int, int);
        bool collider;
    };
    const Case cases[] = {
        {"block closed", 4, true, below_top, false},
        {"block closed with collider", 4, true, below_top, true},
        {"plume open", 8, false, plume, false},
        {"plume closed", 8, true, plume, false},
    };
    for (const Case& c : cases) {
        const CpuSparseAtlas start = make_atlas(c.dims, c.closed, c.keep);
        std::vector<GpuCollider> colliders;
        if (c.collider) colliders.push_back(sphere_collider(glm::vec3(0.5f, 0.5f, 0.4f), 0.2f));
        float before = 0.0f, previous = 0.0f;
        for (uint32_t vcycles = 1; vcycles <= 6; ++vcycles) {
            CpuSparseAtlas atlas = start;
            CpuBrickArray scratch;
            const PressureSolveNorms norms =
                solve_pressure_gmg(atlas, scratch, nullptr, params_with(vcycles, false), colliders, false);
            if (vcycles == 1) {
                before = norms.divergence_before;
                EXPECT_GT(before, 10.0f) << c.name;
            } else {
                EXPECT_EQ(norms.divergence_before, before) << c.name;
                EXPECT_LT(norms.divergence_after, 0.8f * previous) << c.name << " V-cycles " << vcycles;
            }
            previous = norms.divergence_after;
        }
        EXPECT_LT(previous, 0.05f * before) << c.name;
    }
}

TEST(CpuPressureSolve, ManyVCyclesKeepConvergingInAClosedPartlyFilledBox) {
    // Closed walls and an empty top layer: the kind of domain in which a coarse level
    // reaching over empty bricks made every V-cycle worse than the one before.
    CpuSparseAtlas atlas = make_atlas(4, true, below_top);
    CpuBrickArray scratch;
    const PressureSolveNorms norms = solve_pressure_gmg(atlas, scratch, nullptr, params_with(30, false), {}, false);
    EXPECT_LT(norms.divergence_after, 1e-3f * norms.divergence_before);
}

TEST(CpuPressureSolve, ZeroVCyclesRunsOne) {
    CpuSparseAtlas a = make_atlas(4, false, everything), b = a;
    CpuBrickArray sa, sb;
    const PressureSolveNorms na = solve_pressure_gmg(a, sa, nullptr, params_with(0, false), {}, false);
    const PressureSolveNorms nb = solve_pressure_gmg(b, sb, nullptr, params_with(1, false), {}, false);
    EXPECT_TRUE(same_bits(a.pressure, b.pressure));
    EXPECT_EQ(na.divergence_after, nb.divergence_after);
}

// Leaving out the measurement of the remaining divergence changes nothing the solve
// writes; only the norm it reports is 0.
TEST(CpuPressureSolve, RemainingDivergenceIsMeasuredOnlyWhenAsked) {
    CpuSparseAtlas a = make_atlas(4, false, everything), b = a;
    CpuBrickArray sa, sb;
    PressureSolveBricks ta, tb;
    const PressureSolveNorms measured = solve_pressure_gmg(a, sa, ta, nullptr, params_with(2, false), {}, false);
    const PressureSolveNorms unmeasured =
        solve_pressure_gmg(b, sb, tb, nullptr, params_with(2, false), {}, false, nullptr, false);
    EXPECT_GT(measured.divergence_after, 0.0f);
    EXPECT_EQ(unmeasured.divergence_after, 0.0f);
    EXPECT_EQ(unmeasured.divergence_before, measured.divergence_before);
    EXPECT_TRUE(same_bits(a.pressure, b.pressure));
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_TRUE(same_bits(a.channels[c][a.velocity_ping], b.channels[c][b.velocity_ping])) << "velocity " << c;
    }
}

TEST(CpuPressureSolve, SameBitsForAnyNumberOfWorkers) {
    // Dims 8 puts 32 layers in dense level 0, so it is smoothed in parallel as well.
    // The plume's level 0 is small enough that a contended team makes every dense
    // level on one member; the full box's is cut into pieces there too.
    const std::vector<GpuCollider> colliders = {sphere_collider(glm::vec3(1.1f, 1.1f, 0.6f), 0.15f)};
    for (bool (*keep)(int, int, int) : {plume, everything}) {
        const CpuSparseAtlas start = make_atlas(8, true, keep);
        JobSystem one(1), seven(7), contended(7);
        JobSystem* pools[] = {nullptr, &one, &seven, &contended};
        std::vector<CpuSparseAtlas> results;
        std::vector<PressureSolveNorms> norms;
        for (JobSystem* pool : pools) {
            for (bool force_scalar : {false, true}) {
                if (pool == &contended) make_next_team_contended(contended);
                const uint64_t told = contended.team_stats().contended_runs;
                CpuSparseAtlas atlas = start;
                CpuBrickArray scratch;
                norms.push_back(solve_pressure_gmg(atlas, scratch, pool, params_with(3, false), colliders, force_scalar));
                results.push_back(std::move(atlas));
                // The solve is one team run, told that its cores are shared.
                if (pool == &contended) EXPECT_EQ(contended.team_stats().contended_runs, told + 1);
            }
        }
        // Same kernels (index parity), different pools.
        for (size_t r = 2; r < results.size(); ++r) {
            const CpuSparseAtlas& ref = results[r % 2];
            EXPECT_TRUE(same_bits(results[r].pressure, ref.pressure)) << r;
            EXPECT_TRUE(same_bits(results[r].divergence, ref.divergence)) << r;
            for (uint32_t c = 0; c < 3; ++c) EXPECT_TRUE(same_bits(results[r].channels[c][0], ref.channels[c][0])) << r;
            EXPECT_EQ(norms[r].divergence_before, norms[r % 2].divergence_before);
            EXPECT_EQ(norms[r].divergence_after, norms[r % 2].divergence_after);
        }
    }
}

TEST(CpuPressureSolve, WarmStartContinuesFromThePreviousPressure) {
    const CpuSparseAtlas start = make_atlas(4, true, below_top);
    for (bool warm : {false, true}) {
        CpuSparseAtlas atlas = start;
        CpuBrickArray scratch;
        const PressureSolveNorms first = solve_pressure_gmg(atlas, scratch, nullptr, params_with(2, warm), {}, false);
        const CpuBrickArray first_pressure = atlas.pressure;
        // The same velocity again, as if the substep were repeated.
        for (uint32_t c = 0; c < 3; ++c) atlas.channels[c][0] = start.channels[c][0];
        const PressureSolveNorms second = solve_pressure_gmg(atlas, scratch, nullptr, params_with(2, warm), {}, false);
        if (warm) {
            EXPECT_LT(second.divergence_after, 0.5f * first.divergence_after);
        } else {
            EXPECT_TRUE(same_bits(atlas.pressure, first_pressure));
            EXPECT_EQ(second.divergence_after, first.divergence_after);
        }
    }
}

TEST(CpuPressureSolve, ProjectionLeavesSolidFacesClosed) {
    CpuSparseAtlas atlas = make_atlas(4, true, everything);
    const std::vector<GpuCollider> colliders = {sphere_collider(glm::vec3(0.5f, 0.5f, 0.5f), 0.2f)};
    CpuBrickArray scratch;
    solve_pressure_gmg(atlas, scratch, nullptr, params_with(2, false), colliders, false);
    int checked = 0;
    for (uint32_t slot : atlas.active_list) {
        const glm::ivec4 cell = atlas.brick_info[slot];
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const glm::ivec3 v = glm::ivec3(cell.x, cell.y, cell.z) * 8 + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6);
            if (v.x == 0 || is_solid_voxel(atlas, v - glm::ivec3(1, 0, 0), colliders) ||
                is_solid_voxel(atlas, v, colliders)) {
                EXPECT_EQ(atlas.channels[0][0].brick(slot)[i], 0.0f);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace qh::sim

namespace qh::sim {
namespace {

// A uniform flow along one axis through a slab of bricks that is open at both ends
// is already free of divergence: the projection must leave it as it is, and the
// flow leaving through the upper faces (beyond the box along x and y, into cells
// without bricks along z) must equal the flow coming in.
TEST(CpuPressureSolve, UniformFlowPassesThroughOpenFacesUnchanged) {
    for (uint32_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        // Along z the bricks start one cell above the floor, so the lower faces are
        // open too; along x and y they span the grid with open walls.
        CpuSparseAtlas atlas = make_atlas(4, false, [axis](int x, int y, int z) {
            const int along = axis == 0 ? x : (axis == 1 ? y : z);
            const int other = axis == 2 ? x : z;
            return other >= 1 && other <= 2 && (axis != 2 || along >= 1) && (axis == 2 || y <= 3) && along <= 3;
        });
        for (uint32_t slot : atlas.active_list) {
            for (uint32_t c = 0; c < 3; ++c) std::fill_n(atlas.channels[c][0].brick(slot), kBrickVoxels, c == axis ? 1.5f : 0.0f);
            std::fill_n(atlas.flame.brick(slot), kBrickVoxels, 0.0f);
        }
        CpuBrickArray scratch;
        const PressureSolveNorms norms = solve_pressure_gmg(atlas, scratch, nullptr, params_with(4, false), {}, false);
        EXPECT_LT(norms.divergence_before, 1e-4f);
        EXPECT_LT(norms.divergence_after, 1e-3f);
        float worst = 0.0f;
        uint32_t open_faces = 0;
        for (uint32_t slot : atlas.active_list) {
            for (uint32_t c = 0; c < 3; ++c) {
                const float* v = atlas.channels[c][0].brick(slot);
                for (uint32_t i = 0; i < kBrickVoxels; ++i) worst = std::max(worst, std::fabs(v[i] - (c == axis ? 1.5f : 0.0f)));
            }
            const glm::ivec4 cell = atlas.brick_info[slot];
            glm::ivec3 above(cell.x, cell.y, cell.z);
            above[int(axis)] += 1;
            const bool beyond_grid = above[int(axis)] >= 4;
            if (!beyond_grid && atlas.brick_lookup[brick_cell_index(atlas, uint32_t(above.x), uint32_t(above.y),
                                                                    uint32_t(above.z))] >= 0)
                continue;
            for (uint32_t f = 0; f < 64; ++f) {
                worst = std::max(worst, std::fabs(atlas.open_faces(slot)[open_face_index(axis, f & 7, f >> 3)] - 1.5f));
                ++open_faces;
            }
        }
        EXPECT_GT(open_faces, 0u);
        EXPECT_LT(worst, 1e-3f);
    }
}


// The factor by which one V-cycle multiplies the error it shrinks least (with the
// divergence at 0 the pressure is the error): the Rayleigh quotient of the last of
// `iterations` power iterations from a uniform pressure.
double slowest_error_factor(CpuSparseAtlas& atlas, uint32_t iterations) {
    const PressureSolveBricks bricks = prepare_pressure_solve(atlas, nullptr, {});
    CpuBrickArray scratch;
    scratch.resize(atlas.pressure.size());
    for (uint32_t slot : atlas.active_list) {
        atlas.divergence.zero_brick(slot);
        std::fill_n(atlas.pressure.brick(slot), kBrickVoxels, 1.0f);
    }
    double factor = 0.0;
    std::vector<float> before;
    for (uint32_t it = 0; it < iterations; ++it) {
        before.clear();
        for (uint32_t slot : atlas.active_list)
            before.insert(before.end(), atlas.pressure.brick(slot), atlas.pressure.brick(slot) + kBrickVoxels);
        pressure_vcycle(atlas, bricks, scratch, nullptr, {}, false);
        double pq = 0.0, pp = 0.0, qq = 0.0;
        size_t k = 0;
        for (uint32_t slot : atlas.active_list) {
            for (uint32_t i = 0; i < kBrickVoxels; ++i, ++k) {
                const double p = before[k], q = atlas.pressure.brick(slot)[i];
                pq += p * q;
                pp += p * p;
                qq += q * q;
            }
        }
        factor = pq / pp;
        const float scale = float(std::sqrt(double(before.size()) / qq));
        for (uint32_t slot : atlas.active_list)
            for (uint32_t i = 0; i < kBrickVoxels; ++i) atlas.pressure.brick(slot)[i] *= scale;
    }
    return factor;
}

// A warm-started solve starts from the last substep's pressure, so what one V-cycle
// leaves of an error comes back in the next substep. With one V-cycle per substep an
// error that a V-cycle multiplies by e < -1/3 grows from substep to substep (pressure
// and remaining divergence together by e - sqrt(e^2 - e)), and the velocity with it.
// With the coarse levels' zero pressure one coarse cell beyond the bricks, the
// smoothest error came back as -0.5 (open walls) to -0.9 (closed walls, open top) of
// itself and the default fire blew up within 40 steps of one V-cycle.
TEST(CpuPressureSolve, OneVCycleShrinksEveryErrorWithoutOvershoot) {
    struct Case {
        const char* name;
        uint32_t dims;
        bool closed;
        bool (*keep)(int, int, int);
    };
    const Case cases[] = {
        {"block open", 4, false, below_top},          {"block closed", 4, true, below_top},
        {"everything open", 4, false, everything},    {"everything closed", 4, true, everything},
        {"plume open", 8, false, plume},
    };
    for (const Case& c : cases) {
        CpuSparseAtlas atlas = make_atlas(c.dims, c.closed, c.keep);
        const double factor = slowest_error_factor(atlas, 20);
        std::printf("%-18s slowest error factor of one V-cycle %+.4f\n", c.name, factor);
        EXPECT_GT(factor, -1.0 / 3.0) << c.name;
        EXPECT_LT(std::fabs(factor), 0.5) << c.name;
    }
}

}  // namespace
}  // namespace qh::sim
