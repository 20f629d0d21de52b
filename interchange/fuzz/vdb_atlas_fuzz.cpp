// Arbitrary bytes read as an OpenVDB file and imported into a 4x4x4-brick atlas, once
// fitted and once placed in world space: never a crash, every failure has a message,
// the slot tables stay a partition of the pool and every imported value is finite.
#include "interchange/vdb_atlas.h"
#include "io/vdb/vdb_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

qh::sim::CpuSparseAtlas make_atlas() {
    qh::sim::CpuSparseAtlas atlas;
    qh::sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    atlas.size_for(config);
    return atlas;
}

void check(const qh::sim::CpuSparseAtlas& atlas) {
    if (atlas.active_list.size() + atlas.free_list.size() != atlas.config.max_bricks) std::abort();
    for (uint32_t slot : atlas.active_list) {
        for (const auto& pair : atlas.channels)
            for (uint32_t i = 0; i < qh::sim::kBrickVoxels; ++i)
                if (!std::isfinite(pair[0][slot][i]) || !std::isfinite(pair[1][slot][i])) std::abort();
        const glm::ivec4 cell = atlas.brick_info[slot];
        const int32_t looked_up =
            atlas.brick_lookup[qh::sim::brick_cell_index(atlas.config.dims, uint32_t(cell.x), uint32_t(cell.y), uint32_t(cell.z))];
        if (looked_up != int32_t(slot)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qh::io::VdbVolume volume;
    qh::io::VdbReadLimits limits;
    limits.voxel_budget_bytes = 16u << 20;
    std::string error;
    if (!qh::io::read_vdb_bytes(data, size, volume, &error, limits)) {
        if (error.empty()) std::abort();
        return 0;
    }
    static qh::sim::CpuSparseAtlas atlas = make_atlas();
    qh::io::VdbImportOptions world;
    world.preserve_world_transform = true;
    const qh::io::VdbImportOptions* const choices[2] = {nullptr, &world};
    for (const qh::io::VdbImportOptions* options : choices) {
        error.clear();
        uint64_t dropped = 0;
        if (!qh::io::import_vdb_to_cpu_atlas(volume, atlas, options, &error, &dropped) && error.empty()) std::abort();
        check(atlas);
    }
    return 0;
}
