#include "io/codec/classic_numbers.h"

#include <cerrno>
#include <cstdlib>
#include <locale.h>

namespace qh::io {
namespace {

locale_t classic_locale() {
    // Created once and kept for the life of the process (thread-safe static init).
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

float classic_strtof(const char* text, char** end) {
    errno = 0;
    return strtof_l(text, end, classic_locale());
}

double classic_strtod(const char* text, char** end) {
    errno = 0;
    return strtod_l(text, end, classic_locale());
}

long classic_strtol(const char* text, char** end) {
    errno = 0;
    return strtol_l(text, end, 10, classic_locale());
}

}  // namespace qh::io
