#pragma once
// Runs a shell command line (the program under test with its arguments) and
// collects its standard output, standard error and exit code apart.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

namespace qh::test_support {

struct ProgramRun {
    int exit_code = -1;  // -1 when the program did not end normally
    std::string out;
    std::string err;
};

inline ProgramRun run_program(const std::string& command) {
    // One file per call, so runs started side by side keep their messages apart.
    static std::atomic<unsigned> calls{0};
    const std::filesystem::path err_file =
        std::filesystem::temp_directory_path() /
        ("qh_program_err_" + std::to_string(::getpid()) + "_" + std::to_string(calls.fetch_add(1)));
    ProgramRun run;
    FILE* pipe = ::popen((command + " 2>'" + err_file.string() + "'").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* f = std::fopen(err_file.c_str(), "rb")) {
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) run.err.append(buffer, n);
        std::fclose(f);
    }
    std::filesystem::remove(err_file);
    return run;
}

}  // namespace qh::test_support

// The name the program's tests used before the helper moved here.
namespace qh::ui::testing_support {
using test_support::ProgramRun;
using test_support::run_program;
}  // namespace qh::ui::testing_support
