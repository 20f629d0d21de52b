/*
 * Turns benchmark results into JSON text and reads the report path from the command line.
 * format_bench_report drives a file-local ReportWriter, which emits one key per call in the order
 * the calls are made and escapes text values with escape_json. Numbers go through a stream pinned
 * to the classic locale.
 */
#include "bench/bench_report.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "sim/pyro/benchmark_scene.h"

namespace qh::bench {

std::string escape_json(const char* text) {
    std::string escaped;
    if (text == nullptr) return escaped;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"': escaped += "\\\""; break;
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            case '\t': escaped += "\\t"; break;
            default:
                // Control bytes other than the three escaped above fall through here and are
                // dropped; bytes from 0x80 up are copied as they are.
                if (c >= 0x20) escaped += static_cast<char>(c);
                break;
        }
    }
    return escaped;
}

std::vector<sim::GpuEmitter> default_emitters() { return {sim::benchmark_emitter()}; }

std::string report_path_from_arguments(const std::vector<std::string>& args) {
    std::string path;
    // Starts at 1 so the program name is never read as an option.
    for (size_t i = 1; i < args.size(); ++i) {
        // Consuming the word by ++i keeps it from being tested as an option: {"bench", "--json",
        // "a", "--json", "b"} gives "b".
        if (args[i] == "--json" && i + 1 < args.size()) path = args[++i];
    }
    return path;
}

namespace {

// One report line at a time, with the separators the key order needs.
class ReportWriter {
public:
    explicit ReportWriter(std::vector<std::string>* non_finite_keys)
        : non_finite_keys_(non_finite_keys) {
        // The classic locale keeps '.' as the decimal point and no digit grouping, whatever the
        // global locale is.
        text_.imbue(std::locale::classic());
        text_ << "{\n";
    }
    void text(const char* key, const std::string& value) {
        begin(key);
        text_ << '"' << escape_json(value.c_str()) << '"';
    }
    void number(const char* key, double value) {
        begin(key);
        if (std::isfinite(value)) {
            text_ << value;
        } else {
            text_ << "null";
            // The key is recorded so the caller can warn about it; a null list skips the
            // recording.
            if (non_finite_keys_) non_finite_keys_->push_back(key);
        }
    }
    void count(const char* key, uint32_t value) {
        begin(key);
        text_ << value;
    }
    std::string finish() {
        text_ << "\n}\n";
        return text_.str();
    }

private:
    void begin(const char* key) {
        // The comma is written before every key but the first, so the last value ends without one.
        if (!first_) text_ << ",\n";
        first_ = false;
        text_ << "  \"" << key << "\": ";
    }
    std::ostringstream text_;
    std::vector<std::string>* non_finite_keys_;
    bool first_ = true;
};

}  // namespace

std::string format_bench_report(const BenchResults& r, std::vector<std::string>* non_finite_keys) {
    ReportWriter w(non_finite_keys);
    w.text("gpu_name", r.gpu_name);
    w.text("cpu_simd", r.cpu_simd);
    w.number("gpu_pyro_ms", r.gpu_pyro_ms);
    w.number("cpu_avx2_ms", r.cpu_avx2_ms);
    w.number("cpu_scalar_ms", r.cpu_scalar_ms);
    w.number("gpu_liquid_step_ms", r.gpu_liquid_step_ms);
    w.number("gpu_liquid_mesh_ms", r.gpu_liquid_mesh_ms);
    w.count("liq_particles", r.liq_particles);
    w.count("liq_triangles", r.liq_triangles);
    w.count("liq_bricks", r.liq_bricks);
    w.number("ocean_fft_ms", r.ocean_fft_ms);
    w.number("offline_trace_ms", r.offline_trace_ms);
    w.number("offline_denoise_ms", r.offline_denoise_ms);
    w.number("offline_variance_reduction_pct", r.offline_variance_reduction_pct);
    w.number("peak_vram_mb", r.peak_vram_mb);
    return w.finish();
}

}  // namespace qh::bench
