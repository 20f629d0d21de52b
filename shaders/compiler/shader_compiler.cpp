// The build's GLSL to SPIR-V compiler: compiles a list of shaders in one process.
//
// glslangValidator spends most of its time on a small shader building glslang's
// built-in symbol tables, once per process; compiling a whole folder of shaders in
// one process pays that once. The settings are glslangValidator's for
//   glslangValidator -V --target-env vulkan1.3 -I<dir>... --depfile <out>.d -o <out> <in>
// (Vulkan rules, SPIR-V 1.6, the default resource limits, no debug information, no
// optimiser), so the SPIR-V is the same, word for word.
//
// Usage: qh_shader_compiler -I<dir>... --depfile <file> <input> <output> [<input> <output>]...
// Writes every output, and one dependency file naming every input and include read
// for the first output (a build rule's depfile names one of its outputs). Stops with
// the compiler's messages and exit code 1 at the first shader that fails; an output
// is written through a temporary file, so a failed or interrupted run leaves none
// half written.

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/SPIRV/Logger.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& path, std::string& text) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (!in && !in.eof()) return false;
    text = std::move(buffer).str();
    return true;
}

// Looks for an include beside the file that includes it, then in the -I folders in
// order, as glslangValidator does; remembers every file it opened for the depfile.
class Includer : public glslang::TShader::Includer {
public:
    Includer(const std::vector<fs::path>& dirs, std::set<std::string>& read) : dirs_(dirs), read_(read) {}

    IncludeResult* includeLocal(const char* header, const char* includer, size_t) override {
        const fs::path beside = fs::path(includer ? includer : "").parent_path();
        if (IncludeResult* result = open(beside / header)) return result;
        return includeSystem(header, includer, 0);
    }
    IncludeResult* includeSystem(const char* header, const char*, size_t) override {
        for (const fs::path& dir : dirs_) {
            if (IncludeResult* result = open(dir / header)) return result;
        }
        return nullptr;  // glslang reports the missing include
    }
    void releaseInclude(IncludeResult* result) override {
        if (!result) return;
        delete static_cast<std::string*>(result->userData);
        delete result;
    }

private:
    IncludeResult* open(const fs::path& candidate) {
        auto text = std::make_unique<std::string>();
        if (!read_file(candidate, *text)) return nullptr;
        const std::string name = candidate.lexically_normal().string();
        read_.insert(name);
        const char* data = text->data();
        const size_t size = text->size();
        return new IncludeResult(name, data, size, text.release());
    }

    const std::vector<fs::path>& dirs_;
    std::set<std::string>& read_;
};

bool stage_of(const fs::path& input, EShLanguage& stage) {
    const std::string ext = input.extension().string();
    if (ext == ".comp") stage = EShLangCompute;
    else if (ext == ".vert") stage = EShLangVertex;
    else if (ext == ".frag") stage = EShLangFragment;
    else return false;
    return true;
}

bool write_file(const fs::path& path, const void* data, size_t size) {
    const fs::path temp = fs::path(path.string() + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

// Compiles one shader; false with the messages on stderr on failure.
bool compile(const fs::path& input, const fs::path& output, const std::vector<fs::path>& include_dirs,
             std::set<std::string>& read) {
    EShLanguage stage{};
    if (!stage_of(input, stage)) {
        std::cerr << input.string() << ": not a .comp, .vert or .frag shader\n";
        return false;
    }
    std::string source;
    if (!read_file(input, source)) {
        std::cerr << input.string() << ": cannot read\n";
        return false;
    }
    read.insert(input.string());

    glslang::TShader shader(stage);
    const char* text = source.c_str();
    const int length = static_cast<int>(source.size());
    const std::string name = input.string();
    const char* names = name.c_str();
    shader.setStringsWithLengthsAndNames(&text, &length, &names, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);

    Includer includer(include_dirs, read);
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    if (!shader.parse(GetDefaultResources(), 100, false, messages, includer)) {
        std::cerr << name << ":\n" << shader.getInfoLog() << shader.getInfoDebugLog();
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        std::cerr << name << ":\n" << program.getInfoLog() << program.getInfoDebugLog();
        return false;
    }
    std::vector<uint32_t> words;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.disableOptimizer = false;  // as glslangValidator: the optimiser only runs for -Os
    glslang::GlslangToSpv(*program.getIntermediate(stage), words, &logger, &options);
    const std::string log = logger.getAllMessages();
    if (!log.empty()) std::cerr << name << ":\n" << log;
    if (words.empty()) {
        std::cerr << name << ": no SPIR-V produced\n";
        return false;
    }
    if (!write_file(output, words.data(), words.size() * sizeof(uint32_t))) {
        std::cerr << output.string() << ": cannot write\n";
        return false;
    }
    return true;
}

// Spaces in a dependency file's paths are escaped with a backslash.
std::string depfile_path(const std::string& path) {
    std::string escaped;
    for (const char c : path) {
        if (c == ' ') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

int usage() {
    std::cerr << "usage: qh_shader_compiler -I<dir>... --depfile <file> <input> <output> [<input> <output>]...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> include_dirs;
    fs::path depfile;
    std::vector<std::pair<fs::path, fs::path>> jobs;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("-I") && arg.size() > 2) {
            include_dirs.emplace_back(arg.substr(2));
        } else if (arg == "--depfile" && i + 1 < argc) {
            depfile = argv[++i];
        } else if (arg.starts_with("-")) {
            return usage();
        } else {
            rest.emplace_back(arg);
        }
    }
    if (rest.empty() || rest.size() % 2 != 0 || depfile.empty()) return usage();
    for (size_t i = 0; i < rest.size(); i += 2) jobs.emplace_back(rest[i], rest[i + 1]);

    glslang::InitializeProcess();
    std::set<std::string> read;
    bool ok = true;
    for (const auto& [input, output] : jobs) {
        if (!compile(input, output, include_dirs, read)) {
            ok = false;
            break;
        }
    }
    glslang::FinalizeProcess();
    if (!ok) return 1;

    std::string deps = depfile_path(jobs.front().second.string()) + ":";
    for (const std::string& path : read) deps += " " + depfile_path(path);
    deps += "\n";
    if (!write_file(depfile, deps.data(), deps.size())) {
        std::cerr << depfile.string() << ": cannot write\n";
        return 1;
    }
    return 0;
}
