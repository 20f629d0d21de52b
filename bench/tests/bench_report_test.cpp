// The benchmark's command line, emitter and report, checked without running a phase.

#include "bench/bench_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/file_contents.h"

namespace qh::bench {
namespace {

using test_support::read_file;

TEST(BenchArguments, ReportPathRule) {
    // The first word is the program name and is never read as a flag; each "--json" consumes the
    // next word whatever it is, so in "--json --json x" the path is "--json" and "x" is left over;
    // the last pair wins, a trailing lone "--json" is ignored, and the flag is case-sensitive.
    const struct { std::vector<std::string> args; const char* path; } cases[] = {
        {{"QuellhavenBench"}, ""},
        {{"QuellhavenBench", "--json", "a.json", "--json", "b.json"}, "b.json"},
        {{"QuellhavenBench", "--json", "a.json", "--json"}, "a.json"},
        {{"QuellhavenBench", "--json"}, ""},
        {{"QuellhavenBench", "--json", "--json", "x"}, "--json"},
        {{"QuellhavenBench", "--json", ""}, ""},
        {{"QuellhavenBench", "report.json", "--JSON", "c.json"}, ""},
        {{"--json", "first-word-is-the-program"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report_path_from_arguments(c.args), c.path) << ::testing::PrintToString(c.args);
    }
}

TEST(BenchReport, EscapeJson) {
    // Quotes, backslashes, \n, \r and \t become escapes, other control bytes below 0x20 are
    // dropped, and multi-byte UTF-8 passes through unchanged.
    const struct { const char* in; const char* out; } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\gpu", "C:\\\\gpu"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"bell\a esc\x1b nul-free\x01\x1f", "bell esc nul-free"},
        {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_json(c.in), c.out) << c.in;
    // A null pointer yields an empty string rather than a crash.
    EXPECT_EQ(escape_json(nullptr), "");
}

TEST(BenchReport, DefaultEmitter) {
    const std::vector<sim::GpuEmitter> emitters = default_emitters();
    ASSERT_EQ(emitters.size(), 1u);
    const sim::GpuEmitter& e = emitters[0];
    const float expected[20] = {0.0f, 0.0f, 0.55f, 0.45f, 0.45f, 0.45f, 0.35f, 0.0f, 0.0f, 0.0f,
                                3.2f, 1.3f, 1.05f, 1.0f, 0.35f, 1.0f, 0.82f, 0.84f, 0.88f, 0.0f};
    // The emitter is compared as 20 consecutive floats; this check makes a layout change fail to
    // compile instead of reading past the object.
    static_assert(sizeof(sim::GpuEmitter) == sizeof(expected));
    const float* fields = reinterpret_cast<const float*>(&e);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(fields[i], expected[i]) << "field " << i;
}

BenchResults fixed_record() {
    BenchResults r;
    r.gpu_name = "llvmpipe \"LLVM 15\"\tcard";
    r.cpu_simd = "AVX2+FMA";
    r.gpu_pyro_ms = 12.3456789;
    r.cpu_avx2_ms = 148.0;
    r.cpu_scalar_ms = 0.000123456;
    r.gpu_liquid_step_ms = 1234567.0;
    r.gpu_liquid_mesh_ms = 0.5;
    r.liq_particles = 4000000000u;
    r.liq_triangles = 0;
    r.liq_bricks = 2048;
    r.ocean_fft_ms = 1e-7;
    r.offline_trace_ms = 2500.25;
    r.offline_denoise_ms = 31.0;
    r.offline_variance_reduction_pct = 87.654321;
    r.peak_vram_mb = 1024.0;
    return r;
}

TEST(BenchReport, FixedRecordMatchesTheHandWrittenReportInAnyLocale) {
    const std::string expected =
        read_file(std::filesystem::path(QH_TEST_DATA_DIR) / "report_fixed_record.json");
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> non_finite;
    // The hand-written file fixes the exact text; every value here is finite, so nothing is named.
    EXPECT_EQ(format_bench_report(fixed_record(), &non_finite), expected);
    EXPECT_TRUE(non_finite.empty());

    // Both the C++ global locale and the C locale switch to a comma decimal point, and both are
    // restored before the comparison, so a failing expectation leaves later tests under the C
    // locale.
    const std::locale previous;
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed; the comma-decimal run was skipped";
    }
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::string under_comma_locale = format_bench_report(fixed_record());
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(under_comma_locale, expected);
}

TEST(BenchReport, NonFiniteValuesBecomeNullAndAreNamed) {
    BenchResults r = fixed_record();
    // NaN and negative infinity both print as null; the names come back in key order, and the last
    // key keeps its line without a trailing comma.
    r.gpu_pyro_ms = std::nan("");
    r.peak_vram_mb = -INFINITY;
    std::vector<std::string> non_finite;
    const std::string text = format_bench_report(r, &non_finite);
    EXPECT_NE(text.find("  \"gpu_pyro_ms\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("  \"peak_vram_mb\": null\n}\n"), std::string::npos);
    EXPECT_EQ(non_finite, (std::vector<std::string>{"gpu_pyro_ms", "peak_vram_mb"}));
}

TEST(BenchReport, PythonReadsTheKeysInOrder) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is missing";
    // The process id in the name keeps concurrent test processes from sharing a file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("qh_bench_report_" + std::to_string(::getpid()) + ".json");
    BenchResults r = fixed_record();
    r.offline_trace_ms = std::nan("");
    std::ofstream(file, std::ios::binary) << format_bench_report(r);
    // json.load rejects invalid JSON; the script then prints the key order, whether the escaped
    // name round-trips, whether NaN became None, and the large count as read.
    const std::string command =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(\",\".join(d.keys())); print(d[\"gpu_name\"] == \"llvmpipe \\\"LLVM 15\\\"\\tcard\", "
        "d[\"offline_trace_ms\"] is None, d[\"liq_particles\"])' " + file.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[1024];
    std::string out;
    while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    // A non-zero status means Python failed to parse or run.
    EXPECT_EQ(::pclose(pipe), 0);
    // Removed before the comparison so a mismatch leaves no file behind.
    std::filesystem::remove(file);
    EXPECT_EQ(out,
              "gpu_name,cpu_simd,gpu_pyro_ms,cpu_avx2_ms,cpu_scalar_ms,gpu_liquid_step_ms,"
              "gpu_liquid_mesh_ms,liq_particles,liq_triangles,liq_bricks,ocean_fft_ms,"
              "offline_trace_ms,offline_denoise_ms,offline_variance_reduction_pct,peak_vram_mb\n"
              "True True 4000000000\n");
}

}  // namespace
}  // namespace qh::bench
