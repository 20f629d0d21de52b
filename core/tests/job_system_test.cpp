#include "core/job_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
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

TEST(JobSystem, WaitWithNothingPendingReturns) {
    JobSystem pool(2);
    pool.wait();
    SUCCEED();
}

}  // namespace
}  // namespace qh
