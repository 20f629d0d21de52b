// The shader editor's edits on a started shell (software Vulkan driver, validation
// on): each of the seven node types the add pop-up offers is added, linked into the
// material and compiled, and the compile result becomes the liquid renderer's node
// pipelines through the shell's trigger and poll.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/tests/shell_test_support.h"
#include "editor/node_graph_actions.h"

namespace qh::ui {
namespace {

using nodes::ShaderNodeType;
using testing_support::have_display;
using testing_support::StartedShell;

// Polls the shell's compile until it is idle (as the tick does every frame).
bool wait_for_compile(AppShell& shell) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (shell.shader_compile.running || shell.shader_compile.pending || shell.shader_compile.recompile_requested) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        shell.poll_shader_compile();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int32_t output_node(const nodes::ShaderGraph& graph) {
    for (const nodes::ShaderNode& node : graph.nodes) {
        if (node.type == ShaderNodeType::WaterMaterialOutput) return node.id;
    }
    return -1;
}

TEST(DisplayShaderGraphEditor, EachAddedNodeTypeLinksAndCompilesIntoTheLiquidPipelines) {
    if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    // The material's pipelines are what is checked, not the liquid: 4 bricks per axis.
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    ASSERT_TRUE(started.start(true, true));
    AppShell& shell = started.shell;
    ASSERT_EQ(shell.liquid_renderer.water_mesh_node_pipeline, VkPipeline(VK_NULL_HANDLE));

    shell.use_shader_graph = true;
    for (int t = 1; t <= 7; ++t) {
        const auto type = static_cast<ShaderNodeType>(t);
        SCOPED_TRACE(nodes::shader_node_type_name(type));
        const int32_t node = add_shader_graph_node(shell, type);
        ASSERT_NE(shell.shader_graph.find_node(node), nullptr);
        EXPECT_EQ(shell.selected_shader_node, node);

        // Its first output into the first material input of the same kind.
        const nodes::SocketKind kind = nodes::shader_node_outputs(type)[0].kind;
        const int32_t output = output_node(shell.shader_graph);
        const auto inputs = nodes::shader_node_inputs(ShaderNodeType::WaterMaterialOutput);
        uint32_t socket = 0;
        while (socket < inputs.size() && inputs[socket].kind != kind) ++socket;
        ASSERT_LT(socket, inputs.size());
        shell.shader_link_drag = true;
        shell.shader_link_source_node = node;
        shell.shader_link_source_socket = 0;
        ASSERT_TRUE(drop_shader_link(shell, output, socket));
        EXPECT_TRUE(shell.shader_compile.running) << "a link on the active material compiles at once";

        ASSERT_TRUE(wait_for_compile(shell));
        EXPECT_EQ(shell.shader_compile.status, "");
        EXPECT_GT(shell.shader_compile.compile_ms, 0.0);
        EXPECT_NE(shell.liquid_renderer.water_mesh_node_pipeline, VkPipeline(VK_NULL_HANDLE));
        EXPECT_NE(shell.liquid_renderer.composite_node_pipeline, VkPipeline(VK_NULL_HANDLE));
        // The pipelines were built from this graph: its new node's output is in the text.
        const std::string variable = "n" + std::to_string(node) + "_o0";
        EXPECT_NE(shell.shader_compile.mesh_glsl.find(variable), std::string::npos) << variable;
    }
}

}  // namespace
}  // namespace qh::ui
