#pragma once
// Shader modules from compiled SPIR-V files or from SPIR-V words in memory.
// The caller destroys the module, usually right after building its pipeline.

#include <volk.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qh::rhi {

constexpr uint32_t kSpirvMagic = 0x07230203u;
constexpr size_t kSpirvHeaderWords = 5;

// True when the words start with a SPIR-V header (magic number and the four
// header words). Anything else would be handed to the driver as garbage.
bool looks_like_spirv(const uint32_t* words, size_t word_count);

// Null after one ERROR line (tag "RHI") when the file is missing, empty, not a
// whole number of words, unreadable, not SPIR-V or refused by the driver.
VkShaderModule load_shader_module(VkDevice device, const std::filesystem::path& path);
// Null after one ERROR line for no words, a stream that is not SPIR-V, or a
// driver failure.
VkShaderModule create_shader_module(VkDevice device, const std::vector<uint32_t>& words);

}  // namespace qh::rhi
