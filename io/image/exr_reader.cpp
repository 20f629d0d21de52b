#include "io/image/exr_reader.h"

#include "io/error_out.h"
#include "io/codec/deflate.h"
#include "io/codec/half_float.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Contents
//   1. Little-endian reads and value conversion
//   2. Header attributes
//   3. Scanline blocks

namespace qh::io {
namespace {

// ---------------------------------------------------------------------------
// 1. Little-endian reads and value conversion
// ---------------------------------------------------------------------------

uint64_t load_u64(const uint8_t* p) { return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32); }

// Pixel types: 0 UINT, 1 HALF, 2 FLOAT; any other number reads as UINT.
constexpr uint32_t kPixelHalf = 1;
constexpr uint32_t kPixelFloat = 2;

// Images up to this many pixels (64 MiB as floats) are read from a file of any size;
// larger ones need a file byte per kExrPixelsPerFileByte pixels, so that a file under
// 1 MB expands to at most 8 million pixels (128 MiB).
constexpr uint64_t kExrFreePixels = uint64_t{1} << 22;
constexpr uint64_t kExrPixelsPerFileByte = 8;

constexpr uint8_t kCompressionNone = 0;
constexpr uint8_t kCompressionZip = 3;

uint32_t pixel_type_bytes(uint32_t type) { return type == kPixelHalf ? 2 : 4; }

// Infinity and NaN become 0 so that one bad sample cannot poison the lighting.
float convert_value(uint32_t type, const uint8_t* p) {
    if (type == kPixelHalf) {
        const uint16_t bits = static_cast<uint16_t>(p[0] | (p[1] << 8));
        if (((bits >> 10) & 0x1F) == 0x1F) return 0.0f;
        return half_to_float(bits);
    }
    const uint32_t bits = load_u32(p);
    if (type == kPixelFloat) {
        float f;
        std::memcpy(&f, &bits, 4);
        return std::isfinite(f) ? f : 0.0f;
    }
    return static_cast<float>(bits);
}

// ---------------------------------------------------------------------------
// 2. Header attributes
// ---------------------------------------------------------------------------

struct Channel {
    std::string name;
    uint32_t type = 0;
    int target = -1;  // 0..3 RGBA, 4 luminance, -1 skipped
};

int channel_target(const std::string& name) {
    if (name == "R" || name == "r") return 0;
    if (name == "G" || name == "g") return 1;
    if (name == "B" || name == "b") return 2;
    if (name == "A" || name == "a") return 3;
    if (name == "Y" || name == "y") return 4;
    return -1;
}

// A NUL-terminated string of at most 512 bytes starting at pos, entirely inside
// the buffer; pos moves past the NUL.
bool read_header_string(const uint8_t* data, size_t size, size_t& pos, std::string& out) {
    constexpr size_t kMaxName = 512;
    const size_t limit = std::min(size - pos, kMaxName + 1);
    const void* nul = std::memchr(data + pos, 0, limit);
    if (nul == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data + pos));
    out.assign(reinterpret_cast<const char*>(data + pos), length);
    pos += length + 1;
    return true;
}

void parse_channel_list(const uint8_t* value, size_t size, std::vector<Channel>& channels) {
    size_t pos = 0;
    while (pos < size) {
        const void* nul = std::memchr(value + pos, 0, size - pos);
        if (nul == nullptr) return;
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (value + pos));
        if (length == 0) return;
        const size_t fields = pos + length + 1;
        if (size - fields < 16) return;
        Channel c;
        c.name.assign(reinterpret_cast<const char*>(value + pos), length);
        c.type = load_u32(value + fields);
        c.target = channel_target(c.name);
        channels.push_back(std::move(c));
        pos = fields + 16;
    }
}

// Names a few of the channels for a message: at most three, each cut to 64 bytes, with
// control bytes shown as '?' so a file cannot send terminal escapes to a log.
std::string some_channel_names(const std::vector<Channel>& channels) {
    constexpr size_t kShown = 3;
    constexpr size_t kMaxShownName = 64;
    std::string names;
    for (size_t c = 0; c < channels.size() && c < kShown; ++c) {
        if (c > 0) names += ", ";
        for (char ch : channels[c].name.substr(0, kMaxShownName)) {
            const unsigned char u = static_cast<unsigned char>(ch);
            names += (u < 0x20 || u == 0x7F) ? '?' : ch;
        }
    }
    if (channels.size() > kShown) names += " and " + std::to_string(channels.size() - kShown) + " more";
    return names;
}

struct Header {
    std::vector<Channel> channels;
    uint8_t compression = 0;
    bool has_window = false;
    int32_t xmin = 0, ymin = 0, xmax = -1, ymax = -1;
    size_t end = 0;  // offset just past the header
};

bool parse_header(const uint8_t* data, size_t size, Header& h, std::string* error) {
    auto fail = [&](const char* message) {
        if (error) *error = message;
        return false;
    };
    size_t pos = 8;
    while (pos < size) {
        std::string name, type;
        if (!read_header_string(data, size, pos, name)) return fail("Truncated EXR header attributes.");
        if (name.empty()) break;
        if (!read_header_string(data, size, pos, type) || size - pos < 4)
            return fail("Malformed EXR header attribute type.");
        const int32_t value_size = load_i32(data + pos);
        pos += 4;
        if (value_size < 0 || static_cast<size_t>(value_size) > size - pos)
            return fail("Out-of-bounds EXR attribute size.");
        const uint8_t* value = data + pos;
        const size_t n = static_cast<size_t>(value_size);
        if (name == "channels" && type == "chlist") {
            parse_channel_list(value, n, h.channels);
        } else if (name == "compression" && n >= 1) {
            h.compression = value[0];
        } else if (name == "dataWindow" && n >= 16) {
            h.xmin = load_i32(value);
            h.ymin = load_i32(value + 4);
            h.xmax = load_i32(value + 8);
            h.ymax = load_i32(value + 12);
            h.has_window = true;
        }
        // lineOrder and every other attribute do not change how blocks are read.
        pos += n;
    }
    h.end = pos;
    return true;
}

// ---------------------------------------------------------------------------
// 3. Scanline blocks
// ---------------------------------------------------------------------------

// ZIP and ZIPS blocks store a byte delta predictor over two interleaved halves.
void undo_predictor_and_interleave(std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
    const size_t r = bytes.size();
    for (size_t k = 1; k < r; ++k) bytes[k] = static_cast<uint8_t>(bytes[k] + bytes[k - 1] - 128);
    out.resize(r);
    const size_t half = (r + 1) / 2;
    const uint8_t* even = bytes.data();
    const uint8_t* odd = bytes.data() + half;
    for (size_t k = 0; k < r / 2; ++k) {
        out[2 * k] = even[k];
        out[2 * k + 1] = odd[k];
    }
    if (r % 2) out[r - 1] = even[half - 1];
}

// One scanline holds each channel's `width` values in turn; skipped channels are
// stepped over, Y fills R, G and B alike.
void store_scanline(const std::vector<Channel>& channels, const std::vector<uint64_t>& channel_offset,
                    const uint8_t* line, uint64_t width, float* out_row) {
    for (size_t c = 0; c < channels.size(); ++c) {
        const Channel& ch = channels[c];
        if (ch.target < 0) continue;
        const uint32_t step = pixel_type_bytes(ch.type);
        const uint8_t* values = line + channel_offset[c];
        for (uint64_t x = 0; x < width; ++x) {
            const float v = convert_value(ch.type, values + x * step);
            if (ch.target == 4) {
                out_row[x * 4 + 0] = v;
                out_row[x * 4 + 1] = v;
                out_row[x * 4 + 2] = v;
            } else {
                out_row[x * 4 + ch.target] = v;
            }
        }
    }
}

}  // namespace

bool decode_exr_hdri(const uint8_t* data, size_t size, HdriImage& image, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    if (data == nullptr || size < 16) return fail("EXR buffer too small.");
    if (load_u32(data) != 20000630u) return fail("Invalid OpenEXR magic header.");
    if (data[4] != 2) return fail("Unsupported OpenEXR format version.");
    if (data[5] & (0x02 | 0x10)) return fail("Tiled or multi-part EXR files are not supported (scanline required).");

    Header h;
    if (!parse_header(data, size, h, error)) return false;
    if (!h.has_window || h.xmax < h.xmin || h.ymax < h.ymin || h.channels.empty())
        return fail("EXR missing valid dataWindow or channels.");
    // Layer-qualified names ("ViewLayer.Combined.R", as in a multilayer render) map to
    // nothing: refuse the file instead of returning an image that nothing was read into.
    if (std::none_of(h.channels.begin(), h.channels.end(), [](const Channel& c) { return c.target >= 0; })) {
        return fail("EXR has no R, G, B, A or Y channel (found " + some_channel_names(h.channels) +
                    "); layers of a multilayer file are not read.");
    }
    if (h.compression == 1 || h.compression > 3)
        return fail("Unsupported EXR compression mode " + std::to_string(h.compression) +
                    " (supported: NONE=0, ZIPS=2, ZIP=3).");
    const int64_t span_x = static_cast<int64_t>(h.xmax) - h.xmin;
    const int64_t span_y = static_cast<int64_t>(h.ymax) - h.ymin;
    if (span_x > kHdriMaxSide - 1 || span_y > kHdriMaxSide - 1) return fail("Invalid EXR image dimensions.");
    const uint64_t width = static_cast<uint64_t>(span_x) + 1;
    const uint64_t height = static_cast<uint64_t>(span_y) + 1;

    const uint64_t lines_per_block = (h.compression == kCompressionZip) ? 16 : 1;
    const uint64_t blocks = (height + lines_per_block - 1) / lines_per_block;
    if (h.end > size || (size - h.end) / 8 < blocks) return fail("Truncated EXR scanline offset table.");
    if (!hdri_pixels_within_budget(width * height, size)) return fail("Invalid EXR image dimensions.");
    // Every pixel costs 16 bytes in memory. Beyond a few million, the file must hold a
    // byte for every kExrPixelsPerFileByte of them: compressed scanlines come nowhere
    // near that, so only a file whose header promises far more than it holds is refused,
    // before its image is allocated.
    if (width * height > kExrFreePixels && width * height / kExrPixelsPerFileByte > size) {
        return fail("EXR image of " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels is too large for a file of " + std::to_string(size) + " bytes.");
    }

    uint64_t channel_bytes = 0;
    std::vector<uint64_t> channel_offset;  // within one line, per channel
    for (const Channel& c : h.channels) {
        channel_offset.push_back(channel_bytes * width);
        channel_bytes += pixel_type_bytes(c.type);
    }
    const uint64_t bytes_per_line = width * channel_bytes;

    // No zlib stream inflates to more than 1032 times its size, and a raw block takes
    // its full size in the file, so scanlines that need more than that many bytes per
    // file byte cannot all be in the file. Such a header comes from a file whose blocks
    // share one payload, which would otherwise be inflated again for every block.
    constexpr uint64_t kMaxInflateRatio = 1032;
    if (height * bytes_per_line / kMaxInflateRatio > size) return fail("Truncated EXR scanline chunk.");
    // The blocks lie one after another in a file: scanline blocks that claim more bytes
    // than the file has after the offset table share their bytes, and each would be
    // inflated again.
    {
        const uint64_t table_end = h.end + blocks * 8;
        uint64_t claimed = 0;
        for (uint64_t i = 0; i < blocks && claimed <= size - table_end; ++i) {
            const uint64_t offset = load_u64(data + h.end + i * 8);
            // A block out of the file's bounds is reported by the read below.
            if (offset > size || size - offset < 8) break;
            const int32_t data_size = load_i32(data + offset + 4);
            if (data_size < 0 || static_cast<uint64_t>(data_size) > size - offset - 8) break;
            claimed += 8 + static_cast<uint64_t>(data_size);
        }
        if (claimed > size - table_end) {
            return fail("EXR scanline blocks overlap: the offset table points several blocks at the same bytes.");
        }
    }

    HdriImage decoded;
    decoded.width = static_cast<uint32_t>(width);
    decoded.height = static_cast<uint32_t>(height);
    decoded.pixels.assign(width * height * 4, 0.0f);
    for (uint64_t p = 0; p < width * height; ++p) decoded.pixels[p * 4 + 3] = 1.0f;

    std::vector<uint8_t> inflated, block;
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint64_t offset = load_u64(data + h.end + i * 8);
        if (offset > size || size - offset < 8) return fail("Out-of-bounds EXR chunk offset.");
        const int64_t y = load_i32(data + offset);
        const int32_t data_size = load_i32(data + offset + 4);
        if (data_size < 0 || static_cast<uint64_t>(data_size) > size - offset - 8)
            return fail("Truncated EXR scanline chunk.");
        const uint8_t* payload = data + offset + 8;

        const uint64_t first = std::min<uint64_t>(height, static_cast<uint64_t>(std::max<int64_t>(0, y - h.ymin)));
        const uint64_t lines = std::min(lines_per_block, height - first);
        const uint64_t expected = lines * bytes_per_line;

        const uint8_t* pixels = payload;
        if (h.compression == kCompressionNone) {
            if (static_cast<uint64_t>(data_size) < expected)
                return fail("EXR decompressed scanline block smaller than expected.");
        } else if (static_cast<uint64_t>(data_size) != expected) {
            if (!zlib_decompress(payload, static_cast<size_t>(data_size), inflated, expected + 65536, error))
                return false;
            undo_predictor_and_interleave(inflated, block);
            if (block.size() < expected) return fail("EXR decompressed scanline block smaller than expected.");
            pixels = block.data();
        }

        const bool inside = y >= h.ymin && y <= h.ymax;
        for (uint64_t k = 0; k < lines; ++k) {
            const uint64_t row = inside ? static_cast<uint64_t>(y - h.ymin) + k : i * lines_per_block + k;
            if (row >= height) break;
            store_scanline(h.channels, channel_offset, pixels + k * bytes_per_line, width,
                           decoded.pixels.data() + row * width * 4);
        }
    }
    image = std::move(decoded);
    return true;
}

}  // namespace qh::io
