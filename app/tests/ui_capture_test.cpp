// The editor capture's staging of the four views on a shell that is not started,
// and the option's refusal of an empty path. The captured pixels are checked
// beside the editor (editor/tests/ui_capture_display_test.cpp).

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/tests/workspace_run.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;

using test_support::ProgramRun;
using test_support::ScratchDir;
using testing_support::run_workspace;

// Counts the scene's objects of one kind. With visible_only set, any object whose visible value is
// zero is skipped.
int count_kind(const Scene& scene, SceneObjectKind kind, bool visible_only) {
    int n = 0;
    for (const SceneObject& object : scene.objects) {
        if (object.kind == kind && (!visible_only || object.visible)) ++n;
    }
    return n;
}

// ---- staging ----------------------------------------------------------------------------------

TEST(UiCaptureStaging, ViewsSetTabsCameraAndLook) {
    struct Case {
        const char* view;
        int32_t tab;
        float target_z, distance, pitch, yaw;
        float exposure, extinction, emission;
    };
    // "sim-setup" and "setup" stage the same tab, camera and look. "mesh-export" opens tab 7 with
    // a lower, closer camera. "ember-vdb" opens tab 1 with stronger extinction and emission.
    const Case cases[] = {
        {"sim-setup", 5, 1.35f, 5.6f, 16.0f, -24.0f, -0.25f, 1.85f, 2.15f},
        {"setup", 5, 1.35f, 5.6f, 16.0f, -24.0f, -0.25f, 1.85f, 2.15f},
        {"mesh-export", 7, 1.15f, 5.3f, 18.0f, -18.0f, -0.25f, 1.75f, 2.05f},
        {"ember-vdb", 1, 1.45f, 5.6f, 16.0f, -24.0f, -0.2f, 2.15f, 3.25f},
    };
    // A fresh shell for each case keeps one view's staging from carrying into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        AppShell shell;
        shell.stage_capture_view(c.view);
        EXPECT_EQ(shell.properties_tab, c.tab);
        EXPECT_FALSE(shell.node_graph_shader_tab);
        EXPECT_FLOAT_EQ(shell.ui_style.ui_scale, 1.15f);
        EXPECT_TRUE(shell.needs_default_layout);
        // Both node canvases are left pending a fit, so each re-frames its graph when next drawn.
        EXPECT_TRUE(shell.sim_canvas.fit_pending && shell.shader_canvas.fit_pending);
        EXPECT_EQ(shell.scene.playing, 1);
        EXPECT_EQ(shell.camera.target, glm::vec3(0.0f, 0.0f, c.target_z));
        EXPECT_EQ(shell.camera.distance, c.distance);
        EXPECT_EQ(shell.camera.pitch, c.pitch);
        EXPECT_EQ(shell.camera.yaw, c.yaw);
        EXPECT_EQ(shell.scene.shading_mode, 3);
        EXPECT_EQ(shell.color.view_transform, 0);
        EXPECT_FLOAT_EQ(shell.color.exposure_ev, c.exposure);
        EXPECT_FLOAT_EQ(shell.volume_extinction, c.extinction);
        EXPECT_FLOAT_EQ(shell.fire_emission, c.emission);
        // No sphere collider stays visible in any staged view.
        EXPECT_EQ(count_kind(shell.scene, SceneObjectKind::SphereCollider, true), 0);
    }
}

// The capture is an automated run, but its viewport is drawn at the size of its
// panel as in a user's editor (a fixed 1280x720 target was squeezed into it).
TEST(UiCaptureStaging, OnlyTheCaptureSizesTheViewportToItsPanel) {
    // A context is made for the request. A framebuffer scale of 1 makes the expected pixel size
    // equal the panel's 1139 x 518.
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    AppShell shell;
    shell.automated = true;
    // An automated run alone still gets the fixed 1280 x 720 size.
    shell.request_viewport_size(ImVec2(1139.0f, 518.0f));
    EXPECT_EQ(shell.viewport_request_width, 1280u);
    EXPECT_EQ(shell.viewport_request_height, 720u);
    // With viewport_follows_panel set, the panel's size is taken as it is.
    shell.viewport_follows_panel = true;
    shell.request_viewport_size(ImVec2(1139.0f, 518.0f));
    EXPECT_EQ(shell.viewport_request_width, 1139u);
    EXPECT_EQ(shell.viewport_request_height, 518u);
    ImGui::DestroyContext(context);
}

// Both views hide every smoke emitter and select a node in the sim graph.
TEST(UiCaptureStaging, SetUpAndMeshViewsSelectTheirGraphNodeAndHideEmitters) {
    AppShell setup;
    setup.stage_capture_view("sim-setup");
    AppShell mesh;
    mesh.stage_capture_view("mesh-export");
    for (AppShell* shell : {&setup, &mesh}) {
        EXPECT_EQ(count_kind(shell->scene, SceneObjectKind::SmokeEmitter, true), 0);
    }
    // Finds a node's type by its id. If no node has that id it returns -1, which matches no
    // expected type.
    const auto type_of = [](const AppShell& shell, int32_t id) {
        for (const nodes::SimNode& node : shell.sim_graph.nodes) {
            if (node.id == id) return int(node.type);
        }
        return -1;
    };
    EXPECT_EQ(type_of(setup, setup.selected_sim_node), int(nodes::SimNodeType::VortexForce));
    EXPECT_EQ(type_of(mesh, mesh.selected_sim_node), int(nodes::SimNodeType::MeshCollider));
    // Mesh export also puts the timeline on its third track.
    EXPECT_EQ(mesh.timeline_track_index, 2);
}

// "ember-vdb" builds a new dual-plume scene. The solver mode, graph driving and VDB cache set
// beforehand are all reset.
TEST(UiCaptureStaging, DualPlumeScene) {
    AppShell shell;
    shell.solver_mode = 1;
    shell.drive_from_sim_graph = true;
    shell.vdb_cache_active = true;
    shell.stage_capture_view("ember-vdb");
    EXPECT_EQ(shell.solver_mode, 0);
    EXPECT_FALSE(shell.drive_from_sim_graph);
    EXPECT_FALSE(shell.vdb_cache_active);
    const SceneObject* domain = shell.scene.find_domain();
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->location, glm::vec3(0.0f, 0.0f, 2.0f));
    EXPECT_EQ(domain->scale, glm::vec3(4.0f));

    std::vector<const SceneObject*> emitters;
    const SceneObject* field = nullptr;
    for (const SceneObject& object : shell.scene.objects) {
        if (object.kind == SceneObjectKind::SmokeEmitter) emitters.push_back(&object);
        // Keeps the toroidal force field. If there were more than one, the last in scene order
        // would win.
        if (object.kind == SceneObjectKind::ForceField && object.force_type == ForceType::Toroidal) field = &object;
    }
    ASSERT_EQ(emitters.size(), 2u);
    EXPECT_EQ(emitters[0]->name, "Crimson Fuel Plume");
    EXPECT_EQ(emitters[0]->volume_shape, 4);
    EXPECT_EQ(emitters[0]->initial_velocity, glm::vec3(0.55f, 0.0f, 3.2f));
    EXPECT_EQ(emitters[1]->name, "Azure Coolant Jet");
    EXPECT_EQ(emitters[1]->volume_shape, 2);
    EXPECT_EQ(emitters[1]->location, glm::vec3(0.62f, 0.0f, 0.5f));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->location, glm::vec3(0.0f, 0.0f, 1.55f));
    EXPECT_EQ(field->strength, 9.0f);
    EXPECT_EQ(field->radius, 2.0f);
    EXPECT_EQ(count_kind(shell.scene, SceneObjectKind::PointLight, false), 1);

    // The scene's second object is selected, with gizmo mode 1.
    EXPECT_EQ(shell.scene.selected, 1);
    EXPECT_EQ(shell.gizmo.mode, 1);
    EXPECT_EQ(shell.hdri_preset, 2);
    EXPECT_TRUE(shell.show_skybox);
    EXPECT_FLOAT_EQ(shell.ibl_intensity, 1.15f);
    EXPECT_TRUE(shell.use_custom_ramp);
    EXPECT_EQ(shell.project_name, "VivivAzi Dual-Plume IBL");
    // The graph mirrors the new scene: every emitter has its node.
    for (const SceneObject* emitter : emitters) EXPECT_NE(emitter->graph_node_id, 0) << emitter->name;
}

// With a preset file named, staging keeps the scene, camera and exposure and only picks tabs and
// shading. "shader-look" alone opens the shader tab, on tab 6.
TEST(UiCaptureStaging, NamedPresetOrFileKeepsTheSceneAndOnlyPicksTabs) {
    struct Case {
        const char* view;
        int32_t tab;
        bool shader_tab;
    };
    const Case cases[] = {
        {"ember-vdb", 5, false}, {"sim-setup", 5, false}, {"mesh-export", 7, false}, {"shader-look", 6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        AppShell shell;
        shell.initial_preset = "studio.json";
        // Snapshots taken before staging, to show afterwards that the scene, camera and exposure
        // were left alone.
        const size_t objects = shell.scene.objects.size();
        const glm::vec3 target = shell.camera.target;
        const float exposure = shell.color.exposure_ev;
        shell.stage_capture_view(c.view);
        EXPECT_EQ(shell.properties_tab, c.tab);
        EXPECT_EQ(shell.node_graph_shader_tab, c.shader_tab);
        EXPECT_EQ(shell.scene.shading_mode, 3);
        EXPECT_EQ(shell.scene.objects.size(), objects);
        EXPECT_EQ(shell.camera.target, target);
        EXPECT_EQ(shell.color.exposure_ev, exposure);
        EXPECT_EQ(shell.solver_mode, 0);
    }
}

// ---- the program -------------------------------------------------------------------------

TEST(UiCaptureOption, EmptyPathFailsBeforeStarting) {
    // An empty quoted path makes the run exit with 1 before "Started" is logged, and the scratch
    // directory stays empty.
    ScratchDir dir("ui_capture_empty");
    const ProgramRun run = run_workspace(dir.path, "--capture-ui ''");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.find("Started"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(dir.path));
}

}  // namespace
}  // namespace qh::ui
