// The scene actions, the synchronisation and the builders of an application object
// constructed without a device: they read and write the shell's own members.

#include "app/app_shell.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qh::ui {
namespace {

TEST(ShellSceneActions, ActOnTheShellsOwnMembers) {
    AppShell shell;  // no device, no window

    shell.rebuild_sim_graph_from_scene();
    ASSERT_EQ(shell.sim_graph.nodes.size(), 5u);  // solver, three objects, cache
    EXPECT_EQ(shell.sim_graph.nodes[0].name, "Pyro Solver");
    EXPECT_EQ(shell.scene.objects[1].graph_node_id, shell.sim_graph.nodes[2].id);

    shell.scene.objects[1].location = {0.5f, 0.5f, 0.5f};
    shell.sync_object_to_graph(shell.scene.objects[1]);
    EXPECT_EQ(shell.sim_graph.nodes[2].position, glm::vec3(0.5f));

    std::vector<sim::GpuEmitter> emitters;
    std::vector<sim::GpuCollider> colliders;
    std::vector<sim::GpuForceField> fields;
    shell.curve_enabled = true;
    shell.mod_curve.points = {{0.0f, 0.5f}, {1.0f, 0.5f}};  // the curve halves the rates
    shell.build_sim_inputs(emitters, colliders, false, &fields, nullptr, nullptr);
    ASSERT_EQ(emitters.size(), 1u);
    EXPECT_FLOAT_EQ(emitters[0].density_rate, shell.scene.objects[1].density_rate * 0.5f);
    EXPECT_EQ(colliders.size(), 1u);

    std::vector<OverlayVertex> overlay;
    EXPECT_EQ(shell.build_overlay_geometry(overlay, nullptr), 2u * 24u + 168u + 6u);

    std::array<render::ShaderLight, render::kMaxShaderLights> lights{};
    EXPECT_EQ(shell.pack_gpu_lights(lights, nullptr), 0u);  // the default scene has no lights

    render::LiquidRenderParams params;
    build_frame_params(shell, params, glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f),
                       glm::mat4(1.0f));
    EXPECT_EQ(params.camera_pos, shell.camera.eye_position());
    EXPECT_EQ(params.sun_dir, shell.sun_direction());
    EXPECT_EQ(params.near_plane, shell.camera.near);

    // Without a device the resolution switch only stores the preset.
    EXPECT_FALSE(shell.apply_domain_resolution(9));
    EXPECT_EQ(shell.grid_preset, 2);

    // A starter without a device: the shell's members change, the solver is left alone.
    shell.vdb_cache_active = true;
    shell.vdb_cache_files = {"a.vdb", "b.vdb"};
    shell.vdb_cache_frame = 1;
    shell.vdb_cache_status = "Loaded";
    shell.apply_liquid_preset(2);
    EXPECT_EQ(shell.solver_mode, 1);
    EXPECT_EQ(shell.liquid_preset, sim::LiquidPreset::Basin);
    EXPECT_EQ(shell.project_name, "Waterfall Basin");
    EXPECT_FALSE(shell.vdb_cache_active);
    EXPECT_TRUE(shell.vdb_cache_files.empty());
    EXPECT_EQ(shell.vdb_cache_frame, -1);
    EXPECT_TRUE(shell.vdb_cache_status.empty());
    EXPECT_EQ(shell.sim_graph.nodes[0].name, "Liquid Solver");
    EXPECT_TRUE(std::any_of(shell.scene.objects.begin(), shell.scene.objects.end(), [](const SceneObject& o) {
        return o.kind == SceneObjectKind::LiquidEmitter && o.visible;
    }));

    shell.apply_sim_graph_to_scene();
    EXPECT_EQ(shell.solver_mode, 1);
    EXPECT_EQ(shell.scene.objects[0].kind, SceneObjectKind::SparseDomain);

    // The blade stands in for a file shape without a file.
    EXPECT_EQ(&shell.resolve_shape_mesh(3, ""), &shell.shapes.meshes[0]);
}

}  // namespace
}  // namespace qh::ui
