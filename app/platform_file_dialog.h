#pragma once
// Showing file dialogs on this platform. The window system has no dialogs of its own,
// so a dialog is one of:
// - a dialog tool (zenity, else kdialog) started as a child process from an argument
//   vector, never through a shell: no path or filter text is ever interpreted. Its
//   standard output is read on a thread of its own; exit status 0 with a non-empty
//   first line of at most `kDialogAnswerLimit` bytes is the answer, anything else a
//   cancel (a longer line is never cut into a path: it is a cancel with a warning);
// - without either tool, a path prompt drawn inside the window by `draw_prompt`.
// The backend is chosen at the first dialog. Every answer goes through
// `on_file_dialog_result` into the service's shared pending slot.

#include <sys/types.h>

#include <SDL.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/file_dialog.h"

namespace qh::ui {

enum class FileDialogBackendKind { zenity, kdialog, in_window };

struct FileDialogBackend {
    FileDialogBackendKind kind = FileDialogBackendKind::in_window;
    std::filesystem::path tool;  // the executable for the two tool kinds
};

// The first executable regular file named `name` in the folders of a PATH value
// (empty entries and relative folders skipped); empty when there is none.
std::filesystem::path find_executable_on_path(std::string_view name, const char* path_value);

// zenity when it is on PATH, else kdialog, else the in-window prompt.
FileDialogBackend choose_file_dialog_backend(const char* path_value);

// The arguments after the program name for one of the two tools.
std::vector<std::string> dialog_tool_arguments(FileDialogBackendKind tool,
                                               const FileDialogSpec& spec);

// The longest answer taken as a path. Longer is no path a file system holds.
inline constexpr size_t kDialogAnswerLimit = 64 * 1024;

// How long cancel_all lets a tool end on SIGTERM before it sends SIGKILL, and the
// most it waits in all; a tool still not reaped then is left to its thread.
inline constexpr int kDialogCancelGraceMs = 300;
inline constexpr int kDialogCancelLimitMs = 1000;

// The in-window prompt while it is open (the editor draws it once per frame).
struct DialogPrompt {
    bool open = false;
    bool save = false;
    std::string filters_text;  // the filter names, one per line
    std::string path;          // what the user typed; the default name when saving
    // Openings so far. Each opening's text field has an identifier of its own:
    // Dear ImGui keeps the cursor of a field it saw before and selects the text
    // only of a new one, and typing must replace the default name every time.
    uint32_t openings = 0;
    std::unique_ptr<FileDialogRequest> request;
};

class FileDialogService {
public:
    FileDialogService();
    ~FileDialogService();
    FileDialogService(const FileDialogService&) = delete;
    FileDialogService& operator=(const FileDialogService&) = delete;

    // Chooses the backend now instead of at the first dialog (tests inject one).
    void set_backend(const FileDialogBackend& backend);
    const std::shared_ptr<PendingDialogSlot>& slot() const { return slot_; }

    // Shows a dialog of `kind`. Nothing without a window or for kind 0.
    void show(SDL_Window* window, FileDialogKind kind);

    // Ends every running dialog tool and drops its answer: SIGTERM to its process
    // group, SIGKILL after kDialogCancelGraceMs to one that ignores it. Returns
    // within about kDialogCancelLimitMs whatever the tools do. An open prompt is
    // cancelled.
    void cancel_all();

    // The in-window prompt: the editor calls draw_prompt once per frame; OK or Enter
    // answers with the typed path, Cancel or Escape cancels.
    void draw_prompt();
    const DialogPrompt& prompt() const { return prompt_; }
    DialogPrompt& prompt() { return prompt_; }
    void answer_prompt(const std::string& path);
    void cancel_prompt();

    // Dialog tools still running (for tests and shutdown).
    size_t running_dialog_count();

private:
    struct RunningDialog;
    struct DialogThread {
        std::shared_ptr<RunningDialog> state;  // shared with the thread
        std::thread thread;
    };
    void start_tool_dialog(FileDialogKind kind, const FileDialogSpec& spec);
    void open_prompt(FileDialogKind kind, const FileDialogSpec& spec);
    void join_finished_dialogs();

    std::shared_ptr<PendingDialogSlot> slot_;
    bool backend_chosen_ = false;
    FileDialogBackend backend_;
    std::mutex running_mutex_;
    std::vector<DialogThread> running_;
    DialogPrompt prompt_;
};

}  // namespace qh::ui
