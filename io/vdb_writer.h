#pragma once
// OpenVDB writer: float grids given as lists of 8x8x8 leaves, written as one file of
// format 224 with "Tree_float_5_4_3" grids and a "UniformScaleTranslateMap".
//
// Compression mode 0 writes plain OpenVDB that OpenVDB's own tools read. Modes 1
// (zip) and 2 (Blosc) keep this system's own flag values and node encodings: the
// internal nodes hold one background value, every leaf a size-prefixed zlib stream
// or Blosc1 chunk (or -2048 and the raw bytes when compressing gains nothing). Our
// reader reads all three back bit-exactly; OpenVDB refuses modes 1 and 2.
//
// The file is written to a temporary file in the target's folder and renamed over
// the target only after a complete, checked write: a failed save leaves any old file
// as it was and nothing partial behind.

#include "io/vdb_format.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qh::io {

// origin: world position of voxel (0,0,0); voxel_size: positive and finite.
// Leaves whose voxel box leaves the i32 range, a non-finite origin or voxel size and
// an empty grid list are refused before anything is created.
bool write_vdb(const std::filesystem::path& path, const std::array<float, 3>& origin, float voxel_size,
               const std::vector<VdbExportGrid>& grids, std::string* error = nullptr,
               int32_t compression = kVdbCompressionNone);

// A u32 length, then the bytes.
void write_vdb_string(std::ostream& out, std::string_view text);
// One metadata entry each: name, type name, u32 value size, value.
void write_vdb_meta_string(std::ostream& out, std::string_view name, std::string_view value);
void write_vdb_meta_int64(std::ostream& out, std::string_view name, int64_t value);
void write_vdb_meta_vec3i(std::ostream& out, std::string_view name, const std::array<int32_t, 3>& value);

// Metadata byte 6 and 512 values: raw in mode 0, else a compressed chunk with its
// i64 size, or -2048 and the raw bytes when compression fails or gains nothing.
// scratch (optional) keeps the compressor's buffer between calls. Returns whether
// the stream is still good.
bool write_vdb_leaf_values(std::ostream& out, const float* values, int32_t compression,
                           std::vector<uint8_t>* scratch = nullptr);

}  // namespace qh::io
