#pragma once
// The mesh readers take paths: each fuzz input is written to one scratch file per
// process (in memory-backed /dev/shm when there is one) and read back from there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace qh::io::fuzz {

inline std::filesystem::path scratch_path(const char* name) {
    const std::filesystem::path folder = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    return folder / ("qh_fuzz_" + std::to_string(getpid()) + "_" + name);
}

inline void write_input(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace qh::io::fuzz
