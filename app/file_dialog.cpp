/*
 * Turns each dialog kind into what its dialog shows, and carries a dialog's answer from the thread
 * that answers to the main thread. on_file_dialog_result only writes the kind and first path into
 * the shared slot under its mutex. process_pending_dialog swaps that answer out under the same
 * mutex, then dispatches it with the lock released, appending the kind's extension for save kinds.
 */
#include "app/file_dialog.h"

#include <array>

namespace qh::ui {

namespace {

// The first entry joins the extensions of the typed entries below it, so the open dialog can list
// every supported file at once; "*" comes last.
constexpr std::array<FileDialogFilter, 7> kOpenFilters{{
    {"Supported Simulation Files", "ember;vdb;json;obj;glb;gltf;abc;hdr;exr"},
    {"VivivAzi Project (*.ember)", "ember"},
    {"OpenVDB Volume (*.vdb)", "vdb"},
    {"HDRI Environment (*.hdr;*.exr)", "hdr;exr"},
    {"Quellhaven Scene (*.json)", "json"},
    {"3D / Animated Mesh (*.obj;*.glb;*.gltf;*.abc)", "obj;glb;gltf;abc"},
    {"All Files", "*"},
}};
constexpr std::array<FileDialogFilter, 2> kMeshFilters{{
    {"3D / Animated Mesh (*.obj;*.glb;*.gltf;*.abc)", "obj;glb;gltf;abc"},
    {"All Files", "*"},
}};
constexpr std::array<FileDialogFilter, 1> kEmberFilter{{{"VivivAzi Project (*.ember)", "ember"}}};
constexpr std::array<FileDialogFilter, 1> kVdbFilter{{{"OpenVDB Volume (*.vdb)", "vdb"}}};
constexpr std::array<FileDialogFilter, 1> kPresetFilter{{{"Quellhaven Scene (*.json)", "json"}}};

// Appends only when the name has no extension at all: "scene" becomes "scene.ember", while
// "scene.txt" is kept as typed.
std::filesystem::path with_default_extension(std::filesystem::path path, const char* extension) {
    if (!path.has_extension()) path += extension;
    return path;
}

// A handler left empty drops the path.
void call(const std::function<void(const std::filesystem::path&)>& handler,
          const std::filesystem::path& path) {
    if (handler) handler(path);
}

}  // namespace

FileDialogSpec file_dialog_spec(FileDialogKind kind) {
    switch (kind) {
        case FileDialogKind::none: return {true, {}, nullptr};
        case FileDialogKind::open_any: return {true, kOpenFilters, nullptr};
        case FileDialogKind::import_mesh: return {true, kMeshFilters, nullptr};
        case FileDialogKind::export_ember: return {false, kEmberFilter, "scene.ember"};
        case FileDialogKind::export_vdb: return {false, kVdbFilter, "quellhaven_volume.vdb"};
        // Breaks to the shared return below, which also serves any value outside the listed kinds.
        case FileDialogKind::save_preset: break;
    }
    return {false, kPresetFilter, "quellhaven_scene.json"};
}

void on_file_dialog_result(std::unique_ptr<FileDialogRequest> request, const char* const* files) {
    if (!request || !request->slot) return;
    // Failure, cancel and an empty first path all leave the slot untouched; entries after files[0]
    // are ignored.
    if (files == nullptr || files[0] == nullptr || files[0][0] == '\0') return;
    PendingDialogSlot& slot = *request->slot;
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Replaces any earlier answer that was not yet taken.
    slot.kind = static_cast<int32_t>(request->kind);
    // Paths are bytes here; the text the dialog gave is kept exactly.
    slot.path = std::filesystem::path(files[0]);
}

void process_pending_dialog(PendingDialogSlot& slot, const PendingDialogHandlers& handlers) {
    int32_t kind = 0;
    std::filesystem::path path;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.kind == 0) return;
        kind = slot.kind;
        path = std::move(slot.path);
        // The moved-from path is only valid, not known to be empty; clearing it and zeroing kind
        // leaves the slot reading as empty for the next frame.
        slot.path.clear();
        slot.kind = 0;
    }
    // The lock is already released here, so a handler may show another dialog and park a new
    // answer.
    if (path.empty()) return;
    // A stored value matching no kind falls through every case and is dropped.
    switch (static_cast<FileDialogKind>(kind)) {
        case FileDialogKind::open_any:
        case FileDialogKind::import_mesh: call(handlers.open_file, path); break;
        case FileDialogKind::export_ember:
            call(handlers.export_ember, with_default_extension(path, ".ember"));
            break;
        case FileDialogKind::export_vdb:
            call(handlers.export_vdb, with_default_extension(path, ".vdb"));
            break;
        case FileDialogKind::save_preset:
            call(handlers.save_preset, with_default_extension(path, ".json"));
            break;
        case FileDialogKind::none: break;
    }
}

}  // namespace qh::ui
