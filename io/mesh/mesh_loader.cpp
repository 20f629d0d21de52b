/*
 * Picks a mesh reader from the lower-cased extension and, for animations, turns that reader's
 * output into an AnimatedMesh whose frame_times and duration agree with its frames.
 * load_animated_mesh falls back to load_triangle_mesh for any extension it does not claim,
 * wrapping the static mesh as a single frame at time 0.
 */
#include "io/mesh/mesh_loader.h"

#include "io/mesh/alembic_ogawa.h"
#include "io/mesh/glb_reader.h"
#include "io/mesh/gltf_animated.h"
#include "io/mesh/obj.h"

namespace qh::io {

bool load_triangle_mesh(const std::filesystem::path& path, TriangleMesh& out, std::string* error) {
    const std::string extension = lowercase_extension(path);
    if (extension == ".obj") return read_obj(path, out, error);
    if (extension == ".glb") return read_glb_mesh(path, out, error);
    if (error) *error = "Unsupported mesh extension (expected .obj or .glb): " + extension;
    return false;
}

bool load_animated_mesh(const std::filesystem::path& path, AnimatedMesh& out, float fps, std::string* error) {
    const std::string extension = lowercase_extension(path);
    if (extension == ".abc") {
        TriangleMesh mesh;
        std::vector<std::vector<glm::vec3>> frames;
        float file_fps = 24.0f;
        // file_fps keeps 24 unless the reader stores a rate; a rate of zero or below falls back to
        // the caller's fps further down.
        if (!read_alembic_ogawa(path, mesh, frames, &file_fps, error)) return false;
        // out is reset only after a successful read, so a failed read leaves it as it was.
        out = AnimatedMesh{};
        out.mesh = std::move(mesh);
        out.frames = std::move(frames);
        out.fps = file_fps > 0.0f ? file_fps : fps;
        out.frame_times.resize(out.frames.size());
        // Frame i sits at i / fps. For example, 48 frames at 24 fps put the last frame at 47/24,
        // about 1.958 s.
        for (size_t i = 0; i < out.frames.size(); ++i) out.frame_times[i] = float(i) / out.fps;
        // A single frame gives duration 0, which is a still mesh.
        out.duration = out.frames.size() >= 2 ? out.frame_times.back() : 0.0f;
        return true;
    }
    if (extension == ".glb" || extension == ".gltf") return read_gltf_animated_mesh(path, out, fps, error);

    TriangleMesh mesh;
    if (!load_triangle_mesh(path, mesh, error)) return false;
    out = AnimatedMesh{};
    // The positions are copied before the next line moves the mesh; swapping the two lines would
    // leave the frame empty.
    out.frames = {mesh.positions};
    out.mesh = std::move(mesh);
    out.fps = fps;
    out.duration = 0.0f;
    out.frame_times = {0.0f};
    return true;
}

}  // namespace qh::io
