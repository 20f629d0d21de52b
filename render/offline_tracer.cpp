#include "render/offline_tracer.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "render/offline_bvh.h"
#include "sim/grid/cpu_sparse_atlas.h"

namespace qh::render {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kVolumeSteps = 40;
constexpr uint32_t kShadowSteps = 16;
constexpr uint32_t kMaxBounces = 8;
constexpr uint32_t kRouletteFrom = 3;
constexpr float kSampleClamp = 40.0f;
constexpr float kSkyDistance = 120.0f;
constexpr float kNoHit = 1e6f;
constexpr float kGroundContact = 1e-3f;

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// Also maps NaN to 0, so a single bad voxel cannot spread through the filter.
float clamp_sample(float v) { return v > 0.0f ? std::min(v, kSampleClamp) : 0.0f; }

// Entry and exit distances of the ray in the box; a hit needs t1 > t0.
void slab_test(const glm::vec3& o, const glm::vec3& inv_d, const glm::vec3& lo, const glm::vec3& hi, float& t0,
               float& t1) {
    float entry = -1e30f, exit = 1e30f;
    for (int a = 0; a < 3; ++a) {
        const float ta = (lo[a] - o[a]) * inv_d[a];
        const float tb = (hi[a] - o[a]) * inv_d[a];
        entry = std::max(entry, std::min(ta, tb));
        exit = std::min(exit, std::max(ta, tb));
    }
    t0 = std::max(0.0f, entry);
    t1 = exit;
}

glm::vec3 sky_radiance(const glm::vec3& d, const glm::vec3& light_dir, bool with_sun) {
    const float v = std::pow(clamp01(d.z * 0.5f + 0.5f), kSkyCurve);
    glm::vec3 sky = kSkyZenith * v + kSkyNadir * (1.0f - v);
    if (with_sun) {
        const float q = std::max(0.0f, glm::dot(light_dir, d));
        const float h = 14.0f * std::pow(q, 512.0f) + 3.5f * std::pow(q, 48.0f);
        sky += glm::vec3(h, 0.94f * h, 0.84f * h);
    }
    return sky;
}

// Guides of the first hit and the accumulating path state of one sample.
struct PathState {
    glm::vec3 radiance{0.0f};
    glm::vec3 throughput{1.0f};
    glm::vec3 albedo{0.15f};
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
    float depth = 15.0f;
    bool in_water = false;  // refracted into the water and not out again: open meshes (a liquid
                            // surface without a bottom) let such a path reach the ground
};

// Entry and exit of the ray in the gas box, the exit cut at `limit`; false when the
// ray misses the box or the box lies beyond the limit.
bool gas_span(const AtlasSampler& atlas, const glm::vec3& o, const glm::vec3& d, float limit, float& t0, float& t1) {
    slab_test(o, safe_inverse_direction(d), atlas.box_min, atlas.box_max, t0, t1);
    t1 = std::min(t1, limit);
    return t1 > t0;
}

// A voxel sample with NaN and negative values read as 0: one bad voxel neither
// emits nor stops light.
void sample_gas(const AtlasSampler& atlas, const glm::vec3& p, float& rho, float& temp) {
    atlas.sample(p, rho, temp);
    rho = rho > 0.0f ? rho : 0.0f;
    temp = temp > 0.0f ? temp : 0.0f;
}

// Free flight through the gas along (o, d) over [t0, t1], in kVolumeSteps steps of
// constant density read at one jittered offset: the optical depth to the collision
// is drawn up front and found on the way. The fire's light over the whole span,
// each step's share weighted by the transmittance to it, goes to `emitted`; the walk
// stops early once a collision is found and less than e^-8 of the light gets
// through. Returns true with the collision's distance in `hit`. Draws: the offset,
// then the depth.
bool track_gas(const TraceInputs& in, const glm::vec3& o, const glm::vec3& d, float t0, float t1, TraceRng& rng,
               glm::vec3& emitted, float& hit) {
    const float step = (t1 - t0) / float(kVolumeSteps);
    const float offset = rng.next();
    const float target = -std::log(std::max(1.0f - rng.next(), 1e-12f));
    const float density_scale = in.params.volume_density;
    float tau = 0.0f;
    bool collided = false;
    for (uint32_t k = 0; k < kVolumeSteps; ++k) {
        float rho, temp;
        sample_gas(in.atlas, o + (t0 + (float(k) + offset) * step) * d, rho, temp);
        if (rho == 0.0f && temp == 0.0f) continue;
        const float sigma = rho * density_scale;
        const float depth = sigma * step;
        if (!collided && depth >= target - tau) {
            collided = true;
            hit = t0 + float(k) * step + (target - tau) / sigma;
        }
        if (temp > 0.0f) {
            // The integral of e^-(tau + sigma s) over the step: step x e^-tau for clear gas.
            const float through = depth > 1e-4f ? (1.0f - std::exp(-depth)) / sigma : step;
            glm::vec3 fire = fire_radiance(temp, in.params.fire_emission);
            if (in.atlas.colour[0] != nullptr && fire != glm::vec3(0.0f)) {
                fire = tinted_fire(fire, in.atlas.sample_colour(o + (t0 + (float(k) + offset) * step) * d));
            }
            emitted += fire * (std::exp(-tau) * through);
        }
        tau += depth;
        if (collided && tau > 8.0f) break;
    }
    return collided;
}

// Transmittance of the gas from o along the unit direction d to the box's exit,
// from kShadowSteps jittered samples (one draw); 0 once the optical depth passes 12.
float gas_transmittance(const TraceInputs& in, const glm::vec3& o, const glm::vec3& d, TraceRng& rng) {
    const float offset = rng.next();
    float t0, t1;
    if (!gas_span(in.atlas, o, d, 1e30f, t0, t1)) return 1.0f;
    const float step = (t1 - t0) / float(kShadowSteps);
    const float scale = in.params.volume_density * step;
    float tau = 0.0f;
    for (uint32_t k = 0; k < kShadowSteps; ++k) {
        const float rho = in.atlas.sample_density(o + (t0 + (float(k) + offset) * step) * d);
        tau += rho > 0.0f ? rho * scale : 0.0f;
        if (tau > 12.0f) return 0.0f;
    }
    return std::exp(-tau);
}

// The sun's direction for one shadow ray: within a small cone around the light (two
// draws), as the sun lamp of the bridge is a small disc.
glm::vec3 sun_sample(const TraceInputs& in, TraceRng& rng) {
    const float u1 = rng.next();
    const float u2 = rng.next();
    return glm::normalize(in.light_dir + 0.06f * cosine_sample(in.light_dir, u1, u2));
}

// The water surface at distance s: guides on the first bounce, absorption for
// the stretch travelled inside, then the Fresnel choice (a refraction in or out
// also says whether the path is in the water now).
void water_event(const TraceInputs& in, uint32_t bounce, float s, const glm::vec3& n, glm::vec3& o, glm::vec3& d,
                 TraceRng& rng, PathState& path) {
    if (bounce == 0) {
        path.normal = n;
        path.depth = s;
        path.albedo = in.params.shallow_color;
    }
    if (glm::dot(n, d) >= 0.0f) {
        const glm::vec3 absorb = (glm::vec3(1.0f) - in.params.deep_color) * (s * in.params.water_absorption * 0.45f);
        path.throughput *= glm::vec3(std::exp(-absorb.x), std::exp(-absorb.y), std::exp(-absorb.z));
    }
    const SurfaceEvent event = dielectric_event(o, d, s, n, in.ior, rng);
    if (!event.reflected) path.in_water = glm::dot(n, d) < 0.0f;
    o = event.origin;
    d = event.direction;
}

}  // namespace

// ---- Sampling primitives -----------------------------------------------------

glm::vec3 cosine_sample(const glm::vec3& n, float u1, float u2) {
    const glm::vec3 a = std::fabs(n.z) < 0.99f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::vec3 t = glm::normalize(glm::cross(a, n));
    const glm::vec3 b = glm::cross(n, t);
    const float r = std::sqrt(u1), phi = 2.0f * kPi * u2;
    return glm::normalize(t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * std::sqrt(std::max(0.0f, 1.0f - u1)));
}

namespace {

float fire_kelvin(float temperature) {
    return std::min(std::max(temperature, 0.0f), kFireMaxTemperature) * kFireKelvinPerUnit + kFireBaseKelvin;
}

// The fade-in over the first kFireBaseKelvin above the base.
float fire_fade(float kelvin) {
    const float f = clamp01((kelvin - kFireBaseKelvin) / kFireBaseKelvin);
    return f * f * (3.0f - 2.0f * f);
}

// A display-referred (sRGB-encoded) blackbody colour of 700..10000 K, red or blue 1.
glm::vec3 blackbody_display(float kelvin) {
    const float c = std::min(std::max(kelvin, 700.0f), 10000.0f) / 100.0f;
    glm::vec3 color;
    if (c <= 66.0f) {
        color.r = 1.0f;
        color.g = clamp01((99.4708f * std::log(std::max(1.0f, c)) - 161.11957f) / 255.0f);
        color.b = c <= 19.0f ? 0.0f : clamp01((138.51773f * std::log(std::max(1.0f, c - 10.0f)) - 305.0448f) / 255.0f);
    } else {
        color.r = clamp01(329.69873f * std::pow(c - 60.0f, -0.13320476f) / 255.0f);
        color.g = clamp01(288.12216f * std::pow(c - 60.0f, -0.075514846f) / 255.0f);
        color.b = 1.0f;
    }
    return color;
}

float srgb_to_linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

}  // namespace

glm::vec3 blackbody(float temperature) {
    const float kelvin = fire_kelvin(temperature);
    return blackbody_display(kelvin) * fire_fade(kelvin);
}

glm::vec3 fire_radiance(float temperature, float fire_emission) {
    if (!(temperature > 0.0f)) return glm::vec3(0.0f);
    const float kelvin = fire_kelvin(temperature);
    const float fade = fire_fade(kelvin);
    if (fade == 0.0f) return glm::vec3(0.0f);
    const glm::vec3 display = blackbody_display(kelvin);
    const glm::vec3 linear(srgb_to_linear(display.r), srgb_to_linear(display.g), srgb_to_linear(display.b));
    const float luminance = 0.2126f * linear.r + 0.7152f * linear.g + 0.0722f * linear.b;
    const float k2 = kelvin * kelvin;
    const float intensity = fire_emission * kBlackbodyIntensityPerFireEmission;
    const float radiance = kBlackbodyRadiance * std::max(0.0f, 1.0f + intensity * (k2 * k2 - 1.0f));
    return linear * (fade * radiance / luminance);
}

namespace {

// The share of the tint: an emitter's strength falls off from its core to its edge,
// and the weight it leaves with it, so its smoke carries about half the tint mix it
// was given; the weight counts twice, up to 1.
float tint_share(float weight) { return std::min(2.0f * weight, 1.0f); }

}  // namespace

glm::vec3 tinted_scatter(const glm::vec4& tint) {
    return kScatterColor + (glm::vec3(tint) - kScatterColor) * tint_share(tint.w);
}

glm::vec3 tinted_fire(const glm::vec3& fire, const glm::vec4& tint) {
    if (!(tint.w > 0.0f)) return fire;
    const glm::vec3 weights(0.2126f, 0.7152f, 0.0722f);
    // A near-black tint keeps a floor, so that its hue cannot scale the light up without bound.
    const float tint_luminance = std::max(glm::dot(glm::vec3(tint), weights), 0.02f);
    const glm::vec3 hue = glm::vec3(tint) * (glm::dot(fire, weights) / tint_luminance);
    return fire + (hue - fire) * tint_share(tint.w);
}

SurfaceEvent dielectric_event(const glm::vec3& o, const glm::vec3& d, float s, const glm::vec3& n, float ior,
                              TraceRng& rng) {
    const glm::vec3 p = o + s * d;
    const bool exiting = glm::dot(n, d) >= 0.0f;
    const glm::vec3 m = exiting ? -n : n;
    const float eta = exiting ? ior : 1.0f / ior;
    const float c = glm::dot(m, d);
    const float k = 1.0f - (1.0f - c * c) * eta * eta;
    const glm::vec3 r = k >= 0.0f ? eta * d - (std::sqrt(k) + c * eta) * m : glm::vec3(0.0f);
    const float r0 = ((1.0f - ior) / (1.0f + ior)) * ((1.0f - ior) / (1.0f + ior));
    SurfaceEvent event;
    event.reflected = true;  // total internal reflection reflects without a draw
    if (glm::dot(r, r) >= 1e-4f) {
        const float cosine = exiting ? clamp01(glm::dot(glm::normalize(r), -m)) : clamp01(-c);
        const float f = r0 + (1.0f - r0) * std::pow(1.0f - cosine, 5.0f);
        event.reflected = rng.next() < f;
    }
    if (event.reflected) {
        event.direction = glm::normalize(d - 2.0f * c * m);
        event.origin = p + m * 0.001f;
    } else {
        event.direction = glm::normalize(r);
        event.origin = p - m * 0.001f;
    }
    return event;
}

// ---- Gas volume --------------------------------------------------------------

AtlasSampler AtlasSampler::from(const sim::CpuSparseAtlas* atlas) {
    AtlasSampler s;
    if (!atlas || atlas->active_list.empty() || atlas->scalar_ping >= 2) return s;
    const glm::uvec3 dims = atlas->config.dims;
    const uint64_t cells = uint64_t(dims.x) * dims.y * dims.z;
    const sim::CpuBrickArray& density = atlas->channel(sim::CpuChannel::density, atlas->scalar_ping);
    const sim::CpuBrickArray& temperature = atlas->channel(sim::CpuChannel::temperature, atlas->scalar_ping);
    if (cells == 0 || atlas->brick_lookup.size() != cells || !(atlas->voxel_size > 0.0f)) return s;
    // Every slot the lookup names must have bricks to read.
    for (const int32_t slot : atlas->brick_lookup) {
        if (slot >= 0 && (size_t(slot) >= density.size() || size_t(slot) >= temperature.size())) return s;
    }
    s.lookup = atlas->brick_lookup.data();
    s.density = density.data();
    s.temperature = temperature.data();
    // The colour only when all four channels hold every brick the density does.
    bool coloured = true;
    for (const sim::CpuChannel c : sim::kSmokeColourChannels) {
        coloured = coloured && atlas->channel(c, atlas->scalar_ping).size() >= density.size();
    }
    for (int c = 0; c < 4 && coloured; ++c) {
        s.colour[c] = atlas->channel(sim::kSmokeColourChannels[c], atlas->scalar_ping).data();
    }
    s.dims = dims;
    s.domain_min = atlas->config.domain_min;
    s.domain_max = atlas->config.domain_max;
    s.voxel_size = atlas->voxel_size;
    s.inv_voxel_size = 1.0f / atlas->voxel_size;
    s.limit = glm::vec3(glm::ivec3(dims) * 8 - 1);
    glm::uvec3 lo(~0u), hi(0u);
    for (uint32_t z = 0; z < dims.z; ++z) {
        for (uint32_t y = 0; y < dims.y; ++y) {
            for (uint32_t x = 0; x < dims.x; ++x) {
                if (atlas->brick_lookup[x + dims.x * (y + size_t(dims.y) * z)] < 0) continue;
                lo = glm::min(lo, glm::uvec3(x, y, z));
                hi = glm::max(hi, glm::uvec3(x, y, z) + 1u);
            }
        }
    }
    if (hi.x == 0) return s;  // no brick in use
    const float brick = 8.0f * s.voxel_size;
    s.box_min = glm::max(s.domain_min, s.domain_min + glm::vec3(lo) * brick - s.voxel_size);
    s.box_max = glm::min(s.domain_max, s.domain_min + glm::vec3(hi) * brick + s.voxel_size);
    s.usable = true;
    return s;
}

namespace {

// The eight corner indices of a trilinear sample, or false when every corner
// reads 0. Corner c is (c & 1, c >> 1 & 1, c >> 2) from the base voxel.
struct Corners {
    int64_t element[8];  // -1: reads 0
    float f[3];
};

[[gnu::always_inline]] inline bool find_corners(const AtlasSampler& s, const glm::vec3& p, Corners& out) {
    int32_t base[3];
    for (int a = 0; a < 3; ++a) {
        const float g = (p[a] - s.domain_min[a]) * s.inv_voxel_size - 0.5f;
        if (!(g >= 0.0f && g < s.limit[a])) return false;  // NaN lands here too
        base[a] = int32_t(g);
        out.f[a] = g - float(base[a]);
    }
    if ((base[0] & 7) != 7 && (base[1] & 7) != 7 && (base[2] & 7) != 7) {
        // All eight corners lie in one brick: one lookup.
        const int32_t slot =
            s.lookup[uint32_t(base[0] >> 3) + s.dims.x * (uint32_t(base[1] >> 3) + s.dims.y * uint32_t(base[2] >> 3))];
        if (slot < 0) return false;
        const int64_t e = int64_t(slot) * 512 + (base[0] & 7) + 8 * (base[1] & 7) + 64 * (base[2] & 7);
        for (int c = 0; c < 8; ++c) out.element[c] = e + (c & 1) + 8 * ((c >> 1) & 1) + 64 * (c >> 2);
        return true;
    }
    bool any = false;
    for (int c = 0; c < 8; ++c) {
        const uint32_t x = uint32_t(base[0] + (c & 1)), y = uint32_t(base[1] + ((c >> 1) & 1)),
                       z = uint32_t(base[2] + (c >> 2));
        const int32_t slot = s.lookup[(x >> 3) + s.dims.x * ((y >> 3) + s.dims.y * (z >> 3))];
        out.element[c] = slot < 0 ? -1 : int64_t(slot) * 512 + (x & 7) + 8 * (y & 7) + 64 * (z & 7);
        any = any || slot >= 0;
    }
    return any;
}

[[gnu::always_inline]] inline float blend(const Corners& k, const float* data) {
    float v[8];
    for (int c = 0; c < 8; ++c) v[c] = k.element[c] < 0 ? 0.0f : data[k.element[c]];
    const float sx = 1.0f - k.f[0], sy = 1.0f - k.f[1], sz = 1.0f - k.f[2];
    const float y0 = v[0] * sx + v[1] * k.f[0];
    const float y1 = v[2] * sx + v[3] * k.f[0];
    const float y2 = v[4] * sx + v[5] * k.f[0];
    const float y3 = v[6] * sx + v[7] * k.f[0];
    const float z0 = y0 * sy + y1 * k.f[1];
    const float z1 = y2 * sy + y3 * k.f[1];
    return z0 * sz + z1 * k.f[2];
}

}  // namespace

void AtlasSampler::sample(const glm::vec3& p, float& density_out, float& temperature_out) const {
    Corners k;
    if (!usable || !find_corners(*this, p, k)) {
        density_out = 0.0f;
        temperature_out = 0.0f;
        return;
    }
    density_out = blend(k, density);
    temperature_out = blend(k, temperature);
}

float AtlasSampler::sample_density(const glm::vec3& p) const {
    Corners k;
    if (!usable || !find_corners(*this, p, k)) return 0.0f;
    return blend(k, density);
}

glm::vec4 AtlasSampler::sample_colour(const glm::vec3& p) const {
    Corners k;
    if (!usable || colour[0] == nullptr || !find_corners(*this, p, k)) return glm::vec4(0.0f);
    glm::vec4 c;
    for (int a = 0; a < 4; ++a) {
        const float v = blend(k, colour[a]);
        c[a] = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    }
    return c;
}

// ---- One trace -----------------------------------------------------------------

TraceInputs prepare_trace(const OfflineRenderParams& params, const sim::CpuSparseAtlas* atlas,
                          const OfflineBvh* bvh) {
    TraceInputs in;
    in.width = std::max(16u, params.width);
    in.height = std::max(16u, params.height);
    in.samples = std::max(1u, params.samples);
    in.params = params;

    const glm::vec3 kDefaultLight(0.55f, -0.45f, 0.72f);
    const glm::vec3 light = glm::dot(params.light_dir, params.light_dir) > 1e-8f ? params.light_dir : kDefaultLight;
    in.light_dir = glm::normalize(light);

    const glm::vec3 view = params.camera_target - params.camera_pos;
    in.forward = glm::dot(view, view) > 1e-8f ? glm::normalize(view) : glm::vec3(0.0f, 0.0f, 1.0f);
    const glm::vec3 reference = std::fabs(in.forward.z) < 0.99f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    in.right = glm::normalize(glm::cross(in.forward, reference));
    in.up = glm::cross(in.right, in.forward);
    const float fov = std::isnan(params.fov_deg) ? 45.0f : std::min(std::max(params.fov_deg, 5.0f), 160.0f);
    in.tan_half = std::tan(fov * 0.5f * kPi / 180.0f);
    in.aspect = float(in.width) / float(in.height);
    in.ior = std::max(1.05f, params.ior);

    in.atlas = params.include_mesh ? AtlasSampler{} : AtlasSampler::from(atlas);
    in.bvh = bvh;
    return in;
}

PathSample trace_camera_sample(const TraceInputs& in, uint32_t x, uint32_t y, TraceRng& rng) {
    const float j1 = rng.next();
    const float j2 = rng.next();
    glm::vec3 d = glm::normalize(in.right * (((j1 + float(x)) / float(in.width) * 2.0f - 1.0f) * in.aspect * in.tan_half) +
                                 in.forward +
                                 in.up * ((1.0f - (j2 + float(y)) / float(in.height) * 2.0f) * in.tan_half));
    glm::vec3 o = in.params.camera_pos;
    PathState path;
    bool diffuse_bounce = false;

    const bool volume = !in.params.include_mesh && in.atlas.usable;
    const bool mesh = in.params.include_mesh && in.bvh && in.bvh->node_count() > 0;

    for (uint32_t bounce = 0; bounce < kMaxBounces; ++bounce) {
        float s = kNoHit;
        glm::vec3 n(0.0f, 0.0f, 1.0f);
        const bool mesh_hit = mesh && in.bvh->intersect(o, d, s, n);
        float tg = kNoHit;
        if (d.z < -1e-5f) {
            const float t = -o.z / d.z;
            // Within a millimetre of a water face the ground wins: a liquid's bottom lies on
            // the ground, and a ray leaving through it would pass under the world.
            if (t > 1e-4f && t < s + kGroundContact) tg = t;
        }

        // The gas up to the ground (or out of the box): its fire's light, and a collision
        // that scatters there.
        float t0, t1, hit = 0.0f;
        glm::vec3 emitted(0.0f);
        if (volume && gas_span(in.atlas, o, d, std::min(tg, kSkyDistance), t0, t1) &&
            track_gas(in, o, d, t0, t1, rng, emitted, hit)) {
            path.radiance += path.throughput * emitted;
            const glm::vec3 p = o + hit * d;
            if (bounce == 0) {
                path.depth = hit;
                path.albedo = glm::vec3(0.7f);
            }
            // Single scattering of the sun: the isotropic phase 1 / (4 pi) times the
            // sun's irradiance pi x kSunColor, through the gas towards it.
            path.throughput *=
                in.atlas.colour[0] != nullptr ? tinted_scatter(in.atlas.sample_colour(p)) : kScatterColor;
            const glm::vec3 ld = sun_sample(in, rng);
            path.radiance += 0.25f * gas_transmittance(in, p, ld, rng) * kSunColor * path.throughput;
            // Multiple scattering and the sky: on in a uniform direction.
            const float v1 = rng.next();
            const float v2 = rng.next();
            const float z = 1.0f - 2.0f * v1, r = std::sqrt(std::max(0.0f, 1.0f - z * z)), phi = 2.0f * kPi * v2;
            o = p;
            d = glm::vec3(r * std::cos(phi), r * std::sin(phi), z);
            diffuse_bounce = true;
        } else {
            path.radiance += path.throughput * emitted;
            if (mesh_hit && tg == kNoHit) {
                water_event(in, bounce, s, n, o, d, rng, path);
                diffuse_bounce = false;
            } else if (tg >= kSkyDistance) {
                path.radiance += path.throughput * sky_radiance(d, in.light_dir, !diffuse_bounce);
                break;
            } else {
                const glm::vec3 p = o + tg * d;
                if (path.in_water) {  // the ground under an open water surface: absorbed on the way down
                    const glm::vec3 absorb =
                        (glm::vec3(1.0f) - in.params.deep_color) * (tg * in.params.water_absorption * 0.45f);
                    path.throughput *= glm::vec3(std::exp(-absorb.x), std::exp(-absorb.y), std::exp(-absorb.z));
                }
                const bool odd = (int64_t(std::floor(kGroundCheckerScale * p.y)) +
                                  int64_t(std::floor(kGroundCheckerScale * p.x))) & 1;
                const glm::vec3 albedo = odd ? kGroundDark : kGroundLight;
                if (bounce == 0) {
                    path.normal = glm::vec3(0.0f, 0.0f, 1.0f);
                    path.depth = tg;
                    path.albedo = albedo;
                }
                const glm::vec3 ld = sun_sample(in, rng);
                const glm::vec3 lift = p + glm::vec3(0.0f, 0.0f, 0.001f);
                // Water stops the sun's shadow ray: the light it refracts down (caustics) is
                // left to paths that find the sky through it.
                float shadow = 1.0f;
                if (mesh && in.bvh->occluded(lift, ld, kNoHit)) shadow = 0.0f;
                if (volume) shadow *= gas_transmittance(in, lift, ld, rng);
                path.throughput *= albedo;
                path.radiance += std::max(0.0f, ld.z) * shadow * kSunColor * path.throughput;
                o = lift;
                const float v1 = rng.next();
                const float v2 = rng.next();
                d = cosine_sample(glm::vec3(0.0f, 0.0f, 1.0f), v1, v2);
                diffuse_bounce = true;
            }
        }

        if (bounce >= kRouletteFrom) {
            const float q = std::min(std::max(std::max(path.throughput.r, std::max(path.throughput.g, path.throughput.b)),
                                              0.05f),
                                     0.95f);
            if (rng.next() > q) break;
            path.throughput /= q;
        }
    }

    PathSample out;
    out.radiance = glm::vec3(clamp_sample(path.radiance.r), clamp_sample(path.radiance.g),
                             clamp_sample(path.radiance.b));
    out.albedo = path.albedo;
    out.normal = path.normal;
    out.depth = path.depth;
    return out;
}

void trace_rows(const TraceInputs& in, const TraceOutputs& out, uint32_t row_begin, uint32_t row_end) {
    const uint32_t end = std::min(row_end, in.height);
    const float n = float(in.samples);
    for (uint32_t y = row_begin; y < end; ++y) {
        for (uint32_t x = 0; x < in.width; ++x) {
            // Per pixel: at many samples one row can take seconds.
            if (in.stop != nullptr && in.stop()) return;
            const uint32_t pixel = y * in.width + x;
            TraceRng rng{TraceRng::seed_for_pixel(pixel)};
            glm::vec3 radiance(0.0f), albedo(0.0f), normal(0.0f);
            float depth = 0.0f;
            for (uint32_t s = 0; s < in.samples; ++s) {
                const PathSample sample = trace_camera_sample(in, x, y, rng);
                radiance += sample.radiance;
                albedo += sample.albedo;
                normal += sample.normal;
                depth += sample.depth;
            }
            const size_t i = size_t(y) * in.width + x;
            out.beauty[i] = radiance / n;
            out.albedo_guide[i] = albedo / n;
            const float length = glm::length(normal);
            out.normal_guide[i] = length > 1e-5f ? normal / length : glm::vec3(0.0f, 0.0f, 1.0f);
            out.depth_guide[i] = depth / n;
        }
    }
}

}  // namespace qh::render
