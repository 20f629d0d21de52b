// Nanoseconds per brick of each CPU pyro kernel, scalar and AVX2 side by side:
// every iteration processes one brick, so the Time column is the cost of one brick.
// The bricks cycle through a working set of kBricks (several MiB, like a real pass)
// and are refreshed from pristine random data whenever the cycle wraps, so the
// in-place kernels keep seeing live fuel, heat and velocity.

#include "sim/pyro/cpu_pyro_kernels.h"
#include "sim/simd_level.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Each array holds kBricks bricks. Brick i starts at i * kBrickFloats in the per-brick arrays, and
// at i * kHaloFloats in the arrays that the divergence, projection and smoothing kernels read with
// a halo.
constexpr size_t kBricks = 256;
constexpr size_t kBrickFloats = 512;
constexpr size_t kHaloFloats = 1000;

// Fixed seeds make every run see the same values, and so do the scalar and AVX2 variants of a
// kernel.
std::vector<float> random_floats(size_t count, float lo, float hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> values(count);
    for (float& v : values) v = dist(rng);
    return values;
}

// About 5% of the flags come out as 1, the rest 0.
std::vector<int32_t> random_solid(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<int32_t> flags(count);
    for (int32_t& f : flags) f = dist(rng) < 0.05f ? 1 : 0;
    return flags;
}

// Returns true after marking the run skipped; a scalar variant is never skipped, so the scalar
// timings exist on any processor.
bool skip_without_avx2(benchmark::State& state, bool force_scalar) {
    if (!force_scalar && !qh::sim::use_simd_kernels(false)) {
        state.SkipWithError("this processor does not run the AVX2 kernels");
        return true;
    }
    return false;
}

// Restores the working arrays from their pristine copies once per cycle.
struct Refresh {
    std::vector<std::vector<float>*> working;
    std::vector<std::vector<float>> pristine;
    // The pristine copies are taken here, so a Refresh must be built after its arrays are filled.
    // Those arrays must also outlive it, since only pointers are kept.
    explicit Refresh(std::vector<std::vector<float>*> arrays) : working(std::move(arrays)) {
        for (auto* array : working) pristine.push_back(*array);
    }
    void run(benchmark::State& state) {
        // Paused so that the copy is not charged to the brick that ended the cycle.
        state.PauseTiming();
        for (size_t i = 0; i < working.size(); ++i) *working[i] = pristine[i];
        state.ResumeTiming();
    }
};

void BM_Combustion(benchmark::State& state, bool force_scalar) {
    if (skip_without_avx2(state, force_scalar)) return;
    const size_t n = kBricks * kBrickFloats;
    std::vector<float> density = random_floats(n, 0.0f, 1.5f, 1);
    std::vector<float> temperature = random_floats(n, 0.0f, 1.2f, 2);
    std::vector<float> fuel = random_floats(n, 0.0f, 0.5f, 3);
    // flame is not in the Refresh list, so after the first cycle it holds whatever earlier calls
    // left in it.
    std::vector<float> flame(n, 0.0f);
    std::vector<float> velocity_z = random_floats(n, -1.0f, 1.0f, 4);
    Refresh refresh({&density, &temperature, &fuel, &velocity_z});
    size_t brick = 0;
    for (auto _ : state) {
        const size_t o = brick * kBrickFloats;
        qh::sim::cpu_combustion_brick(density.data() + o, temperature.data() + o, fuel.data() + o, flame.data() + o,
                                      velocity_z.data() + o, 1.0f / 120.0f, 0.3f, 1.8f, 1.6f, 0.75f, 0.55f, 0.28f,
                                      4.2f, 0.35f, force_scalar);
        // After brick 255 the whole working set is restored, so each brick sees fresh data once
        // per 256 iterations.
        if (++brick == kBricks) {
            brick = 0;
            refresh.run(state);
        }
    }
    // Keeps the results observable so the kernel calls are not optimised away.
    benchmark::DoNotOptimize(flame.data());
}

void BM_Divergence(benchmark::State& state, bool force_scalar) {
    if (skip_without_avx2(state, force_scalar)) return;
    const std::vector<float> u = random_floats(kBricks * kHaloFloats, -2.0f, 2.0f, 5);
    const std::vector<float> v = random_floats(kBricks * kHaloFloats, -2.0f, 2.0f, 6);
    const std::vector<float> w = random_floats(kBricks * kHaloFloats, -2.0f, 2.0f, 7);
    const std::vector<int32_t> solid = random_solid(kBricks * kHaloFloats, 8);
    const std::vector<float> flame = random_floats(kBricks * kBrickFloats, 0.0f, 5.0f, 9);
    std::vector<float> out(kBricks * kBrickFloats);
    // Every input here is const and only out is written, so this loop wraps without a Refresh.
    size_t brick = 0;
    for (auto _ : state) {
        const size_t h = brick * kHaloFloats, o = brick * kBrickFloats;
        qh::sim::cpu_divergence_brick(u.data() + h, v.data() + h, w.data() + h, solid.data() + h, flame.data() + o,
                                      0.25f, out.data() + o, force_scalar);
        brick = brick + 1 == kBricks ? 0 : brick + 1;
    }
    benchmark::DoNotOptimize(out.data());
}

void BM_Project(benchmark::State& state, bool force_scalar) {
    if (skip_without_avx2(state, force_scalar)) return;
    const std::vector<float> p = random_floats(kBricks * kHaloFloats, -1.0f, 1.0f, 10);
    const std::vector<int32_t> solid = random_solid(kBricks * kHaloFloats, 11);
    std::vector<float> vx = random_floats(kBricks * kBrickFloats, -2.0f, 2.0f, 12);
    std::vector<float> vy = random_floats(kBricks * kBrickFloats, -2.0f, 2.0f, 13);
    std::vector<float> vz = random_floats(kBricks * kBrickFloats, -2.0f, 2.0f, 14);
    // p and solid are const, so only the three velocity arrays are restored.
    Refresh refresh({&vx, &vy, &vz});
    size_t brick = 0;
    for (auto _ : state) {
        const size_t h = brick * kHaloFloats, o = brick * kBrickFloats;
        qh::sim::cpu_project_brick(p.data() + h, solid.data() + h, vx.data() + o, vy.data() + o, vz.data() + o,
                                   force_scalar);
        if (++brick == kBricks) {
            brick = 0;
            refresh.run(state);
        }
    }
    benchmark::DoNotOptimize(vx.data());
}

// Two sweeps per call, as the pressure solve's sparse smoothing runs them.
void BM_Smooth(benchmark::State& state, bool force_scalar) {
    if (skip_without_avx2(state, force_scalar)) return;
    std::vector<float> x = random_floats(kBricks * kHaloFloats, -1.0f, 1.0f, 15);
    const std::vector<float> b = random_floats(kBricks * kHaloFloats, -1.0f, 1.0f, 16);
    const std::vector<int32_t> solid = random_solid(kBricks * kHaloFloats, 17);
    // x is passed writable while b and solid are const, so x alone is restored.
    Refresh refresh({&x});
    size_t brick = 0;
    for (auto _ : state) {
        const size_t h = brick * kHaloFloats;
        // The 2 is the sweep count; changing it changes what one iteration measures.
        qh::sim::cpu_smooth_brick(x.data() + h, b.data() + h, solid.data() + h, 2, force_scalar);
        if (++brick == kBricks) {
            brick = 0;
            refresh.run(state);
        }
    }
    benchmark::DoNotOptimize(x.data());
}

// Each kernel is registered twice. The last argument is force_scalar, so true gives the scalar row
// and false gives the AVX2 row, which skip_without_avx2 may skip.
BENCHMARK_CAPTURE(BM_Combustion, scalar, true);
BENCHMARK_CAPTURE(BM_Combustion, avx2, false);
BENCHMARK_CAPTURE(BM_Divergence, scalar, true);
BENCHMARK_CAPTURE(BM_Divergence, avx2, false);
BENCHMARK_CAPTURE(BM_Project, scalar, true);
BENCHMARK_CAPTURE(BM_Project, avx2, false);
BENCHMARK_CAPTURE(BM_Smooth, scalar, true);
BENCHMARK_CAPTURE(BM_Smooth, avx2, false);

}  // namespace
