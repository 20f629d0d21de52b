#pragma once
// OpenVDB writer: float grids given as lists of 8x8x8 leaves, written as one file of
// format 224 with "Tree_float_5_4_3" grids and a "UniformScaleTranslateMap".
//
// Every mode writes what OpenVDB itself writes, so that OpenVDB's tools, python3-openvdb
// and Blender read the same values as ours, bit for bit:
//   0 none   flags 0: every node stores all its values raw.
//   1 zip    flags 0x1 | 0x2 (zip, active values only): zlib streams.
//   2 Blosc  flags 0x4 | 0x2 (Blosc, active values only): Blosc1 chunks (byte shuffle,
//            one zlib-coded block).
// In modes 1 and 2 a node's per-node metadata byte says how its inactive values are
// rebuilt (the background, minus it, one or two stored values with a selection mask,
// or all values stored); then only the active values follow, as one chunk with its
// i64 size, or minus the byte count and the raw bytes when compressing gains nothing.
// Internal nodes hold no active values: metadata 0 and an empty chunk (size 0).
//
// Files of an earlier release carry flags 1 (zip) or 2 (Blosc) with this system's
// own node encodings; the reader still knows them by their UUID text and flags.
//
// The file is written to a temporary file in the target's folder and renamed over
// the target only after a complete, checked write: a failed save leaves any old file
// as it was and nothing partial behind.

#include "io/vdb/vdb_format.h"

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

// One leaf's 512 values (value_mask: 64 bytes, bit set = active) in the layout of the
// mode above: metadata byte 6 and the raw values in mode 0; in modes 1 and 2 the
// metadata, inactive values and selection mask, then the active values (all values
// for metadata 6) as one chunk. scratch (optional) keeps the compressor's buffer
// between calls. Returns whether the stream is still good.
bool write_vdb_leaf_values(std::ostream& out, const float* values, const uint8_t* value_mask, float background,
                           int32_t compression, std::vector<uint8_t>* scratch = nullptr);

}  // namespace qh::io
