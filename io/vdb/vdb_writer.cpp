// OpenVDB writer.
//
// Contents
//   Small writers   strings, metadata entries, leaf values
//   Tree index      leaves sorted into root keys, Internal5 and Internal4 slots
//   Grid            descriptor, metadata, transform, topology, leaf buffers
//   File            arguments, temporary file, header, rename
#include "io/vdb/vdb_writer.h"

#include "io/error_out.h"
#include "io/codec/blosc.h"
#include "io/codec/deflate.h"
#include "io/file_replace.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <system_error>
#include <tuple>

namespace qh::io {

namespace {

// Writes the object's raw bytes, so multi-byte values come out in host byte order.
template <typename T>
void put(std::ostream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

void put_bytes(std::ostream& out, const void* data, size_t size) {
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

const char kArgumentMessage[] =
    "Invalid VDB export arguments: expected positive finite voxel_size and at least one grid.";

}  // namespace

// ---------------------------------------------------------------------------
// Small writers
// ---------------------------------------------------------------------------

void write_vdb_string(std::ostream& out, std::string_view text) {
    // A u32 byte count followed by the bytes, with no terminator.
    put(out, uint32_t(text.size()));
    put_bytes(out, text.data(), text.size());
}

// The value's own length prefix also serves as the entry's size field, so no separate size is
// written.
void write_vdb_meta_string(std::ostream& out, std::string_view name, std::string_view value) {
    write_vdb_string(out, name);
    write_vdb_string(out, "string");
    write_vdb_string(out, value);
}

void write_vdb_meta_int64(std::ostream& out, std::string_view name, int64_t value) {
    write_vdb_string(out, name);
    write_vdb_string(out, "int64");
    // The size field comes first, then the 8 value bytes.
    put(out, uint32_t(8));
    put(out, value);
}

void write_vdb_meta_vec3i(std::ostream& out, std::string_view name, const std::array<int32_t, 3>& value) {
    write_vdb_string(out, name);
    write_vdb_string(out, "vec3i");
    put(out, uint32_t(12));
    put_bytes(out, value.data(), 12);
}

namespace {

// Bit comparison tells +0 from -0 and treats a NaN as equal to itself when the bits match.
bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// How a node's inactive values are rebuilt on reading, chosen as OpenVDB does but
// comparing bit patterns, so that -0 and values a hair from the background survive.
struct InactiveCoding {
    uint8_t metadata = kVdbNodeInactiveBackground;
    float stored[2] = {0.0f, 0.0f};  // inactive values written after the metadata byte
    int stored_count = 0;
    bool selection = false;          // a selection mask follows
    float selected = 0.0f;           // the value a set selection bit stands for
};

InactiveCoding code_inactive_values(const float* values, const uint8_t* value_mask, size_t n, float bg) {
    float distinct[2] = {0.0f, 0.0f};
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (vdb_mask_bit(value_mask, i)) continue;
        const float v = values[i];
        if ((count > 0 && same_bits(v, distinct[0])) || (count > 1 && same_bits(v, distinct[1]))) continue;
        // Three or more inactive patterns: every value is written and no selection mask follows.
        if (count == 2) return {kVdbNodeAllValues, {0.0f, 0.0f}, 0, false, 0.0f};
        distinct[count++] = v;
    }
    // If every voxel is active (count 0), the defaults stand: metadata says background and nothing
    // is stored.
    const float minus_bg = -bg;
    InactiveCoding c;
    if (count == 1 && !same_bits(distinct[0], bg)) {
        if (same_bits(distinct[0], minus_bg)) {
            c.metadata = kVdbNodeInactiveMinusBackground;
        } else {
            c.metadata = kVdbNodeOneInactiveValue;
            c.stored[0] = distinct[0];
            c.stored_count = 1;
        }
    } else if (count == 2) {
        c.selection = true;
        if (!same_bits(distinct[0], bg) && !same_bits(distinct[1], bg)) {
            c.metadata = kVdbNodeMaskAndTwoValues;  // clear bit: stored[0], set bit: stored[1]
            c.stored[0] = distinct[0];
            c.stored[1] = distinct[1];
            c.stored_count = 2;
            // The set-bit value is the second pattern by order of first appearance.
            c.selected = distinct[1];
        } else {
            const float other = same_bits(distinct[0], bg) ? distinct[1] : distinct[0];
            c.selected = bg;  // set bit: the background, clear bit: the other value
            if (same_bits(other, minus_bg)) {
                c.metadata = kVdbNodeSelectionMask;
            } else {
                c.metadata = kVdbNodeMaskAndOneValue;
                c.stored[0] = other;
                c.stored_count = 1;
            }
        }
    }
    return c;
}

// The stored values of one node: an i64 size and a zlib stream or Blosc chunk, or
// minus the byte count and the raw bytes when compression fails or gains nothing.
void write_value_chunk(std::ostream& out, const float* values, size_t count, int32_t compression,
                       std::vector<uint8_t>& packed) {
    // Example: 10 active values give 40 bytes.
    const size_t bytes = count * sizeof(float);
    const auto* raw = reinterpret_cast<const uint8_t*>(values);
    // Any mode other than zip goes to Blosc here. The caller passes only zip or Blosc, and Blosc
    // gets the float width as its type size.
    const bool compressed = bytes > 0 && (compression == kVdbCompressionZip
                                              ? zlib_compress(raw, bytes, packed)
                                              : blosc_compress(raw, bytes, sizeof(float), packed));
    // The packed form must be strictly smaller. For 0 active values, bytes is 0, nothing is
    // compressed, and the record is a size of 0 with no bytes.
    if (compressed && packed.size() < bytes) {
        put(out, int64_t(packed.size()));
        put_bytes(out, packed.data(), packed.size());
    } else {
        put(out, -int64_t(bytes));
        put_bytes(out, raw, bytes);
    }
}

}  // namespace

bool write_vdb_leaf_values(std::ostream& out, const float* values, const uint8_t* value_mask, float background,
                           int32_t compression, std::vector<uint8_t>* scratch) {
    // Without compression the active-mask flag is not set, so all kVdbLeafVoxels floats are
    // written raw after the all-values metadata.
    if (compression != kVdbCompressionZip && compression != kVdbCompressionBlosc) {
        put(out, kVdbNodeAllValues);
        put_bytes(out, values, kVdbLeafVoxels * sizeof(float));
        return bool(out);
    }
    const InactiveCoding coding = code_inactive_values(values, value_mask, kVdbLeafVoxels, background);
    put(out, coding.metadata);
    put_bytes(out, coding.stored, size_t(coding.stored_count) * sizeof(float));
    // Only inactive voxels holding the selected value get a set bit; active voxels stay clear.
    if (coding.selection) {
        std::array<uint8_t, kVdbLeafMaskBytes> selection{};
        for (size_t v = 0; v < kVdbLeafVoxels; ++v)
            if (!vdb_mask_bit(value_mask, v) && same_bits(values[v], coding.selected))
                vdb_set_mask_bit(selection.data(), v);
        put_bytes(out, selection.data(), selection.size());
    }
    std::vector<uint8_t> local;
    // Reusing the caller's scratch avoids one allocation for each leaf.
    std::vector<uint8_t>& packed = scratch != nullptr ? *scratch : local;
    if (coding.metadata == kVdbNodeAllValues) {
        write_value_chunk(out, values, kVdbLeafVoxels, compression, packed);
        return bool(out);
    }
    // Only the active values are written, in voxel order; the reader takes them back through the
    // value mask.
    std::array<float, kVdbLeafVoxels> active;
    size_t count = 0;
    for (size_t v = 0; v < kVdbLeafVoxels; ++v)
        if (vdb_mask_bit(value_mask, v)) active[count++] = values[v];
    write_value_chunk(out, active.data(), count, compression, packed);
    return bool(out);
}

namespace {

// ---------------------------------------------------------------------------
// Tree index
// ---------------------------------------------------------------------------

// Where one leaf sits in the 5-4-3 tree.
struct LeafPlace {
    std::array<int32_t, 3> root{};  // voxel origin of its Internal5 node
    uint32_t internal5_slot = 0;    // index of its Internal4 node inside the Internal5 node
    uint32_t internal4_slot = 0;    // index of the leaf inside the Internal4 node
    uint32_t leaf = 0;              // index into VdbExportGrid::leaves

    // The key leaves out the leaf index, so two leaves at the same place compare equal.
    auto key() const { return std::tie(root[0], root[1], root[2], internal5_slot, internal4_slot); }
};

// Slots are packed with x most significant. Example for leaf coord (17,0,1): x voxel 136 lies in
// root 0 and in the Internal4 node at 128, giving x parts 1 and 1; z voxel 8 gives an Internal4 z
// part of 1. So i5 = (1*32+0)*32+0 = 1024 and i4 = (1*16+0)*16+1 = 257.
LeafPlace place_leaf(const VdbLeaf& leaf, uint32_t index) {
    LeafPlace p;
    p.leaf = index;
    uint32_t i5 = 0;
    uint32_t i4 = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const int64_t voxel = int64_t(leaf.coord[size_t(axis)]) * kVdbLeafSpan;
        const int64_t root = vdb_floor_to(voxel, kVdbInternal5Span);
        const int64_t internal4 = vdb_floor_to(voxel, kVdbInternal4Span);
        p.root[size_t(axis)] = int32_t(root);
        i5 = i5 * 32 + uint32_t((internal4 - root) / kVdbInternal4Span);
        i4 = i4 * 16 + uint32_t((voxel - internal4) / kVdbLeafSpan);
    }
    p.internal5_slot = i5;
    p.internal4_slot = i4;
    return p;
}

// Leaves in tree order (root keys ascending signed x, y, z; slots ascending); of two
// leaves at one place the later one is kept.
std::vector<LeafPlace> index_leaves(const std::vector<VdbLeaf>& leaves) {
    std::vector<LeafPlace> places;
    places.reserve(leaves.size());
    for (size_t i = 0; i < leaves.size(); ++i) places.push_back(place_leaf(leaves[i], uint32_t(i)));
    // A stable sort keeps leaves that share a place in input order, so the loop below keeps the
    // last one given.
    std::stable_sort(places.begin(), places.end(),
                     [](const LeafPlace& a, const LeafPlace& b) { return a.key() < b.key(); });
    std::vector<LeafPlace> kept;
    kept.reserve(places.size());
    for (const LeafPlace& p : places) {
        if (!kept.empty() && kept.back().key() == p.key()) kept.back() = p;
        else kept.push_back(p);
    }
    return kept;
}

// The leaf's voxel span, lo through lo+7, must fit in int32, since write_grid later multiplies
// coord by the span in int32 and root origins are stored as int32.
bool leaf_in_range(const VdbLeaf& leaf) {
    for (int32_t c : leaf.coord) {
        const int64_t lo = int64_t(c) * kVdbLeafSpan;
        if (lo < std::numeric_limits<int32_t>::min() || lo + 7 > std::numeric_limits<int32_t>::max()) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Grid
// ---------------------------------------------------------------------------

// Buffers built once per file and reused for every node.
struct GridBuffers {
    // Sized for the larger node; Internal4 nodes write only the first kVdbInternal4Values of it.
    // zero_mask stays all zero and serves as the value mask of both internal levels, which have no
    // active tiles.
    std::vector<float> internal5_values = std::vector<float>(kVdbInternal5Values);
    std::vector<uint8_t> internal5_child_mask = std::vector<uint8_t>(kVdbInternal5MaskBytes);
    std::vector<uint8_t> internal4_child_mask = std::vector<uint8_t>(kVdbInternal4MaskBytes);
    std::vector<uint8_t> zero_mask = std::vector<uint8_t>(kVdbInternal5MaskBytes);
    std::vector<std::array<uint8_t, kVdbLeafMaskBytes>> leaf_masks;  // per kept leaf
    std::array<float, kVdbLeafVoxels> clean_values{};
    std::vector<uint8_t> packed;
};

// Value mask of one leaf (|v' - bg| > 1e-6, v' = v when finite else bg) and its count.
uint64_t leaf_mask(const VdbLeaf& leaf, float bg, std::array<uint8_t, kVdbLeafMaskBytes>& mask) {
    mask.fill(0);
    uint64_t count = 0;
    for (size_t v = 0; v < kVdbLeafVoxels; ++v) {
        const float value = std::isfinite(leaf.values[v]) ? leaf.values[v] : bg;
        if (std::fabs(value - bg) > 1e-6f) {
            vdb_set_mask_bit(mask.data(), v);
            ++count;
        }
    }
    return count;
}

// Values of an internal node, whose every slot is an inactive background tile or a
// child: all bg raw in mode 0; with the active-value mask, metadata 0 (inactive values
// are the background) and an empty run of active values (size field 0).
void write_internal_values(std::ostream& out, size_t count, int32_t compression, const GridBuffers& buffers) {
    // With compression the active-mask flag is set, so an empty value mask means no active values:
    // background metadata and a chunk whose size field is 0.
    if (compression == kVdbCompressionZip || compression == kVdbCompressionBlosc) {
        put(out, kVdbNodeInactiveBackground);
        put(out, int64_t(0));
        return;
    }
    put(out, kVdbNodeAllValues);
    // count is at most kVdbInternal5Values, and every one of those entries holds bg.
    put_bytes(out, buffers.internal5_values.data(), count * sizeof(float));
}

const char* compression_name(int32_t compression) {
    if (compression == kVdbCompressionBlosc) return "blosc";
    if (compression == kVdbCompressionZip) return "zip";
    return "none";
}

uint32_t compression_flags(int32_t compression) {
    // Both compressed modes also set the active-mask flag, which is what lets leaves store only
    // their active values.
    if (compression == kVdbCompressionBlosc) return kVdbFlagBlosc | kVdbFlagActiveMask;
    if (compression == kVdbCompressionZip) return kVdbFlagZip | kVdbFlagActiveMask;
    return 0;
}

// After the origin come five rows, each repeated for x, y and z: scale, scale, inverse, inverse
// squared and half the inverse. rows[0] is never written. For voxel_size 0.5 the rows are 0.5,
// 0.5, 2, 4 and 1.
void write_transform(std::ostream& out, const std::array<float, 3>& origin, float voxel_size) {
    write_vdb_string(out, kVdbUniformScaleTranslateMap);
    const double scale = voxel_size;
    const double inverse = 1.0 / scale;
    const double rows[6] = {0, scale, scale, inverse, inverse * inverse, 0.5 / scale};
    for (double v : origin) put(out, v);
    for (int row = 1; row < 6; ++row)
        for (int axis = 0; axis < 3; ++axis) put(out, rows[row]);
}

bool write_grid(std::ostream& out, const VdbExportGrid& grid, const std::array<float, 3>& origin, float voxel_size,
                int32_t compression, GridBuffers& buffers, std::string* error) {
    // A NaN or infinite background becomes 0, and that same value is used for the masks, the
    // cleaning of values and the root.
    const float bg = std::isfinite(grid.background) ? grid.background : 0.0f;
    const std::vector<LeafPlace> places = index_leaves(grid.leaves);

    // Masks, voxel count and bounding box over the leaves that are written.
    buffers.leaf_masks.resize(places.size());
    int64_t voxel_count = 0;
    std::array<int32_t, 3> box_min{};
    std::array<int32_t, 3> box_max{};
    // Only leaves kept after duplicate removal count. The box covers whole leaf extents, not just
    // active voxels. With no leaves, the count is 0 and the box stays at zero.
    for (size_t i = 0; i < places.size(); ++i) {
        const VdbLeaf& leaf = grid.leaves[places[i].leaf];
        voxel_count += int64_t(leaf_mask(leaf, bg, buffers.leaf_masks[i]));
        for (size_t axis = 0; axis < 3; ++axis) {
            // leaf_in_range has already bounded this product and lo + 7 to int32.
            const int32_t lo = leaf.coord[axis] * int32_t(kVdbLeafSpan);
            box_min[axis] = i == 0 ? lo : std::min(box_min[axis], lo);
            box_max[axis] = i == 0 ? lo + 7 : std::max(box_max[axis], lo + 7);
        }
    }

    // Descriptor; its three positions are patched once the grid is written.
    write_vdb_string(out, grid.name);
    write_vdb_string(out, kVdbFloatTreeType);
    write_vdb_string(out, "");
    // Three placeholders for the grid start, the leaf-buffer start and the grid end, patched once
    // those positions are known.
    const std::streamoff descriptor_offsets = out.tellp();
    for (int i = 0; i < 3; ++i) put(out, int64_t(0));
    const std::streamoff grid_position = out.tellp();

    put(out, compression_flags(compression));
    // This count must match the six entries written below.
    put(out, uint32_t(6));
    write_vdb_meta_string(out, "name", grid.name);
    write_vdb_meta_string(out, "file_compression", compression_name(compression));
    // Written inline as a bool of size 1 and value 0: floats are stored at full width.
    write_vdb_string(out, "is_saved_as_half_float");
    write_vdb_string(out, "bool");
    put(out, uint32_t(1));
    put(out, uint8_t(0));
    write_vdb_meta_int64(out, "file_voxel_count", voxel_count);
    write_vdb_meta_vec3i(out, "file_bbox_min", box_min);
    write_vdb_meta_vec3i(out, "file_bbox_max", box_max);
    write_transform(out, origin, voxel_size);

    // Topology.
    std::fill(buffers.internal5_values.begin(), buffers.internal5_values.end(), bg);
    uint32_t root_count = 0;
    // Places are sorted by root first, so equal roots sit next to each other and each new root
    // adds one.
    for (size_t i = 0; i < places.size(); ++i)
        if (i == 0 || places[i].root != places[i - 1].root) ++root_count;
    put(out, int32_t(1));
    // Then the background, zero root tiles, and the number of Internal5 children.
    put(out, bg);
    put(out, uint32_t(0));
    put(out, root_count);
    // Each Internal5 node is followed by its Internal4 nodes in slot order, and each of those by
    // the value masks of its leaves; leaf values come later, in the same order.
    for (size_t begin = 0; begin < places.size();) {
        size_t end = begin;
        std::fill(buffers.internal5_child_mask.begin(), buffers.internal5_child_mask.end(), uint8_t(0));
        while (end < places.size() && places[end].root == places[begin].root) {
            // The whole run shares one root, so only the child bits of this node are set here.
            vdb_set_mask_bit(buffers.internal5_child_mask.data(), places[end].internal5_slot);
            ++end;
        }
        put_bytes(out, places[begin].root.data(), 12);
        put_bytes(out, buffers.internal5_child_mask.data(), kVdbInternal5MaskBytes);
        // No active tiles at either internal level, so the value mask is all zero.
        put_bytes(out, buffers.zero_mask.data(), kVdbInternal5MaskBytes);
        write_internal_values(out, kVdbInternal5Values, compression, buffers);
        for (size_t node = begin; node < end;) {
            size_t node_end = node;
            std::fill(buffers.internal4_child_mask.begin(), buffers.internal4_child_mask.end(), uint8_t(0));
            while (node_end < end && places[node_end].internal5_slot == places[node].internal5_slot) {
                vdb_set_mask_bit(buffers.internal4_child_mask.data(), places[node_end].internal4_slot);
                ++node_end;
            }
            put_bytes(out, buffers.internal4_child_mask.data(), kVdbInternal4MaskBytes);
            put_bytes(out, buffers.zero_mask.data(), kVdbInternal4MaskBytes);
            write_internal_values(out, kVdbInternal4Values, compression, buffers);
            for (size_t l = node; l < node_end; ++l) put_bytes(out, buffers.leaf_masks[l].data(), kVdbLeafMaskBytes);
            node = node_end;
        }
        begin = end;
    }

    // Leaf buffers.
    const std::streamoff block_position = out.tellp();
    for (size_t i = 0; i < places.size(); ++i) {
        const VdbLeaf& leaf = grid.leaves[places[i].leaf];
        // Each buffer repeats its mask from the topology, then writes the coded values.
        put_bytes(out, buffers.leaf_masks[i].data(), kVdbLeafMaskBytes);
        // Non-finite values are replaced by bg here, as they were when leaf_mask built the mask,
        // so the mask and the stored values agree.
        for (size_t v = 0; v < kVdbLeafVoxels; ++v)
            buffers.clean_values[v] = std::isfinite(leaf.values[v]) ? leaf.values[v] : bg;
        if (!write_vdb_leaf_values(out, buffers.clean_values.data(), buffers.leaf_masks[i].data(), bg, compression,
                                   &buffers.packed)) {
            set_error(error, "Failed writing VDB leaf values.");
            return false;
        }
    }
    const std::streamoff end_position = out.tellp();
    // Goes back to fill in the three positions, then returns to the end so the next grid follows
    // on.
    out.seekp(descriptor_offsets);
    put(out, int64_t(grid_position));
    put(out, int64_t(block_position));
    put(out, int64_t(end_position));
    out.seekp(end_position);
    return true;  // the caller checks the stream once the last grid is written
}

// ---------------------------------------------------------------------------
// File
// ---------------------------------------------------------------------------

bool arguments_valid(const std::array<float, 3>& origin, float voxel_size, const std::vector<VdbExportGrid>& grids) {
    // Every leaf of every grid is checked before anything is created on disk.
    if (!std::isfinite(voxel_size) || voxel_size <= 0.0f || grids.empty()) return false;
    for (float o : origin)
        if (!std::isfinite(o)) return false;
    for (const VdbExportGrid& grid : grids)
        for (const VdbLeaf& leaf : grid.leaves)
            if (!leaf_in_range(leaf)) return false;
    return true;
}

}  // namespace

bool write_vdb(const std::filesystem::path& path, const std::array<float, 3>& origin, float voxel_size,
               const std::vector<VdbExportGrid>& grids, std::string* error, int32_t compression) {
    if (!arguments_valid(origin, voxel_size, grids)) {
        set_error(error, kArgumentMessage);
        return false;
    }
    std::error_code ignored;
    // Errors are ignored here; if the folder is missing, open fails and reports it.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);

    // The buffer outlives the file, whose stream writes into it until closed.
    std::vector<char> stream_buffer(1 << 20);
    ReplacingFile file;
    // The buffer must be installed before open to take effect.
    file.stream.rdbuf()->pubsetbuf(stream_buffer.data(), std::streamsize(stream_buffer.size()));
    if (!file.open(path)) {
        set_error(error, "Failed opening output VDB path: " + path.string());
        return false;
    }
    std::ofstream& out = file.stream;

    // Header: magic, file version, library major and minor, a byte 1, the UUID, a u32 0, and then
    // the grid count.
    put_bytes(out, kVdbMagic.data(), kVdbMagic.size());
    put(out, kVdbFileVersion);
    put(out, kVdbLibraryMajor);
    put(out, kVdbLibraryMinor);
    put(out, uint8_t(1));
    put_bytes(out, kVdbOwnUuid, kVdbUuidBytes);
    put(out, uint32_t(0));
    put(out, uint32_t(grids.size()));
    GridBuffers buffers;
    for (const VdbExportGrid& grid : grids)
        if (!write_grid(out, grid, origin, voxel_size, compression, buffers, error)) return false;

    // finish reports any stream error left over from the grids.
    if (file.finish() != ReplaceFileResult::Ok) {
        set_error(error, "Stream write error while finishing VDB file: " + path.string());
        return false;
    }
    return true;
}

}  // namespace qh::io
