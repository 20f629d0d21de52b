// How whitewater looks over the water: one sprite of each kind seen close up (a soft
// disc, brightest at its centre, not cut in half by the surface it floats on), and a
// real dam break whose water keeps its own colour with the whitewater on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "io/codec/half_float.h"
#include "render/liquid_renderer.h"
#include "render/tests/liquid_frame_checks.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/particles/whitewater_particle.h"
#include "testing/gpu_test_context.h"

namespace qh::render {
namespace {

using namespace testing_support;

float pixel_luminance(const std::vector<uint16_t>& rgba, size_t pixel) {
    const float r = io::half_to_float(rgba[pixel * 4 + 0]);
    const float g = io::half_to_float(rgba[pixel * 4 + 1]);
    const float b = io::half_to_float(rgba[pixel * 4 + 2]);
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

class GpuWhitewaterLook : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const rhi::VkContext* ctx = rhi::testing_support::shared_context();
        if (!ctx) return;
        renderer_ = new LiquidRenderer;
        ready_ = renderer_->init(*ctx) && renderer_->update_viewport_targets(*ctx, kTestTargetSize, kTestTargetSize) &&
                 targets_.create(*ctx);
    }
    static void TearDownTestSuite() {
        const rhi::VkContext* ctx = rhi::testing_support::shared_context();
        if (ctx && renderer_) {
            ctx->wait_idle();
            renderer_->destroy(*ctx);
            targets_.destroy(*ctx);
        }
        delete renderer_;
        renderer_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready_) << "renderer or targets failed to start"; }

    static inline LiquidRenderer* renderer_ = nullptr;
    static inline OffscreenTargets targets_;
    static inline bool ready_ = false;
};

// Mean of `values` over the pixels whose distance from `centre` in sprite radii lies
// in [from, to).
float sprite_ring_mean(const std::vector<float>& values, glm::vec2 centre, float radius, float from, float to) {
    double sum = 0.0;
    int count = 0;
    for (uint32_t y = 0; y < kTestTargetSize; ++y) {
        for (uint32_t x = 0; x < kTestTargetSize; ++x) {
            const float r = glm::length(glm::vec2(x + 0.5f, y + 0.5f) - centre) / radius;
            if (r < from || r >= to) continue;
            sum += values[size_t(y) * kTestTargetSize + x];
            ++count;
        }
    }
    return count ? float(sum / count) : 0.0f;
}

// One particle of each kind floating on the water square, seen from 1 m: what the
// sprite adds to the frame falls smoothly from its centre to its rim (no flat white
// coin, no hollow ring) and shows as much below its centre as above it (the water
// it floats on does not cut it into a half-disc).
TEST_F(GpuWhitewaterLook, EachKindIsASoftRoundDiscOnTheSurface) {
    QH_REQUIRE_GPU(ctx);
    LiquidFixture scene;
    ASSERT_TRUE(scene.create(ctx));
    scene.camera.target = {0.0f, 0.0f, kWaterLevel};
    scene.camera.distance = 1.0f;
    scene.set_camera();
    scene.cast_scene();
    // Large particles so that a sprite spans many pixels.
    scene.sources.voxel_size = 0.45f;
    const glm::vec3 centre(0.0f, 0.0f, kWaterLevel);

    LiquidRenderParams params = scene.params;
    params.liquid_surface = 0;
    params.shading_mode = 3;
    params.whitewater_enabled = false;
    LiquidFrame plain;
    ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, scene, params, true, plain));
    params.whitewater_enabled = true;

    const struct {
        sim::WhitewaterKind kind;
        const char* name;
        float scale;  // sprite radius per particle radius
    } kinds[] = {{sim::WhitewaterKind::Spray, "spray", 0.3f},
                 {sim::WhitewaterKind::Foam, "foam", 0.5f},
                 {sim::WhitewaterKind::Bubble, "bubble", 0.25f}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const sim::WhitewaterParticle particle{{centre.x, centre.y, centre.z}, 2.0f, {0, 0, 0}, uint32_t(k.kind)};
        const VkDrawIndirectCommand args{6, 1, 0, 0};
        scene.sources.whitewater_addr = scene.make_buffer(ctx, &particle, sizeof particle).address;
        scene.sources.whitewater_capacity = 1;
        scene.sources.whitewater_draw_args = scene.make_buffer(ctx, &args, sizeof args).buffer;
        ASSERT_FALSE(scene.upload_failed);
        LiquidFrame white;
        ASSERT_TRUE(run_liquid_frame(ctx, *renderer_, targets_, scene, params, true, white));
        write_frame_png(white.color, kTestTargetSize, kTestTargetSize,
                        std::string("whitewater_sprite_") + k.name + ".png");

        std::vector<float> added(size_t(kTestTargetSize) * kTestTargetSize);
        for (size_t i = 0; i < added.size(); ++i) {
            added[i] = std::max(pixel_luminance(white.color, i) - pixel_luminance(plain.color, i), 0.0f);
        }
        // The sprite is drawn at the front of the particle's sphere.
        const float sprite_radius = scene.sources.voxel_size * params.ssfr_particle_scale * k.scale;
        const glm::mat4& view = scene.params.view;
        const glm::vec3 front = centre + sprite_radius * glm::vec3(view[0][2], view[1][2], view[2][2]);
        const glm::vec2 middle = scene.to_pixel(scene.params.view_proj * glm::vec4(front, 1.0f));
        const testing_support::PixelBox box = scene.sprite_box(front, sprite_radius);
        const float radius = 0.5f * float(box.x1 - box.x0);
        ASSERT_GT(radius, 6.0f) << "the sprite is too small to measure";

        const float core = sprite_ring_mean(added, middle, radius, 0.0f, 0.25f);
        float brightest = 0.0f;
        for (float from = 0.0f; from < 1.0f; from += 0.125f) {
            brightest = std::max(brightest, sprite_ring_mean(added, middle, radius, from, from + 0.125f));
        }
        EXPECT_GT(core, 0.01f) << "the sprite adds nothing at its centre";
        EXPECT_GE(core, 0.75f * brightest) << "a ring: brighter away from the centre than at it";
        EXPECT_LT(sprite_ring_mean(added, middle, radius, 0.6f, 0.8f), 0.4f * core) << "a hard-edged disc";

        // Half-disc: the rows on one side of the centre against those on the other.
        double upper = 0.0, lower = 0.0;
        for (uint32_t y = 0; y < kTestTargetSize; ++y) {
            for (uint32_t x = 0; x < kTestTargetSize; ++x) {
                const float value = added[size_t(y) * kTestTargetSize + x];
                const float dy = (y + 0.5f) - middle.y;
                if (std::abs(dy) < 1.0f) continue;
                (dy > 0.0f ? lower : upper) += value;
            }
        }
        EXPECT_GT(std::min(upper, lower), 0.7 * std::max(upper, lower))
            << "cut by the surface: " << upper << " on one side of the centre, " << lower << " on the other";
    }
    scene.destroy(ctx);
}


// ---------------------------------------------------------------------------
// A dam break run for seconds (long label)

class GpuWhitewaterLongRun : public ::testing::Test {};

// The dam break stepped as the demo steps it (1/60 s steps, the dam-mesh scene's
// whitewater rate 0.45 and water absorption 0.72) and drawn as the viewport draws
// it, at 1 s (the surge running up the far wall) and 2 s (falling back): bright,
// nearly grey whitewater-coloured pixels cover at most a fifth of the liquid's
// pixels, and the rest reads as water (blue over green over red).
TEST_F(GpuWhitewaterLongRun, DamBreakWhitewaterLeavesTheWaterItsColour) {
    QH_REQUIRE_GPU(ctx);
    constexpr uint32_t kWidth = 192, kHeight = 108;
    LiquidRenderer renderer;
    OffscreenTargets targets;
    ASSERT_TRUE(start_renderer(ctx, renderer, targets, kWidth, kHeight));
    sim::LiquidSolver solver;
    ASSERT_TRUE(start_liquid(ctx, solver, 8, sim::LiquidPreset::DamBreak));
    sim::LiquidParams liquid;
    liquid.whitewater_rate = 0.45f;

    // The demo's camera on the dam-mesh scene, half way through its sweep.
    LiquidFixture scene(kWidth, kHeight);
    scene.view_from({0.0f, 0.0f, 1.15f}, 6.5f, 22.0f, -12.0f);
    scene.darken_floor(0.03f);
    LiquidRenderParams params = scene.params;
    params.liquid_surface = 0;
    params.shading_mode = 3;
    params.whitewater_enabled = true;
    params.water_absorption = 0.72f;

    uint32_t steps = 0;
    for (const uint32_t until : {60u, 120u}) {
        SCOPED_TRACE(::testing::Message() << "after " << until << " steps");
        while (steps < until) {
            ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
                for (uint32_t k = 0; k < 10; ++k, ++steps) {
                    solver.step(ctx, cmd, liquid, {}, {}, {}, nullptr, steps & 1u);
                }
                if (steps == until) solver.record_surface_nets(cmd, nullptr, (steps - 1) & 1u);
            }));
        }
        scene.sources = liquid_draw_sources(solver, (steps - 1) & 1u);
        LiquidFrame frame;
        ASSERT_TRUE(run_liquid_frame(ctx, renderer, targets, scene, params, true, frame, (steps - 1) & 1u));
        write_frame_png(frame.color, kWidth, kHeight,
                        "whitewater_dam_break_" + std::to_string(until / 60) + "s.png");

        int liquid_pixels = 0, white_pixels = 0, blue_pixels = 0;
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
            float rgb[3];
            bool changed = false;
            for (int c = 0; c < 3; ++c) {
                rgb[c] = io::half_to_float(frame.color[i * 4 + c]);
                changed |= std::abs(rgb[c] - io::half_to_float(frame.before[i * 4 + c])) > 0.01f;
            }
            if (!changed) continue;
            ++liquid_pixels;
            const float high = std::max({rgb[0], rgb[1], rgb[2]});
            const float low = std::min({rgb[0], rgb[1], rgb[2]});
            if (high > 0.35f && low > 0.7f * high) {
                ++white_pixels;
            } else if (rgb[2] > rgb[1] && rgb[1] > rgb[0]) {
                ++blue_pixels;
            }
        }
        ASSERT_GT(liquid_pixels, 500) << "too little water in view to judge";
        EXPECT_LE(white_pixels, liquid_pixels / 5) << white_pixels << " of " << liquid_pixels << " liquid pixels white";
        EXPECT_GE(blue_pixels, liquid_pixels / 2) << blue_pixels << " of " << liquid_pixels << " liquid pixels blue";
    }
    ctx.wait_idle();
    solver.destroy(ctx);
    renderer.destroy(ctx);
    targets.destroy(ctx);
}

}  // namespace
}  // namespace qh::render
