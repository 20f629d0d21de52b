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
// BM_LoopSequence/<team>: what a multigrid cycle asks of the pool: 48 loops of 110
//   chunks of about 2 us each, with a serial step of about 20 us after every
//   twelfth, as calls of parallel_for under a HotScope (team = 0) or as the loops of
//   one team (team = 1). Per sequence.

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

// About `us` microseconds of arithmetic that the compiler cannot drop.
uint64_t spin_work(uint64_t seed, uint32_t us) {
    uint64_t x = seed | 1;
    for (uint32_t i = 0; i < us * 400; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x;
}

void BM_LoopSequence(benchmark::State& state) {
    qh::JobSystem& pool = shared_pool();
    const bool team = state.range(0) != 0;
    constexpr int kLoops = 48, kSerialEvery = 12;
    constexpr uint64_t kChunks = 110;
    std::vector<uint64_t> out(kChunks);
    uint64_t serial = 0;
    auto body = [&](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) out[i] += spin_work(i + serial, 2);
    };
    for (auto _ : state) {
        if (team) {
            qh::JobSystem::run_team(&pool, [&](qh::JobSystem::Team& t) {
                for (int l = 0; l < kLoops; ++l) {
                    t.loop(kChunks, 1, body);
                    if (l % kSerialEvery == kSerialEvery - 1) t.single([&] { serial = spin_work(serial, 20); });
                }
            });
        } else {
            const qh::JobSystem::HotScope hot(&pool);
            for (int l = 0; l < kLoops; ++l) {
                pool.parallel_for(kChunks, 1, body);
                if (l % kSerialEvery == kSerialEvery - 1) serial = spin_work(serial, 20);
            }
        }
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_LoopSequence)->ArgName("team")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
