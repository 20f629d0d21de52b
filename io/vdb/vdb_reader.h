#pragma once
// OpenVDB reader: float and float-vector grids (full or half width) of OpenVDB 10
// files (format versions 222 to 224) in every compression, and this system's own
// files, those of earlier releases included, bit-exactly. Grids of other types are
// skipped by their end position and listed in VdbVolume::skipped. Tiles that are
// active or differ from the background become leaves.
//
// The input is treated as hostile: every count is checked against the bytes that
// remain, the whole topology of a grid is checked against the file (every stored
// leaf it names needs its buffers) before any leaf is made, chunk sizes are capped,
// node origins must sit on their node's grid, and the decoded voxel memory of one
// file is capped (VdbReadLimits: an absolute limit, and for small files a limit in
// proportion to their size, since a tile costs a few bytes but expands to whole
// leaves) before anything is allocated for it. A failure returns false with one English message; the grids
// completed before it stay in the volume, a grid is appended only when complete.

#include "io/vdb/vdb_format.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace qh::io {

// Which rules decode the compression flags and per-node metadata of a file.
enum class VdbDialect {
    OpenVdb,    // flag bits 0x1 zip, 0x2 active mask, 0x4 Blosc; node metadata 0..6
    LegacyOwn,  // this system's earlier files: flags 1 zip, 2 Blosc; metadata 1/2 one value, 4 masked
};

// Bounded, position-tracking input over a file stream or a memory block: the
// "stream with the file size" every reading step takes.
class VdbInput {
public:
    VdbInput(std::istream& stream, uint64_t size) : stream_(&stream), size_(size) {}
    VdbInput(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

    // Each fails, without moving past the end, when fewer than n bytes remain.
    bool read(void* dst, uint64_t n);
    bool skip(uint64_t n);
    bool seek(uint64_t position);
    uint64_t position() const { return position_; }
    uint64_t size() const { return size_; }
    uint64_t remaining() const { return size_ - position_; }

    template <typename T>
    bool read_value(T& value) { return read(&value, sizeof(T)); }

private:
    std::istream* stream_ = nullptr;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

// Reused buffers of one grid's node decoding.
struct VdbValueScratch {
    std::vector<uint8_t> raw;
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> expanded;
    std::vector<float> values;
};

// How the values of one node are stored.
struct VdbValueCoding {
    uint32_t flags = 0;  // the grid's compression flags
    bool half = false;   // stored values are 16 bits a component
    int components = 1;  // 1 or 3
    VdbDialect dialect = VdbDialect::OpenVdb;
};

bool read_vdb(const std::filesystem::path& path, VdbVolume& volume, std::string* error = nullptr,
              const VdbReadLimits& limits = {});

// The same over bytes already in memory (tests, fuzzing).
bool read_vdb_bytes(const uint8_t* data, size_t size, VdbVolume& volume, std::string* error = nullptr,
                    const VdbReadLimits& limits = {});

// A u32 length of at most 4096 and that many bytes.
bool read_vdb_string(VdbInput& in, std::string& out);

// count entries (at most 4096) of name, type name, u32 size (within the file) and
// value. Picks "is_saved_as_half_float" (size 1) and "file_bbox_min"/"file_bbox_max"
// (size 12) when asked; skips everything else by its size.
bool read_vdb_metadata(VdbInput& in, uint32_t count, bool* half = nullptr, std::array<int32_t, 3>* bbox_min = nullptr,
                       std::array<int32_t, 3>* bbox_max = nullptr);

// One node's n values (n x components floats into dest, or skipped when dest is
// null). background holds `components` floats (zero when null); value_mask holds n
// bits and is required by the encodings that store only active values.
bool read_vdb_node_values(VdbInput& in, size_t n, const VdbValueCoding& coding, const float* background,
                          const uint8_t* value_mask, float* dest, VdbValueScratch& scratch);

}  // namespace qh::io
