#pragma once
// The benchmark program's inputs and its report: the command line, the fixed
// emitter, and the flat JSON object the results are written as. Pure functions, so
// the report can be checked without running a single phase.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/solver_records.h"

namespace qh::bench {

// Copies the bytes of `text` for a JSON string: '"' and '\\' are escaped, line
// feed, carriage return and tab become \n, \r and \t, every other byte below 0x20 is
// dropped; bytes from 0x80 up pass unchanged. Null gives "".
std::string escape_json(const char* text);

// The one emitter every gas phase uses: a box-like source near the floor blowing up.
std::vector<sim::GpuEmitter> default_emitters();

// Every "--json" followed by a word takes that word as the report path (the last one
// wins) and skips it; a final "--json" and every other word are ignored. An empty
// path means no report.
std::string report_path_from_arguments(const std::vector<std::string>& args);

// What the phases measured, in the report's key order.
struct BenchResults {
    std::string gpu_name;
    std::string cpu_simd;
    double gpu_pyro_ms = 0.0;
    double cpu_avx2_ms = 0.0;
    double cpu_scalar_ms = 0.0;
    double gpu_liquid_step_ms = 0.0;
    double gpu_liquid_mesh_ms = 0.0;
    uint32_t liq_particles = 0;
    uint32_t liq_triangles = 0;
    uint32_t liq_bricks = 0;
    double ocean_fft_ms = 0.0;
    double offline_trace_ms = 0.0;
    double offline_denoise_ms = 0.0;
    double offline_variance_reduction_pct = 0.0;
    double peak_vram_mb = 0.0;
};

// The report text: "{", one `  "key": value` line per result, "}". Numbers in the
// stream's default form (six significant digits) with '.' as the decimal point
// whatever the process locale. JSON has no NaN or infinity: such a value is written
// as null and its key is added to `non_finite_keys`.
std::string format_bench_report(const BenchResults& results,
                                std::vector<std::string>* non_finite_keys = nullptr);

}  // namespace qh::bench
