// One-off submission and staging copy costs on the current device.

#include <benchmark/benchmark.h>

#include <vector>

#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"

namespace {

// The function-local static is set up once, on the first call, and every benchmark shares it. A
// failed init is cached as null, so later benchmarks skip without retrying. The context is never
// deleted.
qh::rhi::VkContext* bench_context() {
    static qh::rhi::VkContext* ctx = [] {
        auto* c = new qh::rhi::VkContext;
        qh::rhi::VkContextDesc desc;
        desc.app_name = "QuellhavenBench";
        if (c->init(desc) != 0) {
            delete c;
            return static_cast<qh::rhi::VkContext*>(nullptr);
        }
        return c;
    }();
    return ctx;
}

// Each iteration submits an empty command buffer, so it measures only the submit-and-wait round
// trip.
void BM_ImmediateSubmitRoundTrip(benchmark::State& state) {
    qh::rhi::VkContext* ctx = bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) ctx->immediate_submit([](VkCommandBuffer) {});
}
BENCHMARK(BM_ImmediateSubmitRoundTrip)->Unit(benchmark::kMicrosecond);

// With upload true this copies host to device, otherwise device to host, over the same 8 MiB
// buffer.
void BM_UploadReadback(benchmark::State& state, bool upload) {
    qh::rhi::VkContext* ctx = bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // 8 << 20 is 8,388,608 bytes.
    const uint64_t size = uint64_t(8) << 20;
    std::vector<uint8_t> host(size, 0x3C);
    qh::rhi::GpuBuffer buffer =
        qh::rhi::create_buffer(*ctx, size,
                               VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                   VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                               qh::rhi::MemoryKind::DeviceLocal);
    // Each call also creates and destroys its own staging buffer, so that cost is part of every
    // iteration.
    for (auto _ : state) {
        const bool ok = upload ? qh::rhi::upload_buffer_immediate(*ctx, buffer, host.data(), size, 0)
                               : qh::rhi::readback_buffer_immediate(*ctx, buffer, host.data(), size, 0);
        benchmark::DoNotOptimize(ok);
    }
    // The byte count is iterations times 8 MiB, which lets the library report throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    qh::rhi::destroy_buffer(*ctx, buffer);
}
BENCHMARK_CAPTURE(BM_UploadReadback, upload_8MiB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UploadReadback, readback_8MiB, false)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Measures the cost of creating and releasing a staging buffer by itself, without any copy.
void BM_StagingCreateDestroy8MiB(benchmark::State& state) {
    qh::rhi::VkContext* ctx = bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        qh::rhi::GpuBuffer b = qh::rhi::create_buffer(*ctx, uint64_t(8) << 20, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                                      qh::rhi::MemoryKind::HostUpload);
        // Using the mapped pointer keeps the compiler from dropping the buffer creation.
        benchmark::DoNotOptimize(b.mapped);
        qh::rhi::destroy_buffer(*ctx, b);
    }
}
BENCHMARK(BM_StagingCreateDestroy8MiB)->Unit(benchmark::kMillisecond);

void BM_CopyBuffer8MiB(benchmark::State& state) {
    qh::rhi::VkContext* ctx = bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const uint64_t size = uint64_t(8) << 20;
    const VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    qh::rhi::GpuBuffer a = qh::rhi::create_buffer(*ctx, size, usage, qh::rhi::MemoryKind::DeviceLocal);
    qh::rhi::GpuBuffer b = qh::rhi::create_buffer(*ctx, size, usage, qh::rhi::MemoryKind::DeviceLocal);
    for (auto _ : state) {
        // A device-to-device copy with one submit and wait per iteration, so no staging is
        // involved.
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            VkBufferCopy region{0, 0, size};
            vkCmdCopyBuffer(cmd, a.buffer, b.buffer, 1, &region);
        });
    }
    qh::rhi::destroy_buffer(*ctx, a);
    qh::rhi::destroy_buffer(*ctx, b);
}
BENCHMARK(BM_CopyBuffer8MiB)->Unit(benchmark::kMillisecond);

}  // namespace
