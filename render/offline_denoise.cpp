/*
 * Filters a traced image with a 5x5 a-trous kernel whose taps lie `step` pixels apart and whose
 * weights fall with differences in colour, albedo, normal and relative depth. It also measures
 * noise as the spread of flat pixels around their four-neighbour mean. denoise_image runs
 * denoise_pass once per entry of its pass table and swaps the beauty and scratch vectors after
 * each pass, so every pass reads the previous one's output. Both functions split rows across the
 * job system, and each row writes only its own output pixels or its own row_sum and row_count
 * slot.
 */
#include "render/offline_denoise.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "core/job_system.h"

namespace qh::render {
namespace {

// Rows per job, shared by the filter and the noise measure.
constexpr uint64_t kRowGrain = 8;
// The a-trous kernel 1/6, 2/3, 1, 2/3, 1/6 by offset index.
constexpr float kKernel[3] = {1.0f, 0.6666667f, 0.16666667f};

float squared(const glm::vec3& v) { return glm::dot(v, v); }

// Relative depth difference: depth gaps count less far away.
float relative_depth(float dc, float dn) { return (dc - dn) / ((dn + dc) * 0.5f + 1.0f); }

}  // namespace

void denoise_pass(JobSystem& jobs, const DenoiseGuides& g, const glm::vec3* src, glm::vec3* dst, int32_t step,
                  float sigma, bool (*stop)()) {
    // The 1e-4 floor keeps a zero sigma from dividing by zero: sigma 0 gives a factor of 1e4, so
    // every tap whose colour differs is all but shut out.
    const float color_factor = 1.0f / std::max(1e-4f, sigma * sigma);
    const int32_t w = int32_t(g.width), h = int32_t(g.height);
    jobs.parallel_for(g.height, kRowGrain, [&](uint64_t begin, uint64_t end) {
        // Asked once per block of rows; a block that returns here leaves its dst rows holding
        // whatever they held before.
        if (stop != nullptr && stop()) return;
        for (int32_t y = int32_t(begin); y < int32_t(end); ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const size_t c = size_t(y) * g.width + x;
                glm::vec3 sum(0.0f);
                float weight_sum = 0.0f;
                for (int32_t ky = -2; ky <= 2; ++ky) {
                    // Taps past an edge clamp to the border, so at y = 0 with step 4 the taps at
                    // -8, -4 and 0 all read row 0, and that row counts three times.
                    const int32_t ny = std::clamp(y + ky * step, 0, h - 1);
                    for (int32_t kx = -2; kx <= 2; ++kx) {
                        const int32_t nx = std::clamp(x + kx * step, 0, w - 1);
                        const size_t n = size_t(ny) * g.width + nx;
                        // Example: dc 10 and dn 11 give r = -1 / 11.5, about -0.087, so the depth
                        // term r * r * 8 is about 0.06.
                        const float r = relative_depth(g.depth[c], g.depth[n]);
                        // The spatial part is the product of two 1D taps: 1 for the centre and 1/6
                        // x 1/6 for a corner. Each guide difference then multiplies it by exp of
                        // minus its scaled square, with albedo at 40 and normal at 18.
                        const float weight = std::exp(-squared(src[c] - src[n]) * color_factor -
                                                      squared(g.albedo[c] - g.albedo[n]) * 40.0f -
                                                      squared(g.normal[c] - g.normal[n]) * 18.0f - r * r * 8.0f) *
                                             kKernel[std::abs(kx)] * kKernel[std::abs(ky)];
                        sum += weight * src[n];
                        weight_sum += weight;
                    }
                }
                // A sum at or below 1e-6 keeps the source pixel. So does a NaN sum, which a
                // non-finite colour causes, because the comparison is then false.
                dst[c] = weight_sum > 1e-6f ? sum / weight_sum : src[c];
            }
        }
    });
}

void denoise_image(JobSystem& jobs, const DenoiseGuides& guides, std::vector<glm::vec3>& beauty,
                   std::vector<glm::vec3>& scratch, bool (*stop)()) {
    struct Pass {
        int32_t step;
        float sigma;
    };
    constexpr Pass kPasses[] = {{1, 1.25f}, {2, 0.75f}, {4, 0.45f}, {1, 0.65f}};
    // Sized before the first pass so that dst can take every pixel. After the swaps, both vectors
    // hold beauty.size() elements.
    scratch.resize(beauty.size());
    for (const Pass& pass : kPasses) {
        // A pass cut short by the stop check is still swapped in, so beauty may then hold partly
        // unfiltered rows, and this check ends the loop.
        if (stop != nullptr && stop()) return;
        denoise_pass(jobs, guides, beauty.data(), scratch.data(), pass.step, pass.sigma, stop);
        // Swaps the buffers, not the pixels.
        beauty.swap(scratch);
    }
}

float measure_noise(JobSystem& jobs, const DenoiseGuides& g, const glm::vec3* color) {
    // Also needed because g.height - 2 below is unsigned and would wrap for a height under 2.
    if (g.width < 3 || g.height < 3) return 0.0f;
    // Per-row sums, added in row order afterwards: the same total for any workers.
    std::vector<double> row_sum(g.height, 0.0);
    std::vector<uint64_t> row_count(g.height, 0);
    // Job indices 0 to height - 3 map to rows 1 to height - 2, which are the interior rows.
    jobs.parallel_for(g.height - 2, kRowGrain, [&](uint64_t begin, uint64_t end) {
        for (uint32_t y = uint32_t(begin) + 1; y < uint32_t(end) + 1; ++y) {
            for (uint32_t x = 1; x + 1 < g.width; ++x) {
                const size_t c = size_t(y) * g.width + x;
                const size_t neighbours[4] = {c - 1, c + 1, c - g.width, c + g.width};
                bool flat = true;
                for (size_t n : neighbours) {
                    // One failing neighbour makes the pixel not flat. Example: an albedo channel
                    // differing by 0.05 alone gives 0.0025, over 0.002, so the pixel is skipped.
                    flat = flat && squared(g.albedo[c] - g.albedo[n]) <= 0.002f &&
                           squared(g.normal[c] - g.normal[n]) <= 0.05f &&
                           std::fabs(relative_depth(g.depth[c], g.depth[n])) <= 0.05f;
                }
                if (!flat) continue;
                const glm::vec3 mean = (color[neighbours[0]] + color[neighbours[1]] + color[neighbours[2]] +
                                        color[neighbours[3]]) * 0.25f;
                row_sum[y] += double(squared(color[c] - mean));
                ++row_count[y];
            }
        }
    });
    double sum = 0.0;
    uint64_t count = 0;
    for (uint32_t y = 0; y < g.height; ++y) {
        sum += row_sum[y];
        count += row_count[y];
    }
    return count == 0 ? 0.0f : float(sum / double(count));
}

}  // namespace qh::render
