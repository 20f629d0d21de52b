#include "core/large_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// Both paths: blocks under 2 MB come from operator new, larger ones (on Linux) are
// mapped on a 2 MB boundary and read as zero. Every block is aligned as asked,
// writable to its last byte, and given back without complaint.
TEST(LargePages, BlocksAreAlignedWritableAndZeroWhenLarge) {
    struct Case {
        std::size_t bytes;
        std::size_t alignment;
    };
    const Case cases[] = {{1, 8}, {4096, 64}, {(std::size_t(2) << 20) - 1, 64}, {std::size_t(2) << 20, 64},
                          {(std::size_t(5) << 20) + 123, 64}, {std::size_t(24) << 20, 4096}};
    for (const Case& c : cases) {
        void* block = qh::allocate_large(c.bytes, c.alignment);
        ASSERT_NE(block, nullptr) << c.bytes;
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        EXPECT_EQ(address % c.alignment, 0u) << c.bytes;
        auto* bytes = static_cast<unsigned char*>(block);
        if (qh::uses_large_pages(c.bytes)) {
            EXPECT_EQ(address % (std::size_t(2) << 20), 0u) << c.bytes;
            EXPECT_TRUE(std::all_of(bytes, bytes + c.bytes, [](unsigned char b) { return b == 0; })) << c.bytes;
        }
        bytes[0] = 1;
        bytes[c.bytes - 1] = 2;
        qh::deallocate_large(block, c.bytes, c.alignment);
    }
}

// A vector on the allocator grows, copies and keeps its values like any other.
TEST(LargePages, VectorsKeepTheirValuesThroughGrowthAndCopies) {
    qh::LargeVector<float> values(1000, 1.5f);
    values.resize(3u << 20, 2.5f);  // 12 MB: the large path
    values[123] = -4.0f;
    const qh::LargeVector<float> copy = values;
    ASSERT_EQ(copy.size(), values.size());
    EXPECT_EQ(copy[0], 1.5f);
    EXPECT_EQ(copy[123], -4.0f);
    EXPECT_EQ(copy[999], 1.5f);
    EXPECT_EQ(copy[1000], 2.5f);
    EXPECT_EQ(copy.back(), 2.5f);
    values.clear();
    values.shrink_to_fit();
    EXPECT_EQ(copy.back(), 2.5f);
}

}  // namespace
