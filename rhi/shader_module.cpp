/*
 * Turns SPIR-V, read from a file or given as words in memory, into a VkShaderModule. It first
 * checks that the words begin with a SPIR-V header, so the driver never sees a stream without one.
 * Each failure path logs one error line and returns a null handle.
 */
#include "rhi/shader_module.h"

#include <fstream>

#include "core/log.h"

namespace qh::rhi {

bool looks_like_spirv(const uint32_t* words, size_t word_count) {
    // Only the first word is compared with the magic number, and the length with the header size;
    // the other header words are not examined.
    return words && word_count >= kSpirvHeaderWords && words[0] == kSpirvMagic;
}

VkShaderModule load_shader_module(VkDevice device, const std::filesystem::path& path) {
    const std::string name = path.string();
    // Opening at the end lets tellg report the file size; the read then seeks back to the start.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        QH_LOG_ERROR("RHI", "Failed to open SPIR-V shader: %s", name.c_str());
        return VK_NULL_HANDLE;
    }
    const std::streamoff size = file.tellg();
    // Example: a 1000-byte file gives 250 words, while 1002 bytes or an empty file are refused.
    if (size <= 0 || size % 4 != 0) {
        QH_LOG_ERROR("RHI", "Invalid SPIR-V file size (%lld bytes): %s", static_cast<long long>(size),
                     name.c_str());
        return VK_NULL_HANDLE;
    }
    // Reading into uint32_t storage keeps pCode aligned to four bytes, as Vulkan requires.
    std::vector<uint32_t> words(static_cast<size_t>(size) / 4);
    file.seekg(0, std::ios::beg);
    if (!file.read(reinterpret_cast<char*>(words.data()), size)) {
        QH_LOG_ERROR("RHI", "Failed reading SPIR-V bytes: %s", name.c_str());
        return VK_NULL_HANDLE;
    }
    // Drivers are not required to survive a stream that is not SPIR-V at all.
    VkShaderModule module = VK_NULL_HANDLE;
    if (device && looks_like_spirv(words.data(), words.size())) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        info.codeSize = static_cast<size_t>(size);
        info.pCode = words.data();
        if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) module = VK_NULL_HANDLE;
    }
    // A null device or a bad header ends in this same message as a driver refusal.
    if (!module) QH_LOG_ERROR("RHI", "vkCreateShaderModule failed for %s", name.c_str());
    return module;
}

VkShaderModule create_shader_module(VkDevice device, const std::vector<uint32_t>& words) {
    if (words.empty()) {
        QH_LOG_ERROR("RHI", "Empty SPIR-V word stream.");
        return VK_NULL_HANDLE;
    }
    VkShaderModule module = VK_NULL_HANDLE;
    if (device && looks_like_spirv(words.data(), words.size())) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // codeSize is in bytes, so 300 words give 1200.
        info.codeSize = words.size() * 4;
        info.pCode = words.data();
        if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) module = VK_NULL_HANDLE;
    }
    if (!module) QH_LOG_ERROR("RHI", "vkCreateShaderModule failed for in-memory SPIR-V (%zu words)", words.size());
    return module;
}

}  // namespace qh::rhi
