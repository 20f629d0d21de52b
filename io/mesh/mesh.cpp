#include "io/mesh/mesh.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace qh::io {

void TriangleMesh::recompute_normals(bool force) {
    if (positions.empty()) {
        bounds_min = glm::vec3(0.0f);
        bounds_max = glm::vec3(0.0f);
        normals.clear();
        return;
    }

    glm::vec3 lo(1e30f);
    glm::vec3 hi(-1e30f);
    for (const glm::vec3& p : positions) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    bounds_min = lo;
    bounds_max = hi;

    if (!force && normals.size() == positions.size()) return;

    normals.assign(positions.size(), glm::vec3(0.0f));
    const size_t vertex_count = positions.size();
    const size_t whole = indices.size() / 3 * 3;
    for (size_t k = 0; k < whole; k += 3) {
        const uint32_t i0 = indices[k], i1 = indices[k + 1], i2 = indices[k + 2];
        if (i0 >= vertex_count || i1 >= vertex_count || i2 >= vertex_count) continue;
        // Not normalised: the cross product's length is twice the area, so larger
        // triangles weigh more in the vertex normal.
        const glm::vec3 n = glm::cross(positions[i1] - positions[i0], positions[i2] - positions[i0]);
        normals[i0] += n;
        normals[i1] += n;
        normals[i2] += n;
    }
    for (glm::vec3& n : normals) {
        const float len2 = n.x * n.x + n.y * n.y + n.z * n.z;
        if (len2 > 1e-12f) {
            n /= std::sqrt(len2);
        } else {
            n = glm::vec3(0.0f, 0.0f, 1.0f);
        }
    }
}

void AnimatedMesh::sample(float t, TriangleMesh& out) const {
    if (&out != &mesh) out = mesh;
    if (mesh.positions.empty() || mesh.indices.size() < 3 || frames.empty()) return;

    const size_t vertex_count = out.positions.size();
    if (frames.size() < 2 || duration <= 1e-6f) {
        if (frames[0].size() == vertex_count) out.positions = frames[0];
        out.recompute_normals(true);
        return;
    }

    // A NaN or infinite time would poison every position; it samples time 0 instead.
    const float clamped = std::isfinite(t) && t > 0.0f ? t : 0.0f;
    const float tt = std::fmod(clamped, duration);

    // A caller-built record may hold fewer times than frames; only pairs that have both
    // a time and a frame list are ever blended.
    const size_t usable = std::min(frame_times.size(), frames.size());
    if (usable >= 2) {
        size_t i = 1;
        while (i + 1 < usable && tt > frame_times[i]) ++i;
        const float a = frame_times[i - 1];
        const float b = frame_times[i];
        float f = 0.0f;
        if (b > a + 1e-6f) f = std::clamp((tt - a) / (b - a), 0.0f, 1.0f);
        const std::vector<glm::vec3>& f0 = frames[i - 1];
        const std::vector<glm::vec3>& f1 = frames[i];
        if (vertex_count != 0 && f0.size() == vertex_count && f1.size() == vertex_count) {
            for (size_t j = 0; j < vertex_count; ++j) out.positions[j] = (1.0f - f) * f0[j] + f * f1[j];
        }
    }
    out.recompute_normals(true);
}

std::string lowercase_extension(const std::filesystem::path& path) {
    const std::string text = path.string();
    const size_t slash = text.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name == "." || name == "..") return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot);
    // ASCII letters only, whatever the process locale says.
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

}  // namespace qh::io
