// Opening a file of any supported kind, picked by its extension: projects, VDB
// caches and scene presets go to their own actions; environment images and meshes
// are handled here.
//
// Contents
//   lowered_extension   the extension the dispatch reads
//   open_file           the dispatch (environment images: load_environment_file)
//   import_mesh         a mesh file added as a mesh collider
//   load_custom_mesh    the typed import path as the static shape mesh
//
// A path handed to open_file is one the user typed or chose and is opened as
// given. Files named inside a project are resolved against the project's folder by
// the project reader; every reader here applies its own size limits.

#include "app/open_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/app_shell.h"
#include "app/fixed_text.h"
#include "io/image/hdri_loader.h"
#include "io/mesh/mesh_loader.h"

namespace qh::ui {

namespace {

constexpr int32_t kImportedShape = 3;  // shapes.meshes[3], "Imported File"

}  // namespace

std::string lowered_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return extension;
}

// ---- open_file -------------------------------------------------------------------------

bool AppShell::open_file(const std::filesystem::path& path) {
    const std::string extension = lowered_extension(path);
    if (extension == ".ember") return load_ember_project(path);
    if (extension == ".vdb") return open_vdb_cache(path);
    if (extension == ".json") {
        if (!load_scene_preset(path)) return false;
        project_name = path.filename().string();
        return true;
    }
    if (extension == ".hdr" || extension == ".exr") return load_environment_file(path);
    if (extension == ".obj" || extension == ".glb" || extension == ".gltf" || extension == ".abc") {
        return import_mesh(path);
    }
    status_text = "Unsupported file extension: " + extension;
    return false;
}

// ---- Mesh import ------------------------------------------------------------------------

bool AppShell::import_mesh(const std::filesystem::path& path) {
    const std::string extension = lowered_extension(path);
    io::AnimatedMesh animated;
    io::TriangleMesh mesh;
    bool is_animated = false;
    bool have_mesh = false;
    if (extension == ".abc" || extension == ".glb" || extension == ".gltf") {
        std::string error;
        if (io::load_animated_mesh(path, animated, shapes.fps, &error) && !animated.frames.empty()) {
            animated.sample(0.0f, mesh);
            is_animated = animated.frames.size() > 1;
            have_mesh = true;
        } else if (extension != ".glb") {
            // Only the animated readers take these kinds: their reason is the answer.
            status_text = "Mesh load failed: " + (error.empty() ? "no frames in " + path.filename().string() : error);
            return false;
        }
    }
    if (!have_mesh) {
        std::string error;
        if (!io::load_triangle_mesh(path, mesh, &error)) {
            status_text = "Mesh load failed: " + error;
            return false;
        }
        // A static import must not keep playing the frames of an earlier animated one.
        animated = io::AnimatedMesh{};
    }

    const size_t triangles = mesh.triangle_count();
    const size_t frames = animated.frames.size();
    shapes.animated = std::move(animated);
    shapes.meshes[kImportedShape] = std::move(mesh);
    shapes.path = path.string();
    copy_text(import_path, shapes.path);

    // The collider joins the scene and the graph as an added object does; the graph
    // keeps its keys.
    const std::vector<int32_t> mirrored = mirrored_sim_nodes();
    scene.add_object(SceneObjectKind::MeshCollider);
    SceneObject& collider = scene.objects.back();
    collider.name = path.stem().string();
    collider.mesh_shape = kImportedShape;
    collider.mesh_path = shapes.path;
    collider.animate_mesh = is_animated ? 1 : 0;
    collider.mesh_fps = shapes.fps;

    mesh_sdf_uploaded = false;
    shapes.last_time = -1.0f;
    sync_sim_graph_structure(mirrored);

    status_text = std::string("Imported ") + (is_animated ? "animated " : "") + "mesh (" +
                  std::to_string(triangles) + " tris" +
                  (is_animated ? ", " + std::to_string(frames) + " frames" : std::string()) +
                  "): " + path.filename().string();
    return true;
}

// ---- load_custom_mesh ------------------------------------------------------------------

bool AppShell::load_custom_mesh() {
    const std::string path(import_path, strnlen(import_path, sizeof(import_path)));
    io::TriangleMesh mesh;
    std::string error;
    if (!io::load_triangle_mesh(path, mesh, &error)) {
        status_text = "Load failed: " + error;
        return false;
    }
    const size_t triangles = mesh.indices.size() / 3;
    shapes.meshes[3] = std::move(mesh);
    shapes.path = path;
    // The outline cache is keyed by the mesh's address, which has not changed.
    if (wire_cache.key == &shapes.meshes[3]) wire_cache.key = nullptr;
    status_text = "Loaded mesh: " + std::to_string(triangles) + " tris";
    return true;
}

}  // namespace qh::ui
