// Writes a small CPU atlas export to look at in other tools (blender_check_vdb_atlas.py):
// a 4x4x4-brick atlas over (-1, -1, 0) .. (1, 1, 2) (voxel size 1/16) with bricks
// (0, 0, 0) and (1, 2, 3) filled, density 0.75 at the marked voxel (9, 18, 27).
// Prints the marked voxel's centre and the box of the filled bricks.
//
//   qh_vdb_atlas_sample out.vdb

#include "interchange/vdb_atlas.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qh_vdb_atlas_sample <out.vdb>\n");
        return 2;
    }
    qh::sim::CpuSparseAtlas atlas;
    qh::sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    config.domain_min = glm::vec3(-1.0f, -1.0f, 0.0f);
    config.domain_max = glm::vec3(1.0f, 1.0f, 2.0f);
    atlas.size_for(config);
    for (const glm::uvec3 cell : {glm::uvec3(0, 0, 0), glm::uvec3(1, 2, 3)}) {
        const int32_t slot = atlas.acquire_brick(cell.x, cell.y, cell.z);
        for (uint32_t i = 0; i < qh::sim::kBrickVoxels; ++i)
            atlas.channel(qh::sim::CpuChannel::density, 0)[size_t(slot)][i] = 0.25f;
    }
    atlas.channel(qh::sim::CpuChannel::density, 0)[1][qh::sim::linear_voxel_index(1, 2, 3)] = 0.75f;
    std::string error;
    if (!qh::io::export_cpu_atlas_vdb(atlas, argv[1], nullptr, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const glm::vec3 c = qh::sim::voxel_center(atlas.config.domain_min, atlas.voxel_size, glm::ivec3(9, 18, 27));
    const glm::vec3 lo = atlas.config.domain_min;
    const glm::vec3 hi = atlas.config.domain_min + glm::vec3(16.0f, 24.0f, 32.0f) * atlas.voxel_size;
    std::printf("voxel (9, 18, 27) centre: %.6f %.6f %.6f\n", c.x, c.y, c.z);
    std::printf("bricks (0,0,0)..(1,2,3) box: %.6f %.6f %.6f .. %.6f %.6f %.6f\n", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    return 0;
}
