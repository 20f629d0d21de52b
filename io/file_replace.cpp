/*
 * Replaces a file's contents through a temporary beside it, named after the target, the process id
 * and a per-process counter. open creates the temporary, writes go to the public stream, finish
 * syncs it and renames it over the target, and discard or the destructor removes it. A target that
 * exists but is no regular file is written in place. remove_stale_temporaries parses those names
 * back to delete temporaries whose process is gone.
 */
#include "io/file_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace qh::io {

namespace {

// Forces the temporary's bytes to the disk before the rename makes them the target:
// a full disk or an I/O error that the page cache hid until now shows here, while the
// old file is still in place.
bool sync_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    // The descriptor is closed even when fsync failed, and a failure of either call makes the sync
    // fail.
    return ::close(fd) == 0 && synced;
}

// The process id in a temporary's name "<target>.tmp-<pid>" or "<target>.tmp-<pid>-<n>",
// or 0 when the name is no temporary of the target.
pid_t temporary_owner(const std::string& name, const std::string& prefix) {
    // With prefix "a.json.tmp-", both "a.json.tmp-12-3" and "a.json.tmp-12" give 12, while
    // "a.json.tmp-12-", "a.json.tmp-x" and "a.json.tmp-" give 0.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    long pid = 0;
    const auto [end, error] = std::from_chars(first, last, pid);
    // An overflowing pid makes from_chars report an error, and zero or negative values are
    // refused, so 0 can mean "no owner".
    if (error != std::errc() || end == first || pid <= 0) return 0;
    if (end != last) {
        if (*end != '-' || end + 1 == last) return 0;
        unsigned long counter = 0;
        const auto [counter_end, counter_error] = std::from_chars(end + 1, last, counter);
        if (counter_error != std::errc() || counter_end != last) return 0;
    }
    return pid_t(pid);
}

bool process_runs(pid_t pid) {
    // Signal 0 only probes. Success or EPERM (the process exists under another user) counts as
    // running, and any other error counts as gone.
    if (pid == ::getpid()) return true;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

bool ReplacingFile::open(const std::filesystem::path& target) {
    // Drops any earlier temporary, so the same object can be opened again.
    discard();
    std::error_code status_error;
    const std::filesystem::file_status status = std::filesystem::status(target, status_error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        if (std::filesystem::is_directory(status)) return false;
        // Renaming a temporary over a device or pipe would replace the node itself.
        stream.open(target, std::ios::binary | std::ios::trunc);
        // temporary_ stays empty here, which tells finish and discard that there is nothing to
        // rename or remove.
        open_ = bool(stream);
        return open_;
    }

    // Unique within the process (counter) and between processes (pid), so concurrent
    // saves never share a temporary file.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = target;
    // For example, target "scene.json" in process 4120 gets "scene.json.tmp-4120-0", then
    // "scene.json.tmp-4120-1".
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    stream.open(temporary, std::ios::binary | std::ios::trunc);
    if (!stream) return false;
    target_ = target;
    temporary_ = std::move(temporary);
    open_ = true;
    return true;
}

ReplaceFileResult ReplacingFile::finish() {
    if (!open_) return ReplaceFileResult::OpenFailed;
    stream.flush();
    // The stream state is read before close, and fail() after it, so both a failed write and a
    // failed close are caught.
    const bool written = bool(stream);
    stream.close();
    if (temporary_.empty()) {
        open_ = false;
        return written && !stream.fail() ? ReplaceFileResult::Ok : ReplaceFileResult::WriteFailed;
    }
    if (!written || stream.fail() || !sync_file(temporary_)) {
        discard();
        return ReplaceFileResult::WriteFailed;
    }
    std::error_code renamed;
    // The temporary sits in the target's folder, so the rename never crosses file systems.
    std::filesystem::rename(temporary_, target_, renamed);
    if (renamed) {
        discard();
        return ReplaceFileResult::RenameFailed;
    }
    // Clearing the name first keeps the destructor's discard from deleting the file that is now
    // the target.
    temporary_.clear();
    open_ = false;
    return ReplaceFileResult::Ok;
}

void ReplacingFile::discard() {
    if (stream.is_open()) stream.close();
    if (!temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        temporary_.clear();
    }
    open_ = false;
}

ReplaceFileResult replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    ReplacingFile file;
    if (!file.open(path)) return ReplaceFileResult::OpenFailed;
    file.stream.write(bytes.data(), std::streamsize(bytes.size()));
    return file.finish();
}

bool replace_file_or_report(const std::filesystem::path& path, std::string_view bytes, std::string* error,
                            std::string_view open_failure, std::string_view write_failure) {
    const ReplaceFileResult result = replace_file_contents(path, bytes);
    if (result == ReplaceFileResult::Ok) return true;
    // WriteFailed and RenameFailed both report write_failure.
    if (error) *error = std::string(result == ReplaceFileResult::OpenFailed ? open_failure : write_failure);
    return false;
}

int remove_stale_temporaries(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string prefix = target.filename().string() + ".tmp-";
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return 0;
    int removed = 0;
    // An iteration error ends the scan and returns the count so far; a folder that cannot be
    // opened returns 0.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const pid_t owner = temporary_owner(entries->path().filename().string(), prefix);
        if (owner == 0 || process_runs(owner)) continue;
        std::error_code type_error;
        // Entries that are not regular files, or whose type cannot be read, are skipped.
        if (!entries->is_regular_file(type_error)) continue;
        std::error_code ignored;
        if (std::filesystem::remove(entries->path(), ignored)) ++removed;
    }
    return removed;
}

}  // namespace qh::io
