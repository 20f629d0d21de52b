#pragma once
// Pipelines built together on the worker threads.
//
// Creating a pipeline is the slow part of starting a solver or renderer: the driver
// compiles its shaders there (on the software driver most of the program's start-up).
// The pipelines of one init do not depend on each other, and Vulkan lets any number
// of threads create pipelines on one device at once, so an init queues its requests
// here and builds them in one call that spreads them over the cores.
//
// Invariants
// - Everything besides vkCreate*Pipelines happens on the caller's thread: layouts
//   and shader modules are made before a request is queued, so a missing or broken
//   shader file fails at once with the loader's message, as without a batch.
// - create() returns only when every request has run; its failures are logged on the
//   caller's thread afterwards, one line each, in the order the requests were queued,
//   with the same text as create_compute_pipeline and create_graphics_pipeline.
// - The batch destroys the shader modules handed to it once they are no longer needed
//   (after create(), or in its destructor when create() never ran).

#include <volk.h>

#include <vector>

#include "rhi/pipeline.h"

namespace qh::rhi {

class PipelineBatch {
public:
    explicit PipelineBatch(VkDevice device) : device_(device) {}
    ~PipelineBatch();
    PipelineBatch(const PipelineBatch&) = delete;
    PipelineBatch& operator=(const PipelineBatch&) = delete;

    // Queues a compute pipeline of `module` (which the batch then owns) into `*out`,
    // which is null until create() writes it. A null module or layout is refused at
    // once with create_compute_pipeline's message and false; the module is destroyed
    // then too.
    bool add_compute(VkShaderModule module, VkPipelineLayout layout, VkPipeline* out,
                     VkPipelineCache cache = VK_NULL_HANDLE);
    // Queues a graphics pipeline into `*out`; the description's modules stay the
    // caller's and must live until create() returns. Null handles are refused at once.
    bool add_graphics(const GraphicsPipelineDesc& desc, VkPipeline* out);

    // Builds every queued pipeline, spread over the worker threads; true when all
    // exist. A failed one stays null and logs its line. The batch is empty afterwards.
    bool create();

    size_t size() const { return requests_.size(); }

private:
    struct Request {
        VkPipeline* out = nullptr;
        bool graphics = false;
        VkShaderModule module = VK_NULL_HANDLE;  // compute: owned by the batch
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipelineCache cache = VK_NULL_HANDLE;
        GraphicsPipelineDesc desc;
        VkResult result = VK_SUCCESS;
    };

    void release_modules();

    VkDevice device_ = VK_NULL_HANDLE;
    std::vector<Request> requests_;
};

// The threads a batch uses at most, the caller's included: the cores this process
// may run on. At least 1.
unsigned pipeline_build_threads();

}  // namespace qh::rhi
