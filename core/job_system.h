#pragma once
// The CPU worker pool. Its one producer of work is parallel_for; run_team builds on
// it for a sequence of passes that must follow each other closely (see below).
//
// A loop of `count` indices is cut into chunks of `grain`: chunk k covers
// [k * grain, min(count, (k + 1) * grain)). Which thread runs a chunk changes from
// call to call, the chunks themselves never do, so a loop whose chunks write
// disjoint outputs gives the same bits for any worker count.
//
// A loop reaches the workers one of two ways; the caller works on its own loop in
// both and returns once every chunk has run.
// - The loop slot, the usual way: the caller writes its loop (function, count,
//   grain) into the pool's one slot and opens it; idle workers watch the slot, join
//   the open loop and claim chunks. A call allocates nothing and takes no lock, and
//   only as many sleeping workers are woken as the loop has chunks for. The chunks
//   are dealt into one run of consecutive chunks per thread (the caller's first, so
//   that it starts with chunk 0, then worker i's), the same runs for every loop of
//   the same count and grain: each thread
//   claims its own run's chunks first, then helps with the others'. So the loops of a
//   sequence over the same items (the passes of a solver over its bricks) give each
//   thread the same items from one loop to the next while all keep up, and those
//   items' data stay in that core's cache.
// - Batch jobs, when the slot is in use (a loop body, or another thread, calls
//   parallel_for while a loop runs): the loop goes out as batch jobs, one per
//   worker at most, that claim chunks from a shared counter, in per-worker queues.
//   Each worker takes from the front of its own queue and steals from the back of
//   the others; a caller waiting for its loop takes jobs from every queue.
//
// A worker out of work polls for a few tens of microseconds (briefly while the pool
// is contended, see contended()), then sleeps until a loop or a job wakes it.
// Waking a sleeping thread costs far more than a short loop, so a caller that
// issues many loops with short serial stretches between them (a solver step) holds
// a HotScope for the sequence: while any is held, idle workers poll several times
// longer before they sleep, and the scope wakes the sleeping ones when it starts.
// Serial stretches longer than that poll still let the cores go, so a step does not
// hold the machine while it works alone.
//
// A team (run_team) is one loop in the slot whose chunks are the pool's threads,
// each running the same body: a sequence of phases, each cut and dealt like a loop
// and ended by a barrier (a poll, then a sleep). A pass then costs a barrier of a
// microsecond or two instead of a loop's hand-out, and each thread keeps the same
// part of every pass of the same size.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qh {

class TeamMember;
struct TeamState;

class JobSystem {
public:
    using Job = std::function<void()>;
    using LoopFn = std::function<void(uint64_t begin, uint64_t end)>;

    // workers == 0 picks hardware concurrency minus one (at least one worker).
    explicit JobSystem(unsigned workers = 0);
    // Waits for queued jobs, then stops and joins the workers. Every HotScope of
    // the pool must have ended.
    ~JobSystem();
    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;
    JobSystem(JobSystem&&) = delete;
    JobSystem& operator=(JobSystem&&) = delete;

    // Calls fn on consecutive half-open ranges that cover [0, count) exactly once,
    // concurrently from the caller and the workers; returns when all are done.
    // If fn throws, the remaining chunks are skipped, every chunk already started
    // still ends, and the first exception is rethrown here on the caller's thread.
    // May be called from several threads at once and from inside a loop body.
    void parallel_for(uint64_t count, uint64_t grain, const LoopFn& fn);

    // Blocks until no queued or running batch job is left, running jobs meanwhile.
    void wait();

    unsigned worker_count() const { return static_cast<unsigned>(threads_.size()); }

    // Workers asleep right now (they wake for the next loop); what an idle pool
    // costs, for tests and diagnostics.
    unsigned sleeping_workers() const;
    // Whether a HotScope of this pool is held.
    bool hot() const { return hot_scopes_.load() > 0; }

    // Wakes the sleeping workers, which then poll for work as idle workers do. A
    // caller at the end of a serial stretch longer than the workers' poll calls it
    // some tens of microseconds before its next loop, so that the wake-ups overlap
    // its own work instead of delaying the loop. Returns how many it woke.
    unsigned wake_idle_workers() { return wake_workers(threads_.size()); }

    // Runs body once on every thread of the pool at the same time, as a team that
    // works through a sequence of phases (see TeamMember); returns when every member
    // is done. Each member's body must call the same phases in the same order. Costs
    // one loop's wake-up for the whole sequence, and its phases then start after a
    // barrier instead of a wake-up each. A thread that arrives late, or runs a
    // second member's body, finds the phases already done and only passes through
    // them. If a phase's function throws, the remaining chunks of that and every
    // later phase are skipped and the first exception is rethrown here. While the
    // loop slot is taken (a team or loop started from inside a loop body, or from
    // another thread at the same time) the body runs once on this thread instead,
    // as a team of one.
    void run_team(const std::function<void(TeamMember&)>& body);

    // What the team runs of this pool have cost so far, for benchmarks and
    // diagnostics: every member reads the clock as it enters a phase, once its
    // chunks (its own and those it helped with) are done, and as it leaves.
    struct TeamStats {
        uint64_t runs = 0;
        uint64_t phases = 0;         // phases of the runs (each counted once, not per member)
        double member_ms = 0.0;      // time the members spent in phases, summed over members
        double wait_ms = 0.0;        // of that, time spent waiting for the phase to end
        double serial_ms = 0.0;      // time of phases of one chunk, which one member runs while the others wait
        uint64_t long_waits = 0;     // members' waits for the end of a phase of several chunks over 50 us
        uint64_t preemptions = 0;    // involuntary context switches of the threads while they ran members
        uint64_t contended_runs = 0;  // runs whose members were told the cores are shared (TeamMember::contended)
    };
    TeamStats team_stats() const;

    // Whether the pool's last team run found its cores shared with other work (see
    // TeamMember::contended). While it is, every wait of the pool (idle workers, a
    // caller waiting for its loop's last chunks, team members waiting for a phase's
    // end) polls for 20 us at most before it sleeps: polling longer does not bring a
    // descheduled thread back any sooner and leaves less of the process's share of
    // the cores to the threads that hold work.
    bool contended() const { return contended_.load(std::memory_order_relaxed); }

    // The worker count that `requested` (0 = automatic) gives on a machine that
    // reports `hardware_threads`.
    static unsigned resolve_worker_count(unsigned requested, unsigned hardware_threads);

    // Lets the pool's idle workers poll longer before they sleep while it lives, and
    // wakes the sleeping ones when it starts, so the loops of a sequence with short
    // serial stretches between them do not wait for wake-ups. Scopes nest and may be
    // held from several threads; a null pool makes an empty scope (callers that may
    // run without a pool). A scope must end before its pool is destroyed.
    class HotScope {
    public:
        explicit HotScope(JobSystem* pool);
        ~HotScope();
        HotScope(const HotScope&) = delete;
        HotScope& operator=(const HotScope&) = delete;

    private:
        JobSystem* pool_;
    };

private:
    struct WorkerQueue {
        std::mutex mutex;
        std::deque<Job> jobs;
    };
    // 1 while the worker sleeps on it; a waker sets 0 and notifies.
    struct alignas(64) WorkerSleep {
        std::atomic<uint32_t> asleep{0};
    };

    void worker_loop(unsigned index);
    bool take_job(size_t index, Job& job, bool blocking);
    void run_job(Job& job);
    void finish_job();
    bool work_waiting(uint32_t last_loop) const;
    bool poll_for_work(uint32_t last_loop) const;
    unsigned wake_workers(uint64_t wanted);  // returns how many sleepers it woke
    // How long a waiting thread polls before it sleeps: `quiet`, or at most 20 us
    // while the pool is contended.
    std::chrono::microseconds idle_poll(std::chrono::microseconds quiet) const;

    bool run_in_slot(uint64_t count, uint64_t grain, const LoopFn& fn);
    bool run_slot_chunks(unsigned home, uint32_t& last_loop);
    void claim_slot_chunks(unsigned home);
    bool slot_has_chunks(uint32_t last_loop) const;
    void wait_for_slot_workers();
    void run_in_batches(uint64_t count, uint64_t grain, const LoopFn& fn);

    std::vector<std::unique_ptr<WorkerQueue>> queues_;
    std::vector<std::unique_ptr<WorkerSleep>> sleep_;
    std::vector<std::thread> threads_;
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    std::atomic<int64_t> pending_{0};
    std::atomic<int64_t> queued_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int32_t> hot_scopes_{0};

    // ---- The loop slot ----
    // slot_word_ is (loop number << 32) | kSlotOpen while workers may join | the
    // number of workers joined. A worker joins by compare-exchange while the slot is
    // open, claims chunks from the runs' counters until none is left, and leaves
    // (counts itself off). The caller that holds the slot claims chunks too, closes
    // the slot when none is left, and waits until no worker is joined: every chunk
    // claimed has then run. The loop's fields below are written only while the slot
    // is closed and nobody is joined, so they need no atomics of their own.
    // Each group sits on its own cache line: polling workers read the word, and
    // claims would otherwise slow the joins.
    alignas(64) std::atomic<uint64_t> slot_word_{0};
    std::atomic<uint32_t> slot_caller_asleep_{0};   // the caller sleeps on slot_left_
    std::atomic<uint32_t> slot_left_{0};            // bumped when the last worker leaves
    // Chunks claimed of each thread's run (the caller's at 0, worker i's at i + 1), each on
    // its own cache line.
    struct alignas(64) RunCounter {
        std::atomic<uint64_t> next{0};
    };
    std::unique_ptr<RunCounter[]> slot_runs_;
    alignas(64) const LoopFn* slot_fn_ = nullptr;
    uint64_t slot_count_ = 0;
    uint64_t slot_grain_ = 0;
    uint64_t slot_chunks_ = 0;
    std::atomic<bool> slot_failed_{false};
    std::mutex slot_error_mutex_;
    std::exception_ptr slot_error_;
    alignas(64) std::atomic<bool> slot_in_use_{false};

    // ---- Teams ----
    // The state of the one team run the slot can hold at a time.
    std::unique_ptr<TeamState> team_;
    std::atomic<bool> team_in_use_{false};
    // Whether the last team run's members were preempted often enough that the
    // cores are taken to be shared with other work (see run_team).
    std::atomic<bool> contended_{false};
    // Summed from the team state after each run, by the thread that started it.
    mutable std::mutex team_stats_mutex_;
    TeamStats team_stats_;
};

// One thread's part in a team run (JobSystem::run_team, or run_team without a pool).
class TeamMember {
public:
    // This member's number, 0 for the calling thread, and the members of the team:
    // the pool's threads, 1 without a pool.
    unsigned index() const { return index_; }
    unsigned size() const { return size_; }

    // A team of one on the calling thread, whose phases run at once: for passes that
    // take a team but run on one member of a larger one (inside its phase).
    static TeamMember solo() { return TeamMember(nullptr, 0, 1); }

    // Whether the pool's cores seemed shared with other work when this run started:
    // in the pool's last team run the scheduler took the core from its members
    // while they still wanted it, on average once per two members or more (once per
    // eight to stay contended), which on a quiet machine it seldom does. Then a
    // member that holds a chunk is often not running, and every phase costs about
    // what the slowest such member makes it wait, so the caller is better off with
    // fewer, larger phases, each cut into enough chunks that the members that run
    // take over the others'. The same for every member of a run; false for a team
    // of one. Results must not depend on it, only how the work is cut.
    bool contended() const { return contended_; }

    // One phase: fn on the chunks of [0, count) cut by grain as parallel_for cuts
    // them and dealt the same way, one run of consecutive chunks per member. Each
    // member runs its own run's chunks first, then helps with the others'; returns
    // once every chunk of the phase has run, so the next phase sees all its writes.
    // The same count and grain give each member the same chunks from one phase to
    // the next while all keep up. A phase of one chunk runs on whichever member gets
    // there first while the others wait. At most 2^31 - 1 chunks per phase.
    void phase(uint64_t count, uint64_t grain, const JobSystem::LoopFn& fn);

private:
    friend class JobSystem;
    friend void run_team(JobSystem* pool, const std::function<void(TeamMember&)>& body);
    TeamMember(TeamState* state, unsigned index, unsigned size, bool contended = false)
        : state_(state), index_(index), size_(size), contended_(contended) {}

    TeamState* state_;  // null for a team of one without a pool
    unsigned index_;
    unsigned size_;
    bool contended_;
    uint32_t next_phase_ = 0;  // the phase this member's body calls next
};

// JobSystem::run_team on the pool, or the body once on this thread as a team of one
// when the pool is null.
void run_team(JobSystem* pool, const std::function<void(TeamMember&)>& body);

}  // namespace qh
