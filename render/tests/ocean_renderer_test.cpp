#include "render/ocean_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "io/codec/half_float.h"
#include "render/liquid_renderer.h"
#include "render/ocean_grid.h"
#include "render/stylized_pass.h"
#include "render/tests/ocean_scene.h"
#include "render/tests/offscreen_targets.h"
#include "rhi/gpu_profiler.h"
#include "sim/ocean/ocean_spectrum_solver.h"
#include "sim/liquid/surface_mesher_push.h"
#include "testing/gpu_test_context.h"
#include "testing/special_floats.h"

namespace qh::render {
namespace {

using namespace testing_support;

using test_support::kInf;
using test_support::kNaN;

// ---------------------------------------------------------------------------
// Host side: the grid and the push block

TEST(OceanGrid, CountsCornersAndTriangleOrder) {
    const std::vector<float> xy = ocean_grid_vertices();
    const std::vector<uint32_t> indices = ocean_grid_indices();
    ASSERT_EQ(xy.size(), 2u * 25600u);
    ASSERT_EQ(indices.size(), 151686u);
    EXPECT_EQ(kOceanGridIndexCount, 151686u);

    const auto vertex = [&](uint32_t v) { return std::pair<float, float>{xy[2 * v], xy[2 * v + 1]}; };
    EXPECT_EQ(vertex(0), std::make_pair(-1.0f, -1.0f));
    EXPECT_EQ(vertex(159), std::make_pair(1.0f, -1.0f));
    EXPECT_EQ(vertex(159 * 160), std::make_pair(-1.0f, 1.0f));
    EXPECT_EQ(vertex(25599), std::make_pair(1.0f, 1.0f));
    EXPECT_EQ(vertex(161), std::make_pair(2.0f / 159.0f - 1.0f, 2.0f / 159.0f - 1.0f));  // row 1, column 1

    const std::vector<uint32_t> first(indices.begin(), indices.begin() + 6);
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 1, 160, 1, 161, 160}));
    const std::vector<uint32_t> second_cell(indices.begin() + 6, indices.begin() + 12);
    EXPECT_EQ(second_cell, (std::vector<uint32_t>{1, 2, 161, 2, 162, 161}));
    const uint32_t last = 158 * 160 + 158;
    const std::vector<uint32_t> tail(indices.end() - 6, indices.end());
    EXPECT_EQ(tail, (std::vector<uint32_t>{last, last + 1, last + 160, last + 1, last + 161, last + 160}));

    // Every triangle turns the same way and together they cover the square once.
    double covered = 0.0;
    int clockwise = 0;
    for (size_t t = 0; t < indices.size(); t += 3) {
        ASSERT_LT(*std::max_element(indices.begin() + t, indices.begin() + t + 3), 25600u);
        const auto [ax, ay] = vertex(indices[t]);
        const auto [bx, by] = vertex(indices[t + 1]);
        const auto [cx, cy] = vertex(indices[t + 2]);
        const double area = 0.5 * ((double(bx) - ax) * (double(cy) - ay) - (double(cx) - ax) * (double(by) - ay));
        clockwise += area < 0.0;
        covered += std::abs(area);
    }
    EXPECT_EQ(clockwise, 0);
    EXPECT_NEAR(covered, 4.0, 1e-6);
}

// The words of the block as the shaders read them.
struct PushWords {
    uint64_t ubo_addr;
    float inv_swell_patch_length, reserved;
    float words[8];  // domain min x, y, max x, y, sea level, 1 / patch, grid extent, flag
};

PushWords words_of(const OceanSurfacePush& push) {
    PushWords w;
    static_assert(sizeof(w) == sizeof(push));
    std::memcpy(&w, &push, sizeof(push));
    return w;
}

TEST(OceanSurfacePush, PacksTheBlockAndRepairsWhatTheShadersCannotUse) {
    struct Row {
        const char* name;
        float patch_size;
        float sea_level;
        glm::vec3 domain_min, domain_max;
        bool flag;
        std::vector<float> words;
    };
    const glm::vec3 lo(-2, -3, 0), hi(2, 5, 4);
    const Row rows[] = {
        {"patch 20, flag on", 20.0f, 1.2f, lo, hi, true, {-2, -3, 2, 5, 1.2f, 0.05f, 72, 1}},
        {"flag off", 20.0f, 1.2f, lo, hi, false, {-2, -3, 2, 5, 1.2f, 0.05f, 72, 0}},
        {"patch 0.5 as 1", 0.5f, 1.2f, lo, hi, true, {-2, -3, 2, 5, 1.2f, 1.0f, 72, 1}},
        {"patch 0 as 1", 0.0f, 1.2f, lo, hi, true, {-2, -3, 2, 5, 1.2f, 1.0f, 72, 1}},
        {"negative patch as 1", -7.0f, 1.2f, lo, hi, true, {-2, -3, 2, 5, 1.2f, 1.0f, 72, 1}},
        {"patch exactly 1", 1.0f, 1.2f, lo, hi, true, {-2, -3, 2, 5, 1.2f, 1.0f, 72, 1}},
        {"NaN patch and sea level as the solver's defaults", kNaN, kNaN, lo, hi, true,
         {-2, -3, 2, 5, 1.2f, 0.05f, 72, 1}},
        {"infinite patch as the default", kInf, -3.5f, lo, hi, false, {-2, -3, 2, 5, -3.5f, 0.05f, 72, 0}},
        {"broken domain corners as 0", 20.0f, 1.2f, glm::vec3(kNaN, 1, 0), glm::vec3(4, -kInf, 0), true,
         {0, 1, 4, 0, 1.2f, 0.05f, 72, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::OceanParams params;
        params.patch_size = row.patch_size;
        params.sea_level = row.sea_level;
        const PushWords w = words_of(make_ocean_surface_push(0x1234567890ull, row.domain_min, row.domain_max, params, row.flag));
        EXPECT_EQ(w.ubo_addr, 0x1234567890ull);
        EXPECT_EQ(w.inv_swell_patch_length, 1.0f / sim::ocean_swell_tile(params).patch_size);
        EXPECT_GT(w.inv_swell_patch_length, 0.0f);
        EXPECT_EQ(w.reserved, 0.0f);
        EXPECT_EQ(std::vector<float>(w.words, w.words + 8), row.words);
    }
}

// ---------------------------------------------------------------------------
// On the GPU: a camera above the default sea, looking towards the horizon

using testing_support::kSize;

// A sky gradient with a different colour in every pixel.
std::vector<uint16_t> sky_colors(uint32_t width, uint32_t height) {
    std::vector<uint16_t> halves(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const float rgba[4] = {0.35f + 0.002f * x, 0.55f + 0.003f * y, 0.9f, 1.0f};
            for (int c = 0; c < 4; ++c) halves[(size_t(y) * width + x) * 4 + c] = io::float_to_half(rgba[c]);
        }
    }
    return halves;
}

struct OceanFixture {
    const rhi::VkContext& ctx;
    OffscreenTargets targets;  // hdr, depth, aov: the viewport's
    OffscreenTargets copies;   // hdr, depth: the liquid renderer's scene copies
    uint64_t copies_generation = 1;  // as the liquid renderer's targets_generation
    sim::OceanSpectrumSolver ocean;
    sim::OceanParams params;
    OceanRenderer renderer;
    rhi::GpuBuffer ubo_buffer;
    rhi::GpuProfiler profiler;
    bool timed = false;
    SeaCamera camera;
    std::vector<uint16_t> sky = sky_colors(kSize, kSize);
    std::vector<uint16_t> aov_before = std::vector<uint16_t>(size_t(kSize) * kSize * 4, 0);
    // What the depth target and its copy hold before the ocean: nothing, unless a case
    // puts ground there.
    std::vector<float> scene_depth = std::vector<float>(size_t(kSize) * kSize, 0.0f);

    explicit OceanFixture(const rhi::VkContext& c) : ctx(c) {}
    ~OceanFixture() { destroy(); }

    bool create() {
        if (!targets.create(ctx) || !copies.create(ctx) || !ocean.init(ctx) || !renderer.init(ctx)) return false;
        timed = profiler.init(ctx, 2);
        ubo_buffer = create_ubo_buffer(ctx, sea_ubo(camera, kSize, kSize));
        if (!ubo_buffer.address) return false;
        return ctx.immediate_submit([&](VkCommandBuffer cmd) { ocean.update_spectrum(ctx, cmd, 1.0f, params, nullptr, 0); }) &&
               fill_copies();
    }
    // The scene copies as the liquid renderer leaves them: the sky, nothing in depth.
    bool fill_copies() {
        if (copies.depth.width != kSize || copies.depth.height != kSize)
            return upload_texels(ctx, copies.hdr, sky.data(), sky.size() * 2, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) &&
                   clear_depth(ctx, copies.depth, 0.0f, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        return upload_texels(ctx, copies.hdr, sky.data(), sky.size() * 2, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) &&
               upload_texels(ctx, copies.depth, scene_depth.data(), scene_depth.size() * 4,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    // Reversed depths of a flat ground at height z seen by the camera (0 where the
    // ray never meets it).
    std::vector<float> ground_depths(float z) const {
        const glm::vec3 forward = glm::normalize(camera.target - camera.eye);
        const glm::vec3 right = glm::normalize(glm::cross(forward, glm::vec3(0, 0, 1)));
        const glm::vec3 up = glm::cross(right, forward);
        const float tan_half = std::tan(glm::radians(camera.fov_degrees) * 0.5f);
        std::vector<float> depths(size_t(kSize) * kSize, 0.0f);
        for (uint32_t y = 0; y < kSize; ++y) {
            for (uint32_t x = 0; x < kSize; ++x) {
                const float sx = ((x + 0.5f) / kSize * 2.0f - 1.0f) * tan_half * camera.aspect;
                const float sy = (1.0f - (y + 0.5f) / kSize * 2.0f) * tan_half;
                const glm::vec3 dir = glm::normalize(forward + sx * right + sy * up);
                if (dir.z >= 0.0f) continue;
                const float t = (z - camera.eye.z) / dir.z;
                depths[size_t(y) * kSize + x] = camera.near_plane / (t * glm::dot(dir, forward));
            }
        }
        return depths;
    }
    void destroy() {
        ctx.wait_idle();
        renderer.destroy(ctx);
        ocean.destroy(ctx);
        profiler.destroy(ctx);
        rhi::destroy_buffer(ctx, ubo_buffer);
        copies.destroy(ctx);
        targets.destroy(ctx);
    }

    struct Frame {
        std::vector<uint16_t> color, aov;
        std::vector<float> depth;
        std::vector<rhi::GpuTiming> timings;
    };
    // Fresh targets (sky, depth 0, AOV zero), one record, everything read back.
    // `images` replaces the inputs a case wants to break.
    struct Inputs {
        const rhi::GpuImage* scene_color = nullptr;
        const rhi::GpuImage* scene_depth = nullptr;
        int64_t generation = -1;  // of the scene copies; -1: copies_generation
        const rhi::GpuImage* hdr = nullptr;
        const rhi::GpuImage* depth = nullptr;
        const rhi::GpuImage* aov = nullptr;
        const sim::OceanSpectrumSolver* ocean = nullptr;
        OceanRenderer* renderer = nullptr;
        int64_t ubo = -1;
        glm::vec3 domain_min{-2, -2, 0}, domain_max{2, 2, 4};
        bool flag = false;
        int32_t shading_mode = 3;
        uint32_t slot = 0;
        float patch_size = 20.0f;
        std::function<void(LiquidRenderUbo&)> edit_ubo;  // spoils the block for a case
        OceanLiquidLayer liquid;                         // the liquid laid onto the sea
        std::function<void(VkCommandBuffer)> after;      // recorded after the ocean, same submission
    };
    Frame draw(const Inputs& in) {
        Frame frame;
        EXPECT_TRUE(upload_texels(ctx, targets.hdr, sky.data(), sky.size() * 2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        EXPECT_TRUE(upload_texels(ctx, targets.depth, scene_depth.data(), scene_depth.size() * 4,
                                  VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL));
        EXPECT_TRUE(upload_texels(ctx, targets.aov, aov_before.data(), aov_before.size() * 2,
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
        LiquidRenderUbo ubo = sea_ubo(camera, kSize, kSize, in.shading_mode);
        if (in.edit_ubo) in.edit_ubo(ubo);
        write_ubo(ctx, ubo_buffer, ubo);
        sim::OceanParams drawn = params;
        drawn.patch_size = in.patch_size;
        OceanRenderer& r = in.renderer ? *in.renderer : renderer;
        EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            if (timed) profiler.reset(cmd, in.slot & 1u);
            r.record(ctx, cmd, in.ocean ? *in.ocean : ocean, drawn, in.scene_color ? *in.scene_color : copies.hdr,
                     in.scene_depth ? *in.scene_depth : copies.depth,
                     in.generation >= 0 ? uint64_t(in.generation) : copies_generation, in.hdr ? *in.hdr : targets.hdr,
                     in.depth ? *in.depth : targets.depth, in.aov ? *in.aov : targets.aov,
                     in.ubo >= 0 ? uint64_t(in.ubo) : ubo_buffer.address, in.domain_min, in.domain_max, in.flag,
                     in.shading_mode, timed ? &profiler : nullptr, in.slot, in.liquid);
            if (in.after) in.after(cmd);
        }));
        EXPECT_TRUE(read_halves(ctx, targets.hdr, frame.color));
        EXPECT_TRUE(read_halves(ctx, targets.aov, frame.aov));
        EXPECT_TRUE(read_depths(ctx, targets.depth, frame.depth));
        if (timed) frame.timings = profiler.collect(ctx, in.slot & 1u);
        return frame;
    }
    // Row of the horizon (eye height, far away) in the targets.
    float horizon_row() const {
        const glm::vec3 far = camera.eye + glm::vec3(0.0f, 1e6f, 0.0f) * 1.0f;
        return camera.project(glm::vec3(far.x, far.y, camera.eye.z), kSize, kSize).y;
    }
};

int changed_pixels(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    int changed = 0;
    for (size_t i = 0; i < a.size(); i += 4) changed += std::memcmp(&a[i], &b[i], 8) != 0;
    return changed;
}

bool pixel_equal(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, uint32_t x, uint32_t y) {
    const size_t i = (size_t(y) * kSize + x) * 4;
    return std::memcmp(&a[i], &b[i], 8) == 0;
}

// One renderer, one spectrum and one set of targets for every scenario.
TEST(GpuOceanRenderer, DrawsTheSeaBelowTheHorizonAndKeepsEverythingElse) {
    QH_REQUIRE_GPU(ctx);
    OceanFixture f(ctx);
    ASSERT_TRUE(f.create());
    EXPECT_EQ(f.renderer.index_count, 151686u);
    const float horizon = f.horizon_row();
    ASSERT_GT(horizon, 8.0f);
    ASSERT_LT(horizon, kSize - 16.0f);

    // Rendered shading over the open sea.
    const OceanFixture::Frame sea = f.draw({});
    int sky_pixels = 0, sky_kept = 0, sea_pixels = 0, sea_drawn = 0, non_finite = 0, depth_missing = 0;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const size_t i = size_t(y) * kSize + x;
            for (int c = 0; c < 4; ++c) {
                non_finite += !std::isfinite(io::half_to_float(sea.color[i * 4 + c]));
                non_finite += !std::isfinite(io::half_to_float(sea.aov[i * 4 + c]));
            }
            if (y + 2.0f < horizon) {
                ++sky_pixels;
                sky_kept += pixel_equal(sea.color, f.sky, x, y) && sea.depth[i] == 0.0f &&
                            pixel_equal(sea.aov, f.aov_before, x, y);
            } else if (y > horizon + 2.0f) {
                ++sea_pixels;
                sea_drawn += !pixel_equal(sea.color, f.sky, x, y);
                EXPECT_EQ(io::half_to_float(sea.aov[i * 4 + 3]), 1.0f) << x << ", " << y;
                depth_missing += !(sea.depth[i] > 0.0f);
                // A unit normal, packed.
                glm::vec3 n;
                for (int c = 0; c < 3; ++c) n[c] = io::half_to_float(sea.aov[i * 4 + c]) * 2.0f - 1.0f;
                EXPECT_NEAR(glm::length(n), 1.0f, 0.01f) << x << ", " << y;
            }
        }
    }
    EXPECT_GT(sky_pixels, 0);
    EXPECT_EQ(sky_kept, sky_pixels);
    EXPECT_EQ(sea_drawn, sea_pixels);
    EXPECT_EQ(depth_missing, 0);
    EXPECT_EQ(non_finite, 0);
    bool scoped = false;
    for (const rhi::GpuTiming& t : sea.timings) scoped |= t.name == "Ocean Surface Draw";
    EXPECT_TRUE(scoped || !f.timed) << "profiler scope";

    // Patch lengths below one metre are drawn as one metre.
    {
        OceanFixture::Inputs one, half, zero;
        one.patch_size = 1.0f;
        half.patch_size = 0.5f;
        zero.patch_size = 0.0f;
        const OceanFixture::Frame a = f.draw(one);
        EXPECT_EQ(f.draw(half).color, a.color);
        EXPECT_EQ(f.draw(zero).color, a.color);
        EXPECT_NE(a.color, sea.color);
    }

    // The flag leaves the liquid domain's footprint to the liquid: where the view
    // meets the sea inside it, nothing is drawn.
    {
        OceanFixture::Inputs cut;
        cut.flag = true;
        cut.domain_min = {-6, -4, 0};
        cut.domain_max = {6, 12, 4};
        const OceanFixture::Frame frame = f.draw(cut);
        const glm::vec3 centre = f.camera.project({0.0f, 4.0f, f.params.sea_level}, kSize, kSize);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const uint32_t x = uint32_t(centre.x) + dx, y = uint32_t(centre.y) + dy;
                EXPECT_TRUE(pixel_equal(frame.color, f.sky, x, y)) << x << ", " << y;
                EXPECT_EQ(frame.depth[size_t(y) * kSize + x], 0.0f);
            }
        }
        EXPECT_LT(changed_pixels(frame.color, f.sky), changed_pixels(sea.color, f.sky));
        EXPECT_GT(changed_pixels(frame.color, f.sky), 0);
    }

    // Ground half a metre below the surface tints the water over it, out to the far
    // distance: reversed depths below 0.0005 (beyond 100 m with this near plane)
    // still count as ground, not as open sea. The sea is calmed to 4 m/s for it, so
    // that no trough (nor the swell's) reaches down to the ground.
    {
        sim::OceanParams calm = f.params;
        calm.wind_speed = 4.0f;
        ASSERT_TRUE(ctx.immediate_submit(
            [&](VkCommandBuffer cmd) { f.ocean.update_spectrum(ctx, cmd, 1.0f, calm, nullptr, 0); }));
        const OceanFixture::Frame calm_sea = f.draw({});
        f.scene_depth = f.ground_depths(f.params.sea_level - 0.5f);
        ASSERT_TRUE(f.fill_copies());
        const OceanFixture::Frame shallow = f.draw({});
        int far_pixels = 0, far_tinted = 0, near_tinted = 0, near_pixels = 0;
        for (uint32_t y = 0; y < kSize; ++y) {
            for (uint32_t x = 0; x < kSize; ++x) {
                const float ground = f.scene_depth[size_t(y) * kSize + x];
                // Within two rows of the horizon the view grazes the waves: a crest
                // there may stand in front of the flat ground the tint compares with.
                if (y <= horizon + 2.0f || ground <= 0.0f) continue;
                const bool tinted = !pixel_equal(shallow.color, calm_sea.color, x, y);
                (ground < 0.0005f ? far_pixels : near_pixels) += 1;
                (ground < 0.0005f ? far_tinted : near_tinted) += tinted;
            }
        }
        EXPECT_GT(far_pixels, 0);
        EXPECT_GT(near_pixels, 0);
        EXPECT_EQ(far_tinted, far_pixels);
        EXPECT_EQ(near_tinted, near_pixels);
        f.scene_depth.assign(f.scene_depth.size(), 0.0f);
        ASSERT_TRUE(f.fill_copies());
        ASSERT_TRUE(ctx.immediate_submit(
            [&](VkCommandBuffer cmd) { f.ocean.update_spectrum(ctx, cmd, 1.0f, f.params, nullptr, 0); }));
    }

    // Broken look settings in the block (NaN colours, absorption, index of
    // refraction, light, time; infinite refraction) still give finite pixels, in
    // every shading mode that shades.
    for (int32_t mode : {1, 2, 3}) {
        OceanFixture::Inputs spoiled;
        spoiled.shading_mode = mode;
        spoiled.edit_ubo = [](LiquidRenderUbo& u) {
            u.camera_pos_absorption[3] = kNaN;
            for (int c = 0; c < 4; ++c) {
                u.light_dir_radius[c] = kNaN;
                u.deep_color_ior[c] = kNaN;
                u.shallow_color_spec[c] = kInf;
                u.style1[c] = kNaN;
                u.shadow_tint_foam[c] = kNaN;
            }
            u.style0[0] = kNaN;
            u.style0[3] = kInf;
        };
        const OceanFixture::Frame frame = f.draw(spoiled);
        int broken = 0;
        for (size_t i = 0; i < frame.color.size(); ++i) {
            broken += !std::isfinite(io::half_to_float(frame.color[i])) + !std::isfinite(io::half_to_float(frame.aov[i]));
        }
        EXPECT_EQ(broken, 0) << "shading mode " << mode;
        EXPECT_GT(changed_pixels(frame.color, f.sky), 0) << "shading mode " << mode;
    }

    // Wireframe: the grid's edges with the line pipeline, where the device has it.
    {
        OceanFixture::Inputs wire;
        wire.shading_mode = 0;
        const OceanFixture::Frame frame = f.draw(wire);
        if (ctx.fill_mode_non_solid) {
            EXPECT_LT(changed_pixels(frame.color, f.sky), changed_pixels(sea.color, f.sky));
            EXPECT_GT(changed_pixels(frame.color, f.sky), 0);
        } else {
            std::printf("No non-solid fill on this device: wireframe draws filled.\n");
        }
    }
}

// Which of the liquid goes onto the sea: the mesh (with its whitewater) when the
// ocean is active, the surface is the mesh and no diagnostic view is on; the liquid
// renderer's plan leaves out exactly that.
TEST(OceanLiquidLayer, FollowsTheLiquidRenderersPlan) {
    const VkBuffer mesh = reinterpret_cast<VkBuffer>(uintptr_t(0x10)), indices = reinterpret_cast<VkBuffer>(uintptr_t(0x20)),
                   args = reinterpret_cast<VkBuffer>(uintptr_t(0x30)), spray = reinterpret_cast<VkBuffer>(uintptr_t(0x40));
    struct Case {
        const char* name;
        bool ocean;
        int32_t surface, shading, diagnostic;
        bool whitewater;
        bool mesh_on_sea, whitewater_on_sea;
    };
    const Case cases[] = {
        {"ocean, mesh, rendered", true, kLiquidSurfaceMesh, 3, 0, true, true, true},
        {"ocean, mesh, whitewater off", true, kLiquidSurfaceMesh, 3, 0, false, true, false},
        {"ocean, mesh, wireframe", true, kLiquidSurfaceMesh, kShadingWireframe, 0, true, true, false},
        {"no ocean", false, kLiquidSurfaceMesh, 3, 0, true, false, false},
        {"ocean, screen-space fluid", true, kLiquidSurfaceScreenSpace, 3, 0, true, false, false},
        {"ocean, diagnostic view", true, kLiquidSurfaceMesh, 3, 1, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiquidRenderParams params;
        params.ocean_active = c.ocean;
        params.liquid_surface = c.surface;
        params.shading_mode = c.shading;
        params.diagnostic_view = c.diagnostic;
        params.whitewater_enabled = c.whitewater;
        const OceanLiquidLayer layer = ocean_liquid_layer(params, mesh, indices, args, spray);
        EXPECT_EQ(layer.mesh_vertices == mesh && layer.mesh_indices == indices && layer.mesh_draw_args == args,
                  c.mesh_on_sea);
        EXPECT_EQ(layer.mesh_vertices == VK_NULL_HANDLE, !c.mesh_on_sea);
        EXPECT_EQ(layer.whitewater_draw_args == spray, c.whitewater_on_sea);
        const LiquidRecordPlan plan = plan_liquid_record(params, true);
        EXPECT_EQ(plan.mesh_on_sea, c.mesh_on_sea);
        if (c.mesh_on_sea) EXPECT_FALSE(plan.whitewater) << "the whitewater is drawn once, on the sea";
    }
}

// A calm liquid laid onto the sea is the sea: a flat mesh at sea level over the
// liquid domain, drawn with the domain cut out of the grid, gives the picture of the
// uncut sea (the same displacement at the same undisplaced points, the same
// shading); without the mesh the footprint stays empty, and where the mesh has a gap
// the footprint's sea drawn under it shows instead. The mesh is finer than the
// grid, so its surface differs from the grid's by the grid's linear interpolation
// only: a fraction of a percent of the colour on average.
// A calm liquid's surface mesh over the footprint lo..hi: a flat sheet at sea level,
// finer than the grid, and a second draw of it that leaves a gap across it (y from
// 3 to 5 m), each with its own indirect arguments.
struct CalmSheet {
    const rhi::VkContext& ctx;
    rhi::GpuBuffer vertex_buffer, index_buffer, args_buffer, gapped_args;

    CalmSheet(const rhi::VkContext& c, const glm::vec3& lo, const glm::vec3& hi, float sea_level) : ctx(c) {
        constexpr uint32_t kColumns = 97, kRows = 129;
        std::vector<sim::SurfaceVertex> vertices;
        for (uint32_t j = 0; j < kRows; ++j) {
            for (uint32_t i = 0; i < kColumns; ++i) {
                sim::SurfaceVertex v{};
                v.position[0] = lo.x + (hi.x - lo.x) * float(i) / float(kColumns - 1);
                v.position[1] = lo.y + (hi.y - lo.y) * float(j) / float(kRows - 1);
                v.position[2] = sea_level;
                v.normal[2] = 1.0f;
                vertices.push_back(v);
            }
        }
        // The whole sheet, then the triangles that leave a gap across it.
        std::vector<uint32_t> indices;
        uint32_t gapped_count = 0;
        for (const bool gap : {false, true}) {
            for (uint32_t j = 0; j + 1 < kRows; ++j) {
                const float y = vertices[size_t(j) * kColumns].position[1];
                if (gap && y > 2.9f && y < 5.0f) continue;
                for (uint32_t i = 0; i + 1 < kColumns; ++i) {
                    const uint32_t v = j * kColumns + i;
                    for (uint32_t k : {v, v + 1, v + kColumns, v + 1, v + kColumns + 1, v + kColumns})
                        indices.push_back(k);
                    gapped_count += gap ? 6 : 0;
                }
            }
        }
        const uint32_t whole_count = uint32_t(indices.size()) - gapped_count;
        const VkDrawIndexedIndirectCommand args[2] = {{whole_count, 1, 0, 0, 0}, {gapped_count, 1, whole_count, 0, 0}};
        const auto make = [&](const void* data, uint64_t bytes, VkBufferUsageFlags usage) {
            rhi::GpuBuffer buffer = rhi::create_buffer(ctx, bytes, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                                       rhi::MemoryKind::DeviceLocal);
            EXPECT_TRUE(buffer.buffer && rhi::upload_buffer_immediate(ctx, buffer, data, bytes, 0));
            return buffer;
        };
        vertex_buffer = make(vertices.data(), vertices.size() * sizeof(sim::SurfaceVertex),
                             VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        index_buffer = make(indices.data(), indices.size() * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
        args_buffer = make(&args[0], sizeof(args[0]), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
        gapped_args = make(&args[1], sizeof(args[1]), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
    }
    ~CalmSheet() {
        ctx.wait_idle();
        for (rhi::GpuBuffer* b : {&vertex_buffer, &index_buffer, &args_buffer, &gapped_args}) rhi::destroy_buffer(ctx, *b);
    }
    OceanLiquidLayer whole() const { return {vertex_buffer.buffer, index_buffer.buffer, args_buffer.buffer, VK_NULL_HANDLE}; }
    OceanLiquidLayer gapped() const { return {vertex_buffer.buffer, index_buffer.buffer, gapped_args.buffer, VK_NULL_HANDLE}; }
};

TEST(GpuOceanRenderer, CalmLiquidOnTheSeaMatchesTheSea) {
    QH_REQUIRE_GPU(ctx);
    OceanFixture f(ctx);
    ASSERT_TRUE(f.create());
    const glm::vec3 lo(-6, -4, 0), hi(6, 12, 4);
    const CalmSheet sheet(ctx, lo, hi, f.params.sea_level);

    OceanFixture::Inputs whole, cut, laid, torn;
    for (OceanFixture::Inputs* in : {&whole, &cut, &laid, &torn}) {
        in->domain_min = lo;
        in->domain_max = hi;
    }
    cut.flag = laid.flag = torn.flag = true;
    laid.liquid = sheet.whole();
    torn.liquid = sheet.gapped();
    const OceanFixture::Frame sea = f.draw(whole), hole = f.draw(cut), liquid = f.draw(laid), gap = f.draw(torn);

    // The pixels where the view meets the sea inside the footprint (shrunk by half a
    // metre, clear of the grid's cut-out edge).
    const glm::mat4 inverse_view_proj = glm::inverse(f.camera.projection() * f.camera.view());
    const auto unproject = [&](float x, float y, float depth) {
        const glm::vec4 p = inverse_view_proj * glm::vec4(x / kSize * 2.0f - 1.0f, y / kSize * 2.0f - 1.0f, depth, 1.0f);
        return glm::vec3(p) / p.w;
    };
    double difference = 0.0;
    int inside = 0, large = 0, empty_in_hole = 0, in_gap = 0, gap_shows_sea = 0;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const size_t i = size_t(y) * kSize + x;
            if (!(sea.depth[i] > 0.0f)) continue;
            const glm::vec3 p = unproject(x + 0.5f, y + 0.5f, sea.depth[i]);
            if (p.x < lo.x + 0.5f || p.x > hi.x - 0.5f || p.y < lo.y + 0.5f || p.y > hi.y - 0.5f) continue;
            ++inside;
            empty_in_hole += pixel_equal(hole.color, f.sky, x, y);
            // Where the liquid's surface leaves a gap the footprint's sea shows, not
            // what lies behind the water.
            if (p.y > 3.2f && p.y < 4.7f) {
                ++in_gap;
                gap_shows_sea += pixel_equal(gap.color, sea.color, x, y);
            }
            double d = 0.0;
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::fabs(double(io::half_to_float(liquid.color[i * 4 + c])) -
                                          io::half_to_float(sea.color[i * 4 + c])));
            difference += d;
            large += d > 0.1;
        }
    }
    ASSERT_GT(inside, 500);
    std::printf("%d pixels over the domain: mean colour difference to the uncut sea %.4f, %d above 0.1; "
                "%d empty without the liquid\n", inside, difference / inside, large, empty_in_hole);
    EXPECT_GT(empty_in_hole, inside * 9 / 10);
    std::printf("%d of %d pixels in a gap of the liquid show the sea\n", gap_shows_sea, in_gap);
    EXPECT_GT(in_gap, 50);
    EXPECT_EQ(gap_shows_sea, in_gap);
    EXPECT_LT(difference / inside, 0.01);
    EXPECT_LT(large, inside / 100);
}

// The sea under a gap in the liquid writes no depth, so in the stylized shading the
// ink outline must not take the gap for a hole in the water: a liquid torn across
// gets no more ink than the whole one (its gap's two straight edges would otherwise
// be outlined across the picture).
TEST(GpuOceanRenderer, StylizedInkDrawsNoEdgeAlongAGapInTheLiquid) {
    QH_REQUIRE_GPU(ctx);
    OceanFixture f(ctx);
    ASSERT_TRUE(f.create());
    const glm::vec3 lo(-6, -4, 0), hi(6, 12, 4);
    const CalmSheet sheet(ctx, lo, hi, f.params.sea_level);
    StylizedPass ink;
    ASSERT_TRUE(ink.init(ctx));
    ASSERT_TRUE(ink.set_targets(ctx, f.targets.hdr.view, f.targets.depth.view, f.targets.aov.view));
    StylizedParams outline;
    outline.near_plane = f.camera.near_plane;

    const auto inked_pixels = [&](const OceanLiquidLayer& liquid) {
        OceanFixture::Inputs in;
        in.domain_min = lo;
        in.domain_max = hi;
        in.flag = true;
        in.shading_mode = kShadingStylized;
        in.liquid = liquid;
        const OceanFixture::Frame plain = f.draw(in);
        in.after = [&](VkCommandBuffer cmd) {
            ink.record(cmd, f.targets.hdr, f.targets.depth, f.targets.aov, outline, nullptr, 0);
        };
        return changed_pixels(plain.color, f.draw(in).color);
    };
    const int whole = inked_pixels(sheet.whole()), torn = inked_pixels(sheet.gapped());
    std::printf("inked pixels: %d with the whole liquid, %d with a gap across it\n", whole, torn);
    EXPECT_LE(torn, whole + int(kSize) / 8);
    ink.destroy(ctx);
}

// Nothing is recorded while an input is missing: every target keeps its bits and
// no set is written.
TEST(GpuOceanRenderer, RecordsNothingWithoutItsInputs) {
    QH_REQUIRE_GPU(ctx);
    OceanFixture f(ctx);
    ASSERT_TRUE(f.create());
    rhi::GpuImage no_view = f.copies.hdr;
    no_view.view = VK_NULL_HANDLE;
    rhi::GpuImage no_depth_view = f.targets.depth;
    no_depth_view.view = VK_NULL_HANDLE;
    sim::OceanSpectrumSolver no_normals;  // a solver copy with its normal image missing
    no_normals.displacement_image = f.ocean.displacement_image;
    no_normals.sampler = f.ocean.sampler;
    rhi::GpuImage small_depth = rhi::create_image(ctx, VK_FORMAT_D32_SFLOAT, {32, 32, 1},
                                                  VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT);
    ASSERT_TRUE(small_depth.view);
    ASSERT_TRUE(move_to_layout(ctx, small_depth, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL));
    OceanRenderer never_initialised;

    struct Row {
        const char* name;
        OceanFixture::Inputs inputs;
    };
    rhi::GpuImage no_aov_view = f.targets.aov;
    no_aov_view.view = VK_NULL_HANDLE;
    std::vector<Row> rows(9);
    rows[0].name = "uniform address 0";
    rows[0].inputs.ubo = 0;
    rows[1].name = "scene colour copy without a view";
    rows[1].inputs.scene_color = &no_view;
    rows[2].name = "scene depth copy without a view";
    rows[2].inputs.scene_depth = &no_view;
    rows[3].name = "depth target without a view";
    rows[3].inputs.depth = &no_depth_view;
    rows[4].name = "colour target without a view";
    rows[4].inputs.hdr = &no_view;
    rows[5].name = "no normal image";
    rows[5].inputs.ocean = &no_normals;
    rows[6].name = "depth target smaller than the colour target";
    rows[6].inputs.depth = &small_depth;
    rows[7].name = "renderer never initialised";
    rows[7].inputs.renderer = &never_initialised;
    rows[8].name = "AOV target without a view";
    rows[8].inputs.aov = &no_aov_view;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const OceanFixture::Frame frame = f.draw(row.inputs);
        EXPECT_EQ(frame.color, f.sky);
        EXPECT_EQ(frame.aov, f.aov_before);
        EXPECT_EQ(frame.depth, std::vector<float>(size_t(kSize) * kSize, 0.0f));
        EXPECT_TRUE(frame.timings.empty());
    }
    EXPECT_EQ(f.renderer.set_writes, (std::array<uint32_t, 2>{0, 0}));

    // After destroy the renderer is empty and records nothing either.
    OceanFixture::Frame drawn = f.draw({});
    EXPECT_NE(drawn.color, f.sky);
    f.renderer.destroy(ctx);
    EXPECT_EQ(f.renderer.index_count, 0u);
    EXPECT_EQ(f.renderer.sets[0], VK_NULL_HANDLE);
    EXPECT_EQ(f.renderer.bound_views[0][0], VK_NULL_HANDLE);
    EXPECT_EQ(f.draw({}).color, f.sky);

    rhi::destroy_image(ctx, small_depth);
}

// Each frame-slot parity has its own set, written when one of its views changed
// (new scene copies after a resize) and left alone otherwise.
TEST(GpuOceanRenderer, RewritesASetOnlyWhenItsViewsChanged) {
    QH_REQUIRE_GPU(ctx);
    OceanFixture f(ctx);
    ASSERT_TRUE(f.create());
    using Writes = std::array<uint32_t, 2>;
    auto draw_slot = [&](uint32_t slot) {
        OceanFixture::Inputs in;
        in.slot = slot;
        return f.draw(in);
    };
    const OceanFixture::Frame first = draw_slot(0);
    EXPECT_EQ(f.renderer.set_writes, (Writes{1, 0}));
    EXPECT_EQ(draw_slot(1).color, first.color);
    EXPECT_EQ(f.renderer.set_writes, (Writes{1, 1}));
    draw_slot(2);
    draw_slot(3);
    EXPECT_EQ(f.renderer.set_writes, (Writes{1, 1}));

    // The liquid renderer's copies are rebuilt at a new size, the old ones released
    // first as it does (the new views may get their handle values back), and its
    // generation moves on.
    f.copies.destroy(ctx);
    OffscreenTargets resized;
    ASSERT_TRUE(resized.create(ctx, 48, 40));
    f.copies = resized;
    ++f.copies_generation;
    f.sky = sky_colors(48, 40);
    ASSERT_TRUE(f.fill_copies());
    f.sky = sky_colors(kSize, kSize);
    draw_slot(4);
    EXPECT_EQ(f.renderer.set_writes, (Writes{2, 1}));
    draw_slot(6);
    EXPECT_EQ(f.renderer.set_writes, (Writes{2, 1}));
    draw_slot(5);
    EXPECT_EQ(f.renderer.set_writes, (Writes{2, 2}));
    draw_slot(7);
    EXPECT_EQ(f.renderer.set_writes, (Writes{2, 2}));
    for (uint32_t parity = 0; parity < 2; ++parity) {
        EXPECT_EQ(f.renderer.bound_views[parity][0], resized.hdr.view);
        EXPECT_EQ(f.renderer.bound_views[parity][1], resized.depth.view);
        EXPECT_EQ(f.renderer.bound_views[parity][2], f.ocean.displacement_image.view);
        EXPECT_EQ(f.renderer.bound_views[parity][3], f.ocean.normal_image.view);
        EXPECT_EQ(f.renderer.bound_generation[parity], f.copies_generation);
    }
}

// New scene copies can come back with the freed views' handle values; only the
// liquid renderer's generation tells them apart, and it alone must rewrite the sets.
TEST(GpuOceanRenderer, RewritesASetWhenTheCopiesAreNewUnderTheSameHandles) {
    QH_REQUIRE_GPU(ctx);
    OceanFixture f(ctx);
    ASSERT_TRUE(f.create());
    using Writes = std::array<uint32_t, 2>;
    auto draw_slot = [&](uint32_t slot, const LiquidRenderer* liquid = nullptr) {
        OceanFixture::Inputs in;
        in.slot = slot;
        if (liquid) {
            in.scene_color = &liquid->scene_color_copy;
            in.scene_depth = &liquid->scene_depth_copy;
            in.generation = int64_t(liquid->targets_generation);
        }
        return f.draw(in);
    };
    for (uint32_t slot = 0; slot < 4; ++slot) draw_slot(slot);
    EXPECT_EQ(f.renderer.set_writes, (Writes{1, 1}));

    // The same view handles at a later generation: each parity's next record
    // rewrites its set once, the ones after it nothing.
    ++f.copies_generation;
    const OceanFixture::Frame after = draw_slot(4);
    EXPECT_EQ(f.renderer.set_writes, (Writes{2, 1}));
    draw_slot(5);
    EXPECT_EQ(f.renderer.set_writes, (Writes{2, 2}));
    for (uint32_t slot = 6; slot < 10; ++slot) draw_slot(slot);
    EXPECT_EQ(f.renderer.set_writes, (Writes{2, 2}));
    EXPECT_NE(after.color, f.sky);

    // The same through the liquid renderer itself: every update_viewport_targets,
    // at a new size or the same one, is a new generation the ocean follows.
    LiquidRenderer liquid;
    ASSERT_TRUE(liquid.init(ctx));
    ASSERT_TRUE(liquid.update_viewport_targets(ctx, kSize, kSize));
    draw_slot(10, &liquid);
    draw_slot(11, &liquid);
    EXPECT_EQ(f.renderer.set_writes, (Writes{3, 3}));
    for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{48, 40}, {48, 40}}) {
        const Writes before = f.renderer.set_writes;
        const uint64_t generation = liquid.targets_generation;
        ASSERT_TRUE(liquid.update_viewport_targets(ctx, width, height));
        EXPECT_GT(liquid.targets_generation, generation);
        for (uint32_t slot = 12; slot < 16; ++slot) draw_slot(slot, &liquid);
        EXPECT_EQ(f.renderer.set_writes, (Writes{before[0] + 1, before[1] + 1}));
        for (uint32_t parity = 0; parity < 2; ++parity) {
            EXPECT_EQ(f.renderer.bound_views[parity][0], liquid.scene_color_copy.view);
            EXPECT_EQ(f.renderer.bound_generation[parity], liquid.targets_generation);
        }
    }
    ctx.wait_idle();
    liquid.destroy(ctx);
}

}  // namespace
}  // namespace qh::render
