// Contents
//   1. Small rules: arguments, answers, marker names
//   2. Where things are: installation folder, shortcut folders
//   3. Removal: shortcuts and installation entries
//   4. The run

#include "uninstall/uninstaller.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <ostream>
#include <set>
#include <sstream>
#include <system_error>

namespace qh::uninstall {

namespace fs = std::filesystem;

// ---- 1. Small rules: arguments, answers, marker names ------------------------------

namespace {

std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lowered;
}

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool has_silent_flag(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (lower_ascii(args[i]) == "--silent") return true;
    }
    return false;
}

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

bool parse_install_marker(std::string_view text, std::vector<std::string>& names,
                          std::string& error) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    // Blank lines may close the file; a blank line between names is malformed.
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty() || lines.front() != kMarkerFirstLine) {
        error = "the marker does not start with its fixed first line";
        return false;
    }
    std::vector<std::string> parsed;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!is_plain_component(lines[i])) {
            error = "line " + std::to_string(i + 1) + " of the marker is not a plain file name";
            return false;
        }
        parsed.push_back(lines[i]);
    }
    names = std::move(parsed);
    return true;
}

// ---- 2. Where things are: installation folder, shortcut folders ---------------------

fs::path install_directory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.is_absolute()) return {};
    return exe.parent_path();
}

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

// ---- 3. Removal: shortcuts and installation entries --------------------------------

void remove_shortcut(const fs::path& folder, const fs::path& relative, bool remove_empty_parent) {
    if (folder.empty()) return;
    const fs::path target = folder / relative;
    std::error_code ec;
    // fs::remove works on the link itself, never on what it points to.
    fs::remove(target, ec);
    if (!remove_empty_parent) return;
    const fs::path parent = target.parent_path();
    const fs::file_status status = fs::symlink_status(parent, ec);
    if (ec || !fs::is_directory(status)) return;
    if (fs::is_empty(parent, ec) && !ec) fs::remove(parent, ec);
}

bool remove_entry(const fs::path& entry, std::string& error) {
    // remove_all deletes a link as a link and does not descend through links to
    // folders. A folder can still be busy for a moment (a file in it held open while
    // it is being deleted), so a failure is tried again a few times.
    std::error_code ec;
    for (int attempt = 0; attempt < 10; ++attempt) {
        ec.clear();
        fs::remove_all(entry, ec);
        if (!ec) return true;
        if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied &&
            ec != std::errc::device_or_resource_busy) {
            break;
        }
        ::usleep(20000);
    }
    error = ec.message();
    return false;
}

// ---- 4. The run ----------------------------------------------------------------------

namespace {

bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool read_small_file(const fs::path& path, std::string& text) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return false;
    const auto size = fs::file_size(path, ec);
    // A marker lists a handful of names; anything large is not ours.
    if (ec || size > 64 * 1024) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return false;
    text = content.str();
    return true;
}

int report_not_found(const UninstallRequest& request, std::ostream& err, const std::string& why) {
    if (!request.silent) {
        err << kNotFoundText;
        if (!why.empty()) err << " (" << why << ")";
        err << "\n";
    }
    return 1;
}

std::string join_names(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return joined;
}

}  // namespace

int run_uninstall(const UninstallRequest& request, std::istream& in, std::ostream& out,
                  std::ostream& err, const RemoveEntryFn& remove) {
    const fs::path& dir = request.install_dir;
    if (dir.empty() || !dir.is_absolute()) {
        return report_not_found(request, err, "the program's own folder could not be read");
    }
    if (dir == dir.root_path() || same_folder(dir, request.home)) {
        return report_not_found(request, err, "refusing to act on " + dir.string());
    }
    std::error_code ec;
    const fs::file_status workspace = fs::status(dir / kWorkspaceRelativePath, ec);
    if (ec || !fs::is_regular_file(workspace)) return report_not_found(request, err, "");

    std::string marker_text;
    std::vector<std::string> owned;
    std::string marker_error;
    if (!read_small_file(dir / kMarkerFileName, marker_text)) {
        return report_not_found(request, err, "the installation marker is missing or unreadable");
    }
    if (!parse_install_marker(marker_text, owned, marker_error)) {
        return report_not_found(request, err, marker_error);
    }

    if (!request.silent) {
        out << "Remove Quellhaven from:\n" << dir.string() << "\n\n"
            << "Your saved scenes and settings are kept: they live in the Quellhaven folder "
               "under APPDATA, or under the working folder when APPDATA is not set."
            << " [y/N] " << std::flush;
        std::string answer;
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

    const std::string self_name = request.self_path.filename().string();
    const std::set<std::string> owned_names(owned.begin(), owned.end());
    std::vector<std::string> failures;
    std::vector<std::string> kept;

    // List first, remove afterwards: the listing must not change under the iterator.
    std::vector<fs::path> entries;
    fs::directory_iterator it(dir, ec);
    bool listed = !ec;
    for (; listed && it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    if (ec) {
        listed = false;
        failures.push_back("the folder could not be listed: " + ec.message());
    }

    // The folder holding the workspace, the marker and the uninstaller go last, and
    // only when everything else went: the installation stays recognisable, so a second
    // run can finish what the first could not.
    const std::string workspace_folder = fs::path(kWorkspaceRelativePath).begin()->string();
    if (listed) {
        std::stable_partition(entries.begin(), entries.end(), [&](const fs::path& entry) {
            return entry.filename() != workspace_folder;
        });
        for (const fs::path& entry : entries) {
            const std::string name = entry.filename().string();
            if (name == kMarkerFileName || name == self_name) continue;
            if (owned_names.count(name) == 0) {
                kept.push_back(name);
                continue;
            }
            if (name == workspace_folder && !failures.empty()) continue;
            std::string error;
            if (!remove(entry, error)) failures.push_back(entry.string() + ": " + error);
        }
    }

    if (failures.empty()) {
        for (const fs::path& last : {dir / std::string(kMarkerFileName), request.self_path}) {
            std::string error;
            if (fs::exists(fs::symlink_status(last, ec)) && !remove(last, error)) {
                failures.push_back(last.string() + ": " + error);
            }
        }
    }

    std::sort(kept.begin(), kept.end());
    const bool folder_removed = failures.empty() && kept.empty() && fs::remove(dir, ec) && !ec;

    if (!failures.empty()) {
        err << "Quellhaven could not be removed completely. Not removed:\n";
        for (const std::string& failure : failures) err << "  " << failure << "\n";
        return 1;
    }
    if (!request.silent) {
        out << kDoneText << "\n";
        if (!kept.empty()) {
            out << "These files are not part of the installation and were kept in "
                << dir.string() << ": " << join_names(kept) << "\n";
        } else if (!folder_removed) {
            out << "The folder " << dir.string() << " could not be removed.\n";
        }
    }
    return 0;
}

}  // namespace qh::uninstall
