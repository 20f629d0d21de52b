#pragma once
// One line-oriented logger shared by every part of the system.
//
// Line format: "[%8.3f] [LEVEL] [tag] message\n" with the seconds since process
// start. TRACE and INFO go to stdout, everything else to stderr; every line is
// flushed as it is written, so a redirected log is complete up to the last line
// however the process ends. Lines below INFO are dropped.

namespace qh {

enum LogLevel : int {
    LOG_TRACE = 0,
    LOG_INFO = 1,
    LOG_WARN = 2,
    LOG_ERROR = 3,
    LOG_FATAL = 4,
};

// The five-character name printed in the line ("INFO " and "WARN " keep a
// trailing blank); any value outside 0..4 is "UNKWN".
const char* log_level_name(int level);

// tag may be null (printed as "Core").
void log_message(LogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qh

#define QH_LOG_TRACE(tag, ...) ::qh::log_message(::qh::LOG_TRACE, tag, __VA_ARGS__)
#define QH_LOG_INFO(tag, ...) ::qh::log_message(::qh::LOG_INFO, tag, __VA_ARGS__)
#define QH_LOG_WARN(tag, ...) ::qh::log_message(::qh::LOG_WARN, tag, __VA_ARGS__)
#define QH_LOG_ERROR(tag, ...) ::qh::log_message(::qh::LOG_ERROR, tag, __VA_ARGS__)
#define QH_LOG_FATAL(tag, ...) ::qh::log_message(::qh::LOG_FATAL, tag, __VA_ARGS__)
