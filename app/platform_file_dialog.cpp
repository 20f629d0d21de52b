// Contents
//   1. Choosing a backend and the tools' arguments
//   2. Running a dialog tool
//   3. The service
//   4. The in-window prompt

#include "app/platform_file_dialog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "core/log.h"
#include "ui/key_codes.h"

extern char** environ;

namespace qh::ui {

namespace fs = std::filesystem;

// ---- 1. Choosing a backend and the tools' arguments ----------------------------------

fs::path find_executable_on_path(std::string_view name, const char* path_value) {
    if (path_value == nullptr || name.empty() || name.find('/') != std::string_view::npos) {
        return {};
    }
    std::string_view rest(path_value);
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            const fs::path candidate = fs::path(folder) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

FileDialogBackend choose_file_dialog_backend(const char* path_value) {
    if (fs::path tool = find_executable_on_path("zenity", path_value); !tool.empty()) {
        return {FileDialogBackendKind::zenity, tool};
    }
    if (fs::path tool = find_executable_on_path("kdialog", path_value); !tool.empty()) {
        return {FileDialogBackendKind::kdialog, tool};
    }
    return {FileDialogBackendKind::in_window, {}};
}

namespace {

std::vector<std::string> split_pattern(std::string_view pattern) {
    std::vector<std::string> globs;
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t end = pattern.find(';', start);
        if (end == std::string_view::npos) end = pattern.size();
        const std::string_view extension = pattern.substr(start, end - start);
        if (extension == "*") {
            globs.emplace_back("*");
        } else if (!extension.empty()) {
            globs.push_back("*." + std::string(extension));
        }
        start = end + 1;
    }
    return globs;
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += separator;
        joined += part;
    }
    return joined;
}

// A display name without the "(*.a;*.b)" the filter names already carry, so a tool
// that shows its own pattern list does not show it twice.
std::string bare_filter_name(std::string_view name) {
    const size_t open = name.rfind(" (");
    if (open != std::string_view::npos && name.back() == ')') name = name.substr(0, open);
    return std::string(name);
}

}  // namespace

std::vector<std::string> dialog_tool_arguments(FileDialogBackendKind tool,
                                               const FileDialogSpec& spec) {
    std::vector<std::string> args;
    if (tool == FileDialogBackendKind::zenity) {
        args.push_back("--file-selection");
        args.push_back(spec.open ? "--title=Open File" : "--title=Save File");
        if (!spec.open) {
            args.push_back("--save");
            if (spec.default_name) args.push_back(std::string("--filename=") + spec.default_name);
        }
        for (const FileDialogFilter& filter : spec.filters) {
            args.push_back("--file-filter=" + bare_filter_name(filter.name) + " | " +
                           join(split_pattern(filter.pattern), " "));
        }
    } else if (tool == FileDialogBackendKind::kdialog) {
        args.push_back(spec.open ? "--getopenfilename" : "--getsavefilename");
        args.push_back(!spec.open && spec.default_name ? spec.default_name : ".");
        std::vector<std::string> filters;
        for (const FileDialogFilter& filter : spec.filters) {
            filters.push_back(bare_filter_name(filter.name) + " (" +
                              join(split_pattern(filter.pattern), " ") + ")");
        }
        if (!filters.empty()) args.push_back(join(filters, "\n"));
        args.push_back("--title");
        args.push_back(spec.open ? "Open File" : "Save File");
    }
    return args;
}

// ---- 2. Running a dialog tool ----------------------------------------------------------

// One tool process, shared by the service and the thread that reads it (which keeps
// it alive should cancel_all give up waiting). Its pid is signalled only while it is
// not reaped, so a pid that the system has handed to another process is never
// touched.
struct FileDialogService::RunningDialog {
    std::mutex mutex;
    pid_t pid = -1;
    bool reaped = false;
    bool cancelled = false;
    // Written by cancel_all to stop the reader at once, even when something the tool
    // started keeps its output open.
    int wake_fd = -1;
    std::atomic<bool> finished{false};

    ~RunningDialog() {
        if (wake_fd >= 0) ::close(wake_fd);
    }
    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_fd, &one, sizeof(one));
    }
};

namespace {

// Starts `tool args...` in a process group of its own with standard input from
// /dev/null, standard error dropped and standard output into `*out_fd`.
bool spawn_tool(const fs::path& tool, const std::vector<std::string>& args, pid_t* pid,
                int* out_fd) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own group, so that ending the dialog also ends whatever the tool started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argv_text{tool.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int result =
        ::posix_spawn(pid, tool.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    if (result != 0) {
        ::close(pipe_fds[0]);
        return false;
    }
    *out_fd = pipe_fds[0];
    return true;
}

struct ToolAnswer {
    std::string first_line;
    bool too_long = false;  // the first line passed kDialogAnswerLimit
};

// The first line of what the tool prints. The rest is read and dropped so the tool
// never blocks on a full pipe; a wake-up on `wake_fd` stops reading at once.
ToolAnswer read_tool_answer(int fd, int wake_fd) {
    std::string kept;  // at most one byte more than the limit: enough to tell
    char buffer[4096];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const size_t room = kDialogAnswerLimit + 1 - std::min(kept.size(), kDialogAnswerLimit + 1);
        kept.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
    ::close(fd);
    ToolAnswer answer;
    const size_t end = kept.find('\n');
    answer.first_line = kept.substr(0, end);
    answer.too_long = answer.first_line.size() > kDialogAnswerLimit;
    if (answer.too_long) answer.first_line.clear();
    return answer;
}

}  // namespace

void FileDialogService::start_tool_dialog(FileDialogKind kind, const FileDialogSpec& spec) {
    auto request = std::make_unique<FileDialogRequest>();
    request->kind = kind;
    request->slot = slot_;
    int out_fd = -1;
    auto dialog = std::make_shared<RunningDialog>();
    dialog->wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (dialog->wake_fd < 0 || !spawn_tool(backend_.tool, dialog_tool_arguments(backend_.kind, spec),
                                           &dialog->pid, &out_fd)) {
        QH_LOG_WARN("UI", "The file dialog tool %s could not be started.", backend_.tool.c_str());
        on_file_dialog_result(std::move(request), nullptr);
        return;
    }
    std::thread thread([dialog, out_fd, request = std::move(request)]() mutable {
        const ToolAnswer answer = read_tool_answer(out_fd, dialog->wake_fd);
        // Wait for the end without reaping, then reap under the lock, so that
        // cancel_all never signals a pid that is no longer ours.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(dialog->pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        int status = 0;
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(dialog->mutex);
            ::waitpid(dialog->pid, &status, 0);
            dialog->reaped = true;
            cancelled = dialog->cancelled;
        }
        const bool answered = !cancelled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (answered && answer.too_long) {
            QH_LOG_WARN("UI",
                        "The file dialog answered with a path longer than %zu bytes; it is "
                        "taken as a cancel.",
                        kDialogAnswerLimit);
        }
        if (answered && !answer.first_line.empty()) {
            const char* files[] = {answer.first_line.c_str(), nullptr};
            on_file_dialog_result(std::move(request), files);
        } else {
            const char* none[] = {nullptr};
            on_file_dialog_result(std::move(request), none);
        }
        dialog->finished = true;
    });
    std::lock_guard<std::mutex> lock(running_mutex_);
    running_.push_back({std::move(dialog), std::move(thread)});
}

// ---- 3. The service ----------------------------------------------------------------------

FileDialogService::FileDialogService() : slot_(std::make_shared<PendingDialogSlot>()) {}

FileDialogService::~FileDialogService() { cancel_all(); }

void FileDialogService::set_backend(const FileDialogBackend& backend) {
    backend_ = backend;
    backend_chosen_ = true;
}

void FileDialogService::show(SDL_Window* window, FileDialogKind kind) {
    if (window == nullptr || kind == FileDialogKind::none) return;
    if (!backend_chosen_) set_backend(choose_file_dialog_backend(std::getenv("PATH")));
    join_finished_dialogs();
    const FileDialogSpec spec = file_dialog_spec(kind);
    // A kind outside the table is shown, and answered, as a preset save.
    const FileDialogKind shown =
        (kind == FileDialogKind::open_any || kind == FileDialogKind::import_mesh ||
         kind == FileDialogKind::export_ember || kind == FileDialogKind::export_vdb)
            ? kind
            : FileDialogKind::save_preset;
    if (backend_.kind == FileDialogBackendKind::in_window) {
        open_prompt(shown, spec);
    } else {
        start_tool_dialog(shown, spec);
    }
}

void FileDialogService::join_finished_dialogs() {
    std::vector<DialogThread> finished;
    {
        std::lock_guard<std::mutex> lock(running_mutex_);
        for (auto it = running_.begin(); it != running_.end();) {
            if (it->state->finished) {
                finished.push_back(std::move(*it));
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (DialogThread& dialog : finished) dialog.thread.join();
}

size_t FileDialogService::running_dialog_count() {
    join_finished_dialogs();
    std::lock_guard<std::mutex> lock(running_mutex_);
    return running_.size();
}

namespace {

// Waits until every dialog's thread has finished or `deadline` has passed.
template <typename Dialogs>
void wait_for_dialogs(const Dialogs& dialogs, std::chrono::steady_clock::time_point deadline) {
    const auto all_finished = [&] {
        return std::all_of(dialogs.begin(), dialogs.end(),
                           [](const auto& dialog) { return dialog.state->finished.load(); });
    };
    while (!all_finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

void FileDialogService::cancel_all() {
    std::vector<DialogThread> dialogs;
    {
        std::lock_guard<std::mutex> lock(running_mutex_);
        dialogs.swap(running_);
    }
    const auto signal_unfinished = [&](int signal_number) {
        for (DialogThread& dialog : dialogs) {
            RunningDialog& state = *dialog.state;
            std::lock_guard<std::mutex> lock(state.mutex);
            state.cancelled = true;
            if (!state.reaped) ::kill(-state.pid, signal_number);
            state.wake();
        }
    };
    const auto start = std::chrono::steady_clock::now();
    signal_unfinished(SIGTERM);
    wait_for_dialogs(dialogs, start + std::chrono::milliseconds(kDialogCancelGraceMs));
    // A tool that ignores SIGTERM (or whatever it started) ends now.
    signal_unfinished(SIGKILL);
    wait_for_dialogs(dialogs, start + std::chrono::milliseconds(kDialogCancelLimitMs));
    for (DialogThread& dialog : dialogs) {
        if (dialog.state->finished) {
            dialog.thread.join();
        } else {
            // Its thread owns what it touches and drops the answer; shutdown does not
            // wait for a process the system cannot end.
            QH_LOG_WARN("UI", "The file dialog tool (pid %d) did not end; it is left behind.",
                        static_cast<int>(dialog.state->pid));
            dialog.thread.detach();
        }
    }
    cancel_prompt();
}

// ---- 4. The in-window prompt ------------------------------------------------------------

void FileDialogService::open_prompt(FileDialogKind kind, const FileDialogSpec& spec) {
    cancel_prompt();  // one prompt at a time: a newer request replaces an open one
    prompt_.open = true;
    ++prompt_.openings;
    prompt_.save = !spec.open;
    prompt_.filters_text.clear();
    for (const FileDialogFilter& filter : spec.filters) {
        if (!prompt_.filters_text.empty()) prompt_.filters_text += "\n";
        prompt_.filters_text += filter.name;
    }
    prompt_.path = (!spec.open && spec.default_name) ? spec.default_name : "";
    prompt_.request = std::make_unique<FileDialogRequest>();
    prompt_.request->kind = kind;
    prompt_.request->slot = slot_;
}

void FileDialogService::draw_prompt() {
    if (!prompt_.open) return;
    const char* title = prompt_.save ? "Save File###QhFileDialogPrompt" : "Open File###QhFileDialogPrompt";
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowSize(ImVec2(560.0f, 0.0f), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoSavedSettings)) return;
    ImGui::TextUnformatted(prompt_.save ? "Save as:" : "Open:");
    ImGui::TextDisabled("%s", prompt_.filters_text.c_str());
    // The field takes the keyboard a frame after it appears: what is typed until
    // then waits for it rather than being lost.
    if (ImGui::IsWindowAppearing()) {
        ImGui::SetKeyboardFocusHere();
        key_state_hold_events(1);
    }
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::PushID(static_cast<int>(prompt_.openings));
    const bool entered = ImGui::InputText("##path", &prompt_.path, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::PopID();
    const bool ok = ImGui::Button("OK") || entered;
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel") || is_key_pressed(kKeyEscape, false);
    // Closed, the field still counts as wanting text for a frame; a shortcut
    // typed right after Enter or Escape waits for the frame after it.
    if (ok && !prompt_.path.empty()) {
        const std::string path = prompt_.path;
        ImGui::CloseCurrentPopup();
        key_state_hold_events(1);
        answer_prompt(path);
    } else if (cancel) {
        ImGui::CloseCurrentPopup();
        key_state_hold_events(1);
        cancel_prompt();
    }
    ImGui::EndPopup();
}

void FileDialogService::answer_prompt(const std::string& path) {
    if (!prompt_.open) return;
    prompt_.open = false;
    const char* files[] = {path.c_str(), nullptr};
    on_file_dialog_result(std::move(prompt_.request), files);
}

void FileDialogService::cancel_prompt() {
    if (!prompt_.open) return;
    prompt_.open = false;
    const char* none[] = {nullptr};
    on_file_dialog_result(std::move(prompt_.request), none);
}

}  // namespace qh::ui
