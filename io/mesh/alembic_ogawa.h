#pragma once
// The Alembic Ogawa container holding this program's minimal PolyMesh layout.
//
// All integers little-endian, floats IEEE single precision, no padding:
//   0  "Ogawa"  5 bytes
//   5  0xFF     frozen flag (the file is complete)
//   6  0x00 0x01 version 1
//   8  u64      offset of the root group
// A data block is a u64 byte count and the bytes; a group is a u64 child count and the
// child offsets. A child offset with bit 63 set names a data block, clear a group.
//
//   root group:      [label block, PolyMesh group]
//   label:           "Quellhaven Alembic PolyMesh"
//   PolyMesh group:  [schema "AbcGeom_PolyMesh_v1", counts (u32 V, u32 T),
//                     positions (V x 3 f32), indices (3T u32), face counts (T u32, each 3),
//                     (read only:) timing (f32 fps, u32 frame count), frame 0 positions, ...]
//
// The writer lays the blocks out in the order header, label, schema, counts, positions,
// indices, face counts, PolyMesh group, root group.

#include "io/mesh/mesh.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace qh::io {

constexpr uint64_t kOgawaDataBit = 0x8000000000000000ull;

// Writes one static mesh. Fails on an empty mesh, a non-finite position or an index
// past the positions (trailing indices of an incomplete triangle are not written).
bool write_alembic_ogawa(const std::filesystem::path& path, const TriangleMesh& mesh, std::string* error);

// Reads the layout above, and the animated form with a timing block and per-frame
// positions. The outputs are reset first (fps to 24); without animation the positions
// become the only frame. fps may be null.
bool read_alembic_ogawa(const std::filesystem::path& path, TriangleMesh& mesh,
                        std::vector<std::vector<glm::vec3>>& frames, float* fps, std::string* error);

// One group's child offsets. Fails on a data offset, an offset or child list outside the
// stream, or more than 100000 children.
bool read_ogawa_group(std::istream& in, uint64_t offset, std::vector<uint64_t>& children);

// One data block's bytes (the offset may carry bit 63). Fails on an offset or byte
// count outside the stream, or more than 0x10000000 bytes.
bool read_ogawa_data(std::istream& in, uint64_t offset, std::vector<uint8_t>& bytes);

}  // namespace qh::io
