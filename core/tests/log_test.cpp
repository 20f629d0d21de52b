/*
 * Tests log_message and log_level_name by capturing what they print and comparing it, after the
 * time stamp is masked, with exact text of the form "[stamp] [LEVEL] [tag] message\n". INFO lines
 * go to stdout, while WARN, ERROR, FATAL and unknown levels go to stderr; TRACE and negative
 * levels print nothing, and a null tag prints as "Core". The fork-based tests give a child process
 * fully buffered streams over pipes or temporary files, so a line is seen only if the logger
 * flushed it. The threaded test checks that every line is whole.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/regex.h"

namespace qh {
namespace {

using test_support::Regex;

// Replaces the leading "[%8.3f]" stamp of every line with "[STAMP]".
std::string mask_stamps(const std::string& text) {
    // Multiline mode anchors the pattern at each line start, so every line's stamp is masked; for
    // example "[   1.234]" matches as padding spaces, digits, a dot and exactly three decimals.
    static const Regex stamp(R"(^\[ *[0-9]+\.[0-9]{3}\])", Regex::kMultiline);
    return regex_replace(text, stamp, "[STAMP]");
}

struct LogCase {
    int level;
    const char* tag;
    bool to_stdout;
    const char* expected;
};

TEST(Log, LineFormatAndStreamPerLevel) {
    // Level 7 is outside the named range and must print "UNKWN" on stderr; a nullptr tag must fall
    // back to "Core".
    const LogCase cases[] = {
        {LOG_INFO, nullptr, true, "[STAMP] [INFO ] [Core] hello 42\n"},
        {LOG_INFO, "RHI", true, "[STAMP] [INFO ] [RHI] hello 42\n"},
        {LOG_WARN, "Sim", false, "[STAMP] [WARN ] [Sim] hello 42\n"},
        {LOG_ERROR, "File", false, "[STAMP] [ERROR] [File] hello 42\n"},
        {LOG_FATAL, nullptr, false, "[STAMP] [FATAL] [Core] hello 42\n"},
        {7, "X", false, "[STAMP] [UNKWN] [X] hello 42\n"},
    };
    for (const LogCase& c : cases) {
        // Both streams are captured for every case so the stream that should stay silent can also
        // be checked.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        log_message(static_cast<LogLevel>(c.level), c.tag, "hello %d", 42);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(mask_stamps(c.to_stdout ? out : err), c.expected);
        // Catches a line that is sent to both streams or to the wrong one.
        EXPECT_EQ(c.to_stdout ? err : out, "");
    }
}

TEST(Log, TraceAndNegativeLevelsPrintNothing) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log_message(LOG_TRACE, "T", "dropped");
    log_message(static_cast<LogLevel>(-1), "T", "dropped");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Log, StampIsWidthEightWithThreeDecimals) {
    testing::internal::CaptureStdout();
    log_message(LOG_INFO, nullptr, "x");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(out.size(), 10u);
    // Ten characters are the bracket, a width-eight number and the closing bracket: "[   0.012]"
    // is 1+3+1+1+3+1 bytes, and at least one digit must come before the dot.
    EXPECT_TRUE(regex_match(out.substr(0, 10), Regex(R"(\[[ 0-9]{3}[0-9]\.[0-9]{3}\])"))) << out;
}

TEST(Log, MessageEndingInNewlineGivesEmptyLine) {
    testing::internal::CaptureStdout();
    log_message(LOG_INFO, "T", "line\n");
    // The message's own newline plus the newline the logger appends yields a trailing empty line.
    EXPECT_EQ(mask_stamps(testing::internal::GetCapturedStdout()), "[STAMP] [INFO ] [T] line\n\n");
}

// Every level flushes its stream: in a child process both streams are fully
// buffered pipes (as they are when the program's output is redirected), so a line
// shows up in its pipe only once it has been flushed.
TEST(Log, EveryLineIsFlushedAsItIsLogged) {
    int out_pipe[2];
    int err_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    ASSERT_EQ(::pipe(err_pipe), 0);
    // Flushing before fork keeps pending parent output from being copied into the child's buffers
    // and written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Fresh, fully buffered streams over the pipes (glibc lets a program
        // replace its standard streams).
        stdout = ::fdopen(out_pipe[1], "w");
        stderr = ::fdopen(err_pipe[1], "w");
        // With a 16 KB full buffer, nothing reaches the pipe until an explicit flush, unlike the
        // line buffering of a terminal.
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 14);
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 14);
        ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
        ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
        // The read ends are non-blocking, so an empty pipe makes read fail and gives an empty
        // string instead of hanging.
        auto pending = [](int fd) {
            char text[512];
            const ssize_t n = ::read(fd, text, sizeof(text));
            return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
        };
        int failures = 0;
        // 7 is an unknown level and so is expected on stderr like WARN and above.
        for (const int level : {int{LOG_INFO}, int{LOG_WARN}, int{LOG_ERROR}, int{LOG_FATAL}, 7}) {
            log_message(static_cast<LogLevel>(level), "T", "level %d", level);
            const bool to_stdout = level == LOG_INFO;
            const std::string flushed = pending(to_stdout ? out_pipe[0] : err_pipe[0]);
            if (flushed.find("] level " + std::to_string(level) + "\n") == std::string::npos) failures |= 1;
            if (!pending(to_stdout ? err_pipe[0] : out_pipe[0]).empty()) failures |= 2;
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Each pipe end is closed in the parent only after the child has exited, so no data is lost.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 a line not in its stream at once, 2 a line in the other stream";
}

// A log redirected to files (`quellhaven > log.txt 2> err.txt`) holds every line
// logged before the process was killed, which runs no exit handler and flushes
// nothing.
TEST(Log, RedirectedLogKeepsEveryLineWhenTheProcessIsKilled) {
    // mkstemp fills in the XXXXXX suffix in place, and the names are kept so the files can be
    // reopened and unlinked later.
    char out_name[] = "/tmp/qh_log_out_XXXXXX";
    char err_name[] = "/tmp/qh_log_err_XXXXXX";
    const int out_fd = ::mkstemp(out_name);
    const int err_fd = ::mkstemp(err_name);
    ASSERT_GE(out_fd, 0);
    ASSERT_GE(err_fd, 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        stdout = ::fdopen(out_fd, "w");
        stderr = ::fdopen(err_fd, "w");
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 14);
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 14);
        for (int i = 0; i < 3; ++i) {
            log_message(LOG_INFO, "T", "info %d", i);
            log_message(LOG_WARN, "T", "warn %d", i);
        }
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(out_fd);
    ::close(err_fd);
    auto read_all = [](const char* name) {
        std::string text;
        if (FILE* file = std::fopen(name, "rb")) {
            char buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
            std::fclose(file);
        }
        return text;
    };
    const std::string out = mask_stamps(read_all(out_name));
    const std::string err = mask_stamps(read_all(err_name));
    ::unlink(out_name);
    ::unlink(err_name);
    // Confirms the child died from the signal and not through the _exit fallback below it.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(out, "[STAMP] [INFO ] [T] info 0\n[STAMP] [INFO ] [T] info 1\n[STAMP] [INFO ] [T] info 2\n");
    EXPECT_EQ(err, "[STAMP] [WARN ] [T] warn 0\n[STAMP] [WARN ] [T] warn 1\n[STAMP] [WARN ] [T] warn 2\n");
}

// Lines logged from several threads at once come out whole, one per call.
TEST(Log, ConcurrentLinesNeverInterleave) {
    // 4 threads times 200 lines must give exactly 800 lines; the single-digit "thread" pattern
    // holds only while kThreads stays at 10 or below.
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) log_message(LOG_INFO, "T", "thread %d line %d %s", t, i, "tail");
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::string out = mask_stamps(testing::internal::GetCapturedStdout());
    const Regex line(R"(\[STAMP\] \[INFO \] \[T\] thread [0-9] line [0-9]+ tail)");
    size_t begin = 0;
    int count = 0;
    // Each line is split on '\n', and a missing final newline fails the test, as does any line
    // with another thread's text inside it.
    while (begin < out.size()) {
        const size_t end = out.find('\n', begin);
        ASSERT_NE(end, std::string::npos);
        ASSERT_TRUE(regex_match(out.substr(begin, end - begin), line)) << out.substr(begin, end - begin);
        begin = end + 1;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(Log, LevelNames) {
    // Names are padded to five characters so the columns line up; out-of-range values on either
    // side give "UNKWN".
    EXPECT_STREQ(log_level_name(0), "TRACE");
    EXPECT_STREQ(log_level_name(1), "INFO ");
    EXPECT_STREQ(log_level_name(2), "WARN ");
    EXPECT_STREQ(log_level_name(3), "ERROR");
    EXPECT_STREQ(log_level_name(4), "FATAL");
    EXPECT_STREQ(log_level_name(5), "UNKWN");
    EXPECT_STREQ(log_level_name(-3), "UNKWN");
}

}  // namespace
}  // namespace qh
