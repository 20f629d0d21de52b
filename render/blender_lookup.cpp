/*
 * Looks up a Blender executable from two environment variables and then a platform list of install
 * paths, returning the first entry that exists or an empty string. The real lookup binds the
 * process environment and the filesystem into the general form.
 */
#include "render/blender_lookup.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qh::render {

std::string find_blender_executable_with(const EnvironmentReader& environment,
                                         const std::vector<std::string>& candidates, const EntryExists& exists) {
    // The Cycles variable is tried first, so it wins when both are set.
    for (const char* name : {"QUELLHAVEN_CYCLES_EXE", "QUELLHAVEN_BLENDER_EXE"}) {
        const char* value = environment(name);
        if (value && value[0] != '\0' && exists(value)) return value;
    }
    for (const std::string& candidate : candidates) {
        if (exists(candidate)) return candidate;
    }
    // Empty when no variable and no candidate names an existing entry.
    return {};
}

std::vector<std::string> blender_install_candidates() {
#ifdef _WIN32
    // 4.0 comes after 4.2: 4.1 is not looked for.
    return {"C:\\Program Files\\Blender Foundation\\Blender 4.3\\blender.exe",
            "C:\\Program Files\\Blender Foundation\\Blender 4.2\\blender.exe",
            "C:\\Program Files\\Blender Foundation\\Blender 4.0\\blender.exe"};
#else
    return {"/usr/bin/blender", "/usr/local/bin/blender"};
#endif
}

std::string find_blender_executable() {
    return find_blender_executable_with([](const char* name) { return std::getenv(name); },
                                        blender_install_candidates(), [](const std::string& path) {
                                            // The error_code overload reports a filesystem error
                                            // as "does not exist" instead of throwing.
                                            std::error_code error;
                                            return std::filesystem::exists(path, error);
                                        });
}

}  // namespace qh::render
