/*
 * Checks that elapsed_seconds and elapsed_ms read one clock that never goes backwards, with
 * milliseconds as seconds times 1000.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

namespace qh {
namespace {

TEST(Clock, ElapsedIsMonotonicAndConsistent) {
    const double s0 = elapsed_seconds();
    const double ms = elapsed_ms();
    const double s1 = elapsed_seconds();
    EXPECT_GE(s0, 0.0);
    EXPECT_LE(s0 * 1000.0, ms);
    EXPECT_LE(ms, s1 * 1000.0);
}

}  // namespace
}  // namespace qh
