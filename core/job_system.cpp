// The worker pool (see job_system.h).
//
// Contents
//   timing and polling     how long idle threads poll, cpu_relax
//   batch state            shared state of a loop run as batch jobs
//   life cycle             construction, destruction, HotScope
//   parallel_for           the loop slot and the batch-job fallback
//   workers                the worker loop, sleeping and waking, the job queues
//   teams                  run_team and the phases of its members

#include "core/job_system.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qh {
namespace {

// ---- Timing and polling ------------------------------------------------------------------

// Waiters of batch loops re-check the queues this often: jobs can appear in a queue
// without a notification on the waiter's own condition variable.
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
// How long idle workers poll while a HotScope is held: a few times what waking a
// sleeping worker costs (50-100 us here), so a serial stretch longer than this
// loses little to the wake-up, and the workers do not hold every core through a
// long one. Polling without end was much slower on a shared machine: spinning
// threads take the cores that the other threads' chunks then wait for.
constexpr std::chrono::microseconds kHotPollBeforeSleep{300};
// How long a team member that waits for the end of a phase polls before it sleeps.
// On a quiet machine a phase ends within a few tens of microseconds (the brick
// passes' members wait 5-15 us, the coarse end of a multigrid cycle runs 20-30 us on
// one member), so the members seldom sleep. On a machine whose cores other programs
// share, a longer wait means a member that holds a chunk is not running: polling on
// then only takes time from it (in the scheduler's share of this process) and from
// the other programs, and the phase does not end any sooner. In paired runs beside
// other programs' load the eight-thread step took 47.6 ms with 100 us, 55.0 ms with
// 300 us (both sleeping on the futex below) and 51 ms on one thread.
constexpr std::chrono::microseconds kTeamPollBeforeSleep{100};
// A member's wait for the end of a phase of several chunks is long when the phase
// ended more than this after the member ran out of chunks (measured to the end
// itself, not to when a sleeping member noticed it); counted for TeamStats.
constexpr std::chrono::microseconds kTeamLongWait{50};
// A team run whose members were preempted (involuntary context switches: the
// scheduler took the core from a thread that still wanted it) at least once per
// kTeamMembersPerPreemption members makes the pool contended: its next team run is
// told so (TeamMember::contended), and every wait of the pool polls for
// kContendedPoll at most before it sleeps, until a run with fewer than one
// preemption per kTeamMembersPerPreemptionToStay members. On a quiet machine a
// pressure solve's members keep their cores (a preemption now and then from a
// kernel thread); beside other programs' load each member of an eight-thread solve
// is preempted several times. Sleeping, which the members do while they wait, is
// not preemption, so the signal does not depend on how the members wait; but a
// contended team's members sleep more and are preempted less, so the mark to stay
// is lower (with one mark the pool changed its mind every few runs beside busy
// loops).
// Polling on a machine whose cores other programs share does not end a wait any
// sooner, since the member it waits for is not running, and the scheduler counts
// the polling threads against this process: with several processes (sessions)
// sharing the machine, each gets about the same share of a core, so every polling
// thread leaves less of it to the threads that hold chunks. In paired runs beside
// other sessions' load (load average 30-40) and eight busy loops, the eight-thread
// step took a median 110-124 ms polling as on a quiet machine, 72-102 ms contended
// (waits sleeping after 0-20 us, the dense levels cut by their work) and 223-243 ms
// on one thread.
constexpr uint64_t kTeamMembersPerPreemption = 2;
constexpr uint64_t kTeamMembersPerPreemptionToStay = 8;
// How long any wait of a contended pool polls before it sleeps: long enough for a
// phase whose members all run (5-15 us), short enough to hold little of the share.
constexpr std::chrono::microseconds kContendedPoll{20};

// The slot word: the loop number above bit 32, the open flag, the joined workers.
constexpr uint64_t kSlotOpen = uint64_t(1) << 31;
constexpr uint64_t kSlotJoinedMask = kSlotOpen - 1;
inline uint32_t slot_loop(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Sleeps while `word` holds `expected`; may return early, so callers look again.
// On Linux a futex of its own: the standard library's wait yields the core a few
// times before it sleeps, and on a machine whose cores other programs share each
// yield can hand the core away for a whole time slice, long after the wait would
// have ended (in paired runs beside other programs' load the eight-thread step took
// 99 ms with the library's wait and 55 ms with the futex, at the same poll lengths).
inline void sleep_while(std::atomic<uint32_t>& word, uint32_t expected) {
#if defined(__linux__)
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
    word.wait(expected);
#endif
}

// Wakes one or all of the threads asleep in sleep_while on `word`.
inline void wake_sleepers(std::atomic<uint32_t>& word, bool all) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, all ? INT32_MAX : 1, nullptr, nullptr,
            0);
#else
    if (all) {
        word.notify_all();
    } else {
        word.notify_one();
    }
#endif
}

// How often the scheduler has taken the core from the calling thread while it
// still wanted it (involuntary context switches); 0 where that is not known.
inline uint64_t thread_preemptions() {
#if defined(__linux__)
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) return uint64_t(usage.ru_nivcsw);
#endif
    return 0;
}

// Spins until ready() or `window` has passed; returns ready().
template <typename Ready>
bool spin_until(std::chrono::microseconds window, Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + window;
    for (uint32_t polls = 0;; ++polls) {
        if (ready()) return true;
        // The clock is read every few polls only.
        if ((polls & 15u) == 15u && std::chrono::steady_clock::now() >= until) return ready();
        cpu_relax();
    }
}

// Run `run` of the `runs` runs a loop's `chunks` chunks are dealt into: consecutive
// chunks from `first`; the first chunks % runs runs hold one chunk more than the others.
struct ChunkRun {
    uint64_t first;
    uint64_t size;
};
inline ChunkRun chunk_run(uint64_t chunks, uint64_t runs, uint64_t run) {
    const uint64_t per_run = chunks / runs, longer = chunks % runs;
    return {run * per_run + std::min(run, longer), per_run + (run < longer ? 1 : 0)};
}

// The end of the range that starts at `begin`, without overflow near 2^64.
inline uint64_t chunk_end(uint64_t begin, uint64_t count, uint64_t grain) {
    return begin + std::min(grain, count - begin);
}

// Runs fn over [begin, end). The first exception of a loop is kept in `error` and
// raises `failed`, so that the chunks not yet claimed are skipped.
inline void run_chunk_keeping_error(const JobSystem::LoopFn& fn, uint64_t begin, uint64_t end,
                                    std::atomic<bool>& failed, std::mutex& error_mutex, std::exception_ptr& error) {
    try {
        fn(begin, end);
    } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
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

// ---- Batch state ----------------------------------------------------------------------------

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
            run_chunk_keeping_error(*fn, begin, chunk_end(begin, count, grain), failed, error_mutex, error);
        }
    }
};

}  // namespace

// ---- Team state ----------------------------------------------------------------------------

// The phases of a team run go through one set of counters. A phase is numbered by
// how many came before it; each member's run has a claim word, (phase << 32) | the
// run's chunks claimed, claimed by compare-exchange, so that a member still looking
// at an earlier phase can never claim a chunk of a later one: the word's phase tells
// it the earlier phase is over. The member whose chunks complete a phase sets the
// words up for the next phase, then raises `completed`, which the members wait on.
struct TeamState {
    explicit TeamState(unsigned member_count)
        : members(member_count), runs(std::make_unique<Run[]>(member_count)) {}

    void reset() {
        for (unsigned r = 0; r < members; ++r) {
            runs[r].claim.store(0, std::memory_order_relaxed);
            clocks[r] = MemberClock{};
        }
        done.store(0, std::memory_order_relaxed);
        completed.store(0, std::memory_order_relaxed);
        preemptions.store(0, std::memory_order_relaxed);
        failed.store(false, std::memory_order_relaxed);
        error = nullptr;
    }

    struct alignas(64) Run {
        std::atomic<uint64_t> claim{0};
    };
    // Each member's own time in phases (JobSystem::TeamStats), written by it alone.
    struct alignas(64) MemberClock {
        std::chrono::steady_clock::duration in_phases{}, waiting{}, serial{};
        uint32_t phases = 0;
        uint32_t long_waits = 0;  // waits for the end of a phase of several chunks longer than kTeamLongWait
    };
    const unsigned members;
    bool contended = false;  // for the run's members (TeamMember::contended); set before they start
    std::unique_ptr<Run[]> runs;
    std::unique_ptr<MemberClock[]> clocks{std::make_unique<MemberClock[]>(members)};
    alignas(64) std::atomic<uint32_t> done{0};  // chunks of the current phase that have run
    alignas(64) std::atomic<uint32_t> completed{0};  // phases completed
    // When the last phase completed (steady clock ticks), written before `completed`.
    std::atomic<std::chrono::steady_clock::rep> completed_at{0};
    std::atomic<uint64_t> preemptions{0};  // of the threads that ran the members' bodies
    std::atomic<uint32_t> sleepers{0};               // members asleep on `completed`
    alignas(64) std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr error;
};

// ---- Life cycle -----------------------------------------------------------------------------

unsigned JobSystem::resolve_worker_count(unsigned requested, unsigned hardware_threads) {
    if (requested != 0) return requested;
    return hardware_threads > 1 ? hardware_threads - 1 : 1;
}

JobSystem::JobSystem(unsigned workers) {
    const unsigned count = resolve_worker_count(workers, std::thread::hardware_concurrency());
    slot_runs_ = std::make_unique<RunCounter[]>(count + 1);
    team_ = std::make_unique<TeamState>(count + 1);
    queues_.reserve(count);
    sleep_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        queues_.push_back(std::make_unique<WorkerQueue>());
        sleep_.push_back(std::make_unique<WorkerSleep>());
    }
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this, i] { worker_loop(i); });
}

JobSystem::~JobSystem() {
    wait();
    stop_.store(true);
    wake_workers(threads_.size());
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    queues_.clear();
    sleep_.clear();
}

JobSystem::HotScope::HotScope(JobSystem* pool) : pool_(pool) {
    if (pool_ == nullptr) return;
    // The count goes up before the wake, so the woken workers poll the longer while.
    if (pool_->hot_scopes_.fetch_add(1) == 0) pool_->wake_workers(pool_->threads_.size());
}

JobSystem::HotScope::~HotScope() {
    if (pool_ != nullptr) pool_->hot_scopes_.fetch_sub(1);
}

unsigned JobSystem::sleeping_workers() const {
    unsigned asleep = 0;
    for (const auto& s : sleep_) asleep += s->asleep.load(std::memory_order_relaxed);
    return asleep;
}

// ---- parallel_for -----------------------------------------------------------------------------

void JobSystem::parallel_for(uint64_t count, uint64_t grain, const LoopFn& fn) {
    if (count == 0 || !fn) return;
    if (grain == 0) grain = 1;
    if (grain >= count || threads_.empty()) {
        fn(0, count);
        return;
    }
    if (run_in_slot(count, grain, fn)) return;
    run_in_batches(count, grain, fn);
}

// Runs the loop through the slot; false, with nothing run, when the slot is in use.
bool JobSystem::run_in_slot(uint64_t count, uint64_t grain, const LoopFn& fn) {
    bool in_use = false;
    if (!slot_in_use_.compare_exchange_strong(in_use, true, std::memory_order_acquire)) return false;

    // Closed with nobody joined, as the last caller left it.
    const uint64_t closed = slot_word_.load(std::memory_order_relaxed);
    slot_fn_ = &fn;
    slot_count_ = count;
    slot_grain_ = grain;
    slot_chunks_ = (count - 1) / grain + 1;
    for (size_t run = 0; run <= threads_.size(); ++run) slot_runs_[run].next.store(0, std::memory_order_relaxed);
    slot_failed_.store(false, std::memory_order_relaxed);
    // Sequentially consistent, like a sleeping worker's flag and its look at the
    // word: either the worker sees the open slot, or wake_workers sees it asleep.
    slot_word_.store((uint64_t(slot_loop(closed) + 1) << 32) | kSlotOpen);
    wake_workers(std::min<uint64_t>(threads_.size(), slot_chunks_ - 1));

    claim_slot_chunks(0);
    // Every chunk is claimed: no worker may join any more; those joined finish the
    // chunks they hold and leave.
    const uint64_t word = slot_word_.fetch_and(~kSlotOpen) & ~kSlotOpen;
    if ((word & kSlotJoinedMask) != 0) wait_for_slot_workers();

    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(slot_error_mutex_);
        error = std::move(slot_error_);
        slot_error_ = nullptr;
    }
    slot_in_use_.store(false, std::memory_order_release);
    if (error) std::rethrow_exception(error);
    return true;
}

// A worker's part of the loop in the slot: joins it unless it is closed or the
// worker has already been through it (last_loop), runs chunks until none is left,
// and leaves. True when it joined.
bool JobSystem::run_slot_chunks(unsigned home, uint32_t& last_loop) {
    uint64_t word = slot_word_.load(std::memory_order_acquire);
    do {
        if ((word & kSlotOpen) == 0 || slot_loop(word) == last_loop) return false;
    } while (!slot_word_.compare_exchange_weak(word, word + 1, std::memory_order_acquire));
    last_loop = slot_loop(word);
    claim_slot_chunks(home);
    // Leaving releases the chunks' results to the caller. The last worker out of a
    // closed slot wakes a caller that went to sleep; both sides are sequentially
    // consistent: either the caller sees nobody joined, or this sees it asleep.
    const uint64_t before = slot_word_.fetch_sub(1);
    if ((before & (kSlotOpen | kSlotJoinedMask)) == 1 && slot_caller_asleep_.load() != 0) {
        slot_left_.fetch_add(1);
        wake_sleepers(slot_left_, true);
    }
    return true;
}

// Runs chunks of the loop in the slot: those of the thread's own run first, then
// those left in the others', each run's counter claimed one chunk at a time.
void JobSystem::claim_slot_chunks(unsigned home) {
    const uint64_t runs = threads_.size() + 1;
    for (uint64_t i = 0; i < runs; ++i) {
        const uint64_t run = (home + i) % runs;
        const auto [first, size] = chunk_run(slot_chunks_, runs, run);
        std::atomic<uint64_t>& next = slot_runs_[run].next;
        if (next.load(std::memory_order_relaxed) >= size) continue;
        for (;;) {
            const uint64_t claimed = next.fetch_add(1, std::memory_order_relaxed);
            if (claimed >= size) break;
            if (slot_failed_.load(std::memory_order_relaxed)) continue;
            const uint64_t begin = (first + claimed) * slot_grain_;
            run_chunk_keeping_error(*slot_fn_, begin, chunk_end(begin, slot_count_, slot_grain_), slot_failed_,
                                    slot_error_mutex_, slot_error_);
        }
    }
}

bool JobSystem::slot_has_chunks(uint32_t last_loop) const {
    const uint64_t word = slot_word_.load();
    return (word & kSlotOpen) != 0 && slot_loop(word) != last_loop;
}

// The caller's wait for the workers still in the closed slot: it polls, takes batch
// jobs meanwhile (loop bodies may have queued some), and sleeps once the poll runs out.
void JobSystem::wait_for_slot_workers() {
    auto left = [&] { return (slot_word_.load(std::memory_order_acquire) & kSlotJoinedMask) == 0; };
    while (!left()) {
        Job job;
        if (queued_.load() != 0 && take_job(queues_.size(), job, true)) {
            run_job(job);
            continue;
        }
        if (spin_until(idle_poll(kSpinBeforeSleep), [&] { return left() || queued_.load() != 0; })) continue;
        const uint32_t ticket = slot_left_.load();
        slot_caller_asleep_.store(1);
        if ((slot_word_.load() & kSlotJoinedMask) != 0) sleep_while(slot_left_, ticket);
        slot_caller_asleep_.store(0);
    }
}

void JobSystem::run_in_batches(uint64_t count, uint64_t grain, const LoopFn& fn) {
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
    wake_workers(jobs);

    batch->run_chunks();

    while (batch->jobs_running.load() != 0) {
        Job job;
        if (take_job(queues_.size(), job, true)) {
            run_job(job);
            continue;
        }
        auto done_or_queued = [&] { return batch->jobs_running.load() == 0 || queued_.load() != 0; };
        if (spin_until(idle_poll(kSpinBeforeSleep), done_or_queued)) continue;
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

// ---- Workers ----------------------------------------------------------------------------------

void JobSystem::worker_loop(unsigned index) {
    std::atomic<uint32_t>& asleep = sleep_[index]->asleep;
    uint32_t last_loop = 0;  // the last slot loop this worker went through
    for (;;) {
        if (run_slot_chunks(index + 1, last_loop)) continue;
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
        if (poll_for_work(last_loop)) continue;
        // Announce the sleep, then look once more: a waker either sees the flag or
        // published its work before this look (both sequentially consistent).
        asleep.store(1);
        if (work_waiting(last_loop)) {
            asleep.store(0);
            continue;
        }
        sleep_while(asleep, 1);
    }
}

bool JobSystem::work_waiting(uint32_t last_loop) const {
    return slot_has_chunks(last_loop) || queued_.load() != 0 || stop_.load();
}

std::chrono::microseconds JobSystem::idle_poll(std::chrono::microseconds quiet) const {
    return contended() ? std::min(quiet, kContendedPoll) : quiet;
}

// Polls for work for kSpinBeforeSleep, or kHotPollBeforeSleep while a HotScope is
// held, at most kContendedPoll while the pool is contended; true when work (or the
// stop) turned up.
bool JobSystem::poll_for_work(uint32_t last_loop) const {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t polls = 0;; ++polls) {
        if (work_waiting(last_loop)) return true;
        // The clock is read every few polls only.
        if ((polls & 63u) == 63u) {
            const auto window =
                idle_poll(hot_scopes_.load(std::memory_order_relaxed) > 0 ? kHotPollBeforeSleep : kSpinBeforeSleep);
            if (std::chrono::steady_clock::now() - start >= window) return work_waiting(last_loop);
        }
        cpu_relax();
    }
}

// Makes `wanted` workers look for work: awake ones count as looking already,
// sleeping ones are woken until the count is reached.
unsigned JobSystem::wake_workers(uint64_t wanted) {
    unsigned woken = 0;
    for (const auto& s : sleep_) {
        if (wanted == 0) break;
        --wanted;
        uint32_t expected = 1;
        if (s->asleep.load() == 1 && s->asleep.compare_exchange_strong(expected, 0)) {
            wake_sleepers(s->asleep, false);
            ++woken;
        }
    }
    return woken;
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

// ---- Teams ------------------------------------------------------------------------------------

namespace qh {

void JobSystem::run_team(const std::function<void(TeamMember&)>& body) {
    if (!body) return;
    const unsigned members = worker_count() + 1;
    // Member m is chunk m of a loop in the slot: the caller takes chunk 0 and worker
    // i chunk i + 1. A member may only ever wait for the others' chunks in a thread
    // that waits for nothing else, which the slot guarantees: workers join it from
    // their idle loop, never from inside a wait. Batch jobs are taken by threads
    // waiting for their own loops, whose frames below would then wait behind the
    // team; so while the slot is taken, the body runs as a team of one on this
    // thread instead (the same results: a phase's chunks write apart).
    TeamState* state = team_.get();
    auto members_fn = [&](uint64_t begin, uint64_t end) {
        const uint64_t preempted_before = thread_preemptions();
        ScopeExit count{[&] {
            state->preemptions.fetch_add(thread_preemptions() - preempted_before, std::memory_order_relaxed);
        }};
        for (uint64_t m = begin; m < end; ++m) {
            TeamMember member(state, unsigned(m), members, state->contended);
            body(member);
        }
    };
    bool in_use = false;
    if (!team_in_use_.compare_exchange_strong(in_use, true, std::memory_order_acquire)) {
        TeamMember solo(nullptr, 0, 1);
        body(solo);
        return;
    }
    ScopeExit release{[&] { team_in_use_.store(false, std::memory_order_release); }};
    state->reset();
    state->contended = contended_.load(std::memory_order_relaxed);
    if (!run_in_slot(members, 1, members_fn)) {
        TeamMember solo(nullptr, 0, 1);
        body(solo);
        return;
    }
    {
        // Every member has left the slot: their clocks are final.
        using Ms = std::chrono::duration<double, std::milli>;
        std::lock_guard<std::mutex> lock(team_stats_mutex_);
        ++team_stats_.runs;
        const uint64_t phases = state->clocks[0].phases;
        team_stats_.phases += phases;
        uint64_t long_waits = 0;
        for (unsigned m = 0; m < members; ++m) {
            const TeamState::MemberClock& clock = state->clocks[m];
            team_stats_.member_ms += Ms(clock.in_phases).count();
            team_stats_.wait_ms += Ms(clock.waiting).count();
            team_stats_.serial_ms += Ms(clock.serial).count();
            long_waits += clock.long_waits;
        }
        team_stats_.long_waits += long_waits;
        if (state->contended) ++team_stats_.contended_runs;
        const uint64_t preemptions = state->preemptions.load(std::memory_order_relaxed);
        team_stats_.preemptions += preemptions;
        const uint64_t per = state->contended ? kTeamMembersPerPreemptionToStay : kTeamMembersPerPreemption;
        contended_.store(preemptions * per >= members, std::memory_order_relaxed);
    }
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(state->error_mutex);
        error = std::move(state->error);
        state->error = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

JobSystem::TeamStats JobSystem::team_stats() const {
    std::lock_guard<std::mutex> lock(team_stats_mutex_);
    return team_stats_;
}

void run_team(JobSystem* pool, const std::function<void(TeamMember&)>& body) {
    if (!body) return;
    if (pool != nullptr) {
        pool->run_team(body);
        return;
    }
    TeamMember solo(nullptr, 0, 1);
    body(solo);
}

void TeamMember::phase(uint64_t count, uint64_t grain, const JobSystem::LoopFn& fn) {
    if (count == 0 || !fn) return;  // every member skips it alike: no barrier needed
    if (grain == 0) grain = 1;
    if (state_ == nullptr) {
        fn(0, count);
        return;
    }
    const uint64_t chunks = (count - 1) / grain + 1;
    if (chunks >= (uint64_t(1) << 31)) throw std::length_error("a team phase has too many chunks");
    TeamState& team = *state_;
    const uint32_t phase = next_phase_++;
    const uint64_t tag = uint64_t(phase) << 32;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point entered = Clock::now();
    Clock::time_point worked;
    uint32_t ran = 0;
    bool waited = false;
    ScopeExit account{[&] {
        const Clock::time_point left = Clock::now();
        TeamState::MemberClock& clock = team.clocks[index_];
        clock.in_phases += left - entered;
        clock.waiting += left - worked;
        if (chunks == 1 && ran == 1) clock.serial += worked - entered;
        ++clock.phases;
        if (waited && chunks > 1) {
            // Read after the acquiring look at `completed`: this phase's end, or a later one's.
            const Clock::time_point ended{Clock::duration(team.completed_at.load(std::memory_order_relaxed))};
            if (ended - worked > kTeamLongWait) ++clock.long_waits;
        }
    }};

    // Claims and runs the chunks of one run until none is left; false once the phase
    // turns out to be over (the claim word already holds a later phase).
    const uint64_t runs = size_;
    auto run_chunks = [&](uint64_t run, uint32_t& done_here) {
        const auto [first, size] = chunk_run(chunks, runs, run);
        std::atomic<uint64_t>& claim = team.runs[run].claim;
        uint64_t word = claim.load(std::memory_order_acquire);
        for (;;) {
            if ((word & ~uint64_t(0xffffffffu)) != tag) return false;
            const uint64_t claimed = word & 0xffffffffu;
            if (claimed >= size) return true;
            if (!claim.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_acquire)) {
                continue;
            }
            if (!team.failed.load(std::memory_order_relaxed)) {
                const uint64_t begin = (first + claimed) * grain;
                run_chunk_keeping_error(fn, begin, chunk_end(begin, count, grain), team.failed, team.error_mutex,
                                        team.error);
            }
            ++done_here;
            word = claim.load(std::memory_order_acquire);
        }
    };
    // The member whose chunks complete the phase opens the next one: the claim words
    // and the count first, then `completed`, which releases them with the phase's
    // results to the waiting members.
    auto count_done = [&](uint32_t done_here) {
        if (done_here == 0 || team.done.fetch_add(done_here, std::memory_order_acq_rel) + done_here != chunks) {
            return false;
        }
        worked = Clock::now();
        team.completed_at.store(worked.time_since_epoch().count(), std::memory_order_relaxed);
        team.done.store(0, std::memory_order_relaxed);
        const uint64_t next = uint64_t(phase + 1) << 32;
        for (unsigned r = 0; r < team.members; ++r) team.runs[r].claim.store(next, std::memory_order_release);
        team.completed.store(phase + 1);
        if (team.sleepers.load() != 0) wake_sleepers(team.completed, true);
        return true;
    };
    // The member's own run first, counted before it looks at the others' runs: the
    // member that finishes the phase's last chunk ends it at once instead of first
    // looking through every other run (a cache miss each). Then it helps with the
    // chunks left in the others' runs, counting each run's as it is done with it.
    uint32_t own = 0;
    bool over = !run_chunks(index_, own);
    ran += own;
    if (count_done(own)) return;
    for (uint64_t i = 1; i < runs && !over; ++i) {
        uint32_t helped = 0;
        over = !run_chunks((index_ + i) % runs, helped);
        ran += helped;
        if (count_done(helped)) return;
    }
    worked = Clock::now();
    waited = true;
    auto finished = [&] { return team.completed.load(std::memory_order_acquire) > phase; };
    // A contended team's members poll briefly (see kContendedPoll).
    const auto until = worked + (team.contended ? kContendedPoll : kTeamPollBeforeSleep);
    for (uint32_t polls = 0;; ++polls) {
        if (finished()) return;
        // The clock is read every few polls only.
        if ((polls & 63u) == 63u && std::chrono::steady_clock::now() >= until) break;
        cpu_relax();
    }
    // Sequentially consistent, like the completing member's store and its look at
    // the sleepers: either this sees the phase completed, or that sees it asleep.
    for (;;) {
        team.sleepers.fetch_add(1);
        const uint32_t seen = team.completed.load();
        if (seen > phase) {
            team.sleepers.fetch_sub(1);
            return;
        }
        sleep_while(team.completed, seen);
        team.sleepers.fetch_sub(1);
    }
}

}  // namespace qh
