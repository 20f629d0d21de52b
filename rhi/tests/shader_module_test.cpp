/*
 * Tests the SPIR-V loading helpers. It covers the header check on raw words, building a module
 * from a file and from an in-memory word vector, and the single error line each failure writes to
 * stderr. GPU cases get a device through QH_REQUIRE_GPU. Stderr is captured around each call and
 * compared from character 11 on, past the log's time stamp.
 */
#include "rhi/shader_module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/paths.h"
#include "testing/gpu_test_context.h"

namespace qh::rhi {
namespace {

namespace fs = std::filesystem;

// Same whole-word read as the loader expects. Any trailing bytes short of a full word are dropped.
std::vector<uint32_t> read_words(const fs::path& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<uint32_t> words(static_cast<size_t>(f.tellg()) / 4);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    return words;
}

TEST(ShaderModule, SpirvHeaderCheck) {
    // Five words make the smallest header that passes the check; the same words with a count of 4
    // fail.
    const uint32_t good[5] = {kSpirvMagic, 0x00010600, 0, 10, 0};
    const uint32_t swapped[5] = {0x03022307, 0x00010600, 0, 10, 0};
    EXPECT_TRUE(looks_like_spirv(good, 5));
    EXPECT_FALSE(looks_like_spirv(good, 4));  // magic alone is no module
    EXPECT_FALSE(looks_like_spirv(swapped, 5));
    // A null pointer is rejected even with a nonzero word count.
    EXPECT_FALSE(looks_like_spirv(nullptr, 5));
}

// Each bad input must return VK_NULL_HANDLE and write exactly one newline-terminated line to
// stderr.
TEST(GpuShaderModule, BadFilesGiveTheirMessageAndNoModule) {
    QH_REQUIRE_GPU(ctx);
    const fs::path dir = fs::path(testing::TempDir()) / "qh_shader_module_test";
    fs::create_directories(dir);
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    const fs::path empty = write("empty.spv", "");
    const fs::path six = write("six.spv", "abcdef");
    // 32 bytes are 8 whole words, so the size check passes and Vulkan itself rejects the contents.
    const fs::path text = write("text.spv", std::string(32, 'x'));  // whole words, not SPIR-V
    const fs::path missing = dir / "missing.spv";

    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {missing, "[ERROR] [RHI] Failed to open SPIR-V shader: " + missing.string() + "\n"},
        {empty, "[ERROR] [RHI] Invalid SPIR-V file size (0 bytes): " + empty.string() + "\n"},
        {six, "[ERROR] [RHI] Invalid SPIR-V file size (6 bytes): " + six.string() + "\n"},
        {text, "[ERROR] [RHI] vkCreateShaderModule failed for " + text.string() + "\n"},
        {dir, ""},  // a folder cannot be read as a file: any one of the messages, but no module
    };
    // The directory case has an empty message, so it checks only the null handle and the single
    // line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        testing::internal::CaptureStderr();
        const VkShaderModule module = load_shader_module(ctx.device, c.path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(module, VK_NULL_HANDLE);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (!c.message.empty()) {
            ASSERT_GT(err.size(), 11u);
            // The stamp "[%8.3f] " is 1 + 8 + 1 + 1 = 11 characters, so substr(11) starts at the
            // level tag.
            EXPECT_EQ(err.substr(11), c.message);  // after the "[%8.3f] " stamp
        }
    }
    fs::remove_all(dir);
}

// The same compiled shader must load through both entry points. The test owns both returned
// handles and destroys them itself.
TEST(GpuShaderModule, CompiledShaderLoadsFromFileAndWords) {
    QH_REQUIRE_GPU(ctx);
    const fs::path path = resolve_shader_path("grid/bda_verify.comp.spv");
    ASSERT_TRUE(fs::exists(path)) << path;
    VkShaderModule from_file = load_shader_module(ctx.device, path);
    EXPECT_NE(from_file, VK_NULL_HANDLE);
    VkShaderModule from_words = create_shader_module(ctx.device, read_words(path));
    EXPECT_NE(from_words, VK_NULL_HANDLE);
    vkDestroyShaderModule(ctx.device, from_file, nullptr);
    vkDestroyShaderModule(ctx.device, from_words, nullptr);
}

// Only an empty vector gets its own message. The one- and three-word streams reach
// vkCreateShaderModule, and the message then names the word count.
TEST(GpuShaderModule, BadWordStreams) {
    QH_REQUIRE_GPU(ctx);
    struct Case {
        std::vector<uint32_t> words;
        const char* message;
    };
    const Case cases[] = {
        {{}, "[ERROR] [RHI] Empty SPIR-V word stream.\n"},
        {{1, 2, 3}, "[ERROR] [RHI] vkCreateShaderModule failed for in-memory SPIR-V (3 words)\n"},
        {{kSpirvMagic}, "[ERROR] [RHI] vkCreateShaderModule failed for in-memory SPIR-V (1 words)\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(create_shader_module(ctx.device, c.words), VK_NULL_HANDLE);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_GT(err.size(), 11u);
        EXPECT_EQ(err.substr(11), c.message);
    }
}

}  // namespace
}  // namespace qh::rhi
