#include "nodes/glsl_compiler.h"

#include "core/paths.h"
#include "nodes/water_glsl_generator.h"
#include "sim/atlas_header.h"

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

const fs::path kShaderSourceDir = fs::path(QH_SOURCE_DIR) / "shaders";

// ---- SPIR-V inspection --------------------------------------------------------------

constexpr uint32_t kOpName = 5, kOpMemberName = 6, kOpEntryPoint = 15, kOpMemberDecorate = 72;
constexpr uint32_t kDecorationOffset = 35;

std::string spirv_string(const std::vector<uint32_t>& words, size_t at) {
    std::string s;
    for (; at < words.size(); ++at) {
        for (int b = 0; b < 4; ++b) {
            const char c = static_cast<char>((words[at] >> (8 * b)) & 0xff);
            if (c == '\0') return s;
            s.push_back(c);
        }
    }
    return s;
}

// Member offsets of the block type named `block`, by member name.
std::map<std::string, uint32_t> member_offsets(const std::vector<uint32_t>& words, const std::string& block) {
    std::vector<uint32_t> ids;
    std::map<uint32_t, std::map<uint32_t, std::string>> member_names;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets;
    for (size_t at = 5; at < words.size();) {
        const uint32_t count = words[at] >> 16, op = words[at] & 0xffff;
        if (count == 0) break;
        if (op == kOpName && spirv_string(words, at + 2) == block) ids.push_back(words[at + 1]);
        if (op == kOpMemberName) member_names[words[at + 1]][words[at + 2]] = spirv_string(words, at + 3);
        if (op == kOpMemberDecorate && words[at + 3] == kDecorationOffset) {
            offsets[words[at + 1]][words[at + 2]] = words[at + 4];
        }
        at += count;
    }
    std::map<std::string, uint32_t> out;
    for (uint32_t id : ids) {
        for (const auto& [member, offset] : offsets[id]) out[member_names[id][member]] = offset;
    }
    return out;
}

uint32_t execution_model(const std::vector<uint32_t>& words) {
    for (size_t at = 5; at < words.size();) {
        const uint32_t count = words[at] >> 16, op = words[at] & 0xffff;
        if (count == 0) break;
        if (op == kOpEntryPoint) return words[at + 1];
        at += count;
    }
    return ~0u;
}

// ---- Outside tools ------------------------------------------------------------------

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("qh_glsl_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void write_words(const fs::path& path, const std::vector<uint32_t>& words) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
}

bool tool_available(const char* path) { return ::access(path, X_OK) == 0; }

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// ---- Compiles of the generated shaders ----------------------------------------------

// Every preset and variant compiles with the shipped include files, in our compile and
// in the reference front end, and our SPIR-V passes the validator.
TEST(GlslCompile, PresetShadersCompileAndValidate) {
    if (!tool_available("/usr/bin/glslangValidator") || !tool_available("/usr/bin/spirv-val")) {
        GTEST_SKIP() << "glslangValidator or spirv-val missing (packages glslang-tools, spirv-tools)";
    }
    TempDir dir;
    for (int preset = 0; preset < 4; ++preset) {
        SCOPED_TRACE(preset);
        ShaderGraph graph;
        graph.build_preset(preset);
        const CompiledWaterShaders compiled = compile_water_shaders(graph);
        ASSERT_TRUE(compiled.ok) << compiled.log;
        EXPECT_EQ(compiled.log, "");
        EXPECT_GT(compiled.compile_ms, 0.0);
        EXPECT_EQ(compiled.mesh_glsl, graph.generate_mesh_glsl());
        EXPECT_EQ(compiled.ssfr_glsl, graph.generate_ssfr_glsl());

        const std::pair<const char*, const std::vector<uint32_t>*> variants[] = {
            {"mesh", &compiled.mesh_spirv}, {"ssfr", &compiled.ssfr_spirv}};
        for (const auto& [name, words] : variants) {
            ASSERT_FALSE(words->empty());
            EXPECT_EQ((*words)[0], 0x07230203u);      // SPIR-V magic
            EXPECT_EQ((*words)[1], 0x00010600u);      // version 1.6
            EXPECT_EQ(execution_model(*words), 4u);   // fragment
            const fs::path spv = dir.path() / (std::to_string(preset) + name + ".spv");
            write_words(spv, *words);
            EXPECT_EQ(run("/usr/bin/spirv-val --target-env vulkan1.3 " + spv.string()), 0) << name;

            const fs::path frag = dir.path() / (std::to_string(preset) + name + ".frag");
            write_file(frag, std::string(name) == "mesh" ? compiled.mesh_glsl : compiled.ssfr_glsl);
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
    const auto dirs = shader_include_dirs_from("", executable_directory(), "");
    const CompiledWaterShaders compiled = compile_water_shaders(ShaderGraph(), dirs);
    EXPECT_TRUE(compiled.ok) << compiled.log;
}

TEST(GlslCompile, MissingIncludeStopsBeforeTheSecondVariant) {
    TempDir empty;
    const ShaderGraph graph;
    const CompiledWaterShaders compiled = compile_water_shaders(graph, {empty.path()});
    EXPECT_FALSE(compiled.ok);
    EXPECT_EQ(compiled.log.rfind("Mesh shader error:\n", 0), 0u) << compiled.log;
    EXPECT_NE(compiled.log.find("Could not process include directive"), std::string::npos) << compiled.log;
    EXPECT_NE(compiled.log.find("render/water_pbr.glsl"), std::string::npos) << compiled.log;
    EXPECT_EQ(compiled.log.find("SSFR"), std::string::npos);
    EXPECT_TRUE(compiled.mesh_spirv.empty());
    EXPECT_TRUE(compiled.ssfr_spirv.empty());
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
    ubo.replace(at, member.size(), "    mat4 not_inv_proj;");
    write_file(dir.path() / "include" / "liquid_render_ubo.glsl", ubo);
    write_file(dir.path() / "render" / "water_pbr.glsl", pbr);

    const CompiledWaterShaders compiled = compile_water_shaders(ShaderGraph(), {dir.path()});
    EXPECT_FALSE(compiled.ok);
    EXPECT_EQ(compiled.log.rfind("SSFR shader error:\n", 0), 0u) << compiled.log;
    EXPECT_NE(compiled.log.find("inv_proj"), std::string::npos) << compiled.log;
    EXPECT_TRUE(compiled.mesh_spirv.empty());
    EXPECT_TRUE(compiled.ssfr_spirv.empty());
}

TEST(GlslCompile, StagesAndErrors) {
    const std::string fragment = "#version 460\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    for (int stage : {1, 3, -1}) {
        const GlslCompileResult r = compile_glsl(stage, fragment);
        ASSERT_TRUE(r.ok) << stage << r.log;
        EXPECT_EQ(execution_model(r.spirv), 4u) << stage;
    }
    const GlslCompileResult vertex =
        compile_glsl(0, "#version 460\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n");
    ASSERT_TRUE(vertex.ok) << vertex.log;
    EXPECT_EQ(execution_model(vertex.spirv), 0u);
    const GlslCompileResult compute =
        compile_glsl(2, "#version 460\nlayout(local_size_x = 8) in;\nvoid main() {}\n");
    ASSERT_TRUE(compute.ok) << compute.log;
    EXPECT_EQ(execution_model(compute.spirv), 5u);

    // A syntax error passes glslang's own message through, naming our source.
    const GlslCompileResult broken = compile_glsl(1, "#version 460\nvoid main() { float x = ; }\n");
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.spirv.empty());
    EXPECT_NE(broken.log.find("ERROR"), std::string::npos) << broken.log;
    EXPECT_NE(broken.log.find("quellhaven_node_shader"), std::string::npos) << broken.log;
    EXPECT_NE(broken.log, "GLSL parse failed.");
    EXPECT_GE(broken.ms, 0.0);

    // A fragment shader that parses but has no main fails at link time.
    const GlslCompileResult unlinked = compile_glsl(1, "#version 460\nvoid helper() {}\n");
    EXPECT_FALSE(unlinked.ok);
    EXPECT_NE(unlinked.log.find("Linking fragment stage"), std::string::npos) << unlinked.log;
}

// ---- Include lookup -----------------------------------------------------------------

TEST(GlslCompile, IncludeSearchListAndLookupOrder) {
    const auto dirs = shader_include_dirs_from("/src/shaders", "/opt/app/bin", "/home/me");
    EXPECT_EQ(dirs, (std::vector<fs::path>{"/src/shaders", "/opt/app/bin/shaders", "/opt/app/shaders",
                                           "/home/me/shaders"}));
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

// ---- Block layouts against the host twins -----------------------------------------

TEST(GlslCompile, SharedBlocksMatchTheHostLayouts) {
    const std::string source =
        "#version 460\n#extension GL_GOOGLE_include_directive : require\n"
        "#include \"render/water_pbr.glsl\"\n"
        "layout(push_constant) uniform Push { uint64_t ubo_addr; } pc;\n"
        "layout(location = 0) out vec4 c;\n"
        "void main() {\n"
        "    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);\n"
        "    AtlasHeaderBuf h = AtlasHeaderBuf(u.atlas_hdr);\n"
        "    c = vec4(u.sim_meta) + vec4(h.mesh_sdf_mode) + vec4(float(h.color_channel_addr[2]));\n"
        "}\n";
    const GlslCompileResult r = compile_glsl(1, source, {kShaderSourceDir});
    ASSERT_TRUE(r.ok) << r.log;

    using sim::AtlasHeader;
    const std::map<std::string, uint32_t> atlas = {
        {"channel_addr", offsetof(AtlasHeader, channel_addr)},
        {"brick_scratch_addr", offsetof(AtlasHeader, brick_scratch_addr)},
        {"brick_lookup_addr", offsetof(AtlasHeader, brick_lookup_addr)},
        {"brick_info_addr", offsetof(AtlasHeader, brick_info_addr)},
        {"active_list_addr", offsetof(AtlasHeader, active_list_addr)},
        {"brick_flags_addr", offsetof(AtlasHeader, brick_flags_addr)},
        {"free_list_addr", offsetof(AtlasHeader, free_list_addr)},
        {"counters_addr", offsetof(AtlasHeader, counters_addr)},
        {"indirect_args_addr", offsetof(AtlasHeader, indirect_args_addr)},
        {"occupancy_addr", offsetof(AtlasHeader, occupancy_addr)},
        {"mg_x_addr", offsetof(AtlasHeader, mg_x_addr)},
        {"mg_b_addr", offsetof(AtlasHeader, mg_b_addr)},
        {"emitter_addr", offsetof(AtlasHeader, emitter_addr)},
        {"collider_addr", offsetof(AtlasHeader, collider_addr)},
        {"liquid_scratch_addr", offsetof(AtlasHeader, liquid_scratch_addr)},
        {"liquid_cell_addr", offsetof(AtlasHeader, liquid_cell_addr)},
        {"mg_w_addr", offsetof(AtlasHeader, mg_w_addr)},
        {"force_field_addr", offsetof(AtlasHeader, force_field_addr)},
        {"mesh_sdf_addr", offsetof(AtlasHeader, mesh_sdf_addr)},
        {"color_channel_addr", offsetof(AtlasHeader, color_channel_addr)},
        {"reserved0", offsetof(AtlasHeader, reserved0)},
        {"dims", offsetof(AtlasHeader, dims)},
        {"max_bricks", offsetof(AtlasHeader, max_bricks)},
        {"domain_min", offsetof(AtlasHeader, domain_min)},
        {"voxel_size", offsetof(AtlasHeader, voxel_size)},
        {"domain_max", offsetof(AtlasHeader, domain_max)},
        {"inv_voxel_size", offsetof(AtlasHeader, inv_voxel_size)},
        {"flags", offsetof(AtlasHeader, flags)},
        {"force_field_count", offsetof(AtlasHeader, force_field_count)},
        {"mesh_sdf_flags", offsetof(AtlasHeader, mesh_sdf_flags)},
        {"reserved1", offsetof(AtlasHeader, reserved1)},
        {"mesh_sdf_origin", offsetof(AtlasHeader, mesh_sdf_origin)},
        {"mesh_sdf_voxel", offsetof(AtlasHeader, mesh_sdf_voxel)},
        {"mesh_sdf_dims", offsetof(AtlasHeader, mesh_sdf_dims)},
        {"mesh_sdf_mode", offsetof(AtlasHeader, mesh_sdf_mode)},
    };
    EXPECT_EQ(member_offsets(r.spirv, "AtlasHeaderBuf"), atlas);

    // The liquid renderer's per-frame block as its table lays it out (512 bytes).
    const std::map<std::string, uint32_t> ubo = {
        {"view", 0},
        {"proj", 64},
        {"view_proj", 128},
        {"inv_view_proj", 192},
        {"inv_proj", 256},
        {"camera_pos_absorption", 320},
        {"light_dir_radius", 336},
        {"flags0", 352},
        {"flags1", 368},
        {"style0", 384},
        {"style1", 400},
        {"deep_color_ior", 416},
        {"shallow_color_spec", 432},
        {"shadow_tint_foam", 448},
        {"atlas_hdr", 464},
        {"particles_addr", 472},
        {"whitewater_addr", 480},
        {"reserved0", 488},
        {"sim_meta", 496},
    };
    EXPECT_EQ(member_offsets(r.spirv, "LiquidRenderUboBuf"), ubo);
}

// ---- Threads ------------------------------------------------------------------------

// The first compiles of a process race on glslang's one-time set-up; run them in a
// fresh process so this really is the first use.
TEST(GlslCompileFreshProcess, ConcurrentFirstCompilesAreSafe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const ShaderGraph graph;
            std::vector<std::thread> threads;
            std::vector<int> ok(4, 0);
            for (size_t i = 0; i < ok.size(); ++i) {
                threads.emplace_back([&, i] {
                    ShaderGraph copy = graph;
                    copy.build_preset(static_cast<int>(i));
                    ok[i] = compile_water_shaders(copy).ok ? 1 : 0;
                });
            }
            for (std::thread& t : threads) t.join();
            for (int v : ok) {
                if (!v) std::_Exit(1);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qh::nodes
