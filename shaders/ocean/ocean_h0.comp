#version 460
// The initial spectrum: a Phillips wind-sea spectrum sampled with Gaussian noise on
// the 256 x 256 grid of wave vectors k = 2 pi m / patch_size (m in FFT order).
//   P(k) = amplitude * alpha / (2 pi) * exp(-1 / (k L)^2) / k^4 * cos^2(angle to wind)
//          * exp(-(k l)^2),   L = wind_speed^2 / g,  l = L / 1000,
// with alpha = 0.0081 (Phillips' constant), waves running against the wind kept at
// 7 % of their energy. The continuous density is turned into a discrete amplitude by
// the cell area dk^2, and the wave of vector k is h0(k) e^(iwt) + conj(h0(-k)) e^(-iwt):
// h0(k) and h0(-k) each carry half of the energy of their cell, so that the sea's
// height variance is the spectrum's integral (when each carried all of it the sea
// had twice the variance asked for):
//   h0(k) = sqrt(P(k) dk^2 / 2) e^(i theta),  theta uniform in [0, 2 pi).
// The magnitude is the rms one rather than a Gaussian draw: a Phillips sea puts
// most of its energy in a handful of the longest waves, and random magnitudes there
// made the height of a patch depend on the seed by tens of percent.
// Buffer 0 gets (h0(k), conj(h0(-k))); buffer 5 (kx, ky, omega, |k|), deep water
// omega = sqrt(g |k|). The phase is a hash of the seed and the texel, so a seed
// gives the same ocean on every device.
//
// A sea of two tiles (the patch and a larger swell tile, sim/ocean/ocean_spectrum_solver.h)
// splits the wave vectors between them by the block's band: a tile keeps the modes
// whose max(|kx|, |ky|) lies in [band_low, band_high) (band_high 0: no upper bound),
// so the two sums cover the spectrum once. The edge lies half way between two rows
// of the patch's modes, so the swell tile takes whole cells of the patch's grid.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_OCEAN_BLOCK
#include "ocean_block.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

uint hash_u32(uint x) {
    x ^= x >> 16; x *= 0x7feb352du;
    x ^= x >> 15; x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// A unit complex number of uniform phase for texel (x, y).
vec2 random_phase(uint seed, uvec2 texel) {
    uint base = hash_u32(seed * 0x9e3779b9u + hash_u32(texel.y * OCEAN_N + texel.x));
    float u = float(hash_u32(base ^ 0x02e5be93u) >> 8) / 16777216.0;
    return vec2(cos(2.0 * OCEAN_PI * u), sin(2.0 * OCEAN_PI * u));
}

vec2 wave_vector(uvec2 texel, float patch_size) {
    ivec2 m = ivec2(texel) - ivec2(greaterThanEqual(texel, uvec2(OCEAN_N / 2u))) * int(OCEAN_N);
    return 2.0 * OCEAN_PI * vec2(m) / patch_size;
}

float phillips(OceanBlockBuf b, vec2 k) {
    float k_length = length(k);
    if (k_length < 1e-6) return 0.0;
    float big_wave = max(b.wind_speed * b.wind_speed / OCEAN_GRAVITY, 1e-4);
    float small_wave = big_wave * 1e-3;
    vec2 wind = vec2(cos(b.wind_angle), sin(b.wind_angle));
    float alignment = dot(k / k_length, wind);
    float directional = alignment * alignment * (alignment < 0.0 ? 0.07 : 1.0);
    float k2 = k_length * k_length;
    float p = max(b.amplitude, 0.0) * 0.0081 / (2.0 * OCEAN_PI) * exp(-1.0 / (k2 * big_wave * big_wave)) / (k2 * k2) *
              directional * exp(-k2 * small_wave * small_wave);
    return p;
}

bool in_band(OceanBlockBuf b, vec2 k) {
    float extent = max(abs(k.x), abs(k.y));
    return extent >= b.band_low && (b.band_high <= 0.0 || extent < b.band_high);
}

vec2 h0_at(OceanBlockBuf b, uvec2 texel, float cell_area) {
    vec2 k = wave_vector(texel, b.patch_size);
    if (!in_band(b, k)) return vec2(0.0);
    return random_phase(b.seed, texel) * sqrt(phillips(b, k) * cell_area * 0.5);
}

void main() {
    OceanBlockBuf b = pc.block;
    uvec2 texel = gl_GlobalInvocationID.xy;
    float patch_size = max(b.patch_size, 1e-3);
    float dk = 2.0 * OCEAN_PI / patch_size;
    float cell_area = dk * dk;
    uvec2 mirrored = (OCEAN_N - texel) & (OCEAN_N - 1u);
    vec2 h = h0_at(b, texel, cell_area);
    vec2 h_mirror = h0_at(b, mirrored, cell_area);
    vec2 k = wave_vector(texel, patch_size);
    float k_length = length(k);
    uint i = texel.y * OCEAN_N + texel.x;
    OceanTexelBuf(b.spectrum[0]).v[i] = vec4(h, h_mirror.x, -h_mirror.y);
    OceanTexelBuf(b.spectrum[5]).v[i] = vec4(k, sqrt(OCEAN_GRAVITY * k_length), k_length);
}
