// The main of every test program. CTest runs the cases of a unit suite in one
// process (cmake/QhUnitSuites.cmake), so a case that changes process-wide state
// and forgets to put it back would change what the cases after it see. The guard
// below takes a note of that state before each case and compares after it: a
// difference fails the case that made it, names what changed, and is undone, so
// the next case starts from the state every case starts from in a process of its
// own.
//
// Watched: the working folder, the environment, the C and C++ locales and the file
// creation mask; the handlers of the signals a program is asked to stop with are
// put back without failing the case (see OnTestEnd).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <filesystem>
#include <iterator>
#include <locale>
#include <string>
#include <vector>

extern char** environ;

namespace qh::test_support {
namespace {

constexpr std::array kWatchedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2};

struct ProcessState {
    std::filesystem::path working_folder;
    std::vector<std::string> environment;  // sorted "NAME=value" entries
    std::string c_locale;
    std::locale cpp_locale;
    mode_t file_mask = 0;
    std::array<struct sigaction, kWatchedSignals.size()> signal_actions{};
};

ProcessState take_note() {
    ProcessState state;
    std::error_code error;
    state.working_folder = std::filesystem::current_path(error);
    for (char** entry = environ; entry && *entry; ++entry) state.environment.emplace_back(*entry);
    std::sort(state.environment.begin(), state.environment.end());
    if (const char* name = std::setlocale(LC_ALL, nullptr)) state.c_locale = name;
    state.cpp_locale = std::locale();
    state.file_mask = ::umask(0);
    ::umask(state.file_mask);
    for (size_t i = 0; i < kWatchedSignals.size(); ++i) sigaction(kWatchedSignals[i], nullptr, &state.signal_actions[i]);
    return state;
}

std::string entry_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Puts the environment back to `before` and names the variables that differed.
std::string restore_environment(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> changed;
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(changed));
    std::vector<std::string> names;
    for (const std::string& entry : changed) names.push_back(entry_name(entry));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string list;
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
        list += (list.empty() ? "" : ", ") + name;
    }
    for (const std::string& entry : before) {
        const std::string name = entry_name(entry);
        if (std::binary_search(names.begin(), names.end(), name)) {
            ::setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
        }
    }
    return list;
}

// Flags mean nothing beside the default or ignore action, and the C library marks
// every action it installs with its return trampoline (SA_RESTORER, not in the
// headers): the default action std::system puts back differs from the untouched
// one in that bit alone.
bool same_action(const struct sigaction& a, const struct sigaction& b) {
    if (a.sa_handler != b.sa_handler) return false;
    if (a.sa_handler == SIG_DFL || a.sa_handler == SIG_IGN) return true;
    constexpr int kLibraryRestorer = 0x04000000;
    return (a.sa_flags & ~kLibraryRestorer) == (b.sa_flags & ~kLibraryRestorer);
}

class ProcessStateGuard : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { before_ = take_note(); }

    // Runs while the case is still the current one, before the result printer
    // (listeners hear of a case's end in reverse order), so a failure added here
    // belongs to the case and shows in its verdict.
    void OnTestEnd(const ::testing::TestInfo&) override {
        const ProcessState after = take_note();
        if (after.working_folder != before_.working_folder) {
            ADD_FAILURE() << "the test left the working folder at " << after.working_folder << " (it was "
                          << before_.working_folder << "; put back)";
            std::error_code ignored;
            std::filesystem::current_path(before_.working_folder, ignored);
        }
        if (after.environment != before_.environment) {
            const std::string names = restore_environment(before_.environment, after.environment);
            ADD_FAILURE() << "the test left environment variables changed: " << names << " (put back)";
        }
        if (after.c_locale != before_.c_locale) {
            ADD_FAILURE() << "the test left the C locale at \"" << after.c_locale << "\" (it was \"" << before_.c_locale
                          << "\"; put back)";
            std::setlocale(LC_ALL, before_.c_locale.c_str());
        }
        if (after.cpp_locale != before_.cpp_locale) {
            ADD_FAILURE() << "the test left the global C++ locale at \"" << after.cpp_locale.name() << "\" (it was \""
                          << before_.cpp_locale.name() << "\"; put back)";
            std::locale::global(before_.cpp_locale);
            // std::locale::global sets the C locale too when the locale has a name.
            std::setlocale(LC_ALL, before_.c_locale.c_str());
        }
        if (after.file_mask != before_.file_mask) {
            ADD_FAILURE() << "the test left the file creation mask at " << std::oct << after.file_mask << " (it was "
                          << before_.file_mask << std::dec << "; put back)";
            ::umask(before_.file_mask);
        }
        // Signal handlers are put back without a failure: the workspace's own run
        // installs its quit handlers, and the tests that run it in the process are
        // right to leave them to it.
        for (size_t i = 0; i < kWatchedSignals.size(); ++i) {
            if (!same_action(after.signal_actions[i], before_.signal_actions[i])) {
                sigaction(kWatchedSignals[i], &before_.signal_actions[i], nullptr);
            }
        }
    }

private:
    ProcessState before_;
};

}  // namespace
}  // namespace qh::test_support

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new qh::test_support::ProcessStateGuard);
    return RUN_ALL_TESTS();
}
