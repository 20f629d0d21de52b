#include "render/offline_tracer.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "render/offline_bvh.h"
#include "sim/cpu_sparse_atlas.h"

namespace qh::render {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kVolumeSteps = 40;
constexpr uint32_t kShadowSteps = 8;
constexpr uint32_t kMaxBounces = 8;
constexpr uint32_t kRouletteFrom = 3;
constexpr float kSampleClamp = 40.0f;
constexpr float kSkyDistance = 120.0f;
constexpr float kNoHit = 1e6f;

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
    float opacity = 0.0f;
};

// The 40-step march through the gas box along the camera ray, with the light
// probe towards the sun and blackbody emission.
void march_volume(const TraceInputs& in, const glm::vec3& o, const glm::vec3& d, TraceRng& rng, PathState& path) {
    const AtlasSampler& atlas = in.atlas;
    float t0, t1;
    slab_test(o, safe_inverse_direction(d), atlas.domain_min, atlas.domain_max, t0, t1);
    if (!(t1 > t0)) return;
    if (d.z < -1e-5f) {
        const float tg = -o.z / d.z;
        if (tg > 0.0f) t1 = std::min(t1, tg);
    }
    if (!(t1 > t0)) return;

    const float density_scale = in.params.volume_density;
    const float emission_scale = in.params.fire_emission;
    const glm::vec3 probe_offset = in.light_dir * 0.35f;
    const float step = (t1 - t0) / float(kVolumeSteps);
    float transmittance = 1.0f, weight_sum = 0.0f, distance_sum = 0.0f;
    for (uint32_t k = 0; k < kVolumeSteps; ++k) {
        // The draw is made for every step, empty or not, so later draws stay put.
        const float t = (rng.next() + float(k)) * step + t0;
        const glm::vec3 p = o + t * d;
        float rho, temp;
        atlas.sample(p, rho, temp);
        if (rho == 0.0f && temp == 0.0f) continue;  // empty space: neither branch below adds anything
        const float sigma = (temp * 0.15f + rho) * density_scale;
        // Emission is only non-zero for a positive temperature.
        const glm::vec3 emission = temp > 0.0f ? blackbody(temp) * emission_scale * temp : glm::vec3(0.0f);
        if (sigma > 1e-4f) {
            const float rho_light = atlas.sample_density(p + probe_offset);
            const float light = std::exp(-rho_light * density_scale * 0.45f);
            const float att = std::exp(-sigma * step);
            const float w = (1.0f - att) * transmittance;
            path.radiance += (light * 2.2f * kScatterColor + emission) * w;
            weight_sum += w;
            distance_sum += w * t;
            transmittance *= att;
            if (transmittance < 0.01f) break;
        } else if (temp > 1e-4f) {
            path.radiance += emission * transmittance * step;
        }
    }
    path.opacity = clamp01(1.0f - transmittance);
    if (weight_sum > 0.001f) {
        path.depth = distance_sum / weight_sum * path.opacity + (1.0f - path.opacity) * 15.0f;
        path.albedo = glm::vec3((1.0f - path.opacity) * 0.15f + path.opacity * 0.7f);
    }
    path.throughput = glm::vec3(transmittance);
}

// Optical depth of the gas along a shadow ray, from 8 midpoint samples.
float volume_shadow(const TraceInputs& in, const glm::vec3& o, const glm::vec3& d) {
    const AtlasSampler& atlas = in.atlas;
    float t0, t1;
    slab_test(o, safe_inverse_direction(d), atlas.domain_min, atlas.domain_max, t0, t1);
    if (!(t1 > t0)) return 1.0f;
    const float step = (t1 - t0) / float(kShadowSteps);
    float sum = 0.0f;
    for (uint32_t k = 0; k < kShadowSteps; ++k) {
        const float t = t0 + (float(k) + 0.5f) * step;
        sum += atlas.sample_density(o + t * d) * in.params.volume_density * step;
    }
    return std::exp(-sum);
}

// The water surface at distance s: guides on the first bounce, absorption for
// the stretch travelled inside, then the Fresnel choice.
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

glm::vec3 blackbody(float temperature) {
    const float kelvin = std::min(std::max(temperature, 0.0f), kFireMaxTemperature) * kFireKelvinPerUnit + kFireBaseKelvin;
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
    const float f = clamp01((kelvin - kFireBaseKelvin) / kFireBaseKelvin);
    return color * (f * f * (3.0f - 2.0f * f));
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
    s.dims = dims;
    s.domain_min = atlas->config.domain_min;
    s.domain_max = atlas->config.domain_max;
    s.voxel_size = atlas->voxel_size;
    s.inv_voxel_size = 1.0f / atlas->voxel_size;
    s.limit = glm::vec3(glm::ivec3(dims) * 8 - 1);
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
    if (volume) march_volume(in, o, d, rng, path);

    for (uint32_t bounce = 0; bounce < kMaxBounces; ++bounce) {
        float s = kNoHit;
        glm::vec3 n(0.0f, 0.0f, 1.0f);
        const bool mesh_hit = mesh && in.bvh->intersect(o, d, s, n);
        float tg = kNoHit;
        if (d.z < -1e-5f) {
            const float t = -o.z / d.z;
            if (t > 1e-4f && t < s) tg = t;
        }

        if (mesh_hit && s < tg) {
            water_event(in, bounce, s, n, o, d, rng, path);
            diffuse_bounce = false;
        } else if (tg >= kSkyDistance) {
            path.radiance += path.throughput * sky_radiance(d, in.light_dir, !diffuse_bounce);
            break;
        } else {
            const glm::vec3 p = o + tg * d;
            const bool odd = (int64_t(std::floor(kGroundCheckerScale * p.y)) +
                              int64_t(std::floor(kGroundCheckerScale * p.x))) & 1;
            const glm::vec3 albedo = odd ? kGroundDark : kGroundLight;
            if (bounce == 0) {
                path.normal = glm::vec3(0.0f, 0.0f, 1.0f);
                path.depth = tg * (1.0f - path.opacity) + path.opacity * path.depth;
                path.albedo = albedo * (1.0f - path.opacity) + glm::vec3(path.opacity * 0.7f);
            }
            const float u1 = rng.next();
            const float u2 = rng.next();
            const glm::vec3 ld = glm::normalize(in.light_dir + 0.06f * cosine_sample(in.light_dir, u1, u2));
            const glm::vec3 lift = p + glm::vec3(0.0f, 0.0f, 0.001f);
            float shadow = 1.0f;
            if (mesh && in.bvh->occluded(lift, ld, kNoHit)) shadow = 0.35f;
            if (volume) shadow *= volume_shadow(in, lift, ld);
            path.throughput *= albedo;
            path.radiance += std::max(0.0f, ld.z) * shadow * kSunColor * path.throughput;
            o = lift;
            const float v1 = rng.next();
            const float v2 = rng.next();
            d = cosine_sample(glm::vec3(0.0f, 0.0f, 1.0f), v1, v2);
            diffuse_bounce = true;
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
