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
// BM_LoopsAndPhases/<count>/<grain>/<threads>/<team>: 256 passes of a trivial
//   body on a pool of threads - 1 workers, as parallel_for calls back to back
//   (team 0) or as the phases of one team run (team 1); time per pass: what a
//   pass costs beyond its work.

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

void BM_LoopsAndPhases(benchmark::State& state) {
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    const uint64_t grain = static_cast<uint64_t>(state.range(1));
    qh::JobSystem pool(static_cast<unsigned>(state.range(2) - 1));
    const bool team = state.range(3) != 0;
    constexpr int kPasses = 256;
    // Each chunk writes its own entry: no line shared between chunks but by chance.
    std::vector<uint64_t> sink(count);
    const qh::JobSystem::LoopFn body = [&](uint64_t begin, uint64_t end) { sink[begin] += end - begin; };
    const qh::JobSystem::HotScope hot(&pool);
    for (auto _ : state) {
        if (team) {
            pool.run_team([&](qh::TeamMember& member) {
                for (int p = 0; p < kPasses; ++p) member.phase(count, grain, body);
            });
        } else {
            for (int p = 0; p < kPasses; ++p) pool.parallel_for(count, grain, body);
        }
    }
    benchmark::DoNotOptimize(sink.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPasses);
}
BENCHMARK(BM_LoopsAndPhases)
    ->ArgNames({"count", "grain", "threads", "team"})
    ->ArgsProduct({{440}, {4, 110}, {2, 4, 8}, {0, 1}})
    ->Args({1, 1, 4, 1})
    ->UseRealTime();

}  // namespace
