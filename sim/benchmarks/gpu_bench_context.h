#pragma once
// The Vulkan context of a benchmark program: one for the whole run, started on
// first use on the device the loader picks; null when none can be started (the
// benchmarks then skip with an error).

#include <memory>

#include "rhi/vk_context.h"

namespace qh::sim::bench {

inline rhi::VkContext* gpu_context() {
    static std::unique_ptr<rhi::VkContext> ctx;
    if (!ctx) {
        ctx = std::make_unique<rhi::VkContext>();
        rhi::VkContextDesc desc;
        desc.app_name = "QuellhavenBench";
        if (ctx->init(desc) != 0) ctx.reset();
    }
    return ctx.get();
}

}  // namespace qh::sim::bench
