#pragma once
// Saving without destroying what was there: the bytes go to a temporary file in the
// target's folder, which replaces the target only after a complete, checked write. A
// failed save leaves the old file as it was and no partial file behind.

#include <filesystem>
#include <string>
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

// replace_file_contents for a writer that reports in text: true when saved, else false
// with `open_failure` (nothing could be created) or `write_failure` (the write or the
// rename failed) in *error when given.
bool replace_file_or_report(const std::filesystem::path& path, std::string_view bytes, std::string* error,
                            std::string_view open_failure, std::string_view write_failure);

}  // namespace qh::io
