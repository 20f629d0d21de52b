#pragma once
// The offline path tracer's per-pixel work: one beauty frame of either the gas
// volume of a CPU sparse atlas or the liquid mesh (through OfflineBvh), over a
// fixed world of a checkered ground at z = 0, a gradient sky with a sun
// highlight and one directional light.
//
// The gas is rendered as a participating medium: free flights through it end in
// collisions that scatter the light (the sun through the gas as single scattering,
// the sky, the ground and further collisions by following the path on), and the
// fire adds its blackbody light along the way. Ground and water are lit by the sun
// through the gas or the water.
//
// Every pixel owns its random state, derived from its index, and draws in a
// fixed order (jitter; per stretch of gas an offset and a depth; per collision two
// for the sun's direction, one for its shadow's offset and two for the new
// direction; per ground hit two for the sun, one per shadow through gas and two for
// the bounce; one per Fresnel choice; one per roulette test), so the image does not
// depend on how rows are spread over workers. No Vulkan: tests and benchmarks link
// it bare.
//
// Contents
//   kSunColor, kScatterColor, kGround*      the fixed world the Cycles bridge rebuilds
//   TraceRng, cosine_sample, blackbody,    the sampling primitives and the fire's
//   fire_radiance                          light in Blender's blackbody units
//   AtlasSampler                           density and temperature of the gas
//   TraceInputs, TraceOutputs              one trace's read-only inputs and outputs
//   prepare_trace                          camera basis, light and clamps of a request
//   trace_rows                             the row function handed to parallel_for

#include <cstdint>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/offline_render_params.h"

namespace qh::sim {
struct CpuSparseAtlas;
}

namespace qh::render {

class OfflineBvh;

// ---- The fixed world -----------------------------------------------------------
// Named here because the Cycles bridge rebuilds the same world in Blender.

// The sun's radiance factor: a diffuse surface of albedo a lit at cosine c returns
// a x c x kSunColor (an irradiance of pi x kSunColor in physical units).
inline const glm::vec3 kSunColor(2.4f, 2.25f, 2.05f);
// The sky seen along a unit direction d: a blend from kSkyNadir to kSkyZenith by
// (clamp(0.5 d.z + 0.5, 0, 1))^kSkyCurve, plus a glow around the sun on paths that
// have not bounced off the ground.
inline const glm::vec3 kSkyNadir(0.06f, 0.09f, 0.14f);
inline const glm::vec3 kSkyZenith(0.28f, 0.44f, 0.68f);
inline constexpr float kSkyCurve = 1.3f;
// The gas: extinction density x volume_density per unit length (grey), of which the
// fraction kScatterColor scatters (isotropically) and the rest is absorbed, as
// Blender's Principled Volume with this colour and density does. Smoke that an
// emitter tinted scatters its tint instead, by the tint's weight (tinted_scatter).
inline const glm::vec3 kScatterColor(0.75f, 0.78f, 0.84f);
// The ground at z = 0: squares of 1 / kGroundCheckerScale, dark where the floors of
// scale x x and scale x y have an odd sum.
inline constexpr float kGroundCheckerScale = 2.0f;
inline const glm::vec3 kGroundDark(0.14f, 0.14f * 1.04f, 0.14f * 1.12f);
inline const glm::vec3 kGroundLight(0.24f, 0.24f * 1.04f, 0.24f * 1.12f);
// Fire temperature t (0..kFireMaxTemperature) stands for kFireBaseKelvin +
// kFireKelvinPerUnit x t kelvin; the glow fades in over the first kFireBaseKelvin.
inline constexpr float kFireBaseKelvin = 700.0f;
inline constexpr float kFireKelvinPerUnit = 3200.0f;
inline constexpr float kFireMaxTemperature = 2.5f;
// The fire's light in the units of Blender's blackbody emission: radiance per unit
// length of kBlackbodyRadiance x (1 + I (T^4 - 1)) at T kelvin (the Stefan-Boltzmann
// constant over pi, in Blender's scale), in the blackbody colour of luminance 1, with
// intensity I = kBlackbodyIntensityPerFireEmission x fire_emission.
inline constexpr float kBlackbodyRadiance = 5.670373e-14f / 3.14159265f;
inline constexpr float kBlackbodyIntensityPerFireEmission = 0.25f;

// ---- Sampling primitives -----------------------------------------------------

// A 32-bit linear congruential state with a permuted output; all integer steps
// wrap modulo 2^32.
struct TraceRng {
    uint32_t state = 1;

    static uint32_t seed_for_pixel(uint32_t pixel_index) { return (pixel_index * 9781u + 1234567u) | 1u; }

    // r x 2^-32. The float rounding can give exactly 1.0 for the top few values of
    // r; every use (jitter, step offset, cosine sample, comparisons) accepts it.
    float next() {
        state = state * 747796405u + 2891336453u;
        const uint32_t w = ((state >> ((state >> 28) + 4u)) ^ state) * 277803737u;
        const uint32_t r = (w >> 22) ^ w;
        return float(r) * 0x1p-32f;
    }
};

// A cosine-weighted direction around the unit direction n from two draws.
glm::vec3 cosine_sample(const glm::vec3& n, float u1, float u2);

// The colour of a fire temperature value (0..2.5 maps to 700..8700 K), faded
// out smoothly towards 700 K, display-referred (sRGB-encoded): fire_radiance
// makes it linear.
glm::vec3 blackbody(float temperature);

// The gas's emitted radiance per unit length at a temperature value: blackbody()'s
// colour made linear and scaled to luminance 1, times the blackbody radiance above
// and the same fade (0 for temperatures at or below 0 and NaN).
glm::vec3 fire_radiance(float temperature, float fire_emission);

// The gas's scattering colour and its fire's light where the smoke carries an
// emitter's tint (r, g, b, weight): kScatterColor mixed towards the tint, and the
// fire's light towards the tint's hue at unchanged luminance, each by the tint's
// share min(2 weight, 1) (the viewport's reading: smoke leaves an emitter with
// about half its tint mix as weight). A weight of 0 leaves both as they are.
glm::vec3 tinted_scatter(const glm::vec4& tint);
glm::vec3 tinted_fire(const glm::vec3& fire, const glm::vec4& tint);

// The water surface met at distance s along (o, d) with geometric normal n:
// reflection or refraction by Fresnel's odds, one draw, except that total
// internal reflection reflects without one. The new origin sits 0.001 off the
// surface on the side the ray leaves to.
struct SurfaceEvent {
    glm::vec3 origin;
    glm::vec3 direction;
    bool reflected;
};
SurfaceEvent dielectric_event(const glm::vec3& o, const glm::vec3& d, float s, const glm::vec3& n, float ior,
                              TraceRng& rng);

// ---- Gas volume --------------------------------------------------------------

// Trilinear density and temperature of the atlas's current scalar copy. Points
// whose voxel-space position (p - domain_min) / h - 0.5 lies outside
// [0, 8 dims - 1) on any axis read 0, as does every point when the scalar ping
// is 2 or more, and a voxel in a cell without a brick reads 0. The smoke colour
// (the emitters' tints, r, g, b and tint weight) is read the same way when the
// atlas holds its channels.
struct AtlasSampler {
    const int32_t* lookup = nullptr;
    const float* density = nullptr;
    const float* temperature = nullptr;
    const float* colour[4] = {nullptr, nullptr, nullptr, nullptr};  // r, g, b, tint weight; null: none
    glm::uvec3 dims{0};
    glm::vec3 domain_min{0.0f}, domain_max{0.0f};
    float voxel_size = 1.0f;
    float inv_voxel_size = 1.0f;  // a multiply per axis instead of a division: equal for the
                                  // power-of-two voxel sizes of the usual domains, else last-bit close
    glm::vec3 limit{0.0f};  // 8 dims - 1 per axis
    // The bounds of the bricks in use grown by a voxel (what a trilinear sample can
    // reach), within the domain: rays march only through this box.
    glm::vec3 box_min{0.0f}, box_max{0.0f};
    bool usable = false;    // an atlas with consistent tables, a valid ping and an active brick

    static AtlasSampler from(const sim::CpuSparseAtlas* atlas);
    // (density, temperature).
    void sample(const glm::vec3& p, float& density_out, float& temperature_out) const;
    float sample_density(const glm::vec3& p) const;
    // (r, g, b, tint weight) each clamped to 0..1, a value that is not a number as
    // 0; (0, 0, 0, 0) where nothing is tinted or the atlas holds no colour.
    glm::vec4 sample_colour(const glm::vec3& p) const;
};

// ---- One trace -----------------------------------------------------------------

struct TraceInputs {
    uint32_t width = 16, height = 16, samples = 1;
    OfflineRenderParams params;  // volume, water and camera settings as requested
    glm::vec3 forward{0.0f, 1.0f, 0.0f}, right{1.0f, 0.0f, 0.0f}, up{0.0f, 0.0f, 1.0f};
    float aspect = 1.0f;
    float tan_half = 0.41421356f;
    glm::vec3 light_dir{0.0f, 0.0f, 1.0f};  // unit
    float ior = 1.333f;                     // at least 1.05
    AtlasSampler atlas;                     // not usable: no volume
    const OfflineBvh* bvh = nullptr;        // null or empty: no mesh
    // Asked before each pixel; true leaves the rest of the rows untraced (the caller
    // drops the image). Null: every row is traced.
    bool (*stop)() = nullptr;
};

// Row-major arrays of width x height entries, row 0 at the top, each written
// only for the rows traced. Initial values: 0 for beauty and albedo, (0, 0, 1)
// normals, 100 depth; trace_rows overwrites every pixel of its rows.
struct TraceOutputs {
    glm::vec3* beauty = nullptr;
    glm::vec3* albedo_guide = nullptr;
    glm::vec3* normal_guide = nullptr;
    float* depth_guide = nullptr;
};

// Sizes raised to 16, samples to 1, fov clamped to 5..160 degrees, ior raised to
// 1.05, the light normalised (a near-zero one is the default), the camera basis
// (forward (0, 0, 1) when target and eye coincide). The atlas may be null; the
// mesh BVH may be null or empty.
TraceInputs prepare_trace(const OfflineRenderParams& params, const sim::CpuSparseAtlas* atlas,
                          const OfflineBvh* bvh);

// Traces rows [row_begin, row_end); thread-safe for disjoint row ranges.
void trace_rows(const TraceInputs& in, const TraceOutputs& out, uint32_t row_begin, uint32_t row_end);

// The radiance, first-hit albedo, normal and distance of one camera sample, for
// tests that follow single paths; `rng` continues as in the pixel loop.
struct PathSample {
    glm::vec3 radiance{0.0f};  // clamped to 0..40 per channel, NaN as 0
    glm::vec3 albedo{0.0f};
    glm::vec3 normal{0.0f};
    float depth = 0.0f;
};
PathSample trace_camera_sample(const TraceInputs& in, uint32_t x, uint32_t y, TraceRng& rng);

}  // namespace qh::render
