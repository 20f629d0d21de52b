/*
 * Checks the barrier helpers without a GPU. The fixture replaces volk's vkCmdPipelineBarrier2
 * pointer with record_barrier, which copies each dependency's memory and image barriers into
 * g_recorded, and the tests then read those copies back. LayoutTable pins the stage and access
 * masks that layout_stage_access gives for each layout. The other tests check that
 * transition_image, image_barrier and memory_barrier each issue one call with the expected fields,
 * or none when transition_image gets equal layouts. g_recorded is shared by all tests and cleared
 * in SetUp, so each test sees only its own calls.
 */
#include "rhi/barriers.h"

#include <gtest/gtest.h>

#include <vector>

namespace qh::rhi {
namespace {

// What one recorded vkCmdPipelineBarrier2 carried.
struct Recorded {
    std::vector<VkMemoryBarrier2> memory;
    std::vector<VkImageMemoryBarrier2> images;
};
// Global because the recorder is a plain function pointer with no user data through which state
// could be passed.
std::vector<Recorded> g_recorded;

VKAPI_ATTR void VKAPI_CALL record_barrier(VkCommandBuffer, const VkDependencyInfo* info) {
    Recorded r;
    // The arrays are copied because the pointers in info point at the caller's barriers, which
    // need not outlive the call.
    r.memory.assign(info->pMemoryBarriers, info->pMemoryBarriers + info->memoryBarrierCount);
    r.images.assign(info->pImageMemoryBarriers, info->pImageMemoryBarriers + info->imageMemoryBarrierCount);
    // Fails the test if a helper ever adds buffer barriers or dependency flags, which Recorded
    // would not keep.
    EXPECT_EQ(info->bufferMemoryBarrierCount, 0u);
    EXPECT_EQ(info->dependencyFlags, 0u);
    g_recorded.push_back(r);
}

// Swaps volk's entry point for a recorder, so what the barrier functions hand to
// Vulkan can be read back without a device.
class Barriers : public testing::Test {
protected:
    void SetUp() override {
        // The original pointer is kept so TearDown can put it back; otherwise later tests that use
        // a real device would record into g_recorded instead of reaching the driver.
        saved_ = vkCmdPipelineBarrier2;
        vkCmdPipelineBarrier2 = record_barrier;
        g_recorded.clear();
    }
    void TearDown() override { vkCmdPipelineBarrier2 = saved_; }
    PFN_vkCmdPipelineBarrier2 saved_ = nullptr;
};

TEST_F(Barriers, LayoutTable) {
    struct Case {
        VkImageLayout layout;
        VkPipelineStageFlags2 stage;
        VkAccessFlags2 access;
    };
    const Case cases[] = {
        {VK_IMAGE_LAYOUT_UNDEFINED, 0x1, 0},
        {VK_IMAGE_LAYOUT_GENERAL, 0x10000, 0x60},
        {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0x400, 0x180},
        {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0x300, 0x600},
        {VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, 0x300, 0x600},
        {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0x888, 0x100000000ull},
        {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0x1000, 0x800},
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0x1000, 0x1000},
        {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0x2000, 0},
        {VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL, 0x10000, 0x18000},
        {VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL, 0x10000, 0x18000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        // Starting from a value that no row holds catches a layout for which the function leaves
        // an output unwritten.
        VkPipelineStageFlags2 stage = 0xDEAD;
        VkAccessFlags2 access = 0xDEAD;
        layout_stage_access(c.layout, stage, access);
        EXPECT_EQ(stage, c.stage);
        EXPECT_EQ(access, c.access);
    }
}

TEST_F(Barriers, TransitionUsesTableMasksOnFirstMipAndLayer) {
    // A made-up handle is enough because the recorder never passes it on to Vulkan; the null
    // command buffer likewise only reaches the recorder.
    const VkImage image = reinterpret_cast<VkImage>(uintptr_t(0x1234));
    transition_image(VK_NULL_HANDLE, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_EQ(g_recorded.size(), 1u);
    ASSERT_EQ(g_recorded[0].images.size(), 1u);
    EXPECT_TRUE(g_recorded[0].memory.empty());
    const VkImageMemoryBarrier2& b = g_recorded[0].images[0];
    // The masks come from layout_stage_access: the source side from the UNDEFINED row, the
    // destination side from the TRANSFER_DST_OPTIMAL row.
    EXPECT_EQ(b.srcStageMask, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT);
    EXPECT_EQ(b.srcAccessMask, 0u);
    EXPECT_EQ(b.dstStageMask, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT);
    EXPECT_EQ(b.dstAccessMask, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    EXPECT_EQ(b.oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(b.newLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(b.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(b.dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(b.image, image);
    EXPECT_EQ(b.subresourceRange.aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);
    // transition_image covers mip 0 and layer 0 only, unlike image_barrier below.
    EXPECT_EQ(b.subresourceRange.baseMipLevel, 0u);
    EXPECT_EQ(b.subresourceRange.levelCount, 1u);
    EXPECT_EQ(b.subresourceRange.baseArrayLayer, 0u);
    EXPECT_EQ(b.subresourceRange.layerCount, 1u);

    // Equal layouts record nothing.
    transition_image(VK_NULL_HANDLE, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                     VK_IMAGE_ASPECT_COLOR_BIT);
    EXPECT_EQ(g_recorded.size(), 1u);
}

TEST_F(Barriers, ImageBarrierKeepsGivenMasksOverAllMipsAndLayers) {
    const VkImage image = reinterpret_cast<VkImage>(uintptr_t(0x99));
    image_barrier(VK_NULL_HANDLE, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                  VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
                  VK_IMAGE_ASPECT_DEPTH_BIT);
    ASSERT_EQ(g_recorded.size(), 1u);  // recorded even with equal layouts
    const VkImageMemoryBarrier2& b = g_recorded[0].images.at(0);
    EXPECT_EQ(b.srcStageMask, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT);
    EXPECT_EQ(b.srcAccessMask, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
    EXPECT_EQ(b.dstStageMask, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT);
    EXPECT_EQ(b.dstAccessMask, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
    EXPECT_EQ(b.subresourceRange.aspectMask, VK_IMAGE_ASPECT_DEPTH_BIT);
    // image_barrier keeps the caller's masks unchanged and spans every mip level and array layer
    // from 0.
    EXPECT_EQ(b.subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
    EXPECT_EQ(b.subresourceRange.layerCount, VK_REMAINING_ARRAY_LAYERS);
}

TEST_F(Barriers, MemoryBarrierCarriesTheFourMasks) {
    memory_barrier(VK_NULL_HANDLE, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT, VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT);
    ASSERT_EQ(g_recorded.size(), 1u);
    ASSERT_EQ(g_recorded[0].memory.size(), 1u);
    // A memory barrier call carries no image barriers, so the two kinds are not mixed in one call.
    EXPECT_TRUE(g_recorded[0].images.empty());
    const VkMemoryBarrier2& m = g_recorded[0].memory[0];
    EXPECT_EQ(m.srcStageMask, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT);
    EXPECT_EQ(m.srcAccessMask, VK_ACCESS_2_SHADER_WRITE_BIT);
    EXPECT_EQ(m.dstStageMask, VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT);
    EXPECT_EQ(m.dstAccessMask, VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT);
}

}  // namespace
}  // namespace qh::rhi
