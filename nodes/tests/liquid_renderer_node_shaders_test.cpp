// The liquid renderer with the water-material shaders compiled from the node graph:
// the rebuild takes the compiler's output of a preset, and both the water mesh and
// the screen-space fluid then draw through the node pipelines with the promises of
// the shipped ones (colour only inside the fixture's box, no NaN, AOV alpha 1 on
// drawn pixels and 0 elsewhere).

#include "nodes/glsl_compiler.h"

#include <gtest/gtest.h>

#include "render/liquid_renderer.h"
#include "render/tests/liquid_frame_checks.h"
#include "testing/gpu_test_context.h"

namespace qh::nodes {
namespace {

using namespace render::testing_support;

TEST(GpuLiquidRendererNodeShaders, PresetShadersReplaceTheShippedOnesOnBothPaths) {
    QH_REQUIRE_GPU(ctx);
    render::LiquidRenderer renderer;
    LiquidFixture fixture;
    OffscreenTargets targets;
    ASSERT_TRUE(renderer.init(ctx));
    ASSERT_TRUE(renderer.update_viewport_targets(ctx, kTestTargetSize, kTestTargetSize));
    ASSERT_TRUE(fixture.create(ctx));
    ASSERT_TRUE(targets.create(ctx));

    EXPECT_FALSE(renderer.rebuild_water_pipelines(ctx, {}, {}));
    EXPECT_EQ(renderer.water_mesh_node_pipeline, VK_NULL_HANDLE);

    render::LiquidRenderParams params = fixture.params;
    params.whitewater_enabled = false;
    params.use_node_shaders = true;
    // The shipped frames, to tell the node pipelines' frames from them.
    std::vector<uint16_t> shipped[2];
    for (int surface : {0, 1}) {
        params.liquid_surface = surface;
        LiquidFrame frame;
        ASSERT_TRUE(run_liquid_frame(ctx, renderer, targets, fixture, params, true, frame));
        shipped[surface] = frame.color;
    }

    for (int preset : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "preset " << preset);
        ShaderGraph graph;
        graph.build_preset(preset);
        const CompiledWaterShaders compiled = compile_water_shaders(graph);
        ASSERT_TRUE(compiled.ok) << compiled.log;
        ASSERT_TRUE(renderer.rebuild_water_pipelines(ctx, compiled.mesh_spirv, compiled.ssfr_spirv));
        ASSERT_NE(renderer.water_mesh_node_pipeline, VK_NULL_HANDLE);
        ASSERT_NE(renderer.composite_node_pipeline, VK_NULL_HANDLE);

        for (int surface : {0, 1}) {
            SCOPED_TRACE(surface == 0 ? "water mesh" : "screen-space fluid");
            params.liquid_surface = surface;
            LiquidFrame frame;
            ASSERT_TRUE(run_liquid_frame(ctx, renderer, targets, fixture, params, true, frame));
            const PixelBox box = surface == 0 ? fixture.water_square_box() : fixture.particle_box();
            const FrameStats stats = check_water_frame(frame, box, kTestTargetSize);
            EXPECT_GT(stats.aov_drawn, surface == 0 ? 300 : 60);
            EXPECT_NE(frame.color, shipped[surface]) << "the node pipeline was not used";
            write_frame_png(frame.color, kTestTargetSize, kTestTargetSize,
                            "liquid_node" + std::to_string(preset) + (surface == 0 ? "_mesh.png" : "_ssfr.png"));
        }
    }

    // A failed rebuild keeps the pipelines of the last good one.
    const VkPipeline kept = renderer.water_mesh_node_pipeline;
    EXPECT_FALSE(renderer.rebuild_water_pipelines(ctx, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(renderer.water_mesh_node_pipeline, kept);

    ctx.wait_idle();
    targets.destroy(ctx);
    fixture.destroy(ctx);
    renderer.destroy(ctx);
}

}  // namespace
}  // namespace qh::nodes
