#include "render/volume_raymarcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "io/codec/half_float.h"
#include "io/image/png_writer.h"
#include "render/ocio_color_pass.h"
#include "render/tests/offscreen_targets.h"
#include "render/tests/tinted_plumes.h"
#include "rhi/gpu_profiler.h"
#include "testing/gpu_test_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace qh::render {
namespace {

using namespace testing_support;

using testing_support::kSize;

// A 4^3-brick gas atlas (domain -2..2 x -2..2 x 0..4, 1 m bricks) holding a soft
// density ball of radius 0.9 m around (0, 0, 2), optionally hot, plus optional
// extra bricks of density 4 and faint ones of one given density; uploaded from a
// CPU atlas.
struct BlobScene {
    sim::BrickAtlas atlas;
    sim::CpuPyroSolver cpu;
    std::vector<glm::ivec3> cells;  // the occupied brick cells

    bool create(const rhi::VkContext& ctx, float temperature = 0.0f,
                const std::vector<glm::ivec3>& dense_cells = {}, const std::vector<glm::ivec3>& faint_cells = {},
                float faint_density = 0.0f) {
        sim::BrickAtlasConfig config;
        config.dims = glm::uvec3(4);
        config.max_bricks = 64;
        if (!cpu.init(config, 1) || !atlas.init(ctx, config)) return false;
        const glm::vec3 lo(atlas.header.domain_min[0], atlas.header.domain_min[1], atlas.header.domain_min[2]);
        const float h = atlas.header.voxel_size;
        const glm::vec3 centre(0.0f, 0.0f, 2.0f);
        auto fill = [&](glm::ivec3 cell, auto&& density_at) {
            const int32_t slot = cpu.acquire_brick(cell.x, cell.y, cell.z);
            if (slot < 0) return false;
            cells.push_back(cell);
            for (uint32_t z = 0; z < 8; ++z)
                for (uint32_t y = 0; y < 8; ++y)
                    for (uint32_t x = 0; x < 8; ++x) {
                        const glm::vec3 p = lo + (glm::vec3(cell * 8) + glm::vec3(x, y, z) + 0.5f) * h;
                        const size_t e = size_t(slot) * sim::kBrickVoxels + sim::linear_voxel_index(x, y, z);
                        const float d = density_at(p);
                        cpu.channel(sim::CpuChannel::density, cpu.scalar_ping).data()[e] = d;
                        cpu.channel(sim::CpuChannel::temperature, cpu.scalar_ping).data()[e] =
                            d > 0.0f ? temperature : 0.0f;
                    }
            return true;
        };
        for (int z = 1; z <= 2; ++z)
            for (int y = 1; y <= 2; ++y)
                for (int x = 1; x <= 2; ++x) {
                    const bool ok = fill({x, y, z}, [&](glm::vec3 p) {
                        const float r = glm::length(p - centre) / 0.9f;
                        return r < 1.0f ? 1.0f - r * r : 0.0f;
                    });
                    if (!ok) return false;
                }
        for (glm::ivec3 c : dense_cells) {
            if (!fill(c, [](glm::vec3) { return 4.0f; })) return false;
        }
        for (glm::ivec3 c : faint_cells) {
            if (!fill(c, [&](glm::vec3) { return faint_density; })) return false;
        }
        return cpu.upload_to_gpu_atlas(ctx, atlas, 0, cpu.scalar_ping);
    }

    VolumeSource source() { return {&atlas, cpu.scalar_ping, 0}; }
    void destroy(const rhi::VkContext& ctx) {
        ctx.wait_idle();
        atlas.destroy(ctx);
    }
};

// Camera at (0, -7, 2) looking along +y with z up; reversed depth (1 near, 0 far).
struct Camera {
    glm::mat4 view_proj;
    glm::mat4 inv_view_proj;
    glm::vec3 eye{0.0f, -7.0f, 2.0f};

    Camera() {
        const glm::mat4 view = glm::lookAtRH(eye, glm::vec3(0.0f, 0.0f, 2.0f), glm::vec3(0.0f, 0.0f, 1.0f));
        glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(40.0f), 1.0f, 100.0f, 0.1f);
        proj[1][1] *= -1.0f;  // Vulkan's y points down
        view_proj = proj * view;
        inv_view_proj = glm::inverse(view_proj);
    }
    // Pixel column/row and depth of a world point.
    glm::vec3 project(glm::vec3 p) const {
        const glm::vec4 c = view_proj * glm::vec4(p, 1.0f);
        const glm::vec3 ndc = glm::vec3(c) / c.w;
        return {(ndc.x * 0.5f + 0.5f) * kSize, (ndc.y * 0.5f + 0.5f) * kSize, ndc.z};
    }
};

VolumeRenderParams blob_params(const Camera& camera) {
    VolumeRenderParams p;
    p.view_proj = camera.view_proj;
    p.prev_view_proj = camera.view_proj;
    p.inv_view_proj = camera.inv_view_proj;
    p.camera_pos = camera.eye;
    p.sun_dir = glm::vec3(0.3f, -0.4f, 1.0f);
    p.deep_shadows = true;
    return p;
}

// Pixel box (inclusive) covering the projected corners of the given brick cells.
struct PixelBox {
    int x0 = kSize, y0 = kSize, x1 = -1, y1 = -1;
    bool contains(int x, int y, int slack) const {
        return x >= x0 - slack && x <= x1 + slack && y >= y0 - slack && y <= y1 + slack;
    }
};
PixelBox projected_box(const Camera& camera, const sim::BrickAtlas& atlas, const std::vector<glm::ivec3>& cells) {
    PixelBox box;
    const float brick = atlas.header.voxel_size * 8.0f;
    for (glm::ivec3 c : cells)
        for (int k = 0; k < 8; ++k) {
            const glm::vec3 lo(atlas.header.domain_min[0], atlas.header.domain_min[1], atlas.header.domain_min[2]);
            const glm::vec3 corner = lo + (glm::vec3(c) + glm::vec3(k & 1, (k >> 1) & 1, k >> 2)) * brick;
            const glm::vec3 s = camera.project(corner);
            box.x0 = std::min(box.x0, int(std::floor(s.x)));
            box.y0 = std::min(box.y0, int(std::floor(s.y)));
            box.x1 = std::max(box.x1, int(std::floor(s.x)));
            box.y1 = std::max(box.y1, int(std::floor(s.y)));
        }
    return box;
}

float texel(const std::vector<uint16_t>& halves, int x, int y, int c) {
    return io::half_to_float(halves[(size_t(y) * kSize + x) * 4 + c]);
}

// Everything one test needs on the GPU: targets, the raymarcher, a colour pass for
// pictures and a profiler.
struct Rig {
    const rhi::VkContext& ctx;
    OffscreenTargets targets;
    VolumeRaymarcher marcher;
    OcioColorPass color_pass;
    rhi::GpuProfiler profiler;
    bool timed = false;

    explicit Rig(const rhi::VkContext& c) : ctx(c) {}
    bool create() {
        if (!targets.create(ctx) || !marcher.init(ctx) || !color_pass.init(ctx)) return false;
        timed = profiler.init(ctx, 2);
        return marcher.set_targets(ctx, targets.hdr.view, targets.depth.view) &&
               color_pass.set_targets(ctx, targets.hdr.view, targets.display.view);
    }
    void destroy() {
        ctx.wait_idle();
        profiler.destroy(ctx);
        color_pass.destroy(ctx);
        marcher.destroy(ctx);
        targets.destroy(ctx);
    }
    // Fills the targets, records one raymarch and returns the HDR halves and the
    // names of the scopes it opened.
    std::vector<uint16_t> run(VolumeSource source, const VolumeRenderParams& params, VkClearColorValue background,
                              std::vector<std::string>* scopes = nullptr, float depth = 0.0f,
                              const std::vector<float>* depths = nullptr, uint32_t frame_slot = 0) {
        EXPECT_TRUE(clear_color(ctx, targets.hdr, background, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        if (depths) {
            EXPECT_TRUE(upload_texels(ctx, targets.depth, depths->data(), depths->size() * 4,
                                      VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL));
        } else {
            EXPECT_TRUE(clear_depth(ctx, targets.depth, depth, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL));
        }
        EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            if (timed) profiler.reset(cmd, frame_slot);
            marcher.record(cmd, source, targets.hdr, targets.depth, params, timed ? &profiler : nullptr, frame_slot);
        }));
        if (scopes) {
            scopes->clear();
            if (timed) {
                for (const auto& s : profiler.slots[frame_slot].scopes) scopes->push_back(s.name);
            }
        }
        std::vector<uint16_t> halves;
        EXPECT_TRUE(read_halves(ctx, targets.hdr, halves));
        return halves;
    }
    // The HDR target as a clear leaves it (the device rounds the clear value).
    std::vector<uint16_t> cleared(VkClearColorValue background) {
        EXPECT_TRUE(clear_color(ctx, targets.hdr, background, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        std::vector<uint16_t> halves;
        EXPECT_TRUE(read_halves(ctx, targets.hdr, halves));
        return halves;
    }
    // The HDR target through the colour pass (the default view transform), RGBA8.
    std::vector<uint8_t> display() {
        EXPECT_TRUE(move_to_layout(ctx, targets.display, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
        EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            color_pass.record(cmd, targets.hdr, targets.display, ColorPassParams{}, nullptr, 0);
        }));
        targets.hdr.layout = VK_IMAGE_LAYOUT_GENERAL;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(read_texels(ctx, targets.display, bytes));
        return bytes;
    }
    // The display image (run through the colour pass now when not given) as a PNG
    // in $QH_TEST_PNG_DIR (when set).
    void write_png(const char* name, const std::vector<uint8_t>* shown = nullptr) {
        const char* dir = std::getenv("QH_TEST_PNG_DIR");
        if (!dir) return;
        const std::vector<uint8_t> bytes = shown ? *shown : display();
        ASSERT_EQ(bytes.size(), size_t(kSize) * kSize * 4);
        EXPECT_TRUE(io::write_png_rgba8(std::filesystem::path(dir) / name, kSize, kSize, bytes.data()));
    }
};

constexpr VkClearColorValue kBackground{{0.05f, 0.07f, 0.1f, 1.0f}};
constexpr VkClearColorValue kZero{{0.0f, 0.0f, 0.0f, 0.0f}};


bool has_scope(const std::vector<std::string>& scopes, const char* name) {
    return std::find(scopes.begin(), scopes.end(), name) != scopes.end();
}

// The beauty pass over a background: where it writes, what it leaves alone, which
// scopes it opens, the depth surface, and the ring slots of two frame slots.
TEST(GpuVolumeRaymarcher, DrawsTheBlobOnlyWhereItIs) {
    QH_REQUIRE_GPU(ctx);
    BlobScene scene;
    ASSERT_TRUE(scene.create(ctx));
    Rig rig(ctx);
    ASSERT_TRUE(rig.create());
    const Camera camera;
    const VolumeRenderParams params = blob_params(camera);
    const std::vector<uint16_t> background = rig.cleared(kBackground);
    const PixelBox box = projected_box(camera, scene.atlas, scene.cells);

    // Unbound targets first: a fresh raymarcher draws nothing.
    {
        VolumeRaymarcher unbound;
        ASSERT_TRUE(unbound.init(ctx));
        std::swap(unbound, rig.marcher);
        std::vector<std::string> scopes;
        EXPECT_EQ(rig.run(scene.source(), params, kBackground, &scopes), background);
        EXPECT_TRUE(scopes.empty());
        std::swap(unbound, rig.marcher);
        unbound.destroy(ctx);
    }

    std::vector<std::string> scopes;
    const std::vector<uint16_t> lit = rig.run(scene.source(), params, kBackground, &scopes);
    EXPECT_TRUE(has_scope(scopes, "Deep Shadow"));
    EXPECT_TRUE(has_scope(scopes, "Volume Raymarch"));
    int changed = 0;
    for (int y = 0; y < int(kSize); ++y)
        for (int x = 0; x < int(kSize); ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = (size_t(y) * kSize + x) * 4 + c;
                ASSERT_TRUE(std::isfinite(io::half_to_float(lit[i]))) << x << "," << y;
                if (lit[i] != background[i]) {
                    ++changed;
                    ASSERT_TRUE(box.contains(x, y, 1)) << "pixel " << x << "," << y << " outside the bricks";
                }
            }
    EXPECT_GT(changed, 200);
    rig.write_png("raymarch_blob_deep_shadows.png");

    VolumeRenderParams flat = params;
    flat.deep_shadows = false;
    const std::vector<uint16_t> unshadowed = rig.run(scene.source(), flat, kBackground, &scopes);
    EXPECT_FALSE(has_scope(scopes, "Deep Shadow"));
    EXPECT_TRUE(has_scope(scopes, "Volume Raymarch"));
    EXPECT_NE(unshadowed, lit);
    rig.write_png("raymarch_blob_no_deep_shadows.png");

    // Shading mode 0 and unbound targets: bit-identical, no scope at all.
    VolumeRenderParams off = params;
    off.shading_mode = 0;
    EXPECT_EQ(rig.run(scene.source(), off, kBackground, &scopes), background);
    EXPECT_TRUE(scopes.empty());
    EXPECT_FALSE(rig.marcher.set_targets(ctx, rig.targets.hdr.view, VK_NULL_HANDLE));
    EXPECT_EQ(rig.run(scene.source(), params, kBackground, &scopes), background);
    EXPECT_TRUE(scopes.empty());
    ASSERT_TRUE(rig.marcher.set_targets(ctx, rig.targets.hdr.view, rig.targets.depth.view));

    // A surface in front of the volume on the left half keeps those pixels.
    const float front = camera.project(glm::vec3(0.0f, -3.0f, 2.0f)).z;
    std::vector<float> depths(size_t(kSize) * kSize, 0.0f);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize / 2; ++x) depths[size_t(y) * kSize + x] = front;
    const std::vector<uint16_t> occluded = rig.run(scene.source(), params, kBackground, nullptr, 0.0f, &depths);
    int right_changed = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = (size_t(y) * kSize + x) * 4 + c;
                if (x < kSize / 2) {
                    ASSERT_EQ(occluded[i], background[i]) << x << "," << y;
                } else {
                    EXPECT_EQ(occluded[i], lit[i]) << x << "," << y;
                    right_changed += occluded[i] != background[i];
                }
            }
    EXPECT_GT(right_changed, 50);

    // Frame slots 0 and 1 fill two ring slots; the first survives the second.
    VolumeRenderParams first = params;
    first.density_scale = 2.0f;
    first.domain_index = 3;
    VolumeRenderParams second = params;
    second.density_scale = 0.5f;
    second.domain_index = 3;
    rig.run(scene.source(), first, kBackground, nullptr, 0.0f, nullptr, 0);
    rig.run(scene.source(), second, kBackground, nullptr, 0.0f, nullptr, 1);
    const uint8_t* ring = static_cast<const uint8_t*>(rig.marcher.params_ring.mapped);
    ASSERT_NE(ring, nullptr);
    const uint64_t a = rig.marcher.slot_offset(0, 3), b = rig.marcher.slot_offset(1, 3);
    EXPECT_NE(a, b);
    VolumeRenderUbo want_a = pack_volume_render_ubo(first), want_b = pack_volume_render_ubo(second);
    want_a.march_lookup = want_b.march_lookup = rig.marcher.brick_bounds.address;
    EXPECT_EQ(std::memcmp(ring + a, &want_a, sizeof(want_a)), 0);
    EXPECT_EQ(std::memcmp(ring + b, &want_b, sizeof(want_b)), 0);

    rig.destroy();
    scene.destroy(ctx);
}

// Faint bricks in front of the blob and around it, whose density a sample cannot
// reach the counted 1e-6 with, are left out of the march table and crossed in one
// jump, by the march and by its deep shadow (which also leaves out the texels
// the march cannot read); the picture stays the same to the bit as a march of
// every brick with a full shadow. A faint brick is marched once density_scale
// lifts it over, while a voxel is not a number, and always right under a dense
// brick, whose voxels the samples in its top half voxel blend in.
TEST(GpuVolumeRaymarcher, BricksTooThinToShowAreCrossedInOneJump) {
    QH_REQUIRE_GPU(ctx);
    Rig rig(ctx);
    ASSERT_TRUE(rig.create());
    const Camera camera;
    const std::vector<glm::ivec3> dense = {{3, 1, 2}};
    const std::vector<glm::ivec3> faint = {{1, 0, 1}, {1, 0, 2}, {0, 0, 0}, {3, 3, 3}, {3, 1, 1}};
    const glm::ivec3 under_dense(3, 1, 1);
    struct Case {
        const char* name;
        float density;  // of the faint bricks
        float density_scale;
        bool marched;
    };
    const Case cases[] = {
        {"empty bricks", 0.0f, 1.0f, false},
        {"below the counted density", 4.5e-7f, 1.0f, false},
        {"counted once scaled", 4.5e-7f, 4.0f, true},
        {"a voxel that is not a number", std::numeric_limits<float>::quiet_NaN(), 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlobScene scene;
        ASSERT_TRUE(scene.create(ctx, 0.0f, dense, faint, c.density));
        VolumeRenderParams params = blob_params(camera);
        params.density_scale = c.density_scale;
        const std::vector<uint16_t> jumped = rig.run(scene.source(), params, kBackground);

        std::vector<int32_t> table(64);
        ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, rig.marcher.brick_bounds, table.data(), table.size() * 4, 0));
        for (const glm::ivec3& cell : scene.cells) {
            const int32_t entry = table[size_t(cell.x + 4 * (cell.y + 4 * cell.z))];
            const bool is_faint = std::find(faint.begin(), faint.end(), cell) != faint.end();
            EXPECT_EQ(entry >= 0, !is_faint || cell == under_dense || c.marched) << cell.x << cell.y << cell.z;
        }
        EXPECT_EQ(table[1], -1);  // a cell without a brick

        const VkPipeline bound_pipeline = rig.marcher.bound_pipeline;
        rig.marcher.bound_pipeline = VK_NULL_HANDLE;  // every brick marched
        const std::vector<uint16_t> every = rig.run(scene.source(), params, kBackground);
        rig.marcher.bound_pipeline = bound_pipeline;
        EXPECT_TRUE(jumped == every);
        scene.destroy(ctx);
    }
    rig.destroy();
}

// A dense layer of bricks straight above the blob, the light from above: with
// deep shadows the blob's lower half darkens, without them it does not.
TEST(GpuVolumeRaymarcher, DeepShadowDarkensTheBlobUnderAnOccluder) {
    QH_REQUIRE_GPU(ctx);
    BlobScene plain, covered;
    ASSERT_TRUE(plain.create(ctx));
    ASSERT_TRUE(covered.create(ctx, 0.0f, {{1, 1, 3}, {2, 1, 3}, {1, 2, 3}, {2, 2, 3}}));
    Rig rig(ctx);
    ASSERT_TRUE(rig.create());
    const Camera camera;
    VolumeRenderParams params = blob_params(camera);
    params.sun_dir = glm::vec3(0.0f, 0.0f, 1.0f);
    // Rows showing the blob's lower half (z 1.2..1.9), the middle columns.
    const int row0 = int(camera.project(glm::vec3(0, -1, 1.9f)).y) + 1;
    const int row1 = int(camera.project(glm::vec3(0, -1, 1.2f)).y);
    auto brightness = [&](const std::vector<uint16_t>& h) {
        double sum = 0.0;
        for (int y = row0; y <= row1; ++y)
            for (int x = int(kSize) / 2 - 6; x < int(kSize) / 2 + 6; ++x)
                sum += texel(h, x, y, 0) + texel(h, x, y, 1) + texel(h, x, y, 2);
        return sum;
    };
    ASSERT_LT(row0, row1);
    const double open = brightness(rig.run(plain.source(), params, kBackground));
    const double shaded = brightness(rig.run(covered.source(), params, kBackground));
    rig.write_png("raymarch_blob_under_occluder.png");
    EXPECT_LT(shaded, 0.8 * open) << "open " << open << " shaded " << shaded;
    params.deep_shadows = false;
    const double open_flat = brightness(rig.run(plain.source(), params, kBackground));
    const double covered_flat = brightness(rig.run(covered.source(), params, kBackground));
    EXPECT_NEAR(covered_flat, open_flat, 1e-3 * open_flat);
    rig.destroy();
    covered.destroy(ctx);
    plain.destroy(ctx);
}

// Each plume shows its own emitter's tint, alone and beside the other, under the
// dual-plume look: a warm custom ramp (the Blackbody Fire colours), the first
// tinted emitter's tint as the look's emitter tint (as the graph or the only
// emitter gives it), a low fire emission and the default light and sky. Measured
// on the display image over a black clear, on each emitter's side of the picture
// (the middle fifth left out, where the plumes may meet): the mean colour of the
// pixels the gas covers by at least a fifth.
TEST(GpuVolumeRaymarcher, EachPlumeShowsItsOwnEmittersTint) {
    QH_REQUIRE_GPU(ctx);
    Rig rig(ctx);
    ASSERT_TRUE(rig.create());
    const Camera camera;
    struct Case {
        const char* name;
        std::vector<sim::GpuEmitter> emitters;
        bool crimson, azure;  // which side holds a plume
        const char* png;
    };
    const Case cases[] = {
        {"azure alone", {azure_jet()}, false, true, "raymarch_tint_azure_alone.png"},
        {"crimson alone", {crimson_plume()}, true, false, "raymarch_tint_crimson_alone.png"},
        {"crimson and azure", {crimson_plume(), azure_jet()}, true, true, "raymarch_tint_two_plumes.png"},
    };
    const glm::vec4 ramp_stops[4] = {{0.05f, 0.01f, 0.0f, 0.0f}, {0.85f, 0.16f, 0.02f, 0.28f},
                                     {1.0f, 0.58f, 0.1f, 0.62f}, {1.0f, 0.96f, 0.86f, 1.0f}};  // rgb, position
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CpuPyroSolver cpu;
        ASSERT_TRUE(simulate_plumes(cpu, c.emitters));
        sim::BrickAtlas atlas;
        ASSERT_TRUE(atlas.init(ctx, cpu.config));
        ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, cpu.velocity_ping, cpu.scalar_ping));

        VolumeRenderParams params = blob_params(camera);
        params.extinction = 2.15f;
        params.fire_emission = 3.25f;
        params.emitter_tint = glm::vec4(c.emitters.front().tint, c.emitters.front().tint_mix);
        params.has_custom_ramp = true;
        for (int i = 0; i < 64; ++i) {
            const float t = float(i) / 63.0f;
            int k = 0;
            while (k < 2 && t > ramp_stops[k + 1].w) ++k;
            const float f = (t - ramp_stops[k].w) / (ramp_stops[k + 1].w - ramp_stops[k].w);
            params.color_ramp[i] = glm::vec4(glm::mix(glm::vec3(ramp_stops[k]), glm::vec3(ramp_stops[k + 1]), f), 1.0f);
        }
        const std::vector<uint16_t> hdr = rig.run({&atlas, cpu.scalar_ping, cpu.velocity_ping}, params, kZero);
        const std::vector<uint8_t> shown = rig.display();
        ASSERT_EQ(shown.size(), size_t(kSize) * kSize * 4);
        rig.write_png(c.png, &shown);

        for (const bool azure : {false, true}) {
            if (azure ? !c.azure : !c.crimson) continue;
            SCOPED_TRACE(azure ? "azure side" : "crimson side");
            // The side of the picture the emitter stands on.
            const bool right = camera.project(azure ? azure_jet().position : crimson_plume().position).x > kSize / 2;
            glm::dvec3 sum(0.0);
            int covered = 0;
            for (int y = 0; y < int(kSize); ++y)
                for (int x = right ? int(kSize) * 3 / 5 : 0; x < (right ? int(kSize) : int(kSize) * 2 / 5); ++x) {
                    if (texel(hdr, x, y, 3) < 0.2f) continue;
                    const uint8_t* px = &shown[(size_t(y) * kSize + x) * 4];
                    sum += glm::dvec3(px[0], px[1], px[2]);
                    ++covered;
                }
            ASSERT_GT(covered, 40);
            const glm::vec3 mean = glm::vec3(sum / double(covered)) / 255.0f;
            const Hue seen = hue_of(mean), wanted = hue_of(azure ? kAzureTint : kCrimsonTint);
            EXPECT_LT(hue_distance(seen.degrees, wanted.degrees), 30.0f)
                << "mean " << mean.r << ", " << mean.g << ", " << mean.b << " hue " << seen.degrees << " (tint "
                << wanted.degrees << ")";
            EXPECT_GT(seen.saturation, 0.1f) << "mean " << mean.r << ", " << mean.g << ", " << mean.b;
        }
        ctx.wait_idle();
        atlas.destroy(ctx);
    }
    rig.destroy();
}

// AOVs and a diagnostic view over a (0, 0, 0, 0) clear: zero outside, 0..1 inside,
// alpha the coverage; the motion AOV neutral for a still camera; the emissive
// mask zero when nothing is hot and non-zero when it is; no deep-shadow pass.
TEST(GpuVolumeRaymarcher, AovsAndDiagnosticsStayInRange) {
    QH_REQUIRE_GPU(ctx);
    BlobScene cold, hot;
    ASSERT_TRUE(cold.create(ctx, 0.0f));
    ASSERT_TRUE(hot.create(ctx, 0.8f));
    Rig rig(ctx);
    ASSERT_TRUE(rig.create());
    const Camera camera;
    const PixelBox box = projected_box(camera, cold.atlas, cold.cells);
    const char* names[] = {"", "raymarch_aov_lightmap_pos.png", "raymarch_aov_lightmap_neg.png",
                           "raymarch_aov_normals.png", "raymarch_aov_motion.png", "raymarch_aov_emissive.png"};
    for (int aov = 1; aov <= 5; ++aov) {
        SCOPED_TRACE(testing::Message() << "aov " << aov);
        VolumeRenderParams params = blob_params(camera);
        params.volume_aov = aov;
        std::vector<std::string> scopes;
        const std::vector<uint16_t> out = rig.run(cold.source(), params, kZero, &scopes);
        EXPECT_FALSE(has_scope(scopes, "Deep Shadow"));
        EXPECT_TRUE(has_scope(scopes, "Volume Raymarch"));
        int inside = 0;
        for (int y = 0; y < int(kSize); ++y)
            for (int x = 0; x < int(kSize); ++x) {
                const float a = texel(out, x, y, 3);
                for (int c = 0; c < 4; ++c) {
                    const float v = texel(out, x, y, c);
                    ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << x << "," << y << " c" << c << " = " << v;
                    if (!box.contains(x, y, 1)) {
                        ASSERT_EQ(out[(size_t(y) * kSize + x) * 4 + c], 0u);
                    }
                }
                if (a > 0.0f) ++inside;
                if (aov == kAovMotionVectors && a > 0.0f) {
                    ASSERT_NEAR(texel(out, x, y, 0), 0.5f * a, 2e-3f) << x << "," << y;
                    ASSERT_NEAR(texel(out, x, y, 1), 0.5f * a, 2e-3f) << x << "," << y;
                    ASSERT_EQ(texel(out, x, y, 2), 0.0f);
                }
                if (aov == kAovEmissiveMask) {
                    ASSERT_EQ(texel(out, x, y, 0), 0.0f);
                }
            }
        EXPECT_GT(inside, 200);
        rig.write_png(names[aov]);
    }
    // A hot blob shows in the emissive mask, and moves in the motion vectors when
    // the previous camera stood elsewhere.
    VolumeRenderParams params = blob_params(camera);
    params.volume_aov = kAovEmissiveMask;
    std::vector<uint16_t> out = rig.run(hot.source(), params, kZero);
    EXPECT_GT(texel(out, kSize / 2, kSize / 2, 0), 0.05f);
    rig.write_png("raymarch_aov_emissive_hot.png");
    params.volume_aov = kAovMotionVectors;
    params.prev_view_proj = glm::translate(camera.view_proj, glm::vec3(0.3f, 0.0f, 0.0f));
    out = rig.run(hot.source(), params, kZero);
    const float a = texel(out, kSize / 2, kSize / 2, 3);
    EXPECT_GT(std::abs(texel(out, kSize / 2, kSize / 2, 0) - 0.5f * a), 0.01f);

    // The beauty of the hot blob, and a diagnostic view (no deep shadow pass).
    params = blob_params(camera);
    rig.run(hot.source(), params, kBackground);
    rig.write_png("raymarch_blob_hot.png");
    const std::vector<uint16_t> background = rig.cleared(kBackground);
    for (int view = 1; view <= 3; ++view) {
        params.diagnostic_view = view;
        std::vector<std::string> scopes;
        out = rig.run(cold.source(), params, kBackground, &scopes);
        EXPECT_FALSE(has_scope(scopes, "Deep Shadow")) << view;
        int changed = 0;
        for (int y = 0; y < int(kSize); ++y)
            for (int x = 0; x < int(kSize); ++x)
                for (int c = 0; c < 4; ++c) {
                    const size_t i = (size_t(y) * kSize + x) * 4 + c;
                    ASSERT_TRUE(std::isfinite(io::half_to_float(out[i])));
                    if (out[i] != background[i]) {
                        ++changed;
                        ASSERT_TRUE(box.contains(x, y, 1)) << view << ": " << x << "," << y;
                    }
                }
        EXPECT_GT(changed, 200) << view;
        if (view == 1) rig.write_png("raymarch_diagnostic_bricks.png");
    }
    rig.destroy();
    hot.destroy(ctx);
    cold.destroy(ctx);
}

// Refused environments keep the old image and its binding; a record and submit
// afterwards still run (the validated run checks them).
TEST(GpuVolumeRaymarcher, RefusedEnvironmentKeepsTheOldOne) {
    QH_REQUIRE_GPU(ctx);
    BlobScene scene;
    ASSERT_TRUE(scene.create(ctx));
    Rig rig(ctx);
    ASSERT_TRUE(rig.create());
    const VkImage before = rig.marcher.environment.image;
    const VkImageView before_view = rig.marcher.environment.view;
    ASSERT_NE(before, VK_NULL_HANDLE);

    HdriImage shorter;
    shorter.width = 8;
    shorter.height = 4;
    shorter.pixels.assign(8 * 4 * 4 - 1, 1.0f);
    EXPECT_FALSE(rig.marcher.upload_hdri(ctx, shorter));
    EXPECT_FALSE(rig.marcher.upload_hdri(ctx, HdriImage{}));
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(ctx.physical_device, &properties);
    HdriImage wide;
    wide.width = properties.limits.maxImageDimension2D + 1;
    wide.height = 1;
    wide.pixels.assign(size_t(wide.width) * 4, 0.5f);
    EXPECT_FALSE(rig.marcher.upload_hdri(ctx, wide));
    EXPECT_EQ(rig.marcher.environment.image, before);
    EXPECT_EQ(rig.marcher.environment.view, before_view);

    const Camera camera;
    const std::vector<uint16_t> first = rig.run(scene.source(), blob_params(camera), kBackground);
    // A good image replaces the old one and the next record reads it: a black
    // environment with no ambient changes the picture.
    HdriImage black;
    black.width = 16;
    black.height = 8;
    black.pixels.assign(16 * 8 * 4, 0.0f);
    for (size_t i = 3; i < black.pixels.size(); i += 4) black.pixels[i] = 1.0f;
    black.pixels[0] = std::numeric_limits<float>::quiet_NaN();  // converted to 0, not to a NaN texel
    ASSERT_TRUE(rig.marcher.upload_hdri(ctx, black));
    EXPECT_NE(rig.marcher.environment.image, VK_NULL_HANDLE);
    EXPECT_EQ(rig.marcher.environment.width, 16u);
    const std::vector<uint16_t> second = rig.run(scene.source(), blob_params(camera), kBackground);
    EXPECT_NE(first, second);
    rig.marcher.destroy(ctx);
    rig.marcher.destroy(ctx);  // twice is safe
    EXPECT_EQ(rig.marcher.environment.image, VK_NULL_HANDLE);
    rig.destroy();
    scene.destroy(ctx);
}

}  // namespace
}  // namespace qh::render
