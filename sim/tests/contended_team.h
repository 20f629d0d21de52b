#pragma once
// Makes a pool's next team run contended (TeamMember::contended), as a run on cores
// shared with other work does: while as many busy threads as the machine has cores
// run beside it, every member of a team run works for 20 ms, so the scheduler has
// to take the cores from the members now and then.

#include "core/job_system.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qh::sim {

inline void make_next_team_contended(JobSystem& pool) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        busy.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    pool.run_team([&](TeamMember& team) {
        team.phase(team.size(), 1, [](uint64_t, uint64_t) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
        });
    });
    stop.store(true);
    for (std::thread& t : busy) t.join();
}

}  // namespace qh::sim
