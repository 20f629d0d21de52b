// The ocean surface pass at the viewport's common size, timed by its own profiler
// scope (GPU time only), over a small ray-cast coast: a sandy slope rising out of the
// sea on the right, a rock standing in the water, a seabed 4 m down and the sky. The
// scene is what the liquid renderer's copies would hold before the water is drawn.
// The spectrum is the default ocean's, updated once.
//
// With QH_BENCH_IMAGE_DIR set, the scene before the ocean and the ocean in each
// shading mode (0 wireframe, 1 solid, 2 stylized, 3 rendered) are written there as
// PNGs through the view transform, to look at.

#include <benchmark/benchmark.h>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "io/codec/half_float.h"
#include "render/benchmarks/bench_support.h"
#include "render/ocean_renderer.h"
#include "render/tests/ocean_scene.h"
#include "render/tests/offscreen_targets.h"
#include "rhi/gpu_profiler.h"
#include "sim/ocean/ocean_spectrum_solver.h"

namespace {

using namespace qh;
using namespace qh::render::testing_support;

struct CoastScene {
    std::vector<uint16_t> color;  // RGBA16F
    std::vector<float> depth;     // reversed depth, 0 for the sky
};

// The sky the studio reflection shows, so the sea meets it at the horizon.
glm::vec3 sky_color(const glm::vec3& d) {
    const glm::vec3 zenith(0.30f, 0.50f, 0.80f), horizon(0.78f, 0.85f, 0.92f);
    const float t = std::clamp(d.z / 0.7f, 0.0f, 1.0f);
    return glm::mix(horizon, zenith, t * t * (3.0f - 2.0f * t));
}

CoastScene cast_coast(const SeaCamera& camera, uint32_t width, uint32_t height) {
    const glm::vec3 forward = glm::normalize(camera.target - camera.eye);
    const glm::vec3 right = glm::normalize(glm::cross(forward, glm::vec3(0, 0, 1)));
    const glm::vec3 up = glm::cross(right, forward);
    const float tan_half = std::tan(glm::radians(camera.fov_degrees) * 0.5f);
    const glm::vec3 sun = glm::normalize(glm::vec3(0.55f, -0.45f, 0.72f));
    const glm::vec3 rock(-7.0f, 14.0f, -0.8f);
    const float rock_radius = 2.6f;
    // Seabed z = -4 everywhere, and a beach plane rising 0.3 per metre from x = 4.
    const glm::vec3 beach_normal = glm::normalize(glm::vec3(-0.3f, 0.0f, 1.0f));

    CoastScene out;
    const size_t n = size_t(width) * height;
    out.color.resize(n * 4);
    out.depth.assign(n, 0.0f);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const float sx = ((x + 0.5f) / width * 2.0f - 1.0f) * tan_half * camera.aspect;
            const float sy = (1.0f - (y + 0.5f) / height * 2.0f) * tan_half;
            const glm::vec3 dir = glm::normalize(forward + sx * right + sy * up);
            const glm::vec3& eye = camera.eye;
            // The ground is the upper of two planes: the ray leaves the space above
            // it where it first crosses either.
            float t_hit = INFINITY;
            glm::vec3 normal(0, 0, 1), albedo(0.0f);
            if (dir.z < 0.0f) t_hit = (-4.0f - eye.z) / dir.z;
            const float toward_beach = glm::dot(dir, beach_normal);
            if (toward_beach < 0.0f) {
                const float t = glm::dot(glm::vec3(4.0f, 0.0f, -4.0f) - eye, beach_normal) / toward_beach;
                if (t > 0.0f && t < t_hit) t_hit = t, normal = beach_normal;
            }
            if (std::isfinite(t_hit)) {
                const glm::vec3 p = eye + t_hit * dir;
                const float ripple = 0.04f * std::sin(p.x * 3.1f + std::sin(p.y * 1.7f));
                albedo = glm::vec3(0.72f, 0.6f, 0.42f) * (1.0f + ripple);
            }
            const glm::vec3 oc = eye - rock;
            const float b = glm::dot(oc, dir), c = glm::dot(oc, oc) - rock_radius * rock_radius, h = b * b - c;
            const float t_rock = h >= 0.0f ? -b - std::sqrt(h) : INFINITY;
            if (t_rock > 0.0f && t_rock < t_hit) {
                t_hit = t_rock, normal = glm::normalize(eye + t_rock * dir - rock), albedo = glm::vec3(0.28f, 0.26f, 0.24f);
            }

            const size_t i = size_t(y) * width + x;
            glm::vec3 color;
            if (!std::isfinite(t_hit) || t_hit > 8000.0f) {
                color = sky_color(dir);
            } else {
                out.depth[i] = camera.near_plane / (t_hit * glm::dot(dir, forward));
                color = albedo * (0.3f + 2.0f * std::max(glm::dot(normal, sun), 0.0f));
            }
            for (int k = 0; k < 3; ++k) out.color[i * 4 + k] = io::float_to_half(color[k]);
            out.color[i * 4 + 3] = io::float_to_half(1.0f);
        }
    }
    return out;
}

// Arguments: width, height, shading mode.
void BM_OceanSurface(benchmark::State& state) {
    rhi::VkContext* ctx = render::bench_support::bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    const int32_t shading_mode = int32_t(state.range(2));
    SeaCamera camera;
    camera.eye = {0.0f, -6.0f, 6.0f};
    camera.target = {0.0f, 20.0f, 1.0f};
    camera.aspect = float(width) / float(height);
    const CoastScene scene = cast_coast(camera, width, height);

    OffscreenTargets targets, copies;
    sim::OceanSpectrumSolver ocean;
    const sim::OceanParams params;
    render::OceanRenderer renderer;
    rhi::GpuProfiler profiler;
    rhi::GpuBuffer ubo = create_ubo_buffer(*ctx, sea_ubo(camera, float(width), float(height), shading_mode));
    const glm::vec3 domain_min(-2, -2, 0), domain_max(2, 2, 4);
    auto reset_targets = [&] {
        return upload_texels(*ctx, targets.hdr, scene.color.data(), scene.color.size() * 2,
                             VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) &&
               upload_texels(*ctx, targets.depth, scene.depth.data(), scene.depth.size() * 4,
                             VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL) &&
               clear_color(*ctx, targets.aov, {}, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    };
    auto draw = [&](VkCommandBuffer cmd, rhi::GpuProfiler* timer) {
        // The copies are made once, so one generation of them.
        renderer.record(*ctx, cmd, ocean, params, copies.hdr, copies.depth, 1, targets.hdr, targets.depth,
                        targets.aov, ubo.address, domain_min, domain_max, false, shading_mode, timer, 0);
    };
    if (!ubo.address || !targets.create(*ctx, width, height) || !copies.create(*ctx, width, height) ||
        !ocean.init(*ctx) || !renderer.init(*ctx) || !profiler.init(*ctx, 1) ||
        !ctx->immediate_submit([&](VkCommandBuffer cmd) { ocean.update_spectrum(*ctx, cmd, 3.0f, params, nullptr, 0); }) ||
        !upload_texels(*ctx, copies.hdr, scene.color.data(), scene.color.size() * 2,
                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) ||
        !upload_texels(*ctx, copies.depth, scene.depth.data(), scene.depth.size() * 4,
                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) ||
        !reset_targets()) {
        state.SkipWithError("ocean renderer set-up failed");
    } else {
        std::vector<uint16_t> after;
        if (ctx->immediate_submit([&](VkCommandBuffer cmd) { draw(cmd, nullptr); }) &&
            read_halves(*ctx, targets.hdr, after)) {
            render::bench_support::write_hdr_png("ocean_scene_before.png", scene.color, width, height);
            render::bench_support::write_hdr_png(("ocean_surface_mode" + std::to_string(shading_mode) + ".png").c_str(),
                                                 after, width, height);
        }
        for (auto _ : state) {
            // Drawn again over its own result: the depth test keeps the work the same.
            ctx->immediate_submit([&](VkCommandBuffer cmd) {
                profiler.reset(cmd, 0);
                draw(cmd, &profiler);
            });
            double ms = 0.0;
            for (const rhi::GpuTiming& t : profiler.collect(*ctx, 0)) ms += t.ms;
            state.SetIterationTime(ms / 1000.0);
        }
    }
    ctx->wait_idle();
    profiler.destroy(*ctx);
    renderer.destroy(*ctx);
    ocean.destroy(*ctx);
    rhi::destroy_buffer(*ctx, ubo);
    copies.destroy(*ctx);
    targets.destroy(*ctx);
}
BENCHMARK(BM_OceanSurface)
    ->Args({1280, 720, 3})
    ->Args({1280, 720, 2})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
