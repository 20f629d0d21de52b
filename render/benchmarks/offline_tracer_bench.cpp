// The offline path tracer's throughput on the benchmark program's offline scene
// (the CPU pyro solver on the default domain after 10 steps, 640x360 at 16
// samples) and on a liquid-like mesh of about 100k triangles, at 1, 2, 4 and all
// threads, in samples per second (W x H x N / trace time); and the hierarchy's
// build time for about 1M triangles.
//
// With QH_BENCH_IMAGE_DIR set, each scene's image is also written there as a PNG
// through the view transform, to look at.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/job_system.h"
#include "io/mesh/mesh.h"
#include "io/image/png_writer.h"
#include "render/benchmark_request.h"
#include "render/offline_bvh.h"
#include "render/offline_render.h"
#include "render/offline_tracer.h"
#include "render/view_transform.h"
#include "sim/pyro/benchmark_scene.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace {

using namespace qh;

const sim::CpuSparseAtlas& pyro_scene() {
    static std::unique_ptr<sim::CpuPyroSolver> solver = [] {
        auto s = std::make_unique<sim::CpuPyroSolver>();
        sim::BrickAtlasConfig config;
        config.dims = {16, 16, 16};
        config.max_bricks = 2048;
        config.domain_min = {-2.0f, -2.0f, 0.0f};
        config.domain_max = {2.0f, 2.0f, 4.0f};
        config.liquid = false;
        config.closed_walls = false;
        s->init(config, 0);
        const std::vector<sim::GpuEmitter> emitters = {sim::benchmark_emitter()};
        const sim::PyroParams settings = sim::benchmark_pyro_settings();
        for (int i = 0; i < 10; ++i) s->step(settings, emitters, {}, {}, false);
        return s;
    }();
    return *solver;
}

// A wavy water sheet over the ground with a raised swell, shared vertices and
// smooth normals, as a surface mesher gives: 2 n^2 triangles.
io::TriangleMesh water_sheet(uint32_t n) {
    io::TriangleMesh mesh;
    mesh.positions.reserve(size_t(n + 1) * (n + 1));
    for (uint32_t j = 0; j <= n; ++j) {
        for (uint32_t i = 0; i <= n; ++i) {
            const float x = float(i) / float(n) * 4.0f - 2.0f, y = float(j) / float(n) * 4.0f - 2.0f;
            const float swell = 0.5f * std::exp(-(x * x + y * y) * 1.5f);
            mesh.positions.push_back({x, y, 0.45f + swell + 0.06f * std::sin(5.0f * x + 2.0f * y) * std::cos(4.0f * y)});
        }
    }
    mesh.indices.reserve(size_t(n) * n * 6);
    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
        }
    }
    mesh.recompute_normals(true);
    return mesh;
}

const render::OfflineBvh& water_bvh() {
    static const render::OfflineBvh bvh = [] {
        render::OfflineBvh b;
        b.build(water_sheet(224));  // 100352 triangles
        return b;
    }();
    return bvh;
}

// The benchmark program's offline request (the mesh scene swaps in the water).
render::OfflineRenderParams benchmark_request(bool mesh) {
    render::OfflineRenderParams p = render::benchmark_offline_request();
    p.include_mesh = mesh;
    return p;
}

struct Image {
    std::vector<glm::vec3> beauty, albedo, normal;
    std::vector<float> depth;
    explicit Image(size_t n) : beauty(n), albedo(n), normal(n, glm::vec3(0, 0, 1)), depth(n, 100.0f) {}
    render::TraceOutputs outputs() { return {beauty.data(), albedo.data(), normal.data(), depth.data()}; }
};

void write_image(const std::string& name, const render::TraceInputs& in, const Image& image) {
    const char* dir = std::getenv("QH_BENCH_IMAGE_DIR");
    if (!dir) return;
    std::vector<uint8_t> rgba(image.beauty.size() * 4);
    for (size_t i = 0; i < image.beauty.size(); ++i) {
        const glm::vec3 c = render::apply_view_transform(image.beauty[i], in.params.color);
        for (int k = 0; k < 3; ++k) rgba[i * 4 + k] = render::display_byte(c[k]);
        rgba[i * 4 + 3] = 255;
    }
    io::write_png_rgba8(std::filesystem::path(dir) / (name + ".png"), in.width, in.height, rgba.data());
}

// Threads: 1 runs the row function on the caller; k > 1 is a pool of k - 1
// workers plus the caller.
void trace(const render::TraceInputs& in, Image& image, unsigned threads) {
    const render::TraceOutputs out = image.outputs();
    if (threads <= 1) {
        render::trace_rows(in, out, 0, in.height);
        return;
    }
    JobSystem jobs(threads - 1);
    jobs.parallel_for(in.height, 4, [&](uint64_t begin, uint64_t end) {
        render::trace_rows(in, out, uint32_t(begin), uint32_t(end));
    });
}

void BM_OfflineTrace(benchmark::State& state, bool mesh) {
    const unsigned threads = state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                                 : unsigned(state.range(0));
    const render::OfflineRenderParams request = benchmark_request(mesh);
    const render::TraceInputs in =
        render::prepare_trace(request, mesh ? nullptr : &pyro_scene(), mesh ? &water_bvh() : nullptr);
    Image image(size_t(in.width) * in.height);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        trace(in, image, threads);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.counters["threads"] = threads;
    state.counters["samples_per_s"] = benchmark::Counter(double(in.width) * in.height * in.samples,
                                                         benchmark::Counter::kIsIterationInvariantRate);
    write_image(mesh ? "offline_mesh" : "offline_volume", in, image);
}
BENCHMARK_CAPTURE(BM_OfflineTrace, pyro_640x360_16spp, false)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OfflineTrace, water_100k_640x360_16spp, true)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole render as the benchmark program's offline phase runs it: default
// worker count, filter on, nothing written. The filter's time and the variance
// cut come from the result.
void BM_OfflineBeautyRender(benchmark::State& state) {
    const render::OfflineRenderParams request = benchmark_request(false);
    const sim::CpuSparseAtlas& scene = pyro_scene();  // simulated before the clock starts
    render::OfflineRenderResult result;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        result = render::render_offline_beauty(request, &scene, nullptr, {}, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (!result.ok) state.SkipWithError(result.error.c_str());
    state.counters["trace_ms"] = result.trace_ms;
    state.counters["denoise_ms"] = result.denoise_ms;
    state.counters["variance_cut_pct"] =
        result.noise_before > 1e-8f ? (1.0 - double(result.noise_after) / double(result.noise_before)) * 100.0 : 0.0;
    if (const char* dir = std::getenv("QH_BENCH_IMAGE_DIR")) {
        io::write_png_rgba8(std::filesystem::path(dir) / "offline_beauty_filtered.png", request.width,
                            request.height, result.pixels.data());
    }
}
BENCHMARK(BM_OfflineBeautyRender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OfflineBvhBuild(benchmark::State& state) {
    const io::TriangleMesh mesh = water_sheet(uint32_t(state.range(0)));
    render::OfflineBvh bvh;
    for (auto _ : state) {
        bvh.build(mesh);
        benchmark::DoNotOptimize(bvh.nodes.data());
    }
    state.counters["triangles"] = double(bvh.prim_count());
    state.counters["nodes"] = double(bvh.node_count());
}
BENCHMARK(BM_OfflineBvhBuild)->Arg(708)->Unit(benchmark::kMillisecond);  // 1002528 triangles

}  // namespace
