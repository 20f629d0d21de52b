// Uninstall: removes the Quellhaven installation this program lives in.
//   Uninstall [--silent]
// Without --silent it asks before removing anything and says what it did.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "uninstall/uninstaller.h"

int main(int argc, char** argv) {
    using namespace qh::uninstall;
    const std::vector<std::string> args(argv, argv + argc);

    UninstallRequest request;
    request.silent = has_silent_flag(args);
    request.install_dir = install_directory();
    if (!request.install_dir.empty()) {
        std::error_code ec;
        request.self_path = std::filesystem::read_symlink("/proc/self/exe", ec);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') request.home = home;
    request.shortcuts = shortcut_folders(home, std::getenv("XDG_DATA_HOME"));

    return run_uninstall(request, std::cin, std::cout, std::cerr);
}
