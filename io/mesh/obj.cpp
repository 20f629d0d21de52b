/*
 * Reads and writes Wavefront OBJ text. read_obj scans line by line and parses each "v" with
 * parse_vertex, turning it to Z-up. It resolves each "f" token through parse_obj_face_index and
 * fans the face into triangles, then builds a TriangleMesh and assigns out only at the very end.
 * write_obj checks the whole mesh before producing any text. It then formats every number with
 * to_chars into one string and hands it to replace_file_or_report, so a mesh it rejects never
 * touches the disk.
 */
#include "io/mesh/obj.h"

#include "io/error_out.h"
#include "io/codec/classic_numbers.h"
#include "io/file_replace.h"
#include "io/mesh/gltf_axes.h"
#include "io/regular_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <locale>
#include <system_error>
#include <vector>

namespace qh::io {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Reads the three coordinates that follow "v"; text after the third is ignored.
bool parse_vertex(const char* text, glm::vec3& out) {
    // Each coordinate starts where the previous one stopped parsing. A coordinate that is missing,
    // out of range or infinite/NaN fails the whole vertex, so "v 1 2" fails on the third axis.
    const char* cursor = text;
    for (int axis = 0; axis < 3; ++axis) {
        char* end = nullptr;
        const float value = classic_strtof(cursor, &end);
        if (end == cursor || errno == ERANGE || !std::isfinite(value)) return false;
        out[axis] = value;
        cursor = end;
    }
    return true;
}

// Appends a number in the stream's default float form (printf's %g, six digits).
void append_float(std::string& text, float value) {
    char buffer[32];
    // The 32-byte buffer holds any six-digit general form. For example, 0.1f gives "0.1" and
    // 1234567.0f gives "1.23457e+06".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    text.append(buffer, result.ptr);
}

void append_uint(std::string& text, uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

}  // namespace

int32_t parse_obj_face_index(std::string_view token, int32_t vertex_count) {
    // Only the text before the first '/' counts, so "7//3" and "7/2" both read as "7". A token
    // such as "/2" leaves nothing and gives -1.
    const std::string part(token.substr(0, token.find('/')));
    if (part.empty()) return -1;
    char* end = nullptr;
    const long value = classic_strtol(part.c_str(), &end);
    // The whole remaining text must be the number: "7x" is refused because end does not reach the
    // terminator.
    if (errno == ERANGE || end == part.c_str() || *end != '\0') return -1;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return -1;
    // OBJ counts from 1. With 10 vertices, "7" gives 6 and "11" gives -1.
    if (value > 0) return value <= vertex_count ? int32_t(value - 1) : -1;
    if (value < 0) {
        // Negative numbers count back from the vertices seen so far. With 10 vertices, "-1" gives
        // 9 and "-11" gives -1.
        const int64_t from_end = int64_t(vertex_count) + value;
        return from_end >= 0 ? int32_t(from_end) : -1;
    }
    // The value 0 names no vertex.
    return -1;
}

bool read_obj(const std::filesystem::path& path, TriangleMesh& out, std::string* error) {
    uint64_t size = 0;
    std::ifstream file;
    // The file is opened only when regular_file_size succeeds; otherwise is_open stays false and
    // the single error below covers both cases.
    if (regular_file_size(path, size)) file.open(path);
    if (!file.is_open()) return fail(error, "Unable to open OBJ file: " + path.string());

    std::vector<glm::vec3> positions;
    std::vector<uint32_t> indices;
    std::vector<int32_t> face;
    std::string line;
    while (std::getline(file, line)) {
        size_t pos = 0;
        while (pos < line.size() && is_blank(line[pos])) ++pos;
        if (pos == line.size()) continue;
        const char head = line[pos];
        if (head == '\r' || head == '#') continue;
        // A keyword must be followed by a blank, which skips "vt" and "vn" here. Other one-letter
        // keywords such as "o" or "g" pass this check but match neither branch below.
        if (pos + 1 >= line.size() || !is_blank(line[pos + 1])) continue;  // "vt", "vn", "fo", a lone "v" ...

        if (head == 'v') {
            glm::vec3 p;
            if (!parse_vertex(line.c_str() + pos + 1, p)) {
                return fail(error, "OBJ contains malformed or non-finite vertex coordinates: " + path.string());
            }
            // Each position is turned to Z-up as it is read, so faces and normals are built in
            // this system's frame.
            positions.push_back(gltf_to_z_up(p));
        } else if (head == 'f') {
            face.clear();
            // Counts above the 32-bit range cannot be named by a face index anyway.
            const int32_t vertex_count = int32_t(std::min<size_t>(positions.size(), std::numeric_limits<int32_t>::max()));
            size_t cursor = pos + 1;
            while (cursor < line.size()) {
                const char c = line[cursor];
                // '\r' is treated as a blank, so files with CRLF line endings parse the same way.
                if (c == ' ' || c == '\t' || c == '\r') {
                    ++cursor;
                    continue;
                }
                if (c == '#') break;
                // A token ends at a blank, a CR or a '#', whichever comes first.
                const size_t stop = line.find_first_of(" \t\r#", cursor);
                const size_t token_end = stop == std::string::npos ? line.size() : stop;
                const int32_t k = parse_obj_face_index(std::string_view(line).substr(cursor, token_end - cursor), vertex_count);
                if (k < 0 || k >= vertex_count) {
                    return fail(error, "OBJ contains invalid or out-of-range face vertex index: " + path.string());
                }
                face.push_back(k);
                cursor = token_end;
            }
            // The face becomes a fan around its first vertex: "f a b c d" gives (a,b,c) and
            // (a,c,d). A face with fewer than three indices adds nothing.
            for (size_t k = 2; k < face.size(); ++k) {
                indices.push_back(uint32_t(face[0]));
                indices.push_back(uint32_t(face[k - 1]));
                indices.push_back(uint32_t(face[k]));
            }
        }
    }
    // Only bad() counts here; the eof and fail flags that getline sets at the end of the file are
    // normal.
    if (file.bad()) return fail(error, "Failed reading OBJ file: " + path.string());
    // A file with vertices but no complete face is refused as well.
    if (positions.empty() || indices.size() < 3) {
        return fail(error, "OBJ contains no valid triangles: " + path.string());
    }

    TriangleMesh mesh;
    mesh.positions = std::move(positions);
    mesh.indices = std::move(indices);
    mesh.recompute_normals(true);
    // out is assigned only here, after every check has passed.
    out = std::move(mesh);
    return true;
}

bool write_obj(const std::filesystem::path& path, const TriangleMesh& mesh, std::string* error) {
    if (mesh.positions.empty() || mesh.indices.size() < 3) return fail(error, "Cannot export empty mesh to OBJ.");
    for (const glm::vec3& p : mesh.positions) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            return fail(error, "OBJ export failed: non-finite vertex coordinate.");
        }
    }
    // The index count is rounded down to whole triangles. For example, 7 indices give 6, and the
    // trailing index is neither checked nor written.
    const size_t whole = mesh.indices.size() / 3 * 3;
    for (size_t k = 0; k < whole; ++k) {
        if (mesh.indices[k] >= mesh.positions.size()) return fail(error, "OBJ export failed: triangle index out of range.");
    }

    if (path.has_parent_path()) {
        std::error_code ignored;  // the open below reports a folder that could not be made
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    // Normals are written only when their count matches the vertices and all of them are finite.
    // Otherwise faces are written without the "//n" part.
    bool with_normals = mesh.normals.size() == mesh.positions.size();
    for (size_t i = 0; with_normals && i < mesh.normals.size(); ++i) {
        const glm::vec3& n = mesh.normals[i];
        with_normals = std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z);
    }

    // Numbers go through to_chars (locale-free) into one buffer, saved whole.
    std::string text = "# Quellhaven Liquid / Mesh Export\n";
    // This is a size estimate to limit reallocations, not a limit.
    text.reserve(mesh.positions.size() * (with_normals ? 80 : 40) + whole * 12 + 64);
    auto append_vector = [&](const char* prefix, const glm::vec3& v) {
        text += prefix;
        append_float(text, v.x);
        text += ' ';
        append_float(text, v.y);
        text += ' ';
        append_float(text, v.z);
        text += '\n';
    };
    // Turned into the file's Y-up frame; adding zero writes the turned -0 as "0".
    const glm::vec3 zero(0.0f);
    for (const glm::vec3& p : mesh.positions) append_vector("v ", z_up_to_gltf(p) + zero);
    if (with_normals) {
        for (const glm::vec3& n : mesh.normals) append_vector("vn ", z_up_to_gltf(n) + zero);
    }
    for (size_t k = 0; k < whole; k += 3) {
        text += 'f';
        for (size_t c = 0; c < 3; ++c) {
            // OBJ counts from 1. Widening to 64 bits keeps an index of 4294967295 from wrapping to
            // 0.
            const uint64_t number = uint64_t(mesh.indices[k + c]) + 1;
            text += ' ';
            append_uint(text, number);
            if (with_normals) {
                // The normal index equals the vertex index because normals are stored one per
                // vertex in the same order.
                text += "//";
                append_uint(text, number);
            }
        }
        text += '\n';
    }
    // Beside the target first: a failed save leaves the old file and no partial one.
    return replace_file_or_report(path, text, error, "Failed opening OBJ output: " + path.string(),
                                  "Stream write error while writing OBJ: " + path.string());
}

}  // namespace qh::io
