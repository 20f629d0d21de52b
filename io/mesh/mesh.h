#pragma once
// The two mesh records shared by every mesh reader, writer, generator and consumer.
//
// TriangleMesh is an indexed triangle list with per-vertex normals and a bounding box;
// AnimatedMesh is one fixed topology with a list of timed position frames.

#include <glm/vec3.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qh::io {

struct TriangleMesh {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;  // one unit normal per vertex after recompute_normals; may be empty
    std::vector<uint32_t> indices;   // entries 3k, 3k+1, 3k+2 form triangle k; a trailing 1 or 2 are ignored
    glm::vec3 bounds_min{0.0f};
    glm::vec3 bounds_max{0.0f};

    // Refreshes the bounds always, and the area-weighted vertex normals unless force is
    // false and there is already one normal per vertex. Triangles that name a vertex past
    // the end are skipped; a vertex no usable triangle touches gets (0, 0, 1).
    void recompute_normals(bool force);

    // Whole triangles: the index count divided by 3.
    size_t triangle_count() const { return indices.size() / 3; }
};

struct AnimatedMesh {
    TriangleMesh mesh;                            // topology and rest positions
    float fps = 24.0f;
    float duration = 0.0f;                        // time of the last frame; playback loops over [0, duration)
    std::vector<float> frame_times;               // ascending, one per frame when there are two or more
    std::vector<std::vector<glm::vec3>> frames;   // per-frame positions

    // Writes the mesh at time t (wrapped into [0, duration)) into out, blending the two
    // neighbouring frames, then recomputes its normals. Never fails: frames whose length
    // does not match the topology are never blended, out then keeps the rest positions.
    void sample(float t, TriangleMesh& out) const;
};

// The file name's last '.' and what follows, lower-cased byte by byte (ASCII only).
// Empty for ".", "..", names without a dot and names whose only dot leads (".obj").
std::string lowercase_extension(const std::filesystem::path& path);

}  // namespace qh::io
