// Projects to the simulation graph and back: the import's conversions of foreign and
// native nodes, the export's keys, the round trip through a file, and hostile input.
#include "interchange/ember_graph.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>

#include "interchange/ember_node_types.h"
#include "io/project/ember_file.h"

namespace qh::io {
namespace {

using nodes::SimGraph;
using nodes::SimNode;
using nodes::SimNodeType;

// Infinity feeds the non-finite cases below. A property holding it must leave the member at its
// default.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets the node's whole property list in one step, so each test states a node's inputs in a single
// call. The reference it returns points into the project's node list.
EmberNode& add(EmberProject& project, const char* type, std::vector<EmberProperty> properties = {}) {
    EmberNode& node = project.add_node(type);
    node.properties = std::move(properties);
    return node;
}

// Runs the import into a graph that starts default-constructed, so each test sees only what the
// import itself put there.
SimGraph import(const EmberProject& project) {
    SimGraph graph;
    ember_to_sim_graph(project, graph);
    return graph;
}

// Builds a Vec2 property by hand. Its numbers are padded to four entries with zeros, and only x
// and y carry values.
EmberProperty vec2(const char* key, double x, double y) {
    EmberProperty p;
    p.key = key;
    p.type = ember_code(EmberPropertyType::Vec2);
    p.numbers = {x, y, 0, 0};
    return p;
}

// Reduces links to their (from, to) node pairs. Ids and sockets are ignored and repeated pairs
// collapse, so callers compare sizes separately to catch duplicates.
std::set<std::pair<int32_t, int32_t>> link_pairs(const SimGraph& graph) {
    std::set<std::pair<int32_t, int32_t>> pairs;
    for (const nodes::SimLink& link : graph.links) pairs.insert({link.from_node, link.to_node});
    return pairs;
}

// ---- Import -----------------------------------------------------------------------------

TEST(EmberImport, PositionsOfForeignAndNativeNodes) {
    // Each row pairs a project's grid and voxel size with a stored position, a native flag, and
    // the position the import must produce.
    struct Row {
        glm::ivec3 grid;
        float voxel_size;
        std::array<double, 3> position;
        bool native;
        glm::vec3 expected;
    };
    // W is 4 divided by the largest grid side times the voxel size. For the 256 x 128 x 128 grid
    // at 0.1 that is 4 / 25.6 = 0.15625. For the 128-cell rows it is 4 / (128 * 0.03125) = 1, so
    // those rows show only the lift and limits on the axes.
    const float W = 4.0f / (256 * 0.1f);
    // Guards the last row's arithmetic: if W drifted, every expected value in that row would be
    // wrong in the same way.
    ASSERT_NEAR(W, 0.15625f, 1e-6f);
    const Row rows[] = {
        {{128, 128, 128}, 0.03125f, {10, 0, 0}, false, {1.9f, 0.0f, 0.65f}},
        {{128, 128, 128}, 0.03125f, {10, 0, 0}, true, {10.0f, 0.0f, 0.0f}},
        {{128, 128, 128}, 0.03125f, {-1, -50, -50}, false, {-1.0f, -1.9f, 0.1f}},
        {{128, 128, 128}, 0.03125f, {0, 0, 50}, false, {0.0f, 0.0f, 3.9f}},
        {{256, 128, 128}, 0.1f, {4, -8, 8}, false, {4.0f * W, -8.0f * W, 8.0f * W + 0.65f}},
    };
    // A fresh project per row keeps one row's grid and voxel size from leaking into the next.
    for (const Row& row : rows) {
        EmberProject project;
        project.grid_resolution = row.grid;
        project.voxel_size = row.voxel_size;
        std::vector<EmberProperty> props = {make_vec3_property("position", row.position)};
        // The mere presence of qh_native, even with an empty string, marks the node as native. Row
        // two then keeps {10, 0, 0} untouched, while the same foreign input becomes {1.9, 0,
        // 0.65}.
        if (row.native) props.push_back(make_string_property("qh_native", ""));
        add(project, "Node_Force_Vortex", props);
        const SimGraph graph = import(project);
        ASSERT_EQ(graph.nodes.size(), 1u);
        // Exact equality is used because the expected floats are the values the conversion
        // produces, not approximations of them.
        EXPECT_EQ(graph.nodes[0].position, row.expected);
    }
}

TEST(EmberImport, ExtentsDirectionColourAndNonFiniteVectors) {
    EmberProject project;
    // Without an extents key, sphere_radius alone decides the extents. Radii 2.5 and 0.1 give the
    // two values checked below.
    add(project, "Node_Shape_Primitive", {make_number_property("sphere_radius", 2.5)});
    add(project, "Node_Shape_Primitive", {make_number_property("sphere_radius", 0.1)});
    // Explicit extents take priority over sphere_radius, and direction and colour are copied. The
    // fourth colour entry becomes tint_alpha.
    add(project, "Node_Shape_Primitive",
        {make_vec3_property("extents", {1, 2, 3}), make_number_property("sphere_radius", 2.5),
         make_vec3_property("direction", {0, 1, 0}), make_vec4_property("color", {0.1, 0.2, 0.3, 0.4})});
    // Non-finite (or too large for a float) numbers keep each member's default.
    add(project, "Node_Shape_Primitive",
        {make_vec3_property("extents", {1, kInf, 3}), make_number_property("sphere_radius", 2.5),
         make_vec3_property("position", {std::nan(""), 0, 0}), make_vec3_property("direction", {1e300, 0, 0}),
         make_vec4_property("color", {0, 0, 0, -kInf}), vec2("editor_pos", kInf, 5)});
    // One import covers all four nodes, and they keep their insertion order, so indices 0 to 3
    // match the add calls above.
    const SimGraph graph = import(project);
    // Builds a fresh ShapePrimitive node on a cleared graph to learn each member's default. The
    // hostile node is then compared against these defaults rather than against hard-coded values.
    const SimNode defaults = [] {
        SimGraph g;
        g.clear();
        g.add_node(SimNodeType::ShapePrimitive, "", {});
        return g.nodes[0];
    }();
    EXPECT_EQ(graph.nodes[0].extents, glm::vec3(1.5f, 1.5f, 1.125f));
    EXPECT_EQ(graph.nodes[1].extents, glm::vec3(0.2f, 0.2f, 0.2f));
    EXPECT_EQ(graph.nodes[2].extents, glm::vec3(1, 2, 3));
    EXPECT_EQ(graph.nodes[2].direction, glm::vec3(0, 1, 0));
    EXPECT_EQ(graph.nodes[2].color, glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(graph.nodes[2].tint_alpha, 0.4f);
    const SimNode& hostile = graph.nodes[3];
    EXPECT_EQ(hostile.extents, defaults.extents) << "a stored but bad extents does not fall back to the radius";
    EXPECT_EQ(hostile.position, defaults.position);
    EXPECT_EQ(hostile.direction, defaults.direction);
    EXPECT_EQ(hostile.color, defaults.color);
    EXPECT_EQ(hostile.tint_alpha, defaults.tint_alpha);
    // The infinite editor_pos x is rejected, so the node falls back to its column slot. That is x
    // 285 for this column, and y 40 + 3 * 145 because it is the fourth node placed there.
    EXPECT_EQ(hostile.editor_pos, glm::vec2(285, 40 + 3 * 145)) << "the column position";
}

TEST(EmberImport, StrengthFallbacksByType) {
    EmberProject project;
    // The comma operator sets the three project-wide values that the Simulation node falls back to
    // when it has no keys of its own.
    project.buoyancy = 4.5f, project.vorticity = 2.5f, project.turbulence = 3.0f;
    // An emitter with no properties gets its type's fallback strength, secondary and param_c
    // values, checked below.
    add(project, "Node_Emitter");
    add(project, "Node_Emitter", {make_number_property("simple_smoke", 160), make_number_property("strength", 7),
                                  make_int_property("param_c", 3)});
    add(project, "Node_Force_Vortex", {make_number_property("amplitude", 12)});
    add(project, "Node_Simulation");
    // A strength of 1e300 is finite as a double but overflows float, so it counts as invalid.
    // param_d on the same node is still taken.
    add(project, "Node_Force_Noise", {make_number_property("param_d", 0.5), make_number_property("strength", 1e300)});
    const SimGraph graph = import(project);
    // The first emitter has nothing stored, so every value here comes from the emitter fallbacks.
    EXPECT_EQ(graph.nodes[0].strength, 1.25f);
    EXPECT_EQ(graph.nodes[0].secondary, float(4100.0 / 3800));
    EXPECT_EQ(graph.nodes[0].param_c, float(150.0 / 110));
    EXPECT_EQ(graph.nodes[0].param_d, 0.0f);
    EXPECT_EQ(graph.nodes[1].strength, 7.0f);
    EXPECT_EQ(graph.nodes[1].param_c, 3.0f);
    // The vortex reads its strength from amplitude. A stored 12 becomes 3.
    EXPECT_EQ(graph.nodes[2].strength, 3.0f);
    EXPECT_EQ(graph.nodes[2].secondary, 1.0f);
    // The Simulation node has no keys, so it takes the project's buoyancy (4.5), vorticity (2.5)
    // and turbulence (3.0) as strength, secondary and param_c.
    EXPECT_EQ(graph.nodes[3].strength, 4.5f);
    EXPECT_EQ(graph.nodes[3].secondary, 2.5f);
    EXPECT_EQ(graph.nodes[3].param_c, 3.0f);
    EXPECT_EQ(graph.nodes[4].param_d, 0.5f);
    // The default of 1.0 stays, showing the over-range number was dropped rather than clamped.
    EXPECT_EQ(graph.nodes[4].strength, 1.0f) << "a number beyond float range keeps the default";
}

// Tests where unlinked nodes are placed, how names are chosen, how shape words and numbers become
// mode, and how hdri_preset and use_custom_ramp become choice and use_ramp for each property type.
TEST(EmberImport, ColumnsNamesShapesChoicesAndRamps) {
    EmberProject project;
    add(project, "Node_Constant");
    add(project, "Node_Modulate_Noise", {make_string_property("type", "Cylinder")});
    add(project, "Node_Time_Control", {make_string_property("type", "Sphere"), make_string_property("label", "Clock")});
    // 2^32 + 3 as an Int keeps only its low 32 bits, so mode becomes 3.
    add(project, "Node_Force_Drag", {make_int_property("shape_type", (int64_t(1) << 32) + 3)});
    // An unknown node type imports as a Domain and is placed in the Simulation column. A
    // Number-typed shape_type is not read as an integer, so mode stays 0 even though "Box" is
    // present.
    add(project, "Node_Mystery", {make_number_property("shape_type", 2), make_string_property("type", "Box")});
    // With two label keys, the first one wins.
    add(project, "Node_Mystery", {make_string_property("label", "Kept"), make_string_property("label", "Later")});
    // A Number is truncated toward zero (2.9 to 2, -1.5 to -1), and a Bool true turns the ramp on.
    add(project, "Node_Skybox", {make_number_property("hdri_preset", 2.9), make_bool_property("use_custom_ramp", true)});
    add(project, "Node_Skybox", {make_number_property("hdri_preset", -1.5), make_int_property("use_custom_ramp", 2)});
    // 1e10 does not fit an int32, so choice stays 0. A String "1" is not read as a ramp flag.
    add(project, "Node_Skybox", {make_number_property("hdri_preset", 1e10), make_string_property("use_custom_ramp", "1")});
    add(project, "Node_Skybox", {make_number_property("hdri_preset", std::nan(""))});
    // An Int is taken as is, negatives included. The String "2" on the next node is ignored.
    add(project, "Node_Skybox", {make_int_property("hdri_preset", -3)});
    add(project, "Node_Skybox", {make_string_property("hdri_preset", "2")});
    add(project, "Node_Shape_Noise", {make_string_property("type", "Torus"), vec2("editor_pos", 7.5, -2)});
    const SimGraph graph = import(project);
    ASSERT_EQ(graph.nodes.size(), 13u);
    // Columns start at x 40 and are 245 apart, and rows within a column step 145 down from y 40.
    // The Constant, Modulate_Noise and Time_Control nodes stack in the first column.
    EXPECT_EQ(graph.nodes[0].editor_pos, glm::vec2(40, 40));
    EXPECT_EQ(graph.nodes[1].editor_pos, glm::vec2(40, 185));
    EXPECT_EQ(graph.nodes[2].editor_pos, glm::vec2(40, 330));
    EXPECT_EQ(graph.nodes[3].editor_pos, glm::vec2(530, 40));
    // 775 is the fourth column. This shows the Domain fallback also decides placement, not just
    // the type.
    EXPECT_EQ(graph.nodes[4].editor_pos, glm::vec2(775, 40)) << "a Domain sits in the Simulation column";
    EXPECT_EQ(graph.nodes[6].editor_pos, glm::vec2(1020, 40));
    EXPECT_EQ(graph.nodes[12].editor_pos, glm::vec2(7.5f, -2.0f));
    // Shape words map to mode numbers: "Cylinder" gives 2, "Sphere" gives 0, and "Torus" on the
    // last node gives 4.
    EXPECT_EQ(graph.nodes[1].mode, 2);
    EXPECT_EQ(graph.nodes[2].mode, 0);
    EXPECT_EQ(graph.nodes[3].mode, 3) << "low 32 bits";
    EXPECT_EQ(graph.nodes[4].mode, 0) << "a Number shape_type has no integer value";
    EXPECT_EQ(graph.nodes[12].mode, 4);
    // An unlabeled node takes its type's display name.
    EXPECT_EQ(graph.nodes[0].name, "Constant Mod");
    EXPECT_EQ(graph.nodes[2].name, "Clock");
    EXPECT_EQ(graph.nodes[4].type, SimNodeType::Domain);
    EXPECT_EQ(graph.nodes[4].name, "Domain");
    EXPECT_EQ(graph.nodes[5].name, "Kept");
    // These rows run in the same order as the six Skybox nodes added above, starting at node index
    // 6.
    const int32_t choices[] = {2, -1, 0, 0, -3, 0};
    const bool ramps[] = {true, true, false, false, false, false};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(graph.nodes[6 + i].choice, choices[i]) << i;
        EXPECT_EQ(graph.nodes[6 + i].use_ramp, ramps[i]) << i;
    }
    EXPECT_EQ(graph.nodes[0].use_ramp, false);
}

// Tests which stored links survive import. The survivors must be in range, not self links, not
// repeats of an already joined pair, and must not close a cycle. Ids and sockets are reassigned.
TEST(EmberImport, LinksSkipBadNumbersSelfLinksRepeatsAndCycles) {
    EmberProject project;
    // Ember node numbers here are 1-based, so the valid range is 1 to 4. Links naming 0, 5 or
    // 4294967295 must be dropped.
    for (int i = 0; i < 4; ++i) add(project, "Node_Scene");
    // In order: 1 to 2 is kept; the second 1 to 2 repeats the pair with other sockets; 3 to 3 is a
    // self link; 2 to 3 is kept; 3 to 1 would close 1-2-3-1; 4 to 3 is kept.
    for (const EmberNamedLink& link : std::initializer_list<EmberNamedLink>{
             {1, "a", 2, "b"}, {1, "c", 2, "d"}, {0, "", 2, ""}, {2, "", 5, ""}, {3, "", 3, ""},
             {2, "", 3, ""}, {3, "", 1, ""}, {4, "", 3, ""}, {4294967295u, "", 1, ""}})
        project.add_link(link.from_node, link.from_socket, link.to_node, link.to_socket);
    SimGraph graph;  // holds preset 0 until the import clears it
    ASSERT_FALSE(graph.nodes.empty());
    // The preset id is recorded so the test can show that clearing the preset's nodes does not
    // change graph.preset.
    const int32_t preset = graph.preset;
    ember_to_sim_graph(project, graph);
    EXPECT_EQ(graph.preset, preset);
    ASSERT_EQ(graph.nodes.size(), 4u);
    EXPECT_EQ(graph.nodes[0].id, 1);
    // Only the three valid links remain, and they keep their 1-based node numbers as ids.
    EXPECT_EQ(link_pairs(graph), (std::set<std::pair<int32_t, int32_t>>{{1, 2}, {2, 3}, {4, 3}}));
    ASSERT_EQ(graph.links.size(), 3u);
    // With four nodes holding ids 1 to 4, the first link gets id 5.
    EXPECT_EQ(graph.links[0].id, 5) << "links take the ids after the nodes";
    // Sockets are not carried across, so every imported link joins socket 0 to socket 0.
    for (const nodes::SimLink& link : graph.links) EXPECT_EQ(link.from_socket + link.to_socket, 0);
}

// Tests how mesh_path and extra_path are checked. Relative paths are joined to the project folder
// without normalising, plain absolute paths are kept, and drive letters, devices, pipes,
// directories, UNC and URL-like forms are cleared with a warning.
TEST(EmberImport, PathsResolveAgainstTheProjectFolderAndRefuseRemoteForms) {
    struct Row {
        std::string stored;
        std::string expected;
    };
    // A FIFO beside a regular file: opening the FIFO would block the loader for ever.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qh_ember_paths_" + std::to_string(::getpid()));
    // The process id in the folder name keeps parallel test runs from sharing files.
    std::filesystem::create_directories(folder);
    // A real regular file, so a path that exists is seen to be kept, next to the FIFO that must be
    // refused.
    std::ofstream(folder / "ship.obj") << "v 0 0 0\n";
    // Mode 0600 gives a FIFO only this user can open. The test cannot go on without it, hence
    // ASSERT.
    ASSERT_EQ(::mkfifo((folder / "pipe.obj").c_str(), 0600), 0);
    // An empty expected value means the path is refused. Refused and kept paths alike are written
    // to both keys so both are checked.
    const std::vector<Row> rows = {
        {"meshes/ship.obj", "/projects/demo/meshes/ship.obj"},
        {"../shared/sky.exr", "/projects/demo/../shared/sky.exr"},
        {"/home/artist/ship.obj", "/home/artist/ship.obj"},
        {(folder / "ship.obj").string(), (folder / "ship.obj").string()},
        {"C:\\Assets\\ship.obj", ""},
        {"c:/Assets/ship.obj", ""},
        {"C:ship.obj", ""},
        {"/dev/zero", ""},
        {"/dev/null", ""},
        {(folder / "pipe.obj").string(), ""},
        {folder.string(), ""},
        {"\\\\fileserver\\share\\ship.obj", ""},
        {"//fileserver/share/ship.obj", ""},
        {"\\\\.\\PhysicalDrive0", ""},
        {"\\\\?\\C:\\ship.obj", ""},
        {"http://example.com/ship.obj", ""},
        {"file:///etc/passwd", ""},
        {"smb:share", ""},
        {"", ""},
    };
    EmberProject project;
    project.source_folder = "/projects/demo";
    for (const Row& row : rows)
        add(project, "Node_Mesh_Emitter",
            {make_string_property("mesh_path", row.stored), make_string_property("extra_path", row.stored)});
    // The warnings go to stderr, so the output is captured around the import and searched
    // afterwards.
    testing::internal::CaptureStderr();
    const SimGraph graph = import(project);
    const std::string log = testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(graph.nodes[i].mesh_path, rows[i].expected) << rows[i].stored;
        EXPECT_EQ(graph.nodes[i].file_path, rows[i].expected) << rows[i].stored;
        // Every refused form gets the same warning, once per key.
        if (!rows[i].stored.empty() && rows[i].expected.empty()) {
            // Warnings number nodes from 1, hence i + 1. Only the mesh_path text is searched for,
            // and an empty stored path must produce no warning.
            const std::string warning = "Node " + std::to_string(i + 1) +
                                        ": \"mesh_path\" is a network, device or URL path and is not used.";
            EXPECT_NE(log.find(warning), std::string::npos) << rows[i].stored << "\n" << log;
        }
    }
    // The folder is removed only after the import, which needs ship.obj and the FIFO to exist
    // while it checks them.
    std::filesystem::remove_all(folder);
    // Without a folder (a project built in memory) relative paths stay as they are.
    project.source_folder.clear();
    // With no source folder, a relative path is kept unchanged rather than refused or made
    // absolute.
    EXPECT_EQ(import(project).nodes[0].mesh_path, "meshes/ship.obj");
}

// ---- Export --------------------------------------------------------------------------------

SimGraph empty_graph() {
    // A default SimGraph holds preset nodes, and clear() empties it so export tests start from
    // nothing.
    SimGraph graph;
    graph.clear();
    return graph;
}

// Tests the property count and order per node type, the solver's scaled keys, and the project
// summary that export rebuilds from the graph.
TEST(EmberExport, KeysPerNodeAndSolverAndEmitterExtras) {
    SimGraph graph = empty_graph();
    graph.add_node(SimNodeType::PyroSolver, "Solver", {10, 20});
    graph.nodes[0].strength = 4.2f;
    graph.add_node(SimNodeType::PrimitiveEmitter, "", {});
    graph.add_node(SimNodeType::PrimitiveEmitter, "E", {});
    graph.nodes[2].mesh_path = "/m.obj";
    graph.nodes[2].file_path = "/x.exr";
    graph.add_node(SimNodeType::VortexForce, "V", {});
    graph.nodes[3].enabled = false;
    EmberProject project;
    sim_graph_to_ember(graph, project);

    ASSERT_EQ(project.nodes.size(), 4u);
    EXPECT_EQ(project.nodes[0].type, "Node_Simulation");
    // The four counts differ by type. The second emitter has two more properties than the first
    // only because its mesh_path and file_path are non-empty.
    EXPECT_EQ(project.nodes[0].properties.size(), 19u);
    EXPECT_EQ(project.nodes[1].properties.size(), 18u);
    EXPECT_EQ(project.nodes[2].properties.size(), 20u);
    EXPECT_EQ(project.nodes[3].properties.size(), 15u);
    const std::vector<std::string> keys = {
        "qh_native", "force_active", "label", "editor_pos", "position", "extents", "direction", "color",
        "shape_type", "strength", "secondary_strength", "param_c", "param_d", "hdri_preset", "use_custom_ramp",
        "mesh_path", "extra_path", "simple_smoke", "simple_temperature", "simple_fuel_rate"};
    // This order is the fixed order export writes. file_path is stored under the key extra_path.
    for (size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(project.nodes[2].properties[k].key, keys[k]);
    EXPECT_EQ(project.nodes[1].properties[2].string_value, "") << "an empty label is written";
    EXPECT_EQ(project.nodes[0].properties[3].type, ember_code(EmberPropertyType::Vec2));
    // The solver's strength is written as buoyancy scaled by 18, compared against the float
    // widened to double, as export produces it.
    EXPECT_EQ(project.nodes[0].get_number("buoyancy", 0), double(4.2f) * 18);
    EXPECT_EQ(project.nodes[0].get_vec3("num_voxels", {}), (std::array<double, 3>{128, 128, 128}));
    // The summary buoyancy comes back as exactly 4.2f from the scaled key, not from the graph
    // directly.
    EXPECT_EQ(project.buoyancy, 4.2f) << "the summary reads the solver's keys back";
    EXPECT_TRUE(project.forces.empty()) << "a disabled force drops out of the summary";
    ASSERT_EQ(project.emitters.size(), 2u);
    // An emitter with an empty name gets a numbered default name in the summary. A named one keeps
    // its name.
    EXPECT_EQ(project.emitters[0].name, "Ruver Emitter 1");
    EXPECT_EQ(project.emitters[1].name, "E");
}

// Tests that export numbers nodes 1..n in graph order, whatever their ids. Each link is written as
// Out to In between those numbers, and links to missing nodes are dropped.
TEST(EmberExport, LinksAreOutToInBetweenRenumberedNodes) {
    SimGraph graph = empty_graph();
    // Setting next_id before each add_node gives the nodes the ids 3, 7 and 12, leaving gaps that
    // export must close.
    graph.next_id = 3;
    graph.add_node(SimNodeType::ShapePrimitive, "a", {});  // id 3
    graph.next_id = 7;
    graph.add_node(SimNodeType::PrimitiveEmitter, "b", {});  // id 7
    graph.next_id = 12;
    graph.add_node(SimNodeType::PyroSolver, "c", {});  // id 12
    // Socket numbers 2 and 5 are not kept. The exported link still reads Out to In.
    graph.connect(3, 7, 2, 5);
    graph.connect(7, 12, 1, 0);
    // This link's far end is 404, which no node has, so only the two connect() links are exported.
    graph.links.push_back({99, 7, 404, 0, 0});  // to no node: not exported
    EmberProject project;
    sim_graph_to_ember(graph, project);
    // The third node is numbered 3 by its position, not by its graph id 12.
    EXPECT_EQ(project.nodes[2].id, 3u);
    ASSERT_EQ(project.links.size(), 2u);
    // named_link expands a stored link into node numbers and socket names for comparison.
    EXPECT_EQ(project.named_link(project.links[0]), (EmberNamedLink{1, "Out", 2, "In"}));
    EXPECT_EQ(project.named_link(project.links[1]), (EmberNamedLink{2, "Out", 3, "In"}));
    // The linked shape sets the emitter's summary shape: its extents come from the
    // "extents" key that only the graph reads, so the summary keeps the default radius.
    ASSERT_EQ(project.emitters.size(), 1u);
}

// Tests that exporting an empty graph clears any existing nodes and resets the summary, and that
// encoding an empty project writes a default graph.
TEST(EmberExport, EmptyGraphGivesDefaultsAndTheWritersDefaultGraph) {
    EmberProject project;
    // Three placeholder nodes must be removed by the export, not appended to.
    project.nodes.resize(3);
    sim_graph_to_ember(empty_graph(), project);
    EXPECT_TRUE(project.nodes.empty());
    EXPECT_TRUE(project.links.empty());
    // A default-constructed project supplies the expected summary values.
    EXPECT_EQ(project.buoyancy, EmberProject{}.buoyancy);
    std::string bytes;
    ASSERT_TRUE(encode_ember(project, bytes, nullptr));
    EmberProject back;
    ASSERT_TRUE(decode_ember(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back, nullptr));
    // The decoded project holds three nodes even though none were exported, because the encoder
    // fills in its default graph.
    ASSERT_EQ(back.nodes.size(), 3u);
    EXPECT_EQ(back.nodes[0].type, "Node_Simulation");
}

// ---- Round trip -----------------------------------------------------------------------------

// Export, write, read and import: everything listed comes back exactly; enabled flags,
// rotations, curves, ramps, tracks, ids and sockets are not kept.
void expect_round_trip(const SimGraph& original) {
    // Export, encode to bytes, decode and import are chained in that order. The decoder's error
    // text is attached if decoding fails.
    EmberProject exported;
    sim_graph_to_ember(original, exported);
    std::string bytes;
    ASSERT_TRUE(encode_ember(exported, bytes, nullptr));
    EmberProject read;
    std::string error;
    ASSERT_TRUE(decode_ember(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), read, &error)) << error;
    SimGraph back;
    ember_to_sim_graph(read, back);

    ASSERT_EQ(back.nodes.size(), original.nodes.size());
    // Maps each original id to its re-imported id, so links can be compared after renumbering.
    std::map<int32_t, int32_t> new_id;
    for (size_t i = 0; i < original.nodes.size(); ++i) {
        const SimNode& a = original.nodes[i];
        const SimNode& b = back.nodes[i];
        SCOPED_TRACE("node " + std::to_string(i) + " " + a.name);
        // emplace records the first mapping for each id. Ids in the original graph are expected to
        // be unique.
        new_id.emplace(a.id, b.id);
        EXPECT_EQ(b.id, int32_t(i + 1));
        EXPECT_EQ(b.type, a.type);
        // An empty name comes back as the type's display name, matching the import's naming rule.
        EXPECT_EQ(b.name, a.name.empty() ? nodes::sim_node_type_name(a.type) : a.name);
        // Enabled flags are not kept, so every node returns enabled even when the original was
        // disabled.
        EXPECT_TRUE(b.enabled);
        EXPECT_EQ(b.editor_pos, a.editor_pos);
        EXPECT_EQ(b.position, a.position);
        EXPECT_EQ(b.extents, a.extents);
        EXPECT_EQ(b.direction, a.direction);
        EXPECT_EQ(b.color, a.color);
        EXPECT_EQ(b.tint_alpha, a.tint_alpha);
        EXPECT_EQ(b.mode, a.mode);
        EXPECT_EQ(b.strength, a.strength);
        EXPECT_EQ(b.secondary, a.secondary);
        EXPECT_EQ(b.param_c, a.param_c);
        EXPECT_EQ(b.param_d, a.param_d);
        EXPECT_EQ(b.choice, a.choice);
        EXPECT_EQ(b.use_ramp, a.use_ramp);
        EXPECT_EQ(b.mesh_path, a.mesh_path);
        EXPECT_EQ(b.file_path, a.file_path);
        // Rotations come back as zero and tracks come back empty whatever the original held.
        EXPECT_EQ(b.rotation, glm::vec3(0.0f));
        EXPECT_TRUE(b.tracks.empty());
    }
    std::set<std::pair<int32_t, int32_t>> expected_links;
    for (const nodes::SimLink& link : original.links) {
        // Links whose end is no node in the original are skipped, since export drops them too.
        if (new_id.count(link.from_node) && new_id.count(link.to_node))
            expected_links.insert({new_id[link.from_node], new_id[link.to_node]});
    }
    EXPECT_EQ(link_pairs(back), expected_links);
    // The size check catches duplicate links that the pair set would hide.
    EXPECT_EQ(back.links.size(), expected_links.size());
}

// Each built-in preset must survive the full export and import cycle.
TEST(EmberRoundTrip, EveryPresetGraphComesBack) {
    for (int preset = 0; preset < nodes::kSimGraphPresetCount; ++preset) {
        SCOPED_TRACE(nodes::sim_graph_preset_name(preset));
        SimGraph graph;
        // build_preset replaces the default preset graph with the one numbered preset.
        graph.build_preset(preset);
        expect_round_trip(graph);
    }
}

// Forty random graphs with gaps in their ids, random types, fields, tracks and links must all
// round-trip.
TEST(EmberRoundTrip, RandomGraphsComeBack) {
    // A fixed seed makes every run build the same graphs, so a failure names a round that can be
    // replayed.
    std::mt19937 rng(77);
    auto real = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        SimGraph graph = empty_graph();
        // Between 1 and 30 nodes per graph, so rng() % graph.nodes.size() below never divides by
        // zero.
        const int count = 1 + int(rng() % 30);
        for (int n = 0; n < count; ++n) {
            // Adds 0 to 2 to next_id, so ids may follow on directly or leave gaps.
            graph.next_id += int32_t(rng() % 3);  // ids with gaps
            const SimNodeType type = SimNodeType(rng() % nodes::kSimNodeTypeCount);
            // About one node in four gets an empty name, exercising the type-name fallback.
            graph.add_node(type, rng() % 4 == 0 ? "" : "node " + std::to_string(n), {real(-500, 500), real(-500, 500)});
            SimNode& node = graph.nodes.back();
            node.enabled = rng() % 2 == 0;
            node.position = {real(-50, 50), real(-50, 50), real(-50, 50)};
            node.rotation = {real(0, 90), 0, 0};
            node.extents = {real(0, 3), real(0, 3), real(0, 3)};
            node.direction = {real(-1, 1), real(-1, 1), real(-1, 1)};
            node.color = {real(0, 1), real(0, 1), real(0, 1)};
            node.tint_alpha = real(0, 1);
            // Signed remainder keeps the sign, so mode ranges over -6..6 and negative modes are
            // tested too.
            node.mode = int32_t(rng()) % 7;
            node.strength = real(-1e6f, 1e6f);
            node.secondary = real(-10, 10);
            // Tiny values check that small floats come back bit-exact.
            node.param_c = real(0, 1e-6f);
            node.param_d = real(-3, 3);
            // choice spans -1..3, so negative choices are covered.
            node.choice = int32_t(rng() % 5) - 1;
            node.use_ramp = rng() % 2 == 0;
            if (rng() % 3 == 0) node.mesh_path = "/data/mesh " + std::to_string(n) + ".obj";
            if (rng() % 3 == 0) node.file_path = "relative/sky_" + std::to_string(n) + ".exr";
            // A track is added to every node, to check that tracks are not carried across.
            node.get_or_add_track("strength")->set_key(1.0f, 2.0f, 0);
        }
        // Random ends can repeat or coincide. The expected set is built from whatever links the
        // graph holds after connect().
        for (int l = 0; l < count * 2; ++l) {
            const SimNode& a = graph.nodes[rng() % graph.nodes.size()];
            const SimNode& b = graph.nodes[rng() % graph.nodes.size()];
            graph.connect(a.id, b.id, int32_t(rng() % 3), int32_t(rng() % 3));
        }
        expect_round_trip(graph);
    }
}

// Tests that reading from disk sets the project folder, so a relative path resolves against the
// file's folder while an absolute path is kept.
TEST(EmberRoundTrip, ThroughAFileTheFolderResolvesRelativePaths) {
    SimGraph graph = empty_graph();
    graph.add_node(SimNodeType::MeshEmitter, "m", {});
    graph.nodes[0].mesh_path = "/abs/mesh.obj";
    graph.nodes[0].file_path = "textures/sky.exr";
    EmberProject project;
    sim_graph_to_ember(graph, project);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qh_ember_graph_" + std::to_string(::getpid()));
    const std::filesystem::path path = folder / "scene.ember";
    // The write targets a folder this test never creates.
    ASSERT_TRUE(write_ember(path, project, nullptr));
    EmberProject read;
    // read_ember fills source_folder from where the file was read, which the import then uses.
    ASSERT_TRUE(read_ember(path, read, nullptr));
    SimGraph back;
    ember_to_sim_graph(read, back);
    // The folder goes before the checks. The import has already produced the paths, and the
    // relative path is only joined, not opened.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(back.nodes[0].mesh_path, "/abs/mesh.obj");
    // absolute() is used because the folder recorded on read is absolute, whatever form
    // temp_directory_path returns.
    EXPECT_EQ(back.nodes[0].file_path, (std::filesystem::absolute(folder) / "textures/sky.exr").string());
}

// ---- Hostile projects ---------------------------------------------------------------------

TEST(EmberImport, LinkCountIsCappedAndTheRestLeftOut) {
    // 200 nodes joined all to all forward: 19900 distinct acyclic links, of which the
    // first 16384 are connected.
    EmberProject project;
    // Nodes need no properties, since only link handling is under test.
    for (int i = 0; i < 200; ++i) add(project, "Node_Scene");
    // a runs 1..200 and b only above a, giving 200 * 199 / 2 = 19900 distinct pairs with no self
    // links and no cycles.
    for (uint32_t a = 1; a <= 200; ++a)
        for (uint32_t b = a + 1; b <= 200; ++b) project.add_link(a, "", b, "");
    testing::internal::CaptureStderr();
    const SimGraph graph = import(project);
    const std::string log = testing::internal::GetCapturedStderr();
    // The import stops at kEmberMaxImportedLinks and ignores the rest instead of failing.
    EXPECT_EQ(graph.links.size(), size_t(kEmberMaxImportedLinks));
    EXPECT_NE(log.find("[Ruver]"), std::string::npos) << log;
    // The warning counts the links left out: 19900 minus the cap.
    EXPECT_NE(log.find(std::to_string(19900 - kEmberMaxImportedLinks) + " further links"), std::string::npos) << log;
}

}  // namespace
}  // namespace qh::io
