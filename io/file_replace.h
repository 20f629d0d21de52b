#pragma once
// Saving without destroying what was there: the bytes go to a temporary file in the
// target's folder, which replaces the target only after a complete, checked write. A
// failed save leaves the old file as it was and no partial file behind.

#include <filesystem>
#include <string_view>

namespace qh::io {

enum class ReplaceFileResult {
    Ok,
    OpenFailed,    // the temporary file could not be created
    WriteFailed,   // the write or the flush failed
    RenameFailed,  // the temporary file could not take the target's place
};

// A target that exists but is no regular file is handled apart: a folder fails to
// open, a device or pipe is written in place (no temporary can stand in for it).
ReplaceFileResult replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qh::io
