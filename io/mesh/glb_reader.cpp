/*
 * Loads a triangle mesh from a binary glTF file using the POSITION, indices and mode values that
 * glb_json_int finds in the JSON chunk. The whole regular file is read into memory, its magic and
 * version are checked, and find_glb_chunks locates the JSON text and the BIN byte range. The
 * accessors and bufferViews arrays are parsed into structs. The chosen accessors are then checked
 * against their views and the BIN chunk before any element is copied. Positions are converted to
 * Z-up, indices are widened to u32 and range-checked, normals are recomputed, and mesh is replaced
 * only on success.
 */
#include "io/mesh/glb_reader.h"

#include "io/error_out.h"
#include "io/mesh/gltf_axes.h"
#include "io/mesh/gltf_json.h"
#include "io/regular_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace qh::io {
namespace {

// Negative JSON numbers become 0, so an offset, length, stride or count can never turn into a huge
// unsigned value.
uint64_t non_negative(int32_t value) {
    return value < 0 ? 0 : uint64_t(value);
}

bool view_inside_bin(const GltfBufferView& view, uint64_t bin_size) {
    // Testing the offset first keeps bin_size - byte_offset from wrapping.
    return view.byte_offset <= bin_size && view.byte_length <= bin_size - view.byte_offset;
}

// The count and overrun tests shared by the position and index accessors. All members
// come from 32-bit JSON numbers, so none of these 64-bit sums can wrap.
bool elements_fit_view(const GltfAccessor& accessor, const GltfBufferView& view, uint64_t stride) {
    // (length - offset) / stride + 1 counts the element starts inside the view; e.g. length 36,
    // offset 0 and stride 12 give starts 0, 12, 24 and 36, so a count of 4 passes here and is then
    // refused by last_element_fits, since no 12 bytes remain after 36.
    return accessor.byte_offset <= view.byte_length &&
           (view.byte_length - accessor.byte_offset) / stride + 1 >= accessor.count;
}

// Callers first ensure count >= 1, so count - 1 cannot wrap.
bool last_element_fits(const GltfAccessor& accessor, const GltfBufferView& view, uint64_t stride, uint64_t element_size) {
    const uint64_t end = view.byte_offset + view.byte_length;
    const uint64_t last = view.byte_offset + accessor.byte_offset + stride * (accessor.count - 1);
    return last <= end && end - last >= element_size;
}

}  // namespace

// Keys absent from the object leave their fields at the defaults, except that componentType falls
// back to default_component_type.
GltfAccessor read_gltf_accessor(const std::string& object, GltfIntLookup int_lookup, GltfStringLookup string_lookup,
                                uint32_t default_component_type) {
    GltfAccessor accessor;
    accessor.component_type = default_component_type;
    int32_t value = -1;
    if (int_lookup(object, "bufferView", value)) accessor.buffer_view = value;
    value = 0;
    if (int_lookup(object, "byteOffset", value)) accessor.byte_offset = non_negative(value);
    value = int32_t(default_component_type);
    if (int_lookup(object, "componentType", value)) accessor.component_type = uint32_t(value);
    value = 0;
    if (int_lookup(object, "count", value)) accessor.count = non_negative(value);
    string_lookup(object, "type", accessor.type);
    return accessor;
}

GltfBufferView read_gltf_buffer_view(const std::string& object, GltfIntLookup int_lookup) {
    GltfBufferView view;
    int32_t value = 0;
    if (int_lookup(object, "byteOffset", value)) view.byte_offset = non_negative(value);
    value = 0;
    if (int_lookup(object, "byteLength", value)) view.byte_length = non_negative(value);
    value = 0;
    if (int_lookup(object, "byteStride", value)) view.byte_stride = non_negative(value);
    return view;
}

// Assembled byte by byte, so it is independent of host byte order and needs no alignment.
uint32_t read_u32_le(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// opened tells an open failure apart from a failed read; the read fails if the file is shorter
// than its measured size.
bool read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, bool& opened) {
    // Regular files only: a FIFO or a device would block or never end.
    uint64_t size = 0;
    std::ifstream file;
    if (regular_file_size(path, size)) file.open(path, std::ios::binary);
    opened = file.is_open();
    if (!opened) return false;
    bytes.resize(size_t(size));
    if (size > 0) file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    return bool(file);
}

// Chunks are walked from byte 12, past the file header, each having an 8-byte length-and-type
// header. Unknown types are skipped, a later JSON or BIN chunk replaces an earlier one, and a
// chunk longer than the remaining bytes ends the walk.
GlbChunks find_glb_chunks(const std::vector<uint8_t>& bytes) {
    GlbChunks chunks;
    const uint64_t size = bytes.size();
    uint64_t offset = 12;
    while (offset + 8 <= size) {
        const uint32_t length = read_u32_le(&bytes[offset]);
        const uint32_t type = read_u32_le(&bytes[offset + 4]);
        offset += 8;
        // offset + 8 <= size has just held, so size - offset cannot wrap.
        if (length > size - offset) break;
        if (type == kGlbChunkJson) {
            chunks.json.assign(reinterpret_cast<const char*>(&bytes[offset]), length);
        } else if (type == kGlbChunkBin) {
            chunks.bin_offset = size_t(offset);
            chunks.bin_size = length;
            chunks.has_bin = true;
        }
        offset += length;
    }
    return chunks;
}

bool read_glb_mesh(const std::filesystem::path& path, TriangleMesh& mesh, std::string* error) {
    const std::string name = path.string();
    uint64_t length = 0;
    if (!regular_file_size(path, length)) return fail(error, "Unable to open GLB file: " + name);
    // 20 bytes is the 12-byte file header plus one chunk header.
    if (length < 20) return fail(error, "GLB header too short: " + name);
    // The header's 32-bit total length cannot describe a larger file.
    if (length > 0xFFFFFFFFull) return fail(error, "GLB file is larger than its format allows: " + name);
    std::vector<uint8_t> bytes;
    bool opened = false;
    // The size is checked again because the file may have changed since it was measured.
    if (!read_whole_file(path, bytes, opened) || bytes.size() < 20) return fail(error, "Failed reading GLB bytes: " + name);

    // The total length field at byte 8 is not compared with the file size.
    if (read_u32_le(&bytes[0]) != kGlbMagic || read_u32_le(&bytes[4]) != 2) {
        return fail(error, "Invalid GLB magic or version (expected glTF v2): " + name);
    }
    const GlbChunks chunks = find_glb_chunks(bytes);
    // A JSON chunk of length 0 also counts as missing.
    if (chunks.json.empty() || !chunks.has_bin) return fail(error, "GLB missing JSON or BIN chunk: " + name);
    const std::string& json = chunks.json;
    const uint8_t* bin = bytes.data() + chunks.bin_offset;
    const uint64_t bin_size = chunks.bin_size;

    std::vector<GltfAccessor> accessors;
    // Accessors without a componentType get 0, which fails both the FLOAT test and the index type
    // checks.
    for (const std::string& object : glb_json_object_array(json, "accessors")) accessors.push_back(read_gltf_accessor(object, glb_json_int, glb_json_string, 0));
    std::vector<GltfBufferView> views;
    for (const std::string& object : glb_json_object_array(json, "bufferViews")) views.push_back(read_gltf_buffer_view(object, glb_json_int));
    int32_t position = -1;
    int32_t index_accessor = -1;
    // mode stays 4 (TRIANGLES) when the JSON has no mode value.
    int32_t mode = 4;
    glb_json_int(json, "POSITION", position);
    glb_json_int(json, "indices", index_accessor);
    glb_json_int(json, "mode", mode);

    if (mode != 4) return fail(error, "GLB primitive mode must be TRIANGLES (4): " + name);
    if (position < 0 || size_t(position) >= accessors.size()) return fail(error, "GLB missing valid POSITION accessor: " + name);

    const GltfAccessor& pa = accessors[size_t(position)];
    if (pa.buffer_view < 0 || size_t(pa.buffer_view) >= views.size() || pa.component_type != 5126 || pa.type != "VEC3" ||
        pa.count < 1) {
        return fail(error, "GLB POSITION accessor must be non-empty FLOAT VEC3 in a valid bufferView");
    }
    const GltfBufferView& pv = views[size_t(pa.buffer_view)];
    if (!view_inside_bin(pv, bin_size)) return fail(error, "GLB POSITION bufferView exceeds BIN chunk length");
    // glTF forbids a stride below the element size: overlapping elements would let a
    // small file stand for far more data than it holds.
    if (pv.byte_stride != 0 && pv.byte_stride < 12) {
        return fail(error, "GLB POSITION bufferView byteStride " + std::to_string(pv.byte_stride) +
                               " is below the element size 12: " + name);
    }
    // A stride of 0 means the elements are tightly packed.
    const uint64_t position_stride = pv.byte_stride != 0 ? pv.byte_stride : 12;
    if (!elements_fit_view(pa, pv, position_stride)) return fail(error, "GLB POSITION count exceeds bufferView length");
    if (!last_element_fits(pa, pv, position_stride, 12)) return fail(error, "GLB POSITION buffer overrun");

    // The checks above hold every element inside the BIN chunk, so count is bounded by
    // the file size before anything is allocated.
    TriangleMesh result;
    result.positions.resize(pa.count);
    const uint8_t* first = bin + pv.byte_offset + pa.byte_offset;
    for (uint64_t i = 0; i < pa.count; ++i) {
        float xyz[3];
        // Copied with memcpy because a stride or offset may leave the floats unaligned.
        std::memcpy(xyz, first + i * position_stride, 12);
        if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
            return fail(error, "GLB contains non-finite vertex coordinates");
        }
        result.positions[i] = gltf_to_z_up(glm::vec3(xyz[0], xyz[1], xyz[2]));
    }

    const uint64_t vertex_count = result.positions.size();
    // Without a usable indices accessor, the positions are taken three at a time as triangles;
    // e.g. 8 vertices give indices 0 to 5, and the last two vertices are unused.
    if (index_accessor < 0 || size_t(index_accessor) >= accessors.size()) {
        const uint64_t n = vertex_count / 3 * 3;
        result.indices.resize(n);
        for (uint64_t i = 0; i < n; ++i) result.indices[i] = uint32_t(i);
    } else {
        const GltfAccessor& ia = accessors[size_t(index_accessor)];
        if (ia.buffer_view < 0 || size_t(ia.buffer_view) >= views.size()) return fail(error, "GLB indices bufferView invalid");
        const GltfBufferView& iv = views[size_t(ia.buffer_view)];
        if (!view_inside_bin(iv, bin_size)) return fail(error, "GLB indices bufferView exceeds BIN chunk length");
        uint64_t component = 0;
        // 5121, 5123 and 5125 are glTF's unsigned byte, unsigned short and unsigned int component
        // types.
        if (ia.component_type == 5121) component = 1;
        if (ia.component_type == 5123) component = 2;
        if (ia.component_type == 5125) component = 4;
        if (component == 0 || ia.count < 3) return fail(error, "Unsupported or empty GLB index accessor");
        if (iv.byte_stride != 0 && iv.byte_stride < component) {
            return fail(error, "GLB indices bufferView byteStride " + std::to_string(iv.byte_stride) +
                                   " is below the element size " + std::to_string(component) + ": " + name);
        }
        const uint64_t stride = iv.byte_stride != 0 ? iv.byte_stride : component;
        if (!elements_fit_view(ia, iv, stride)) return fail(error, "GLB indices count exceeds bufferView length");
        if (!last_element_fits(ia, iv, stride, component)) return fail(error, "GLB indices buffer overrun");
        // An incomplete last triangle is dropped; e.g. a count of 8 reads 6 indices.
        const uint64_t n = ia.count / 3 * 3;
        const uint8_t* base = bin + iv.byte_offset + ia.byte_offset;
        result.indices.resize(n);
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* at = base + i * stride;
            uint32_t value = at[0];
            // Two-byte indices are assembled little-endian, as glTF stores them.
            if (component == 2) value = uint32_t(at[0]) | uint32_t(at[1]) << 8;
            if (component == 4) value = read_u32_le(at);
            // Each index must name an existing vertex, or the whole load fails.
            if (value >= vertex_count) return fail(error, "GLB triangle index out of bounds");
            result.indices[i] = value;
        }
    }

    if (result.positions.empty() || result.indices.size() < 3) return fail(error, "GLB produced empty triangle mesh: " + name);
    // Normals are rebuilt from the triangles, and mesh is assigned only at this point, so any
    // earlier failure leaves it untouched.
    result.recompute_normals(true);
    mesh = std::move(result);
    return true;
}

}  // namespace qh::io
