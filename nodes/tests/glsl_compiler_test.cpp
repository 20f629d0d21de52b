/*
 * Exercises the GLSL-to-SPIR-V compiler in three areas: the water-material shaders generated from
 * ShaderGraph presets, single-stage compile_glsl with its error logs, and the include search list
 * with resolve_include lookup. Where the outside tools are installed, the compiled output is
 * cross-checked with spirv-val and glslangValidator, using files written into a per-test TempDir.
 * Failure tests build include trees with missing or altered files. They then check which variant's
 * log prefix appears and that both SPIR-V outputs stay empty. The last test compiles on four
 * threads inside a death-test child, so glslang's one-time set-up first happens in that child.
 */
#include "nodes/glsl_compiler.h"

#include "core/paths.h"
#include "nodes/water_glsl_generator.h"
#include "testing/spirv_blocks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qh::nodes {
namespace {

namespace fs = std::filesystem;

// The include tree in the source checkout; tests compile against it and copy files out of it.
const fs::path kShaderSourceDir = fs::path(QH_SOURCE_DIR) / "shaders";

using test_support::execution_model;

// ---- Outside tools ------------------------------------------------------------------

class TempDir {
public:
    // The name joins the process id and the running test's name, so concurrent test processes and
    // separate tests get separate folders. A leftover from an earlier run is removed first. The
    // constructor needs a running test, since it reads current_test_info.
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("qh_glsl_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // Removes the folder and everything written into it.
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. Binary
    // mode writes the bytes unchanged.
    std::ofstream(path, std::ios::binary) << text;
}

void write_words(const fs::path& path, const std::vector<uint32_t>& words) {
    std::ofstream out(path, std::ios::binary);
    // Writes the words four bytes each in host byte order; the SPIR-V magic word lets readers
    // detect that order.
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
}

// X_OK succeeds only if the file exists and this process may execute it.
bool tool_available(const char* path) { return ::access(path, X_OK) == 0; }

// Output and errors are discarded. The result is std::system's raw status, which is 0 only for a
// zero exit.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// ---- Compiles of the generated shaders ----------------------------------------------

// Every preset and variant compiles with the shipped include files, in our compile and
// in the reference front end, and our SPIR-V passes the validator.
TEST(GlslCompile, PresetShadersCompileAndValidate) {
    // Skips rather than fails when either tool is absent.
    if (!tool_available("/usr/bin/glslangValidator") || !tool_available("/usr/bin/spirv-val")) {
        GTEST_SKIP() << "glslangValidator or spirv-val missing (packages glslang-tools, spirv-tools)";
    }
    TempDir dir;
    // Presets 0 to 3 are compiled.
    for (int preset = 0; preset < 4; ++preset) {
        SCOPED_TRACE(preset);
        ShaderGraph graph;
        graph.build_preset(preset);
        const CompiledWaterShaders compiled = compile_water_shaders(graph);
        ASSERT_TRUE(compiled.ok) << compiled.log;
        EXPECT_EQ(compiled.log, "");
        // A positive time shows the compile was actually timed.
        EXPECT_GT(compiled.compile_ms, 0.0);
        // The GLSL returned must be exactly what the graph generates for each variant.
        EXPECT_EQ(compiled.mesh_glsl, graph.generate_mesh_glsl());
        EXPECT_EQ(compiled.ssfr_glsl, graph.generate_ssfr_glsl());

        const std::pair<const char*, const std::vector<uint32_t>*> variants[] = {
            {"mesh", &compiled.mesh_spirv}, {"ssfr", &compiled.ssfr_spirv}};
        for (const auto& [name, words] : variants) {
            ASSERT_FALSE(words->empty());
            EXPECT_EQ((*words)[0], 0x07230203u);      // SPIR-V magic
            EXPECT_EQ((*words)[1], 0x00010600u);      // version 1.6
            EXPECT_EQ(execution_model(*words), 4u);   // fragment
            // File names join the preset and the variant, e.g. "0mesh.spv".
            const fs::path spv = dir.path() / (std::to_string(preset) + name + ".spv");
            write_words(spv, *words);
            EXPECT_EQ(run("/usr/bin/spirv-val --target-env vulkan1.3 " + spv.string()), 0) << name;

            const fs::path frag = dir.path() / (std::to_string(preset) + name + ".frag");
            // name is a const char*, so it is wrapped in a std::string to compare text, not
            // pointers.
            write_file(frag, std::string(name) == "mesh" ? compiled.mesh_glsl : compiled.ssfr_glsl);
            // -I points the reference front end at the same include tree. Its output goes to one
            // scratch file, overwritten on each call.
            EXPECT_EQ(run("/usr/bin/glslangValidator -V --target-env vulkan1.3 -I" + kShaderSourceDir.string() +
                          " -o " + (dir.path() / "ref.spv").string() + " " + frag.string()),
                      0)
                << name;
        }
    }
}

// What an installed program sees: no source tree, only the shaders folder that the
// build puts beside the executable's folder.
TEST(GlslCompile, CompilesFromTheShadersFolderBesideTheExecutable) {
    // With empty source and working directories, only the executable-relative entries stay in the
    // list.
    const auto dirs = shader_include_dirs_from("", executable_directory(), "");
    const CompiledWaterShaders compiled = compile_water_shaders(ShaderGraph(), dirs);
    EXPECT_TRUE(compiled.ok) << compiled.log;
}

TEST(GlslCompile, MissingIncludeStopsBeforeTheSecondVariant) {
    TempDir empty;
    const ShaderGraph graph;
    // Only an empty folder is searched, so the mesh variant's first include cannot resolve.
    const CompiledWaterShaders compiled = compile_water_shaders(graph, {empty.path()});
    EXPECT_FALSE(compiled.ok);
    // rfind(prefix, 0) == 0 holds only when the log starts with that prefix.
    EXPECT_EQ(compiled.log.rfind("Mesh shader error:\n", 0), 0u) << compiled.log;
    EXPECT_NE(compiled.log.find("Could not process include directive"), std::string::npos) << compiled.log;
    EXPECT_NE(compiled.log.find("render/water_pbr.glsl"), std::string::npos) << compiled.log;
    // No "SSFR" anywhere in the log shows the second variant was never compiled.
    EXPECT_EQ(compiled.log.find("SSFR"), std::string::npos);
    EXPECT_TRUE(compiled.mesh_spirv.empty());
    EXPECT_TRUE(compiled.ssfr_spirv.empty());
    // The generated GLSL is filled in even when compiling fails.
    EXPECT_EQ(compiled.mesh_glsl, graph.generate_mesh_glsl());
    EXPECT_EQ(compiled.ssfr_glsl, graph.generate_ssfr_glsl());
    EXPECT_GT(compiled.compile_ms, 0.0);
}

TEST(GlslCompile, FailingSecondVariantIsReportedAsSsfr) {
    // Include files that satisfy the water-mesh variant but lack what only the
    // screen-space variant uses: its own compile fails and its log is prefixed.
    TempDir dir;
    std::ifstream pbr_in(kShaderSourceDir / "render" / "water_pbr.glsl", std::ios::binary);
    std::string pbr((std::istreambuf_iterator<char>(pbr_in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(pbr.empty());
    fs::copy(kShaderSourceDir / "include", dir.path() / "include");
    fs::copy(kShaderSourceDir / "stylized", dir.path() / "stylized");
    // The screen-space variant needs inv_proj; drop the member from the block.
    const std::string member = "    mat4 inv_proj;";
    std::ifstream ubo_in(kShaderSourceDir / "include" / "liquid_render_ubo.glsl", std::ios::binary);
    std::string ubo((std::istreambuf_iterator<char>(ubo_in)), std::istreambuf_iterator<char>());
    const size_t at = ubo.find(member);
    ASSERT_NE(at, std::string::npos);
    // Renaming rather than deleting the member keeps the block valid, so only code that reads
    // inv_proj breaks.
    ubo.replace(at, member.size(), "    mat4 not_inv_proj;");
    write_file(dir.path() / "include" / "liquid_render_ubo.glsl", ubo);
    write_file(dir.path() / "render" / "water_pbr.glsl", pbr);

    const CompiledWaterShaders compiled = compile_water_shaders(ShaderGraph(), {dir.path()});
    EXPECT_FALSE(compiled.ok);
    EXPECT_EQ(compiled.log.rfind("SSFR shader error:\n", 0), 0u) << compiled.log;
    EXPECT_NE(compiled.log.find("inv_proj"), std::string::npos) << compiled.log;
    // A failure in the second variant also leaves the first variant's SPIR-V empty.
    EXPECT_TRUE(compiled.mesh_spirv.empty());
    EXPECT_TRUE(compiled.ssfr_spirv.empty());
}

TEST(GlslCompile, StagesAndErrors) {
    const std::string fragment = "#version 460\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    // Stages 1, 3 and -1 all give execution model 4 (fragment) here.
    for (int stage : {1, 3, -1}) {
        const GlslCompileResult r = compile_glsl(stage, fragment);
        ASSERT_TRUE(r.ok) << stage << r.log;
        EXPECT_EQ(execution_model(r.spirv), 4u) << stage;
    }
    const GlslCompileResult vertex =
        compile_glsl(0, "#version 460\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n");
    ASSERT_TRUE(vertex.ok) << vertex.log;
    // Execution model 0 is Vertex.
    EXPECT_EQ(execution_model(vertex.spirv), 0u);
    const GlslCompileResult compute =
        compile_glsl(2, "#version 460\nlayout(local_size_x = 8) in;\nvoid main() {}\n");
    ASSERT_TRUE(compute.ok) << compute.log;
    // Execution model 5 is GLCompute.
    EXPECT_EQ(execution_model(compute.spirv), 5u);

    // A syntax error passes glslang's own message through, naming our source.
    const GlslCompileResult broken = compile_glsl(1, "#version 460\nvoid main() { float x = ; }\n");
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.spirv.empty());
    EXPECT_NE(broken.log.find("ERROR"), std::string::npos) << broken.log;
    // The log names the source by the name the compiler gives it.
    EXPECT_NE(broken.log.find("quellhaven_node_shader"), std::string::npos) << broken.log;
    // glslang's message must come through, not a generic fallback text.
    EXPECT_NE(broken.log, "GLSL parse failed.");
    EXPECT_GE(broken.ms, 0.0);

    // A fragment shader that parses but has no main fails at link time.
    const GlslCompileResult unlinked = compile_glsl(1, "#version 460\nvoid helper() {}\n");
    EXPECT_FALSE(unlinked.ok);
    EXPECT_NE(unlinked.log.find("Linking fragment stage"), std::string::npos) << unlinked.log;
}

// ---- Include lookup -----------------------------------------------------------------

TEST(GlslCompile, IncludeSearchListAndLookupOrder) {
    // Order: the source tree, then the executable folder's shaders, then its parent's shaders,
    // then the working directory's shaders.
    const auto dirs = shader_include_dirs_from("/src/shaders", "/opt/app/bin", "/home/me");
    EXPECT_EQ(dirs, (std::vector<fs::path>{"/src/shaders", "/opt/app/bin/shaders", "/opt/app/shaders",
                                           "/home/me/shaders"}));
    // Empty source and working directories drop their entries.
    EXPECT_EQ(shader_include_dirs_from("", "/opt/app/bin", ""),
              (std::vector<fs::path>{"/opt/app/bin/shaders", "/opt/app/shaders"}));
    // Built once per process: the same list every time.
    EXPECT_EQ(&shader_include_dirs(), &shader_include_dirs());
    EXPECT_EQ(shader_include_dirs().front(), kShaderSourceDir);

    TempDir root;
    const fs::path exe = root.path() / "app" / "bin";
    const auto list = shader_include_dirs_from("", exe, root.path() / "cwd");
    write_file(exe / "shaders" / "lib" / "a.glsl", "exe");
    write_file(root.path() / "app" / "shaders" / "lib" / "a.glsl", "parent");
    write_file(root.path() / "app" / "shaders" / "lib" / "b.glsl", "parent b");
    write_file(exe / "shaders" / "lib" / "nested" / "b.glsl", "beside");
    // A folder named c.glsl is skipped, so lookup goes on to the working-directory entry.
    fs::create_directories(exe / "shaders" / "lib" / "c.glsl");  // a folder, passed over
    write_file(root.path() / "cwd" / "shaders" / "lib" / "c.glsl", "cwd c");

    struct Case {
        const char* header;
        std::string includer;
        const char* content;  // nullptr: not found
    };
    const std::string nested_includer = (exe / "shaders" / "lib" / "nested" / "x.glsl").string();
    const Case cases[] = {
        {"lib/a.glsl", "quellhaven_node_shader", "exe"},
        {"lib/b.glsl", "quellhaven_node_shader", "parent b"},
        {"b.glsl", nested_includer, "beside"},   // beside the including file first
        {"lib/a.glsl", nested_includer, "exe"},  // then the search list
        {"lib/c.glsl", "", "cwd c"},
        {"lib/missing.glsl", "quellhaven_node_shader", nullptr},
        {"", "quellhaven_node_shader", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        fs::path path;
        std::string content;
        // path and content are checked only when found is true.
        const bool found = resolve_include(c.header, c.includer, list, path, content);
        ASSERT_EQ(found, c.content != nullptr);
        if (found) {
            EXPECT_EQ(content, c.content);
            EXPECT_TRUE(fs::is_regular_file(path)) << path;
        }
    }

    // Through the compiler: a nested include resolves beside the including file.
    write_file(root.path() / "inc" / "top.glsl", "#include \"inner.glsl\"\n");
    write_file(root.path() / "inc" / "inner.glsl", "const vec4 kInner = vec4(0.25);\n");
    const GlslCompileResult r =
        compile_glsl(1,
                     "#version 460\n#extension GL_GOOGLE_include_directive : require\n"
                     "#include \"inc/top.glsl\"\nlayout(location = 0) out vec4 c;\nvoid main() { c = kInner; }\n",
                     {root.path()});
    EXPECT_TRUE(r.ok) << r.log;
}

// ---- Threads ------------------------------------------------------------------------

// The first compiles of a process race on glslang's one-time set-up; run them in a
// fresh process so this really is the first use.
TEST(GlslCompileFreshProcess, ConcurrentFirstCompilesAreSafe) {
    // The threadsafe style re-executes the test binary for the child, so glslang starts
    // uninitialised and the child's threads run safely.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only when all four compiles succeed.
    EXPECT_EXIT(
        {
            const ShaderGraph graph;
            std::vector<std::thread> threads;
            std::vector<int> ok(4, 0);
            for (size_t i = 0; i < ok.size(); ++i) {
                threads.emplace_back([&, i] {
                    // Each thread edits its own copy, so the shared graph is only read.
                    ShaderGraph copy = graph;
                    copy.build_preset(static_cast<int>(i));
                    ok[i] = compile_water_shaders(copy).ok ? 1 : 0;
                });
            }
            for (std::thread& t : threads) t.join();
            for (int v : ok) {
                // _Exit ends the child at once, skipping atexit handlers and static destructors.
                if (!v) std::_Exit(1);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qh::nodes
