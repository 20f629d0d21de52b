/*
 * Sums the acceleration that a list of force fields gives a point x moving with velocity u at time
 * t. force_field_acceleration skips disabled fields and fields whose radial weight is negligible,
 * normalises each remaining field's axis and adds field_contribution, which picks a force shape by
 * the field's type. It then subtracts a damping term that grows with the number of enabled fields,
 * and clamps each component, with NaN mapped to 0.
 */
#include "sim/pyro/force_fields.h"

#include "sim/pyro/force_type.h"
#include "sim/pyro/noise.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace qh::sim {
namespace {

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Radial weight: full inside a field of radius 50 or more (a field that covers the
// scene), else (1 - dist / R) clamped to [0, 1] raised to the falloff exponent.
float falloff_weight(float dist, float R, float falloff) {
    // Falloff exponents below 0.25 are raised to 0.25. Example: R = 2, dist = 1, falloff = 2 gives
    // (1 - 0.5)^2 = 0.25.
    if (R >= 50.0f) return 1.0f;
    return std::pow(clampf(1.0f - dist / R, 0.0f, 1.0f), std::max(0.25f, falloff));
}

// Axial split of the offset d: height along the axis and the radial part.
struct AxialSplit {
    float h;
    glm::vec3 r;
    float rho;
};

// Expects `a` of unit length or zero; with a zero axis h is 0 and r is all of d.
AxialSplit split_along_axis(const glm::vec3& d, const glm::vec3& a) {
    AxialSplit s;
    s.h = glm::dot(d, a);
    s.r = d - s.h * a;
    s.rho = glm::length(s.r);
    return s;
}

glm::vec3 field_contribution(const GpuForceField& field, const glm::vec3& d, float dist, float R, float Wt,
                             const glm::vec3& a, const glm::vec3& x, const glm::vec3& u, float t) {
    const float S = field.strength;
    switch (static_cast<ForceType>(field.type)) {
    case ForceType::Wind:
    case ForceType::Gravity:
        return Wt * S * a;
    case ForceType::Vortex: {
        const AxialSplit s = split_along_axis(d, a);
        const float core = std::max(0.06f, 0.12f * R);
        // sw grows from 0 on the axis toward 1: with R = 1 the core is 0.12, so rho = 0.12 gives
        // sw = 0.5.
        const float sw = s.rho / (core + s.rho);
        glm::vec3 tangent(0.0f), pull(0.0f);
        // Tangent and inward pull need a radial direction, so points on the axis get only the
        // lift.
        if (s.rho > 1e-4f) {
            const glm::vec3 rh = s.r / s.rho;
            tangent = glm::cross(a, rh);
            pull = -rh * 0.22f * std::fabs(S) * sw;
        }
        const float lift = std::fabs(S) * field.swirl * (1.0f - 0.35f * sw);
        return Wt * (sw * S * tangent + pull + lift * a);
    }
    case ForceType::CurlTurbulence: {
        const float f = std::max(0.1f, field.frequency);
        // Subtracting 0.65 t from the z coordinate makes the noise pattern drift along z over
        // time.
        return Wt * S * curl_noise(glm::vec3(f * x.x, f * x.y, f * x.z - 0.65f * t));
    }
    case ForceType::Attractor: {
        const float core = std::max(0.05f, 0.08f * R);
        const glm::vec3 dir = dist > 1e-4f ? -d / dist : glm::vec3(0.0f);
        // The magnitude ramps from 0 at the centre toward |S|: with R = 1 the core is 0.08, so at
        // dist 0.08 it is half of S.
        return Wt * S * (dist / (core + dist)) * dir;
    }
    case ForceType::Drag: {
        // Drag opposes the current velocity, with its coefficient capped at 14.
        const float k = clampf(0.35f * Wt * std::fabs(S), 0.0f, 14.0f);
        return -k * u;
    }
    case ForceType::Twist: {
        const AxialSplit s = split_along_axis(d, a);
        const glm::vec3 tangent = s.rho > 1e-4f ? glm::cross(a, s.r / s.rho) : glm::vec3(0.0f);
        // Height is scaled by half the radius and clamped to about plus or minus pi/2, so the
        // twist changes sign across the field's centre plane.
        const float q = clampf(s.h / std::max(0.1f, 0.5f * R), -1.57f, 1.57f);
        return Wt * S * std::sin(std::max(0.5f, field.frequency) * q) * tangent;
    }
    case ForceType::Toroidal: {
        const AxialSplit s = split_along_axis(d, a);
        const glm::vec3 rh = s.rho > 1e-4f ? s.r / s.rho : glm::vec3(1.0f, 0.0f, 0.0f);
        const float ring = std::max(0.12f, 0.42f * R);
        // q is the offset from the point on a ring of radius `ring` in the direction of rh; the
        // force circles that ring with a Gaussian falloff in its distance sigma.
        const glm::vec3 q = d - ring * rh;
        const float sigma = glm::length(q);
        const glm::vec3 ta = glm::cross(a, rh);
        const glm::vec3 dir = sigma > 1e-4f ? glm::cross(ta, q / sigma) : a;
        const float g = std::exp(-(sigma * sigma) / std::max(0.01f, 0.45f * ring * ring));
        return Wt * S * g * dir;
    }
    case ForceType::Line: {
        // The line is a segment of length R along the axis, centred on the field; points are
        // pulled toward the nearest point on it.
        const float h = clampf(glm::dot(d, a), -0.5f * R, 0.5f * R);
        const glm::vec3 q = d - h * a;
        const float sigma = glm::length(q);
        const glm::vec3 pull = sigma > 1e-4f ? -q / sigma : glm::vec3(0.0f);
        return Wt * (std::fabs(S) * field.swirl * pull + 0.65f * S * a);
    }
    case ForceType::VectorField: {
        const float k = 3.1415927f * std::max(0.5f, field.frequency);
        // Each phase shifts with time along the matching axis component, so the pattern drifts
        // along the axis.
        const float A = k * d.x + a.x * t;
        const float B = k * d.y + a.y * t;
        const float C = k * d.z + a.z * t;
        return Wt * S *
               glm::vec3(std::cos(C) * std::sin(B), std::cos(A) * std::sin(C), std::sin(A) * std::cos(B));
    }
    case ForceType::KillBox:  // applied by the emission pass
    default:
        return glm::vec3(0.0f);
    }
}

}  // namespace

glm::vec3 force_field_acceleration(const glm::vec3& x, const glm::vec3& u, float t,
                                   const std::vector<GpuForceField>& fields) {
    glm::vec3 F(0.0f);
    uint32_t enabled_count = 0;
    for (const GpuForceField& field : fields) {
        // The negated comparison also treats a NaN flag as disabled; the same form skips a NaN
        // weight below.
        if (!(field.enabled >= 0.5f)) continue;
        ++enabled_count;
        const glm::vec3 d = x - field.position;
        const float dist = glm::length(d);
        const float R = std::max(1e-4f, field.radius);
        const float Wt = falloff_weight(dist, R, field.falloff);
        if (!(Wt > 1e-4f)) continue;
        const float axis_length2 = glm::dot(field.axis, field.axis);
        // A near-zero axis gives a = 0, which removes every axis-directed term of that field.
        const glm::vec3 a = axis_length2 > 1e-6f ? field.axis / std::sqrt(axis_length2) : glm::vec3(0.0f);
        F += field_contribution(field, d, dist, R, Wt, a, x, u, t);
    }
    // Every enabled field also bleeds a little energy, wherever it reaches; this keeps
    // stacked fields from pumping the velocity up without bound.
    const float damping = clampf(0.005f * float(enabled_count), 0.0f, 0.05f);
    // Damping is 0.005 per enabled field: three fields give 0.015, and ten or more reach the cap
    // of 0.05.
    const glm::vec3 result = F - damping * u;
    // A field with a non-finite value (a broken keyframe or graph input) must not
    // turn the velocity into NaN, which advection would spread over the whole domain.
    auto limit = [](float v) {
        if (std::isnan(v)) return 0.0f;
        // Infinite components end up at plus or minus the limit.
        return clampf(v, -kMaxForceFieldAcceleration, kMaxForceFieldAcceleration);
    };
    return glm::vec3(limit(result.x), limit(result.y), limit(result.z));
}

}  // namespace qh::sim
