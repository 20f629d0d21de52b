/*
 * Shared helpers for the VDB tests. `append_listing` turns a read volume into a tab-separated text
 * listing with file, grid, leaf and skipped-grid lines. `run_vdb_oracle` saves that listing as
 * listing.txt and runs vdb_oracle.py on it through the configured Python. `VdbBytes` builds byte
 * buffers for hand-made files by appending values as the machine stores them, and `vdb_header`
 * writes an archive header into one. Fixed-digit float text keeps listings exact across the
 * C++/Python boundary.
 */
#pragma once
// Test support for the OpenVDB reader and writer: listings that vdb_oracle.py
// compares with python3-openvdb, and a builder for hand-made files of both dialects.

#include "io/tests/image_oracle.h"
#include "io/vdb/vdb_format.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qh::io::testing_support {

// Callers skip their test when this text is non-empty.
inline std::string missing_openvdb_python() { return missing_python_modules("pyopenvdb, numpy"); }

// With %.*g, 9 significant digits round-trip a float and 17 a double. For example, float_text(0.1,
// 17) gives "0.10000000000000001".
inline std::string float_text(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*g", digits, value);
    return buffer;
}

// Appends one file's grids to a listing for vdb_oracle.py.
inline void append_listing(std::string& out, const fs::path& path, const VdbVolume& volume) {
    // The "F" line opens a file. Every grid then writes one "G" line followed by one "L" line per
    // leaf.
    out += "F\t" + path.string() + "\n";
    for (const VdbGrid& grid : volume.grids) {
        out += "G\t" + grid.name + "\t" + grid.type_name + "\t" + float_text(grid.background, 9) + "\t" +
               float_text(grid.voxel_size, 17);
        // The transform goes out entry by entry, row by row, each with 17 digits.
        for (const auto& row : grid.index_to_world)
            for (double m : row) out += "\t" + float_text(m, 17);
        out += "\t" + std::to_string(grid.active_voxel_count) + "\t" + std::to_string(grid.leaves.size()) + "\n";
        for (size_t l = 0; l < grid.leaves.size(); ++l) {
            const VdbLeaf& leaf = grid.leaves[l];
            out += "L\t" + std::to_string(leaf.coord[0]) + "\t" + std::to_string(leaf.coord[1]) + "\t" +
                   std::to_string(leaf.coord[2]) + "\t";
            static const char* hex = "0123456789abcdef";
            // `leaf_masks` runs parallel to `leaves`. Each byte becomes two lower-case hex digits,
            // high nibble first, so 0xA5 is written as "a5".
            for (uint8_t byte : grid.leaf_masks[l]) {
                out += hex[byte >> 4];
                out += hex[byte & 15];
            }
            out += "\t";
            for (int v = 0; v < kVdbLeafVoxels; ++v) {
                // The values are separated by single spaces, with no trailing space before the
                // tab-free line end.
                if (v) out += ' ';
                out += float_text(leaf.values[size_t(v)], 9);
            }
            out += "\n";
        }
    }
    // Skipped grids follow all read grids of the same file.
    for (const VdbSkippedGrid& skipped : volume.skipped) out += "S\t" + skipped.name + "\t" + skipped.type_name + "\n";
}

// Runs vdb_oracle.py over a listing; its last line is "OK <n>" when all agree.
inline CommandResult run_vdb_oracle(const fs::path& folder, const std::string& listing) {
    // Each call overwrites the previous listing.txt in the folder.
    const fs::path file = folder / "listing.txt";
    write_bytes(file, listing.data(), listing.size());
    return run_command(std::string(kPython) + " " + quoted(fs::path(QH_SOURCE_DIR) / "io/tests/vdb_oracle.py") + " " +
                       quoted(file));
}

// Little-endian byte builder for hand-made files.
struct VdbBytes {
    std::vector<uint8_t> bytes;

    template <typename T>
    VdbBytes& put(T value) {
        // Appends sizeof(T) bytes of the value and returns the builder, so calls chain.
        const size_t at = bytes.size();
        bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &value, sizeof(T));
        return *this;
    }
    VdbBytes& raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return *this;
    }
    VdbBytes& fill(uint8_t value, size_t count) {
        bytes.insert(bytes.end(), count, value);
        return *this;
    }
    VdbBytes& str(const std::string& text) {
        // A 32-bit length prefix comes first, then the text without a terminator. For example,
        // "abc" adds 4 + 3 = 7 bytes.
        put(uint32_t(text.size()));
        return raw(text.data(), text.size());
    }
    template <typename T>
    void patch(size_t at, T value) {
        std::memcpy(bytes.data() + at, &value, sizeof(T));
    }
    size_t size() const { return bytes.size(); }
};

// Archive header with the given UUID text (the own one or another) and version.
inline void vdb_header(VdbBytes& b, const char* uuid, uint32_t version = kVdbFileVersion, uint32_t grids = 1) {
    // Order: 8 magic bytes, the version, the library major and minor, a single byte 1, the UUID
    // text, a 32-bit zero and the grid count.
    b.raw(kVdbMagic.data(), 8).put(version).put(kVdbLibraryMajor).put(kVdbLibraryMinor).put(uint8_t(1));
    b.raw(uuid, kVdbUuidBytes).put(uint32_t(0)).put(grids);
}

// A UUID text for building headers of a file not written by this writer.
inline constexpr char kForeignUuid[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

}  // namespace qh::io::testing_support
