/*
 * Turns GLSL text into SPIR-V words through glslang. The path is parse into a TShader, link into a
 * TProgram, then GlslangToSpv on the linked intermediate. An FsIncluder answers each #include by
 * calling resolve_include over a search list, and the process-wide list is built once, on first
 * use. initialize_glslang_once must run before any shader is created, and compile_into calls it
 * every time. compile_water_shaders generates the mesh and screen-space variants and compiles them
 * one after the other.
 */
#include "nodes/glsl_compiler.h"

#include "core/clock.h"
#include "core/paths.h"
#include "nodes/water_glsl_generator.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/SPIRV/Logger.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>

namespace qh::nodes {

namespace fs = std::filesystem;

// ---- Include search list and lookup ---------------------------------------------

std::vector<fs::path> shader_include_dirs_from(const fs::path& build_tree_dir, const fs::path& exe_dir,
                                               const fs::path& cwd) {
    // The order is the search priority: resolve_include takes the first folder that holds the
    // file.
    std::vector<fs::path> dirs;
    if (!build_tree_dir.empty()) dirs.push_back(build_tree_dir);
    dirs.push_back(exe_dir / "shaders");
    // This is the shaders folder next to the executable's own folder, one level up.
    dirs.push_back(exe_dir.parent_path() / "shaders");
    if (!cwd.empty()) dirs.push_back(cwd / "shaders");
    return dirs;
}

const std::vector<fs::path>& shader_include_dirs() {
    // Built once; a later change of the working directory does not affect it.
    static const std::vector<fs::path> dirs = [] {
#ifdef QH_SHADER_SOURCE_DIR
        const fs::path build_tree(QH_SHADER_SOURCE_DIR);
#else
        const fs::path build_tree;
#endif
        std::error_code ec;
        // When the working directory cannot be read the path is cleared, so
        // shader_include_dirs_from drops that entry instead of failing.
        fs::path cwd = fs::current_path(ec);
        if (ec) cwd.clear();
        return shader_include_dirs_from(build_tree, executable_directory(), cwd);
    }();
    return dirs;
}

namespace {

// Directories and missing paths fail the regular-file test. content is assigned only after a full
// read, so a candidate that fails leaves the caller's string unchanged.
bool read_regular_file(const fs::path& path, std::string& content) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() signals a read error; reaching end of file only sets eof and failbit, which are
    // expected here.
    if (in.bad()) return false;
    content = std::move(data);
    return true;
}

}  // namespace

bool resolve_include(const std::string& header, const std::string& includer_name,
                     const std::vector<fs::path>& include_dirs, fs::path& path, std::string& content) {
    if (header.empty()) return false;
    std::vector<fs::path> candidates;
    // For the top-level source the includer name is kSourceName, a bare name whose parent path is
    // empty, so the beside-the-file candidate is skipped.
    const fs::path includer_dir = fs::path(includer_name).parent_path();
    // An included file's own includes are looked for beside it first; the top-level
    // source has a bare name and no folder.
    if (!includer_name.empty() && !includer_dir.empty()) candidates.push_back(includer_dir / header);
    for (const fs::path& dir : include_dirs) candidates.push_back(dir / header);
    for (const fs::path& candidate : candidates) {
        if (read_regular_file(candidate, content)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

namespace {

// System (<>) and local ("") includes take the same path through resolve.
class FsIncluder : public glslang::TShader::Includer {
public:
    explicit FsIncluder(const std::vector<fs::path>* dirs) : dirs_(dirs) {}

    IncludeResult* includeSystem(const char* header_name, const char* includer_name, size_t) override {
        return resolve(header_name, includer_name);
    }
    IncludeResult* includeLocal(const char* header_name, const char* includer_name, size_t) override {
        return resolve(header_name, includer_name);
    }
    void releaseInclude(IncludeResult* result) override {
        if (!result) return;
        // userData owns the string that the result's data pointer points into, so the text stays
        // alive until glslang hands the result back here.
        delete static_cast<std::string*>(result->userData);
        delete result;
    }

    IncludeResult* resolve(const char* header_name, const char* includer_name) {
        if (!header_name) return nullptr;
        fs::path path;
        // unique_ptr frees the buffer when the lookup fails; release() below hands it to the
        // IncludeResult only on success.
        auto content = std::make_unique<std::string>();
        if (!resolve_include(header_name, includer_name ? includer_name : "", *dirs_, path, *content)) {
            return nullptr;  // glslang reports the missing include in the info log
        }
        const char* data = content->data();
        const size_t length = content->size();
        return new IncludeResult(path.string(), data, length, content.release());
    }

private:
    const std::vector<fs::path>* dirs_;
};

// glslang's process state, created on the first compile and finalised at exit.
void initialize_glslang_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        glslang::InitializeProcess();
        // The exit hook is registered inside call_once, so FinalizeProcess is queued only once
        // however many threads compile.
        std::atexit([] { glslang::FinalizeProcess(); });
    });
}

EShLanguage stage_language(int stage) {
    switch (stage) {
        case 0: return EShLangVertex;
        case 2: return EShLangCompute;
        default: return EShLangFragment;
    }
}

constexpr const char* kSourceName = "quellhaven_node_shader";

void compile_into(GlslCompileResult& result, int stage, const std::string& source,
                  const std::vector<fs::path>& include_dirs) {
    initialize_glslang_once();
    const EShLanguage language = stage_language(stage);

    glslang::TShader shader(language);
    const char* text = source.c_str();
    const int length = static_cast<int>(source.size());
    const char* name = kSourceName;
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);

    FsIncluder includer(&include_dirs);
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    // Because the force flag is false, version 460 with no profile applies only to a source that
    // lacks its own #version line.
    if (!shader.parse(GetDefaultResources(), 460, ENoProfile, false, false, messages, includer)) {
        result.log = shader.getInfoLog();
        if (result.log.empty()) result.log = "GLSL parse failed.";
        return;
    }

    glslang::TProgram program;
    program.addShader(&shader);
    // Linking is required to obtain the intermediate tree that the SPIR-V generator consumes.
    if (!program.link(messages)) {
        result.log = program.getInfoLog();
        if (result.log.empty()) result.log = "GLSL link failed.";
        return;
    }

    const glslang::TIntermediate* intermediate = program.getIntermediate(language);
    if (!intermediate) {
        result.log = "Missing TIntermediate after link.";
        return;
    }

    std::vector<uint32_t> words;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    glslang::GlslangToSpv(*intermediate, words, &logger, &options);
    // The log is replaced by the SPIR-V builder's messages even on success, so a good compile can
    // still carry warnings.
    result.log = logger.getAllMessages();
    if (words.empty()) {
        if (result.log.empty()) result.log = "GlslangToSpv returned empty bytecode.";
        return;
    }
    result.ok = true;
    result.spirv = std::move(words);
}

}  // namespace

// ---- Compiles ---------------------------------------------------------------------

GlslCompileResult compile_glsl(int stage, const std::string& source, const std::vector<fs::path>& include_dirs) {
    // The timing spans the whole compile, including glslang's one-time process set-up when this is
    // the first compile.
    const double start = elapsed_ms();
    GlslCompileResult result;
    compile_into(result, stage, source, include_dirs);
    result.ms = elapsed_ms() - start;
    return result;
}

GlslCompileResult compile_glsl(int stage, const std::string& source) {
    return compile_glsl(stage, source, shader_include_dirs());
}

CompiledWaterShaders compile_water_shaders(const ShaderGraph& graph, const std::vector<fs::path>& include_dirs) {
    CompiledWaterShaders out;
    // Both GLSL texts are generated before any compile, so they are filled in even when a compile
    // fails.
    out.mesh_glsl = generate_water_glsl(graph, kWaterMeshVariant);
    out.ssfr_glsl = generate_water_glsl(graph, kScreenSpaceFluidVariant);

    constexpr int kFragmentStage = 1;
    GlslCompileResult mesh = compile_glsl(kFragmentStage, out.mesh_glsl, include_dirs);
    out.compile_ms = mesh.ms;
    if (!mesh.ok) {
        out.log = "Mesh shader error:\n" + mesh.log;
        return out;
    }
    // The screen-space variant is compiled only after the mesh variant succeeds, so a mesh failure
    // costs one compile.
    GlslCompileResult ssfr = compile_glsl(kFragmentStage, out.ssfr_glsl, include_dirs);
    out.compile_ms += ssfr.ms;
    if (!ssfr.ok) {
        out.log = "SSFR shader error:\n" + ssfr.log;
        return out;
    }
    out.ok = true;
    // SPIR-V is moved out only once both variants have succeeded, so a failed result carries no
    // bytecode.
    out.mesh_spirv = std::move(mesh.spirv);
    out.ssfr_spirv = std::move(ssfr.spirv);
    return out;
}

CompiledWaterShaders compile_water_shaders(const ShaderGraph& graph) {
    return compile_water_shaders(graph, shader_include_dirs());
}

}  // namespace qh::nodes
