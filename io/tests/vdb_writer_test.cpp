// OpenVDB writer: files of every compression mode read by OpenVDB's own tools
// (vdb_print, python3-openvdb, vdb_tool) with the values of mode 0, every mode read
// back bit-exactly, the inactive-value codings of compressed leaves, chunks decoded by
// Python's zlib and python-blosc, argument checks and safe saving.
#include "io/tests/vdb_test_util.h"
#include "io/vdb/vdb_reader.h"
#include "io/vdb/vdb_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace qh::io {
namespace {

using namespace testing_support;

// A smooth, smoke-like leaf: mostly background with a soft blob of values.
VdbLeaf smoke_leaf(std::array<int32_t, 3> coord, float bg, uint32_t seed) {
    // The voxel index splits as v = x*64 + y*8 + z; for example, v = 200 gives x = 3, y = 1, z =
    // 0. The blob is centred at (3,4,3) with radius 4.5. The sine factor stays between 0.2 and
    // 1.0, and the seed shifts its phase.
    VdbLeaf leaf;
    leaf.coord = coord;
    for (int v = 0; v < kVdbLeafVoxels; ++v) {
        const int x = v >> 6, y = (v >> 3) & 7, z = v & 7;
        const float r = std::sqrt(float((x - 3) * (x - 3) + (y - 4) * (y - 4) + (z - 3) * (z - 3)));
        const float value = std::max(0.0f, 1.0f - r / 4.5f) * (0.6f + 0.4f * std::sin(float(seed % 7 + x + 2 * z)));
        // Voxels outside the blob are exactly the background, so they count as inactive.
        leaf.values[size_t(v)] = value > 0.0f ? value + bg : bg;
    }
    return leaf;
}

// How the inactive voxels (within 1e-6 of the background) of a test leaf are filled;
// each asks compressed files for another per-node metadata byte.
enum class Inactive { Background, MinusBackground, OneOther, BackgroundAndMinus, BackgroundAndOther, TwoOthers, Many };

// Every third voxel active, the rest inactive by the pattern.
VdbLeaf patterned_leaf(std::array<int32_t, 3> coord, float bg, Inactive pattern) {
    VdbLeaf leaf;
    leaf.coord = coord;
    // These offsets of 1e-7 to 3e-7 stay under the 1e-6 inactive threshold, yet each is a float
    // distinct from the background.
    const float others[3] = {bg + 1e-7f, bg + 2e-7f, bg - 3e-7f};
    for (int v = 0; v < kVdbLeafVoxels; ++v) {
        float& value = leaf.values[size_t(v)];
        // Active voxels sit at least 0.5 above the background.
        if (v % 3 == 0) {
            value = bg + 0.5f + 0.01f * float(v);
            continue;
        }
        switch (pattern) {
            case Inactive::Background: value = bg; break;
            case Inactive::MinusBackground: value = -bg; break;
            case Inactive::OneOther: value = others[0]; break;
            case Inactive::BackgroundAndMinus: value = v % 2 ? bg : -bg; break;
            case Inactive::BackgroundAndOther: value = v % 2 ? others[0] : bg; break;
            case Inactive::TwoOthers: value = v % 2 ? others[0] : others[1]; break;
            // Cycles through all three other values as v/3 advances, so no short coding fits.
            case Inactive::Many: value = others[size_t(v / 3) % 3]; break;
        }
    }
    return leaf;
}

// Same order as the enum. The index p doubles as the leaf's y coordinate in interop_grids.
constexpr Inactive kPatterns[] = {Inactive::Background, Inactive::MinusBackground, Inactive::OneOther,
                                  Inactive::BackgroundAndMinus, Inactive::BackgroundAndOther, Inactive::TwoOthers,
                                  Inactive::Many};

// Several grids with negative coordinates across more than one root node; density
// (background 0, so that minus the background is -0) and temperature (0.25) also hold
// a leaf of every inactive pattern.
std::vector<VdbExportGrid> interop_grids() {
    std::vector<VdbExportGrid> grids(3);
    grids[0].name = "density";
    grids[1].name = "temperature";
    grids[1].background = 0.25f;
    grids[2].name = "fuel";
    const std::array<int32_t, 3> coords[] = {{0, 0, 0}, {-1, 0, 0}, {-1, -1, -1}, {3, 2, 1},
                                             {600, -2, 5}, {-513, 7, 0}, {2, 2, -16}};
    for (size_t g = 0; g < grids.size(); ++g)
        for (size_t c = 0; c < std::size(coords); ++c)
            grids[g].leaves.push_back(smoke_leaf(coords[c], grids[g].background, uint32_t(g * 10 + c)));
    // An all-background leaf and a leaf with a NaN in fuel.
    grids[2].leaves[1].values.fill(0.0f);
    // A NaN voxel is neither counted as active nor kept; it is expected back as the background.
    grids[2].leaves[2].values[9] = std::numeric_limits<float>::quiet_NaN();
    // Only density and temperature get a leaf of every pattern, at {1, p, 1} for p = 0..6.
    for (size_t g = 0; g < 2; ++g)
        for (int32_t p = 0; p < int32_t(std::size(kPatterns)); ++p)
            grids[g].leaves.push_back(patterned_leaf({1, p, 1}, grids[g].background, kPatterns[p]));
    return grids;
}

// Uses the same rule as the inactive patterns: finite and more than 1e-6 from the background.
uint64_t expected_voxel_count(const VdbExportGrid& grid) {
    uint64_t count = 0;
    for (const VdbLeaf& leaf : grid.leaves)
        for (float v : leaf.values) count += std::isfinite(v) && std::fabs(v - grid.background) > 1e-6f ? 1 : 0;
    return count;
}

// What a read-back grid must hold: the written leaves with non-finite values made
// background, in any order; bit for bit, or by value (OpenVDB saves -0 as +0).
void expect_grid_equals(const VdbGrid& read, const VdbExportGrid& written, bool bitwise = true) {
    // Leaves are matched by coordinate, since the writer may store them in tree order rather than
    // input order.
    ASSERT_EQ(read.leaves.size(), written.leaves.size()) << read.name;
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.background, written.background);
    EXPECT_EQ(read.active_voxel_count, expected_voxel_count(written));
    for (const VdbLeaf& leaf : written.leaves) {
        const auto it = std::find_if(read.leaves.begin(), read.leaves.end(),
                                     [&](const VdbLeaf& l) { return l.coord == leaf.coord; });
        ASSERT_NE(it, read.leaves.end());
        for (size_t v = 0; v < kVdbLeafVoxels; ++v) {
            const float expected = std::isfinite(leaf.values[v]) ? leaf.values[v] : written.background;
            // Bitwise comparison tells -0 from +0; the value comparison used for files saved by
            // other tools treats them as equal.
            if (bitwise)
                ASSERT_EQ(std::bit_cast<uint32_t>(it->values[v]), std::bit_cast<uint32_t>(expected))
                    << read.name << " voxel " << v;
            else
                ASSERT_EQ(it->values[v], expected) << read.name << " voxel " << v;
        }
    }
}

class VdbWriter : public ScratchFolder {};

// ---------------------------------------------------------------------------
// Every mode in OpenVDB's own tools
// ---------------------------------------------------------------------------

const char* const kModeFiles[] = {"none.vdb", "zip.vdb", "blosc.vdb"};

TEST_F(VdbWriter, EveryModeReadByOpenVdbToolsWithTheValuesOfModeZero) {
    const std::vector<VdbExportGrid> grids = interop_grids();
    // The origin and voxel size are exact binary fractions, so comparing their widened doubles for
    // equality is exact.
    const std::array<float, 3> origin = {-1.5f, 2.25f, 0.125f};
    const float voxel_size = 0.0625f;
    std::string error;
    // Mode 0's read is kept so that the oracle checks every file against the same values.
    VdbVolume ours;  // mode 0 as our reader sees it
    for (int32_t mode : {kVdbCompressionNone, kVdbCompressionZip, kVdbCompressionBlosc}) {
        SCOPED_TRACE(mode);
        // kModeFiles is indexed by the mode value, so its order must follow the compression
        // constants.
        const fs::path file = root_ / kModeFiles[mode];
        ASSERT_TRUE(write_vdb(file, origin, voxel_size, grids, &error, mode)) << error;
        VdbVolume volume;
        ASSERT_TRUE(read_vdb(file, volume, &error)) << error;
        ASSERT_EQ(volume.grids.size(), 3u);
        for (size_t g = 0; g < 3; ++g) {
            expect_grid_equals(volume.grids[g], grids[g]);
            EXPECT_EQ(volume.grids[g].voxel_size, double(voxel_size));
            // The translation sits in the last row of the transform, so [3][0] is the origin's x.
            EXPECT_EQ(volume.grids[g].index_to_world[3][0], double(origin[0]));
        }
        if (mode == kVdbCompressionNone) ours = volume;
    }

    // The vdb_print part runs only when the tool is present; otherwise its reason is printed and
    // the rest of the test goes on.
    if (const std::string missing = missing_tool("vdb_print -version", "vdb_print"); missing.empty()) {
        std::string mode0_trees;  // vdb_print's statistics of the trees it read: min, max, active voxels, box
        for (const char* name : kModeFiles) {
            SCOPED_TRACE(name);
            const CommandResult printed = run_command("vdb_print -l -m " + quoted(root_ / name));
            std::string trees;
            // Each slice runs from a tree heading to the following "Memory footprint". If that
            // marker is missing, `end` is npos: substr takes the rest and the next find from npos
            // ends the loop.
            for (size_t at = 0; (at = printed.output.find("Information about Tree", at)) != std::string::npos;) {
                const size_t end = printed.output.find("Memory footprint", at);
                trees += printed.output.substr(at, end - at);
                at = end;
            }
            EXPECT_NE(trees.find("Number of active voxels"), std::string::npos) << printed.output;
            // The first file's tree statistics become the reference for the other modes.
            if (mode0_trees.empty()) mode0_trees = trees;
            EXPECT_EQ(trees, mode0_trees);
            EXPECT_EQ(printed.exit_code, 0) << printed.output;
            EXPECT_NE(printed.output.find("VDB version: 8.1/224"), std::string::npos) << printed.output;
            EXPECT_NE(printed.output.find("Type: Tree_float_5_4_3"), std::string::npos);
            for (const VdbExportGrid& g : grids)
                EXPECT_NE(printed.output.find("file_voxel_count: " + std::to_string(expected_voxel_count(g))),
                          std::string::npos)
                    << g.name << "\n" << printed.output;
        }
    } else {
        std::printf("vdb_print part skipped: %s\n", missing.c_str());
    }

    const std::string missing = missing_openvdb_python();
    // The skip comes after the vdb_print checks, so failures already recorded there still count.
    if (!missing.empty()) GTEST_SKIP() << missing;
    // python3-openvdb: every value of every mode equals ours of mode 0, and so do the
    // transform, the voxel size and activeVoxelCount.
    const fs::path file = root_ / kModeFiles[0];
    std::string listing;
    // All three files are listed with `ours`, the mode-0 values, so pyopenvdb's reading of each
    // file is compared with mode 0.
    for (const char* name : kModeFiles) append_listing(listing, root_ / name, ours);
    // Saved again by python3-openvdb (Blosc with the active mask) and by vdb_tool (zip):
    // both must read back through our reader equal to what we wrote.
    const fs::path by_python = root_ / "python.vdb";
    const fs::path by_tool = root_ / "tool_zip.vdb";
    // readAll's first element is the list of grids, which is written back to the second argument.
    const CommandResult resave = run_command(std::string(kPython) + " -c 'import pyopenvdb as v, sys; "
                                             "v.write(sys.argv[2], v.readAll(sys.argv[1])[0])' " +
                                             quoted(file) + " " + quoted(by_python));
    ASSERT_EQ(resave.exit_code, 0) << resave.output;
    const CommandResult tool = run_command("vdb_tool -read " + quoted(file) + " -write codec=zip " + quoted(by_tool));
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    for (const fs::path& again : {by_python, by_tool}) {
        SCOPED_TRACE(again.filename().string());
        VdbVolume volume;
        ASSERT_TRUE(read_vdb(again, volume, &error)) << error;
        ASSERT_EQ(volume.grids.size(), 3u);
        for (const VdbExportGrid& written : grids) {  // other tools may reorder the grids
            const auto read = std::find_if(volume.grids.begin(), volume.grids.end(),
                                           [&](const VdbGrid& g) { return g.name == written.name; });
            ASSERT_NE(read, volume.grids.end()) << written.name;
            // Value comparison is used, since these tools may store -0 as +0.
            expect_grid_equals(*read, written, false);
        }
        // These re-saved files make 3 + 2 = 5 files in the listing, hence "OK 5" below.
        append_listing(listing, again, volume);
    }
    const CommandResult oracle = run_vdb_oracle(root_, listing);
    EXPECT_EQ(oracle.output, "OK 5\n");
}

// ---------------------------------------------------------------------------
// Round trips of every mode
// ---------------------------------------------------------------------------

TEST_F(VdbWriter, EveryModeReadsBackBitIdentically) {
    std::vector<VdbExportGrid> grids = interop_grids();
    // A repeated coordinate: the later leaf is written, and counted, once.
    grids[0].leaves.push_back(smoke_leaf({3, 2, 1}, 0.0f, 99));
    VdbVolume reference;
    size_t reference_size = 0;
    for (int32_t mode : {kVdbCompressionNone, kVdbCompressionZip, kVdbCompressionBlosc}) {
        SCOPED_TRACE(mode);
        const fs::path file = root_ / ("mode" + std::to_string(mode) + ".vdb");
        std::string error;
        ASSERT_TRUE(write_vdb(file, {1, 2, 3}, 0.5f, grids, &error, mode)) << error;
        VdbVolume volume;
        ASSERT_TRUE(read_vdb(file, volume, &error)) << error;
        ASSERT_EQ(volume.grids.size(), 3u);
        EXPECT_EQ(volume.grids[0].leaves.size(), grids[0].leaves.size() - 1);
        const auto repeated = std::find_if(volume.grids[0].leaves.begin(), volume.grids[0].leaves.end(),
                                           [](const VdbLeaf& l) { return l.coord == std::array<int32_t, 3>{3, 2, 1}; });
        ASSERT_NE(repeated, volume.grids[0].leaves.end());
        EXPECT_EQ(repeated->values, grids[0].leaves.back().values);
        std::vector<VdbExportGrid> unique = grids;
        // Erasing index 3 drops the first {3, 2, 1} leaf, leaving the set the writer keeps.
        unique[0].leaves.erase(unique[0].leaves.begin() + 3);
        EXPECT_EQ(volume.grids[0].active_voxel_count, expected_voxel_count(unique[0]));
        // Traced: the smallest leaf coordinates are x -513, y -2 and z -16, times 8. The largest
        // are x 600, y 7 and z 5, times 8, plus 7 for the last voxel of the leaf.
        EXPECT_EQ(volume.grids[0].bbox_min, (std::array<int32_t, 3>{-513 * 8, -16, -128}));
        EXPECT_EQ(volume.grids[0].bbox_max, (std::array<int32_t, 3>{600 * 8 + 7, 7 * 8 + 7, 5 * 8 + 7}));
        // OpenVDB's flags: zip or Blosc, with only active values stored.
        const std::vector<uint8_t> bytes = read_bytes(file);
        int64_t grid_position = 0;
        // Reads the 8-byte stream position of the first grid from a fixed offset past the header,
        // then the 4-byte flags word stored there.
        std::memcpy(&grid_position, bytes.data() + kVdbHeaderBytes + 8 + 4 + 7 + 4 + 16 + 4, 8);
        uint32_t flags = 0;
        std::memcpy(&flags, bytes.data() + grid_position, 4);
        const uint32_t expected_flags[] = {0, kVdbFlagZip | kVdbFlagActiveMask, kVdbFlagBlosc | kVdbFlagActiveMask};
        EXPECT_EQ(flags, expected_flags[mode]);
        if (mode == kVdbCompressionNone) {
            reference = volume;
            reference_size = bytes.size();
            continue;
        }
        // Compressed files must come out under a quarter of the uncompressed size.
        EXPECT_LT(bytes.size(), reference_size / 4);
        for (size_t g = 0; g < 3; ++g) {
            const VdbGrid& a = reference.grids[g];
            const VdbGrid& b = volume.grids[g];
            EXPECT_EQ(a.background, b.background);
            EXPECT_EQ(a.index_to_world, b.index_to_world);
            EXPECT_EQ(a.bbox_min, b.bbox_min);
            EXPECT_EQ(a.bbox_max, b.bbox_max);
            EXPECT_EQ(a.active_voxel_count, b.active_voxel_count);
            EXPECT_EQ(a.max_abs_value, b.max_abs_value);
            ASSERT_EQ(a.leaves.size(), b.leaves.size());
            // Index-by-index comparison also demands the same leaf order in every mode; 2048 bytes
            // are 512 floats of 4 bytes.
            for (size_t l = 0; l < a.leaves.size(); ++l) {
                EXPECT_EQ(a.leaves[l].coord, b.leaves[l].coord);
                EXPECT_EQ(std::memcmp(a.leaves[l].values.data(), b.leaves[l].values.data(), 2048), 0);
                EXPECT_EQ(a.leaf_masks[l], b.leaf_masks[l]);
            }
        }
    }
}

// A compressed leaf: its metadata byte says how the inactive values come back, only
// the active values are compressed (all of them for metadata 6), and OpenVDB's rules
// read it back bit for bit.
TEST_F(VdbWriter, CompressedLeavesCodeTheirInactiveValuesAsOpenVdbDoes) {
    // The expected metadata byte, how many 4-byte inactive values follow it, and whether a 64-byte
    // selection mask follows them.
    struct Case {
        Inactive pattern;
        uint8_t metadata;
        size_t inactive_values;  // stored after the metadata byte
        bool selection;
    };
    const Case cases[] = {
        {Inactive::Background, kVdbNodeInactiveBackground, 0, false},
        {Inactive::MinusBackground, kVdbNodeInactiveMinusBackground, 0, false},
        {Inactive::OneOther, kVdbNodeOneInactiveValue, 1, false},
        {Inactive::BackgroundAndMinus, kVdbNodeSelectionMask, 0, true},
        {Inactive::BackgroundAndOther, kVdbNodeMaskAndOneValue, 1, true},
        {Inactive::TwoOthers, kVdbNodeMaskAndTwoValues, 2, true},
        {Inactive::Many, kVdbNodeAllValues, 0, false},
    };
    for (int32_t mode : {kVdbCompressionZip, kVdbCompressionBlosc}) {
        for (float bg : {0.0f, 0.25f}) {
            for (const Case& c : cases) {
                // Minus a background other than 0 is far from it, so active.
                const bool minus = c.pattern == Inactive::MinusBackground || c.pattern == Inactive::BackgroundAndMinus;
                // With a background of 0.25, -0.25 is far from it, so those patterns have no
                // inactive minus values to code.
                if (minus && bg != 0.0f) continue;
                SCOPED_TRACE("mode " + std::to_string(mode) + " bg " + std::to_string(bg) + " metadata " +
                             std::to_string(c.metadata));
                const VdbLeaf leaf = patterned_leaf({0, 0, 0}, bg, c.pattern);
                std::array<uint8_t, 64> mask{};
                for (size_t v = 0; v < kVdbLeafVoxels; ++v)
                    if (std::fabs(leaf.values[v] - bg) > 1e-6f) vdb_set_mask_bit(mask.data(), v);
                std::ostringstream out;
                ASSERT_TRUE(write_vdb_leaf_values(out, leaf.values.data(), mask.data(), bg, mode));
                const std::string bytes = out.str();
                ASSERT_EQ(uint8_t(bytes[0]), c.metadata);
                // The chunk's 8-byte size comes after the metadata, values and mask. For example,
                // two values plus a mask give 1 + 8 + 64 = 73.
                const size_t chunk_at = 1 + 4 * c.inactive_values + (c.selection ? 64 : 0);
                int64_t size = 0;
                std::memcpy(&size, bytes.data() + chunk_at, 8);
                // A negative size marks raw storage, so the total length is 8 plus the absolute
                // size past the chunk offset.
                EXPECT_EQ(bytes.size(), chunk_at + 8 + size_t(size > 0 ? size : -size));

                VdbInput in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
                VdbValueCoding coding;
                // Reading uses the flags a compressed file would carry, and must consume the
                // buffer exactly.
                coding.flags = (mode == kVdbCompressionZip ? kVdbFlagZip : kVdbFlagBlosc) | kVdbFlagActiveMask;
                VdbValueScratch scratch;
                std::array<float, kVdbLeafVoxels> read{};
                ASSERT_TRUE(read_vdb_node_values(in, kVdbLeafVoxels, coding, &bg, mask.data(), read.data(), scratch));
                EXPECT_EQ(in.remaining(), 0u);
                // The comparison is bitwise, so the signed zeros of the minus-background patterns
                // must survive.
                EXPECT_EQ(std::memcmp(read.data(), leaf.values.data(), sizeof(read)), 0);
            }
        }
    }
}

TEST_F(VdbWriter, ChunksAreRealZlibAndBloscOrRawWhenNothingIsGained) {
    // All voxels active, so the chunk holds all 512 values.
    std::array<uint8_t, 64> all_active;
    all_active.fill(0xFF);
    VdbLeaf smooth = smoke_leaf({0, 0, 0}, 0.0f, 3);
    for (float& v : smooth.values) v += 1.0f;
    VdbLeaf noise;
    // The fixed seed makes the run repeatable. Random bit patterns do not compress, which drives
    // the raw case.
    std::mt19937 random(7);
    for (float& v : noise.values) {
        const uint32_t bits = random();
        std::memcpy(&v, &bits, 4);
    }
    std::string script = "import zlib, blosc, sys, os\nd = sys.argv[1]\n";
    for (int32_t mode : {kVdbCompressionZip, kVdbCompressionBlosc}) {
        for (const VdbLeaf* leaf : {static_cast<const VdbLeaf*>(&smooth), static_cast<const VdbLeaf*>(&noise)}) {
            std::ostringstream out;
            ASSERT_TRUE(write_vdb_leaf_values(out, leaf->values.data(), all_active.data(), 0.0f, mode));
            const std::string bytes = out.str();
            // With every voxel active there are no inactive values, so the background-only
            // metadata byte is written.
            ASSERT_EQ(uint8_t(bytes[0]), kVdbNodeInactiveBackground);
            int64_t size = 0;
            std::memcpy(&size, bytes.data() + 1, 8);
            if (leaf == &noise) {
                // -2048 means the 512 floats are stored raw, byte for byte, right after the size.
                EXPECT_EQ(size, -2048);
                ASSERT_EQ(bytes.size(), 9u + 2048u);
                EXPECT_EQ(std::memcmp(bytes.data() + 9, leaf->values.data(), 2048), 0);
                continue;
            }
            ASSERT_GT(size, 0);
            ASSERT_EQ(bytes.size(), 9u + size_t(size));
            const std::string name = mode == kVdbCompressionZip ? "zip" : "blosc";
            // Each compressed chunk and its source values go to files for the Python script to
            // compare.
            write_bytes(root_ / (name + ".chunk"), bytes.data() + 9, size_t(size));
            write_bytes(root_ / (name + ".raw"), leaf->values.data(), 2048);
            script += "raw = open(os.path.join(d, '" + name + ".raw'), 'rb').read()\n"
                      "chunk = open(os.path.join(d, '" + name + ".chunk'), 'rb').read()\n"
                      "assert " + (mode == kVdbCompressionZip ? "zlib" : "blosc") +
                      ".decompress(chunk) == raw, '" + name + "'\n";
        }
    }
    const std::string missing = missing_python_modules("zlib, blosc");
    // The skip comes after the byte-level checks above, which still run without the Python
    // modules.
    if (!missing.empty()) GTEST_SKIP() << missing;
    script += "print('OK')\n";
    // The script reads the folder from its first argument.
    const CommandResult result = run_python(root_, script, quoted(root_));
    EXPECT_EQ(result.output, "OK\n");
}

// ---------------------------------------------------------------------------
// Edge cases and faults
// ---------------------------------------------------------------------------

TEST_F(VdbWriter, EdgeCases) {
    const std::string argument_message =
        "Invalid VDB export arguments: expected positive finite voxel_size and at least one grid.";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<VdbExportGrid> one(1);
    one[0].name = "density";
    one[0].leaves.push_back(smoke_leaf({1, 1, 1}, 0.0f, 1));
    struct Refused {
        const char* what;
        std::array<float, 3> origin;
        float voxel_size;
        std::vector<VdbExportGrid> grids;
    };
    std::vector<VdbExportGrid> far = one;
    // 268435456 times 8 is 2^31, one past INT32_MAX. Likewise -268435457 times 8 is 8 below
    // INT32_MIN.
    far[0].leaves[0].coord = {268435456, 0, 0};  // voxel origin 2^31
    std::vector<VdbExportGrid> far_negative = one;
    far_negative[0].leaves[0].coord = {0, -268435457, 0};
    const Refused refused[] = {
        {"voxel size 0", {0, 0, 0}, 0.0f, one},
        {"negative voxel size", {0, 0, 0}, -1.0f, one},
        {"NaN voxel size", {0, 0, 0}, nan, one},
        {"no grids", {0, 0, 0}, 1.0f, {}},
        {"NaN origin", {0, nan, 0}, 1.0f, one},
        {"infinite origin", {0, 0, std::numeric_limits<float>::infinity()}, 1.0f, one},
        {"leaf past INT32_MAX", {0, 0, 0}, 1.0f, far},
        {"leaf past INT32_MIN", {0, 0, 0}, 1.0f, far_negative},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const fs::path file = root_ / "refused" / "out.vdb";
        std::string error;
        EXPECT_FALSE(write_vdb(file, r.origin, r.voxel_size, r.grids, &error));
        // Every refusal, including out-of-range leaves and a non-finite origin, gives the same
        // message.
        EXPECT_EQ(error, argument_message);
        // Refusal happens before the parent folder would be created.
        EXPECT_FALSE(fs::exists(root_ / "refused"));
    }
    // The largest leaf that still fits is written.
    std::vector<VdbExportGrid> edge = one;
    // 268435455*8 + 7 is INT32_MAX and -268435456*8 is INT32_MIN, the extreme voxels that still
    // fit.
    edge[0].leaves[0].coord = {268435455, -268435456, 0};
    EXPECT_TRUE(write_vdb(root_ / "edge.vdb", {0, 0, 0}, 1.0f, edge));

    // NaN leaf value, all-background leaf, NaN background, empty grid.
    std::vector<VdbExportGrid> grids(3);
    grids[0].name = "with_nan";
    grids[0].background = 0.5f;
    grids[0].leaves.push_back(smoke_leaf({0, 0, 0}, 0.5f, 2));
    grids[0].leaves[0].values[5] = nan;
    grids[0].leaves.push_back(VdbLeaf{{4, -4, 4}, {}});
    // Every voxel lies within 1e-6 of the background, so this leaf has no active voxel but is
    // still written.
    grids[0].leaves[1].values.fill(0.5f + 1e-7f);
    grids[1].name = "nan_background";
    grids[1].background = nan;
    grids[1].leaves.push_back(smoke_leaf({1, 0, 0}, 0.0f, 4));
    grids[2].name = "empty";
    const fs::path file = root_ / "nested" / "folder" / "edges.vdb";  // parent folders are created
    std::string error;
    ASSERT_TRUE(write_vdb(file, {0, 0, 0}, 1.0f, grids, &error)) << error;
    VdbVolume volume;
    ASSERT_TRUE(read_vdb(file, volume, &error)) << error;
    ASSERT_EQ(volume.grids.size(), 3u);
    const VdbGrid& with_nan = volume.grids[0];
    ASSERT_EQ(with_nan.leaves.size(), 2u);
    // Tree order: the leaf at y = -32 lies in an earlier root node.
    EXPECT_EQ(with_nan.leaves[0].coord, (std::array<int32_t, 3>{4, -4, 4}));
    EXPECT_EQ(with_nan.leaf_masks[0], (std::array<uint8_t, 64>{}));
    // The NaN voxel comes back as the background and inactive.
    EXPECT_EQ(with_nan.leaves[1].values[5], 0.5f);
    EXPECT_FALSE(vdb_mask_bit(with_nan.leaf_masks[1].data(), 5));
    EXPECT_EQ(with_nan.active_voxel_count, expected_voxel_count(grids[0]));
    // The all-inactive leaf at {4, -4, 4} still sets the box: 4*8 + 7 = 39 for x and z, and y
    // reaches down to -32.
    EXPECT_EQ(with_nan.bbox_max, (std::array<int32_t, 3>{39, 7, 39}));
    EXPECT_EQ(with_nan.bbox_min, (std::array<int32_t, 3>{0, -32, 0}));
    // A NaN background comes back as 0.
    EXPECT_EQ(volume.grids[1].background, 0.0f);
    EXPECT_TRUE(volume.grids[2].leaves.empty());
    EXPECT_EQ(volume.grids[2].active_voxel_count, 0u);
    // An empty grid's box is all zeros.
    EXPECT_EQ(volume.grids[2].bbox_min, (std::array<int32_t, 3>{}));
    EXPECT_EQ(volume.grids[2].bbox_max, (std::array<int32_t, 3>{}));
}

TEST_F(VdbWriter, FailedSaveKeepsTheOldFileAndLeavesNothingBehind) {
    std::vector<VdbExportGrid> grids(1);
    grids[0].name = "density";
    grids[0].leaves.push_back(smoke_leaf({0, 0, 0}, 0.0f, 1));
    // A folder in the way: refused before a byte is written, as no file can replace it.
    const fs::path target = root_ / "taken.vdb";
    // The target is a non-empty folder, which no file can replace.
    fs::create_directories(target / "inside");
    std::string error;
    EXPECT_FALSE(write_vdb(target, {0, 0, 0}, 1.0f, grids, &error));
    EXPECT_EQ(error, "Failed opening output VDB path: " + target.string());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_)) ++entries;
    // Only the folder remains in root_: no temporary or partial file is left behind.
    EXPECT_EQ(entries, 1u);

    // Saving over an existing file replaces it whole.
    const fs::path file = root_ / "cache.vdb";
    write_bytes(file, "old", 3);
    // The three old bytes are replaced whole; the read below proves the file is a valid VDB.
    ASSERT_TRUE(write_vdb(file, {0, 0, 0}, 1.0f, grids, &error)) << error;
    VdbVolume volume;
    EXPECT_TRUE(read_vdb(file, volume, &error)) << error;

    // A folder that cannot be created: the open fails with the path.
    write_bytes(root_ / "plain_file", "x", 1);
    // One parent component is a regular file, so the folder cannot be created; the error names the
    // full target path.
    const fs::path blocked = root_ / "plain_file" / "out.vdb";
    EXPECT_FALSE(write_vdb(blocked, {0, 0, 0}, 1.0f, grids, &error));
    EXPECT_EQ(error, "Failed opening output VDB path: " + blocked.string());
}

}  // namespace
}  // namespace qh::io
