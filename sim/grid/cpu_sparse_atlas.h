#pragma once
// A sparse simulation domain in host memory: the brick grid and slot pool of the GPU
// atlas, with 32-bit float voxels, linear voxel order inside a brick (x + 8y + 64z)
// and one array per quantity. It carries all field state of the CPU pyro solver
// (which derives from it) and moves volumes between the solvers, the volume cache
// and the offline renderer, which read and write its members directly.
//
// Contents
//   CpuBrick, CpuBrickArray     one brick of 512 floats; 64-byte aligned brick arrays
//   CpuChannel                  indices of the ten double-buffered channels
//   open faces                  the outgoing flow through a brick's upper faces
//   CpuSparseAtlas              the tables, brick arrays, dense levels and pings
//   sampling and solid test     sample_voxel, sample_trilinear4, is_solid_voxel
//   gather_brick_halo           a brick plus its one-voxel border as 10^3 blocks
//   gather_velocity_halo        the same for the three velocity components, open faces filled
//   level_cell_active           which dense multigrid cells lie over bricks
//
// Invariants of an atlas that a solver steps:
//   - brick_lookup[cell] = s >= 0 exactly when slot s serves that cell; then
//     brick_info[s] holds the cell and active_list holds s exactly once;
//   - every slot is in active_list or in free_list, never both;
//   - a cell without a slot reads 0 in every channel; a slot's bricks are zeroed
//     when it is handed out, not when it is given back;
//   - idle_steps[s] is 0 for a slot that was just handed out.
// The sampling operations only read and may run on many threads at once as long as
// nobody writes the arrays they read.

#include "core/large_pages.h"
#include "sim/grid/brick_grid.h"
#include "sim/solver_records.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qh::sim {

// One brick of one channel: 512 floats, voxel (x, y, z) at x + 8y + 64z. The
// alignment puts every brick on a cache line and lets the SIMD kernels load rows.
struct alignas(64) CpuBrick {
    float values[kBrickVoxels];
    float& operator[](size_t i) { return values[i]; }
    const float& operator[](size_t i) const { return values[i]; }
};
static_assert(sizeof(CpuBrick) == 2048);

// A growable contiguous array of bricks, one per slot: slot s's voxels are floats
// s * 512 .. s * 512 + 511 of data(). Copies are deep. New bricks are zero.
class CpuBrickArray {
public:
    size_t size() const { return bricks_.size(); }
    bool empty() const { return bricks_.empty(); }
    void resize(size_t bricks) { bricks_.resize(bricks); }  // value-initialised: zero
    void clear() { bricks_.clear(); }
    void zero_all();
    void zero_brick(uint32_t slot);

    CpuBrick& operator[](size_t slot) { return bricks_[slot]; }
    const CpuBrick& operator[](size_t slot) const { return bricks_[slot]; }
    float* brick(uint32_t slot) { return bricks_[slot].values; }
    const float* brick(uint32_t slot) const { return bricks_[slot].values; }
    float* data() { return bricks_.empty() ? nullptr : bricks_.front().values; }
    const float* data() const { return bricks_.empty() ? nullptr : bricks_.front().values; }

private:
    // Tens of megabytes for a full atlas, read brick by brick in every pass.
    LargeVector<CpuBrick> bricks_;
};

// Index of a double-buffered channel: channels[c][copy].
enum class CpuChannel : uint32_t {
    velocity_x = 0,
    velocity_y = 1,
    velocity_z = 2,
    density = 3,
    temperature = 4,
    fuel = 5,
    color_r = 6,
    color_g = 7,
    color_b = 8,
    tint_weight = 9,
};
inline constexpr uint32_t kCpuChannelCount = 10;
// The smoke colour the emitters' tints leave, in the order of the GPU's colour record.
inline constexpr CpuChannel kSmokeColourChannels[4] = {CpuChannel::color_r, CpuChannel::color_g,
                                                       CpuChannel::color_b, CpuChannel::tint_weight};
// Ten channels in two copies plus flame, pressure and divergence.
inline constexpr uint32_t kCpuBrickArraysPerSlot = 2 * kCpuChannelCount + 3;

// ---- Open faces ----
// Velocity component a stored at a voxel is the flow through the voxel's lower face
// along a, so the flow through a brick's upper faces lives in the brick above. Where
// that brick does not exist (the cell has no slot, or lies beyond the top or an open
// side of the box) the flow through the face is kept in the brick below, in
// open_flow: 64 faces per axis, so that a face whose far side is open air carries a
// real outgoing flow on every side alike. The pressure solve sets it from the face
// inside before it takes the divergence and moves it with the pressure gradient
// like every other face; faces with a brick above ignore it.
inline constexpr uint32_t kOpenFacesPerSlot = 3 * 64;
// Entry of face (i, j) on the upper side of axis `axis`: i and j are the brick-local
// coordinates of the other two axes in order (y, z for x; x, z for y; x, y for z).
inline constexpr uint32_t open_face_index(uint32_t axis, uint32_t i, uint32_t j) { return 64 * axis + i + 8 * j; }

// 10 x 10 x 10 block of one brick and its one-voxel border: brick voxel (x, y, z)
// sits at halo index (x + 1) + 10 (y + 1) + 100 (z + 1).
inline constexpr uint32_t kHaloSize = 10;
inline constexpr uint32_t kHaloVoxels = 1000;
inline constexpr uint32_t halo_index(uint32_t hx, uint32_t hy, uint32_t hz) {
    return hx + kHaloSize * hy + kHaloSize * kHaloSize * hz;
}

struct CpuSparseAtlas {
    BrickAtlasConfig config;                        // domain_max after the domain-bounds rule
    float voxel_size = 0.03125f;
    float inv_voxel_size = 32.0f;
    std::vector<int32_t> brick_lookup;              // per brick cell: slot or -1
    std::vector<glm::ivec4> brick_info;             // per slot: cell x, y, z and 0
    std::vector<uint32_t> active_list;              // slots in use, in hand-out order
    std::vector<uint32_t> idle_steps;               // per slot: consecutive quiet substeps
    std::vector<uint32_t> free_list;                // stack: the next slot is the back
    std::array<std::array<CpuBrickArray, 2>, kCpuChannelCount> channels;  // [channel][copy]
    CpuBrickArray flame;                            // burn intensity of the last combustion
    CpuBrickArray pressure;                         // last projection's pressure (warm start)
    CpuBrickArray divergence;                       // right-hand side of the pressure solve
    std::vector<float> open_flow;                   // per slot kOpenFacesPerSlot floats (see above)
    std::array<std::vector<float>, kMultigridLevels> mg_x;
    std::array<std::vector<float>, kMultigridLevels> mg_b;
    std::array<glm::uvec3, kMultigridLevels> mg_dims{};
    uint32_t velocity_ping = 0;                     // copy holding the current velocity
    uint32_t scalar_ping = 0;                       // copy holding channels 3..9

    // Sizes every array for a configuration (domain-bounds rule, tables, the 23
    // brick arrays of max_bricks bricks, the four dense levels) and empties the
    // atlas. False, and nothing changes, when a dims component or max_bricks is 0.
    bool size_for(const BrickAtlasConfig& new_config);

    // No bricks, every slot free (slot 0 handed out first), every brick and dense
    // level zero, both pings 0.
    void make_empty();

    // Moves and rescales the box by the domain-bounds rule; bricks, tables and pings
    // are untouched.
    void set_domain_bounds(const glm::vec3& min, const glm::vec3& max);

    // Hands out the next free slot to brick cell (bx, by, bz): lookup, info, idle
    // count and active list are set and the slot's 23 bricks zeroed. Returns the
    // slot, the cell's existing slot when it already has one, or -1 when the pool is
    // empty or the cell lies outside the grid.
    int32_t acquire_brick(uint32_t bx, uint32_t by, uint32_t bz);

    CpuBrickArray& channel(CpuChannel c, uint32_t copy) { return channels[static_cast<uint32_t>(c)][copy & 1u]; }
    const CpuBrickArray& channel(CpuChannel c, uint32_t copy) const {
        return channels[static_cast<uint32_t>(c)][copy & 1u];
    }

    float* open_faces(uint32_t slot) { return open_flow.data() + size_t(slot) * kOpenFacesPerSlot; }
    const float* open_faces(uint32_t slot) const { return open_flow.data() + size_t(slot) * kOpenFacesPerSlot; }

    // Voxels per axis (8 * dims).
    glm::ivec3 resolution() const { return voxel_resolution(config.dims); }

    // Bytes held by the arrays (sizes, not capacities).
    uint64_t memory_bytes() const;
};

uint32_t brick_cell_index(const CpuSparseAtlas& atlas, uint32_t bx, uint32_t by, uint32_t bz);

// The active entries (indices into active_list) in the order of their bricks' cells:
// by layer (z), then y, then x. A pass that deals the entries out in this order,
// as consecutive runs per thread, gives each thread bricks that lie together, and the
// same bricks from one pass to the next, so that a brick's data stays in the cache of
// the core that works on it instead of moving between cores with every pass.
void order_by_layer(const CpuSparseAtlas& atlas, std::vector<uint32_t>& order);

// Point sample of global voxel v, clamped into the grid; 0 in a cell without a brick.
float sample_voxel(const CpuSparseAtlas& atlas, const CpuBrickArray& array, const glm::ivec3& voxel);

// Trilinear sample of four arrays at a voxel-space position (voxel i spans
// [i, i + 1)); corners outside the grid or in cells without a brick read 0.
glm::vec4 sample_trilinear4(const CpuSparseAtlas& atlas, const CpuBrickArray& a0, const CpuBrickArray& a1,
                            const CpuBrickArray& a2, const CpuBrickArray& a3, const glm::vec3& position);

// The eight corners and weights of one trilinear sample, so that several arrays can
// be sampled at the same position for the cost of one lookup. The results equal
// those of sample_trilinear4 bit for bit.
struct TrilinearStencil {
    static constexpr uint32_t kZero = 0xFFFFFFFFu;   // a corner that reads 0
    uint32_t element[8];                              // corner dx + 2 dy + 4 dz
    float s[3], t[3];                                 // weights 1 - t and t per axis
    bool empty = false;                               // every corner reads 0
};
TrilinearStencil make_trilinear_stencil(const CpuSparseAtlas& atlas, const glm::vec3& position);

// Blends the eight corners along x, then y, then z.
inline float sample_stencil(const TrilinearStencil& stencil, const CpuBrickArray& array) {
    if (stencil.empty) return 0.0f;
    const float* data = array.data();
    float v[8];
    for (uint32_t c = 0; c < 8; ++c) {
        v[c] = stencil.element[c] == TrilinearStencil::kZero ? 0.0f : data[stencil.element[c]];
    }
    const float* s = stencil.s;
    const float* t = stencil.t;
    const float y0 = v[0] * s[0] + v[1] * t[0];
    const float y1 = v[2] * s[0] + v[3] * t[0];
    const float y2 = v[4] * s[0] + v[5] * t[0];
    const float y3 = v[6] * s[0] + v[7] * t[0];
    const float z0 = y0 * s[1] + y1 * t[1];
    const float z1 = y2 * s[1] + y3 * t[1];
    return z0 * s[2] + z1 * t[2];
}

// Whether a collider record contains world point p (enabled records only).
bool collider_contains(const GpuCollider& collider, const glm::vec3& p);

// False only when the collider surely holds no point of the box [lo, hi] (disabled,
// or its bounds lie apart); a cheap test that lets callers skip collider tests.
bool collider_may_touch(const GpuCollider& collider, const glm::vec3& lo, const glm::vec3& hi);

// Below the floor: solid; at or above the top: open; outside the side walls: solid
// exactly when the walls are closed; inside: solid when an enabled collider holds
// the voxel's centre.
bool is_solid_voxel(const CpuSparseAtlas& atlas, const glm::ivec3& voxel, const std::vector<GpuCollider>& colliders);

// Copies brick `slot` with its one-voxel border of up to three arrays into 10^3
// float blocks and writes the solid mask (exactly 1 solid, 0 fluid). Any source /
// output pair and solid_out may be null. Solid voxels and voxels in cells without a
// brick write 0. Unlike is_solid_voxel, border voxels outside the box or above the
// top are also tested against the colliders.
void gather_brick_halo(const CpuSparseAtlas& atlas, uint32_t slot, const std::vector<GpuCollider>& colliders,
                       bool closed, const CpuBrickArray* src0, float* out0, const CpuBrickArray* src1, float* out1,
                       int32_t* solid_out, const CpuBrickArray* src2 = nullptr, float* out2 = nullptr);

// Slots of the 27 cells around brick `slot`, index (dx + 1) + 3 (dy + 1) + 9 (dz + 1);
// -1 for a cell without a slot or outside the grid.
void brick_neighbour_slots(const CpuSparseAtlas& atlas, uint32_t slot, int32_t out[27]);

// Fills the upper border of velocity halos (u, v, w as gathered by gather_brick_halo,
// with their solid mask) where the cell beyond has no brick: entry (9, y, z) of u is
// the open flow through that face kept by the brick below it, likewise for v and w,
// and 0 where that brick does not exist either. Solid entries stay 0.
void fill_open_faces_in_halo(const CpuSparseAtlas& atlas, const int32_t neighbours[27], const int32_t* solid,
                             float* u, float* v, float* w);

// Whether cell (cx, cy, cz) of a dense level with n cells along x lies over an
// allocated brick (n = 4, 2 or 1 times dims.x: the brick under it; n = dims.x / 2:
// any of the 2 x 2 x 2 bricks under it; any other n: false).
bool level_cell_active(const CpuSparseAtlas& atlas, int32_t cx, int32_t cy, int32_t cz, int32_t n);

}  // namespace qh::sim
