#pragma once
// Wavefront OBJ: positions and faces in, positions, normals and triangles out.

#include "io/mesh.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qh::io {

// Reads "v" and "f" lines; faces become triangle fans, normals are recomputed (those in
// the file are never used). On failure out is untouched and *error (when given) holds
// one message.
bool read_obj(const std::filesystem::path& path, TriangleMesh& out, std::string* error);

// The 0-based vertex index of one face token ("7", "7/2", "7//3", "-1"), counting
// negative numbers back from vertex_count; -1 when the token is unusable.
int32_t parse_obj_face_index(std::string_view token, int32_t vertex_count);

// Writes positions, normals (when there is one finite normal per vertex) and faces.
bool write_obj(const std::filesystem::path& path, const TriangleMesh& mesh, std::string* error);

}  // namespace qh::io
