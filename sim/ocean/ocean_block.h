#pragma once
// The ocean's 128-byte parameter block and the push blocks of its five passes.
// GLSL twin: shaders/include/ocean_block.glsl (offsets checked against the compiled
// shaders by the block layout test).
//
// Spectrum buffers: 256 x 256 texels of 16 bytes, texel index y * 256 + x, each
// texel two complex values (re, im, re, im). Frequency-domain texel (x, y) holds the
// wave number index (x < 128 ? x : x - 256, likewise y): the FFT's natural order, so
// no sign flips are needed around the transform.
//   0  initial spectrum: h0(k) and conj(h0(-k))                 (written when dirty)
//   5  wave vector: kx, ky (rad/m), angular frequency (rad/s), |k|  (written when dirty)
//   1  fields at time t, packed two real fields per complex value:
//        c0 = height + i dx,  c1 = dy + i slope_x
//   2    c0 = slope_y + i d(dx)/dx,  c1 = d(dy)/dy + i d(dx)/dy
//   3, 4  the row pass's results; after the column pass 1 and 2 hold the fields in
//         space (real and imaginary parts as listed, dx/dy before the choppiness scale)
//   6  not used; kept so the buffer slots stay as the block lists them
// The transform is the unscaled inverse DFT along x (direction 0) and y (direction 1):
//   out[n] = sum_m in[m] exp(+2 pi i m n / 256),
// so the two passes give 65536 x numpy.fft.ifft2 of the (y, x) array.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

inline constexpr uint32_t kOceanGrid = 256;
inline constexpr uint32_t kOceanFftStages = 8;
inline constexpr uint32_t kOceanSpectrumBuffers = 7;
inline constexpr uint64_t kOceanTexelBytes = 16;
inline constexpr uint64_t kOceanSpectrumBytes = uint64_t(kOceanGrid) * kOceanGrid * kOceanTexelBytes;

struct OceanBlock {
    uint64_t spectrum[kOceanSpectrumBuffers] = {};  // 0: device addresses of the spectrum buffers
    uint64_t reserved = 0;                          // 56
    uint32_t grid_x = kOceanGrid;                   // 64
    uint32_t grid_y = kOceanGrid;                   // 68
    uint32_t fft_stages = kOceanFftStages;          // 72
    uint32_t seed = 1337;                           // 76
    float patch_size = 20.0f;                       // 80
    float wind_speed = 9.5f;                        // 84
    float wind_angle = 25.0f * 0.017453292f;        // 88: radians
    float choppiness = 1.25f;                       // 92
    float amplitude = 1.15f;                        // 96
    float time = 0.0f;                              // 100: seconds
    float foam_bias = 0.28f;                        // 104
    float sea_level = 1.2f;                         // 108
    float coefficient_b = 0.85f;                    // 112: before coefficient_a
    float coefficient_a = 1.0f;                     // 116
    // The band of wave numbers this tile holds, as the largest of |kx| and |ky|
    // (rad/m): modes below band_low are left to the swell tile, modes at or above
    // band_high are left out (0: no upper bound). Both 0 for a sea of one tile.
    float band_low = 0.0f;                          // 120
    float band_high = 0.0f;                         // 124
};
static_assert(sizeof(OceanBlock) == 128);
static_assert(offsetof(OceanBlock, reserved) == 56);
static_assert(offsetof(OceanBlock, grid_x) == 64);
static_assert(offsetof(OceanBlock, seed) == 76);
static_assert(offsetof(OceanBlock, patch_size) == 80);
static_assert(offsetof(OceanBlock, wind_angle) == 88);
static_assert(offsetof(OceanBlock, time) == 100);
static_assert(offsetof(OceanBlock, sea_level) == 108);
static_assert(offsetof(OceanBlock, coefficient_b) == 112);
static_assert(offsetof(OceanBlock, coefficient_a) == 116);
static_assert(offsetof(OceanBlock, band_low) == 120);
static_assert(offsetof(OceanBlock, band_high) == 124);

// Initial spectrum, time evolution and assembly: the block's address only.
struct OceanBlockPush {
    uint64_t block = 0;
};
static_assert(sizeof(OceanBlockPush) == 8);

// One FFT pass: 256 workgroups, each one row (direction 0) or column (direction 1).
struct OceanFftPush {
    uint64_t source = 0;
    uint64_t destination = 0;
    uint32_t direction = 0;
    uint32_t pad = 0;
};
static_assert(sizeof(OceanFftPush) == 24);
static_assert(offsetof(OceanFftPush, direction) == 16);

// Ocean-to-liquid coupling, one workgroup per active brick of the liquid atlas.
struct OceanCouplePush {
    uint64_t atlas = 0;
    uint64_t ocean = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t collider_count = 0;
    float dt = 1.0f / 60.0f;
};
static_assert(sizeof(OceanCouplePush) == 32);
static_assert(offsetof(OceanCouplePush, velocity_ping) == 16);
static_assert(offsetof(OceanCouplePush, dt) == 28);

}  // namespace qh::sim
