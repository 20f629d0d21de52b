#pragma once
// The GLB writer: one triangle mesh as a binary glTF 2.0 file with one scene, node, mesh
// and primitive; positions with their bounds, normals when the mesh has a usable set,
// 32-bit indices, all in the BIN chunk. Positions and normals are turned from our Z-up
// frame into glTF's Y-up frame (io/mesh/gltf_axes.h).

#include "io/mesh/mesh.h"

#include <filesystem>
#include <string>

namespace qh::io {

// Replaces the file at path. Fails (leaving an existing file alone) on an empty mesh,
// an index past the positions, a non-finite position or an output beyond 4 GB.
bool write_glb(const std::filesystem::path& path, const TriangleMesh& mesh, std::string* error);

}  // namespace qh::io
