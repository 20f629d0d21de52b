#pragma once
// A small tmpfs mounted for one test, so that a write can run out of space the way
// it does on a full disk. Mounting needs the right to mount (root, or a user
// namespace that grants it); without it `reason` says why and the test skips.
//
//   TinyFilesystem disk(scratch.path / "disk", 64 * 1024);
//   if (!disk.mounted) GTEST_SKIP() << disk.reason;
//
// Unmounted (and its files with it) when the helper goes out of scope.

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace qh::test_support {

struct TinyFilesystem {
    std::filesystem::path path;
    bool mounted = false;
    std::string reason;

    TinyFilesystem(std::filesystem::path folder, uint64_t bytes) : path(std::move(folder)) {
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mounted = true;
        } else {
            reason = "cannot mount a small tmpfs to fill (" + std::string(std::strerror(errno)) +
                     "); the full-disk case needs the right to mount";
        }
    }
    ~TinyFilesystem() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    TinyFilesystem(const TinyFilesystem&) = delete;
    TinyFilesystem& operator=(const TinyFilesystem&) = delete;
};

}  // namespace qh::test_support
