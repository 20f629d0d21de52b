/*
 * Reads a glTF or GLB file and bakes its first animation into a series of vertex-position frames
 * in the Z-up frame. load_gltf_source supplies the JSON text and the binary data. The reader then
 * decodes accessors and buffer views, the mesh's positions, indices and optional joint and weight
 * attributes. It also reads the node hierarchy with its parent links, the skin of the first node
 * that uses mesh 0, and the translation, rotation and scale channels of the first animation.
 * bake_frames samples the channels at evenly spaced times, builds world matrices parents first,
 * and transforms the rest positions, with linear blend skinning when per-vertex skin data is
 * complete. Decoded keys are held to a budget scaled by file size, and baked frames to 2 GiB;
 * without a usable animation the result is one static frame.
 */
#include "io/mesh/gltf_animated.h"

#include "io/error_out.h"
#include "io/mesh/gltf_axes.h"
#include "io/mesh/gltf_json.h"
#include "io/regular_file.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

// Contents
//   1. Accessors: element lookup and decoding
//   2. Channel sampling and node matrices
//   3. Reading the document (container, buffer, nodes, animation)
//   4. Baking the frames
//   5. The reader

namespace qh::io {
namespace {

constexpr float kLargestFloat = 3.4028235e38f;
// Frames of a bake are held to the same total as the Alembic reader's frames.
constexpr uint64_t kMaxBakeBytes = 0x80000000ull;
// Decoded key times and values may repeat one accessor per channel; their total is held
// to a multiple of the file's size (plus room for small files).
constexpr uint64_t kChannelBytesPerFileByte = 8;
// budget = max(floor, 8 * file bytes): a 1 MiB file still gets 64 MiB for decoded keys, and a 100
// MiB file gets 800 MiB.
constexpr uint64_t kChannelBytesFloor = 64ull << 20;

glm::quat identity_quat() {
    return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

// glm::quat's constructor takes w first; this helper takes glTF's x, y, z, w order so that array
// values can be passed straight through.
glm::quat quat_xyzw(float x, float y, float z, float w) {
    return glm::quat(w, x, y, z);
}

// Divides by the length; a length of 0 (or one that is not a number) gives the identity.
glm::quat normalise(const glm::quat& q) {
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as !(length > 0) so that a NaN length also falls through to the identity.
    if (!(length > 0.0f) || !std::isfinite(length)) return identity_quat();
    return quat_xyzw(q.x / length, q.y / length, q.z / length, q.w / length);
}

// Any code other than the 1- and 2-byte ones, unknown codes included, is sized as 4 bytes.
uint32_t component_size(uint32_t component_type) {
    if (component_type == 5120 || component_type == 5121) return 1;
    if (component_type == 5122 || component_type == 5123) return 2;
    return 4;
}

// How many leading elements of the accessor lie wholly inside the data.
uint64_t decodable_count(const GltfAccessor& accessor, const std::vector<GltfBufferView>& views, size_t size) {
    if (accessor.buffer_view < 0 || size_t(accessor.buffer_view) >= views.size()) return 0;
    const GltfBufferView& view = views[size_t(accessor.buffer_view)];
    const uint64_t element = uint64_t(gltf_type_components(accessor.type)) * component_size(accessor.component_type);
    const uint64_t step = view.byte_stride != 0 ? view.byte_stride : element;
    const uint64_t base = view.byte_offset + accessor.byte_offset;
    // The first element must fit whole; each further element then needs one more step of room.
    if (base > size || size - base < element) return 0;
    // Example: size 100, base 10, element 12, step 16 gives (100 - 10 - 12) / 16 + 1 = 5 elements,
    // at 10, 26, 42, 58 and 74; the next, at 90, would end at 102. The accessor's own count caps
    // the result.
    return std::min<uint64_t>(accessor.count, (size - base - element) / step + 1);
}

}  // namespace

// ---- 1. Accessors --------------------------------------------------------------------

uint32_t gltf_type_components(const std::string& type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4") return 4;
    if (type == "MAT4") return 16;
    // Unknown type names are read as one component, like SCALAR.
    return 1;
}

// Returns the start of element i, or null when the view index is invalid or the element would run
// past size.
const uint8_t* gltf_accessor_element(const GltfAccessor& accessor, const std::vector<GltfBufferView>& views,
                                     const uint8_t* data, size_t size, uint64_t i) {
    if (accessor.buffer_view < 0 || size_t(accessor.buffer_view) >= views.size()) return nullptr;
    const GltfBufferView& view = views[size_t(accessor.buffer_view)];
    const uint64_t element = uint64_t(gltf_type_components(accessor.type)) * component_size(accessor.component_type);
    const uint64_t step = view.byte_stride != 0 ? view.byte_stride : element;
    // Offsets and strides come from 32-bit JSON numbers; i is checked before it can
    // make the product wrap.
    if (i > (uint64_t(1) << 32)) return nullptr;
    // The accessor's offset is added to the view's. Elements advance by the view's stride, or by
    // the element size when the view is tightly packed.
    const uint64_t at = view.byte_offset + i * step + accessor.byte_offset;
    if (at > size || size - at < element) return nullptr;
    return data + at;
}

std::vector<float> gltf_read_floats(int32_t index, const std::vector<GltfAccessor>& accessors,
                                    const std::vector<GltfBufferView>& views, const uint8_t* data, size_t size) {
    if (index < 0 || size_t(index) >= accessors.size()) return {};
    const GltfAccessor& accessor = accessors[size_t(index)];
    const uint32_t components = gltf_type_components(accessor.type);
    const uint64_t count = decodable_count(accessor, views, size);
    // The list is sized to the elements that fit, so a short buffer yields fewer values instead of
    // failing. Element i's components start at i * components.
    std::vector<float> values(count * components, 0.0f);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* element = gltf_accessor_element(accessor, views, data, size, i);
        if (!element) break;
        for (uint32_t j = 0; j < components; ++j) {
            float value = 0.0f;
            switch (accessor.component_type) {
                case 5126: {
                    std::memcpy(&value, element + 4 * j, 4);
                    // Non-finite floats become 0, so no NaN or infinity reaches sampled keys or
                    // matrices.
                    if (!std::isfinite(value)) value = 0.0f;
                    break;
                }
                // Unsigned normalised: 255 maps to 1.0, as 65535 does below for 16 bits.
                case 5121: value = float(element[j]) / 255.0f; break;
                case 5123: {
                    uint16_t v;
                    std::memcpy(&v, element + 2 * j, 2);
                    value = float(v) / 65535.0f;
                    break;
                }
                // Signed normalised forms, which glTF allows for rotation keys.
                case 5120: value = std::max(float(int8_t(element[j])) / 127.0f, -1.0f); break;
                case 5122: {
                    int16_t v;
                    std::memcpy(&v, element + 2 * j, 2);
                    // The max keeps -32768 at -1.0 instead of just below it; the 8-bit case does
                    // the same for -128.
                    value = std::max(float(v) / 32767.0f, -1.0f);
                    break;
                }
                // An unknown component type leaves 0 for every component.
                default: break;
            }
            values[i * components + j] = value;
        }
    }
    return values;
}

std::vector<uint32_t> gltf_read_uints(int32_t index, const std::vector<GltfAccessor>& accessors,
                                      const std::vector<GltfBufferView>& views, const uint8_t* data, size_t size) {
    if (index < 0 || size_t(index) >= accessors.size()) return {};
    const GltfAccessor& accessor = accessors[size_t(index)];
    const uint32_t components = gltf_type_components(accessor.type);
    const uint64_t count = decodable_count(accessor, views, size);
    std::vector<uint32_t> values(count * components, 0u);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* element = gltf_accessor_element(accessor, views, data, size, i);
        if (!element) break;
        for (uint32_t j = 0; j < components; ++j) {
            uint32_t value = 0;
            // Each component is read within its own width, so 1- and 2-byte types never
            // read past their element.
            switch (accessor.component_type) {
                case 5121: value = element[j]; break;
                // Signed values are sign-extended before being reinterpreted, so -1 becomes
                // 4294967295. As a joint index it then fails the range check in the bake and is
                // ignored.
                case 5120: value = uint32_t(int32_t(int8_t(element[j]))); break;
                case 5123: {
                    uint16_t v;
                    std::memcpy(&v, element + 2 * j, 2);
                    value = v;
                    break;
                }
                case 5122: {
                    int16_t v;
                    std::memcpy(&v, element + 2 * j, 2);
                    value = uint32_t(int32_t(v));
                    break;
                }
                // Both 32-bit types, float included, are copied as raw words without conversion.
                default: std::memcpy(&value, element + 4 * j, 4); break;
            }
            values[i * components + j] = value;
        }
    }
    return values;
}

// ---- 2. Channel sampling and node matrices ------------------------------------------

namespace {

// The key pair around t for 0 < t < the last time: i is the first key from 1 on whose
// time is not below t (or the last key), u the blend factor between keys i-1 and i.
void find_keys(const std::vector<float>& times, float t, size_t& i, float& u) {
    // The callers have already handled t at or beyond the first and last key, so the pair found
    // always has t inside it.
    const size_t k = times.size();
    i = 1;
    while (i + 1 < k && t > times[i]) ++i;
    const float a = times[i - 1];
    const float b = times[i];
    u = 0.0f;
    // Keys less than 1e-7 apart give u = 0, holding key i - 1 instead of dividing by a near-zero
    // gap; in the example a = 1, b = 2, so u = 0.5.
    if (b > a + 1e-7f) u = std::clamp((t - a) / (b - a), 0.0f, 1.0f);
}

// Key values past the end of a short output list repeat the last complete value.
glm::vec3 vec3_value(const std::vector<float>& values, size_t k) {
    // The callers guarantee at least one full vec3, so size / 3 - 1 cannot wrap, and any key past
    // the end reuses the last complete value.
    k = std::min(k, values.size() / 3 - 1);
    return glm::vec3(values[3 * k], values[3 * k + 1], values[3 * k + 2]);
}

glm::quat quat_value(const std::vector<float>& values, size_t k) {
    k = std::min(k, values.size() / 4 - 1);
    return quat_xyzw(values[4 * k], values[4 * k + 1], values[4 * k + 2], values[4 * k + 3]);
}

}  // namespace

glm::vec3 gltf_sample_vec3(const GltfChannel& channel, float t) {
    const size_t k = channel.times.size();
    if (k == 0 || channel.values.size() < 3) return glm::vec3(0.0f);
    // Before the first key, or with a single key, the first value is held; after the last key, the
    // last value is held. An empty channel gives zero.
    if (t <= channel.times[0] || k == 1) return vec3_value(channel.values, 0);
    if (t >= channel.times[k - 1]) return vec3_value(channel.values, k - 1);
    size_t i;
    float u;
    find_keys(channel.times, t, i, u);
    // A step channel holds key i - 1 up to and including the time of key i.
    if (channel.step) return vec3_value(channel.values, i - 1);
    // Linear blend of the two neighbouring keys by u.
    return (1.0f - u) * vec3_value(channel.values, i - 1) + u * vec3_value(channel.values, i);
}

glm::quat gltf_sample_rotation(const GltfChannel& channel, float t) {
    const size_t k = channel.times.size();
    // An empty channel, or one with less than one quaternion of values, gives the identity.
    if (k == 0 || channel.values.size() < 4) return identity_quat();
    if (t <= channel.times[0] || k == 1) return normalise(quat_value(channel.values, 0));
    if (t >= channel.times[k - 1]) return normalise(quat_value(channel.values, k - 1));
    size_t i;
    float u;
    find_keys(channel.times, t, i, u);
    if (channel.step) return normalise(quat_value(channel.values, i - 1));
    const glm::quat q0 = normalise(quat_value(channel.values, i - 1));
    glm::quat q1 = normalise(quat_value(channel.values, i));
    float c = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
    if (c < 0.0f) {
        // q and -q are one rotation; take the short way round.
        q1 = quat_xyzw(-q1.x, -q1.y, -q1.z, -q1.w);
        c = -c;
    }
    glm::quat q;
    // When the keys are nearly equal, sin(theta) is tiny, so a plain linear blend is used and the
    // final normalise restores unit length.
    if (c > 1.0f - std::numeric_limits<float>::epsilon()) {
        q = quat_xyzw((1.0f - u) * q0.x + u * q1.x, (1.0f - u) * q0.y + u * q1.y, (1.0f - u) * q0.z + u * q1.z,
                      (1.0f - u) * q0.w + u * q1.w);
    } else {
        // Spherical blend. Example: c = 0 gives theta = pi / 2 and, at u = 0.5, w0 = w1 = sin(pi /
        // 4) / 1, about 0.707.
        const float theta = std::acos(c);
        const float s = std::sin(theta);
        const float w0 = std::sin((1.0f - u) * theta) / s;
        const float w1 = std::sin(u * theta) / s;
        q = quat_xyzw(w0 * q0.x + w1 * q1.x, w0 * q0.y + w1 * q1.y, w0 * q0.z + w1 * q1.z, w0 * q0.w + w1 * q1.w);
    }
    return normalise(q);
}

glm::mat4 gltf_node_local_matrix(const GltfNode& node, const glm::vec3& translation, const glm::quat& rotation,
                                 const glm::vec3& scale, bool animated) {
    // A stored matrix is used only for nodes that no channel targets. An animated node is always
    // composed from translation, rotation and scale, so its matrix is then ignored.
    if (node.has_matrix && !animated) return node.matrix;
    const float x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
    glm::mat4 r(1.0f);  // r[column][row]
    // Entries of the rotation matrix of a unit quaternion, filled in column by column.
    r[0][0] = 1.0f - 2.0f * (y * y + z * z);
    r[1][0] = 2.0f * (x * y - w * z);
    r[2][0] = 2.0f * (x * z + w * y);
    r[0][1] = 2.0f * (x * y + w * z);
    r[1][1] = 1.0f - 2.0f * (x * x + z * z);
    r[2][1] = 2.0f * (y * z - w * x);
    r[0][2] = 2.0f * (x * z - w * y);
    r[1][2] = 2.0f * (y * z + w * x);
    r[2][2] = 1.0f - 2.0f * (x * x + y * y);
    // T * R * S, so a point is scaled first, then rotated, then translated.
    return glm::translate(glm::mat4(1.0f), translation) * r * glm::scale(glm::mat4(1.0f), scale);
}

// ---- 3. Reading the document ---------------------------------------------------------

namespace {

// Members absent from the object keep GltfNode's defaults, and arrays of the wrong length are
// ignored.
GltfNode read_node(const std::string& object) {
    GltfNode node;
    gltf_json_int(object, "mesh", node.mesh);
    gltf_json_int(object, "skin", node.skin);
    node.children = gltf_json_int_array(object, "children");
    const std::vector<float> matrix = gltf_json_float_array(object, "matrix");
    if (matrix.size() == 16) {
        node.has_matrix = true;
        // glTF stores matrices column-major, which is also how glm::make_mat4 reads the 16 floats.
        node.matrix = glm::make_mat4(matrix.data());
    }
    const std::vector<float> translation = gltf_json_float_array(object, "translation");
    if (translation.size() == 3) node.translation = glm::vec3(translation[0], translation[1], translation[2]);
    const std::vector<float> rotation = gltf_json_float_array(object, "rotation");
    // Stored normalised, so a static rotation is unit length before it reaches
    // gltf_node_local_matrix.
    if (rotation.size() == 4) node.rotation = normalise(quat_xyzw(rotation[0], rotation[1], rotation[2], rotation[3]));
    const std::vector<float> scale = gltf_json_float_array(object, "scale");
    if (scale.size() == 3) node.scale = glm::vec3(scale[0], scale[1], scale[2]);
    return node;
}

// True when following parent links from some node comes back to it. Each node is
// walked once (three-state marking), so a long chain costs linear time.
bool has_parent_cycle(const std::vector<GltfNode>& nodes) {
    enum : uint8_t { kUnvisited, kOnPath, kDone };
    std::vector<uint8_t> state(nodes.size(), kUnvisited);
    std::vector<size_t> path;
    for (size_t start = 0; start < nodes.size(); ++start) {
        path.clear();
        size_t k = start;
        while (true) {
            if (state[k] == kDone) break;
            // Reaching a node that is still on the current path means the parent links have looped
            // back.
            if (state[k] == kOnPath) return true;
            state[k] = kOnPath;
            path.push_back(k);
            const int32_t parent = nodes[k].parent;
            if (parent < 0 || size_t(parent) >= nodes.size()) break;
            k = size_t(parent);
        }
        // Every node of the finished path is marked done, so later starts stop as soon as they
        // join it.
        for (size_t visited : path) state[visited] = kDone;
    }
    return false;
}

// A buffer uri may only name a file inside the glTF file's own folder.
bool uri_stays_in_folder(const std::string& uri) {
    if (uri.empty() || uri[0] == '/' || uri[0] == '\\') return false;
    if (uri.size() >= 2 && uri[1] == ':') return false;  // a drive letter
    if (std::filesystem::path(uri).is_absolute()) return false;
    size_t start = 0;
    // Splits on both separator kinds and rejects any segment that is exactly "..": "a/../b" fails
    // while "a..b/c" passes.
    while (start <= uri.size()) {
        const size_t end = uri.find_first_of("/\\", start);
        const size_t stop = end == std::string::npos ? uri.size() : end;
        if (uri.compare(start, stop - start, "..") == 0 && stop - start == 2) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// The JSON text and the bytes that every buffer view refers to: the BIN chunk of a
// .glb, or the external buffer file of a .gltf.
struct GltfSource {
    std::string json;
    std::vector<uint8_t> bytes;
    const uint8_t* data = nullptr;
    size_t data_size = 0;
};

bool load_gltf_source(const std::filesystem::path& path, GltfSource& source, std::string* error) {
    const std::string name = path.string();
    uint64_t length = 0;
    if (!regular_file_size(path, length)) return fail(error, "Unable to open glTF/GLB file: " + name);
    // Twenty bytes cover the 12-byte GLB header and one 8-byte chunk header; the same minimum
    // applies to .gltf text.
    if (length < 20) return fail(error, "glTF/GLB file too short: " + name);
    std::vector<uint8_t> file_bytes;
    bool opened = false;
    // The size actually read is checked again, independently of the earlier size query.
    if (!read_whole_file(path, file_bytes, opened) || file_bytes.size() < 20) {
        return fail(error, "Failed reading glTF/GLB bytes: " + name);
    }

    // Any path not ending in .gltf is treated as GLB and must start with the magic and version 2.
    if (lowercase_extension(path) != ".gltf") {
        if (read_u32_le(&file_bytes[0]) != kGlbMagic || read_u32_le(&file_bytes[4]) != 2) {
            return fail(error, "Invalid GLB magic or version (expected glTF v2): " + name);
        }
        GlbChunks chunks = find_glb_chunks(file_bytes);
        if (chunks.json.empty() || !chunks.has_bin) return fail(error, "GLB missing JSON or BIN chunk: " + name);
        source.json = std::move(chunks.json);
        source.bytes = std::move(file_bytes);
        // data points into bytes, so a copy of a GltfSource would still point into the original's
        // bytes; moving the vector keeps the pointer valid.
        source.data = source.bytes.data() + chunks.bin_offset;
        source.data_size = chunks.bin_size;
        return true;
    }

    source.json.assign(file_bytes.begin(), file_bytes.end());
    // The text is now in json, so the file's bytes are released before the buffer file is read.
    file_bytes = {};
    const std::vector<std::string> buffers = gltf_json_root_object_array(source.json, "buffers");
    std::string uri;
    // Only the first buffer is loaded, and every buffer view is read against it.
    if (buffers.empty() || !gltf_json_string(buffers[0], "uri", uri) || uri.empty()) {
        return fail(error, "glTF missing external .bin buffer URI: " + name);
    }
    if (!uri_stays_in_folder(uri)) {
        return fail(error, "glTF buffer URI must be a relative path inside the file's folder: " + name);
    }
    // The buffer file is resolved beside the .gltf file, which uri_stays_in_folder has just
    // confined it to.
    const std::filesystem::path buffer_path = path.parent_path() / uri;
    const std::string buffer_name = buffer_path.string();
    std::error_code status;
    if (!std::filesystem::is_regular_file(buffer_path, status)) {
        return fail(error, "Unable to open glTF binary buffer: " + buffer_name);
    }
    if (!read_whole_file(buffer_path, source.bytes, opened)) {
        return fail(error, (opened ? "Failed reading glTF binary buffer: " : "Unable to open glTF binary buffer: ") + buffer_name);
    }
    // An empty buffer would leave data null, so it is refused here.
    if (source.bytes.empty()) return fail(error, "Empty glTF binary buffer: " + buffer_name);
    source.data = source.bytes.data();
    source.data_size = source.bytes.size();
    return true;
}

// The translation, rotation and scale channels of the first animation that have key
// times and values, and the range of their key times (first starts at the largest
// float, last at 0). Fails only when the decoded keys outgrow the memory budget.
bool read_first_animation(const std::string& json, const std::vector<GltfAccessor>& accessors,
                          const std::vector<GltfBufferView>& views, const GltfSource& source,
                          std::vector<GltfChannel>& channels, float& first, float& last) {
    first = kLargestFloat;
    last = 0.0f;
    const std::vector<std::string> animations = gltf_json_root_object_array(json, "animations");
    if (animations.empty()) return true;
    const std::string& animation = animations[0];
    std::vector<GltfSampler> samplers;
    for (const std::string& object : gltf_json_object_array(animation, "samplers")) {
        GltfSampler sampler;
        gltf_json_int(object, "input", sampler.input);
        gltf_json_int(object, "output", sampler.output);
        std::string interpolation;
        // Any interpolation other than STEP, a missing one included, is sampled linearly.
        sampler.step = gltf_json_string(object, "interpolation", interpolation) && interpolation == "STEP";
        samplers.push_back(sampler);
    }
    const uint64_t source_bytes = source.json.size() + source.data_size;
    // The floor keeps small files from getting a tiny budget; larger files get eight bytes per
    // byte of JSON and binary data.
    const uint64_t budget = std::max(kChannelBytesFloor, kChannelBytesPerFileByte * source_bytes);
    uint64_t decoded_bytes = 0;
    for (const std::string& object : gltf_json_object_array(animation, "channels")) {
        int32_t sampler_index = -1;
        gltf_json_int(object, "sampler", sampler_index);
        const std::string target = gltf_json_value(object, "target");
        GltfChannel channel;
        gltf_json_int(target, "node", channel.target_node);
        gltf_json_string(target, "path", channel.target_path);
        // A bad sampler, a missing node, or a path such as weights only skips that channel; the
        // animation still loads.
        if (sampler_index < 0 || size_t(sampler_index) >= samplers.size() || channel.target_node < 0) continue;
        if (channel.target_path != "translation" && channel.target_path != "rotation" && channel.target_path != "scale") continue;
        const GltfSampler& sampler = samplers[size_t(sampler_index)];
        channel.step = sampler.step;
        channel.times = gltf_read_floats(sampler.input, accessors, views, source.data, source.data_size);
        channel.values = gltf_read_floats(sampler.output, accessors, views, source.data, source.data_size);
        if (channel.times.empty() || channel.values.empty()) continue;
        // Four bytes per decoded float. The total runs over all kept channels, so channels sharing
        // one large accessor each count their own copy.
        decoded_bytes += 4 * (channel.times.size() + channel.values.size());
        if (decoded_bytes > budget) return false;
        // The front and back keys are taken as the earliest and latest times of the channel.
        first = std::min(first, channel.times.front());
        last = std::max(last, channel.times.back());
        channels.push_back(std::move(channel));
    }
    return true;
}

// ---- 4. Baking the frames ------------------------------------------------------------

// What the bake reads: the hierarchy, the skin in use (null when skinning is off) with
// four influences per vertex, the channels and the rest positions.
struct BakeInput {
    // Every member is a reference or pointer, so a BakeInput must not outlive the vectors it
    // names.
    const std::vector<GltfNode>& nodes;
    int32_t mesh_node;
    const GltfSkin* skin;
    const std::vector<uint32_t>& joints;
    const std::vector<float>& weights;
    const std::vector<GltfChannel>& channels;
    const std::vector<glm::vec3>& rest_positions;
};

// Appends frame_count frames, spaced evenly over result.duration from time start, to
// result.frame_times and result.frames.
void bake_frames(const BakeInput& input, float start, size_t frame_count, AnimatedMesh& result) {
    const std::vector<GltfNode>& nodes = input.nodes;
    const GltfSkin* skin = input.skin;
    const size_t node_count = nodes.size();
    const size_t vertex_count = input.rest_positions.size();
    // Per-node working state, reset each frame: the sampled transform parts, whether a channel
    // touched the node, and whether world[n] is current.
    std::vector<glm::vec3> translation(node_count), scale(node_count);
    std::vector<glm::quat> rotation(node_count);
    std::vector<uint8_t> animated(node_count), computed(node_count);
    std::vector<glm::mat4> world(node_count);
    std::vector<glm::mat4> joint_matrices(skin ? skin->joints.size() : 0);
    std::vector<size_t> chain;

    // World matrix of node k, computing unfinished ancestors first. The hierarchy is
    // known to be free of cycles; the walk is a loop, so a deep chain cannot exhaust
    // the stack.
    auto world_matrix = [&](size_t k) -> const glm::mat4& {
        chain.clear();
        size_t node = k;
        // Climbs until it reaches a node already done this frame or a root. has_parent_cycle has
        // ruled out loops, so the climb ends.
        while (!computed[node]) {
            chain.push_back(node);
            const int32_t parent = nodes[node].parent;
            if (parent < 0 || size_t(parent) >= node_count) break;
            node = size_t(parent);
        }
        // Walks back down the chain, so each parent's world matrix is ready before its child's.
        for (size_t c = chain.size(); c-- > 0;) {
            const size_t n = chain[c];
            const glm::mat4 local = gltf_node_local_matrix(nodes[n], translation[n], rotation[n], scale[n], animated[n] != 0);
            const int32_t parent = nodes[n].parent;
            world[n] = parent >= 0 && size_t(parent) < node_count ? world[size_t(parent)] * local : local;
            computed[n] = 1;
        }
        return world[k];
    };

    result.frame_times.reserve(frame_count);
    result.frames.reserve(frame_count);
    for (size_t f = 0; f < frame_count; ++f) {
        // frame_count is at least 2, so the divisor is never 0 and the last frame lands on
        // duration. Example: 3 frames over 2 s give 0, 1 and 2.
        const float rel = float(f) / float(frame_count - 1) * result.duration;
        result.frame_times.push_back(rel);
        // Stored times are relative to start, while channels are sampled at absolute key time.
        const float t = start + rel;

        for (size_t n = 0; n < node_count; ++n) {
            translation[n] = nodes[n].translation;
            rotation[n] = nodes[n].rotation;
            scale[n] = nodes[n].scale;
            animated[n] = 0;
            computed[n] = 0;
        }
        for (const GltfChannel& channel : input.channels) {
            // Negative target nodes were dropped when the channels were read, and indices past the
            // nodes are skipped here.
            if (size_t(channel.target_node) >= node_count) continue;
            const size_t n = size_t(channel.target_node);
            // Marking the node makes gltf_node_local_matrix build it from the sampled parts
            // instead of any stored matrix.
            animated[n] = 1;
            if (channel.target_path == "translation") {
                translation[n] = gltf_sample_vec3(channel, t);
            } else if (channel.target_path == "rotation") {
                rotation[n] = gltf_sample_rotation(channel, t);
            } else {
                scale[n] = gltf_sample_vec3(channel, t);
            }
        }
        // Every node is computed, not just the mesh node, because the skin's joints may be any
        // nodes.
        for (size_t n = 0; n < node_count; ++n) world_matrix(n);

        // With no node using mesh 0, the mesh is taken at the origin, untransformed.
        const glm::mat4 mesh_world = input.mesh_node >= 0 ? world[size_t(input.mesh_node)] : glm::mat4(1.0f);
        std::vector<glm::vec3>& frame = result.frames.emplace_back(vertex_count);
        if (!skin) {
            for (size_t v = 0; v < vertex_count; ++v) {
                frame[v] = gltf_to_z_up(glm::vec3(mesh_world * glm::vec4(input.rest_positions[v], 1.0f)));
            }
            continue;
        }
        // Joint matrices are made relative to the mesh node; multiplying by mesh_world below
        // returns the skinned point to world space.
        const glm::mat4 inverse_mesh_world = glm::inverse(mesh_world);
        for (size_t k = 0; k < skin->joints.size(); ++k) {
            const int32_t joint = skin->joints[k];
            // A joint index outside the nodes, or one without an inverse bind matrix, falls back
            // to the identity.
            const glm::mat4 joint_world = joint >= 0 && size_t(joint) < node_count ? world[size_t(joint)] : glm::mat4(1.0f);
            const glm::mat4 inverse_bind =
                k < skin->inverse_bind_matrices.size() ? skin->inverse_bind_matrices[k] : glm::mat4(1.0f);
            joint_matrices[k] = inverse_mesh_world * joint_world * inverse_bind;
        }
        for (size_t v = 0; v < vertex_count; ++v) {
            glm::mat4 blend(0.0f);
            float total = 0.0f;
            for (size_t i = 0; i < 4; ++i) {
                const uint32_t joint = input.joints[4 * v + i];
                const float weight = input.weights[4 * v + i];
                // Zero or negative weights, and joint indices past the skin's joint list,
                // contribute nothing.
                if (weight > 0.0f && joint < joint_matrices.size()) {
                    blend += weight * joint_matrices[joint];
                    total += weight;
                }
            }
            // A vertex with no usable weight keeps its rest position, moved only by the mesh
            // node's world matrix.
            if (total <= 1e-5f) blend = glm::mat4(1.0f);
            // Weights are used as stored (not renormalised), and w is not divided out.
            const glm::vec4 p = mesh_world * (blend * glm::vec4(input.rest_positions[v], 1.0f));
            frame[v] = gltf_to_z_up(glm::vec3(p));
        }
    }
}

}  // namespace

// ---- 5. The reader -------------------------------------------------------------------

bool read_gltf_animated_mesh(const std::filesystem::path& path, AnimatedMesh& out, float fps, std::string* error) {
    const std::string name = path.string();
    GltfSource source;
    if (!load_gltf_source(path, source, error)) return false;
    const std::string& json = source.json;
    const uint8_t* data = source.data;
    const size_t data_size = source.data_size;

    // Mesh.
    std::vector<GltfAccessor> accessors;
    for (const std::string& object : gltf_json_root_object_array(json, "accessors")) {
        // Component type defaults to 5126, float.
        accessors.push_back(read_gltf_accessor(object, gltf_json_int, gltf_json_string, 5126));
    }
    std::vector<GltfBufferView> views;
    for (const std::string& object : gltf_json_root_object_array(json, "bufferViews")) {
        views.push_back(read_gltf_buffer_view(object, gltf_json_int));
    }

    // glTF forbids a stride below the element size: overlapping elements would let a
    // small file stand for far more data than it holds (and bake it into many frames).
    for (size_t a = 0; a < accessors.size(); ++a) {
        const GltfAccessor& accessor = accessors[a];
        if (accessor.buffer_view < 0 || size_t(accessor.buffer_view) >= views.size()) continue;
        const uint64_t stride = views[size_t(accessor.buffer_view)].byte_stride;
        const uint64_t element = uint64_t(gltf_type_components(accessor.type)) * component_size(accessor.component_type);
        // An element of a VEC3 float accessor is 12 bytes, so a view stride of 8 for it is
        // refused, while 0 (packed) and 12 or more pass.
        if (stride != 0 && stride < element) {
            return fail(error, "glTF accessor " + std::to_string(a) + " has a bufferView byteStride of " +
                                   std::to_string(stride) + ", below its element size " + std::to_string(element) +
                                   ": " + name);
        }
    }

    int32_t position_index = -1, joints_index = -1, weights_index = -1, indices_index = -1;
    auto read_attributes = [&](const std::string& text) {
        gltf_json_int(text, "POSITION", position_index);
        gltf_json_int(text, "JOINTS_0", joints_index);
        gltf_json_int(text, "WEIGHTS_0", weights_index);
        gltf_json_int(text, "indices", indices_index);
    };
    const std::vector<std::string> meshes = gltf_json_root_object_array(json, "meshes");
    if (!meshes.empty()) read_attributes(meshes[0]);
    // If the first mesh yields no POSITION, the lookups run over the whole document text instead.
    if (meshes.empty() || position_index < 0) read_attributes(json);

    if (position_index < 0 || size_t(position_index) >= accessors.size()) {
        return fail(error, "GLB missing POSITION accessor: " + name);
    }
    const std::vector<float> position_floats = gltf_read_floats(position_index, accessors, views, data, data_size);
    // Floats that do not fill a whole vec3 are dropped.
    const size_t vertex_count = position_floats.size() / 3;
    if (vertex_count == 0) return fail(error, "GLB mesh contains 0 vertices: " + name);

    TriangleMesh base;
    base.positions.resize(vertex_count);
    for (size_t v = 0; v < vertex_count; ++v) {
        base.positions[v] = glm::vec3(position_floats[3 * v], position_floats[3 * v + 1], position_floats[3 * v + 2]);
    }
    // Without indices, the vertices in order form the triangle list, three per triangle.
    if (indices_index < 0) {
        base.indices.resize(vertex_count);
        for (size_t v = 0; v < vertex_count; ++v) base.indices[v] = uint32_t(v);
    } else {
        base.indices = gltf_read_uints(indices_index, accessors, views, data, data_size);
    }
    if (base.indices.size() < 3) return fail(error, "GLB contains no valid triangles: " + name);
    base.recompute_normals(true);

    std::vector<uint32_t> joints;
    std::vector<float> weights;
    // Skinning attributes are decoded only when both are named.
    if (joints_index >= 0 && weights_index >= 0) {
        joints = gltf_read_uints(joints_index, accessors, views, data, data_size);
        weights = gltf_read_floats(weights_index, accessors, views, data, data_size);
    }

    // Hierarchy.
    std::vector<GltfNode> nodes;
    for (const std::string& object : gltf_json_root_object_array(json, "nodes")) nodes.push_back(read_node(object));
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (int32_t child : nodes[i].children) {
            // A node listed as a child by several parents keeps the last one seen.
            if (child >= 0 && size_t(child) < nodes.size()) nodes[size_t(child)].parent = int32_t(i);
        }
    }
    // A cycle would make the parent climb in bake_frames run forever, so it is refused here.
    if (has_parent_cycle(nodes)) return fail(error, "glTF node hierarchy contains a cycle: " + name);
    int32_t mesh_node = -1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The first node naming mesh 0 places the mesh and selects its skin.
        if (nodes[i].mesh == 0) {
            mesh_node = int32_t(i);
            break;
        }
    }

    // Skins: joints for all; inverse bind matrices are decoded for the one skin in use,
    // so many skins naming one large accessor cannot multiply its size.
    const std::vector<std::string> skin_objects = gltf_json_root_object_array(json, "skins");
    std::vector<GltfSkin> skins(skin_objects.size());
    for (size_t s = 0; s < skin_objects.size(); ++s) skins[s].joints = gltf_json_int_array(skin_objects[s], "joints");
    const int32_t used_skin = mesh_node >= 0 ? nodes[size_t(mesh_node)].skin : -1;
    if (used_skin >= 0 && size_t(used_skin) < skins.size()) {
        int32_t ibm_index = -1;
        gltf_json_int(skin_objects[size_t(used_skin)], "inverseBindMatrices", ibm_index);
        if (ibm_index >= 0) {
            const std::vector<float> floats = gltf_read_floats(ibm_index, accessors, views, data, data_size);
            std::vector<glm::mat4>& matrices = skins[size_t(used_skin)].inverse_bind_matrices;
            // Each 16 floats form one matrix, and a trailing partial group is dropped.
            for (size_t m = 0; m + 16 <= floats.size(); m += 16) matrices.push_back(glm::make_mat4(floats.data() + m));
        }
    }

    std::vector<GltfChannel> channels;
    float first = 0.0f;
    float last = 0.0f;
    if (!read_first_animation(json, accessors, views, source, channels, first, last)) {
        return fail(error, "glTF animation data exceeds the memory limit: " + name);
    }

    // Output.
    AnimatedMesh result;
    // The frame rate is held to the range 1 to 120.
    result.fps = fps >= 1.0f ? std::min(fps, 120.0f) : 1.0f;  // NaN counts as 1 as well

    // With no channels, no nodes or a key span of 1e-5 or less, the result is one frame of the
    // rest positions in Z-up, with no node transform applied.
    if (channels.empty() || nodes.empty() || last <= first + 1e-5f) {
        for (glm::vec3& p : base.positions) p = gltf_to_z_up(p);
        base.recompute_normals(true);
        result.mesh = std::move(base);
        result.duration = 0.0f;
        result.frame_times = {0.0f};
        result.frames = {result.mesh.positions};
        out = std::move(result);
        return true;
    }

    // When all keys start after 0, the bake still begins at time 0, where each channel holds its
    // first value.
    const float start = std::min(first, 0.0f);
    float span = last - start;
    if (!std::isfinite(span)) span = kLargestFloat;  // key times near both float limits
    // The duration floor keeps frame times distinct even for a tiny span.
    result.duration = std::max(1e-4f, span);
    // Clamped while still a float, so a huge duration never becomes an undefined
    // integer conversion.
    const float wanted = std::ceil(result.fps * result.duration) + 1.0f;
    // Example: fps 30 and a 2 s duration give ceil(60) + 1 = 61 frames; anything reaching 240 is
    // capped at 240, and at least 2 are always baked.
    const size_t frame_count = wanted >= 240.0f ? 240 : std::max<size_t>(2, size_t(wanted));
    // At 240 frames of 12-byte positions, the 2 GiB cap allows about 745,654 vertices.
    if (uint64_t(frame_count) * vertex_count * sizeof(glm::vec3) > kMaxBakeBytes) {
        return fail(error, "glTF animation bake exceeds the 2 GiB memory limit: " + name);
    }

    // Skinning needs a valid skin on the mesh node and four joints and four weights per vertex.
    // Otherwise frames use only the mesh node's world matrix.
    const bool skinning = used_skin >= 0 && size_t(used_skin) < skins.size() && joints.size() >= 4 * vertex_count &&
                          weights.size() >= 4 * vertex_count;
    const BakeInput input{nodes, mesh_node, skinning ? &skins[size_t(used_skin)] : nullptr, joints, weights, channels,
                          base.positions};
    bake_frames(input, start, frame_count, result);

    result.mesh = std::move(base);
    // The returned mesh takes the first baked frame's positions, so the mesh and frames[0] agree,
    // and its normals are rebuilt from them.
    result.mesh.positions = result.frames[0];
    result.mesh.recompute_normals(true);
    out = std::move(result);
    return true;
}

}  // namespace qh::io
