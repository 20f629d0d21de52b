/*
 * Tests two device-free helpers of the memory allocator: the ranked list of memory type indices
 * chosen for each kind of memory, fed hand-built property tables, and the rounding of flush or
 * invalidate ranges to whole non-coherent atoms. Every case states its inputs and the exact
 * expected output, and SCOPED_TRACE names the failing case.
 */
#include "rhi/memory_allocator.h"

#include <gtest/gtest.h>

namespace qh::rhi {
namespace {

constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CACHED = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Builds a fake property table with one heap and the given flags as types 0, 1, 2 and so on, so a
// type's index is its position in the list.
VkPhysicalDeviceMemoryProperties memory_types(std::initializer_list<VkMemoryPropertyFlags> types) {
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryHeapCount = 1;
    for (VkMemoryPropertyFlags f : types) p.memoryTypes[p.memoryTypeCount++] = {f, 0};
    return p;
}

TEST(MemoryAllocator, MemoryTypeOrderPerKind) {
    // A discrete GPU: video memory, write-combined and cached system memory, and
    // a small host-visible window into video memory.
    const VkPhysicalDeviceMemoryProperties discrete =
        memory_types({DL, HV | HC, HV | HC | CACHED, DL | HV | HC});
    // The software driver: one type that is everything at once.
    const VkPhysicalDeviceMemoryProperties unified = memory_types({DL | HV | HC | CACHED});
    const VkPhysicalDeviceMemoryProperties with_amd_coherent =
        memory_types({DL | HV | HC | VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD, DL | HV | HC});

    // kind is an int so a case can pass a value outside the enum; 0, 1 and 2 are device-local,
    // upload and readback, as the case names show.
    struct Case {
        const char* name;
        const VkPhysicalDeviceMemoryProperties* props;
        uint32_t type_bits;
        int kind;
        std::vector<uint32_t> expected;
    };
    // type_bits masks which types the resource allows: 0x9 admits types 0 and 3, and type 0 is not
    // host-visible, so upload keeps only 3; 0x1 admits only video memory, leaving readback
    // nothing.
    const Case cases[] = {
        {"device-local prefers video memory", &discrete, 0xF, 0, {0, 3, 1, 2}},
        {"upload prefers uncached system memory", &discrete, 0xF, 1, {1, 2, 3}},
        {"readback prefers cached system memory", &discrete, 0xF, 2, {2, 1, 3}},
        {"upload limited by the resource's type bits", &discrete, 0x9, 1, {3}},
        {"readback with no host-visible type allowed", &discrete, 0x1, 2, {}},
        {"unknown kinds place like device-local", &discrete, 0xF, 7, {0, 3, 1, 2}},
        {"unified memory serves every kind", &unified, 0x1, 2, {0}},
        {"vendor device-coherent memory is never used", &with_amd_coherent, 0x3, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole vectors checks both which types qualify and their ranking.
        EXPECT_EQ(memory_type_candidates(*c.props, c.type_bits, static_cast<MemoryKind>(c.kind)), c.expected);
    }
}

TEST(MemoryAllocator, FlushRangesCoverWholeAtomsInsideTheBlock) {
    struct Case {
        VkDeviceSize block, atom, offset, size;
        VkDeviceSize expected_offset, expected_size;
    };
    // The offset rounds down and the end rounds up to the atom; once the rounded end reaches the
    // block size the size becomes VK_WHOLE_SIZE. Offset 60 size 10 ends at 70, rounded to 128,
    // size 128; offset 990 gives 960 with an end of 1024 past 1000, so whole size; 1024 bytes in a
    // 1024-byte block end exactly at the block and also give whole size.
    const Case cases[] = {
        {1000, 64, 0, 10, 0, 64},
        {1000, 64, 70, 10, 64, 64},
        {1000, 64, 60, 10, 0, 128},                // straddles an atom boundary
        {1000, 64, 990, 10, 960, VK_WHOLE_SIZE},   // rounding up would leave the block
        {1000, 64, 100, 900, 64, VK_WHOLE_SIZE},
        {1000, 64, 0, VK_WHOLE_SIZE, 0, VK_WHOLE_SIZE},
        {1024, 64, 0, 1024, 0, VK_WHOLE_SIZE},
        {1000, 1, 3, 5, 3, 5},
        {1000, 0, 3, 5, 3, 5},                     // a zero atom is treated as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        // A null memory handle is enough because only the offset and size are checked.
        const VkMappedMemoryRange r = atom_aligned_range(VK_NULL_HANDLE, c.block, c.atom, c.offset, c.size);
        EXPECT_EQ(r.offset, c.expected_offset);
        EXPECT_EQ(r.size, c.expected_size);
    }
}

}  // namespace
}  // namespace qh::rhi
