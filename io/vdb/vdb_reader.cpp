// OpenVDB reader.
//
// Contents
//   Input          bounded reads over a stream or memory
//   Strings, metadata
//   Node values    the two dialects' per-node encodings and chunk codecs
//   Transform      map types to voxel size, origin and matrix
//   Topology       root, Internal5, Internal4 and leaf masks into a leaf plan
//   Leaf buffers   the plan into grids
//   File           header, descriptors, grids
#include "io/vdb/vdb_reader.h"

#include "io/error_out.h"
#include "io/codec/blosc.h"
#include "io/codec/deflate.h"
#include "io/codec/half_float.h"
#include "io/regular_file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <unordered_map>

namespace qh::io {

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

bool VdbInput::read(void* dst, uint64_t n) {
    // Refuses a read past the end before touching the destination, so a failed read never advances
    // position_ and never partly fills dst from memory.
    if (n > remaining()) return false;
    if (n == 0) return true;
    if (data_ != nullptr) {
        // Memory input copies from the current position; the stream branch reads the same count
        // and counts a read as done only when gcount says every byte arrived.
        std::memcpy(dst, data_ + position_, n);
    } else {
        stream_->read(static_cast<char*>(dst), std::streamsize(n));
        // A short stream read leaves eof or fail bits set; they are cleared so later seek and read
        // calls on the same stream still work, and position_ stays where it was.
        if (uint64_t(stream_->gcount()) != n) {
            stream_->clear();
            return false;
        }
    }
    position_ += n;
    return true;
}

bool VdbInput::skip(uint64_t n) {
    // Skips check the same bound as reads, so skipping past the end fails instead of seeking
    // beyond the file.
    if (n > remaining()) return false;
    if (data_ == nullptr && n <= 4096) {
        // Short skips (leaf topology masks) stay in the stream's buffer instead of a
        // seek system call each.
        char discard[4096];
        return read(discard, n);
    }
    // Longer skips, and every skip over memory, just move the position through seek.
    return seek(position_ + n);
}

bool VdbInput::seek(uint64_t position) {
    // The end itself (position == size_) is a valid place to seek to; anything beyond it is
    // refused.
    if (position > size_) return false;
    if (data_ == nullptr) {
        // Any earlier failure bit is cleared first so seekg can act, and cleared again when the
        // seek fails so the stream stays usable.
        stream_->clear();
        stream_->seekg(std::streamoff(position), std::ios::beg);
        if (!*stream_) {
            stream_->clear();
            return false;
        }
    }
    // Memory input needs no work besides moving position_.
    position_ = position;
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

size_t count_mask_bits(const uint8_t* mask, size_t n) {
    // Counts set bits among the first n bits: whole bytes through popcount, then the last n % 8
    // bits one at a time. For n = 4096 this is 512 popcounts and no single-bit tests; for n = 12
    // it is one byte and then bits 8 to 11.
    size_t count = 0;
    const size_t whole = n / 8;
    for (size_t i = 0; i < whole; ++i) count += size_t(std::popcount(unsigned(mask[i])));
    for (size_t i = whole * 8; i < n; ++i) count += vdb_mask_bit(mask, i) ? 1 : 0;
    return count;
}

bool ends_with(const std::string& text, const char* suffix) {
    // True for an empty suffix; used to spot "_HalfFloat" at the end of a tree type name.
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Strings, metadata
// ---------------------------------------------------------------------------

bool read_vdb_string(VdbInput& in, std::string& out) {
    uint32_t length = 0;
    // The u32 length prefix is checked against the 4096-byte limit and the bytes left before out
    // is resized, so a damaged length cannot cause a large allocation.
    if (!in.read_value(length) || length > kVdbMaxStringBytes || length > in.remaining()) return false;
    out.resize(length);
    return in.read(out.data(), length);
}

bool read_vdb_metadata(VdbInput& in, uint32_t count, bool* half, std::array<int32_t, 3>* bbox_min,
                       std::array<int32_t, 3>* bbox_max) {
    // The entry count is capped before the loop; each entry is a name, a type name, a u32 byte
    // size and that many value bytes.
    if (count > kVdbMaxMetadataEntries) return false;
    std::string name;
    std::string type_name;
    for (uint32_t entry = 0; entry < count; ++entry) {
        uint32_t size = 0;
        // size is checked against the remaining bytes here so the skip or read below cannot run
        // past the end.
        if (!read_vdb_string(in, name) || !read_vdb_string(in, type_name) || !in.read_value(size) ||
            size > in.remaining())
            return false;
        // The three entries the reader uses are taken only when their size matches (a 1-byte flag,
        // three i32 for a box) and the caller passed a place for them; any other entry, or one of
        // these with another size, is skipped whole.
        if (half != nullptr && size == 1 && name == "is_saved_as_half_float") {
            uint8_t flag = 0;
            if (!in.read_value(flag)) return false;
            *half = flag != 0;
        } else if (bbox_min != nullptr && size == 12 && name == "file_bbox_min") {
            // The box corner is read as three raw int32 values straight into the array.
            if (!in.read(bbox_min->data(), 12)) return false;
        } else if (bbox_max != nullptr && size == 12 && name == "file_bbox_max") {
            if (!in.read(bbox_max->data(), 12)) return false;
        } else if (!in.skip(size)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Node values
// ---------------------------------------------------------------------------

namespace {

// How the value bytes of one node are stored: plain, zlib, or Blosc.
enum class ChunkCodec { Raw, Zip, Blosc };

ChunkCodec chunk_codec(const VdbValueCoding& coding) {
    // The earlier own dialect used the plain values 1 and 2 as flags; Blosc is tested first there
    // too, so flags 3 would read as Blosc.
    if (coding.dialect == VdbDialect::LegacyOwn) {
        if (coding.flags & kVdbLegacyFlagBlosc) return ChunkCodec::Blosc;
        if (coding.flags & kVdbLegacyFlagZip) return ChunkCodec::Zip;
        return ChunkCodec::Raw;
    }
    // OpenVDB: Blosc wins over zip when both bits are set.
    if (coding.flags & kVdbFlagBlosc) return ChunkCodec::Blosc;
    if (coding.flags & kVdbFlagZip) return ChunkCodec::Zip;
    return ChunkCodec::Raw;
}

// Reads `bytes` stored value bytes into dst (or skips them when dst is null).
// With a codec, an i64 size comes first: positive for a compressed chunk that must
// expand to exactly `bytes`, otherwise minus the raw byte count that follows.
bool read_value_chunk(VdbInput& in, ChunkCodec codec, uint64_t bytes, uint8_t* dst, VdbValueScratch& scratch) {
    // Raw values carry no size field: exactly `bytes` bytes follow, read into dst or skipped.
    if (codec == ChunkCodec::Raw) return dst != nullptr ? in.read(dst, bytes) : in.skip(bytes);
    int64_t size = 0;
    if (!in.read_value(size)) return false;
    // A zero or negative size means the chunk was stored uncompressed; its magnitude must match
    // bytes exactly, so size 0 is accepted only when bytes is 0.
    if (size <= 0) {
        // bytes is at most a few hundred KiB, so its negation is exact.
        if (size != -int64_t(bytes)) return false;
        return dst != nullptr ? in.read(dst, bytes) : in.skip(bytes);
    }
    // A compressed chunk larger than 64 MiB, or than what is left of the input, is refused before
    // scratch.chunk grows to hold it.
    if (size > kVdbMaxChunkBytes || uint64_t(size) > in.remaining()) return false;
    // With no destination, the compressed bytes are passed over without decoding.
    if (dst == nullptr) return in.skip(uint64_t(size));
    scratch.chunk.resize(size_t(size));
    if (!in.read(scratch.chunk.data(), uint64_t(size))) return false;
    if (codec == ChunkCodec::Zip) {
        size_t produced = 0;
        // zlib inflates straight into dst; output of any length other than bytes fails the node.
        return zlib_decompress_into(scratch.chunk.data(), scratch.chunk.size(), dst, size_t(bytes), produced) &&
               produced == bytes;
    }
    // Blosc expands into scratch.expanded first; its size must be exactly bytes before the copy
    // into dst.
    if (!blosc_decompress(scratch.chunk.data(), scratch.chunk.size(), scratch.expanded, size_t(bytes)) ||
        scratch.expanded.size() != bytes)
        return false;
    // OpenVDB stores a chunk even for no values (a bare 16-byte Blosc header); its
    // output is an empty vector without storage.
    if (bytes > 0) std::memcpy(dst, scratch.expanded.data(), size_t(bytes));
    return true;
}

// Reads k stored values (k x components, half or full) as floats into out.
bool read_stored_values(VdbInput& in, size_t k, const VdbValueCoding& coding, ChunkCodec codec, float* out,
                        VdbValueScratch& scratch) {
    // scalars counts floats, not values: a Vec3 leaf of 512 values has 1536 scalars, so 6144 bytes
    // at full width or 3072 as half.
    const size_t scalars = k * size_t(coding.components);
    // OpenVDB writes no chunk at all for zero half values, but a size field for
    // zero full-width ones.
    if (coding.half && scalars == 0) return true;
    // Full-width values land directly in the float output, with no conversion step.
    if (!coding.half) return read_value_chunk(in, codec, scalars * 4, reinterpret_cast<uint8_t*>(out), scratch);
    if (out == nullptr) return read_value_chunk(in, codec, scalars * 2, nullptr, scratch);
    // Half values go through scratch.raw (two bytes per scalar) and are widened one by one; the
    // memcpy avoids an unaligned 16-bit load.
    scratch.raw.resize(scalars * 2);
    if (!read_value_chunk(in, codec, scalars * 2, scratch.raw.data(), scratch)) return false;
    for (size_t i = 0; i < scalars; ++i) {
        uint16_t bits = 0;
        std::memcpy(&bits, scratch.raw.data() + 2 * i, 2);
        out[i] = half_to_float(bits);
    }
    return true;
}

// Decodes one node of the earlier own dialect: metadata 1 or 2 stores a single value for every
// slot, 4 stores only the values whose value-mask bit is set, and anything else stores all n.
bool read_own_node_values(VdbInput& in, size_t n, const VdbValueCoding& coding, const float* background,
                          const uint8_t* value_mask, float* dest, uint8_t metadata, VdbValueScratch& scratch) {
    const int c = coding.components;
    if (metadata == 1 || metadata == 2) {
        float one[3] = {0, 0, 0};
        // The single value is always read raw, whatever the grid's codec, and is copied to all n
        // slots of every channel.
        if (!read_stored_values(in, 1, coding, ChunkCodec::Raw, one, scratch)) return false;
        if (dest != nullptr)
            for (size_t i = 0; i < n; ++i)
                for (int ch = 0; ch < c; ++ch) dest[i * size_t(c) + size_t(ch)] = one[ch];
        return true;
    }
    const bool masked = metadata == kVdbNodeMaskAndOneValue;
    if (masked && value_mask == nullptr) return false;
    // k is the number of stored values: the set mask bits for metadata 4, otherwise n.
    const size_t k = masked ? count_mask_bits(value_mask, n) : n;
    // Unmasked nodes read all n values in place; a masked node being skipped reads past its k
    // values without scattering them.
    if (!masked || (dest == nullptr && k > 0)) return read_stored_values(in, k, coding, chunk_codec(coding), dest, scratch);
    // Skipping a masked node with no set bits: nothing was stored for it, so not even a size field
    // is consumed.
    if (dest == nullptr) return true;  // nothing stored
    // Only the masked values are stored (none at all when k is 0); the rest is background.
    scratch.values.resize(k * size_t(c));
    // With k = 0 nothing is read at all, not even a size field, so an empty masked node takes no
    // bytes in this dialect.
    if (k > 0 && !read_stored_values(in, k, coding, chunk_codec(coding), scratch.values.data(), scratch)) return false;
    size_t next = 0;
    // Scatters the k packed values back in mask order: the m-th set bit takes stored value m, and
    // every clear bit takes the background (0 when none is given). Example: n = 4 with bits 0 and
    // 3 set gives stored[0], bg, bg, stored[1].
    for (size_t i = 0; i < n; ++i) {
        const bool stored = vdb_mask_bit(value_mask, i);
        for (int ch = 0; ch < c; ++ch) {
            const float bg = background != nullptr ? background[ch] : 0.0f;
            dest[i * size_t(c) + size_t(ch)] = stored ? scratch.values[next * size_t(c) + size_t(ch)] : bg;
        }
        if (stored) ++next;
    }
    return true;
}

// Decodes one node with OpenVDB's per-node metadata: it fixes the values inactive slots take, may
// read one or two explicit inactive values and a selection mask, then reads either all n values or
// only the active ones.
bool read_openvdb_node_values(VdbInput& in, size_t n, const VdbValueCoding& coding, const float* background,
                              const uint8_t* value_mask, float* dest, uint8_t metadata, VdbValueScratch& scratch) {
    // Metadata above 6 names no encoding this reader knows, and the node is refused.
    if (metadata > kVdbNodeAllValues) return false;
    const int c = coding.components;
    // inactive[0] and inactive[1]: the values a clear and a set selection bit stand for.
    float inactive[2][3];
    for (int ch = 0; ch < c; ++ch) {
        const float bg = background != nullptr ? background[ch] : 0.0f;
        // Defaults: metadata 0 makes clear-selection slots +background and every other code makes
        // them -background, while set-selection slots are +background. Metadata 3 thus yields -bg
        // for clear bits and +bg for set bits.
        inactive[0][ch] = metadata == kVdbNodeInactiveBackground ? bg : -bg;
        inactive[1][ch] = bg;
    }
    // Inactive values are stored at full width, also in half grids.
    if (metadata == kVdbNodeOneInactiveValue || metadata == kVdbNodeMaskAndOneValue ||
        metadata == kVdbNodeMaskAndTwoValues) {
        // The explicit inactive values replace those defaults: metadata 2 and 4 set only
        // inactive[0], and 5 sets both.
        if (!in.read(inactive[0], 4 * uint64_t(c))) return false;
        if (metadata == kVdbNodeMaskAndTwoValues && !in.read(inactive[1], 4 * uint64_t(c))) return false;
    }
    const uint8_t* selection = nullptr;
    uint8_t selection_bytes[kVdbInternal5MaskBytes];
    if (metadata == kVdbNodeSelectionMask || metadata == kVdbNodeMaskAndOneValue ||
        metadata == kVdbNodeMaskAndTwoValues) {
        // The selection mask holds one bit per slot; n is at most 32768, so it fits the 4096-byte
        // stack buffer, and a larger mask is refused.
        const size_t mask_bytes = (n + 7) / 8;
        if (mask_bytes > sizeof(selection_bytes) || !in.read(selection_bytes, mask_bytes)) return false;
        selection = selection_bytes;
    }
    // Only the active values are stored when the file-level active-mask flag is set and the
    // metadata is not 6; otherwise all n are. Active-only storage needs the value mask to know
    // which slots were stored.
    const bool active_only = (coding.flags & kVdbFlagActiveMask) && metadata != kVdbNodeAllValues;
    if (active_only && value_mask == nullptr) return false;
    const size_t k = active_only ? count_mask_bits(value_mask, n) : n;
    const ChunkCodec codec = chunk_codec(coding);
    // When every slot is stored (an active-only node whose mask is full included), the values go
    // straight to dest, or are skipped when dest is null.
    if (k == n) return read_stored_values(in, n, coding, codec, dest, scratch);
    if (dest == nullptr) return read_stored_values(in, k, coding, codec, nullptr, scratch);
    // At least one element so data() is never null: with k = 0 a null pointer would make
    // read_value_chunk skip a compressed chunk instead of checking that it expands to zero bytes.
    scratch.values.resize(std::max<size_t>(k, 1) * size_t(c));
    if (!read_stored_values(in, k, coding, codec, scratch.values.data(), scratch)) return false;
    size_t next = 0;
    // Active slots take the next packed value; inactive slots take inactive[1] where the selection
    // bit is set and inactive[0] otherwise, and always inactive[0] when there is no selection
    // mask.
    for (size_t i = 0; i < n; ++i) {
        float* out = dest + i * size_t(c);
        if (vdb_mask_bit(value_mask, i)) {
            for (int ch = 0; ch < c; ++ch) out[ch] = scratch.values[next * size_t(c) + size_t(ch)];
            ++next;
        } else {
            const float* value = inactive[selection != nullptr && vdb_mask_bit(selection, i) ? 1 : 0];
            for (int ch = 0; ch < c; ++ch) out[ch] = value[ch];
        }
    }
    return true;
}

}  // namespace

bool read_vdb_node_values(VdbInput& in, size_t n, const VdbValueCoding& coding, const float* background,
                          const uint8_t* value_mask, float* dest, VdbValueScratch& scratch) {
    // n is bounded by the Internal5 slot count, the size of the selection buffer; only scalar and
    // Vec3 values are decoded.
    if (n > kVdbInternal5Values || (coding.components != 1 && coding.components != 3)) return false;
    uint8_t metadata = 0;
    // Each node begins with one metadata byte; its meaning depends on the dialect chosen for the
    // grid.
    if (!in.read_value(metadata)) return false;
    if (coding.dialect == VdbDialect::LegacyOwn)
        return read_own_node_values(in, n, coding, background, value_mask, dest, metadata, scratch);
    return read_openvdb_node_values(in, n, coding, background, value_mask, dest, metadata, scratch);
}

namespace {

// ---------------------------------------------------------------------------
// Transform
// ---------------------------------------------------------------------------

enum class MapResult { Ok, Unknown, Truncated, NonFinite };

bool all_finite(const double* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

MapResult read_transform(VdbInput& in, const std::string& map_type, VdbGrid& grid) {
    // Writes the diagonal scale and the last-row translation into index_to_world, mirrors the
    // translation into origin, and uses the x scale as voxel_size; off-diagonal entries keep the
    // identity's zeros.
    const auto set_scale_translate = [&](const double* translation, const double* scale) {
        for (int axis = 0; axis < 3; ++axis) {
            grid.index_to_world[size_t(axis)][size_t(axis)] = scale[axis];
            grid.index_to_world[3][size_t(axis)] = translation[axis];
            grid.origin[size_t(axis)] = translation[axis];
        }
        grid.voxel_size = scale[0];
    };
    const double zero[3] = {0, 0, 0};
    const double one[3] = {1, 1, 1};
    // Scale-translate maps store 18 doubles; only the first six (translation, then scale) are used
    // and checked for finiteness, and the rest are read only to move past them.
    if (map_type == "UniformScaleTranslateMap" || map_type == "ScaleTranslateMap") {
        double data[18];
        if (!in.read(data, sizeof(data))) return MapResult::Truncated;
        if (!all_finite(data, 6)) return MapResult::NonFinite;
        set_scale_translate(data, data + 3);
    } else if (map_type == "UniformScaleMap" || map_type == "ScaleMap") {
        double data[15];
        if (!in.read(data, sizeof(data))) return MapResult::Truncated;
        if (!all_finite(data, 3)) return MapResult::NonFinite;
        set_scale_translate(zero, data);
    } else if (map_type == "TranslationMap") {
        double data[3];
        if (!in.read(data, sizeof(data))) return MapResult::Truncated;
        if (!all_finite(data, 3)) return MapResult::NonFinite;
        // A pure translation keeps unit scale, so voxel_size becomes 1.
        set_scale_translate(data, one);
    } else if (map_type == "AffineMap" || map_type == "UnitaryMap") {
        double data[16];
        if (!in.read(data, sizeof(data))) return MapResult::Truncated;
        // An affine map is a full 4x4 matrix in the row-vector layout of index_to_world, so it is
        // copied as is, and the origin is its last row.
        if (!all_finite(data, 16)) return MapResult::NonFinite;
        for (size_t r = 0; r < 4; ++r)
            for (size_t col = 0; col < 4; ++col) grid.index_to_world[r][col] = data[r * 4 + col];
        for (size_t axis = 0; axis < 3; ++axis) grid.origin[axis] = data[12 + axis];
        // voxel_size is the length of the first row, the world step of one i index; a row shorter
        // than 1e-9 falls back to 1.0. Example: a first row of (0, 0.5, 0) gives 0.5.
        const double length = std::sqrt(data[0] * data[0] + data[1] * data[1] + data[2] * data[2]);
        grid.voxel_size = length > 1e-9 ? length : 1.0;
    } else {
        // Unknown map names are reported by read_grid_head with the name in the message.
        return MapResult::Unknown;
    }
    return MapResult::Ok;
}

// ---------------------------------------------------------------------------
// Topology
// ---------------------------------------------------------------------------

// One entry of a grid's leaf plan, in file order: a stored leaf (read from the leaf
// buffer section) or a tile. Tiles become leaves of one value only once the whole
// topology has been read and checked against the bytes of the file.
struct PlannedNode {
    // Voxel origin of the leaf or tile. It fits int32: root origins are read as int32 multiples of
    // 4096, so the largest is 2^31 - 4096, and child offsets of at most 4088 stay below 2^31.
    std::array<int32_t, 3> origin{};
    int32_t span = int32_t(kVdbLeafSpan);  // voxels per edge: 8 for leaves, 8, 128 or 4096 for tiles
    bool stored = true;
    // Used only for tiles: whether the tile's voxels count as active, and the value that fills
    // them per channel.
    bool tile_active = false;
    std::array<float, 3> tile_value{};
};

// The voxel memory a file may make the reader allocate: the caller's limit, and for
// a small file no more than its size can justify (tiles and instances cost a few
// bytes in the file but a whole leaf each in memory).
struct VoxelBudget {
    // Bytes of decoded voxel memory allowed, and used is the running total charged so far.
    uint64_t limit = 0;
    bool by_size = false;  // the file's size, not the caller's limit, sets it
    uint64_t used = 0;

    VoxelBudget(const VdbReadLimits& limits, uint64_t file_size) {
        const uint64_t per_byte = limits.expansion_bytes_per_file_byte;
        // When file_size x per_byte would overflow 64 bits, the size-based limit becomes
        // unlimited; a per_byte of 0 is treated as 1 for the division only.
        const uint64_t by_file = file_size > UINT64_MAX / std::max<uint64_t>(per_byte, 1) ? UINT64_MAX
                                                                                          : file_size * per_byte;
        const uint64_t justified = std::max(limits.expansion_floor_bytes, by_file);
        // Example with the defaults: a 100 000-byte file justifies max(64 MiB, 6.4 MB) = 64 MiB,
        // which is below 1 GiB, so limit is 64 MiB and by_size is true; a 100 MiB file justifies
        // 6400 MiB, so the 1 GiB limit applies.
        limit = std::min(limits.voxel_budget_bytes, justified);
        by_size = justified < limits.voxel_budget_bytes;
    }

    // Takes `bytes` more; false (with the message) when they do not fit.
    bool charge(uint64_t bytes, std::string* error) {
        // Testing bytes against the limit alone first keeps a request larger than the whole limit
        // from ever reaching the sum.
        if (bytes <= limit && used + bytes <= limit) {
            used += bytes;
            return true;
        }
        // The message gives the limit in whole MiB, rounded down, and adds "for its size" when the
        // file size set it.
        set_error(error, "OpenVDB file needs more voxel memory than the limit of " + std::to_string(limit >> 20) +
                             " MiB" + (by_size ? " for its size" : ""));
        return false;
    }
};

// Reads one grid's tree: read_topology walks the masks into plan and charges the budget,
// check_leaf_buffers compares the stored leaves with the bytes left, and read_leaf_buffers turns
// the plan into leaves; the calls must come in that order on the same input.
struct GridReader {
    VdbInput& in;
    VdbValueCoding coding;
    // Set by read_topology from the root node; every default inactive value and every replaced
    // non-finite value comes from it.
    std::array<float, 3> background{};
    VoxelBudget& budget;
    std::string* error;

    GridReader(VdbInput& input, const VdbValueCoding& value_coding, VoxelBudget& voxel_budget, std::string* error_text)
        : in(input), coding(value_coding), budget(voxel_budget), error(error_text) {}

    std::vector<PlannedNode> plan;
    uint64_t stored_leaves = 0;
    // total_leaves sizes the reserve in read_leaf_buffers.
    uint64_t total_leaves = 0;  // stored leaves and the leaves tiles expand to
    VdbValueScratch scratch;
    // The mask buffers are reused by every node of their level; the value vectors are sized in
    // read_topology once the component count is known.
    std::vector<uint8_t> i5_child_mask = std::vector<uint8_t>(kVdbInternal5MaskBytes);
    std::vector<uint8_t> i5_value_mask = std::vector<uint8_t>(kVdbInternal5MaskBytes);
    std::vector<uint8_t> i4_child_mask = std::vector<uint8_t>(kVdbInternal4MaskBytes);
    std::vector<uint8_t> i4_value_mask = std::vector<uint8_t>(kVdbInternal4MaskBytes);
    std::vector<float> i5_values;
    std::vector<float> i4_values;

    bool fail(const char* message) {
        set_error(error, message);
        return false;
    }

    // Decoded bytes per leaf over all components: 512 x 4 = 2048 for a scalar grid, 6144 for Vec3.
    uint64_t leaf_bytes() const { return uint64_t(kVdbLeafVoxels) * 4u * uint64_t(coding.components); }

    // The fewest bytes one stored leaf takes in the buffer section: its value mask and
    // metadata byte, and all its values when they are stored raw and never masked.
    uint64_t min_leaf_buffer_bytes() const {
        // Example: a raw OpenVDB float grid without the active-mask flag needs 65 + 512 x 4 = 2113
        // bytes per leaf, and a half one 65 + 1024 = 1089; any compressed, masked or
        // earlier-dialect grid needs only the 65-byte head.
        const uint64_t head = kVdbLeafMaskBytes + 1;
        const bool all_values_raw = chunk_codec(coding) == ChunkCodec::Raw && coding.dialect == VdbDialect::OpenVdb &&
                                    (coding.flags & kVdbFlagActiveMask) == 0;
        if (!all_values_raw) return head;
        return head + uint64_t(kVdbLeafVoxels) * (coding.half ? 2u : 4u) * uint64_t(coding.components);
    }

    // Charges `leaves` leaves (at most 2^27 at once) against the file's voxel budget
    // before any exist.
    bool charge(uint64_t leaves) {
        // The cap keeps the product in range: 2^27 leaves x 6144 bytes stays below 2^40. An
        // Internal5 tile is 512 leaves per edge, 2^27 in all.
        if (!budget.charge(leaves * leaf_bytes(), error)) return false;
        total_leaves += leaves;
        return true;
    }

    // A tile whose value is the background and that is inactive covers nothing; any
    // other tile is planned as leaves of its value (span voxels per edge).
    bool add_tile(const std::array<int64_t, 3>& origin, int64_t span, const float* value, bool active) {
        std::array<float, 3> v{};
        bool differs = false;
        for (int ch = 0; ch < coding.components; ++ch) {
            // Non-finite tile values are replaced by the background before the comparison, so an
            // inactive tile of such a value plans nothing.
            v[size_t(ch)] = std::isfinite(value[ch]) ? value[ch] : background[size_t(ch)];
            differs = differs || v[size_t(ch)] != background[size_t(ch)];
        }
        // An inactive tile of -background or of any other value is still planned.
        if (!active && !differs) return true;
        // Example: an Internal4 tile (span 128) is 16 leaves per edge, so 4096 leaves are charged;
        // a leaf-sized tile is charged one.
        const uint64_t per_edge = uint64_t(span / kVdbLeafSpan);
        if (!charge(per_edge * per_edge * per_edge)) return false;
        PlannedNode tile;
        tile.origin = {int32_t(origin[0]), int32_t(origin[1]), int32_t(origin[2])};
        tile.span = int32_t(span);
        tile.stored = false;
        tile.tile_active = active;
        tile.tile_value = v;
        plan.push_back(tile);
        return true;
    }

    bool read_internal4(const std::array<int64_t, 3>& origin) {
        const size_t c = size_t(coding.components);
        // Internal4 node: child mask, value mask, then the node's 4096 slot values, which are the
        // tile values where a child bit is clear.
        if (!in.read(i4_child_mask.data(), kVdbInternal4MaskBytes) ||
            !in.read(i4_value_mask.data(), kVdbInternal4MaskBytes) ||
            !read_vdb_node_values(in, kVdbInternal4Values, coding, background.data(), i4_value_mask.data(),
                                  i4_values.data(), scratch))
            return fail("Truncated OpenVDB Internal4 topology");
        // Every child leaf needs its 64-byte topology mask here.
        const uint64_t children = count_mask_bits(i4_child_mask.data(), kVdbInternal4Values);
        // Fails early when the set child bits need more 64-byte leaf masks than the input holds,
        // before any leaf is charged.
        if (children * kVdbLeafMaskBytes > in.remaining()) return fail("Truncated OpenVDB Leaf3 topology mask");
        for (size_t j = 0; j < kVdbInternal4Values; ++j) {
            // Slot j is x-major: x = j >> 8, y = (j >> 4) & 15, z = j & 15, each step 8 voxels.
            // Example: j = 273 is (1, 1, 1), the origin plus (8, 8, 8).
            const std::array<int64_t, 3> leaf_origin = {origin[0] + kVdbLeafSpan * int64_t((j >> 8) & 15),
                                                        origin[1] + kVdbLeafSpan * int64_t((j >> 4) & 15),
                                                        origin[2] + kVdbLeafSpan * int64_t(j & 15)};
            // A slot without a child is a tile one leaf in size, taken from this node's values.
            if (!vdb_mask_bit(i4_child_mask.data(), j)) {
                if (!add_tile(leaf_origin, kVdbLeafSpan, &i4_values[j * c], vdb_mask_bit(i4_value_mask.data(), j)))
                    return false;
                continue;
            }
            // The leaf's topology mask is passed over: the leaf buffer section carries each leaf's
            // value mask again, and read_leaf_buffers uses that one.
            if (!in.skip(kVdbLeafMaskBytes)) return fail("Truncated OpenVDB Leaf3 topology mask");
            if (!charge(1)) return false;
            ++stored_leaves;
            PlannedNode leaf;
            leaf.origin = {int32_t(leaf_origin[0]), int32_t(leaf_origin[1]), int32_t(leaf_origin[2])};
            plan.push_back(leaf);
        }
        return true;
    }

    bool read_internal5(const std::array<int64_t, 3>& origin) {
        const size_t c = size_t(coding.components);
        if (!in.read(i5_child_mask.data(), kVdbInternal5MaskBytes) ||
            !in.read(i5_value_mask.data(), kVdbInternal5MaskBytes) ||
            !read_vdb_node_values(in, kVdbInternal5Values, coding, background.data(), i5_value_mask.data(),
                                  i5_values.data(), scratch))
            return fail("Truncated OpenVDB Internal5 topology");
        // Every Internal4 child needs at least its two masks and a metadata byte here.
        const uint64_t children = count_mask_bits(i5_child_mask.data(), kVdbInternal5Values);
        // Each Internal4 child needs at least 1025 bytes (two 512-byte masks and a metadata byte);
        // a child count beyond what remains fails before the walk.
        if (children * (2 * kVdbInternal4MaskBytes + 1) > in.remaining())
            return fail("Truncated OpenVDB Internal4 topology");
        for (size_t i = 0; i < kVdbInternal5Values; ++i) {
            // Slot i is x-major over 32 per axis, each step 128 voxels: i = 1057 (1024 + 32 + 1)
            // gives the origin plus (128, 128, 128).
            const std::array<int64_t, 3> child_origin = {origin[0] + kVdbInternal4Span * int64_t((i >> 10) & 31),
                                                         origin[1] + kVdbInternal4Span * int64_t((i >> 5) & 31),
                                                         origin[2] + kVdbInternal4Span * int64_t(i & 31)};
            // Children are read depth-first in bit order, so plan keeps the file's leaf order,
            // which the leaf buffer section follows.
            if (vdb_mask_bit(i5_child_mask.data(), i)) {
                if (!read_internal4(child_origin)) return false;
            } else if (!add_tile(child_origin, kVdbInternal4Span, &i5_values[i * c],
                                 vdb_mask_bit(i5_value_mask.data(), i))) {
                return false;
            }
        }
        return true;
    }

    static bool on_root_grid(const int32_t* origin) {
        for (int axis = 0; axis < 3; ++axis)
            if (vdb_floor_to(origin[axis], kVdbInternal5Span) != origin[axis]) return false;
        return true;
    }

    // Buffer count, background, root tiles and children.
    bool read_topology() {
        const size_t c = size_t(coding.components);
        int32_t buffer_count = 0;
        uint32_t tile_count = 0;
        uint32_t child_count = 0;
        // Root layout: an i32 buffer count, the background (one or three floats), then the tile
        // count and the child count, each count capped.
        if (!in.read_value(buffer_count) || !in.read(background.data(), 4 * c) || !in.read_value(tile_count) ||
            !in.read_value(child_count) || child_count > kVdbMaxRootChildren || tile_count > kVdbMaxRootTiles)
            return fail("Truncated or invalid OpenVDB RootNode");
        // Sized once per grid; read_internal5 and read_internal4 fill them through
        // read_vdb_node_values.
        i5_values.resize(kVdbInternal5Values * c);
        i4_values.resize(kVdbInternal4Values * c);
        for (uint32_t t = 0; t < tile_count; ++t) {
            int32_t origin[3];
            float value[3];
            uint8_t active = 0;
            // A root tile is an int32 origin, its value and an active byte, and it spans a whole
            // Internal5 node.
            if (!in.read(origin, 12) || !in.read(value, 4 * c) || !in.read_value(active))
                return fail("Truncated OpenVDB RootNode tile");
            if (!on_root_grid(origin)) return fail("OpenVDB root tile origin is not on its node grid");
            if (!add_tile({origin[0], origin[1], origin[2]}, kVdbInternal5Span, value, active != 0)) return false;
        }
        // Each child needs at least its origin and two masks here.
        if (uint64_t(child_count) * (12 + 2 * kVdbInternal5MaskBytes) > in.remaining())
            return fail("Truncated OpenVDB Internal5 topology");
        for (uint32_t r = 0; r < child_count; ++r) {
            int32_t origin[3];
            if (!in.read(origin, 12)) return fail("Truncated OpenVDB Internal5 topology");
            if (!on_root_grid(origin)) return fail("OpenVDB Internal5 origin is not on its node grid");
            if (!read_internal5({origin[0], origin[1], origin[2]})) return false;
        }
        return true;
    }

    // Every stored leaf the topology names needs its buffers in the `available` bytes
    // of the leaf buffer section; checked before any leaf is made.
    bool check_leaf_buffers(uint64_t available) {
        // Dividing instead of multiplying keeps the test from overflowing. Example: 10 000 bytes
        // with a 65-byte minimum allow 153 stored leaves.
        if (stored_leaves > available / min_leaf_buffer_bytes())
            return fail("OpenVDB topology names more leaves than the file holds");
        return true;
    }

    // -----------------------------------------------------------------------
    // Leaf buffers
    // -----------------------------------------------------------------------

    // Fills one grid per component from the plan, reading stored leaves in order and
    // expanding tiles.
    bool read_leaf_buffers(std::vector<VdbGrid>& grids) {
        const size_t c = size_t(coding.components);
        for (VdbGrid& grid : grids) {
            // Reserving total_leaves, already within the voxel budget, lets the pushes below run
            // without reallocation.
            grid.leaves.reserve(size_t(total_leaves));
            grid.leaf_masks.reserve(size_t(total_leaves));
        }
        std::vector<float> values(kVdbLeafVoxels * c);
        std::array<uint8_t, kVdbLeafMaskBytes> mask{};
        // lo and hi track the inclusive voxel extent of every planned node (a leaf at origin 0
        // spans 0 to 7), for grids that stored no box.
        std::array<int64_t, 3> lo = {INT64_MAX, INT64_MAX, INT64_MAX};
        std::array<int64_t, 3> hi = {INT64_MIN, INT64_MIN, INT64_MIN};
        for (const PlannedNode& planned : plan) {
            for (size_t axis = 0; axis < 3; ++axis) {
                lo[axis] = std::min<int64_t>(lo[axis], planned.origin[axis]);
                hi[axis] = std::max<int64_t>(hi[axis], int64_t(planned.origin[axis]) + planned.span - 1);
            }
            if (!planned.stored) {
                expand_tile(planned, grids);
                continue;
            }
            // Stored leaves appear in plan order, each with its 64-byte value mask before its
            // values; the mask decides which values were stored and gives the active voxel count.
            if (!in.read(mask.data(), kVdbLeafMaskBytes)) return fail("Truncated OpenVDB Leaf3 block value mask");
            if (!read_vdb_node_values(in, kVdbLeafVoxels, coding, background.data(), mask.data(), values.data(),
                                      scratch))
                return fail(c == 3 ? "Truncated OpenVDB Vec3 Leaf3 block values" : "Truncated OpenVDB Leaf3 block values");
            const uint64_t active = count_mask_bits(mask.data(), kVdbLeafVoxels);
            for (size_t ch = 0; ch < c; ++ch) {
                VdbGrid& grid = grids[ch];
                VdbLeaf& leaf = grid.leaves.emplace_back();
                grid.leaf_masks.push_back(mask);
                // An arithmetic right shift by 3 is floor division by 8, so origin -8 gives coord
                // -1 and origin 16 gives 2.
                for (int axis = 0; axis < 3; ++axis) leaf.coord[size_t(axis)] = planned.origin[size_t(axis)] >> 3;
                float max_abs = grid.max_abs_value;
                for (size_t v = 0; v < kVdbLeafVoxels; ++v) {
                    float value = values[v * c + ch];
                    // Non-finite values become the background and are left out of max_abs_value,
                    // which thus reflects finite values only.
                    if (!std::isfinite(value)) value = background[ch];
                    else max_abs = std::max(max_abs, std::fabs(value));
                    leaf.values[v] = value;
                }
                grid.max_abs_value = max_abs;
                grid.active_voxel_count += active;
            }
        }
        for (VdbGrid& grid : grids) {
            // A stored box of all zeros counts as none given; the box from the plan then replaces
            // it, and an empty plan keeps the zeros.
            const bool stored_box_empty = grid.bbox_min == std::array<int32_t, 3>{} &&
                                          grid.bbox_max == std::array<int32_t, 3>{};
            if (stored_box_empty && !plan.empty())
                for (size_t axis = 0; axis < 3; ++axis) {
                    grid.bbox_min[axis] = int32_t(lo[axis]);
                    grid.bbox_max[axis] = int32_t(hi[axis]);
                }
        }
        return true;
    }

    // A tile as leaves of its value, x slowest, z fastest.
    void expand_tile(const PlannedNode& tile, std::vector<VdbGrid>& grids) const {
        // per_edge is 1, 16 or 512 for spans 8, 128 and 4096; every leaf of the tile is the same
        // filled leaf and mask, with only coord changed.
        const int64_t per_edge = tile.span / kVdbLeafSpan;
        const uint64_t leaves = uint64_t(per_edge * per_edge * per_edge);
        std::array<uint8_t, kVdbLeafMaskBytes> mask{};
        mask.fill(tile.tile_active ? 0xFF : 0x00);
        for (size_t ch = 0; ch < grids.size(); ++ch) {
            VdbGrid& grid = grids[ch];
            VdbLeaf leaf;
            leaf.values.fill(tile.tile_value[ch]);
            grid.max_abs_value = std::max(grid.max_abs_value, std::fabs(tile.tile_value[ch]));
            // An active tile adds all its voxels, leaves x 512, to the count; its value also feeds
            // max_abs_value, even when it is the background.
            if (tile.tile_active) grid.active_voxel_count += leaves * kVdbLeafVoxels;
            for (int64_t x = 0; x < per_edge; ++x)
                for (int64_t y = 0; y < per_edge; ++y)
                    for (int64_t z = 0; z < per_edge; ++z) {
                        // coord steps by one per leaf: the tile origin divided by 8, plus x, y and
                        // z.
                        leaf.coord = {int32_t((tile.origin[0] + x * kVdbLeafSpan) >> 3),
                                      int32_t((tile.origin[1] + y * kVdbLeafSpan) >> 3),
                                      int32_t((tile.origin[2] + z * kVdbLeafSpan) >> 3)};
                        grid.leaves.push_back(leaf);
                        grid.leaf_masks.push_back(mask);
                    }
        }
    }
};

// ---------------------------------------------------------------------------
// File
// ---------------------------------------------------------------------------

struct GridDescriptor {
    std::string unique_name;
    std::string type_name;
    std::string parent_name;
    // grid_position is the start of the grid body, block_position the start of its leaf buffers,
    // end_position the end of the grid.
    int64_t grid_position = 0;
    int64_t block_position = 0;
    int64_t end_position = 0;
};

// OpenVDB makes duplicate names unique with a record separator and a number.
std::string display_name(const std::string& unique_name) {
    // Example: "density\x1e1" becomes "density"; a name with no separator stays whole.
    const size_t separator = unique_name.find('\x1e');
    return separator == std::string::npos ? unique_name : unique_name.substr(0, separator);
}

std::vector<VdbGrid> component_grids(const VdbGrid& base, int components) {
    // Every copy starts from the same base (name, transform, stored box); a Vec3 grid gets ".x",
    // ".y" and ".z" appended, and a scalar grid keeps its name.
    std::vector<VdbGrid> grids(size_t(components), base);
    if (components == 3) {
        const char* suffix[3] = {".x", ".y", ".z"};
        for (size_t ch = 0; ch < 3; ++ch) grids[ch].name += suffix[ch];
    }
    return grids;
}

struct FileReader {
    VdbInput& in;
    VdbVolume& volume;
    std::string* error;
    const VdbReadLimits& limits;
    bool own_uuid = false;  // written by this system (any release)
    // A file written to a stream has no grid offsets: each grid body follows its
    // descriptor, and a grid can only be passed by reading it.
    bool streamed = false;
    // Built from the input size, so one budget covers all grids of the file, instances included.
    VoxelBudget budget;

    FileReader(VdbInput& input, VdbVolume& out, std::string* error_text, const VdbReadLimits& read_limits)
        : in(input), volume(out), error(error_text), limits(read_limits), budget(read_limits, input.size()) {}

    // Unique name -> first index in volume.grids and component count, for instances.
    std::unordered_map<std::string, std::pair<size_t, int>> decoded;
    // Unique name to type name of every skipped grid, so an instance of one is skipped as well.
    std::unordered_map<std::string, std::string> skipped_types;

    bool fail(std::string message) {
        set_error(error, std::move(message));
        return false;
    }

    bool read_header(uint32_t& grid_count) {
        // A file under 64 bytes cannot hold the archive header with its two counts, and is refused
        // before any read.
        if (in.size() < 64) return fail("OpenVDB file too short");
        std::array<uint8_t, 8> magic{};
        if (!in.read(magic.data(), 8) || magic != kVdbMagic) return fail("Invalid OpenVDB magic header");
        if (!in.read_value(volume.file_version) || !in.read_value(volume.library_major) ||
            !in.read_value(volume.library_minor))
            return fail("Truncated or invalid OpenVDB archive header");
        // Older and newer layouts differ before the first grid (no UUID text, other
        // node encodings): refuse them rather than misparse.
        if (volume.file_version < kVdbMinReadVersion || volume.file_version > kVdbMaxReadVersion)
            return fail("Unsupported OpenVDB file format version: " + std::to_string(volume.file_version));
        uint8_t has_offsets = 0;
        char uuid[kVdbUuidBytes];
        uint32_t metadata_count = 0;
        // The archive's own metadata is passed over; only the grid count, capped at 1024, is kept.
        if (!in.read_value(has_offsets) || !in.read(uuid, kVdbUuidBytes) || !in.read_value(metadata_count) ||
            !read_vdb_metadata(in, metadata_count) || !in.read_value(grid_count) || grid_count > kVdbMaxGrids)
            return fail("Truncated or invalid OpenVDB archive header");
        // The 36 UUID bytes are compared with no terminator; only an exact match marks the own
        // dialect.
        own_uuid = std::memcmp(uuid, kVdbOwnUuid, kVdbUuidBytes) == 0;
        streamed = has_offsets == 0;
        return true;
    }

    bool read_descriptor(GridDescriptor& d) {
        // A descriptor is the unique name, the tree type, the parent name (empty unless an
        // instance) and three i64 offsets.
        if (!read_vdb_string(in, d.unique_name) || !read_vdb_string(in, d.type_name) ||
            !read_vdb_string(in, d.parent_name) || !in.read_value(d.grid_position) ||
            !in.read_value(d.block_position) || !in.read_value(d.end_position))
            return fail("Truncated OpenVDB GridDescriptor");
        if (streamed) {  // positions become known while the grid is read
            // In a streamed file the stored offsets are not used: the grid starts here, and block
            // and end positions stay -1 until read_grid or read_instance learns them.
            d.grid_position = int64_t(in.position());
            d.block_position = -1;
            d.end_position = -1;
            return true;
        }
        // An instance stores no tree, and OpenVDB leaves its block position 0.
        const bool block_ok = !d.parent_name.empty() ||
                              (d.grid_position <= d.block_position && d.block_position <= d.end_position);
        if (d.grid_position < 0 || d.grid_position > d.end_position || !block_ok || uint64_t(d.end_position) > in.size())
            return fail("Invalid OpenVDB GridDescriptor offsets");
        return true;
    }

    void skip_grid(const GridDescriptor& d, const std::string& type_name) {
        // The listed name drops the uniquifying suffix; skipped_types keeps the unique one for
        // instance lookup.
        volume.skipped.push_back({display_name(d.unique_name), type_name});
        skipped_types[d.unique_name] = type_name;
    }

    // Compression flags, metadata and transform: the part every grid body starts with.
    bool read_grid_head(const GridDescriptor& d, VdbGrid& grid, VdbValueCoding& coding) {
        // In a streamed file grid_position is the current position, so this seek stays put.
        if (!in.seek(uint64_t(d.grid_position))) return fail("Truncated OpenVDB Grid metadata");
        uint32_t metadata_count = 0;
        if (!in.read_value(coding.flags) || !in.read_value(metadata_count) ||
            !read_vdb_metadata(in, metadata_count, &coding.half, &grid.bbox_min, &grid.bbox_max))
            return fail("Truncated OpenVDB Grid metadata");
        // Flags above 7 set bits that neither layout knows.
        if (coding.flags > kVdbMaxFlags) return fail("Unsupported OpenVDB stream compression flags.");
        // An earlier release wrote its compressed files with flags 1 and 2 in a dialect
        // of its own; its uncompressed files (flags 0) are the same in both.
        coding.dialect = own_uuid && coding.flags <= kVdbLegacyFlagBlosc ? VdbDialect::LegacyOwn : VdbDialect::OpenVdb;
        std::string map_type;
        if (!read_vdb_string(in, map_type)) return fail("Truncated OpenVDB transform name");
        switch (read_transform(in, map_type, grid)) {
            case MapResult::Ok: return true;
            case MapResult::Unknown: return fail("Unsupported OpenVDB map type: " + map_type);
            case MapResult::Truncated: return fail("Truncated OpenVDB transform");
            case MapResult::NonFinite: return fail("Non-finite number in OpenVDB transform");
        }
        // Reached only if read_transform returns a value outside the four listed.
        return false;
    }

    // A grid that shares its tree with an earlier one stores no tree of its own.
    bool read_instance(GridDescriptor& d, VdbGrid& base, VdbValueCoding& coding) {
        // An instance of a skipped grid is skipped too, under its own type name.
        if (const auto it = skipped_types.find(d.parent_name); it != skipped_types.end()) {
            skip_grid(d, d.type_name);
            return true;
        }
        const auto parent = decoded.find(d.parent_name);
        if (parent == decoded.end())
            return fail("OpenVDB grid instance has no readable parent grid: " + d.parent_name);
        // The instance reads its own head, so its transform and stored box are its own while its
        // tree comes from the parent.
        if (!read_grid_head(d, base, coding)) return false;
        // In a streamed file the instance body ends after its head, since no tree follows.
        if (streamed) d.end_position = int64_t(in.position());
        const auto [first, components] = parent->second;
        // The copies count against the budget like decoded leaves: parent leaves x components x
        // 2048 bytes.
        uint64_t leaves = volume.grids[first].leaves.size() * uint64_t(components);
        if (!budget.charge(leaves * kVdbLeafVoxels * 4, error)) return false;
        std::vector<VdbGrid> grids = component_grids(base, components);
        for (size_t ch = 0; ch < size_t(components); ++ch) {
            const VdbGrid& source = volume.grids[first + ch];
            VdbGrid& grid = grids[ch];
            grid.background = source.background;
            grid.active_voxel_count = source.active_voxel_count;
            grid.max_abs_value = source.max_abs_value;
            // Leaves and masks are copied, so the instance grid stands alone in volume.grids.
            grid.leaves = source.leaves;
            grid.leaf_masks = source.leaf_masks;
            // The parent's box is used only when the instance stored none.
            if (grid.bbox_min == std::array<int32_t, 3>{} && grid.bbox_max == std::array<int32_t, 3>{}) {
                grid.bbox_min = source.bbox_min;
                grid.bbox_max = source.bbox_max;
            }
        }
        // Recorded under the instance's own unique name, so a later instance may name it as its
        // parent.
        decoded[d.unique_name] = {volume.grids.size(), components};
        for (VdbGrid& grid : grids) volume.grids.push_back(std::move(grid));
        return true;
    }

    bool read_grid(GridDescriptor& d) {
        std::string tree_type = d.type_name;
        VdbValueCoding coding;
        // "_HalfFloat" only sets half storage; the rest of the name must be one of the two 5-4-3
        // tree types.
        coding.half = ends_with(tree_type, kVdbHalfSuffix);
        if (coding.half) tree_type.resize(tree_type.size() - std::strlen(kVdbHalfSuffix));
        if (tree_type != kVdbFloatTreeType && tree_type != kVdbVec3sTreeType) {
            // Without offsets an unknown grid's end cannot be found, so the whole read fails
            // instead of skipping the grid.
            if (streamed) return fail("Unsupported OpenVDB grid type in a file without grid offsets: " + d.type_name);
            skip_grid(d, d.type_name);
            return true;
        }
        coding.components = tree_type == kVdbVec3sTreeType ? 3 : 1;

        VdbGrid base;
        base.name = display_name(d.unique_name);
        base.type_name = d.type_name;
        if (!d.parent_name.empty()) return read_instance(d, base, coding);
        if (!read_grid_head(d, base, coding)) return false;

        GridReader reader(in, coding, budget, error);
        if (!reader.read_topology()) return false;
        // The leaf buffers follow the topology directly and end the grid: a topology
        // that ends elsewhere, or buffers that do, were misread (a damaged count or mask).
        if (streamed) d.block_position = int64_t(in.position());
        // The leaf buffers must start exactly where the topology ended; in a streamed file
        // block_position was just set to this position, so the test only bites in files with
        // offsets.
        if (in.position() != uint64_t(d.block_position))
            return fail("OpenVDB topology does not end where the leaf buffers begin");
        const uint64_t buffer_end = streamed ? in.size() : uint64_t(d.end_position);
        // The min keeps the difference from wrapping when block_position lies past buffer_end.
        if (!reader.check_leaf_buffers(buffer_end - std::min<uint64_t>(buffer_end, uint64_t(d.block_position))))
            return false;
        std::vector<VdbGrid> grids = component_grids(base, coding.components);
        // Each component grid takes its channel of the root background.
        for (size_t ch = 0; ch < grids.size(); ++ch) grids[ch].background = reader.background[ch];
        if (!reader.read_leaf_buffers(grids)) return false;
        if (streamed) d.end_position = int64_t(in.position());
        // The leaf buffers must end exactly at the grid's end; a mismatch means a count or a mask
        // was misread.
        if (in.position() != uint64_t(d.end_position)) return fail("OpenVDB leaf buffers do not end at the grid's end");
        // decoded stores the index of the first component grid, and read_instance relies on the
        // other components following it in order.
        decoded[d.unique_name] = {volume.grids.size(), coding.components};
        for (VdbGrid& grid : grids) volume.grids.push_back(std::move(grid));
        return true;
    }

    bool read() {
        uint32_t grid_count = 0;
        if (!read_header(grid_count)) return false;
        for (uint32_t g = 0; g < grid_count; ++g) {
            GridDescriptor d;
            if (!read_descriptor(d) || !read_grid(d)) return false;
            // Moves to the next descriptor: for a skipped grid in a file with offsets this jumps
            // over its body, and in a streamed file it is where reading stopped.
            if (!in.seek(uint64_t(d.end_position))) return fail("Invalid OpenVDB GridDescriptor offsets");
        }
        // A file whose every grid was skipped fails with the first skipped type; volume.skipped is
        // then non-empty, since each grid is decoded, skipped or ends the read.
        if (grid_count > 0 && volume.grids.empty())
            return fail("Unsupported OpenVDB grid type: " + volume.skipped.front().type_name);
        return true;
    }
};

bool read_vdb_input(VdbInput& in, VdbVolume& volume, std::string* error, const VdbReadLimits& limits) {
    // Any earlier content is cleared, so the volume holds only what this read produced.
    volume.file_version = 0;
    volume.library_major = 0;
    volume.library_minor = 0;
    volume.grids.clear();
    volume.skipped.clear();
    FileReader reader(in, volume, error, limits);
    return reader.read();
}

}  // namespace

bool read_vdb(const std::filesystem::path& path, VdbVolume& volume, std::string* error, const VdbReadLimits& limits) {
    // Cleared here as well, so an open failure also leaves an empty volume.
    volume.file_version = 0;
    volume.library_major = 0;
    volume.library_minor = 0;
    volume.grids.clear();
    volume.skipped.clear();
    // Regular files only: a FIFO would block the open until a writer came, a device
    // could stream for ever.
    uint64_t size = 0;
    std::ifstream file;
    // The file is opened only when regular_file_size succeeds; otherwise is_open stays false and
    // the open error is reported.
    if (regular_file_size(path, size)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        set_error(error, "Unable to open VDB file: " + path.string());
        return false;
    }
    // size comes from the file system and bounds every read and seek through VdbInput.
    VdbInput in(file, size);
    return read_vdb_input(in, volume, error, limits);
}

bool read_vdb_bytes(const uint8_t* data, size_t size, VdbVolume& volume, std::string* error,
                    const VdbReadLimits& limits) {
    // A null pointer is read as an input of size 0, which read_header then refuses as too short.
    VdbInput in(data != nullptr ? data : reinterpret_cast<const uint8_t*>(""), data != nullptr ? size : 0);
    return read_vdb_input(in, volume, error, limits);
}

}  // namespace qh::io
