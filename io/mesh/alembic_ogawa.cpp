/*
 * Writes one static triangle mesh into the Ogawa layout described in the header and reads that
 * layout back, optionally with per-frame positions. The writer checks the mesh, works out every
 * block offset in advance because blocks sit back to back, builds the whole file in memory and
 * hands it to replace_file_or_report. The reader opens only regular files and checks the magic. It
 * then walks the root group, the PolyMesh group and its data blocks through read_ogawa_group and
 * read_ogawa_data. Each of those measures the stream again and checks a count against the bytes
 * that remain before allocating. Faces are fan-triangulated, and animation frames are size-checked
 * in one pass before a second pass allocates them.
 */
#include "io/mesh/alembic_ogawa.h"

#include "io/error_out.h"
#include "io/file_replace.h"
#include "io/regular_file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

namespace qh::io {
namespace {

// Counts, offsets and indices are appended and read as raw host bytes, so the host order must
// match the file's little-endian order.
static_assert(std::endian::native == std::endian::little, "the Ogawa code copies little-endian values directly");
// Positions are written from and read into the vec3 array as one block of bytes, which needs three
// packed floats per element.
static_assert(sizeof(glm::vec3) == 12, "positions are copied as packed x, y, z floats");

constexpr uint64_t kMaxGroupChildren = 100000;
// 0x10000000 bytes is the 256 MiB cap on any single data block read by read_ogawa_data.
constexpr uint64_t kMaxBlockBytes = 0x10000000;
// Several frame children may name one block, so a small file could otherwise ask for
// up to 100000 x 256 MiB of frames; the animation as a whole is held to 2 GiB.
constexpr uint64_t kMaxFrameBytes = 0x80000000ull;

// Written without its terminating zero, hence the sizeof minus one wherever it is used.
constexpr char kLabel[] = "Quellhaven Alembic PolyMesh";
constexpr char kSchema[] = "AbcGeom_PolyMesh_v1";

// The stream's length, leaving the read position at the start. -1 when unknown.
int64_t stream_size(std::istream& in) {
    // An earlier read may have left eof or fail set, and seekg does nothing on a failed stream.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (!in || size < 0) return -1;
    return size;
}

bool read_u64_at(std::istream& in, uint64_t offset, uint64_t size, uint64_t& value) {
    // Testing offset > size first keeps size - offset from wrapping; e.g. size 100 and offset 95
    // leaves 5 bytes, fewer than 8, so the read is refused.
    if (offset > size || size - offset < 8) return false;
    in.clear();
    // On success the read position is left just past the count, where both block readers continue
    // reading.
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(&value), 8);
    return bool(in);
}

// The caller must ensure offset + 4 lies inside bytes; callers guarantee this by checking the
// buffer size first or by deriving offsets from size / 4.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void append_u64(std::string& out, uint64_t value) {
    out.append(reinterpret_cast<const char*>(&value), 8);
}

void append_block(std::string& out, const void* data, uint64_t size) {
    append_u64(out, size);
    out.append(static_cast<const char*>(data), size);
}

}  // namespace

bool write_alembic_ogawa(const std::filesystem::path& path, const TriangleMesh& mesh, std::string* error) {
    if (mesh.positions.empty() || mesh.indices.size() < 3) return fail(error, "Cannot export empty mesh to Alembic Ogawa.");
    for (const glm::vec3& p : mesh.positions) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            return fail(error, "Alembic export failed: non-finite vertex coordinate.");
        }
    }
    // Integer division drops an incomplete last triangle; e.g. 7 indices give 2 triangles and only
    // 6 indices are written.
    const uint64_t triangle_count = mesh.indices.size() / 3;
    const uint64_t index_count = triangle_count * 3;
    for (uint64_t k = 0; k < index_count; ++k) {
        if (mesh.indices[k] >= mesh.positions.size()) return fail(error, "Alembic export failed: triangle index out of range.");
    }
    const uint64_t vertex_count = mesh.positions.size();
    // The counts block stores both values as u32, so larger counts would be truncated.
    if (vertex_count > UINT32_MAX || triangle_count > UINT32_MAX) {
        return fail(error, "Alembic export failed: mesh exceeds the 32-bit vertex or triangle count.");
    }

    if (path.has_parent_path()) {
        std::error_code ignored;  // the open below reports a folder that could not be made
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    // Every block follows the previous one directly, so all offsets are known up front
    // and the header can carry the root offset from the start.
    const uint64_t label_at = 16;
    // Each block takes an 8-byte length plus its payload; the 27-character label puts the schema
    // at 16 + 8 + 27 = 51.
    const uint64_t schema_at = label_at + 8 + (sizeof kLabel - 1);
    const uint64_t counts_at = schema_at + 8 + (sizeof kSchema - 1);
    const uint64_t positions_at = counts_at + 8 + 8;
    const uint64_t indices_at = positions_at + 8 + 12 * vertex_count;
    const uint64_t faces_at = indices_at + 8 + 4 * index_count;
    const uint64_t polymesh_at = faces_at + 8 + 4 * triangle_count;
    // The PolyMesh group holds a u64 child count and five child offsets.
    const uint64_t root_at = polymesh_at + 8 + 5 * 8;

    std::string bytes;
    // The length is given explicitly because the literal contains a zero byte, which would end a
    // plain C-string append early.
    bytes.append("Ogawa\xff\x00\x01", 8);
    append_u64(bytes, root_at);
    append_block(bytes, kLabel, sizeof kLabel - 1);
    append_block(bytes, kSchema, sizeof kSchema - 1);
    const uint32_t counts[2] = {uint32_t(vertex_count), uint32_t(triangle_count)};
    append_block(bytes, counts, sizeof counts);
    append_u64(bytes, 12 * vertex_count);
    bytes.append(reinterpret_cast<const char*>(mesh.positions.data()), size_t(12 * vertex_count));
    const uint64_t index_bytes = 4 * index_count;
    append_u64(bytes, index_bytes);
    bytes.append(reinterpret_cast<const char*>(mesh.indices.data()), size_t(index_bytes));

    append_u64(bytes, 4 * triangle_count);
    const std::vector<uint32_t> face_counts(triangle_count, 3u);
    bytes.append(reinterpret_cast<const char*>(face_counts.data()), 4 * triangle_count);
    append_u64(bytes, 5);
    // The data bit marks every PolyMesh child as a data block, not a group.
    for (uint64_t child : {schema_at, counts_at, positions_at, indices_at, faces_at}) append_u64(bytes, child | kOgawaDataBit);
    append_u64(bytes, 2);
    append_u64(bytes, label_at | kOgawaDataBit);
    // The PolyMesh group's offset is appended without the data bit because it names a group.
    append_u64(bytes, polymesh_at);

    // Beside the target first: a failed save leaves the old file and no partial one.
    return replace_file_or_report(path, bytes, error, "Failed opening Alembic output: " + path.string(),
                                  "Stream write error while writing Alembic Ogawa: " + path.string());
}

bool read_ogawa_group(std::istream& in, uint64_t offset, std::vector<uint64_t>& children) {
    // An offset with bit 63 set names a data block, so it cannot be read as a group.
    if (offset & kOgawaDataBit) return false;
    const int64_t size = stream_size(in);
    if (size < 0) return false;
    uint64_t count = 0;
    if (!read_u64_at(in, offset, uint64_t(size), count)) return false;
    if (count > kMaxGroupChildren) return false;
    // Once read_u64_at has succeeded, offset + 8 <= size, so this subtraction cannot wrap.
    if (count > (uint64_t(size) - offset - 8) / 8) return false;  // the list would run past the end
    children.resize(count);
    if (count == 0) return true;
    // Continues from the position read_u64_at left just after the count.
    in.read(reinterpret_cast<char*>(children.data()), std::streamsize(count * 8));
    return bool(in);
}

bool read_ogawa_data(std::istream& in, uint64_t offset, std::vector<uint8_t>& bytes) {
    // The bit is cleared so that offsets taken straight from a group, flagged or not, are
    // accepted.
    offset &= ~kOgawaDataBit;
    const int64_t size = stream_size(in);
    if (size < 0) return false;
    uint64_t count = 0;
    if (!read_u64_at(in, offset, uint64_t(size), count)) return false;
    if (count > kMaxBlockBytes) return false;
    if (count > uint64_t(size) - offset - 8) return false;  // checked before allocating
    bytes.resize(count);
    if (count == 0) return true;
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
    return bool(in);
}

bool read_alembic_ogawa(const std::filesystem::path& path, TriangleMesh& mesh,
                        std::vector<std::vector<glm::vec3>>& frames, float* fps, std::string* error) {
    mesh = TriangleMesh{};
    frames.clear();
    if (fps) *fps = 24.0f;

    uint64_t file_size = 0;
    std::ifstream file;
    // The file is opened only when regular_file_size succeeds; otherwise it stays closed and the
    // check below reports the failure.
    if (regular_file_size(path, file_size)) file.open(path, std::ios::binary);
    if (!file.is_open()) return fail(error, "Unable to open Alembic file: " + path.string());

    char magic[5];
    char flags[3];
    uint64_t root_offset = 0;
    file.read(magic, 5);
    file.read(flags, 3);
    file.read(reinterpret_cast<char*>(&root_offset), 8);
    // The flag and version bytes are read but not checked.
    if (!file || std::memcmp(magic, "Ogawa", 5) != 0) {
        return fail(error, "Invalid Ogawa Alembic magic header: " + path.string());
    }

    std::vector<uint64_t> root;
    // root[0], the label, is never examined; only root[1] is used, as the PolyMesh group.
    if (!read_ogawa_group(file, root_offset, root) || root.size() < 2) {
        return fail(error, "Corrupt Ogawa root group in: " + path.string());
    }
    std::vector<uint64_t> polymesh;
    // Child 0, the schema block, is not read; counts, positions and indices at children 1 to 3 are
    // required.
    if (!read_ogawa_group(file, root[1], polymesh) || polymesh.size() < 4) {
        return fail(error, "Missing PolyMesh children in Ogawa file: " + path.string());
    }

    std::vector<uint8_t> counts, position_bytes, index_bytes;
    if (!read_ogawa_data(file, polymesh[1], counts) || !read_ogawa_data(file, polymesh[2], position_bytes) ||
        !read_ogawa_data(file, polymesh[3], index_bytes) || counts.size() < 8) {
        return fail(error, "Failed reading Ogawa PolyMesh buffers: " + path.string());
    }

    // Trailing position bytes that do not fill a whole vertex are ignored, and the stored V is
    // only checked for zero, not compared.
    const size_t vertex_count = position_bytes.size() / 12;
    if (vertex_count == 0 || u32_at(counts, 0) == 0) {
        return fail(error, "Ogawa PolyMesh has 0 vertices: " + path.string());
    }
    mesh.positions.resize(vertex_count);
    std::memcpy(mesh.positions.data(), position_bytes.data(), vertex_count * 12);
    position_bytes = {};

    const size_t stored_index_count = index_bytes.size() / 4;
    std::vector<uint32_t> stored(stored_index_count);
    if (stored_index_count) std::memcpy(stored.data(), index_bytes.data(), stored_index_count * 4);
    index_bytes = {};

    std::vector<uint8_t> face_bytes;
    // If the face counts are absent, empty or unreadable, the stored indices are used as triangles
    // directly.
    if (polymesh.size() >= 5 && read_ogawa_data(file, polymesh[4], face_bytes) && !face_bytes.empty()) {
        const size_t face_count = face_bytes.size() / 4;
        uint64_t start = 0;
        for (size_t f = 0; f < face_count; ++f) {
            const uint64_t c = u32_at(face_bytes, f * 4);
            // A face of c indices becomes c - 2 triangles fanned from its first index; e.g. c = 4
            // starting at s gives (s, s+1, s+2) and (s, s+2, s+3). A face with fewer than 3
            // indices, or one that runs past the list, is skipped, but start still advances.
            if (c >= 3 && start + c <= stored_index_count) {
                for (uint64_t i = 1; i + 1 < c; ++i) {
                    mesh.indices.push_back(stored[start]);
                    mesh.indices.push_back(stored[start + i]);
                    mesh.indices.push_back(stored[start + i + 1]);
                }
            }
            start += c;
        }
    } else {
        mesh.indices = std::move(stored);
    }
    if (mesh.indices.size() < 3) return fail(error, "Ogawa PolyMesh contains no triangles: " + path.string());
    mesh.recompute_normals(true);

    // Timing is child 5 and frames start at child 6, so at least one frame child is needed.
    if (polymesh.size() >= 7) {
        std::vector<uint8_t> timing;
        if (read_ogawa_data(file, polymesh[5], timing) && timing.size() >= 8) {
            float rate;
            std::memcpy(&rate, timing.data(), 4);
            const uint32_t frame_count = u32_at(timing, 4);
            if (std::isfinite(rate) && rate > 0.0f && fps) *fps = rate;
            // Frames are limited by both the stored count and the children present; e.g. a count
            // of 10 with 9 children gives 3 frames.
            const uint64_t listed = std::min<uint64_t>(frame_count, polymesh.size() - 6);
            const uint64_t frame_bytes = uint64_t(vertex_count) * 12;
            // Sum what the usable frames would take before allocating any of them.
            const int64_t size = stream_size(file);
            uint64_t total_bytes = 0;
            for (uint64_t k = 0; k < listed && size >= 0; ++k) {
                uint64_t count = 0;
                const uint64_t at = polymesh[6 + k] & ~kOgawaDataBit;
                // Blocks whose size does not equal one full frame are skipped here and in the copy
                // loop below, so only usable frames count toward the limit.
                if (!read_u64_at(file, at, uint64_t(size), count) || count != frame_bytes) continue;
                if (count > uint64_t(size) - at - 8) continue;
                total_bytes += frame_bytes;
                // E.g. with 1,000,000 vertices a frame is 12,000,000 bytes, and the 179th usable
                // frame passes the 2 GiB limit.
                if (total_bytes > kMaxFrameBytes) {
                    // No frame has been allocated yet, so frames is still empty; the mesh and fps
                    // are reset as well.
                    mesh = TriangleMesh{};
                    if (fps) *fps = 24.0f;
                    return fail(error, "Ogawa animation frames exceed the 2 GiB memory limit: " + path.string());
                }
            }
            std::vector<uint8_t> block;
            for (uint64_t k = 0; k < listed; ++k) {
                if (!read_ogawa_data(file, polymesh[6 + k], block) || block.size() != frame_bytes) continue;
                std::vector<glm::vec3>& frame = frames.emplace_back(vertex_count);
                std::memcpy(frame.data(), block.data(), frame_bytes);
            }
        }
    }
    // Without usable animation frames, the static positions become the only frame.
    if (frames.empty()) frames.push_back(mesh.positions);
    return true;
}

}  // namespace qh::io
