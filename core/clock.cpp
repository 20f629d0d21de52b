/*
 * Measures elapsed time from one steady-clock instant fixed at load, returning nanoseconds divided
 * by 1e9 as seconds, times 1000 as milliseconds.
 */
#include "core/clock.h"

#include <chrono>
#include <cstdint>

namespace qh {
namespace {

using Clock = std::chrono::steady_clock;

// A function-local static, so a caller during static initialisation still gets the instant.
const Clock::time_point& process_start() {
    static const Clock::time_point start = Clock::now();
    return start;
}

// Takes the start instant during static initialisation, before main().
[[maybe_unused]] const Clock::time_point& g_start_at_load = process_start();

int64_t elapsed_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - process_start()).count();
}

}  // namespace

double elapsed_seconds() {
    return static_cast<double>(elapsed_ns()) / 1e9;
}

double elapsed_ms() {
    return static_cast<double>(elapsed_ns()) / 1e9 * 1000.0;
}

}  // namespace qh
