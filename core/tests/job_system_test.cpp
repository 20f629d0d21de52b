#include "core/job_system.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace qh {
namespace {

using Range = std::pair<uint64_t, uint64_t>;

// Records every range the loop function is called with.
struct RangeLog {
    std::mutex mutex;
    std::vector<Range> ranges;
    std::vector<std::thread::id> threads;
    JobSystem::LoopFn fn() {
        return [this](uint64_t begin, uint64_t end) {
            std::lock_guard<std::mutex> lock(mutex);
            ranges.emplace_back(begin, end);
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::vector<Range> sorted() {
        std::vector<Range> copy = ranges;
        std::sort(copy.begin(), copy.end());
        return copy;
    }
};

TEST(JobSystem, WorkerCountRule) {
    EXPECT_EQ(JobSystem::resolve_worker_count(0, 0), 1u);
    EXPECT_EQ(JobSystem::resolve_worker_count(0, 1), 1u);
    EXPECT_EQ(JobSystem::resolve_worker_count(0, 2), 1u);
    EXPECT_EQ(JobSystem::resolve_worker_count(0, 8), 7u);
    EXPECT_EQ(JobSystem::resolve_worker_count(3, 8), 3u);
    JobSystem pool(0);
    EXPECT_GE(pool.worker_count(), 1u);
}

TEST(JobSystem, ChunkingTable) {
    struct Case {
        uint64_t count, grain;
        std::vector<Range> expected;
        bool only_caller;
    };
    const Case cases[] = {
        {0, 4, {}, true},
        {5, 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, false},
        {5, 5, {{0, 5}}, true},
        {5, 9, {{0, 5}}, true},
        {10, 3, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}, false},
        {1, 1, {{0, 1}}, true},
    };
    JobSystem pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " grain " << c.grain);
        RangeLog log;
        pool.parallel_for(c.count, c.grain, log.fn());
        EXPECT_EQ(log.sorted(), c.expected);
        if (c.only_caller) {
            for (auto id : log.threads) EXPECT_EQ(id, std::this_thread::get_id());
        }
    }
}

TEST(JobSystem, EmptyFunctionIsNeverCalled) {
    JobSystem pool(2);
    JobSystem::LoopFn empty;
    pool.parallel_for(100, 1, empty);  // must return without calling anything
    SUCCEED();
}

// Sums every index once; a doubled or missed index changes the checksum.
void expect_each_index_once(JobSystem& pool, uint64_t count, uint64_t grain) {
    std::vector<std::atomic<int>> hits(count);
    pool.parallel_for(count, grain, [&](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) hits[i].fetch_add(1);
    });
    for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
}

TEST(JobSystem, TwoConcurrentCallersEachCoverTheirRange) {
    JobSystem pool(3);
    std::thread other([&] {
        for (int round = 0; round < 20; ++round) expect_each_index_once(pool, 5000, 7);
    });
    for (int round = 0; round < 20; ++round) expect_each_index_once(pool, 3001, 13);
    other.join();
}

TEST(JobSystem, NestedCallsFromInsideLoopBodyComplete) {
    JobSystem pool(3);
    std::atomic<uint64_t> total{0};
    pool.parallel_for(16, 1, [&](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) {
            pool.parallel_for(100, 9, [&](uint64_t b, uint64_t e) { total.fetch_add(e - b); });
        }
    });
    EXPECT_EQ(total.load(), 1600u);
}

TEST(JobSystem, DestroyRightAfterCallLosesNothing) {
    for (int round = 0; round < 50; ++round) {
        std::vector<std::atomic<int>> hits(257);
        {
            JobSystem pool(4);
            pool.parallel_for(hits.size(), 2, [&](uint64_t begin, uint64_t end) {
                for (uint64_t i = begin; i < end; ++i) hits[i].fetch_add(1);
            });
        }
        for (auto& h : hits) ASSERT_EQ(h.load(), 1);
    }
}

TEST(JobSystem, ExceptionIsRethrownOnCallerAndPoolStaysUsable) {
    JobSystem pool(4);
    std::atomic<int> calls{0};
    auto throwing = [&](uint64_t begin, uint64_t) {
        calls.fetch_add(1);
        if (begin == 30) throw std::runtime_error("chunk 30 failed");
    };
    try {
        pool.parallel_for(100, 1, throwing);
        FAIL() << "expected the loop body's exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "chunk 30 failed");
    }
    EXPECT_GE(calls.load(), 1);
    EXPECT_LE(calls.load(), 100);
    // Every batch job has finished: the pool runs the next loop normally.
    expect_each_index_once(pool, 1000, 3);
}

TEST(JobSystem, ExceptionOnSingleChunkPathPropagates) {
    JobSystem pool(2);
    EXPECT_THROW(pool.parallel_for(4, 10, [](uint64_t, uint64_t) { throw std::logic_error("x"); }),
                 std::logic_error);
}

TEST(JobSystem, ExceptionFromNestedLoopReachesOuterCaller) {
    JobSystem pool(3);
    EXPECT_THROW(pool.parallel_for(8, 1,
                                   [&](uint64_t begin, uint64_t) {
                                       pool.parallel_for(50, 5, [&](uint64_t b, uint64_t) {
                                           if (begin == 3 && b == 25) throw std::runtime_error("inner");
                                       });
                                   }),
                 std::runtime_error);
    expect_each_index_once(pool, 100, 1);
}

// Every index once, for loops back to back on pools of several sizes: chunk counts
// from one to many per worker, grains around the count, and counts that do not
// divide by the grain. Repeated rounds reuse the loop slot many times in a row.
TEST(JobSystem, EveryIndexOnceAcrossCountsGrainsAndPools) {
    struct Case {
        uint64_t count, grain;
    };
    const Case cases[] = {{0, 1},    {1, 1},    {2, 1},     {5, 9},       {7, 0},        {8, 7},
                          {64, 1},   {1000, 7}, {1000, 999}, {1000, 1000}, {1001, 1000}, {100003, 3},
                          {1 << 20, 64}};
    for (unsigned workers : {1u, 3u, 7u}) {
        JobSystem pool(workers);
        for (int round = 0; round < 5; ++round) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "workers " << workers << " count " << c.count << " grain " << c.grain);
                expect_each_index_once(pool, c.count, c.grain);
            }
        }
    }
}

// Each thread has a run of chunks of its own, but a thread held up in one chunk must
// not hold up the rest of its run: the first chunk to start waits until every other
// chunk has run, which only ends if the other threads take over the held thread's
// run. Without that the loop never returns; the wait gives up after a while so that
// the fault fails instead of hanging.
TEST(JobSystem, OtherThreadsFinishTheRunOfAThreadHeldUp) {
    for (unsigned workers : {1u, 3u}) {
        JobSystem pool(workers);
        for (int round = 0; round < 20; ++round) {
            constexpr uint64_t kChunks = 48;
            std::atomic<uint64_t> done{0};
            std::atomic<bool> held{false}, timed_out{false};
            pool.parallel_for(kChunks, 1, [&](uint64_t, uint64_t) {
                bool expected = false;
                if (held.compare_exchange_strong(expected, true)) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (done.load() < kChunks - 1) {
                        if (std::chrono::steady_clock::now() > until) {
                            timed_out = true;
                            break;
                        }
                        std::this_thread::yield();
                    }
                }
                done.fetch_add(1);
            });
            ASSERT_FALSE(timed_out.load()) << "workers " << workers << " round " << round;
            EXPECT_EQ(done.load(), kChunks);
        }
    }
}

// The ranges themselves: chunk k is [k * grain, min(count, (k + 1) * grain)), also
// where (k + 1) * grain passes 2^64. The body only records the ranges.
TEST(JobSystem, RangesNearTheTopOfTheIndexSpace) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const uint64_t quarter = (uint64_t(1) << 62) + 1;
    struct Case {
        uint64_t count, grain;
        std::vector<Range> expected;
    };
    const Case cases[] = {
        {kMax, uint64_t(1) << 63, {{0, uint64_t(1) << 63}, {uint64_t(1) << 63, kMax}}},
        {kMax, kMax / 3, {{0, kMax / 3}, {kMax / 3, 2 * (kMax / 3)}, {2 * (kMax / 3), kMax}}},
        {kMax, quarter, {{0, quarter}, {quarter, 2 * quarter}, {2 * quarter, 3 * quarter}, {3 * quarter, kMax}}},
        {kMax, kMax - 1, {{0, kMax - 1}, {kMax - 1, kMax}}},
    };
    JobSystem pool(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grain " << c.grain);
        RangeLog log;
        pool.parallel_for(c.count, c.grain, log.fn());
        EXPECT_EQ(log.sorted(), c.expected);
    }
}

TEST(JobSystem, ExceptionDoesNotLeakIntoTheNextLoop) {
    JobSystem pool(3);
    for (int round = 0; round < 50; ++round) {
        // Every chunk throws: one of them comes back, the others are dropped.
        EXPECT_THROW(pool.parallel_for(64, 1, [](uint64_t, uint64_t) { throw std::runtime_error("all"); }),
                     std::runtime_error);
        expect_each_index_once(pool, 64, 1);
    }
}

// Several threads call at once, so most loops find the slot taken and go out as
// batch jobs, while the slot serves the others; one caller holds the pool hot.
TEST(JobSystem, ManyConcurrentCallersEachCoverTheirRange) {
    JobSystem pool(5);
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            std::optional<JobSystem::HotScope> hot;
            if (t == 0) hot.emplace(&pool);
            for (int round = 0; round < 100; ++round) {
                const uint64_t count = 97 + uint64_t(t) * 131 + uint64_t(round % 7) * 17;
                const uint64_t grain = 1 + uint64_t(round % 5);
                std::vector<std::atomic<int>> hits(count);
                pool.parallel_for(count, grain, [&](uint64_t begin, uint64_t end) {
                    for (uint64_t i = begin; i < end; ++i) hits[i].fetch_add(1);
                });
                for (auto& h : hits) {
                    if (h.load() != 1) failures.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(JobSystem, NestedLoopsTwoLevelsDeepWhileHot) {
    JobSystem pool(3);
    const JobSystem::HotScope hot(&pool);
    std::atomic<uint64_t> total{0};
    pool.parallel_for(6, 1, [&](uint64_t, uint64_t) {
        pool.parallel_for(5, 1, [&](uint64_t, uint64_t) {
            pool.parallel_for(40, 3, [&](uint64_t b, uint64_t e) { total.fetch_add(e - b); });
        });
    });
    EXPECT_EQ(total.load(), 6u * 5u * 40u);
}

// Polls a condition for up to ten seconds (sanitizer builds on a busy machine are slow).
template <typename Condition>
bool eventually(Condition&& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(JobSystem, IdleWorkersSleepAndALoopWakesOnlyWhatItsChunksNeed) {
    JobSystem pool(7);
    ASSERT_TRUE(eventually([&] { return pool.sleeping_workers() == 7; }));
    // Two chunks: the caller takes one, at most one worker is woken for the other.
    expect_each_index_once(pool, 2, 1);
    EXPECT_GE(pool.sleeping_workers(), 6u);
    ASSERT_TRUE(eventually([&] { return pool.sleeping_workers() == 7; }));
    expect_each_index_once(pool, 3, 1);
    EXPECT_GE(pool.sleeping_workers(), 5u);
}

// A scope wakes the sleeping workers when it starts; scopes nest, may be held from
// several threads at once, and once the last ends the workers sleep again.
TEST(JobSystem, HotScopesWakeNestAndRelease) {
    JobSystem pool(3);
    // The woken workers poll a few hundred microseconds before they sleep again; a
    // test thread that loses its core that long between the two lines may miss it.
    // All three can only be seen awake at once when each has a core of its own: with
    // fewer (a 2-core runner under load), the first sleeps again before the last runs.
    cpu_set_t cpus;
    const bool own_cores = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) >= 4;
    if (own_cores) {
        bool woken = false;
        for (int attempt = 0; attempt < 20 && !woken; ++attempt) {
            ASSERT_TRUE(eventually([&] { return pool.sleeping_workers() == 3; }));
            const JobSystem::HotScope hot(&pool);
            woken = pool.sleeping_workers() == 0;
        }
        EXPECT_TRUE(woken) << "the scope wakes every sleeping worker";
    } else {
        std::printf("fewer than 4 cores: the check that a scope wakes all three workers at once is left out\n");
    }
    EXPECT_FALSE(pool.hot());

    {
        const JobSystem::HotScope outer(&pool);
        {
            const JobSystem::HotScope inner(&pool);
            EXPECT_TRUE(pool.hot());
            expect_each_index_once(pool, 100, 1);
        }
        EXPECT_TRUE(pool.hot()) << "the outer scope still holds the pool";
        expect_each_index_once(pool, 100, 1);
    }
    EXPECT_FALSE(pool.hot());
    EXPECT_TRUE(eventually([&] { return pool.sleeping_workers() == 3; }));

    std::vector<std::thread> holders;
    for (int t = 0; t < 3; ++t) {
        holders.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                const JobSystem::HotScope hot(&pool);
                const JobSystem::HotScope none(nullptr);
                EXPECT_TRUE(pool.hot());
            }
        });
    }
    for (std::thread& h : holders) h.join();
    EXPECT_FALSE(pool.hot());
    EXPECT_TRUE(eventually([&] { return pool.sleeping_workers() == 3; }));
}

// Workers still polling hot when the pool goes away stop and are joined.
// A caller ending a long serial stretch wakes the sleeping workers ahead of its next
// loop; they poll as idle workers do and sleep again when nothing comes.
// A worker leaves its sleep only when woken or when work turns up, so once all three
// sleep, the call wakes every one of them. (Their count read just after the call is
// no witness: on a loaded machine the woken workers may poll and sleep again first.)
TEST(JobSystem, WakeIdleWorkersWakesEverySleeper) {
    JobSystem pool(3);
    ASSERT_TRUE(eventually([&] { return pool.sleeping_workers() == 3; }));
    EXPECT_EQ(pool.wake_idle_workers(), 3u) << "every sleeping worker is woken";
    EXPECT_TRUE(eventually([&] { return pool.sleeping_workers() == 3; })) << "and sleeps again without work";
    EXPECT_EQ(pool.wake_idle_workers(), 3u) << "and is woken again";
    expect_each_index_once(pool, 100, 1);
}

TEST(JobSystem, DestroyRightAfterHotScopeLosesNothing) {
    for (int round = 0; round < 30; ++round) {
        std::vector<std::atomic<int>> hits(300);
        {
            auto pool = std::make_unique<JobSystem>(4);
            {
                const JobSystem::HotScope hot(pool.get());
                for (int loop = 0; loop < 3; ++loop) {
                    pool->parallel_for(100, 3, [&](uint64_t begin, uint64_t end) {
                        for (uint64_t i = begin; i < end; ++i) hits[loop * 100 + i].fetch_add(1);
                    });
                }
            }
            pool.reset();
        }
        for (auto& h : hits) ASSERT_EQ(h.load(), 1);
    }
}

TEST(JobSystem, WaitWithNothingPendingReturns) {
    JobSystem pool(2);
    pool.wait();
    SUCCEED();
}

// ---- Teams ----

// A chain of phases each of which reads what others wrote in the one before (so a
// missing barrier shows as a wrong value), with phases of one chunk, of no chunk and
// of more chunks than members between them; the result must equal the serial one.
std::vector<uint64_t> run_phase_chain(JobSystem* pool, uint64_t n, int rounds) {
    std::vector<uint64_t> a(n, 0), b(n, 0);
    uint64_t total = 0;
    run_team(pool, [&](TeamMember& team) {
        for (int r = 0; r < rounds; ++r) {
            team.phase(n, 3, [&](uint64_t begin, uint64_t end) {
                for (uint64_t i = begin; i < end; ++i) b[i] = a[(i * 7 + uint64_t(r)) % n] + i + total;
            });
            team.phase(0, 1, [&](uint64_t, uint64_t) { ADD_FAILURE() << "a phase of no index ran"; });
            team.phase(1, 1, [&](uint64_t, uint64_t) { total = b[n - 1] % 1000; });
            team.phase(n, 1, [&](uint64_t begin, uint64_t end) {
                for (uint64_t i = begin; i < end; ++i) a[i] = b[n - 1 - i] * 3 + total;
            });
        }
    });
    a.push_back(total);
    return a;
}

TEST(JobTeam, PhasesSeeThePreviousPhasesWritesForEveryPoolSize) {
    const std::vector<uint64_t> serial = run_phase_chain(nullptr, 37, 40);
    for (unsigned workers : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        JobSystem pool(workers);
        for (int repeat = 0; repeat < 3; ++repeat) EXPECT_EQ(run_phase_chain(&pool, 37, 40), serial);
        // Fewer indices than members: some members' runs are empty.
        EXPECT_EQ(run_phase_chain(&pool, 2, 10), run_phase_chain(nullptr, 2, 10));
    }
}

TEST(JobTeam, EveryChunkOncePerPhaseAndEveryMemberRuns) {
    JobSystem pool(3);
    std::vector<std::atomic<int>> hits(1000);
    std::vector<std::thread::id> owner(1000);
    std::atomic<int> members_run{0};
    pool.run_team([&](TeamMember& team) {
        members_run.fetch_add(1);
        EXPECT_EQ(team.size(), 4u);
        EXPECT_LT(team.index(), 4u);
        for (int p = 0; p < 5; ++p) {
            team.phase(1000, 10, [&](uint64_t begin, uint64_t end) {
                EXPECT_EQ(begin % 10, 0u);
                EXPECT_EQ(end - begin, 10u);
                for (uint64_t i = begin; i < end; ++i) hits[i].fetch_add(1);
            });
        }
    });
    EXPECT_EQ(members_run.load(), 4);
    for (auto& h : hits) ASSERT_EQ(h.load(), 5);
}

TEST(JobTeam, AMemberHeldUpIsCoveredByTheOthers) {
    // Member 2 starts late: the others run its chunks, and it passes through the
    // phases already done without running anything twice.
    JobSystem pool(3);
    std::vector<std::atomic<int>> hits(64);
    pool.run_team([&](TeamMember& team) {
        if (team.index() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        for (int p = 0; p < 20; ++p) {
            team.phase(64, 1, [&](uint64_t begin, uint64_t end) {
                for (uint64_t i = begin; i < end; ++i) hits[i].fetch_add(1);
            });
        }
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 20);
}

TEST(JobTeam, StatsCountPhasesWaitsPreemptionsAndSerialWork) {
    // Two runs of a parallel phase, a phase of one chunk that takes 20 ms, and a phase
    // of no chunk (skipped by every member, so not counted). While the one member
    // works alone the others wait: the serial time holds the 20 ms of each run, the
    // time in phases at least that, and the waits are part of it. (How long each of
    // the others waits depends on when the machine lets it reach the phase, so only
    // that they waited is checked.)
    JobSystem pool(3);
    EXPECT_EQ(pool.team_stats().runs, 0u);
    for (int run = 0; run < 2; ++run) {
        std::atomic<unsigned> arrived{0};
        pool.run_team([&](TeamMember& team) {
            // Every member is in before the phases start, so that none of them comes
            // late to the serial phase and passes through it without waiting.
            arrived.fetch_add(1);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (arrived.load() < team.size() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
            team.phase(64, 1, [](uint64_t, uint64_t) {});
            team.phase(1, 1, [](uint64_t, uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
            team.phase(0, 1, [](uint64_t, uint64_t) {});
        });
    }
    const JobSystem::TeamStats stats = pool.team_stats();
    EXPECT_EQ(stats.runs, 2u);
    EXPECT_EQ(stats.phases, 4u);
    EXPECT_GE(stats.serial_ms, 2 * 20.0);
    EXPECT_GT(stats.wait_ms, 0.0);
    EXPECT_GE(stats.member_ms, stats.serial_ms);
    EXPECT_LE(stats.wait_ms, stats.member_ms);
    // A run is told its cores are shared from what the run before it found, the same
    // for every member: a team with twice as many members as the machine has cores,
    // each busy for 20 ms, is preempted, so the run after it is told.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    JobSystem crowded(2 * cores);
    crowded.run_team([&](TeamMember& team) {
        team.phase(team.size(), 1, [](uint64_t, uint64_t) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
        });
    });
    EXPECT_GT(crowded.team_stats().preemptions, 0u);
    EXPECT_TRUE(crowded.contended());
    std::atomic<unsigned> told{0}, members{0};
    crowded.run_team([&](TeamMember& team) {
        members.fetch_add(1);
        if (team.contended()) told.fetch_add(1);
    });
    EXPECT_EQ(told.load(), members.load());
    EXPECT_EQ(crowded.team_stats().contended_runs, 1u);
    EXPECT_FALSE(TeamMember::solo().contended());
    // Without a pool nothing is counted anywhere.
    run_team(nullptr, [](TeamMember& team) { team.phase(4, 1, [](uint64_t, uint64_t) {}); });
    EXPECT_EQ(pool.team_stats().runs, 2u);
}

TEST(JobTeam, ExceptionSkipsTheRestAndThePoolStaysUsable) {
    JobSystem pool(3);
    std::atomic<int> after{0};
    EXPECT_THROW(pool.run_team([&](TeamMember& team) {
        team.phase(100, 1, [&](uint64_t begin, uint64_t) {
            if (begin == 57) throw std::runtime_error("chunk 57");
        });
        team.phase(100, 1, [&](uint64_t, uint64_t) { after.fetch_add(1); });
    }),
                 std::runtime_error);
    EXPECT_EQ(after.load(), 0);
    EXPECT_EQ(run_phase_chain(&pool, 37, 5), run_phase_chain(nullptr, 37, 5));
}

TEST(JobTeam, TeamsFromSeveralThreadsAndFromInsideAPhase) {
    JobSystem pool(3);
    const std::vector<uint64_t> serial = run_phase_chain(nullptr, 29, 8);
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            for (int r = 0; r < 5; ++r) {
                if (run_phase_chain(&pool, 29, 8) != serial) wrong.fetch_add(1);
            }
        });
    }
    pool.run_team([&](TeamMember& team) {
        team.phase(2, 1, [&](uint64_t, uint64_t) {
            if (run_phase_chain(&pool, 29, 8) != serial) wrong.fetch_add(1);
        });
    });
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace qh
