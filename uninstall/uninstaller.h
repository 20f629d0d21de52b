#pragma once
// The uninstaller: removes the installation it lives in, and nothing else.
//
// An installation is the folder that holds this program, `bin/quellhaven`,
// `shaders/` and the marker file `quellhaven-install.txt`. The folder may be shared
// with other programs (a prefix such as ~/.local or /usr/local), so the marker, which
// the install step writes, lists exactly what the installation put there:
//
//   Quellhaven installation manifest 2
//   folder .                  a folder the installation created ("." is the
//   folder bin                installation folder itself)
//   file bin/quellhaven       every file it installed, relative to the folder
//   file Uninstall
//
// Only listed files are removed, then the listed folders that are empty afterwards
// (deepest first), the marker and the uninstaller last. Anything else stays: another
// program's files in a shared `bin/`, a user's exports, a listed file that someone
// has since replaced with a link or a folder. Kept entries inside the folders the
// installation created are named on standard output, one path per line, also when
// silent, so a script sees what was left.
//
// Invariants:
// - Nothing is removed unless `bin/quellhaven` exists and the marker reads cleanly.
//   A marker line that is not a relative path of plain names refuses the whole
//   marker; so does a marker of the first format, which listed whole folders.
// - No link is ever followed: every folder on the way to a listed entry is opened
//   without following links, and a listed entry that is not a regular file (or, for
//   a folder entry, a real folder) is kept and named.
// - No path ever passes through a shell.
// - A failure is reported as one: the final message names what could not be removed
//   and the exit code is 1. The workspace, the marker and the uninstaller then stay,
//   so running it again can finish the job.
//
// This program shares no code with the workspace: it links no other library.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qh::uninstall {

inline constexpr std::string_view kMarkerFileName = "quellhaven-install.txt";
inline constexpr std::string_view kMarkerFirstLine = "Quellhaven installation manifest 2";
// The first format listed top-level names (whole folders) and is never acted on.
inline constexpr std::string_view kOldMarkerFirstLine = "Quellhaven installation manifest 1";
// The workspace executable whose presence marks a folder as an installation.
inline constexpr std::string_view kWorkspaceRelativePath = "bin/quellhaven";

inline constexpr std::string_view kNotFoundText =
    "Quellhaven installation files were not found in this folder.";
inline constexpr std::string_view kDoneText = "Quellhaven has been uninstalled.";

// The folder of the running executable (from /proc/self/exe), or an empty path when
// that cannot be read. Never the working directory.
std::filesystem::path install_directory();

// True when some argument after the program name is "--silent" in any letter case.
bool has_silent_flag(const std::vector<std::string>& args);

// "y" or "yes" in any letter case (surrounding blanks and a CR ignored).
bool is_yes_answer(std::string_view line);

// One plain path component of 1 to 255 bytes, not "." or "..", without '/' or NUL.
bool is_plain_component(std::string_view name);

// A path the marker may list: plain components joined by single '/', no leading or
// trailing '/', at most 4095 bytes.
bool is_relative_install_path(std::string_view path);

// What the marker says the installation owns, paths relative to its folder.
struct InstallManifest {
    std::vector<std::string> files;
    std::vector<std::string> folders;  // created by the installation; "." is the folder itself
};

// Reads the marker text: the fixed first line, then "file <path>" and
// "folder <path>" lines (a trailing CR is dropped, empty lines after the last entry
// are allowed). False with a reason, and `manifest` untouched, when the text is
// malformed, of the first format, or lists a path that is not relative and plain.
bool parse_install_marker(std::string_view text, InstallManifest& manifest, std::string& error);

// The folders that hold the menu and desktop shortcuts. `available` is false when
// HOME is unset or empty, and the shortcut step is skipped.
struct ShortcutFolders {
    bool available = false;
    std::filesystem::path programs;  // $XDG_DATA_HOME/applications or ~/.local/share/applications
    std::filesystem::path desktop;   // ~/Desktop
};
// `home` and `xdg_data_home` as read from the environment (null when unset). A
// relative XDG_DATA_HOME is ignored, as the XDG rules say.
ShortcutFolders shortcut_folders(const char* home, const char* xdg_data_home);

// Removes folder/relative (a file, a link or an empty folder; a link is removed, not
// followed); with remove_empty_parent, then the parent folder when it is empty.
// Every error is ignored: a missing shortcut is not a failure.
void remove_shortcut(const std::filesystem::path& folder, const std::filesystem::path& relative,
                     bool remove_empty_parent);

// What became of one listed entry.
enum class EntryOutcome {
    removed,
    missing,  // already gone: nothing to do
    kept,     // no longer the installation's (a link, a folder): left in place
    not_empty,  // a folder that still holds something: left in place
    failed,   // it should have gone and could not
};
struct EntryResult {
    EntryOutcome outcome = EntryOutcome::failed;
    std::string detail;     // why it was kept or failed
    std::string kept_path;  // what was kept when not the entry itself: a folder on the
                            // way that is no longer a folder of the installation
};

// Removes the regular file install_dir/relative, walking the folders on the way
// without following links.
EntryResult remove_installed_file(const std::filesystem::path& install_dir,
                                  const std::string& relative);
// Removes the folder install_dir/relative ("." for install_dir) when it is a real,
// empty folder; a folder that still holds something is kept.
EntryResult remove_created_folder(const std::filesystem::path& install_dir,
                                  const std::string& relative);

// Tests swap the file removal to inject failures.
using RemoveFileFn =
    std::function<EntryResult(const std::filesystem::path& install_dir, const std::string& relative)>;

struct UninstallRequest {
    std::filesystem::path install_dir;  // empty: the installation was not found
    std::filesystem::path self_path;    // the running uninstaller
    std::filesystem::path home;         // the user's home folder, never acted on
    bool silent = false;
    ShortcutFolders shortcuts;
};

// The whole run: check, confirm, shortcuts, listed files, marker, uninstaller,
// folders. Questions, information and the kept paths go to `out`, warnings and
// failures to `err`; the answer is one line of `in` (never read when silent).
// Returns the exit code: 1 when the installation is not found or something could
// not be removed, else 0 (also when the user answers No, and when entries that are
// not the installation's were kept).
int run_uninstall(const UninstallRequest& request, std::istream& in, std::ostream& out,
                  std::ostream& err, const RemoveFileFn& remove = remove_installed_file);

// A path as one output line: control characters and '\' written as \xHH and \\, so
// a file name holding a line break cannot pose as two kept entries.
std::string escape_path_for_line(std::string_view path);

}  // namespace qh::uninstall
