#pragma once
// Peak memory of one piece of work, measured in a forked child so that the test
// process's own allocations (and the child's copy of them) do not count: the result
// is how far the child's peak resident set rose while the work ran.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

namespace qh::io::testing {

struct ChildPeak {
    bool ran = false;        // the child finished and reported
    bool work_ok = false;    // what the work returned
    int64_t growth_bytes = 0;
};

inline ChildPeak child_peak_memory(const std::function<bool()>& work) {
    ChildPeak result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const int64_t ok = work() ? 1 : 0;
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const int64_t report[2] = {ok, (int64_t{after.ru_maxrss} - before.ru_maxrss) * 1024};
        const bool written = ::write(fds[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    int64_t report[2] = {0, 0};
    const bool read_all = ::read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ran = read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.work_ok = report[0] == 1;
    result.growth_bytes = report[1];
    return result;
}

}  // namespace qh::io::testing
