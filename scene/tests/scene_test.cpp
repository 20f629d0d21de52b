/*
 * Checks Scene, which holds a list of scene objects, a separate modifier stack, a selection index
 * and two id counters. Adding or duplicating an object takes an id from next_object_id, appends
 * the object and selects it. Names come from the kind, or from the sub-type for a force field, and
 * get a count suffix when the kind repeats. Delete, duplicate, reset and visibility act on the
 * object at selected and do nothing when that index is out of range. Modifiers are addressed by id
 * rather than by index, and have their own counter that starts at 1.
 */
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <string>
#include <vector>

namespace qh {
namespace {

// EXPECT_FLOAT_EQ allows only a few ulps, so each expected vector is written exactly as the code
// builds it; the what label tells which check failed.
void expect_vec3(glm::vec3 actual, glm::vec3 expected, const std::string& what) {
    EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
    EXPECT_FLOAT_EQ(actual.z, expected.z) << what;
}

TEST(Scene, DefaultSceneHoldsDomainEmitterAndSphere) {
    const Scene scene;
    ASSERT_EQ(scene.objects.size(), 3u);
    EXPECT_TRUE(scene.modifiers.empty());
    EXPECT_EQ(scene.selected, 0);
    EXPECT_EQ(scene.shading_mode, 1);
    EXPECT_EQ(scene.playing, 1);
    EXPECT_EQ(scene.end_frame, 240);
    EXPECT_FLOAT_EQ(scene.fps, 60.0f);
    // The three default objects hold ids 1 to 3, so the next object gets 4; no modifier exists
    // yet, so modifier ids start at 1.
    EXPECT_EQ(scene.next_object_id, 4);
    EXPECT_EQ(scene.next_modifier_id, 1);

    struct Expected {
        int32_t id;
        const char* name;
        SceneObjectKind kind;
        glm::vec3 location, scale;
    };
    const Expected expected[] = {
        {1, "Sparse Domain", SceneObjectKind::SparseDomain, {0, 0, 2}, {4, 4, 4}},
        {2, "Smoke Emitter", SceneObjectKind::SmokeEmitter, {0, 0, 0.55f}, {0.7f, 0.7f, 0.5f}},
        {3, "Sphere Collider", SceneObjectKind::SphereCollider, {0.35f, 0, 2.2f}, {0.9f, 0.9f, 0.9f}},
    };
    for (size_t i = 0; i < 3; ++i) {
        const SceneObject& o = scene.objects[i];
        EXPECT_EQ(o.id, expected[i].id);
        EXPECT_EQ(o.name, expected[i].name);
        EXPECT_EQ(o.kind, expected[i].kind);
        expect_vec3(o.location, expected[i].location, o.name);
        expect_vec3(o.scale, expected[i].scale, o.name);
        // Everything else keeps the generic defaults.
        expect_vec3(o.initial_velocity, {0, 0, 2.4f}, o.name);
        EXPECT_FLOAT_EQ(o.strength, 4.0f);
        EXPECT_EQ(o.force_type, ForceType::Wind);
    }
    // find_domain returns the first SparseDomain in list order, and both lookups return pointers
    // into objects, which a later reallocation of the vector invalidates.
    EXPECT_EQ(scene.find_domain(), &scene.objects[0]);
    EXPECT_EQ(scene.selected_object(), &scene.objects[0]);
}

// Every kind, and every force sub-type, added to an otherwise empty set of that kind.
TEST(Scene, AddObjectAppliesPerKindDefaults) {
    struct Case {
        int32_t kind;
        int32_t sub_type;
        const char* name;
        glm::vec3 location, scale;
    };
    // Each case starts from a fresh default scene, so the new object is always id 4 at index 3.
    // The suffix counts existing objects of the same kind, and the defaults already hold a domain,
    // a smoke emitter and a sphere collider, hence the "2"s. Kinds outside the enum, 13 and -3,
    // get "Object" with the generic placement. A force field with sub-type 42 becomes a kill-box
    // field at z 2.8 with z scale 0.8, unlike the KillBox kind's 2.9 and 0.75.
    const Case cases[] = {
        {0, -1, "Sparse Domain 2", {0, 0, 2}, {4, 4, 4}},  // the default scene already has one
        {1, -1, "Smoke Emitter 2", {0, 0, 1.2f}, {0.75f, 0.75f, 0.75f}},
        {2, -1, "Liquid Emitter", {-1.1f, 0, 2.2f}, {0.6f, 0.8f, 0.45f}},
        {3, -1, "Box Collider", {0, 0, 1.2f}, {0.75f, 0.75f, 0.75f}},
        {4, -1, "Sphere Collider 2", {0, 0, 1.2f}, {0.75f, 0.75f, 0.75f}},
        {5, -1, "Force Field", {0, 0, 1.2f}, {0.75f, 0.75f, 0.75f}},
        {6, -1, "Mesh Collider", {0, 0, 1.35f}, {1, 1, 1}},
        {7, -1, "Mesh Emitter", {0, 0, 1.35f}, {1, 1, 1}},
        {8, -1, "Directional Light", {2.2f, -2.0f, 3.2f}, {0.55f, 0.55f, 0.55f}},
        {9, -1, "Point Light", {1.1f, -0.9f, 1.6f}, {0.45f, 0.45f, 0.45f}},
        {10, -1, "Spot Light", {-1.5f, -1.2f, 2.8f}, {0.5f, 0.5f, 0.5f}},
        {11, -1, "Kill Box", {0, 0, 2.9f}, {1.5f, 1.5f, 0.75f}},
        {12, -1, "Camera", {0, -6.5f, 2.2f}, {0.6f, 0.6f, 0.6f}},
        {13, -1, "Object", {0, 0, 1.2f}, {0.75f, 0.75f, 0.75f}},
        {-3, -1, "Object", {0, 0, 1.2f}, {0.75f, 0.75f, 0.75f}},
        {5, 42, "Kill Box", {0, 0, 2.8f}, {1.5f, 1.5f, 0.8f}},
    };
    for (const Case& c : cases) {
        Scene scene;
        // The kind is cast from a raw int, so add_object must handle values outside the enum; a
        // sub-type of -1 means none was given.
        const int32_t id = scene.add_object(static_cast<SceneObjectKind>(c.kind), c.sub_type);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(id, 4);
        EXPECT_EQ(scene.next_object_id, 5);
        ASSERT_EQ(scene.objects.size(), 4u);
        // selected holds the index of the new object, which is 3, not its id 4.
        EXPECT_EQ(scene.selected, 3);
        const SceneObject& o = scene.objects.back();
        EXPECT_EQ(o.id, 4);
        EXPECT_EQ(o.name, c.name);
        expect_vec3(o.location, c.location, "location");
        expect_vec3(o.scale, c.scale, "scale");
    }

    // Beyond location and scale, some kinds set more fields. A liquid emitter gets a sideways
    // initial velocity, and lights get a colour and an intensity. Point and spot lights also get a
    // range.
    Scene scene;
    scene.add_object(SceneObjectKind::LiquidEmitter);
    expect_vec3(scene.objects.back().initial_velocity, {2.4f, 0, -0.8f}, "liquid velocity");

    scene.add_object(SceneObjectKind::DirectionalLight);
    const SceneObject& sun = scene.objects.back();
    // The sun direction is stored normalised, so its length stays 1 within 1e-6.
    expect_vec3(sun.direction, glm::normalize(glm::vec3(0.55f, -0.45f, 0.72f)), "sun direction");
    EXPECT_NEAR(glm::length(sun.direction), 1.0f, 1e-6f);
    expect_vec3(sun.light_color, {1.0f, 0.94f, 0.85f}, "sun colour");
    EXPECT_FLOAT_EQ(sun.intensity, 2.6f);

    scene.add_object(SceneObjectKind::PointLight);
    const SceneObject& point = scene.objects.back();
    expect_vec3(point.light_color, {0.35f, 0.72f, 1.0f}, "point colour");
    EXPECT_FLOAT_EQ(point.intensity, 5.5f);
    EXPECT_FLOAT_EQ(point.range, 6.5f);

    scene.add_object(SceneObjectKind::SpotLight);
    const SceneObject& spot = scene.objects.back();
    expect_vec3(spot.direction, glm::normalize(glm::vec3(0.55f, 0.45f, -0.65f)), "spot direction");
    expect_vec3(spot.light_color, {1.0f, 0.65f, 0.3f}, "spot colour");
    EXPECT_FLOAT_EQ(spot.intensity, 7.0f);
    EXPECT_FLOAT_EQ(spot.range, 9.0f);
}

TEST(Scene, ForceFieldSubTypesNameAndConfigure) {
    struct Case {
        int32_t sub_type;
        ForceType type;
        const char* name;
        glm::vec3 direction;
        float strength;
    };
    // Sub-types 0 to 10 each pick a ForceType and a name of their own; -1 keeps Wind with the
    // generic "Force Field", and 42 ends the same as 10. Vortex, Twist and Toroidal point along +Z
    // with strength 5.5, gravity points down with 9.81, drag drops to 3.2 and the kill box to 1,
    // and the rest keep +X and 4.
    const Case cases[] = {
        {-1, ForceType::Wind, "Force Field", {1, 0, 0}, 4.0f},
        {0, ForceType::Wind, "Wind Force", {1, 0, 0}, 4.0f},
        {1, ForceType::Vortex, "Vortex Force", {0, 0, 1}, 5.5f},
        {2, ForceType::CurlTurbulence, "Curl Turbulence", {1, 0, 0}, 4.0f},
        {3, ForceType::Attractor, "Attractor Force", {1, 0, 0}, 4.0f},
        {4, ForceType::Gravity, "Gravity Field", {0, 0, -1}, 9.81f},
        {5, ForceType::Drag, "Drag Force", {1, 0, 0}, 3.2f},
        {6, ForceType::Twist, "Twist Force", {0, 0, 1}, 5.5f},
        {7, ForceType::Toroidal, "Toroidal Force", {0, 0, 1}, 5.5f},
        {8, ForceType::Line, "Line Force", {1, 0, 0}, 4.0f},
        {9, ForceType::VectorField, "Vector Field", {1, 0, 0}, 4.0f},
        {10, ForceType::KillBox, "Kill Box", {1, 0, 0}, 1.0f},
        {42, ForceType::KillBox, "Kill Box", {1, 0, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.add_object(SceneObjectKind::ForceField, c.sub_type);
        const SceneObject& o = scene.objects.back();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.kind, SceneObjectKind::ForceField);
        EXPECT_EQ(o.force_type, c.type);
        EXPECT_EQ(o.name, c.name);
        expect_vec3(o.direction, c.direction, "direction");
        EXPECT_FLOAT_EQ(o.strength, c.strength);
    }
}

TEST(Scene, NamesCountObjectsOfTheSameKind) {
    Scene scene;
    scene.add_object(SceneObjectKind::SmokeEmitter);
    scene.add_object(SceneObjectKind::SmokeEmitter);
    EXPECT_EQ(scene.objects[3].name, "Smoke Emitter 2");
    EXPECT_EQ(scene.objects[4].name, "Smoke Emitter 3");

    // Every force field counts, whatever its sub-type.
    scene.add_object(SceneObjectKind::ForceField, 0);
    scene.add_object(SceneObjectKind::ForceField, -1);
    scene.add_object(SceneObjectKind::ForceField, 4);
    // The first force field gets no suffix, while the second and third get 2 and 3 even though
    // their base names differ.
    EXPECT_EQ(scene.objects[5].name, "Wind Force");
    EXPECT_EQ(scene.objects[6].name, "Force Field 2");
    EXPECT_EQ(scene.objects[7].name, "Gravity Field 3");
    // A kill-box object is its own kind, apart from kill-box force fields.
    scene.add_object(SceneObjectKind::KillBox);
    EXPECT_EQ(scene.objects[8].name, "Kill Box");
    // Six additions to the three defaults leave the counter at 10.
    EXPECT_EQ(scene.next_object_id, 10);
}

TEST(Scene, IdsAreNeverReused) {
    Scene scene;
    scene.selected = 2;
    // The deleted object had id 3, and the counter does not go back to it: the next object is 4
    // and its duplicate is 5.
    ASSERT_TRUE(scene.delete_selected_object());
    EXPECT_EQ(scene.add_object(SceneObjectKind::BoxCollider), 4);
    EXPECT_EQ(scene.duplicate_selected_object(), 5);
    EXPECT_EQ(scene.next_object_id, 6);
}

TEST(Scene, DuplicateCopiesEveryFieldAndOffsets) {
    Scene scene;
    scene.selected = 1;
    scene.objects[1].graph_node_id = 17;
    scene.objects[1].mesh_path = "meshes/blade.obj";
    scene.objects[1].temperature = 2.5f;
    // The duplicate copies every field of the selected object, including the graph link, mesh path
    // and temperature. It is then renamed with " Copy", shifted +0.45 along X (0 to 0.45), given
    // the next id and selected.
    const int32_t id = scene.duplicate_selected_object();
    EXPECT_EQ(id, 4);
    ASSERT_EQ(scene.objects.size(), 4u);
    EXPECT_EQ(scene.selected, 3);
    const SceneObject& copy = scene.objects[3];
    EXPECT_EQ(copy.name, "Smoke Emitter Copy");
    expect_vec3(copy.location, {0.45f, 0, 0.55f}, "copy location");
    EXPECT_EQ(copy.graph_node_id, 17);
    EXPECT_EQ(copy.mesh_path, "meshes/blade.obj");
    EXPECT_FLOAT_EQ(copy.temperature, 2.5f);

    // A selection before the first object or past the last makes duplicate return 0 without using
    // an id.
    for (int32_t invalid : {-1, 4, 99}) {
        Scene s;
        s.selected = invalid;
        EXPECT_EQ(s.duplicate_selected_object(), 0);
        EXPECT_EQ(s.objects.size(), 3u);
        EXPECT_EQ(s.next_object_id, 4);
    }
}

TEST(Scene, DeleteRefusedBelowTwoObjectsOrWithoutSelection) {
    Scene scene;
    scene.selected = 2;
    ASSERT_TRUE(scene.delete_selected_object());
    EXPECT_EQ(scene.selected, 1);  // the last was deleted: select the new last
    ASSERT_TRUE(scene.delete_selected_object());
    ASSERT_EQ(scene.objects.size(), 1u);
    EXPECT_EQ(scene.selected, 0);
    // With one object left, delete refuses and returns false, so this call never empties the list.
    EXPECT_FALSE(scene.delete_selected_object());
    EXPECT_EQ(scene.objects.size(), 1u);

    Scene middle;
    middle.selected = 1;
    // Deleting from the middle keeps the same index, which now points at the object that followed,
    // id 3.
    ASSERT_TRUE(middle.delete_selected_object());
    EXPECT_EQ(middle.selected, 1);
    EXPECT_EQ(middle.objects[0].id, 1);
    EXPECT_EQ(middle.objects[1].id, 3);

    Scene none;
    none.selected = -1;
    // An out-of-range selection makes delete return false and selected_object return null, and it
    // leaves the list untouched.
    EXPECT_FALSE(none.delete_selected_object());
    none.selected = 3;
    EXPECT_FALSE(none.delete_selected_object());
    EXPECT_EQ(none.objects.size(), 3u);
    EXPECT_EQ(none.selected_object(), nullptr);
}

TEST(Scene, ResetTransformVisibilityAndDomainLookup) {
    Scene scene;
    for (int32_t i = 0; i < 2; ++i) {
        scene.selected = i;
        SceneObject& o = scene.objects[static_cast<size_t>(i)];
        o.location = {5, 5, 5};
        o.rotation = {10, 20, 30};
        o.scale = {7, 7, 7};
        // The flags are location, rotation and scale. This call resets location and scale but
        // keeps rotation, and the next call resets only rotation. The values depend on the kind:
        // the domain returns to (0, 0, 2) at scale 4, and the emitter to (0, 0, 1) at scale 1, not
        // to where it was created.
        scene.reset_selected_transform(true, false, true);
        expect_vec3(o.rotation, {10, 20, 30}, "rotation kept");
        scene.reset_selected_transform(false, true, false);
        expect_vec3(o.rotation, {0, 0, 0}, "rotation reset");
    }
    expect_vec3(scene.objects[0].location, {0, 0, 2}, "domain location");
    expect_vec3(scene.objects[0].scale, {4, 4, 4}, "domain scale");
    expect_vec3(scene.objects[1].location, {0, 0, 1}, "emitter location");
    expect_vec3(scene.objects[1].scale, {1, 1, 1}, "emitter scale");

    scene.selected = 1;
    scene.toggle_selected_visibility();
    EXPECT_EQ(scene.objects[1].visible, 0);
    scene.selected = 2;
    scene.toggle_selected_visibility();
    scene.selected = -1;
    scene.toggle_selected_visibility();  // no selection: nothing happens
    // With no selection the reset does nothing either, so objects[0], which no visibility call
    // touched, stays visible.
    scene.reset_selected_transform(true, true, true);
    EXPECT_EQ(scene.objects[0].visible, 1);
    // unhide_all makes every object visible whatever the selection.
    scene.unhide_all();
    for (const SceneObject& o : scene.objects) EXPECT_EQ(o.visible, 1);

    // Removing the only domain makes find_domain return null, and a newly added domain is found
    // again at the back.
    scene.objects.erase(scene.objects.begin());
    EXPECT_EQ(scene.find_domain(), nullptr);
    scene.add_object(SceneObjectKind::SparseDomain);
    EXPECT_EQ(scene.find_domain(), &scene.objects.back());
}

TEST(Scene, ModifierDefaultsPerKind) {
    struct Case {
        int32_t kind;
        const char* name;
        glm::vec3 direction;
        float strength, radius, frequency, spin;
        glm::vec3 position;
    };
    // Only the mesh SDF collider moves its position, to z 1.35, and sets spin to 90. Kind 7 lies
    // outside the enum and gets the generic "Modifier" values.
    const Case cases[] = {
        {0, "Wind Force", {1, 0, 0}, 4.0f, 2.2f, 1.5f, 0.0f, {0, 0, 1}},
        {1, "Vortex Force", {0, 0, 1}, 5.5f, 2.4f, 1.5f, 0.0f, {0, 0, 1}},
        {2, "Curl Turbulence", {1, 0, 0}, 3.2f, 2.2f, 1.8f, 0.0f, {0, 0, 1}},
        {3, "Attractor Force", {1, 0, 0}, 4.0f, 2.2f, 1.5f, 0.0f, {0, 0, 1}},
        {4, "Gravity Override", {0, 0, -1}, 9.81f, 8.0f, 1.5f, 0.0f, {0, 0, 1}},
        {5, "Mesh SDF Collider", {1, 0, 0}, 4.0f, 2.2f, 1.5f, 90.0f, {0, 0, 1.35f}},
        {6, "Secondary Particles", {1, 0, 0}, 4.0f, 2.2f, 1.5f, 0.0f, {0, 0, 1}},
        {7, "Modifier", {1, 0, 0}, 4.0f, 2.2f, 1.5f, 0.0f, {0, 0, 1}},
    };
    // All cases share one scene, so the ids count from 1 to 8 across the kinds.
    Scene scene;
    int32_t expected_id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scene.add_modifier(static_cast<SceneModifierKind>(c.kind)), expected_id++);
        const SceneModifier& m = scene.modifiers.back();
        EXPECT_EQ(m.name, c.name);
        expect_vec3(m.direction, c.direction, "direction");
        expect_vec3(m.position, c.position, "position");
        EXPECT_FLOAT_EQ(m.strength, c.strength);
        EXPECT_FLOAT_EQ(m.radius, c.radius);
        EXPECT_FLOAT_EQ(m.frequency, c.frequency);
        EXPECT_FLOAT_EQ(m.spin, c.spin);
        EXPECT_EQ(m.enabled, 1);
        EXPECT_FLOAT_EQ(m.emit_rate, 1800.0f);
    }
    EXPECT_EQ(scene.next_object_id, 4);  // the two counters are separate
}

// Collects the ids in stack order, which is the order that duplicate, move and remove are checked
// against.
std::vector<int32_t> modifier_ids(const Scene& scene) {
    std::vector<int32_t> ids;
    for (const SceneModifier& m : scene.modifiers) ids.push_back(m.id);
    return ids;
}

TEST(Scene, ModifierStackDuplicateRemoveMove) {
    Scene scene;
    scene.add_modifier(SceneModifierKind::WindForce);         // 1
    scene.add_modifier(SceneModifierKind::VortexForce);       // 2
    scene.add_modifier(SceneModifierKind::SecondaryParticles);  // 3

    EXPECT_EQ(scene.duplicate_modifier(1), 4);  // inserted right after the original
    EXPECT_EQ(modifier_ids(scene), (std::vector<int32_t>{1, 4, 2, 3}));
    EXPECT_EQ(scene.modifiers[1].name, "Wind Force Copy");
    // An unknown id returns 0 and does not advance the counter.
    EXPECT_EQ(scene.duplicate_modifier(99), 0);
    EXPECT_EQ(scene.next_modifier_id, 5);

    EXPECT_FALSE(scene.move_modifier(1, -1));  // already first
    EXPECT_FALSE(scene.move_modifier(3, +1));  // already last
    EXPECT_FALSE(scene.move_modifier(99, 1));
    EXPECT_FALSE(scene.move_modifier(1, INT32_MAX));
    EXPECT_FALSE(scene.move_modifier(3, INT32_MIN));
    // move_modifier(id, delta) swaps the modifier with the one delta places away, and refuses when
    // that index falls outside the stack, including for the extreme deltas above. From {1, 4, 2,
    // 3}, id 1 at index 0 swaps with index 1, giving {4, 1, 2, 3}. Then id 3 at index 3 with delta
    // -3 swaps with index 0, giving {3, 1, 2, 4}.
    EXPECT_TRUE(scene.move_modifier(1, +1));
    EXPECT_EQ(modifier_ids(scene), (std::vector<int32_t>{4, 1, 2, 3}));
    EXPECT_TRUE(scene.move_modifier(3, -3));  // a swap, not a rotation
    EXPECT_EQ(modifier_ids(scene), (std::vector<int32_t>{3, 1, 2, 4}));

    EXPECT_FALSE(scene.remove_modifier(99));
    EXPECT_TRUE(scene.remove_modifier(1));
    EXPECT_EQ(modifier_ids(scene), (std::vector<int32_t>{3, 2, 4}));
    // Removing a modifier never lowers next_modifier_id.
    EXPECT_EQ(scene.next_modifier_id, 5);

    // Every modifier with the id goes (ids can repeat when a caller edits the stack).
    scene.modifiers[2].id = 3;
    EXPECT_TRUE(scene.remove_modifier(3));
    EXPECT_EQ(modifier_ids(scene), (std::vector<int32_t>{2}));
}

TEST(Scene, KindNameTables) {
    // Each name function takes the enum or a raw int, and out-of-range values get a generic name:
    // "Object", "Modifier" or "Force Field".
    EXPECT_STREQ(object_kind_name(SceneObjectKind::Camera), "Camera");
    EXPECT_STREQ(object_kind_name(13), "Object");
    EXPECT_STREQ(object_kind_name(-1), "Object");
    EXPECT_STREQ(modifier_kind_name(SceneModifierKind::MeshSdfCollider), "Mesh SDF Collider");
    EXPECT_STREQ(modifier_kind_name(7), "Modifier");
    EXPECT_STREQ(force_type_name(ForceType::VectorField), "Vector Field");
    EXPECT_STREQ(force_type_name(11), "Force Field");
}

TEST(Scene, MoveLeavesSourceStringsEmpty) {
    SceneObject object;
    // The long name is stored on the heap and the short path in the small buffer; the test
    // requires both to be empty after the move, whichever storage they used.
    object.name = "A long enough name to live on the heap, not in the small buffer";
    object.mesh_path = "short";
    SceneObject moved = std::move(object);
    EXPECT_TRUE(object.name.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(object.mesh_path.empty());
    EXPECT_EQ(moved.mesh_path, "short");
}

}  // namespace
}  // namespace qh
