// The brick atlas's host side: default parameter block and the setters, which
// change only the host header (and mark every frame slot's copy stale).

#include <gtest/gtest.h>

#include <cmath>

#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"

namespace qh::sim {
namespace {

// Construction alone must yield a consistent header. The defaults agree with each other: the x
// extent of 4 (from -2 to 2) spread over 16 bricks of 8 voxels gives voxel_size 4 / 128 = 0.03125,
// and inv_voxel_size is its reciprocal, 32.
TEST(BrickAtlasHeader, DefaultsBeforeInit) {
    const BrickAtlas atlas;
    const AtlasHeader& h = atlas.header;
    EXPECT_EQ(h.dims[0], 16u);
    EXPECT_EQ(h.dims[2], 16u);
    EXPECT_EQ(h.max_bricks, 2048u);
    EXPECT_FLOAT_EQ(h.domain_min[0], -2.0f);
    EXPECT_FLOAT_EQ(h.domain_min[2], 0.0f);
    EXPECT_FLOAT_EQ(h.domain_max[2], 4.0f);
    EXPECT_FLOAT_EQ(h.voxel_size, 0.03125f);
    EXPECT_FLOAT_EQ(h.inv_voxel_size, 32.0f);
    EXPECT_FLOAT_EQ(h.mesh_sdf_voxel, 0.1f);
    EXPECT_EQ(h.channel_addr[0], 0u);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.mesh_sdf_flags, 0u);
    // Null handles show that a default-constructed atlas holds no Vulkan objects yet.
    EXPECT_EQ(atlas.allocate_pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(atlas.channels[0].buffer, VK_NULL_HANDLE);
    EXPECT_EQ(atlas.config.max_bricks, 2048u);
}

// set_domain_bounds must keep the grid rule and write the result into both the header and the
// config. In the second case the largest extent is 3, so every axis grows to 3 and h = 3 / (16 ×
// 8). In the third case dims.x = 32 sets h = 4 / 256, so the y and z axes, at 16 bricks × 8 voxels
// × h, shrink to 2.
TEST(BrickAtlasHeader, DomainBoundsRule) {
    struct Case {
        glm::uvec3 dims;
        glm::vec3 min, max;
        float h;
        glm::vec3 expected_max;
    };
    const Case cases[] = {
        {{16, 16, 16}, {-2, -2, 0}, {2, 2, 4}, 4.0f / 128.0f, {2, 2, 4}},
        {{16, 16, 16}, {0, 0, 0}, {1, 0.2f, 3}, 3.0f / 128.0f, {3, 3, 3}},
        {{32, 16, 16}, {0, 0, 0}, {4, 4, 4}, 4.0f / 256.0f, {4, 2, 2}},
    };
    // Only host-side state is checked, so a default context with no device is passed.
    const rhi::VkContext ctx;
    for (const Case& c : cases) {
        BrickAtlas atlas;
        atlas.config.dims = c.dims;
        // The generation is read before the call, so any bump proves that each frame slot's header
        // copy was marked for re-upload.
        const uint64_t generation = atlas.header_buffer.generation;
        atlas.set_domain_bounds(ctx, c.min, c.max);
        EXPECT_FLOAT_EQ(atlas.header.voxel_size, c.h);
        EXPECT_FLOAT_EQ(atlas.header.inv_voxel_size, 1.0f / c.h);
        for (int a = 0; a < 3; ++a) {
            EXPECT_FLOAT_EQ(atlas.header.domain_min[a], c.min[a]);
            // A tolerance is used because the stored max is derived from h and the brick count
            // rather than copied from the input.
            EXPECT_NEAR(atlas.header.domain_max[a], c.expected_max[a], 1e-5f);
            EXPECT_NEAR(atlas.config.domain_max[a], c.expected_max[a], 1e-5f);
        }
        EXPECT_GT(atlas.header_buffer.generation, generation) << "every slot copy must go stale";
    }
}

// The expected flags follow from the address, the dims and the mode together. A nonzero address
// with no empty axis gives flags 3 for mode 1, 5 for mode 2 and 1 for mode 3. A zero address, an
// empty axis or mode 0 gives 0, yet the other fields are still stored.
TEST(BrickAtlasHeader, MeshSdfAndWallSetters) {
    const rhi::VkContext ctx;
    struct Case {
        uint64_t address;
        float voxel;
        glm::uvec3 dims;
        uint32_t mode;
        uint32_t flags;
        float stored_voxel;
    };
    const Case cases[] = {
        {0x1000, 0.0f, {4, 4, 4}, 1, 3, 1e-5f},       // voxel 0 is raised to 1e-5
        {0x1000, 0.25f, {4, 4, 4}, 2, 5, 0.25f},      // emitter
        {0x1000, 0.25f, {4, 4, 4}, 3, 1, 0.25f},      // unknown mode: present only
        {0, 0.25f, {4, 4, 4}, 1, 0, 0.25f},           // no address: fields kept, flags 0
        {0x1000, 0.25f, {4, 0, 4}, 1, 0, 0.25f},      // an empty axis
        {0x1000, 0.25f, {4, 4, 4}, 0, 0, 0.25f},      // mode 0
        {0x1000, NAN, {4, 4, 4}, 1, 3, 1e-5f},        // a NaN spacing never reaches a shader
    };
    for (const Case& c : cases) {
        BrickAtlas atlas;
        // The origin is the same in every case, so checking one of its components is enough.
        atlas.set_mesh_sdf(ctx, c.address, {1, 2, 3}, c.voxel, c.dims, c.mode);
        EXPECT_EQ(atlas.header.mesh_sdf_flags, c.flags) << c.mode;
        EXPECT_EQ(atlas.header.mesh_sdf_addr, c.address);
        EXPECT_FLOAT_EQ(atlas.header.mesh_sdf_voxel, c.stored_voxel);
        EXPECT_EQ(atlas.header.mesh_sdf_mode, c.mode);
        EXPECT_EQ(atlas.header.mesh_sdf_dims[1], c.dims.y);
        EXPECT_FLOAT_EQ(atlas.header.mesh_sdf_origin[2], 3.0f);
    }

    BrickAtlas atlas;
    atlas.set_mesh_sdf(ctx, 0x1000, {1, 2, 3}, 0.5f, {4, 4, 4}, 1);
    // Clearing restores the constructor defaults, and the voxel goes back to 0.1 rather than 0.
    atlas.clear_mesh_sdf(ctx);
    EXPECT_EQ(atlas.header.mesh_sdf_addr, 0u);
    EXPECT_EQ(atlas.header.mesh_sdf_flags, 0u);
    EXPECT_EQ(atlas.header.mesh_sdf_mode, 0u);
    EXPECT_EQ(atlas.header.mesh_sdf_dims[0], 0u);
    EXPECT_FLOAT_EQ(atlas.header.mesh_sdf_origin[0], 0.0f);
    EXPECT_FLOAT_EQ(atlas.header.mesh_sdf_voxel, 0.1f);

    // Only bit 0 belongs to the wall setter. It turns 2 into 3 and back, and every other flag bit
    // must survive both calls.
    atlas.header.flags = 2;  // liquid bit is kept
    atlas.set_closed_walls(ctx, true);
    EXPECT_EQ(atlas.header.flags, 3u);
    EXPECT_TRUE(atlas.config.closed_walls);
    atlas.set_closed_walls(ctx, false);
    EXPECT_EQ(atlas.header.flags, 2u);
    EXPECT_FALSE(atlas.config.closed_walls);
}

// Without init there are no GPU buffers, so upload_sources may only update the header counts.
TEST(BrickAtlasHeader, SourcesBeforeInitChangeOnlyTheCount) {
    const rhi::VkContext ctx;
    BrickAtlas atlas;
    // 20 force fields are clamped to a count of 16, and the 20 emitters leave no other checked
    // trace.
    atlas.upload_sources(ctx, 0, std::vector<GpuEmitter>(20), {}, std::vector<GpuForceField>(20));
    EXPECT_EQ(atlas.header.force_field_count, 16u);
    // Empty inputs for frame slot 1 bring the count back to 0, so each count is replaced and never
    // accumulated.
    atlas.upload_sources(ctx, 1, {}, {}, {});
    EXPECT_EQ(atlas.header.force_field_count, 0u);
    // A null copy proves that no header buffer was created as a side effect.
    EXPECT_EQ(atlas.header_buffer.copies[0].buffer, VK_NULL_HANDLE);
}

}  // namespace
}  // namespace qh::sim
