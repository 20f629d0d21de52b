// One frame of the default gas scene at 1280x720, as the interactive loop runs it:
// the tick (solver step, viewport passes, UI composite, submit and present) and
// the device work it submitted, on the GPU backend and on the CPU backend. Needs an
// X display (xvfb-run); the window is hidden.
//
// Manual time: from the start of the tick to the device going idle after it.
// Counters (milliseconds per frame): tick_ms is the host time of the tick alone
// (recording, the CPU solver on that backend, submission); every GPU scope of the
// frame is a counter of its own ("gpu <scope>", substeps of one pass summed), and
// gpu_total_ms their sum.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "app/app_shell.h"

namespace qh::ui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWarmupFrames = 10;  // the fire has started and the pools are warm

void BM_AppFrame(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    AppShell shell;
    shell.backend = int32_t(state.range(0));
    shell.backend_from_command_line = true;
    if (!shell.init(true, false)) {
        shell.shutdown();
        state.SkipWithError("start-up failed");
        return;
    }
    const auto run_frame = [&]() {
        shell.tick(shell.frame_counter & 1u, nullptr);
        ++shell.frame_counter;
    };
    for (uint32_t i = 0; i < kWarmupFrames; ++i) run_frame();
    shell.vk.wait_idle();

    std::map<std::string, double> gpu_ms;
    double tick_ms = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        run_frame();
        const Clock::time_point ticked = Clock::now();
        shell.vk.wait_idle();
        const Clock::time_point idle = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(idle - start).count());
        tick_ms += std::chrono::duration<double, std::milli>(ticked - start).count();
        ++frames;
        // The timings of the frame just finished arrive with the next tick of its
        // slot; read them now that the device is idle.
        for (const rhi::GpuTiming& timing : shell.profiler.collect(shell.vk, (shell.frame_counter - 1) & 1u)) {
            gpu_ms[timing.name] += timing.ms;
        }
        if (shell.frame_submit_failed) {
            state.SkipWithError("a frame failed");
            break;
        }
    }
    if (frames > 0) {
        double total = 0.0;
        for (const auto& [name, ms] : gpu_ms) {
            state.counters["gpu " + name] = ms / double(frames);
            total += ms;
        }
        state.counters["gpu_total_ms"] = total / double(frames);
        state.counters["tick_ms"] = tick_ms / double(frames);
    }
    shell.shutdown();
}
BENCHMARK(BM_AppFrame)->ArgName("cpu_backend")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
}  // namespace qh::ui
