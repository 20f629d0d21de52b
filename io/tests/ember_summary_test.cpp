// The project summary: grid, pyro values, emitters, forces, colliders and camera
// derived from a project's nodes, with its clamps, fallbacks and hostile numbers.
#include "io/project/ember_project.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qh::io {
namespace {

EmberProject summarise(EmberProject project) {
    derive_ember_summary(project);
    return project;
}

// Creates the node through add_node and then replaces its whole property list, so a node's
// properties are exactly the given list, in the given order.
EmberNode& add(EmberProject& project, const char* type, std::vector<EmberProperty> properties = {}) {
    EmberNode& node = project.add_node(type);
    node.properties = std::move(properties);
    return node;
}

// A "Node_Liquid_Simulation" node does not count as the simulation node, so its buoyancy of 180 is
// ignored. Grid, voxel size, buoyancy and gravity stay equal to a default-constructed project's
// values, while the emitter is still summarised.
TEST(EmberSummary, WithoutSimulationNodeTheDefaultsStay) {
    EmberProject project;
    add(project, "Node_Liquid_Simulation", {make_number_property("buoyancy", 180)});
    add(project, "Node_Emitter", {make_vec3_property("position", {0, 0, 0})});
    const EmberProject s = summarise(project);
    const EmberProject defaults;
    EXPECT_EQ(s.grid_resolution, defaults.grid_resolution);
    EXPECT_EQ(s.voxel_size, defaults.voxel_size);
    EXPECT_EQ(s.buoyancy, defaults.buoyancy);
    EXPECT_EQ(s.gravity, defaults.gravity);
    ASSERT_EQ(s.emitters.size(), 1u);
    EXPECT_EQ(s.emitters[0].position, glm::vec3(0, 0, 0.5f)) << "X = 1 with the default grid";
}

// Each row gives the first simulation node's properties and the expected grid, voxel size and
// buoyancy. In row 0, 64.5 rounds to 65, 2000 is capped at 1024 and 3 is raised to 16. Buoyancy
// divides by 18, so 90 gives 5 and 36 gives 2, and 1000 is capped at 10. A missing or infinite
// buoyancy gives 70/18. Voxel size is held between 0.002 and 2.
TEST(EmberSummary, SimulationSettingsAreRoundedScaledAndClamped) {
    struct Row {
        std::vector<EmberProperty> properties;
        glm::ivec3 grid;
        float voxel_size, buoyancy;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Row> rows = {
        {{make_vec3_property("num_voxels", {64.5, 2000, 3}), make_number_property("buoyancy", 90)},
         {65, 1024, 16}, 0.1f, 5.0f},
        {{make_number_property("buoyancy", 1000), make_number_property("voxel_size", 5)}, {128, 128, 128}, 2.0f, 10.0f},
        {{make_number_property("voxel_size", 0.0001)}, {128, 128, 128}, 0.002f, float(70.0 / 18)},
        // Hostile sizes are clamped before they become integers; non-finite numbers
        // take the fallback.
        {{make_vec3_property("num_voxels", {1e300, -1e300, -0.5}), make_number_property("buoyancy", inf)},
         {1024, 16, 16}, 0.1f, float(70.0 / 18)},
        {{make_vec3_property("num_voxels", {inf, 0, 0}), make_int_property("buoyancy", 36)}, {128, 128, 128}, 0.1f, 2.0f},
    };
    // Each row gets a fresh project. The second simulation node's buoyancy of 18 would give 1.0,
    // so a row that still sees its own value shows that the later node was ignored.
    for (size_t i = 0; i < rows.size(); ++i) {
        // Failures are labelled with the row index, because the loop body is the same for every
        // row.
        SCOPED_TRACE(i);
        EmberProject project;
        add(project, "Node_Simulation", rows[i].properties);
        add(project, "Node_Simulation", {make_number_property("buoyancy", 18)});  // only the first counts
        const EmberProject s = summarise(project);
        EXPECT_EQ(s.grid_resolution, rows[i].grid);
        EXPECT_EQ(s.voxel_size, rows[i].voxel_size);
        EXPECT_EQ(s.buoyancy, rows[i].buoyancy);
    }

    EmberProject project;
    // Every value here lies outside its clamp, so each expectation below is a bound. The dotted
    // names are looked up as flat property names. Ignition 0 is raised to 0.1, and gravity -5 is
    // raised to 0.
    add(project, "Node_Simulation",
        {make_number_property("vorticity", 11), make_number_property("adv_parameters.temperature_cooling", 1000),
         make_number_property("adv_parameters.smoke_dissipation_rate", 70),
         make_number_property("adv_parameters.combustion_ignition_temperature", 0),
         make_number_property("adv_parameters.combustion_temperature_gain", 4400),
         make_number_property("adv_parameters.combustion_fuel_loss", 48), make_number_property("overall_gravity", -5)});
    const EmberProject s = summarise(project);
    EXPECT_EQ(s.vorticity, 2.0f);
    EXPECT_EQ(s.temperature_cooling, 2.5f);
    EXPECT_EQ(s.smoke_dissipation, 0.5f);
    EXPECT_EQ(s.ignition_temperature, 0.1f);
    EXPECT_EQ(s.temperature_gain, 2.0f);
    EXPECT_EQ(s.fuel_loss, 2.0f);
    EXPECT_EQ(s.gravity, 0.0f);
}

// Node ids start at 1, so the emitters are ids 1, 2 and 4, the shapes are 3 and 5, and the camera
// is 6. An empty label counts as no label, so emitter 2 gets a numbered generated name. Emitter 3
// carries two labels, and the first, "Torch", wins.
TEST(EmberSummary, EmittersArePlacedNamedAndShaped) {
    EmberProject project;
    add(project, "Node_Emitter", {make_vec3_property("position", {0, 0, 0})});
    add(project, "Node_Emitter", {make_vec3_property("position", {5, -5, 10}), make_string_property("label", "")});
    // The sphere_radius on a box-type primitive does not change its shape, which stays
    // kEmberEmitterBox.
    add(project, "Node_Shape_Primitive", {make_string_property("type", "Box"), make_number_property("sphere_radius", 1)});
    add(project, "Node_Emitter", {make_string_property("label", "Torch"), make_string_property("label", "Later")});
    add(project, "Node_Shape_Primitive", {make_string_property("type", "RoundedBox")});
    add(project, "Node_Camera");
    // Links into emitter 3: from a camera (not a shape), from beyond the node count,
    // then from shape 3, then from shape 5; the first shape link wins.
    for (const EmberNamedLink& link : std::initializer_list<EmberNamedLink>{
             {6, "Out", 4, "In"}, {99, "Shape", 4, "Shape 0"}, {3, "Shape", 4, "Shape 0"},
             {5, "Shape", 4, "Shape 0"}, {5, "Shape", 1, "Shape 0"}})
        project.add_link(link.from_node, link.from_socket, link.to_node, link.to_socket);

    const EmberProject s = summarise(project);
    ASSERT_EQ(s.emitters.size(), 3u);
    EXPECT_EQ(s.emitters[0].name, "Ruver Emitter 1");
    EXPECT_EQ(s.emitters[1].name, "Ruver Emitter 2");
    EXPECT_EQ(s.emitters[2].name, "Torch");
    // Position (5, -5, 10) is expected to come out clamped to (1.4, -1.4, 3.2).
    EXPECT_EQ(s.emitters[1].position, glm::vec3(1.4f, -1.4f, 3.2f));
    EXPECT_EQ(s.emitters[2].shape, kEmberEmitterBox);
    // These extents come from shape 3, the first valid shape link into emitter 3. Its camera link
    // and its link from id 99 are skipped, and the later link from shape 5 is ignored.
    EXPECT_EQ(s.emitters[2].half_extents, glm::vec3(0.7f, 0.7f, 0.525f));
    // Emitter 1 is fed by the rounded box with the default radius 2.5 x 0.7 = 1.75,
    // clamped to 1.4.
    EXPECT_EQ(s.emitters[0].shape, kEmberEmitterBox);
    EXPECT_EQ(s.emitters[0].half_extents, glm::vec3(1.4f, 1.4f, 1.05f));
    // Emitter 2 has no shape link, so it gets the sphere shape with emitter-node defaults. Those
    // defaults differ from the synthesized primary emitter's values in the next test.
    EXPECT_EQ(s.emitters[1].shape, kEmberEmitterSphere);
    EXPECT_EQ(s.emitters[1].half_extents, glm::vec3(0.55f, 0.55f, 0.35f));
    EXPECT_EQ(s.emitters[1].fuel_rate, float(150.0 / 110));
    EXPECT_EQ(s.emitters[1].smoke, 1.25f);
    EXPECT_EQ(s.emitters[1].temperature, float(4100.0 / 3800));
}

// With shape primitives but no emitter node, exactly one primary emitter is synthesized, however
// many shapes exist. Its rates (1.2, 1.35, 1.0) are its own defaults.
TEST(EmberSummary, ShapePrimitivesAloneGiveOnePrimaryEmitter) {
    EmberProject project;
    add(project, "Node_Shape_Primitive");
    add(project, "Node_Shape_Primitive");
    const EmberProject s = summarise(project);
    ASSERT_EQ(s.emitters.size(), 1u);
    EXPECT_EQ(s.emitters[0].name, "Ruver Primary Emitter");
    EXPECT_EQ(s.emitters[0].position, glm::vec3(0, 0, 0.5f));
    EXPECT_EQ(s.emitters[0].half_extents, glm::vec3(0.55f, 0.55f, 0.35f));
    EXPECT_EQ(s.emitters[0].fuel_rate, 1.2f);
    EXPECT_EQ(s.emitters[0].smoke, 1.35f);
    EXPECT_EQ(s.emitters[0].temperature, 1.0f);
    // A project with no shapes gets no synthesized emitter.
    EXPECT_TRUE(summarise(EmberProject{}).emitters.empty());
}

// Each row maps a node type and amplitude to a kind and strength. Noise 45 is capped at 8, and
// vortex -100 is floored at -12 while keeping its sign. Drag -4 becomes 0. Two spellings each map
// to kind 9 and kind 10. Wind and the bare "Node_Force_" prefix both fall to kind 0.
TEST(EmberSummary, ForceKindsAndStrengths) {
    struct Row {
        const char* type;
        double amplitude;
        int32_t kind;
        float strength;
    };
    const Row rows[] = {
        {"Node_Force_Noise", 45, 2, 8.0f},        {"Node_Force_Noise", 4.5, 2, 1.0f},
        {"Node_Force_Vortex", 12, 1, 4.0f},       {"Node_Force_Vortex", -100, 1, -12.0f},
        {"Node_Force_Point", 3, 3, 1.0f},         {"Node_Force_Gravity", 90, 4, 20.0f},
        {"Node_Force_Drag", -4, 5, 0.0f},         {"Node_Force_Twist", 7, 6, 2.0f},
        {"Node_Force_Toroidal", -70, 7, -15.0f},  {"Node_Force_Line", 8, 8, 2.0f},
        {"Node_Force_VectorField", 4, 9, 1.0f},   {"Node_Force_Vector_Field", 4, 9, 1.0f},
        {"Node_KillBox", 50, 10, 1.0f},           {"Node_Force_KillBox", 50, 10, 1.0f},
        {"Node_Force_Wind", 100, 0, 10.0f},       {"Node_Force_", 8, 0, 2.0f},
    };
    // Each row builds a project holding a single force. Only a noise force raises turbulence, to
    // the larger of 1.6 and its strength; every other kind leaves it at 1.6.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.amplitude));
        EmberProject project;
        add(project, row.type, {make_number_property("amplitude", row.amplitude)});
        const EmberProject s = summarise(project);
        ASSERT_EQ(s.forces.size(), 1u);
        EXPECT_EQ(s.forces[0].kind, row.kind);
        EXPECT_EQ(s.forces[0].strength, row.strength);
        EXPECT_EQ(s.forces[0].name, row.type) << "an unnamed force keeps its type name";
        EXPECT_EQ(s.forces[0].direction, glm::vec3(0, 0, 1));
        EXPECT_EQ(s.turbulence, row.kind == 2 ? std::max(1.6f, row.strength) : 1.6f);
    }

    // "Node_Forc" is too short to match the force prefix, so it adds no force.
    EmberProject project;
    add(project, "Node_Forc");
    add(project, "Node_Force_Noise", {make_number_property("lacunarity", 100), make_number_property("scale", 2),
                                      make_vec3_property("position", {10, -10, -10})});
    // A bool false or an int 0 in force_active drops the vortex. The string "no" and bool true
    // keep it, which leaves three forces: noise, "On" and the last vortex.
    add(project, "Node_Force_Vortex", {make_bool_property("force_active", false)});
    add(project, "Node_Force_Vortex", {make_int_property("force_active", 0)});
    add(project, "Node_Force_Vortex", {make_string_property("force_active", "no"), make_string_property("label", "On")});
    add(project, "Node_Force_Vortex", {make_bool_property("force_active", true)});
    const EmberProject s = summarise(project);
    ASSERT_EQ(s.forces.size(), 3u);
    // forces[0] is the noise node because "Node_Forc" produced no force. Lacunarity 100 is capped
    // at 6.
    EXPECT_EQ(s.forces[0].lacunarity, 6.0f);
    EXPECT_EQ(s.forces[0].scale, float(1.0 * 2 * 1.4));
    EXPECT_EQ(s.forces[0].position, glm::vec3(1.8f, -1.8f, 0.2f));
    EXPECT_EQ(s.forces[1].name, "On");
    EXPECT_EQ(s.forces[2].scale, 8.0f) << "default scale 6 x 1.4, clamped";
}

// 1e39 is a finite double but lies beyond float range. It therefore reaches the summary as
// non-finite, and only that component falls back.
TEST(EmberSummary, CollidersAndCamera) {
    EmberProject project;
    add(project, "Node_Collider");
    add(project, "Node_Collider", {make_vec3_property("position", {1e39, -3, 10}), make_string_property("label", "Wall")});
    add(project, "Node_Camera", {make_vec3_property("position", {1, 2, 3}), make_number_property("field_of_view", 170)});
    add(project, "Node_Camera", {make_vec3_property("position", {1e39, 0, 0}), make_number_property("field_of_view", 5)});
    const EmberProject s = summarise(project);
    ASSERT_EQ(s.colliders.size(), 2u);
    // An unlabelled collider gets a generated name, and a collider defaults to a sphere (is_box 0)
    // with half extents 0.42.
    EXPECT_EQ(s.colliders[0].name, "Ruver Collider");
    EXPECT_EQ(s.colliders[0].position, glm::vec3(0, 0, 3.5f)) << "default (0, 0, 3): z 3 + 1.4 clamped";
    EXPECT_EQ(s.colliders[0].half_extents, glm::vec3(0.42f));
    EXPECT_EQ(s.colliders[0].is_box, 0);
    EXPECT_EQ(s.colliders[1].name, "Wall");
    EXPECT_EQ(s.colliders[1].position, glm::vec3(0.0f, -3.0f, 3.5f)) << "a non-finite x keeps its default";
    // The later camera overwrites the earlier one, but its non-finite position does not.
    EXPECT_EQ(s.camera_position, glm::vec3(1, 2, 3));
    // Field of view 5 is raised to 15. It comes from the second camera, whose position was
    // rejected while its field of view was kept.
    EXPECT_EQ(s.camera_fov, 15.0f);

    EmberProject wide;
    add(wide, "Node_Camera", {make_number_property("field_of_view", 170)});
    // summarise copies its argument, so the same project can be summarised twice without carrying
    // anything over. A field of view of 170 is capped at 110, and the default camera position is
    // checked here.
    EXPECT_EQ(summarise(wide).camera_fov, 110.0f);
    EXPECT_EQ(summarise(wide).camera_position, glm::vec3(0, -6.5f, 2.2f));
}

// Lookup is case-sensitive and returns the first property with a matching name. get_number accepts
// number and int properties but falls back on NaN and on bool. get_string falls back on an empty
// string and on non-string types. get_vec3 takes the first three components of a vec4. It returns
// the whole fallback if any component is non-finite or if the property is a number.
TEST(EmberNodeAccessors, FirstPropertyWinsAndTypesDecide) {
    EmberNode node;
    node.properties = {make_number_property("a", 1), make_number_property("a", 2),
                       make_number_property("nan", std::nan("")), make_int_property("i", -7),
                       make_string_property("s", ""), make_vec4_property("v", {1, 2, 3, 4}),
                       make_vec3_property("bad", {1, INFINITY, 0}), make_bool_property("b", true)};
    EXPECT_EQ(node.find_property("a"), &node.properties[0]);
    EXPECT_EQ(node.find_property("A"), nullptr);
    EXPECT_EQ(node.get_number("a", 0), 1.0);
    EXPECT_EQ(node.get_number("nan", 9), 9.0);
    EXPECT_EQ(node.get_number("i", 0), -7.0);
    EXPECT_EQ(node.get_number("b", 5), 5.0);
    EXPECT_EQ(node.get_string("s", "fb"), "fb");
    EXPECT_EQ(node.get_string("a", "fb"), "fb");
    EXPECT_EQ(node.get_vec3("v", {}), (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(node.get_vec3("bad", {7, 8, 9}), (std::array<double, 3>{7, 8, 9}));
    EXPECT_EQ(node.get_vec3("a", {7, 8, 9}), (std::array<double, 3>{7, 8, 9}));

    EmberProject project;
    // Ids start at 1 and rise by one with each add_node call, which is why the links above use
    // 1-based node numbers.
    EXPECT_EQ(project.add_node("x").id, 1u);
    EXPECT_EQ(project.add_node("y").id, 2u);
}

}  // namespace
}  // namespace qh::io
