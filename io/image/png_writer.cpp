#include "io/image/png_writer.h"

#include "io/codec/deflate.h"
#include "io/file_replace.h"

#include <array>
#include <cstring>
#include <system_error>
#include <vector>

namespace qh::io {
namespace {

constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = 0x4000000;  // 64M pixels
// Largest payload of one stored DEFLATE block (LEN is 16 bits).
constexpr uint64_t kStoredBlockMax = 65535;
constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Eight tables of 256 entries let the checksum take eight bytes per step; table 0
// is the classic byte-at-a-time table. Built once, read-only afterwards.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

const CrcTables& crc_tables() {
    static const CrcTables tables = [] {
        CrcTables t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n) {
            for (size_t k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
        }
        return t;
    }();
    return tables;
}

uint64_t filtered_size(uint32_t width, uint32_t height) {
    return (uint64_t{width} * 4 + 1) * height;
}

uint64_t stored_block_count(uint64_t raw_size) {
    return (raw_size + kStoredBlockMax - 1) / kStoredBlockMax;
}

// Adler-32 of RFC 1950, continued across calls. The sums are reduced every 5552
// bytes, the longest run for which they cannot overflow 32 bits.
struct Adler32 {
    uint32_t a = 1;
    uint32_t b = 0;

    void update(const uint8_t* data, size_t size) {
        while (size > 0) {
            const size_t run = size < 5552 ? size : 5552;
            for (size_t i = 0; i < run; ++i) {
                a += data[i];
                b += a;
            }
            a %= 65521;
            b %= 65521;
            data += run;
            size -= run;
        }
    }
    uint32_t value() const { return (b << 16) | a; }
};

void put_u32_be(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// Lays the filtered image into stored DEFLATE blocks, inserting a block header
// every 65535 bytes, and keeps the Adler-32 of the filtered bytes.
class StoredBlockWriter {
public:
    StoredBlockWriter(uint8_t* out, uint64_t total) : out_(out), remaining_total_(total) {}

    void append(const uint8_t* data, uint64_t size) {
        adler_.update(data, size);
        while (size > 0) {
            if (left_in_block_ == 0) open_block();
            const uint64_t n = size < left_in_block_ ? size : left_in_block_;
            std::memcpy(out_, data, n);
            out_ += n;
            data += n;
            size -= n;
            left_in_block_ -= n;
        }
    }
    uint8_t* end() const { return out_; }
    uint32_t adler() const { return adler_.value(); }

private:
    void open_block() {
        const uint64_t len = remaining_total_ < kStoredBlockMax ? remaining_total_ : kStoredBlockMax;
        remaining_total_ -= len;
        out_[0] = remaining_total_ == 0 ? 0x01 : 0x00;  // BFINAL on the last block, BTYPE 00
        out_[1] = static_cast<uint8_t>(len);
        out_[2] = static_cast<uint8_t>(len >> 8);
        out_[3] = static_cast<uint8_t>(~len);
        out_[4] = static_cast<uint8_t>(~len >> 8);
        out_ += 5;
        left_in_block_ = len;
    }

    uint8_t* out_;
    uint64_t remaining_total_;
    uint64_t left_in_block_ = 0;
    Adler32 adler_;
};

// PNG's chunk checksum, continued from crc (0 to start).
uint32_t png_crc32(uint32_t crc, const uint8_t* data, size_t size) {
    const CrcTables& t = crc_tables();
    uint32_t c = ~crc;
    while (size >= 8) {
        uint32_t lo;
        uint32_t hi;
        std::memcpy(&lo, data, 4);
        std::memcpy(&hi, data + 4, 4);
        lo ^= c;
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) c = t[0][(c ^ *data++) & 0xFFu] ^ (c >> 8);
    return ~c;
}

uint64_t png_rgba8_file_size(uint32_t width, uint32_t height) {
    const uint64_t raw = filtered_size(width, height);
    const uint64_t zlib = 2 + 5 * stored_block_count(raw) + raw + 4;
    return sizeof(kSignature) + (12 + 13) + (12 + zlib) + 12;
}

// The signature and the IHDR chunk, 33 bytes; returns where the next chunk goes.
uint8_t* put_signature_and_header(uint8_t* out, uint32_t width, uint32_t height) {
    std::memcpy(out, kSignature, sizeof(kSignature));
    out += sizeof(kSignature);

    uint8_t* ihdr = out;
    put_u32_be(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    put_u32_be(ihdr + 8, width);
    put_u32_be(ihdr + 12, height);
    ihdr[16] = 8;  // bit depth
    ihdr[17] = 6;  // colour type RGBA
    ihdr[18] = 0;  // compression
    ihdr[19] = 0;  // filter method
    ihdr[20] = 0;  // no interlace
    put_u32_be(ihdr + 21, png_crc32(0, ihdr + 4, 17));
    return out + 25;
}

// The IEND chunk, 12 bytes.
void put_end(uint8_t* out) {
    put_u32_be(out, 0);
    std::memcpy(out + 4, "IEND", 4);
    put_u32_be(out + 8, png_crc32(0, out + 4, 4));
}

// The whole file with its rows laid into stored DEFLATE blocks as they are.
std::vector<uint8_t> stored_png(uint32_t width, uint32_t height, const uint8_t* src) {
    // The filtered rows go straight into their stored blocks.
    const uint64_t raw = filtered_size(width, height);
    const uint64_t zlib_size = 2 + 5 * stored_block_count(raw) + raw + 4;
    std::vector<uint8_t> file(png_rgba8_file_size(width, height));
    uint8_t* out = put_signature_and_header(file.data(), width, height);

    uint8_t* idat = out;
    // Within the limits the zlib stream stays far below 4 GiB, so its length fits.
    put_u32_be(idat, static_cast<uint32_t>(zlib_size));
    std::memcpy(idat + 4, "IDAT", 4);
    idat[8] = 0x78;  // CM 8, 32K window
    idat[9] = 0x01;  // FCHECK makes 0x7801 a multiple of 31; no preset dictionary
    StoredBlockWriter blocks(idat + 10, raw);
    const uint64_t row_bytes = uint64_t{width} * 4;
    const uint8_t filter_none = 0;
    for (uint32_t y = 0; y < height; ++y) {
        blocks.append(&filter_none, 1);
        blocks.append(src + row_bytes * y, row_bytes);
    }
    out = blocks.end();
    put_u32_be(out, blocks.adler());
    out += 4;
    put_u32_be(out, png_crc32(0, idat + 4, static_cast<size_t>(4 + zlib_size)));
    put_end(out + 4);
    return file;
}

// The whole file with its rows filtered and compressed. Every row after the first
// is stored as its difference from the row above (PNG filter 2, "Up"): the empty
// cells and smooth areas of a sheet become long runs of zeros, which the greedy
// matcher takes 258 bytes at a time.
bool deflated_png(uint32_t width, uint32_t height, const uint8_t* src, std::vector<uint8_t>& file,
                  std::string* error) {
    const uint64_t row_bytes = uint64_t{width} * 4;
    std::vector<uint8_t> filtered(filtered_size(width, height));
    uint8_t* out = filtered.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = src + row_bytes * y;
        *out++ = y == 0 ? 0 : 2;
        if (y == 0) {
            std::memcpy(out, row, row_bytes);
        } else {
            const uint8_t* above = row - row_bytes;
            for (uint64_t i = 0; i < row_bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
        }
        out += row_bytes;
    }
    // At the 64M-pixel limit the rows take 256 MiB, below the compressor's 2 GiB.
    std::vector<uint8_t> zlib;
    if (!zlib_compress(filtered.data(), filtered.size(), zlib, error)) return false;
    filtered = std::vector<uint8_t>();

    file.resize(sizeof(kSignature) + (12 + 13) + (12 + zlib.size()) + 12);
    uint8_t* idat = put_signature_and_header(file.data(), width, height);
    put_u32_be(idat, static_cast<uint32_t>(zlib.size()));
    std::memcpy(idat + 4, "IDAT", 4);
    std::memcpy(idat + 8, zlib.data(), zlib.size());
    put_u32_be(idat + 8 + zlib.size(), png_crc32(0, idat + 4, 4 + zlib.size()));
    put_end(idat + 12 + zlib.size());
    return true;
}

}  // namespace

bool write_png_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height, const void* pixels,
                     std::string* error, PngCompression compression) {
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
        uint64_t{width} * height > kMaxImagePixels || pixels == nullptr) {
        if (error) *error = "Invalid PNG image dimensions or buffer.";
        return false;
    }
    if (path.has_parent_path()) {
        std::error_code ignored;  // a failure shows up as the open failure below
        std::filesystem::create_directories(path.parent_path(), ignored);
    }

    // The whole file is assembled in one buffer and written with one call.
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    std::vector<uint8_t> file;
    if (compression == PngCompression::deflate) {
        if (!deflated_png(width, height, src, file, error)) return false;
    } else {
        file = stored_png(width, height, src);
    }

    // Written beside the target and renamed over it only when complete: a failed
    // write leaves the old image and no partial file.
    const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
    return replace_file_or_report(path, bytes, error, "Failed opening PNG output: " + path.string(),
                                  "Stream write error while writing PNG: " + path.string());
}

}  // namespace qh::io
