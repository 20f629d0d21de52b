#pragma once
// Readers open regular files only. A path may name a device (/dev/zero never ends,
// /dev/tty waits for a keyboard), a FIFO (opening it blocks until a writer comes) or
// a folder; asking the file system first opens none of them, so a reader refuses
// such a path at once and applies its size limit before it reads a byte. Symbolic
// links are followed.

#include <cstdint>
#include <filesystem>

namespace qh::io {

// The size of the regular file at `path`; false (size 0) for anything else, including
// a path that does not exist.
bool regular_file_size(const std::filesystem::path& path, uint64_t& size);

}  // namespace qh::io
