#include "core/job_system.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// BM_ParallelForOverhead/<count>/<grain>: calls back to back, so the workers never
//   go to sleep between them: the cost of publishing, claiming and joining.
// BM_ParallelForAfterGap/<count>/<grain>/<gap_us>/<hot>: each call follows a serial
//   stretch of gap_us on the calling thread (busy, like a solver's serial work
//   between passes); only the call is timed. With a gap longer than the workers'
//   short poll they are asleep when the call comes, unless a HotScope (hot = 1) is
//   held around the sequence. A gap of 2000 us is also long enough for a sleeping
//   core to drop into a deeper idle state.

namespace {

qh::JobSystem& shared_pool() {
    static qh::JobSystem pool(0);
    return pool;
}

void BM_ParallelForOverhead(benchmark::State& state) {
    qh::JobSystem& pool = shared_pool();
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

void busy_for(std::chrono::microseconds gap) {
    const auto until = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < until) {
    }
}

void BM_ParallelForAfterGap(benchmark::State& state) {
    qh::JobSystem& pool = shared_pool();
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    const uint64_t grain = static_cast<uint64_t>(state.range(1));
    const std::chrono::microseconds gap(state.range(2));
    std::atomic<uint64_t> sink{0};
    qh::JobSystem::HotScope hot(state.range(3) != 0 ? &pool : nullptr);
    for (auto _ : state) {
        busy_for(gap);
        const auto start = std::chrono::steady_clock::now();
        pool.parallel_for(count, grain, [&](uint64_t begin, uint64_t end) {
            sink.fetch_add(end - begin, std::memory_order_relaxed);
        });
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(BM_ParallelForAfterGap)
    ->ArgNames({"count", "grain", "gap_us", "hot"})
    ->Args({16, 1, 200, 0})
    ->Args({16, 1, 200, 1})
    ->Args({256, 16, 200, 0})
    ->Args({256, 16, 200, 1})
    ->Args({256, 16, 2000, 0})
    ->Args({256, 16, 2000, 1})
    ->Args({440, 4, 200, 0})
    ->Args({440, 4, 200, 1})
    ->UseManualTime();

}  // namespace
