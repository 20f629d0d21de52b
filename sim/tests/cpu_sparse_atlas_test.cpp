/*
 * Tests for the CPU sparse brick atlas. They cover sizing from a config, handing out brick slots
 * from a free list, emptying, and deep copies. They also cover nearest and trilinear sampling
 * across brick boundaries, the solid-voxel rule for walls and colliders, halo gathering around one
 * brick, and which multigrid level cells are active. The helpers build a small atlas with 8-voxel
 * bricks, write single voxels by acquiring their brick first, and make sphere and box collider
 * records.
 */
#include "sim/grid/cpu_sparse_atlas.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cstdint>
#include <limits>
#include <random>

namespace qh::sim {
namespace {

// A small cubic domain: 4^3 bricks (32^3 voxels) with unit voxels over (0,0,0)..(32,32,32).
BrickAtlasConfig small_config(uint32_t max_bricks = 16, bool closed = false) {
    BrickAtlasConfig config;
    // 4 bricks of 8 voxels per axis give 32 voxels over 32 units, so each voxel is one unit and
    // voxel v has its centre at v + 0.5.
    config.dims = {4, 4, 4};
    config.max_bricks = max_bricks;
    config.domain_min = {0, 0, 0};
    config.domain_max = {32, 32, 32};
    config.closed_walls = closed;
    return config;
}

CpuSparseAtlas small_atlas(uint32_t max_bricks = 16, bool closed = false) {
    CpuSparseAtlas atlas;
    // EXPECT rather than ASSERT, because ASSERT only works in functions returning void. A failed
    // sizing is still recorded, and the atlas is returned anyway.
    EXPECT_TRUE(atlas.size_for(small_config(max_bricks, closed)));
    return atlas;
}

// Writes one voxel of copy 0 of a channel, handing out its brick when needed.
void set_voxel(CpuSparseAtlas& atlas, CpuChannel c, const glm::ivec3& v, float value) {
    // Shifting by 3 gives the brick cell and masking with 7 gives the voxel inside it. For
    // example, voxel (9, 2, 17) lands in brick (1, 0, 2) at local (1, 2, 1).
    const int32_t slot = atlas.acquire_brick(uint32_t(v.x >> 3), uint32_t(v.y >> 3), uint32_t(v.z >> 3));
    // On failure this returns from the helper, so slot -1 is never used as an index.
    ASSERT_GE(slot, 0);
    atlas.channel(c, 0)[size_t(slot)][linear_voxel_index(v.x & 7, v.y & 7, v.z & 7)] = value;
}

GpuCollider atlas_sphere_collider(const glm::vec3& centre, float radius, float enabled = 1.0f) {
    GpuCollider collider;
    // Shape 0 is the sphere, and its radius is stored in every half extent.
    collider.shape = 0.0f;
    collider.position = centre;
    collider.half_extents = glm::vec3(radius);
    collider.enabled = enabled;
    return collider;
}

GpuCollider box_collider(const glm::vec3& centre, const glm::vec3& size) {
    GpuCollider collider;
    collider.shape = 1.0f;
    collider.position = centre;
    collider.half_extents = size * 0.5f;
    // The inverse of translate-then-scale maps the box onto a unit cube centred at the origin.
    // With centre x 22 and size 4, world x 24 maps to local 0.5.
    collider.world_to_local = glm::inverse(glm::scale(glm::translate(glm::mat4(1.0f), centre), size));
    return collider;
}

TEST(CpuSparseAtlas, DefaultStateHasNoStorage) {
    const CpuSparseAtlas fresh;
    EXPECT_EQ(fresh.config.dims, glm::uvec3(16));
    EXPECT_EQ(fresh.config.max_bricks, 2048u);
    EXPECT_EQ(fresh.config.domain_min, glm::vec3(-2, -2, 0));
    EXPECT_EQ(fresh.config.domain_max, glm::vec3(2, 2, 4));
    EXPECT_FALSE(fresh.config.closed_walls);
    // The default domain is 4 units wide over 16 bricks of 8 voxels, which is 128 voxels, so one
    // voxel is 1/32 of a unit.
    EXPECT_FLOAT_EQ(fresh.voxel_size, 0.03125f);
    EXPECT_FLOAT_EQ(fresh.inv_voxel_size, 32.0f);
    EXPECT_TRUE(fresh.brick_lookup.empty());
    EXPECT_TRUE(fresh.free_list.empty());
    EXPECT_TRUE(fresh.channel(CpuChannel::density, 0).empty());
    EXPECT_EQ(fresh.mg_dims[0], glm::uvec3(0));
    EXPECT_EQ(fresh.velocity_ping, 0u);
    EXPECT_EQ(fresh.memory_bytes(), 0u);

    // Emptying an atlas that was never sized must not invent slots without storage.
    CpuSparseAtlas unsized;
    unsized.make_empty();
    EXPECT_TRUE(unsized.free_list.empty());
    EXPECT_EQ(unsized.acquire_brick(0, 0, 0), -1);
}

TEST(CpuSparseAtlas, SizingEmptyingAndHandOut) {
    CpuSparseAtlas atlas;
    // A zero dimension must fail and leave the atlas without a lookup table.
    BrickAtlasConfig bad = small_config();
    bad.dims.y = 0;
    EXPECT_FALSE(atlas.size_for(bad));
    EXPECT_TRUE(atlas.brick_lookup.empty());

    BrickAtlasConfig config;  // the default domain
    ASSERT_TRUE(atlas.size_for(config));
    // A 16^3 default grid gives 4096 lookup cells. The free list is stored from 2047 down to 0, so
    // slots are handed out from the back, 0 first.
    EXPECT_EQ(atlas.brick_lookup.size(), 4096u);
    EXPECT_EQ(atlas.free_list.size(), 2048u);
    EXPECT_EQ(atlas.free_list.front(), 2047u);
    EXPECT_EQ(atlas.free_list.back(), 0u);
    // Multigrid level k has 64 >> k cells per axis, so 64, 32, 16 and 8.
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(atlas.mg_dims[k], glm::uvec3(64u >> k));
    EXPECT_EQ(atlas.mg_x[0].size(), 64u * 64u * 64u);
    EXPECT_EQ(atlas.channel(CpuChannel::tint_weight, 1).size(), 2048u);
    // Pressure storage must start on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(atlas.pressure.data()) % 64, 0u);

    // 4096 lookup + 4 * 2048 info + 2048 idle + 2048 free + 23 * 2048 * 512 voxels,
    // plus 2 * (64^3 + 32^3 + 16^3 + 8^3) level cells and 3 * 64 open faces per slot,
    // at 4 bytes each.
    const uint64_t words = 4096 + 4 * 2048 + 2048 + 2048 + 23ull * 2048 * 512 +
                           2ull * (262144 + 32768 + 4096 + 512) + 192ull * 2048;
    EXPECT_EQ(atlas.memory_bytes(), 4 * words);

    EXPECT_EQ(atlas.acquire_brick(3, 4, 5), 0);
    EXPECT_EQ(atlas.acquire_brick(3, 4, 5), 0);  // a cell keeps its slot
    // Cell x 16 lies outside a 16-wide grid, so it gets -1 and uses no slot. That is why only one
    // slot has left the free list.
    EXPECT_EQ(atlas.acquire_brick(16, 0, 0), -1);
    EXPECT_EQ(atlas.free_list.size(), 2047u);
    EXPECT_EQ(atlas.brick_lookup[brick_cell_index(atlas, 3, 4, 5)], 0);
    // Brick info holds the owning cell's coordinates, with w set to 0.
    EXPECT_EQ(atlas.brick_info[0], glm::ivec4(3, 4, 5, 0));
    ASSERT_EQ(atlas.active_list.size(), 1u);

    // A slot handed out again starts from zero in all 23 bricks.
    atlas.channel(CpuChannel::fuel, 1)[0][17] = 3.0f;
    atlas.divergence[0][5] = 2.0f;
    // These steps release slot 0 by hand: clear its lookup entry, drop it from the active list and
    // return it to the free list. Reacquiring it for another cell must then wipe the stale values.
    atlas.brick_lookup[brick_cell_index(atlas, 3, 4, 5)] = -1;
    atlas.active_list.clear();
    atlas.free_list.push_back(0);
    EXPECT_EQ(atlas.acquire_brick(0, 0, 0), 0);
    EXPECT_EQ(atlas.channel(CpuChannel::fuel, 1)[0][17], 0.0f);
    EXPECT_EQ(atlas.divergence[0][5], 0.0f);

    atlas.velocity_ping = 1;
    atlas.mg_b[2][7] = 1.0f;
    // Emptying must reset the ping index and the multigrid arrays, set every lookup entry to -1
    // and refill the free list.
    atlas.make_empty();
    EXPECT_TRUE(atlas.active_list.empty());
    EXPECT_EQ(atlas.free_list.size(), 2048u);
    EXPECT_EQ(atlas.velocity_ping, 0u);
    EXPECT_EQ(atlas.mg_b[2][7], 0.0f);
    EXPECT_EQ(atlas.brick_lookup[0], -1);

    // Copies are deep: later subsystems copy atlases and change the copy.
    CpuSparseAtlas copy = atlas;
    copy.pressure[3][3] = 9.0f;
    EXPECT_EQ(atlas.pressure[3][3], 0.0f);
    // The copy's storage must be aligned as well.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.pressure.data()) % 64, 0u);
}

TEST(CpuSparseAtlas, SetDomainBoundsKeepsContents) {
    CpuSparseAtlas atlas = small_atlas();
    set_voxel(atlas, CpuChannel::density, {1, 2, 3}, 0.5f);
    // The widest extent, 3 in z, sets a cubic domain up to (3, 3, 3), so a voxel is 3/32. Voxel
    // contents keep their indices.
    atlas.set_domain_bounds({0, 0, 0}, {1, 0.2f, 3});
    EXPECT_FLOAT_EQ(atlas.voxel_size, 3.0f / 32.0f);
    EXPECT_EQ(atlas.config.domain_max, glm::vec3(3, 3, 3));
    EXPECT_EQ(sample_voxel(atlas, atlas.channel(CpuChannel::density, 0), {1, 2, 3}), 0.5f);
}

TEST(CpuSparseAtlas, SampleVoxelClampsToEdge) {
    CpuSparseAtlas atlas;
    ASSERT_TRUE(atlas.size_for(BrickAtlasConfig{}));
    set_voxel(atlas, CpuChannel::density, {0, 3, 127}, 7.0f);
    const CpuBrickArray& density = atlas.channel(CpuChannel::density, 0);
    // The query (-5, 3, 1000) clamps to (0, 3, 127), the voxel that was written in brick (0, 0,
    // 15).
    EXPECT_EQ(sample_voxel(atlas, density, {-5, 3, 1000}), 7.0f);
    EXPECT_EQ(sample_voxel(atlas, density, {0, 3, 127}), 7.0f);
    EXPECT_EQ(sample_voxel(atlas, density, {1, 3, 127}), 0.0f);
    // Voxel (64, 64, 64) lies in brick (8, 8, 8), which was never acquired, so it reads as zero.
    EXPECT_EQ(sample_voxel(atlas, density, {64, 64, 64}), 0.0f);  // a cell without a brick
}

TEST(CpuSparseAtlas, TrilinearSampling) {
    CpuSparseAtlas atlas = small_atlas();
    // Two voxels either side of a brick boundary along x: (7, 4, 4) in brick 0 and
    // (8, 4, 4) in brick 1.
    set_voxel(atlas, CpuChannel::density, {7, 4, 4}, 2.0f);
    set_voxel(atlas, CpuChannel::density, {8, 4, 4}, 6.0f);
    set_voxel(atlas, CpuChannel::fuel, {7, 4, 4}, -1.0f);
    const CpuBrickArray& d = atlas.channel(CpuChannel::density, 0);
    const CpuBrickArray& f = atlas.channel(CpuChannel::fuel, 0);

    // A voxel centre such as 7.5 samples voxel 7 alone. Each lane of the result comes from the
    // matching array argument.
    const glm::vec4 at_centre = sample_trilinear4(atlas, d, f, d, f, {7.5f, 4.5f, 4.5f});
    EXPECT_EQ(at_centre, glm::vec4(2.0f, -1.0f, 2.0f, -1.0f));
    // At x 8.0 the point sits half-way between the centres 7.5 and 8.5. Density gives (2 + 6) / 2
    // = 4, and fuel gives (-1 + 0) / 2 = -0.5.
    const glm::vec4 across = sample_trilinear4(atlas, d, f, d, f, {8.0f, 4.5f, 4.5f});
    EXPECT_FLOAT_EQ(across.x, 4.0f);
    EXPECT_FLOAT_EQ(across.y, -0.5f);
    // At y 4.75 the weights are 0.75 on row 4 and 0.25 on row 5, so 0.75 * 2 = 1.5.
    const glm::vec4 quarter = sample_trilinear4(atlas, d, d, d, d, {7.5f, 4.75f, 4.5f});
    EXPECT_FLOAT_EQ(quarter.x, 1.5f);  // half-way to the empty row above

    // Far from any brick, and at a position clamped into the grid.
    EXPECT_EQ(sample_trilinear4(atlas, d, d, d, d, {25.0f, 25.0f, 25.0f}), glm::vec4(0.0f));
    set_voxel(atlas, CpuChannel::density, {0, 0, 0}, 3.0f);
    // A far-out position clamps onto voxel (0, 0, 0). NaN coordinates also end up reading that
    // voxel.
    EXPECT_EQ(sample_trilinear4(atlas, d, d, d, d, {-40.0f, -1.0f, 0.2f}).x, 3.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(sample_trilinear4(atlas, d, d, d, d, {nan, nan, nan}).x, 3.0f);
}

TEST(CpuSparseAtlas, SolidVoxelRule) {
    struct Case {
        glm::ivec3 voxel;
        bool closed;
        bool with_collider;
        bool solid;
        const char* what;
    };
    // One sphere collider covering the voxels around (-1, 10, 10) and one box
    // collider over voxels 20..23 in x.
    const Case cases[] = {
        {{5, 5, -1}, false, false, true, "floor"},
        {{5, 5, 32}, true, true, false, "open top"},
        {{-1, 10, 10}, true, false, true, "closed side wall"},
        {{-1, 10, 10}, false, true, false, "open side wall ignores colliders"},
        {{32, 10, 10}, true, false, true, "closed far wall"},
        {{0, 10, 10}, false, true, true, "inside the sphere"},
        {{2, 10, 10}, false, true, false, "outside the sphere"},
        {{21, 5, 5}, false, true, true, "inside the box"},
        {{21, 5, 5}, false, false, false, "no colliders"},
        {{24, 5, 5}, false, true, false, "next to the box"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh atlas so that the wall setting can differ.
        CpuSparseAtlas atlas = small_atlas(16, c.closed);
        std::vector<GpuCollider> colliders;
        if (c.with_collider) {
            // The sphere centre lies 1 unit from voxel 0's centre at 0.5, exactly its radius, but
            // 3 units from voxel 2's centre. The box spans x 20 to 24, so voxel 21's centre at
            // 21.5 is inside and voxel 24's centre at 24.5 is outside.
            colliders.push_back(atlas_sphere_collider({-0.5f, 10.5f, 10.5f}, 1.0f));
            colliders.push_back(box_collider({22.0f, 5.5f, 5.5f}, {4.0f, 3.0f, 3.0f}));
        }
        EXPECT_EQ(is_solid_voxel(atlas, c.voxel, colliders), c.solid) << c.what;
    }

    // The sphere's surface counts as inside; a record enabled 0.4 is ignored.
    CpuSparseAtlas atlas = small_atlas();
    // Voxel 4's centre at 4.5 lies exactly 2 units from the sphere centre at 2.5.
    EXPECT_TRUE(is_solid_voxel(atlas, {4, 4, 4}, {atlas_sphere_collider({2.5f, 4.5f, 4.5f}, 2.0f)}));
    EXPECT_FALSE(is_solid_voxel(atlas, {4, 4, 4}, {atlas_sphere_collider({4.5f, 4.5f, 4.5f}, 2.0f, 0.4f)}));
}

TEST(CpuSparseAtlas, ColliderCullingIsConservative) {
    // Whenever a collider holds a point of a region, the cheap bound must say it may
    // touch that region; far away it must say no.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const std::vector<GpuCollider> colliders = {
        make_collider({0.3f, -0.2f, 0.5f}, {35.0f, -20.0f, 110.0f}, {0.6f, 0.2f, 0.4f}, true),
        make_collider({-0.4f, 0.1f, 0.2f}, {0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, false),
    };
    for (const GpuCollider& collider : colliders) {
        int inside = 0;
        for (int i = 0; i < 20000; ++i) {
            // Candidate points lie within 0.6 per axis of the collider position. Only those the
            // exact test accepts are checked against the cheap bound.
            const glm::vec3 p = collider.position + 0.6f * glm::vec3(unit(rng), unit(rng), unit(rng));
            if (!collider_contains(collider, p)) continue;
            ++inside;
            // Each side of the box is between 0 and 0.02, and a zero-size box at p is checked as
            // well.
            const glm::vec3 size = 0.01f * glm::vec3(unit(rng) + 1.0f, unit(rng) + 1.0f, unit(rng) + 1.0f);
            ASSERT_TRUE(collider_may_touch(collider, p - size, p + size));
            ASSERT_TRUE(collider_may_touch(collider, p, p));
        }
        // At least 100 hits are required so the check is not passed by testing nothing.
        EXPECT_GT(inside, 100);
        // A box 2 to 3 units away on every axis must be rejected.
        EXPECT_FALSE(collider_may_touch(collider, collider.position + 2.0f, collider.position + 3.0f));
    }
    GpuCollider disabled = colliders[0];
    disabled.enabled = 0.0f;
    EXPECT_FALSE(collider_may_touch(disabled, disabled.position, disabled.position));
    GpuCollider singular = colliders[0];
    singular.world_to_local = glm::mat4(0.0f);
    // An all-zero transform cannot be inverted, so the bound must still answer that the collider
    // may touch.
    EXPECT_TRUE(collider_may_touch(singular, glm::vec3(5.0f), glm::vec3(6.0f)));
}

TEST(CpuSparseAtlas, HaloAtDomainCornerWithClosedWalls) {
    // The halo is 10 voxels per axis: the brick's 8 plus one on each side. Local voxel v sits at
    // halo index v + 1, so (3, 4, 5) maps to (4, 5, 6).
    CpuSparseAtlas atlas = small_atlas(16, true);
    // Brick (0,0,0) and its +x neighbour; the +y neighbour stays empty.
    set_voxel(atlas, CpuChannel::density, {3, 4, 5}, 1.0f);
    set_voxel(atlas, CpuChannel::density, {8, 4, 5}, 2.0f);
    set_voxel(atlas, CpuChannel::fuel, {3, 4, 5}, 5.0f);
    float density[kHaloVoxels], fuel[kHaloVoxels], untouched[kHaloVoxels];
    int32_t solid[kHaloVoxels];
    std::fill(untouched, untouched + kHaloVoxels, 42.0f);
    // Sources and destinations come in pairs. The last destination has no source, so it is written
    // only where the halo is solid or its cell has no brick.
    gather_brick_halo(atlas, 0, {}, atlas.config.closed_walls, &atlas.channel(CpuChannel::density, 0), density,
                      &atlas.channel(CpuChannel::fuel, 0), fuel, solid, nullptr, untouched);

    for (uint32_t hz = 0; hz < 10; ++hz) {
        for (uint32_t hy = 0; hy < 10; ++hy) {
            for (uint32_t hx = 0; hx < 10; ++hx) {
                const uint32_t h = halo_index(hx, hy, hz);
                // With closed walls, the first layer on each axis lies below the domain minimum,
                // so it is solid.
                const bool expect_solid = hx == 0 || hy == 0 || hz == 0;
                // Only cells (0,0,0) and (1,0,0) hold bricks.
                const bool empty_cell = hy == 9 || hz == 9;
                EXPECT_EQ(solid[h], expect_solid ? 1 : 0) << hx << "," << hy << "," << hz;
                if (expect_solid || empty_cell) {
                    EXPECT_EQ(density[h], 0.0f);
                    EXPECT_EQ(untouched[h], 0.0f);
                } else {
                    // An output without a source keeps its contents elsewhere.
                    EXPECT_EQ(untouched[h], 42.0f);
                }
            }
        }
    }
    EXPECT_EQ(density[halo_index(4, 5, 6)], 1.0f);
    EXPECT_EQ(fuel[halo_index(4, 5, 6)], 5.0f);
    EXPECT_EQ(density[halo_index(9, 5, 6)], 2.0f);  // from the +x neighbour's voxel (0, 4, 5)
}

TEST(CpuSparseAtlas, HaloTestsCollidersOutsideTheBox) {
    // Open walls: a halo voxel beyond the side wall or above the top is solid when a
    // collider covers it, although is_solid_voxel would not consult the colliders there.
    BrickAtlasConfig config = small_config();
    // A single 8-voxel brick with unit voxels and no wall closing.
    config.dims = {1, 1, 1};
    config.domain_max = {8, 8, 8};
    CpuSparseAtlas atlas;
    ASSERT_TRUE(atlas.size_for(config));
    ASSERT_EQ(atlas.acquire_brick(0, 0, 0), 0);
    // The radius of 0.1 covers only the voxel centre at x -0.5, halo x 0, and the one at z 8.5,
    // halo z 9. The neighbouring voxel (0, 6, 5) is left uncovered.
    const std::vector<GpuCollider> colliders = {atlas_sphere_collider({-0.5f, 4.5f, 4.5f}, 0.1f),
                                                atlas_sphere_collider({4.5f, 4.5f, 8.5f}, 0.1f)};
    int32_t solid[kHaloVoxels];
    gather_brick_halo(atlas, 0, colliders, false, nullptr, nullptr, nullptr, nullptr, solid);
    EXPECT_EQ(solid[halo_index(0, 5, 5)], 1);
    EXPECT_EQ(solid[halo_index(5, 5, 9)], 1);
    EXPECT_EQ(solid[halo_index(0, 6, 5)], 0);
    EXPECT_EQ(solid[halo_index(5, 5, 0)], 1);  // the floor
    // Outside the box with open walls, is_solid_voxel ignores the colliders that the halo gather
    // did consult.
    EXPECT_FALSE(is_solid_voxel(atlas, {-1, 4, 4}, colliders));
    EXPECT_FALSE(is_solid_voxel(atlas, {4, 4, 8}, colliders));
}

TEST(CpuSparseAtlas, LevelCellActive) {
    CpuSparseAtlas atlas;
    // Default grid: 16 bricks per axis, and level 0 has 64 cells per axis.
    ASSERT_TRUE(atlas.size_for(BrickAtlasConfig{}));
    // Slots come out in order, 0 then 1.
    ASSERT_EQ(atlas.acquire_brick(1, 1, 1), 0);
    ASSERT_EQ(atlas.acquire_brick(15, 15, 15), 1);
    struct Case {
        glm::ivec3 cell;
        int32_t n;
        bool active;
    };
    // A level with n cells per axis maps cell c onto bricks c * 16 / n. For n 64 that is c >> 2,
    // so cell 5 gives brick 1. For n 8 each cell spans two bricks: cell 1 spans bricks 2 to 3,
    // which holds neither brick.
    const Case cases[] = {
        {{5, 5, 5}, 64, true},      // level 0: cell 5 lies in brick 1
        {{8, 5, 5}, 64, false},
        {{3, 3, 3}, 32, true},      // level 1: >> 1
        {{1, 1, 1}, 16, true},      // level 2: the brick itself
        {{1, 1, 2}, 16, false},
        {{0, 0, 0}, 8, true},       // level 3: bricks 0..1 on each axis
        {{7, 7, 7}, 8, true},       // bricks 14..15
        {{1, 0, 0}, 8, false},
        {{1, 1, 1}, 24, false},     // not a level of this grid
        {{-1, 5, 5}, 64, false},
        {{64, 5, 5}, 64, false},
    };
    for (const Case& c : cases) {
        // A cell counts as active only if its brick range contains an acquired brick. Sizes that
        // match no level, and cells outside 0..n-1, report inactive.
        EXPECT_EQ(level_cell_active(atlas, c.cell.x, c.cell.y, c.cell.z, c.n), c.active)
            << c.cell.x << "," << c.cell.y << "," << c.cell.z << " n=" << c.n;
    }
}

}  // namespace
}  // namespace qh::sim
