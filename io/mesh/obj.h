#pragma once
// Wavefront OBJ: positions and faces in, positions, normals and triangles out.
//
// OBJ files are taken as Y-up, the way Blender's OBJ importer and exporter take them
// by default (forward -Z, up Y), while this system is Z-up: both directions turn at
// the file boundary with the glTF quarter turn (io/mesh/gltf_axes.h), so a mesh written
// here and opened again, here or in Blender, stands as it stood.

#include "io/mesh/mesh.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qh::io {

// Reads "v" and "f" lines, turning the file's Y-up positions into this system's
// Z-up; faces become triangle fans, normals are recomputed (those in the file are
// never used). On failure out is untouched and *error (when given) holds
// one message.
bool read_obj(const std::filesystem::path& path, TriangleMesh& out, std::string* error);

// The 0-based vertex index of one face token ("7", "7/2", "7//3", "-1"), counting
// negative numbers back from vertex_count; -1 when the token is unusable.
int32_t parse_obj_face_index(std::string_view token, int32_t vertex_count);

// Writes positions, normals (when there is one finite normal per vertex) and faces,
// turned from this system's Z-up into the file's Y-up.
bool write_obj(const std::filesystem::path& path, const TriangleMesh& mesh, std::string* error);

}  // namespace qh::io
