/*
 * Reads a GPU brick atlas back into a CPU sparse atlas. The brick lookup and three channel groups
 * (velocity, scalars, colour) are read whole with blocking readbacks. The lookup then rebuilds
 * each slot's brick coordinates, and each used slot's half-float voxels are converted to floats,
 * channel by channel. Slots no cell names go on the free list and used ones on the active list,
 * both in ascending slot order.
 */
#include "sim/grid/gpu_atlas_download.h"

#include <vector>

#include "io/codec/half_float.h"
#include "rhi/gpu_buffer.h"
#include "sim/grid/brick_atlas.h"
#include "sim/grid/cpu_sparse_atlas.h"

namespace qh::sim {

namespace {

// Sizes `out` to the buffer's byte size in T units, dropping any trailing partial element, and
// reads that many bytes from offset 0.
template <typename T>
bool read_all(const rhi::VkContext& ctx, const rhi::GpuBuffer& buffer, std::vector<T>& out) {
    out.resize(buffer.size / sizeof(T));
    return rhi::readback_buffer_immediate(ctx, buffer, out.data(), out.size() * sizeof(T), 0);
}

}  // namespace

bool download_gpu_atlas(const rhi::VkContext& ctx, const BrickAtlas& atlas, uint32_t velocity_ping,
                        uint32_t scalar_ping, CpuSparseAtlas& out) {
    const glm::uvec3 dims = atlas.config.dims;
    // Checked before anything is read or cleared, so a mismatched `out` is left as it was.
    if (out.config.dims != dims || out.config.max_bricks != atlas.config.max_bricks) return false;
    std::vector<int32_t> lookup;
    std::vector<uint16_t> channel[3];
    // Group 0 comes from the velocity ping (channel base 0), and groups 1 and 2 from the scalar
    // ping (bases 3 and 6). Each group holds four halves per voxel.
    if (!read_all(ctx, atlas.brick_lookup, lookup) ||
        !read_all(ctx, atlas.ping_channel(0, velocity_ping), channel[0]) ||
        !read_all(ctx, atlas.ping_channel(3, scalar_ping), channel[1]) ||
        !read_all(ctx, atlas.ping_channel(6, scalar_ping), channel[2])) {
        return false;
    }
    // A shorter lookup would be indexed out of range by the cell loop below.
    if (lookup.size() < brick_cell_count(dims)) return false;

    // Only reached once every readback has succeeded, so `out` is cleared only when it will be
    // filled.
    out.make_empty();
    out.active_list.clear();
    out.free_list.clear();
    std::vector<uint8_t> used(out.config.max_bricks, 0);
    for (uint32_t z = 0; z < dims.z; ++z)
        for (uint32_t y = 0; y < dims.y; ++y)
            for (uint32_t x = 0; x < dims.x; ++x) {
                const uint32_t cell = brick_cell_index(dims, x, y, z);
                const int32_t slot = lookup[cell];
                // Empty cells (negative) and slots past max_bricks are skipped.
                if (slot < 0 || uint32_t(slot) >= atlas.config.max_bricks) continue;
                out.brick_lookup[cell] = slot;
                out.brick_info[size_t(slot)] = glm::ivec4(int32_t(x), int32_t(y), int32_t(z), 0);
                used[size_t(slot)] = 1;
            }
    // channels[c] of the CPU atlas, fed from GPU channel group g, component k.
    struct Feed {
        CpuChannel channel;
        uint32_t group, component;
    };
    constexpr Feed kFeeds[10] = {
        {CpuChannel::velocity_x, 0, 0}, {CpuChannel::velocity_y, 0, 1}, {CpuChannel::velocity_z, 0, 2},
        {CpuChannel::density, 1, 0},    {CpuChannel::temperature, 1, 1}, {CpuChannel::fuel, 1, 2},
        {CpuChannel::color_r, 2, 0},    {CpuChannel::color_g, 2, 1},     {CpuChannel::color_b, 2, 2},
        {CpuChannel::tint_weight, 2, 3},
    };
    for (uint32_t slot = 0; slot < atlas.config.max_bricks; ++slot) {
        if (!used[slot]) {
            out.free_list.push_back(slot);
            continue;
        }
        out.active_list.push_back(slot);
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            // `i` walks the CPU brick with x fastest, 8 per axis, while `e` is the same voxel's
            // GPU element in Morton order within the slot. For example, i = 73 gives x 1, y 1, z
            // 1.
            const size_t e = size_t(slot) * kBrickVoxels + morton_voxel_index(i & 7, (i >> 3) & 7, i >> 6);
            for (const Feed& f : kFeeds) {
                out.channel(f.channel, 0).brick(slot)[i] = io::half_to_float(channel[f.group][e * 4 + f.component]);
            }
            // Flame is the scalar group's fourth component, which is kept outside the channel
            // table.
            out.flame.brick(slot)[i] = io::half_to_float(channel[1][e * 4 + 3]);
        }
    }
    // The data was written into ping 0, so both pings point there.
    out.velocity_ping = 0;
    out.scalar_ping = 0;
    return true;
}

}  // namespace qh::sim
