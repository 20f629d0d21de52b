#pragma once
// The offline render's edge-aware a-trous filter and its noise measure. Both are
// guided by the tracer's first-hit albedo, normal and depth, so colour does not
// bleed across object edges and edges do not count as noise. Rows run on a job
// system (grain 8); results do not depend on the worker count. No Vulkan.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace qh {
class JobSystem;
}

namespace qh::render {

// Row-major guide arrays of width x height, row 0 at the top.
struct DenoiseGuides {
    uint32_t width = 0, height = 0;
    const glm::vec3* albedo = nullptr;
    const glm::vec3* normal = nullptr;
    const float* depth = nullptr;
};

// One pass at `step` pixels with colour sigma `sigma`: src and dst must differ. A
// stop check that answers true leaves the rows not yet begun unfiltered.
void denoise_pass(JobSystem& jobs, const DenoiseGuides& guides, const glm::vec3* src, glm::vec3* dst, int32_t step,
                  float sigma, bool (*stop)() = nullptr);

// The render's four passes, (1, 1.25), (2, 0.75), (4, 0.45), (1, 0.65),
// ping-ponging between `beauty` and `scratch` (resized as needed); the result
// ends in `beauty`. A stop check that answers true leaves the rest of the filter
// out (the caller then drops the image).
void denoise_image(JobSystem& jobs, const DenoiseGuides& guides, std::vector<glm::vec3>& beauty,
                   std::vector<glm::vec3>& scratch, bool (*stop)() = nullptr);

// Mean squared difference between each interior pixel and the mean of its four
// edge neighbours, over the pixels whose neighbours all share its albedo, normal
// and depth; 0 for images narrower or lower than 3 pixels or with no such pixel.
float measure_noise(JobSystem& jobs, const DenoiseGuides& guides, const glm::vec3* color);

}  // namespace qh::render
