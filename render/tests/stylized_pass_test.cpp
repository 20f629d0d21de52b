#include "render/stylized_pass.h"

#include <gtest/gtest.h>

#include <glm/vec4.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "io/codec/half_float.h"
#include "render/tests/offscreen_targets.h"
#include "rhi/gpu_profiler.h"
#include "testing/gpu_test_context.h"
#include "testing/special_floats.h"

namespace qh::render {
namespace {

using namespace testing_support;

using test_support::kInf;
using test_support::kNaN;

// ---------------------------------------------------------------------------
// Host side: the push block and the record decision

// The eight floats of the push block in byte order, as the shader reads them.
std::vector<float> push_floats(const StylizedPush& push) {
    std::vector<float> floats(sizeof(push) / 4);
    std::memcpy(floats.data(), &push, sizeof(push));
    return floats;
}

TEST(StylizedPush, PacksTheShadersOrderAndRepairsWhatItCannotUse) {
    struct Row {
        const char* name;
        std::function<void(StylizedParams&)> change;
        std::vector<float> bytes;  // ink rgb, width, near plane, depth scale, normal scale, ink strength
    };
    const Row rows[] = {
        {"defaults", [](StylizedParams&) {}, {0.02f, 0.032f, 0.052f, 1.5f, 0.05f, 1.8f, 1.15f, 0.08f}},
        {"outline 12 as 8", [](StylizedParams& p) { p.outline_px = 12.0f; },
         {0.02f, 0.032f, 0.052f, 8.0f, 0.05f, 1.8f, 1.15f, 0.08f}},
        {"negative outline as 0", [](StylizedParams& p) { p.outline_px = -3.0f; },
         {0.02f, 0.032f, 0.052f, 0.0f, 0.05f, 1.8f, 1.15f, 0.08f}},
        {"NaN outline as 0", [](StylizedParams& p) { p.outline_px = kNaN; },
         {0.02f, 0.032f, 0.052f, 0.0f, 0.05f, 1.8f, 1.15f, 0.08f}},
        {"infinite outline as 8", [](StylizedParams& p) { p.outline_px = kInf; },
         {0.02f, 0.032f, 0.052f, 8.0f, 0.05f, 1.8f, 1.15f, 0.08f}},
        {"values in range kept", [](StylizedParams& p) { p = {3.25f, 0.1f, {2.0f, 0.5f, 0.2f}, {1.0f, 0.5f, 0.25f}}; },
         {1.0f, 0.5f, 0.25f, 3.25f, 0.1f, 2.0f, 0.5f, 0.2f}},
        {"broken ink colour as black", [](StylizedParams& p) { p.ink_color = {kNaN, -1.0f, kInf}; },
         {0.0f, 0.0f, 0.0f, 1.5f, 0.05f, 1.8f, 1.15f, 0.08f}},
        {"broken near plane as the camera default", [](StylizedParams& p) { p.near_plane = -1.0f; },
         {0.02f, 0.032f, 0.052f, 1.5f, 0.05f, 1.8f, 1.15f, 0.08f}},
        {"NaN near plane as the camera default", [](StylizedParams& p) { p.near_plane = kNaN; },
         {0.02f, 0.032f, 0.052f, 1.5f, 0.05f, 1.8f, 1.15f, 0.08f}},
        {"broken scales as 0, NaN strength as default", [](StylizedParams& p) { p.outline_params = {kNaN, -2.0f, kNaN}; },
         {0.02f, 0.032f, 0.052f, 1.5f, 0.05f, 0.0f, 0.0f, 0.08f}},
        {"strength kept positive", [](StylizedParams& p) { p.outline_params.z = 0.0f; },
         {0.02f, 0.032f, 0.052f, 1.5f, 0.05f, 1.8f, 1.15f, kMinInkStrength}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StylizedParams params;
        row.change(params);
        EXPECT_EQ(push_floats(make_stylized_push(params)), row.bytes);
    }
}

TEST(StylizedPush, OutlineIsDrawnOnlyWhenWiderThanTheThreshold) {
    const std::pair<float, bool> rows[] = {{0.05f, false}, {0.06f, true},  {0.0f, false}, {-1.0f, false},
                                           {kNaN, false},  {1.5f, true},   {12.0f, true}, {kInf, true}};
    for (const auto& [width, drawn] : rows) {
        StylizedParams params;
        params.outline_px = width;
        EXPECT_EQ(outline_is_drawn(params), drawn) << "outline_px " << width;
    }
}

// ---------------------------------------------------------------------------
// On the GPU: synthetic depth and AOV targets with known edges

using testing_support::kSize;
constexpr int kStepColumn = 24;  // depth step between columns 23 (near) and 24 (far)
constexpr int kCreaseRow = 40;   // normal changes between rows 39 and 40

struct SyntheticScene {
    const char* name;
    std::vector<float> depth;     // D32, reversed depth
    std::vector<uint16_t> aov;    // RGBA16F: packed view normal, alpha 1 where a surface is
    bool has_step = false;        // the depth step at kStepColumn
    bool has_crease = false;      // the normal edge at kCreaseRow
};

std::vector<uint16_t> packed_normals(const std::function<glm::vec4(int x, int y)>& normal_and_alpha) {
    std::vector<uint16_t> aov(size_t(kSize) * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const glm::vec4 n = normal_and_alpha(int(x), int(y));
            for (int c = 0; c < 3; ++c) aov[(size_t(y) * kSize + x) * 4 + c] = io::float_to_half(n[c] * 0.5f + 0.5f);
            aov[(size_t(y) * kSize + x) * 4 + 3] = io::float_to_half(n.w);
        }
    }
    return aov;
}

std::vector<float> depths(const std::function<float(int x, int y)>& depth_at) {
    std::vector<float> d(size_t(kSize) * kSize);
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) d[size_t(y) * kSize + x] = depth_at(int(x), int(y));
    }
    return d;
}

std::vector<SyntheticScene> synthetic_scenes() {
    const auto facing = [](int, int) { return glm::vec4(0, 0, 1, 1); };
    const auto creased = [](int, int y) { return y < kCreaseRow ? glm::vec4(0, 0, 1, 1) : glm::vec4(1, 0, 0, 1); };
    const auto step = [](int x, int) { return x < kStepColumn ? 0.5f : 0.1f; };
    const auto flat = [](int, int) { return 0.3f; };
    std::vector<SyntheticScene> scenes;
    scenes.push_back({"flat depth, one normal", depths(flat), packed_normals(facing), false, false});
    // A plane seen at a slant: its reversed depth is affine in the pixel position.
    scenes.push_back({"slanted plane", depths([](int x, int y) { return 0.12f + 0.006f * x + 0.0025f * y; }),
                      packed_normals(facing), false, false});
    scenes.push_back({"depth step", depths(step), packed_normals(facing), true, false});
    scenes.push_back({"normal edge", depths(flat), packed_normals(creased), false, true});
    scenes.push_back({"depth step and normal edge", depths(step), packed_normals(creased), true, true});
    // The far side faces away more, yet takes no ink: the step is no crease.
    scenes.push_back({"depth step between differently facing surfaces", depths(step),
                      packed_normals([](int x, int) { return x < kStepColumn ? glm::vec4(0, 0, 1, 1) : glm::vec4(0, 0.8f, 0.6f, 1); }),
                      true, false});
    // Nothing drawn right of the step: depth 0 and an AOV alpha of 0.
    scenes.push_back({"silhouette against nothing",
                      depths([](int x, int) { return x < kStepColumn ? 0.4f : 0.0f; }),
                      packed_normals([](int x, int) { return x < kStepColumn ? glm::vec4(0, 0, 1, 1) : glm::vec4(-1, -1, -1, 0); }),
                      true, false});
    // Depth where no pass wrote a normal (the viewport's floor grid): thin lines
    // with nothing between them, and the same lines in front of a water surface.
    const auto floor_line = [](int x, int y) { return x % 5 == 0 || y % 7 == 0; };
    const auto no_normal = [](int, int) { return glm::vec4(-1, -1, -1, 0); };
    scenes.push_back({"floor lines without a normal",
                      depths([&](int x, int y) { return floor_line(x, y) ? 0.2f + 0.004f * y : 0.0f; }),
                      packed_normals(no_normal), false, false});
    scenes.push_back({"floor lines in front of water",
                      depths([&](int x, int y) { return floor_line(x, y) ? 0.5f : 0.3f; }),
                      packed_normals([&](int x, int y) { return floor_line(x, y) ? no_normal(x, y) : glm::vec4(0, 0, 1, 1); }),
                      false, false});
    // Water in front of the floor lines keeps its silhouette; the lines take none.
    scenes.push_back({"silhouette against floor lines",
                      depths([&](int x, int y) { return x < kStepColumn ? 0.4f : (floor_line(x, y) ? 0.1f : 0.0f); }),
                      packed_normals([&](int x, int y) { return x < kStepColumn ? glm::vec4(0, 0, 1, 1) : no_normal(x, y); }),
                      true, false});
    // The sea the ocean pass lays under the liquid writes a normal (alpha 0.75) but no
    // depth: a strip of it across flat water, over nothing and over a floor line.
    const auto in_strip = [](int x, int) { return x >= 20 && x < 23; };
    scenes.push_back({"strip drawn without its depth",
                      depths([&](int x, int y) { return in_strip(x, y) ? (y % 9 == 0 ? 0.1f : 0.0f) : 0.3f; }),
                      packed_normals([&](int x, int y) { return in_strip(x, y) ? glm::vec4(0, 0.6f, 0.8f, 0.75f) : glm::vec4(0, 0, 1, 1); }),
                      false, false});
    return scenes;
}

// A colour target with a different colour in every pixel, far from the ink.
std::vector<uint16_t> scene_colors() {
    std::vector<uint16_t> halves(size_t(kSize) * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const float rgba[4] = {0.4f + x / 40.0f, 0.9f, 0.3f + y / 20.0f, 0.75f};
            for (int c = 0; c < 4; ++c) halves[(size_t(y) * kSize + x) * 4 + c] = io::float_to_half(rgba[c]);
        }
    }
    return halves;
}

// One pipeline and one set of targets for every scenario: what changes, where,
// and in which direction, and when nothing may change at all.
TEST(GpuStylizedPass, InkOnlyNearEdgesAndTowardTheInkColour) {
    QH_REQUIRE_GPU(ctx);
    OffscreenTargets targets;
    ASSERT_TRUE(targets.create(ctx));
    StylizedPass pass;
    ASSERT_TRUE(pass.init(ctx));
    rhi::GpuProfiler profiler;
    const bool timed = profiler.init(ctx, 1);

    const std::vector<uint16_t> colors = scene_colors();
    const std::vector<SyntheticScene> scenes = synthetic_scenes();
    auto run = [&](const SyntheticScene& scene, const StylizedParams& params) {
        EXPECT_TRUE(upload_texels(ctx, targets.hdr, colors.data(), colors.size() * 2,
                                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        EXPECT_TRUE(upload_texels(ctx, targets.depth, scene.depth.data(), scene.depth.size() * 4,
                                  VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL));
        EXPECT_TRUE(upload_texels(ctx, targets.aov, scene.aov.data(), scene.aov.size() * 2,
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
        EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            if (timed) profiler.reset(cmd, 0);
            pass.record(cmd, targets.hdr, targets.depth, targets.aov, params, timed ? &profiler : nullptr, 0);
        }));
        // record leaves every target in the layout it found it in.
        std::vector<uint16_t> out;
        EXPECT_TRUE(read_halves(ctx, targets.hdr, out));
        return out;
    };
    const SyntheticScene& both = scenes[4];
    const StylizedParams wide{4.0f};

    EXPECT_EQ(run(both, wide), colors) << "before set_targets";
    EXPECT_FALSE(pass.set_targets(ctx, targets.hdr.view, targets.depth.view, VK_NULL_HANDLE));
    EXPECT_FALSE(pass.targets_bound);
    EXPECT_EQ(run(both, wide), colors) << "after a failed set_targets";
    ASSERT_TRUE(pass.set_targets(ctx, targets.hdr.view, targets.depth.view, targets.aov.view));
    EXPECT_EQ(run(both, StylizedParams{0.05f}), colors) << "outline of 0.05 px";

    const glm::vec3 ink = StylizedParams{}.ink_color;
    for (const SyntheticScene& scene : scenes) {
        for (float width : {0.06f, 1.5f, 4.0f, 8.0f}) {
            SCOPED_TRACE(testing::Message() << scene.name << ", outline " << width << " px");
            const std::vector<uint16_t> out = run(scene, StylizedParams{width});
            ASSERT_EQ(out.size(), colors.size());
            int stray = 0, wrong_way = 0, alpha_changed = 0;
            std::vector<int> changed_in_row(kSize, 0), changed_in_column(kSize, 0);
            for (uint32_t y = 0; y < kSize; ++y) {
                for (uint32_t x = 0; x < kSize; ++x) {
                    const size_t at = (size_t(y) * kSize + x) * 4;
                    if (std::memcmp(&out[at], &colors[at], 8) == 0) continue;
                    ++changed_in_row[y];
                    ++changed_in_column[x];
                    // Silhouettes fall on the near side within the width (+1) of
                    // the step; creases on the face turned away (the rows below).
                    const float step_distance = kStepColumn - (x + 0.5f);
                    const float crease_distance = (y + 0.5f) - kCreaseRow;
                    const bool near_step = scene.has_step && step_distance > 0.0f && step_distance <= width + 1.0f;
                    const bool near_crease =
                        scene.has_crease && crease_distance > 0.0f && crease_distance <= width + 1.0f;
                    if (!near_step && !near_crease && stray++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
                    for (int c = 0; c < 3; ++c) {
                        const float before = io::half_to_float(colors[at + c]), after = io::half_to_float(out[at + c]);
                        if (!(std::abs(after - ink[c]) < std::abs(before - ink[c])) && wrong_way++ < 5) {
                            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << before
                                          << " -> " << after;
                        }
                    }
                    if (out[at + 3] != colors[at + 3]) ++alpha_changed;
                }
            }
            EXPECT_EQ(stray, 0);
            EXPECT_EQ(wrong_way, 0);
            EXPECT_EQ(alpha_changed, 0);
            if (!scene.has_step && !scene.has_crease) {
                EXPECT_EQ(out, colors) << "no edge, yet bits changed";
            }
            // Across a straight edge the ink covers as many pixels as the width
            // rounds up to, and the pixel next to the edge is fully inked.
            if (scene.has_step != scene.has_crease) {
                const std::vector<int>& changed = scene.has_step ? changed_in_row : changed_in_column;
                for (uint32_t i = 0; i < kSize; ++i) ASSERT_EQ(changed[i], int(std::ceil(width))) << "line " << i;
                if (width >= 1.0f) {
                    const size_t at = scene.has_step ? (size_t(10) * kSize + kStepColumn - 1) * 4
                                                     : (size_t(kCreaseRow) * kSize + 10) * 4;
                    for (int c = 0; c < 3; ++c) EXPECT_NEAR(io::half_to_float(out[at + c]), ink[c], 1e-3f);
                }
            }
        }
    }

    // Wider requests draw what the widest outline draws.
    EXPECT_EQ(run(both, StylizedParams{12.0f}), run(both, StylizedParams{8.0f}));

    if (timed) {
        for (const rhi::GpuTiming& t : profiler.collect(ctx, 0)) EXPECT_EQ(t.name, "Stylized Outline");
    }
    pass.destroy(ctx);
    EXPECT_FALSE(pass.targets_bound);
    EXPECT_EQ(pass.pipeline, VK_NULL_HANDLE);
    profiler.destroy(ctx);
    targets.destroy(ctx);
}

}  // namespace
}  // namespace qh::render
