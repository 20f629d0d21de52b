#pragma once
// Makes a pool's next team run contended (TeamMember::contended), as a run on cores
// shared with other work does: every member is in before a phase of one chunk per
// member, one of which takes 20 ms, so the others' waits outlast their poll and
// sleep.

#include "core/job_system.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace qh::sim {

inline void make_next_team_contended(JobSystem& pool) {
    std::atomic<unsigned> arrived{0};
    pool.run_team([&](TeamMember& team) {
        arrived.fetch_add(1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (arrived.load() < team.size() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        team.phase(team.size(), 1, [](uint64_t begin, uint64_t) {
            if (begin == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    });
}

}  // namespace qh::sim
