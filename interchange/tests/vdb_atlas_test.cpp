// The CPU atlas export and the import into a CPU atlas: voxel placement against
// python3-openvdb, the exact round trip, the channel rules, fit and world placement,
// the scale factors, brick exhaustion, stale channels and failures that change nothing.
#include "interchange/vdb_atlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <limits>
#include <sstream>

#include "io/tests/vdb_test_util.h"
#include "io/vdb/vdb_reader.h"

namespace qh::io {
namespace {

using namespace testing_support;
using sim::CpuChannel;
using sim::CpuSparseAtlas;

// Gives a dims-by-dims-by-dims grid of bricks with max_bricks slots and a domain 2 units wide on
// each axis, lifted so z starts at 0. A failed size_for is recorded as a test failure, but the
// unsized atlas is still returned.
CpuSparseAtlas make_atlas(uint32_t dims, uint32_t max_bricks) {
    CpuSparseAtlas atlas;
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(dims);
    config.max_bricks = max_bricks;
    config.domain_min = glm::vec3(-1.0f, -1.0f, 0.0f);
    config.domain_max = glm::vec3(1.0f, 1.0f, 2.0f);
    EXPECT_TRUE(atlas.size_for(config));
    return atlas;
}

float& voxel(CpuSparseAtlas& atlas, CpuChannel c, int32_t slot, uint32_t x, uint32_t y, uint32_t z) {
    // Chooses the copy currently read for this channel. Channels up to velocity_z follow
    // velocity_ping and all later ones follow scalar_ping, so this depends on the enum order.
    const uint32_t copy = c <= CpuChannel::velocity_z ? atlas.velocity_ping : atlas.scalar_ping;
    return atlas.channel(c, copy)[size_t(slot)][sim::linear_voxel_index(x, y, z)];
}

float value_at(const CpuSparseAtlas& atlas, CpuChannel c, const glm::ivec3& v) {
    // Looks up by global voxel index through sample_voxel, so callers need not know which slot
    // holds the brick.
    const uint32_t copy = c <= CpuChannel::velocity_z ? atlas.velocity_ping : atlas.scalar_ping;
    return sim::sample_voxel(atlas, atlas.channel(c, copy), v);
}

// A grid with the given voxels (global index, value) set in its leaves.
VdbGrid make_grid(const std::string& name, const std::vector<std::pair<glm::ivec3, float>>& voxels, float background = 0.0f) {
    VdbGrid grid;
    grid.name = name;
    grid.type_name = kVdbFloatTreeType;
    grid.background = background;
    for (const auto& [v, value] : voxels) {
        // The leaf is the index shifted right by 3, and the voxel inside it is the low 3 bits. For
        // example, (20, 9, 3) lands in leaf (2, 1, 0) at voxel (4, 1, 3).
        const std::array<int32_t, 3> coord = {v.x >> 3, v.y >> 3, v.z >> 3};
        VdbLeaf* leaf = nullptr;
        // Linear search, so several voxels of one leaf share a single leaf entry instead of each
        // creating its own.
        for (VdbLeaf& l : grid.leaves)
            if (l.coord == coord) leaf = &l;
        if (!leaf) {
            leaf = &grid.leaves.emplace_back();
            leaf->coord = coord;
            // A new leaf starts at the background so unset voxels read as background. A mask entry
            // is added with it, which keeps leaves and leaf_masks the same length.
            leaf->values.fill(background);
            grid.leaf_masks.emplace_back();
        }
        leaf->values[vdb_leaf_voxel_index(uint32_t(v.x & 7), uint32_t(v.y & 7), uint32_t(v.z & 7))] = value;
        // max_abs_value is kept in step with the values written, as the largest magnitude seen.
        grid.max_abs_value = std::max(grid.max_abs_value, std::fabs(value));
    }
    return grid;
}

// Every voxel of the atlas whose value in channel c is not 0.
std::vector<std::pair<glm::ivec3, float>> nonzero_voxels(const CpuSparseAtlas& atlas, CpuChannel c) {
    std::vector<std::pair<glm::ivec3, float>> out;
    const uint32_t copy = c <= CpuChannel::velocity_z ? atlas.velocity_ping : atlas.scalar_ping;
    for (uint32_t slot : atlas.active_list) {
        const glm::ivec4 cell = atlas.brick_info[slot];
        for (uint32_t i = 0; i < sim::kBrickVoxels; ++i) {
            const float value = atlas.channel(c, copy)[slot][i];
            if (value != 0.0f)
                out.push_back({glm::ivec3(cell) * 8 + glm::ivec3(int32_t(i & 7), int32_t((i >> 3) & 7), int32_t(i >> 6)), value});
        }
    }
    return out;
}

// The fixture supplies root_, a scratch folder for the written files.
class VdbAtlas : public ScratchFolder {};

// ---- Export placement and the exact round trip ------------------------------------

TEST_F(VdbAtlas, ExportPlacesVoxelCentresWhereOpenVdbReadsThemAndRoundTripsExactly) {
    CpuSparseAtlas atlas = make_atlas(4, 64);
    atlas.scalar_ping = 1;  // the export reads the current ping, not copy 0
    // Two bricks at cells (1, 2, 3) and (0, 0, 0). The non-origin brick is acquired first, so slot
    // order is not cell order.
    const int32_t a = atlas.acquire_brick(1, 2, 3);
    const int32_t b = atlas.acquire_brick(0, 0, 0);
    for (int32_t slot : {a, b})
        for (uint32_t z = 0; z < 8; ++z)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    // The 1000 offset for brick b makes every voxel value in both bricks distinct,
                    // so a voxel written to the wrong place cannot match by accident.
                    const float i = float(sim::linear_voxel_index(x, y, z)) + (slot == a ? 0.0f : 1000.0f);
                    voxel(atlas, CpuChannel::density, slot, x, y, z) = 0.1f + i * 1.0e-3f;
                    voxel(atlas, CpuChannel::temperature, slot, x, y, z) = 0.3f + i * 7.0e-4f;
                    voxel(atlas, CpuChannel::fuel, slot, x, y, z) = i * 3.3e-4f;
                }
    // Local voxel (1, 2, 3) of cell (1, 2, 3) is global index (9, 18, 27), the point that
    // python3-openvdb checks below.
    voxel(atlas, CpuChannel::density, a, 1, 2, 3) = 0.75f;
    const fs::path file = root_ / "atlas.vdb";
    VdbFileSummary summary;
    std::string error;
    ASSERT_TRUE(export_cpu_atlas_vdb(atlas, file, &summary, &error)) << error;
    ASSERT_EQ(summary.grids.size(), 3u);
    EXPECT_EQ(summary.grids[0].name, "density");
    // One leaf per acquired brick.
    EXPECT_EQ(summary.grids[0].leaf_count, 2);

    // Our reader: leaf (1, 2, 3), value order 64x + 8y + z.
    VdbVolume volume;
    ASSERT_TRUE(read_vdb(file, volume, &error)) << error;
    ASSERT_EQ(volume.grids.size(), 3u);
    const VdbGrid& density = volume.grids[0];
    const VdbLeaf* leaf = nullptr;
    for (const VdbLeaf& l : density.leaves)
        if (l.coord == std::array<int32_t, 3>{1, 2, 3}) leaf = &l;
    ASSERT_NE(leaf, nullptr);
    // Leaf values are ordered 64x + 8y + z, with x slowest, which is the reverse of the atlas's
    // x-fastest order. Here 64 + 16 + 3 = 83.
    EXPECT_EQ(leaf->values[64 * 1 + 8 * 2 + 3], 0.75f);

    // python3-openvdb: index (9, 18, 27) holds the value and sits at the voxel's centre.
    const glm::vec3 centre = sim::voxel_center(atlas.config.domain_min, atlas.voxel_size, glm::ivec3(9, 18, 27));
    // Without python3-openvdb only the external check is skipped; the rest of the test still runs.
    if (const std::string why = missing_openvdb_python(); !why.empty()) {
        std::printf("python3-openvdb check skipped: %s\n", why.c_str());
    } else {
        const CommandResult r = run_python(root_,
                                           "import sys, pyopenvdb as vdb\n"
                                           "g = vdb.read(sys.argv[1], 'density')\n"
                                           "w = g.transform.indexToWorld((9, 18, 27))\n"
                                           "print('%.9g %.9g %.9g %.9g %d' % (w[0], w[1], w[2],\n"
                                           "      g.getConstAccessor().getValue((9, 18, 27)), g.activeVoxelCount()))\n",
                                           quoted(file));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::istringstream in(r.output);
        double wx, wy, wz, value;
        uint64_t active;
        in >> wx >> wy >> wz >> value >> active;
        EXPECT_NEAR(wx, centre.x, 1e-6);
        EXPECT_NEAR(wy, centre.y, 1e-6);
        EXPECT_NEAR(wz, centre.z, 1e-6);
        EXPECT_EQ(float(value), 0.75f);
        // 2 leaves × 512 voxels = 1024. Every exported voxel counts as active, including those
        // whose value is 0.
        EXPECT_EQ(active, 1024u);
    }
    // And our own transform says the same.
    EXPECT_NEAR(density.index_to_world[3][0] + 9 * density.voxel_size, centre.x, 1e-6);

    // Fit import (s = 1) into 8^3 bricks: extent (16, 24, 32) from the leaf origins,
    // offsets x (64 - 16) / 2 = 24, y (64 - 24) / 2 = 20, z 4.
    CpuSparseAtlas back = make_atlas(8, 64);
    // Preset to a nonzero value so the test proves the import writes the count.
    uint64_t dropped = 99;
    ASSERT_TRUE(import_vdb_to_cpu_atlas(volume, back, nullptr, &error, &dropped)) << error;
    EXPECT_EQ(dropped, 0u);
    const glm::ivec3 offset(24, 20, 4);
    for (int32_t slot : {a, b}) {
        const glm::ivec3 cell = glm::ivec3(atlas.brick_info[size_t(slot)]);
        for (uint32_t i = 0; i < sim::kBrickVoxels; ++i) {
            const glm::ivec3 v = cell * 8 + glm::ivec3(int32_t(i & 7), int32_t((i >> 3) & 7), int32_t(i >> 6));
            const float d = atlas.channel(CpuChannel::density, 1)[size_t(slot)][i];
            const float t = atlas.channel(CpuChannel::temperature, 1)[size_t(slot)][i];
            const float f = atlas.channel(CpuChannel::fuel, 1)[size_t(slot)][i];
            // Density is copied exactly, because its largest value, 0.1 + 1511e-3, is above the
            // faint range. Temperature peaks near 1.36 and gets the normalised factor of 1.35
            // described in the import rows.
            ASSERT_EQ(value_at(back, CpuChannel::density, v + offset), d) << v.x << " " << v.y << " " << v.z;
            ASSERT_EQ(value_at(back, CpuChannel::temperature, v + offset), t * 1.35f);
            ASSERT_EQ(value_at(back, CpuChannel::fuel, v + offset), f);
        }
    }
}

// ---- The keep rule -----------------------------------------------------------------

TEST_F(VdbAtlas, ExportKeepsBricksWithValuesOrEverythingOfASmallAtlas) {
    struct Row {
        uint32_t active;
        uint32_t with_values;
        int32_t leaves;
    };
    // The rows show the keep rule. With 6 or 8 active bricks, every brick becomes a leaf. With 9
    // or 20, only bricks holding values do, so 9 quiet bricks give no leaves at all.
    for (const Row& row : {Row{20, 5, 5}, Row{6, 5, 6}, Row{9, 0, 0}, Row{8, 0, 8}}) {
        CpuSparseAtlas atlas = make_atlas(4, 64);
        for (uint32_t n = 0; n < row.active; ++n) {
            // n fills x first, then y, then z of the 4^3 grid. For example, n = 20 is cell (0, 1,
            // 1).
            const int32_t slot = atlas.acquire_brick(n % 4, (n / 4) % 4, n / 16);
            // Below the threshold in the quiet bricks: they still are not kept.
            voxel(atlas, CpuChannel::fuel, slot, 3, 3, 3) = n < row.with_values ? 2e-5f : -9e-6f;
        }
        VdbFileSummary summary;
        std::string error;
        ASSERT_TRUE(export_cpu_atlas_vdb(atlas, root_ / "keep.vdb", &summary, &error)) << error;
        ASSERT_EQ(summary.grids.size(), 3u);
        for (const VdbGridSummary& grid : summary.grids)
            EXPECT_EQ(grid.leaf_count, row.leaves) << row.active << " active, " << row.with_values << " with values";
    }

    CpuSparseAtlas bad = make_atlas(4, 64);
    // Only copies 0 and 1 exist, so ping 2 is rejected before any file is created.
    bad.scalar_ping = 2;
    std::string error;
    EXPECT_FALSE(export_cpu_atlas_vdb(bad, root_ / "bad.vdb", nullptr, &error));
    EXPECT_EQ(error, "Invalid CPU atlas scalar_ping index.");
    EXPECT_FALSE(fs::exists(root_ / "bad.vdb"));
}

// ---- Import rules --------------------------------------------------------------------

TEST(VdbAtlasImport, ChannelsPlacementAndFactors) {
    const VdbImportOptions defaults;
    struct Row {
        const char* what;
        std::vector<VdbGrid> grids;
        std::optional<VdbImportOptions> options;
        uint32_t dims;
        CpuChannel channel;
        std::vector<std::pair<glm::ivec3, float>> expected;  // every non-zero voxel of the channel
    };
    VdbImportOptions disabled = defaults;
    // kVdbGridDisabled on the density field stops even the grid literally named density from
    // feeding the channel.
    disabled.density_grid = kVdbGridDisabled;
    VdbImportOptions by_index = defaults;
    // Selects the second grid by index, so foo feeds density and the grid named density does not.
    by_index.density_grid = 1;
    VdbImportOptions scaled = defaults;
    scaled.density_scale = 2.0f;
    scaled.temperature_scale = 0.5f;
    // A leaf at (2, 2, 2) in 8^3 bricks: extent 8, s = 1, offsets (64 - 8) / 2 = 28 in x
    // and y, 4 in z, so index (16 + i, 16 + j, 16 + k) lands at (28 + i, 28 + j, 4 + k).
    const glm::ivec3 at(16, 16, 16);
    const glm::ivec3 to(28, 28, 4);
    const std::vector<Row> rows = {
        {"density and an unknown name both feed density, the larger wins",
         {make_grid("density", {{at, 0.5f}, {at + 1, 0.2f}}), make_grid("mystery", {{at, 0.3f}, {at + 1, 0.4f}})},
         std::nullopt, 8, CpuChannel::density, {{to, 0.5f}, {to + 1, 0.4f}}},
        {"a disabled density field: the grid named density feeds nothing",
         {make_grid("density", {{at, 0.5f}})}, disabled, 8, CpuChannel::density, {}},
        {"an option field names the grid; names only where the field detects",
         {make_grid("density", {{at, 0.5f}}), make_grid("foo", {{at + 1, 0.25f}})}, by_index, 8, CpuChannel::density,
         {{to + 1, 0.25f}}},
        {"no enlarging: s = 1 keeps the voxel spacing",
         {make_grid("density", {{at, 1.0f}, {at + 7, 1.0f}})}, std::nullopt, 8, CpuChannel::density,
         {{to, 1.0f}, {to + 7, 1.0f}}},
        // 38 leaves along x (304 voxels) into 16^3 bricks: s = (128 - 14) / 304 = 0.375,
        // offsets x (128 - 114) / 2 = 7, y (128 - 3) / 2 = 62.5 (rounds away from 0), z 4.
        {"a long volume is scaled down, centred in x and y, 4 voxels above the bottom",
         {make_grid("density", {{{0, 0, 0}, 1.0f}, {{303, 7, 7}, 1.0f}})}, std::nullopt, 16, CpuChannel::density,
         {{{7, 63, 4}, 1.0f}, {{121, 65, 7}, 1.0f}}},
        {"a faint density (largest 0.02) is scaled by 62.5",
         {make_grid("density", {{at, 0.02f}, {at + 1, 0.01f}})}, std::nullopt, 8, CpuChannel::density,
         {{to, 0.02f * (1.25f / 0.02f)}, {to + 1, 0.01f * (1.25f / 0.02f)}}},
        {"a density up to 0.5 is not scaled; negative values become 0",
         {make_grid("density", {{at, 0.5f}, {at + 1, -0.5f}})}, std::nullopt, 8, CpuChannel::density, {{to, 0.5f}}},
        {"density_scale multiplies",
         {make_grid("density", {{at, 0.5f}})}, scaled, 8, CpuChannel::density, {{to, 1.0f}}},
        {"temperature in kelvin up to 2000 is scaled by 0.0008",
         {make_grid("temperature", {{at, 2000.0f}, {at + 1, 1000.0f}})}, std::nullopt, 8, CpuChannel::temperature,
         {{to, 2000.0f * (1.6f / 2000.0f)}, {to + 1, 1000.0f * (1.6f / 2000.0f)}}},
        {"a normalised temperature is scaled by 1.35 (times temperature_scale)",
         {make_grid("temperature", {{at, 1.0f}})}, scaled, 8, CpuChannel::temperature, {{to, 1.35f * 0.5f}}},
        {"velocities keep their sign and value",
         {make_grid("vel.x", {{at, -3.0f}}), make_grid("density", {{at, 0.5f}})}, std::nullopt, 8,
         CpuChannel::velocity_x, {{to, -3.0f}}},
        {"values within 1e-6 of the background and non-finite values are skipped",
         {make_grid("fuel", {{at, 2.0f + 5e-7f}, {at + 1, std::numeric_limits<float>::quiet_NaN()}, {at + 2, 3.0f}}, 2.0f)},
         std::nullopt, 8, CpuChannel::fuel, {{to + 2, 3.0f}}},
    };
    // Each row imports into a fresh atlas, so nothing carries over from the previous row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CpuSparseAtlas atlas = make_atlas(row.dims, 64);
        VdbVolume volume;
        volume.grids = row.grids;
        std::string error;
        // Preset nonzero, so the expected 0 must come from the import.
        uint64_t dropped = 1;
        // A row without options passes nullptr, so the import's own defaults apply.
        ASSERT_TRUE(import_vdb_to_cpu_atlas(volume, atlas, row.options ? &*row.options : nullptr, &error, &dropped))
            << error;
        EXPECT_EQ(dropped, 0u);
        auto got = nonzero_voxels(atlas, row.channel);
        auto expected = row.expected;
        // Positions are sorted on both sides because active_list order follows allocation, not
        // position.
        const auto order = [](const auto& p, const auto& q) {
            return std::tie(p.first.x, p.first.y, p.first.z) < std::tie(q.first.x, q.first.y, q.first.z);
        };
        std::sort(got.begin(), got.end(), order);
        std::sort(expected.begin(), expected.end(), order);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, expected[i].first) << i;
            EXPECT_EQ(got[i].second, expected[i].second) << i;
        }
        // Every brick the import allocates carries 0 in the w component of its brick_info entry.
        for (uint32_t slot : atlas.active_list) EXPECT_EQ(atlas.brick_info[slot].w, 0);
    }
}

TEST(VdbAtlasImport, BrickExhaustionDropsAndCountsVoxels) {
    // Six voxels 16 apart along x and y in 8^3 bricks, each in its own brick; four slots.
    std::vector<std::pair<glm::ivec3, float>> voxels;
    // Voxels at (0|16|32, 0|16, 0). With s = 1 each lands in a different 8^3 brick, so six bricks
    // are wanted while only four slots exist.
    for (int32_t n = 0; n < 6; ++n) voxels.push_back({{16 * (n % 3), 16 * (n / 3), 0}, 1.0f});
    VdbVolume volume;
    volume.grids.push_back(make_grid("density", voxels));
    CpuSparseAtlas atlas = make_atlas(8, 4);
    uint64_t dropped = 0;
    std::string error;
    ASSERT_TRUE(import_vdb_to_cpu_atlas(volume, atlas, nullptr, &error, &dropped)) << error;
    // Two voxels have no brick left. The import still succeeds and reports them as dropped.
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(atlas.active_list.size(), 4u);
    EXPECT_TRUE(atlas.free_list.empty());
    // The four bricks that were placed each keep their single voxel.
    EXPECT_EQ(nonzero_voxels(atlas, CpuChannel::density).size(), 4u);
}

TEST(VdbAtlasImport, AShortAxisNeverMirrorsTheVolume) {
    // One brick across x (8 voxels): the 14-voxel margin would make s negative. Without
    // it s = 8 / 32 = 0.25, offset x (8 - 8) / 2 = 0, z from 0; x keeps its order.
    CpuSparseAtlas atlas;
    sim::BrickAtlasConfig config;
    // 1 × 4 × 4 bricks give 8 by 32 by 32 voxels, so x is the short axis. No domain is set, and
    // size_for uses the config's default bounds.
    config.dims = glm::uvec3(1, 4, 4);
    config.max_bricks = 16;
    ASSERT_TRUE(atlas.size_for(config));
    VdbVolume volume;
    volume.grids.push_back(make_grid("density", {{{0, 0, 0}, 1.0f}, {{12, 0, 0}, 0.5f}, {{31, 0, 0}, 0.25f}}));
    std::string error;
    ASSERT_TRUE(import_vdb_to_cpu_atlas(volume, atlas, nullptr, &error)) << error;
    // y: (32 - 8 x 0.25) / 2 = 15; x: 0, round(3) = 3, round(7.75) = 8 clamped to 7.
    EXPECT_EQ(value_at(atlas, CpuChannel::density, {0, 15, 0}), 1.0f);
    EXPECT_EQ(value_at(atlas, CpuChannel::density, {3, 15, 0}), 0.5f);
    EXPECT_EQ(value_at(atlas, CpuChannel::density, {7, 15, 0}), 0.25f);
}

TEST(VdbAtlasImport, AllocatedBricksHoldOnlyImportedValues) {
    CpuSparseAtlas atlas = make_atlas(4, 64);
    // With both pings on copy 1, stale data in either copy would show up in the sweep below.
    atlas.scalar_ping = 1;
    atlas.velocity_ping = 1;
    // Every array of every slot filled, as a volume before it would leave them.
    for (auto& pair : atlas.channels)
        for (auto& array : pair)
            for (size_t s = 0; s < array.size(); ++s) std::fill_n(array.brick(uint32_t(s)), sim::kBrickVoxels, 7.0f);
    for (sim::CpuBrickArray* array : {&atlas.flame, &atlas.pressure, &atlas.divergence})
        for (size_t s = 0; s < array->size(); ++s) std::fill_n(array->brick(uint32_t(s)), sim::kBrickVoxels, 7.0f);
    std::fill(atlas.open_flow.begin(), atlas.open_flow.end(), 7.0f);
    // Thirty bricks are taken before the import, so the import must release them; the 64-slot
    // total confirms nothing leaks.
    for (uint32_t n = 0; n < 30; ++n) atlas.acquire_brick(n % 4, (n / 4) % 4, n / 16);
    // The arrays are refilled after acquiring, so the import is checked against data that
    // acquire_brick might otherwise have cleared.
    for (auto& pair : atlas.channels)
        for (auto& array : pair)
            for (size_t s = 0; s < array.size(); ++s) std::fill_n(array.brick(uint32_t(s)), sim::kBrickVoxels, 7.0f);

    VdbVolume volume;
    // (20, 9, 3) lies in leaf (2, 1, 0), a different leaf from the origin voxel.
    volume.grids.push_back(make_grid("density", {{{0, 0, 0}, 0.5f}, {{20, 9, 3}, 0.25f}}));
    std::string error;
    ASSERT_TRUE(import_vdb_to_cpu_atlas(volume, atlas, nullptr, &error)) << error;
    ASSERT_FALSE(atlas.active_list.empty());
    EXPECT_EQ(atlas.active_list.size() + atlas.free_list.size(), 64u);
    // The import keeps the current ping and writes into copy 1.
    EXPECT_EQ(atlas.scalar_ping, 1u);
    size_t imported = 0;
    for (uint32_t slot : atlas.active_list) {
        for (uint32_t c = 0; c < sim::kCpuChannelCount; ++c)
            for (uint32_t copy = 0; copy < 2; ++copy)
                for (uint32_t i = 0; i < sim::kBrickVoxels; ++i) {
                    const float v = atlas.channels[c][copy][slot][i];
                    // Only density copy 1 may be nonzero. Every other channel and copy, flame,
                    // pressure, divergence, the open faces and idle_steps must be reset in each
                    // allocated brick.
                    if (c == uint32_t(CpuChannel::density) && copy == 1 && v != 0.0f) {
                        ++imported;
                        EXPECT_TRUE(v == 0.5f || v == 0.25f) << v;
                    } else {
                        ASSERT_EQ(v, 0.0f) << "channel " << c << " copy " << copy << " slot " << slot;
                    }
                }
        for (const sim::CpuBrickArray* array : {&atlas.flame, &atlas.pressure, &atlas.divergence})
            for (uint32_t i = 0; i < sim::kBrickVoxels; ++i) ASSERT_EQ((*array)[slot][i], 0.0f);
        for (uint32_t f = 0; f < sim::kOpenFacesPerSlot; ++f) ASSERT_EQ(atlas.open_faces(slot)[f], 0.0f);
        EXPECT_EQ(atlas.idle_steps[slot], 0u);
    }
    EXPECT_EQ(imported, 2u);
}

TEST(VdbAtlasImport, WorldPlacementPutsEachVoxelInTheCellHoldingIt) {
    VdbGrid grid = make_grid("density", {{{0, 0, 0}, 1.0f}, {{7, 7, 7}, 1.0f}, {{3, 0, 5}, 1.0f}, {{12, 1, 2}, 1.0f}});
    // Index space maps to world with a 0.1 scale and a translation of (1, -2, 3.05).
    grid.voxel_size = 0.1;
    grid.index_to_world = {{{0.1, 0, 0, 0}, {0, 0.1, 0, 0}, {0, 0, 0.1, 0}, {1.0, -2.0, 3.05, 1}}};
    VdbVolume volume;
    volume.grids.push_back(grid);
    VdbImportOptions options;
    options.preserve_world_transform = true;
    for (uint32_t dims : {4u, 8u}) {
        CpuSparseAtlas atlas = make_atlas(dims, 64);
        std::string error;
        ASSERT_TRUE(import_vdb_to_cpu_atlas(volume, atlas, &options, &error)) << error;
        // Box (1, -2, 3.05) .. (2.5, -1.3, 3.75): W = 1.5, half = 0.87, centred on the box.
        const glm::vec3 centre(1.75f, -1.65f, 3.4f);
        // The expected domain is a cube of side 1.74 split into 8·dims voxels. For dims 4, h =
        // 1.74 / 32 ≈ 0.0544.
        const float h = 1.74f / float(8 * dims);
        EXPECT_NEAR(atlas.voxel_size, h, 1e-6f);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(atlas.config.domain_min[a], centre[a] - 0.87f, 1e-5f);
            // Compared exactly, so domain_max must be this float sum of domain_min and the voxel
            // count times voxel_size.
            EXPECT_EQ(atlas.config.domain_max[a], atlas.config.domain_min[a] + float(8 * dims) * atlas.voxel_size);
        }
        const auto got = nonzero_voxels(atlas, CpuChannel::density);
        ASSERT_EQ(got.size(), 4u);
        for (const auto& [v, value] : got) {
            bool held = false;
            for (const auto& [index, ignored] : std::vector<std::pair<glm::ivec3, float>>{
                     {{0, 0, 0}, 0}, {{7, 7, 7}, 0}, {{3, 0, 5}, 0}, {{12, 1, 2}, 0}}) {
                // The world point of an index is index × 0.1 plus the translation, with no
                // half-voxel shift. The atlas cell must contain it in the half-open box [lo, hi),
                // with 1e-9 of slack.
                const glm::dvec3 p = glm::dvec3(index) * 0.1 + glm::dvec3(1.0, -2.0, 3.05);
                const glm::dvec3 lo = glm::dvec3(atlas.config.domain_min) + glm::dvec3(v) * double(atlas.voxel_size);
                const glm::dvec3 hi = lo + double(atlas.voxel_size);
                held = held || (glm::all(glm::lessThanEqual(lo, p + 1e-9)) && glm::all(glm::lessThan(p, hi + 1e-9)));
            }
            EXPECT_TRUE(held) << v.x << " " << v.y << " " << v.z;
        }
    }
}

TEST(VdbAtlasImport, FailuresChangeNothing) {
    VdbVolume good;
    good.grids.push_back(make_grid("density", {{{1, 2, 3}, 1.0f}}));
    VdbVolume hostile = good;
    // Scales of 1e308 on x and y push the world box past the float range.
    hostile.grids[0].index_to_world[0][0] = 1e308;
    hostile.grids[0].index_to_world[1][1] = 1e308;
    VdbImportOptions world;
    world.preserve_world_transform = true;

    CpuSparseAtlas sized = make_atlas(4, 64);
    const int32_t slot = sized.acquire_brick(1, 1, 1);
    voxel(sized, CpuChannel::density, slot, 0, 0, 0) = 3.0f;
    CpuSparseAtlas mismatched = sized;
    // Resizing one table makes the atlas fail the initialised check while its lists and the voxel
    // stay as they were.
    mismatched.brick_info.resize(10);  // tables not sized for max_bricks

    struct Row {
        const char* what;
        const VdbVolume* volume;
        const VdbImportOptions* options;
        CpuSparseAtlas atlas;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"no grids", nullptr, nullptr, sized, "VDB volume contains no grids."},
        {"never sized", &good, nullptr, CpuSparseAtlas{}, "CPU sparse atlas is uninitialized."},
        {"tables of another size", &good, nullptr, mismatched, "CPU sparse atlas is uninitialized."},
        {"a world box beyond float", &hostile, &world, sized,
         "VDB volume's world bounds are not finite; it cannot be placed in world space."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A copy is imported into, so every field can be compared against the untouched row atlas.
        CpuSparseAtlas atlas = row.atlas;
        const VdbVolume empty;
        std::string error;
        // A row without a volume passes an empty one, which is the no-grids case.
        EXPECT_FALSE(import_vdb_to_cpu_atlas(row.volume ? *row.volume : empty, atlas, row.options, &error));
        EXPECT_EQ(error, row.message);
        EXPECT_EQ(atlas.active_list, row.atlas.active_list);
        EXPECT_EQ(atlas.brick_lookup, row.atlas.brick_lookup);
        EXPECT_EQ(atlas.free_list, row.atlas.free_list);
        EXPECT_EQ(atlas.config.domain_min, row.atlas.config.domain_min);
        // Only atlases that held a brick have a voxel to check. The never-sized atlas has none.
        if (!row.atlas.active_list.empty()) {
            EXPECT_EQ(voxel(atlas, CpuChannel::density, slot, 0, 0, 0), 3.0f);
        }
    }

    // A volume whose grids have no leaves empties the atlas and succeeds.
    VdbVolume leafless;
    leafless.grids.push_back(make_grid("density", {}));
    CpuSparseAtlas atlas = sized;
    // No world box is needed without leaves, so world placement does not fail here and the domain
    // stays unchanged.
    EXPECT_TRUE(import_vdb_to_cpu_atlas(leafless, atlas, &world));
    EXPECT_TRUE(atlas.active_list.empty());
    EXPECT_EQ(atlas.free_list.size(), 64u);
    // Every one of the 64 slots is freed, and slot 0 sits at the back of the free list.
    EXPECT_EQ(atlas.free_list.back(), 0u);
    EXPECT_EQ(atlas.config.domain_min, sized.config.domain_min);
}

// ---- Files of other tools --------------------------------------------------------------

TEST(VdbAtlasImport, FixtureVolumesImportWithTheirCountsAndMaxima) {
    // The fog sphere: 8339 active voxels and one inactive 8^3 tile whose value is not
    // the background (the import takes values, not active states): 8851. Mantaflow:
    // "shadow" (-1 everywhere) feeds density by its unknown name and clamps to 0.
    struct Row {
        const char* file;
        size_t density_voxels;
        float density_max;
        size_t temperature_voxels;
        float temperature_max;
    };
    for (const Row& row : {Row{"py_fog_tiles.vdb", 8851, 1.0f, 0, 0.0f},
                           Row{"blender_mantaflow_frame.vdb", 368, 0.9716796875f, 368, 1.35f}}) {
        SCOPED_TRACE(row.file);
        VdbVolume volume;
        std::string error;
        // The fixtures are read from the source tree, found through QH_SOURCE_DIR.
        ASSERT_TRUE(read_vdb(fs::path(QH_SOURCE_DIR) / "io/tests/data/vdb" / row.file, volume, &error)) << error;
        // 512 slots, enough that neither fixture drops voxels.
        CpuSparseAtlas atlas = make_atlas(8, 512);
        uint64_t dropped = 1;
        ASSERT_TRUE(import_vdb_to_cpu_atlas(volume, atlas, nullptr, &error, &dropped)) << error;
        EXPECT_EQ(dropped, 0u);
        const auto density = nonzero_voxels(atlas, CpuChannel::density);
        const auto temperature = nonzero_voxels(atlas, CpuChannel::temperature);
        float dmax = 0.0f, tmax = 0.0f;
        for (const auto& [v, value] : density) dmax = std::max(dmax, value);
        for (const auto& [v, value] : temperature) tmax = std::max(tmax, value);
        std::printf("%s: %zu bricks, %zu density voxels (max %.9g), %zu temperature voxels (max %.9g)\n", row.file,
                    atlas.active_list.size(), density.size(), dmax, temperature.size(), tmax);
        EXPECT_EQ(density.size(), row.density_voxels);
        // Maxima are compared exactly. The Mantaflow temperature peak of 1.35 is the normalised
        // factor applied to a largest value of 1.
        EXPECT_EQ(dmax, row.density_max);
        EXPECT_EQ(temperature.size(), row.temperature_voxels);
        EXPECT_EQ(tmax, row.temperature_max);
    }
}

}  // namespace
}  // namespace qh::io
