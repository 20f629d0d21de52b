/*
 * Builds a complete GLB file in memory from one triangle mesh and hands the bytes to the
 * file-replacing helper. write_glb first checks the indices and positions, then turns positions
 * into glTF's frame while tracking their bounds. Normals are turned as well, but only when there
 * is one finite normal per position. The JSON text then describes one buffer with views laid back
 * to back (positions, optional normals, indices) and an accessor for each. The text is
 * space-padded to a multiple of four bytes and sits in front of a BIN chunk holding the raw data
 * in that same order.
 */
#include "io/mesh/glb_writer.h"

#include "io/error_out.h"
#include "io/file_replace.h"
#include "io/mesh/glb_reader.h"
#include "io/mesh/gltf_axes.h"

#include <glm/common.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

namespace qh::io {
namespace {

// Every number in the output is written by copying its in-memory bytes, which matches GLB's byte
// order only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "the GLB writer copies little-endian values directly");
// Positions and normals are copied as one block per array, so each vec3 must be exactly three
// floats with no padding.
static_assert(sizeof(glm::vec3) == 12, "positions and normals are written as packed x, y, z floats");

bool finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Bounds carry 9 significant digits (printf's %.9g), enough for every float to read back
// as itself, so validators see bounds equal to the data.
void append_bound(std::string& text, float value) {
    // Nine significant digits in general format, with sign, point and exponent, fit well inside 32
    // characters.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
    // result.ptr marks the end of the digits; no terminator is written or needed.
    text.append(buffer, result.ptr);
}

void append_vec3(std::string& text, const glm::vec3& v) {
    append_bound(text, v.x);
    text += ',';
    append_bound(text, v.y);
    text += ',';
    append_bound(text, v.z);
}

// Copies the four bytes as stored, which the first static_assert ties to little-endian order.
void append_u32(std::string& out, uint32_t value) {
    out.append(reinterpret_cast<const char*>(&value), 4);
}

}  // namespace

bool write_glb(const std::filesystem::path& path, const TriangleMesh& mesh, std::string* error) {
    const uint64_t vertex_count = mesh.positions.size();
    // Fewer than three indices cannot form a single triangle, and with no positions there is
    // nothing for an index to name.
    if (vertex_count == 0 || mesh.indices.size() < 3) return fail(error, "Cannot export empty mesh to GLB.");
    // Trailing indices that do not complete a triangle are dropped: 8 indices give 8 / 3 * 3 = 6,
    // two triangles.
    const uint64_t index_count = mesh.indices.size() / 3 * 3;
    for (uint64_t k = 0; k < index_count; ++k) {
        if (mesh.indices[k] >= vertex_count) return fail(error, "GLB export failed: triangle index out of range.");
    }
    // Positions and normals in glTF's Y-up frame; the bounds are those of what is stored.
    std::vector<glm::vec3> positions(vertex_count);
    // The bounds start inverted at the float limits, so the first position replaces both;
    // vertex_count is non-zero here, so both end as real coordinates.
    glm::vec3 lo(3.4028235e38f);
    glm::vec3 hi(-3.4028235e38f);
    for (uint64_t k = 0; k < vertex_count; ++k) {
        // Checked before conversion, so no NaN or infinity can reach the bounds or the BIN data.
        if (!finite(mesh.positions[k])) return fail(error, "GLB export failed: non-finite vertex coordinate.");
        positions[k] = z_up_to_gltf(mesh.positions[k]);
        lo = glm::min(lo, positions[k]);
        hi = glm::max(hi, positions[k]);
    }
    // With a count mismatch or any non-finite normal, the NORMAL attribute, its view and its
    // accessor are all left out, and the index view and accessor move down by one.
    const bool with_normals =
        mesh.normals.size() == vertex_count && std::all_of(mesh.normals.begin(), mesh.normals.end(), finite);
    std::vector<glm::vec3> normals;
    if (with_normals) {
        normals.resize(vertex_count);
        for (uint64_t k = 0; k < vertex_count; ++k) normals[k] = z_up_to_gltf(mesh.normals[k]);
    }

    if (path.has_parent_path()) {
        std::error_code ignored;  // the open below reports a folder that could not be made
        std::filesystem::create_directories(path.parent_path(), ignored);
    }

    // Byte sizes of the BIN sections: 12 per vec3 and 4 per index. Each is a multiple of four, so
    // the rounding in B leaves their sum unchanged; 3 vertices without normals and 3 indices give
    // P = 36, N = 0, I = 12 and B = 48.
    const uint64_t P = 12 * vertex_count;
    const uint64_t N = with_normals ? 12 * vertex_count : 0;
    const uint64_t I = 4 * index_count;
    const uint64_t B = (P + N + I + 3) / 4 * 4;
    const std::string v = std::to_string(vertex_count);

    std::string json = R"({"asset":{"version":"2.0","generator":"Quellhaven"},)";
    json += R"("scene":0,"scenes":[{"nodes":[0]}],)";
    json += R"("nodes":[{"mesh":0}],)";
    // Accessor numbers follow the layout: positions 0, normals 1 when present, indices last, so
    // the index accessor is 1 or 2.
    json += with_normals ? R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2}]}],)"
                         : R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)";
    json += R"("buffers":[{"byteLength":)" + std::to_string(B) + "}],";
    json += R"("bufferViews":[)";
    // Views sit back to back in the one buffer: positions from 0, normals from P, indices from P +
    // N, matching the append order below.
    json += R"({"buffer":0,"byteOffset":0,"byteLength":)" + std::to_string(P) + R"(,"target":34962},)";
    if (with_normals) {
        json += R"({"buffer":0,"byteOffset":)" + std::to_string(P) + R"(,"byteLength":)" + std::to_string(N) +
                R"(,"target":34962},)";
    }
    json += R"({"buffer":0,"byteOffset":)" + std::to_string(P + N) + R"(,"byteLength":)" + std::to_string(I) +
            R"(,"target":34963}],)";
    json += R"("accessors":[)";
    // Only the position accessor carries min and max. They are taken from the converted positions,
    // so they match the stored bytes.
    json += R"({"bufferView":0,"componentType":5126,"count":)" + v + R"(,"type":"VEC3",)";
    json += R"("min":[)";
    append_vec3(json, lo);
    json += R"(],"max":[)";
    append_vec3(json, hi);
    json += "]},";
    if (with_normals) json += R"({"bufferView":1,"componentType":5126,"count":)" + v + R"(,"type":"VEC3"},)";
    // Indices are written as 32-bit unsigned values (5125), and the count is the trimmed
    // index_count, not the mesh's full index list.
    json += R"({"bufferView":)" + std::string(with_normals ? "2" : "1") + R"(,"componentType":5125,"count":)" +
            std::to_string(index_count) + R"(,"type":"SCALAR"}]})";
    while (json.size() % 4 != 0) json += ' ';

    const uint64_t J = json.size();
    // 28 bytes of headers: 12 for the file header and 8 (length and type) for each of the two
    // chunks. The total-length field is 32 bits, so a larger file cannot be described.
    if (28 + J + B > 0xFFFFFFFFull) return fail(error, "GLB export failed: output exceeds 4 GB GLB v2 size limit.");

    std::string bytes;
    bytes.reserve(size_t(28 + J + B));
    // File header first: magic, version 2 and the total length, which equals the final size of
    // bytes.
    append_u32(bytes, kGlbMagic);
    append_u32(bytes, 2);
    append_u32(bytes, uint32_t(28 + J + B));
    append_u32(bytes, uint32_t(J));
    append_u32(bytes, kGlbChunkJson);
    bytes += json;
    // BIN chunk header, then positions, normals and indices in exactly the order and offsets the
    // buffer views state.
    append_u32(bytes, uint32_t(B));
    append_u32(bytes, kGlbChunkBin);
    bytes.append(reinterpret_cast<const char*>(positions.data()), size_t(P));
    if (with_normals) bytes.append(reinterpret_cast<const char*>(normals.data()), size_t(N));
    bytes.append(reinterpret_cast<const char*>(mesh.indices.data()), size_t(I));
    // Zero bytes up to the rounded length B.
    bytes.append(size_t(B - (P + N + I)), '\0');
    // Beside the target first: a failed save leaves the old file and no partial one.
    return replace_file_or_report(path, bytes, error, "Failed opening GLB output: " + path.string(),
                                  "Stream write error while writing GLB: " + path.string());
}

}  // namespace qh::io
