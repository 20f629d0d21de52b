/*
 * Runs the benchmark: a BenchRun object creates one headless Vulkan context and a two-slot GPU
 * profiler, then runs the GPU gas, CPU gas, liquid, ocean and offline render phases in that order,
 * stopping at the first failure. Each phase builds its own solver, times a loop with
 * run_timed_gpu_loop or with the CPU solver's own step time, averages past the warm-up with
 * mean_of_scope, stores the figures in a BenchResults and prints one line through classic_format.
 * GPU phases take a VRAM sample before destroying their solver; the largest sample is printed,
 * followed by an optional JSON report. run_benchmark calls release() whatever code is returned.
 */
#include "bench/benchmark_run.h"

// Contents
//   Text       printf-style lines in the classic locale
//   Loops      the timed GPU loop and the mean of one scope
//   BenchRun   the state of one run, its failure path and its warnings
//   Phases     GPU pyro, CPU pyro, liquid, ocean, offline, peak VRAM, report
//   Entry      run_benchmark

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/bench_report.h"
#include "io/file_replace.h"
#include "render/offline_render.h"
#include "rhi/vk_context.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/ocean/ocean_spectrum_solver.h"
#include "sim/pyro/pyro_solver.h"
#include "sim/simd_level.h"

namespace qh::bench {

namespace {

// ---- Text ------------------------------------------------------------------------

// The figures are printed with '.' as the decimal point whatever locale the process
// runs in, like every number the system writes.
locale_t classic_locale() {
    // Made once, on the first call, and never freed; every later call reuses it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Formats in two passes: the first vsnprintf, on a copy of the arguments, only measures, and the
// second writes into a string one byte longer for the terminator, which is then cut off. The copy
// is needed because a va_list cannot be read again after vsnprintf has used it. An empty result or
// a formatting error (negative length) gives an empty string.
__attribute__((format(printf, 1, 2))) std::string classic_format(const char* format, ...) {
    // uselocale changes only this thread's locale, and it is restored below, so other threads keep
    // theirs.
    const locale_t previous = uselocale(classic_locale());
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    uselocale(previous);
    return text;
}

constexpr const char* kPyroStepScope = "GPU Pyro Step";
constexpr const char* kLiquidStepScope = "GPU Liquid Step";
constexpr const char* kSurfaceNetsScope = "GPU Surface Nets";
constexpr const char* kOceanScope = "Ocean FFT Spectrum";  // opened by update_spectrum itself

const std::vector<sim::GpuEmitter> kNoEmitters;
const std::vector<sim::GpuCollider> kNoColliders;
const std::vector<sim::GpuForceField> kNoForceFields;

constexpr double kBytesToMiB = 1.0 / 1048576.0;

}  // namespace

// ---- Loops -----------------------------------------------------------------------

bool run_timed_gpu_loop(const rhi::VkContext& ctx, rhi::GpuProfiler& profiler, uint32_t iterations,
                        const std::function<void(VkCommandBuffer, uint32_t, uint32_t)>& record,
                        IterationTimings& timings) {
    // Cleared so a reused vector holds only this call's iterations; after a failed submission it
    // keeps the iterations collected so far and the call returns false.
    timings.clear();
    timings.reserve(iterations);
    for (uint32_t iteration = 0; iteration < iterations; ++iteration) {
        // Iterations alternate between profiler slots 0 and 1 (iteration 5 uses slot 1); start()
        // creates the profiler with exactly two slots.
        const uint32_t slot = iteration & 1u;
        const bool submitted = ctx.immediate_submit([&](VkCommandBuffer cmd) {
            // The slot's queries are reset before the caller records its scopes into the same
            // command buffer.
            profiler.reset(cmd, slot);
            record(cmd, slot, iteration);
        });
        if (!submitted) return false;
        // The submission has finished: the slot's results are this iteration's.
        timings.push_back(profiler.collect(ctx, slot));
    }
    return true;
}

// Averages one named scope over the iterations from `warmup` on. Every timed iteration counts in
// the divisor, even one whose list lacks the scope, so a missing timing counts as 0 ms;
// with_timing counts those that had it. Entries with the same name in one iteration are added
// together. Example: 20 iterations, warm-up 4, 12 of the 16 with timings summing 24 ms gives timed
// 16, with_timing 12, ms 1.5. A warm-up at or above the iteration count gives 0 ms.
ScopeMean mean_of_scope(const IterationTimings& timings, uint32_t warmup, std::string_view scope) {
    ScopeMean mean;
    double sum = 0.0;
    for (size_t i = warmup; i < timings.size(); ++i) {
        ++mean.timed;
        bool found = false;
        for (const rhi::GpuTiming& timing : timings[i]) {
            if (timing.name != scope) continue;
            sum += timing.ms;
            found = true;
        }
        if (found) ++mean.with_timing;
    }
    mean.ms = mean.timed > 0 ? sum / mean.timed : 0.0;
    return mean;
}

namespace {

// ---- BenchRun --------------------------------------------------------------------

struct VramSample {
    uint64_t usage = 0;
    uint64_t budget = 0;
};

// Figures of one CPU gas run; the brick, worker, memory and divergence values are read from the
// solver after its last step.
struct CpuRunFigures {
    double mean_ms = 0.0;
    uint32_t active_bricks = 0;
    uint32_t workers = 0;
    uint64_t memory_bytes = 0;
    float divergence_before = 0.0f;
    float divergence_after = 0.0f;
};

// One benchmark run: owns the context, profiler, collected results and VRAM samples, and holds
// references to the config, hooks and streams, which must outlive it.
class BenchRun {
public:
    BenchRun(const BenchConfig& config, const BenchHooks& hooks, std::ostream& out, std::ostream& err)
        : config_(config), hooks_(hooks), out_(out), err_(err) {}

    // Every phase in order; the exit code. The context and profiler stay for release().
    int run(const std::string& report_path);
    // Releases the profiler and the context; safe whatever run() reached.
    void release();

private:
    bool start();
    bool gpu_pyro_phase();
    bool cpu_pyro_phase();
    bool cpu_pyro_run(bool force_scalar, const char* label, CpuRunFigures& figures);
    bool liquid_phase();
    bool ocean_phase();
    bool offline_phase();
    void print_peak_vram();
    bool write_report(const std::string& path);

    // True when a labelled step succeeded and no test hook fails it on purpose.
    bool step_ok(bool ok, const char* label) const {
        // The hook receives the same label that the failure message prints, so a test can fail any
        // one named step.
        return ok && !(hooks_.fail_step && hooks_.fail_step(label));
    }
    bool fail(const char* label) {
        err_ << "Benchmark failed: " << label << "\n";
        return false;
    }
    // A zero time that comes from missing timestamps must not pass for a measurement.
    void warn_missing_timings(const char* phase, const char* scope, const ScopeMean& mean) {
        // with_timing never exceeds timed, so the subtraction in the message cannot wrap.
        if (mean.with_timing >= mean.timed) return;
        err_ << classic_format(
            "WARN: %s: %u of %u timed iterations have no GPU timing \"%s\" (no timestamps, or the profiler did "
            "not start); they count as 0 ms.\n",
            phase, mean.timed - mean.with_timing, mean.timed, scope);
    }
    // Called at the end of each GPU phase while that phase's solver still exists.
    void sample_vram() {
        VramSample sample;
        ctx_.query_vram_budget(sample.usage, sample.budget);
        vram_.push_back(sample);
    }

    const BenchConfig& config_;
    const BenchHooks& hooks_;
    std::ostream& out_;
    std::ostream& err_;
    rhi::VkContext ctx_;
    rhi::GpuProfiler profiler_;
    BenchResults results_;
    std::vector<VramSample> vram_;
    // The GPU gas brick count, kept for the combined gas line that the CPU phase prints.
    uint32_t gpu_pyro_bricks_ = 0;
};

int BenchRun::run(const std::string& report_path) {
    if (!start()) return 1;
    // The first failing phase ends the run with code 1 and the later phases are skipped; release()
    // is left to run_benchmark.
    if (!gpu_pyro_phase() || !cpu_pyro_phase() || !liquid_phase() || !ocean_phase() || !offline_phase()) return 1;
    print_peak_vram();
    // An empty path writes no file; a failed write turns an otherwise complete run into code 1.
    if (!report_path.empty() && !write_report(report_path)) return 1;
    return 0;
}

void BenchRun::release() {
    profiler_.destroy(ctx_);
    ctx_.shutdown();
}

bool BenchRun::start() {
    int status = 0;
    // A test hook may start the context in place of the real headless init; either way the status
    // must equal kContextOk.
    if (hooks_.start_context) {
        status = hooks_.start_context(ctx_);
    } else {
        rhi::VkContextDesc desc;
        desc.window = nullptr;
        desc.enable_validation = false;
        desc.app_name = "QuellhavenBench";
        status = ctx_.init(desc);
    }
    if (status != rhi::kContextOk) {
        err_ << "Failed initializing headless Vulkan context.\n";
        return false;
    }
    // Without timestamps every GPU time reads 0; the phases say so on err.
    profiler_.init(ctx_, 2);

    // Both names are kept for the report as well as printed below.
    results_.gpu_name = ctx_.info.device_name;
    results_.cpu_simd = sim::simd_level_name(sim::detect_simd_level());
    const uint32_t version = ctx_.info.api_version;
    out_ << "=== Quellhaven Phase 6 Automated Hardware Benchmark ===\n";
    out_ << classic_format("GPU : %s (Vulkan %u.%u.%u)\n", ctx_.info.device_name, rhi::version_major(version),
                           rhi::version_minor(version), rhi::version_patch(version));
    out_ << classic_format("CPU : %s\n\n", results_.cpu_simd.c_str());
    return true;
}

// ---- Phases ----------------------------------------------------------------------

bool BenchRun::gpu_pyro_phase() {
    sim::PyroSolver solver;
    // A failed init still destroys the solver, as every later exit of this phase does.
    if (!step_ok(solver.init(ctx_, config_.gas_domain), "PyroSolver::init")) {
        solver.destroy(ctx_);
        return fail("PyroSolver::init");
    }
    IterationTimings timings;
    const bool ran = run_timed_gpu_loop(
        ctx_, profiler_, config_.gpu_pyro.iterations,
        [&](VkCommandBuffer cmd, uint32_t slot, uint32_t) {
            const uint32_t scope = profiler_.begin_scope(cmd, slot, kPyroStepScope);
            solver.step(ctx_, cmd, config_.pyro, config_.emitters, kNoColliders, kNoForceFields, &profiler_, slot);
            profiler_.end_scope(cmd, slot, scope);
        },
        timings);
    if (!step_ok(ran, "PyroSolver::step")) {
        solver.destroy(ctx_);
        return fail("PyroSolver::step");
    }
    // With the default 20 iterations and 4 warm-ups the mean divides by 16.
    const ScopeMean mean = mean_of_scope(timings, config_.gpu_pyro.warmup, kPyroStepScope);
    warn_missing_timings("GPU pyro", kPyroStepScope, mean);
    results_.gpu_pyro_ms = mean.ms;

    sim::PyroStats stats;
    if (!solver.atlas.read_stats_immediate(ctx_, stats)) {
        err_ << "WARN: GPU pyro: the atlas counters could not be read back; its brick count reads 0.\n";
    }
    gpu_pyro_bricks_ = stats.active_bricks;
    sample_vram();
    // Destroyed only after the statistics and the VRAM sample have been taken.
    solver.destroy(ctx_);
    return true;
}

bool BenchRun::cpu_pyro_run(bool force_scalar, const char* label, CpuRunFigures& figures) {
    // Held on the heap: the solver's atlas tables are large.
    auto solver = std::make_unique<sim::CpuPyroSolver>();
    // On a failed init the unique_ptr frees the solver; the label names the run for both the hook
    // and the message.
    if (!step_ok(solver->init(config_.gas_domain, config_.cpu_workers), label)) return fail(label);
    double sum = 0.0;
    for (uint32_t i = 0; i < config_.cpu_pyro.iterations; ++i) {
        solver->step(config_.pyro, config_.emitters, kNoColliders, kNoForceFields, force_scalar);
        // Only steps from the warm-up on are summed; timed() gives the divisor, so 16 iterations
        // with 4 warm-ups divide by 12.
        if (i >= config_.cpu_pyro.warmup) sum += solver->step_ms;
    }
    const uint32_t timed = config_.cpu_pyro.timed();
    figures.mean_ms = timed > 0 ? sum / timed : 0.0;
    // These figures describe the solver after its last step, warm-up or not.
    figures.active_bricks = solver->stats.active_bricks;
    figures.workers = solver->worker_threads;
    figures.memory_bytes = solver->memory_bytes;
    figures.divergence_before = solver->divergence_before;
    figures.divergence_after = solver->divergence_after;
    return true;
}

bool BenchRun::cpu_pyro_phase() {
    // The vector run takes the solver's own kernel choice (scalar on a CPU without
    // AVX2); the line calls it "AVX2" whatever was detected.
    CpuRunFigures vector_run;
    CpuRunFigures scalar_run;
    if (!cpu_pyro_run(false, "CpuPyroSolver::init (SIMD)", vector_run)) return false;
    // The scalar run starts only after the vector run has succeeded; each builds and frees its own
    // solver.
    if (!cpu_pyro_run(true, "CpuPyroSolver::init (Scalar)", scalar_run)) return false;
    results_.cpu_avx2_ms = vector_run.mean_ms;
    results_.cpu_scalar_ms = scalar_run.mean_ms;
    // The 1e-4 ms floor keeps a zero vector mean from dividing by zero; scalar 8 ms over vector 2
    // ms reads 4.00x.
    const double speedup = scalar_run.mean_ms / std::max(1e-4, vector_run.mean_ms);
    // Memory is shown in whole MiB by shifting out 20 bits, so 3.9 MiB prints as 3; both
    // divergence figures are the vector run's.
    out_ << classic_format(
        "[Pyro 128^3] GPU: %.2f ms (%u bricks) | CPU AVX2 (%uT): %.2f ms (%u bricks, %zu MB) | CPU Scalar: %.2f ms "
        "| AVX2 Speedup: %.2fx | Div %.4f -> %.4f\n",
        results_.gpu_pyro_ms, gpu_pyro_bricks_, vector_run.workers, vector_run.mean_ms, vector_run.active_bricks,
        static_cast<size_t>(vector_run.memory_bytes >> 20), scalar_run.mean_ms, speedup,
        static_cast<double>(vector_run.divergence_before), static_cast<double>(vector_run.divergence_after));
    return true;
}

bool BenchRun::liquid_phase() {
    sim::LiquidSolver solver;
    if (!step_ok(solver.init(ctx_, config_.liquid_domain), "LiquidSolver::init")) {
        solver.destroy(ctx_);
        return fail("LiquidSolver::init");
    }
    // The scene preset is loaded before any step is timed; a failure here also destroys the
    // solver.
    if (!step_ok(solver.reset(ctx_, config_.liquid_scene), "LiquidSolver::reset")) {
        solver.destroy(ctx_);
        return fail("LiquidSolver::reset");
    }
    IterationTimings timings;
    const bool ran = run_timed_gpu_loop(
        ctx_, profiler_, config_.liquid_steps.iterations,
        [&](VkCommandBuffer cmd, uint32_t slot, uint32_t) {
            // Each iteration records two scopes, one around the solver step and one around mesh
            // extraction, so both means come from the same loop.
            const uint32_t step_scope = profiler_.begin_scope(cmd, slot, kLiquidStepScope);
            solver.step(ctx_, cmd, config_.liquid, kNoEmitters, kNoColliders, kNoForceFields, &profiler_, slot);
            profiler_.end_scope(cmd, slot, step_scope);
            const uint32_t mesh_scope = profiler_.begin_scope(cmd, slot, kSurfaceNetsScope);
            solver.record_surface_nets(cmd, &profiler_, slot);
            profiler_.end_scope(cmd, slot, mesh_scope);
        },
        timings);
    if (!step_ok(ran, "LiquidSolver::step")) {
        solver.destroy(ctx_);
        return fail("LiquidSolver::step");
    }
    const ScopeMean step_mean = mean_of_scope(timings, config_.liquid_steps.warmup, kLiquidStepScope);
    const ScopeMean mesh_mean = mean_of_scope(timings, config_.liquid_steps.warmup, kSurfaceNetsScope);
    warn_missing_timings("GPU liquid step", kLiquidStepScope, step_mean);
    warn_missing_timings("Surface nets", kSurfaceNetsScope, mesh_mean);
    results_.gpu_liquid_step_ms = step_mean.ms;
    results_.gpu_liquid_mesh_ms = mesh_mean.ms;

    // The counters are read after the last iteration, before the solver is destroyed.
    const sim::LiquidStats stats = solver.read_stats_immediate(ctx_);
    results_.liq_particles = stats.particles;
    results_.liq_triangles = stats.mesh_triangles;
    results_.liq_bricks = stats.active_bricks;
    sample_vram();
    out_ << classic_format(
        "[Liquid 128^3] GPU Step: %.2f ms | Surface Nets: %.2f ms | Particles: %u | Tris: %u | Bricks: %u\n",
        step_mean.ms, mesh_mean.ms, stats.particles, stats.mesh_triangles, stats.active_bricks);
    solver.destroy(ctx_);
    return true;
}

bool BenchRun::ocean_phase() {
    sim::OceanSpectrumSolver solver;
    if (!step_ok(solver.init(ctx_), "OceanSpectrumSolver::init")) {
        solver.destroy(ctx_);
        return fail("OceanSpectrumSolver::init");
    }
    IterationTimings timings;
    const bool ran = run_timed_gpu_loop(
        ctx_, profiler_, config_.ocean_updates.iterations,
        [&](VkCommandBuffer cmd, uint32_t slot, uint32_t iteration) {
            // Time starts at 0 and advances by a fixed step per iteration, warm-ups included:
            // iteration 10 at 0.016 s per step evaluates the spectrum at 0.16 s.
            const float time = static_cast<float>(iteration) * config_.ocean_time_step;
            solver.update_spectrum(ctx_, cmd, time, config_.ocean, &profiler_, slot);
        },
        timings);
    if (!step_ok(ran, "OceanSpectrumSolver::update_spectrum")) {
        solver.destroy(ctx_);
        return fail("OceanSpectrumSolver::update_spectrum");
    }
    // The scope is recorded inside update_spectrum, so this mean finds it only while that name
    // matches kOceanScope.
    const ScopeMean mean = mean_of_scope(timings, config_.ocean_updates.warmup, kOceanScope);
    warn_missing_timings("Ocean", kOceanScope, mean);
    results_.ocean_fft_ms = mean.ms;
    sample_vram();
    out_ << classic_format("[Ocean FFT 256x256] Spectrum + 2x 2D IFFT + Jacobian/Normal: %.3f ms GPU\n", mean.ms);
    solver.destroy(ctx_);
    return true;
}

bool BenchRun::offline_phase() {
    const char* init_label = "CpuPyroSolver::init (Offline PT)";
    auto solver = std::make_unique<sim::CpuPyroSolver>();
    if (!step_ok(solver->init(config_.gas_domain, config_.cpu_workers), init_label)) return fail(init_label);
    // Untimed steps with the solver's own kernel choice (force_scalar false), so the gas has
    // developed before the render.
    for (uint32_t i = 0; i < config_.offline_sim_steps; ++i) {
        solver->step(config_.pyro, config_.emitters, kNoColliders, kNoForceFields, false);
    }
    // No output prefix: the image is rendered and measured, nothing is written.
    const render::OfflineRenderResult result =
        render::render_offline_beauty(config_.offline, solver.get(), nullptr, std::filesystem::path(), 0);
    if (!step_ok(result.ok, "render_offline_beauty")) {
        // The renderer's own error text, when there is one, comes before the generic failure line.
        if (!result.error.empty()) err_ << result.error << "\n";
        return fail("render_offline_beauty");
    }
    double variance_cut = 0.0;
    // The share of noise removed: 0.2 before and 0.05 after gives 75%. A level at or below 1e-8
    // leaves 0 rather than dividing by it.
    if (result.noise_before > 1e-8f) {
        variance_cut = (1.0 - static_cast<double>(result.noise_after) / static_cast<double>(result.noise_before)) * 100.0;
    }
    // This phase takes no VRAM sample.
    results_.offline_trace_ms = result.trace_ms;
    results_.offline_denoise_ms = result.denoise_ms;
    results_.offline_variance_reduction_pct = variance_cut;
    out_ << classic_format("[Offline PT 640x360 @16spp] Trace: %.1f ms | A-Trous Denoise: %.1f ms | Variance Cut: %.1f%%\n",
                           result.trace_ms, result.denoise_ms, variance_cut);
    return true;
}

void BenchRun::print_peak_vram() {
    // The largest usage and the largest budget may come from different samples.
    VramSample peak;
    // This runs only after every phase has succeeded, so vram_ holds exactly three samples: gas,
    // liquid and ocean.
    for (const VramSample& sample : vram_) {
        peak.usage = std::max(peak.usage, sample.usage);
        peak.budget = std::max(peak.budget, sample.budget);
    }
    // Only the usage peak goes into the report; the budget peak is only printed.
    results_.peak_vram_mb = static_cast<double>(peak.usage) * kBytesToMiB;
    out_ << classic_format("\nPeak VRAM Active: %.2f MB / %.2f MB\n", results_.peak_vram_mb,
                           static_cast<double>(peak.budget) * kBytesToMiB);
}

bool BenchRun::write_report(const std::string& path) {
    std::vector<std::string> non_finite;
    const std::string text = format_bench_report(results_, &non_finite);
    for (const std::string& key : non_finite) {
        err_ << "WARN: report value \"" << key << "\" is not a finite number; written as null.\n";
    }
    // Written beside the target and renamed over it once complete, so a failed write
    // never leaves a cut-off report in place of an earlier one.
    switch (io::replace_file_contents(path, text)) {
        // Any result but Ok returns false; opening failures get their own message, while write and
        // rename failures share one.
        case io::ReplaceFileResult::Ok: break;
        case io::ReplaceFileResult::OpenFailed:
            err_ << "Failed opening benchmark JSON output: " << path << "\n";
            return false;
        case io::ReplaceFileResult::WriteFailed:
        case io::ReplaceFileResult::RenameFailed:
            err_ << "Failed writing benchmark JSON output: " << path << "\n";
            return false;
    }
    return true;
}

}  // namespace

// ---- Entry -----------------------------------------------------------------------

int run_benchmark(const BenchConfig& config, const std::string& report_path, std::ostream& out,
                  std::ostream& err, const BenchHooks& hooks) {
    BenchRun run(config, hooks, out, err);
    const int code = run.run(report_path);
    // Flushed before release(), which runs whatever code run() returned, including after a failed
    // start.
    out.flush();
    run.release();
    return code;
}

}  // namespace qh::bench
