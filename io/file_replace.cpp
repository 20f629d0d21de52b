#include "io/file_replace.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qh::io {

namespace {

// Writes straight into an existing target that is no regular file (a device, a
// pipe): renaming a temporary over it would replace the device node itself.
ReplaceFileResult write_in_place(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return ReplaceFileResult::OpenFailed;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    return written && flushed && closed ? ReplaceFileResult::Ok : ReplaceFileResult::WriteFailed;
}

}  // namespace

ReplaceFileResult replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code status_error;
    const std::filesystem::file_status target = std::filesystem::status(path, status_error);
    if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target)) {
        if (std::filesystem::is_directory(target)) return ReplaceFileResult::OpenFailed;
        return write_in_place(path, bytes);
    }

    // Unique within the process (counter) and between processes (pid), so concurrent
    // saves never share a temporary file.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);

    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) return ReplaceFileResult::OpenFailed;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    std::error_code ignored;
    if (!written || !flushed || !closed) {
        std::filesystem::remove(temp, ignored);
        return ReplaceFileResult::WriteFailed;
    }
    std::error_code renamed;
    std::filesystem::rename(temp, path, renamed);
    if (renamed) {
        std::filesystem::remove(temp, ignored);
        return ReplaceFileResult::RenameFailed;
    }
    return ReplaceFileResult::Ok;
}

bool replace_file_or_report(const std::filesystem::path& path, std::string_view bytes, std::string* error,
                            std::string_view open_failure, std::string_view write_failure) {
    const ReplaceFileResult result = replace_file_contents(path, bytes);
    if (result == ReplaceFileResult::Ok) return true;
    if (error) *error = std::string(result == ReplaceFileResult::OpenFailed ? open_failure : write_failure);
    return false;
}

}  // namespace qh::io
