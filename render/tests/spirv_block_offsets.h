#pragma once
// Member offsets of a block as the compiled SPIR-V declares them (OpName on the
// block's struct, OpMemberDecorate Offset on its members), for the layout checks
// of the render tests' push and uniform blocks.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "core/paths.h"

namespace qh::render::testing_support {

// Member index -> byte offset of the block named `block` in the shader at
// `spv_path` (relative to the shaders folder); empty when either is missing. Of
// several types of that name, the one with offsets (the one inside a block).
inline std::map<uint32_t, uint32_t> compiled_member_offsets(const char* spv_path, const char* block) {
    std::ifstream file(resolve_shader_path(spv_path), std::ios::binary | std::ios::ate);
    std::vector<uint32_t> words(file ? static_cast<size_t>(file.tellg()) / 4 : 0);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    constexpr uint32_t kOpName = 5, kOpMemberDecorate = 72, kDecorationOffset = 35;
    std::vector<uint32_t> named;  // a struct used in a block and as a plain value has two ids
    std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets;
    for (size_t at = 5; at < words.size();) {
        const uint32_t count = words[at] >> 16, opcode = words[at] & 0xFFFFu;
        if (count == 0 || at + count > words.size()) break;
        if (opcode == kOpName && count >= 3 &&
            std::strncmp(reinterpret_cast<const char*>(&words[at + 2]), block, (count - 2) * 4) == 0) {
            named.push_back(words[at + 1]);
        }
        if (opcode == kOpMemberDecorate && count >= 5 && words[at + 3] == kDecorationOffset) {
            offsets[words[at + 1]][words[at + 2]] = words[at + 4];
        }
        at += count;
    }
    for (uint32_t id : named) {
        if (!offsets[id].empty()) return offsets[id];
    }
    return {};
}

}  // namespace qh::render::testing_support
