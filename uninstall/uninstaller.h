#pragma once
// The uninstaller: removes the installation it lives in, and nothing else.
//
// An installation is the folder that holds this program, `bin/quellhaven`,
// `shaders/` and the marker file `quellhaven-install.txt`. The marker is written by
// the install rules: a fixed first line, then the top-level names the installation
// owns, one per line. Only those names are ever removed (with the marker and the
// uninstaller itself last); anything else in the folder belongs to the user (exports,
// the editor layout file, settings kept beside the program) and stays, so the folder
// itself goes only when nothing of the user's is left in it.
//
// Invariants:
// - Nothing is removed unless `bin/quellhaven` exists and the marker reads cleanly.
//   A marker line that is not one plain file name refuses the whole marker.
// - Removal never follows a symbolic link: a link is removed, its target is kept.
// - No path ever passes through a shell.
// - A failure is reported as one: the final message names what could not be removed
//   and the exit code is 1. The marker and the uninstaller then stay, so running it
//   again can finish the job.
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
inline constexpr std::string_view kMarkerFirstLine = "Quellhaven installation manifest 1";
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

// A name the marker may list: one plain path component of 1 to 255 bytes, not "."
// or "..", without '/' or a NUL byte.
bool is_plain_component(std::string_view name);

// Reads the marker text: the fixed first line, then one name per line (a trailing
// CR is dropped, empty lines after the last name are allowed). False with a reason
// when the text is malformed or a name is not a plain component.
bool parse_install_marker(std::string_view text, std::vector<std::string>& names,
                          std::string& error);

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

// Removes one listed entry with everything under it without following links.
// Returns false with a reason on failure. Tests swap it to inject failures.
using RemoveEntryFn = std::function<bool(const std::filesystem::path&, std::string& error)>;
bool remove_entry(const std::filesystem::path& entry, std::string& error);

struct UninstallRequest {
    std::filesystem::path install_dir;  // empty: the installation was not found
    std::filesystem::path self_path;    // the running uninstaller
    std::filesystem::path home;         // the user's home folder, never acted on
    bool silent = false;
    ShortcutFolders shortcuts;
};

// The whole run: check, confirm, shortcuts, listed entries, marker, uninstaller,
// folder. Questions and information go to `out`, warnings and failures to `err`;
// the answer is one line of `in` (never read when silent). Returns the exit code:
// 1 when the installation is not found or something could not be removed, else 0
// (also when the user answers No).
int run_uninstall(const UninstallRequest& request, std::istream& in, std::ostream& out,
                  std::ostream& err, const RemoveEntryFn& remove = remove_entry);

}  // namespace qh::uninstall
