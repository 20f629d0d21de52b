#pragma once
// Saving without destroying what was there: the bytes go to a temporary file in the
// target's folder, which replaces the target only after a complete, checked write. A
// failed save leaves the old file as it was and no partial file behind; a process
// killed mid-write leaves at most a temporary "<name>.tmp-<pid>-<n>" beside it.
//
// Whole buffers go through replace_file_contents; writers that stream (images,
// volumes, frame captures) open a ReplacingFile, write to its stream and finish it:
//
//   ReplacingFile file;
//   if (!file.open(path)) ...                      // nothing was created
//   file.stream.write(...);
//   if (file.finish() != ReplaceFileResult::Ok) ...  // the target is as it was
//
// A ReplacingFile dropped before finish() removes its temporary.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qh::io {

enum class ReplaceFileResult {
    Ok,
    OpenFailed,    // the temporary file could not be created
    WriteFailed,   // the write or the flush failed
    RenameFailed,  // the temporary file could not take the target's place
};

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { discard(); }

    // Creates the temporary beside `target` (its folder must exist). A target that
    // exists but is no regular file is handled apart: a folder fails to open, a
    // device or pipe is written in place (no temporary can stand in for it). A
    // buffer set on stream.rdbuf() before open() is kept.
    bool open(const std::filesystem::path& target);

    // Flushes and syncs the stream's bytes, then renames the temporary over the
    // target. Anything but Ok removes the temporary and leaves the target as it was.
    ReplaceFileResult finish();

    // Gives the write up: closes and removes the temporary. Safe to call twice.
    void discard();

    std::ofstream stream;

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty when writing in place or not open
    bool open_ = false;
};

ReplaceFileResult replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

// replace_file_contents for a writer that reports in text: true when saved, else false
// with `open_failure` (nothing could be created) or `write_failure` (the write or the
// rename failed) in *error when given.
bool replace_file_or_report(const std::filesystem::path& path, std::string_view bytes, std::string* error,
                            std::string_view open_failure, std::string_view write_failure);

// Removes the temporaries "<name>.tmp-<pid>[-<n>]" of `target` that processes which
// no longer run left behind (a save cut short by a kill or a power loss); those of
// running processes stay, as they may be in the middle of a save. Returns how many
// were removed.
int remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace qh::io
