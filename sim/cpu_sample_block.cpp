/*
 * Copies neighbourhoods of sparse bricks into small dense blocks and samples them eight positions
 * at a time. gather_sample_blocks fills, per channel, a block that spans a centre brick plus
 * kSampleReach voxels below and kSampleReach + 1 above on each axis, taken from its 27 neighbour
 * cells, with zeros where a neighbour has no slot. sample_blocks_row then samples such blocks
 * trilinearly for the lanes set in `lanes`, and block_bounds_row gives each lane's smallest and
 * largest value over its eight corner voxels. Each has a scalar form and, on x86 builds, an AVX2
 * form chosen by use_simd. Both forms return false before writing any output when a requested
 * lane's stencil would leave the block.
 */
#include "sim/cpu_sample_block.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The AVX2 functions are compiled for that target alone; the use_simd flag decides at run time
// whether they are called.
#define QH_SAMPLE_AVX2 1
#define QH_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace qh::sim {

namespace {

// Where block coordinate l (0 .. 12) falls: the neighbour cell along the axis (0, 1,
// 2 for -1, 0, +1) and the voxel inside it.
constexpr int32_t block_neighbour(int32_t l) {
    // Example: l below kSampleReach is the lower neighbour (0), the next kBrickSize values are the
    // centre brick (1), the rest the upper neighbour (2).
    return l < kSampleReach ? 0 : (l < kSampleReach + int32_t(kBrickSize) ? 1 : 2);
}
// For l below kSampleReach the negative difference wraps under & 7 to the last voxels of the lower
// neighbour, e.g. l = 0 gives voxel 8 - kSampleReach.
constexpr uint32_t block_local(int32_t l) { return uint32_t(l - kSampleReach) & 7u; }

template <uint32_t kCount>
inline void copy_or_zero(float* dst, const float* base, int32_t slot, uint32_t offset) {
    // A neighbour without a slot contributes zeros.
    if (slot < 0) {
        for (uint32_t i = 0; i < kCount; ++i) dst[i] = 0.0f;
    } else {
        std::memcpy(dst, base + size_t(slot) * kBrickVoxels + offset, kCount * sizeof(float));
    }
}

// All stencils are built before any write, so a lane outside the block returns false with out
// untouched; lanes not requested get 0.
bool sample_blocks_row_scalar(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                              const glm::ivec3& origin, const float* const* blocks, uint32_t count, float* out) {
    BlockStencil stencils[8];
    for (uint32_t lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1u) == 0) continue;
        const glm::vec3 p(positions.x[lane], positions.y[lane], positions.z[lane]);
        if (!make_block_stencil(p, resolution, origin, stencils[lane])) return false;
    }
    for (uint32_t c = 0; c < count; ++c) {
        for (uint32_t lane = 0; lane < 8; ++lane) {
            out[8 * c + lane] = (lanes >> lane & 1u) != 0 ? sample_block(stencils[lane], blocks[c]) : 0.0f;
        }
    }
    return true;
}

#if defined(QH_SAMPLE_AVX2)

// Block indices of eight lanes, and the first lane's when they are consecutive
// (lane l at first + l), as they are wherever a row's points moved by the same
// whole number of voxels: then one load replaces the gather. -1 otherwise.
QH_TARGET_AVX2 inline int32_t consecutive_start(__m256i index, uint32_t lanes) {
    // Only a full set of lanes can take the single load.
    if (lanes != 0xFFu) return -1;
    const int32_t first = _mm256_cvtsi256_si32(index);
    const __m256i expected = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i same = _mm256_cmpeq_epi32(index, expected);
    // All eight lanes equal first + lane.
    return _mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xFF ? first : -1;
}

QH_TARGET_AVX2 inline __m256 load_lanes(const float* base, __m256i index, int32_t start) {
    // The gather scale 4 is the byte size of one float.
    return start >= 0 ? _mm256_loadu_ps(base + start) : _mm256_i32gather_ps(base, index, 4);
}

// The two corners along x at `index` from `corner`, blended.
QH_TARGET_AVX2 inline __m256 blend_x_avx2(const float* corner, __m256i index, int32_t start, __m256 s, __m256 t) {
    const __m256 v0 = load_lanes(corner, index, start);
    const __m256 v1 = load_lanes(corner + 1, index, start);
    // s weights the lower corner and t the upper one.
    return _mm256_add_ps(_mm256_mul_ps(v0, s), _mm256_mul_ps(v1, t));
}

// The scalar form's operations lane by lane: the clamp as compare and blend (a NaN
// gives the low end), floor, truncation of the integral base, and the blend as
// separate multiplies and adds in the same order, so every lane is the same bits.
QH_TARGET_AVX2 bool sample_blocks_row_avx2(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                                           const glm::ivec3& origin, const float* const* blocks, uint32_t count,
                                           float* out) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const float* p[3] = {positions.x, positions.y, positions.z};
    __m256 s[3], t[3];
    __m256i local[3];
    __m256i inside = _mm256_set1_epi32(-1);
    for (int a = 0; a < 3; ++a) {
        const __m256 x = _mm256_load_ps(p[a]);
        const __m256 hi = _mm256_set1_ps(float(resolution[a]) - 0.5f);
        // Clamps to [0.5, res - 0.5] as max then min; a NaN fails the ordered compare and gets
        // 0.5.
        const __m256 clamped = _mm256_blendv_ps(half, _mm256_min_ps(x, hi), _mm256_cmp_ps(x, half, _CMP_GT_OQ));
        // Shifts into voxel index space, where voxel centres sit at whole numbers.
        const __m256 q = _mm256_sub_ps(clamped, half);
        const __m256 base = _mm256_floor_ps(q);
        // t is the fraction towards the upper corner, s = 1 - t towards the lower.
        t[a] = _mm256_sub_ps(q, base);
        s[a] = _mm256_sub_ps(one, t[a]);
        // base is integral, so truncation is exact; subtracting origin - kSampleReach gives the
        // block coordinate, 0 at the block's first voxel.
        local[a] = _mm256_sub_epi32(_mm256_cvttps_epi32(base), _mm256_set1_epi32(origin[a] - kSampleReach));
        inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(local[a], _mm256_set1_epi32(-1)));
        // The lower corner must satisfy 0 <= local < kSampleSpan - 1 so that local + 1 is still
        // inside.
        inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(_mm256_set1_epi32(kSampleSpan - 1), local[a]));
    }
    const uint32_t inside_lanes = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    // Any requested lane outside the block returns false before any store.
    if ((inside_lanes & lanes) != lanes) return false;
    // Lanes left out read the block's first corner and are zeroed at the end.
    const __m256i wanted = _mm256_cmpgt_epi32(
        _mm256_and_si256(_mm256_set1_epi32(int32_t(lanes)), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
        _mm256_setzero_si256());
    // Lanes not wanted get index 0 so their loads stay inside the block.
    const __m256i index = _mm256_and_si256(
        wanted, _mm256_add_epi32(_mm256_add_epi32(local[0], _mm256_mullo_epi32(local[1], _mm256_set1_epi32(kSampleRow))),
                                 _mm256_mullo_epi32(local[2], _mm256_set1_epi32(kSampleSlice))));
    const __m256 keep = _mm256_castsi256_ps(wanted);
    // Computed once and reused for every channel and all four row offsets.
    const int32_t start = consecutive_start(index, lanes);
    for (uint32_t c = 0; c < count; ++c) {
        const float* b = blocks[c];
        // The four x blends cover the rows at y and y + 1 in the slices z and z + 1.
        const __m256 y0 = blend_x_avx2(b, index, start, s[0], t[0]);
        const __m256 y1 = blend_x_avx2(b + kSampleRow, index, start, s[0], t[0]);
        const __m256 y2 = blend_x_avx2(b + kSampleSlice, index, start, s[0], t[0]);
        const __m256 y3 = blend_x_avx2(b + kSampleSlice + kSampleRow, index, start, s[0], t[0]);
        const __m256 z0 = _mm256_add_ps(_mm256_mul_ps(y0, s[1]), _mm256_mul_ps(y1, t[1]));
        const __m256 z1 = _mm256_add_ps(_mm256_mul_ps(y2, s[1]), _mm256_mul_ps(y3, t[1]));
        const __m256 result = _mm256_add_ps(_mm256_mul_ps(z0, s[2]), _mm256_mul_ps(z1, t[2]));
        // The keep mask zeroes lanes not requested.
        _mm256_storeu_ps(out + 8 * c, _mm256_and_ps(result, keep));
    }
    return true;
}

#endif

// floor(x) as an integer within [lo, hi]; a NaN gives lo.
inline int32_t floor_within(float x, int32_t lo, int32_t hi) {
    // Same limits and NaN handling as the clamped floor of the solver.
    const float f = std::floor(x);
    if (!(f > float(lo))) return lo;
    if (f >= float(hi)) return hi;
    return static_cast<int32_t>(f);
}

// Positions here are already in index space: the base corner is floor(p). Corners are clamped into
// the grid and made relative to origin; a lane whose corners leave the block returns false before
// any write.
bool block_bounds_row_scalar(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                             const glm::ivec3& origin, const float* const* blocks, uint32_t count, float* lo,
                             float* hi) {
    int32_t first[8][3], second[8][3];
    const float* p[3] = {positions.x, positions.y, positions.z};
    for (uint32_t lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1u) == 0) continue;
        for (int a = 0; a < 3; ++a) {
            // Example: res 64, p = -1.5 gives base -2, first clamp(-2) = 0 and second clamp(-1) =
            // 0.
            const int32_t base = floor_within(p[a][lane], -2, resolution[a] + 1);
            first[lane][a] = std::clamp(base, 0, resolution[a] - 1) - origin[a];
            second[lane][a] = std::clamp(base + 1, 0, resolution[a] - 1) - origin[a];
            // The lower corner may reach kSampleReach voxels below origin, the upper one up to
            // kSampleSpan - 1 - kSampleReach above.
            if (first[lane][a] < -kSampleReach || second[lane][a] > kSampleSpan - 1 - kSampleReach) return false;
        }
    }
    for (uint32_t lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1u) == 0) continue;
        for (uint32_t c = 0; c < count; ++c) {
            lo[8 * c + lane] = 1e9f;
            hi[8 * c + lane] = -1e9f;
        }
        for (uint32_t k = 0; k < 8; ++k) {
            // Bit 0 of k picks the upper corner on x, bit 1 on y, bit 2 on z.
            const int32_t b = sample_block_index((k & 1) ? second[lane][0] : first[lane][0],
                                                 (k & 2) ? second[lane][1] : first[lane][1],
                                                 (k & 4) ? second[lane][2] : first[lane][2]);
            for (uint32_t c = 0; c < count; ++c) {
                const float value = blocks[c][b];
                lo[8 * c + lane] = std::min(lo[8 * c + lane], value);
                hi[8 * c + lane] = std::max(hi[8 * c + lane], value);
            }
        }
    }
    return true;
}

#if defined(QH_SAMPLE_AVX2)

// The scalar form lane by lane: the floor's limits as compare and blend (a NaN gives
// -2), and std::min(lo, v), which keeps lo unless v < lo, as minps(v, lo) (likewise
// std::max(hi, v) as maxps(v, hi)), so NaN values are passed over alike.
QH_TARGET_AVX2 bool block_bounds_row_avx2(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                                          const glm::ivec3& origin, const float* const* blocks, uint32_t count,
                                          float* lo, float* hi) {
    const float* p[3] = {positions.x, positions.y, positions.z};
    const __m256i zero = _mm256_setzero_si256();
    __m256i first[3], second[3];
    __m256i inside = _mm256_set1_epi32(-1);
    for (int a = 0; a < 3; ++a) {
        const __m256 f = _mm256_floor_ps(_mm256_load_ps(p[a]));
        const __m256 low = _mm256_set1_ps(-2.0f), high = _mm256_set1_ps(float(resolution[a] + 1));
        // Keeps f only when f > -2; a NaN fails the ordered compare and gives -2, as in
        // floor_within.
        __m256 base = _mm256_blendv_ps(low, f, _mm256_cmp_ps(f, low, _CMP_GT_OQ));
        // Values at or above res + 1 become res + 1.
        base = _mm256_blendv_ps(base, high, _mm256_cmp_ps(f, high, _CMP_GE_OQ));
        const __m256i b = _mm256_cvttps_epi32(base);
        const __m256i last = _mm256_set1_epi32(resolution[a] - 1);
        const __m256i shift = _mm256_set1_epi32(origin[a] - kSampleReach);
        // Clamps into [0, res - 1], then shifts by origin - kSampleReach so 0 is the block's first
        // voxel; the test below is the scalar test in these shifted coordinates.
        first[a] = _mm256_sub_epi32(_mm256_max_epi32(_mm256_min_epi32(b, last), zero), shift);
        second[a] = _mm256_sub_epi32(
            _mm256_max_epi32(_mm256_min_epi32(_mm256_add_epi32(b, _mm256_set1_epi32(1)), last), zero), shift);
        inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(first[a], _mm256_set1_epi32(-1)));
        inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(_mm256_set1_epi32(kSampleSpan), second[a]));
    }
    const uint32_t inside_lanes = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    if ((inside_lanes & lanes) != lanes) return false;
    const __m256i wanted = _mm256_cmpgt_epi32(
        _mm256_and_si256(_mm256_set1_epi32(int32_t(lanes)), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)), zero);
    const __m256i row = _mm256_set1_epi32(kSampleRow), slice = _mm256_set1_epi32(kSampleSlice);
    // Row and slice offsets for both corner choices, computed once for all eight corners.
    const __m256i ys[2] = {_mm256_mullo_epi32(first[1], row), _mm256_mullo_epi32(second[1], row)};
    const __m256i zs[2] = {_mm256_mullo_epi32(first[2], slice), _mm256_mullo_epi32(second[2], slice)};
    __m256i corner[8];
    int32_t start[8];
    for (uint32_t k = 0; k < 8; ++k) {
        const __m256i x = (k & 1) ? second[0] : first[0];
        // Lanes not wanted read index 0.
        corner[k] = _mm256_and_si256(wanted, _mm256_add_epi32(_mm256_add_epi32(x, ys[(k >> 1) & 1]), zs[k >> 2]));
        // Each corner can take the single load on its own.
        start[k] = consecutive_start(corner[k], lanes);
    }
    for (uint32_t c = 0; c < count; ++c) {
        // Same sentinels as the scalar form; min and max over all eight corners replace them.
        __m256 l = _mm256_set1_ps(1e9f), h = _mm256_set1_ps(-1e9f);
        for (uint32_t k = 0; k < 8; ++k) {
            const __m256 value = load_lanes(blocks[c], corner[k], start[k]);
            l = _mm256_min_ps(value, l);
            h = _mm256_max_ps(value, h);
        }
        _mm256_storeu_ps(lo + 8 * c, l);
        _mm256_storeu_ps(hi + 8 * c, h);
    }
    return true;
}

#endif

}  // namespace

// Each block row along z and y is built from three copies per channel: the last kSampleReach
// voxels of the lower neighbour's row, the centre brick's full row and the first kSampleReach + 1
// voxels of the upper neighbour's row. neighbours holds 27 slots ordered z, y, x, with -1 meaning
// no brick.
void gather_sample_blocks(const CpuBrickArray* const* arrays, uint32_t count, const int32_t neighbours[27],
                          float* out) {
    constexpr uint32_t kBelow = uint32_t(kSampleReach), kAbove = uint32_t(kSampleReach) + 1;
    for (int32_t lz = 0; lz < kSampleSpan; ++lz) {
        const int32_t nz = block_neighbour(lz);
        const uint32_t z = block_local(lz);
        for (int32_t ly = 0; ly < kSampleSpan; ++ly) {
            const int32_t ny = block_neighbour(ly);
            // Offset of the row at this y and z inside any one brick.
            const uint32_t row_offset = kBrickSize * block_local(ly) + kBrickSize * kBrickSize * z;
            // The three slots along x for this y and z neighbour.
            const int32_t* slots = neighbours + 9 * nz + 3 * ny;
            for (uint32_t c = 0; c < count; ++c) {
                const float* base = arrays[c]->data();
                // Each channel's block is kSampleBlockVoxels floats, with rows kSampleRow apart
                // and slices kSampleSlice apart.
                float* row = out + size_t(c) * kSampleBlockVoxels + size_t(kSampleRow * ly + kSampleSlice * lz);
                // Starts kBelow voxels before the end of the lower neighbour's row.
                copy_or_zero<kBelow>(row, base, slots[0], row_offset + kBrickSize - kBelow);
                copy_or_zero<kBrickSize>(row + kBelow, base, slots[1], row_offset);
                // The upper neighbour's row is read from its start.
                copy_or_zero<kAbove>(row + kBelow + kBrickSize, base, slots[2], row_offset);
            }
        }
    }
}

bool sample_blocks_row(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                       const glm::ivec3& origin, const float* const* blocks, uint32_t count, float* out,
                       bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    // use_simd has no effect on builds without the AVX2 path.
    if (use_simd) return sample_blocks_row_avx2(positions, lanes, resolution, origin, blocks, count, out);
#endif
    (void)use_simd;
    return sample_blocks_row_scalar(positions, lanes, resolution, origin, blocks, count, out);
}

bool block_bounds_row(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                      const glm::ivec3& origin, const float* const* blocks, uint32_t count, float* lo, float* hi,
                      bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) return block_bounds_row_avx2(positions, lanes, resolution, origin, blocks, count, lo, hi);
#endif
    (void)use_simd;
    return block_bounds_row_scalar(positions, lanes, resolution, origin, blocks, count, lo, hi);
}

}  // namespace qh::sim
