/*
 * Tests the CPU pyro kernels: per-brick combustion, divergence, projection and red-black
 * smoothing. Combustion is checked against a double-precision restatement of its formulas, and its
 * scalar form bit for bit against a float32 numpy script run through python3. Each test loops over
 * kernel_forms(), so on a processor that runs the AVX2 kernels every case is checked in both
 * forms, and random bricks show that the two forms agree with each other. Velocity, pressure and
 * solid inputs are 10^3 halos, an 8^3 brick with a one-voxel border, addressed through halo_of;
 * brick_of addresses plain 8^3 bricks.
 */
#include "sim/pyro/cpu_pyro_kernels.h"

#include "sim/simd_level.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qh::sim {
namespace {

using Brick = std::array<float, 512>;
using Halo = std::array<float, 1000>;
using SolidHalo = std::array<int32_t, 1000>;

// Shifts each coordinate by one so the border ring -1 and 8 fits in the halo; brick voxel (0, 0,
// 0) is halo index 111, (-1, -1, -1) is 0 and (8, 8, 8) is 999.
constexpr int halo_of(int x, int y, int z) { return (x + 1) + 10 * (y + 1) + 100 * (z + 1); }
// x runs fastest, rows hold 8 voxels and layers 64, so (7, 7, 7) is index 511, the last of a
// brick.
constexpr int brick_of(int x, int y, int z) { return x + 8 * y + 64 * z; }

// Both kernel forms when this processor runs the AVX2 one, else the scalar one only.
std::vector<bool> kernel_forms() {
    // The values are force_scalar flags, so true stands for the scalar form; without the AVX2 path
    // only the scalar form is tested.
    if (use_simd_kernels(false)) return {true, false};
    return {true};
}
const char* form_name(bool force_scalar) { return force_scalar ? "scalar" : "AVX2"; }

// Relative-or-absolute closeness for comparing the two forms or a reference.
void expect_close(float actual, double expected, double tolerance, const char* what, int index) {
    // Below magnitude 1 the tolerance is absolute, above it relative: with expected 2.5 and
    // tolerance 2e-6 a difference up to 5e-6 passes.
    const double scale = std::max(1.0, std::fabs(expected));
    EXPECT_NEAR(actual, expected, tolerance * scale) << what << " at " << index;
}

// ---- Combustion ---------------------------------------------------------------------

struct CombustionSettings {
    // The parameters every combustion test passes; cases override only dt, and the numpy test sets
    // dissipation to 0.
    float dt = 1.0f / 60.0f;
    float ignition = 0.3f, burn_rate = 1.8f, heat_release = 1.6f, smoke_yield = 0.75f;
    float cooling = 0.55f, dissipation = 0.28f, buoyancy = 4.2f, smoke_weight = 0.35f;
};

struct Voxel {
    // Double fields so the reference carries no float32 rounding of its own.
    double density, temperature, fuel, flame, velocity_z;
};

// The combustion formulas evaluated independently in double precision.
Voxel combustion_reference(const CombustionSettings& s, Voxel v) {
    // With the default ignition 0.3 the band runs from 0.225 to 0.375, the range the ignition
    // cases sample.
    const double lo = 0.75 * s.ignition, hi = 1.25 * s.ignition;
    double burned = 0.0;
    // The threshold is a 32-bit constant of the kernels: fuel 0.002f itself does not burn.
    if (v.fuel > double(0.002f) && v.temperature > lo) {
        // Smoothstep of the temperature's place in the band; the 1e-6 floor keeps an ignition of 0
        // from dividing by zero.
        const double t = std::clamp((v.temperature - lo) / std::max(hi - lo, 1e-6), 0.0, 1.0);
        // At temperature 0.3 and default settings, t = 0.5, smoothstep 0.5, so burned = min(fuel,
        // 0.5 / 60 * 1.8) = 0.015; with fuel 0.01 the fuel limit wins.
        burned = std::min(v.fuel, t * t * (3.0 - 2.0 * t) * s.dt * s.burn_rate);
    }
    double temperature = v.temperature + burned * s.heat_release;
    const double fuel = v.fuel - burned;
    // Burned fuel turns into smoke before decay; the clamp at 0 is what makes negative density
    // inputs come out as 0.
    const double density = std::max((v.density + burned * s.smoke_yield) * std::exp(-s.dissipation * s.dt), 0.0);
    // Cooling grows with the square of the temperature after heat release; at 9.0 it removes about
    // 1.04, leaving 7.96, which the clamp lowers to 2.5.
    temperature = std::clamp(temperature - (1.4 * temperature * temperature + 0.35) * s.dt * s.cooling, 0.0, 2.5);
    Voxel out;
    out.density = density;
    out.temperature = temperature;
    // Fuel decays at 0.15 of the smoke's dissipation rate and cannot go negative.
    out.fuel = std::max(fuel * std::exp(-0.15 * s.dissipation * s.dt), 0.0);
    // Flame is the burn rate per unit time; at dt 0 burned is 0, and the 1e-5 floor keeps the
    // quotient at 0 instead of NaN.
    out.flame = burned / std::max<double>(s.dt, 1e-5);
    // Buoyancy uses the cooled temperature and the new density, so the order of the steps above
    // matters.
    out.velocity_z = v.velocity_z + (temperature * s.buoyancy - density * s.smoke_weight) * s.dt;
    return out;
}

// Five zero-initialised bricks; run hands their storage to the kernel, and the tests read the
// results back from the same arrays.
struct CombustionBricks {
    Brick density{}, temperature{}, fuel{}, flame{}, velocity_z{};
    void run(const CombustionSettings& s, bool force_scalar) {
        cpu_combustion_brick(density.data(), temperature.data(), fuel.data(), flame.data(), velocity_z.data(), s.dt,
                             s.ignition, s.burn_rate, s.heat_release, s.smoke_yield, s.cooling, s.dissipation,
                             s.buoyancy, s.smoke_weight, force_scalar);
    }
};

TEST(CpuPyroKernels, CombustionMatchesClosedForm) {
    struct Case {
        const char* what;
        float dt;
        Voxel in;
    };
    const Case cases[] = {
        {"cold smoke", 1.0f / 60.0f, {0.8, 0.1, 0.0, 7.0, 0.5}},
        {"fuel at the 0.002 threshold does not burn", 1.0f / 60.0f, {0.0, 1.0, 0.002, 3.0, 0.0}},
        {"bottom of the ignition band", 1.0f / 60.0f, {0.0, 0.225, 1.0, 3.0, 0.0}},
        {"inside the ignition band", 1.0f / 60.0f, {0.1, 0.3, 1.0, 0.0, 0.0}},
        {"full ignition", 1.0f / 60.0f, {0.2, 0.5, 1.0, 0.0, -1.0}},
        {"fuel-limited burn", 1.0f / 60.0f, {0.2, 0.9, 0.01, 0.0, 0.0}},
        {"very hot voxel clamps at 2.5", 1.0f / 60.0f, {0.0, 9.0, 0.0, 0.0, 0.0}},
        {"negative inputs clamp to 0", 1.0f / 60.0f, {-0.5, -1.0, -0.25, 0.0, 0.0}},
        {"dt 0 burns nothing", 0.0f, {0.4, 0.8, 0.7, 5.0, 2.0}},
        {"long step", 0.1f, {0.4, 0.8, 0.7, 0.0, 0.0}},
    };
    for (bool force_scalar : kernel_forms()) {
        for (const Case& c : cases) {
            CombustionSettings settings;
            settings.dt = c.dt;
            CombustionBricks bricks;
            // Spread the case over the brick, so every lane position of both forms sees it.
            for (int i = 0; i < 512; ++i) {
                bricks.density[i] = float(c.in.density);
                bricks.temperature[i] = float(c.in.temperature);
                bricks.fuel[i] = float(c.in.fuel);
                bricks.flame[i] = float(c.in.flame);
                bricks.velocity_z[i] = float(c.in.velocity_z);
            }
            bricks.run(settings, force_scalar);
            // The reference starts from the float-rounded inputs the kernel actually saw; flame is
            // left as given because the reference never reads it.
            Voxel in = c.in;
            in.density = float(in.density);
            in.temperature = float(in.temperature);
            in.fuel = float(in.fuel);
            in.velocity_z = float(in.velocity_z);
            const Voxel expected = combustion_reference(settings, in);
            SCOPED_TRACE(std::string(c.what) + ", " + form_name(force_scalar));
            // A stride of 37 samples 14 voxels, from 0 to 481, spread over different lane
            // positions.
            for (int i = 0; i < 512; i += 37) {
                expect_close(bricks.density[i], expected.density, 2e-6, "density", i);
                expect_close(bricks.temperature[i], expected.temperature, 2e-6, "temperature", i);
                expect_close(bricks.fuel[i], expected.fuel, 2e-6, "fuel", i);
                expect_close(bricks.flame[i], expected.flame, 2e-5, "flame", i);
                expect_close(bricks.velocity_z[i], expected.velocity_z, 2e-6, "velocity_z", i);
            }
            // The tolerance would let a small nonzero flame pass, so a case that burns nothing
            // must give exactly 0.
            if (expected.flame == 0.0) {
                EXPECT_EQ(bricks.flame[0], 0.0f);
            }
            // Every voxel holds the same input, so checking voxel 0 stands for the whole brick.
            EXPECT_GE(bricks.density[0], 0.0f);
            EXPECT_GE(bricks.fuel[0], 0.0f);
        }
    }
}

// numpy evaluates the scalar form's operations one by one in float32; the scalar
// kernel must give the same bits, which also shows that no multiply-add was fused.
// Dissipation 0 makes both decay factors exactly 1, so no exp() implementation
// enters the comparison.
constexpr const char* kCombustionFloat32Script = R"(
import sys
import numpy as np
f32 = np.float32
dt, ign, rate, heat, yld, cooling, buoy, sink = (f32(v) for v in np.fromfile(sys.argv[1], np.float32, 8))
rho, T, F, vz = np.fromfile(sys.argv[2], np.float32).reshape(4, 512)
lo = f32(0.75) * ign
rng = np.maximum(f32(1.25) * ign - lo, f32(1e-6))
burn = dt * rate
inv_dt = f32(1) / np.maximum(dt, f32(1e-5))
cool = dt * cooling
t = np.clip((T - lo) / rng, f32(0), f32(1))
s = (t * t) * (f32(3) - f32(2) * t)
burned = np.where((F > f32(0.002)) & (T > lo), np.minimum(F, s * burn), f32(0)).astype(np.float32)
T = T + burned * heat
F = F - burned
rho = np.maximum(rho + burned * yld, f32(0))
flame = burned * inv_dt
T = np.clip(T - ((T * f32(1.4)) * T + f32(0.35)) * cool, f32(0), f32(2.5))
vz = vz + (T * buoy - rho * sink) * dt
F = np.maximum(F, f32(0))
np.stack([rho, T, F, flame, vz]).astype(np.float32).tofile(sys.argv[3])
)";

TEST(CpuPyroKernels, CombustionScalarFormMatchesNumpyFloat32) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    // The process id keeps concurrent test runs from sharing a directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qh_combustion_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    CombustionSettings settings;
    settings.dissipation = 0.0f;
    // The order must match the script's unpacking of eight values; dissipation is not passed
    // because the script assumes it is 0.
    const float params[8] = {settings.dt,         settings.ignition, settings.burn_rate, settings.heat_release,
                             settings.smoke_yield, settings.cooling, settings.buoyancy, settings.smoke_weight};
    CombustionBricks bricks;
    std::mt19937 rng(99);
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int i = 0; i < 512; ++i) {
        bricks.density[i] = uniform(-0.1f, 2.0f);
        bricks.temperature[i] = uniform(0.0f, 3.0f);
        bricks.fuel[i] = uniform(0.0f, 0.05f);
        bricks.velocity_z[i] = uniform(-2.0f, 2.0f);
    }
    {
        // The braces close every stream before python3 runs, so each file is complete when the
        // script reads it.
        std::ofstream(dir / "params.bin", std::ios::binary).write(reinterpret_cast<const char*>(params), sizeof(params));
        std::ofstream in(dir / "in.bin", std::ios::binary);
        // Written in the order density, temperature, fuel, velocity_z, which the script's
        // reshape(4, 512) takes apart; flame is an output only.
        for (const Brick* b : {&bricks.density, &bricks.temperature, &bricks.fuel, &bricks.velocity_z}) {
            in.write(reinterpret_cast<const char*>(b->data()), sizeof(Brick));
        }
        std::ofstream(dir / "combustion.py") << kCombustionFloat32Script;
    }
    const std::string command = "/usr/bin/python3 " + (dir / "combustion.py").string() + " " +
                                (dir / "params.bin").string() + " " + (dir / "in.bin").string() + " " +
                                (dir / "out.bin").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::vector<float> expected(5 * 512);
    std::ifstream(dir / "out.bin", std::ios::binary)
        .read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * sizeof(float)));
    // The directory is removed before the status assert, so a failing script leaves no files
    // behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(status, 0) << "numpy reference failed (python3-numpy missing?)";

    // Only the scalar form is compared with numpy; the AVX2 form is held to a tolerance elsewhere.
    bricks.run(settings, true);
    const Brick* results[5] = {&bricks.density, &bricks.temperature, &bricks.fuel, &bricks.flame, &bricks.velocity_z};
    const char* names[5] = {"density", "temperature", "fuel", "flame", "velocity_z"};
    // The script stacks density, temperature, fuel, flame and velocity_z in this order, 512 floats
    // each.
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(std::memcmp(results[c]->data(), expected.data() + c * 512, sizeof(Brick)), 0) << names[c];
    }
}

TEST(CpuPyroKernels, CombustionScrubsNaN) {
    // Only density, temperature and fuel are NaN; flame and velocity_z start at 0, so velocity_z
    // must stay finite through the buoyancy term.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (bool force_scalar : kernel_forms()) {
        CombustionBricks bricks;
        bricks.density.fill(nan);
        bricks.temperature.fill(nan);
        bricks.fuel.fill(nan);
        bricks.run(CombustionSettings{}, force_scalar);
        EXPECT_EQ(bricks.density[3], 0.0f) << form_name(force_scalar);
        EXPECT_EQ(bricks.temperature[3], 0.0f) << form_name(force_scalar);
        EXPECT_EQ(bricks.fuel[3], 0.0f) << form_name(force_scalar);
        EXPECT_EQ(bricks.flame[3], 0.0f) << form_name(force_scalar);
        EXPECT_TRUE(std::isfinite(bricks.velocity_z[3])) << form_name(force_scalar);
    }
}

// ---- Random bricks: the two forms agree ----------------------------------------------

struct RandomFields {
    // A fixed seed makes every run draw the same fields; one generator serves all trials, so each
    // trial gets new values.
    std::mt19937 rng{1234};
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    template <size_t N>
    void fill(std::array<float, N>& a, float lo, float hi) {
        for (float& v : a) v = uniform(lo, hi);
    }
    // About one voxel in five solid.
    void fill_solid(SolidHalo& solid) {
        for (int32_t& s : solid) s = uniform(0.0f, 1.0f) < 0.2f ? 1 : 0;
    }
};

TEST(CpuPyroKernels, FormsAgreeOnRandomBricks) {
    if (!use_simd_kernels(false)) GTEST_SKIP() << "this processor does not run the AVX2 kernels";
    RandomFields random;
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        // Combustion over the whole range of its branches.
        CombustionBricks a;
        random.fill(a.density, -0.1f, 2.0f);
        random.fill(a.temperature, 0.0f, 3.0f);
        random.fill(a.fuel, 0.0f, 0.05f);
        random.fill(a.velocity_z, -2.0f, 2.0f);
        // A copy, so both forms start from identical inputs.
        CombustionBricks b = a;
        CombustionSettings settings;
        settings.dt = random.uniform(0.001f, 0.05f);
        a.run(settings, true);
        b.run(settings, false);
        for (int i = 0; i < 512; ++i) {
            expect_close(b.density[i], a.density[i], 1e-6, "density", i);
            expect_close(b.temperature[i], a.temperature[i], 1e-6, "temperature", i);
            expect_close(b.fuel[i], a.fuel[i], 1e-6, "fuel", i);
            expect_close(b.flame[i], a.flame[i], 1e-5, "flame", i);
            expect_close(b.velocity_z[i], a.velocity_z[i], 1e-6, "velocity_z", i);
        }

        Halo u, v, w, p, x_halo, rhs;
        Brick flame, vx, vy, vz;
        SolidHalo solid;
        random.fill(u, -3.0f, 3.0f);
        random.fill(v, -3.0f, 3.0f);
        random.fill(w, -3.0f, 3.0f);
        random.fill(p, -1.0f, 1.0f);
        random.fill(x_halo, -1.0f, 1.0f);
        random.fill(rhs, -1.0f, 1.0f);
        random.fill(flame, 0.0f, 10.0f);
        random.fill(vx, -3.0f, 3.0f);
        random.fill(vy, -3.0f, 3.0f);
        random.fill(vz, -3.0f, 3.0f);
        random.fill_solid(solid);

        Brick div_scalar, div_simd;
        // Expansion 0.25 times flame up to 10 feeds the source term; divergence and smoothing are
        // held to tolerances, projection to identical bits.
        cpu_divergence_brick(u.data(), v.data(), w.data(), solid.data(), flame.data(), 0.25f, div_scalar.data(), true);
        cpu_divergence_brick(u.data(), v.data(), w.data(), solid.data(), flame.data(), 0.25f, div_simd.data(), false);
        for (int i = 0; i < 512; ++i) expect_close(div_simd[i], div_scalar[i], 1e-6, "divergence", i);

        Brick vx2 = vx, vy2 = vy, vz2 = vz;
        cpu_project_brick(p.data(), solid.data(), vx.data(), vy.data(), vz.data(), true);
        cpu_project_brick(p.data(), solid.data(), vx2.data(), vy2.data(), vz2.data(), false);
        EXPECT_EQ(std::memcmp(vx.data(), vx2.data(), sizeof(Brick)), 0) << "projection x must be bit-identical";
        EXPECT_EQ(std::memcmp(vy.data(), vy2.data(), sizeof(Brick)), 0) << "projection y must be bit-identical";
        EXPECT_EQ(std::memcmp(vz.data(), vz2.data(), sizeof(Brick)), 0) << "projection z must be bit-identical";

        // Smoothing updates the halo in place, so the AVX2 form gets its own copy of the starting
        // values.
        Halo x_simd = x_halo;
        cpu_smooth_brick(x_halo.data(), rhs.data(), solid.data(), 3, true);
        cpu_smooth_brick(x_simd.data(), rhs.data(), solid.data(), 3, false);
        for (int i = 0; i < 1000; ++i) expect_close(x_simd[i], x_halo[i], 1e-5, "smoothed x", i);
    }
}

// ---- Divergence, projection and smoothing cases -----------------------------------

TEST(CpuPyroKernels, DivergenceOfUniformFlowAndSolidFaces) {
    for (bool force_scalar : kernel_forms()) {
        SCOPED_TRACE(form_name(force_scalar));
        Halo u, v, w;
        u.fill(1.5f);
        v.fill(-2.0f);
        w.fill(0.25f);
        Brick flame;
        flame.fill(2.0f);
        SolidHalo solid{};
        solid[halo_of(4, 3, 3)] = 1;  // a solid voxel inside the brick
        Brick out;
        cpu_divergence_brick(u.data(), v.data(), w.data(), solid.data(), flame.data(), 0.25f, out.data(),
                             force_scalar);
        // 0.25 times flame 2.0 gives 0.5, and uniform face velocities cancel in each difference.
        EXPECT_FLOAT_EQ(out[brick_of(1, 1, 1)], 0.5f);   // uniform flow: only expansion * flame
        EXPECT_EQ(out[brick_of(4, 3, 3)], 0.0f);         // the solid voxel itself
        // Its -x neighbour: the outgoing +x face touches the solid voxel and carries nothing.
        EXPECT_FLOAT_EQ(out[brick_of(3, 3, 3)], 0.5f - (0.0f - 1.5f));
        // Its +x neighbour: the incoming face (stored at this voxel) touches the solid one.
        EXPECT_FLOAT_EQ(out[brick_of(5, 3, 3)], 0.5f - (1.5f - 0.0f));
    }
}

TEST(CpuPyroKernels, ProjectionSubtractsGradientAndStopsAtSolids) {
    for (bool force_scalar : kernel_forms()) {
        SCOPED_TRACE(form_name(force_scalar));
        Halo p;
        // Pressure rises linearly, with gradient (0.5, -0.25, 2), so a unit velocity becomes 0.5,
        // 1.25 and -1 away from solids.
        for (int hz = 0; hz < 10; ++hz)
            for (int hy = 0; hy < 10; ++hy)
                for (int hx = 0; hx < 10; ++hx) p[hx + 10 * hy + 100 * hz] = 0.5f * hx - 0.25f * hy + 2.0f * hz;
        SolidHalo solid{};
        solid[halo_of(-1, 2, 2)] = 1;  // the left neighbour of brick voxel (0, 2, 2)
        solid[halo_of(6, 6, 6)] = 1;
        Brick vx, vy, vz;
        vx.fill(1.0f);
        vy.fill(1.0f);
        vz.fill(1.0f);
        cpu_project_brick(p.data(), solid.data(), vx.data(), vy.data(), vz.data(), force_scalar);
        EXPECT_FLOAT_EQ(vx[brick_of(3, 3, 3)], 0.5f);
        EXPECT_FLOAT_EQ(vy[brick_of(3, 3, 3)], 1.25f);
        EXPECT_FLOAT_EQ(vz[brick_of(3, 3, 3)], -1.0f);
        EXPECT_EQ(vx[brick_of(0, 2, 2)], 0.0f);          // left neighbour solid
        EXPECT_FLOAT_EQ(vy[brick_of(0, 2, 2)], 1.25f);
        EXPECT_EQ(vx[brick_of(6, 6, 6)], 0.0f);          // solid voxel: every component
        EXPECT_EQ(vy[brick_of(6, 6, 6)], 0.0f);
        EXPECT_EQ(vz[brick_of(6, 6, 6)], 0.0f);
        // The faces shared with the solid voxel, stored at its +x and +z neighbours.
        EXPECT_EQ(vx[brick_of(7, 6, 6)], 0.0f);
        EXPECT_EQ(vz[brick_of(6, 6, 7)], 0.0f);
        EXPECT_FLOAT_EQ(vy[brick_of(7, 6, 6)], 1.25f);
    }
}

TEST(CpuPyroKernels, SmoothingRedBlackOrderAndSolids) {
    for (bool force_scalar : kernel_forms()) {
        SCOPED_TRACE(form_name(force_scalar));
        // One sweep from zero with a unit source at an even voxel: colour 0 sets it to
        // 1/6, then colour 1 already sees that value in its six neighbours.
        Halo x{}, b{};
        SolidHalo solid{};
        b[halo_of(3, 3, 4)] = 1.0f;
        cpu_smooth_brick(x.data(), b.data(), solid.data(), 1, force_scalar);
        EXPECT_FLOAT_EQ(x[halo_of(3, 3, 4)], 1.0f / 6.0f);
        EXPECT_FLOAT_EQ(x[halo_of(4, 3, 4)], 1.0f / 36.0f);
        EXPECT_FLOAT_EQ(x[halo_of(3, 3, 3)], 1.0f / 36.0f);
        // (5, 3, 4) has an even coordinate sum, so it is updated in colour 0 while its neighbours
        // are still 0, and colour 1 does not touch it.
        EXPECT_EQ(x[halo_of(5, 3, 4)], 0.0f);

        // A fluid voxel whose six neighbours are solid keeps its value; a solid voxel
        // becomes 0; the border ring is never written.
        Halo y;
        y.fill(3.0f);
        b.fill(1.0f);
        solid.fill(0);
        const int boxed = halo_of(2, 2, 2);
        // Marks all six face neighbours, one step along x, y and z in the halo's strides.
        for (int offset : {1, -1, 10, -10, 100, -100}) solid[boxed + offset] = 1;
        cpu_smooth_brick(y.data(), b.data(), solid.data(), 2, force_scalar);
        EXPECT_EQ(y[boxed], 3.0f);
        EXPECT_EQ(y[boxed + 1], 0.0f);
        EXPECT_EQ(y[halo_of(-1, 4, 4)], 3.0f);
        EXPECT_EQ(y[halo_of(4, 8, 4)], 3.0f);
        EXPECT_EQ(y[halo_of(4, 4, -1)], 3.0f);
    }
}

TEST(CpuPyroKernels, SmoothingShortcutsGiveTheSameBits) {
    // A null solid halo (no solid voxel) and b given as a brick take other paths
    // through the kernel; each must give the bits of the plain call.
    for (bool force_scalar : kernel_forms()) {
        SCOPED_TRACE(form_name(force_scalar));
        Halo x, b;
        for (int i = 0; i < 1000; ++i) {
            x[i] = std::sin(0.37f * float(i)) * 2.0f;
            b[i] = std::cos(0.11f * float(i));
        }
        // The same right-hand side as b, copied from the halo's interior into brick layout for the
        // brick-rhs variant.
        std::array<float, 512> b_brick;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int xi = 0; xi < 8; ++xi) b_brick[size_t(xi + 8 * y + 64 * z)] = b[halo_of(xi, y, z)];
        const SolidHalo fluid{};
        SolidHalo some_solid{};
        // Every seventh halo entry is solid, border included, so solids also touch the brick's
        // faces.
        for (int i = 0; i < 1000; i += 7) some_solid[i] = 1;
        const SolidHalo* solids[] = {&fluid, &some_solid};
        for (const SolidHalo* solid : solids) {
            Halo plain = x, brick_rhs = x;
            cpu_smooth_brick(plain.data(), b.data(), solid->data(), 3, force_scalar);
            cpu_smooth_brick_brick_rhs(brick_rhs.data(), b_brick.data(), solid->data(), 3, force_scalar);
            EXPECT_EQ(std::memcmp(plain.data(), brick_rhs.data(), sizeof(Halo)), 0) << "brick rhs";
            // The null solid halo means no solid voxel, so it is only compared against the
            // all-fluid call.
            if (solid != &fluid) continue;
            Halo no_flags = x, no_flags_brick_rhs = x;
            cpu_smooth_brick(no_flags.data(), b.data(), nullptr, 3, force_scalar);
            cpu_smooth_brick_brick_rhs(no_flags_brick_rhs.data(), b_brick.data(), nullptr, 3, force_scalar);
            EXPECT_EQ(std::memcmp(plain.data(), no_flags.data(), sizeof(Halo)), 0) << "no flags";
            EXPECT_EQ(std::memcmp(plain.data(), no_flags_brick_rhs.data(), sizeof(Halo)), 0) << "no flags, brick rhs";
        }
    }
}

TEST(CpuPyroKernels, SmoothingConvergesToTheDiscreteSolution) {
    // With a fixed border of 0 and b = 1 everywhere, many sweeps reach the solution
    // of 6 x - sum(neighbours) = 1; check the residual at every inner voxel.
    for (bool force_scalar : kernel_forms()) {
        SCOPED_TRACE(form_name(force_scalar));
        Halo x{}, b;
        b.fill(1.0f);
        SolidHalo solid{};
        // 400 sweeps from 0 bring the 8^3 interior close enough for a residual under 1e-4 in
        // float.
        cpu_smooth_brick(x.data(), b.data(), solid.data(), 400, force_scalar);
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int xi = 0; xi < 8; ++xi) {
                    // Halo strides are 1, 10 and 100, so the six neighbours sit at h plus or minus
                    // each.
                    const int h = halo_of(xi, y, z);
                    const float residual =
                        b[h] - (6 * x[h] - x[h + 1] - x[h - 1] - x[h + 10] - x[h - 10] - x[h + 100] - x[h - 100]);
                    EXPECT_NEAR(residual, 0.0f, 1e-4f) << xi << "," << y << "," << z;
                }
    }
}

}  // namespace
}  // namespace qh::sim
