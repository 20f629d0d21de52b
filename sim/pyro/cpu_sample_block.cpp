#include "sim/pyro/cpu_sample_block.h"

#include <algorithm>
#include <cstring>

#include <glm/vec3.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QH_SAMPLE_AVX2 1
#define QH_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace qh::sim {

namespace {

// Where block coordinate l (0 .. 12) falls: the neighbour cell along the axis (0, 1,
// 2 for -1, 0, +1) and the voxel inside it.
constexpr int32_t block_neighbour(int32_t l) {
    return l < kSampleReach ? 0 : (l < kSampleReach + int32_t(kBrickSize) ? 1 : 2);
}
constexpr uint32_t block_local(int32_t l) { return uint32_t(l - kSampleReach) & 7u; }

// row(ly, lz, slots, row_offset) for every block row with ly and lz in [first, end):
// the three neighbour slots the row's voxels lie in along x (`neighbours` order) and
// the offset of its voxels inside them.
template <typename Row>
inline void for_block_rows(int32_t first, int32_t end, const int32_t neighbours[27], const Row& row) {
    for (int32_t lz = first; lz < end; ++lz) {
        const int32_t nz = block_neighbour(lz);
        const uint32_t z = block_local(lz);
        for (int32_t ly = first; ly < end; ++ly) {
            const uint32_t row_offset = kBrickSize * block_local(ly) + kBrickSize * kBrickSize * z;
            row(ly, lz, neighbours + 9 * nz + 3 * block_neighbour(ly), row_offset);
        }
    }
}

template <uint32_t kCount>
inline void copy_or_zero(float* dst, const float* base, int32_t slot, uint32_t offset) {
    if (slot < 0) {
        for (uint32_t i = 0; i < kCount; ++i) dst[i] = 0.0f;
    } else {
        std::memcpy(dst, base + size_t(slot) * kBrickVoxels + offset, kCount * sizeof(float));
    }
}

bool sample_blocks_row_scalar(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                              const glm::ivec3& origin, const float* const* blocks, uint32_t stride, uint32_t count,
                              float* out) {
    BlockStencil stencils[8];
    for (uint32_t lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1u) == 0) continue;
        const glm::vec3 p(positions.x[lane], positions.y[lane], positions.z[lane]);
        if (!make_block_stencil(p, resolution, origin, stencils[lane])) return false;
    }
    for (uint32_t c = 0; c < count; ++c) {
        for (uint32_t lane = 0; lane < 8; ++lane) {
            out[8 * c + lane] = (lanes >> lane & 1u) != 0 ? sample_block(stencils[lane], blocks[c], stride) : 0.0f;
        }
    }
    return true;
}

#if defined(QH_SAMPLE_AVX2)

// Block indices of eight lanes, and the first lane's when they are consecutive
// (lane l at first + l), as they are wherever a row's points moved by the same
// whole number of voxels: then one load replaces the gather. -1 otherwise.
QH_TARGET_AVX2 inline int32_t consecutive_start(__m256i index, uint32_t lanes) {
    if (lanes != 0xFFu) return -1;
    const int32_t first = _mm256_cvtsi256_si32(index);
    const __m256i expected = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i same = _mm256_cmpeq_epi32(index, expected);
    return _mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xFF ? first : -1;
}

QH_TARGET_AVX2 inline __m256 load_lanes(const float* base, __m256i index, int32_t start) {
    return start >= 0 ? _mm256_loadu_ps(base + start) : _mm256_i32gather_ps(base, index, 4);
}

// The values at `index` and `index + 1` of eight lanes. Unless they are consecutive,
// each lane's pair is one 64-bit element of two four-lane gathers, half the
// elements of two eight-lane gathers, then sorted into lanes.
QH_TARGET_AVX2 inline void load_lane_pairs(const float* base, __m256i index, int32_t start, __m256& first,
                                           __m256& second) {
    if (start >= 0) {
        first = _mm256_loadu_ps(base + start);
        second = _mm256_loadu_ps(base + start + 1);
        return;
    }
    const long long* pairs = reinterpret_cast<const long long*>(base);
    // [a0 b0 a1 b1 | a2 b2 a3 b3] and [a4 b4 a5 b5 | a6 b6 a7 b7]
    const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(index), 4));
    const __m256 high = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(index, 1), 4));
    // [a0 a1 a4 a5 | a2 a3 a6 a7], then the middle 64-bit pieces swapped.
    const __m256 a = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 b = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    first = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(a), _MM_SHUFFLE(3, 1, 2, 0)));
    second = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(b), _MM_SHUFFLE(3, 1, 2, 0)));
}

// The corners of block_bounds_row_avx2 at back points `back`: per axis the block
// coordinate of the lower and upper voxel (floor within [-2, res + 1], each voxel
// clamped into the grid), and the lanes whose corners lie inside the block.
struct BoundsCorners {
    __m256i first[3], second[3];
    uint32_t inside_lanes;
};

QH_TARGET_AVX2 inline BoundsCorners bounds_corners(const SampleRow& back, const glm::ivec3& resolution,
                                                   const glm::ivec3& origin) {
    const float* p[3] = {back.x, back.y, back.z};
    const __m256i zero = _mm256_setzero_si256();
    BoundsCorners corners;
    __m256i inside = _mm256_set1_epi32(-1);
    for (int a = 0; a < 3; ++a) {
        const __m256 f = _mm256_floor_ps(_mm256_load_ps(p[a]));
        const __m256 low = _mm256_set1_ps(-2.0f), high = _mm256_set1_ps(float(resolution[a] + 1));
        __m256 base = _mm256_blendv_ps(low, f, _mm256_cmp_ps(f, low, _CMP_GT_OQ));
        base = _mm256_blendv_ps(base, high, _mm256_cmp_ps(f, high, _CMP_GE_OQ));
        const __m256i b = _mm256_cvttps_epi32(base);
        const __m256i last = _mm256_set1_epi32(resolution[a] - 1);
        const __m256i shift = _mm256_set1_epi32(origin[a] - kSampleReach);
        corners.first[a] = _mm256_sub_epi32(_mm256_max_epi32(_mm256_min_epi32(b, last), zero), shift);
        corners.second[a] = _mm256_sub_epi32(
            _mm256_max_epi32(_mm256_min_epi32(_mm256_add_epi32(b, _mm256_set1_epi32(1)), last), zero), shift);
        inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(corners.first[a], _mm256_set1_epi32(-1)));
        inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(_mm256_set1_epi32(kSampleSpan), corners.second[a]));
    }
    corners.inside_lanes = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    return corners;
}

// The lanes whose ranges are not [0, 0] in some channel: lo != 0 or hi != 0, a NaN
// counting as not 0 (as "!(lo == 0 && hi == 0)" does).
QH_TARGET_AVX2 inline __m256 nonzero_range(__m256 l, __m256 h) {
    const __m256 zero = _mm256_setzero_ps();
    return _mm256_or_ps(_mm256_cmp_ps(l, zero, _CMP_NEQ_UQ), _mm256_cmp_ps(h, zero, _CMP_NEQ_UQ));
}

// The stencils of a row's eight lanes: weights, block coordinates of the lower
// corner and, for the wanted lanes (the others read the block's first corner), the
// block index; `inside` has the lanes whose corners all lie in the block.
struct RowStencil {
    __m256 s[3], t[3];
    __m256i local[3];
    __m256i index;
    __m256 keep;  // the wanted lanes as all-ones
    uint32_t inside_lanes;
};

// The scalar form's operations lane by lane: the clamp as compare and blend (a NaN
// gives the low end), floor, truncation of the integral base.
QH_TARGET_AVX2 inline RowStencil row_stencil(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                                             const glm::ivec3& origin) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const float* p[3] = {positions.x, positions.y, positions.z};
    RowStencil st;
    __m256i inside = _mm256_set1_epi32(-1);
    for (int a = 0; a < 3; ++a) {
        const __m256 x = _mm256_load_ps(p[a]);
        const __m256 hi_end = _mm256_set1_ps(float(resolution[a]) - 0.5f);
        const __m256 clamped = _mm256_blendv_ps(half, _mm256_min_ps(x, hi_end), _mm256_cmp_ps(x, half, _CMP_GT_OQ));
        const __m256 q = _mm256_sub_ps(clamped, half);
        const __m256 base = _mm256_floor_ps(q);
        st.t[a] = _mm256_sub_ps(q, base);
        st.s[a] = _mm256_sub_ps(one, st.t[a]);
        st.local[a] = _mm256_sub_epi32(_mm256_cvttps_epi32(base), _mm256_set1_epi32(origin[a] - kSampleReach));
        inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(st.local[a], _mm256_set1_epi32(-1)));
        inside = _mm256_and_si256(inside, _mm256_cmpgt_epi32(_mm256_set1_epi32(kSampleSpan - 1), st.local[a]));
    }
    st.inside_lanes = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    const __m256i wanted = _mm256_cmpgt_epi32(
        _mm256_and_si256(_mm256_set1_epi32(int32_t(lanes)), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
        _mm256_setzero_si256());
    st.index = _mm256_and_si256(
        wanted, _mm256_add_epi32(_mm256_add_epi32(st.local[0], _mm256_mullo_epi32(st.local[1], _mm256_set1_epi32(kSampleRow))),
                                 _mm256_mullo_epi32(st.local[2], _mm256_set1_epi32(kSampleSlice))));
    st.keep = _mm256_castsi256_ps(wanted);
    return st;
}

// Whether the corners block_bounds_row_avx2 takes at `back` are the sample's own
// corners in every wanted lane.
QH_TARGET_AVX2 inline bool bounds_share_corners(const RowStencil& st, const SampleRow& back, uint32_t lanes,
                                                const glm::ivec3& resolution, const glm::ivec3& origin) {
    const BoundsCorners corners = bounds_corners(back, resolution, origin);
    __m256i same = _mm256_set1_epi32(-1);
    for (int a = 0; a < 3; ++a) {
        same = _mm256_and_si256(same, _mm256_cmpeq_epi32(corners.first[a], st.local[a]));
        same = _mm256_and_si256(
            same, _mm256_cmpeq_epi32(corners.second[a], _mm256_add_epi32(st.local[a], _mm256_set1_epi32(1))));
    }
    const uint32_t same_lanes = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
    return (same_lanes & lanes) == lanes;
}

// Eight rows of eight floats transposed in place: r[i][j] becomes r[j][i].
QH_TARGET_AVX2 inline void transpose8(__m256 r[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// A brick row of `count` arrays as eight interleaved records: the rows loaded, the
// channels from `count` on 0, then transposed. Returns whether a value is not +0.
QH_TARGET_AVX2 bool copy_row_records_avx2(float* records, const float* const* bases, uint32_t count, int32_t slot,
                                          uint32_t offset) {
    __m256 r[8];
    __m256 any = _mm256_setzero_ps();
    for (uint32_t c = 0; c < kInterleave; ++c) {
        r[c] = slot >= 0 && c < count ? _mm256_load_ps(bases[c] + size_t(slot) * kBrickVoxels + offset)
                                      : _mm256_setzero_ps();
        any = _mm256_or_ps(any, r[c]);
    }
    transpose8(r);
    for (uint32_t x = 0; x < kBrickSize; ++x) _mm256_store_ps(records + kInterleave * x, r[x]);
    return _mm256_testz_si256(_mm256_castps_si256(any), _mm256_castps_si256(any)) == 0;
}

// Offsets of the corners dx + 2 dy + 4 dz from the lower one, in block voxels.
constexpr int32_t kCornerOffset[8] = {0, 1, kSampleRow, kSampleRow + 1, kSampleSlice, kSampleSlice + 1,
                                      kSampleSlice + kSampleRow, kSampleSlice + kSampleRow + 1};

// The blend of separate blocks, eight lanes at a time: the scalar form's separate
// multiplies and adds in the same order, so every lane is the same bits.
//
// With `bounds`, also the ranges of block_bounds_row_avx2 at the back points, from
// the corners the sample loads (the caller has checked they are the same voxels):
// the minimum and maximum visit them in the same order, so they are the same bits;
// *busy gets the wanted lanes with a range other than [0, 0].
QH_TARGET_AVX2 void blend_separate_blocks(const RowStencil& st, uint32_t lanes, const float* const* blocks,
                                          uint32_t count, float* out, bool bounds, float* lo, float* hi,
                                          uint32_t* busy) {
    const int32_t start = consecutive_start(st.index, lanes);
    __m256 any_busy = _mm256_setzero_ps();
    for (uint32_t c = 0; c < count; ++c) {
        const float* b = blocks[c];
        __m256 y[4];
        __m256 l = _mm256_set1_ps(1e9f), h = _mm256_set1_ps(-1e9f);
        constexpr int32_t kRowOffset[4] = {0, kSampleRow, kSampleSlice, kSampleSlice + kSampleRow};
        for (int r = 0; r < 4; ++r) {
            __m256 v0, v1;
            load_lane_pairs(b + kRowOffset[r], st.index, start, v0, v1);
            y[r] = _mm256_add_ps(_mm256_mul_ps(v0, st.s[0]), _mm256_mul_ps(v1, st.t[0]));
            if (bounds) {
                // Corners dx + 2 dy + 4 dz in order, as block_bounds_row visits them.
                l = _mm256_min_ps(v0, l);
                h = _mm256_max_ps(v0, h);
                l = _mm256_min_ps(v1, l);
                h = _mm256_max_ps(v1, h);
            }
        }
        const __m256 z0 = _mm256_add_ps(_mm256_mul_ps(y[0], st.s[1]), _mm256_mul_ps(y[1], st.t[1]));
        const __m256 z1 = _mm256_add_ps(_mm256_mul_ps(y[2], st.s[1]), _mm256_mul_ps(y[3], st.t[1]));
        const __m256 result = _mm256_add_ps(_mm256_mul_ps(z0, st.s[2]), _mm256_mul_ps(z1, st.t[2]));
        _mm256_storeu_ps(out + 8 * c, _mm256_and_ps(result, st.keep));
        if (bounds) {
            _mm256_storeu_ps(lo + 8 * c, l);
            _mm256_storeu_ps(hi + 8 * c, h);
            any_busy = _mm256_or_ps(any_busy, nonzero_range(l, h));
        }
    }
    if (bounds) *busy = uint32_t(_mm256_movemask_ps(_mm256_and_ps(any_busy, st.keep)));
}

// The blend of an interleaved block, one lane at a time with every channel in one
// register: eight loads fetch the lane's corners of all channels, the lane's weights
// are broadcast, and the multiplies and adds are the scalar form's in its order, so
// every channel is the same bits. A transpose turns the lanes' results into rows per
// channel. Lanes left out give +0 (and ranges [0, 0]). `bounds` as above.
QH_TARGET_AVX2 void blend_interleaved_block(const RowStencil& st, uint32_t lanes, const float* block, uint32_t count,
                                            float* out, bool bounds, float* lo, float* hi, uint32_t* busy) {
    alignas(32) float s[3][8], t[3][8];
    alignas(32) int32_t index[8];
    for (int a = 0; a < 3; ++a) {
        _mm256_store_ps(s[a], st.s[a]);
        _mm256_store_ps(t[a], st.t[a]);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), st.index);
    __m256 result[8], l[8], h[8];
    for (uint32_t lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1u) == 0) {
            result[lane] = l[lane] = h[lane] = _mm256_setzero_ps();
            continue;
        }
        const float* v = block + size_t(index[lane]) * kInterleave;
        __m256 corner[8];
        for (int k = 0; k < 8; ++k) corner[k] = _mm256_load_ps(v + kCornerOffset[k] * int32_t(kInterleave));
        const __m256 s0 = _mm256_broadcast_ss(&s[0][lane]), t0 = _mm256_broadcast_ss(&t[0][lane]);
        const __m256 s1 = _mm256_broadcast_ss(&s[1][lane]), t1 = _mm256_broadcast_ss(&t[1][lane]);
        const __m256 s2 = _mm256_broadcast_ss(&s[2][lane]), t2 = _mm256_broadcast_ss(&t[2][lane]);
        const __m256 y0 = _mm256_add_ps(_mm256_mul_ps(corner[0], s0), _mm256_mul_ps(corner[1], t0));
        const __m256 y1 = _mm256_add_ps(_mm256_mul_ps(corner[2], s0), _mm256_mul_ps(corner[3], t0));
        const __m256 y2 = _mm256_add_ps(_mm256_mul_ps(corner[4], s0), _mm256_mul_ps(corner[5], t0));
        const __m256 y3 = _mm256_add_ps(_mm256_mul_ps(corner[6], s0), _mm256_mul_ps(corner[7], t0));
        const __m256 z0 = _mm256_add_ps(_mm256_mul_ps(y0, s1), _mm256_mul_ps(y1, t1));
        const __m256 z1 = _mm256_add_ps(_mm256_mul_ps(y2, s1), _mm256_mul_ps(y3, t1));
        result[lane] = _mm256_add_ps(_mm256_mul_ps(z0, s2), _mm256_mul_ps(z1, t2));
        if (bounds) {
            // Corners dx + 2 dy + 4 dz in order, as block_bounds_row visits them.
            __m256 low = _mm256_set1_ps(1e9f), high = _mm256_set1_ps(-1e9f);
            for (int k = 0; k < 8; ++k) {
                low = _mm256_min_ps(corner[k], low);
                high = _mm256_max_ps(corner[k], high);
            }
            l[lane] = low;
            h[lane] = high;
        }
    }
    transpose8(result);
    for (uint32_t c = 0; c < count; ++c) _mm256_storeu_ps(out + 8 * c, result[c]);
    if (!bounds) return;
    transpose8(l);
    transpose8(h);
    __m256 any_busy = _mm256_setzero_ps();
    for (uint32_t c = 0; c < count; ++c) {
        _mm256_storeu_ps(lo + 8 * c, l[c]);
        _mm256_storeu_ps(hi + 8 * c, h[c]);
        any_busy = _mm256_or_ps(any_busy, nonzero_range(l[c], h[c]));
    }
    *busy = uint32_t(_mm256_movemask_ps(_mm256_and_ps(any_busy, st.keep)));
}

// With `back`, also the ranges at those back points where they come from the
// sample's corners (the back points of a trace sit half a voxel from its sample
// points, so they usually do): then *bounded is set.
QH_TARGET_AVX2 bool sample_blocks_row_avx2(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                                           const glm::ivec3& origin, const float* const* blocks, uint32_t stride,
                                           uint32_t count, float* out, const SampleRow* back = nullptr,
                                           float* lo = nullptr, float* hi = nullptr, bool* bounded = nullptr,
                                           uint32_t* busy = nullptr) {
    const RowStencil st = row_stencil(positions, lanes, resolution, origin);
    if ((st.inside_lanes & lanes) != lanes) return false;
    bool same_corners = false;
    if (back != nullptr) {
        same_corners = bounds_share_corners(st, *back, lanes, resolution, origin);
        *bounded = same_corners;
    }
    if (stride == kInterleave) {
        blend_interleaved_block(st, lanes, blocks[0], count, out, same_corners, lo, hi, busy);
    } else {
        blend_separate_blocks(st, lanes, blocks, count, out, same_corners, lo, hi, busy);
    }
    return true;
}

QH_TARGET_AVX2 bool row_within_block_avx2(const SampleRow& positions, const SampleRow& back, uint32_t lanes,
                                          const glm::ivec3& resolution, const glm::ivec3& origin) {
    const RowStencil st = row_stencil(positions, lanes, resolution, origin);
    const BoundsCorners corners = bounds_corners(back, resolution, origin);
    return (st.inside_lanes & corners.inside_lanes & lanes) == lanes;
}

// The three components in one call, so that their stencils and blends are compiled
// together.
QH_TARGET_AVX2 uint32_t sample_face_rows_avx2(const TraceRow& row, const glm::ivec3& resolution,
                                              const glm::ivec3& origin, const float* const blocks[3], float* out) {
    uint32_t refused = 0;
    for (uint32_t a = 0; a < 3; ++a) {
        if (!sample_blocks_row_avx2(row.face[a], row.face_lanes[a], resolution, origin, &blocks[a], 1, 1, out + 8 * a)) {
            refused |= 1u << a;
        }
    }
    return refused;
}

QH_TARGET_AVX2 void stream_floats_avx2(float* dst, const float* src, uint32_t count) {
    for (uint32_t i = 0; i < count; i += 8) _mm256_stream_ps(dst + i, _mm256_loadu_ps(src + i));
}

#endif

// floor(x) as an integer within [lo, hi]; a NaN gives lo.
inline int32_t floor_within(float x, int32_t lo, int32_t hi) {
    const float f = std::floor(x);
    if (!(f > float(lo))) return lo;
    if (f >= float(hi)) return hi;
    return static_cast<int32_t>(f);
}

bool block_bounds_row_scalar(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                             const glm::ivec3& origin, const float* const* blocks, uint32_t stride, uint32_t count,
                             float* lo, float* hi) {
    int32_t first[8][3], second[8][3];
    const float* p[3] = {positions.x, positions.y, positions.z};
    for (uint32_t lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1u) == 0) continue;
        for (int a = 0; a < 3; ++a) {
            const int32_t base = floor_within(p[a][lane], -2, resolution[a] + 1);
            first[lane][a] = std::clamp(base, 0, resolution[a] - 1) - origin[a];
            second[lane][a] = std::clamp(base + 1, 0, resolution[a] - 1) - origin[a];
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
            const int32_t b = sample_block_index((k & 1) ? second[lane][0] : first[lane][0],
                                                 (k & 2) ? second[lane][1] : first[lane][1],
                                                 (k & 4) ? second[lane][2] : first[lane][2]);
            for (uint32_t c = 0; c < count; ++c) {
                const float value = blocks[c][size_t(b) * stride];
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
//
// An interleaved block goes lane by lane: eight loads fetch a lane's corners of all
// channels, then a transpose gives the rows per channel.
QH_TARGET_AVX2 bool block_bounds_row_avx2(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                                          const glm::ivec3& origin, const float* const* blocks, uint32_t stride,
                                          uint32_t count, float* lo, float* hi) {
    const __m256i zero = _mm256_setzero_si256();
    const BoundsCorners corners = bounds_corners(positions, resolution, origin);
    if ((corners.inside_lanes & lanes) != lanes) return false;
    const __m256i* first = corners.first;
    const __m256i* second = corners.second;
    const __m256i wanted = _mm256_cmpgt_epi32(
        _mm256_and_si256(_mm256_set1_epi32(int32_t(lanes)), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)), zero);
    const __m256i row = _mm256_set1_epi32(kSampleRow), slice = _mm256_set1_epi32(kSampleSlice);
    const __m256i ys[2] = {_mm256_mullo_epi32(first[1], row), _mm256_mullo_epi32(second[1], row)};
    const __m256i zs[2] = {_mm256_mullo_epi32(first[2], slice), _mm256_mullo_epi32(second[2], slice)};
    __m256i corner[8];
    int32_t start[8];
    for (uint32_t k = 0; k < 8; ++k) {
        const __m256i x = (k & 1) ? second[0] : first[0];
        corner[k] = _mm256_and_si256(wanted, _mm256_add_epi32(_mm256_add_epi32(x, ys[(k >> 1) & 1]), zs[k >> 2]));
        start[k] = consecutive_start(corner[k], lanes);
    }
    if (stride == kInterleave) {
        alignas(32) int32_t index[8][8];
        for (uint32_t k = 0; k < 8; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(index[k]), corner[k]);
        __m256 l[8], h[8];
        for (uint32_t lane = 0; lane < 8; ++lane) {
            l[lane] = _mm256_set1_ps(1e9f);
            h[lane] = _mm256_set1_ps(-1e9f);
            for (uint32_t k = 0; k < 8; ++k) {
                const __m256 value = _mm256_load_ps(blocks[0] + size_t(index[k][lane]) * kInterleave);
                l[lane] = _mm256_min_ps(value, l[lane]);
                h[lane] = _mm256_max_ps(value, h[lane]);
            }
        }
        transpose8(l);
        transpose8(h);
        for (uint32_t c = 0; c < count; ++c) {
            _mm256_storeu_ps(lo + 8 * c, l[c]);
            _mm256_storeu_ps(hi + 8 * c, h[c]);
        }
        return true;
    }
    for (uint32_t c = 0; c < count; ++c) {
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

void correct_maccormack_row_scalar(float* const* values, const float* const* updated, const float* back_forth,
                                   const float* lo, const float* hi, uint32_t count, uint32_t first_unit,
                                   uint32_t busy, uint32_t clear) {
    for (uint32_t c = 0; c < count; ++c) {
        for (uint32_t lane = 0; lane < 8; ++lane) {
            if ((clear >> lane & 1u) != 0) {
                values[c][lane] = 0.0f;
                continue;
            }
            if ((busy >> lane & 1u) == 0) continue;
            const uint32_t e = 8 * c + lane;
            const float corrected = updated[c][lane] + 0.5f * (values[c][lane] - back_forth[e]);
            // max(lo, corrected) resolves a NaN towards lo.
            float bounded = corrected > lo[e] ? corrected : lo[e];
            bounded = std::min(hi[e], bounded);
            bounded = bounded > 0.0f ? bounded : 0.0f;
            if (c >= first_unit) bounded = std::min(bounded, 1.0f);
            values[c][lane] = bounded;
        }
    }
}

#if defined(QH_SAMPLE_AVX2)

// Lanes of a bit mask as all-ones / zero 32-bit lanes.
QH_TARGET_AVX2 inline __m256 lane_mask(uint32_t bits) {
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(int32_t(bits)), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128));
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(set, _mm256_setzero_si256()));
}

// The scalar form lane by lane: separate multiply and adds in the same order;
// "corrected > lo ? corrected : lo" as compare and blend; std::min(hi, b), which
// keeps hi unless b < hi, as minps(b, hi); "b > 0 ? b : 0" as maxps(b, 0);
// std::min(b, 1) as minps(1, b).
QH_TARGET_AVX2 void correct_maccormack_row_avx2(float* const* values, const float* const* updated,
                                                const float* back_forth, const float* lo, const float* hi,
                                                uint32_t count, uint32_t first_unit, uint32_t busy, uint32_t clear) {
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 busy_lanes = lane_mask(busy), clear_lanes = lane_mask(clear);
    if (busy == 0) {
        for (uint32_t c = 0; c < count; ++c) _mm256_storeu_ps(values[c], _mm256_andnot_ps(clear_lanes, _mm256_loadu_ps(values[c])));
        return;
    }
    for (uint32_t c = 0; c < count; ++c) {
        const __m256 old = _mm256_loadu_ps(values[c]);
        const __m256 l = _mm256_loadu_ps(lo + 8 * c);
        const __m256 corrected = _mm256_add_ps(
            _mm256_loadu_ps(updated[c]), _mm256_mul_ps(half, _mm256_sub_ps(old, _mm256_loadu_ps(back_forth + 8 * c))));
        __m256 bounded = _mm256_blendv_ps(l, corrected, _mm256_cmp_ps(corrected, l, _CMP_GT_OQ));
        bounded = _mm256_min_ps(bounded, _mm256_loadu_ps(hi + 8 * c));
        bounded = _mm256_max_ps(bounded, zero);
        if (c >= first_unit) bounded = _mm256_min_ps(one, bounded);
        const __m256 result = _mm256_blendv_ps(old, bounded, busy_lanes);
        _mm256_storeu_ps(values[c], _mm256_andnot_ps(clear_lanes, result));
    }
}

#endif

// ---- Trace rows ----

constexpr uint32_t kHaloAxisStep[3] = {1, kHaloSize, kHaloSize * kHaloSize};

inline void set_lane(SampleRow& row, int lane, const glm::vec3& p) {
    row.x[lane] = p.x;
    row.y[lane] = p.y;
    row.z[lane] = p.z;
}

void trace_row_scalar(const float* const face[3], const float* const centre[3], const int32_t* solid, uint32_t h0,
                      const glm::ivec3& first_voxel, float w, TraceRow& row) {
    row = TraceRow{};
    for (int x = 0; x < 8; ++x) {
        const uint32_t h = h0 + uint32_t(x);
        if (solid[h] != 0) continue;
        const glm::ivec3 v = first_voxel + glm::ivec3(x, 0, 0);
        const glm::vec3 start = glm::vec3(v) + 0.5f;
        for (uint32_t a = 0; a < 3; ++a) {
            const uint32_t below = h - kHaloAxisStep[a];
            if (solid[below] != 0) continue;
            glm::vec3 velocity;
            for (uint32_t b = 0; b < 3; ++b) velocity[b] = b == a ? face[b][h] : 0.5f * (centre[b][below] + centre[b][h]);
            row.face_lanes[a] |= 1u << x;
            set_lane(row.face[a], x, start - w * velocity);
        }
        const glm::vec3 step = w * glm::vec3(centre[0][h], centre[1][h], centre[2][h]);
        row.centre_lanes |= 1u << x;
        set_lane(row.step, x, step);
        set_lane(row.centre, x, start - step);
        set_lane(row.back, x, glm::vec3(float(v.x) - step.x, float(v.y) - step.y, float(v.z) - step.z));
    }
}

void forward_points_row_scalar(const float* const centre[3], const glm::ivec3& first_voxel, float w,
                               SampleRow& forward) {
    for (int x = 0; x < 8; ++x) {
        const glm::ivec3 v = first_voxel + glm::ivec3(x, 0, 0);
        const glm::vec3 step = w * glm::vec3(centre[0][x], centre[1][x], centre[2][x]);
        set_lane(forward, x,
                 glm::vec3(float(v.x) + 0.5f + step.x, float(v.y) + 0.5f + step.y, float(v.z) + 0.5f + step.z));
    }
}

void store_clamped_row_scalar(const float* sampled, float* const* out, uint32_t count, uint32_t first_non_negative,
                              uint32_t first_unit) {
    for (uint32_t c = 0; c < count; ++c) {
        for (uint32_t x = 0; x < 8; ++x) {
            const float v = sampled[8 * c + x];
            if (c < first_non_negative) {
                out[c][x] = v;
            } else if (c < first_unit) {
                out[c][x] = v > 0.0f ? v : 0.0f;
            } else {
                out[c][x] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
            }
        }
    }
}

#if defined(QH_SAMPLE_AVX2)

// Global coordinates of the row's voxels along x, y and z as floats.
QH_TARGET_AVX2 inline void row_voxels(const glm::ivec3& first_voxel, __m256 v[3]) {
    v[0] = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(first_voxel.x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    v[1] = _mm256_set1_ps(float(first_voxel.y));
    v[2] = _mm256_set1_ps(float(first_voxel.z));
}

QH_TARGET_AVX2 inline void store_row(SampleRow& row, const __m256 p[3]) {
    _mm256_store_ps(row.x, p[0]);
    _mm256_store_ps(row.y, p[1]);
    _mm256_store_ps(row.z, p[2]);
}

// The scalar form's operations for all eight lanes: the start as the voxel's float
// coordinate plus 0.5, w times the velocity, then one subtraction; the face
// velocity's mean as an add then a multiply by 0.5. Lanes left out are computed too
// (their entries are unspecified) and only the masks tell them apart.
QH_TARGET_AVX2 void trace_row_avx2(const float* const face[3], const float* const centre[3], const int32_t* solid,
                                   uint32_t h0, const glm::ivec3& first_voxel, float w, TraceRow& row) {
    const __m256 half = _mm256_set1_ps(0.5f), scale = _mm256_set1_ps(w);
    const __m256i zero = _mm256_setzero_si256();
    __m256 v[3], start[3], here[3];
    row_voxels(first_voxel, v);
    for (int a = 0; a < 3; ++a) {
        start[a] = _mm256_add_ps(v[a], half);
        here[a] = _mm256_loadu_ps(centre[a] + h0);
    }
    const __m256i fluid = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(solid + h0)), zero);
    row.centre_lanes = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(fluid)));
    for (uint32_t a = 0; a < 3; ++a) {
        const uint32_t below = h0 - kHaloAxisStep[a];
        const __m256i open = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(solid + below)), zero);
        row.face_lanes[a] = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(fluid, open))));
        __m256 p[3];
        for (uint32_t b = 0; b < 3; ++b) {
            const __m256 velocity =
                b == a ? _mm256_loadu_ps(face[b] + h0)
                       : _mm256_mul_ps(half, _mm256_add_ps(_mm256_loadu_ps(centre[b] + below), here[b]));
            p[b] = _mm256_sub_ps(start[b], _mm256_mul_ps(scale, velocity));
        }
        store_row(row.face[a], p);
    }
    __m256 step[3], centre_at[3], back[3];
    for (int a = 0; a < 3; ++a) {
        step[a] = _mm256_mul_ps(scale, here[a]);
        centre_at[a] = _mm256_sub_ps(start[a], step[a]);
        back[a] = _mm256_sub_ps(v[a], step[a]);
    }
    store_row(row.step, step);
    store_row(row.centre, centre_at);
    store_row(row.back, back);
}

QH_TARGET_AVX2 void forward_points_row_avx2(const float* const centre[3], const glm::ivec3& first_voxel, float w,
                                            SampleRow& forward) {
    const __m256 half = _mm256_set1_ps(0.5f), scale = _mm256_set1_ps(w);
    __m256 v[3], p[3];
    row_voxels(first_voxel, v);
    for (int a = 0; a < 3; ++a) {
        p[a] = _mm256_add_ps(_mm256_add_ps(v[a], half), _mm256_mul_ps(scale, _mm256_loadu_ps(centre[a])));
    }
    store_row(forward, p);
}

// "v > 0 ? v : 0" as maxps(v, 0); "v > 0 ? (v < 1 ? v : 1) : 0" as minps(v, 1)
// kept where v > 0.
QH_TARGET_AVX2 void store_clamped_row_avx2(const float* sampled, float* const* out, uint32_t count,
                                           uint32_t first_non_negative, uint32_t first_unit) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    for (uint32_t c = 0; c < count; ++c) {
        const __m256 v = _mm256_loadu_ps(sampled + 8 * c);
        __m256 result = v;
        if (c >= first_unit) {
            result = _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GT_OQ), _mm256_min_ps(v, one));
        } else if (c >= first_non_negative) {
            result = _mm256_max_ps(v, zero);
        }
        _mm256_stream_ps(out[c], result);
    }
}

#endif

#if defined(QH_SAMPLE_AVX2)

// forward_points_row, sample_blocks_row and correct_maccormack_row in one call, so
// that they are compiled together.
QH_TARGET_AVX2 bool correct_row_from_block_avx2(const float* const centre[3], const glm::ivec3& first_voxel, float w,
                                                const glm::ivec3& resolution, const glm::ivec3& origin,
                                                const float* const* blocks, float* const* values,
                                                const float* const* updated, const float* lo, const float* hi,
                                                uint32_t count, uint32_t first_unit, uint32_t busy, uint32_t clear) {
    SampleRow forward;
    forward_points_row_avx2(centre, first_voxel, w, forward);
    float back_forth[kInterleave * 8];
    if (!sample_blocks_row_avx2(forward, busy, resolution, origin, blocks, kInterleave, count, back_forth)) return false;
    correct_maccormack_row_avx2(values, updated, back_forth, lo, hi, count, first_unit, busy, clear);
    return true;
}

#endif

}  // namespace

bool correct_row_from_block(const float* const centre[3], const glm::ivec3& first_voxel, float w,
                            const glm::ivec3& resolution, const glm::ivec3& origin, const float* const* blocks,
                            float* const* values, const float* const* updated, const float* lo, const float* hi,
                            uint32_t count, uint32_t first_unit, uint32_t busy, uint32_t clear, bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) {
        return correct_row_from_block_avx2(centre, first_voxel, w, resolution, origin, blocks, values, updated, lo, hi,
                                           count, first_unit, busy, clear);
    }
#endif
    (void)use_simd;
    SampleRow forward;
    forward_points_row_scalar(centre, first_voxel, w, forward);
    float back_forth[kInterleave * 8];
    if (!sample_blocks_row_scalar(forward, busy, resolution, origin, blocks, kInterleave, count, back_forth)) {
        return false;
    }
    correct_maccormack_row_scalar(values, updated, back_forth, lo, hi, count, first_unit, busy, clear);
    return true;
}

void trace_row(const float* const face[3], const float* const centre[3], const int32_t* solid, uint32_t h0,
               const glm::ivec3& first_voxel, float w, TraceRow& row, bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) {
        trace_row_avx2(face, centre, solid, h0, first_voxel, w, row);
        return;
    }
#endif
    (void)use_simd;
    trace_row_scalar(face, centre, solid, h0, first_voxel, w, row);
}

void forward_points_row(const float* const centre[3], const glm::ivec3& first_voxel, float w, SampleRow& forward,
                        bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) {
        forward_points_row_avx2(centre, first_voxel, w, forward);
        return;
    }
#endif
    (void)use_simd;
    forward_points_row_scalar(centre, first_voxel, w, forward);
}

void store_clamped_row(const float* sampled, float* const* out, uint32_t count, uint32_t first_non_negative,
                       uint32_t first_unit, bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) {
        store_clamped_row_avx2(sampled, out, count, first_non_negative, first_unit);
        return;
    }
#endif
    (void)use_simd;
    store_clamped_row_scalar(sampled, out, count, first_non_negative, first_unit);
}

void correct_maccormack_row(float* const* values, const float* const* updated, const float* back_forth,
                            const float* lo, const float* hi, uint32_t count, uint32_t first_unit, uint32_t busy,
                            uint32_t clear, bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) {
        correct_maccormack_row_avx2(values, updated, back_forth, lo, hi, count, first_unit, busy, clear);
        return;
    }
#endif
    (void)use_simd;
    correct_maccormack_row_scalar(values, updated, back_forth, lo, hi, count, first_unit, busy, clear);
}

void gather_sample_blocks(const CpuBrickArray* const* arrays, uint32_t count, const int32_t neighbours[27],
                          float* out) {
    constexpr uint32_t kBelow = uint32_t(kSampleReach), kAbove = uint32_t(kSampleReach) + 1;
    // One array at a time, so that the reads of each neighbour brick run in order
    // (rows of a brick are consecutive) where the prefetcher can follow them.
    for (uint32_t c = 0; c < count; ++c) {
        const float* base = arrays[c]->data();
        float* block = out + size_t(c) * kSampleBlockVoxels;
        auto copy_row = [&](int32_t ly, int32_t lz, const int32_t* slots, uint32_t row_offset) {
            float* row = block + size_t(kSampleRow * ly + kSampleSlice * lz);
            copy_or_zero<kBelow>(row, base, slots[0], row_offset + kBrickSize - kBelow);
            copy_or_zero<kBrickSize>(row + kBelow, base, slots[1], row_offset);
            copy_or_zero<kAbove>(row + kBelow + kBrickSize, base, slots[2], row_offset);
        };
        for_block_rows(0, kSampleSpan, neighbours, copy_row);
    }
}

void gather_near_sample_blocks(const CpuBrickArray* const* arrays, uint32_t count, const int32_t neighbours[27],
                               float* out) {
    // Block coordinates 1 .. 10 along each axis: brick voxels -1 .. 8.
    constexpr int32_t kFirst = kSampleReach - 1, kEnd = kSampleReach + int32_t(kBrickSize) + 1;
    for (uint32_t c = 0; c < count; ++c) {
        const float* base = arrays[c]->data();
        float* block = out + size_t(c) * kSampleBlockVoxels;
        auto copy_row = [&](int32_t ly, int32_t lz, const int32_t* slots, uint32_t row_offset) {
            float* row = block + size_t(kSampleRow * ly + kSampleSlice * lz);
            copy_or_zero<1>(row + kFirst, base, slots[0], row_offset + kBrickSize - 1);
            copy_or_zero<kBrickSize>(row + kSampleReach, base, slots[1], row_offset);
            copy_or_zero<1>(row + kSampleReach + kBrickSize, base, slots[2], row_offset);
        };
        for_block_rows(kFirst, kEnd, neighbours, copy_row);
    }
}

namespace {

// One voxel of `count` arrays into an interleaved record, the channels from `count`
// on 0; a cell without a brick gives 0 throughout. Returns whether a value is not +0.
inline bool copy_record(float* record, const float* const* bases, uint32_t count, int32_t slot, uint32_t offset) {
    if (slot < 0) {
        std::fill_n(record, kInterleave, 0.0f);
        return false;
    }
    const size_t i = size_t(slot) * kBrickVoxels + offset;
    uint32_t any = 0;
    for (uint32_t c = 0; c < count; ++c) {
        uint32_t value;
        std::memcpy(&value, bases[c] + i, sizeof(value));
        std::memcpy(record + c, &value, sizeof(value));
        any |= value;
    }
    std::fill(record + count, record + kInterleave, 0.0f);
    return any != 0;
}

// Eight consecutive voxels of `count` arrays (a brick row) into eight records.
bool copy_row_records(float* records, const float* const* bases, uint32_t count, int32_t slot, uint32_t offset,
                      bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) return copy_row_records_avx2(records, bases, count, slot, offset);
#endif
    (void)use_simd;
    bool any = false;
    for (uint32_t x = 0; x < kBrickSize; ++x) {
        any = copy_record(records + kInterleave * x, bases, count, slot, offset + x) || any;
    }
    return any;
}

}  // namespace

bool gather_interleaved_sample_blocks(const CpuBrickArray* const* arrays, uint32_t count,
                                      const int32_t neighbours[27], bool near, float* out, bool use_simd) {
    const float* bases[kInterleave];
    for (uint32_t c = 0; c < count; ++c) bases[c] = arrays[c]->data();
    // Block coordinates first .. end - 1 along each axis: all of them, or brick voxels -1 .. 8.
    const int32_t first = near ? kSampleReach - 1 : 0;
    const int32_t end = near ? kSampleReach + int32_t(kBrickSize) + 1 : kSampleSpan;
    bool any = false;
    for_block_rows(first, end, neighbours, [&](int32_t ly, int32_t lz, const int32_t* slots, uint32_t row_offset) {
        float* row = out + size_t(kSampleRow * ly + kSampleSlice * lz) * kInterleave;
        for (int32_t lx = first; lx < kSampleReach; ++lx) {
            any = copy_record(row + size_t(lx) * kInterleave, bases, count, slots[0], row_offset + block_local(lx)) ||
                  any;
        }
        any = copy_row_records(row + size_t(kSampleReach) * kInterleave, bases, count, slots[1], row_offset,
                               use_simd) ||
              any;
        for (int32_t lx = kSampleReach + int32_t(kBrickSize); lx < end; ++lx) {
            any = copy_record(row + size_t(lx) * kInterleave, bases, count, slots[2], row_offset + block_local(lx)) ||
                  any;
        }
    });
    return !any;
}

bool sample_blocks_row(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                       const glm::ivec3& origin, const float* const* blocks, uint32_t stride, uint32_t count,
                       float* out, bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) return sample_blocks_row_avx2(positions, lanes, resolution, origin, blocks, stride, count, out);
#endif
    (void)use_simd;
    return sample_blocks_row_scalar(positions, lanes, resolution, origin, blocks, stride, count, out);
}

uint32_t sample_face_rows(const TraceRow& row, const glm::ivec3& resolution, const glm::ivec3& origin,
                          const float* const blocks[3], float* out, bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) return sample_face_rows_avx2(row, resolution, origin, blocks, out);
#endif
    (void)use_simd;
    uint32_t refused = 0;
    for (uint32_t a = 0; a < 3; ++a) {
        if (!sample_blocks_row_scalar(row.face[a], row.face_lanes[a], resolution, origin, &blocks[a], 1, 1,
                                      out + 8 * a)) {
            refused |= 1u << a;
        }
    }
    return refused;
}

bool sample_blocks_row_with_bounds(const SampleRow& positions, const SampleRow& back, uint32_t lanes,
                                   const glm::ivec3& resolution, const glm::ivec3& origin, const float* const* blocks,
                                   uint32_t stride, uint32_t count, float* out, float* lo, float* hi, bool& bounded,
                                   uint32_t& busy, bool use_simd) {
    bounded = false;
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) {
        return sample_blocks_row_avx2(positions, lanes, resolution, origin, blocks, stride, count, out, &back, lo, hi,
                                      &bounded, &busy);
    }
#endif
    (void)back;
    (void)lo;
    (void)hi;
    (void)busy;
    (void)use_simd;
    return sample_blocks_row_scalar(positions, lanes, resolution, origin, blocks, stride, count, out);
}

bool block_bounds_row(const SampleRow& positions, uint32_t lanes, const glm::ivec3& resolution,
                      const glm::ivec3& origin, const float* const* blocks, uint32_t stride, uint32_t count, float* lo,
                      float* hi, bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) return block_bounds_row_avx2(positions, lanes, resolution, origin, blocks, stride, count, lo, hi);
#endif
    (void)use_simd;
    return block_bounds_row_scalar(positions, lanes, resolution, origin, blocks, stride, count, lo, hi);
}

bool row_within_block(const SampleRow& positions, const SampleRow& back, uint32_t lanes,
                      const glm::ivec3& resolution, const glm::ivec3& origin, bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) return row_within_block_avx2(positions, back, lanes, resolution, origin);
#endif
    (void)use_simd;
    for (uint32_t lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1u) == 0) continue;
        BlockStencil stencil;
        if (!make_block_stencil(glm::vec3(positions.x[lane], positions.y[lane], positions.z[lane]), resolution, origin,
                                stencil)) {
            return false;
        }
        const float b[3] = {back.x[lane], back.y[lane], back.z[lane]};
        for (int a = 0; a < 3; ++a) {
            const int32_t base = floor_within(b[a], -2, resolution[a] + 1);
            if (std::clamp(base, 0, resolution[a] - 1) - origin[a] < -kSampleReach ||
                std::clamp(base + 1, 0, resolution[a] - 1) - origin[a] > kSampleSpan - 1 - kSampleReach) {
                return false;
            }
        }
    }
    return true;
}

void stream_floats(float* dst, const float* src, uint32_t count, bool use_simd) {
#if defined(QH_SAMPLE_AVX2)
    if (use_simd) {
        stream_floats_avx2(dst, src, count);
        return;
    }
#endif
    (void)use_simd;
    std::memcpy(dst, src, count * sizeof(float));
}

void stream_fence() {
#if defined(QH_SAMPLE_AVX2)
    _mm_sfence();
#endif
}

}  // namespace qh::sim
