#pragma once
// glTF is Y-up; this system is Z-up. A glTF (x, y, z) is our (x, -z, y): a quarter
// turn about x, so lengths, angles and triangle winding are kept, and the conversion
// is exact in floating point (only order and signs change). Every glTF reader and
// writer converts at the file boundary, so Blender and other viewers show our meshes
// standing as they stand here, and their files stand upright in our scene. OBJ files
// are turned the same way (Blender reads and writes OBJ as Y-up too).

#include <glm/vec3.hpp>

namespace qh::io {

inline glm::vec3 gltf_to_z_up(const glm::vec3& gltf) { return glm::vec3(gltf.x, -gltf.z, gltf.y); }
inline glm::vec3 z_up_to_gltf(const glm::vec3& ours) { return glm::vec3(ours.x, ours.z, -ours.y); }

}  // namespace qh::io
