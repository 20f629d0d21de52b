#include "core/job_system.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace {

// Per-call overhead of parallel_for: the loop body does almost nothing, so the
// figure is the cost of queuing, waking, claiming and joining.
void BM_ParallelForOverhead(benchmark::State& state) {
    static qh::JobSystem pool(0);
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    const uint64_t grain = static_cast<uint64_t>(state.range(1));
    std::atomic<uint64_t> sink{0};
    for (auto _ : state) {
        pool.parallel_for(count, grain, [&](uint64_t begin, uint64_t end) {
            sink.fetch_add(end - begin, std::memory_order_relaxed);
        });
    }
    benchmark::DoNotOptimize(sink.load());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParallelForOverhead)
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({256, 16})
    ->Args({4096, 64})
    ->Args({1 << 20, 1024})
    ->UseRealTime();

}  // namespace
