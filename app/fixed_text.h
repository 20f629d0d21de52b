#pragma once
// Text into the shell's fixed-size character buffers (paths and names the editor
// edits in place): cut to the buffer, always terminated.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace qh::ui {

template <size_t N>
void copy_text(char (&buffer)[N], const std::string& text) {
    static_assert(N > 0);
    const size_t length = std::min(text.size(), N - 1);
    std::memmove(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace qh::ui
