#pragma once
// strtof, strtod and strtol with the rules of the classic "C" locale, whatever the process
// locale is: '.' is always the decimal point. errno is cleared before each conversion
// so a caller can tell an overflow of this call from a stale value.

namespace qh::io {

// As strtof/strtol; *end receives the first byte not consumed (== text when nothing was).
float classic_strtof(const char* text, char** end);
double classic_strtod(const char* text, char** end);
long classic_strtol(const char* text, char** end);

}  // namespace qh::io
