#version 460
// The spectrum at time t: h(k, t) = h0(k) e^{i w t} + conj(h0(-k)) e^{-i w t}, which
// is Hermitian, so every field below is real in space. From it the eight real fields
// the assembly needs, packed two per complex value (sim/ocean/ocean_block.h lists them):
// height h, horizontal displacement d = -i k/|k| h, slopes i k h and the derivatives
// of the displacement i k_j d_i = k_i k_j / |k| h.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_OCEAN_BLOCK
#include "ocean_block.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

void main() {
    OceanBlockBuf b = pc.block;
    uint i = gl_GlobalInvocationID.y * OCEAN_N + gl_GlobalInvocationID.x;
    vec4 h0 = OceanTexelBuf(b.spectrum[0]).v[i];
    vec4 wave = OceanTexelBuf(b.spectrum[5]).v[i];
    // cos/sin get the phase reduced to [0, 2 pi): their accuracy is only specified there.
    float phase = mod(wave.z * b.time, 2.0 * OCEAN_PI);
    vec2 rotation = vec2(cos(phase), sin(phase));
    vec2 h = complex_mul(h0.xy, rotation) + complex_mul(h0.zw, vec2(rotation.x, -rotation.y));
    float inverse_k = wave.w > 1e-6 ? 1.0 / wave.w : 0.0;
    vec2 k_unit = wave.xy * inverse_k;
    vec2 dx = complex_i(h) * -k_unit.x;
    vec2 dy = complex_i(h) * -k_unit.y;
    vec2 slope_x = complex_i(h) * wave.x;
    vec2 slope_y = complex_i(h) * wave.y;
    vec2 dxx = h * (wave.x * k_unit.x);
    vec2 dyy = h * (wave.y * k_unit.y);
    vec2 dxy = h * (wave.x * k_unit.y);
    // a + i b for two real fields with Hermitian spectra a and b.
    OceanTexelBuf(b.spectrum[1]).v[i] = vec4(h + complex_i(dx), dy + complex_i(slope_x));
    OceanTexelBuf(b.spectrum[2]).v[i] = vec4(slope_y + complex_i(dxx), dyy + complex_i(dxy));
}
