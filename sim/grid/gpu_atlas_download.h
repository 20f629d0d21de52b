#pragma once
// The state of a GPU gas atlas copied into a CPU sparse atlas of the same
// configuration, so that host code (scene metrics, image tools, tests comparing the
// two backends) can read what the GPU solver made. The reverse of
// CpuPyroSolver::upload_to_gpu_atlas. Unlike the renderer's extraction
// (render/atlas_readback.h: scalars only, non-finite voxels cleared), it brings
// velocity, flame and colour too and keeps every value as it is, so that a test can
// find a NaN.

#include <cstdint>

namespace qh::rhi {
class VkContext;
}

namespace qh::sim {

struct BrickAtlas;
struct CpuSparseAtlas;

// Copies the brick lookup and the channels the pings select (velocity, scalars
// with flame as w, colour) into `out`, which must be sized for the same dims and
// the same slot count (CpuSparseAtlas::size_for). Afterwards `out` holds the
// GPU's bricks in its slots, its active list in slot order, both pings 0 and the
// values as floats. False, with `out` unchanged, when a readback fails or the
// sizes differ. Waits for the readbacks: only for tools and tests.
bool download_gpu_atlas(const rhi::VkContext& ctx, const BrickAtlas& atlas, uint32_t velocity_ping,
                        uint32_t scalar_ping, CpuSparseAtlas& out);

}  // namespace qh::sim
