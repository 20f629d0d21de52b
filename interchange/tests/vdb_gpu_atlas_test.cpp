// The GPU atlas export on the software driver: known content put into a tiny atlas
// through the CPU atlas upload (gas) or straight into its buffers (liquid), exported
// and compared voxel by voxel with what went in and with the CPU export of the same
// content; the keep rule, every compression mode, python3-openvdb's transform, and
// failed readbacks that write nothing.
#include "interchange/vdb_gpu_atlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "interchange/vdb_atlas.h"
#include "io/codec/half_float.h"
#include "io/tests/vdb_test_util.h"
#include "io/vdb/vdb_reader.h"
#include "rhi/gpu_buffer.h"
#include "testing/gpu_test_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace qh::io {
namespace {

using namespace testing_support;
using sim::CpuChannel;

// Same 4^3-brick, 64-slot atlas and 2-unit domain as the CPU tests. The liquid flag selects the
// liquid layout.
sim::BrickAtlasConfig tiny_config(bool liquid) {
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    config.domain_min = glm::vec3(-1.0f, -1.0f, 0.0f);
    config.domain_max = glm::vec3(1.0f, 1.0f, 2.0f);
    config.liquid = liquid;
    return config;
}

// `active` bricks along the cells in order; the first `with_values` get distinct
// values in every voxel of density, temperature and fuel, the others stay 0.
void fill_gas(sim::CpuPyroSolver& cpu, uint32_t active, uint32_t with_values) {
    // Emptying first keeps bricks from the previous row out of this one. Values go into copy 1,
    // the current scalar copy.
    cpu.make_empty();
    cpu.scalar_ping = 1;
    for (uint32_t n = 0; n < active; ++n) {
        const int32_t slot = cpu.acquire_brick(n % 4, (n / 4) % 4, n / 16);
        if (n >= with_values) continue;
        for (uint32_t i = 0; i < sim::kBrickVoxels; ++i) {
            // n·512 + i is distinct for every voxel of every brick. Fuel starts at -0.3, so early
            // voxels are negative.
            const float base = float(n * 512 + i);
            cpu.channel(CpuChannel::density, 1)[size_t(slot)][i] = 0.1f + base * 1.1e-4f;
            cpu.channel(CpuChannel::temperature, 1)[size_t(slot)][i] = 0.2f + base * 3.7e-4f;
            cpu.channel(CpuChannel::fuel, 1)[size_t(slot)][i] = -0.3f + base * 2.3e-4f;
        }
    }
}

using LeafMap = std::map<std::array<int32_t, 3>, const VdbLeaf*>;
// Keyed by leaf coordinate, so two grids compare independently of the order their leaves were
// written in.
LeafMap leaves_of(const VdbGrid& grid) {
    LeafMap map;
    for (const VdbLeaf& leaf : grid.leaves) map[leaf.coord] = &leaf;
    return map;
}

// EXPECT rather than ASSERT: a failed read yields an empty volume, which the callers' size checks
// then catch.
VdbVolume read_or_fail(const fs::path& file) {
    VdbVolume volume;
    std::string error;
    EXPECT_TRUE(read_vdb(file, volume, &error)) << error;
    return volume;
}

class GpuVdbAtlasExport : public ScratchFolder {};

TEST_F(GpuVdbAtlasExport, GasExportEqualsTheUploadedHalvesAtTheCpuExportsIndices) {
    QH_REQUIRE_GPU(ctx);
    sim::CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(tiny_config(false), 1));
    sim::BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, tiny_config(false)));
    std::string error;

    // 20 active bricks of which 5 hold values: 5 leaves; 6 of which 5: 6 leaves.
    struct Row {
        uint32_t active, with_values, leaves;
    };
    // The 20-brick row runs last, so its upload is still in the GPU atlas for the compression and
    // transform checks below.
    for (const Row& row : {Row{6, 5, 6}, Row{20, 5, 5}}) {
        SCOPED_TRACE(row.active);
        fill_gas(cpu, row.active, row.with_values);
        ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, 1));
        const fs::path gpu_file = root_ / "gpu.vdb";
        const fs::path cpu_file = root_ / "cpu.vdb";
        VdbFileSummary summary;
        ASSERT_TRUE(export_gpu_atlas_vdb(ctx, atlas, 1, false, 0, gpu_file, &summary, &error)) << error;
        // The CPU export of the same content serves as the reference for indices, names and
        // transforms.
        ASSERT_TRUE(export_cpu_atlas_vdb(cpu, cpu_file, nullptr, &error)) << error;
        ASSERT_EQ(summary.grids.size(), 3u);
        for (const VdbGridSummary& grid : summary.grids) EXPECT_EQ(uint32_t(grid.leaf_count), row.leaves);

        const VdbVolume gpu = read_or_fail(gpu_file);
        const VdbVolume mine = read_or_fail(cpu_file);
        ASSERT_EQ(gpu.grids.size(), 3u);
        ASSERT_EQ(mine.grids.size(), 3u);
        for (size_t g = 0; g < 3; ++g) {
            EXPECT_EQ(gpu.grids[g].name, mine.grids[g].name);
            EXPECT_EQ(gpu.grids[g].index_to_world, mine.grids[g].index_to_world);
            const LeafMap a = leaves_of(gpu.grids[g]);
            const LeafMap b = leaves_of(mine.grids[g]);
            ASSERT_EQ(a.size(), b.size());
            for (const auto& [coord, leaf] : a) {
                ASSERT_TRUE(b.count(coord)) << coord[0] << " " << coord[1] << " " << coord[2];
                for (int v = 0; v < kVdbLeafVoxels; ++v) {
                    // The GPU atlas holds halves, so the reference is the CPU value passed through
                    // half and back. The match must still be exact.
                    const float uploaded = half_to_float(float_to_half(b.at(coord)->values[size_t(v)]));
                    ASSERT_EQ(leaf->values[size_t(v)], uploaded) << "grid " << g << " voxel " << v;
                }
            }
        }
    }

    // Modes 1 and 2 read back equal to mode 0 (the 20-brick atlas is still uploaded).
    const VdbVolume plain = read_or_fail(root_ / "gpu.vdb");
    // Zip and Blosc files must read back with leaf values identical to the uncompressed export.
    for (int32_t mode : {kVdbCompressionZip, kVdbCompressionBlosc}) {
        const fs::path file = root_ / ("mode" + std::to_string(mode) + ".vdb");
        ASSERT_TRUE(export_gpu_atlas_vdb(ctx, atlas, 1, false, 0, file, nullptr, &error, mode)) << error;
        const VdbVolume packed = read_or_fail(file);
        ASSERT_EQ(packed.grids.size(), 3u);
        for (size_t g = 0; g < 3; ++g) {
            const LeafMap a = leaves_of(packed.grids[g]);
            const LeafMap b = leaves_of(plain.grids[g]);
            ASSERT_EQ(a.size(), b.size());
            for (const auto& [coord, leaf] : a) EXPECT_EQ(leaf->values, b.at(coord)->values) << "mode " << mode;
        }
    }

    // python3-openvdb places index (9, 18, 27) of the GPU and the CPU file alike, at
    // the voxel's centre.
    if (const std::string why = missing_openvdb_python(); !why.empty()) {
        std::printf("python3-openvdb check skipped: %s\n", why.c_str());
    } else {
        const CommandResult r = run_python(root_,
                                           "import sys, pyopenvdb as vdb\n"
                                           "for f in sys.argv[1:]:\n"
                                           "    w = vdb.read(f, 'density').transform.indexToWorld((9, 18, 27))\n"
                                           "    print('%.9g %.9g %.9g' % tuple(w))\n",
                                           quoted(root_ / "gpu.vdb") + " " + quoted(root_ / "cpu.vdb"));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::istringstream in(r.output);
        double w[2][3];
        in >> w[0][0] >> w[0][1] >> w[0][2] >> w[1][0] >> w[1][1] >> w[1][2];
        // The expected centre uses the GPU atlas header's voxel size.
        const glm::vec3 centre = sim::voxel_center(atlas.config.domain_min, atlas.header.voxel_size, glm::ivec3(9, 18, 27));
        for (int a = 0; a < 3; ++a) {
            // Both files must place the voxel at exactly the same world point, not merely close.
            EXPECT_EQ(w[0][a], w[1][a]);
            EXPECT_NEAR(w[0][a], centre[a], 1e-6);
        }
    }

    // Failed readbacks: false, the buffer named, no file. A buffer that is gone is
    // handed in as the zeroed value destroy_buffer leaves.
    struct Failure {
        const char* what;
        // A pointer to member lets each row replace a different buffer in the same copied atlas.
        rhi::GpuBuffer sim::BrickAtlas::*buffer;
        const char* message;
    };
    for (const Failure& f : {Failure{"counters", &sim::BrickAtlas::counters, "Failed to read back the GPU brick atlas counters."},
                             Failure{"active list", &sim::BrickAtlas::active_list, "Failed to read back the GPU brick atlas active list."},
                             Failure{"brick table", &sim::BrickAtlas::brick_info, "Failed to read back the GPU brick atlas brick table."}}) {
        sim::BrickAtlas broken = atlas;
        // The export must fail with a message naming that buffer, and must leave no file behind.
        broken.*f.buffer = rhi::GpuBuffer{};
        const fs::path file = root_ / "failed.vdb";
        EXPECT_FALSE(export_gpu_atlas_vdb(ctx, broken, 1, false, 0, file, nullptr, &error)) << f.what;
        EXPECT_EQ(error, f.message);
        EXPECT_FALSE(fs::exists(file)) << f.what;
    }
    sim::BrickAtlas broken = atlas;
    // A zeroed channels[4] is expected to fail as the scalar channel readback.
    broken.channels[4] = rhi::GpuBuffer{};
    EXPECT_FALSE(export_gpu_atlas_vdb(ctx, broken, 1, false, 0, root_ / "failed.vdb", nullptr, &error));
    EXPECT_EQ(error, "Failed to read back the GPU brick atlas scalar channel.");
    EXPECT_FALSE(fs::exists(root_ / "failed.vdb"));

    // Destroyed once here; the broken copies are not destroyed separately.
    atlas.destroy(ctx);
}

TEST_F(GpuVdbAtlasExport, LiquidExportHasALeafPerListedBrick) {
    QH_REQUIRE_GPU(ctx);
    sim::BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, tiny_config(true)));
    std::string error;

    // Empty: one grid "surface" without leaves.
    VdbFileSummary summary;
    // A freshly initialised liquid atlas exports a single surface grid with no leaves.
    ASSERT_TRUE(export_gpu_atlas_vdb(ctx, atlas, 0, true, 0, root_ / "empty.vdb", &summary, &error)) << error;
    ASSERT_EQ(summary.grids.size(), 1u);
    EXPECT_EQ(summary.grids[0].name, "surface");
    EXPECT_EQ(summary.grids[0].leaf_count, 0);

    // Three listed bricks, one of them beyond max_bricks: two leaves holding the level
    // set of ping 1 (ping 0 holds something else) in leaf order.
    const uint32_t counters[4] = {3, 61, 0, 0};
    // Slot 70 lies past the 64 slots and must be skipped; slots 5 and 9 become leaves.
    const uint32_t active[3] = {5, 70, 9};
    // Four ints per slot: slot 5 is cell (1, 2, 3) and slot 9 is cell (3, 0, 2).
    std::vector<int32_t> info(64 * 4, 0);
    const int32_t cells[2][4] = {{1, 2, 3, 1}, {3, 0, 2, 1}};
    std::copy_n(cells[0], 4, info.begin() + 5 * 4);
    std::copy_n(cells[1], 4, info.begin() + 9 * 4);
    // Unlisted slots hold -7 and ping 0 holds 99, so reading the wrong slot or ping would show.
    std::vector<float> levelset(64 * 512, -7.0f);
    std::vector<float> other(64 * 512, 99.0f);
    for (uint32_t slot : {5u, 9u})
        for (uint32_t m = 0; m < 512; ++m) levelset[slot * 512 + m] = float(slot) - float(m) * 0.01f;
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.counters, counters, sizeof(counters), 0));
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.active_list, active, sizeof(active), 0));
    // Sizes are in bytes, 4 per int or float.
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.brick_info, info.data(), info.size() * 4, 0));
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.levelset_buffer(1), levelset.data(), levelset.size() * 4, 0));
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.levelset_buffer(0), other.data(), other.size() * 4, 0));

    const fs::path file = root_ / "surface.vdb";
    ASSERT_TRUE(export_gpu_atlas_vdb(ctx, atlas, 0, true, 1, file, nullptr, &error)) << error;
    const VdbVolume volume = read_or_fail(file);
    ASSERT_EQ(volume.grids.size(), 1u);
    // Level-set voxels outside the listed bricks read as 1.
    EXPECT_EQ(volume.grids[0].background, 1.0f);
    const LeafMap leaves = leaves_of(volume.grids[0]);
    ASSERT_EQ(leaves.size(), 2u);
    for (int b = 0; b < 2; ++b) {
        const uint32_t slot = b == 0 ? 5 : 9;
        const std::array<int32_t, 3> coord = {cells[b][0], cells[b][1], cells[b][2]};
        ASSERT_TRUE(leaves.count(coord));
        for (uint32_t x = 0; x < 8; ++x)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t z = 0; z < 8; ++z)
                    ASSERT_EQ(leaves.at(coord)->values[vdb_leaf_voxel_index(x, y, z)],
                              float(slot) - float(sim::morton_voxel_index(x, y, z)) * 0.01f);
    }
    sim::BrickAtlas broken = atlas;
    // A zeroed liquid scratch buffer is expected to fail as the level-set readback, with no file
    // written.
    broken.liquid_scratch[1] = rhi::GpuBuffer{};
    EXPECT_FALSE(export_gpu_atlas_vdb(ctx, broken, 0, true, 1, root_ / "failed.vdb", nullptr, &error));
    EXPECT_EQ(error, "Failed to read back the GPU brick atlas level set.");
    EXPECT_FALSE(fs::exists(root_ / "failed.vdb"));
    atlas.destroy(ctx);
}

}  // namespace
}  // namespace qh::io
