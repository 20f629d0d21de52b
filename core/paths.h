#pragma once
// Where the running program lives and where its shader files are.

#include <filesystem>

namespace qh {

// The folder holding the running executable, or the working directory when the
// executable's path cannot be read (empty if that fails too).
std::filesystem::path executable_directory();

// Maps a shader path relative to the shaders folder (e.g. "grid/bda_verify.comp.spv")
// to the file to load. Never fails: with no match it returns the path under the
// executable's shaders folder, and the loader reports the missing file.
std::filesystem::path resolve_shader_path(const std::filesystem::path& rel);

// The candidate walk of resolve_shader_path with its inputs made explicit, so it can
// be exercised without moving the real executable. An empty cwd means the working
// directory could not be read; an empty build_tree_shaders means the build leaves
// that candidate out.
std::filesystem::path resolve_shader_path_from(const std::filesystem::path& rel,
                                               const std::filesystem::path& exe_dir,
                                               const std::filesystem::path& cwd,
                                               const std::filesystem::path& build_tree_shaders);

// The build tree's shaders folder compiled into development builds, or an empty path.
std::filesystem::path build_tree_shaders_dir();

}  // namespace qh
