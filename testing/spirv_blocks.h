#pragma once
// Reads what a compiled SPIR-V module declares about its blocks: the member offsets
// of a named block type and the execution model of its entry point. The layout test
// compares these with the C++ twins of the blocks.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qh::test_support {

// The module's words; empty when the file cannot be read or is no SPIR-V.
inline std::vector<uint32_t> read_spirv(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return {};
    const std::streamsize size = file.tellg();
    if (size < 20 || size % 4 != 0) return {};
    std::vector<uint32_t> words(static_cast<size_t>(size) / 4);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(words.data()), size);
    if (!file || words[0] != 0x07230203u) return {};
    return words;
}

namespace spirv_detail {

inline constexpr uint32_t kOpName = 5, kOpMemberName = 6, kOpEntryPoint = 15, kOpMemberDecorate = 72;
inline constexpr uint32_t kDecorationOffset = 35;
inline constexpr size_t kHeaderWords = 5;

// The literal string starting at word `at` (nul-terminated, packed four to a word).
inline std::string literal_string(const std::vector<uint32_t>& words, size_t at, size_t end) {
    std::string s;
    for (; at < end; ++at) {
        for (int b = 0; b < 4; ++b) {
            const char c = static_cast<char>((words[at] >> (8 * b)) & 0xffu);
            if (c == '\0') return s;
            s.push_back(c);
        }
    }
    return s;
}

// Calls visit(opcode, first word, word count) for every instruction; stops at a
// malformed one.
template <typename Visit>
void for_each_instruction(const std::vector<uint32_t>& words, Visit visit) {
    for (size_t at = kHeaderWords; at < words.size();) {
        const uint32_t count = words[at] >> 16, opcode = words[at] & 0xffffu;
        if (count == 0 || at + count > words.size()) return;
        visit(opcode, at, count);
        at += count;
    }
}

}  // namespace spirv_detail

// Member name -> byte offset of every struct type named `block` (OpName); members
// without a name are listed as "#<index>". Several types of one name (a block
// declared in two includes) merge. Empty when no such block is declared.
inline std::map<std::string, uint32_t> block_member_offsets(const std::vector<uint32_t>& words,
                                                           const std::string& block) {
    using namespace spirv_detail;
    std::vector<uint32_t> ids;
    std::map<uint32_t, std::map<uint32_t, std::string>> member_names;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets;
    for_each_instruction(words, [&](uint32_t opcode, size_t at, uint32_t count) {
        if (opcode == kOpName && count >= 3 && literal_string(words, at + 2, at + count) == block) {
            ids.push_back(words[at + 1]);
        }
        if (opcode == kOpMemberName && count >= 4) {
            member_names[words[at + 1]][words[at + 2]] = literal_string(words, at + 3, at + count);
        }
        if (opcode == kOpMemberDecorate && count >= 5 && words[at + 3] == kDecorationOffset) {
            offsets[words[at + 1]][words[at + 2]] = words[at + 4];
        }
    });
    std::map<std::string, uint32_t> out;
    for (uint32_t id : ids) {
        for (const auto& [member, offset] : offsets[id]) {
            const auto name = member_names[id].find(member);
            out[name != member_names[id].end() ? name->second : "#" + std::to_string(member)] = offset;
        }
    }
    return out;
}

// The execution model of the first entry point (0 vertex, 4 fragment, 5 compute);
// ~0u when the module has none.
inline uint32_t execution_model(const std::vector<uint32_t>& words) {
    uint32_t model = ~0u;
    spirv_detail::for_each_instruction(words, [&](uint32_t opcode, size_t at, uint32_t count) {
        if (opcode == spirv_detail::kOpEntryPoint && count >= 2 && model == ~0u) model = words[at + 1];
    });
    return model;
}

}  // namespace qh::test_support
