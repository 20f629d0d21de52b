#pragma once
// Run-time GLSL to SPIR-V compile (Vulkan 1.3, SPIR-V 1.6) for the generated water
// shaders, the only shaders the program compiles itself. `#include` directives are
// resolved against the shaders folder; glslang's process state and the include search
// list are built once, on the first compile, and are safe against concurrent first use.

#include "nodes/shader_graph.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qh::nodes {

struct GlslCompileResult {
    bool ok = false;
    std::vector<uint32_t> spirv;  // empty unless ok
    std::string log;              // glslang's messages or a fixed error text
    double ms = 0.0;              // wall time of the call
};

struct CompiledWaterShaders {
    bool ok = false;  // both variants compiled
    std::vector<uint32_t> mesh_spirv;
    std::vector<uint32_t> ssfr_spirv;
    std::string mesh_glsl;  // always filled
    std::string ssfr_glsl;  // always filled
    // Empty on success, else "Mesh shader error:\n" or "SSFR shader error:\n" and the
    // failing compile's log.
    std::string log;
    double compile_ms = 0.0;  // the compiles that ran (only the first when it failed)
};

// stage: 0 vertex, 2 compute, any other value fragment.
GlslCompileResult compile_glsl(int stage, const std::string& source);
// Compiles both variants of the graph; stops at the first failure.
CompiledWaterShaders compile_water_shaders(const ShaderGraph& graph);

// The process-wide include search list, in order: the source tree's shaders folder
// (development builds only), the executable's shaders folder, the one beside the
// executable's folder, and the working directory's (when it can be read). Folders that
// do not exist stay in the list.
const std::vector<std::filesystem::path>& shader_include_dirs();
// The same list from explicit inputs; an empty path leaves its entry out.
std::vector<std::filesystem::path> shader_include_dirs_from(const std::filesystem::path& build_tree_dir,
                                                            const std::filesystem::path& exe_dir,
                                                            const std::filesystem::path& cwd);

// The compile and the lookup with an explicit search list instead of the process one.
GlslCompileResult compile_glsl(int stage, const std::string& source,
                               const std::vector<std::filesystem::path>& include_dirs);
CompiledWaterShaders compile_water_shaders(const ShaderGraph& graph,
                                           const std::vector<std::filesystem::path>& include_dirs);

// The file an `#include "header"` issued from the file includer_name resolves to:
// beside the including file first, then each search folder in order; the first regular
// file that opens wins. False when none does.
bool resolve_include(const std::string& header, const std::string& includer_name,
                     const std::vector<std::filesystem::path>& include_dirs, std::filesystem::path& path,
                     std::string& content);

}  // namespace qh::nodes
