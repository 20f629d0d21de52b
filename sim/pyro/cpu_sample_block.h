#pragma once
// Trilinear sampling around one brick without touching the atlas per sample.
//
// A sample block is a brick's neighbourhood of one array copied into a dense
// 13 x 13 x 13 block: brick-local voxels -2 .. 10 along each axis, local (0, 0, 0)
// at brick voxel (-2, -2, -2). A back-traced point that moved at most two voxels
// from a voxel centre of the brick has all eight trilinear corners inside it, so
// the semi-Lagrangian passes sample such points with plain index arithmetic; the
// few points that moved further go through make_trilinear_stencil.
//
// Samples from a block are the same bits as make_trilinear_stencil and
// sample_stencil give at the same position: the weights come from the same
// operations, voxels in cells without a brick or outside the grid hold 0 in the
// block just as such corners read 0, and the blend runs in the same order.
//
// Arrays sampled at the same points (the scalars of a trace) share one interleaved
// block: block voxel i of channel c at kInterleave * i + c, so that one 32-byte load
// fetches a stencil corner of every channel. Arrays sampled at points of their own
// (the velocity components) have a block each. The row functions take the channels
// as pointers blocks[c] and a stride, the floats between neighbouring block voxels
// of one channel: 1 for separate blocks, kInterleave for an interleaved block, whose
// blocks[c] must then be its first float + c.

#include "sim/grid/cpu_sparse_atlas.h"

#include <glm/vec3.hpp>

#include <cmath>
#include <cstdint>

namespace qh::sim {

inline constexpr int32_t kSampleReach = 2;                       // voxels below the brick
inline constexpr int32_t kSampleSpan = 8 + 2 * kSampleReach + 1;  // 13: one more above for the upper corner
inline constexpr int32_t kSampleRow = kSampleSpan;
inline constexpr int32_t kSampleSlice = kSampleSpan * kSampleSpan;
inline constexpr uint32_t kSampleBlockVoxels = uint32_t(kSampleSpan * kSampleSpan * kSampleSpan);
inline constexpr uint32_t kInterleave = 8;  // channels of an interleaved block

// Block index of brick-local voxel (x, y, z), each in -2 .. 10.
inline constexpr int32_t sample_block_index(int32_t x, int32_t y, int32_t z) {
    return (x + kSampleReach) + kSampleRow * (y + kSampleReach) + kSampleSlice * (z + kSampleReach);
}

// Copies the neighbourhood of the brick whose 27 neighbour slots are given (as
// brick_neighbour_slots returns them) out of `count` arrays into consecutive
// blocks of kSampleBlockVoxels floats; cells with slot -1 give 0.
void gather_sample_blocks(const CpuBrickArray* const* arrays, uint32_t count, const int32_t neighbours[27],
                          float* out);

// The same for a brick none of whose points moves a voxel or more along any axis:
// a stencil's corners then lie within one voxel of the brick (voxels -1 .. 8), and
// only that part of each block is copied; the rest is left as it was and must not be
// read. near_move_limit gives the speed that stays below a voxel per move.
void gather_near_sample_blocks(const CpuBrickArray* const* arrays, uint32_t count, const int32_t neighbours[27],
                               float* out);

// The same for up to kInterleave arrays into one interleaved block of
// kInterleave * kSampleBlockVoxels floats (32-byte aligned): voxel i of array c at
// kInterleave * i + c, channels from `count` on 0. With `near` only the voxels
// gather_near_sample_blocks copies are written. With `use_simd` rows are moved with
// AVX2; the same values either way. Returns whether every value written is +0 (the
// clear air around a plume), whose samples and ranges are +0 too.
bool gather_interleaved_sample_blocks(const CpuBrickArray* const* arrays, uint32_t count,
                                      const int32_t neighbours[27], bool near, float* out, bool use_simd);

// The largest speed, in voxels per unit of the step weight w, that keeps every move
// w * speed within 0.99 voxel: a velocity component of magnitude at most this (not
// NaN) moves a point less than a voxel, so its stencil's corners lie within one
// voxel of where it started.
inline float near_move_limit(float w) { return 0.99f / w; }

// Block index of the lowest corner and the weights of one trilinear sample.
struct BlockStencil {
    int32_t index = 0;
    float s[3], t[3];
};

// The stencil of make_trilinear_stencil at a voxel-space position, for the block of
// the brick whose first voxel is `origin` (global voxel coordinates) in a grid of
// `resolution` voxels. False when a corner lies outside the block.
inline bool make_block_stencil(const glm::vec3& position, const glm::ivec3& resolution, const glm::ivec3& origin,
                               BlockStencil& stencil) {
    int32_t local[3];
    for (int a = 0; a < 3; ++a) {
        // The clamp of make_trilinear_stencil: x <= lo (or NaN) gives lo, x >= hi gives hi.
        const float x = position[a], lo = 0.5f, hi = float(resolution[a]) - 0.5f;
        const float p = (x > lo ? (x < hi ? x : hi) : lo) - 0.5f;
        const float base = std::floor(p);
        stencil.t[a] = p - base;
        stencil.s[a] = 1.0f - stencil.t[a];
        local[a] = static_cast<int32_t>(base) - origin[a] + kSampleReach;
        if (local[a] < 0 || local[a] > kSampleSpan - 2) return false;
    }
    stencil.index = local[0] + kSampleRow * local[1] + kSampleSlice * local[2];
    return true;
}

// The blend of sample_stencil: along x, then y, then z. `stride` as for the row
// functions below.
inline float sample_block(const BlockStencil& stencil, const float* block, uint32_t stride = 1) {
    const float* v = block + size_t(stencil.index) * stride;
    const float* s = stencil.s;
    const float* t = stencil.t;
    const size_t dx = stride, dy = size_t(kSampleRow) * stride, dz = size_t(kSampleSlice) * stride;
    const float y0 = v[0] * s[0] + v[dx] * t[0];
    const float y1 = v[dy] * s[0] + v[dy + dx] * t[0];
    const float y2 = v[dz] * s[0] + v[dz + dx] * t[0];
    const float y3 = v[dz + dy] * s[0] + v[dz + dy + dx] * t[0];
    const float z0 = y0 * s[1] + y1 * t[1];
    const float z1 = y2 * s[1] + y3 * t[1];
    return z0 * s[2] + z1 * t[2];
}

// Eight positions, one per voxel of a brick row (lane = x).
struct alignas(32) SampleRow {
    float x[8], y[8], z[8];
};

// The points one brick row of eight voxels traces from, lane = x. `face` and
// `centre` are 10^3 halos (cpu_sparse_atlas.h) of the three velocity components at
// their faces and at voxel centres, `solid` the halo's solid flags, `h0` the halo
// index of the row's first voxel and `first_voxel` its global voxel coordinates; a
// trace moves by w times the velocity. For the lanes of fluid voxels (centre_lanes):
//   step   = w * centre velocity
//   centre = voxel centre (v + 0.5) - step, where the scalars are sampled
//   back   = v - step, around which the MacCormack ranges are taken;
// and for velocity component a, in the lanes without a solid voxel below the face
// (face_lanes[a]): face[a] = voxel centre - w * the velocity at that face (its own
// stored value along a, the mean of the centre velocities on both sides of the face
// along the others). Entries of other lanes are unspecified. With `use_simd` eight
// lanes at a time with AVX2, the same bits.
struct TraceRow {
    SampleRow face[3], centre, back, step;
    uint32_t face_lanes[3] = {0, 0, 0};
    uint32_t centre_lanes = 0;
};
void trace_row(const float* const face[3], const float* const centre[3], const int32_t* solid, uint32_t h0,
               const glm::ivec3& first_voxel, float w, TraceRow& row, bool use_simd);

// The forward points v + 0.5 + w * velocity of a row, lane = x, from the rows of
// the three centre velocity components; the same bits in both forms.
void forward_points_row(const float* const centre[3], const glm::ivec3& first_voxel, float w, SampleRow& forward,
                        bool use_simd);

// Stores a row of samples, sampled[8 c + lane], into out[c][lane] for `count`
// channels: channels below first_non_negative as they are, those below first_unit
// kept at least 0, the rest within [0, 1] (a NaN gives 0 in both). The rows out[c]
// are 32-byte aligned; with `use_simd` they are streamed past the cache like
// stream_floats (the advection writes every row of its output bricks, which the
// next passes read from their own neighbourhoods), visible to other threads after
// stream_fence.
void store_clamped_row(const float* sampled, float* const* out, uint32_t count, uint32_t first_non_negative,
                       uint32_t first_unit, bool use_simd);

// For the lanes whose bit is set in `lanes`: the trilinear samples of `count` blocks
// at each lane's position, out[8 c + lane], the same bits as make_block_stencil and
// sample_block give; other lanes write +0. False, with nothing written, when a
// corner of one of those lanes lies outside the block. With `use_simd` (see
// use_simd_kernels) with AVX2: separate blocks eight lanes at a time, an
// interleaved one lane by lane with all channels at once; else one by one.
bool sample_blocks_row(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                       const glm::ivec3& origin, const float* const* blocks, uint32_t stride, uint32_t count,
                       float* out, bool use_simd);

// sample_blocks_row of each velocity component a (its own block blocks[a]) at the
// row's face points face[a] for its lanes face_lanes[a], into out[8 a + lane]. Bit a
// of the result is set where component a's row was refused (nothing written).
uint32_t sample_face_rows(const TraceRow& row, const glm::ivec3& resolution, const glm::ivec3& origin,
                          const float* const blocks[3], float* out, bool use_simd);

// sample_blocks_row at `positions` together with the ranges block_bounds_row gives
// at `back` for the same lanes, where the AVX2 form can take both from the same
// corners (with `use_simd`, for rows whose back points floor to the sample's lower
// corners inside the grid): then `bounded` is true, lo and hi hold the ranges and
// `busy` the lanes among `lanes` with some range other than [0, 0]. Otherwise
// `bounded` is false and lo, hi and busy are left as they are. Returns what
// sample_blocks_row returns; on false nothing is written.
bool sample_blocks_row_with_bounds(const SampleRow& positions, const SampleRow& back, uint32_t lanes,
                                   const glm::ivec3& resolution, const glm::ivec3& origin, const float* const* blocks,
                                   uint32_t stride, uint32_t count, float* out, float* lo, float* hi, bool& bounded,
                                   uint32_t& busy, bool use_simd);

// For the lanes in `lanes`, lane l at back point b = positions[l] (a voxel index
// minus a step): the smallest and largest value of each of `count` blocks among the
// eight voxels floor(b) + {0, 1} per axis, the floor kept within [-2, res + 1] and
// each voxel then clamped into the grid (edge voxels repeat), in lo[8 c + l] and
// hi[8 c + l]. Corners are visited in the order dx + 2 dy + 4 dz starting from
// (1e9, -1e9). Other lanes' entries are left undefined. False, with nothing
// written, when a corner of one of those lanes lies outside the block.
bool block_bounds_row(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                      const glm::ivec3& origin, const float* const* blocks, uint32_t stride, uint32_t count, float* lo,
                      float* hi, bool use_simd);

// Whether, for the lanes in `lanes`, the stencils sample_blocks_row takes at
// `positions` and the corners block_bounds_row takes at `back` all lie inside the
// block. A block that holds only +0 samples to +0 there, and its ranges are [+0, +0].
bool row_within_block(const SampleRow& positions, const SampleRow& back, uint32_t lanes,
                      const glm::ivec3& resolution, const glm::ivec3& origin, bool use_simd);

// The clamped MacCormack correction of one row of eight voxels in `count` channels,
// in place. For the lanes in `busy`, values[c][lane] becomes
// updated[c][lane] + 0.5 (values[c][lane] - back_forth[8 c + lane]), kept within
// [lo, hi] of [8 c + lane] (a NaN gives lo), then at least 0 (a NaN gives 0) and, for
// channels c >= first_unit, at most 1; the lanes in `clear` become +0; the others
// keep their value. With `use_simd` eight lanes at a time with AVX2, the same bits.
void correct_maccormack_row(float* const* values, const float* const* updated, const float* back_forth,
                            const float* lo, const float* hi, uint32_t count, uint32_t first_unit, uint32_t busy,
                            uint32_t clear, bool use_simd);

// The correction of a row with busy lanes from an interleaved block of the advected
// values (as sample_blocks_row takes it, `count` channels): the forward points of
// forward_points_row, their samples, and correct_maccormack_row with them, the same
// bits as those three calls. False, with nothing written, when a busy lane's stencil
// leaves the block.
bool correct_row_from_block(const float* const centre[3], const glm::ivec3& first_voxel, float w,
                            const glm::ivec3& resolution, const glm::ivec3& origin, const float* const* blocks,
                            float* const* values, const float* const* updated, const float* lo, const float* hi,
                            uint32_t count, uint32_t first_unit, uint32_t busy, uint32_t clear, bool use_simd);

// Copies `count` floats (a multiple of 8) to `dst` (32-byte aligned). With
// `use_simd` the stores bypass the cache, for what is read only a pass later (the
// ranges and velocities the advection leaves for the correction): no cache line is
// fetched just to be overwritten. Such stores become visible to other threads only
// after stream_fence on the storing thread.
void stream_floats(float* dst, const float* src, uint32_t count, bool use_simd);
void stream_fence();

}  // namespace qh::sim
