// Our offline path tracer beside Blender Cycles on the tracer benchmark's fixed scene
// (the CPU pyro solver on the default domain after 10 steps, 640x360 at 16 samples).
// Opt-in, never run by CTest; scripts/compare_cycles.sh drives it and Blender.
//
//   qh_cycles_compare <folder> [repeats]
//     simulates the scene, writes the Cycles bridge for it into <folder>, traces it
//     at 1, 2, 4 and all threads (best of `repeats`, default 3) and prints samples
//     per second (W x H x N / trace time); then traces a reference at 16 times the
//     samples and prints the relative RMSE of the 16-sample image against it.
//   qh_cycles_compare --rmse <image.exr> <reference.exr>
//     prints the relative RMSE of two linear EXR images (RGB), read with load_hdri.
//
// Relative RMSE = sqrt(sum |a - b|^2 / sum |b|^2) over all pixels and RGB channels.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/job_system.h"
#include "interchange/cycles_bridge.h"
#include "io/image/hdri_loader.h"
#include "render/benchmark_request.h"
#include "render/offline_render_params.h"
#include "render/offline_tracer.h"
#include "sim/pyro/benchmark_scene.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace {

using namespace qh;

void simulate(sim::CpuPyroSolver& solver) {
    sim::BrickAtlasConfig config;
    config.dims = {16, 16, 16};
    config.max_bricks = 2048;
    config.domain_min = {-2.0f, -2.0f, 0.0f};
    config.domain_max = {2.0f, 2.0f, 4.0f};
    config.liquid = false;
    config.closed_walls = false;
    solver.init(config, 0);
    const std::vector<sim::GpuEmitter> emitters = {sim::benchmark_emitter()};
    const sim::PyroParams settings = sim::benchmark_pyro_settings();
    for (int i = 0; i < 10; ++i) solver.step(settings, emitters, {}, {}, false);
}

// Without the filter: the comparison measures the raw samples of both renderers.
render::OfflineRenderParams benchmark_request() {
    render::OfflineRenderParams p = render::benchmark_offline_request();
    p.denoise = false;
    return p;
}

// Threads: 1 runs the row function on the caller; k > 1 is a pool of k - 1 workers
// plus the caller (as in the tracer benchmark). Returns the trace's wall seconds.
double trace(const render::TraceInputs& in, std::vector<glm::vec3>& beauty, unsigned threads) {
    const size_t n = size_t(in.width) * in.height;
    beauty.assign(n, glm::vec3(0.0f));
    std::vector<glm::vec3> albedo(n), normal(n, glm::vec3(0, 0, 1));
    std::vector<float> depth(n, 100.0f);
    const render::TraceOutputs out{beauty.data(), albedo.data(), normal.data(), depth.data()};
    if (threads <= 1) {
        const auto start = std::chrono::steady_clock::now();
        render::trace_rows(in, out, 0, in.height);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    JobSystem jobs(threads - 1);
    const auto start = std::chrono::steady_clock::now();
    jobs.parallel_for(in.height, 4, [&](uint64_t begin, uint64_t end) {
        render::trace_rows(in, out, uint32_t(begin), uint32_t(end));
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double relative_rmse(const float* image, const float* reference, size_t pixels, size_t stride) {
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < pixels; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            const double a = image[i * stride + c], b = reference[i * stride + c];
            error += (a - b) * (a - b);
            energy += b * b;
        }
    }
    return energy > 0.0 ? std::sqrt(error / energy) : 0.0;
}

int compare_files(const char* image_path, const char* reference_path) {
    HdriImage image, reference;
    std::string error;
    if (!io::load_hdri(image_path, image, &error) || !io::load_hdri(reference_path, reference, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (image.width != reference.width || image.height != reference.height) {
        std::fprintf(stderr, "image sizes differ: %ux%u and %ux%u\n", image.width, image.height, reference.width,
                     reference.height);
        return 1;
    }
    const size_t pixels = size_t(image.width) * image.height;
    std::printf("relative_rmse %.6f\n", relative_rmse(image.pixels.data(), reference.pixels.data(), pixels, 4));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--rmse") return compare_files(argv[2], argv[3]);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr,
                     "usage: qh_cycles_compare <folder> [repeats]\n"
                     "       qh_cycles_compare --rmse <image.exr> <reference.exr>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;

    sim::CpuPyroSolver solver;
    simulate(solver);
    const render::OfflineRenderParams request = benchmark_request();

    std::filesystem::path scene_path, script_path;
    std::string error;
    if (!render::write_cycles_bridge(folder, request, &solver, nullptr, scene_path, script_path, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("bridge %s\n", script_path.string().c_str());

    const render::TraceInputs in = render::prepare_trace(request, &solver, nullptr);
    const double samples = double(in.width) * in.height * in.samples;
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    std::vector<glm::vec3> image;
    for (const unsigned threads : {1u, 2u, 4u, all}) {
        double best = 1e30;
        for (int r = 0; r < repeats; ++r) best = std::min(best, trace(in, image, threads));
        std::printf("ours threads %u seconds %.4f samples_per_s %.0f\n", threads, best, samples / best);
        std::fflush(stdout);
    }

    // The reference: same scene at 16 times the samples. Each pixel's stream starts
    // from its own seed, so the 16-sample image is the reference's first 16 samples
    // (as with Cycles' fixed seed): the figure is about 0.97 of the RMSE against the
    // converged image.
    render::OfflineRenderParams reference_request = request;
    reference_request.samples = request.samples * 16;
    const render::TraceInputs reference_in = render::prepare_trace(reference_request, &solver, nullptr);
    std::vector<glm::vec3> reference;
    trace(reference_in, reference, all);
    std::printf("ours relative_rmse_vs_16x %.6f\n",
                relative_rmse(&image[0].x, &reference[0].x, image.size(), 3));
    return 0;
}
