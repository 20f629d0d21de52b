#pragma once
// Test support for the image writers: a scratch folder per test and a way to run
// the outside tools (pngcheck, exrheader, Python with PIL and numpy) that check
// what the writers produce.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/file_contents.h"

namespace qh::io::testing_support {

namespace fs = std::filesystem;

inline const char* kPython = "/usr/bin/python3";

struct CommandResult {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Empty when the tool can run; otherwise the reason to skip.
inline std::string missing_tool(const std::string& probe_command, const std::string& what) {
    return run_command(probe_command).exit_code == 0 ? std::string() : what + " is not available here";
}

inline std::string missing_python_modules(const std::string& modules) {
    if (!fs::exists(kPython)) return "/usr/bin/python3 is not installed";
    return missing_tool(std::string(kPython) + " -c 'import " + modules + "'", "Python module(s) " + modules);
}

inline void write_bytes(const fs::path& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

using test_support::read_bytes;
inline std::string read_text(const fs::path& path) { return test_support::read_file(path); }

// Runs a Python script given as text with the arguments appended.
inline CommandResult run_python(const fs::path& folder, const std::string& script, const std::string& args) {
    const fs::path file = folder / "check.py";
    write_bytes(file, script.data(), script.size());
    return run_command(std::string(kPython) + " " + quoted(file) + " " + args);
}

// A fresh scratch folder per test, removed afterwards.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("qh_io_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path root_;
};

}  // namespace qh::io::testing_support
