#pragma once
// printf into a std::string, for the panels' composed labels and readouts.

#include <cstdarg>
#include <cstdio>
#include <string>

namespace qh::ui {

// The text `pattern` makes of the arguments, cut at 511 bytes.
[[gnu::format(printf, 1, 2)]] inline std::string format_text(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

}  // namespace qh::ui
