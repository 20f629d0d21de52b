// The per-frame builders: source records, mesh source and particles, lights, the
// liquid look, shape meshes, overlay lines and the volume order.

#include "app/scene_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "io/image/png_writer.h"
#include "io/mesh/primitives.h"
#include "nodes/sim_graph.h"
#include "nodes/spline_curve.h"
#include "scene/modal_transform_tool.h"
#include "scene/orbit_camera.h"
#include "testing/scratch_dir.h"
#include "ui/theme.h"

namespace qh::ui {
namespace {

// Degrees-to-radians factor: 90 * kDeg is about 1.5708, and dividing a radian result by it gives
// degrees back, as the sun and cone checks below do with asin and acos.
constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;

// Only kind, name and location are set; every other member keeps its default, so later checks
// compare against those defaults (density_rate, strength, fuel_rate) rather than against literals.
SceneObject make_object(SceneObjectKind kind, glm::vec3 location = glm::vec3(0.0f)) {
    SceneObject o;
    o.kind = kind;
    o.name = object_kind_name(kind);
    o.location = location;
    return o;
}

// A default Scene already holds objects (a domain, a smoke emitter and a sphere collider, as the
// overlay checks show), so they are cleared and selected is set to -1 so that nothing counts as
// selected.
Scene empty_scene() {
    Scene scene;
    scene.objects.clear();
    scene.selected = -1;
    return scene;
}

// Compares each component separately with EXPECT, not ASSERT, so a mismatch in x does not hide one
// in y or z; the default tolerance is 1e-5.
void expect_vec3(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Holds every output of build_sim_inputs as members, so one Inputs reused across builds shows
// whether a rebuild replaces, resets or keeps what an earlier build left.
struct Inputs {
    std::vector<sim::GpuEmitter> emitters;
    std::vector<sim::GpuCollider> colliders;
    std::vector<sim::GpuForceField> fields;
    MeshSourceRequest mesh;
    sim::ParticleSettings particles;

    // The curve factor defaults to 1, which scales nothing; the three optional outputs are always
    // passed as pointers, so fields, mesh request and particles are all written.
    void build(const Scene& scene, bool liquid, float curve = 1.0f) {
        build_sim_inputs(scene, curve, liquid, emitters, colliders, &fields, &mesh, &particles);
    }
};

// ---- Source records ------------------------------------------------------------------

TEST(SceneBuilders, SeventeenthRecordOfEachKindIsDroppedAndTheFirstSixteenKept) {
    Scene scene = empty_scene();
    // Seventeen rounds each add one emitter, one collider (sphere or box, alternating) and one
    // field-producing object (kill box or force field, alternating) at x = i, so each list sees
    // seventeen candidates and the x of each record shows which object it came from.
    for (int i = 0; i < 17; ++i) {
        const glm::vec3 at(static_cast<float>(i), 0.0f, 0.0f);
        scene.objects.push_back(make_object(SceneObjectKind::SmokeEmitter, at));
        scene.objects.push_back(make_object(i % 2 ? SceneObjectKind::BoxCollider : SceneObjectKind::SphereCollider, at));
        scene.objects.push_back(make_object(i % 2 ? SceneObjectKind::ForceField : SceneObjectKind::KillBox, at));
    }
    Inputs in;
    in.build(scene, false);
    // ASSERT rather than EXPECT, because the loop below indexes sixteen entries.
    ASSERT_EQ(in.emitters.size(), 16u);
    ASSERT_EQ(in.colliders.size(), 16u);
    ASSERT_EQ(in.fields.size(), 16u);
    // Records keep scene order: entry i sits at x = i for i from 0 to 15, so the object at x = 16
    // is the one left out.
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(in.emitters[i].position.x, static_cast<float>(i));
        EXPECT_EQ(in.colliders[i].position.x, static_cast<float>(i));
        EXPECT_EQ(in.fields[i].position.x, static_cast<float>(i));
    }

    // Force modifiers fill the same list: with 16 objects they add nothing.
    scene.modifiers.push_back(SceneModifier{});
    // Same Inputs, rebuilt: the count stays 16 instead of growing to 32, so the field list is
    // replaced rather than appended to, and the default modifier (a force kind, as the wind case
    // below shows) finds no room left.
    in.build(scene, false);
    EXPECT_EQ(in.fields.size(), 16u);
}

TEST(SceneBuilders, EmitterKindsFollowTheSolverMode) {
    struct Case {
        SceneObjectKind kind;
        bool liquid;
        size_t emitters;
    };
    // Smoke emitters count only in smoke mode, liquid emitters in both modes, and mesh emitters
    // never give an emitter record; they feed the mesh source request instead.
    const Case cases[] = {
        {SceneObjectKind::SmokeEmitter, false, 1},  {SceneObjectKind::SmokeEmitter, true, 0},
        {SceneObjectKind::LiquidEmitter, false, 1}, {SceneObjectKind::LiquidEmitter, true, 1},
        {SceneObjectKind::MeshEmitter, false, 0},   {SceneObjectKind::MeshEmitter, true, 0},
    };
    for (const Case& c : cases) {
        Scene scene = empty_scene();
        scene.objects.push_back(make_object(c.kind));
        Inputs in;
        in.build(scene, c.liquid);
        // Streaming the kind name and mode into the failure message identifies the failing row of
        // the table.
        EXPECT_EQ(in.emitters.size(), c.emitters) << object_kind_name(c.kind) << " liquid " << c.liquid;
    }
}

TEST(SceneBuilders, HiddenObjectsAndDisabledModifiersContributeNothing) {
    Scene scene = empty_scene();
    for (SceneObjectKind kind : {SceneObjectKind::SmokeEmitter, SceneObjectKind::BoxCollider,
                                 SceneObjectKind::ForceField, SceneObjectKind::MeshCollider}) {
        scene.objects.push_back(make_object(kind));
        // visible is cleared with the integer 0; each of these four kinds would otherwise give an
        // emitter, collider, field or mesh request.
        scene.objects.back().visible = 0;
    }
    for (SceneModifierKind kind : {SceneModifierKind::WindForce, SceneModifierKind::MeshSdfCollider,
                                   SceneModifierKind::SecondaryParticles}) {
        SceneModifier m;
        m.kind = kind;
        m.enabled = 0;
        scene.modifiers.push_back(m);
    }
    Inputs in;
    // The particle request starts enabled, so the check below shows that the build clears it
    // rather than merely leaving it unset.
    in.particles.enabled = true;
    in.build(scene, false);
    EXPECT_TRUE(in.emitters.empty());
    EXPECT_TRUE(in.colliders.empty());
    EXPECT_TRUE(in.fields.empty());
    EXPECT_FALSE(in.mesh.enabled);
    EXPECT_FALSE(in.particles.enabled);
}

TEST(SceneBuilders, EmitterRecordCarriesTheObjectValues) {
    Scene scene = empty_scene();
    SceneObject o = make_object(SceneObjectKind::SmokeEmitter, {1.0f, 2.0f, 3.0f});
    // The x scale of 0.04 would halve to 0.02, but the half extent comes out as 0.05, so small
    // sizes are floored; y 1 and z 3 simply halve to 0.5 and 1.5.
    o.scale = {0.04f, 1.0f, 3.0f};
    o.volume_shape = 2;
    o.initial_velocity = {0.5f, -0.5f, 2.0f};
    o.density_rate = 2.0f;
    o.temperature = 0.7f;
    o.fuel_rate = 4.0f;
    o.noise_mask = 0.2f;
    o.smoke_tint = {0.1f, 0.2f, 0.3f};
    o.tint_mix = 0.6f;
    scene.objects.push_back(o);
    Inputs in;
    // A curve factor of 0.5 halves the density rate (2 to 1) and the fuel rate (4 to 2), while
    // temperature, noise mask and tint pass through unchanged.
    in.build(scene, false, 0.5f);
    ASSERT_EQ(in.emitters.size(), 1u);
    const sim::GpuEmitter& e = in.emitters[0];
    expect_vec3(e.position, {1.0f, 2.0f, 3.0f});
    expect_vec3(e.half_extents, {0.05f, 0.5f, 1.5f});
    // 1.5 equals the largest half extent here (z: 3 / 2).
    EXPECT_FLOAT_EQ(e.radius, 1.5f);
    // The integer shape index 2 is stored in the record as a float.
    EXPECT_EQ(e.shape, 2.0f);
    expect_vec3(e.velocity, {0.5f, -0.5f, 2.0f});
    EXPECT_FLOAT_EQ(e.density_rate, 1.0f);
    EXPECT_FLOAT_EQ(e.temperature, 0.7f);
    EXPECT_FLOAT_EQ(e.fuel_rate, 2.0f);
    EXPECT_FLOAT_EQ(e.noise_mask, 0.2f);
    EXPECT_EQ(e.enabled, 1.0f);
    expect_vec3(e.tint, {0.1f, 0.2f, 0.3f});
    EXPECT_FLOAT_EQ(e.tint_mix, 0.6f);
}

TEST(SceneBuilders, ColliderKeepsItsScaleButItsMatrixStaysInvertible) {
    Scene scene = empty_scene();
    SceneObject box = make_object(SceneObjectKind::BoxCollider, {1.0f, 0.0f, 2.0f});
    box.rotation = {0.0f, 0.0f, 90.0f};
    // The half extents keep the raw zero, as checked below, while the world-to-local matrix uses
    // the floored 0.05.
    box.scale = {2.0f, 0.0f, 1.0f};  // flat: the matrix takes 0.05
    scene.objects.push_back(box);
    scene.objects.push_back(make_object(SceneObjectKind::SphereCollider));
    Inputs in;
    in.build(scene, false);
    ASSERT_EQ(in.colliders.size(), 2u);
    const sim::GpuCollider& c = in.colliders[0];
    // Box colliders carry shape 1 and sphere colliders shape 0.
    EXPECT_EQ(c.shape, 1.0f);
    EXPECT_EQ(in.colliders[1].shape, 0.0f);
    expect_vec3(c.half_extents, {1.0f, 0.0f, 0.5f});
    EXPECT_EQ(c.enabled, 1.0f);
    // World to object: the object's centre maps to the origin, a point 1 m along
    // world +Y (the object's +X after the 90 degree turn) to x = 1 / 2.
    expect_vec3(glm::vec3(c.world_to_local * glm::vec4(1.0f, 0.0f, 2.0f, 1.0f)), glm::vec3(0.0f));
    // Worked case: (1, 1, 2) is 1 m along world +Y from the centre; undoing the 90 degree Z turn
    // puts that on object +X, and dividing by the x scale of 2 gives 0.5.
    expect_vec3(glm::vec3(c.world_to_local * glm::vec4(1.0f, 1.0f, 2.0f, 1.0f)), {0.5f, 0.0f, 0.0f});
    expect_vec3(glm::vec3(c.world_to_local * glm::vec4(1.0f, 0.0f, 2.1f, 1.0f)), {0.0f, 0.0f, 0.1f});
    // Worked case: 0.05 m along world -X is 0.05 m along object +Y after the turn, and dividing by
    // the floored y scale of 0.05 gives exactly 1.
    expect_vec3(glm::vec3(c.world_to_local * glm::vec4(0.95f, 0.0f, 2.0f, 1.0f)), {0.0f, 1.0f, 0.0f});
}

TEST(SceneBuilders, ForceFieldTypeAxisRadiusAndKillBoxExtents) {
    struct Case {
        SceneObjectKind kind;
        int32_t sub_type;
        uint32_t type;
    };
    // Force type 15 becomes 10 and -3 becomes 0, so out-of-range values are held within 0..10; a
    // kill box gives type 10 whatever its force type.
    const Case cases[] = {
        {SceneObjectKind::ForceField, 15, 10}, {SceneObjectKind::ForceField, -3, 0},
        {SceneObjectKind::ForceField, 4, 4},   {SceneObjectKind::ForceField, 10, 10},
        {SceneObjectKind::KillBox, 0, 10},
    };
    for (const Case& c : cases) {
        Scene scene = empty_scene();
        SceneObject o = make_object(c.kind, {0.0f, 1.0f, 2.0f});
        o.force_type = static_cast<ForceType>(c.sub_type);
        o.scale = {4.0f, 0.1f, 1.0f};
        // A radius of 0.02 is packed as 0.1, the same value a modifier radius of 0 gets further
        // down.
        o.radius = 0.02f;
        o.direction = {0.0f, 3.0f, 4.0f};
        o.falloff = 0.3f;
        o.frequency = 0.4f;
        o.swirl_lift = 0.5f;
        scene.objects.push_back(o);
        Inputs in;
        in.build(scene, false);
        ASSERT_EQ(in.fields.size(), 1u);
        const sim::GpuForceField& f = in.fields[0];
        SCOPED_TRACE(c.sub_type);
        EXPECT_EQ(f.type, c.type);
        EXPECT_FLOAT_EQ(f.radius, 0.1f);
        // The axis is the normalised direction: (0, 3, 4) has length 5, giving (0, 0.6, 0.8).
        expect_vec3(f.axis, {0.0f, 0.6f, 0.8f});
        EXPECT_EQ(f.enabled, 1.0f);
        // Type 10 records (kill boxes and force type 10 alike) hold 2.0 and 0.1 in the falloff and
        // frequency slots instead of the object's 0.3 and 0.4; swirl keeps 0.5 in every case.
        if (c.type == 10) {
            expect_vec3({f.falloff, f.frequency, f.swirl}, {2.0f, 0.1f, 0.5f});
        } else {
            expect_vec3({f.falloff, f.frequency, f.swirl}, {0.3f, 0.4f, 0.5f});
        }
    }

    // A zero direction falls back to +Z; no list given, no records.
    Scene scene = empty_scene();
    scene.objects.push_back(make_object(SceneObjectKind::ForceField));
    scene.objects.back().direction = glm::vec3(0.0f);
    Inputs in;
    in.build(scene, false);
    expect_vec3(in.fields.at(0).axis, {0.0f, 0.0f, 1.0f});
    // All three optional outputs are null here, and the call must accept that; it passes by simply
    // returning.
    build_sim_inputs(scene, 1.0f, false, in.emitters, in.colliders, nullptr, nullptr, nullptr);
}

TEST(SceneBuilders, CurveFactorScalesObjectSourcesButNeverForceModifiers) {
    Scene scene = empty_scene();
    scene.current_frame = 300;
    scene.fps = 60.0f;  // t = 5 s: the curve is read at 5 / 4 - 1 = 0.25
    nodes::SplineCurve curve;
    curve.points = {{0.0f, 0.0f}, {0.25f, 0.8f}, {1.0f, 0.0f}};
    // With the curve switch on, the factor is the curve evaluated at the derived position; with it
    // off, the factor is exactly 1 whatever the curve holds.
    EXPECT_FLOAT_EQ(curve_factor(scene, true, curve), curve.evaluate(0.25f));
    EXPECT_FLOAT_EQ(curve_factor(scene, true, curve), 0.8f);
    EXPECT_EQ(curve_factor(scene, false, curve), 1.0f);
    scene.current_frame = -120;  // negative time reads the curve at 0
    // -120 frames at 60 fps is -2 s; the curve's first point has value 0, so the factor is 0.
    EXPECT_FLOAT_EQ(curve_factor(scene, true, curve), 0.0f);
    scene.current_frame = 300;

    scene.objects.push_back(make_object(SceneObjectKind::SmokeEmitter));
    scene.objects.push_back(make_object(SceneObjectKind::ForceField));
    scene.objects.push_back(make_object(SceneObjectKind::KillBox));
    // A default modifier has a force kind (kind 0 in the modifier table below), so it becomes the
    // third field record.
    SceneModifier wind;
    wind.strength = 6.0f;
    scene.modifiers.push_back(wind);
    const SceneObject& emitter = scene.objects[0];
    const float factor = curve_factor(scene, true, curve);
    Inputs in;
    in.build(scene, false, factor);
    EXPECT_FLOAT_EQ(in.emitters[0].density_rate, emitter.density_rate * 0.8f);
    EXPECT_FLOAT_EQ(in.emitters[0].fuel_rate, emitter.fuel_rate * 0.8f);
    // The 0.8 factor scales density and fuel rates but leaves temperature as it was.
    EXPECT_FLOAT_EQ(in.emitters[0].temperature, emitter.temperature);
    ASSERT_EQ(in.fields.size(), 3u);
    EXPECT_FLOAT_EQ(in.fields[0].strength, scene.objects[1].strength * 0.8f);
    EXPECT_FLOAT_EQ(in.fields[1].strength, scene.objects[2].strength * 0.8f);
    // Object fields (the force field and the kill box) are scaled by 0.8, but the modifier's
    // strength of 6 reaches the record unscaled.
    EXPECT_FLOAT_EQ(in.fields[2].strength, 6.0f);
}

TEST(SceneBuilders, ForceModifiersBecomeFieldsOfTheirKind) {
    Scene scene = empty_scene();
    // Modifier kinds 0 to 4 each give one field whose type equals the kind, in modifier order; a
    // radius of 0 becomes 0.1, and the direction (2, 0, 0) is normalised to (1, 0, 0).
    for (int32_t k = 0; k <= 4; ++k) {
        SceneModifier m;
        m.kind = static_cast<SceneModifierKind>(k);
        m.position = {float(k), 0.0f, 1.0f};
        m.radius = 0.0f;
        m.direction = {2.0f, 0.0f, 0.0f};
        scene.modifiers.push_back(m);
    }
    Inputs in;
    in.build(scene, false);
    ASSERT_EQ(in.fields.size(), 5u);
    for (uint32_t k = 0; k <= 4; ++k) {
        EXPECT_EQ(in.fields[k].type, k);
        EXPECT_EQ(in.fields[k].position.x, float(k));
        EXPECT_FLOAT_EQ(in.fields[k].radius, 0.1f);
        expect_vec3(in.fields[k].axis, {1.0f, 0.0f, 0.0f});
    }
}

TEST(SceneBuilders, FirstMeshObjectIsTheSourceAndTheModifierOnlyStandsIn) {
    Scene scene = empty_scene();
    SceneObject hidden = make_object(SceneObjectKind::MeshEmitter);
    hidden.visible = 0;
    SceneObject collider = make_object(SceneObjectKind::MeshCollider, {1.0f, 2.0f, 3.0f});
    collider.mesh_shape = 3;
    collider.mesh_path = "blade.obj";
    collider.scale = {2.0f, 0.0f, 1.0f};
    SceneObject emitter = make_object(SceneObjectKind::MeshEmitter);
    emitter.mesh_shape = 1;
    // The hidden mesh emitter is skipped, so the visible collider at index 1 becomes the source
    // ahead of the emitter after it and ahead of the SDF modifier.
    scene.objects = {hidden, collider, emitter};
    SceneModifier sdf;
    sdf.kind = SceneModifierKind::MeshSdfCollider;
    sdf.mesh_shape = 2;
    scene.modifiers.push_back(sdf);

    Inputs in;
    in.build(scene, false);
    EXPECT_TRUE(in.mesh.enabled);
    EXPECT_EQ(in.mesh.mode, nodes::kMeshSourceCollider);
    EXPECT_EQ(in.mesh.mesh_shape, 3);
    EXPECT_EQ(in.mesh.mesh_path, "blade.obj");
    EXPECT_EQ(in.mesh.transform, object_model_matrix(collider));
    // The request transform is the object's model matrix, so the y scale of 0 shows up as the 0.05
    // floor in column 1 (no rotation here).
    EXPECT_EQ(in.mesh.transform[1][1], 0.05f);

    scene.objects = {emitter};
    // In liquid mode a lone mesh emitter is the source in emitter mode, carrying its own shape 1.
    in.build(scene, true);
    EXPECT_EQ(in.mesh.mode, nodes::kMeshSourceEmitter);
    EXPECT_EQ(in.mesh.mesh_shape, 1);

    // Only the modifier: it spins 90 degrees per second about Z, t = 2 s.
    scene.objects.clear();
    scene.current_frame = 120;
    scene.modifiers[0].spin = 90.0f;
    scene.modifiers[0].rotation = {0.0f, 0.0f, 10.0f};
    scene.modifiers[0].position = {0.0f, 0.0f, 1.0f};
    scene.modifiers[0].scale = {1.0f, 0.01f, 1.0f};
    // Worked case: 120 frames is 2 s, and 90 degrees per second adds 180 degrees to the modifier's
    // own 10, so the x axis turns to 190 degrees; the y scale of 0.01 is floored to 0.05, and
    // column 3 holds the position.
    in.build(scene, false);
    EXPECT_TRUE(in.mesh.enabled);
    EXPECT_EQ(in.mesh.mode, nodes::kMeshSourceCollider);
    EXPECT_EQ(in.mesh.mesh_shape, 2);
    const glm::vec3 x_axis(in.mesh.transform * glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    expect_vec3(x_axis, {std::cos(190.0f * kDeg), std::sin(190.0f * kDeg), 0.0f});
    EXPECT_NEAR(glm::length(glm::vec3(in.mesh.transform[1])), 0.05f, 1e-6f);
    expect_vec3(glm::vec3(in.mesh.transform[3]), {0.0f, 0.0f, 1.0f});

    // A caller's old request is reset.
    scene.modifiers.clear();
    // The request still holds the modifier's values from the previous build; with no source at
    // all, every field goes back to its default: disabled, mode 0, empty path, identity transform.
    in.build(scene, false);
    EXPECT_FALSE(in.mesh.enabled);
    EXPECT_EQ(in.mesh.mode, 0);
    EXPECT_TRUE(in.mesh.mesh_path.empty());
    EXPECT_EQ(in.mesh.transform, glm::mat4(1.0f));
}

TEST(SceneBuilders, LastEnabledSecondaryParticlesModifierSetsTheParticles) {
    Scene scene = empty_scene();
    SceneModifier a;
    a.kind = SceneModifierKind::SecondaryParticles;
    a.emit_rate = 100.0f;
    SceneModifier b = a;
    b.emit_rate = 250.0f;
    b.frequency = 2.5f;
    b.glow_intensity = 4.0f;
    SceneModifier c = a;
    c.enabled = 0;
    c.emit_rate = 999.0f;
    // a and b are both enabled and c is disabled, so b, the last enabled one, supplies the values;
    // c's 999 never appears.
    scene.modifiers = {a, b, c};
    Inputs in;
    in.particles.emission_a = 7.0f;  // a caller's value survives
    in.build(scene, true);
    EXPECT_TRUE(in.particles.enabled);
    EXPECT_EQ(in.particles.emit_rate, 250.0f);
    // The modifier's frequency becomes the particles' turbulence.
    EXPECT_EQ(in.particles.turbulence, 2.5f);
    EXPECT_EQ(in.particles.glow_intensity, 4.0f);
    // liquid_mode follows the solver mode passed to build (true here), not the modifier.
    EXPECT_EQ(in.particles.liquid_mode, 1u);
    EXPECT_EQ(in.particles.emission_a, 7.0f);
}

// A NaN rate, an infinite location and a NaN rotation must all turn into finite numbers in the
// records, including every entry of the collider's 4x4 matrix.
TEST(SceneBuilders, NonFiniteObjectValuesNeverReachTheRecords) {
    Scene scene = empty_scene();
    SceneObject e = make_object(SceneObjectKind::SmokeEmitter);
    e.density_rate = std::nanf("");
    e.location.x = INFINITY;
    SceneObject c = make_object(SceneObjectKind::BoxCollider);
    c.rotation.x = std::nanf("");
    scene.objects = {e, c};
    Inputs in;
    in.build(scene, false);
    EXPECT_TRUE(std::isfinite(in.emitters[0].density_rate));
    EXPECT_TRUE(std::isfinite(in.emitters[0].position.x));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite(in.colliders[0].world_to_local[i][j]));
    }
}

// ---- Transforms and the sun -------------------------------------------------------------

TEST(SceneBuilders, ModelMatrixIsTranslateRotateZYXScaleWithAFloorOnScale) {
    SceneObject o;
    o.location = {1.0f, 2.0f, 3.0f};
    o.rotation = {30.0f, 45.0f, 60.0f};
    o.scale = {2.0f, 0.0f, -1.0f};
    // The expected matrix translates, then rotates about Z by rotation.z, Y by rotation.y and X by
    // rotation.x, then scales.
    glm::mat4 expected = glm::translate(glm::mat4(1.0f), o.location);
    expected = glm::rotate(expected, 60.0f * kDeg, glm::vec3(0, 0, 1));
    expected = glm::rotate(expected, 45.0f * kDeg, glm::vec3(0, 1, 0));
    expected = glm::rotate(expected, 30.0f * kDeg, glm::vec3(1, 0, 0));
    // The y scale of 0 and the z scale of -1 both become 0.05, so a negative scale is floored like
    // a small one rather than kept as a mirror.
    expected = glm::scale(expected, glm::vec3(2.0f, 0.05f, 0.05f));
    const glm::mat4 m = object_model_matrix(o);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(m[i][j], expected[i][j], 1e-6f);
    }
}

TEST(SceneBuilders, SunElevationIsClampedToFiveAndEightyNineDegrees) {
    struct Case {
        float elevation;
        float used;
    };
    // Elevations are held to 5..89 degrees: 0 and -30 become 5, 95 becomes 89, 46 stays, and NaN
    // also becomes 5.
    for (const Case& c : {Case{0.0f, 5.0f}, Case{95.0f, 89.0f}, Case{46.0f, 46.0f}, Case{-30.0f, 5.0f},
                          Case{std::nanf(""), 5.0f}}) {
        const glm::vec3 d = sun_direction(90.0f, c.elevation);
        EXPECT_NEAR(glm::length(d), 1.0f, 1e-6f);
        // The direction is unit length, so asin of its z component recovers the elevation actually
        // used.
        EXPECT_NEAR(std::asin(d.z) / kDeg, c.used, 1e-3f) << c.elevation;
        EXPECT_NEAR(d.x, 0.0f, 1e-6f);  // azimuth 90 points along +Y
        EXPECT_GT(d.y, 0.0f);
    }
}

// ---- Lights ----------------------------------------------------------------------------

float degrees_of(float cosine) { return std::acos(cosine) / kDeg; }

TEST(SceneBuilders, SceneLightConesClampRangeAndDirection) {
    struct Case {
        float inner, outer;
        float packed_inner, packed_outer;
    };
    // Rows, in degrees: inner is held to 1..85, outer to at least inner + 2 and at most 89.5. For
    // example 88 and 70 become 85 and 87.
    const Case cases[] = {
        {80.0f, 70.0f, 80.0f, 82.0f},  // outer kept two degrees outside inner
        {88.0f, 70.0f, 85.0f, 87.0f},  // inner at most 85
        {85.0f, 95.0f, 85.0f, 89.5f},  // at the bound; outer at most 89.5
        {0.5f, 40.0f, 1.0f, 40.0f},
    };
    for (const Case& c : cases) {
        Scene scene = empty_scene();
        SceneObject spot = make_object(SceneObjectKind::SpotLight, {1.0f, 2.0f, 3.0f});
        spot.inner_cone = c.inner;
        spot.outer_cone = c.outer;
        // These inputs fall outside the packed bounds: range 0.1 becomes 0.5, intensity -2 becomes
        // 0, and shadow weight 1.5 becomes 1.
        spot.range = 0.1f;
        spot.intensity = -2.0f;
        spot.shadow_weight = 1.5f;
        scene.objects.push_back(spot);
        std::array<render::ShaderLight, 8> lights{};
        // The returned count is the number of lights written to the array; only the spot qualifies
        // here.
        ASSERT_EQ(pack_gpu_lights(scene, {0.0f, 0.0f, 1.0f}, nullptr, lights), 1u);
        const render::ShaderLight& l = lights[0];
        SCOPED_TRACE(c.inner);
        EXPECT_NEAR(degrees_of(l.cos_inner), c.packed_inner, 1e-3f);
        EXPECT_NEAR(degrees_of(l.cos_outer), c.packed_outer, 1e-3f);
        // Light kinds are packed as floats: 0 directional, 1 point, 2 spot.
        EXPECT_EQ(l.kind, 2.0f);
        expect_vec3(l.position, {1.0f, 2.0f, 3.0f});
        // A rotation of zero points the light along -Z.
        expect_vec3(l.direction, {0.0f, 0.0f, -1.0f});
        EXPECT_EQ(l.range, 0.5f);
        EXPECT_EQ(l.intensity, 0.0f);
        EXPECT_EQ(l.shadow_weight, 1.0f);
        EXPECT_EQ(l.enabled, 1.0f);
    }
}

TEST(SceneBuilders, SceneLightDirectionComesFromTheRotationOrTheSun) {
    Scene scene = empty_scene();
    SceneObject sun = make_object(SceneObjectKind::DirectionalLight, {5.0f, 5.0f, 5.0f});
    sun.rotation = {90.0f, 0.0f, 0.0f};  // -Z turned about X to +Y
    sun.scale = {3.0f, 3.0f, 3.0f};      // scale never lengthens the direction
    SceneObject point = make_object(SceneObjectKind::PointLight, {1.0f, 1.0f, 1.0f});
    point.rotation.x = std::nanf("");  // no usable direction: the sun's
    SceneObject hidden = make_object(SceneObjectKind::SpotLight);
    hidden.visible = 0;
    // The smoke emitter is not a light and the hidden spot is skipped, so only the sun and the
    // point light are packed, in scene order.
    scene.objects = {sun, make_object(SceneObjectKind::SmokeEmitter), point, hidden};
    std::array<render::ShaderLight, 8> lights{};
    const glm::vec3 sun_dir = sun_direction(-39.0f, 46.0f);
    ASSERT_EQ(pack_gpu_lights(scene, sun_dir, nullptr, lights), 2u);
    EXPECT_EQ(lights[0].kind, 0.0f);
    expect_vec3(lights[0].direction, {0.0f, 1.0f, 0.0f});
    expect_vec3(lights[0].position, lights[0].direction);  // a directional light sends its direction
    EXPECT_EQ(lights[1].kind, 1.0f);
    // The point light's NaN rotation gives no direction, so it takes the sun direction passed in.
    expect_vec3(lights[1].direction, sun_dir);
    expect_vec3(lights[1].position, {1.0f, 1.0f, 1.0f});
}

TEST(SceneBuilders, GraphLightsReplaceTheSceneOnesWithTheirOwnClamps) {
    Scene scene = empty_scene();
    // This scene light is ignored while the graph supplies a non-empty list; it reappears once the
    // list is emptied below.
    scene.objects.push_back(make_object(SceneObjectKind::PointLight));
    nodes::SimGraphOutput graph;
    struct Case {
        float inner, outer;
        float packed_inner, packed_outer;
    };
    // Graph clamps differ from the scene ones: inner is held to 1..88, and outer to at least inner
    // + 1 and at most 89.5. For example 88 and 60 become 88 and 89.
    const Case cases[] = {
        {0.5f, 0.5f, 1.0f, 2.0f},     // inner at least 1, outer at least inner + 1
        {88.0f, 60.0f, 88.0f, 89.0f}, // inner at its bound
        {95.0f, 95.0f, 88.0f, 89.5f},
        {20.0f, 35.0f, 20.0f, 35.0f},
    };
    for (const Case& c : cases) {
        render::GpuLight l;
        l.kind = render::kLightSpot;
        l.position = {1.0f, 2.0f, 3.0f};
        l.direction = {0.0f, 0.0f, -2.0f};
        l.inner_cone = c.inner;
        l.outer_cone = c.outer;
        l.range = 0.1f;
        l.enabled = 1;
        graph.lights.push_back(l);
    }
    render::GpuLight off;
    off.enabled = 0;
    // A disabled light at index 1 is skipped, so the packed entries 0..3 still line up with the
    // cases in order.
    graph.lights.insert(graph.lights.begin() + 1, off);
    render::GpuLight sun;
    sun.kind = render::kLightDirectional;
    sun.direction = glm::vec3(0.0f);
    sun.position = {7.0f, 7.0f, 7.0f};
    sun.enabled = 1;
    graph.lights.push_back(sun);

    std::array<render::ShaderLight, 8> lights{};
    ASSERT_EQ(pack_gpu_lights(scene, {0.0f, 0.0f, 1.0f}, &graph, lights), 5u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(degrees_of(lights[i].cos_inner), cases[i].packed_inner, 1e-3f);
        EXPECT_NEAR(degrees_of(lights[i].cos_outer), cases[i].packed_outer, 1e-3f);
        // The graph direction (0, 0, -2) is normalised to (0, 0, -1).
        expect_vec3(lights[i].direction, {0.0f, 0.0f, -1.0f});
        expect_vec3(lights[i].position, {1.0f, 2.0f, 3.0f});
        EXPECT_EQ(lights[i].range, 0.5f);
    }
    // A directional graph light with a zero direction gets the fixed direction (0.55, -0.45,
    // 0.72), not the (0, 0, 1) sun passed in, and its position (7, 7, 7) is replaced by that
    // direction.
    expect_vec3(lights[4].direction, {0.55f, -0.45f, 0.72f});
    expect_vec3(lights[4].position, {0.55f, -0.45f, 0.72f});

    // Only the first eight entries are looked at; an empty graph list means the scene's.
    const render::GpuLight first = graph.lights[0];
    // Twelve enabled spots, but the pack stops at eight.
    graph.lights.assign(12, first);
    EXPECT_EQ(pack_gpu_lights(scene, {0.0f, 0.0f, 1.0f}, &graph, lights), 8u);
    graph.lights.clear();
    // An empty graph list falls back to the scene's own lights: the single point light, kind 1.
    EXPECT_EQ(pack_gpu_lights(scene, {0.0f, 0.0f, 1.0f}, &graph, lights), 1u);
    EXPECT_EQ(lights[0].kind, 1.0f);
}

TEST(SceneBuilders, AtMostEightSceneLightsArePacked) {
    Scene scene = empty_scene();
    // Eleven enabled point lights; the first eight in scene order are packed, so the last slot
    // holds the one at x = 7.
    for (int i = 0; i < 11; ++i) scene.objects.push_back(make_object(SceneObjectKind::PointLight, {float(i), 0, 0}));
    std::array<render::ShaderLight, 8> lights{};
    EXPECT_EQ(pack_gpu_lights(scene, {0.0f, 0.0f, 1.0f}, nullptr, lights), 8u);
    EXPECT_EQ(lights[7].position.x, 7.0f);
}

// ---- Liquid look -------------------------------------------------------------------

// The members build_frame_params reads, named as the application object names them.
struct FakeApp {
    OrbitCamera camera;
    Scene scene;
    // An elevation of 0 lies below the 5 degree floor, so the packed sun direction equals
    // sun_direction(-39, 5).
    float sun_azimuth = -39.0f, sun_elevation = 0.0f;
    int32_t liquid_surface_mode = 1, diagnostic_overlay = 2;
    UiStyleOptions ui_style;
    float water_absorption = 0.11f, ssfr_particle_scale = 0.12f;
    int32_t foam_steps = 7;
    float ink_outline_px = 0.13f;
    sim::LiquidParams liquid_params;
    // Only sim_time is read from the liquid member, so an anonymous struct with that one field is
    // enough.
    struct {
        float sim_time = 4.5f;
    } liquid;
    // Each look value is distinct, so a field copied into the wrong slot of the params shows up.
    float flow_normal_strength = 0.21f, caustics_intensity = 0.22f, refraction_strength = 0.23f, toon_bands = 5.0f,
          shadow_tint_mix = 0.24f, voronoi_foam_scale = 0.25f, shoreline_width = 0.26f, refraction_ior = 1.5f,
          specular_intensity = 0.27f, foam_threshold = 0.28f;
    // The three colours are a raw array, a glm::vec3 and a std::array; all three must arrive as
    // vec3 in the params.
    float deep_color[3] = {0.1f, 0.2f, 0.3f};
    glm::vec3 shallow_color{0.4f, 0.5f, 0.6f};
    std::array<float, 3> shadow_hue_tint{0.7f, 0.8f, 0.9f};
    // Ocean on and graph drive off gives ocean_active; turning the drive on below clears it.
    bool use_shader_graph = true, ocean_enabled = true, drive_from_sim_graph = false;
};

TEST(SceneBuilders, FrameParamsTakeTheLookMembersAndTheMatrices) {
    FakeApp app;
    app.camera.near = 0.2f;
    app.scene.shading_mode = 2;
    app.ui_style.heatmap_palette = 3;
    app.liquid_params.whitewater = false;
    render::LiquidRenderParams p;
    const glm::mat4 view = glm::translate(glm::mat4(1.0f), {1, 2, 3});
    const glm::mat4 proj = glm::scale(glm::mat4(1.0f), {2, 2, 2});
    // The fourth matrix goes in as the inverse view-projection; only view, proj, view_proj and
    // inv_proj are checked.
    build_frame_params(app, p, view, proj, proj * view, glm::inverse(proj * view), glm::inverse(proj));
    EXPECT_EQ(p.view, view);
    EXPECT_EQ(p.proj, proj);
    EXPECT_EQ(p.view_proj, proj * view);
    EXPECT_EQ(p.inv_proj, glm::inverse(proj));
    expect_vec3(p.camera_pos, app.camera.eye_position());
    expect_vec3(p.sun_dir, sun_direction(-39.0f, 5.0f));
    EXPECT_EQ(p.liquid_surface, 1);
    EXPECT_EQ(p.shading_mode, 2);
    EXPECT_EQ(p.diagnostic_view, 2);
    EXPECT_EQ(p.diagnostic_palette, 3);
    EXPECT_EQ(p.water_absorption, 0.11f);
    EXPECT_EQ(p.ssfr_particle_scale, 0.12f);
    EXPECT_EQ(p.foam_steps, 7);
    EXPECT_EQ(p.ink_outline_px, 0.13f);
    EXPECT_FALSE(p.whitewater_enabled);
    EXPECT_EQ(p.sim_time, 4.5f);
    EXPECT_EQ(p.flow_normal_strength, 0.21f);
    EXPECT_EQ(p.toon_bands, 5.0f);
    EXPECT_EQ(p.foam_threshold, 0.28f);
    EXPECT_EQ(p.refraction_ior, 1.5f);
    expect_vec3(p.deep_color, {0.1f, 0.2f, 0.3f});
    expect_vec3(p.shallow_color, {0.4f, 0.5f, 0.6f});
    expect_vec3(p.shadow_hue_tint, {0.7f, 0.8f, 0.9f});
    EXPECT_TRUE(p.use_node_shaders);
    EXPECT_TRUE(p.ocean_active);
    EXPECT_EQ(p.near_plane, 0.2f);
    app.drive_from_sim_graph = true;  // the graph drives: no ocean
    // build_frame_params returns the params it filled, so the flag can be read straight off the
    // return value.
    EXPECT_FALSE(build_frame_params(app, p, view, proj, proj, proj, proj).ocean_active);
}

// ---- Shape meshes --------------------------------------------------------------------

struct ShapeFixture {
    ShapeMeshes shapes;
    // References alias the members of shapes, so checks can read and poke the cache that
    // resolve_shape_mesh updates.
    std::array<io::TriangleMesh, 4>& meshes = shapes.meshes;
    std::string& path = shapes.path;
    io::TriangleMesh& sampled = shapes.sampled;
    float& last_time = shapes.last_time;
    bool& animate = shapes.animate;
    // The frame passed to resolve_shape_mesh; it drives the ribbon's mesh time.
    int32_t frame = 0;

    // Slots 0 to 2 get the blade, torus and icosphere; slot 3, for a loaded file, starts empty.
    ShapeFixture() {
        meshes[0] = io::make_twisted_blade(1.0f, 0.2f, 0.05f, 0.5f);
        meshes[1] = io::make_torus(0.5f, 0.1f, 12, 8);
        meshes[2] = io::make_icosphere(0.5f, 1);
    }
    const io::TriangleMesh& resolve(int32_t shape, const std::string& file) {
        return resolve_shape_mesh(shapes, frame, shape, file);
    }
};

TEST(SceneBuilders, BuiltInShapesAndUnknownIndicesResolveToTheirMeshes) {
    ShapeFixture f;
    EXPECT_EQ(&f.resolve(0, ""), &f.meshes[0]);
    EXPECT_EQ(&f.resolve(1, ""), &f.meshes[1]);
    EXPECT_EQ(&f.resolve(2, ""), &f.meshes[2]);
    // Out-of-range indices, whether 7 or -1, fall back to the blade in slot 0.
    EXPECT_EQ(&f.resolve(7, ""), &f.meshes[0]);
    EXPECT_EQ(&f.resolve(-1, ""), &f.meshes[0]);
    EXPECT_EQ(&f.resolve(3, ""), &f.meshes[0]);  // a file shape without a file
}

TEST(SceneBuilders, SlashRibbonIsResampledOnlyWhenTheMeshTimeMoves) {
    ShapeFixture f;
    f.frame = 12;  // 0.5 s at 24 fps
    const io::TriangleMesh& first = f.resolve(4, "");
    // Shape 4 is sampled into the shared sampled mesh, not into one of the four slots.
    EXPECT_EQ(&first, &f.sampled);
    ASSERT_FALSE(f.sampled.positions.empty());
    EXPECT_FLOAT_EQ(f.last_time, 0.5f);
    const std::vector<glm::vec3> at_half = f.sampled.positions;

    f.sampled.positions[0] = glm::vec3(99.0f);  // a marker: not resampled while the time holds
    f.resolve(4, "");
    // The marker survives, so a second call at the same mesh time reuses the sample.
    EXPECT_EQ(f.sampled.positions[0], glm::vec3(99.0f));

    f.frame = 18;
    // Frame 18 is 0.75 s at 24 fps; the time moved, so the ribbon is sampled again and its
    // positions differ from those at 0.5 s.
    f.resolve(4, "");
    EXPECT_FLOAT_EQ(f.last_time, 0.75f);
    EXPECT_NE(f.sampled.positions, at_half);

    f.animate = false;  // mesh time 0
    f.resolve(4, "");
    // With animation off the mesh time is 0, whatever the frame.
    EXPECT_EQ(f.last_time, 0.0f);
}

TEST(SceneBuilders, ShapeFileLoadsOnceAndABadFileKeepsThePreviousMesh) {
    test_support::ScratchDir dir("shape_file");
    const std::string obj = (dir / "tri.obj").string();
    {
        std::ofstream out(obj);
        // A single triangle in OBJ form: three vertices and one face.
        out << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    }
    const std::string bad = (dir / "bad.obj").string();
    {
        std::ofstream out(bad);
        // Neither line is a vertex, and the face names vertex 9, which does not exist.
        out << "this is not a mesh\nf 9 9 9\n";
    }

    ShapeFixture f;
    // No previous mesh: a file that does not load draws the blade.
    EXPECT_EQ(&f.resolve(3, bad), &f.meshes[0]);
    EXPECT_EQ(&f.resolve(3, (dir / "missing.obj").string()), &f.meshes[0]);
    // Failed loads record no path.
    EXPECT_TRUE(f.path.empty());

    const io::TriangleMesh& loaded = f.resolve(3, obj);
    EXPECT_EQ(f.path, obj);
    ASSERT_EQ(loaded.positions.size(), 3u);
    // A loaded file goes into slot 3, and its path is remembered for the next call.
    EXPECT_EQ(&loaded, &f.meshes[3]);

    // Same file again: not reloaded (a marker survives).
    f.meshes[3].positions[0] = glm::vec3(5.0f);
    // The same path as the one remembered: the slot is returned without reading the file again.
    f.resolve(3, obj);
    EXPECT_EQ(f.meshes[3].positions[0], glm::vec3(5.0f));

    // A bad file keeps the previous mesh and path.
    const io::TriangleMesh& kept = f.resolve(3, bad);
    EXPECT_EQ(&kept, &f.meshes[3]);
    EXPECT_EQ(f.path, obj);
    EXPECT_EQ(kept.positions[0], glm::vec3(5.0f));
}

// ---- Overlay lines -----------------------------------------------------------------------

struct OverlayFixture {
    ShapeFixture shapes;
    WireMeshCache wire;
    ModalTransformTool tool;
    std::vector<OverlayVertex> out;

    uint32_t build(const Scene& scene, bool drive = false, const nodes::SimGraphOutput* output = nullptr) {
        // Fields in order: scene, modal tool, the graph-drive flag, a null fourth member, and the
        // graph output.
        const OverlayInputs in{scene, tool, drive, nullptr, output};
        return build_overlay_geometry(in, shapes.shapes, wire, out);
    }
};

// Twelve box edges, two vertices each.
constexpr uint32_t kBoxVertices = 24;
// Three circles of 28 segments each, two vertices per segment.
constexpr uint32_t kSphereVertices = 3 * 28 * 2;

TEST(SceneBuilders, OverlayOfTheDefaultSceneIsTwoBoxesASphereAndTheAxes) {
    Scene scene;  // domain (selected), smoke emitter, sphere collider
    OverlayFixture f;
    const uint32_t count = f.build(scene);
    // Domain box + emitter box + collider sphere + three axis segments: 24 * 2 + 168 + 6 = 222.
    EXPECT_EQ(count, kBoxVertices * 2 + kSphereVertices + 6);
    EXPECT_EQ(count, f.out.size());
    // The selected domain in its selected colour; the emitter unselected.
    EXPECT_EQ(f.out[0].color, glm::vec4(0.37f, 0.72f, 1.0f, 1.0f));
    // The emitter's unselected colour is the kind 1 entry of the table below, just as the selected
    // domain's colour is the kind 0 entry.
    EXPECT_EQ(f.out[kBoxVertices].color, glm::vec4(0.84f, 0.48f, 0.26f, 0.85f));
    // The domain box spans (-2, -2, 0)..(2, 2, 4).
    expect_vec3(f.out[0].position, {-2.0f, -2.0f, 0.0f});
    expect_vec3(f.out[1].position, {2.0f, -2.0f, 0.0f});
    // The sphere: radius 0.45 about (0.35, 0, 2.2) in the XY plane first.
    const glm::vec3 first_sphere = f.out[2 * kBoxVertices].position;
    expect_vec3(first_sphere, {0.35f + 0.45f, 0.0f, 2.2f});
    // Axes from the selected object's location: X, Y, Z of length 0.65.
    const size_t axes = count - 6;
    // The axes start at the selected domain's location (0, 0, 2).
    expect_vec3(f.out[axes].position, {0.0f, 0.0f, 2.0f});
    expect_vec3(f.out[axes + 1].position, {0.65f, 0.0f, 2.0f});
    // The sixth axis vertex ends the Z line, drawn in blue.
    EXPECT_EQ(f.out[axes + 5].color, glm::vec4(0.26f, 0.54f, 0.96f, 1.0f));
    expect_vec3(f.out[axes + 5].position, {0.0f, 0.0f, 2.65f});
}

TEST(SceneBuilders, OverlayColoursByKindAndSelection) {
    struct Case {
        int32_t kind;
        glm::vec3 normal, selected;
    };
    // Kinds 1 and 7, 3 and 6, and 8 and 10 share colours; unselected alpha is 0.85 and selected
    // alpha is 1.
    const Case cases[] = {
        {0, {0.55f, 0.6f, 0.68f}, {0.37f, 0.72f, 1.0f}},    {1, {0.84f, 0.48f, 0.26f}, {1.0f, 0.42f, 0.27f}},
        {7, {0.84f, 0.48f, 0.26f}, {1.0f, 0.42f, 0.27f}},    {2, {0.24f, 0.58f, 0.8f}, {0.32f, 0.8f, 1.0f}},
        {5, {0.24f, 0.68f, 0.62f}, {0.25f, 0.83f, 0.75f}},   {8, {0.88f, 0.76f, 0.36f}, {1.0f, 0.9f, 0.45f}},
        {10, {0.88f, 0.76f, 0.36f}, {1.0f, 0.9f, 0.45f}},    {11, {0.82f, 0.28f, 0.35f}, {1.0f, 0.34f, 0.42f}},
        {12, {0.54f, 0.46f, 0.82f}, {0.7f, 0.6f, 1.0f}},     {3, {0.68f, 0.62f, 0.52f}, {0.95f, 0.72f, 0.3f}},
        {6, {0.68f, 0.62f, 0.52f}, {0.95f, 0.72f, 0.3f}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlay_kind_color(c.kind, false), glm::vec4(c.normal, 0.85f)) << c.kind;
        EXPECT_EQ(overlay_kind_color(c.kind, true), glm::vec4(c.selected, 1.0f)) << c.kind;
    }
    // An unknown kind, 13 or -1, gets one grey with alpha 0.9 whether or not it is selected.
    EXPECT_EQ(overlay_kind_color(13, true), glm::vec4(0.6f, 0.65f, 0.72f, 0.9f));
    EXPECT_EQ(overlay_kind_color(-1, false), glm::vec4(0.6f, 0.65f, 0.72f, 0.9f));
}

TEST(SceneBuilders, OverlayStopsAtTheBufferCapacity) {
    Scene scene = empty_scene();
    // 300 spheres at 168 vertices each would be 50,400 vertices; the build stops at the capacity
    // and returns exactly that count.
    for (int i = 0; i < 300; ++i) scene.objects.push_back(make_object(SceneObjectKind::SphereCollider));
    OverlayFixture f;
    EXPECT_EQ(f.build(scene), kOverlayVertexCapacity);
    EXPECT_EQ(f.out.size(), kOverlayVertexCapacity);

    // A full list takes no more segments, and an odd room of one vertex takes none.
    append_wire_box(f.out, glm::mat4(1.0f), glm::vec4(1.0f));
    EXPECT_EQ(f.out.size(), kOverlayVertexCapacity);
    f.out.resize(kOverlayVertexCapacity - 1);
    // One vertex of room is not enough for a segment's two, so nothing is added and the list stays
    // made of whole pairs.
    append_wire_segment(f.out, glm::vec3(0.0f), glm::vec3(1.0f), glm::vec4(1.0f));
    EXPECT_EQ(f.out.size(), kOverlayVertexCapacity - 1);
}

TEST(SceneBuilders, LightsDrawTheirDirectionAndTheModalToolItsGuides) {
    Scene scene = empty_scene();
    SceneObject spot = make_object(SceneObjectKind::SpotLight, {1.0f, 1.0f, 1.0f});
    spot.scale = glm::vec3(3.0f);
    scene.objects.push_back(spot);
    scene.selected = 0;
    OverlayFixture f;
    f.build(scene);
    // Box outline, one direction line and the axes: 24 + 2 + 6.
    ASSERT_EQ(f.out.size(), kBoxVertices + 2 + 6);
    expect_vec3(f.out[kBoxVertices].position, {1.0f, 1.0f, 1.0f});
    // The line runs 0.95 m along -Z whatever the scale of 3.
    expect_vec3(f.out[kBoxVertices + 1].position, {1.0f, 1.0f, 1.0f - 0.95f});
    EXPECT_EQ(f.out[kBoxVertices].color, glm::vec4(1.0f, 0.92f, 0.5f, 0.95f));

    struct Case {
        int32_t axis;
        std::vector<glm::vec4> guides;
    };
    const glm::vec4 x(0.95f, 0.3f, 0.3f, 0.9f), y(0.3f, 0.85f, 0.34f, 0.9f), z(0.3f, 0.58f, 0.98f, 0.9f);
    // Single-axis modes draw one guide in that axis's colour; plane modes draw the plane's two
    // axes, in the order shown; Free draws none.
    const Case cases[] = {
        {ModalTransformTool::Free, {}},           {ModalTransformTool::AxisX, {x}},
        {ModalTransformTool::AxisY, {y}},         {ModalTransformTool::AxisZ, {z}},
        {ModalTransformTool::PlaneYZ, {y, z}},    {ModalTransformTool::PlaneXZ, {x, z}},
        {ModalTransformTool::PlaneXY, {x, y}},
    };
    for (const Case& c : cases) {
        f.tool.mode = ModalTransformTool::Grab;
        f.tool.axis = c.axis;
        f.build(scene);
        const size_t base = kBoxVertices + 2 + 6;
        ASSERT_EQ(f.out.size(), base + 2 * c.guides.size()) << c.axis;
        for (size_t g = 0; g < c.guides.size(); ++g) {
            EXPECT_EQ(f.out[base + 2 * g].color, c.guides[g]);
            // Each guide is a 100 m segment.
            EXPECT_NEAR(glm::distance(f.out[base + 2 * g].position, f.out[base + 2 * g + 1].position), 100.0f, 1e-3f);
        }
    }
    f.tool.mode = ModalTransformTool::Idle;  // an idle tool shows no guides whatever its axis
    EXPECT_EQ(f.build(scene), kBoxVertices + 2 + 6);
}

TEST(SceneBuilders, MeshWireframeDrawsUniqueEdgesAndCachesThem) {
    // Triangles (0,1,2), (2,1,3) and (0,1,9) with 4 vertices: edges that touch vertex 9 are
    // dropped, the shared edges 0-1 and 1-2 appear once, and each edge is listed lower index
    // first, in sorted order.
    const std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 3, 0, 1, 9};  // the last triangle names vertex 9
    EXPECT_EQ(unique_mesh_edges(indices, 4),
              (std::vector<WireEdge>{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}));

    const io::TriangleMesh box = io::make_box(glm::vec3(0.5f));
    WireMeshCache cache;
    std::vector<OverlayVertex> out;
    append_mesh_wireframe(out, box, glm::mat4(1.0f), glm::vec4(1.0f), cache);
    // Each face's two triangles give its four border edges plus one diagonal; the border edges are
    // shared between faces, giving 12 + 6 = 18 edges.
    EXPECT_EQ(out.size(), 2u * 18u);  // 12 cube edges and one diagonal per face
    // The cache is keyed by the mesh's address and its index count.
    EXPECT_EQ(cache.key, &box);
    EXPECT_EQ(cache.index_count, box.indices.size());

    // Same mesh, same index count: the cached list is drawn as it stands.
    cache.edges.resize(1);
    out.clear();
    append_mesh_wireframe(out, box, glm::mat4(1.0f), glm::vec4(1.0f), cache);
    EXPECT_EQ(out.size(), 2u);

    // A mesh without triangles draws nothing.
    io::TriangleMesh empty;
    empty.positions = box.positions;
    out.clear();
    append_mesh_wireframe(out, empty, glm::mat4(1.0f), glm::vec4(1.0f), cache);
    EXPECT_TRUE(out.empty());
}

TEST(SceneBuilders, MeshSourcesInTheOverlayComeFromTheGraphWhenItDrives) {
    Scene scene = empty_scene();
    SceneModifier sdf;
    sdf.kind = SceneModifierKind::MeshSdfCollider;
    sdf.mesh_shape = 1;  // torus
    // Unlike the model matrices, the overlay does not floor this zero scale, so every drawn x is
    // 0.
    sdf.scale = {0.0f, 1.0f, 1.0f};  // drawn as it stands, flat
    scene.modifiers.push_back(sdf);
    OverlayFixture f;
    const size_t torus_edges = unique_mesh_edges(f.shapes.meshes[1].indices, f.shapes.meshes[1].positions.size()).size();
    f.build(scene);
    ASSERT_EQ(f.out.size(), 2 * torus_edges);
    EXPECT_EQ(f.out[0].color, glm::vec4(0.37f, 0.72f, 1.0f, 0.92f));
    EXPECT_NEAR(f.out[0].position.x, 0.0f, 1e-6f);

    nodes::SimGraphOutput output;
    output.mesh.enabled = true;
    output.mesh.mesh_shape = 2;  // icosphere
    // With the graph driving, its mesh request (the icosphere) replaces the scene's modifier and
    // is drawn in a lighter colour.
    f.build(scene, true, &output);
    const size_t ico_edges = unique_mesh_edges(f.shapes.meshes[2].indices, f.shapes.meshes[2].positions.size()).size();
    ASSERT_EQ(f.out.size(), 2 * ico_edges);
    EXPECT_EQ(f.out[0].color, glm::vec4(0.84f, 0.91f, 0.98f, 0.92f));

    output.mesh.enabled = false;
    // A disabled graph mesh draws nothing; the scene modifier does not return as a fallback.
    EXPECT_EQ(f.build(scene, true, &output), 0u);
}

TEST(SceneBuilders, DemoOverlayDrawsOnlyWhatItsSwitchesAsk) {
    Scene scene;  // domain, emitter, sphere collider
    OverlayFixture f;
    const auto build = [&](bool spheres, bool domains, const nodes::SimGraphOutput* output) {
        return build_demo_overlay(scene, spheres, domains, output, f.shapes.shapes, f.wire, f.out);
    };
    // With both switches off and no graph, nothing is drawn; the smoke emitter never appears in
    // this overlay.
    EXPECT_EQ(build(false, false, nullptr), 0u);
    EXPECT_EQ(build(true, false, nullptr), kSphereVertices);
    EXPECT_EQ(f.out[0].color, glm::vec4(0.86f, 0.9f, 0.94f, 0.9f));
    EXPECT_EQ(build(false, true, nullptr), kBoxVertices);
    EXPECT_EQ(f.out[0].color, glm::vec4(0.45f, 0.52f, 0.6f, 0.6f));
    nodes::SimGraphOutput output;
    output.mesh.enabled = true;
    // An enabled graph mesh adds its wireframe after the sphere and box, and that wireframe ends
    // in orange.
    const uint32_t with_mesh = build(true, true, &output);
    EXPECT_GT(with_mesh, kSphereVertices + kBoxVertices);
    EXPECT_EQ(f.out.back().color, glm::vec4(1.0f, 0.48f, 0.28f, 1.0f));
}

// Every kind in its place, seen by the default camera: each wire lies in the
// picture. With QH_KEEP_TEST_OUTPUT set to a folder the picture is kept there as
// overlay_every_kind.png (the colours are the overlay's own) to look at.
TEST(SceneBuilders, OverlayOfEveryKindLiesInTheDefaultView) {
    // The default scene holds three objects, so the added kinds start at index 3; ForceField is
    // added once more at the end with a second argument of 1.
    Scene scene;
    for (int32_t kind = 3; kind < kSceneObjectKindCount; ++kind) {
        if (kind != int32_t(SceneObjectKind::ForceField)) scene.add_object(static_cast<SceneObjectKind>(kind));
    }
    scene.add_object(SceneObjectKind::ForceField, 1);
    // Spread on a ring inside the domain, so each wire can be told apart.
    for (size_t i = 3; i < scene.objects.size(); ++i) {
        // Even angles around the ring: with n added objects, object i sits at (i - 3) / n of a
        // full turn, radius 1.4, height 1.6.
        const float angle = 2.0f * std::numbers::pi_v<float> * float(i - 3) / float(scene.objects.size() - 3);
        scene.objects[i].location = {1.4f * std::cos(angle), 1.4f * std::sin(angle), 1.6f};
    }
    scene.objects[9].rotation = {60.0f, 0.0f, 0.0f};  // the spot light leans towards +Y
    scene.selected = 1;  // the smoke emitter, grabbed along X
    OverlayFixture f;
    f.tool.mode = ModalTransformTool::Grab;
    f.tool.axis = ModalTransformTool::AxisX;
    f.build(scene);

    const OrbitCamera camera;
    const uint32_t w = 640, h = 360;
    // The aspect ratio is 640 / 360, about 1.78, matching the picture drawn below.
    const glm::mat4 view_proj = camera.view_projection(float(w) / float(h));
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
    // Every pixel starts as opaque black; only the alpha bytes are set.
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i + 3] = 255;
    size_t outside = 0;
    // Overlay vertices come in pairs, one pair per segment.
    for (size_t v = 0; v + 1 < f.out.size(); v += 2) {
        // The modal tool's guides run 50 m each way, past the camera: not judged.
        const bool guide = glm::distance(f.out[v].position, f.out[v + 1].position) > 99.0f;
        glm::vec4 a = view_proj * glm::vec4(f.out[v].position, 1.0f);
        glm::vec4 b = view_proj * glm::vec4(f.out[v + 1].position, 1.0f);
        if (guide) {  // drawn from the object outwards, as far as it stays in front
            a = view_proj * glm::vec4((f.out[v].position + f.out[v + 1].position) * 0.5f, 1.0f);
            // The midpoint of a guide is the object itself; b lies 40 m out along the first half.
            // If either point falls behind the camera, the other half is tried at 40 m instead.
            b = view_proj * glm::vec4(f.out[v + 1].position * 0.1f + f.out[v].position * 0.9f, 1.0f);
            if (a.w <= 0.0f || b.w <= 0.0f) b = view_proj * glm::vec4(f.out[v].position * 0.1f + f.out[v + 1].position * 0.9f, 1.0f);
        }
        // w <= 0 means a point at or behind the camera; a wire with such a point counts as
        // outside, while a guide is just skipped.
        if (a.w <= 0.0f || b.w <= 0.0f) {
            outside += guide ? 0 : 1;
            continue;
        }
        // Clip space to pixels: x / w runs from -1 to 1 across the picture, so 0 maps to 320 and 1
        // to 640.
        const glm::vec2 pa((a.x / a.w + 1.0f) * 0.5f * w, (a.y / a.w + 1.0f) * 0.5f * h);
        const glm::vec2 pb((b.x / b.w + 1.0f) * 0.5f * w, (b.y / b.w + 1.0f) * 0.5f * h);
        if (!guide && (std::min(pa.x, pb.x) < 0 || std::max(pa.x, pb.x) > w || std::min(pa.y, pb.y) < 0 ||
                       std::max(pa.y, pb.y) > h)) {
            ++outside;
        }
        // One step per pixel along the longer screen axis, plus one, so the line has no gaps.
        const int steps = int(std::max(std::abs(pb.x - pa.x), std::abs(pb.y - pa.y))) + 1;
        // Segments needing more than 2560 steps (4 * w) are not rasterised at all.
        for (int k = 0; k <= steps && steps < 4 * int(w); ++k) {
            const glm::vec2 p = pa + (pb - pa) * (float(k) / float(steps));
            if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) continue;
            uint8_t* px = &rgba[(size_t(p.y) * w + size_t(p.x)) * 4];
            // Colour is taken from the segment's first vertex, clamped to 0..1 and scaled to
            // bytes.
            for (int c = 0; c < 3; ++c) px[c] = uint8_t(255.0f * std::clamp(f.out[v].color[c], 0.0f, 1.0f));
        }
    }
    EXPECT_EQ(outside, 0u);
    // Only a non-empty value keeps the picture; an unset or empty variable writes nothing.
    if (const char* keep = std::getenv("QH_KEEP_TEST_OUTPUT"); keep && *keep) {
        EXPECT_TRUE(io::write_png_rgba8(std::filesystem::path(keep) / "overlay_every_kind.png", w, h, rgba.data()));
    }
}

// ---- Volume order ----------------------------------------------------------------------

TEST(SceneBuilders, VolumesAreOrderedFarthestFirst) {
    const std::pair<glm::vec3, glm::vec3> boxes[] = {
        {{-1, -1, -1}, {1, 1, 1}},    // centre 0: distance 10
        {{9, -1, -1}, {11, 1, 1}},    // centre 10: 0
        {{-31, -1, -1}, {-29, 1, 1}}, // centre -30: 40
        {{19, -1, -1}, {21, 1, 1}},   // centre 20: 10, after box 0
    };
    // Ordered by distance from the eye at (10, 0, 0) to each box centre, farthest first; boxes 0
    // and 3 tie at 10, and box 0 comes first.
    EXPECT_EQ(volumes_far_to_near({10.0f, 0.0f, 0.0f}, boxes), (std::vector<size_t>{2, 0, 3, 1}));
    // No boxes give an empty order.
    EXPECT_TRUE(volumes_far_to_near({0, 0, 0}, {}).empty());
}

}  // namespace
}  // namespace qh::ui
