#include "core/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace qh {
namespace {

// Replaces the leading "[%8.3f]" stamp of every line with "[STAMP]".
std::string mask_stamps(const std::string& text) {
    static const std::regex stamp(R"(^\[ *[0-9]+\.[0-9]{3}\])", std::regex::multiline);
    return std::regex_replace(text, stamp, "[STAMP]");
}

struct LogCase {
    int level;
    const char* tag;
    bool to_stdout;
    const char* expected;
};

TEST(Log, LineFormatAndStreamPerLevel) {
    const LogCase cases[] = {
        {LOG_INFO, nullptr, true, "[STAMP] [INFO ] [Core] hello 42\n"},
        {LOG_INFO, "RHI", true, "[STAMP] [INFO ] [RHI] hello 42\n"},
        {LOG_WARN, "Sim", false, "[STAMP] [WARN ] [Sim] hello 42\n"},
        {LOG_ERROR, "File", false, "[STAMP] [ERROR] [File] hello 42\n"},
        {LOG_FATAL, nullptr, false, "[STAMP] [FATAL] [Core] hello 42\n"},
        {7, "X", false, "[STAMP] [UNKWN] [X] hello 42\n"},
    };
    for (const LogCase& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        log_message(static_cast<LogLevel>(c.level), c.tag, "hello %d", 42);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(mask_stamps(c.to_stdout ? out : err), c.expected);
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
    EXPECT_TRUE(std::regex_match(out.substr(0, 10), std::regex(R"(\[[ 0-9]{3}[0-9]\.[0-9]{3}\])"))) << out;
}

TEST(Log, MessageEndingInNewlineGivesEmptyLine) {
    testing::internal::CaptureStdout();
    log_message(LOG_INFO, "T", "line\n");
    EXPECT_EQ(mask_stamps(testing::internal::GetCapturedStdout()), "[STAMP] [INFO ] [T] line\n\n");
}

TEST(Log, LevelNames) {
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
