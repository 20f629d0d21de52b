// Contents
//   1. Small rules: arguments, answers, marker lines
//   2. Where things are: installation folder, shortcut folders
//   3. Removal: shortcuts, listed files, created folders
//   4. The run

#include "uninstall/uninstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <set>
#include <sstream>
#include <system_error>

namespace qh::uninstall {

namespace fs = std::filesystem;

// ---- 1. Small rules: arguments, answers, marker lines ------------------------------

namespace {

// Lowers only the ASCII letters A to Z and copies every other byte unchanged, so the result does
// not depend on the locale; "--SILENT" becomes "--silent".
std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lowered;
}

// Strips spaces, tabs, CR and LF from both ends and returns a view into the caller's text; an
// all-blank line becomes empty.
std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Splits on every '/' and keeps empty pieces, because the loop also runs when start equals the
// size: "a//b" gives "a", "", "b"; "a/" gives "a", ""; "/x" gives "", "x"; "" gives one empty
// string. Those empty pieces are what makes is_plain_component reject absolute paths, doubled
// slashes and trailing slashes.
std::vector<std::string> split_components(std::string_view path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

}  // namespace

// Starts at index 1 so the program name in args[0] is never taken for the flag; the match is exact
// apart from letter case.
bool has_silent_flag(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (lower_ascii(args[i]) == "--silent") return true;
    }
    return false;
}

// " YES\r\n" trims and lowers to "yes" and is accepted; an empty line or any other word counts as
// no.
bool is_yes_answer(std::string_view line) {
    const std::string answer = lower_ascii(trim_blanks(line));
    return answer == "y" || answer == "yes";
}

bool is_plain_component(std::string_view name) {
    // 255 bytes is the longest file name the common Linux file systems hold.
    if (name.empty() || name.size() > 255) return false;
    if (name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Every piece from split_components must be plain, so "bin/../x", "/usr/x", "a//b" and "a/" all
// fail: each holds a "..", an empty or a "." component.
bool is_relative_install_path(std::string_view path) {
    // 4095 bytes: PATH_MAX less its terminating NUL.
    if (path.empty() || path.size() > 4095) return false;
    for (const std::string& component : split_components(path)) {
        if (!is_plain_component(component)) return false;
    }
    return true;
}

// Splits the text on LF, drops a trailing CR from each line, and then checks the header and each
// entry in turn. Entries go into a local manifest that is moved out only on success, so a failed
// parse leaves the caller's manifest untouched and sets error. Text ending in "\n" adds no empty
// last line, because the loop stops once start reaches the size.
bool parse_install_marker(std::string_view text, InstallManifest& manifest, std::string& error) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    // Blank lines may close the file; a blank line between entries is malformed.
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The older header is checked before the general header test so that it gets its own message
    // rather than the generic one.
    if (!lines.empty() && lines.front() == kOldMarkerFirstLine) {
        error = "the installation marker is of an older format that does not list its files; "
                "install this version over it first";
        return false;
    }
    if (lines.empty() || lines.front() != kMarkerFirstLine) {
        error = "the marker does not start with its fixed first line";
        return false;
    }
    InstallManifest parsed;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string where = "line " + std::to_string(i + 1) + " of the marker";
        if (line.starts_with("file ")) {
            // The path is everything after "file " exactly; it must then pass the same plain-name
            // check as any relative path.
            const std::string_view path = line.substr(5);
            if (!is_relative_install_path(path)) {
                error = where + " is not a relative path of plain names";
                return false;
            }
            parsed.files.emplace_back(path);
        } else if (line.starts_with("folder ")) {
            const std::string_view path = line.substr(7);
            // "." is accepted only as a folder entry and stands for the installation folder
            // itself; a file entry of "." fails the path check.
            if (path != "." && !is_relative_install_path(path)) {
                error = where + " is not a relative path of plain names";
                return false;
            }
            parsed.folders.emplace_back(path);
        } else {
            error = where + " is neither a file nor a folder entry";
            return false;
        }
    }
    manifest = std::move(parsed);
    return true;
}

// Doubles each backslash and writes control bytes and DEL as "\x" plus two lowercase hex digits,
// so a newline (0x0a) becomes "\x0a" and each path stays on one output line. Bytes of 0x80 and
// above pass unchanged.
std::string escape_path_for_line(std::string_view path) {
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            escaped += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// ---- 2. Where things are: installation folder, shortcut folders ---------------------

fs::path install_directory() {
    // Resolves /proc/self/exe. Any error, or an empty or relative result, gives an empty path,
    // which run_uninstall reports as not found.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.is_absolute()) return {};
    return exe.parent_path();
}

// Without HOME, available stays false and no shortcut is touched. XDG_DATA_HOME is used only when
// it starts with '/'; otherwise the programs folder is ~/.local/share/applications. The desktop
// folder is always ~/Desktop.
ShortcutFolders shortcut_folders(const char* home, const char* xdg_data_home) {
    ShortcutFolders folders;
    if (home == nullptr || home[0] == '\0') return folders;
    folders.available = true;
    const fs::path home_path(home);
    if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
        folders.programs = fs::path(xdg_data_home) / "applications";
    } else {
        folders.programs = home_path / ".local" / "share" / "applications";
    }
    folders.desktop = home_path / "Desktop";
    return folders;
}

// ---- 3. Removal: shortcuts, listed files, created folders ---------------------------

void remove_shortcut(const fs::path& folder, const fs::path& relative, bool remove_empty_parent) {
    // An empty folder path means the location is unknown. Errors are ignored here, so a shortcut
    // that is already gone is not a failure.
    if (folder.empty()) return;
    const fs::path target = folder / relative;
    std::error_code ec;
    // fs::remove works on the link itself, never on what it points to.
    fs::remove(target, ec);
    if (!remove_empty_parent) return;
    const fs::path parent = target.parent_path();
    // symlink_status reports a link to a folder as a link, not a directory, so the parent is
    // removed only when it is a real, empty folder, such as the Quellhaven subfolder once both of
    // its .desktop files are gone.
    const fs::file_status status = fs::symlink_status(parent, ec);
    if (ec || !fs::is_directory(status)) return;
    if (fs::is_empty(parent, ec) && !ec) fs::remove(parent, ec);
}

namespace {

// An open folder, closed when it goes out of scope.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int fd) : fd_(fd) {}
    FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderHandle& operator=(FolderHandle&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    // -1 means no folder is open, and the destructor skips it.
    int fd_ = -1;
};

// kept_path stays empty, and callers then report the entry's own path.
EntryResult result(EntryOutcome outcome, std::string detail = {}) {
    return {outcome, std::move(detail), {}};
}

std::string errno_text(int error_number) { return std::strerror(error_number); }

// Opens the folder that holds the last of `components`, one component at a time and
// never through a link, so that a folder swapped for a link (to /usr/bin, to the
// home folder) cannot redirect a removal. A component that is not a real folder is
// kept and named instead of the entry below it.
EntryResult open_parent_folder(const fs::path& install_dir, const std::vector<std::string>& components,
                               FolderHandle& parent) {
    // O_NOFOLLOW applies to the installation folder as well: if its last component is a link, open
    // fails with ELOOP and the entry is reported as failed. The loop stops one short of the last
    // component, so for "a/b/c" it opens a and then b and leaves c to the caller; for a single
    // name the installation folder itself is the parent.
    FolderHandle folder(::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd() < 0) return result(EntryOutcome::failed, errno_text(errno));
    std::string walked;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        // walked grows as "a", then "a/b", so a kept entry names the exact component that is no
        // longer a folder.
        walked += (walked.empty() ? "" : "/") + components[i];
        const int next = ::openat(folder.fd(), components[i].c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // errno is saved at once, before building any string can change it.
            const int error_number = errno;
            if (error_number == ENOENT) return result(EntryOutcome::missing);
            if (error_number == ELOOP || error_number == ENOTDIR) {
                return {EntryOutcome::kept, "it is no longer a folder of the installation", walked};
            }
            return result(EntryOutcome::failed, walked + ": " + errno_text(error_number));
        }
        folder = FolderHandle(next);
    }
    // removed here only means the parent is open; callers treat every other outcome as the final
    // result for the entry.
    parent = std::move(folder);
    return result(EntryOutcome::removed);
}

// Why an entry that should be a regular file (or a folder) is kept instead.
std::string changed_kind_text(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return "it is a link now";
    if (S_ISDIR(status.st_mode)) return "it is a folder now";
    return "it is no longer a regular file";
}

}  // namespace

// Opens the parent safely, checks the entry without following links, and unlinks it only while it
// is still a regular file. Links, folders and other kinds are kept with a reason, and an absent
// entry is missing, not failed.
EntryResult remove_installed_file(const fs::path& install_dir, const std::string& relative) {
    const std::vector<std::string> components = split_components(relative);
    FolderHandle parent;
    EntryResult opened = open_parent_folder(install_dir, components, parent);
    if (opened.outcome != EntryOutcome::removed) return opened;
    // name points into components, which lives until the function returns.
    const char* name = components.back().c_str();
    struct stat status {};
    if (::fstatat(parent.fd(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return result(EntryOutcome::missing);
        return result(EntryOutcome::failed, errno_text(errno));
    }
    if (!S_ISREG(status.st_mode)) return result(EntryOutcome::kept, changed_kind_text(status));
    // unlinkat removes a name and never follows it: should the file be swapped for a
    // link after the check, the link goes and its target stays; a folder is refused.
    if (::unlinkat(parent.fd(), name, 0) != 0) {
        // ENOENT here means the file went away between the check and the unlink.
        if (errno == ENOENT) return result(EntryOutcome::missing);
        if (errno == EISDIR) return result(EntryOutcome::kept, "it is a folder now");
        return result(EntryOutcome::failed, errno_text(errno));
    }
    return result(EntryOutcome::removed);
}

// Removes a folder the installation created, only when it is empty and still a real folder. "." is
// the installation folder itself and is removed by its absolute path with rmdir. POSIX allows
// either ENOTEMPTY or EEXIST for a folder that still has entries, so both map to not_empty.
EntryResult remove_created_folder(const fs::path& install_dir, const std::string& relative) {
    if (relative == ".") {
        if (::rmdir(install_dir.c_str()) == 0) return result(EntryOutcome::removed);
        if (errno == ENOENT) return result(EntryOutcome::missing);
        if (errno == ENOTEMPTY || errno == EEXIST) return result(EntryOutcome::not_empty);
        return result(EntryOutcome::failed, errno_text(errno));
    }
    const std::vector<std::string> components = split_components(relative);
    FolderHandle parent;
    EntryResult opened = open_parent_folder(install_dir, components, parent);
    if (opened.outcome != EntryOutcome::removed) return opened;
    const char* name = components.back().c_str();
    struct stat status {};
    if (::fstatat(parent.fd(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return result(EntryOutcome::missing);
        return result(EntryOutcome::failed, errno_text(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return result(EntryOutcome::kept, S_ISLNK(status.st_mode) ? "it is a link now"
                                                                  : "it is no longer a folder");
    }
    // Removes only an empty folder, and never through a link.
    if (::unlinkat(parent.fd(), name, AT_REMOVEDIR) != 0) {
        if (errno == ENOENT) return result(EntryOutcome::missing);
        if (errno == ENOTEMPTY || errno == EEXIST) return result(EntryOutcome::not_empty);
        return result(EntryOutcome::failed, errno_text(errno));
    }
    return result(EntryOutcome::removed);
}

// ---- 4. The run ----------------------------------------------------------------------

namespace {

// equivalent compares file identity after following links, so two spellings of one folder match.
// An empty path, a missing path or any error gives false.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// A marker lists every installed file; anything near this size is not ours.
constexpr std::uintmax_t kMarkerSizeLimit = 4 * 1024 * 1024;

// Refuses links and anything that is not a regular file, and files over the size limit, before
// reading. text is assigned only after a read with no stream error.
bool read_marker_file(const fs::path& path, std::string& text) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return false;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMarkerSizeLimit) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return false;
    text = content.str();
    return true;
}

// The message is suppressed in silent mode, but the exit status is 1 either way.
int report_not_found(const UninstallRequest& request, std::ostream& err, const std::string& why) {
    if (!request.silent) {
        err << kNotFoundText;
        if (!why.empty()) err << " (" << why << ")";
        err << "\n";
    }
    return 1;
}

// "." has depth 0, "bin" 1, "bin/x" 2: one more than the slash count.
size_t depth_of(const std::string& relative) {
    return relative == "." ? 0 : 1 + static_cast<size_t>(std::count(relative.begin(), relative.end(), '/'));
}

// Entries directly under the installation folder get no "./" prefix.
std::string join_relative(const std::string& folder, const std::string& name) {
    return folder == "." ? name : folder + "/" + name;
}

// What stayed, by path relative to the installation folder, with the reason.
struct KeptEntries {
    std::vector<std::pair<std::string, std::string>> entries;
    std::set<std::string> named;

    void add(const std::string& relative, const std::string& why) {
        if (named.insert(relative).second) entries.emplace_back(relative, why);
    }
};

// Folders the installation created, deepest first, each only when it is empty now.
// What a folder still holds is named entry by entry, except the installation's own
// folders, which are named through their own contents.
void remove_created_folders(const fs::path& dir, const InstallManifest& manifest,
                            const std::set<std::string>& listed, KeptEntries& kept,
                            std::vector<std::string>& failures) {
    // The set removes duplicate folders and sorts them; the stable sort by depth then puts
    // children before parents and keeps alphabetical order within a depth, so {".", "bin",
    // "bin/x"} is processed as "bin/x", "bin", ".".
    const std::set<std::string> created(manifest.folders.begin(), manifest.folders.end());
    std::vector<std::string> folders(created.begin(), created.end());
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return depth_of(a) > depth_of(b);
    });
    for (const std::string& folder : folders) {
        const EntryResult outcome = remove_created_folder(dir, folder);
        if (outcome.outcome == EntryOutcome::failed) {
            failures.push_back((dir / folder).string() + ": " + outcome.detail);
        } else if (outcome.outcome == EntryOutcome::kept) {
            kept.add(outcome.kept_path.empty() ? folder : outcome.kept_path, outcome.detail);
        } else if (outcome.outcome == EntryOutcome::not_empty) {
            // For a folder that is not empty, each remaining entry is reported. A listed file
            // still present must have changed kind or been refused; anything unlisted was added by
            // someone else. A listing error ends the listing quietly.
            std::vector<std::string> names;
            std::error_code ec;
            for (fs::directory_iterator it(folder == "." ? dir : dir / folder, ec), end;
                 !ec && it != end; it.increment(ec)) {
                names.push_back(it->path().filename().string());
            }
            for (const std::string& name : names) {
                const std::string relative = join_relative(folder, name);
                // Created subfolders were handled earlier, being deeper, and their own contents
                // were already reported, so they are skipped here.
                if (created.count(relative) != 0) continue;
                kept.add(relative, listed.count(relative) != 0 ? "changed since it was installed"
                                                               : "not part of the installation");
            }
        }
    }
}

}  // namespace

// Checks the folder, the workspace file and the marker, asks for confirmation unless silent, then
// removes shortcuts, listed files, the recognising files and finally the created folders. Returns
// 0 on success or when the user declines, and 1 when nothing is found or anything could not be
// removed.
int run_uninstall(const UninstallRequest& request, std::istream& in, std::ostream& out,
                  std::ostream& err, const RemoveFileFn& remove) {
    const fs::path& dir = request.install_dir;
    if (dir.empty() || !dir.is_absolute()) {
        return report_not_found(request, err, "the program's own folder could not be read");
    }
    // The root and the home folder are refused even when the marker looks valid; same_folder also
    // catches a path that reaches home through a link.
    if (dir == dir.root_path() || same_folder(dir, request.home)) {
        return report_not_found(request, err, "refusing to act on " + dir.string());
    }
    std::error_code ec;
    // fs::status follows links; the workspace file must resolve to a regular file, and otherwise
    // the run stops with no reason given.
    const fs::file_status workspace = fs::status(dir / kWorkspaceRelativePath, ec);
    if (ec || !fs::is_regular_file(workspace)) return report_not_found(request, err, "");

    std::string marker_text;
    InstallManifest manifest;
    std::string marker_error;
    if (!read_marker_file(dir / kMarkerFileName, marker_text)) {
        return report_not_found(request, err, "the installation marker is missing or unreadable");
    }
    if (!parse_install_marker(marker_text, manifest, marker_error)) {
        return report_not_found(request, err, marker_error);
    }

    if (!request.silent) {
        out << "Remove Quellhaven from:\n" << dir.string() << "\n\n"
            << "Your saved scenes and settings are kept: they live in the Quellhaven folder "
               "under APPDATA, or under the working folder when APPDATA is not set."
            << " [y/N] " << std::flush;
        std::string answer;
        // End of input, or any answer other than y or yes, ends the run with 0 and removes
        // nothing.
        if (!std::getline(in, answer) || !is_yes_answer(answer)) return 0;
    }

    if (request.shortcuts.available) {
        remove_shortcut(request.shortcuts.programs, fs::path("Quellhaven") / "Quellhaven.desktop",
                        true);
        remove_shortcut(request.shortcuts.programs,
                        fs::path("Quellhaven") / "Uninstall Quellhaven.desktop", true);
        remove_shortcut(request.shortcuts.desktop, "Quellhaven.desktop", false);
    }
    // There is no uninstall registry entry on this platform, and no COM to start.

    // The workspace, the marker and the uninstaller go last, and only when everything
    // else went: the installation stays recognisable, so a second run can finish what
    // the first could not.
    const std::string workspace_path(kWorkspaceRelativePath);
    const std::string marker_name(kMarkerFileName);
    // The uninstaller's own name is kept back only when it lives in the installation folder;
    // otherwise it is empty, which matches no parsed entry, because empty paths fail the marker
    // check.
    const std::string self_name = same_folder(request.self_path.parent_path(), dir)
                                      ? request.self_path.filename().string()
                                      : std::string();
    std::vector<std::string> failures;
    KeptEntries kept;
    // The removal goes through the supplied callback; removed and missing both count as done and
    // are not reported.
    const auto remove_listed = [&](const std::string& relative) {
        const EntryResult outcome = remove(dir, relative);
        if (outcome.outcome == EntryOutcome::kept) {
            kept.add(outcome.kept_path.empty() ? relative : outcome.kept_path, outcome.detail);
        } else if (outcome.outcome == EntryOutcome::failed) {
            failures.push_back((dir / relative).string() + ": " + outcome.detail);
        }
    };

    const std::set<std::string> listed(manifest.files.begin(), manifest.files.end());
    // The set removes duplicate file entries and processes them in sorted order.
    for (const std::string& relative : listed) {
        if (relative == workspace_path || relative == marker_name || relative == self_name) continue;
        remove_listed(relative);
    }
    // The marker is the installation's own even though it does not list itself.
    for (const std::string& relative : {workspace_path, marker_name, self_name}) {
        if (!failures.empty()) break;
        if (relative == marker_name || listed.count(relative) != 0) remove_listed(relative);
    }

    // Folders are attempted only when every file went, since a folder with a failed file in it
    // cannot be empty.
    if (failures.empty()) remove_created_folders(dir, manifest, listed, kept, failures);

    // Sorting by relative path makes the kept list come out in path order.
    std::sort(kept.entries.begin(), kept.entries.end());
    if (!request.silent && failures.empty()) out << kDoneText << "\n";
    if (!request.silent && !kept.entries.empty()) {
        out << "Kept, as they are not the installation's or changed since it was installed:\n";
    }
    for (const auto& [relative, why] : kept.entries) {
        const std::string line = escape_path_for_line((dir / relative).string());
        // Silent mode prints only the escaped paths, one per line, with no heading or reasons.
        if (request.silent) {
            out << line << "\n";
        } else {
            out << "  " << line << " (" << why << ")\n";
        }
    }
    // Failures go to the error stream and make the exit status 1, even when some files were
    // removed.
    if (!failures.empty()) {
        err << "Quellhaven could not be removed completely. Not removed:\n";
        for (const std::string& failure : failures) err << "  " << failure << "\n";
        return 1;
    }
    return 0;
}

}  // namespace qh::uninstall
