// The liquid renderer at the viewport's common size (1280x720) on the test
// fixture's floor and camera, with a heavier liquid: a wavy surface mesh of
// 2 x 160 x 160 triangles, 19200 particles and 1200 whitewater particles. Each
// benchmark times the profiler scopes of one record (the GPU time, not the
// submission round trip) and reports each scope as a counter in milliseconds:
// "Water Mesh Draw" and "Whitewater Draw" for the mesh path, "SSFR Water" for
// the screen-space fluid.
//
// With QH_BENCH_IMAGE_DIR set, one frame of each path is also written there as a
// PNG through the view transform, to look at.

#include <benchmark/benchmark.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "io/codec/half_float.h"
#include "render/benchmarks/bench_support.h"
#include "render/liquid_renderer.h"
#include "render/tests/liquid_render_fixture.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"

namespace {

using namespace qh;
using namespace qh::render::testing_support;

// Voxel size written into the draw sources; each liquid particle's radius is half of it (0.01).
constexpr float kBenchVoxel = 0.02f;

// Replaces the fixture's small liquid by the benchmark's heavier one.
void fill_heavy_liquid(const rhi::VkContext& ctx, LiquidFixture& fixture) {
    // 160 cells per side give 161 x 161 = 25921 vertices and 2 x 160 x 160 = 51200 triangles.
    constexpr int kGrid = 160;
    const float h = kWaterHalfSide;
    std::vector<sim::SurfaceVertex> vertices;
    std::vector<uint32_t> indices;
    for (int j = 0; j <= kGrid; ++j) {
        for (int i = 0; i <= kGrid; ++i) {
            // x and y run evenly from -h to h, so the sheet covers the fixture's water square.
            const float x = -h + 2.0f * h * i / kGrid, y = -h + 2.0f * h * j / kGrid;
            const float k = 18.0f, a = 0.01f;
            // The height is a 0.01-amplitude wave with wavenumber 18 along x and 12.6 along y. The
            // slopes are its analytic derivatives, and the normal (-dz/dx, -dz/dy, 1) is
            // normalised.
            const float z = kWaterLevel + a * std::sin(k * x) * std::cos(k * 0.7f * y);
            const float dzdx = a * k * std::cos(k * x) * std::cos(k * 0.7f * y);
            const float dzdy = -a * k * 0.7f * std::sin(k * x) * std::sin(k * 0.7f * y);
            const glm::vec3 n = glm::normalize(glm::vec3(-dzdx, -dzdy, 1.0f));
            // The per-vertex speed ranges from 0 to 1.6 across the sheet.
            const float speed = 0.8f + 0.8f * std::sin(6.0f * x + 4.0f * y);
            vertices.push_back({{x, y, z}, speed, {n.x, n.y, n.z}, 0u});
        }
    }
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            // Vertex indices of one cell's corners. Example: at i = j = 0 they are a = 0, b = 1, c
            // = 161, d = 162. The cell is split into triangles a-b-d and a-d-c.
            const uint32_t a = j * (kGrid + 1) + i, b = a + 1, c = a + kGrid + 1, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    }
    // Indexed draw of 307200 indices, one instance.
    const VkDrawIndexedIndirectCommand mesh_args{uint32_t(indices.size()), 1, 0, 0, 0};

    std::vector<sim::LiquidParticle> particles;
    // A 40 x 40 x 12 block of 19200 alive particles 0.016 apart. x and y run from -0.31 to 0.314,
    // and z starts at 0.22.
    for (int z = 0; z < 12; ++z)
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const glm::vec3 p(-0.31f + 0.016f * x, -0.31f + 0.016f * y, 0.22f + 0.016f * z);
                particles.push_back({{p.x, p.y, p.z}, {0, 0, 0}, sim::kParticleAlive, kBenchVoxel * 0.5f});
            }
    // Six vertices are drawn per particle, 115200 in all, in one instance.
    const VkDrawIndirectCommand particle_args{uint32_t(6 * particles.size()), 1, 0, 0};

    // The fixed seed gives the same whitewater layout on every run, so timings are comparable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<sim::WhitewaterParticle> whitewater;
    for (int i = 0; i < 1200; ++i) {
        // The kind cycles 0, 1, 2, giving 400 of each. Kind 0 lies at heights from 0.42 to 0.62,
        // kind 1 just above the water level, and kind 2 at 0.3. All spread over -0.3 to 0.3 in x
        // and y.
        const uint32_t kind = uint32_t(i % 3);
        const float z = kind == 0 ? 0.42f + 0.2f * unit(rng) : (kind == 1 ? kWaterLevel + 0.005f : 0.3f);
        const float x = 0.6f * unit(rng) - 0.3f, y = 0.6f * unit(rng) - 0.3f;
        // The second field is drawn from 0.1 to 1.1.
        whitewater.push_back({{x, y, z}, 0.1f + unit(rng), {0, 0, 0}, kind});
    }
    const VkDrawIndirectCommand white_args{uint32_t(6 * whitewater.size()), 1, 0, 0};

    // These assignments overwrite the sources set up by the fixture, so every draw uses the heavy
    // liquid.
    render::LiquidDrawSources& s = fixture.sources;
    s.voxel_size = kBenchVoxel;
    s.mesh_vertices = fixture.make_buffer(ctx, vertices.data(), vertices.size() * sizeof vertices[0]).buffer;
    // Each index is a 32-bit value, so the byte size is the count times 4.
    s.mesh_indices = fixture.make_buffer(ctx, indices.data(), indices.size() * 4).buffer;
    s.mesh_draw_args = fixture.make_buffer(ctx, &mesh_args, sizeof mesh_args).buffer;
    // Particles and whitewater are passed by device address together with their counts as
    // capacities, while the draw counts come from the indirect-argument buffers.
    s.particle_addr = fixture.make_buffer(ctx, particles.data(), particles.size() * sizeof particles[0]).address;
    s.particle_capacity = uint32_t(particles.size());
    s.particle_draw_args = fixture.make_buffer(ctx, &particle_args, sizeof particle_args).buffer;
    s.whitewater_addr = fixture.make_buffer(ctx, whitewater.data(), whitewater.size() * sizeof whitewater[0]).address;
    s.whitewater_capacity = uint32_t(whitewater.size());
    s.whitewater_draw_args = fixture.make_buffer(ctx, &white_args, sizeof white_args).buffer;
}

// Argument: liquid surface (0 mesh, 1 screen-space fluid); whitewater on.
void BM_LiquidRender(benchmark::State& state) {
    rhi::VkContext* ctx = render::bench_support::bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    constexpr uint32_t kWidth = 1280, kHeight = 720;
    LiquidFixture fixture(kWidth, kHeight);
    OffscreenTargets targets;
    render::LiquidRenderer renderer;
    rhi::GpuProfiler profiler;
    render::LiquidRenderParams params = fixture.params;
    // The benchmark argument picks the surface path: 0 for mesh, 1 for screen-space fluid.
    params.liquid_surface = int32_t(state.range(0));
    params.whitewater_enabled = true;

    LiquidFrame frame;
    if (!fixture.create(*ctx) || !targets.create(*ctx, kWidth, kHeight) || !renderer.init(*ctx) ||
        !renderer.update_viewport_targets(*ctx, kWidth, kHeight) || !profiler.init(*ctx, 1)) {
        state.SkipWithError("liquid renderer set-up failed");
    } else {
        // This runs after fixture.create, so it replaces the fixture's own liquid before anything
        // is drawn.
        fill_heavy_liquid(*ctx, fixture);
        // One untimed frame is read back into `frame`, and write_hdr_png saves it only when
        // QH_BENCH_IMAGE_DIR is set. Each path gets its own file name.
        if (run_liquid_frame(*ctx, renderer, targets, fixture, params, true, frame)) {
            render::bench_support::write_hdr_png(
                params.liquid_surface == 0 ? "liquid_bench_mesh.png" : "liquid_bench_ssfr.png", frame.color, kWidth,
                kHeight);
        }
        // Per-scope milliseconds summed over all iterations, keyed by the profiler's scope name.
        std::map<std::string, double> totals;
        for (auto _ : state) {
            ctx->immediate_submit([&](VkCommandBuffer cmd) {
                profiler.reset(cmd, 0);
                // Every iteration records into the same targets with the same sources and
                // parameters, so the work stays constant.
                renderer.record(*ctx, cmd, fixture.sources, targets.hdr, targets.depth, targets.aov, params,
                                &profiler, 0);
            });
            double ms = 0.0;
            // Each scope adds to both the iteration total and its own running sum.
            for (const rhi::GpuTiming& t : profiler.collect(*ctx, 0)) {
                ms += t.ms;
                totals[t.name] += t.ms;
            }
            state.SetIterationTime(ms / 1000.0);
        }
        for (const auto& [name, ms] : totals) {
            // Each counter is named after its scope plus " ms" and holds that scope's average per
            // iteration.
            state.counters[name + " ms"] = benchmark::Counter(ms / double(state.iterations()));
        }
    }
    // Waits for the device to go idle before any GPU object is destroyed.
    ctx->wait_idle();
    profiler.destroy(*ctx);
    renderer.destroy(*ctx);
    targets.destroy(*ctx);
    fixture.destroy(*ctx);
}
// Registers one case per surface path, timed manually from the GPU scopes.
BENCHMARK(BM_LiquidRender)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
