#include "io/codec/deflate.h"
#include "io/error_out.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// Contents
//   1. Shared RFC 1951 tables
//   2. HuffmanTable
//   3. Compressor
//   4. Decompressor
//   5. Adler-32 and the zlib wrapper

namespace qh::io {
namespace {

// ---------------------------------------------------------------------------
// 1. Shared RFC 1951 tables
// ---------------------------------------------------------------------------

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t reverse_bits(uint32_t code, unsigned length) {
    uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return r;
}

// ---------------------------------------------------------------------------
// 2. HuffmanTable
// ---------------------------------------------------------------------------

}  // namespace

bool HuffmanTable::build(const uint8_t* lengths, size_t symbol_count) {
    count.fill(0);
    first.fill(0);
    start.fill(0);
    symbols.clear();
    for (size_t s = 0; s < symbol_count; ++s) {
        if (lengths[s] > 15) return false;
        ++count[lengths[s]];
    }
    count[0] = 0;

    int64_t left = 1;
    for (int len = 1; len <= 15; ++len) {
        left = left * 2 - count[len];
        if (left < 0) return false;
    }

    uint32_t index = 0;
    for (int len = 1; len <= 15; ++len) {
        start[len] = index;
        index += count[len];
    }
    symbols.resize(index);
    std::array<uint32_t, 16> next = start;
    for (size_t s = 0; s < symbol_count; ++s) {
        if (lengths[s] != 0) symbols[next[lengths[s]]++] = static_cast<uint32_t>(s);
    }
    first[1] = 0;
    for (int len = 1; len < 15; ++len) first[len + 1] = (first[len] + count[len]) * 2;
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// 3. Compressor
// ---------------------------------------------------------------------------

struct FixedCode {
    uint16_t bits;   // already reversed, ready to be written least significant bit first
    uint8_t length;
};

constexpr std::array<FixedCode, 288> kFixedLiteralCodes = [] {
    std::array<FixedCode, 288> t{};
    for (uint32_t s = 0; s < 288; ++s) {
        uint32_t code = 0;
        unsigned len = 0;
        if (s < 144) { code = 0x30 + s; len = 8; }
        else if (s < 256) { code = 0x190 + (s - 144); len = 9; }
        else if (s < 280) { code = s - 256; len = 7; }
        else { code = 0xC0 + (s - 280); len = 8; }
        t[s] = {static_cast<uint16_t>(reverse_bits(code, len)), static_cast<uint8_t>(len)};
    }
    return t;
}();

// Length 3..258 -> index into the length tables.
constexpr std::array<uint8_t, 259> kLengthIndex = [] {
    std::array<uint8_t, 259> t{};
    for (int i = 0; i < 29; ++i) {
        const int end = (i == 28) ? 259 : kLengthBase[i + 1];
        for (int len = kLengthBase[i]; len < end && len < 259; ++len) t[len] = static_cast<uint8_t>(i);
    }
    t[258] = 28;  // 258 has its own symbol (285) rather than 284 with all extra bits set
    return t;
}();

// Distance code of (distance - 1): entries 0..255 directly, 256.. by (distance - 1) >> 7.
constexpr std::array<uint8_t, 512> kDistanceIndex = [] {
    std::array<uint8_t, 512> t{};
    for (int code = 0; code < 30; ++code) {
        const uint32_t lo = kDistanceBase[code] - 1u;
        const uint32_t hi = lo + (1u << kDistanceExtra[code]);
        for (uint32_t d = lo; d < hi; ++d) {
            if (d < 256) t[d] = static_cast<uint8_t>(code);
            else t[256 + (d >> 7)] = static_cast<uint8_t>(code);
        }
    }
    return t;
}();

uint32_t distance_code(uint32_t distance) {
    const uint32_t d = distance - 1;
    return d < 256 ? kDistanceIndex[d] : kDistanceIndex[256 + (d >> 7)];
}

struct BitWriter {
    std::vector<uint8_t>& out;
    uint64_t acc = 0;
    unsigned pending = 0;

    // At most 32 bits per call; pending stays below 32 between calls.
    void put(uint32_t value, unsigned bits) {
        acc |= static_cast<uint64_t>(value & ((1ull << bits) - 1)) << pending;
        pending += bits;
        if (pending >= 32) {
            const uint8_t bytes[4] = {static_cast<uint8_t>(acc), static_cast<uint8_t>(acc >> 8),
                                      static_cast<uint8_t>(acc >> 16), static_cast<uint8_t>(acc >> 24)};
            out.insert(out.end(), bytes, bytes + 4);
            acc >>= 32;
            pending -= 32;
        }
    }
    void flush() {
        while (pending > 0) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            pending = pending >= 8 ? pending - 8 : 0;
        }
    }
};

constexpr uint32_t kHashBits = 14;
constexpr uint32_t kWindow = 32768;
constexpr int kChainBudget = 24;
constexpr uint32_t kGoodEnough = 64;
constexpr uint32_t kMaxMatch = 258;
// Only positions within the window are ever followed, so a ring of twice the window
// holds every chain link the search can still reach.
constexpr uint32_t kChainRing = 65536;

inline uint32_t hash3(const uint8_t* p) {
    const uint32_t v = ((((static_cast<uint32_t>(p[0]) << 5) ^ p[1]) << 5) ^ p[2]);
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
}

inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) return n + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

void write_stored_blocks(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    const size_t blocks = (size + 65534) / 65535;
    out.reserve(size + 5 * blocks);
    size_t pos = 0;
    while (pos < size) {
        const size_t len = std::min<size_t>(65535, size - pos);
        const bool last = pos + len == size;
        const uint8_t header[5] = {static_cast<uint8_t>(last ? 0x01 : 0x00), static_cast<uint8_t>(len),
                                   static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(~len),
                                   static_cast<uint8_t>(~len >> 8)};
        out.insert(out.end(), header, header + 5);
        out.insert(out.end(), data + pos, data + pos + len);
        pos += len;
    }
}

}  // namespace

bool deflate_compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string* error) {
    out.clear();
    if (data == nullptr && size > 0) {
        set_error(error, "Null input passed to deflate_compress.");
        return false;
    }
    if (size == 0) {
        out = {0x03, 0x00};
        return true;
    }
    if (size > 0x7FFFFFFFu) {
        // Match positions are 32-bit; larger inputs are kept as stored blocks rather
        // than letting positions wrap.
        write_stored_blocks(data, size, out);
        return true;
    }

    std::vector<uint8_t> huff;
    huff.reserve(size / 2 + 64);
    BitWriter bw{huff};
    bw.put(1, 1);  // BFINAL
    bw.put(1, 2);  // BTYPE 1: fixed codes

    std::vector<int32_t> head(size_t{1} << kHashBits, -1);
    // A small input never wraps the ring, so it needs no more links than bytes.
    uint32_t ring = 64;
    while (ring < kChainRing && ring < size) ring *= 2;
    const uint32_t ring_mask = ring - 1;
    std::vector<int32_t> chain(ring, -1);
    auto insert = [&](uint32_t p) -> int32_t {
        const uint32_t h = hash3(data + p);
        const int32_t candidate = head[h];
        chain[p & ring_mask] = candidate;
        head[h] = static_cast<int32_t>(p);
        return candidate;
    };

    size_t pos = 0;
    while (pos < size) {
        uint32_t best_len = 0;
        uint32_t best_dist = 0;
        if (pos + 3 <= size) {
            int32_t candidate = insert(static_cast<uint32_t>(pos));
            const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, size - pos));
            for (int examined = 0; candidate >= 0 && examined < kChainBudget; ++examined) {
                const uint32_t dist = static_cast<uint32_t>(pos - static_cast<size_t>(candidate));
                if (dist > kWindow) break;
                const uint32_t len = match_length(data + pos, data + candidate, limit);
                if (len >= 3 && len > best_len) {
                    best_len = len;
                    best_dist = dist;
                    if (best_len >= kGoodEnough) break;
                }
                candidate = chain[static_cast<uint32_t>(candidate) & ring_mask];
            }
        }

        if (best_len < 3) {
            const FixedCode& c = kFixedLiteralCodes[data[pos]];
            bw.put(c.bits, c.length);
            ++pos;
            continue;
        }

        const uint32_t li = kLengthIndex[best_len];
        const FixedCode& lc = kFixedLiteralCodes[257 + li];
        bw.put(lc.bits, lc.length);
        if (kLengthExtra[li]) bw.put(best_len - kLengthBase[li], kLengthExtra[li]);
        const uint32_t dc = distance_code(best_dist);
        bw.put(reverse_bits(dc, 5), 5);
        if (kDistanceExtra[dc]) bw.put(best_dist - kDistanceBase[dc], kDistanceExtra[dc]);

        for (size_t p = pos + 1; p < pos + best_len && p + 3 <= size; ++p) insert(static_cast<uint32_t>(p));
        pos += best_len;
    }
    const FixedCode& eob = kFixedLiteralCodes[256];
    bw.put(eob.bits, eob.length);
    bw.flush();

    const size_t blocks = (size + 65534) / 65535;
    if (huff.size() >= size + 5 * blocks) {
        write_stored_blocks(data, size, out);
    } else {
        out = std::move(huff);
    }
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// 4. Decompressor
// ---------------------------------------------------------------------------

// Bits are consumed from the least significant end. Bits above `count` are always
// zero, so a peek past the end of the input reads zeros and the caller decides by
// `count` whether the bits it needs were really there.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint64_t bits = 0;
    unsigned count = 0;

    void refill() {
        if (count > 56) return;
        if (pos + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, data + pos, 8);
            bits |= word << count;
            const unsigned take = (63 - count) >> 3;
            pos += take;
            count += take * 8;
            bits &= (1ull << count) - 1;
        } else {
            while (count <= 56 && pos < size) {
                bits |= static_cast<uint64_t>(data[pos++]) << count;
                count += 8;
            }
        }
    }
    bool read(unsigned n, uint32_t& value) {
        if (count < n) {
            refill();
            if (count < n) return false;
        }
        value = static_cast<uint32_t>(bits & ((1ull << n) - 1));
        bits >>= n;
        count -= n;
        return true;
    }
    void consume(unsigned n) {
        bits >>= n;
        count -= n;
    }
    // Drops the bits up to the byte boundary and hands the whole bytes still held back
    // to the input, so byte-aligned reads continue from `pos`.
    void align_to_byte() {
        consume(count & 7u);
        pos -= count / 8;
        bits = 0;
        count = 0;
    }
};

constexpr unsigned kFastBits = 10;

// The canonical table plus a direct lookup for codes of up to kFastBits bits. Longer
// codes, and bit patterns no code covers, go through the canonical walk, which gives
// exactly the same symbols and failures as decoding one bit at a time.
struct DecodeTable {
    HuffmanTable canonical;
    std::array<uint16_t, 1u << kFastBits> fast{};  // (symbol << 4) | length, 0 = use the walk

    bool build(const uint8_t* lengths, size_t symbol_count) {
        if (!canonical.build(lengths, symbol_count)) return false;
        fast.fill(0);
        for (unsigned len = 1; len <= kFastBits; ++len) {
            for (uint32_t k = 0; k < canonical.count[len]; ++k) {
                const uint32_t symbol = canonical.symbols[canonical.start[len] + k];
                const uint32_t code = canonical.first[len] + k;
                if (code >= (1u << len)) break;  // cannot happen for a code that passed the checks
                const uint16_t entry = static_cast<uint16_t>((symbol << 4) | len);
                for (uint32_t i = reverse_bits(code, len); i < (1u << kFastBits); i += 1u << len) fast[i] = entry;
            }
        }
        return true;
    }
};

// Caller has refilled. False when no code matches within 15 bits or the input ends
// inside the code.
inline bool decode_symbol(const DecodeTable& t, BitReader& br, uint32_t& symbol) {
    const uint16_t entry = t.fast[br.bits & ((1u << kFastBits) - 1)];
    if (entry != 0 && (entry & 15u) <= br.count) {
        symbol = entry >> 4;
        br.consume(entry & 15u);
        return true;
    }
    const HuffmanTable& h = t.canonical;
    uint32_t code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        if (len > br.count) return false;
        code = code * 2 + static_cast<uint32_t>((br.bits >> (len - 1)) & 1u);
        const uint32_t offset = code - h.first[len];
        if (offset < h.count[len]) {
            symbol = h.symbols[h.start[len] + offset];
            br.consume(len);
            return true;
        }
    }
    return false;
}

// Output: either a vector that grows as it goes, kept with a little slack past the
// logical end so matches can be copied in 8-byte steps and cut to size at the end,
// or a caller buffer of fixed capacity (then max_output equals that capacity, and
// writes past the slack region are done exactly).
//
// A vector that doubles holds its old and its new buffer at once, and the new one is
// zero-filled up to twice the need: a 1 GiB output could peak near 3 GiB and keep a
// 2 GiB buffer. So once a vector output would grow past kMapAbove and the caller's
// limit bounds it, the bytes move into an anonymous mapping the size of that limit,
// whose pages become resident only as they are written; at the end they are moved
// into the vector a piece at a time, each piece's pages released once copied. The peak
// is then about the output plus one piece.
constexpr size_t kCopySlack = 16;
constexpr size_t kMapAbove = size_t{16} << 20;
constexpr size_t kMoveOutPiece = size_t{8} << 20;  // a multiple of every page size
constexpr size_t kMaxMapping = size_t{1} << 46;      // limits above this count as unbounded

struct Output {
    std::vector<uint8_t>* v = nullptr;
    uint8_t* fixed = nullptr;
    size_t fixed_capacity = 0;
    uint8_t* mapped = nullptr;
    size_t mapped_size = 0;
    size_t max_output = 0;
    size_t produced = 0;

    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        if (mapped) ::munmap(mapped, mapped_size);
    }

    uint8_t* data() {
        if (mapped) return mapped;
        return v ? v->data() : fixed;
    }
    // Bytes writable from data() with kCopySlack spare bytes after them.
    size_t room() const {
        if (mapped) return mapped_size - kCopySlack;
        if (v) return v->size() - kCopySlack;
        return fixed_capacity > kCopySlack ? fixed_capacity - kCopySlack : 0;
    }
    // Grows a vector to hold `extra` more bytes plus the slack; false for a fixed
    // buffer. Doubles, but never past what the limit allows, so a stream that ends
    // exactly at its limit is not zero-filled twice. A mapping already spans the limit.
    bool reserve_for(size_t extra) {
        const size_t need = produced + extra + kCopySlack;
        if (mapped) return need <= mapped_size;
        if (!v) return false;
        if (need <= v->size()) return true;
        size_t grown = v->size() * 2;
        if (max_output <= SIZE_MAX - kCopySlack) grown = std::min(grown, max_output + kCopySlack);
        const size_t size = std::max(need, grown);
        if (size > kMapAbove && move_to_mapping()) return need <= mapped_size;
        v->resize(size);
        return true;
    }
    // False (the vector keeps growing) when the limit is unbounded or the system
    // refuses the mapping.
    bool move_to_mapping() {
        if (max_output > kMaxMapping) return false;
        const size_t size = max_output + kCopySlack;
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) return false;
        mapped = static_cast<uint8_t*>(memory);
        mapped_size = size;
        if (produced > 0) std::memcpy(mapped, v->data(), produced);
        std::vector<uint8_t>().swap(*v);
        return true;
    }
    // Leaves a vector output holding exactly the bytes produced.
    void finish(bool keep) {
        if (!mapped) {
            if (v) v->resize(produced);
            return;
        }
        if (keep) {
            v->reserve(produced);
            for (size_t at = 0; at < produced; at += kMoveOutPiece) {
                const size_t piece = std::min(kMoveOutPiece, produced - at);
                v->insert(v->end(), mapped + at, mapped + at + piece);
                ::madvise(mapped + at, piece, MADV_DONTNEED);
            }
        }
        ::munmap(mapped, mapped_size);
        mapped = nullptr;
    }
};

class Inflater {
public:
    Inflater(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t max_output, std::string* error)
        : br_{data, size}, max_output_(max_output), error_(error) {
        out_.v = &out;
        out_.max_output = max_output;
    }
    Inflater(const uint8_t* data, size_t size, uint8_t* dst, size_t capacity, std::string* error)
        : br_{data, size}, max_output_(capacity), error_(error) {
        out_.fixed = dst;
        out_.fixed_capacity = capacity;
        out_.max_output = capacity;
    }

    bool run() {
        if (out_.v) {
            const size_t guess = std::min<size_t>(max_output_, std::max<size_t>(br_.size * 4, 4096));
            out_.v->resize(guess + kCopySlack);
        }
        const bool ok = inflate_blocks();
        out_.finish(ok);
        return ok;
    }

    size_t produced() const { return out_.produced; }

private:
    bool fail(const char* message) {
        set_error(error_, message);
        return false;
    }

    bool inflate_blocks() {
        for (;;) {
            uint32_t final_block = 0, type = 0;
            if (!br_.read(1, final_block) || !br_.read(2, type)) return fail("Truncated DEFLATE block header.");
            bool ok = false;
            switch (type) {
                case 0: ok = stored_block(); break;
                case 1: ok = fixed_block(); break;
                case 2: ok = dynamic_block(); break;
                default: return fail("Invalid DEFLATE block type 3.");
            }
            if (!ok) return false;
            if (final_block) return true;
        }
    }

    bool stored_block() {
        br_.align_to_byte();
        if (br_.size - br_.pos < 4) return fail("Truncated uncompressed DEFLATE block header.");
        const uint8_t* p = br_.data + br_.pos;
        const uint32_t len = p[0] | (p[1] << 8);
        const uint32_t nlen = p[2] | (p[3] << 8);
        br_.pos += 4;
        if ((len ^ 0xFFFFu) != nlen) return fail("Corrupt uncompressed DEFLATE block length check.");
        if (out_.produced > max_output_ || len > max_output_ - out_.produced)
            return fail("DEFLATE output exceeds maximum allowed size.");
        if (br_.size - br_.pos < len) return fail("Truncated uncompressed DEFLATE block payload.");
        out_.reserve_for(len);
        if (len > 0) std::memcpy(out_.data() + out_.produced, br_.data + br_.pos, len);
        out_.produced += len;
        br_.pos += len;
        return true;
    }

    bool fixed_block() {
        if (!fixed_built_) {
            uint8_t lengths[288];
            std::fill(lengths, lengths + 144, 8);
            std::fill(lengths + 144, lengths + 256, 9);
            std::fill(lengths + 256, lengths + 280, 7);
            std::fill(lengths + 280, lengths + 288, 8);
            uint8_t dist_lengths[32];
            std::fill(dist_lengths, dist_lengths + 32, 5);
            fixed_lit_.build(lengths, 288);
            fixed_dist_.build(dist_lengths, 32);
            fixed_built_ = true;
        }
        return decode_symbols(fixed_lit_, fixed_dist_);
    }

    bool dynamic_block() {
        uint32_t hlit = 0, hdist = 0, hclen = 0;
        if (!br_.read(5, hlit) || !br_.read(5, hdist) || !br_.read(4, hclen))
            return fail("Truncated dynamic Huffman header.");
        hlit += 257;
        hdist += 1;
        hclen += 4;
        if (hlit > 286 || hdist > 30) return fail("Invalid HLIT/HDIST in dynamic Huffman table.");

        static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        uint8_t cl_lengths[19] = {};
        for (uint32_t i = 0; i < hclen; ++i) {
            uint32_t v = 0;
            if (!br_.read(3, v)) return fail("Truncated dynamic code-length table.");
            cl_lengths[kOrder[i]] = static_cast<uint8_t>(v);
        }
        if (!cl_table_.build(cl_lengths, 19)) return fail("Corrupt dynamic code-length Huffman tree.");

        const uint32_t total = hlit + hdist;
        uint8_t lengths[286 + 30] = {};
        uint32_t i = 0;
        while (i < total) {
            br_.refill();
            uint32_t sym = 0;
            if (!decode_symbol(cl_table_, br_, sym)) return fail("Failed decoding dynamic Huffman code lengths.");
            if (sym < 16) {
                lengths[i++] = static_cast<uint8_t>(sym);
                continue;
            }
            uint32_t extra = 0, repeat = 0;
            uint8_t value = 0;
            if (sym == 16) {
                if (i == 0) return fail("Failed decoding dynamic Huffman code lengths.");
                if (!br_.read(2, extra)) return fail("Failed decoding dynamic Huffman code lengths.");
                repeat = 3 + extra;
                value = lengths[i - 1];
            } else if (sym == 17) {
                if (!br_.read(3, extra)) return fail("Failed decoding dynamic Huffman code lengths.");
                repeat = 3 + extra;
            } else {
                if (!br_.read(7, extra)) return fail("Failed decoding dynamic Huffman code lengths.");
                repeat = 11 + extra;
            }
            if (i + repeat > total) return fail("Dynamic Huffman repeat count out of bounds.");
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (!dyn_lit_.build(lengths, hlit) || !dyn_dist_.build(lengths + hlit, hdist))
            return fail("Invalid dynamic literal/distance Huffman trees.");
        return decode_symbols(dyn_lit_, dyn_dist_);
    }

    // The hot loop keeps the bit buffer and the output cursor in locals: stores
    // through the byte output may alias any member, which would force the compiler
    // to reload them for every symbol.
    bool decode_symbols(const DecodeTable& lit, const DecodeTable& dist) {
        BitReader br = br_;
        size_t produced = out_.produced;
        uint8_t* out = out_.data();
        size_t room = out_.room();  // bytes writable with slack to spare
        const size_t max_output = max_output_;

        auto sync = [&] {
            br_ = br;
            out_.produced = produced;
        };
        size_t fast_limit = std::min(room, max_output);  // literals below it need no check
        auto grow = [&](size_t extra) {
            out_.produced = produced;
            if (!out_.reserve_for(extra)) return false;
            out = out_.data();
            room = out_.room();
            fast_limit = std::min(room, max_output);
            return true;
        };
        auto stop = [&](const char* message) {
            sync();
            return fail(message);
        };

        for (;;) {
            br.refill();
            uint32_t sym = 0;
            const uint16_t entry = lit.fast[br.bits & ((1u << kFastBits) - 1)];
            if (entry != 0 && (entry & 15u) <= br.count) {
                sym = entry >> 4;
                br.consume(entry & 15u);
            } else if (!decode_symbol(lit, br, sym)) {
                return stop("Unexpected EOF in DEFLATE Huffman symbol stream.");
            }
            if (sym < 256) {
                if (produced >= fast_limit) {
                    if (produced >= max_output) return stop("DEFLATE output exceeds maximum allowed size.");
                    // A fixed buffer past its slack region is still in bounds here:
                    // produced < max_output, which is its capacity.
                    if (produced >= room) grow(1);
                    fast_limit = std::min(room, max_output);
                }
                out[produced++] = static_cast<uint8_t>(sym);
                // Most literals come in runs: take the next one without a refill
                // while its code is surely complete in the buffer.
                if (br.count >= 15) {
                    const uint16_t next = lit.fast[br.bits & ((1u << kFastBits) - 1)];
                    if ((next >> 4) < 256 && next != 0 && produced < fast_limit) {
                        br.consume(next & 15u);
                        out[produced++] = static_cast<uint8_t>(next >> 4);
                    }
                }
                continue;
            }
            if (sym == 256) {
                sync();
                return true;
            }
            if (sym > 285) return stop("Invalid DEFLATE length symbol.");

            const uint32_t li = sym - 257;
            uint32_t extra = 0;
            if (kLengthExtra[li] && !br.read(kLengthExtra[li], extra))
                return stop("Unexpected EOF in DEFLATE Huffman symbol stream.");
            const uint32_t length = kLengthBase[li] + extra;

            uint32_t dsym = 0;
            const uint16_t dentry = dist.fast[br.bits & ((1u << kFastBits) - 1)];
            if (dentry != 0 && (dentry & 15u) <= br.count) {
                dsym = dentry >> 4;
                br.consume(dentry & 15u);
            } else if (!decode_symbol(dist, br, dsym)) {
                return stop("Invalid DEFLATE distance symbol.");
            }
            if (dsym > 29) return stop("Invalid DEFLATE distance symbol.");
            extra = 0;
            if (kDistanceExtra[dsym] && !br.read(kDistanceExtra[dsym], extra))
                return stop("Unexpected EOF in DEFLATE Huffman symbol stream.");
            const uint32_t distance = kDistanceBase[dsym] + extra;

            if (distance > produced) return stop("DEFLATE match distance out of range.");
            if (produced > max_output || length > max_output - produced)
                return stop("DEFLATE match exceeds maximum allowed size.");
            if (produced + length > room && !grow(length)) {
                // The tail of a fixed buffer: no slack for 8-byte steps.
                for (uint32_t i = 0; i < length; ++i) out[produced + i] = out[produced + i - distance];
            } else {
                copy_match(out + produced, distance, length);
            }
            produced += length;
        }
    }

    // Needs kCopySlack writable bytes past dst + length.
    static void copy_match(uint8_t* dst, uint32_t distance, uint32_t length) {
        const uint8_t* src = dst - distance;
        if (distance >= 8) {
            // Each 8-byte step reads only bytes written before it, so overlap repeats
            // the pattern exactly as a byte-wise copy would.
            for (uint32_t i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
        } else if (distance == 1) {
            std::memset(dst, src[0], length);
        } else {
            for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
        }
    }

    BitReader br_;
    Output out_;
    size_t max_output_;
    std::string* error_;
    bool fixed_built_ = false;
    DecodeTable fixed_lit_, fixed_dist_, cl_table_, dyn_lit_, dyn_dist_;
};

}  // namespace

bool deflate_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t max_output,
                        std::string* error) {
    out.clear();
    if (data == nullptr && size > 0) {
        set_error(error, "Null input passed to deflate_decompress.");
        return false;
    }
    Inflater inflater(data, size, out, max_output, error);
    return inflater.run();
}

bool deflate_decompress_into(const uint8_t* data, size_t size, uint8_t* dst, size_t capacity, size_t& produced,
                             std::string* error) {
    produced = 0;
    if (data == nullptr && size > 0) {
        set_error(error, "Null input passed to deflate_decompress.");
        return false;
    }
    Inflater inflater(data, size, dst, capacity, error);
    const bool ok = inflater.run();
    produced = inflater.produced();
    return ok;
}

// ---------------------------------------------------------------------------
// 5. Adler-32 and the zlib wrapper
// ---------------------------------------------------------------------------

uint32_t adler32(const uint8_t* data, size_t size) {
    constexpr uint32_t kBase = 65521;
    // 5552 is the longest run whose sums cannot overflow 32 bits before reduction.
    constexpr size_t kRun = 5552;
    uint32_t a = 1, b = 0;
    while (size > 0) {
        size_t n = std::min(size, kRun);
        size -= n;
        while (n >= 8) {
            a += data[0]; b += a;
            a += data[1]; b += a;
            a += data[2]; b += a;
            a += data[3]; b += a;
            a += data[4]; b += a;
            a += data[5]; b += a;
            a += data[6]; b += a;
            a += data[7]; b += a;
            data += 8;
            n -= 8;
        }
        while (n-- > 0) {
            a += *data++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

bool zlib_compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string* error) {
    std::vector<uint8_t> payload;
    if (!deflate_compress(data, size, payload, error)) return false;
    const uint32_t check = adler32(data, size);
    out.clear();
    out.reserve(payload.size() + 6);
    out.push_back(0x78);
    out.push_back(0x9C);
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(static_cast<uint8_t>(check >> 24));
    out.push_back(static_cast<uint8_t>(check >> 16));
    out.push_back(static_cast<uint8_t>(check >> 8));
    out.push_back(static_cast<uint8_t>(check));
    return true;
}

namespace {

// Checks the zlib header and finds the DEFLATE payload between it and the
// four-byte Adler-32 trailer.
bool read_zlib_frame(const uint8_t* data, size_t size, size_t& header, std::string* error) {
    if (data == nullptr || size < 6) {
        set_error(error, "Truncated Zlib stream.");
        return false;
    }
    const uint8_t cmf = data[0];
    const uint8_t flg = data[1];
    if ((cmf & 0x0F) != 8 || (cmf * 256u + flg) % 31 != 0) {
        set_error(error, "Invalid Zlib header.");
        return false;
    }
    // A preset dictionary identifier is skipped; no dictionary is applied.
    header = (flg & 0x20) ? 6 : 2;
    if (size < header + 4) {
        set_error(error, "Truncated Zlib payload.");
        return false;
    }
    return true;
}

bool check_zlib_trailer(const uint8_t* data, size_t size, const uint8_t* inflated, size_t inflated_size,
                        std::string* error) {
    const uint8_t* tail = data + size - 4;
    const uint32_t expected = (static_cast<uint32_t>(tail[0]) << 24) | (static_cast<uint32_t>(tail[1]) << 16) |
                              (static_cast<uint32_t>(tail[2]) << 8) | tail[3];
    if (adler32(inflated, inflated_size) != expected) {
        set_error(error, "Zlib Adler-32 checksum mismatch.");
        return false;
    }
    return true;
}

}  // namespace

bool zlib_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t max_output,
                     std::string* error) {
    size_t header = 0;
    if (!read_zlib_frame(data, size, header, error)) return false;
    if (!deflate_decompress(data + header, size - header - 4, out, max_output, error)) return false;
    return check_zlib_trailer(data, size, out.data(), out.size(), error);
}

bool zlib_decompress_into(const uint8_t* data, size_t size, uint8_t* dst, size_t capacity, size_t& produced,
                          std::string* error) {
    produced = 0;
    size_t header = 0;
    if (!read_zlib_frame(data, size, header, error)) return false;
    if (!deflate_decompress_into(data + header, size - header - 4, dst, capacity, produced, error)) return false;
    return check_zlib_trailer(data, size, dst, produced, error);
}

}  // namespace qh::io
