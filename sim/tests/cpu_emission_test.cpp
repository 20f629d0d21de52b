/*
 * Tests the CPU emission pass voxel by voxel against independent expectations. Each emitter shape
 * is compared with a double-precision closed form of its strength, and the reach box must bound
 * every offset a shape accepts. Other tests cover the noise mask's floor and cap, emitters applied
 * in sequence, kill boxes, collider skipping and force fields applied to a single brick. Most
 * tests build a fully allocated 4³-brick atlas so that each of the 32³ voxels can be read through
 * a helper that maps a global voxel to its slot and in-brick index. The pass is run both with a
 * thread pool and with none.
 */
#include "sim/pyro/cpu_emission.h"

#include "core/job_system.h"
#include "sim/pyro/force_type.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/pyro/force_fields.h"
#include "sim/pyro/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace qh::sim {
namespace {

// A 4^3-brick domain from (-1, -1, 0) to (1, 1, 2), h = 1/16, with every brick
// allocated so that the whole box takes part.
CpuSparseAtlas make_full_atlas() {
    // 4 bricks × 8 voxels = 32 voxels per axis, and a 2-unit extent gives h = 2 / 32 = 1/16 on
    // every axis.
    CpuSparseAtlas atlas;
    BrickAtlasConfig config;
    config.dims = {4, 4, 4};
    config.max_bricks = 64;
    config.domain_min = {-1.0f, -1.0f, 0.0f};
    config.domain_max = {1.0f, 1.0f, 2.0f};
    // EXPECT is used because gtest's ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(atlas.size_for(config));
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) atlas.acquire_brick(x, y, z);
    return atlas;
}

// The upper bits of v pick the brick and the low three bits the voxel inside it. For example,
// (10,12,14) maps to brick (1,1,1) and voxel (2,4,6).
float& at(CpuSparseAtlas& atlas, CpuChannel c, uint32_t copy, glm::ivec3 v) {
    const int32_t slot = atlas.brick_lookup[brick_cell_index(atlas, v.x >> 3, v.y >> 3, v.z >> 3)];
    return atlas.channel(c, copy).brick(uint32_t(slot))[linear_voxel_index(v.x & 7, v.y & 7, v.z & 7)];
}

// Voxel (16,16,16) centres at -1 + 16.5 / 16 = 0.03125 in x and y, and at 1.03125 in z.
glm::vec3 centre(const CpuSparseAtlas& atlas, glm::ivec3 v) {
    return voxel_center(atlas.config.domain_min, atlas.voxel_size, v);
}

template <typename Fn>
void for_each_voxel(Fn&& fn) {
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) fn(glm::ivec3(x, y, z));
}

// The shapes' normalised distance written out again in double precision; returns
// J = 1 - I, or a value at or below 0 outside.
double closed_form_strength(int shape, const GpuEmitter& e, glm::vec3 p) {
    // Differences are taken in double so that the reference does not share the pass's float
    // rounding.
    const double dx = double(p.x) - e.position.x, dy = double(p.y) - e.position.y, dz = double(p.z) - e.position.z;
    const double hx = e.half_extents.x, hy = e.half_extents.y, hz = e.half_extents.z, r = e.radius;
    const double radial = std::sqrt(dx * dx + dy * dy);
    switch (shape) {
    case 0: {
        const double q = std::sqrt(dx * dx + dy * dy + dz * dz) / r;
        return q < 1 ? 1 - q * q : 0;
    }
    // The box has no falloff: it is full strength anywhere strictly inside and zero elsewhere.
    case 1: return (std::fabs(dx) < hx && std::fabs(dy) < hy && std::fabs(dz) < hz) ? 1 : 0;
    case 2: {
        // The cylinder uses the larger of its radial and height ratios, so the closer boundary
        // decides the falloff.
        const double a = radial / std::max(hx, r), b = std::fabs(dz) / hz;
        return (a < 1 && b < 1) ? 1 - std::max(a, b) * std::max(a, b) : 0;
    }
    case 3: {
        // t runs from 0 at the base (dz = -hz) to 1 at the tip, where the radius shrinks to 0.08 ×
        // max(r, hx).
        const double t = (hz + dz) / (2 * hz);
        if (t < 0 || t > 1) return 0;
        const double a = radial / ((1 - 0.92 * t) * std::max(r, hx));
        return a < 1 ? 1 - a * a : 0;
    }
    default: {
        // The torus ring radius and tube radius each take the larger of a radius-based and an
        // extent-based size.
        const double ring = std::max(0.65 * r, 0.72 * hx);
        const double a = std::sqrt(dz * dz + (radial - ring) * (radial - ring)) / std::max(0.25 * r, hz);
        return a < 1 ? 1 - a * a : 0;
    }
    }
}

// Rounding goes to the nearest index, so -0.4 gives Sphere. Anything that rounds outside 0..4,
// including -0.6, 1e30 and NaN, gives Torus.
TEST(CpuEmission, ShapeIndexIsTheNearestInteger) {
    struct Case {
        float shape;
        EmitterShape expected;
    };
    const Case cases[] = {
        {0.0f, EmitterShape::Sphere},   {0.49f, EmitterShape::Sphere},   {0.6f, EmitterShape::Box},
        {1.4f, EmitterShape::Box},      {2.49f, EmitterShape::Cylinder}, {3.0f, EmitterShape::Cone},
        {3.5f, EmitterShape::Torus},    {4.4f, EmitterShape::Torus},     {-0.4f, EmitterShape::Sphere},
        {-0.6f, EmitterShape::Torus},   {1e30f, EmitterShape::Torus},    {std::nanf(""), EmitterShape::Torus},
    };
    for (const Case& c : cases) EXPECT_EQ(emitter_shape(c.shape), c.expected) << c.shape;
}

TEST(CpuEmission, EachShapeFillsAnEmptyDomainAsItsClosedForm) {
    for (int shape = 0; shape < 5; ++shape) {
        CpuSparseAtlas atlas = make_full_atlas();
        GpuEmitter e;
        e.position = {0.03f, -0.02f, 1.01f};
        e.half_extents = {0.5f, 0.4f, 0.35f};
        e.radius = 0.5f;
        e.shape = float(shape);
        e.velocity = {1.0f, -2.0f, 3.0f};
        e.density_rate = 2.0f;
        e.temperature = 1.5f;
        e.fuel_rate = 0.5f;
        e.noise_mask = 0.0f;
        e.tint = {0.9f, 0.4f, 0.1f};
        e.tint_mix = 0.8f;
        // Three worker threads must reproduce the closed form exactly as a serial run would.
        JobSystem pool(3);
        run_emission_pass(atlas, &pool, {e}, {}, {}, 0.0f);

        int inside = 0;
        for_each_voxel([&](glm::ivec3 v) {
            const double J = std::max(0.0, closed_form_strength(shape, e, centre(atlas, v)));
            if (J > 0) ++inside;
            const float density = at(atlas, CpuChannel::density, 0, v);
            // An ASSERT inside the lambda returns only from that call, so later voxels are still
            // visited.
            ASSERT_NEAR(density, 2.0 * J, 2e-5) << "shape " << shape << " voxel " << v.x << "," << v.y << "," << v.z;
            EXPECT_NEAR(at(atlas, CpuChannel::temperature, 0, v), 1.5 * J, 2e-5);
            EXPECT_NEAR(at(atlas, CpuChannel::fuel, 0, v), 0.5 * J, 2e-5);
            // Velocity components are weighed at their own (lower) face.
            const glm::vec3 face_z = centre(atlas, v) - glm::vec3(0.0f, 0.0f, 0.5f * atlas.voxel_size);
            const double Jz = std::max(0.0, closed_form_strength(shape, e, face_z));
            // Velocity moves toward the emitter's value by 0.45 × J. Starting from 0 at full
            // strength, z becomes 0.45 × 3 = 1.35.
            EXPECT_NEAR(at(atlas, CpuChannel::velocity_z, 0, v), 0.45 * Jz * 3.0, 2e-5);
            EXPECT_NEAR(at(atlas, CpuChannel::tint_weight, 0, v), std::min(1.0, 0.8 * J), 2e-5);
            // Fresh smoke takes the tint outright (no colour was there to blend with).
            if (J > 1e-4) {
                EXPECT_FLOAT_EQ(at(atlas, CpuChannel::color_g, 0, v), 0.4f);
            } else if (J == 0) {
                EXPECT_EQ(at(atlas, CpuChannel::color_r, 0, v), 0.0f);
            }
            // The other copies are not touched.
            EXPECT_EQ(at(atlas, CpuChannel::density, 1, v), 0.0f);
        });
        // More than 200 voxels inside makes sure the shape checks were not vacuous.
        EXPECT_GT(inside, 200) << "shape " << shape;
    }
}

// The pass leaves voxels beyond emitter_reach_box alone without weighing them, so
// every offset a shape accepts must lie inside that box: checked for each shape over
// thin, flat, tiny and ordinary sizes, at offsets up to twice the largest size and
// right at the surface.
TEST(CpuEmission, ReachBoxHoldsEveryOffsetTheShapeAccepts) {
    // A fixed seed makes any failing case reproducible.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float sizes[] = {1e-5f, 0.001f, 0.05f, 0.3f, 1.7f};
    uint64_t accepted = 0;
    for (int shape = 0; shape < 5; ++shape) {
        for (int n = 0; n < 400; ++n) {
            GpuEmitter e;
            e.shape = float(shape);
            e.position = {0.3f, -0.2f, 1.1f};
            e.radius = sizes[n % 5];
            // The indices cycle the five sizes independently for radius and each half extent, so
            // the 400 cases mix tiny, thin and large axes.
            e.half_extents = {sizes[(n / 5) % 5], sizes[(n / 25) % 5], sizes[(n + 2) % 5]};
            const glm::vec3 box = emitter_reach_box(e);
            const float span = 2.0f * std::max({e.radius, e.half_extents.x, e.half_extents.y, e.half_extents.z});
            for (int m = 0; m < 50; ++m) {
                glm::vec3 d(unit(rng), unit(rng), unit(rng));
                // Half the offsets on the box's own scale, so that surfaces are hit.
                d *= m % 2 == 0 ? span : 1.0f;
                if (m % 2 != 0) d *= box;
                float distance = 0.0f;
                if (!emitter_shape_distance(e, d, distance)) continue;
                ++accepted;
                for (int a = 0; a < 3; ++a) {
                    ASSERT_LE(std::fabs(d[a]), box[a]) << "shape " << shape << " case " << n << " axis " << a;
                }
            }
        }
    }
    // Enough accepted offsets must occur for the bound check to mean something.
    EXPECT_GT(accepted, 5000u);
}

TEST(CpuEmission, NoiseMaskModulatesStrengthWithAFloorAndACap) {
    CpuSparseAtlas atlas = make_full_atlas();
    GpuEmitter e;
    e.position = {0.0f, 0.0f, 1.0f};
    e.half_extents = {0.6f, 0.6f, 0.6f};
    e.radius = 0.6f;
    e.shape = 0.0f;
    e.density_rate = 1.0f;
    e.noise_mask = 50.0f;  // strong enough to reach both the 0.2 floor and the 1.5 cap
    const float time = 0.7f;
    run_emission_pass(atlas, nullptr, {e}, {}, {}, time);
    int floored = 0, capped = 0;
    for_each_voxel([&](glm::ivec3 v) {
        const glm::vec3 p = centre(atlas, v);
        const double J = closed_form_strength(0, e, p);
        // Voxels where the strength is at or below 1e-4 are skipped.
        if (J <= 1e-4) return;
        // The noise is sampled at 4.5 × the position, with z shifted by 2.1 × time. At a mask of
        // 50, n = -0.05 already floors base at 0.2, and a base of 3 with J = 0.5 reaches the cap
        // of 1.5.
        const float n = value_noise({4.5f * p.x, 4.5f * p.y, 4.5f * p.z + 2.1f * time});
        const double base = std::max(0.2, 1.0 + double(n) * 50.0);
        const double K = std::min(1.5, base * J);
        // Exact equality is sound because the max returns the constant 0.2 itself.
        floored += base == 0.2;
        capped += K == 1.5;
        EXPECT_NEAR(at(atlas, CpuChannel::density, 0, v), K, 1e-4);
    });
    EXPECT_GT(floored, 50);
    EXPECT_GT(capped, 50);
}

TEST(CpuEmission, EmittersApplyInOrderOnEachOthersValues) {
    CpuSparseAtlas atlas = make_full_atlas();
    atlas.velocity_ping = 1;  // the pass writes whichever copies are current
    atlas.scalar_ping = 1;
    GpuEmitter first;
    first.position = {0.0f, 0.0f, 1.0f};
    first.half_extents = {0.3f, 0.3f, 0.3f};
    first.radius = 0.3f;
    first.shape = 0.6f;  // rounds to a box: full strength everywhere inside
    first.velocity = {1.0f, 0.0f, 0.0f};
    first.density_rate = 0.5f;
    first.tint = {1.0f, 0.0f, 0.0f};
    first.tint_mix = 1.0f;
    GpuEmitter second = first;
    second.velocity = {0.0f, 2.0f, 0.0f};
    second.density_rate = 0.25f;
    second.temperature = 0.8f;
    second.tint = {0.0f, 0.0f, 1.0f};
    second.tint_mix = 0.5f;
    GpuEmitter disabled = first;
    // With enabled at 0.4 this emitter is left out entirely, so its density of 9 never appears.
    disabled.enabled = 0.4f;
    disabled.density_rate = 9.0f;
    run_emission_pass(atlas, nullptr, {first, second, disabled}, {}, {}, 0.0f);

    const glm::ivec3 v(16, 16, 16);  // centre (0.03125, 0.03125, 1.03125), inside both
    // First emitter: x goes 0 → 0.45 × 1 = 0.45. Second emitter, at target 0: 0.45 + 0.45 × (0 -
    // 0.45) = 0.55 × 0.45. Its y goes 0 → 0.45 × 2 = 0.9.
    EXPECT_FLOAT_EQ(at(atlas, CpuChannel::velocity_x, 1, v), 0.55f * 0.45f);
    EXPECT_FLOAT_EQ(at(atlas, CpuChannel::velocity_y, 1, v), 0.9f);
    // Density keeps the first emitter's 0.5 because the second's 0.25 is lower, while the second
    // raises temperature to 0.8.
    EXPECT_FLOAT_EQ(at(atlas, CpuChannel::density, 1, v), 0.5f);
    EXPECT_FLOAT_EQ(at(atlas, CpuChannel::temperature, 1, v), 0.8f);
    // The second tint blends into the red that the first left: m = 0.75 x 0.5.
    EXPECT_FLOAT_EQ(at(atlas, CpuChannel::color_r, 1, v), 0.625f);
    EXPECT_FLOAT_EQ(at(atlas, CpuChannel::color_b, 1, v), 0.375f);
    EXPECT_FLOAT_EQ(at(atlas, CpuChannel::tint_weight, 1, v), 1.0f);
    EXPECT_EQ(at(atlas, CpuChannel::density, 0, v), 0.0f);

    // Values already above the emitter's levels stay: rates raise, never lower.
    at(atlas, CpuChannel::density, 1, v) = 3.0f;
    // Running again must not pull the raised density of 3 back down to 0.5.
    run_emission_pass(atlas, nullptr, {first}, {}, {}, 0.0f);
    EXPECT_EQ(at(atlas, CpuChannel::density, 1, v), 3.0f);
}

TEST(CpuEmission, KillBoxClearsEverythingButPressureAndDivergence) {
    CpuSparseAtlas atlas = make_full_atlas();
    const glm::ivec3 target(10, 12, 14);
    const glm::vec3 p = centre(atlas, target);
    // Pre-existing smoke everywhere, and a pressure solve's leftovers.
    for (uint32_t slot : atlas.active_list) {
        for (uint32_t c = 0; c < kCpuChannelCount; ++c) std::fill_n(atlas.channels[c][0].brick(slot), 512, 0.5f);
        std::fill_n(atlas.flame.brick(slot), 512, 0.5f);
        std::fill_n(atlas.pressure.brick(slot), 512, 7.0f);
        std::fill_n(atlas.divergence.brick(slot), 512, 7.0f);
    }
    GpuEmitter e;
    e.position = p;
    e.half_extents = glm::vec3(0.4f);
    e.radius = 0.4f;
    e.shape = 1.0f;
    e.density_rate = 1.0f;
    // falloff 0 and radius 0.01: every half size falls back to max(0.05, radius) =
    // 0.05, less than one voxel (1/16), so only the voxel at the centre is cleared.
    GpuForceField kill;
    kill.type = uint32_t(ForceType::KillBox);
    kill.position = p;
    kill.radius = 0.01f;
    kill.falloff = 0.0f;
    kill.frequency = 0.0f;
    kill.swirl = 0.0f;
    // The half size is 0.05, so an offset of 0.049 is inside and 0.06 is outside.
    EXPECT_TRUE(kill_box_contains(kill, p + glm::vec3(0.049f, -0.049f, 0.0f)));
    EXPECT_FALSE(kill_box_contains(kill, p + glm::vec3(0.0f, 0.0f, 0.06f)));
    run_emission_pass(atlas, nullptr, {e}, {}, {kill}, 0.0f);

    // All of the target's channels are zero, including any set by the emitter in the same pass.
    for (uint32_t c = 0; c < kCpuChannelCount; ++c) EXPECT_EQ(at(atlas, CpuChannel(c), 0, target), 0.0f) << c;
    const int32_t slot = atlas.brick_lookup[brick_cell_index(atlas, 1, 1, 1)];
    const uint32_t i = linear_voxel_index(10 & 7, 12 & 7, 14 & 7);
    EXPECT_EQ(atlas.flame.brick(uint32_t(slot))[i], 0.0f);
    EXPECT_EQ(atlas.pressure.brick(uint32_t(slot))[i], 7.0f);
    EXPECT_EQ(atlas.divergence.brick(uint32_t(slot))[i], 7.0f);
    // The neighbour is emitted into as usual, and the flame is left to combustion.
    const glm::ivec3 beside = target + glm::ivec3(1, 0, 0);
    // x has stride 1 in the linear index, so i + 1 is this neighbour. The box emitter raises its
    // density from 0.5 to 1, while its flame keeps 0.5.
    EXPECT_EQ(at(atlas, CpuChannel::density, 0, beside), 1.0f);
    EXPECT_EQ(atlas.flame.brick(uint32_t(slot))[i + 1], 0.5f);

    // Explicit half sizes select a box of 3 x 1 x 1 voxels.
    kill.falloff = 0.07f;
    kill.frequency = 0.01f;
    kill.swirl = 0.01f;
    EXPECT_TRUE(kill_box_contains(kill, centre(atlas, target + glm::ivec3(1, 0, 0))));
    EXPECT_FALSE(kill_box_contains(kill, centre(atlas, target + glm::ivec3(0, 1, 0))));
}

TEST(CpuEmission, SolidVoxelsAreSkipped) {
    CpuSparseAtlas atlas = make_full_atlas();
    GpuEmitter e;
    e.position = {0.0f, 0.0f, 1.0f};
    e.half_extents = glm::vec3(0.5f);
    e.radius = 0.5f;
    e.shape = 1.0f;
    e.density_rate = 1.0f;
    GpuCollider sphere;
    sphere.shape = 0.0f;
    sphere.position = {0.0f, 0.0f, 1.0f};
    sphere.half_extents = glm::vec3(0.2f);
    // The sphere collider, with half extent 0.2, sits at the emitter's centre.
    run_emission_pass(atlas, nullptr, {e}, {sphere}, {}, 0.0f);
    EXPECT_EQ(at(atlas, CpuChannel::density, 0, {16, 16, 16}), 0.0f);  // inside the collider
    // Voxel z = 21 centres at 21.5 / 16 = 1.34375. That is 0.34 from the centre: outside the 0.2
    // collider but inside the 0.5 box.
    EXPECT_EQ(at(atlas, CpuChannel::density, 0, {16, 16, 21}), 1.0f);  // between collider and box edge
}

// Brick (2,1,3) covers x 16..23, y 8..15 and z 24..31, the ranges the loops visit.
TEST(CpuEmission, ForceFieldsAccelerateEveryVoxelOfABrick) {
    CpuSparseAtlas atlas = make_full_atlas();
    const uint32_t slot = uint32_t(atlas.brick_lookup[brick_cell_index(atlas, 2, 1, 3)]);
    std::fill_n(atlas.channel(CpuChannel::velocity_x, 0).brick(slot), 512, 1.0f);
    GpuForceField attractor;
    attractor.type = uint32_t(ForceType::Attractor);
    attractor.position = {0.1f, -0.2f, 1.4f};
    attractor.radius = 2.0f;
    attractor.strength = 6.0f;
    const std::vector<GpuForceField> fields = {attractor};
    // Time 0.5 and step 0.01 are passed. Each voxel must gain acceleration × 0.01, computed at its
    // centre with the prefilled velocity (1,0,0).
    apply_force_fields_to_brick(atlas, slot, fields, 0.5f, 0.01f);
    for (int z = 24; z < 32; ++z)
        for (int y = 8; y < 16; ++y)
            for (int x = 16; x < 24; ++x) {
                const glm::ivec3 v(x, y, z);
                const glm::vec3 a = force_field_acceleration(centre(atlas, v), {1, 0, 0}, 0.5f, fields);
                // Exact equality assumes the pass evaluates the same function with the same
                // inputs.
                EXPECT_EQ(at(atlas, CpuChannel::velocity_x, 0, v), 1.0f + a.x * 0.01f);
                EXPECT_EQ(at(atlas, CpuChannel::velocity_z, 0, v), 0.0f + a.z * 0.01f);
            }
    // Other bricks are not touched.
    EXPECT_EQ(at(atlas, CpuChannel::velocity_z, 0, {0, 0, 0}), 0.0f);
}

}  // namespace
}  // namespace qh::sim
