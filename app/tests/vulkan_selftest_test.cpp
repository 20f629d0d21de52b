#include "app/vulkan_selftest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/program_run.h"
#include "testing/regex.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::Match;
using test_support::Regex;

using test_support::ProgramRun;

// Runs a command line (program and any prefix, unquoted) from `cwd`.
ProgramRun run(const std::string& program, const std::string& arguments, const fs::path& cwd) {
    return test_support::run_program("cd '" + cwd.string() + "' && " + program + " " + arguments);
}

// The report between the title and the verdict, with the numbers that depend on
// the machine left open.
const Regex kReport(
    "=== Quellhaven Vulkan 1\\.3 Self-Test ===\n"
    "GPU: [^\n]+\n"
    "Vulkan API: 1\\.[3-9]\\.[0-9]+ \\| Subgroup Size: [0-9]+\n"
    "Features: BDA=1 FP16=1 AsyncCompute=[01] DedicatedTransfer=[01]\n"
    "VRAM Budget: [0-9]+\\.[0-9]{2} MB \\(Used: [0-9]+\\.[0-9]{2} MB\\)\n"
    "(GPU Pass BDA Compute Verify   : [0-9]+\\.[0-9]{4} ms\n)?");

TEST(GpuSelfTest, ProgramPassesAndPrintsTheReport) {
    const ProgramRun r = run(QH_PROGRAM_PATH, "--selftest", fs::temp_directory_path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string verdict = "Self-Test PASSED (512/512 BDA + FP16 + Subgroup + Morton3D verified).\n";
    ASSERT_GE(r.out.size(), verdict.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - verdict.size()), verdict);
    // Log lines of the context may come first; the report itself is one block.
    const size_t title = r.out.find("=== Quellhaven");
    ASSERT_NE(title, std::string::npos) << r.out;
    EXPECT_TRUE(regex_match(r.out.substr(title, r.out.size() - title - verdict.size()), kReport)) << r.out;
    EXPECT_EQ(r.err.find("Mismatch"), std::string::npos) << r.err;
}

// The program copied into a folder of its own, with a shaders folder beside its
// bin/ that holds a wrong shader under the real name: the lookup finds that one
// before the build tree's.
TEST(GpuSelfTest, WrongShaderReportsFirstFiveMismatchesAndTheCount) {
    const fs::path root = fs::temp_directory_path() / ("qh_selftest_wrong_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::copy_file(QH_PROGRAM_PATH, root / "bin" / "quellhaven");
    fs::copy(QH_WRONG_SHADER_DIR, root / "shaders", fs::copy_options::recursive);

    const ProgramRun r = run((root / "bin" / "quellhaven").string(), "--selftest", root);
    fs::remove_all(root);

    EXPECT_EQ(r.exit_code, 1);
    const Regex mismatch(R"(\[ERROR\] \[SelfTest\] (Mismatch at [^\n]*)\n)");
    std::string lines;
    for (const Match& found : regex_find_all(r.err, mismatch)) {
        lines += found[1].str() + "\n";
    }
    EXPECT_EQ(lines,
              "Mismatch at 3: got 0.000000 expected 1100.875000\n"
              "Mismatch at 40: got -1.000000 expected 1101.250000\n"
              "Mismatch at 100: got nan expected 1102.375000\n"
              "Mismatch at 200: got 1102.625000 expected 1102.125000\n"
              "Mismatch at 300: got 2200.250000 expected 1101.875000\n")
        << r.err;
    EXPECT_NE(r.err.find("Self-Test FAILED with 6 mismatches.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("=== Quellhaven Vulkan 1.3 Self-Test ===\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PASSED"), std::string::npos) << r.out;
}

// With the loader pointed at a driver that does not exist there is no device.
TEST(GpuSelfTest, NoDeviceEndsWithTheContextMessage) {
    const ProgramRun r = run("env VK_DRIVER_FILES=/nonexistent/icd.json VK_ICD_FILENAMES=/nonexistent/icd.json " +
                                 std::string(QH_PROGRAM_PATH),
                             "--selftest", fs::temp_directory_path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("[ERROR] [SelfTest] Failed to initialize headless Vulkan 1.3 context.\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("=== Quellhaven"), std::string::npos) << r.out;
}

TEST(GpuSelfTest, MissingShaderEndsWithoutReport) {
    ::testing::internal::CaptureStdout();
    const int result = run_vulkan_selftest("grid/no_such_shader.comp.spv");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.find("Self-Test"), std::string::npos) << out;  // neither title nor verdict
    EXPECT_EQ(out.find("VRAM Budget"), std::string::npos) << out;
}

}  // namespace
}  // namespace qh::ui
