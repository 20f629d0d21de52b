// The "Domain & Scene", "Object" and "Modifiers" tabs in headless frames: every
// control found by its label and worked as a person would, the member it writes
// read from the shell and, for object edits, from the object's graph node; the
// domain box that never turns inside out; the modifier cards' one request per
// frame in its priority.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "app/scene_builders.h"
#include "editor/properties_tab_rules.h"
#include "editor/tests/properties_tab_frames.h"
#include "editor/tests/editor_headless.h"

namespace qh::ui {
namespace {

using testing_support::expect_typed_rows;
using testing_support::TabFrames;
using testing_support::TypedRow;

const SceneObject& selected(const AppShell& s) { return *s.scene.selected_object(); }

// The graph node mirroring the selected object.
const nodes::SimNode* selected_node(AppShell& s) {
    return s.sim_graph.find_node(s.scene.selected_object()->graph_node_id);
}

// ---- Domain & Scene -----------------------------------------------------------------------

TEST(DomainSceneTab, DomainRowsEditTheBoxAndPushItIntoTheGraph) {
    // TabFrames draws only the tab named by the member pointer, and tab.shell is the AppShell it
    // draws. In the default scene the first object is the domain, as the erase-then-hidden-row
    // check in WithoutADomainOffersToCreateOne shows.
    TabFrames tab(&AppShell::draw_domain_scene_tab);
    AppShell& shell = tab.shell;
    // Held by reference through the whole test. No step here adds or removes scene objects, so it
    // keeps naming the live domain that the rows edit.
    const SceneObject& domain = *shell.scene.find_domain();
    // Each factory returns a reader for one axis. expect_typed_rows types the text into the
    // labelled row, then compares the reader's result with the expected value. The trailing number
    // picks the component of a three-field row.
    auto loc = [](int axis) { return [axis](const AppShell& s) { return s.scene.find_domain()->location[axis]; }; };
    auto size = [](int axis) { return [axis](const AppShell& s) { return s.scene.find_domain()->scale[axis]; }; };
    expect_typed_rows(tab, {
        {"Domain Center", "1.5", 1.5f, loc(0), 0},
        {"Domain Size", "6", 6.0f, size(1), 1},
        {"Domain Size", "0.2", 1.0f, size(2), 2},  // never below 1
    });
    // Looked up after the rows were typed, so it shows the push into the graph. The node's extents
    // carry the full size (6), not half of it, and its position carries the centre.
    const nodes::SimNode* node = shell.sim_graph.find_node(domain.graph_node_id);
    ASSERT_NE(node, nullptr);
    EXPECT_FLOAT_EQ(node->position.x, 1.5f);
    EXPECT_FLOAT_EQ(node->extents.y, 6.0f);

    // Box now x -0.5..3.5, y -3..3: a min moves the centre and the size.
    tab.type_value("Bounds Min", "-5", 1);
    // With y at -3..3, setting the min to -5 gives a new centre of (-5 + 3) / 2 = -1.
    EXPECT_FLOAT_EQ(domain.location.y, -1.0f);
    // The new size is 3 - (-5) = 8; the max at 3 stays where it was.
    EXPECT_FLOAT_EQ(domain.scale.y, 8.0f);
    // A max typed below the min is held one unit above it.
    tab.type_value("Bounds Max", "-4", 0);
    // The max of -4 falls below the min of -0.5, so it is raised to -0.5 + 1 = 0.5. That leaves a
    // size of 1 and a centre of 0.
    EXPECT_FLOAT_EQ(domain.scale.x, 1.0f);
    EXPECT_FLOAT_EQ(domain.location.x, 0.0f);  // min -0.5, max 0.5
    // Fetched again rather than reusing `node`, and the clamped size reaches the graph too.
    EXPECT_FLOAT_EQ(shell.sim_graph.find_node(domain.graph_node_id)->extents.x, 1.0f);

    // Typed text that is no number leaves the box as it was.
    for (const char* typed : {"nan", "inf", "1e39", "-1e39"}) {
        for (const char* row : {"Domain Center", "Domain Size", "Bounds Min", "Bounds Max"}) {
            tab.type_value(row, typed, 2);
            // Checked after each single entry, so the failure names the row and text that first
            // broke the box.
            EXPECT_TRUE(std::isfinite(domain.location.z) && std::isfinite(domain.scale.z)) << row << " " << typed;
        }
    }
}

// set_domain_bounds and domain_bounds_of are called directly here, without drawing a frame. The
// starting box spans x and y from -2 to 2 and z from 0 to 4.
TEST(DomainSceneTab, BoundsEditsThatWouldInvertTheBoxKeepItOneUnitThick) {
    SceneObject domain;
    domain.location = glm::vec3(0.0f, 0.0f, 2.0f);
    domain.scale = glm::vec3(4.0f);
    const struct {
        const char* name;
        glm::vec3 min, max;
        glm::vec3 location, scale;
    } cases[] = {
        {"max below min", {-2, -2, 0}, {-3, 2, 4}, {-1.5f, 0, 2}, {1, 4, 4}},
        {"max equal to min", {-2, -2, 0}, {2, 2, 0}, {0, 0, 0.5f}, {4, 4, 1}},
        {"min past max", {-2, 5, 0}, {2, 2, 4}, {0, 5.5f, 2}, {4, 1, 4}},
        {"a thin but valid box", {-2, -2, 0}, {2, 2, 1.25f}, {0, 0, 0.625f}, {4, 4, 1.25f}},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so every case starts from the same 4-unit box.
        SceneObject d = domain;
        set_domain_bounds(d, c.min, c.max);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_FLOAT_EQ(d.location[axis], c.location[axis]) << c.name << " axis " << axis;
            EXPECT_FLOAT_EQ(d.scale[axis], c.scale[axis]) << c.name << " axis " << axis;
        }
    }
    // A stored size below 1 still shows a box one unit wide.
    domain.scale = glm::vec3(0.25f, 4.0f, 4.0f);
    // The stored x size is 0.25, yet the bounds are read as one unit about the centre 0, so they
    // span -0.5..0.5.
    EXPECT_FLOAT_EQ(domain_bounds_of(domain).min.x, -0.5f);
    EXPECT_FLOAT_EQ(domain_bounds_of(domain).max.x, 0.5f);
}

TEST(DomainSceneTab, ResolutionWallsTelemetryAndTimeline) {
    TabFrames tab(&AppShell::draw_domain_scene_tab);
    AppShell& shell = tab.shell;
    // Picking this entry stores index 1 in grid_preset.
    tab.choose("Grid Resolution", "256^3 (4096 bricks)");
    EXPECT_EQ(shell.grid_preset, 1);
    // The walls start closed, so a single toggle clears the flag.
    tab.toggle("Closed Tank Walls");
    EXPECT_FALSE(shell.liquid_params.closed_walls);

    // Stats are set directly on the shell. The next frame shows them as text without running a
    // solver.
    shell.pyro_stats = sim::PyroStats{512, 1536, 2048, 4096, 0};
    tab.frame();
    // The shown percent, 12.5%, is 512 of 4096, not of the 2048 printed beside it.
    EXPECT_EQ(tab.value_text("Active Bricks"), "512 / 2048 (12.5%)");
    EXPECT_EQ(tab.value_text("Composited Domains"), "1 / 4 active");
    // rfind with position 0 is a starts-with test. Only the "128 x 128 x 128 (" prefix is pinned,
    // not the rest of the text.
    EXPECT_EQ(tab.value_text("Virtual Grid").rfind("128 x 128 x 128 (", 0), 0u) << tab.value_text("Virtual Grid");
    // The liquid rows are hidden while solver_mode is still 0.
    EXPECT_FALSE(tab.shows("Liquid Particles"));
    shell.solver_mode = 1;
    shell.liquid_stats.particles = 1200;
    shell.liquid_stats.mesh_triangles = 30;
    shell.liquid_stats.mesh_vertices = 17;
    tab.frame();
    EXPECT_EQ(tab.value_text("Liquid Particles"), "1200 / 1048576");
    EXPECT_EQ(tab.value_text("Whitewater"), "0 / 262144");
    EXPECT_EQ(tab.value_text("Surface Nets"), "30 tris (17 verts)");
    // pyro_stats still hold 512 here, yet the row shows 0 / 0, so in liquid mode the row does not
    // read pyro_stats. An empty count prints 0.0% rather than dividing by zero.
    EXPECT_EQ(tab.value_text("Active Bricks"), "0 / 0 (0.0%)") << "no cells count as one";

    // Worked cases. An fps of 500 is capped at 240, and an end frame of 5000 is capped at 2400.
    // With start at 100, an end of 20 is held at 101. Then a start of 900 is held at 101 - 1 =
    // 100. The rows run in order, so each one sees the frames left by the one before.
    expect_typed_rows(tab, {
        {"Target FPS", "30", 30.0f, [](const AppShell& s) { return s.scene.fps; }},
        {"Target FPS", "500", 240.0f, [](const AppShell& s) { return s.scene.fps; }},
        {"End Frame", "5000", 2400.0f, [](const AppShell& s) { return float(s.scene.end_frame); }},
        {"Start Frame", "100", 100.0f, [](const AppShell& s) { return float(s.scene.start_frame); }},
        {"End Frame", "20", 101.0f, [](const AppShell& s) { return float(s.scene.end_frame); }},
        {"Start Frame", "900", 100.0f, [](const AppShell& s) { return float(s.scene.start_frame); }},
    });
    shell.scene.current_frame = 150;
    // Reset both raises reset_requested and rewinds the timeline to the start frame, which the
    // rows above left at 100.
    tab.click_text("Reset Simulation");
    EXPECT_TRUE(shell.reset_requested);
    EXPECT_EQ(shell.scene.current_frame, 100);
}

// The cases are not one symmetric rule. A start of 300 past an end of 240 is pulled down to 239. A
// start of 1 equal to an end of 1 keeps its value and pushes the end to 2. At the 2400 cap, a
// start of 2400 drops to 2399 instead. A negative start goes to 0.
TEST(DomainSceneTab, TimelineRangeRules) {
    const struct {
        int start, end;
        bool edited_start;
        int expected_start, expected_end;
    } cases[] = {
        {-5, 240, true, 0, 240},   {300, 240, true, 239, 240}, {1, 1, true, 1, 2},
        {10, 10, false, 10, 11},   {10, 9000, false, 10, 2400}, {2400, 2400, true, 2399, 2400},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.start_frame = c.start;
        scene.end_frame = c.end;
        // edited_start chooses which clamp runs, as the tab would after an edit of that row.
        if (c.edited_start) {
            clamp_start_frame(scene);
        } else {
            clamp_end_frame(scene);
        }
        EXPECT_EQ(scene.start_frame, c.expected_start) << c.start << ".." << c.end;
        EXPECT_EQ(scene.end_frame, c.expected_end) << c.start << ".." << c.end;
    }
}

TEST(DomainSceneTab, WithoutADomainOffersToCreateOne) {
    TabFrames tab(&AppShell::draw_domain_scene_tab);
    AppShell& shell = tab.shell;
    // Removes the domain, which sits first in the default scene.
    shell.scene.objects.erase(shell.scene.objects.begin());
    // A frame is drawn before the check, so the domain rows are judged on a frame drawn without a
    // domain.
    tab.frame();
    EXPECT_FALSE(tab.shows("Domain Center"));
    // Creating the domain also adds its graph node, so the node check does not depend on a later
    // rebuild.
    tab.click_text("Create Sparse Domain");
    ASSERT_NE(shell.scene.find_domain(), nullptr);
    EXPECT_NE(shell.sim_graph.find_node(shell.scene.find_domain()->graph_node_id), nullptr);
    // Another frame is drawn so the newly created domain's rows can show.
    tab.frame();
    EXPECT_TRUE(tab.shows("Domain Center"));
}

// ---- Object ---------------------------------------------------------------------------------

TEST(ObjectTab, NothingSelectedShowsOnlyTheNotice) {
    TabFrames tab(&AppShell::draw_object_tab);
    tab.shell.scene.selected = -1;
    tab.frame();
    // The notice must be the only text run drawn. joined() prints the whole screen if anything
    // else appears.
    ASSERT_EQ(tab.screen.runs.size(), 1u) << tab.screen.joined();
    EXPECT_EQ(tab.screen.runs[0].text, "No active object selected.");
}

TEST(ObjectTab, ActiveObjectAndTransformRowsEditTheObjectAndItsNode) {
    TabFrames tab(&AppShell::draw_object_tab);
    AppShell& shell = tab.shell;
    shell.scene.selected = 1;  // the smoke emitter
    // The graph is rebuilt from the scene, so the node lookups below find a node for the emitter.
    shell.rebuild_sim_graph_from_scene();
    tab.frame();
    EXPECT_EQ(tab.value_text("Type"), "Smoke Emitter");
    tab.type_text("Name", "Torch");
    EXPECT_EQ(selected(shell).name, "Torch");
    tab.toggle("Visible in Viewport");
    // visible is stored as an integer flag, and toggling the shown box clears it to 0.
    EXPECT_EQ(selected(shell).visible, 0);

    auto loc = [](int a) { return [a](const AppShell& s) { return selected(s).location[a]; }; };
    auto rot = [](int a) { return [a](const AppShell& s) { return selected(s).rotation[a]; }; };
    auto scl = [](int a) { return [a](const AppShell& s) { return selected(s).scale[a]; }; };
    expect_typed_rows(tab, {
        {"Location", "2.5", 2.5f, loc(1), 1},
        {"Rotation", "45", 45.0f, rot(2), 2},
        {"Scale", "3", 3.0f, scl(0), 0},
        {"Scale", "0.01", 0.05f, scl(1), 1},  // never below 0.05
    });
    // The object edits were pushed to the node. The typed y location of 2.5 shows up as the node's
    // position.y.
    ASSERT_NE(selected_node(shell), nullptr);
    EXPECT_FLOAT_EQ(selected_node(shell)->position.y, 2.5f);

    tab.click_text("Reset Pos (Alt+G)");
    // Reset Pos returns the object to (0, 0, 1), not to the origin. Its node's y follows to 0.
    EXPECT_EQ(selected(shell).location, glm::vec3(0, 0, 1));
    EXPECT_FLOAT_EQ(selected_node(shell)->position.y, 0.0f);
    tab.click_text("Reset Rot (Alt+R)");
    EXPECT_EQ(selected(shell).rotation, glm::vec3(0));
    tab.click_text("Reset Scale (Alt+S)");
    EXPECT_EQ(selected(shell).scale, glm::vec3(1));
}

TEST(ObjectTab, EmitterRows) {
    TabFrames tab(&AppShell::draw_object_tab);
    AppShell& shell = tab.shell;
    shell.scene.selected = 1;
    tab.choose("Volume Shape", "Cone");
    // Cone is entry 3 of the shape list, stored as a plain index.
    EXPECT_EQ(selected(shell).volume_shape, 3);
    expect_typed_rows(tab, {
        {"Initial Velocity", "5", 5.0f, [](const AppShell& s) { return selected(s).initial_velocity.z; }, 2},
        {"Density Rate", "2", 2.0f, [](const AppShell& s) { return selected(s).density_rate; }},
        {"Temperature", "1.5", 1.5f, [](const AppShell& s) { return selected(s).temperature; }},
        {"Fuel Rate", "2.5", 2.5f, [](const AppShell& s) { return selected(s).fuel_rate; }},
        {"Noise Mask", "0.5", 0.5f, [](const AppShell& s) { return selected(s).noise_mask; }},
        {"Smoke Color Tint", "0", 0.0f, [](const AppShell& s) { return selected(s).smoke_tint.r; }, 0},
        {"Color Tint Mix", "0.25", 0.25f, [](const AppShell& s) { return selected(s).tint_mix; }},
    });
    ASSERT_NE(selected_node(shell), nullptr);
    // The node's mode mirrors the object's volume_shape of 3.
    EXPECT_EQ(selected_node(shell)->mode, 3);
    // A mesh emitter has no volume shape of its own.
    shell.scene.add_object(SceneObjectKind::MeshEmitter);
    tab.frame();
    EXPECT_FALSE(tab.shows("Volume Shape"));
    EXPECT_TRUE(tab.shows("Density Rate"));
}

TEST(ObjectTab, ForceFieldRowsAndTheKillBoxThatAlwaysClears) {
    TabFrames tab(&AppShell::draw_object_tab);
    AppShell& shell = tab.shell;
    shell.scene.add_object(SceneObjectKind::ForceField, 0);
    // Works on the force field just added, because add_object selected it.
    tab.choose("Force Type", "Vortex");
    EXPECT_EQ(selected(shell).force_type, ForceType::Vortex);
    expect_typed_rows(tab, {
        {"Strength", "-12", -12.0f, [](const AppShell& s) { return selected(s).strength; }},
        {"Radius (m)", "3", 3.0f, [](const AppShell& s) { return selected(s).radius; }},
        {"Falloff", "2", 2.0f, [](const AppShell& s) { return selected(s).falloff; }},
        {"Frequency", "4", 4.0f, [](const AppShell& s) { return selected(s).frequency; }},
        {"Swirl Lift", "1", 1.0f, [](const AppShell& s) { return selected(s).swirl_lift; }},
        {"Direction / Axis", "1", 1.0f, [](const AppShell& s) { return selected(s).direction.z; }, 2},
    });

    shell.scene.add_object(SceneObjectKind::KillBox);
    // The kind says KillBox but the stored force type says Wind.
    shell.scene.objects.back().force_type = ForceType::Wind;  // as a file might store it
    // Drawing the tab alone rewrites force_type to KillBox; no edit is needed.
    tab.frame();
    EXPECT_EQ(selected(shell).force_type, ForceType::KillBox);
    // A fixed text row replaces the Force Type combo, so a kill box cannot be given another force.
    EXPECT_EQ(tab.value_text("Force Mode"), "Kill Box (Zeros scalars & velocity)");
    EXPECT_FALSE(tab.shows("Force Type"));
}

TEST(ObjectTab, LightRowsFollowTheLightKind) {
    TabFrames tab(&AppShell::draw_object_tab);
    AppShell& shell = tab.shell;
    shell.scene.add_object(SceneObjectKind::SpotLight);
    // A spot light shows every light row: colour, intensity, range, both cones and shadow weight.
    expect_typed_rows(tab, {
        {"Light Color", "0", 0.0f, [](const AppShell& s) { return selected(s).light_color.g; }, 1},
        {"Intensity", "10", 10.0f, [](const AppShell& s) { return selected(s).intensity; }},
        {"Range (m)", "12", 12.0f, [](const AppShell& s) { return selected(s).range; }},
        {"Inner Cone", "30", 30.0f, [](const AppShell& s) { return selected(s).inner_cone; }},
        {"Outer Cone", "60", 60.0f, [](const AppShell& s) { return selected(s).outer_cone; }},
        {"Shadow Weight", "0.5", 0.5f, [](const AppShell& s) { return selected(s).shadow_weight; }},
    });
    shell.scene.add_object(SceneObjectKind::DirectionalLight);
    // Each add_object selects the new light, so this frame draws the directional light's rows. It
    // keeps intensity but shows no range or cone.
    tab.frame();
    EXPECT_TRUE(tab.shows("Intensity"));
    EXPECT_FALSE(tab.shows("Range (m)"));
    EXPECT_FALSE(tab.shows("Inner Cone"));
    shell.scene.add_object(SceneObjectKind::PointLight);
    tab.frame();
    // A point light gets range back but still has no cones.
    EXPECT_TRUE(tab.shows("Range (m)"));
    EXPECT_FALSE(tab.shows("Outer Cone"));
}

TEST(ObjectTab, MeshShapeChangesRevoxeliseAndTakeTheImportedPath) {
    TabFrames tab(&AppShell::draw_object_tab);
    AppShell& shell = tab.shell;
    shell.scene.add_object(SceneObjectKind::MeshCollider);
    // shapes.path is the shell's last imported mesh. Choosing Imported File copies it into the
    // object.
    shell.shapes.path = "imports/blade.obj";
    shell.mesh_sdf_uploaded = true;
    tab.frame();
    // The animation fps row stays hidden until an animated shape is chosen.
    EXPECT_FALSE(tab.shows("Mesh Anim FPS"));
    tab.choose("Mesh Shape", "Imported File");
    EXPECT_EQ(selected(shell).mesh_shape, 3);
    EXPECT_EQ(selected(shell).mesh_path, "imports/blade.obj");
    // Changing the shape clears mesh_sdf_uploaded, so the collider's distance field is voxelised
    // again.
    EXPECT_FALSE(shell.mesh_sdf_uploaded);

    shell.mesh_sdf_uploaded = true;
    tab.choose("Mesh Shape", "Animated Cloth (Proc)");
    EXPECT_EQ(selected(shell).mesh_shape, 4);
    // Choosing the animated cloth shape (entry 4) also turns on the object's animate_mesh flag.
    EXPECT_EQ(selected(shell).animate_mesh, 1);
    EXPECT_FALSE(shell.mesh_sdf_uploaded);
    expect_typed_rows(tab, {{"Mesh Anim FPS", "30", 30.0f, [](const AppShell& s) { return selected(s).mesh_fps; }}});
    tab.toggle("Play Mesh Anim");
    // Play Mesh Anim toggles the shell-wide shapes.animate, not a field of the object.
    EXPECT_FALSE(shell.shapes.animate);
    shell.shapes.animated.frames.resize(48);
    shell.shapes.animated.duration = 1.96f;
    tab.frame();
    // The clip row reads the frame count and the duration straight from shapes.animated. It prints
    // the duration to two decimals.
    EXPECT_EQ(tab.value_text("Loaded Clip"), "48 frames (1.96s)");
}

TEST(ObjectTab, DuplicateAndDeleteRebuildTheGraph) {
    TabFrames tab(&AppShell::draw_object_tab);
    AppShell& shell = tab.shell;
    shell.scene.selected = 1;
    const size_t objects = shell.scene.objects.size();
    // The copy becomes the selection, named after its source with " Copy" added.
    tab.click_text("Duplicate Object (Shift+D)");
    ASSERT_EQ(shell.scene.objects.size(), objects + 1);
    EXPECT_EQ(selected(shell).name, "Smoke Emitter Copy");
    EXPECT_NE(selected_node(shell), nullptr) << "the copy has its node";
    // Deletes the selected copy, bringing the count back.
    tab.click_text("Delete Object (X)");
    EXPECT_EQ(shell.scene.objects.size(), objects);
    // After the delete rebuilds the graph, every remaining object still resolves to a node.
    for (const SceneObject& object : shell.scene.objects) {
        EXPECT_NE(shell.sim_graph.find_node(object.graph_node_id), nullptr) << object.name;
    }
    // With one object left there is nothing to delete.
    shell.scene.objects.resize(1);
    shell.scene.selected = 0;
    tab.frame();
    // With a single object the delete button is not drawn at all.
    EXPECT_FALSE(tab.shows("Delete Object (X)"));
}

// ---- Keyed fields while the graph drives ---------------------------------------------------

// The "Vortex Fire Tornado" graph drives, "Fire Base Ring" (whose x the graph keys
// at -0.22, 0.22 and -0.1 at 0, 0.75 and 1.5 s) is selected, and the timeline
// stands at `frame`. `pose` runs what every editor frame runs first.
struct KeyedEmitter {
    // tab is declared before shell, so the reference below binds to an already built TabFrames.
    TabFrames tab{&AppShell::draw_object_tab};
    AppShell& shell = tab.shell;

    explicit KeyedEmitter(int32_t frame) {
        // Preset 0 loads the graph and the scene objects it keys.
        shell.apply_sim_graph_preset(0);
        for (size_t i = 0; i < shell.scene.objects.size(); ++i) {
            // If several objects share the name, the last one is selected.
            if (shell.scene.objects[i].name == "Fire Base Ring") shell.scene.selected = int32_t(i);
        }
        // Goes through go_to, so construction poses and draws exactly as a later frame change
        // does.
        go_to(frame);
    }
    void go_to(int32_t frame) {
        shell.scene.current_frame = frame;
        // Posing writes the keyed values into the objects before the tab draws them. Without it
        // the tab would show values from the previous frame.
        shell.pose_keyed_objects();
        tab.frame();
    }
    // Where the graph's evaluation emits at the current frame.
    glm::vec3 emitted() const {
        // Evaluated at the scene's current time with a 1/60 s step.
        const nodes::SimGraphOutput out = shell.sim_graph.evaluate(scene_time(shell.scene), 1.0f / 60.0f);
        // With no emitter the result is NaN, so every later comparison against it fails.
        return out.emitters.empty() ? glm::vec3(NAN) : out.emitters.front().position;
    }
};

TEST(ObjectTab, AKeyedLocationShowsTheDrivingValueAndATypedOneBecomesTheKeyOfThatFrame) {
    // Frame 30 is 0.5 s, so the timeline runs at 60 frames per second. That also makes frame 172
    // fall past the last key at 1.5 s.
    KeyedEmitter e(30);  // 0.5 s, inside the first smooth segment
    ASSERT_EQ(selected(e.shell).name, "Fire Base Ring");
    // The row shows the evaluated track to three decimals, not the node's stored x.
    EXPECT_EQ(e.tab.value_text("Location"), "0.106") << "the track's value, where the emitter emits";
    EXPECT_NE(e.tab.screen.joined().find("Keyed in the graph: Location X."), std::string::npos)
        << e.tab.screen.joined();

    // x is keyed, so the typed 0.4 becomes a key at the current time. y is not keyed, so the typed
    // -0.3 goes into the node's own position.
    e.tab.type_value("Location", "0.4", 0);
    e.tab.type_value("Location", "-0.3", 1);
    const nodes::SimNode& node = *selected_node(e.shell);
    const nodes::KeyframeTrack* track = node.find_track("pos_x");
    ASSERT_NE(track, nullptr);
    // The new key is inserted between the 0 s and 0.75 s keys, at index 1.
    ASSERT_EQ(track->keys.size(), 4u) << "a key added at 0.5 s beside the three";
    EXPECT_NEAR(track->keys[1].time, 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(track->keys[1].value, 0.4f);
    // The inserted key takes the smooth cubic easing of the segment it split.
    EXPECT_EQ(track->keys[1].interpolation, nodes::kKeySmoothCubic) << "the segment keeps its easing";
    EXPECT_EQ(node.find_track("pos_y"), nullptr) << "an unkeyed field is the node's own value";
    EXPECT_FLOAT_EQ(node.position.y, -0.3f);
    // The status line tells the user that the field is keyed, so the edit set a key rather than a
    // plain value.
    EXPECT_NE(e.shell.status_text.find("Location X of \"Fire Base Ring\" is keyed"), std::string::npos)
        << e.shell.status_text;

    // At every frame the tab, the object (which the gizmo and overlay draw) and the
    // evaluation agree, and the typed values hold at the frame they were typed.
    for (const int32_t frame : {0, 8, 30, 45, 82, 90, 172}) {
        e.go_to(frame);
        const glm::vec3 emitted = e.emitted();
        // Both the posed object and the evaluated emitter are compared, since the gizmo and
        // overlay draw from the object.
        EXPECT_NEAR(selected(e.shell).location.x, emitted.x, 1e-6f) << "frame " << frame;
        EXPECT_NEAR(selected(e.shell).location.y, emitted.y, 1e-6f) << "frame " << frame;
        // Formatted with the same %.3f the tab uses, so the shown text can be compared exactly.
        char shown[16];
        std::snprintf(shown, sizeof(shown), "%.3f", emitted.x);
        EXPECT_EQ(e.tab.value_text("Location"), shown) << "frame " << frame;
        // At the typed frame the emitter sits at the new key's 0.4 and the node's -0.3. z keeps
        // the node's own 0.34.
        if (frame == 30) EXPECT_EQ(emitted, glm::vec3(0.4f, -0.3f, 0.34f));
    }
}

TEST(ObjectTab, WhileTheSceneDrivesAnEditIsTheNodesOwnValueAndNoKeyIsSet) {
    KeyedEmitter e(30);
    // With the graph no longer driving, the track is ignored. The redraw at the same frame drops
    // the keyed notice.
    e.shell.drive_from_sim_graph = false;
    e.go_to(30);
    EXPECT_EQ(e.tab.screen.joined().find("Keyed in the graph"), std::string::npos);
    e.tab.type_value("Location", "0.4", 0);
    const nodes::SimNode& node = *selected_node(e.shell);
    // No key is added; the track keeps its three keys.
    EXPECT_EQ(node.find_track("pos_x")->keys.size(), 3u);
    // The typed x goes into the node's own position and the object, as for any unkeyed field.
    EXPECT_FLOAT_EQ(node.position.x, 0.4f);
    EXPECT_FLOAT_EQ(selected(e.shell).location.x, 0.4f);
}

TEST(ObjectTab, EditorFramesPoseKeyedObjectsAndAnUnrelatedEditSetsNoKey) {
    // EditorHeadless runs the whole editor frame, which poses keyed objects before drawing, so no
    // manual pose call is made.
    testing_support::EditorHeadless editor;
    AppShell& shell = editor.shell;
    shell.apply_sim_graph_preset(0);
    shell.scene.selected = 1;
    ASSERT_EQ(selected(shell).name, "Fire Base Ring");
    shell.scene.current_frame = 45;  // 0.75 s: the 0.22 key
    editor.frame();
    // At 0.75 s the pose gives exactly the 0.22 key value.
    EXPECT_FLOAT_EQ(selected(shell).location.x, 0.22f);
    // The timeline moved (as its slider does late in a frame): the push of another
    // field compares with what was shown, so it keys nothing.
    shell.scene.current_frame = 90;
    SceneObject& ring = shell.scene.objects[1];
    ring.density_rate = 2.0f;
    // The ring still holds x 0.22 from frame 45 while the track gives -0.1 at frame 90. The push
    // compares x against what was shown and finds it unchanged, so it sets no key.
    shell.sync_object_to_graph(ring);
    EXPECT_EQ(selected_node(shell)->find_track("pos_x")->keys.size(), 3u);
    // The density rate still reaches the node, where it is stored as strength.
    EXPECT_FLOAT_EQ(selected_node(shell)->strength, 2.0f);
    editor.frame();
    // The next editor frame poses the ring at frame 90, which is 1.5 s, the -0.1 key.
    EXPECT_FLOAT_EQ(selected(shell).location.x, -0.1f);
}

// ---- Modifiers ------------------------------------------------------------------------------

TEST(ModifiersTab, RequestsAreCarriedOutOnePerFrameRemoveBeforeCopyBeforeMove) {
    Scene scene;
    // add_modifier returns the new card's id. The cards are kept in the order they were added.
    const int32_t a = scene.add_modifier(SceneModifierKind::WindForce);
    const int32_t b = scene.add_modifier(SceneModifierKind::VortexForce);
    const int32_t c = scene.add_modifier(SceneModifierKind::CurlTurbulence);
    // Reads the ids in their current stack order each time it is called.
    auto ids = [&] {
        std::vector<int32_t> out;
        for (const SceneModifier& m : scene.modifiers) out.push_back(m.id);
        return out;
    };
    // All three in one frame: only the removal happens.
    EXPECT_TRUE(carry_out_modifier_request(scene, {.remove_id = a, .copy_id = b, .move_id = c, .move_offset = -1}));
    EXPECT_EQ(ids(), (std::vector<int32_t>{b, c}));
    // Copy and move: only the copy.
    EXPECT_TRUE(carry_out_modifier_request(scene, {.copy_id = b, .move_id = c, .move_offset = -1}));
    ASSERT_EQ(scene.modifiers.size(), 3u);
    EXPECT_EQ(scene.modifiers[0].id, b);
    EXPECT_EQ(scene.modifiers[1].name, "Vortex Force Copy");
    EXPECT_EQ(scene.modifiers[2].id, c);
    // An offset of -1 moves c from index 2 to index 1, ahead of the copy.
    EXPECT_TRUE(carry_out_modifier_request(scene, {.move_id = c, .move_offset = -1}));
    EXPECT_EQ(scene.modifiers[1].id, c);
    // An empty request does nothing and returns false, so no rebuild is asked for.
    EXPECT_FALSE(carry_out_modifier_request(scene, {}));
    // Moving the first card up changes nothing and also returns false.
    EXPECT_FALSE(carry_out_modifier_request(scene, {.move_id = b, .move_offset = -1})) << "first card up";
}

TEST(ModifiersTab, EmptyStackAddPopupAndCardButtons) {
    TabFrames tab(&AppShell::draw_modifiers_tab);
    AppShell& shell = tab.shell;
    // One frame is drawn first so there are text runs to read.
    tab.frame();
    ASSERT_FALSE(tab.screen.runs.size() < 2);
    // The empty-stack notice is the second text run. Only its start is checked.
    EXPECT_EQ(tab.screen.runs[1].text.rfind("No modifiers on stack yet.", 0), 0u) << tab.screen.joined();
    // The first click opens the add popup; the second picks an entry from it.
    tab.click_text("+ Add Modifier");
    tab.click_text("Vortex Force");
    ASSERT_EQ(shell.scene.modifiers.size(), 1u);
    EXPECT_EQ(shell.scene.modifiers[0].kind, SceneModifierKind::VortexForce);
    tab.click_text("+ Add Modifier");
    tab.click_text("Secondary Particles");
    ASSERT_EQ(shell.scene.modifiers.size(), 2u);
    const int32_t vortex = shell.scene.modifiers[0].id;
    const int32_t particles = shell.scene.modifiers[1].id;

    // The second argument picks the card, counted by its place among runs with this label.
    tab.click_text("Up", 0);  // first card: nothing
    EXPECT_EQ(shell.scene.modifiers[0].id, vortex);
    tab.click_text("Down", 1);  // last card: nothing
    EXPECT_EQ(shell.scene.modifiers[1].id, particles);
    // Moving card 0 down swaps the two cards, putting the particles first.
    tab.click_text("Down", 0);
    EXPECT_EQ(shell.scene.modifiers[0].id, particles);
    // Card 1 is now the vortex, so its copy lands right after it at the end of the stack.
    tab.click_text("Copy", 1);
    ASSERT_EQ(shell.scene.modifiers.size(), 3u);
    EXPECT_EQ(shell.scene.modifiers[2].name, "Vortex Force Copy");
    // Removing the particles card at index 0 leaves the vortex first again.
    tab.click_text("Remove", 0);
    ASSERT_EQ(shell.scene.modifiers.size(), 2u);
    EXPECT_EQ(shell.scene.modifiers[0].id, vortex);

    // Every structural edit rebuilt the graph from the stack.
    int modifier_nodes = 0;
    // Counted by node name: the vortex and its copy make 2. A graph not rebuilt after the removal
    // would still hold stale modifier nodes.
    for (const nodes::SimNode& node : shell.sim_graph.nodes) {
        modifier_nodes += node.name == "Vortex Force" || node.name == "Vortex Force Copy" ? 1 : 0;
    }
    EXPECT_EQ(modifier_nodes, 2);

    tab.click_text("Collapse", 0);
    // Collapsing clears the card's expanded flag.
    EXPECT_EQ(shell.scene.modifiers[0].expanded, 0);
    tab.frame();
    EXPECT_TRUE(tab.shows("Expand"));
    // Strength is one of the vortex card's rows. With one vortex card collapsed, only the copy's
    // Strength row is drawn.
    EXPECT_EQ(tab.screen.count("Strength"), 1) << "only the expanded copy shows its rows";
}

TEST(ModifiersTab, CardRowsEditTheirModifier) {
    TabFrames tab(&AppShell::draw_modifiers_tab);
    AppShell& shell = tab.shell;
    shell.scene.add_modifier(SceneModifierKind::CurlTurbulence);
    shell.scene.add_modifier(SceneModifierKind::MeshSdfCollider);
    shell.scene.add_modifier(SceneModifierKind::SecondaryParticles);
    // Each reader returns a reference into the live stack, so it always sees the latest edit.
    // curl, mesh and particles outlive the typed rows that capture them by reference.
    auto mod = [](size_t i) { return [i](const AppShell& s) -> const SceneModifier& { return s.scene.modifiers[i]; }; };
    auto curl = mod(0);
    auto mesh = mod(1);
    auto particles = mod(2);
    // Card rows share labels with the other cards, like Rotation and Scale, and each row edits the
    // card it sits in. A scale of 0 is held at 0.05, and the Turbulence row writes the modifier's
    // frequency.
    expect_typed_rows(tab, {
        {"Center", "3", 3.0f, [&](const AppShell& s) { return curl(s).position.x; }, 0},
        {"Direction", "-1", -1.0f, [&](const AppShell& s) { return curl(s).direction.y; }, 1},
        {"Strength", "9", 9.0f, [&](const AppShell& s) { return curl(s).strength; }},
        {"Radius (m)", "5", 5.0f, [&](const AppShell& s) { return curl(s).radius; }},
        {"Falloff", "0.5", 0.5f, [&](const AppShell& s) { return curl(s).falloff; }},
        {"Frequency", "2", 2.0f, [&](const AppShell& s) { return curl(s).frequency; }},
        {"Swirl Lift", "-1", -1.0f, [&](const AppShell& s) { return curl(s).swirl_lift; }},
        {"Position", "4", 4.0f, [&](const AppShell& s) { return mesh(s).position.z; }, 2},
        {"Rotation", "90", 90.0f, [&](const AppShell& s) { return mesh(s).rotation.x; }, 0},
        {"Scale", "0", 0.05f, [&](const AppShell& s) { return mesh(s).scale.y; }, 1},
        {"Spin (deg/s)", "120", 120.0f, [&](const AppShell& s) { return mesh(s).spin; }},
        {"Emit Rate", "5000", 5000.0f, [&](const AppShell& s) { return particles(s).emit_rate; }},
        {"Glow Intensity", "4", 4.0f, [&](const AppShell& s) { return particles(s).glow_intensity; }},
        {"Turbulence", "1.5", 1.5f, [&](const AppShell& s) { return particles(s).frequency; }},
    });
    shell.shapes.path = "imports/rotor.glb";
    shell.mesh_sdf_uploaded = true;
    // Choosing the shape works for a modifier card as for an object. It takes shapes.path and
    // clears mesh_sdf_uploaded so the mesh is voxelised again.
    tab.choose("Mesh Shape", "Imported File");
    EXPECT_EQ(mesh(shell).mesh_shape, 3);
    EXPECT_EQ(mesh(shell).mesh_path, "imports/rotor.glb");
    EXPECT_FALSE(shell.mesh_sdf_uploaded);

    // The enable box sits left of the card's name; a value edit rebuilds the graph.
    tab.frame();
    const auto& name = tab.label("Curl Turbulence");
    // The checkbox is one frame height wide and ends one item spacing before the name, so this
    // point is its centre.
    tab.click_at(ImVec2(name.rect.Min.x - ImGui::GetStyle().ItemSpacing.x - 0.5f * ImGui::GetFrameHeight(),
                        name.center().y));
    // Clearing the box disables the card, and the rebuild carries that to its node.
    EXPECT_EQ(curl(shell).enabled, 0);
    bool found = false;
    for (const nodes::SimNode& node : shell.sim_graph.nodes) {
        if (node.name == "Curl Turbulence") {
            found = true;
            EXPECT_FALSE(node.enabled);
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qh::ui

namespace qh::ui {
namespace {

// The tab inside the real editor frame: its pop-up items work in the docked
// Properties window as they do alone.
TEST(ModifiersTab, AddPopupWorksInTheDockedPropertiesWindow) {
    testing_support::EditorHeadless editor;
    // Tab 4 opens the Modifiers page of the docked Properties window.
    editor.shell.properties_tab = 4;
    auto frame = [&] {
        editor.frame();
        return testing_support::read_screen_text(ImGui::GetDrawData());
    };
    // The text from this first frame is thrown away. The button is looked up in the second frame.
    frame();
    auto text = frame();
    const auto* add = text.find("+ Add Modifier");
    ASSERT_NE(add, nullptr) << text.joined();
    editor.click(add->center().x, add->center().y);
    text = frame();
    // Takes the last run with this text, which is the popup's entry, since popups are drawn after
    // the window beneath them.
    const auto* item = text.find_last("Vortex Force");
    ASSERT_NE(item, nullptr) << text.joined();
    editor.click(item->center().x, item->center().y);
    // The click inside the real editor frame adds exactly one modifier, as it does in the tab
    // alone.
    EXPECT_EQ(editor.shell.scene.modifiers.size(), 1u);
}

}  // namespace
}  // namespace qh::ui
