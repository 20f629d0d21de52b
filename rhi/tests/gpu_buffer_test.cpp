/*
 * Tests buffer and image creation, transfers and memory counting. Two rule tests need no device;
 * the rest need the GPU test context. Buffers are checked per memory kind for a device address and
 * a mapping, for silent empty results on zero size or an empty context, and for one ERROR line on
 * a failed allocation. Upload and readback go through one-off submissions and are checked against
 * their bounds rules. Images are checked in 2D, 3D and depth form with a 3D copy round trip, and
 * the last test reads the allocator's own counters while several threads create and free buffers.
 */
#include "rhi/gpu_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

#include "rhi/barriers.h"
#include "rhi/gpu_image.h"
#include "testing/gpu_test_context.h"

namespace qh::rhi {
namespace {

TEST(BufferRules, RangeRuleNeverWraps) {
    struct Case {
        uint64_t buffer, offset, size;
        bool inside;
    };
    // A range is inside when offset + size <= buffer, computed so the sum never wraps. {24, 8,
    // UINT64_MAX} would wrap to 7 and pass a naive check, yet is refused, while {UINT64_MAX,
    // UINT64_MAX, 0} ends exactly at the end and is accepted. An empty range at offset 24 fits;
    // one at 25 does not.
    const Case cases[] = {
        {24, 8, 16, true},   {24, 9, 16, false}, {24, 0, 24, true},  {24, 0, 25, false},
        {24, 24, 0, true},   {24, 24, 1, false}, {24, 25, 0, false}, {24, 8, UINT64_MAX, false},
        {UINT64_MAX, UINT64_MAX, 0, true},       {24, UINT64_MAX, 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(range_inside(c.buffer, c.offset, c.size), c.inside)
            << c.buffer << " " << c.offset << " " << c.size;
    }
}

TEST(BufferRules, AddressRulePerKindAndUsage) {
    // Device-local buffers get an address even with only transfer usage. Host kinds need some
    // usage beyond TRANSFER_SRC and TRANSFER_DST, and a kind outside the named ones gets none.
    EXPECT_TRUE(buffer_gets_device_address(VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryKind::DeviceLocal));
    EXPECT_FALSE(buffer_gets_device_address(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryKind::HostUpload));
    EXPECT_FALSE(buffer_gets_device_address(VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                            MemoryKind::HostReadback));
    EXPECT_TRUE(buffer_gets_device_address(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, MemoryKind::HostReadback));
    EXPECT_TRUE(buffer_gets_device_address(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, MemoryKind::HostUpload));
    EXPECT_FALSE(buffer_gets_device_address(VK_BUFFER_USAGE_TRANSFER_DST_BIT, static_cast<MemoryKind>(5)));
}

TEST(GpuBuffer, CreatePerKindGivesAddressAndMapping) {
    QH_REQUIRE_GPU(ctx);
    struct Case {
        const char* name;
        VkBufferUsageFlags usage;
        // Stored as an int so that a value outside the named kinds can be listed; 0, 1 and 2 go
        // with the case names device-local, upload and readback.
        int kind;
        bool address;
        bool mapped;
    };
    const Case cases[] = {
        {"device-local transfer-only", VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0, true, false},
        {"device-local storage", VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 0, true, false},
        {"upload staging", VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 1, false, true},
        {"upload uniform", VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 1, true, true},
        {"readback staging", VK_BUFFER_USAGE_TRANSFER_DST_BIT, 2, false, true},
        {"readback storage", VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 2, true, true},
        {"unnamed kind", VK_BUFFER_USAGE_TRANSFER_DST_BIT, 9, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpuBuffer b = create_buffer(ctx, 100, c.usage, static_cast<MemoryKind>(c.kind));
        // Even the unnamed kind yields a buffer, only without address or mapping.
        ASSERT_NE(b.buffer, VK_NULL_HANDLE);
        EXPECT_EQ(b.size, 100u);
        EXPECT_EQ(b.address != 0, c.address);
        EXPECT_EQ(b.mapped != nullptr, c.mapped);
        destroy_buffer(ctx, b);
        // destroy_buffer zeroes every field, so a later destroy or reuse sees an empty buffer.
        EXPECT_EQ(b.buffer, VK_NULL_HANDLE);
        EXPECT_EQ(b.allocation, nullptr);
        EXPECT_EQ(b.size, 0u);
        EXPECT_EQ(b.address, 0u);
        EXPECT_EQ(b.mapped, nullptr);
    }
}

TEST(GpuBuffer, ZeroSizeAndEmptyContextGiveZeroedBufferSilently) {
    QH_REQUIRE_GPU(ctx);
    // Both streams are captured to prove that neither call prints anything.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GpuBuffer b = create_buffer(ctx, 0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, MemoryKind::DeviceLocal);
    // A default VkContext has no device, so create_buffer must return an empty buffer quietly;
    // destroying either empty buffer must also print nothing.
    VkContext empty;
    GpuBuffer c = create_buffer(empty, 64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, MemoryKind::DeviceLocal);
    destroy_buffer(ctx, b);
    destroy_buffer(empty, c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(b.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(c.buffer, VK_NULL_HANDLE);
}

TEST(GpuBuffer, HugeRequestFailsWithTheMessage) {
    QH_REQUIRE_GPU(ctx);
    testing::internal::CaptureStderr();
    // 2^50 bytes is far beyond any heap; the expected message carries the requested size in
    // decimal.
    GpuBuffer b = create_buffer(ctx, uint64_t(1) << 50, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, MemoryKind::DeviceLocal);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(b.size, 0u);
    EXPECT_NE(err.find("[ERROR] [RHI] vmaCreateBuffer failed for size=1125899906842624"), std::string::npos) << err;
}

TEST(GpuBuffer, UploadReadbackRoundTripOfSeveralMebibytes) {
    QH_REQUIRE_GPU(ctx);
    // 786432 + 5 = 786437 words, or 3145748 bytes.
    const size_t words = 3 * 1024 * 1024 / 4 + 5;  // 3 MiB and a bit, not a power of two
    std::vector<uint32_t> data(words);
    // Consecutive distinct values make any misplaced word show up in the comparison.
    std::iota(data.begin(), data.end(), 0x01020304u);
    GpuBuffer device = create_buffer(ctx, words * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                                         VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                                         VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                     MemoryKind::DeviceLocal);
    ASSERT_NE(device.buffer, VK_NULL_HANDLE);
    EXPECT_NE(device.address, 0u);
    ASSERT_TRUE(upload_buffer_immediate(ctx, device, data.data(), words * 4, 0));
    std::vector<uint32_t> back(words, 0);
    ASSERT_TRUE(readback_buffer_immediate(ctx, device, back.data(), words * 4, 0));
    EXPECT_EQ(back, data);

    // A partial read at an offset sees the matching slice.
    std::vector<uint32_t> slice(1000, 0);
    // Byte offset 4000 is word 1000, so the slice must equal data[1000] through data[1999].
    ASSERT_TRUE(readback_buffer_immediate(ctx, device, slice.data(), slice.size() * 4, 4000));
    EXPECT_EQ(slice[0], data[1000]);
    EXPECT_EQ(slice[999], data[1999]);
    destroy_buffer(ctx, device);
}

TEST(GpuBuffer, BoundsTableForUploadAndReadback) {
    QH_REQUIRE_GPU(ctx);
    const VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    GpuBuffer b = create_buffer(ctx, 24, usage, MemoryKind::DeviceLocal);
    ASSERT_NE(b.buffer, VK_NULL_HANDLE);
    const std::vector<uint8_t> zeros(24, 0);
    // Zero-filling first gives the final check of bytes 0 to 7 something known to compare against.
    ASSERT_TRUE(upload_buffer_immediate(ctx, b, zeros.data(), 24, 0));

    struct Case {
        const char* name;
        uint64_t offset, size;
        bool ok;
    };
    // In the last case, 8 + (UINT64_MAX - 4) wraps to 3, which a naive bound check would let
    // through.
    const Case cases[] = {
        {"inside: 16 bytes at 8", 8, 16, true},
        {"one byte over: 16 bytes at 9", 9, 16, false},
        {"offset equal to size", 24, 1, false},
        {"offset beyond size", 25, 1, false},
        {"size wraps the sum", 8, UINT64_MAX - 4, false},
    };
    // Both vectors are larger than the 24-byte GPU buffer. dst is refilled with 0x5C each time, so
    // a write past the requested size, or any write by a refused call, shows up.
    std::vector<uint8_t> src(32, 0xAB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const bool up = upload_buffer_immediate(ctx, b, src.data(), c.size, c.offset);
        std::vector<uint8_t> dst(32, 0x5C);
        // Only ranges inside the 24-byte buffer can be copied, so dst is never overrun.
        const bool down = readback_buffer_immediate(ctx, b, dst.data(), c.size, c.offset);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(up, c.ok);
        EXPECT_EQ(down, c.ok);
        if (c.ok) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(dst[0], 0xAB);
            EXPECT_EQ(dst[c.size - 1], 0xAB);
            // The byte right after the copied range must be untouched.
            EXPECT_EQ(dst[c.size], 0x5C);
        } else {
            // One WARN line each, and the destination left as it was.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
            EXPECT_NE(err.find("[WARN ] [RHI] upload_buffer_immediate"), std::string::npos) << err;
            EXPECT_NE(err.find("[WARN ] [RHI] readback_buffer_immediate"), std::string::npos) << err;
            EXPECT_EQ(dst, std::vector<uint8_t>(32, 0x5C));
        }
    }
    // The bytes before offset 8 were never written by the failed or partial uploads.
    std::vector<uint8_t> all(24, 0xFF);
    // The one accepted upload covered bytes 8 to 23 with 0xAB; the refused ones wrote nothing.
    ASSERT_TRUE(readback_buffer_immediate(ctx, b, all.data(), 24, 0));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(all[i], 0) << i;
    for (int i = 8; i < 24; ++i) EXPECT_EQ(all[i], 0xAB) << i;

    // Missing arguments: false with a warning; size 0 is an empty success.
    testing::internal::CaptureStderr();
    // The null source and the empty GpuBuffer give one warning each; the zero-size call adds no
    // line.
    EXPECT_FALSE(upload_buffer_immediate(ctx, b, nullptr, 4, 0));
    EXPECT_FALSE(readback_buffer_immediate(ctx, GpuBuffer{}, all.data(), 4, 0));
    EXPECT_TRUE(upload_buffer_immediate(ctx, b, src.data(), 0, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    destroy_buffer(ctx, b);
}

TEST(GpuImage, TwoAndThreeDimensionalImages) {
    QH_REQUIRE_GPU(ctx);
    GpuImage flat = create_image(ctx, VK_FORMAT_R8G8B8A8_UNORM, {64, 32, 1},
                                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                 VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_NE(flat.image, VK_NULL_HANDLE);
    EXPECT_NE(flat.view, VK_NULL_HANDLE);
    EXPECT_NE(flat.allocation, nullptr);
    EXPECT_EQ(flat.format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(flat.width, 64u);
    EXPECT_EQ(flat.height, 32u);
    EXPECT_EQ(flat.depth, 1u);
    // A new image starts in UNDEFINED, so its first transition must come from that layout.
    EXPECT_EQ(flat.layout, VK_IMAGE_LAYOUT_UNDEFINED);

    GpuImage volume = create_image(ctx, VK_FORMAT_R32_UINT, {16, 16, 64},
                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                       VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                   VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_NE(volume.image, VK_NULL_HANDLE);
    EXPECT_EQ(volume.depth, 64u);

    GpuImage depth = create_image(ctx, VK_FORMAT_D32_SFLOAT, {8, 8, 1},
                                  VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT);
    ASSERT_NE(depth.image, VK_NULL_HANDLE);

    // The volume holds 64 slices: clear it, write slice 40 alone, and read all 64
    // back. Only a 3D image takes a copy at depth offset 40 and gives it back in place.
    constexpr uint32_t kSlice = 16 * 16;
    std::vector<uint32_t> slice(kSlice);
    std::iota(slice.begin(), slice.end(), 1000u);
    const VkBufferUsageFlags copies = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    GpuBuffer source = create_buffer(ctx, kSlice * 4, copies, MemoryKind::DeviceLocal);
    GpuBuffer copied = create_buffer(ctx, kSlice * 4 * 64, copies, MemoryKind::DeviceLocal);
    ASSERT_TRUE(upload_buffer_immediate(ctx, source, slice.data(), kSlice * 4, 0));
    EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        transition_image(cmd, volume.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_ASPECT_COLOR_BIT);
        const VkClearColorValue zero{};
        // One mip level and one array layer; for a 3D image that covers all 64 depth slices.
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cmd, volume.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
        // Same layout on both sides: this only orders the clear's writes before the copy's writes,
        // and transition_image would record nothing for equal layouts.
        image_barrier(cmd, volume.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
        VkBufferImageCopy into{};
        into.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // Depth offset 40 writes only the 41st slice.
        into.imageOffset = {0, 0, 40};
        into.imageExtent = {16, 16, 1};
        vkCmdCopyBufferToImage(cmd, source.buffer, volume.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &into);
        transition_image(cmd, volume.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         VK_IMAGE_ASPECT_COLOR_BIT);
        VkBufferImageCopy back{};
        back.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // All 64 slices are read back, 16 * 16 * 64 words, so the untouched slices can be checked
        // too.
        back.imageExtent = {16, 16, 64};
        vkCmdCopyImageToBuffer(cmd, volume.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, copied.buffer, 1, &back);
    }));
    std::vector<uint32_t> all(kSlice * 64, 0xFFFFFFFFu);
    ASSERT_TRUE(readback_buffer_immediate(ctx, copied, all.data(), all.size() * 4, 0));
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + 40 * kSlice, all.begin() + 41 * kSlice), slice);
    // The slice values start at 1000, so none of them is 0. Exactly 63 slices of 256 words must
    // therefore be zero from the clear.
    EXPECT_EQ(std::count(all.begin(), all.end(), 0u), static_cast<std::ptrdiff_t>(63 * kSlice));
    destroy_buffer(ctx, source);
    destroy_buffer(ctx, copied);

    destroy_image(ctx, flat);
    destroy_image(ctx, volume);
    destroy_image(ctx, depth);
    EXPECT_EQ(flat.image, VK_NULL_HANDLE);
    EXPECT_EQ(flat.view, VK_NULL_HANDLE);
    EXPECT_EQ(flat.width, 0u);
    destroy_image(ctx, flat);  // harmless on a zeroed value
}

TEST(GpuImage, ZeroSideGivesZeroedImageSilently) {
    QH_REQUIRE_GPU(ctx);
    testing::internal::CaptureStderr();
    // Each extent has one side of zero; each must give null handles and print nothing to stderr.
    for (VkExtent3D e : {VkExtent3D{0, 4, 1}, VkExtent3D{4, 0, 1}, VkExtent3D{4, 4, 0}}) {
        GpuImage img = create_image(ctx, VK_FORMAT_R8G8B8A8_UNORM, e, VK_IMAGE_USAGE_SAMPLED_BIT,
                                    VK_IMAGE_ASPECT_COLOR_BIT);
        EXPECT_EQ(img.image, VK_NULL_HANDLE);
        EXPECT_EQ(img.view, VK_NULL_HANDLE);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qh::rhi

namespace qh::rhi {
namespace {

// use_memory_budget is switched off only around the query and then restored, so other code keeps
// the setting it had. The allocator pointer is what lets a const context be changed here.
uint64_t own_device_local_bytes(const VkContext& ctx) {
    // The allocator's own counters: what the budget reports without the extension.
    const bool saved = ctx.allocator->use_memory_budget;
    ctx.allocator->use_memory_budget = false;
    uint64_t usage = 0, budget = 0;
    ctx.query_vram_budget(usage, budget);
    ctx.allocator->use_memory_budget = saved;
    // A nonzero budget shows that the query actually filled in its outputs.
    EXPECT_GT(budget, 0u);
    return usage;
}

TEST(GpuMemory, OwnCountersFollowAllocationsAcrossThreads) {
    QH_REQUIRE_GPU(ctx);
    const uint64_t before = own_device_local_bytes(ctx);
    GpuBuffer big = create_buffer(ctx, 16u << 20, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, MemoryKind::DeviceLocal);
    ASSERT_NE(big.buffer, VK_NULL_HANDLE);
    // GE rather than EQ leaves room for the counters to grow by more than the buffer's own size.
    EXPECT_GE(own_device_local_bytes(ctx), before + (16u << 20));

    // Buffers made and freed on several threads at once leave the counters where
    // they were, and every one of them is usable.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value so each thread keeps its own index; ctx and failures are shared
        // by all four.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Sizes 4096 + 64 * n for n = 0 to 159 differ across all 160 buffers; odd i uses
                // HostUpload, even i HostReadback.
                GpuBuffer b = create_buffer(ctx, 4096 + 64 * (t * 40 + i), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                            (i % 2) ? MemoryKind::HostUpload : MemoryKind::HostReadback);
                if (!b.buffer || !b.mapped) {
                    ++failures;
                    continue;
                }
                // Writing the last byte exercises the mapping over the whole size.
                static_cast<uint8_t*>(b.mapped)[b.size - 1] = 0x7F;
                destroy_buffer(ctx, b);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    destroy_buffer(ctx, big);
    // With big and every thread's buffers freed, usage must come back exactly to the starting
    // value.
    EXPECT_EQ(own_device_local_bytes(ctx), before);
}

}  // namespace
}  // namespace qh::rhi
