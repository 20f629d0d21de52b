#pragma once
// Push-constant blocks of the gas pressure multigrid, and where its per-voxel data
// lives. GLSL twin: shaders/include/gmg_push.glsl (offsets checked against the
// compiled shaders by the block layout test).
//
// Per-voxel data of a pressure solve, one f32 per voxel in the channels' Morton
// order: brick_scratch[0] pressure (kept across steps for warm starts, zeroed for
// new slots), brick_scratch[1] the right-hand side (divergence), brick_scratch[2]
// the flow through the brick's open upper faces (words slot * 512 +
// open_face_index(axis, i, j), the CPU atlas's indexing; zeroed for new slots).
// Velocity channels hold face velocities in world units per second: x at voxel i is
// the flow between voxels i - 1 and i (likewise y, z), in gas and liquid atlases.
// Open faces and how the solve treats them: shaders/include/pressure_grid.glsl.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

inline constexpr uint32_t kPressureScratch = 0;
inline constexpr uint32_t kDivergenceScratch = 1;
inline constexpr uint32_t kOpenFaceScratch = 2;

struct GmgDivergencePush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t scalar_ping = 0;
    uint32_t collider_count = 0;
    uint32_t cold_start = 0;       // 1: zero the pressure
    float expansion = 0.0f;        // source per second times the voxel size
    uint32_t keep_open_faces = 0;  // 0: extrapolate the open faces first; 1: keep them
};

struct GmgSmoothSparsePush {
    uint64_t atlas = 0;
    uint32_t collider_count = 0;
    uint32_t voxels_per_invocation = 4;  // 256 voxels of one colour over 64 invocations
    uint32_t colour = 0;
    uint32_t pad = 0;
};

// Restriction from and prolongation into the bricks.
struct GmgSparseLevelPush {
    uint64_t atlas = 0;
    uint32_t collider_count = 0;
    uint32_t level0_edge = 0;
};

struct GmgSmoothDensePush {
    uint64_t atlas = 0;
    uint64_t x = 0;
    uint64_t b = 0;
    uint32_t edge = 0;
    uint32_t colour = 0;
};

struct GmgRestrictDensePush {
    uint64_t atlas = 0;
    uint64_t fine_x = 0;
    uint64_t fine_b = 0;
    uint64_t coarse_x = 0;
    uint64_t coarse_b = 0;
    uint32_t fine_edge = 0;
    uint32_t coarse_edge = 0;
};

struct GmgProlongateDensePush {
    uint64_t atlas = 0;
    uint64_t fine_x = 0;
    uint64_t coarse_x = 0;
    uint32_t fine_edge = 0;
    uint32_t coarse_edge = 0;
};

// The dense levels from first_level to the coarsest in one workgroup (gas and
// liquid): each level's x, b (and the liquid's w) at the atlas header's mg_*_addr,
// sweeps[k] red-black sweeps on level k on the way down and again on the way up,
// sweeps[3] those of the coarsest level's solve.
struct GmgSmallLevelsPush {
    uint64_t atlas = 0;
    uint32_t first_level = 0;
    uint32_t zero = 0;
    uint32_t edges[4] = {};
    uint32_t sweeps[4] = {};
};

struct GmgProjectPush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;
    uint32_t collider_count = 0;
};

static_assert(sizeof(GmgDivergencePush) == 32);
static_assert(offsetof(GmgDivergencePush, velocity_ping) == 8);
static_assert(offsetof(GmgDivergencePush, scalar_ping) == 12);
static_assert(offsetof(GmgDivergencePush, collider_count) == 16);
static_assert(offsetof(GmgDivergencePush, cold_start) == 20);
static_assert(offsetof(GmgDivergencePush, expansion) == 24);
static_assert(sizeof(GmgSmoothSparsePush) == 24);
static_assert(offsetof(GmgSmoothSparsePush, collider_count) == 8);
static_assert(offsetof(GmgSmoothSparsePush, voxels_per_invocation) == 12);
static_assert(offsetof(GmgSmoothSparsePush, colour) == 16);
static_assert(sizeof(GmgSparseLevelPush) == 16);
static_assert(offsetof(GmgSparseLevelPush, level0_edge) == 12);
static_assert(sizeof(GmgSmoothDensePush) == 32);
static_assert(offsetof(GmgSmoothDensePush, edge) == 24);
static_assert(offsetof(GmgSmoothDensePush, colour) == 28);
static_assert(sizeof(GmgRestrictDensePush) == 48);
static_assert(offsetof(GmgRestrictDensePush, coarse_b) == 32);
static_assert(offsetof(GmgRestrictDensePush, fine_edge) == 40);
static_assert(offsetof(GmgRestrictDensePush, coarse_edge) == 44);
static_assert(sizeof(GmgProlongateDensePush) == 32);
static_assert(offsetof(GmgProlongateDensePush, coarse_x) == 16);
static_assert(offsetof(GmgProlongateDensePush, fine_edge) == 24);
static_assert(sizeof(GmgSmallLevelsPush) == 48);
static_assert(offsetof(GmgSmallLevelsPush, first_level) == 8);
static_assert(offsetof(GmgSmallLevelsPush, edges) == 16);
static_assert(offsetof(GmgSmallLevelsPush, sweeps) == 32);
static_assert(sizeof(GmgProjectPush) == 16);
static_assert(offsetof(GmgProjectPush, velocity_ping) == 8);
static_assert(offsetof(GmgProjectPush, collider_count) == 12);

}  // namespace qh::sim
