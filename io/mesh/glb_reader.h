#pragma once
// The static GLB reader: one triangle mesh from a binary glTF 2.0 file, positions turned
// from glTF's Y-up frame into our Z-up frame (io/mesh/gltf_axes.h; node transforms are not
// applied), normals and bounds recomputed.
//
// GLB layout (little-endian): "glTF", u32 version 2, u32 total length (not trusted: the
// file size decides), then chunks of u32 length, u32 type and the data. "JSON" holds
// the document, "BIN\0" the buffer every buffer view refers to; other chunks are skipped.

#include "io/mesh/mesh.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qh::io {

// One object of the "accessors" array. Each reader fills its own defaults.
struct GltfAccessor {
    int32_t buffer_view = -1;
    uint64_t byte_offset = 0;
    uint32_t component_type = 0;  // 5120 i8, 5121 u8, 5122 i16, 5123 u16, 5125 u32, 5126 f32
    uint64_t count = 0;
    std::string type;             // "SCALAR", "VEC3", "MAT4", ...
};

// One object of the "bufferViews" array; a stride of 0 means tightly packed.
struct GltfBufferView {
    uint64_t byte_offset = 0;
    uint64_t byte_length = 0;
    uint64_t byte_stride = 0;
};

// The members of one "accessors" or "bufferViews" object, read with one scanner
// family's lookups (each reader uses its own family) and the reader's own default
// component type. Negative offsets, counts, lengths and strides are stored as 0.
using GltfIntLookup = bool (*)(const std::string& text, const std::string& key, int32_t& out);
using GltfStringLookup = bool (*)(const std::string& text, const std::string& key, std::string& out);
GltfAccessor read_gltf_accessor(const std::string& object, GltfIntLookup int_lookup, GltfStringLookup string_lookup,
                                uint32_t default_component_type);
GltfBufferView read_gltf_buffer_view(const std::string& object, GltfIntLookup int_lookup);

constexpr uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr uint32_t kGlbChunkJson = 0x4E4F534A;  // "JSON"
constexpr uint32_t kGlbChunkBin = 0x004E4942;   // "BIN\0"

// The JSON text and the BIN chunk's place in a GLB file's bytes. The chunk walk stops
// at a chunk longer than what is left; a later chunk of a kind replaces an earlier one.
struct GlbChunks {
    std::string json;
    size_t bin_offset = 0;
    size_t bin_size = 0;
    bool has_bin = false;
};
GlbChunks find_glb_chunks(const std::vector<uint8_t>& bytes);

// Little-endian reads from raw bytes.
uint32_t read_u32_le(const uint8_t* bytes);

// Reads the primitive named by the first "POSITION", "indices" and "mode" keys in the
// text. On failure mesh is left exactly as it was and *error receives one message.
bool read_glb_mesh(const std::filesystem::path& path, TriangleMesh& mesh, std::string* error);

// The whole file in memory; false when it cannot be opened or read.
bool read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, bool& opened);

}  // namespace qh::io
