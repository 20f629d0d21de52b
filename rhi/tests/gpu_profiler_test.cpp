/*
 * Checks the GPU profiler at three depths: the arithmetic of timestamp masks and wrapped tick
 * differences, the exact query indices and pool resets it hands to Vulkan when its two command
 * entry points are swapped for recorders, and, on a real device, init, scope limits, collection
 * and the once-per-life overflow warning. Each scope i owns the query pair 2i and 2i+1, so a
 * slot's pool holds 2 × kMaxScopes queries and reset clears them all. Calls on a missing slot, a
 * slot without a pool, an unbegun or already-ended scope, or kNoScope are checked to write
 * nothing.
 */
#include "rhi/gpu_profiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/gpu_test_context.h"

namespace qh::rhi {
namespace {

TEST(GpuProfilerArithmetic, MaskAndWrappedDifferences) {
    // A 36-bit counter keeps only its low 36 bits.
    EXPECT_EQ(timestamp_mask(36), (uint64_t(1) << 36) - 1);
    // Widths of 64 and above give the all-ones mask rather than shifting a 64-bit value by its
    // full width or more.
    EXPECT_EQ(timestamp_mask(64), ~uint64_t(0));
    EXPECT_EQ(timestamp_mask(80), ~uint64_t(0));
    EXPECT_EQ(timestamp_mask(1), 1u);

    struct Case {
        uint32_t bits;
        uint64_t begin, end, ticks;
    };
    // 2^36, one past the largest value a 36-bit counter holds.
    const uint64_t top36 = uint64_t(1) << 36;
    // Each expected count is end minus begin taken modulo 2^bits: from top36-10 to 5 is 10 ticks
    // up to the wrap plus 5 after it, 15; the 64-bit case wraps the same way from 2^64-2 to 3,
    // giving 5; equal stamps give 0.
    const Case cases[] = {
        {36, 100, 350, 250},
        {36, top36 - 10, 5, 15},                     // the counter wrapped past zero
        {36, top36 + 100, 2 * top36 + 130, 30},      // bits above the valid ones are ignored
        {64, ~uint64_t(0) - 1, 3, 5},
        {64, 7, 7, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timestamp_ticks(c.begin, c.end, timestamp_mask(c.bits)), c.ticks)
            << c.bits << " " << c.begin << " " << c.end;
    }
}

// What the profiler hands to Vulkan, read back through volk's entry points
// swapped for recorders: no device needed.
struct RecordedTimestamp {
    VkPipelineStageFlags2 stage;
    VkQueryPool pool;
    uint32_t query;
};
struct RecordedReset {
    VkQueryPool pool;
    uint32_t first, count;
};
// Shared by the recorders, which are plain function pointers and cannot capture; SetUp clears them
// so each test sees only its own calls.
std::vector<RecordedTimestamp> g_timestamps;
std::vector<RecordedReset> g_resets;

VKAPI_ATTR void VKAPI_CALL record_timestamp(VkCommandBuffer, VkPipelineStageFlags2 stage, VkQueryPool pool,
                                            uint32_t query) {
    g_timestamps.push_back({stage, pool, query});
}
VKAPI_ATTR void VKAPI_CALL record_reset(VkCommandBuffer, VkQueryPool pool, uint32_t first, uint32_t count) {
    g_resets.push_back({pool, first, count});
}

// Swaps volk's two global command pointers for the recorders around each test; TearDown must
// restore them, or later GPU tests in the same process would record into these vectors instead of
// reaching the driver.
class ProfilerRecording : public testing::Test {
protected:
    void SetUp() override {
        saved_timestamp_ = vkCmdWriteTimestamp2;
        saved_reset_ = vkCmdResetQueryPool;
        vkCmdWriteTimestamp2 = record_timestamp;
        vkCmdResetQueryPool = record_reset;
        g_timestamps.clear();
        g_resets.clear();
        // Slot 1 has a pool (a handle the recorders only compare), slot 0 none.
        profiler_.slots.resize(2);
        profiler_.slots[1].query_pool = pool_;
        // Mask and period are set by hand because init, which needs a device, is never called in
        // these tests.
        profiler_.mask = timestamp_mask(64);
        profiler_.timestamp_period = 1.0f;
    }
    void TearDown() override {
        vkCmdWriteTimestamp2 = saved_timestamp_;
        vkCmdResetQueryPool = saved_reset_;
    }
    PFN_vkCmdWriteTimestamp2 saved_timestamp_ = nullptr;
    PFN_vkCmdResetQueryPool saved_reset_ = nullptr;
    const VkQueryPool pool_ = reinterpret_cast<VkQueryPool>(uintptr_t(0x5107));
    GpuProfiler profiler_;
};

TEST_F(ProfilerRecording, ScopeIUsesQueries2IAnd2IPlus1) {
    // Reset clears the slot's whole pool, 2 × 128 = 256 queries, before any scope is written.
    profiler_.reset(VK_NULL_HANDLE, 1);
    ASSERT_EQ(g_resets.size(), 1u);
    EXPECT_EQ(g_resets[0].pool, pool_);
    EXPECT_EQ(g_resets[0].first, 0u);
    EXPECT_EQ(g_resets[0].count, 256u);

    // Each begin writes query 2i of its new scope i: A gets scope 0 and query 0, B gets scope 1
    // and query 2.
    const uint32_t a = profiler_.begin_scope(VK_NULL_HANDLE, 1, "A");
    const uint32_t b = profiler_.begin_scope(VK_NULL_HANDLE, 1, "B");
    profiler_.end_scope(VK_NULL_HANDLE, 1, b);
    profiler_.end_scope(VK_NULL_HANDLE, 1, b);  // already ended: no second write
    profiler_.end_scope(VK_NULL_HANDLE, 1, a);
    profiler_.end_scope(VK_NULL_HANDLE, 1, GpuProfiler::kNoScope);
    profiler_.end_scope(VK_NULL_HANDLE, 1, 7);  // never begun
    profiler_.end_scope(VK_NULL_HANDLE, 5, a);  // no such slot
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    // Ending B writes 2·1+1 = 3 and ending A writes 1; the rejected end_scope calls add nothing,
    // leaving four writes in call order.
    const std::vector<uint32_t> expected_queries = {0, 2, 3, 1};
    ASSERT_EQ(g_timestamps.size(), expected_queries.size());
    for (size_t i = 0; i < expected_queries.size(); ++i) {
        EXPECT_EQ(g_timestamps[i].query, expected_queries[i]) << i;
        EXPECT_EQ(g_timestamps[i].pool, pool_);
        // Begin and end stamps both use the bottom-of-pipe stage.
        EXPECT_EQ(g_timestamps[i].stage, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT);
    }

    // The last scope of a full slot ends on query 255; the 129th writes nothing.
    for (uint32_t i = 2; i < GpuProfiler::kMaxScopes; ++i) profiler_.begin_scope(VK_NULL_HANDLE, 1, "Filler");
    profiler_.end_scope(VK_NULL_HANDLE, 1, GpuProfiler::kMaxScopes - 1);
    EXPECT_EQ(g_timestamps[g_timestamps.size() - 2].query, 254u);
    EXPECT_EQ(g_timestamps.back().query, 255u);
    const size_t written = g_timestamps.size();
    // Captured only to keep the overflow warning out of the test log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(profiler_.begin_scope(VK_NULL_HANDLE, 1, "129th"), GpuProfiler::kNoScope);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_timestamps.size(), written);
}

// Slot 0 exists but has no pool, and slot 2 is past the two slots: reset, begin and end on either
// must neither call Vulkan nor hand out a scope.
TEST_F(ProfilerRecording, SlotWithoutPoolRecordsNothing) {
    profiler_.reset(VK_NULL_HANDLE, 0);
    EXPECT_EQ(profiler_.begin_scope(VK_NULL_HANDLE, 0, "A"), GpuProfiler::kNoScope);
    profiler_.end_scope(VK_NULL_HANDLE, 0, 0);
    profiler_.reset(VK_NULL_HANDLE, 2);
    EXPECT_EQ(profiler_.begin_scope(VK_NULL_HANDLE, 2, "A"), GpuProfiler::kNoScope);
    EXPECT_TRUE(g_resets.empty());
    EXPECT_TRUE(g_timestamps.empty());
}

// init refuses a device with zero valid timestamp bits, and again one with a zero timestamp
// period, warning each time; after a refused init the profiler has no slots and every call is a
// no-op or returns empty.
TEST(GpuProfilerUnavailable, NoTimestampsMeansNoSlotsAndSafeCalls) {
    QH_REQUIRE_GPU(ctx);
    // A context whose graphics family reports no timestamp bits: borrow the real
    // device, and give it back before the borrowed record is destroyed.
    VkContext borrowed;
    borrowed.device = ctx.device;
    borrowed.info.timestamp_period = ctx.info.timestamp_period;
    borrowed.timestamp_valid_bits = 0;
    GpuProfiler profiler;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(profiler.init(borrowed, 2));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[WARN ] [Profiler] Device reports timestampPeriod="), std::string::npos) << err;
    EXPECT_NE(err.find(" validBits=0; GPU pass timings unavailable."), std::string::npos) << err;
    EXPECT_TRUE(profiler.slots.empty());
    EXPECT_EQ(profiler.begin_scope(VK_NULL_HANDLE, 0, "X"), GpuProfiler::kNoScope);
    profiler.end_scope(VK_NULL_HANDLE, 0, 0);
    profiler.reset(VK_NULL_HANDLE, 0);
    EXPECT_TRUE(profiler.collect(ctx, 0).empty());
    // destroy is called on the refused profiler too, before the same object is initialised again.
    profiler.destroy(borrowed);

    borrowed.timestamp_valid_bits = 64;
    borrowed.info.timestamp_period = 0.0f;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(profiler.init(borrowed, 1));
    // The period is printed with two decimals.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("timestampPeriod=0.00 validBits=64"), std::string::npos);
    borrowed.device = VK_NULL_HANDLE;
}

// On a real device: scope numbering, the 128-scope limit, tolerant end_scope, collection order and
// names, and the overflow warning firing once per init.
TEST(GpuProfiler, ScopesLimitsAndCollection) {
    QH_REQUIRE_GPU(ctx);
    if (ctx.timestamp_valid_bits == 0) GTEST_SKIP() << "the device has no timestamps";
    GpuProfiler profiler;
    ASSERT_TRUE(profiler.init(ctx, 2));
    ASSERT_EQ(profiler.slots.size(), 2u);
    // Slot index 2 is one past the two slots created.
    EXPECT_EQ(profiler.begin_scope(VK_NULL_HANDLE, 2, "out of range"), GpuProfiler::kNoScope);

    std::string err;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        profiler.reset(cmd, 1);
        const uint32_t named = profiler.begin_scope(cmd, 1, "Named");
        // A null name is accepted; collect reports this scope as "Pass".
        const uint32_t unnamed = profiler.begin_scope(cmd, 1, nullptr);
        // Left open on purpose: collect must drop a scope that has no end timestamp.
        const uint32_t open = profiler.begin_scope(cmd, 1, "Never ended");
        EXPECT_EQ(named, 0u);
        EXPECT_EQ(unnamed, 1u);
        EXPECT_EQ(open, 2u);
        profiler.end_scope(cmd, 1, unnamed);
        profiler.end_scope(cmd, 1, named);
        profiler.end_scope(cmd, 1, named);  // a second end writes nothing
        profiler.end_scope(cmd, 1, GpuProfiler::kNoScope);
        // Fill the slot: scopes 3..127 succeed, the 129th and 130th do not and
        // only the first of them warns.
        for (uint32_t i = 3; i < GpuProfiler::kMaxScopes; ++i) {
            const uint32_t s = profiler.begin_scope(cmd, 1, "Filler");
            EXPECT_EQ(s, i);
            profiler.end_scope(cmd, 1, s);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(profiler.begin_scope(cmd, 1, "129th"), GpuProfiler::kNoScope);
        EXPECT_EQ(profiler.begin_scope(cmd, 1, "130th"), GpuProfiler::kNoScope);
        err = testing::internal::GetCapturedStderr();
        // An index equal to kMaxScopes is past the last valid scope and is ignored.
        profiler.end_scope(cmd, 1, GpuProfiler::kMaxScopes);
    }));
    // Exactly one line: the 129th begin warns, the 130th stays silent.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("[WARN ] [Profiler] Exceeded kMaxScopes (128); extra GPU profiler scopes omitted."),
              std::string::npos) << err;

    // 128 scopes minus the open one leave 127 timings in scope order; scope 2 is skipped, so
    // timings[2] is the first Filler (scope 3).
    const std::vector<GpuTiming> timings = profiler.collect(ctx, 1);
    ASSERT_EQ(timings.size(), GpuProfiler::kMaxScopes - 1);  // all but the one never ended
    EXPECT_EQ(timings[0].name, "Named");
    EXPECT_EQ(timings[1].name, "Pass");
    EXPECT_EQ(timings[2].name, "Filler");
    for (const GpuTiming& t : timings) {
        // Bounds only: each converted duration must be non-negative and under ten seconds.
        EXPECT_GE(t.ms, 0.0);
        EXPECT_LT(t.ms, 10000.0);
    }
    EXPECT_TRUE(profiler.collect(ctx, 0).empty());  // never recorded

    // The warning is once per profiler life, until the next init.
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        profiler.reset(cmd, 1);
        // Called while still recording, before this submit runs: reset has already emptied the
        // slot's scope list on the host.
        EXPECT_TRUE(profiler.collect(ctx, 1).empty());  // reset forgets the scopes
        // Fills the slot again with unended scopes; only the following overflow matters here.
        for (uint32_t i = 0; i < GpuProfiler::kMaxScopes; ++i) profiler.begin_scope(cmd, 1, "Again");
        testing::internal::CaptureStderr();
        EXPECT_EQ(profiler.begin_scope(cmd, 1, "129th"), GpuProfiler::kNoScope);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }));
    profiler.destroy(ctx);
    // destroy releases every slot, so init is needed before further use.
    EXPECT_TRUE(profiler.slots.empty());

    // A new init starts a new life: the warning comes once more.
    ASSERT_TRUE(profiler.init(ctx, 1));
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        profiler.reset(cmd, 0);
        for (uint32_t i = 0; i < GpuProfiler::kMaxScopes; ++i) profiler.begin_scope(cmd, 0, "Again");
        testing::internal::CaptureStderr();
        EXPECT_EQ(profiler.begin_scope(cmd, 0, "129th"), GpuProfiler::kNoScope);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Exceeded kMaxScopes (128)"), std::string::npos);
    }));
    profiler.destroy(ctx);
}

}  // namespace
}  // namespace qh::rhi
