// Surface tension as the liquid pressure solve takes it: sigma x substep / voxel
// size, with sigma lowered to the capillary time-step limit where the substep is
// too long for it, and off for values that cannot be a surface tension.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/liquid/liquid_solver.h"

namespace qh::sim {
namespace {

TEST(LiquidSurfacePressure, ScalesAndClampsToTheCapillaryLimit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const double pi = 3.14159265358979323846;
    // The sigma the limit allows for a substep and voxel size: half the capillary
    // limit with the mean density of liquid and air (half the liquid's).
    auto limit = [&](double h, double dx) { return dx * dx * dx / (8.0 * pi * h * h); };
    struct Case {
        float sigma, substep, dx;
        double expected;
    };
    const Case cases[] = {
        // Below the limit: sigma as given (8^3 bricks over 4 m, substeps of 1/120 s,
        // where the limit is about 0.14).
        {0.1f, 1.0f / 120.0f, 4.0f / 64.0f, 0.1 * (1.0 / 120.0) / (4.0 / 64.0)},
        // The default 0.15 is lowered there, and on the default scene (16^3 bricks,
        // limit about 0.017).
        {0.15f, 1.0f / 120.0f, 4.0f / 64.0f, limit(1.0 / 120.0, 4.0 / 64.0) * (1.0 / 120.0) / (4.0 / 64.0)},
        {0.15f, 1.0f / 120.0f, 4.0f / 128.0f, limit(1.0 / 120.0, 4.0 / 128.0) * (1.0 / 120.0) / (4.0 / 128.0)},
        {100.0f, 0.01f, 0.1f, limit(0.01, 0.1) * 0.01 / 0.1},
        // Off.
        {0.0f, 0.01f, 0.1f, 0.0},
        {-0.2f, 0.01f, 0.1f, 0.0},
        {nan, 0.01f, 0.1f, 0.0},
        {inf, 0.01f, 0.1f, 0.0},
        {0.15f, 0.0f, 0.1f, 0.0},
        {0.15f, nan, 0.1f, 0.0},
        {0.15f, 0.01f, 0.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " substep " << c.substep << " dx " << c.dx);
        const float got = liquid_surface_pressure(c.sigma, c.substep, c.dx);
        EXPECT_TRUE(std::isfinite(got));
        EXPECT_NEAR(double(got), c.expected, 1e-6 * std::max(1.0, c.expected));
    }
}

}  // namespace
}  // namespace qh::sim
