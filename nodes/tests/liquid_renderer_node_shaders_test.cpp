// The liquid renderer with the water-material shaders compiled from the node graph:
// the rebuild takes the compiler's output of a preset, and both the water mesh and
// the screen-space fluid then draw through the node pipelines with the promises of
// the shipped ones (colour only inside the fixture's box, no NaN, AOV alpha 1 on
// drawn pixels and 0 elsewhere); and the "Bioluminescent Tide" preset as it is
// seen through the viewport's view transform: on fast and on still water, on
// whitewater left lying on the surface, and over a real splash.

#include "nodes/glsl_compiler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "render/liquid_renderer.h"
#include "render/tests/liquid_frame_checks.h"
#include "render/view_transform.h"
#include "sim/liquid/liquid_solver.h"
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
// 96-pixel target, and a renderer for it. set_squares gives them other water.
struct TideScene {
    static constexpr uint32_t kSide = 96;
    static constexpr float kGap = 0.05f;
    LiquidFixture fixture{kSide, kSide};
    OffscreenTargets targets;
    render::LiquidRenderer renderer;

    // The water of one square: its vertices' speed and whitewater word.
    struct Water {
        float speed = 0.0f;
        uint32_t whitewater = 0;
    };

    void set_squares(const rhi::VkContext& ctx, Water left, Water right) {
        const float h = kWaterHalfSide;
        const float z = kWaterLevel;
        const float l = left.speed, r = right.speed;
        const uint32_t lw = left.whitewater, rw = right.whitewater;
        const sim::SurfaceVertex vertices[8] = {
            {{-h, -h, z}, l, {0, 0, 1}, lw}, {{-kGap, -h, z}, l, {0, 0, 1}, lw},
            {{-kGap, h, z}, l, {0, 0, 1}, lw}, {{-h, h, z}, l, {0, 0, 1}, lw},
            {{kGap, -h, z}, r, {0, 0, 1}, rw}, {{h, -h, z}, r, {0, 0, 1}, rw},
            {{h, h, z}, r, {0, 0, 1}, rw}, {{kGap, h, z}, r, {0, 0, 1}, rw}};
        const uint32_t indices[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
        fixture.set_mesh(ctx, vertices, indices);
    }

    bool create(const rhi::VkContext& ctx) {
        if (!fixture.create(ctx) || !start_renderer(ctx, renderer, targets, kSide, kSide)) return false;
        set_squares(ctx, {0.0f, 0}, {4.0f, 0});
        // The floor in the viewport's backdrop colour.
        const glm::vec3 backdrop(0.015f, 0.017f, 0.02f);
        for (size_t i = 0; i < fixture.scene_color.size(); i += 4) {
            for (int c = 0; c < 3; ++c) fixture.scene_color[i + c] = io::float_to_half(backdrop[c]);
        }
        return !fixture.upload_failed;
    }

    void destroy(const rhi::VkContext& ctx) {
        ctx.wait_idle();
        renderer.destroy(ctx);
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

// Pixel `pixel` of a frame as the demo scene shows it (AgX, exposure 0.05).
glm::vec3 shown_color(const LiquidFrame& frame, size_t pixel) {
    render::ColorPassParams display;
    display.exposure_ev = 0.05f;
    const size_t i = pixel * 4;
    const glm::vec3 linear(io::half_to_float(frame.color[i]), io::half_to_float(frame.color[i + 1]),
                           io::half_to_float(frame.color[i + 2]));
    return render::apply_view_transform(linear, display);
}

// Compiles the graph into the renderer.
bool compile_into(const rhi::VkContext& ctx, render::LiquidRenderer& renderer, const ShaderGraph& graph) {
    const CompiledWaterShaders compiled = compile_water_shaders(graph);
    EXPECT_TRUE(compiled.ok) << compiled.log;
    return compiled.ok && renderer.rebuild_water_pipelines(ctx, compiled.mesh_spirv, compiled.ssfr_spirv);
}

// Compiles the graph into the renderer and draws the tide scene with it.
bool draw_tide(const rhi::VkContext& ctx, TideScene& scene, const ShaderGraph& graph, TideLook& look,
               const std::string& png) {
    if (!compile_into(ctx, scene.renderer, graph)) return false;
    render::LiquidRenderParams params = scene.fixture.params;
    params.whitewater_enabled = false;
    params.use_node_shaders = true;
    params.caustics_intensity = 0.85f;
    params.refraction_strength = 0.75f;
    LiquidFrame frame;
    if (!run_liquid_frame(ctx, scene.renderer, scene.targets, scene.fixture, params, true, frame)) return false;
    write_frame_png(frame.color, TideScene::kSide, TideScene::kSide, png);
    look = {};
    for (uint32_t y = 0; y < TideScene::kSide; ++y) {
        for (uint32_t x = 0; x < TideScene::kSide; ++x) {
            const size_t pixel = size_t(y) * TideScene::kSide + x;
            if (io::half_to_float(frame.aov[pixel * 4 + 3]) != 1.0f) continue;
            const glm::vec3 shown = shown_color(frame, pixel);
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

constexpr float kCyan = 175.0f, kBlue = 245.0f;

// The left square dark navy (blue above red) without glow; the right one glowing
// between cyan and blue along the flowing Voronoi lines of its foam.
void expect_glow_only_on_the_right(const TideLook& look) {
    ASSERT_GT(look.calm.size(), 200u);
    ASSERT_GT(look.foamy.size(), 200u);
    const glm::vec3 calm = mean_color(look.calm);
    EXPECT_LT(median_value(look.calm), 0.35f) << "calm mean " << calm.r << ", " << calm.g << ", " << calm.b;
    EXPECT_GT(calm.b, calm.r);
    EXPECT_EQ(count_glowing(look.calm, kCyan, kBlue), 0);
    EXPECT_GT(count_glowing(look.foamy, kCyan, kBlue), long(look.foamy.size() / 20)) << "of " << look.foamy.size();
}

TEST(GpuBioluminescentTide, DarkNavyWaterGlowsBlueCyanOnlyWhereFoamIs) {
    QH_REQUIRE_GPU(ctx);
    TideScene scene;
    ASSERT_TRUE(scene.create(ctx));

    ShaderGraph graph;
    graph.build_preset(3);
    TideLook look;
    ASSERT_TRUE(draw_tide(ctx, scene, graph, look, "biolum_tide.png"));
    expect_glow_only_on_the_right(look);

    // Editing either ramp after the compile recolours its part of the water.
    const auto recoloured = [&](int32_t node, glm::vec3 low, glm::vec3 high, TideLook& after) {
        ShaderGraph edited = graph;
        edited.find_node(node)->color_a = low;
        edited.find_node(node)->color_b = high;
        return draw_tide(ctx, scene, edited, after, "biolum_tide_edit" + std::to_string(node) + ".png");
    };
    TideLook red_base, green_glow;
    ASSERT_TRUE(recoloured(3, {0.06f, 0.004f, 0.002f}, {0.2f, 0.01f, 0.005f}, red_base));
    const glm::vec3 red = mean_color(red_base.calm);
    EXPECT_GT(red.r, red.b) << "calm water after the base ramp turned red: " << red.r << ", " << red.g << ", "
                            << red.b;
    ASSERT_TRUE(recoloured(7, {0.05f, 0.6f, 0.04f}, {0.2f, 1.8f, 0.1f}, green_glow));
    EXPECT_GT(count_glowing(green_glow.foamy, 90.0f, 150.0f), long(green_glow.foamy.size() / 20));
    EXPECT_EQ(count_glowing(green_glow.foamy, kCyan, kBlue), 0);

    scene.destroy(ctx);
}

// The surface of a break slows down long before the whitewater it threw up is gone:
// both squares are still (speed 0), but the right one carries the whitewater the
// break left on it (200 particles per square metre). The compiled preset lights it
// blue to cyan and leaves the left one dark navy; the shipped shading, which draws
// whitewater as its sprites, shows both squares as before.
TEST(GpuBioluminescentTide, WhitewaterLyingOnStillWaterGlows) {
    QH_REQUIRE_GPU(ctx);
    TideScene scene;
    ASSERT_TRUE(scene.create(ctx));
    const uint32_t whitewater = uint32_t(200.0f * sim::kSurfaceWhitewaterScale);
    scene.set_squares(ctx, {0.0f, 0}, {0.0f, whitewater});

    ShaderGraph graph;
    graph.build_preset(3);
    TideLook look;
    ASSERT_TRUE(draw_tide(ctx, scene, graph, look, "biolum_tide_whitewater.png"));
    expect_glow_only_on_the_right(look);

    render::LiquidRenderParams params = scene.fixture.params;
    params.whitewater_enabled = false;
    LiquidFrame shipped[2];
    for (int i = 0; i < 2; ++i) {
        scene.set_squares(ctx, {0.0f, 0}, {0.0f, i == 0 ? whitewater : 0u});
        ASSERT_TRUE(run_liquid_frame(ctx, scene.renderer, scene.targets, scene.fixture, params, true, shipped[i]));
    }
    EXPECT_EQ(shipped[0].color, shipped[1].color) << "the shipped shading counted the whitewater words";

    scene.destroy(ctx);
}

// The demo's splash on a small domain (4^3 bricks): a ball of water dropped into the
// pool, stepped for a second with the demo scene's whitewater rate, meshed as the
// viewport meshes it and drawn through the compiled preset under the demo's camera.
// The break glows blue to cyan over a good part of the water, the rest stays dark;
// with the whitewater cleared and the mesh made again the same water shows next to
// no glow, so the glow is where the whitewater lies.
TEST(GpuBioluminescentTide, SplashGlowsWhereItsWhitewaterLies) {
    QH_REQUIRE_GPU(ctx);
    constexpr uint32_t kWidth = 192, kHeight = 108;
    render::LiquidRenderer renderer;
    OffscreenTargets targets;
    ASSERT_TRUE(start_renderer(ctx, renderer, targets, kWidth, kHeight));
    sim::LiquidSolver solver;
    ASSERT_TRUE(start_liquid(ctx, solver, 4, sim::LiquidPreset::SplashDrop));
    sim::LiquidParams liquid;
    liquid.whitewater_rate = 0.14f;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        for (uint32_t step = 0; step < 60; ++step) solver.step(ctx, cmd, liquid, {}, {}, {}, nullptr, step & 1u);
        solver.record_surface_nets(cmd, nullptr, 1);
    }));
    ASSERT_GT(solver.whitewater_system.read_count_immediate(ctx), 100u) << "the splash made no whitewater";

    // The demo's camera on the biolum-node-shader scene, half way through its sweep.
    LiquidFixture scene(kWidth, kHeight);
    scene.view_from({0.0f, 0.0f, 1.28f}, 5.9f, 23.0f, -9.0f);
    scene.darken_floor(0.03f);
    ShaderGraph graph;
    graph.build_preset(3);
    ASSERT_TRUE(compile_into(ctx, renderer, graph));
    render::LiquidRenderParams params = scene.params;
    params.use_node_shaders = true;
    params.whitewater_enabled = true;
    params.caustics_intensity = 0.85f;
    params.refraction_strength = 0.75f;

    // Water pixels (changed by the draw) that glow, and the value of the rest.
    struct Count {
        long water = 0, glowing = 0;
        float dark_median = 0.0f;
    };
    const auto draw = [&](const std::string& png) {
        Count count;
        scene.sources = render::liquid_draw_sources(solver, 1);
        LiquidFrame frame;
        EXPECT_TRUE(run_liquid_frame(ctx, renderer, targets, scene, params, true, frame, 1));
        write_frame_png(frame.color, kWidth, kHeight, png);
        std::vector<glm::vec3> dark;
        for (size_t pixel = 0; pixel < size_t(kWidth) * kHeight; ++pixel) {
            if (frame.color.empty() || io::half_to_float(frame.aov[pixel * 4 + 3]) != 1.0f) continue;
            ++count.water;
            const glm::vec3 shown = shown_color(frame, pixel);
            if (glows(shown, kCyan, kBlue)) {
                ++count.glowing;
            } else {
                dark.push_back(shown);
            }
        }
        count.dark_median = median_value(dark);
        return count;
    };
    const Count lit = draw("biolum_splash.png");
    ASSERT_GT(lit.water, 2000) << "too little water in view to judge";
    EXPECT_GT(lit.glowing, lit.water / 25) << "of " << lit.water << " water pixels";
    EXPECT_LT(lit.dark_median, 0.4f);

    ASSERT_TRUE(solver.whitewater_system.reset(ctx));
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { solver.record_surface_nets(cmd, nullptr, 1); }));
    const Count cleared = draw("biolum_splash_cleared.png");
    EXPECT_LT(cleared.glowing, lit.glowing / 10) << "glowing pixels without whitewater";

    ctx.wait_idle();
    solver.destroy(ctx);
    renderer.destroy(ctx);
    targets.destroy(ctx);
}

}  // namespace
}  // namespace qh::nodes
