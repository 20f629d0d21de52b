#pragma once
// Skips the calling test when no X display is there to open a window on (the suite
// runs the window tests under xvfb-run).

#include <gtest/gtest.h>

#include <cstdlib>

#define QH_REQUIRE_DISPLAY()                                                          \
    do {                                                                              \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)"; \
    } while (0)
