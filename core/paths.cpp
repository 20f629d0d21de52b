#include "core/paths.h"

#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace qh {

namespace fs = std::filesystem;

std::filesystem::path executable_directory() {
    // The link target can be longer than any fixed buffer: grow until the name fits
    // with room to spare, so a full buffer is never mistaken for the whole name.
    std::vector<char> buffer(1024, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            std::error_code ec;
            fs::path cwd = fs::current_path(ec);
            return ec ? fs::path() : cwd;
        }
        if (static_cast<size_t>(length) >= buffer.size() - 1) {
            buffer.resize(buffer.size() * 2, '\0');
            continue;
        }
        return fs::path(std::string(buffer.data(), static_cast<size_t>(length))).parent_path();
    }
}

std::filesystem::path build_tree_shaders_dir() {
#ifdef QH_BUILD_TREE_SHADER_DIR
    return fs::path(QH_BUILD_TREE_SHADER_DIR);
#else
    return {};
#endif
}

std::filesystem::path resolve_shader_path_from(const fs::path& rel, const fs::path& exe_dir,
                                               const fs::path& cwd,
                                               const fs::path& build_tree_shaders) {
    std::error_code ec;
    if (rel.is_absolute() && fs::exists(rel, ec)) return rel;

    std::vector<fs::path> candidates;
    candidates.push_back(exe_dir / "shaders" / rel);
    candidates.push_back(exe_dir.parent_path() / "shaders" / rel);
    if (!cwd.empty()) candidates.push_back(cwd / "shaders" / rel);
    if (!build_tree_shaders.empty()) candidates.push_back(build_tree_shaders / rel);
    if (!cwd.empty()) {
        for (const char* build : {"windows-debug", "windows-release", "linux-debug", "linux-release"}) {
            candidates.push_back(cwd / "build" / build / "shaders" / rel);
        }
    }

    for (const fs::path& candidate : candidates) {
        // A folder or a special file that happens to carry the shader's name is
        // passed over in favour of a later regular file.
        const fs::file_status status = fs::status(candidate, ec);
        if (ec || !fs::exists(status)) continue;
        if (fs::is_regular_file(status)) return candidate;
    }
    return candidates.front();
}

std::filesystem::path resolve_shader_path(const fs::path& rel) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) cwd.clear();
    return resolve_shader_path_from(rel, executable_directory(), cwd, build_tree_shaders_dir());
}

}  // namespace qh
