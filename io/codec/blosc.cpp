#include "io/codec/blosc.h"

#include "io/error_out.h"
#include "io/codec/deflate.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

// Contents
//   1. Shuffle filters
//   2. BloscLZ and LZ4 decoders
//   3. Streams inside a chunk
//   4. Chunk writer
//   5. Chunk reader

namespace qh::io {
namespace {

constexpr uint8_t kFlagByteShuffle = 0x01;
constexpr uint8_t kFlagMemcpy = 0x02;
constexpr uint8_t kFlagBitShuffle = 0x04;
constexpr uint8_t kFlagNoSplit = 0x10;
constexpr uint32_t kCodecBloscLZ = 0;
constexpr uint32_t kCodecLZ4 = 1;
constexpr uint32_t kCodecZlib = 3;
constexpr size_t kHeaderSize = 16;

// Blosc1 splits a block into one stream per byte of the type only for small types
// and blocks of enough elements; a block shorter than the chunk's block size (the
// last one) is never split.
constexpr uint32_t kMaxSplitTypeSize = 16;
constexpr uint64_t kMinSplitElements = 128;

void store_u32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    out.insert(out.end(), b, b + 4);
}

// ---------------------------------------------------------------------------
// 1. Shuffle filters
// ---------------------------------------------------------------------------

// Byte j of element i goes to j * m + i; the n mod t trailing bytes stay at the end.
void byte_shuffle(const uint8_t* src, uint8_t* dst, size_t n, size_t t) {
    const size_t m = n / t;
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < t; ++j) dst[j * m + i] = src[i * t + j];
    std::memcpy(dst + m * t, src + m * t, n - m * t);
}

void byte_unshuffle(const uint8_t* src, uint8_t* dst, size_t n, size_t t) {
    const size_t m = n / t;
    if (t == 4) {
        const uint8_t* s0 = src;
        const uint8_t* s1 = src + m;
        const uint8_t* s2 = src + 2 * m;
        const uint8_t* s3 = src + 3 * m;
        for (size_t i = 0; i < m; ++i) {
            uint8_t* d = dst + 4 * i;
            d[0] = s0[i];
            d[1] = s1[i];
            d[2] = s2[i];
            d[3] = s3[i];
        }
    } else {
        for (size_t j = 0; j < t; ++j) {
            const uint8_t* s = src + j * m;
            for (size_t i = 0; i < m; ++i) dst[i * t + j] = s[i];
        }
    }
    std::memcpy(dst + m * t, src + m * t, n - m * t);
}

// Transposes an 8x8 bit matrix held as 8 bytes (byte r, bit c) -> (byte c, bit r).
uint64_t transpose8x8(uint64_t x) {
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    return x;
}

// The shuffled form is t x 8 rows of m bits (least significant bit first); row
// 8j + k holds bit k of byte j of every element. m must be a multiple of 8.
void bit_unshuffle(const uint8_t* src, uint8_t* dst, size_t m, size_t t) {
    const size_t row_bytes = m / 8;
    for (size_t j = 0; j < t; ++j) {
        const uint8_t* rows = src + j * 8 * row_bytes;
        for (size_t g = 0; g < row_bytes; ++g) {
            uint64_t x = 0;
            for (unsigned k = 0; k < 8; ++k) x |= static_cast<uint64_t>(rows[k * row_bytes + g]) << (8 * k);
            x = transpose8x8(x);
            for (unsigned q = 0; q < 8; ++q) dst[(8 * g + q) * t + j] = static_cast<uint8_t>(x >> (8 * q));
        }
    }
}

// ---------------------------------------------------------------------------
// 2. BloscLZ and LZ4 decoders
// ---------------------------------------------------------------------------

void copy_back(uint8_t* dst, size_t at, size_t distance, size_t length) {
    uint8_t* d = dst + at;
    const uint8_t* s = d - distance;
    if (distance >= length) {
        std::memcpy(d, s, length);
    } else if (distance == 1) {
        std::memset(d, s[0], length);
    } else {
        for (size_t i = 0; i < length; ++i) d[i] = s[i];
    }
}

}  // namespace

// Control byte c < 32: a literal run of c + 1 bytes. Otherwise a match of
// (c >> 5) + 2 bytes (7 in the top bits means more length bytes follow, each added,
// until one is not 255), at distance (c & 31) * 256 + next byte + 1; a distance byte
// of 255 with the high part 31 announces a 16-bit big-endian far distance, to which
// 8192 is added. The first control byte carries the compressor's level in its top
// bits, so only its low five bits count.
bool blosclz_decompress(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, size_t& produced) {
    produced = 0;
    if (size == 0) return true;
    size_t ip = 0;
    size_t op = 0;
    uint32_t ctrl = src[ip++] & 31u;
    for (;;) {
        if (ctrl < 32) {
            const size_t run = ctrl + 1;
            if (run > size - ip || run > capacity - op) return false;
            std::memcpy(dst + op, src + ip, run);
            ip += run;
            op += run;
        } else {
            uint64_t length = (ctrl >> 5) - 1;
            uint64_t distance = static_cast<uint64_t>(ctrl & 31u) << 8;
            if (length == 6) {
                uint8_t code = 0;
                do {
                    if (ip >= size) return false;
                    code = src[ip++];
                    length += code;
                } while (code == 255);
            }
            if (ip >= size) return false;
            const uint8_t low = src[ip++];
            length += 3;
            if (low == 255 && distance == (31u << 8)) {
                if (size - ip < 2) return false;
                distance = ((static_cast<uint64_t>(src[ip]) << 8) | src[ip + 1]) + 8191;
                ip += 2;
            } else {
                distance += low;
            }
            distance += 1;
            if (distance > op || length > capacity - op) return false;
            copy_back(dst, op, distance, length);
            op += length;
        }
        if (ip >= size) break;
        ctrl = src[ip++];
    }
    produced = op;
    return true;
}

bool lz4_decompress_block(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, size_t& produced) {
    produced = 0;
    size_t ip = 0;
    size_t op = 0;
    auto read_extension = [&](uint64_t& length) {
        uint8_t b = 0;
        do {
            if (ip >= size) return false;
            b = src[ip++];
            length += b;
        } while (b == 255);
        return true;
    };
    while (ip < size) {
        const uint8_t token = src[ip++];
        uint64_t literals = token >> 4;
        if (literals == 15 && !read_extension(literals)) return false;
        if (literals > size - ip || literals > capacity - op) return false;
        // A token may carry no literals, and dst may be null when the capacity is 0.
        if (literals > 0) std::memcpy(dst + op, src + ip, literals);
        ip += literals;
        op += literals;
        if (ip == size) break;

        if (size - ip < 2) return false;
        const size_t offset = static_cast<size_t>(src[ip]) | (static_cast<size_t>(src[ip + 1]) << 8);
        ip += 2;
        if (offset == 0 || offset > op) return false;
        uint64_t length = (token & 15u);
        if (length == 15 && !read_extension(length)) return false;
        length += 4;
        if (length > capacity - op) return false;
        copy_back(dst, op, offset, length);
        op += length;
    }
    produced = op;
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// 3. Streams inside a chunk
// ---------------------------------------------------------------------------

// Decodes one compressed stream that must give exactly `expected` bytes. A precise
// zlib or DEFLATE message goes into `detail`.
bool decode_codec(uint32_t codec, const uint8_t* p, size_t n, uint8_t* dst, size_t expected, std::string& detail) {
    size_t produced = 0;
    switch (codec) {
        case kCodecBloscLZ:
            return blosclz_decompress(p, n, dst, expected, produced) && produced == expected;
        case kCodecLZ4:
            return lz4_decompress_block(p, n, dst, expected, produced) && produced == expected;
        case kCodecZlib:
            return zlib_decompress_into(p, n, dst, expected, produced, &detail) && produced == expected;
        default:
            return false;
    }
}

struct StreamMessages {
    const char* truncated_length;
    const char* truncated_payload;
    const char* invalid_raw_length;
    const char* decode_failed;
};

constexpr StreamMessages kBlockMessages = {"Truncated Blosc1 block length.", "Truncated Blosc1 block payload.",
                                           "Invalid Blosc1 uncompressed block length.",
                                           "Blosc1 block codec decode failed."};
constexpr StreamMessages kSplitMessages = {"Truncated Blosc1 split stream length.",
                                           "Truncated Blosc1 split stream payload.",
                                           "Invalid Blosc1 uncompressed split slice length.",
                                           "Blosc1 split codec decode failed."};

// Reads one size-prefixed stream at `at` (advanced past it) and decodes `expected`
// bytes into dst.
bool read_stream(const uint8_t* chunk, uint64_t cbytes, uint64_t& at, uint32_t codec, uint8_t* dst,
                 uint64_t expected, const StreamMessages& messages, std::string* error) {
    if (at > cbytes || cbytes - at < 4) {
        set_error(error, messages.truncated_length);
        return false;
    }
    const int64_t stream_size = load_i32(chunk + at);
    at += 4;
    if (stream_size == 0) {
        std::memset(dst, 0, expected);
        return true;
    }
    const uint64_t payload = static_cast<uint64_t>(stream_size < 0 ? -stream_size : stream_size);
    if (payload > cbytes - at) {
        set_error(error, messages.truncated_payload);
        return false;
    }
    const uint8_t* p = chunk + at;
    at += payload;
    if (stream_size < 0 && payload != expected) {
        set_error(error, messages.invalid_raw_length);
        return false;
    }
    if (payload == expected) {
        std::memcpy(dst, p, expected);
        return true;
    }
    std::string detail;
    if (!decode_codec(codec, p, payload, dst, expected, detail)) {
        if (!detail.empty()) {
            if (error) *error = detail;
        } else {
            set_error(error, messages.decode_failed);
        }
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// 4. Chunk writer
// ---------------------------------------------------------------------------

bool blosc_compress(const uint8_t* src, size_t size, uint32_t type_size, std::vector<uint8_t>& out,
                    std::string* error) {
    out.clear();
    if (src == nullptr && size > 0) {
        set_error(error, "Null input passed to blosc_compress.");
        return false;
    }
    // Every size field of the chunk is 32-bit and counts the 16-byte header too.
    if (size > std::numeric_limits<uint32_t>::max() - 32) {
        set_error(error, "Input too large for a Blosc1 chunk.");
        return false;
    }
    if (type_size == 0 || type_size > 255) type_size = 4;
    const uint32_t nbytes = static_cast<uint32_t>(size);

    auto write_header = [&](uint8_t flags, uint32_t cbytes) {
        out.push_back(2);  // format version
        out.push_back(1);  // codec format version
        out.push_back(flags);
        out.push_back(static_cast<uint8_t>(type_size));
        store_u32(out, nbytes);
        store_u32(out, nbytes);  // one block covers the whole input
        store_u32(out, cbytes);
    };

    if (size > 0) {
        std::vector<uint8_t> shuffled(size);
        if (type_size < 2 || size < type_size) std::memcpy(shuffled.data(), src, size);
        else byte_shuffle(src, shuffled.data(), size, type_size);

        std::vector<uint8_t> stream;
        zlib_compress(shuffled.data(), shuffled.size(), stream);
        if (stream.size() + 24 < size + 16) {
            // One stream per block: the no-split flag tells Blosc1 readers not to
            // look for one stream per byte of the type.
            const uint8_t flags = static_cast<uint8_t>((kCodecZlib << 5) | kFlagNoSplit | kFlagByteShuffle);
            out.reserve(stream.size() + 24);
            write_header(flags, static_cast<uint32_t>(stream.size() + 24));
            store_u32(out, 20);
            store_u32(out, static_cast<uint32_t>(stream.size()));
            out.insert(out.end(), stream.begin(), stream.end());
            return true;
        }
    }
    out.reserve(size + kHeaderSize);
    write_header(kFlagMemcpy, nbytes + 16);
    if (size > 0) out.insert(out.end(), src, src + size);
    return true;
}

// ---------------------------------------------------------------------------
// 5. Chunk reader
// ---------------------------------------------------------------------------

bool blosc_decompress(const uint8_t* src, size_t size, std::vector<uint8_t>& out, size_t max_output,
                      std::string* error) {
    out.clear();
    if (src == nullptr || size < kHeaderSize) {
        set_error(error, "Truncated Blosc1 header.");
        return false;
    }
    const uint8_t version = src[0];
    const uint8_t flags = src[2];
    const uint32_t type_size = src[3];
    const uint64_t nbytes = load_u32(src + 4);
    const uint64_t blocksize = load_u32(src + 8);
    const uint64_t cbytes = load_u32(src + 12);
    if (nbytes > max_output || cbytes > size || cbytes < kHeaderSize) {
        set_error(error, "Invalid Blosc1 chunk sizes.");
        return false;
    }
    if (nbytes == 0) return true;

    if (flags & kFlagMemcpy) {
        if (cbytes < nbytes + kHeaderSize) {
            set_error(error, "Truncated Blosc1 memcpy payload.");
            return false;
        }
        out.assign(src + kHeaderSize, src + kHeaderSize + nbytes);
        return true;
    }
    if (blocksize == 0 || type_size == 0) {
        set_error(error, "Invalid Blosc1 blocksize or typesize.");
        return false;
    }
    const uint64_t nblocks = (nbytes + blocksize - 1) / blocksize;
    if (cbytes < kHeaderSize + 4 * nblocks) {
        set_error(error, "Truncated Blosc1 bstarts table.");
        return false;
    }

    out.assign(nbytes, 0);
    const uint32_t codec = flags >> 5;
    // Every byte of a block is written before it is read, so the buffer needs no fill.
    std::unique_ptr<uint8_t[]> work(new uint8_t[std::min(blocksize, nbytes)]);
    for (uint64_t b = 0; b < nblocks; ++b) {
        const uint64_t begin = b * blocksize;
        const uint64_t length = std::min(blocksize, nbytes - begin);
        const int64_t bstart = load_i32(src + kHeaderSize + 4 * b);
        if (bstart <= 0) continue;  // the block stays all zero
        if (static_cast<uint64_t>(bstart) >= cbytes) {
            set_error(error, "Blosc1 bstart offset out of bounds.");
            return false;
        }
        uint64_t at = static_cast<uint64_t>(bstart);
        const bool split = !(flags & kFlagNoSplit) && type_size <= kMaxSplitTypeSize && length == blocksize &&
                           length / type_size >= kMinSplitElements;
        if (split) {
            const uint64_t slice = length / type_size;
            uint64_t offset = 0;
            for (uint32_t s = 0; s < type_size; ++s) {
                const uint64_t slice_length = (s + 1 == type_size) ? length - offset : slice;
                if (!read_stream(src, cbytes, at, codec, work.get() + offset, slice_length, kSplitMessages, error))
                    return false;
                offset += slice_length;
            }
        } else if (!read_stream(src, cbytes, at, codec, work.get(), length, kBlockMessages, error)) {
            return false;
        }

        uint8_t* dst = out.data() + begin;
        const uint64_t elements = length / type_size;
        if (flags & kFlagBitShuffle) {
            // Blosc1 (format version 2) bit-shuffles a block only when its element
            // count is a multiple of 8 and leaves it untouched otherwise; later
            // versions shuffle the leading multiple of 8 and keep the rest.
            const uint64_t covered = (version <= 2) ? ((elements % 8 == 0) ? elements : 0) : elements - elements % 8;
            if (covered > 0) bit_unshuffle(work.get(), dst, covered, type_size);
            std::memcpy(dst + covered * type_size, work.get() + covered * type_size, length - covered * type_size);
        } else if ((flags & kFlagByteShuffle) && type_size >= 2 && length >= type_size) {
            byte_unshuffle(work.get(), dst, length, type_size);
        } else {
            std::memcpy(dst, work.get(), length);
        }
    }
    return true;
}

}  // namespace qh::io
