/*
 * Pins the simulation's parameter defaults and the GPU record layouts, and checks the helpers that
 * fill records. The helpers include preset key and name lookup, emitter extents, force-field axes,
 * kill boxes, colliders, and replace_non_finite. The byte tests copy records into plain word
 * arrays, so a reordered or padded field in the header fails here even when its offset assertions
 * still hold. replace_non_finite works per field: a bad scalar takes its default, a vector may be
 * fixed per component or replaced whole, and a matrix is replaced whole.
 */
#include "sim/solver_records.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace qh::sim {
namespace {

// Every default is written out, so changing any default in the header must be mirrored here.
TEST(SolverRecords, ParamDefaults) {
    const PyroParams pyro;
    EXPECT_FLOAT_EQ(pyro.dt, 1.0f / 60.0f);
    EXPECT_EQ(pyro.substeps, 2u);
    EXPECT_EQ(pyro.pressure_vcycles, 4u);
    EXPECT_FLOAT_EQ(pyro.buoyancy, 4.2f);
    EXPECT_FLOAT_EQ(pyro.smoke_weight, 0.35f);
    EXPECT_FLOAT_EQ(pyro.vorticity, 1.8f);
    EXPECT_FLOAT_EQ(pyro.turbulence, 1.4f);
    EXPECT_FLOAT_EQ(pyro.forces_extra, 1.6f);
    EXPECT_FLOAT_EQ(pyro.ignition_temperature, 0.3f);
    EXPECT_FLOAT_EQ(pyro.burn_rate, 1.8f);
    EXPECT_FLOAT_EQ(pyro.heat_release, 1.6f);
    EXPECT_FLOAT_EQ(pyro.smoke_yield, 0.75f);
    EXPECT_FLOAT_EQ(pyro.expansion, 0.25f);
    EXPECT_FLOAT_EQ(pyro.cooling, 0.55f);
    EXPECT_FLOAT_EQ(pyro.dissipation, 0.28f);
    EXPECT_TRUE(pyro.maccormack_clamp);
    EXPECT_TRUE(pyro.warm_start_pressure);

    const LiquidParams liquid;
    EXPECT_FLOAT_EQ(liquid.dt, 1.0f / 60.0f);
    EXPECT_EQ(liquid.substeps, 2u);
    EXPECT_EQ(liquid.pressure_vcycles, 4u);
    EXPECT_FLOAT_EQ(liquid.gravity, -9.81f);
    EXPECT_FLOAT_EQ(liquid.flip_ratio, 0.85f);
    EXPECT_FLOAT_EQ(liquid.viscosity, 0.001f);
    EXPECT_FLOAT_EQ(liquid.surface_tension, 0.15f);
    EXPECT_TRUE(liquid.closed_walls);
    EXPECT_TRUE(liquid.warm_start_pressure);
    EXPECT_TRUE(liquid.whitewater);
    EXPECT_FLOAT_EQ(liquid.whitewater_rate, 1.0f);
}

// The GPU reads these records byte for byte: check a filled record's bytes, not just
// the offsets the header asserts.
TEST(SolverRecords, SourceRecordBytes) {
    // Each field gets the next integer in declaration order, so word i must read i + 1. For
    // example, radius = 4 proves it follows position's three floats with no gap.
    GpuEmitter emitter;
    emitter.position = {1, 2, 3};
    emitter.radius = 4;
    emitter.half_extents = {5, 6, 7};
    emitter.shape = 8;
    emitter.velocity = {9, 10, 11};
    emitter.density_rate = 12;
    emitter.temperature = 13;
    emitter.fuel_rate = 14;
    emitter.noise_mask = 15;
    emitter.enabled = 16;
    emitter.tint = {17, 18, 19};
    emitter.tint_mix = 20;
    float words[20];
    static_assert(sizeof(words) == sizeof(GpuEmitter));
    std::memcpy(words, &emitter, sizeof(words));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(words[i], float(i + 1)) << "word " << i;

    // Only one matrix entry is nonzero, so finding 42 at one word pins both where the matrix sits
    // in the record and glm's column-major storage.
    GpuCollider collider;
    collider.world_to_local = glm::mat4(0.0f);
    collider.world_to_local[1][2] = 42.0f;  // column 1, row 2: float 4 + 2 of the matrix
    float collider_words[24];
    std::memcpy(collider_words, &collider, sizeof(collider_words));
    // The test expects the matrix to start 8 floats into the record. Column 1 begins at float 4 of
    // the matrix and row 2 adds 2, giving word 14.
    EXPECT_EQ(collider_words[8 + 4 + 2], 42.0f);

    // The test expects type to be the thirteenth 32-bit word and the three words after it to stay
    // zero in a default-constructed record.
    GpuForceField field;
    field.type = 10;
    uint32_t field_words[16];
    std::memcpy(field_words, &field, sizeof(field_words));
    EXPECT_EQ(field_words[12], 10u);
    EXPECT_EQ(field_words[13], 0u);
    EXPECT_EQ(field_words[14], 0u);
    EXPECT_EQ(field_words[15], 0u);
}

TEST(SolverRecords, LiquidPresetNames) {
    struct Case {
        LiquidPreset preset;
        const char* key;
        const char* name;
    };
    const Case cases[] = {
        {LiquidPreset::DamBreak, "dam_break", "Dam Break"},
        {LiquidPreset::SplashDrop, "splash_drop", "Splash Drop"},
        {LiquidPreset::Basin, "basin", "Waterfall Basin"},
        {LiquidPreset::OceanWake, "ocean_wake", "Ocean Wake"},
    };
    // Each preset must round-trip: its key maps back to the same preset through
    // liquid_preset_from_key.
    for (const Case& c : cases) {
        EXPECT_EQ(liquid_preset_key(c.preset), c.key);
        EXPECT_EQ(liquid_preset_display_name(c.preset), c.name);
        ASSERT_TRUE(liquid_preset_from_key(c.key).has_value());
        EXPECT_EQ(*liquid_preset_from_key(c.key), c.preset);
    }
    EXPECT_EQ(static_cast<int>(LiquidPreset::OceanWake), 3);
    // 4 is one past OceanWake (3), so it has no key and gives an empty string.
    EXPECT_EQ(liquid_preset_key(static_cast<LiquidPreset>(4)), "");
    // Key lookup is case-sensitive, and an empty key matches no preset.
    EXPECT_FALSE(liquid_preset_from_key("Dam_Break").has_value());
    EXPECT_FALSE(liquid_preset_from_key("").has_value());
}

TEST(SolverRecords, EmitterExtentsClampAndRadius) {
    GpuEmitter emitter;
    // Half extents are half of each size with a floor of 0.05. So 0.02 gives 0.01, which is raised
    // to 0.05, while 0.5 gives 0.25 and 3 gives 1.5. The radius becomes the largest half extent,
    // 1.5.
    set_emitter_extents(emitter, {0.02f, 0.5f, 3.0f});
    EXPECT_FLOAT_EQ(emitter.half_extents.x, 0.05f);
    EXPECT_FLOAT_EQ(emitter.half_extents.y, 0.25f);
    EXPECT_FLOAT_EQ(emitter.half_extents.z, 1.5f);
    EXPECT_FLOAT_EQ(emitter.radius, 1.5f);

    // NaN and negative sizes also fall to the 0.05 floor. The radius of 0.05 shows no axis stayed
    // above it.
    set_emitter_extents(emitter, {std::numeric_limits<float>::quiet_NaN(), -4.0f, 0.0f});
    EXPECT_FLOAT_EQ(emitter.half_extents.x, 0.05f);
    EXPECT_FLOAT_EQ(emitter.half_extents.y, 0.05f);
    EXPECT_FLOAT_EQ(emitter.radius, 0.05f);
}

TEST(SolverRecords, ForceFieldAxisAndKillBox) {
    // A zero, tiny (1e-6) or infinite vector falls back to +z rather than being normalised.
    EXPECT_EQ(force_field_axis({0, 0, 0}), glm::vec3(0, 0, 1));
    EXPECT_EQ(force_field_axis({1e-6f, 0, 0}), glm::vec3(0, 0, 1));
    EXPECT_EQ(force_field_axis({std::numeric_limits<float>::infinity(), 0, 0}), glm::vec3(0, 0, 1));
    // A length-5 vector normalises to (0.6, 0, 0.8).
    const glm::vec3 axis = force_field_axis({3, 0, 4});
    EXPECT_FLOAT_EQ(axis.x, 0.6f);
    EXPECT_FLOAT_EQ(axis.z, 0.8f);

    GpuForceField field;
    field.type = 0;
    // Sets type 10 and stores half extents in falloff, frequency and swirl. 1 gives 0.5 and 4
    // gives 2, but 0.1 stays 0.1 rather than 0.05.
    set_kill_box_extents(field, {0.1f, 1.0f, 4.0f});
    EXPECT_EQ(field.type, 10u);
    EXPECT_FLOAT_EQ(field.falloff, 0.1f);
    EXPECT_FLOAT_EQ(field.frequency, 0.5f);
    EXPECT_FLOAT_EQ(field.swirl, 2.0f);
}

TEST(SolverRecords, ColliderShapeAndInverseTransform) {
    const glm::vec3 position(1.5f, -2.0f, 0.75f);
    const glm::vec3 rotation(30.0f, -45.0f, 110.0f);
    const glm::vec3 scale(2.0f, 0.5f, 1.0f);
    // The bool selects a box (shape 1) or a sphere (shape 0). Both get half extents of scale / 2.
    const GpuCollider box = make_collider(position, rotation, scale, true);
    const GpuCollider sphere = make_collider(position, rotation, scale, false);
    EXPECT_EQ(box.shape, 1.0f);
    EXPECT_EQ(sphere.shape, 0.0f);
    EXPECT_EQ(box.enabled, 1.0f);
    EXPECT_EQ(box.half_extents, scale * 0.5f);

    // world_to_local must send the collider's position to the local origin.
    const glm::vec4 origin = box.world_to_local * glm::vec4(position, 1.0f);
    EXPECT_NEAR(origin.x, 0.0f, 1e-5f);
    EXPECT_NEAR(origin.y, 0.0f, 1e-5f);
    EXPECT_NEAR(origin.z, 0.0f, 1e-5f);

    // The local +x corner of the unit box maps to position + R * (scale.x / 2, 0, 0),
    // with R = Rz * Ry * Rx: check against the rotation built by hand.
    const float d2r = 0.017453292f;
    const float cx = std::cos(rotation.x * d2r), sx = std::sin(rotation.x * d2r);
    const float cy = std::cos(rotation.y * d2r), sy = std::sin(rotation.y * d2r);
    const float cz = std::cos(rotation.z * d2r), sz = std::sin(rotation.z * d2r);
    // glm's mat3 constructor takes columns, so these are the standard rotations about x, y and z
    // written column by column.
    const glm::mat3 rx(1, 0, 0, 0, cx, sx, 0, -sx, cx);
    const glm::mat3 ry(cy, 0, -sy, 0, 1, 0, sy, 0, cy);
    const glm::mat3 rz(cz, sz, 0, -sz, cz, 0, 0, 0, 1);
    const glm::vec3 world = position + rz * ry * rx * glm::vec3(scale.x * 0.5f, 0, 0);
    const glm::vec4 local = box.world_to_local * glm::vec4(world, 1.0f);
    // The +x face lands at local x = 0.5 rather than scale.x / 2 = 1.0. So world_to_local also
    // removes the scale, leaving a unit box.
    EXPECT_NEAR(local.x, 0.5f, 1e-5f);
    EXPECT_NEAR(local.y, 0.0f, 1e-5f);
    EXPECT_NEAR(local.z, 0.0f, 1e-5f);
}

// A record with a NaN or infinity in every field comes back as the default record,
// finite fields are kept, and a direction or matrix with one bad component is
// replaced whole rather than turned.
TEST(SolverRecords, NonFiniteFieldsGetTheirDefaults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    GpuEmitter emitter;
    emitter.position = glm::vec3(1.0f, nan, 3.0f);
    emitter.radius = inf;
    emitter.velocity = glm::vec3(-inf);
    emitter.density_rate = 2.5f;
    emitter.tint_mix = nan;
    replace_non_finite(emitter);
    // A vector's finite components survive: only the NaN y becomes 0.
    EXPECT_EQ(emitter.position, glm::vec3(1.0f, 0.0f, 3.0f));
    EXPECT_EQ(emitter.radius, GpuEmitter{}.radius);
    EXPECT_EQ(emitter.velocity, glm::vec3(0.0f));
    EXPECT_EQ(emitter.density_rate, 2.5f);
    EXPECT_EQ(emitter.tint_mix, 0.0f);

    GpuCollider collider;
    collider.world_to_local = glm::mat4(2.0f);
    collider.world_to_local[3][1] = nan;
    collider.half_extents = glm::vec3(0.25f, inf, 0.75f);
    replace_non_finite(collider);
    // One NaN entry replaces the whole matrix with the identity, even though the other entries
    // were a finite 2.
    EXPECT_EQ(collider.world_to_local, glm::mat4(1.0f));
    // Half extents are fixed per component: only the infinite y becomes 0.5.
    EXPECT_EQ(collider.half_extents, glm::vec3(0.25f, 0.5f, 0.75f));

    GpuForceField field;
    field.axis = glm::vec3(1.0f, 0.0f, nan);
    field.strength = -inf;
    field.swirl = 0.5f;
    replace_non_finite(field);
    // The axis is replaced whole by +z even though its x of 1 was finite.
    EXPECT_EQ(field.axis, glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(field.strength, 0.0f);
    EXPECT_EQ(field.swirl, 0.5f);

    PyroParams pyro;
    pyro.dt = nan;
    pyro.dissipation = inf;
    pyro.buoyancy = 7.0f;
    replace_non_finite(pyro);
    // Non-finite parameters take their defaults, while finite ones such as buoyancy 7 are left as
    // set.
    EXPECT_EQ(pyro.dt, PyroParams{}.dt);
    EXPECT_EQ(pyro.dissipation, PyroParams{}.dissipation);
    EXPECT_EQ(pyro.buoyancy, 7.0f);

    LiquidParams liquid;
    liquid.gravity = -inf;
    liquid.viscosity = 0.01f;
    replace_non_finite(liquid);
    EXPECT_EQ(liquid.gravity, LiquidParams{}.gravity);
    EXPECT_EQ(liquid.viscosity, 0.01f);
}

}  // namespace
}  // namespace qh::sim
