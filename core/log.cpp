#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/clock.h"

namespace qh {
namespace {

// Fixed at INFO: nothing in the system lowers or raises it.
constexpr int kMinimumLevel = LOG_INFO;

std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

const char* log_level_name(int level) {
    switch (level) {
        case LOG_TRACE: return "TRACE";
        case LOG_INFO: return "INFO ";
        case LOG_WARN: return "WARN ";
        case LOG_ERROR: return "ERROR";
        case LOG_FATAL: return "FATAL";
        default: return "UNKWN";
    }
}

void log_message(LogLevel level, const char* tag, const char* format, ...) {
    // The level test, the stamp and the whole line sit under one lock so lines
    // never interleave and stamps within a stream never go backwards.
    std::lock_guard<std::mutex> lock(log_mutex());
    const int value = static_cast<int>(level);
    if (value < kMinimumLevel) return;

    FILE* stream = value <= LOG_INFO ? stdout : stderr;
    std::fprintf(stream, "[%8.3f] [%s] [%s] ", elapsed_seconds(), log_level_name(value),
                 tag ? tag : "Core");
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    std::fputc('\n', stream);
    // Every line leaves at once: a log redirected to a file or a pipe is fully
    // buffered, and a tail of it would show nothing until exit, and lose the last
    // lines when the process dies.
    std::fflush(stream);
}

}  // namespace qh
