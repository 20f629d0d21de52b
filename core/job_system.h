#pragma once
// The CPU worker pool. Its one producer of work is parallel_for, which splits a
// loop into chunks, queues batch jobs that claim chunks from a shared counter, and
// works on the loop itself until every chunk is done.
//
// Each worker owns a queue: it takes from the front of its own queue and steals
// from the back of the others. The calling thread of parallel_for and wait() takes
// part too, stealing from every queue while it waits.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qh {

class JobSystem {
public:
    using Job = std::function<void()>;
    using LoopFn = std::function<void(uint64_t begin, uint64_t end)>;

    // workers == 0 picks hardware concurrency minus one (at least one worker).
    explicit JobSystem(unsigned workers = 0);
    ~JobSystem();
    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;
    JobSystem(JobSystem&&) = delete;
    JobSystem& operator=(JobSystem&&) = delete;

    // Calls fn on consecutive half-open ranges that cover [0, count) exactly once,
    // concurrently from the caller and the workers; returns when all are done.
    // If fn throws, the remaining chunks are skipped, every batch job still ends,
    // and the first exception is rethrown here on the caller's thread.
    void parallel_for(uint64_t count, uint64_t grain, const LoopFn& fn);

    // Blocks until no queued or running job is left, running jobs meanwhile.
    void wait();

    unsigned worker_count() const { return static_cast<unsigned>(threads_.size()); }

    // The worker count that `requested` (0 = automatic) gives on a machine that
    // reports `hardware_threads`.
    static unsigned resolve_worker_count(unsigned requested, unsigned hardware_threads);

private:
    struct WorkerQueue {
        std::mutex mutex;
        std::deque<Job> jobs;
    };

    void worker_loop(unsigned index);
    bool take_job(size_t index, Job& job, bool blocking);
    void run_job(Job& job);
    void finish_job();

    std::vector<std::unique_ptr<WorkerQueue>> queues_;
    std::vector<std::thread> threads_;
    std::mutex work_mutex_;
    std::condition_variable work_cv_;
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    std::atomic<int64_t> pending_{0};
    std::atomic<int64_t> queued_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace qh
