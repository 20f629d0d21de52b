/*
 * Checks the per-point force-field acceleration against a double-precision reference written here
 * from the field formulas, one field type at a time and then several fields summed. The other
 * tests pin what force_field_acceleration adds around the formulas: a damping of 0.005 u per
 * enabled field, capped at 0.05 u; full weight at any distance for a wide radius; a falloff floor
 * of 0.25; a drag gain capped at 14; a per-component clamp at ±120; and zero output for a NaN
 * strength. make_field fills only type, position, radius and strength, so each test sets axis,
 * falloff, frequency, swirl or enabled afterwards as it needs.
 */
#include "sim/pyro/force_fields.h"

#include "sim/pyro/force_type.h"
#include "sim/pyro/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qh::sim {
namespace {

GpuForceField make_field(ForceType type, glm::vec3 position, float radius, float strength) {
    GpuForceField f;
    f.type = uint32_t(type);
    f.position = position;
    f.radius = radius;
    f.strength = strength;
    return f;
}

// ---- A second, plain implementation of one field's contribution ---------------------
// Written from the formulas in double precision with its own small vector helpers, so
// that a slip in the solver's version (a wrong product, sign or threshold) shows up
// as a difference well above float rounding.

struct V {
    double x = 0, y = 0, z = 0;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(double s, V a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(V a) { return std::sqrt(dot(a, a)); }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V from(glm::vec3 v) { return {v.x, v.y, v.z}; }
double clampd(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Mirrors one field's term. The weight W is full for radius 50 and above, and otherwise (1 -
// dist/R)^falloff, clamped to 0..1 with the exponent raised to at least 0.25. Below 1e-4 the field
// adds nothing. The axis is normalised, or zero if nearly zero. h is the axial offset, r the
// radial vector and rho its length. Several cases divide by rho, dist or a ring distance, so
// sample points must lie off axes, centres and rings.
V reference_contribution(const GpuForceField& f, V x, V u, double t) {
    const V d = x - from(f.position);
    // R is floored at 1e-4 so that dist / R never divides by zero for a zero radius.
    const double dist = len(d), R = std::max(1e-4, double(f.radius)), S = f.strength;
    const double W = R >= 50 ? 1.0 : std::pow(clampd(1 - dist / R, 0, 1), std::max(0.25, double(f.falloff)));
    if (W <= 1e-4) return {};
    V a = from(f.axis);
    a = dot(a, a) > 1e-6 ? (1.0 / len(a)) * a : V{};
    const double h = dot(d, a);
    const V r = d - h * a;
    const double rho = len(r);
    switch (ForceType(f.type)) {
    case ForceType::Wind:
    case ForceType::Gravity: return (W * S) * a;
    case ForceType::Vortex: {
        // s rises from 0 on the axis towards 1 far from it, over a core of at least 0.06. It
        // scales the tangential spin and the inward pull, and it fades the axial swirl to 65%.
        const double s = rho / (std::max(0.06, 0.12 * R) + rho);
        const V rh = (1.0 / rho) * r;
        const V T = cross(a, rh), P = (-0.22 * std::fabs(S) * s) * rh;
        return W * ((s * S) * T + P + (std::fabs(S) * f.swirl * (1 - 0.35 * s)) * a);
    }
    case ForceType::CurlTurbulence: {
        const float fr = std::max(0.1f, f.frequency);
        // The noise is sampled at frequency-scaled coordinates, with z shifted by -0.65 t, so the
        // pattern drifts along z over time.
        const glm::vec3 c = curl_noise(glm::vec3(fr * float(x.x), fr * float(x.y), fr * float(x.z) - 0.65f * float(t)));
        return (W * S) * from(c);
    }
    case ForceType::Attractor: {
        const double core = std::max(0.05, 0.08 * R);
        // The result points from x to the centre, with magnitude W*S*dist/(core+dist). The pull
        // ramps up from zero inside the core and nears W*S far out. A negative strength pushes
        // outward.
        return (W * S * (dist / (core + dist)) / dist) * (V{} - d);
    }
    // The drag gain 0.35*W*|S| is capped at 14. For example, strength 100 at full weight gives 35,
    // which is cut to 14.
    case ForceType::Drag: return (-clampd(0.35 * W * std::fabs(S), 0, 14)) * u;
    case ForceType::Twist: {
        // The axial offset is scaled by half the radius and clamped to ±1.57. The sine of
        // frequency times that value then sets a spin that changes sign across the field's centre
        // plane.
        const double q = clampd(h / std::max(0.1, 0.5 * R), -1.57, 1.57);
        return (W * S * std::sin(std::max(0.5, double(f.frequency)) * q)) * cross(a, (1.0 / rho) * r);
    }
    case ForceType::Toroidal: {
        const V rh = (1.0 / rho) * r;
        const double ring = std::max(0.12, 0.42 * R);
        // q runs from the point on the ring circle, at radius ring in the radial direction, to x.
        // The flow circles the ring's core, with a Gaussian fall-off in the distance sigma.
        const V q = d - ring * rh;
        const double sigma = len(q);
        const V dir = cross(cross(a, rh), (1.0 / sigma) * q);
        const double g = std::exp(-sigma * sigma / std::max(0.01, 0.45 * ring * ring));
        return (W * S * g) * dir;
    }
    case ForceType::Line: {
        // The field acts about a segment of length R along the axis, centred on the position. hc
        // is the projection clamped to that segment, so q is the offset from its nearest point.
        const double hc = clampd(dot(d, a), -0.5 * R, 0.5 * R);
        const V q = d - hc * a;
        const V pull = (-1.0 / len(q)) * q;
        return W * ((std::fabs(S) * f.swirl) * pull + (0.65 * S) * a);
    }
    case ForceType::VectorField: {
        const double k = 3.1415927 * std::max(0.5, double(f.frequency));
        // The axis components act as phase speeds in time per coordinate, so the pattern moves
        // with t only where the axis is non-zero.
        const double A = k * d.x + a.x * t, B = k * d.y + a.y * t, C = k * d.z + a.z * t;
        return (W * S) * V{std::cos(C) * std::sin(B), std::cos(A) * std::sin(C), std::sin(A) * std::cos(B)};
    }
    default: return {};
    }
}

TEST(ForceFields, EveryTypeMatchesAPlainComputation) {
    // One field of each type, alone, at points off every threshold (axis lines,
    // centres, ring circles). The result is the contribution minus 0.005 u damping.
    std::vector<GpuForceField> fields;
    // Each type index up to kForceTypeCount gets a field. A type with no case in the reference is
    // expected to give the damping term alone.
    for (int32_t type = 0; type < kForceTypeCount; ++type) {
        GpuForceField f = make_field(ForceType(type), {0.2f, -0.1f, 1.0f}, 1.5f, 3.7f);
        f.axis = glm::normalize(glm::vec3(0.3f, -0.2f, 0.9f));
        f.falloff = 1.3f;
        f.frequency = 1.7f;
        f.swirl = 0.8f;
        fields.push_back(f);
    }
    const glm::vec3 points[] = {{0.6f, 0.3f, 1.2f}, {-0.4f, 0.2f, 0.7f}, {0.25f, -0.7f, 1.9f}, {0.9f, 0.1f, 0.4f}};
    const glm::vec3 u(0.7f, -1.1f, 2.3f);
    const float t = 1.25f;
    for (const GpuForceField& field : fields) {
        for (const glm::vec3& x : points) {
            const glm::vec3 got = force_field_acceleration(x, u, t, {field});
            const V expected = reference_contribution(field, from(x), from(u), t) - 0.005 * from(u);
            const double e[3] = {expected.x, expected.y, expected.z};
            for (int c = 0; c < 3; ++c) {
                // The tolerance is relative (1e-5) for large components and absolute (1e-5) below
                // magnitude 1.
                EXPECT_NEAR(got[c], e[c], 1e-5 * std::max(1.0, std::fabs(e[c])))
                    << "type " << field.type << " point " << x.x << "," << x.y << "," << x.z << " component " << c;
            }
        }
    }
}

TEST(ForceFields, SumsSeveralFieldsInOrder) {
    std::vector<GpuForceField> fields;
    fields.push_back(make_field(ForceType::Vortex, {0, 0, 1}, 2.0f, 5.0f));
    fields.back().swirl = 0.4f;
    fields.push_back(make_field(ForceType::Attractor, {0.5f, 0.5f, 1.5f}, 3.0f, -2.0f));
    fields.push_back(make_field(ForceType::Drag, {0, 0, 0}, 60.0f, 1.5f));
    fields.push_back(make_field(ForceType::Toroidal, {0.1f, 0, 0.9f}, 1.2f, 4.0f));
    fields.back().axis = glm::vec3(1, 0, 0);
    const glm::vec3 x(0.3f, -0.2f, 1.1f), u(1.0f, 2.0f, -0.5f);
    // Four fields each add 0.005 u of damping: 4 × 0.005 = 0.02.
    V expected = (-0.02) * from(u);
    for (const GpuForceField& f : fields) expected = expected + reference_contribution(f, from(x), from(u), 0.5);
    const glm::vec3 got = force_field_acceleration(x, u, 0.5f, fields);
    EXPECT_NEAR(got.x, expected.x, 1e-5 * std::max(1.0, std::fabs(expected.x)));
    EXPECT_NEAR(got.y, expected.y, 1e-5 * std::max(1.0, std::fabs(expected.y)));
    EXPECT_NEAR(got.z, expected.z, 1e-5 * std::max(1.0, std::fabs(expected.z)));
}

TEST(ForceFields, WeightsDampingAndClamps) {
    const glm::vec3 zero(0.0f), u(2.0f, -4.0f, 8.0f);
    // With no fields there is no damping either: the result is exactly zero.
    EXPECT_EQ(force_field_acceleration({1, 2, 3}, u, 0.0f, {}), zero);

    // Radius 60 acts with full weight at any distance.
    GpuForceField wide = make_field(ForceType::Wind, {0, 0, 0}, 60.0f, 2.0f);
    wide.axis = {1, 0, 0};
    // The point lies hundreds of units out, far beyond the radius. Only the wide-radius rule keeps
    // the weight at 1, so a.x equals the strength.
    glm::vec3 a = force_field_acceleration({500, -300, 40}, zero, 0.0f, {wide});
    EXPECT_FLOAT_EQ(a.x, 2.0f);

    // Radius 1, falloff 2, distance 0.5: weight (1 - 0.5)^2 = 0.25.
    GpuForceField near_field = make_field(ForceType::Wind, {0, 0, 0}, 1.0f, 4.0f);
    near_field.axis = {0, 0, 1};
    near_field.falloff = 2.0f;
    a = force_field_acceleration({0.5f, 0, 0}, zero, 0.0f, {near_field});
    EXPECT_FLOAT_EQ(a.z, 1.0f);
    // Falloff below 0.25 is raised to it: 0.5^0.25.
    near_field.falloff = 0.0f;
    a = force_field_acceleration({0.5f, 0, 0}, zero, 0.0f, {near_field});
    EXPECT_FLOAT_EQ(a.z, 4.0f * std::pow(0.5f, 0.25f));

    // Three enabled fields far out of reach still damp by 0.015 u; a disabled one
    // (enabled 0.4) neither acts nor counts.
    std::vector<GpuForceField> far_fields = {make_field(ForceType::Vortex, {50, 0, 0}, 1, 9),
                                             make_field(ForceType::KillBox, {0, 60, 0}, 1, 9),
                                             make_field(ForceType::Attractor, {0, 0, 70}, 1, 9),
                                             make_field(ForceType::Wind, {0, 0, 0}, 60, 9)};
    far_fields[3].enabled = 0.4f;
    a = force_field_acceleration({0, 0, 0}, u, 0.0f, far_fields);
    EXPECT_FLOAT_EQ(a.x, -0.015f * u.x);
    EXPECT_FLOAT_EQ(a.y, -0.015f * u.y);
    EXPECT_FLOAT_EQ(a.z, -0.015f * u.z);
    // Damping saturates at 0.05 u (ten or more fields).
    std::vector<GpuForceField> many(20, make_field(ForceType::Wind, {100, 0, 0}, 1, 1));
    a = force_field_acceleration({0, 0, 0}, u, 0.0f, many);
    EXPECT_FLOAT_EQ(a.y, -0.05f * u.y);

    // Drag of strength -100 at full weight clamps k to 14, not 35.
    const GpuForceField drag = make_field(ForceType::Drag, {0, 0, 0}, 60.0f, -100.0f);
    a = force_field_acceleration({1, 1, 1}, u, 0.0f, {drag});
    EXPECT_FLOAT_EQ(a.x, -14.0f * u.x - 0.005f * u.x);

    // A zero axis gives a zero direction: wind without a direction does nothing.
    GpuForceField no_axis = make_field(ForceType::Wind, {0, 0, 0}, 60.0f, 5.0f);
    no_axis.axis = {0, 0, 0};
    EXPECT_EQ(force_field_acceleration({1, 1, 1}, zero, 0.0f, {no_axis}), zero);
}

TEST(ForceFields, EveryComponentStaysWithinTheClamp) {
    GpuForceField wind = make_field(ForceType::Wind, {0, 0, 0}, 60.0f, 1000.0f);
    wind.axis = glm::normalize(glm::vec3(1, -1, 0.5f));
    GpuForceField drag = make_field(ForceType::Drag, {0, 0, 0}, 60.0f, 100.0f);
    // The axis is (1,-1,0.5)/1.5, so strength 1000 gives about (667,-667,333). Each component
    // exceeds 120 and is clamped to ±120.
    const glm::vec3 a = force_field_acceleration({0.3f, 0.3f, 0.3f}, {0, 0, 0}, 0.0f, {wind});
    EXPECT_EQ(a.x, 120.0f);
    EXPECT_EQ(a.y, -120.0f);
    EXPECT_EQ(a.z, 120.0f);
    // The drag gain is clamped to 14, so x and y give -14·(±50) - 0.005·(±50) ≈ ∓700.25, clamped
    // to ∓120. z gives -14·1 - 0.005 = -14.005, inside the clamp.
    const glm::vec3 b = force_field_acceleration({0, 0, 0}, {50, -50, 1}, 0.0f, {drag});
    EXPECT_EQ(b.x, -120.0f);
    EXPECT_EQ(b.y, 120.0f);
    EXPECT_NEAR(b.z, -14.005f, 1e-5f);
    // Non-finite field values give no acceleration instead of a NaN velocity.
    GpuForceField broken = wind;
    broken.strength = std::nanf("");
    EXPECT_EQ(force_field_acceleration({0.3f, 0.3f, 0.3f}, {0, 0, 0}, 0.0f, {broken}), glm::vec3(0.0f));
    broken.strength = INFINITY;
    // An infinite strength is not zeroed the way NaN is: the infinite components clamp to ±120
    // like finite ones.
    const glm::vec3 c = force_field_acceleration({0.3f, 0.3f, 0.3f}, {0, 0, 0}, 0.0f, {broken});
    EXPECT_EQ(c.x, 120.0f);
    EXPECT_EQ(c.y, -120.0f);
}

}  // namespace
}  // namespace qh::sim
