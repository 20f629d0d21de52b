#pragma once
// The entry to mesh files: the reader is chosen by the lower-cased extension.
//   load_triangle_mesh:  ".obj" and ".glb" (static; a ".gltf" is refused here)
//   load_animated_mesh:  ".abc" (Alembic Ogawa), ".glb" and ".gltf" (baked glTF
//                        animation), anything else as a static mesh with one frame.

#include "io/mesh/mesh.h"

#include <filesystem>
#include <string>

namespace qh::io {

bool load_triangle_mesh(const std::filesystem::path& path, TriangleMesh& out, std::string* error);

// fps applies to static meshes and the glTF bake; an Alembic file keeps its own rate.
bool load_animated_mesh(const std::filesystem::path& path, AnimatedMesh& out, float fps, std::string* error);

}  // namespace qh::io
