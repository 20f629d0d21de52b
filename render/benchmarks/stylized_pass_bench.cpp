// The stylized outline pass at the viewport's common size on a small ray-cast
// scene (a floor to the horizon, two spheres, a box and the sky), timed by its own
// profiler scope (the GPU time, not the submission round trip), at the default
// outline width and at the widest.
//
// With QH_BENCH_IMAGE_DIR set, the scene before and after the pass is also
// written there as PNGs through the view transform, to look at.

#include <benchmark/benchmark.h>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>
#include <glm/vec3.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "io/codec/half_float.h"
#include "render/benchmarks/bench_support.h"
#include "render/stylized_pass.h"
#include "render/tests/offscreen_targets.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"

namespace {

using namespace qh;

using qh::render::bench_support::bench_context;

// What the scene passes would leave in the three targets.
struct SceneTargets {
    std::vector<uint16_t> color;  // RGBA16F
    std::vector<float> depth;     // reversed infinite perspective, 0 for the sky
    std::vector<uint16_t> aov;    // view normal as n * 0.5 + 0.5, alpha 1 on surfaces
};

constexpr float kNearPlane = 0.05f;

// Ray casting of a floor (z = 0), two spheres and an axis-aligned box, Z up,
// lit by one sun; the camera looks down its forward axis like the viewport's.
SceneTargets cast_scene(uint32_t width, uint32_t height) {
    const glm::vec3 eye(2.5f, -7.0f, 2.6f), target(0.2f, 0.0f, 0.7f);
    const glm::vec3 forward = glm::normalize(target - eye);
    const glm::vec3 right = glm::normalize(glm::cross(forward, glm::vec3(0, 0, 1)));
    const glm::vec3 up = glm::cross(right, forward);
    const float tan_half = std::tan(glm::radians(45.0f) * 0.5f), aspect = float(width) / float(height);
    const glm::vec3 sun = glm::normalize(glm::vec3(0.4f, -0.5f, 0.8f));
    struct Sphere { glm::vec3 centre; float radius; glm::vec3 albedo; };
    const Sphere spheres[] = {{{-1.2f, 0.4f, 1.0f}, 1.0f, {0.8f, 0.25f, 0.2f}},
                              {{0.4f, -1.6f, 0.45f}, 0.45f, {0.9f, 0.8f, 0.3f}}};
    const glm::vec3 box_min(0.6f, -0.2f, 0.0f), box_max(2.0f, 1.2f, 1.3f), box_albedo(0.3f, 0.55f, 0.85f);

    SceneTargets out;
    const size_t n = size_t(width) * height;
    out.color.resize(n * 4);
    out.depth.assign(n, 0.0f);
    out.aov.assign(n * 4, io::float_to_half(0.0f));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const float sx = ((x + 0.5f) / width * 2.0f - 1.0f) * tan_half * aspect;
            const float sy = (1.0f - (y + 0.5f) / height * 2.0f) * tan_half;
            const glm::vec3 dir = glm::normalize(forward + sx * right + sy * up);
            float t_hit = INFINITY;
            glm::vec3 normal(0.0f), albedo(0.0f);
            if (dir.z < 0.0f) {
                const float t = -eye.z / dir.z;
                const glm::vec3 p = eye + t * dir;
                const bool dark = (int(std::floor(p.x)) + int(std::floor(p.y))) & 1;
                t_hit = t, normal = {0, 0, 1}, albedo = dark ? glm::vec3(0.35f) : glm::vec3(0.6f);
            }
            for (const Sphere& s : spheres) {
                const glm::vec3 oc = eye - s.centre;
                const float b = glm::dot(oc, dir), c = glm::dot(oc, oc) - s.radius * s.radius, h = b * b - c;
                const float t = h >= 0.0f ? -b - std::sqrt(h) : INFINITY;
                if (t > 0.0f && t < t_hit) t_hit = t, normal = glm::normalize(eye + t * dir - s.centre), albedo = s.albedo;
            }
            float t_near = 0.0f, t_far = INFINITY;
            int axis = -1;
            for (int a = 0; a < 3; ++a) {
                float t0 = (box_min[a] - eye[a]) / dir[a], t1 = (box_max[a] - eye[a]) / dir[a];
                if (t0 > t1) std::swap(t0, t1);
                if (t0 > t_near) t_near = t0, axis = a;
                t_far = std::min(t_far, t1);
            }
            if (axis >= 0 && t_near <= t_far && t_near < t_hit) {
                t_hit = t_near, normal = glm::vec3(0.0f), albedo = box_albedo;
                normal[axis] = dir[axis] > 0.0f ? -1.0f : 1.0f;
            }

            const size_t i = size_t(y) * width + x;
            glm::vec3 color;
            if (std::isinf(t_hit)) {
                color = glm::mix(glm::vec3(0.55f, 0.7f, 0.95f), glm::vec3(0.2f, 0.35f, 0.75f), std::max(dir.z, 0.0f) * 2.0f);
            } else {
                const float view_distance = t_hit * glm::dot(dir, forward);
                out.depth[i] = kNearPlane / view_distance;
                const glm::vec3 view_normal(glm::dot(normal, right), glm::dot(normal, up), -glm::dot(normal, forward));
                for (int c = 0; c < 3; ++c) out.aov[i * 4 + c] = io::float_to_half(view_normal[c] * 0.5f + 0.5f);
                out.aov[i * 4 + 3] = io::float_to_half(1.0f);
                color = albedo * (0.25f + 2.2f * std::max(glm::dot(normal, sun), 0.0f));
            }
            for (int c = 0; c < 3; ++c) out.color[i * 4 + c] = io::float_to_half(color[c]);
            out.color[i * 4 + 3] = io::float_to_half(1.0f);
        }
    }
    return out;
}


// Arguments: width, height, outline width in tenths of a pixel.
void BM_StylizedOutline(benchmark::State& state) {
    using namespace render::testing_support;
    qh::rhi::VkContext* ctx = bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    render::StylizedParams params;
    params.outline_px = float(state.range(2)) / 10.0f;
    params.near_plane = kNearPlane;

    OffscreenTargets targets;
    render::StylizedPass pass;
    qh::rhi::GpuProfiler profiler;
    const SceneTargets scene = cast_scene(width, height);
    std::vector<uint16_t> after;
    if (!targets.create(*ctx, width, height) || !pass.init(*ctx) || !profiler.init(*ctx, 1) ||
        !pass.set_targets(*ctx, targets.hdr.view, targets.depth.view, targets.aov.view) ||
        !upload_texels(*ctx, targets.hdr, scene.color.data(), scene.color.size() * 2,
                       VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) ||
        !upload_texels(*ctx, targets.depth, scene.depth.data(), scene.depth.size() * 4,
                       VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL) ||
        !upload_texels(*ctx, targets.aov, scene.aov.data(), scene.aov.size() * 2,
                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)) {
        state.SkipWithError("stylized pass set-up failed");
    } else {
        ctx->immediate_submit([&](VkCommandBuffer cmd) { pass.record(cmd, targets.hdr, targets.depth, targets.aov, params, nullptr, 0); });
        if (read_halves(*ctx, targets.hdr, after)) {
            const std::string tag = std::to_string(state.range(2));
            render::bench_support::write_hdr_png("stylized_scene_before.png", scene.color, width, height);
            render::bench_support::write_hdr_png(("stylized_scene_outline_" + tag + ".png").c_str(), after, width, height);
        }
        for (auto _ : state) {
            // Repeated passes darken the same edges further; the work per pixel stays the same.
            ctx->immediate_submit([&](VkCommandBuffer cmd) {
                profiler.reset(cmd, 0);
                pass.record(cmd, targets.hdr, targets.depth, targets.aov, params, &profiler, 0);
            });
            double ms = 0.0;
            for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) ms += t.ms;
            state.SetIterationTime(ms / 1000.0);
        }
    }
    profiler.destroy(*ctx);
    pass.destroy(*ctx);
    targets.destroy(*ctx);
}
BENCHMARK(BM_StylizedOutline)
    ->Args({1280, 720, 15})
    ->Args({1280, 720, 80})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
