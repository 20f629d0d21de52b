// OpenVDB reader: fixtures of python3-openvdb, vdb_tool, libopenvdb and Blender
// compared with python3-openvdb at test time; hand-made files of both dialects for
// the encodings and faults those tools never write.
#include "io/codec/blosc.h"
#include "io/codec/deflate.h"
#include "io/codec/half_float.h"
#include "io/tests/child_peak_memory.h"
#include "io/tests/vdb_fog_volume.h"
#include "io/tests/vdb_test_util.h"
#include "io/vdb/vdb_reader.h"
#include "io/vdb/vdb_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qh::io {
namespace {

using namespace testing_support;

// Fixture folder under the build-time test data path; the earlier dialect's files sit in its
// "legacy" subfolder.
const fs::path kVdbData = fs::path(QH_TEST_DATA_DIR) / "vdb";

// ---------------------------------------------------------------------------
// Hand-made files: one grid, one root child, one Internal4 child, one leaf at the
// origin (unless a test edits the pieces).
// ---------------------------------------------------------------------------

struct OneLeafFile {
    // The reader's dialect follows this UUID: tests switch to kForeignUuid to get OpenVDB's
    // encodings, and write_internal compares it with kVdbOwnUuid to decide which flag bits mean a
    // compressed stream.
    const char* uuid = kVdbOwnUuid;
    // Cases set 221 or 225 to check that versions on either side of the supported one are refused.
    uint32_t version = kVdbFileVersion;
    std::string name = "density";
    std::string type = kVdbFloatTreeType;
    // Empty means the grid carries its own tree; any other name makes build write no tree, so the
    // grid is an instance of the grid of that name.
    std::string parent;
    // Stream compression flags, written first in the grid body; they also decide whether
    // write_internal puts a size field before node values.
    uint32_t flags = 0;
    // 1 for a float grid, 3 for a vec3s grid; it scales the background bytes and every node value
    // write_internal produces.
    int components = 1;
    bool half_values = false;  // node values are stored as halves
    // Only the first `components` entries are written, so a float grid's background is 0.5; the
    // vector case expects 0.5, -1 and 2 as the three per-component backgrounds.
    float background[3] = {0.5f, -1.0f, 2.0f};
    std::string map = "UniformScaleTranslateMap";
    // Eighteen doubles for the default map; the tests read an origin of (1, 2, 3), a voxel size of
    // 0.5 and index_to_world[3][1] == 2 from them.
    std::vector<double> map_data = {1, 2, 3, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2, 2, 2, 4, 4, 4, 1, 1, 1};
    // Writes a metadata count of 0, so the grid has no metadata entries; cases swap in half-float
    // or bounding-box entries.
    std::function<void(VdbBytes&)> grid_metadata = [](VdbBytes& b) { b.put(uint32_t(0)); };
    // Written before the child count of 1, so it must agree with what root_tiles writes.
    uint32_t root_tile_count = 0;
    std::function<void(VdbBytes&)> root_tiles = [](VdbBytes&) {};
    // Origin of the single root child; cases move it off the Internal5 grid or to the int32
    // extremes.
    std::array<int32_t, 3> root_origin{0, 0, 0};
    // Node values of the Internal5 and Internal4 nodes: default one value standing
    // for all (own dialect) or all values raw.
    std::function<void(VdbBytes&, size_t)> internal_values;
    // 64 bytes, one bit per voxel of the 512-voxel leaf; build writes it as each named leaf's
    // topology mask and again ahead of the stored leaf's values, and all zero it marks no voxel
    // active.
    std::array<uint8_t, 64> leaf_mask{};
    // build calls it without a check, so it must be set before build; it writes the metadata byte
    // and values that follow the leaf's mask.
    std::function<void(VdbBytes&)> leaf_values;
    // build turns this into the child-mask byte (1 << n) - 1, so it must stay within 1..8; 2 gives
    // 0b11, naming slots 0 and 1 while only one leaf buffer follows.
    int leaves_named = 1;  // leaves the Internal4 child mask names (1..8); one is stored

    // Lays out header, descriptor (name, type, parent, then three int64 offsets left as zeros),
    // then the grid body: flags, metadata, transform and, unless the grid is an instance, root,
    // Internal5, Internal4, the topology masks and one leaf buffer; the offsets are patched last,
    // once the positions are known.
    std::vector<uint8_t> build() const {
        VdbBytes b;
        vdb_header(b, uuid, version);
        b.str(name).str(type).str(parent);
        // Remembered so the three offsets can be patched after the body's size is known.
        const size_t offsets = b.size();
        b.put(int64_t(0)).put(int64_t(0)).put(int64_t(0));
        const size_t grid_pos = b.size();
        b.put(flags);
        grid_metadata(b);
        b.str(map);
        for (double d : map_data) b.put(d);
        // Stays at the end of the transform for an instance, so its block offset and end offset
        // are equal and no buffers lie between them.
        size_t block_pos = b.size();
        if (parent.empty()) {
            // An int32 1 followed by 4 bytes of background per component.
            b.put(int32_t(1)).raw(background, 4 * size_t(components));
            b.put(root_tile_count).put(uint32_t(1));
            root_tiles(b);
            b.raw(root_origin.data(), 12);
            // Internal5 child mask whose first byte 1 marks only slot 0 as a child, then an
            // all-zero value mask of the same size.
            b.put(uint8_t(1)).fill(0, kVdbInternal5MaskBytes - 1).fill(0, kVdbInternal5MaskBytes);
            write_internal(b, kVdbInternal5Values);
            // Internal4 child mask naming leaves_named slots, then an all-zero value mask, so no
            // Internal4 tile is active unless a test edits the bytes.
            b.put(uint8_t((1u << leaves_named) - 1)).fill(0, kVdbInternal4MaskBytes - 1).fill(0, kVdbInternal4MaskBytes);
            write_internal(b, kVdbInternal4Values);
            // Topology: one value mask per named leaf; block_pos is reset after it because the
            // leaf buffers start here.
            for (int l = 0; l < leaves_named; ++l) b.raw(leaf_mask.data(), 64);
            block_pos = b.size();
            // The buffer section always holds exactly one leaf, whatever leaves_named says, which
            // is what the "more leaves named" case relies on.
            b.raw(leaf_mask.data(), 64);
            leaf_values(b);
        }
        // Offsets are absolute file positions: grid body start, leaf-buffer start, end of the
        // grid.
        b.patch(offsets, int64_t(grid_pos));
        b.patch(offsets + 8, int64_t(block_pos));
        b.patch(offsets + 16, int64_t(b.size()));
        return b.bytes;
    }

    // Writes the n values of an internal node: a test's override if present, otherwise the
    // all-values metadata byte and n copies of the background, as floats or halves.
    void write_internal(VdbBytes& b, size_t n) const {
        if (internal_values) return internal_values(b, n);
        b.put(uint8_t(kVdbNodeAllValues));
        // In the own dialect flag bits 1 and 2 both mean compression; in the OpenVDB dialect bits
        // 1 and 4 do, since bit 2 there is the active-mask flag and brings no size field.
        const bool own = std::strcmp(uuid, kVdbOwnUuid) == 0;
        if ((flags & (own ? 3u : 5u)) != 0)  // a compressed stream: stored raw, minus its size first
            b.put(-int64_t(n * size_t(components) * (half_values ? 2 : 4)));
        for (size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < components; ++ch) {
                // Halves here keep node values in the same width as half-stored leaf values.
                if (half_values) b.put(float_to_half(background[ch]));
                else b.put(background[ch]);
            }
    }
};

// Values i * scale - 3; with the default 0.25 and 512 entries they run from -3 to 124.75, the
// max_abs_value the encoding test expects.
std::vector<float> ramp(size_t count, float scale = 0.25f) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = float(i) * scale - 3.0f;
    return values;
}

// Reads from memory, reporting a failure with its error text, yet returns the volume anyway;
// callers' ASSERTs on grid counts then stop the test.
VdbVolume read_ok(const std::vector<uint8_t>& bytes, const VdbReadLimits& limits = {}) {
    VdbVolume volume;
    std::string error;
    EXPECT_TRUE(read_vdb_bytes(bytes.data(), bytes.size(), volume, &error, limits)) << error;
    return volume;
}

// ---------------------------------------------------------------------------
// Fixtures against python3-openvdb
// ---------------------------------------------------------------------------

class VdbReaderOracle : public ScratchFolder {};

// Reads every .vdb fixture, lists what was read and has python3-openvdb compare the listing;
// skipped with a reason when that module is unavailable.
TEST_F(VdbReaderOracle, FixturesMatchPythonOpenVdb) {
    const std::string missing = missing_openvdb_python();
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::string listing;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(kVdbData)) {
        if (entry.path().extension() != ".vdb") continue;
        VdbVolume volume;
        std::string error;
        const bool ok = read_vdb(entry.path(), volume, &error);
        // rfind at position 0 is a prefix test; files of unsupported types are left out of the
        // count and covered by OtherGridTypesAreListedNeverReadAsFloat.
        if (!ok && error.rfind("Unsupported OpenVDB grid type: ", 0) == 0) continue;  // checked below
        ASSERT_TRUE(ok) << entry.path() << ": " << error;
        append_listing(listing, entry.path(), volume);
        ++files;
    }
    // A floor on readable fixtures, so an emptied or misplaced data folder cannot pass with
    // nothing compared.
    ASSERT_GE(files, 24);
    const CommandResult result = run_vdb_oracle(root_, listing);
    // The oracle prints exactly "OK" and the file count on success.
    EXPECT_EQ(result.output, "OK " + std::to_string(files) + "\n");

    // The oracle itself notices a wrong value, a wrong active count and a missing grid.
    VdbVolume volume;
    ASSERT_TRUE(read_vdb(kVdbData / "py_vec3s.vdb", volume));
    // One voxel changed, one active count changed and the last grid dropped; the oracle must
    // report each, otherwise the positive comparison above proves nothing.
    volume.grids[1].leaves[2].values[17] += 1.0f;
    volume.grids[2].active_voxel_count += 1;
    volume.grids.pop_back();
    std::string wrong;
    append_listing(wrong, kVdbData / "py_vec3s.vdb", volume);
    const std::string output = run_vdb_oracle(root_, wrong).output;
    EXPECT_NE(output.find("vel[1]: leaf"), std::string::npos) << output;
    EXPECT_NE(output.find("grid vel.z missing"), std::string::npos) << output;
    EXPECT_NE(output.find("FAIL"), std::string::npos) << output;
}

// Checks grid names in file order, the file version and, for files with tiles, that at least one
// leaf came from expanding a tile.
TEST(VdbReader, FixtureShapes) {
    struct Case {
        const char* file;
        std::vector<std::string> grids;
        bool has_tile_leaves;
    };
    const Case cases[] = {
        {"py_float.vdb", {"density"}, false},
        {"tool_half_zip.vdb", {"density"}, false},
        {"cpp_float_flags1.vdb", {"density"}, false},
        {"cpp_float_flags4.vdb", {"density"}, false},
        {"tool_vec3s_active.vdb", {"vel.x", "vel.y", "vel.z"}, false},
        {"tool_vec3s_streamed.vdb", {"vel.x", "vel.y", "vel.z"}, false},
        {"py_fog_tiles.vdb", {"fog"}, true},
        {"py_level_set.vdb", {"surface"}, true},
        {"py_instance.vdb", {"density", "density_twin"}, false},
        {"blender_mantaflow_frame.vdb",
         {"velocity.x", "velocity.y", "velocity.z", "density", "shadow", "temperature", "flame"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        VdbVolume volume;
        std::string error;
        ASSERT_TRUE(read_vdb(kVdbData / c.file, volume, &error)) << error;
        // Every fixture, whichever tool wrote it, carries file format version 224.
        EXPECT_EQ(volume.file_version, 224u);
        std::vector<std::string> names;
        for (const VdbGrid& g : volume.grids) names.push_back(g.name);
        EXPECT_EQ(names, c.grids);
        // Tile leaves carry one value throughout.
        bool uniform_leaf = false;
        // A leaf is taken for an expanded tile when all 512 values equal its first, which is
        // neither 0 nor the background; files without tiles are not checked either way.
        for (const VdbLeaf& leaf : volume.grids[0].leaves)
            uniform_leaf = uniform_leaf || std::all_of(leaf.values.begin(), leaf.values.end(),
                                                       [&](float v) { return v == leaf.values[0] && v != 0 &&
                                                                             v != volume.grids[0].background; });
        EXPECT_TRUE(uniform_leaf || !c.has_tile_leaves);
    }
    // The instance shares its parent's leaves under its own transform.
    VdbVolume instance;
    ASSERT_TRUE(read_vdb(kVdbData / "py_instance.vdb", instance));
    // The instance reuses its parent's leaves and active count, while its voxel size comes from
    // its own transform: 2.0 against the parent's 0.5.
    EXPECT_EQ(instance.grids[1].leaves.size(), instance.grids[0].leaves.size());
    EXPECT_EQ(instance.grids[1].voxel_size, 2.0);
    EXPECT_EQ(instance.grids[0].voxel_size, 0.5);
    EXPECT_EQ(instance.grids[1].active_voxel_count, instance.grids[0].active_voxel_count);
}

// A file holding only unsupported grids fails with the type named and lists the grid as skipped; a
// mixed file reads its float grids and skips only the bool one.
TEST(VdbReader, OtherGridTypesAreListedNeverReadAsFloat) {
    struct Case {
        const char* file;
        const char* message;
    };
    const Case refused[] = {
        {"py_bool.vdb", "Unsupported OpenVDB grid type: Tree_bool_5_4_3"},
        {"cpp_int32.vdb", "Unsupported OpenVDB grid type: Tree_int32_5_4_3"},
    };
    for (const Case& c : refused) {
        VdbVolume volume;
        std::string error;
        EXPECT_FALSE(read_vdb(kVdbData / c.file, volume, &error));
        EXPECT_EQ(error, c.message);
        // A refused file leaves no half-read grid behind, yet still records the one it passed
        // over.
        EXPECT_TRUE(volume.grids.empty());
        EXPECT_EQ(volume.skipped.size(), 1u);
    }
    VdbVolume mixed;
    std::string error;
    ASSERT_TRUE(read_vdb(kVdbData / "py_mixed.vdb", mixed, &error)) << error;
    ASSERT_EQ(mixed.skipped.size(), 1u);
    EXPECT_EQ(mixed.skipped[0].name, "mask");
    EXPECT_EQ(mixed.skipped[0].type_name, "Tree_bool_5_4_3");
    ASSERT_EQ(mixed.grids.size(), 4u);
    EXPECT_EQ(mixed.grids[0].name, "density");
    EXPECT_EQ(mixed.grids[3].name, "vel.z");
}

// ---------------------------------------------------------------------------
// Own dialect
// ---------------------------------------------------------------------------

TEST(VdbReader, OwnDialectEncodingsReadExactly) {
    // 512 floats are 2048 raw bytes, the length compressed below.
    const std::vector<float> values = ramp(512);
    // Builds a leaf writer for one compression flag: all-values metadata, a positive size, then
    // the zlib or Blosc payload (element size 4); it captures values by reference, so values must
    // outlive every build.
    const auto chunk = [&](uint32_t flags) {
        return [&values, flags](VdbBytes& b) {
            b.put(uint8_t(kVdbNodeAllValues));
            std::vector<uint8_t> packed;
            const auto* raw = reinterpret_cast<const uint8_t*>(values.data());
            if (flags == kVdbLegacyFlagZip) {
                ASSERT_TRUE(zlib_compress(raw, 2048, packed));
            } else {
                ASSERT_TRUE(blosc_compress(raw, 2048, 4, packed));
            }
            // Requires a payload smaller than the raw 2048 bytes, so the reader really
            // decompresses instead of meeting a chunk the size of the raw data.
            ASSERT_LT(packed.size(), 2048u);
            b.put(int64_t(packed.size())).raw(packed.data(), packed.size());
        };
    };
    // Own-dialect internal nodes with metadata 1 and a single 0.5 standing for every value.
    const auto one_value = [](VdbBytes& b, size_t) { b.put(uint8_t(1)).put(0.5f); };
    for (uint32_t flags : {kVdbLegacyFlagZip, kVdbLegacyFlagBlosc}) {
        SCOPED_TRACE(flags);
        OneLeafFile f;
        f.flags = flags;
        f.internal_values = one_value;
        // Every voxel active, hence the active count of 512.
        f.leaf_mask.fill(0xFF);
        f.leaf_values = chunk(flags);
        const VdbVolume volume = read_ok(f.build());
        ASSERT_EQ(volume.grids.size(), 1u);
        const VdbGrid& g = volume.grids[0];
        ASSERT_EQ(g.leaves.size(), 1u);
        EXPECT_TRUE(std::equal(values.begin(), values.end(), g.leaves[0].values.begin()));
        EXPECT_EQ(g.active_voxel_count, 512u);
        // |124.75| from the ramp's last value beats |-3| from its first.
        EXPECT_EQ(g.max_abs_value, 124.75f);
        EXPECT_EQ(g.background, 0.5f);
        EXPECT_EQ(g.voxel_size, 0.5);
        EXPECT_EQ(g.origin, (std::array<double, 3>{1, 2, 3}));
        EXPECT_EQ(g.index_to_world[3][1], 2.0);
        // One leaf at the origin spans voxels 0..7 on each axis.
        EXPECT_EQ(g.bbox_min, (std::array<int32_t, 3>{0, 0, 0}));
        EXPECT_EQ(g.bbox_max, (std::array<int32_t, 3>{7, 7, 7}));
    }
    // Metadata 4: only the three masked values are stored, the rest is background;
    // metadata 2 stands one value for all 512.
    OneLeafFile masked;
    // Bits 0 and 2 of byte 0 and bit 7 of byte 63 (63 * 8 + 7 = 511) mark voxels 0, 2 and 511
    // active.
    masked.leaf_mask[0] = 0b101;
    masked.leaf_mask[63] = 0x80;
    // The three stored values fill the active voxels in voxel order.
    masked.leaf_values = [](VdbBytes& b) { b.put(uint8_t(4)).put(7.0f).put(8.0f).put(9.0f); };
    VdbVolume volume = read_ok(masked.build());
    ASSERT_EQ(volume.grids.size(), 1u);
    const auto& leaf = volume.grids[0].leaves[0].values;
    EXPECT_EQ(leaf[0], 7.0f);
    EXPECT_EQ(leaf[1], 0.5f);
    EXPECT_EQ(leaf[2], 8.0f);
    EXPECT_EQ(leaf[511], 9.0f);
    // 512 voxels minus the three active ones.
    EXPECT_EQ(std::count(leaf.begin(), leaf.end(), 0.5f), 509);
    EXPECT_EQ(volume.grids[0].active_voxel_count, 3u);
    OneLeafFile single;
    // Metadata 2 followed by one value.
    single.leaf_values = [](VdbBytes& b) { b.put(uint8_t(2)).put(-4.0f); };
    volume = read_ok(single.build());
    EXPECT_EQ(std::count(volume.grids[0].leaves[0].values.begin(), volume.grids[0].leaves[0].values.end(), -4.0f),
              512);
}

// Files of an earlier release: compressed with flags 1 (zip) and 2 (Blosc) in the
// own dialect, internal nodes holding one value. legacy/own_zip.vdb and own_blosc.vdb
// were written by that release's writer (origin (0.5, -1, 2), voxel size 0.25) from
// these grids; they can no longer be made, so they stay as they are.
std::vector<VdbExportGrid> legacy_fixture_grids() {
    // Two grids; only temperature gets a background, 0.25, the other keeps VdbExportGrid's
    // default.
    std::vector<VdbExportGrid> grids(2);
    grids[0].name = "density";
    grids[1].name = "temperature";
    grids[1].background = 0.25f;
    // Includes negative and far coordinates, and a fifth leaf (index 4) that holds nothing but
    // background.
    const std::array<int32_t, 3> coords[] = {{0, 0, 0}, {-1, 2, 0}, {1, 0, -3}, {600, 0, 0}, {5, 5, 5}};
    for (size_t g = 0; g < grids.size(); ++g) {
        const float bg = grids[g].background;
        for (size_t c = 0; c < std::size(coords); ++c) {
            VdbLeaf leaf;
            leaf.coord = coords[c];
            for (uint32_t v = 0; v < 512; ++v) {
                // Deterministic mix of coordinates, voxel and grid index reduced mod 97; the
                // uint32 casts make negative coordinates wrap with defined arithmetic; coordinates
                // (0,0,0), v = 0 and g = 0 give h = 0.
                const uint32_t h = (uint32_t(coords[c][0]) * 73u + uint32_t(coords[c][1]) * 37u +
                                    uint32_t(coords[c][2]) * 11u + v * 13u + uint32_t(g) * 5u) % 97u;
                // One h in five gives exactly the background, the rest background plus h / 16; h =
                // 0 above lands on the background.
                float value = h % 5u == 0 ? bg : bg + float(h) * 0.0625f;
                // h = 1 would otherwise give bg + 0.0625; a 1e-7 offset checks values that close
                // to the background survive unchanged.
                if (h == 1) value = bg + 1e-7f;  // inactive, yet not the background
                leaf.values[v] = c == 4 ? bg : value;
            }
            grids[g].leaves.push_back(leaf);
        }
    }
    return grids;
}

// Leaves are matched by coordinate, since their order is not checked, and compared with memcmp so
// every bit of each float must come back.
TEST(VdbReader, FilesOfTheEarlierOwnDialectStillRead) {
    const std::vector<VdbExportGrid> written = legacy_fixture_grids();
    for (const char* name : {"own_zip.vdb", "own_blosc.vdb"}) {
        SCOPED_TRACE(name);
        VdbVolume volume;
        std::string error;
        ASSERT_TRUE(read_vdb(kVdbData / "legacy" / name, volume, &error)) << error;
        ASSERT_EQ(volume.grids.size(), 2u);
        for (size_t g = 0; g < 2; ++g) {
            const VdbGrid& grid = volume.grids[g];
            EXPECT_EQ(grid.name, written[g].name);
            EXPECT_EQ(grid.background, written[g].background);
            EXPECT_EQ(grid.voxel_size, 0.25);
            EXPECT_EQ(grid.origin, (std::array<double, 3>{0.5, -1.0, 2.0}));
            ASSERT_EQ(grid.leaves.size(), written[g].leaves.size());
            for (const VdbLeaf& leaf : written[g].leaves) {
                const auto it = std::find_if(grid.leaves.begin(), grid.leaves.end(),
                                             [&](const VdbLeaf& l) { return l.coord == leaf.coord; });
                ASSERT_NE(it, grid.leaves.end());
                EXPECT_EQ(std::memcmp(it->values.data(), leaf.values.data(), sizeof(leaf.values)), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// OpenVDB dialect encodings the fixtures may not show
// ---------------------------------------------------------------------------

TEST(VdbReader, OpenVdbInactiveValueEncodings) {
    // Mask-compressed leaf (flag 0x2) with three active voxels 0, 2, 511.
    struct Case {
        const char* what;
        std::function<void(VdbBytes&)> inactive;  // metadata byte and what follows it, before the values
        float at1;                                // value of inactive voxel 1 (selection bit clear)
        float at3;                                // value of inactive voxel 3 (selection bit set)
    };
    // 64 selection bytes with only bit 3 of the first set, so voxel 3 is selected and voxel 1 is
    // not.
    const auto selection = [](VdbBytes& b) { b.put(uint8_t(0x08)).fill(0, 63); };  // voxel 3 selected
    const Case cases[] = {
        {"0 inactive +bg", [](VdbBytes& b) { b.put(uint8_t(0)); }, 0.5f, 0.5f},
        {"1 inactive -bg", [](VdbBytes& b) { b.put(uint8_t(1)); }, -0.5f, -0.5f},
        {"2 one value", [](VdbBytes& b) { b.put(uint8_t(2)).put(6.0f); }, 6.0f, 6.0f},
        {"3 selection", [&](VdbBytes& b) { b.put(uint8_t(3)); selection(b); }, -0.5f, 0.5f},
        {"4 value and selection", [&](VdbBytes& b) { b.put(uint8_t(4)).put(6.0f); selection(b); }, 6.0f, 0.5f},
        {"5 two values", [&](VdbBytes& b) { b.put(uint8_t(5)).put(6.0f).put(-6.0f); selection(b); }, 6.0f, -6.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneLeafFile f;
        // The foreign dialect with the active-mask flag: a leaf stores only its active values
        // after the inactive-value metadata.
        f.uuid = kForeignUuid;
        f.flags = kVdbFlagActiveMask;
        f.internal_values = [](VdbBytes& b, size_t) { b.put(uint8_t(0)); };  // no active tiles: nothing stored
        f.leaf_mask[0] = 0b101;
        f.leaf_mask[63] = 0x80;
        f.leaf_values = [&](VdbBytes& b) {
            c.inactive(b);
            // Values of active voxels 0, 2 and 511, in that order, after each case's metadata.
            b.put(7.0f).put(8.0f).put(9.0f);
        };
        const VdbVolume volume = read_ok(f.build());
        ASSERT_EQ(volume.grids.size(), 1u);
        const auto& v = volume.grids[0].leaves[0].values;
        EXPECT_EQ(v[0], 7.0f);
        EXPECT_EQ(v[2], 8.0f);
        EXPECT_EQ(v[511], 9.0f);
        EXPECT_EQ(v[1], c.at1);
        EXPECT_EQ(v[3], c.at3);
    }
    // Metadata 6 stores all values even with the active-mask flag; zip (flag 1) is
    // a zlib stream, never Blosc; an empty active set still carries its size field.
    OneLeafFile zip;
    zip.uuid = kForeignUuid;
    zip.flags = kVdbFlagZip | kVdbFlagActiveMask;
    zip.internal_values = [](VdbBytes& b, size_t) { b.put(uint8_t(0)).put(int64_t(0)); };
    const std::vector<float> values = ramp(512);
    zip.leaf_values = [&](VdbBytes& b) {
        std::vector<uint8_t> packed;
        ASSERT_TRUE(zlib_compress(reinterpret_cast<const uint8_t*>(values.data()), 2048, packed));
        // Metadata 6, a positive compressed size and the zlib stream of all 512 values.
        b.put(uint8_t(6)).put(int64_t(packed.size())).raw(packed.data(), packed.size());
    };
    const VdbVolume volume = read_ok(zip.build());
    ASSERT_EQ(volume.grids.size(), 1u);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), volume.grids[0].leaves[0].values.begin()));
}

// Tiles of the Internal4 node are turned into leaves unless they are inactive and equal to the
// background.
TEST(VdbReader, TilesBecomeLeavesUnlessInactiveBackground) {
    // Internal4 slot 1 active tile of 2.0, slot 2 inactive tile of -0.5 (a level set's
    // inside), slot 3 inactive background: two tile leaves beside the stored one.
    OneLeafFile f;
    f.uuid = kForeignUuid;
    // Writes 0.5 for every slot except the two tile values named in the test's comment, each
    // chosen by node size and slot.
    f.internal_values = [](VdbBytes& b, size_t n) {
        b.put(uint8_t(kVdbNodeAllValues));
        for (size_t i = 0; i < n; ++i) b.put(n == kVdbInternal4Values && i == 1 ? 2.0f : n == 4096 && i == 2 ? -0.5f : 0.5f);
    };
    f.leaf_values = [](VdbBytes& b) {
        b.put(uint8_t(kVdbNodeAllValues));
        for (int i = 0; i < 512; ++i) b.put(0.5f);
    };
    std::vector<uint8_t> bytes = f.build();
    // Mark Internal4 value-mask bit 1 (tile 1 active): the value mask follows the child mask.
    const size_t i4_value_mask = bytes.size() - 64 - 1 - 2048 - 64 - (1 + 4 * 4096) - 512;
    // Bit 1 set: Internal4 slot 1 becomes an active tile.
    bytes[i4_value_mask] = 0b10;
    const VdbVolume volume = read_ok(bytes);
    ASSERT_EQ(volume.grids.size(), 1u);
    const VdbGrid& g = volume.grids[0];
    // The stored leaf plus two tile leaves; the background tile in slot 3 makes none.
    ASSERT_EQ(g.leaves.size(), 3u);
    // Leaf coordinates count whole leaves, so slot 1 is one leaf along z; slot 2 reaches voxel z 2
    // * 8 + 7 = 23, the bbox_max below.
    EXPECT_EQ(g.leaves[1].coord, (std::array<int32_t, 3>{0, 0, 1}));
    EXPECT_EQ(g.leaves[1].values[100], 2.0f);
    EXPECT_EQ(g.leaves[2].coord, (std::array<int32_t, 3>{0, 0, 2}));
    EXPECT_EQ(g.leaves[2].values[5], -0.5f);
    // Only the active tile counts: the stored leaf's mask is all zero and the -0.5 tile is
    // inactive.
    EXPECT_EQ(g.active_voxel_count, 512u);
    EXPECT_EQ(g.bbox_max, (std::array<int32_t, 3>{7, 7, 23}));
}

// ---------------------------------------------------------------------------
// Edge cases and faults, one table
// ---------------------------------------------------------------------------

// Cuts a default OneLeafFile `extra` bytes after its grid position and makes the
// descriptor agree, so that the read fails inside the grid body.
void cut_inside_grid(std::vector<uint8_t>& bytes, size_t extra) {
    // The descriptor's three offsets follow the header, 8 more bytes and the length-prefixed name
    // (4 + 7 for "density"), type (4 + 16) and empty parent (4).
    const size_t offsets = kVdbHeaderBytes + 8 + 4 + 7 + 4 + 16 + 4;
    int64_t grid_position = 0;
    std::memcpy(&grid_position, bytes.data() + offsets, 8);
    // Both later offsets are moved to the new end, so the descriptor checks pass and the read
    // first fails inside the grid body.
    bytes.resize(size_t(grid_position) + extra);
    const int64_t end = int64_t(bytes.size());
    std::memcpy(bytes.data() + offsets + 8, &end, 8);
    std::memcpy(bytes.data() + offsets + 16, &end, 8);
}

TEST(VdbReader, EdgeCasesAndFaults) {
    // A leaf writer storing all 512 values raw as the given float.
    const auto raw_leaf = [](float value) {
        return [value](VdbBytes& b) {
            b.put(uint8_t(kVdbNodeAllValues));
            for (int i = 0; i < 512; ++i) b.put(value);
        };
    };
    // As raw_leaf, but each value stored as a half.
    const auto half_leaf = [](float value) {
        return [value](VdbBytes& b) {
            b.put(uint8_t(kVdbNodeAllValues));
            for (int i = 0; i < 512; ++i) b.put(float_to_half(value));
        };
    };
    // A single metadata entry "is_saved_as_half_float" of type bool, size 1, holding the given
    // flag.
    const auto half_meta = [](uint8_t flag) {
        return [flag](VdbBytes& b) { b.put(uint32_t(1)).str("is_saved_as_half_float").str("bool").put(uint32_t(1)).put(flag); };
    };
    struct Case {
        const char* what;
        std::function<void(OneLeafFile&)> edit;
        std::function<void(std::vector<uint8_t>&)> edit_bytes;
        std::string error;  // empty: must read
        std::function<void(const VdbVolume&)> check;
        VdbReadLimits limits{};
    };
    const Case cases[] = {
        {"63 bytes", {}, [](std::vector<uint8_t>& b) { b.resize(63); }, "OpenVDB file too short", {}},
        {"bad magic", {}, [](std::vector<uint8_t>& b) { b[1] = 'X'; }, "Invalid OpenVDB magic header", {}},
        {"no grids", {}, [](std::vector<uint8_t>& b) { b[kVdbHeaderBytes + 4] = 0; }, "",
         [](const VdbVolume& v) { EXPECT_TRUE(v.grids.empty()); EXPECT_EQ(v.file_version, 224u); EXPECT_EQ(v.library_major, 8u); }},
        {"version 221", [](OneLeafFile& f) { f.version = 221; }, {}, "Unsupported OpenVDB file format version: 221", {}},
        {"version 225", [](OneLeafFile& f) { f.version = 225; }, {}, "Unsupported OpenVDB file format version: 225", {}},
        {"grid count 1025", {}, [](std::vector<uint8_t>& b) { b[kVdbHeaderBytes + 5] = 4; b[kVdbHeaderBytes + 4] = 1; },
         "Truncated or invalid OpenVDB archive header", {}},
        {"offsets past the end", {}, [](std::vector<uint8_t>& b) { b.pop_back(); }, "Invalid OpenVDB GridDescriptor offsets", {}},
        {"flags 8", [](OneLeafFile& f) { f.flags = 8; }, {}, "Unsupported OpenVDB stream compression flags.", {}},
        {"float type, half metadata", [&](OneLeafFile& f) { f.grid_metadata = half_meta(1); f.half_values = true; f.leaf_values = half_leaf(1.5f); }, {}, "",
         [](const VdbVolume& v) { EXPECT_EQ(v.grids[0].leaves[0].values[9], 1.5f); }},
        {"HalfFloat type, full metadata", [&](OneLeafFile& f) { f.type = "Tree_float_5_4_3_HalfFloat"; f.grid_metadata = half_meta(0); f.leaf_values = raw_leaf(1.25f); }, {}, "",
         [](const VdbVolume& v) { EXPECT_EQ(v.grids[0].leaves[0].values[9], 1.25f); }},
        {"HalfFloat type, no metadata", [&](OneLeafFile& f) { f.type = "Tree_float_5_4_3_HalfFloat"; f.half_values = true; f.leaf_values = half_leaf(-2.5f); }, {}, "",
         [](const VdbVolume& v) { EXPECT_EQ(v.grids[0].type_name, "Tree_float_5_4_3_HalfFloat"); EXPECT_EQ(v.grids[0].leaves[0].values[0], -2.5f); }},
        {"half grid root tile is full width", [&](OneLeafFile& f) {
             // Values and leaf are halves, yet the root tile record holds a 4-byte float; the leaf
             // must still read as 3.0, so the tile is read at full width.
             f.grid_metadata = half_meta(1); f.half_values = true; f.leaf_values = half_leaf(3.0f);
             // A root tile record: three int32 coordinates, a float value and an active byte;
             // inactive and equal to the background, so it makes no leaf.
             f.root_tile_count = 1; f.root_tiles = [](VdbBytes& b) { b.put(int32_t(4096)).put(int32_t(0)).put(int32_t(0)).put(0.5f).put(uint8_t(0)); }; }, {}, "",
         [](const VdbVolume& v) { EXPECT_EQ(v.grids[0].leaves.size(), 1u); EXPECT_EQ(v.grids[0].leaves[0].values[1], 3.0f); }},
        {"vector grid", [](OneLeafFile& f) {
             // Three components are read as three float grids named with .x, .y and .z.
             f.type = kVdbVec3sTreeType; f.name = "vel"; f.components = 3;
             // Each voxel stores the triple (1, -i, NaN).
             f.leaf_values = [](VdbBytes& b) { b.put(uint8_t(6)); for (int i = 0; i < 512; ++i) b.put(1.0f).put(-float(i)).put(NAN); }; }, {}, "",
         [](const VdbVolume& v) {
             ASSERT_EQ(v.grids.size(), 3u);
             EXPECT_EQ(v.grids[1].name, "vel.y");
             EXPECT_EQ(v.grids[0].background, 0.5f); EXPECT_EQ(v.grids[1].background, -1.0f); EXPECT_EQ(v.grids[2].background, 2.0f);
             // 511 comes from -511 in the y grid; z is 0 because every NaN was replaced.
             EXPECT_EQ(v.grids[0].max_abs_value, 1.0f); EXPECT_EQ(v.grids[1].max_abs_value, 511.0f); EXPECT_EQ(v.grids[2].max_abs_value, 0.0f);
             EXPECT_EQ(v.grids[2].leaves[0].values[7], 2.0f);  // NaN became the background
             EXPECT_EQ(v.grids[1].leaves[0].coord, v.grids[2].leaves[0].coord); }},
        {"zip chunk of size -2048 is raw", [&](OneLeafFile& f) { f.flags = kVdbLegacyFlagZip;
             // A size of -2048 announces 2048 raw bytes, exactly 512 floats.
             f.leaf_values = [](VdbBytes& b) { b.put(uint8_t(6)).put(int64_t(-2048)); for (int i = 0; i < 512; ++i) b.put(float(i)); }; }, {}, "",
         [](const VdbVolume& v) { EXPECT_EQ(v.grids[0].leaves[0].values[300], 300.0f); }},
        {"zip chunk of size -2044", [&](OneLeafFile& f) { f.flags = kVdbLegacyFlagZip;
             // 2044 raw bytes cannot fill 512 floats, so the leaf counts as truncated.
             f.leaf_values = [](VdbBytes& b) { b.put(uint8_t(6)).put(int64_t(-2044)); for (int i = 0; i < 512; ++i) b.put(float(i)); }; }, {},
         "Truncated OpenVDB Leaf3 block values", {}},
        {"chunk size INT64_MIN", [&](OneLeafFile& f) { f.flags = kVdbLegacyFlagZip;
             // The most negative int64 cannot be negated within int64, yet it must give the same
             // truncation error.
             f.leaf_values = [](VdbBytes& b) { b.put(uint8_t(6)).put(std::numeric_limits<int64_t>::min()); }; }, {},
         "Truncated OpenVDB Leaf3 block values", {}},
        {"AffineMap with a zero first row", [](OneLeafFile& f) {
             // Sixteen doubles with a zero first row; the voxel size comes out as 1.0 and the
             // origin's z as the 7 of the translation row; clearing leaf_values only brings back
             // the default leaf, restored in the loop below.
             f.map = "AffineMap"; f.map_data = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}; f.leaf_values = nullptr; }, {}, "",
         [](const VdbVolume& v) { EXPECT_EQ(v.grids[0].voxel_size, 1.0); EXPECT_EQ(v.grids[0].origin[2], 7.0); }},
        {"unknown map", [](OneLeafFile& f) { f.map = "NonlinearFrustumMap"; }, {}, "Unsupported OpenVDB map type: NonlinearFrustumMap", {}},
        {"short map payload", {}, [](std::vector<uint8_t>& b) { cut_inside_grid(b, 4 + 4 + 28 + 10); },
         "Truncated OpenVDB transform", {}},
        {"short root tile", [](OneLeafFile& f) { f.root_tile_count = 1; f.root_tiles = [](VdbBytes& b) {
             // The cut keeps flags (4), metadata count (4), map name (4 + 24), 18 doubles (144),
             // the root's 16 header bytes and 5 of the tile's 17 bytes.
             b.put(int32_t(4096)).put(int32_t(0)).put(int32_t(0)).put(0.5f).put(uint8_t(0)); }; },
         [](std::vector<uint8_t>& b) { cut_inside_grid(b, 4 + 4 + 28 + 144 + 16 + 5); }, "Truncated OpenVDB RootNode tile", {}},
        {"NaN in the transform", [](OneLeafFile& f) { f.map_data[4] = NAN; }, {}, "Non-finite number in OpenVDB transform", {}},
        {"stored box is kept", [](OneLeafFile& f) { f.grid_metadata = [](VdbBytes& b) {
             // Two vec3i entries of 12 bytes; the stored bounding box (0,0,0)..(0,0,5) is reported
             // instead of the leaf's computed 7,7,7.
             b.put(uint32_t(2)).str("file_bbox_min").str("vec3i").put(uint32_t(12)).put(0).put(0).put(0);
             b.str("file_bbox_max").str("vec3i").put(uint32_t(12)).put(0).put(0).put(5); }; }, {}, "",
         [](const VdbVolume& v) { EXPECT_EQ(v.grids[0].bbox_max, (std::array<int32_t, 3>{0, 0, 5})); }},
        {"voxel budget", {}, {}, "OpenVDB file needs more voxel memory than the limit of 0 MiB", {}, VdbReadLimits{2047}},
        {"active root tile", [](OneLeafFile& f) { f.root_tile_count = 1; f.root_tiles = [](VdbBytes& b) {
             // An active root tile would expand into far more voxels than a file this small may
             // claim, which the size-relative budget refuses.
             b.put(int32_t(-4096)).put(int32_t(0)).put(int32_t(0)).put(0.5f).put(uint8_t(1)); }; }, {},
         "OpenVDB file needs more voxel memory than the limit of 64 MiB for its size", {}},
        {"more leaves named than stored, beside a tile", [](OneLeafFile& f) {
             // Two leaves named but one stored, beside an Internal5 tile; the count check must
             // fire instead of reading the tile's values as leaf data.
             f.uuid = kForeignUuid; f.leaves_named = 2;
             f.internal_values = [](VdbBytes& b, size_t n) {  // Internal5 slot 5: a 128^3 tile of 2.0
                 b.put(uint8_t(kVdbNodeAllValues));
                 for (size_t i = 0; i < n; ++i) b.put(n == kVdbInternal5Values && i == 5 ? 2.0f : 0.5f); }; }, {},
         "OpenVDB topology names more leaves than the file holds", {}},
        {"topology short of the block position", {}, [](std::vector<uint8_t>& b) {
             // The second descriptor offset, where the leaf buffers begin; moving it by one leaves
             // the topology ending elsewhere.
             const size_t block = kVdbHeaderBytes + 8 + 4 + 7 + 4 + 16 + 4 + 8;
             int64_t at = 0; std::memcpy(&at, b.data() + block, 8); ++at; std::memcpy(b.data() + block, &at, 8); },
         "OpenVDB topology does not end where the leaf buffers begin", {}},
        {"bytes between the leaf buffers and the end", {}, [](std::vector<uint8_t>& b) {
             // One extra byte and the third offset moved onto the new end, so the leaf buffers
             // stop one byte short of the grid's end.
             b.push_back(0); const int64_t end = int64_t(b.size());
             std::memcpy(b.data() + kVdbHeaderBytes + 8 + 4 + 7 + 4 + 16 + 4 + 16, &end, 8); },
         "OpenVDB leaf buffers do not end at the grid's end", {}},
        {"root origin off its grid", [](OneLeafFile& f) { f.root_origin = {8, 0, 0}; }, {}, "OpenVDB Internal5 origin is not on its node grid", {}},
        {"extreme root origin", [](OneLeafFile& f) { f.root_origin = {INT32_MIN, 2147479552, 0}; }, {}, "",
         [](const VdbVolume& v) { EXPECT_EQ(v.grids[0].leaves[0].coord[0], INT32_MIN / 8); EXPECT_EQ(v.grids[0].bbox_min[0], INT32_MIN); }},
        {"instance without parent", [](OneLeafFile& f) { f.parent = "nowhere"; }, {}, "OpenVDB grid instance has no readable parent grid: nowhere", {}},
        {"no grid offsets (streamed)", {}, [](std::vector<uint8_t>& b) { b[20] = 0; }, "",
         [](const VdbVolume& v) { EXPECT_EQ(v.grids[0].leaves[0].values[100], 0.75f); }},
        {"streamed bool grid cannot be passed", [](OneLeafFile& f) { f.type = "Tree_bool_5_4_3"; },
         [](std::vector<uint8_t>& b) { b[20] = 0; },
         "Unsupported OpenVDB grid type in a file without grid offsets: Tree_bool_5_4_3", {}},
        {"bool type", [](OneLeafFile& f) { f.type = "Tree_bool_5_4_3"; }, {}, "Unsupported OpenVDB grid type: Tree_bool_5_4_3", {}},
        {"a type that only contains float", [](OneLeafFile& f) { f.type = "Tree_float_5_4_3_Extra"; }, {}, "Unsupported OpenVDB grid type: Tree_float_5_4_3_Extra", {}},
    };
    // Each case starts from the default file with a raw leaf of 0.75, applies its edits, and reads
    // with its own limits; an empty error means the read must succeed and then pass the case's
    // check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneLeafFile f;
        f.leaf_values = raw_leaf(0.75f);
        if (c.edit) c.edit(f);
        // build calls leaf_values without a check, so a case that cleared it gets the default raw
        // leaf back.
        if (!f.leaf_values) f.leaf_values = raw_leaf(0.75f);
        std::vector<uint8_t> bytes = f.build();
        if (c.edit_bytes) c.edit_bytes(bytes);
        VdbVolume volume;
        std::string error;
        const bool ok = read_vdb_bytes(bytes.data(), bytes.size(), volume, &error, c.limits);
        if (c.error.empty()) {
            ASSERT_TRUE(ok) << error;
            if (c.check) c.check(volume);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(VdbReader, CompletedGridsStayWhenALaterOneFails) {
    // Two copies of one grid; the second one's leaf is cut short.
    OneLeafFile f;
    f.leaf_values = [](VdbBytes& b) {
        b.put(uint8_t(kVdbNodeAllValues));
        for (int i = 0; i < 512; ++i) b.put(1.0f);
    };
    std::vector<uint8_t> one = f.build();
    // The grid count sits inside these first bytes, so the grid part is copied from here on and
    // given a new header with a count of 2.
    const size_t header = kVdbHeaderBytes + 8;
    VdbBytes b;
    vdb_header(b, kVdbOwnUuid, kVdbFileVersion, 2);
    const std::vector<uint8_t> grid(one.begin() + long(header), one.end());
    // Descriptor offsets are absolute: shift the second copy's.
    b.raw(grid.data(), grid.size());
    const size_t second = b.size();
    b.raw(grid.data(), grid.size());
    // The copy's offsets follow its length-prefixed name, type and empty parent, 4 bytes of length
    // each.
    const size_t offsets = second + 4 + f.name.size() + 4 + f.type.size() + 4;
    for (int k = 0; k < 3; ++k) {
        int64_t value = 0;
        std::memcpy(&value, b.bytes.data() + offsets + 8 * size_t(k), 8);
        // Each offset is shifted by how much later the second copy starts than the grid did in the
        // one-grid file.
        b.patch(offsets + 8 * size_t(k), int64_t(value + int64_t(second - header)));
    }
    // Cut the second grid's leaf values short.
    b.bytes.resize(b.size() - 100);
    // The end offset is made to agree with the cut, so the failure comes from the missing leaf
    // values and not from the descriptor.
    b.patch(offsets + 16, int64_t(b.size()));
    VdbVolume volume;
    std::string error;
    EXPECT_FALSE(read_vdb_bytes(b.bytes.data(), b.size(), volume, &error));
    EXPECT_EQ(error, "Truncated OpenVDB Leaf3 block values");
    // The first grid, read in full before the failure, stays in the volume.
    ASSERT_EQ(volume.grids.size(), 1u);
    EXPECT_EQ(volume.grids[0].leaves[0].values[3], 1.0f);
}

TEST(VdbReader, MissingFileNamesThePath) {
    VdbVolume volume;
    // A value planted beforehand; it must come back as 0, so a failed open still resets the
    // volume.
    volume.file_version = 9;
    std::string error;
    EXPECT_FALSE(read_vdb(kVdbData / "absent.vdb", volume, &error));
    EXPECT_EQ(error, "Unable to open VDB file: " + (kVdbData / "absent.vdb").string());
    EXPECT_EQ(volume.file_version, 0u);
}

// ---------------------------------------------------------------------------
// Hostile input: truncations and bit flips of fixtures fail cleanly
// ---------------------------------------------------------------------------

// One flipped bit in the third root node's Internal5 child mask of our own
// uncompressed fog ball misaligns the topology, and the garbage node values that
// follow stand for tiles. They used to be expanded into 94,312 leaves (2.4 s, 199 MiB)
// and accepted; now the file's size caps them before any is made.
TEST_F(VdbReaderOracle, AFlippedTopologyBitIsAnsweredWithoutExpandingGarbageTiles) {
    const fs::path file = root_ / "fog.vdb";
    std::string error;
    ASSERT_TRUE(write_vdb(file, {0, 0, 0}, 0.1f, {fog_ball_grid()}, &error)) << error;
    std::vector<uint8_t> bytes = read_bytes(file);
    // Pins the writer's layout, so the flipped bit below still lands in the intended mask.
    ASSERT_EQ(bytes.size(), 923367u);
    constexpr size_t kBit = 2549686;
    // Flips bit kBit % 8 of byte kBit / 8.
    bytes[kBit / 8] ^= uint8_t(1u << (kBit % 8));
    // The read runs in a child process so its peak memory growth can be measured apart from the
    // test's own.
    const testing::ChildPeak peak = testing::child_peak_memory([&] {
        VdbVolume volume;
        return read_vdb_bytes(bytes.data(), bytes.size(), volume);
    });
    ASSERT_TRUE(peak.ran);
    EXPECT_FALSE(peak.work_ok);
    // Growth stays under 32 MiB (32 << 20 bytes) while the read fails.
    EXPECT_LT(peak.growth_bytes, int64_t(32) << 20);
    VdbVolume volume;
    // A second, in-process read gets the error text, which the child's run does not return.
    EXPECT_FALSE(read_vdb_bytes(bytes.data(), bytes.size(), volume, &error));
    EXPECT_EQ(error, "OpenVDB file needs more voxel memory than the limit of 64 MiB for its size");
}

TEST(VdbReader, TruncationsAndBitFlipsFailCleanly) {
    const char* files[] = {"py_vec3s.vdb", "cpp_float_flags1.vdb", "tool_half_active.vdb", "py_level_set.vdb"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = read_bytes(kVdbData / name);
        ASSERT_GT(original.size(), 1000u);
        // About 150 cuts and 150 flips per file; the max keeps the stride at least 1.
        const size_t stride = std::max<size_t>(1, original.size() / 150);
        for (size_t cut = 0; cut < original.size(); cut += stride) {
            VdbVolume volume;
            std::string error;
            // Each prefix, the empty one included, must fail with a message.
            EXPECT_FALSE(read_vdb_bytes(original.data(), cut, volume, &error));
            EXPECT_FALSE(error.empty());
        }
        std::vector<uint8_t> flipped = original;
        for (size_t at = 0; at < original.size(); at += stride) {
            flipped[at] ^= uint8_t(1u << (at % 8));
            VdbVolume volume;
            std::string error;
            // A flipped file may still read; only a failure must carry a message.
            if (!read_vdb_bytes(flipped.data(), flipped.size(), volume, &error)) {
                EXPECT_FALSE(error.empty());
            }
            // Restoring the byte keeps exactly one flip in the file at a time.
            flipped[at] = original[at];
        }
    }
}

}  // namespace
}  // namespace qh::io
