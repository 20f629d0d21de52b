/*
 * Times named GPU scopes with one timestamp query pool per frame slot. init fixes the tick period
 * and counter mask and creates the pools. Each frame the slot is reset, then scopes are begun and
 * ended in its command buffer, and collect later reads the pool and converts tick differences to
 * milliseconds. reset clears the slot's scope list, so collect must come before the slot's next
 * reset.
 */
#include "rhi/gpu_profiler.h"

#include "core/log.h"
#include "rhi/vk_context.h"

namespace qh::rhi {
namespace {

// Two timestamps per scope, so each pool holds 256 queries.
constexpr uint32_t kQueriesPerSlot = 2 * GpuProfiler::kMaxScopes;

}  // namespace

uint64_t timestamp_mask(uint32_t valid_bits) {
    // Shifting a 64-bit one by 64 is undefined in C++, hence the separate all-ones case; 36 valid
    // bits give 2^36 - 1.
    return valid_bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << valid_bits) - 1;
}

uint64_t timestamp_ticks(uint64_t begin, uint64_t end, uint64_t mask) {
    // Subtracting and masking works modulo the counter width: with an 8-bit mask, begin 250 and
    // end 4 give (4 - 250) & 0xFF = 10 ticks.
    return ((end & mask) - (begin & mask)) & mask;
}

bool GpuProfiler::init(const VkContext& ctx, uint32_t slot_count) {
    // Releases the pools of an earlier init, so init can be called again; on any failure below,
    // the profiler is left with no slots.
    destroy(ctx);
    timestamp_period = ctx.info.timestamp_period;
    const uint32_t valid_bits = ctx.timestamp_valid_bits;
    // The negated comparison also rejects a NaN period.
    if (!(timestamp_period > 0.0f) || valid_bits == 0) {
        QH_LOG_WARN("Profiler", "Device reports timestampPeriod=%.2f validBits=%u; GPU pass timings unavailable.",
                    static_cast<double>(timestamp_period), valid_bits);
        return false;
    }
    mask = timestamp_mask(valid_bits);
    warned = false;
    slots.resize(slot_count);
    for (uint32_t i = 0; i < slot_count; ++i) {
        VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
        info.queryType = VK_QUERY_TYPE_TIMESTAMP;
        info.queryCount = kQueriesPerSlot;
        if (!ctx.device || vkCreateQueryPool(ctx.device, &info, nullptr, &slots[i].query_pool) != VK_SUCCESS) {
            slots[i].query_pool = VK_NULL_HANDLE;
            QH_LOG_ERROR("Profiler", "vkCreateQueryPool failed for frame %u", i);
            destroy(ctx);
            return false;
        }
        slots[i].scopes.reserve(kMaxScopes);
    }
    return true;
}

void GpuProfiler::destroy(const VkContext& ctx) {
    if (ctx.device) {
        for (Slot& slot : slots) {
            if (slot.query_pool) vkDestroyQueryPool(ctx.device, slot.query_pool, nullptr);
        }
    }
    slots.clear();
}

void GpuProfiler::reset(VkCommandBuffer cmd, uint32_t slot) {
    if (slot >= slots.size() || !slots[slot].query_pool) return;
    Slot& s = slots[slot];
    s.scopes.clear();
    s.has_results = false;
    // Queries must be reset before timestamps are written into them, so this goes first in the
    // slot's command buffer; clearing has_results keeps collect empty until some scope ends.
    vkCmdResetQueryPool(cmd, s.query_pool, 0, kQueriesPerSlot);
}

uint32_t GpuProfiler::begin_scope(VkCommandBuffer cmd, uint32_t slot, const char* name) {
    if (slot >= slots.size() || !slots[slot].query_pool) return kNoScope;
    Slot& s = slots[slot];
    const uint32_t n = static_cast<uint32_t>(s.scopes.size());
    if (n >= kMaxScopes) {
        if (!warned) {
            QH_LOG_WARN("Profiler", "Exceeded kMaxScopes (%u); extra GPU profiler scopes omitted.", kMaxScopes);
            warned = true;
        }
        return kNoScope;
    }
    vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, s.query_pool, 2 * n);
    s.scopes.push_back({name ? name : "Pass", 2 * n, 2 * n + 1, false});
    return n;
}

void GpuProfiler::end_scope(VkCommandBuffer cmd, uint32_t slot, uint32_t scope) {
    if (slot >= slots.size()) return;
    Slot& s = slots[slot];
    // Unknown scopes, kNoScope and a second end of the same scope are ignored, so each end query
    // is written at most once per recording.
    if (scope >= s.scopes.size() || s.scopes[scope].ended) return;
    vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, s.query_pool, s.scopes[scope].end_query);
    s.scopes[scope].ended = true;
    s.has_results = true;
}

std::vector<GpuTiming> GpuProfiler::collect(const VkContext& ctx, uint32_t slot) const {
    std::vector<GpuTiming> out;
    if (slot >= slots.size()) return out;
    const Slot& s = slots[slot];
    if (!s.has_results || s.scopes.empty() || !s.query_pool || !ctx.device) return out;

    // Per query: the value, then its availability word.
    const uint32_t query_count = 2 * static_cast<uint32_t>(s.scopes.size());
    // WITH_AVAILABILITY appends an availability word after each 64-bit value, so each query takes
    // two words; the stride below matches.
    std::vector<uint64_t> results(2 * size_t(query_count), 0);
    const VkResult r = vkGetQueryPoolResults(ctx.device, s.query_pool, 0, query_count,
                                             results.size() * sizeof(uint64_t), results.data(),
                                             2 * sizeof(uint64_t),
                                             VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    // VK_NOT_READY is accepted because the per-query availability words decide which scopes are
    // usable.
    if (r != VK_SUCCESS && r != VK_NOT_READY) return out;
    out.reserve(s.scopes.size());
    for (const Scope& scope : s.scopes) {
        if (!scope.ended) continue;
        const uint64_t begin = results[2 * size_t(scope.begin_query)];
        const uint64_t begin_ready = results[2 * size_t(scope.begin_query) + 1];
        const uint64_t end = results[2 * size_t(scope.end_query)];
        const uint64_t end_ready = results[2 * size_t(scope.end_query) + 1];
        if (!begin_ready || !end_ready) continue;
        const uint64_t ticks = timestamp_ticks(begin, end, mask);
        // Ticks times nanoseconds per tick, times 1e-6 for milliseconds: 2,000,000 ticks at a
        // period of 0.5 give 1.0 ms.
        out.push_back({scope.name, static_cast<double>(ticks) * static_cast<double>(timestamp_period) * 1e-6});
    }
    return out;
}

}  // namespace qh::rhi
