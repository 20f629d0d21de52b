#pragma once
// OpenVDB volumes: the in-memory records the reader fills and the writer consumes,
// and the byte-layout constants both share.
//
// A file is an archive header, then per grid a descriptor and a body: compression
// flags, grid metadata, a transform map and a 5-4-3 tree (a root of Internal5 nodes
// of 32^3 children, Internal4 nodes of 16^3 children, leaves of 8^3 voxels). The
// topology section lists every node's masks; the leaf buffer section that follows
// holds the voxel values of every leaf in the same order.
//
// Files are read with OpenVDB's rules (flag bits 0x1 zip, 0x2 active mask, 0x4 Blosc,
// per-node metadata 0 to 6), which is also how this system writes every mode. Files
// this system writes carry one fixed UUID text; an earlier release wrote compressed
// files in a dialect of its own (flags 1 zip, 2 Blosc; node encodings "one value
// standing for all" and "only the masked values"), which the reader still reads
// when that UUID comes with flags 0 to 2. Uncompressed files are the same in both.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qh::io {

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Voxels per leaf: 8 x 8 x 8, index (x & 7) * 64 + (y & 7) * 8 + (z & 7).
inline constexpr int kVdbLeafVoxels = 512;

// One 8x8x8 block. coord is the voxel origin divided by 8 (floor).
struct VdbLeaf {
    std::array<int32_t, 3> coord{};
    std::array<float, kVdbLeafVoxels> values{};
};

// One grid handed to the writer. Two leaves must not share a coord (a later one
// replaces the earlier one).
struct VdbExportGrid {
    std::string name;
    float background = 0.0f;  // a non-finite value is written as 0
    std::vector<VdbLeaf> leaves;
};

// One grid as read. A vector grid becomes three of these, named ".x", ".y", ".z".
struct VdbGrid {
    std::string name;
    std::string type_name;   // as stored, for example "Tree_float_5_4_3"
    float background = 0.0f;
    double voxel_size = 1.0;
    std::array<double, 3> origin{};
    // Row-vector form: world = (i, j, k, 1) x matrix; translation in the last row.
    std::array<std::array<double, 4>, 4> index_to_world{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    std::array<int32_t, 3> bbox_min{};  // inclusive voxel box
    std::array<int32_t, 3> bbox_max{};
    uint64_t active_voxel_count = 0;  // set value-mask bits over all leaves (tiles included)
    float max_abs_value = 0.0f;       // largest absolute finite leaf value
    std::vector<VdbLeaf> leaves;      // file order
    // Value mask per leaf (64 bytes, bit v = voxel v active), parallel to leaves.
    std::vector<std::array<uint8_t, 64>> leaf_masks;
};

// A grid of a type this system does not read (bool, int32, points, ...): listed,
// never decoded.
struct VdbSkippedGrid {
    std::string name;
    std::string type_name;
};

struct VdbVolume {
    uint32_t file_version = 0;
    uint32_t library_major = 0;
    uint32_t library_minor = 0;
    std::vector<VdbGrid> grids;           // file order
    std::vector<VdbSkippedGrid> skipped;  // file order
};

// Channel mapping and placement of a volume imported into a brick atlas.
// Grid choices: an index into VdbVolume::grids, or one of the two specials below.
inline constexpr int32_t kVdbGridAutoDetect = -1;
inline constexpr int32_t kVdbGridDisabled = -2;

struct VdbImportOptions {
    int32_t density_grid = kVdbGridAutoDetect;
    int32_t temperature_grid = kVdbGridAutoDetect;
    int32_t fuel_grid = kVdbGridAutoDetect;
    int32_t velocity_x_grid = kVdbGridAutoDetect;
    int32_t velocity_y_grid = kVdbGridAutoDetect;
    int32_t velocity_z_grid = kVdbGridAutoDetect;
    bool preserve_world_transform = false;
    float density_scale = 1.0f;
    float temperature_scale = 1.0f;
};

// ---------------------------------------------------------------------------
// Byte layout
// ---------------------------------------------------------------------------

inline constexpr std::array<uint8_t, 8> kVdbMagic = {0x20, 0x42, 0x44, 0x56, 0, 0, 0, 0};
inline constexpr uint32_t kVdbFileVersion = 224;  // written; 222..224 are read
inline constexpr uint32_t kVdbMinReadVersion = 222;
inline constexpr uint32_t kVdbMaxReadVersion = 224;
inline constexpr uint32_t kVdbLibraryMajor = 8;
inline constexpr uint32_t kVdbLibraryMinor = 1;
// Every file this system writes carries this text as its archive UUID; the reader
// takes it as the mark of the own dialect.
inline constexpr char kVdbOwnUuid[] = "5b1e93c7-a2d4-4f08-9c61-3e7a0d84b2f5";
inline constexpr size_t kVdbUuidBytes = 36;
inline constexpr size_t kVdbHeaderBytes = 8 + 4 + 4 + 4 + 1 + kVdbUuidBytes;

inline constexpr char kVdbFloatTreeType[] = "Tree_float_5_4_3";
inline constexpr char kVdbVec3sTreeType[] = "Tree_vec3s_5_4_3";
inline constexpr char kVdbHalfSuffix[] = "_HalfFloat";
inline constexpr char kVdbUniformScaleTranslateMap[] = "UniformScaleTranslateMap";

// Node geometry of the 5-4-3 tree.
inline constexpr int kVdbLeafLog2 = 3;
inline constexpr int kVdbInternal4Log2 = 4;
inline constexpr int kVdbInternal5Log2 = 5;
inline constexpr int64_t kVdbLeafSpan = 8;        // voxels per leaf edge
inline constexpr int64_t kVdbInternal4Span = 128;  // voxels per Internal4 edge
inline constexpr int64_t kVdbInternal5Span = 4096;  // voxels per Internal5 edge
inline constexpr size_t kVdbInternal5Values = 32768;
inline constexpr size_t kVdbInternal4Values = 4096;
inline constexpr size_t kVdbInternal5MaskBytes = kVdbInternal5Values / 8;
inline constexpr size_t kVdbInternal4MaskBytes = kVdbInternal4Values / 8;
inline constexpr size_t kVdbLeafMaskBytes = kVdbLeafVoxels / 8;

// Compression modes of the writer (flags 0, 0x3 and 0x6).
inline constexpr int32_t kVdbCompressionNone = 0;
inline constexpr int32_t kVdbCompressionZip = 1;
inline constexpr int32_t kVdbCompressionBlosc = 2;
// Flags of the earlier own dialect (read only).
inline constexpr uint32_t kVdbLegacyFlagZip = 1;
inline constexpr uint32_t kVdbLegacyFlagBlosc = 2;
// OpenVDB's flag bits.
inline constexpr uint32_t kVdbFlagZip = 0x1;
inline constexpr uint32_t kVdbFlagActiveMask = 0x2;
inline constexpr uint32_t kVdbFlagBlosc = 0x4;
inline constexpr uint32_t kVdbMaxFlags = 7;

// Per-node metadata bytes. OpenVDB's meanings; the earlier own dialect reads 1 and 2
// as "one value for all", 4 as "masked values only" and anything else as "all".
inline constexpr uint8_t kVdbNodeInactiveBackground = 0;    // inactive = +bg
inline constexpr uint8_t kVdbNodeInactiveMinusBackground = 1;  // inactive = -bg
inline constexpr uint8_t kVdbNodeOneInactiveValue = 2;
inline constexpr uint8_t kVdbNodeSelectionMask = 3;         // mask picks -bg or +bg
inline constexpr uint8_t kVdbNodeMaskAndOneValue = 4;
inline constexpr uint8_t kVdbNodeMaskAndTwoValues = 5;
inline constexpr uint8_t kVdbNodeAllValues = 6;

// A chunk size field of the leaf buffers is an i64; a stored raw chunk carries minus
// its byte count. Larger positive sizes are refused as hostile.
inline constexpr int64_t kVdbMaxChunkBytes = 64ll << 20;

// Reader limits (hostile input).
inline constexpr uint32_t kVdbMaxStringBytes = 4096;
inline constexpr uint32_t kVdbMaxMetadataEntries = 4096;
inline constexpr uint32_t kVdbMaxGrids = 1024;
inline constexpr uint32_t kVdbMaxRootChildren = 1024;
inline constexpr uint32_t kVdbMaxRootTiles = 65536;
// Decoded voxel memory one file may demand (leaves x 512 x components x 4 bytes).
inline constexpr uint64_t kVdbDefaultVoxelBudgetBytes = 1ull << 30;

// A file may also demand no more than max(floor, file size x per-byte factor): stored
// leaves take at least 129 file bytes for 2048 voxel bytes (16x), so only tiles and
// grid instances reach these. With the defaults a file under 1 MB decodes to at most
// 64 MiB.
inline constexpr uint64_t kVdbDefaultExpansionFloorBytes = 64ull << 20;
inline constexpr uint64_t kVdbDefaultExpansionPerFileByte = 64;

struct VdbReadLimits {
    uint64_t voxel_budget_bytes = kVdbDefaultVoxelBudgetBytes;
    uint64_t expansion_floor_bytes = kVdbDefaultExpansionFloorBytes;
    uint64_t expansion_bytes_per_file_byte = kVdbDefaultExpansionPerFileByte;
};

// Mask bit i is bit (i & 7) of byte (i >> 3).
inline bool vdb_mask_bit(const uint8_t* mask, size_t i) { return (mask[i >> 3] >> (i & 7)) & 1u; }
inline void vdb_set_mask_bit(uint8_t* mask, size_t i) { mask[i >> 3] = uint8_t(mask[i >> 3] | (1u << (i & 7))); }

// Floor division of a voxel coordinate by a power-of-two span, in 64 bits.
inline int64_t vdb_floor_to(int64_t v, int64_t span) { return v >= 0 ? v / span * span : -((-v + span - 1) / span) * span; }

}  // namespace qh::io
