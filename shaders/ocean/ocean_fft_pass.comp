#version 460
// One axis of the unscaled inverse DFT, out[n] = sum_m in[m] exp(+2 pi i m n / 256),
// applied to both complex values of every texel. Workgroup w transforms row w
// (direction 0, along x) or column w (direction 1, along y): radix-2 Cooley-Tukey,
// decimation in time, inputs loaded in bit-reversed order into shared memory, eight
// stages separated by workgroup barriers. 128 invocations, one butterfly each per
// stage; no subgroup operation, so any subgroup size works.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_OCEAN_FFT
#include "ocean_block.glsl"

layout(local_size_x = 128) in;

shared vec4 values[256];

uint texel_index(uint line, uint n) {
    return pc.direction == 0u ? line * OCEAN_N + n : n * OCEAN_N + line;
}

void main() {
    uint line = gl_WorkGroupID.x;
    uint t = gl_LocalInvocationID.x;
    for (uint n = t; n < OCEAN_N; n += 128u) {
        uint reversed = bitfieldReverse(n) >> 24;
        values[reversed] = pc.source.v[texel_index(line, n)];
    }
    barrier();
    for (uint half_size = 1u; half_size < OCEAN_N; half_size <<= 1) {
        uint group = t / half_size;
        uint j = t - group * half_size;
        uint top = group * half_size * 2u + j;
        uint bottom = top + half_size;
        float angle = OCEAN_PI * float(j) / float(half_size);
        vec2 twiddle = vec2(cos(angle), sin(angle));
        vec4 a = values[top];
        vec4 b = values[bottom];
        vec4 tb = vec4(complex_mul(b.xy, twiddle), complex_mul(b.zw, twiddle));
        barrier();
        values[top] = a + tb;
        values[bottom] = a - tb;
        barrier();
    }
    for (uint n = t; n < OCEAN_N; n += 128u) pc.destination.v[texel_index(line, n)] = values[n];
}
