#pragma once
// The animated glTF reader: one mesh with its node hierarchy, skin and first animation,
// from a .gltf file with one external buffer or from a .glb file, baked into timed
// position frames.
//
// Taken from the file: the "POSITION", "JOINTS_0", "WEIGHTS_0" and "indices" accessors
// of the first mesh (or of the whole document), the nodes (children, matrix or
// translation / rotation / scale), the skin of the node that shows mesh 0 (up to four
// influences per vertex) and the translation, rotation and scale channels of the first
// animation. Everything else is ignored. The hierarchy, skin and keys are evaluated in
// the file's Y-up frame and every baked position is then turned into our Z-up frame
// (io/mesh/gltf_axes.h), which is the same as converting each transform on its own.

#include "io/mesh/glb_reader.h"
#include "io/mesh/mesh.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qh::io {

struct GltfNode {
    int32_t parent = -1;  // from the other nodes' children lists; the last parent listing it wins
    int32_t mesh = -1;
    int32_t skin = -1;
    std::vector<int32_t> children;
    bool has_matrix = false;  // "matrix" held exactly 16 numbers
    glm::mat4 matrix{1.0f};   // column-major
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // identity (w first in glm's constructor)
    glm::vec3 scale{1.0f};
};

struct GltfSkin {
    std::vector<int32_t> joints;
    std::vector<glm::mat4> inverse_bind_matrices;
};

struct GltfSampler {
    int32_t input = -1;
    int32_t output = -1;
    bool step = false;  // "interpolation" is exactly "STEP"; anything else is linear
};

struct GltfChannel {
    int32_t target_node = -1;
    std::string target_path;    // "translation", "rotation" or "scale"
    bool step = false;
    std::vector<float> times;   // key times
    std::vector<float> values;  // 3 per key (translation, scale) or 4 (rotation x, y, z, w)
};

// Reads and bakes the file. On failure out is left exactly as it was and *error
// receives one message ending with ": " and a path.
bool read_gltf_animated_mesh(const std::filesystem::path& path, AnimatedMesh& out, float fps, std::string* error);

// "SCALAR" 1, "VEC2" 2, "VEC3" 3, "VEC4" 4, "MAT4" 16, anything else 1.
uint32_t gltf_type_components(const std::string& type);

// Element i of the accessor inside data[0, size), or null when the view is invalid or
// the element would end past size.
const uint8_t* gltf_accessor_element(const GltfAccessor& accessor, const std::vector<GltfBufferView>& views,
                                     const uint8_t* data, size_t size, uint64_t i);

// The accessor's components as floats (float, normalised integers) or as unsigned
// integers. Only elements that lie inside the data are decoded, so the list never
// outgrows the buffer; an invalid accessor index gives an empty list.
std::vector<float> gltf_read_floats(int32_t index, const std::vector<GltfAccessor>& accessors,
                                    const std::vector<GltfBufferView>& views, const uint8_t* data, size_t size);
std::vector<uint32_t> gltf_read_uints(int32_t index, const std::vector<GltfAccessor>& accessors,
                                      const std::vector<GltfBufferView>& views, const uint8_t* data, size_t size);

// A translation or scale channel, and a rotation channel, at time t.
glm::vec3 gltf_sample_vec3(const GltfChannel& channel, float t);
glm::quat gltf_sample_rotation(const GltfChannel& channel, float t);

// The stored matrix when the node has one and is not animated this frame, otherwise
// translate x rotate x scale of the working values.
glm::mat4 gltf_node_local_matrix(const GltfNode& node, const glm::vec3& translation, const glm::quat& rotation,
                                 const glm::vec3& scale, bool animated);

}  // namespace qh::io
