#pragma once
// File dialogs: what each kind shows, and how an answer travels from the thread that
// answers to the main thread that acts on it.
//
// A dialog answers whenever the user is done, on a thread of its own. The answer is
// parked in a `PendingDialogSlot` (kind and path under a plain mutex) and the next
// frame takes it out with `process_pending_dialog` and acts on it. The slot is shared:
// every request holds its own reference, so an answer that arrives after the owner has
// gone still writes into a live slot that nobody reads, never into freed memory.
// The slot holds one answer: a later answer replaces one that was not yet taken.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace qh::ui {

enum class FileDialogKind : int32_t {
    none = 0,
    open_any = 1,
    export_ember = 2,
    export_vdb = 3,
    save_preset = 4,
    import_mesh = 7,
};

// A filter as a dialog lists it: a display name and extensions without dots,
// separated by ';' ("*" for every file).
struct FileDialogFilter {
    const char* name;
    const char* pattern;
};

// What a dialog of one kind shows.
struct FileDialogSpec {
    bool open = true;                         // open one file, else save one
    std::span<const FileDialogFilter> filters;
    const char* default_name = nullptr;       // save dialogs only
};

// The spec of a kind; a kind outside the table is shown as `save_preset`. `none`
// gives an empty open spec (no dialog is ever shown for it).
FileDialogSpec file_dialog_spec(FileDialogKind kind);

struct PendingDialogSlot {
    std::mutex mutex;
    int32_t kind = 0;  // 0: nothing waits
    std::filesystem::path path;
};

// Travels with one dialog from the moment it is shown until it answers.
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::none;
    std::shared_ptr<PendingDialogSlot> slot;
};

// The answer of one dialog. `files` null: the dialog failed; `files[0]` null: it was
// cancelled. A non-empty first path is stored with the request's kind under the
// slot's lock; anything else leaves the slot as it was. Takes the request.
void on_file_dialog_result(std::unique_ptr<FileDialogRequest> request, const char* const* files);

// What the application does with a taken answer. Each handler gets the final path
// (with the kind's extension appended where the name had none).
struct PendingDialogHandlers {
    std::function<void(const std::filesystem::path&)> open_file;       // kinds 1 and 7
    std::function<void(const std::filesystem::path&)> export_ember;    // kind 2
    std::function<void(const std::filesystem::path&)> export_vdb;      // kind 3
    std::function<void(const std::filesystem::path&)> save_preset;     // kind 4
};

// Takes the parked answer, if any, and hands it to its handler. The lock is held only
// while the slot is swapped out, so a handler may show another dialog or take long.
void process_pending_dialog(PendingDialogSlot& slot, const PendingDialogHandlers& handlers);

}  // namespace qh::ui
