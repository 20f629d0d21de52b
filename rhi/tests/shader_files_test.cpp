// Every compiled shader of the build: valid for Vulkan 1.3 by the SPIR-V
// validator, with an entry point "main" of the stage its file name promises, and
// none of the GLSL sources left out of the shader list.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "rhi/shader_module.h"

namespace qh::rhi {
namespace {

namespace fs = std::filesystem;

// Execution models of OpEntryPoint.
constexpr uint32_t kVertex = 0;
constexpr uint32_t kFragment = 4;
constexpr uint32_t kGLCompute = 5;
// Opcode of OpEntryPoint. By the SPIR-V layout, the low 16 bits of an instruction's first word
// hold its opcode and the high 16 bits its length in words, and entry_points splits each
// instruction on that basis.
constexpr uint32_t kOpEntryPoint = 15;

// One OpEntryPoint found in a module: model is the raw execution model word, to be compared with
// the constants above, and name is the literal name the instruction carries.
struct EntryPoint {
    uint32_t model;
    std::string name;
};

// Reads the whole file as 32-bit words; the size is divided by 4 and rounds down, so a 10-byte
// file yields 2 words. It returns an empty list when looks_like_spirv rejects the words. Otherwise
// it walks the instructions after the header one by one, using each instruction's word count to
// step to the next.
std::vector<EntryPoint> entry_points(const fs::path& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<uint32_t> words(static_cast<size_t>(f.tellg()) / 4);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    std::vector<EntryPoint> out;
    if (!looks_like_spirv(words.data(), words.size())) return out;
    for (size_t at = kSpirvHeaderWords; at < words.size();) {
        const uint32_t count = words[at] >> 16;
        const uint32_t opcode = words[at] & 0xFFFFu;
        // A zero count would never advance `at`, and a count running past the end would read
        // beyond the vector, so either one ends the walk.
        if (count == 0 || at + count > words.size()) break;
        // Word 1 is the execution model, word 2 the function id, and words 3 onward are the name.
        // It is nul-terminated and padded to whole words. strnlen is capped at the name's words,
        // so with count 5 at most 8 bytes are read.
        if (opcode == kOpEntryPoint && count >= 4) {
            const char* text = reinterpret_cast<const char*>(&words[at + 3]);
            out.push_back({words[at + 1], std::string(text, strnlen(text, (count - 3) * 4))});
        }
        at += count;
    }
    return out;
}

// Collects regular files under root, at any depth, whose names end in one of the suffixes. A name
// must be longer than the suffix, so a file named just ".comp" is skipped. A missing root gives an
// empty list, which the test's ASSERT_FALSE turns into a failure.
std::vector<fs::path> files_ending(const fs::path& root, const std::set<std::string>& suffixes) {
    std::vector<fs::path> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        for (const std::string& s : suffixes) {
            if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) out.push_back(entry.path());
        }
    }
    return out;
}

TEST(ShaderFiles, EverySourceIsCompiledValidAndHasItsEntryPoint) {
    const fs::path source_root = fs::path(QH_SOURCE_DIR) / "shaders";
    const fs::path build_root = QH_SHADER_BUILD_DIR;
    const std::vector<fs::path> sources = files_ending(source_root, {".comp", ".vert", ".frag"});
    ASSERT_FALSE(sources.empty());
    // Each source must have a compiled twin at the same relative path with ".spv" appended, so
    // shaders/a/b.comp maps to build_root/a/b.comp.spv.
    for (const fs::path& source : sources) {
        const fs::path rel = fs::relative(source, source_root);
        EXPECT_TRUE(fs::exists(build_root / (rel.string() + ".spv")))
            << "shaders/" << rel.string() << " is not in the shader list of shaders/CMakeLists.txt";
    }

    // The validator is probed once; the shell exit status is 0 only when spirv-val ran.
    const bool have_validator = std::system("spirv-val --version > /dev/null 2>&1") == 0;
    const std::vector<fs::path> compiled = files_ending(build_root, {".comp.spv", ".vert.spv", ".frag.spv"});
    ASSERT_FALSE(compiled.empty());
    for (const fs::path& spv : compiled) {
        SCOPED_TRACE(spv.string());
        const std::string name = spv.filename().string();
        // Only the three suffixes reach this point, so any name not ending in .comp.spv or
        // .vert.spv is a fragment shader.
        const uint32_t model = name.ends_with(".comp.spv")   ? kGLCompute
                               : name.ends_with(".vert.spv") ? kVertex
                                                             : kFragment;
        const std::vector<EntryPoint> entries = entry_points(spv);
        // A failing ASSERT inside the loop returns from the whole test, so the files after it are
        // not checked.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "main");
        EXPECT_EQ(entries[0].model, model);
        if (have_validator) {
            // The path is single-quoted for the shell, and stderr is folded into stdout so the
            // validator's messages appear in the test output.
            const std::string command = "spirv-val --target-env vulkan1.3 '" + spv.string() + "' 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    // The skip comes after the loop, so entry-point failures from every file are already recorded
    // before the test is marked skipped.
    if (!have_validator) GTEST_SKIP() << "spirv-val is not installed (package spirv-tools); entry points were checked";
}

}  // namespace
}  // namespace qh::rhi
