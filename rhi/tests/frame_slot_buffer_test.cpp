// Per-frame-slot copies of host-mapped blocks: a copy is rewritten only when it is
// older than the host contents, slots go by parity, and writes that do not fit
// change nothing.

#include "rhi/frame_slot_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/gpu_test_context.h"

namespace qh::rhi {
namespace {

TEST(FrameSlotRules, SlotsGoByParityAndStartStale) {
    EXPECT_EQ(frame_slot_copy(0), 0u);
    EXPECT_EQ(frame_slot_copy(1), 1u);
    EXPECT_EQ(frame_slot_copy(6), 0u);
    EXPECT_EQ(frame_slot_copy(7), 1u);
    FrameSlotBuffer block;
    EXPECT_TRUE(frame_slot_stale(block, 0));
    EXPECT_TRUE(frame_slot_stale(block, 1));
    EXPECT_FALSE(frame_slot_buffer_ready(block));
    const uint32_t word = 7;
    EXPECT_FALSE(write_frame_slot(block, 0, &word, sizeof(word)));  // no copies yet
    EXPECT_TRUE(frame_slot_stale(block, 0));
}

TEST(GpuFrameSlotBuffer, CopiesAreRewrittenOnlyWhenStale) {
    QH_REQUIRE_GPU(ctx);
    FrameSlotBuffer block;
    ASSERT_TRUE(create_frame_slot_buffer(ctx, block, 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
    ASSERT_TRUE(frame_slot_buffer_ready(block));
    EXPECT_NE(frame_slot_address(block, 0), frame_slot_address(block, 1));
    EXPECT_EQ(frame_slot_address(block, 2), frame_slot_address(block, 0));

    uint32_t host[4] = {1, 2, 3, 4};
    auto copy = [&](uint32_t slot) {
        uint32_t words[4];
        std::memcpy(words, block.copies[frame_slot_copy(slot)].mapped, sizeof(words));
        return words[0];
    };
    ASSERT_TRUE(write_frame_slot(block, 0, host, sizeof(host)));
    EXPECT_EQ(copy(0), 1u);
    EXPECT_FALSE(frame_slot_stale(block, 0));
    EXPECT_TRUE(frame_slot_stale(block, 1));

    // The host changes while slot 0 is in flight: slot 0 keeps its bytes until it is
    // next written, slot 1 gets the new contents.
    host[0] = 9;
    mark_frame_slot_changed(block);
    EXPECT_TRUE(frame_slot_stale(block, 0));
    ASSERT_TRUE(write_frame_slot(block, 1, host, sizeof(host)));
    EXPECT_EQ(copy(1), 9u);
    EXPECT_EQ(copy(0), 1u);
    // An up-to-date copy is not written again (the frame may still read it).
    host[0] = 5;
    ASSERT_TRUE(write_frame_slot(block, 1, host, sizeof(host)));
    EXPECT_EQ(copy(1), 9u);

    // Writes that do not fit are refused and change nothing.
    const uint32_t big[5] = {};
    EXPECT_FALSE(write_frame_slot_range(block, 1, big, sizeof(big), 0));
    EXPECT_FALSE(write_frame_slot_range(block, 1, host, 4, 13));
    EXPECT_EQ(copy(1), 9u);
    EXPECT_TRUE(write_frame_slot_range(block, 1, host, 4, 12));

    destroy_frame_slot_buffer(ctx, block);
    EXPECT_FALSE(frame_slot_buffer_ready(block));
    EXPECT_TRUE(frame_slot_stale(block, 0)) << "a re-created block must be written again";
    destroy_frame_slot_buffer(ctx, block);
}

}  // namespace
}  // namespace qh::rhi
