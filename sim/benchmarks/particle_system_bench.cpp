// Secondary particles at full capacity: an 8^3-brick gas atlas uploaded from the
// CPU with a slow uniform updraft, a sphere emitter, 65536 live particles (filled at
// 4096 per step with lives far longer than the run). Then 30 steps without
// emission and 30 with it (everything emitted is dropped for capacity), and 30
// draws into a 1280 x 720 RGBA16F + D32 target. Per phase: wall ms per submission
// and the GPU time of the "Secondary Particles" scope.
//
//   qh_sim_bench --benchmark_filter=SecondaryParticles
//
// On the software driver the GPU figures are a baseline only.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "rhi/barriers.h"
#include "rhi/gpu_image.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/benchmarks/gpu_bench_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/particles/particle_system.h"

namespace {

using namespace qh::sim;
using Clock = std::chrono::steady_clock;

// Step count for the non-emitting phase, the emitting phase and the draw loop; each phase's totals
// are divided by it.
constexpr int kSteps = 30;

using bench::gpu_context;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds a gas atlas with all 8^3 = 512 slots filled; a negative return from acquire_brick aborts
// with false. Every voxel of velocity_z in ping 0 is set to 0.1 before the upload into ping 0.
bool updraft_atlas(const qh::rhi::VkContext& ctx, BrickAtlas& atlas) {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(8);
    config.max_bricks = 512;
    CpuPyroSolver cpu;
    if (!cpu.init(config, 0) || !atlas.init(ctx, config)) return false;
    for (uint32_t z = 0; z < 8; ++z)
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                if (cpu.acquire_brick(x, y, z) < 0) return false;
    for (uint32_t slot : cpu.active_list) {
        float* w = cpu.channel(CpuChannel::velocity_z, 0).brick(slot);
        for (uint32_t i = 0; i < kBrickVoxels; ++i) w[i] = 0.1f;
    }
    return cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0);
}

// Per-step means for one phase, filled by dividing its sums by the step count.
struct Phase {
    double wall_ms = 0.0;
    double gpu_ms = 0.0;
};

void BM_SecondaryParticlesFullCapacity(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // Everything is built and destroyed inside the iteration, and the benchmark runs exactly one
    // iteration.
    for (auto _ : state) {
        BrickAtlas atlas;
        GpuParticleSystem particles;
        qh::rhi::GpuProfiler profiler;
        if (!updraft_atlas(*ctx, atlas) || !particles.init(*ctx) || !profiler.init(*ctx, 1)) {
            state.SkipWithError("set-up failed");
            return;
        }
        GpuEmitter emitter;
        emitter.position = {0.0f, 0.0f, 1.5f};
        emitter.radius = 1.0f;
        emitter.half_extents = glm::vec3(1.0f);
        // The single emitter is uploaded into ping 0, the ping that step reads.
        atlas.upload_sources(*ctx, 0, {emitter}, {}, {});
        ParticleSettings settings;
        // The rate is set far above what the particle system can take in a step, so emission runs
        // at its per-step cap.
        settings.emit_rate = 1e6f;
        settings.emission_a = 100.0f;
        uint32_t seed = 1;
        float time = 0.0f;
        // time and seed are shared across every run, so each phase continues where the previous
        // one stopped. After the 16 fill steps time is 0.8, the moving phase starts at 0.8 and the
        // emitting phase at 2.3. Wall time includes submission and wait, and gpu_ms sums every
        // scope collected from slot 0.
        auto run = [&](int steps, bool emit) {
            Phase phase;
            for (int s = 0; s < steps; ++s) {
                const Clock::time_point start = Clock::now();
                ctx->immediate_submit([&](VkCommandBuffer cmd) {
                    profiler.reset(cmd, 0);
                    particles.step(cmd, atlas, settings, 0, 1, 0, 0.05f, time, seed++, emit, &profiler, 0);
                });
                phase.wall_ms += ms_since(start);
                for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) phase.gpu_ms += t.ms;
                time += 0.05f;
            }
            phase.wall_ms /= steps;
            phase.gpu_ms /= steps;
            return phase;
        };
        // The timings of this fill phase are discarded; it only populates the buffer.
        run(16, true);  // 16 x 4096 = 65536
        const uint32_t live = particles.read_stats(*ctx).live;
        const Phase moving = run(kSteps, false);
        const Phase emitting = run(kSteps, true);

        // The draw into a 1280 x 720 target.
        const VkExtent2D extent{1280, 720};
        qh::rhi::GpuImage color = qh::rhi::create_image(*ctx, VK_FORMAT_R16G16B16A16_SFLOAT, {1280, 720, 1},
                                                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
        qh::rhi::GpuImage depth = qh::rhi::create_image(*ctx, VK_FORMAT_D32_SFLOAT, {1280, 720, 1},
                                                        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                                        VK_IMAGE_ASPECT_DEPTH_BIT);
        // The matrices are built by hand in glm's column-major [column][row] order and give an
        // orthographic view along world y with z up. Clip x is 0.140625 x, clip y is 0.5 - 0.25 z,
        // and clip z is 0.5 - 0.01 y. The 720/1280 factor keeps x and z at equal pixel scale, so
        // the emitter at (0, 0, 1.5) lands at clip (0, 0.125, 0.5).
        glm::mat4 view_proj(0.0f), view(0.0f);
        view_proj[0][0] = 0.25f * 720.0f / 1280.0f;
        view_proj[2][1] = -0.25f;
        view_proj[3][1] = 0.5f;
        view_proj[1][2] = -0.01f;
        view_proj[3][2] = 0.5f;
        view_proj[3][3] = 1.0f;
        view[0][0] = 1.0f;
        view[2][1] = 1.0f;
        view[1][2] = -1.0f;
        view[3][3] = 1.0f;
        // Moves both images from the undefined layout to attachment layouts once, before the timed
        // draws, discarding their contents.
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            qh::rhi::transition_image(cmd, color.image, VK_IMAGE_LAYOUT_UNDEFINED,
                                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
            qh::rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_UNDEFINED,
                                      VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
        });
        double draw_ms = 0.0;
        for (int s = 0; s < kSteps; ++s) {
            const Clock::time_point start = Clock::now();
            ctx->immediate_submit([&](VkCommandBuffer cmd) {
                particles.draw(cmd, color.view, depth.view, extent, view_proj, view, 2.9f, false);
            });
            draw_ms += ms_since(start);
        }
        draw_ms /= kSteps;

        std::printf("Secondary particles, %u live: step %.2f ms (GPU scope %.2f ms); step with emission %.2f ms "
                    "(GPU scope %.2f ms); draw 1280x720 %.2f ms\n",
                    live, moving.wall_ms, moving.gpu_ms, emitting.wall_ms, emitting.gpu_ms, draw_ms);
        // The counters hold the values from the single iteration.
        state.counters["live"] = live;
        state.counters["step_ms"] = moving.wall_ms;
        state.counters["step_gpu_ms"] = moving.gpu_ms;
        state.counters["emit_step_ms"] = emitting.wall_ms;
        state.counters["emit_step_gpu_ms"] = emitting.gpu_ms;
        state.counters["draw_ms"] = draw_ms;
        // Waits for the device to go idle before the destroys, so no submitted work still uses the
        // images or buffers.
        ctx->wait_idle();
        qh::rhi::destroy_image(*ctx, color);
        qh::rhi::destroy_image(*ctx, depth);
        profiler.destroy(*ctx);
        particles.destroy(*ctx);
        atlas.destroy(*ctx);
    }
}
BENCHMARK(BM_SecondaryParticlesFullCapacity)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
