#pragma once
// Where a Blender executable is, for the Cycles bridge and the offline render's
// report: the two environment variables first, then the usual install paths of
// the platform. The lookup is written over an environment reader, a candidate
// list and an existence test, so tests need not depend on what a machine has.

#include <functional>
#include <string>
#include <vector>

namespace qh::render {

using EnvironmentReader = std::function<const char*(const char* name)>;  // null: unset
using EntryExists = std::function<bool(const std::string& path)>;

// "QUELLHAVEN_CYCLES_EXE", then "QUELLHAVEN_BLENDER_EXE": a variable that is set,
// not empty and names an existing entry of any kind (a directory too) is returned
// unchanged. Then the first existing candidate; else "".
std::string find_blender_executable_with(const EnvironmentReader& environment,
                                         const std::vector<std::string>& candidates, const EntryExists& exists);

// The install paths tried after the variables, in order, on this platform.
std::vector<std::string> blender_install_candidates();

// The lookup over the process environment and the filesystem.
std::string find_blender_executable();

}  // namespace qh::render
