#include "core/job_system.h"

#include <chrono>
#include <exception>

namespace qh {
namespace {

// Waiters re-check the queues this often: jobs can appear in a queue without a
// notification on the waiter's own condition variable.
constexpr std::chrono::nanoseconds kWaitSlice{200'000};

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds slice) {
    const auto now = std::chrono::steady_clock::now();
    if (now > std::chrono::steady_clock::time_point::max() - slice) {
        return std::chrono::steady_clock::time_point::max();
    }
    return now + slice;
}

// A thread that runs out of work watches for more this long before it sleeps: a
// solver step issues dozens of short loops back to back, and waking a sleeping
// thread costs far more than a loop's chunk. Short enough that an idle pool costs
// nothing noticeable.
constexpr std::chrono::microseconds kSpinBeforeSleep{50};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until ready() or kSpinBeforeSleep has passed; returns ready().
template <typename Ready>
bool spin_until(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (uint32_t polls = 0;; ++polls) {
        if (ready()) return true;
        // The clock is read every few polls only.
        if ((polls & 15u) == 15u && std::chrono::steady_clock::now() >= until) return ready();
        cpu_relax();
    }
}

// Runs its action on scope exit, normal or by exception.
template <typename F>
struct ScopeExit {
    F action;
    ~ScopeExit() { action(); }
};
template <typename F>
ScopeExit(F) -> ScopeExit<F>;

struct BatchState {
    std::atomic<uint64_t> next_chunk{0};
    std::atomic<int32_t> jobs_running{0};
    uint64_t chunk_count = 0;
    uint64_t count = 0;
    uint64_t grain = 0;
    const JobSystem::LoopFn* fn = nullptr;
    std::mutex mutex;
    std::condition_variable cv;

    // The first exception thrown by fn; once set, unclaimed chunks are skipped.
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr error;

    void run_chunks() {
        for (;;) {
            const uint64_t k = next_chunk.fetch_add(1, std::memory_order_relaxed);
            if (k >= chunk_count) return;
            if (failed.load(std::memory_order_relaxed)) continue;
            const uint64_t begin = k * grain;
            const uint64_t end = std::min(count, begin + grain);
            try {
                (*fn)(begin, end);
            } catch (...) {
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    }
};

}  // namespace

unsigned JobSystem::resolve_worker_count(unsigned requested, unsigned hardware_threads) {
    if (requested != 0) return requested;
    return hardware_threads > 1 ? hardware_threads - 1 : 1;
}

JobSystem::JobSystem(unsigned workers) {
    const unsigned count = resolve_worker_count(workers, std::thread::hardware_concurrency());
    queues_.reserve(count);
    for (unsigned i = 0; i < count; ++i) queues_.push_back(std::make_unique<WorkerQueue>());
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this, i] { worker_loop(i); });
}

JobSystem::~JobSystem() {
    wait();
    {
        std::lock_guard<std::mutex> lock(work_mutex_);
        stop_.store(true);
    }
    work_cv_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    queues_.clear();
}

void JobSystem::parallel_for(uint64_t count, uint64_t grain, const LoopFn& fn) {
    if (count == 0 || !fn) return;
    if (grain == 0) grain = 1;
    if (grain >= count || threads_.empty()) {
        fn(0, count);
        return;
    }

    const uint64_t last_chunk = (count - 1) / grain;
    const uint64_t jobs = std::min<uint64_t>(threads_.size(), last_chunk);

    auto batch = std::make_shared<BatchState>();
    batch->jobs_running.store(static_cast<int32_t>(jobs));
    batch->chunk_count = last_chunk + 1;
    batch->count = count;
    batch->grain = grain;
    batch->fn = &fn;

    // Counted before the pushes, so a worker that sees queued_ non-zero may find the
    // queues briefly empty, but never misses a job.
    pending_.fetch_add(static_cast<int64_t>(jobs));
    queued_.fetch_add(static_cast<int64_t>(jobs));
    for (uint64_t i = 0; i < jobs; ++i) {
        WorkerQueue& queue = *queues_[i % queues_.size()];
        Job job = [state = batch]() {
            std::shared_ptr<BatchState> keep = state;
            ScopeExit done{[&keep] {
                // The last batch job wakes the caller; its own reference keeps the
                // mutex and condition variable alive while it signals.
                if (keep->jobs_running.fetch_sub(1) == 1) {
                    std::lock_guard<std::mutex> lock(keep->mutex);
                    keep->cv.notify_all();
                }
                keep.reset();
            }};
            keep->run_chunks();
        };
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.jobs.push_back(std::move(job));
    }
    {
        std::lock_guard<std::mutex> lock(work_mutex_);
    }
    work_cv_.notify_all();

    batch->run_chunks();

    while (batch->jobs_running.load() != 0) {
        Job job;
        if (take_job(queues_.size(), job, true)) {
            run_job(job);
            continue;
        }
        if (spin_until([&] { return batch->jobs_running.load() == 0 || queued_.load() != 0; })) continue;
        std::unique_lock<std::mutex> lock(batch->mutex);
        batch->cv.wait_until(lock, deadline_after(kWaitSlice),
                             [&] { return batch->jobs_running.load() == 0; });
    }

    // Take the exception out of the shared state: a batch job may still hold the
    // state for a moment after its last decrement, and must not be the one that
    // releases the exception while the caller handles it.
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(batch->error_mutex);
        error = std::move(batch->error);
        batch->error = nullptr;
    }
    batch.reset();
    if (error) std::rethrow_exception(error);
}

void JobSystem::wait() {
    while (pending_.load() != 0) {
        Job job;
        if (take_job(queues_.size(), job, true)) {
            run_job(job);
            continue;
        }
        std::unique_lock<std::mutex> lock(done_mutex_);
        done_cv_.wait_until(lock, deadline_after(kWaitSlice), [&] { return pending_.load() == 0; });
    }
}

void JobSystem::worker_loop(unsigned index) {
    for (;;) {
        Job job;
        bool taken = take_job(index, job, false);
        if (!taken && queued_.load() != 0) taken = take_job(index, job, true);
        if (taken) {
            run_job(job);
            continue;
        }
        if (stop_.load()) {
            if (!take_job(index, job, true)) return;
            run_job(job);
            continue;
        }
        if (spin_until([&] { return stop_.load() || queued_.load() != 0; })) continue;
        std::unique_lock<std::mutex> lock(work_mutex_);
        work_cv_.wait(lock, [&] { return stop_.load() || queued_.load() != 0; });
    }
}

bool JobSystem::take_job(size_t index, Job& job, bool blocking) {
    const size_t n = queues_.size();
    if (n == 0) return false;

    auto take_from = [&](WorkerQueue& queue, bool front) {
        if (queue.jobs.empty()) return false;
        if (front) {
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        } else {
            job = std::move(queue.jobs.back());
            queue.jobs.pop_back();
        }
        queued_.fetch_sub(1);
        return true;
    };

    if (index < n) {
        WorkerQueue& own = *queues_[index];
        std::lock_guard<std::mutex> lock(own.mutex);
        if (take_from(own, true)) return true;
    }

    for (size_t i = 0; i < n; ++i) {
        const size_t victim = index < n ? (index + 1 + i) % n : i;
        if (victim == index) continue;
        WorkerQueue& queue = *queues_[victim];
        std::unique_lock<std::mutex> lock(queue.mutex, std::defer_lock);
        if (blocking) {
            lock.lock();
        } else if (!lock.try_lock()) {
            continue;
        }
        if (take_from(queue, false)) return true;
    }
    return false;
}

void JobSystem::run_job(Job& job) {
    if (!job) {
        finish_job();
        return;
    }
    // The job is destroyed before it counts as finished, so whatever it captured
    // (a batch's shared state) is released before a waiter can return.
    ScopeExit done{[&] {
        job = nullptr;
        finish_job();
    }};
    job();
}

void JobSystem::finish_job() {
    if (pending_.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lock(done_mutex_);
        done_cv_.notify_all();
    }
}

}  // namespace qh
