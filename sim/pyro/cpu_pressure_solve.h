#pragma once
// Pressure projection of the CPU pyro solver: a geometric multigrid whose finest
// level is the sparse voxel level of the active bricks and whose four coarser
// levels are the atlas's dense grids (see dense_multigrid.h).
//
// One solve:
//   1. the open faces (see CpuSparseAtlas::open_flow) take the flow of the face
//      inside; the divergence of the current velocity, with the combustion
//      expansion as a source of params.expansion per second, goes into
//      `divergence`, brick by brick from halo copies;
//   2. the L2 norm of that divergence over the interior bricks;
//   3. pressure zeroed unless warm start is on;
//   4. V-cycles: sparse block smoothing, residual restriction to dense level 0,
//      down to level 3 and back up with red-black Gauss-Seidel on every level,
//      prolongation into the bricks, sparse smoothing again;
//   5. projection of the velocity and the open faces by the pressure gradient;
//   6. the L2 norm of the remaining divergence over the interior bricks.
//
// Every per-brick pass writes only its own bricks and reads neighbours through halo
// copies taken while nothing writes the source array; the sparse smoothing relaxes
// each brick against its neighbours' values from before the sweep. So the pressure
// and velocity are the same bits whatever the number of workers, and the norms are
// summed in a fixed order so that they are too.

#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/grid/dense_multigrid.h"
#include "sim/solver_records.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qh {
class JobSystem;
}

namespace qh::sim {

struct PressureSolveNorms {
    float divergence_before = 0.0f;
    float divergence_after = 0.0f;
};

// Wall-clock milliseconds of the parts of one solve, added to by each call.
struct PressureSolveTimes {
    double setup = 0.0;       // brick table, dense level shapes, open faces
    double divergence = 0.0;  // divergence and its norm
    double vcycles = 0.0;
    double projection = 0.0;  // projection and the remaining divergence
};

// The whole projection of one substep on the current velocity copies
// (velocity_ping). `smooth_scratch` is the solver's staging store for the sparse
// smoothing, sized here to as many bricks as `pressure` has. With no active bricks
// both norms are 0 and nothing is touched. A null pool runs every pass on the
// calling thread. With `times`, the parts' wall-clock times are added to it.
PressureSolveNorms solve_pressure_gmg(CpuSparseAtlas& atlas, CpuBrickArray& smooth_scratch, JobSystem* jobs,
                                      const PyroParams& params, const std::vector<GpuCollider>& colliders,
                                      bool force_scalar, PressureSolveTimes* times = nullptr);

struct PressureSolveBricks;
// The same with the per-solve tables kept by the caller, so that repeated solves
// reuse their memory instead of allocating it each time (same results). Without
// `measure_after` step 6 is left out and divergence_after is 0: it only reports,
// and a caller that keeps the norms of the last of several solves saves a pass over
// every brick in the others. A caller that has made order_by_layer of the current
// active list passes it as `layer_order`, which the tables then copy instead of
// sorting the list again.
PressureSolveNorms solve_pressure_gmg(CpuSparseAtlas& atlas, CpuBrickArray& smooth_scratch, PressureSolveBricks& tables,
                                      JobSystem* jobs, const PyroParams& params,
                                      const std::vector<GpuCollider>& colliders, bool force_scalar,
                                      PressureSolveTimes* times = nullptr, bool measure_after = true,
                                      const std::vector<uint32_t>* layer_order = nullptr);

// ---- Pieces of the solve, for the benchmark and the tests ----------------------------

// Pieces dense level 0's shape is made in, at most (one per thread).
inline constexpr uint32_t kLevel0Pieces = 16;

// What the per-brick passes of one solve need to know about the active bricks,
// gathered once per solve (bricks only come and go between substeps). Entry k
// belongs to active_list[k].
struct PressureSolveBricks {
    std::vector<std::array<int32_t, 27>> neighbours;  // slots of the 27 cells around the brick, -1 for none
    std::vector<uint8_t> has_solid;  // the brick's halo holds a solid voxel (floor, wall or collider)
    std::vector<uint8_t> interior;   // counts in the divergence norms
    std::array<DenseLevelShape, kMultigridLevels> levels;
    // Per entry kHaloVoxels solid flags of the brick's halo, as gather_brick_halo
    // gives them.
    LargeVector<int32_t> solid_halos;
    std::vector<double> brick_sums;  // the solve's per-entry sums for the remaining divergence
    // The entries by brick layer (z), then y, then x (order_by_layer): the order every
    // brick pass of the solve deals them out in, as the solver's other passes do, so
    // that each thread keeps its bricks from pass to pass and they lie in about the
    // layers of dense level 0 it smooths. A thread working alone keeps the list order.
    std::vector<uint32_t> layer_order;
    // Dense level 0's runs, made in pieces of z layers on several threads.
    std::array<std::vector<DenseRun>, kLevel0Pieces> level0_runs;
};

// Capacity for `entries` active bricks in every per-entry table (the atlas's slot
// count), so that preparing the tables as the bricks grow never reallocates them.
void reserve_pressure_solve(PressureSolveBricks& bricks, size_t entries);

PressureSolveBricks prepare_pressure_solve(const CpuSparseAtlas& atlas, JobSystem* jobs,
                                           const std::vector<GpuCollider>& colliders);
// The same into an existing table, reusing its memory.
void prepare_pressure_solve(const CpuSparseAtlas& atlas, JobSystem* jobs, const std::vector<GpuCollider>& colliders,
                            PressureSolveBricks& bricks);

// An active brick none of whose six face-neighbour cells lies inside the grid without
// a slot; only these count in the divergence norms.
bool is_interior_brick(const CpuSparseAtlas& atlas, uint32_t slot);

// Sizes, occupancy and ghost weights of the four dense levels for the current
// bricks: a cell of levels 0 to 2 takes part when the brick under it is allocated, a
// cell of the coarsest level when all the bricks under it are.
// The shapes come prepared (prepare_dense_level).
std::array<DenseLevelShape, kMultigridLevels> dense_level_shapes(const CpuSparseAtlas& atlas);
void dense_level_shapes(const CpuSparseAtlas& atlas, std::array<DenseLevelShape, kMultigridLevels>& levels);

// gather_brick_halo for active entry k, with the same result for the colliders the
// table was prepared with: the halo is copied row by row from the neighbours and the
// solid voxels, kept from the preparation, are zeroed without testing each voxel
// again.
void gather_solve_halo(const CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, uint64_t k,
                       const std::vector<GpuCollider>& colliders, const CpuBrickArray* src0, float* out0,
                       const CpuBrickArray* src1, float* out1, int32_t* solid_out, const CpuBrickArray* src2 = nullptr,
                       float* out2 = nullptr);

// The correction dense level 0 gives the pressure halo of the brick at brick cell
// `cell` (halo index order): at every halo voxel the prolongation's blend of the
// level's x, what a V-cycle adds to the halo before the last smoothing. With `simd`
// (and a processor that has it) the AVX2 form, which gives the same bits.
void level0_halo_correction(const CpuSparseAtlas& atlas, const glm::ivec3& cell, bool simd, float* correction);

// Step 1 without the open faces: `divergence` of every active brick from the
// current velocity. The kernels work with unit spacing, so `expansion` here is the
// source per second times voxel_size.
void compute_brick_divergence(CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, JobSystem* jobs,
                              float expansion, const std::vector<GpuCollider>& colliders, bool force_scalar);

// One V-cycle on `pressure` against `divergence`; smooth_scratch must hold as many
// bricks as `pressure`. The dense levels' x must hold 0 at every cell that takes no
// part in `bricks.levels` (a new atlas does; solve_pressure_gmg clears them before
// its first V-cycle), and the V-cycle keeps it so.
void pressure_vcycle(CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, CpuBrickArray& smooth_scratch,
                     JobSystem* jobs, const std::vector<GpuCollider>& colliders, bool force_scalar);

// Step 5: velocity and open faces -= gradient of `pressure`, faces at solids set to 0.
void project_brick_velocity(CpuSparseAtlas& atlas, const PressureSolveBricks& bricks, JobSystem* jobs,
                            const std::vector<GpuCollider>& colliders, bool force_scalar);

}  // namespace qh::sim
