#include "rhi/pipeline_batch.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "core/job_system.h"
#include "core/log.h"

namespace qh::rhi {

namespace {

// One pool for every batch of the process, started with the first batch that has
// two requests or more. Its workers sleep between batches.
JobSystem& pipeline_jobs() {
    static JobSystem pool(std::max(1u, pipeline_build_threads() - 1));
    return pool;
}

}  // namespace

unsigned pipeline_build_threads() {
    // The cores the process may run on, not the machine's: under taskset (or a CI
    // runner's limit) more threads would only take turns on the same cores.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return unsigned(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

PipelineBatch::~PipelineBatch() { release_modules(); }

bool PipelineBatch::add_compute(VkShaderModule module, VkPipelineLayout layout, VkPipeline* out,
                                VkPipelineCache cache) {
    if (out) *out = VK_NULL_HANDLE;
    if (!device_ || !module || !layout || !out) {
        QH_LOG_ERROR("RHI", "%s", kComputeNullHandleMessage);
        if (device_ && module) vkDestroyShaderModule(device_, module, nullptr);
        return false;
    }
    Request request;
    request.out = out;
    request.module = module;
    request.layout = layout;
    request.cache = cache;
    requests_.push_back(std::move(request));
    return true;
}

bool PipelineBatch::add_graphics(const GraphicsPipelineDesc& desc, VkPipeline* out) {
    if (out) *out = VK_NULL_HANDLE;
    if (!device_ || !desc.vertex_module || !desc.layout || !out) {
        QH_LOG_ERROR("RHI", "%s", kGraphicsNullHandleMessage);
        return false;
    }
    Request request;
    request.out = out;
    request.graphics = true;
    request.desc = desc;
    requests_.push_back(std::move(request));
    return true;
}

bool PipelineBatch::create() {
    // Each request writes only its own result and output, so they need no lock.
    auto build = [this](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) {
            Request& r = requests_[i];
            r.result = r.graphics ? build_graphics_pipeline(device_, r.desc, r.out)
                                  : build_compute_pipeline(device_, r.module, r.layout, "main", r.cache, r.out);
        }
    };
    if (requests_.size() > 1 && pipeline_build_threads() > 1) {
        pipeline_jobs().parallel_for(requests_.size(), 1, build);
    } else {
        build(0, requests_.size());
    }

    bool ok = true;
    for (const Request& r : requests_) {
        if (r.result == VK_SUCCESS) continue;
        QH_LOG_ERROR("RHI", "%s", r.graphics ? kGraphicsFailedMessage : kComputeFailedMessage);
        ok = false;
    }
    release_modules();
    return ok;
}

void PipelineBatch::release_modules() {
    for (Request& r : requests_) {
        if (r.module && device_) vkDestroyShaderModule(device_, r.module, nullptr);
    }
    requests_.clear();
}

}  // namespace qh::rhi
