/*
 * Asks the file system whether a path is a regular file and for its size, turning every error into
 * false with size 0.
 */
#include "io/regular_file.h"

#include <system_error>

namespace qh::io {

bool regular_file_size(const std::filesystem::path& path, uint64_t& size) {
    size = 0;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || error) return false;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error) return false;
    size = uint64_t(bytes);
    return true;
}

}  // namespace qh::io
