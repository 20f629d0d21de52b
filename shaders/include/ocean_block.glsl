// The ocean parameter block, the spectrum texel views and the ocean push blocks.
// Host twin: sim/ocean/ocean_block.h, which also documents the content of each spectrum
// buffer and the transform's sign and scale. A shader defines the macro of its push
// block before including this file.
#ifndef QH_OCEAN_BLOCK_GLSL
#define QH_OCEAN_BLOCK_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

const uint OCEAN_N = 256u;
const float OCEAN_GRAVITY = 9.81;
const float OCEAN_PI = 3.14159265358979;

layout(buffer_reference, std430, buffer_reference_align = 16) buffer OceanBlockBuf {
    uint64_t spectrum[7];  // 0
    uint64_t reserved;     // 56
    uint grid_x;           // 64
    uint grid_y;           // 68
    uint fft_stages;       // 72
    uint seed;             // 76
    float patch_size;      // 80
    float wind_speed;      // 84
    float wind_angle;      // 88: radians
    float choppiness;      // 92
    float amplitude;       // 96
    float time;            // 100
    float foam_bias;       // 104
    float sea_level;       // 108
    float coefficient_b;   // 112
    float coefficient_a;   // 116
    float band_low;        // 120: max(|kx|, |ky|) below this is the swell tile's
    float band_high;       // 124: max(|kx|, |ky|) from this on is left out (0: no bound)
};

// One spectrum buffer: texel y * 256 + x holds two complex values (xy and zw).
layout(buffer_reference, std430, buffer_reference_align = 16) buffer OceanTexelBuf { vec4 v[]; };

vec2 complex_mul(vec2 a, vec2 b) { return vec2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); }

// i * a
vec2 complex_i(vec2 a) { return vec2(-a.y, a.x); }

#if defined(QH_PUSH_OCEAN_BLOCK)
layout(push_constant, std430) uniform OceanBlockPush {
    OceanBlockBuf block;  // 0
} pc;
#elif defined(QH_PUSH_OCEAN_FFT)
layout(push_constant, std430) uniform OceanFftPush {
    OceanTexelBuf source;       // 0
    OceanTexelBuf destination;  // 8
    uint direction;             // 16: 0 along x (rows), 1 along y (columns)
    uint pad;                   // 20
} pc;
#elif defined(QH_PUSH_OCEAN_COUPLE)
#include "atlas_header.glsl"
layout(push_constant, std430) uniform OceanCouplePush {
    AtlasHeaderBuf atlas;  // 0
    OceanBlockBuf ocean;   // 8
    uint velocity_ping;    // 16
    uint levelset_ping;    // 20
    uint collider_count;   // 24
    float dt;              // 28
} pc;
#endif

#endif
