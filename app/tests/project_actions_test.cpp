// Projects, presets and the save dialogs on the application object: round trips
// through the shell's own import and export, the scene an import builds, the
// failures that must leave the workspace as it was, and the dialog hand-off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/domain_resolution.h"
#include "app/tests/shell_test_support.h"
#include "app/tests/workspace_run.h"
#include "interchange/ember_graph.h"
#include "io/project/ember_file.h"
#include "io/project/scene_preset.h"
#include "testing/file_contents.h"
#include "testing/program_run.h"
#include "testing/regex.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::Regex;
using test_support::ScratchDir;

using testing_support::HostShell;
using testing_support::park_dialog_answer;

// Reads a project file through io::read_ember. A failed read is a non-fatal expectation that
// prints the reader's error, and the default or partly filled project is still returned, so the
// calling test keeps running and reports its own mismatches.
io::EmberProject read_project(const fs::path& path) {
    io::EmberProject project;
    std::string error;
    EXPECT_TRUE(io::read_ember(path, project, &error)) << error;
    return project;
}

// Returns the path it was given, so a write can sit inside a load call, as in
// load_ember_project(write_project(...)). A failed write is a non-fatal expectation that carries
// the writer's error text.
fs::path write_project(const fs::path& path, const io::EmberProject& project) {
    std::string error;
    EXPECT_TRUE(io::write_ember(path, project, &error)) << error;
    return path;
}

// Holds what a node should keep across an export and an import: its type, its 3D position and its
// place in the editor. Ids are left out because import renumbers them. The defaulted operator==
// lets two vectors of shapes be compared element by element.
struct NodeShape {
    nodes::SimNodeType type;
    glm::vec3 position;
    glm::vec2 editor_pos;
    bool operator==(const NodeShape&) const = default;
};

// Keeps the graph's node order, so two graphs compare equal only when the same nodes come in the
// same order.
std::vector<NodeShape> node_shapes(const nodes::SimGraph& graph) {
    std::vector<NodeShape> shapes;
    for (const nodes::SimNode& node : graph.nodes) shapes.push_back({node.type, node.position, node.editor_pos});
    return shapes;
}

// Links as pairs of node positions in the node list (ids are renumbered on import).
std::vector<std::pair<size_t, size_t>> link_positions(const nodes::SimGraph& graph) {
    // Linear search for the node with this id. An id with no node gives size_t(-1), so two graphs
    // match on such a link only when both have a dangling end at the same place.
    auto index_of = [&](int32_t id) {
        for (size_t i = 0; i < graph.nodes.size(); ++i) {
            if (graph.nodes[i].id == id) return i;
        }
        return size_t(-1);
    };
    std::vector<std::pair<size_t, size_t>> links;
    for (const nodes::SimLink& link : graph.links) links.emplace_back(index_of(link.from_node), index_of(link.to_node));
    return links;
}

// Compares the scalar summary fields. For emitters, forces and colliders it compares only the
// record counts, not what the records hold.
void expect_same_summary(const io::EmberProject& a, const io::EmberProject& b) {
    EXPECT_EQ(a.grid_resolution, b.grid_resolution);
    EXPECT_FLOAT_EQ(a.voxel_size, b.voxel_size);
    EXPECT_FLOAT_EQ(a.buoyancy, b.buoyancy);
    EXPECT_FLOAT_EQ(a.vorticity, b.vorticity);
    EXPECT_FLOAT_EQ(a.turbulence, b.turbulence);
    EXPECT_FLOAT_EQ(a.temperature_cooling, b.temperature_cooling);
    EXPECT_FLOAT_EQ(a.smoke_dissipation, b.smoke_dissipation);
    EXPECT_FLOAT_EQ(a.ignition_temperature, b.ignition_temperature);
    EXPECT_FLOAT_EQ(a.temperature_gain, b.temperature_gain);
    EXPECT_FLOAT_EQ(a.fuel_loss, b.fuel_loss);
    EXPECT_FLOAT_EQ(a.gravity, b.gravity);
    EXPECT_EQ(a.emitters.size(), b.emitters.size());
    EXPECT_EQ(a.forces.size(), b.forces.size());
    EXPECT_EQ(a.colliders.size(), b.colliders.size());
}

// ---- Project round trips ------------------------------------------------------------

TEST(ProjectRoundTrip, EachGraphPresetComesBackWithItsNodesLinksAndSummary) {
    // Each test gets its own scratch folder, so files from other tests cannot be read back here.
    ScratchDir dir("project_round_trip");
    // The liquid basin has no emitter node (its liquid comes from the starter
    // scene), so on import its graph does not drive and is rebuilt from the scene;
    // the three gas presets come back whole.
    for (int32_t preset = 0; preset < 3; ++preset) {
        // Tags every failure in this pass with the preset number, because the same expectations
        // run once per preset.
        SCOPED_TRACE(preset);
        // A fresh exporter and importer in each pass, so the import cannot see state left in the
        // shell that wrote the file.
        HostShell exporter;
        exporter.shell.apply_sim_graph_preset(preset);
        const fs::path first = dir.path / ("preset" + std::to_string(preset) + ".ember");
        ASSERT_TRUE(exporter.shell.export_ember_project(first)) << exporter.shell.status_text;
        // rfind(prefix, 0) == 0 is a starts-with test. The message goes on with counts and the
        // path, which differ per preset.
        EXPECT_EQ(exporter.shell.status_text.rfind("Saved VivivAzi project (", 0), 0u);

        HostShell importer;
        ASSERT_TRUE(importer.shell.load_ember_project(first)) << importer.shell.status_text;
        // Types, positions and editor places must survive in order. Links are compared by node
        // index, because import renumbers ids.
        EXPECT_EQ(node_shapes(importer.shell.sim_graph), node_shapes(exporter.shell.sim_graph));
        EXPECT_EQ(link_positions(importer.shell.sim_graph), link_positions(exporter.shell.sim_graph));
        EXPECT_TRUE(importer.shell.drive_from_sim_graph);  // every starter graph emits

        // Exports the imported scene again and compares its summary with the first file. Anything
        // the import dropped or changed would show up as a field that differs.
        const fs::path second = dir.path / ("again" + std::to_string(preset) + ".ember");
        ASSERT_TRUE(importer.shell.export_ember_project(second)) << importer.shell.status_text;
        expect_same_summary(read_project(second), read_project(first));
    }

    HostShell basin;
    // Preset 3 is the liquid basin, handled apart from the loop because its graph has no emitter
    // node.
    basin.shell.apply_sim_graph_preset(3);
    ASSERT_TRUE(basin.shell.export_ember_project(dir.path / "basin.ember"));
    HostShell importer;
    ASSERT_TRUE(importer.shell.load_ember_project(dir.path / "basin.ember"));
    // With no emitter the imported graph does not drive. The scene is rebuilt instead, with the
    // domain object first.
    EXPECT_FALSE(importer.shell.drive_from_sim_graph);
    EXPECT_EQ(importer.shell.scene.objects.front().name, "Ruver Domain");
}

// ---- Save and reopen through the window's paths ----------------------------------------
//
// "Export VivivAzi Project (.ember)" and File > Open hand their answers to the
// shell's dialog poll, which calls the export and the open as the buttons do.

void export_by_dialog(AppShell& shell, const fs::path& path) {
    // Parks an answer as the export dialog would, then runs the poll that acts on it. The ASSERT
    // stops only this helper, not the calling test.
    park_dialog_answer(shell, FileDialogKind::export_ember, path);
    shell.process_pending_dialog();
    ASSERT_EQ(shell.status_text.rfind("Saved VivivAzi project (", 0), 0u) << shell.status_text;
}

void open_by_dialog(AppShell& shell, const fs::path& path) {
    // Same hand-off as the export helper, but through the open dialog. The expected status prefix
    // confirms that the file went through the project loader.
    park_dialog_answer(shell, FileDialogKind::open_any, path);
    shell.process_pending_dialog();
    ASSERT_EQ(shell.status_text.rfind("Loaded .ember v", 0), 0u) << shell.status_text;
}

// Returns the first node with this exact name. If none has it, the call records a failure and
// returns a shared static node, so a caller that writes through the reference does not crash. Such
// writes stay in that dummy between calls.
nodes::SimNode& node_named(AppShell& shell, const std::string& name) {
    for (nodes::SimNode& node : shell.sim_graph.nodes) {
        if (node.name == name) return node;
    }
    ADD_FAILURE() << "no node " << name;
    static nodes::SimNode none;
    return none;
}

// A value of the running workspace: how a user sets it and where it shows.
struct WorkspaceValue {
    const char* name;
    // Since the value differs from what a fresh or preset scene holds, reading it back after an
    // open shows that it came from the file.
    float value;  // set before the save; never a default
    // Returns a reference, so the same accessor sets the value before the save and reads it after
    // the open.
    std::function<float&(AppShell&)> at;
};

// What the project holds: the solver node's values (the Fluid Simulation tab shows
// them once the graph drives) and the emitter's and force's node fields.
std::vector<WorkspaceValue> carried_values() {
    // Each accessor looks its node up by name on every call, so it works on any shell whose graph
    // has nodes with these names. In these tests that is preset 0, the tornado graph.
    const auto solver = [](AppShell& s) -> nodes::SimNode& { return node_named(s, "Pyro Solver"); };
    const auto emitter = [](AppShell& s) -> nodes::SimNode& { return node_named(s, "Fire Base Ring"); };
    const auto vortex = [](AppShell& s) -> nodes::SimNode& { return node_named(s, "Tornado Vortex"); };
    return {
        {"Buoyancy", 6.3f, [=](AppShell& s) -> float& { return solver(s).strength; }},
        {"Vorticity", 2.6f, [=](AppShell& s) -> float& { return solver(s).secondary; }},
        {"Turbulence", 2.2f, [=](AppShell& s) -> float& { return solver(s).param_c; }},
        {"emitter location x", 0.4f, [=](AppShell& s) -> float& { return emitter(s).position.x; }},
        {"emitter location y", -0.3f, [=](AppShell& s) -> float& { return emitter(s).position.y; }},
        {"emitter half size z", 0.27f, [=](AppShell& s) -> float& { return emitter(s).extents.z; }},
        {"emitter velocity z", 2.9f, [=](AppShell& s) -> float& { return emitter(s).direction.z; }},
        {"emitter Density Rate", 1.7f, [=](AppShell& s) -> float& { return emitter(s).strength; }},
        {"emitter Temperature", 1.9f, [=](AppShell& s) -> float& { return emitter(s).secondary; }},
        {"emitter Fuel Rate", 0.65f, [=](AppShell& s) -> float& { return emitter(s).param_c; }},
        {"emitter noise mask", 0.35f, [=](AppShell& s) -> float& { return emitter(s).param_d; }},
        {"emitter tint mix", 0.45f, [=](AppShell& s) -> float& { return emitter(s).tint_alpha; }},
        {"vortex Strength", 12.5f, [=](AppShell& s) -> float& { return vortex(s).strength; }},
        {"vortex radius", 1.25f, [=](AppShell& s) -> float& { return vortex(s).extents.x; }},
        {"vortex Frequency", 0.95f, [=](AppShell& s) -> float& { return vortex(s).param_c; }},
        {"vortex swirl lift", 0.3f, [=](AppShell& s) -> float& { return vortex(s).param_d; }},
    };
}

// What it does not hold: the gas values the graph has no field for, the timeline's
// end and the view.
std::vector<WorkspaceValue> uncarried_values() {
    // These fields sit directly on the shell rather than on graph nodes. Each value differs from
    // the shell's starting value, so the other-session check can tell kept from overwritten.
    return {
        {"Cooling", 0.7f, [](AppShell& s) -> float& { return s.pyro_params.cooling; }},
        {"Dissipation", 0.33f, [](AppShell& s) -> float& { return s.pyro_params.dissipation; }},
        {"Burn Rate", 2.4f, [](AppShell& s) -> float& { return s.pyro_params.burn_rate; }},
        {"Ignition Temperature", 0.45f, [](AppShell& s) -> float& { return s.pyro_params.ignition_temperature; }},
        {"Heat Release", 1.2f, [](AppShell& s) -> float& { return s.pyro_params.heat_release; }},
        {"Smoke Weight", 0.5f, [](AppShell& s) -> float& { return s.pyro_params.smoke_weight; }},
        {"camera distance", 9.5f, [](AppShell& s) -> float& { return s.camera.distance; }},
        {"camera field of view", 38.0f, [](AppShell& s) -> float& { return s.camera.fov; }},
    };
}

// Covers both sides of a reopen: graph values come from the file, while pyro fields the graph
// cannot hold, the camera and the end frame keep whatever the session had.
TEST(ProjectReopen, EveryCarriedValueComesBackAndTheOthersKeepTheRunningValue) {
    ScratchDir dir("project_reopen");
    // The Vortex Fire Tornado graph drives; the user edits it and saves.
    HostShell saver;
    AppShell& shell = saver.shell;
    // Preset 0 is used because its graph has the Pyro Solver, Fire Base Ring and Tornado Vortex
    // nodes the accessors look for.
    shell.apply_sim_graph_preset(0);
    for (const WorkspaceValue& v : carried_values()) v.at(shell) = v.value;
    // Pushes the edited node values into the scene objects. The emitter object's location and
    // density rate checked after the reopen come from here and from the file.
    shell.apply_sim_graph_to_scene();
    // The end frame is not in the project, so reopening in the same session must leave 180.
    shell.scene.end_frame = 180;
    const fs::path path = dir.path / "tornado.ember";
    export_by_dialog(shell, path);

    // Reopened in the same session, nothing changes.
    const sim::PyroParams before = shell.pyro_params;
    const OrbitCamera camera = shell.camera;
    open_by_dialog(shell, path);
    EXPECT_TRUE(shell.drive_from_sim_graph);
    for (const WorkspaceValue& v : carried_values()) EXPECT_FLOAT_EQ(v.at(shell), v.value) << v.name;
    // Buoyancy, vorticity and turbulence come out of the solver node's strength, secondary and
    // param_c, which were set to these three values.
    EXPECT_FLOAT_EQ(shell.pyro_params.buoyancy, 6.3f);
    EXPECT_FLOAT_EQ(shell.pyro_params.vorticity, 2.6f);
    EXPECT_FLOAT_EQ(shell.pyro_params.turbulence, 2.2f);
    EXPECT_FLOAT_EQ(shell.pyro_params.burn_rate, before.burn_rate);  // 1.80, not VivivAzi's 1.83
    EXPECT_FLOAT_EQ(shell.pyro_params.cooling, before.cooling);
    EXPECT_FLOAT_EQ(shell.pyro_params.dissipation, before.dissipation);
    EXPECT_FLOAT_EQ(shell.pyro_params.ignition_temperature, before.ignition_temperature);
    EXPECT_FLOAT_EQ(shell.pyro_params.heat_release, before.heat_release);
    EXPECT_FLOAT_EQ(shell.pyro_params.smoke_weight, before.smoke_weight);
    EXPECT_FLOAT_EQ(shell.camera.distance, camera.distance);
    EXPECT_FLOAT_EQ(shell.camera.fov, camera.fov);
    EXPECT_EQ(shell.scene.end_frame, 180);
    // Finds the emitter object by name, keeping the last match, to check that the opened graph was
    // applied to the scene.
    const SceneObject* emitter = nullptr;
    for (const SceneObject& object : shell.scene.objects) {
        if (object.name == "Fire Base Ring") emitter = &object;
    }
    ASSERT_NE(emitter, nullptr);
    // x and y are the node values 0.4 and -0.3 set before the save.
    EXPECT_EQ(emitter->location, glm::vec3(0.4f, -0.3f, 0.34f));
    EXPECT_FLOAT_EQ(emitter->density_rate, 1.7f);

    // Opened in another session (as `--open` does) whose running values differ.
    HostShell other;
    // The second session differs from the saved one in every field the file does not hold. If the
    // open overwrote any of them, the matching check below would fail.
    for (const WorkspaceValue& v : uncarried_values()) v.at(other.shell) = v.value;
    other.shell.scene.end_frame = 300;
    open_by_dialog(other.shell, path);
    for (const WorkspaceValue& v : carried_values()) EXPECT_FLOAT_EQ(v.at(other.shell), v.value) << v.name;
    for (const WorkspaceValue& v : uncarried_values()) EXPECT_FLOAT_EQ(v.at(other.shell), v.value) << v.name;
    EXPECT_EQ(other.shell.scene.end_frame, 300);
}

TEST(ProjectReopen, AGraphWithoutEmitterGivesBackItsSolverValues) {
    // Without an emitter the reopened graph does not drive and is rebuilt from the
    // scene: the solver's values come from the file's solver node all the same.
    ScratchDir dir("project_reopen_still");
    HostShell saver;
    AppShell& shell = saver.shell;
    // A new scene with every smoke emitter removed, so the graph rebuilt from it has no emitter
    // and will not drive after the open.
    shell.start_new_scene();
    shell.scene.objects.erase(std::remove_if(shell.scene.objects.begin(), shell.scene.objects.end(),
                                             [](const SceneObject& o) { return o.kind == SceneObjectKind::SmokeEmitter; }),
                              shell.scene.objects.end());
    // Set on the shell first, then copied into the solver node by the rebuild, so the file's
    // solver node holds them.
    shell.pyro_params.buoyancy = 6.3f;
    shell.pyro_params.vorticity = 2.6f;
    shell.pyro_params.turbulence = 2.2f;
    // The export below writes this rebuilt graph, so it must come after the pyro values are set.
    shell.rebuild_sim_graph_from_scene();
    const fs::path path = dir.path / "still.ember";
    export_by_dialog(shell, path);

    HostShell other;
    other.shell.pyro_params.burn_rate = 2.4f;
    open_by_dialog(other.shell, path);
    EXPECT_FALSE(other.shell.drive_from_sim_graph);
    // The NEAR tolerance allows for rounding in the scale-and-unscale round trip noted on this
    // line. Vorticity gets the same allowance.
    EXPECT_NEAR(other.shell.pyro_params.buoyancy, 6.3f, 1e-6f);  // "buoyancy" x 18 / 18
    EXPECT_NEAR(other.shell.pyro_params.vorticity, 2.6f, 1e-6f);
    EXPECT_FLOAT_EQ(other.shell.pyro_params.turbulence, 2.2f);
    // Burn rate has no place in the file, so it keeps this session's 2.4.
    EXPECT_FLOAT_EQ(other.shell.pyro_params.burn_rate, 2.4f);
}

TEST(ProjectImport, ObjectsAddedAfterAnImportGetFreshIds) {
    ScratchDir dir("project_ids");
    HostShell host;
    AppShell& shell = host.shell;
    // An older session: the counter stands low, then the import numbers from 1.
    shell.scene.next_object_id = 2;
    io::EmberProject project;
    project.emitters.push_back({.name = "A"});
    project.emitters.push_back({.name = "B"});
    project.forces.push_back({.name = "F", .kind = 1});
    // The last argument is the load time in milliseconds that the status line reports: 0.0 here,
    // 3.4 shown as "in 3 ms" in a later test.
    shell.apply_ember_project(project, dir.path / "ids.ember", 0.0);

    const int32_t added = shell.scene.add_object(SceneObjectKind::PointLight);
    // Stops one short of the end, because the last object is the one just added, which would
    // trivially equal itself.
    for (size_t i = 0; i + 1 < shell.scene.objects.size(); ++i) EXPECT_NE(shell.scene.objects[i].id, added);
}

TEST(ProjectImport, SummaryBecomesDomainObjectsCameraAndStatus) {
    ScratchDir dir("project_import");
    struct Case {
        const char* name;
        glm::ivec3 grid;
        glm::vec3 scale;
    };
    // The expected scales fit one rule: the longest axis gets 4, and each other axis gets 4 times
    // its share of that axis, but not below 2. For 256, 128, 64 that is 4, 2, and 1 raised to 2.
    // For 512, 16, 16 it is 4, and 0.125 raised to 2 on both.
    const Case cases[] = {
        {"default grid", {128, 128, 128}, {4, 4, 4}},
        {"flat grid", {256, 128, 64}, {4, 2, 2}},
        {"thin grid is clamped", {512, 16, 16}, {4, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostShell host;
        io::EmberProject project;
        project.grid_resolution = c.grid;
        project.buoyancy = 7.5f;
        project.gravity = 0.9f;
        host.shell.apply_ember_project(project, dir.path / "grid.ember", 3.4);
        const AppShell& shell = host.shell;
        // A project with no emitter records still yields two objects, the domain and one emitter.
        ASSERT_EQ(shell.scene.objects.size(), 2u);
        const SceneObject& domain = shell.scene.objects[0];
        EXPECT_EQ(domain.name, "Ruver Domain");
        EXPECT_EQ(domain.kind, SceneObjectKind::SparseDomain);
        EXPECT_EQ(domain.scale, c.scale);
        // The domain rests on the ground plane: its center sits half its height above z = 0.
        EXPECT_EQ(domain.location, glm::vec3(0, 0, c.scale.z / 2));
        EXPECT_EQ(shell.scene.objects[1].name, "Ruver Emitter");
        EXPECT_EQ(shell.scene.selected, 1);
        EXPECT_FLOAT_EQ(shell.pyro_params.buoyancy, 7.5f);
        // The project's gravity lands in smoke_weight, 0.9 here.
        EXPECT_FLOAT_EQ(shell.pyro_params.smoke_weight, 0.9f);
        EXPECT_EQ(shell.scene.shading_mode, 3);
        EXPECT_EQ(shell.project_name, "grid.ember");
        EXPECT_FALSE(shell.drive_from_sim_graph);
        // The graph mirrors the scene it was rebuilt from.
        EXPECT_EQ(shell.sim_graph.nodes.size() >= 2, true);
        // No nodes or links, because the project holds only the summary. The 3.4 ms time is shown
        // as 3.
        EXPECT_EQ(shell.status_text, "Loaded .ember v0.7.5 (0 nodes, 0 links) in 3 ms");
    }
    // Through a file: the writer stores the summary as nodes, and the read is timed.
    HostShell host;
    // An empty project written to disk carries its summary as nodes, so the counts are not zero.
    // The regex takes any counts and any time.
    ASSERT_TRUE(host.shell.load_ember_project(write_project(dir.path / "file.ember", io::EmberProject{})));
    EXPECT_TRUE(regex_match(host.shell.status_text,
                                 Regex(R"(Loaded \.ember v0\.7\.5 \(\d+ nodes, \d+ links\) in \d+ ms)")))
        << host.shell.status_text;
}

TEST(ProjectImport, RecordsBecomeObjectsOfTheirKinds) {
    ScratchDir dir("project_records");
    HostShell host;
    io::EmberProject project;
    // The record's half extents 0.05, 1, 2 double to 0.1, 2, 4. The x value is raised to 0.25, as
    // the expected scale shows. The empty name becomes "Ruver Emitter". The velocity is not in the
    // record, so the expected upward 1.8 is what import sets.
    project.emitters.push_back({.name = "", .position = {1, 2, 3}, .half_extents = {0.05f, 1, 2}, .shape = 1,
                                .fuel_rate = 0.7f, .smoke = 1.1f, .temperature = 2.5f});
    // Force kind 10 becomes a kill box, both as object kind and as force type.
    project.forces.push_back({.name = "Kill", .kind = 10});
    // Kind 0 becomes a wind force field. The record's scale 1.5 becomes the radius, lacunarity
    // 0.25 becomes the frequency, and the object scale 0.75 is half of that radius.
    project.forces.push_back({.name = "", .kind = 0, .strength = 5, .scale = 1.5f, .lacunarity = 0.25f});
    // Half extents of 1 give a box collider scaled to 2 on each axis. The nameless sphere record
    // gets the default name and scale 0.25.
    project.colliders.push_back({.name = "Crate", .half_extents = {1, 1, 1}, .is_box = 1});
    project.colliders.push_back({.name = "", .is_box = 0});
    host.shell.apply_ember_project(project, dir.path / "records.ember", 0.0);
    const std::vector<SceneObject>& o = host.shell.scene.objects;
    // Six objects: the domain, then emitters, forces and colliders in record order. The indices
    // below depend on that order.
    ASSERT_EQ(o.size(), 6u);

    EXPECT_EQ(o[1].name, "Ruver Emitter");
    EXPECT_EQ(o[1].kind, SceneObjectKind::SmokeEmitter);
    EXPECT_EQ(o[1].location, glm::vec3(1, 2, 3));
    EXPECT_EQ(o[1].scale, glm::vec3(0.25f, 2, 4));
    EXPECT_EQ(o[1].volume_shape, 1);
    EXPECT_FLOAT_EQ(o[1].fuel_rate, 0.7f);
    EXPECT_FLOAT_EQ(o[1].density_rate, 1.1f);
    EXPECT_FLOAT_EQ(o[1].temperature, 2.5f);
    EXPECT_EQ(o[1].initial_velocity, glm::vec3(0, 0, 1.8f));

    EXPECT_EQ(o[2].kind, SceneObjectKind::KillBox);
    EXPECT_EQ(o[2].force_type, ForceType::KillBox);
    EXPECT_EQ(o[3].name, "Ruver Force");
    EXPECT_EQ(o[3].kind, SceneObjectKind::ForceField);
    EXPECT_EQ(o[3].force_type, ForceType::Wind);
    EXPECT_FLOAT_EQ(o[3].radius, 1.5f);
    EXPECT_FLOAT_EQ(o[3].frequency, 0.25f);
    EXPECT_EQ(o[3].scale, glm::vec3(0.75f));

    EXPECT_EQ(o[4].kind, SceneObjectKind::BoxCollider);
    EXPECT_EQ(o[4].scale, glm::vec3(2));
    EXPECT_EQ(o[5].name, "Ruver Collider");
    EXPECT_EQ(o[5].kind, SceneObjectKind::SphereCollider);
    EXPECT_EQ(o[5].scale, glm::vec3(0.25f));
}

TEST(ProjectImport, CameraDistanceFromThePositionOrKept) {
    ScratchDir dir("project_camera");
    HostShell host;
    AppShell& shell = host.shell;
    io::EmberProject project;
    // The target height of 1.68 is what import sets. The distance is measured from the target to
    // the position: sqrt(6.5² + 0.52²) ≈ 6.52.
    project.camera_position = {0, -6.5f, 2.2f};
    // A 150-degree field of view comes out as 90.
    project.camera_fov = 150.0f;
    shell.apply_ember_project(project, dir.path / "eye.ember", 0.0);
    EXPECT_NEAR(shell.camera.target.z, 1.68f, 1e-5f);
    EXPECT_NEAR(shell.camera.distance, 6.52f, 0.01f);
    EXPECT_FLOAT_EQ(shell.camera.fov, 90.0f);

    // A camera position at the origin gives no distance, so the distance set before the import
    // stays at 9.
    shell.camera.distance = 9.0f;
    project.camera_position = {0, 0, 0};
    shell.apply_ember_project(project, dir.path / "origin.ember", 0.0);
    EXPECT_FLOAT_EQ(shell.camera.distance, 9.0f);
}

TEST(ProjectImport, AMeshPathRelativeToTheProjectFolderIsFound) {
    ScratchDir dir("project_mesh");
    // The project is written into shot/ and its mesh into shot/meshes/. The relative path must
    // resolve against the project's folder, not the working directory.
    fs::create_directories(dir.path / "shot" / "meshes");
    test_support::write_file(dir.path / "shot" / "meshes" / "blade.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    nodes::SimGraph graph;
    graph.build_preset(1);  // the mesh slash: a mesh collider driven by the graph
    bool has_mesh = false;
    for (nodes::SimNode& node : graph.nodes) {
        if (node.type == nodes::SimNodeType::MeshCollider) {
            node.mesh_shape = 3;
            // Stored relative, so the check below shows the loader joining it to the project's
            // folder.
            node.mesh_path = "meshes/blade.obj";
            has_mesh = true;
        }
    }
    ASSERT_TRUE(has_mesh);
    io::EmberProject project;
    // Converts the graph to project records as an export would, so the mesh path goes through the
    // writer and the reader.
    io::sim_graph_to_ember(graph, project);
    HostShell host;
    ASSERT_TRUE(host.shell.load_ember_project(write_project(dir.path / "shot" / "slash.ember", project)));
    bool found = false;
    for (const SceneObject& object : host.shell.scene.objects) {
        if (object.kind != SceneObjectKind::MeshCollider) continue;
        found = true;
        // fs::equivalent compares the files themselves, so the stored path may be spelled
        // differently from the expected one as long as it reaches the same file.
        EXPECT_TRUE(fs::equivalent(object.mesh_path, dir.path / "shot" / "meshes" / "blade.obj")) << object.mesh_path;
    }
    EXPECT_TRUE(found);
}

TEST(ProjectImport, AnUnreadableProjectChangesNothing) {
    ScratchDir dir("project_broken");
    test_support::write_file(dir.path / "broken.ember", "not a project at all");
    // Covers both failure paths: a file whose contents are not a project, and a file that does not
    // exist.
    for (const fs::path& path : {dir.path / "broken.ember", dir.path / "missing.ember"}) {
        HostShell host;
        AppShell& shell = host.shell;
        // Renames an object so that a scene replaced, even by one of the same size, would show up
        // through the lost name.
        shell.scene.objects[1].name = "Mine";
        const std::vector<SceneObject> before = shell.scene.objects;
        const std::string name = shell.project_name;
        const size_t nodes_before = shell.sim_graph.nodes.size();
        EXPECT_FALSE(shell.load_ember_project(path));
        EXPECT_EQ(shell.status_text.rfind("Ruver load failed: ", 0), 0u) << shell.status_text;
        ASSERT_EQ(shell.scene.objects.size(), before.size());
        EXPECT_EQ(shell.scene.objects[1].name, "Mine");
        EXPECT_EQ(shell.project_name, name);
        EXPECT_EQ(shell.sim_graph.nodes.size(), nodes_before);
    }
}

// ---- Project export ------------------------------------------------------------------

TEST(ProjectExport, WithoutGraphTheVisibleSceneGivesTheRecords) {
    ScratchDir dir("project_export_scene");
    HostShell host;
    AppShell& shell = host.shell;
    // Clears the graph, so fill_ember_project has no nodes and must fall back to the scene.
    shell.sim_graph.clear();
    Scene& scene = shell.scene;  // domain, smoke emitter, sphere collider
    scene.add_object(SceneObjectKind::SmokeEmitter);
    // The hidden second emitter is left out, so one emitter is exported. The kill box and force
    // field make two forces, and the point light has no record kind.
    scene.objects.back().visible = 0;
    scene.add_object(SceneObjectKind::KillBox);
    scene.add_object(SceneObjectKind::ForceField, 1);
    scene.add_object(SceneObjectKind::PointLight);
    const fs::path path = dir.path / "scene.ember";
    ASSERT_TRUE(shell.export_ember_project(path));
    // The counts in the message are the exported records: 0 nodes, 1 emitter, 2 forces.
    EXPECT_EQ(shell.status_text, "Saved VivivAzi project (0 nodes, 1 emitters, 2 forces) -> " + path.string());

    io::EmberProject project;
    shell.fill_ember_project(project);
    EXPECT_TRUE(project.nodes.empty());
    ASSERT_EQ(project.emitters.size(), 1u);
    // Half extents are half the object's scale, the reverse of the doubling on import.
    EXPECT_EQ(project.emitters[0].half_extents, scene.objects[1].scale * 0.5f);
    ASSERT_EQ(project.colliders.size(), 1u);
    EXPECT_EQ(project.colliders[0].is_box, 0);
    ASSERT_EQ(project.forces.size(), 2u);
    EXPECT_EQ(project.forces[0].kind, 10);
    EXPECT_EQ(project.forces[1].kind, 1);
}

TEST(ProjectExport, GridDescribesTheLiveDomain) {
    ScratchDir dir("project_export_grid");
    struct Case {
        const char* name;
        glm::uvec3 dims;
        glm::vec3 min, max;
        glm::ivec3 grid;
        float voxel;
    };
    const Case cases[] = {
        {"default domain", {16, 16, 16}, {-2, -2, 0}, {2, 2, 4}, {128, 128, 128}, 4.0f / 128},
        {"large domain", {32, 16, 16}, {-4, -2, 0}, {4, 2, 4}, {256, 128, 128}, 8.0f / 256},
        {"narrow box", {16, 16, 16}, {-0.25f, -2, 0}, {0.25f, 2, 4}, {128, 128, 128}, 1.0f / 128},
        // Fewer than 16 bricks: the domain's own voxels, so a re-import gives its box.
        {"small domain", {8, 8, 8}, {-1, -1, 0}, {1, 1, 2}, {64, 64, 64}, 2.0f / 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostShell host;
        // The atlas dims are in bricks. In each case 16 bricks give 128 voxels and 8 give 64, so 8
        // voxels per brick. With the default box, 4 units over 128 voxels gives the voxel size
        // 4/128.
        host.shell.pyro.atlas.config.dims = c.dims;
        host.shell.pyro.atlas.config.domain_min = c.min;
        host.shell.pyro.atlas.config.domain_max = c.max;
        io::EmberProject project;
        host.shell.fill_ember_project(project);
        EXPECT_EQ(project.grid_resolution, c.grid);
        EXPECT_FLOAT_EQ(project.voxel_size, c.voxel);
        // Read back, the domain object has the live box's proportions.
        if (c.min.x <= -1.0f) {
            HostShell reader;
            // With nodes and links cleared, import places the domain from grid_resolution alone,
            // which is what this check is about.
            project.nodes.clear();  // the summary alone places the domain
            project.links.clear();
            reader.shell.apply_ember_project(project, dir.path / "grid.ember", 0.0);
            const glm::vec3 extent = c.max - c.min;
            const glm::vec3 scale = reader.shell.scene.objects.front().scale;
            // Only proportions are compared. The large box, 8 by 4 by 4, must give y/x = z/x = 0.5
            // on the imported domain.
            EXPECT_FLOAT_EQ(scale.y / scale.x, extent.y / extent.x);
            EXPECT_FLOAT_EQ(scale.z / scale.x, extent.z / extent.x);
        }
    }
}

TEST(ProjectExport, UnwritableFolderIsReported) {
    ScratchDir dir("project_export_fail");
    // A plain file named like a folder makes any path under it unwritable. That tests the failure
    // of the project export and of the preset save.
    test_support::write_file(dir.path / "blocker", "a file, not a folder");
    HostShell host;
    const std::string name = host.shell.project_name;
    EXPECT_FALSE(host.shell.export_ember_project(dir.path / "blocker" / "scene.ember"));
    EXPECT_EQ(host.shell.status_text.rfind("Ruver export failed: ", 0), 0u) << host.shell.status_text;
    EXPECT_FALSE(host.shell.save_scene_preset(dir.path / "blocker" / "look.json"));
    EXPECT_EQ(host.shell.status_text.rfind("Scene save failed: ", 0), 0u) << host.shell.status_text;
    // Neither failed save may rename the project.
    EXPECT_EQ(host.shell.project_name, name);
}

// ---- Scene presets -------------------------------------------------------------------

io::ScenePreset read_preset(const fs::path& path) {
    // Loads a preset as a non-fatal expectation that carries the loader's error. The default
    // preset is returned on failure.
    io::ScenePreset preset;
    std::string error;
    EXPECT_TRUE(io::load_scene_preset(path, preset, &error)) << error;
    return preset;
}

TEST(ScenePresetRoundTrip, SavedSceneComesBackFieldByField) {
    ScratchDir dir("preset_round_trip");
    HostShell host;
    AppShell& shell = host.shell;
    shell.scene.shading_mode = 2;
    shell.camera.distance = 7.25f;
    shell.camera.yaw = 12.0f;
    shell.camera.pitch = 31.0f;
    shell.pyro_params.buoyancy = 5.5f;
    shell.toon_bands = 4.0f;
    const fs::path saved = dir.path / "lagoon.json";
    ASSERT_TRUE(shell.save_scene_preset(saved));
    // After a save the project is named after the file, with its extension.
    EXPECT_EQ(shell.project_name, "lagoon.json");
    EXPECT_EQ(shell.status_text, "Saved scene preset -> " + saved.string());
    const io::ScenePreset written = read_preset(saved);
    // The preset's name is the file stem. The description is fixed text.
    EXPECT_EQ(written.name, "lagoon");
    EXPECT_EQ(written.description, "Exported from Quellhaven Studio");
    EXPECT_EQ(written.sim_graph_preset, "");  // nothing drives the scene

    // Change the scene, load the preset, save again: the same record.
    shell.scene.shading_mode = 0;
    shell.camera.distance = 3.0f;
    shell.camera.yaw = -90.0f;
    shell.pyro_params.buoyancy = 1.0f;
    shell.pyro_params.burn_rate = 0.2f;
    shell.toon_bands = 9.0f;
    shell.ink_outline_px = 7.0f;
    shell.backend = 1;
    ASSERT_TRUE(shell.load_scene_preset(saved));
    // After a load the project takes the preset's name, with no extension.
    EXPECT_EQ(shell.project_name, "lagoon");
    EXPECT_EQ(shell.status_text, "Loaded preset: lagoon");
    const fs::path again = dir.path / "lagoon_again.json";
    ASSERT_TRUE(shell.save_scene_preset(again));
    io::ScenePreset reread = read_preset(again);
    // The second file's stem is "lagoon_again", so its name is set back before comparing
    // everything else.
    reread.name = written.name;
    EXPECT_EQ(reread, written);
}

TEST(ScenePresetLoad, StartingSetupShadingAndOcean) {
    ScratchDir dir("preset_setup");
    struct Case {
        const char* name;
        io::ScenePreset preset;
        int32_t shading;
        int32_t solver_mode;
        bool drive;
        bool ocean;
    };
    // Shading names map to modes: "rendered" gives 3, "wireframe" 0 and "stylized" 2. The solver
    // "liquid" sets solver mode 1.
    io::ScenePreset liquid{.name = "Harbour", .solver = "liquid", .liquid_preset = "basin", .shading = "rendered",
                           .enable_ocean = true};
    io::ScenePreset driven = liquid;
    // The same liquid preset with a graph preset added: the graph then drives, and the ocean stays
    // off even though enable_ocean is set.
    driven.sim_graph_preset = "liquid_vortex";
    io::ScenePreset fire{.name = "Fire", .sim_graph_preset = "fuel_shockwave", .shading = "wireframe"};
    io::ScenePreset gas{.name = "Gas", .shading = "stylized"};
    const Case cases[] = {
        {"liquid with ocean", liquid, 3, 1, false, true},
        {"the graph drives: no ocean", driven, 3, 1, true, false},
        {"graph preset", fire, 0, 0, true, false},
        {"gas", gas, 2, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostShell host;
        AppShell& shell = host.shell;
        const fs::path path = dir.path / "case.json";
        // Each case is written with the library's own save and loaded through the shell, so the
        // shell's reading of each field is what is tested.
        ASSERT_TRUE(io::save_scene_preset(path, c.preset));
        ASSERT_TRUE(shell.load_scene_preset(path));
        EXPECT_EQ(shell.scene.shading_mode, c.shading);
        EXPECT_EQ(shell.solver_mode, c.solver_mode);
        EXPECT_EQ(shell.drive_from_sim_graph, c.drive);
        EXPECT_EQ(shell.ocean_enabled, c.ocean);
        // A graph preset names the project after itself, as it does from the editor.
        if (!c.drive) {
            // When nothing drives, the project name comes from the preset's own name field.
            EXPECT_EQ(shell.project_name, c.preset.name);
        }
    }
}

TEST(ScenePresetLoad, ABrokenOrMissingPresetChangesNothingButTheStatusLine) {
    ScratchDir dir("preset_broken");
    test_support::write_file(dir.path / "broken.json", "{\"name\": \"x\", \"solver\": ");
    const std::pair<fs::path, std::string> cases[] = {
        {dir.path / "broken.json", "Preset load failed: Invalid JSON in preset (Unexpected end of JSON): "},
        {dir.path / "missing.json", "Preset load failed: Unable to open preset file: "},
    };
    for (const auto& [path, reason] : cases) {
        HostShell host;
        AppShell& shell = host.shell;
        // A known earlier status, so the check shows the failure replaced it rather than added to
        // it.
        shell.status_text = "before";
        const float distance = shell.camera.distance;
        const int32_t shading = shell.scene.shading_mode;
        EXPECT_FALSE(shell.load_scene_preset(path));
        // What failed and on which file, in place of the earlier message.
        EXPECT_EQ(shell.status_text, reason + path.string());
        EXPECT_EQ(shell.camera.distance, distance);
        EXPECT_EQ(shell.scene.shading_mode, shading);
        // The starting project name of a fresh shell, unchanged by either failed load.
        EXPECT_EQ(shell.project_name, "Default Pyro Scene");
    }
}

TEST(LiquidPresetFromName, ExactNamesOnly) {
    // Only exact lowercase names map to a preset. "Basin" with a capital letter, the empty string
    // and "dam_break" all give DamBreak.
    const std::pair<const char*, sim::LiquidPreset> cases[] = {
        {"splash_drop", sim::LiquidPreset::SplashDrop}, {"basin", sim::LiquidPreset::Basin},
        {"ocean_wake", sim::LiquidPreset::OceanWake},   {"Basin", sim::LiquidPreset::DamBreak},
        {"", sim::LiquidPreset::DamBreak},              {"dam_break", sim::LiquidPreset::DamBreak},
    };
    for (const auto& [name, preset] : cases) EXPECT_EQ(liquid_preset_from_name(name), preset) << name;
}

TEST(SimGraphPreset, DrivesTheSceneAndTheLiquidBasinSwitchesSolver) {
    HostShell host;
    AppShell& shell = host.shell;
    shell.apply_sim_graph_preset(2);
    EXPECT_TRUE(shell.drive_from_sim_graph);
    EXPECT_EQ(shell.solver_mode, 0);
    // The graph preset gives the project its name and selects the graph's first node.
    EXPECT_EQ(shell.project_name, nodes::sim_graph_preset_name(2));
    EXPECT_EQ(shell.selected_sim_node, shell.sim_graph.nodes.front().id);
    // Switching to preset 3, the liquid basin, moves the solver to liquid, picks the Splash Drop
    // preset and closes the walls.
    shell.apply_sim_graph_preset(3);
    EXPECT_EQ(shell.solver_mode, 1);
    EXPECT_EQ(shell.liquid_preset, sim::LiquidPreset::SplashDrop);
    EXPECT_TRUE(shell.liquid_params.closed_walls);
    for (const SceneObject& object : shell.scene.objects) {
        if (object.kind == SceneObjectKind::SmokeEmitter || object.kind == SceneObjectKind::LiquidEmitter) {
            // While the graph drives, scene emitters of both kinds are hidden.
            EXPECT_EQ(object.visible, 0) << object.name;
        }
        // Placed as the "Splash Drop" starter places them.
        if (object.kind == SceneObjectKind::LiquidEmitter) {
            EXPECT_EQ(object.location, kStarterEmitterLocation);
            EXPECT_EQ(object.scale, kStarterEmitterScale);
        }
        if (object.kind == SceneObjectKind::SphereCollider) EXPECT_EQ(object.location, glm::vec3(0.15f, 0.0f, 1.25f));
    }
}

TEST(ApplySettings, DefaultsOnlyWhenAskedAndSwapchainOnlyOnAChange) {
    HostShell host;
    AppShell& shell = host.shell;
    // An out-of-range default shading of 7 is used to show that the applied mode comes out as 3.
    shell.settings.default_shading_mode = 7;
    shell.settings.default_view_transform = 2;
    shell.settings.default_backend = 1;
    shell.settings.show_grid = false;
    // vsync equals the running value, so the first apply must leave the swapchain clean.
    shell.settings.vsync = shell.vsync;
    shell.scene.shading_mode = 1;
    // With false, only settings such as the grid are applied. Shading mode and backend keep their
    // running values.
    shell.apply_settings(false);
    EXPECT_FALSE(shell.swapchain_dirty);
    EXPECT_FALSE(shell.show_grid);
    EXPECT_EQ(shell.scene.shading_mode, 1);
    EXPECT_EQ(shell.backend, 0);
    shell.settings.vsync = !shell.vsync;
    // Now vsync differs and defaults are requested: the swapchain is marked dirty, and the
    // shading, view transform and backend defaults are applied.
    shell.apply_settings(true);
    EXPECT_TRUE(shell.swapchain_dirty);
    EXPECT_EQ(shell.scene.shading_mode, 3);
    EXPECT_EQ(shell.color.view_transform, 2);
    EXPECT_EQ(shell.backend, 1);
    // An automated run writes no settings file.
    EXPECT_FALSE(fs::exists(host.settings_folder.settings_file()));  // automated: nothing saved
}

// ---- Save dialogs --------------------------------------------------------------------

void park_answer(AppShell& shell, FileDialogKind kind, const fs::path& path) {
    // A shorter name for the shared helper that parks a dialog answer for the next poll.
    testing_support::park_dialog_answer(shell, kind, path);
}

TEST(SaveDialogs, PresetAndProjectAnswersAreWrittenByTheNextPoll) {
    ScratchDir dir("save_dialogs");
    HostShell host;
    AppShell& shell = host.shell;
    park_answer(shell, FileDialogKind::save_preset, dir.path / "first");
    // A second answer of the same kind replaces the first before the poll, so only look.json is
    // written.
    park_answer(shell, FileDialogKind::save_preset, dir.path / "look");  // the later answer wins
    shell.process_pending_dialog();
    // With no extension given, ".json" is added.
    EXPECT_FALSE(fs::exists(dir.path / "first.json"));
    ASSERT_TRUE(fs::exists(dir.path / "look.json"));
    EXPECT_EQ(shell.project_name, "look.json");
    // Reads the file with an outside JSON parser. This shows the preset is valid JSON and that its
    // name is the file stem.
    const std::string check = "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                              "print(d['name'])\" '" + (dir.path / "look.json").string() + "'";
    const test_support::ProgramRun run = test_support::run_program(check);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "look\n");

    // An answer that has an extension keeps it as given.
    park_answer(shell, FileDialogKind::save_preset, dir.path / "look.txt");
    shell.process_pending_dialog();
    EXPECT_TRUE(fs::exists(dir.path / "look.txt"));

    // Project answers with no extension get ".ember".
    park_answer(shell, FileDialogKind::export_ember, dir.path / "shot");
    shell.process_pending_dialog();
    EXPECT_TRUE(fs::exists(dir.path / "shot.ember"));
    EXPECT_EQ(shell.status_text.rfind("Saved VivivAzi project (", 0), 0u) << shell.status_text;

    // A save into a folder that cannot exist reports and keeps the old file.
    test_support::write_file(dir.path / "blocker", "old");
    park_answer(shell, FileDialogKind::save_preset, dir.path / "blocker" / "look");
    shell.process_pending_dialog();
    EXPECT_EQ(shell.status_text.rfind("Scene save failed: ", 0), 0u) << shell.status_text;
    EXPECT_EQ(test_support::read_file(dir.path / "blocker"), "old");

    // Without a device the volume export fails with its prefix.
    park_answer(shell, FileDialogKind::export_vdb, dir.path / "cloud");
    shell.process_pending_dialog();
    EXPECT_EQ(shell.status_text.rfind("VDB export failed: ", 0), 0u) << shell.status_text;
    EXPECT_FALSE(fs::exists(dir.path / "cloud.vdb"));
}

// ---- With a device and a window ------------------------------------------------------

TEST(DisplayProjectDialogs, VolumeAnswerWritesTheLiveGasGrids) {
    // Skips the test when no display is available.
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("save_dialog_vdb");
    // The saved grids are what is checked: 4 bricks per axis, the same box in coarser
    // voxels (at full size each of the 12 ticks took over a second of the gas solver
    // on the software driver, on 8 bricks per axis a quarter of one).
    testing_support::ScopedDomainBricks small_domain(4);
    testing_support::StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    shell.viewport_request_width = 128;
    shell.viewport_request_height = 96;
    ASSERT_TRUE(shell.create_viewport_targets(128, 96));
    // Twelve ticks, with the frame counter set and the first argument alternating between 0 and 1.
    // Any failed submit stops the test at once.
    for (uint32_t frame = 0; frame < 12; ++frame) {
        shell.frame_counter = frame;
        shell.tick(frame & 1u, nullptr);
        ASSERT_FALSE(shell.frame_submit_failed);
    }
    park_answer(shell, FileDialogKind::export_vdb, dir.path / "cloud");
    shell.process_pending_dialog();
    const fs::path cloud = dir.path / "cloud.vdb";
    // Three grids are expected. The script below checks which ones.
    EXPECT_EQ(shell.status_text, "Saved VDB (3 grids) -> " + cloud.string());
    ASSERT_TRUE(fs::exists(cloud));
    // Prints each grid's name and whether it has active voxels. Only density must be non-empty;
    // temperature and fuel need only be present.
    const std::string check =
        "/usr/bin/python3 -c \"import pyopenvdb as openvdb,sys\n"
        "grids=openvdb.readAllGridMetadata(sys.argv[1])\n"
        "for g in grids:\n"
        "  grid=openvdb.read(sys.argv[1], g.name)\n"
        "  print(g.name, grid.activeVoxelCount() > 0)\" '" + cloud.string() + "'";
    const test_support::ProgramRun run = test_support::run_program(check);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("density True"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("temperature"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("fuel"), std::string::npos) << run.out;
    // Waits for the device to go idle, so no submitted work is still running when the started
    // shell is torn down.
    shell.vk.wait_idle();
}

#ifdef QH_PROGRAM_PATH
// The program in an automated run from `folder`, with its settings there.
test_support::ProgramRun run_smoke_workspace(const fs::path& folder, const std::string& arguments) {
    // Runs from the folder with APPDATA pointed at a subfolder, so the program's settings are read
    // and written inside the scratch folder.
    fs::create_directories(folder / "appdata");
    return test_support::run_program("cd '" + folder.string() + "' && env APPDATA='" + (folder / "appdata").string() +
                                     "' '" QH_PROGRAM_PATH "' --smoke-gui " + arguments);
}

TEST(DisplayProjectStart, OpenAndPresetOptionsLoadOrFailWithExitOne) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("project_start");
    nodes::SimGraph graph;
    graph.build_preset(0);
    io::EmberProject project;
    io::sim_graph_to_ember(graph, project);
    write_project(dir.path / "fire.ember", project);
    // The expected counts are taken from the project as written, so they follow any change to
    // preset 0.
    const std::string counts = "(" + std::to_string(project.nodes.size()) + " nodes, " +
                               std::to_string(project.links.size()) + " links)";

    // The runs that load end after their first frames (as a session manager would
    // end them); the frames after those show nothing new.
    const test_support::ProgramRun opened =
        testing_support::run_workspace_ended_after_start(dir.path, "--smoke-gui --open fire.ember");
    // These runs are ended from outside after start-up, so the expected exit is the SIGTERM code.
    // At least one completed frame shows that start-up finished.
    EXPECT_EQ(opened.exit_code, testing_support::kEndedBySigterm) << opened.err;
    EXPECT_GE(testing_support::smoke_frames_completed(opened.out), 1) << opened.out << opened.err;
    EXPECT_NE((opened.out + opened.err).find("Loaded .ember v0.7.5 " + counts + " in "), std::string::npos)
        << opened.out << opened.err;

    // A preset by its listed name (the scenes folder of the working directory).
    fs::create_directories(dir.path / "scenes");
    // "--preset harbour" is found as scenes/harbour.json under the working directory.
    ASSERT_TRUE(io::save_scene_preset(dir.path / "scenes" / "harbour.json", {.name = "Harbour", .shading = "solid"}));
    const test_support::ProgramRun preset =
        testing_support::run_workspace_ended_after_start(dir.path, "--smoke-gui --preset harbour");
    EXPECT_EQ(preset.exit_code, testing_support::kEndedBySigterm) << preset.err;
    EXPECT_GE(testing_support::smoke_frames_completed(preset.out), 1) << preset.out << preset.err;
    EXPECT_NE((preset.out + preset.err).find("Applied starter scene preset 'Harbour'"), std::string::npos)
        << preset.out << preset.err;

    // A preset that is not there ends start-up with exit 1. (A broken project fails
    // in the same open as a broken volume, whose program run is
    // DisplayOpenOption.ImagesAndMeshesOpenAndBadFilesEndWithExitOne; its reason is
    // ProjectImport.AnUnreadableProjectChangesNothing's and the start-up's line
    // DisplayAppStartup.InitialFileThatFailsToOpenEndsStartUp's. A broken preset
    // fails in the same call as a missing one: see the host tests above. Each run
    // here costs a start-up.)
    const test_support::ProgramRun failed = run_smoke_workspace(dir.path, "--preset nowhere");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_NE((failed.out + failed.err).find("Failed loading initial preset: nowhere"), std::string::npos)
        << failed.out << failed.err;
}
#endif

}  // namespace
}  // namespace qh::ui
