// The liquid renderer with the water-material shaders compiled from the node graph:
// the rebuild takes the compiler's output of a preset, and both the water mesh and
// the screen-space fluid then draw through the node pipelines with the promises of
// the shipped ones (colour only inside the fixture's box, no NaN, AOV alpha 1 on
// drawn pixels and 0 elsewhere); and the "Bioluminescent Tide" preset as it is
// seen through the viewport's view transform.

#include "nodes/glsl_compiler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "render/liquid_renderer.h"
#include "render/tests/liquid_frame_checks.h"
#include "render/view_transform.h"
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

// ---- Bioluminescent Tide -------------------------------------------------------------

// Two separate squares of water over a floor in the viewport's dark backdrop colour:
// a calm one (x < 0, speed 0) and a racing one (x > 0, speed 4 m/s, full foam), on a
// 96-pixel target.
struct TideScene {
    static constexpr uint32_t kSide = 96;
    static constexpr float kGap = 0.05f;
    LiquidFixture fixture{kSide, kSide};
    OffscreenTargets targets;

    bool create(const rhi::VkContext& ctx) {
        if (!fixture.create(ctx) || !targets.create(ctx, kSide, kSide)) return false;
        const float h = kWaterHalfSide;
        const float z = kWaterLevel;
        const sim::SurfaceVertex vertices[8] = {
            {{-h, -h, z}, 0.0f, {0, 0, 1}, 0u}, {{-kGap, -h, z}, 0.0f, {0, 0, 1}, 0u},
            {{-kGap, h, z}, 0.0f, {0, 0, 1}, 0u}, {{-h, h, z}, 0.0f, {0, 0, 1}, 0u},
            {{kGap, -h, z}, 4.0f, {0, 0, 1}, 0u}, {{h, -h, z}, 4.0f, {0, 0, 1}, 0u},
            {{h, h, z}, 4.0f, {0, 0, 1}, 0u}, {{kGap, h, z}, 4.0f, {0, 0, 1}, 0u}};
        const uint32_t indices[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
        fixture.set_mesh(ctx, vertices, indices);
        // The floor in the viewport's backdrop colour.
        const glm::vec3 backdrop(0.015f, 0.017f, 0.02f);
        for (size_t i = 0; i < fixture.scene_color.size(); i += 4) {
            for (int c = 0; c < 3; ++c) fixture.scene_color[i + c] = io::float_to_half(backdrop[c]);
        }
        return !fixture.upload_failed;
    }

    void destroy(const rhi::VkContext& ctx) {
        targets.destroy(ctx);
        fixture.destroy(ctx);
    }

    // x of the water plane seen through a pixel centre.
    float water_x(uint32_t px, uint32_t py) const {
        glm::vec3 eye, dir;
        fixture.pixel_ray(px, py, eye, dir);
        return eye.x + dir.x * (kWaterLevel - eye.z) / dir.z;
    }
};

// Display colours (the demo scene's AgX look) of the drawn water, per square.
struct TideLook {
    std::vector<glm::vec3> calm, foamy;
};

float display_value(const glm::vec3& c) { return std::max({c.r, c.g, c.b}); }

float median_value(std::vector<glm::vec3> pixels) {
    if (pixels.empty()) return -1.0f;
    std::vector<float> values;
    for (const glm::vec3& c : pixels) values.push_back(display_value(c));
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

glm::vec3 mean_color(const std::vector<glm::vec3>& pixels) {
    glm::vec3 sum(0.0f);
    for (const glm::vec3& c : pixels) sum += c;
    return pixels.empty() ? sum : sum / float(pixels.size());
}

// Compiles the graph into the renderer and draws the tide scene with it.
bool draw_tide(const rhi::VkContext& ctx, render::LiquidRenderer& renderer, TideScene& scene,
               const ShaderGraph& graph, TideLook& look, const std::string& png) {
    const CompiledWaterShaders compiled = compile_water_shaders(graph);
    EXPECT_TRUE(compiled.ok) << compiled.log;
    if (!compiled.ok || !renderer.rebuild_water_pipelines(ctx, compiled.mesh_spirv, compiled.ssfr_spirv)) return false;
    render::LiquidRenderParams params = scene.fixture.params;
    params.whitewater_enabled = false;
    params.use_node_shaders = true;
    params.caustics_intensity = 0.85f;
    params.refraction_strength = 0.75f;
    LiquidFrame frame;
    if (!run_liquid_frame(ctx, renderer, scene.targets, scene.fixture, params, true, frame)) return false;
    write_frame_png(frame.color, TideScene::kSide, TideScene::kSide, png);
    render::ColorPassParams display;
    display.exposure_ev = 0.05f;
    look = {};
    for (uint32_t y = 0; y < TideScene::kSide; ++y) {
        for (uint32_t x = 0; x < TideScene::kSide; ++x) {
            const size_t i = (size_t(y) * TideScene::kSide + x) * 4;
            if (io::half_to_float(frame.aov[i + 3]) != 1.0f) continue;
            const glm::vec3 linear(io::half_to_float(frame.color[i]), io::half_to_float(frame.color[i + 1]),
                                   io::half_to_float(frame.color[i + 2]));
            const glm::vec3 shown = render::apply_view_transform(linear, display);
            const float wx = scene.water_x(x, y);
            // Pixels on the squares' inner edges may blend both; they count for neither.
            if (wx < -2.0f * TideScene::kGap) look.calm.push_back(shown);
            if (wx > 2.0f * TideScene::kGap) look.foamy.push_back(shown);
        }
    }
    return true;
}

// Glowing: bright and clearly coloured, with a hue (degrees) inside lo..hi.
bool glows(const glm::vec3& c, float lo, float hi) {
    const float value = display_value(c);
    const float low = std::min({c.r, c.g, c.b});
    if (value < 0.6f || value - low < 0.2f * value) return false;
    float hue = 60.0f * (c.g - c.b) / (value - low);
    if (value == c.b) {
        hue = 240.0f + 60.0f * (c.r - c.g) / (value - low);
    } else if (value == c.g) {
        hue = 120.0f + 60.0f * (c.b - c.r) / (value - low);
    }
    if (hue < 0.0f) hue += 360.0f;
    return hue > lo && hue < hi;
}

long count_glowing(const std::vector<glm::vec3>& pixels, float hue_lo, float hue_hi) {
    return std::count_if(pixels.begin(), pixels.end(), [&](const glm::vec3& c) { return glows(c, hue_lo, hue_hi); });
}

TEST(GpuBioluminescentTide, DarkNavyWaterGlowsBlueCyanOnlyWhereFoamIs) {
    QH_REQUIRE_GPU(ctx);
    render::LiquidRenderer renderer;
    TideScene scene;
    ASSERT_TRUE(renderer.init(ctx));
    ASSERT_TRUE(renderer.update_viewport_targets(ctx, TideScene::kSide, TideScene::kSide));
    ASSERT_TRUE(scene.create(ctx));

    ShaderGraph graph;
    graph.build_preset(3);
    TideLook look;
    ASSERT_TRUE(draw_tide(ctx, renderer, scene, graph, look, "biolum_tide.png"));
    ASSERT_GT(look.calm.size(), 200u);
    ASSERT_GT(look.foamy.size(), 200u);

    // Calm water: dark navy, blue above red.
    const glm::vec3 calm = mean_color(look.calm);
    EXPECT_LT(median_value(look.calm), 0.35f) << "calm mean " << calm.r << ", " << calm.g << ", " << calm.b;
    EXPECT_GT(calm.b, calm.r);
    // Glow between cyan and blue: none on calm water, the flowing Voronoi lines on foam.
    constexpr float kCyan = 175.0f, kBlue = 245.0f;
    EXPECT_EQ(count_glowing(look.calm, kCyan, kBlue), 0);
    EXPECT_GT(count_glowing(look.foamy, kCyan, kBlue), long(look.foamy.size() / 20)) << "of " << look.foamy.size();

    // Editing either ramp after the compile recolours its part of the water.
    const auto recoloured = [&](int32_t node, glm::vec3 low, glm::vec3 high, TideLook& after) {
        ShaderGraph edited = graph;
        edited.find_node(node)->color_a = low;
        edited.find_node(node)->color_b = high;
        return draw_tide(ctx, renderer, scene, edited, after, "biolum_tide_edit" + std::to_string(node) + ".png");
    };
    TideLook red_base, green_glow;
    ASSERT_TRUE(recoloured(3, {0.06f, 0.004f, 0.002f}, {0.2f, 0.01f, 0.005f}, red_base));
    const glm::vec3 red = mean_color(red_base.calm);
    EXPECT_GT(red.r, red.b) << "calm water after the base ramp turned red: " << red.r << ", " << red.g << ", "
                            << red.b;
    ASSERT_TRUE(recoloured(7, {0.05f, 0.6f, 0.04f}, {0.2f, 1.8f, 0.1f}, green_glow));
    EXPECT_GT(count_glowing(green_glow.foamy, 90.0f, 150.0f), long(green_glow.foamy.size() / 20));
    EXPECT_EQ(count_glowing(green_glow.foamy, kCyan, kBlue), 0);

    ctx.wait_idle();
    scene.destroy(ctx);
    renderer.destroy(ctx);
}

}  // namespace
}  // namespace qh::nodes
