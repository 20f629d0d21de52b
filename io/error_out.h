#pragma once
// Helpers the readers and writers share: reporting an error through an optional
// out-parameter, and reading little-endian integers from a byte buffer.
#include <cstdint>
#include <string>
#include <utility>

namespace qh::io {

// Stores `message` in *error when the caller asked for it.
inline void set_error(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
}

// set_error that returns false, for `return fail(error, "...");`.
inline bool fail(std::string* error, std::string message) {
    set_error(error, std::move(message));
    return false;
}

inline uint32_t load_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t load_i32(const uint8_t* p) { return static_cast<int32_t>(load_u32(p)); }

}  // namespace qh::io
