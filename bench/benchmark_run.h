#pragma once
// One run of the benchmark program: a headless Vulkan context, then the phases in
// a fixed order (GPU pyro, CPU pyro vector and forced scalar, GPU liquid with its
// surface mesh, ocean spectrum, offline path trace), one line per phase on `out`,
// the peak VRAM, and the report file when a path is given. Failures go to `err`
// and end the run with 1, after every solver, the profiler and the context are
// released.
//
// GPU phases submit one blocking one-off command buffer per iteration, so the
// timings collected after a submission belong to that iteration; the profiler's two
// frame slots alternate between iterations.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <volk.h>

#include "bench/bench_config.h"
#include "rhi/gpu_profiler.h"

namespace qh::rhi {
class VkContext;
}

namespace qh::bench {

// Seams for tests; the program leaves both empty.
struct BenchHooks {
    // Starts the context in place of the program's (headless, no validation, named
    // "QuellhavenBench"); returns VkContext::init's result.
    std::function<int(rhi::VkContext&)> start_context;
    // Called after each labelled step ran ("PyroSolver::init", ...,
    // "render_offline_beauty"); returning true makes that step count as failed.
    std::function<bool(std::string_view label)> fail_step;
};

// The program: runs every phase with `config` and writes the report to
// `report_path` unless it is empty. Returns the exit code (0 or 1).
int run_benchmark(const BenchConfig& config, const std::string& report_path, std::ostream& out,
                  std::ostream& err, const BenchHooks& hooks = {});

// ---- Timed GPU loops

// Per iteration, the timings its slot held after the submission finished.
using IterationTimings = std::vector<std::vector<rhi::GpuTiming>>;

// Runs `iterations` blocking submissions; iteration i uses profiler slot i & 1,
// resets that slot, calls `record` (command buffer, slot, iteration) and collects
// the slot after the submission. False when a submission failed (the timings of
// the iterations before it are kept).
bool run_timed_gpu_loop(const rhi::VkContext& ctx, rhi::GpuProfiler& profiler, uint32_t iterations,
                        const std::function<void(VkCommandBuffer, uint32_t, uint32_t)>& record,
                        IterationTimings& timings);

struct ScopeMean {
    double ms = 0.0;           // sum over the timed iterations / their count
    uint32_t timed = 0;        // iterations after the warm-up
    uint32_t with_timing = 0;  // of those, the ones that had the scope at least once
};

// The mean of the timings named exactly `scope` over the iterations after the
// first `warmup`; an iteration without the scope counts as 0 ms.
ScopeMean mean_of_scope(const IterationTimings& timings, uint32_t warmup, std::string_view scope);

}  // namespace qh::bench
