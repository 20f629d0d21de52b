#pragma once
// Named GPU timings per frame slot from timestamp queries. Scope i of a slot uses
// query 2i for its begin and 2i + 1 for its end; at most kMaxScopes per recording.
//
// Per slot and frame: reset -> begin/end pairs -> submit -> (after the slot's
// fence) collect. A profiler whose init failed has no slots and every operation
// stays safe and does nothing. Main thread only.

#include <volk.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qh::rhi {

class VkContext;

struct GpuTiming {
    std::string name;
    double ms = 0.0;
};

// (1 << valid_bits) - 1, or all ones from 64 bits on.
uint64_t timestamp_mask(uint32_t valid_bits);
// Ticks from begin to end on a counter of `mask` width; a counter that wrapped
// past zero in between still gives the short forward distance.
uint64_t timestamp_ticks(uint64_t begin, uint64_t end, uint64_t mask);

class GpuProfiler {
public:
    static constexpr uint32_t kMaxScopes = 128;
    static constexpr uint32_t kNoScope = 0xFFFFFFFFu;

    struct Scope {
        std::string name;
        uint32_t begin_query = 0;
        uint32_t end_query = 0;
        bool ended = false;
    };
    struct Slot {
        VkQueryPool query_pool = VK_NULL_HANDLE;
        std::vector<Scope> scopes;
        bool has_results = false;
    };

    bool init(const VkContext& ctx, uint32_t slot_count);
    void destroy(const VkContext& ctx);
    void reset(VkCommandBuffer cmd, uint32_t slot);
    // kNoScope when the slot is unknown or full; a null name becomes "Pass".
    uint32_t begin_scope(VkCommandBuffer cmd, uint32_t slot, const char* name);
    void end_scope(VkCommandBuffer cmd, uint32_t slot, uint32_t scope);
    // Never waits: call after the slot's last submission finished. Scopes whose
    // results are not available are left out.
    std::vector<GpuTiming> collect(const VkContext& ctx, uint32_t slot) const;

    std::vector<Slot> slots;
    float timestamp_period = 0.0f;  // nanoseconds per tick
    uint64_t mask = 0;
    bool warned = false;  // the scope-limit warning was logged
};

}  // namespace qh::rhi
