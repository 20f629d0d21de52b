#pragma once
// Reading the gas state of a GPU brick atlas back into a CPU atlas, so that the
// offline path tracer (which reads CPU atlases only) can render a run made on the GPU.
//
// One one-off submission copies the lookup grid, the brick table, the active list and
// the scalar and smoke colour channels of the current ping into one host buffer; the
// half-float voxels are then unpacked from the GPU's Morton order into the CPU atlas's
// linear bricks. Density, temperature, fuel and the colour (r, g, b, tint weight)
// arrive in ping 0; flame is never transferred, and a voxel that is not finite
// arrives as 0.

#include <cstdint>

namespace qh::rhi {
class VkContext;
}
namespace qh::sim {
struct BrickAtlas;
struct CpuSparseAtlas;
}  // namespace qh::sim

namespace qh::render {

// False when the atlas has no capacity, its statistics cannot be read, or the readback
// buffer cannot be created or filled; the destination then holds the empty tables of
// the atlas's configuration and no voxel data. `velocity_ping` is not used (velocity
// is not transferred). Lookup entries outside -1..max_bricks - 1 arrive as -1, so no
// consumer indexes past the bricks.
bool extract_cpu_atlas_from_gpu(const rhi::VkContext& ctx, const sim::BrickAtlas& atlas,
                                uint32_t velocity_ping, uint32_t scalar_ping,
                                sim::CpuSparseAtlas& destination);

}  // namespace qh::render
