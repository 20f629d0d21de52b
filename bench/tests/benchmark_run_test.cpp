// The benchmark run: the mean of one profiler scope, the timed loop's slots, and
// whole runs on a tiny configuration (the line formats, the report, every failure
// path). The runs start their own context under the validation layer, so an object
// a failure path forgets to release is reported when the device is destroyed.

#include "bench/benchmark_run.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "rhi/vk_context.h"
#include "testing/file_contents.h"
#include "testing/gpu_test_context.h"
#include "testing/regex.h"
#include "testing/scratch_dir.h"

namespace qh::bench {
namespace {

using test_support::Match;
using test_support::Regex;

using rhi::GpuTiming;

// ---- The mean of one scope -------------------------------------------------------

TEST(BenchTimings, MeanOfScopeTakesExactNamesAfterTheWarmUp) {
    // Warm-ups carry huge times that must never reach the mean.
    const IterationTimings timings = {
        {{"GPU Pyro Step", 1000.0}},
        {{"GPU Pyro Step", 1000.0}},
        {{"GPU Pyro Step", 2.0}, {"Brick Manage", 50.0}},
        {{"GPU Pyro Step ", 70.0}, {"gpu pyro step", 70.0}},  // near misses only
        {{"GPU Pyro Step", 1.0}, {"GPU Pyro Step", 3.0}},     // both count
        {},
    };
    const struct {
        uint32_t warmup;
        double ms;
        uint32_t timed;
        uint32_t with_timing;
    } cases[] = {
        {2, (2.0 + 4.0) / 4.0, 4, 2},
        {0, (2006.0) / 6.0, 6, 4},
        {6, 0.0, 0, 0},
        {9, 0.0, 0, 0},  // more warm-ups than iterations: no mean, no division by zero
    };
    for (const auto& c : cases) {
        const ScopeMean mean = mean_of_scope(timings, c.warmup, "GPU Pyro Step");
        EXPECT_DOUBLE_EQ(mean.ms, c.ms) << "warm-up " << c.warmup;
        EXPECT_EQ(mean.timed, c.timed) << "warm-up " << c.warmup;
        EXPECT_EQ(mean.with_timing, c.with_timing) << "warm-up " << c.warmup;
    }
}

// ---- Runs on a tiny configuration --------------------------------------------------

BenchConfig tiny_config() {
    BenchConfig config;
    config.gas_domain.dims = {4, 4, 4};
    config.gas_domain.max_bricks = 64;
    config.liquid_domain = liquid_domain_of(config.gas_domain);
    config.gpu_pyro = {3, 1};
    config.cpu_pyro = {3, 1};
    config.liquid_steps = {3, 1};
    config.ocean_updates = {3, 1};
    config.offline_sim_steps = 2;
    config.offline.width = 32;
    config.offline.height = 18;
    config.offline.samples = 1;
    config.cpu_workers = 2;
    return config;
}

struct RunOutput {
    int code = -1;
    std::string out;
    std::string err;
    std::vector<std::string> labels_seen;  // the labelled steps, in order
};

// A run with the shared tests' validated context settings; `fail_label` names the
// step that fails on purpose; `no_timestamps` makes the device look like one
// without timestamp queries, so the profiler cannot start.
RunOutput run_tiny(const std::string& report_path, const std::string& fail_label = "", bool no_timestamps = false) {
    RunOutput result;
    BenchHooks hooks;
    hooks.start_context = [no_timestamps](rhi::VkContext& ctx) {
        const int status = ctx.init(rhi::testing_support::validated_context_desc());
        if (no_timestamps) ctx.timestamp_valid_bits = 0;
        return status;
    };
    hooks.fail_step = [&](std::string_view label) {
        result.labels_seen.emplace_back(label);
        return label == fail_label;
    };
    std::ostringstream out;
    std::ostringstream err;
    result.code = run_benchmark(tiny_config(), report_path, out, err, hooks);
    result.out = out.str();
    result.err = err.str();
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The stdout lines of a whole run, in order.
const char* const kLineFormats[] = {
    R"(=== Quellhaven Phase 6 Automated Hardware Benchmark ===)",
    R"(GPU : .+ \(Vulkan \d+\.\d+\.\d+\))",
    R"(CPU : (Scalar|SSE2|AVX2\+FMA|AVX-512|ARM64 NEON|Unknown))",
    R"()",
    (R"(\[Pyro 128\^3\] GPU: \d+\.\d\d ms \(\d+ bricks\) \| CPU AVX2 \(\d+T\): \d+\.\d\d ms \(\d+ bricks, \d+ MB\) )"
     R"(\| CPU Scalar: \d+\.\d\d ms \| AVX2 Speedup: \d+\.\d\dx \| Div \d+\.\d{4} -> \d+\.\d{4})"),
    R"(\[Liquid 128\^3\] GPU Step: \d+\.\d\d ms \| Surface Nets: \d+\.\d\d ms \| Particles: \d+ \| Tris: \d+ \| Bricks: \d+)",
    R"(\[Ocean FFT 256x256\] Spectrum \+ 2x 2D IFFT \+ Jacobian/Normal: \d+\.\d{3} ms GPU)",
    R"(\[Offline PT 640x360 @16spp\] Trace: \d+\.\d ms \| A-Trous Denoise: \d+\.\d ms \| Variance Cut: -?\d+\.\d%)",
    R"()",
    R"(Peak VRAM Active: \d+\.\d\d MB / \d+\.\d\d MB)",
};
constexpr size_t kPhaseLines = std::size(kLineFormats);

void expect_lines_match(const std::string& out, size_t count) {
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), count) << out;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(regex_match(lines[i], Regex(kLineFormats[i]))) << "line " << i << ": " << lines[i];
    }
}

using test_support::read_file;

TEST(GpuBenchRun, TinyRunPrintsEveryLineInItsFormatAndWritesTheReport) {
    // Under a comma-decimal locale when one is installed: the lines keep '.'.
    const bool comma_locale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    test_support::ScratchDir dir("bench_run");
    const std::filesystem::path report = dir / "report.json";
    const RunOutput run = run_tiny(report.string());
    std::setlocale(LC_ALL, "C");
    if (!comma_locale) std::printf("de_DE.UTF-8 is not installed; the run used the C locale\n");

    EXPECT_EQ(run.code, 0) << run.err;
    expect_lines_match(run.out, kPhaseLines);
    EXPECT_EQ(run.labels_seen,
              (std::vector<std::string>{"PyroSolver::init", "PyroSolver::step", "CpuPyroSolver::init (SIMD)",
                                        "CpuPyroSolver::init (Scalar)", "LiquidSolver::init", "LiquidSolver::reset",
                                        "LiquidSolver::step", "OceanSpectrumSolver::init",
                                        "OceanSpectrumSolver::update_spectrum", "CpuPyroSolver::init (Offline PT)",
                                        "render_offline_beauty"}));
    // The software driver has timestamps: no phase may report a missing timing.
    EXPECT_EQ(run.err.find("no GPU timing"), std::string::npos) << run.err;
    // The emitter reaches the GPU solver: its brick count is not 0.
    Match bricks;
    ASSERT_TRUE(regex_search(run.out, bricks, Regex(R"(GPU: \d+\.\d\d ms \((\d+) bricks\))")));
    EXPECT_GT(std::stoi(bricks[1]), 0);
    // The dam break has particles, a surface and bricks.
    Match liquid;
    ASSERT_TRUE(regex_search(run.out, liquid, Regex(R"(Particles: (\d+) \| Tris: (\d+) \| Bricks: (\d+))")));
    for (int i = 1; i <= 3; ++i) EXPECT_GT(std::stoll(liquid[i]), 0) << liquid[0];

    const std::string text = read_file(report);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("{\n  \"gpu_name\": \"", 0), 0u) << text;
    EXPECT_NE(text.find("\n  \"peak_vram_mb\": "), std::string::npos) << text;
    // Fifteen keys; every value after the two names a plain JSON number ('.' as the
    // decimal point whatever the locale).
    const std::vector<std::string> report_lines = lines_of(text);
    ASSERT_EQ(report_lines.size(), 17u) << text;
    for (size_t i = 3; i < 16; ++i) {
        EXPECT_TRUE(regex_match(report_lines[i], Regex(R"(  "[a-z0-9_]+": -?\d+(\.\d+)?(e[+-]\d+)?,?)")))
            << report_lines[i];
    }
    // Only the report: no temporary of its write is left beside it.
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(report.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST(GpuBenchRun, FailuresEndTheRunWithOneAfterReleasingEverything) {
    test_support::ScratchDir dir("bench_fail");
    // A report path in a folder that does not exist: every phase line first. The
    // device has no timestamps this time: the GPU times read 0.00 and each timed
    // phase says why on stderr.
    {
        const std::string path = (dir / "missing" / "report.json").string();
        const RunOutput run = run_tiny(path, "", true);
        EXPECT_EQ(run.code, 1);
        expect_lines_match(run.out, kPhaseLines);
        EXPECT_NE(run.err.find("Failed opening benchmark JSON output: " + path + "\n"), std::string::npos)
            << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
        EXPECT_NE(run.out.find("[Pyro 128^3] GPU: 0.00 ms"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Jacobian/Normal: 0.000 ms GPU"), std::string::npos) << run.out;
        for (const char* warning :
             {"WARN: GPU pyro: 2 of 2 timed iterations have no GPU timing \"GPU Pyro Step\"",
              "WARN: GPU liquid step: 2 of 2 timed iterations have no GPU timing \"GPU Liquid Step\"",
              "WARN: Surface nets: 2 of 2 timed iterations have no GPU timing \"GPU Surface Nets\"",
              "WARN: Ocean: 2 of 2 timed iterations have no GPU timing \"Ocean FFT Spectrum\""}) {
            EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
        }
    }
    // A failing step: its label, 1, and only the lines printed before it.
    const struct {
        const char* label;
        size_t lines_before;
    } cases[] = {
        {"PyroSolver::init", 4},
        {"CpuPyroSolver::init (Scalar)", 4},
        {"LiquidSolver::init", 5},
        {"LiquidSolver::step", 5},
        {"OceanSpectrumSolver::update_spectrum", 6},
        {"render_offline_beauty", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const RunOutput run = run_tiny((dir / "never.json").string(), c.label);
        EXPECT_EQ(run.code, 1);
        expect_lines_match(run.out, c.lines_before);
        EXPECT_NE(run.err.find(std::string("Benchmark failed: ") + c.label + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.labels_seen.back(), c.label);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "never.json"));

    // A context that does not start: the message, 1, nothing on stdout.
    BenchHooks hooks;
    hooks.start_context = [](rhi::VkContext&) { return rhi::kContextNoDevice; };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_benchmark(tiny_config(), "", out, err, hooks), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Failed initializing headless Vulkan context.\n");
}

// ---- The timed loop ----------------------------------------------------------------

TEST(GpuBenchLoop, SlotsAlternateAndEachIterationKeepsItsOwnTimings) {
    QH_REQUIRE_GPU(ctx);
    rhi::GpuProfiler profiler;
    ASSERT_TRUE(profiler.init(ctx, 2)) << "the software driver has timestamps";
    std::vector<uint32_t> slots;
    IterationTimings timings;
    const bool ran = run_timed_gpu_loop(
        ctx, profiler, 5,
        [&](VkCommandBuffer cmd, uint32_t slot, uint32_t iteration) {
            slots.push_back(slot);
            // Iteration i records i + 1 scopes, so a slot read twice would show.
            for (uint32_t i = 0; i <= iteration; ++i) {
                profiler.end_scope(cmd, slot, profiler.begin_scope(cmd, slot, "Probe"));
            }
        },
        timings);
    EXPECT_TRUE(ran);
    EXPECT_EQ(slots, (std::vector<uint32_t>{0, 1, 0, 1, 0}));
    ASSERT_EQ(timings.size(), 5u);
    for (size_t i = 0; i < timings.size(); ++i) {
        EXPECT_EQ(timings[i].size(), i + 1) << "iteration " << i;
        for (const GpuTiming& timing : timings[i]) EXPECT_EQ(timing.name, "Probe");
    }
    profiler.destroy(ctx);
}

}  // namespace
}  // namespace qh::bench
