/*
 * Tests the project's DEFLATE and zlib codec against three outside checks: a bit-at-a-time
 * transcription of the compressor's algorithm (reference_deflate), Debian's zlib linked in, and
 * Python's zlib run through the shared test helpers. Compressor tests require byte-for-byte
 * equality with the transcription, plus readability by zlib in both raw and zlib framing.
 * Decompressor tests build malformed streams bit by bit with StreamBits and dynamic_header, and
 * check each exact error string and that output never passes the limit. They also check the
 * exact-size limit edge for both the vector and caller-buffer entry points, peak memory measured
 * in a forked child, and agreement with zlib on randomly damaged streams.
 */
#include "io/codec/deflate.h"

#include "io/tests/child_peak_memory.h"
#include "io/tests/codec_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace qh::io {
namespace {

using testing::Bytes;
using testing::StreamBits;

// ---------------------------------------------------------------------------
// Outside reference: Debian's zlib.
// ---------------------------------------------------------------------------

// window_bits 15 gives a zlib stream, -15 a raw DEFLATE stream.
Bytes zlib_deflate(const Bytes& in, int level, int window_bits) {
    // One Z_FINISH call into a buffer of deflateBound plus slack produces the whole stream; the
    // buffer is then trimmed to total_out.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The buffer holds one byte more than expected_size, so a stream that decodes to expected_size + 1
// bytes still reaches its end and returns true; callers comparing with the input then see the
// extra byte. A stream with more output than the buffer holds does not reach Z_STREAM_END and
// returns false.
bool zlib_inflate(const Bytes& in, size_t expected_size, int window_bits, Bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return false;
    out.assign(expected_size + 1, 0);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// ---------------------------------------------------------------------------
// A plain transcription of the compressor's defining algorithm: full head and
// chain arrays, byte-wise comparison, bit-at-a-time output. Ours must match it
// byte for byte.
// ---------------------------------------------------------------------------

Bytes reference_deflate(const Bytes& in) {
    // Standard DEFLATE base lengths for length symbols 257..285 and their extra-bit counts; the
    // last entry, 258, has its own symbol with no extra bits.
    static const int kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    // Standard DEFLATE base distances for distance codes 0..29 with their extra-bit counts.
    static const int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    const size_t size = in.size();
    // An empty input is one final fixed block holding only end-of-block: bits 1, 1, 0 then seven
    // zero bits, giving 0x03 0x00.
    if (size == 0) return {0x03, 0x00};
    StreamBits w;
    // BFINAL = 1, then BTYPE = 1 (fixed Huffman codes); the whole input goes into this single
    // block.
    w.put(1, 1);
    w.put(1, 2);
    // head maps a 14-bit hash to the newest position with that hash; chain[p] links position p to
    // the previous position with the same hash, and -1 ends a chain.
    std::vector<int32_t> head(16384, -1), chain(size, -1);
    auto hash = [&](size_t p) {
        uint32_t v = ((((uint32_t)in[p] << 5) ^ in[p + 1]) << 5) ^ in[p + 2];
        // The shift keeps the top 14 bits, so the result always indexes the 16384 heads.
        return (v * 0x9E3779B1u) >> 18;
    };
    size_t pos = 0;
    while (pos < size) {
        int best = 0, best_dist = 0;
        // A hash needs three bytes, so the last one or two bytes of the input are always emitted
        // as literals.
        if (pos + 3 <= size) {
            uint32_t h = hash(pos);
            int32_t cand = head[h];
            // The current position is linked in before the search, and cand holds the old head, so
            // the search never compares a position with itself.
            chain[pos] = head[h];
            head[h] = (int32_t)pos;
            // At most 24 candidates are tried, newest first.
            for (int n = 0; n < 24 && cand >= 0; ++n) {
                // Chains run toward older positions, so once one candidate lies past the
                // 32768-byte window every later one does too; a distance of exactly 32768 is still
                // allowed.
                if (pos - cand > 32768) break;
                int len = 0;
                // The comparison may run past pos into the bytes being matched, which gives
                // overlapping matches such as a run of equal bytes at distance 1.
                int limit = (int)std::min<size_t>(258, size - pos);
                while (len < limit && in[pos + len] == in[cand + len]) ++len;
                // Only a strictly longer match replaces the best, so among equal lengths the
                // nearest candidate, found first, wins with the smallest distance.
                if (len >= 3 && len > best) {
                    best = len;
                    best_dist = (int)(pos - cand);
                }
                // A match of 64 or more ends the search early, which keeps long runs of equal
                // bytes from walking whole chains.
                if (best >= 64) break;
                cand = chain[cand];
            }
        }
        // Fewer than three matching bytes gives a literal, and only the current position was
        // hashed.
        if (best < 3) {
            w.fixed_symbol(in[pos]);
            ++pos;
            continue;
        }
        // Length symbol index: 258 takes index 28 directly; otherwise the last base not above
        // best. Example: best = 225 gives index 26 (base 195), symbol 283, five extra bits holding
        // 30.
        int li = 28;
        if (best < 258)
            for (li = 0; li < 28 && kLenBase[li + 1] <= best; ++li) {
            }
        w.fixed_symbol(257 + li);
        w.put(best - kLenBase[li], kLenExtra[li]);
        // Distance code: the last base not above best_dist. Example: distance 300 gives code 16
        // (base 257) with seven extra bits holding 43. Fixed distance codes are five bits sent
        // most significant bit first.
        int dc = 0;
        while (dc < 29 && kDistBase[dc + 1] <= best_dist) ++dc;
        w.code(dc, 5);
        w.put(best_dist - kDistBase[dc], kDistExtra[dc]);
        // Every position inside the match is also hashed and linked, so later searches can find
        // repeats that start within it; positions with fewer than three bytes left are skipped.
        for (size_t p = pos + 1; p < pos + best && p + 3 <= size; ++p) {
            uint32_t h = hash(p);
            chain[p] = head[h];
            head[h] = (int32_t)p;
        }
        pos += best;
    }
    // Symbol 256 ends the block.
    w.fixed_symbol(256);
    // Number of stored blocks of at most 65535 bytes, rounded up: 140000 bytes gives 3 blocks and
    // a stored size of 140015.
    const size_t blocks = (size + 65534) / 65535;
    // The fixed-code stream is kept only when it is strictly smaller than the stored form; on a
    // tie the stored form is returned.
    if (w.bytes.size() < size + 5 * blocks) return w.bytes;
    Bytes stored;
    for (size_t p = 0; p < size; p += 65535) {
        size_t len = std::min<size_t>(65535, size - p);
        // Each stored block starts on a byte boundary with BFINAL set only on the last; BTYPE 0
        // fills the rest of that byte, followed by LEN and its one's complement NLEN, both
        // little-endian.
        stored.push_back(p + len == size ? 1 : 0);
        stored.push_back(len & 0xFF);
        stored.push_back(len >> 8);
        stored.push_back(~len & 0xFF);
        stored.push_back((~len >> 8) & 0xFF);
        stored.insert(stored.end(), in.begin() + p, in.begin() + p + len);
    }
    return stored;
}

// EXPECT_TRUE records a failed call but lets the caller go on comparing the output.
Bytes compress(const Bytes& in) {
    Bytes out;
    EXPECT_TRUE(deflate_compress(in.data(), in.size(), out));
    return out;
}

// ---------------------------------------------------------------------------
// Compressor
// ---------------------------------------------------------------------------

TEST(Deflate, SmallInputsGiveTheDefinedBytes) {
    // An empty input with a null pointer is allowed and gives the same two bytes as
    // reference_deflate.
    Bytes out;
    ASSERT_TRUE(deflate_compress(nullptr, 0, out));
    EXPECT_EQ(out, (Bytes{0x03, 0x00}));

    // The zlib form of empty input is the 0x78 0x9C header, the same two-byte block, and the
    // Adler-32 of no bytes (1) written big-endian.
    ASSERT_TRUE(zlib_compress(nullptr, 0, out));
    EXPECT_EQ(out, (Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));

    // No three-byte sequence repeats, so the fixed code is larger than one stored block.
    Bytes ascending(256);
    for (int i = 0; i < 256; ++i) ascending[i] = static_cast<uint8_t>(i);
    // As fixed codes, 144 eight-bit and 112 nine-bit literals plus 10 bits of header and end code
    // take 272 bytes, more than the 261 of one stored block.
    ASSERT_TRUE(deflate_compress(ascending.data(), ascending.size(), out));
    ASSERT_EQ(out.size(), 261u);
    // BFINAL 1 with type 0, LEN 0x0100 and NLEN 0xFEFF, both little-endian.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x01, 0x00, 0x01, 0xFF, 0xFE}));
    EXPECT_TRUE(std::equal(ascending.begin(), ascending.end(), out.begin() + 5));
}

TEST(Deflate, StoredFallbackSplitsIntoRunsOf65535) {
    // 65535 fills exactly one block, 65536 spills one byte into a second, and 140000 needs three;
    // random bytes do not compress, so each input takes the stored path.
    for (size_t size : {size_t{65535}, size_t{65536}, size_t{140000}}) {
        const Bytes in = testing::random_bytes(size, 7);
        const Bytes out = compress(in);
        const size_t blocks = (size + 65534) / 65535;
        ASSERT_EQ(out.size(), size + 5 * blocks) << size;
        size_t at = 0;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t len = std::min<size_t>(65535, size - b * 65535);
            // Only the last block carries BFINAL, and no other header bit is set.
            EXPECT_EQ(out[at], b + 1 == blocks ? 0x01 : 0x00) << size << " block " << b;
            EXPECT_EQ(out[at + 1] | (out[at + 2] << 8), static_cast<int>(len));
            // NLEN must be the low 16 bits of the complement of LEN.
            EXPECT_EQ(out[at + 3] | (out[at + 4] << 8), static_cast<int>(~len & 0xFFFF));
            at += 5 + len;
        }
        Bytes back;
        // -15 has zlib read the output as a raw DEFLATE stream.
        ASSERT_TRUE(zlib_inflate(out, size, -15, back));
        EXPECT_EQ(back, in);
    }
}

TEST(Deflate, RunOfEqualBytesIsOneLiteralAndDistanceOneMatches) {
    // 1000 = 1 literal + 3 x 258 + 225, so the expected bytes also check the length table's last
    // two entries.
    const Bytes in(1000, 'q');
    const Bytes out = compress(in);
    // 3 header bits, literal (8), three 258-byte matches (8 + 5 each), one of 225
    // (8 + 5 extra + 5), end of block (7): 75 bits.
    EXPECT_EQ(out.size(), 10u);
    EXPECT_EQ(out, reference_deflate(in));
    Bytes back;
    // A limit equal to the decoded size must be enough.
    ASSERT_TRUE(deflate_decompress(out.data(), out.size(), back, in.size()));
    EXPECT_EQ(back, in);
}

TEST(Deflate, OutputMatchesTheDefiningAlgorithmByteForByte) {
    std::vector<Bytes> inputs = {
        testing::structured_bytes(300000, 1),  // far and near repeats, hash collisions
        testing::float_field_bytes(30000, 2),
        Bytes(70000, 0),                        // long runs, early stop at 64
        testing::random_bytes(5000, 3),         // stored
    };
    // Repeats at distances just inside and just outside the window.
    Bytes window = testing::random_bytes(40000, 4);
    // Each byte from 32768 on repeats the byte exactly 32768 back, the longest distance the window
    // allows.
    for (size_t i = 32768; i < window.size(); ++i) window[i] = window[i - 32768];
    // Every 500 positions, a byte is planted 32769 back from where it reappears, one past the
    // window, so the match search must skip it.
    for (size_t i = 32769; i + 32769 < window.size(); i += 500) window[i + 32769] = window[i];
    inputs.push_back(window);
    for (size_t k = 0; k < inputs.size(); ++k) {
        const Bytes ours = compress(inputs[k]);
        // The message index names the failing input in the list above.
        EXPECT_EQ(ours, reference_deflate(inputs[k])) << "input " << k;
        Bytes back;
        ASSERT_TRUE(zlib_inflate(ours, inputs[k].size(), -15, back)) << "input " << k;
        EXPECT_EQ(back, inputs[k]) << "input " << k;
    }
}

TEST(Deflate, NullInputWithSizeFails) {
    Bytes out{1, 2, 3};
    std::string error;
    // A null pointer with a non-zero size must fail with this message and not be read.
    EXPECT_FALSE(deflate_compress(nullptr, 4, out, &error));
    EXPECT_EQ(error, "Null input passed to deflate_compress.");
    out = {1, 2, 3};
    // zlib_compress reports the deflate_compress message, and its output vector must stay as it
    // was on failure.
    EXPECT_FALSE(zlib_compress(nullptr, 4, out, &error));
    EXPECT_EQ(error, "Null input passed to deflate_compress.");
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Round trips against Debian's zlib
// ---------------------------------------------------------------------------

TEST(Deflate, ReadsEveryZlibLevelAndIsReadByZlib) {
    // Inputs range from a single byte and 70000 zeros up to a 3 MiB text-like stream, which
    // compresses into many blocks.
    const std::vector<Bytes> inputs = {testing::random_bytes(100000, 11), testing::structured_bytes(3 << 20, 12),
                                       testing::float_field_bytes(300000, 13), Bytes(1, 'x'), Bytes(70000, 0)};
    for (size_t k = 0; k < inputs.size(); ++k) {
        const Bytes& in = inputs[k];
        for (int level = 0; level <= 9; ++level) {
            // For inputs over 1,000,000 bytes only levels 0, 1, 6 and 9 are tried.
            if (in.size() > 1000000 && level != 0 && level != 1 && level != 6 && level != 9) continue;
            Bytes out;
            std::string error;
            // Each level is checked twice: zlib framing through zlib_decompress and raw DEFLATE
            // through deflate_decompress, each with the exact size as the limit.
            const Bytes z = zlib_deflate(in, level, 15);
            ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, in.size(), &error)) << k << " L" << level << error;
            EXPECT_EQ(out, in) << k << " L" << level;
            const Bytes raw = zlib_deflate(in, level, -15);
            ASSERT_TRUE(deflate_decompress(raw.data(), raw.size(), out, in.size(), &error)) << k << " L" << level << error;
            EXPECT_EQ(out, in) << k << " L" << level;
        }
        // The reverse direction: our zlib stream must be read back by zlib.
        Bytes ours, back;
        ASSERT_TRUE(zlib_compress(in.data(), in.size(), ours));
        ASSERT_TRUE(zlib_inflate(ours, in.size(), 15, back)) << k;
        EXPECT_EQ(back, in) << k;
    }
}

TEST(Deflate, PythonZlibAgreesBothWays) {
    // The test needs the system interpreter at that fixed path and is skipped without it.
    if (!testing::python_available()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    const auto dir = testing::make_temp_dir("deflate");
    ASSERT_FALSE(dir.empty());
    // Text-like, random (stored blocks from us) and float leaves; the test against the
    // same zlib linked in (ReadsEveryZlibLevelAndIsReadByZlib) goes up to 3 MiB.
    const std::vector<Bytes> inputs = {testing::structured_bytes(200000, 21), testing::random_bytes(300000, 22),
                                       testing::float_field_bytes(250000, 23)};
    for (size_t k = 0; k < inputs.size(); ++k) {
        const Bytes& in = inputs[k];
        Bytes ours, ours_raw;
        ASSERT_TRUE(zlib_compress(in.data(), in.size(), ours));
        ASSERT_TRUE(deflate_compress(in.data(), in.size(), ours_raw));
        ASSERT_TRUE(testing::write_file(dir / "input.bin", in));
        ASSERT_TRUE(testing::write_file(dir / "ours.zlib", ours));
        ASSERT_TRUE(testing::write_file(dir / "ours.raw", ours_raw));
        // The script exits 3 if our zlib stream does not give back the input and 4 if our raw
        // stream does not; it then writes zlib (z0..z9) and raw (r0..r9) streams of the input at
        // every level for the loop below.
        const char* script = R"(
import sys, zlib, os
d = sys.argv[1]
data = open(os.path.join(d, 'input.bin'), 'rb').read()
if zlib.decompress(open(os.path.join(d, 'ours.zlib'), 'rb').read()) != data:
    sys.exit(3)
if zlib.decompress(open(os.path.join(d, 'ours.raw'), 'rb').read(), -15) != data:
    sys.exit(4)
for level in range(10):
    open(os.path.join(d, 'z%d' % level), 'wb').write(zlib.compress(data, level))
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    open(os.path.join(d, 'r%d' % level), 'wb').write(c.compress(data) + c.flush())
)";
        // The folder is passed in single quotes so the shell keeps it as one argument.
        ASSERT_EQ(testing::run_python(dir, script, "'" + dir.string() + "'"), 0)
            << "input " << k << ": Python's zlib rejected our stream";
        for (int level = 0; level <= 9; ++level) {
            Bytes out;
            std::string error;
            const Bytes z = testing::read_file(dir / ("z" + std::to_string(level)));
            ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, in.size(), &error)) << k << " L" << level << " " << error;
            EXPECT_EQ(out, in) << k << " L" << level;
            const Bytes r = testing::read_file(dir / ("r" + std::to_string(level)));
            ASSERT_TRUE(deflate_decompress(r.data(), r.size(), out, in.size(), &error)) << k << " L" << level << " " << error;
            EXPECT_EQ(out, in) << k << " L" << level;
        }
    }
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Decompressor faults
// ---------------------------------------------------------------------------

// Dynamic block header with the given code-length code (lengths in the order
// 16, 17, 18, 0, 8, ...).
StreamBits dynamic_header(uint32_t hlit, uint32_t hdist, const std::vector<uint32_t>& cl_lengths) {
    StreamBits s;
    s.put(1, 1);
    s.put(2, 2);
    s.put(hlit - 257, 5);
    s.put(hdist - 1, 5);
    s.put(static_cast<uint32_t>(cl_lengths.size()) - 4, 4);
    for (uint32_t len : cl_lengths) s.put(len, 3);
    return s;
}

struct FaultCase {
    // Fields: a label for failure output, the stream bytes, the output limit passed in, and the
    // exact error expected.
    const char* name;
    Bytes stream;
    size_t max_output;
    const char* message;
};

std::vector<FaultCase> fault_cases() {
    std::vector<FaultCase> cases;
    const size_t big = 1 << 20;
    cases.push_back({"empty", {}, big, "Truncated DEFLATE block header."});
    // A non-final empty stored block (LEN 0, NLEN 0xFFFF) with nothing after it, so the next block
    // header is cut off.
    cases.push_back({"second header missing", {0x00, 0x00, 0x00, 0xFF, 0xFF}, big, "Truncated DEFLATE block header."});
    // 0x03 opens a final fixed block, but its five remaining bits cannot hold the seven-bit
    // end-of-block code.
    cases.push_back({"fixed block without symbols", {0x03}, big, "Unexpected EOF in DEFLATE Huffman symbol stream."});
    // 0x07 sets BFINAL and both BTYPE bits, giving type 3.
    cases.push_back({"type 3", {0x07}, big, "Invalid DEFLATE block type 3."});
    cases.push_back({"stored header short", {0x01, 0x05, 0x00, 0xFA}, big, "Truncated uncompressed DEFLATE block header."});
    // LEN 5 needs NLEN 0xFFFA; 0xFEFA fails the check.
    cases.push_back({"stored nlen", {0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5}, big,
                     "Corrupt uncompressed DEFLATE block length check."});
    // The header is valid, but 5 bytes do not fit a limit of 4.
    cases.push_back({"stored over limit", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2, 3, 4, 5}, 4,
                     "DEFLATE output exceeds maximum allowed size."});
    // The limit is checked before the payload length.
    cases.push_back({"stored over limit and short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1}, 4,
                     "DEFLATE output exceeds maximum allowed size."});
    // The header promises 5 bytes and only 2 follow.
    cases.push_back({"stored payload short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2}, big,
                     "Truncated uncompressed DEFLATE block payload."});
    // 0x05 reads as BFINAL 1 and BTYPE 2, but the 13 bits left cannot hold the 14-bit HLIT, HDIST
    // and HCLEN fields.
    cases.push_back({"dynamic header short", {0x05, 0x00}, big, "Truncated dynamic Huffman header."});
    {
        StreamBits s;
        s.put(1, 1);
        s.put(2, 2);
        // HLIT 257 + 30 = 287 passes the 286 codes the format defines; the nine zero bits after it
        // keep the header from being cut short.
        s.put(30, 5);  // HLIT 287
        s.put(0, 9);
        cases.push_back({"hlit 287", s.bytes, big, "Invalid HLIT/HDIST in dynamic Huffman table."});
        StreamBits t;
        t.put(1, 1);
        t.put(2, 2);
        t.put(0, 5);
        // HDIST 1 + 30 = 31 passes the 30 distance codes allowed.
        t.put(30, 5);  // HDIST 31
        t.put(0, 4);
        cases.push_back({"hdist 31", t.bytes, big, "Invalid HLIT/HDIST in dynamic Huffman table."});
    }
    {
        StreamBits s;
        s.put(1, 1);
        s.put(2, 2);
        s.put(0, 5);
        s.put(0, 5);
        // HCLEN 15 asks for 19 three-bit lengths (57 bits) and none follow.
        s.put(15, 4);  // 19 code-length lengths, none present
        cases.push_back({"code-length table short", s.bytes, big, "Truncated dynamic code-length table."});
    }
    // Four code-length symbols of length 1 claim more codes than one-bit codes allow.
    cases.push_back({"code-length code over-subscribed", dynamic_header(257, 1, {1, 1, 1, 1}).bytes, big,
                     "Corrupt dynamic code-length Huffman tree."});
    {
        // Only symbol 0 has a code ("0"); "1..." matches nothing.
        StreamBits s = dynamic_header(257, 1, {0, 0, 0, 1});
        // Sixteen one bits, none of which starts a code.
        s.put(0xFFFF, 16);
        cases.push_back({"code-length symbol undecodable", s.bytes, big, "Failed decoding dynamic Huffman code lengths."});
        StreamBits t = dynamic_header(257, 1, {0, 0, 0, 1});
        // The header ends right where the first code length should be read.
        cases.push_back({"code lengths end", t.bytes, big, "Failed decoding dynamic Huffman code lengths."});
    }
    {
        // Symbols 0 ("0") and 18 ("1"): two runs of 138 zeros pass 258 entries.
        StreamBits s = dynamic_header(257, 1, {0, 0, 1, 1});
        // Symbol 18 with seven extra bits of 127 gives 11 + 127 = 138 zeros; two runs make 276,
        // past the 257 + 1 entries declared.
        s.code(1, 1);
        s.put(127, 7);
        s.code(1, 1);
        s.put(127, 7);
        cases.push_back({"repeat past the end", s.bytes, big, "Dynamic Huffman repeat count out of bounds."});
    }
    {
        // Code-length symbols 1 ("0") and 18 ("1"): three literal codes of length 1.
        StreamBits s = dynamic_header(257, 1, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        // Three "0" codes give literals 0, 1 and 2 length 1, so three one-bit codes are declared
        // where at most two can exist.
        for (int i = 0; i < 3; ++i) s.code(0, 1);
        s.code(1, 1);
        s.put(127, 7);  // 138 zeros
        s.code(1, 1);
        s.put(106, 7);  // 117 zeros: 258 entries in all
        cases.push_back({"literal code over-subscribed", s.bytes, big, "Invalid dynamic literal/distance Huffman trees."});
    }
    {
        StreamBits s;
        s.put(1, 1);
        s.put(1, 2);
        // The fixed code can encode 286, but the format assigns it no length.
        s.fixed_symbol(286);
        cases.push_back({"length symbol 286", s.bytes, big, "Invalid DEFLATE length symbol."});
    }
    {
        StreamBits s;
        s.put(1, 1);
        s.put(1, 2);
        s.fixed_symbol('a');
        s.fixed_symbol(257);
        // Fixed distance codes are five bits, so 30 can be written though only 0 to 29 are valid.
        s.code(30, 5);
        cases.push_back({"distance symbol 30", s.bytes, big, "Invalid DEFLATE distance symbol."});
        // 28 bits: the last byte's 4 spare bits cannot hold a 5-bit distance code.
        StreamBits t;
        t.put(1, 1);
        t.put(1, 2);
        t.fixed_symbol(0xF0);
        t.fixed_symbol(0xF1);
        t.fixed_symbol(257);
        cases.push_back({"distance symbol missing", t.bytes, big, "Invalid DEFLATE distance symbol."});
    }
    {
        StreamBits s;
        s.put(1, 1);
        s.put(1, 2);
        s.fixed_symbol('a');
        s.fixed_symbol(257);
        // Distance code 1 with no extra bits means distance 2, with one byte produced so far.
        s.code(1, 5);  // distance 2 with one byte produced
        s.fixed_symbol(256);
        cases.push_back({"distance beyond output", s.bytes, big, "DEFLATE match distance out of range."});
        // With a limit of 1 the distance check is expected to fail before any size check.
        cases.push_back({"distance beyond output wins over limit", s.bytes, 1, "DEFLATE match distance out of range."});
    }
    {
        StreamBits s;
        s.put(1, 1);
        s.put(1, 2);
        s.fixed_symbol('a');
        s.fixed_symbol(257);
        s.code(0, 5);
        s.fixed_symbol(256);
        // 'a' plus a length-3 match makes 4 bytes against a limit of 3.
        cases.push_back({"match over limit", s.bytes, 3, "DEFLATE match exceeds maximum allowed size."});
        // A limit of 0 makes the first literal fail.
        cases.push_back({"literal over limit", s.bytes, 0, "DEFLATE output exceeds maximum allowed size."});
    }
    return cases;
}

TEST(Inflate, EachFaultHasItsMessage) {
    for (const FaultCase& c : fault_cases()) {
        Bytes out;
        std::string error;
        EXPECT_FALSE(deflate_decompress(c.stream.data(), c.stream.size(), out, c.max_output, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        // Even on failure the output must never hold more than the limit.
        EXPECT_LE(out.size(), c.max_output) << c.name;
    }
    Bytes out;
    std::string error;
    // A null pointer with size 3 must be refused before anything is read.
    EXPECT_FALSE(deflate_decompress(nullptr, 3, out, 100, &error));
    EXPECT_EQ(error, "Null input passed to deflate_decompress.");
}

TEST(Inflate, LimitAtTheDecodedSizeSucceedsAndOneBelowFails) {
    struct Case {
        Bytes input;
        int level;
        const char* message;  // one byte short
    };
    // One stream is named for ending in a literal, the other for ending in a match, so each kind
    // of overflow message shows when the limit is one byte short.
    Bytes ends_in_literal = testing::structured_bytes(50000, 5);
    ends_in_literal.push_back(0xEE);
    Bytes ends_in_match = Bytes(5000, 'z');
    const Case cases[] = {
        {ends_in_literal, 6, "DEFLATE output exceeds maximum allowed size."},
        {ends_in_literal, 0, "DEFLATE output exceeds maximum allowed size."},  // stored blocks
        {ends_in_match, 6, "DEFLATE match exceeds maximum allowed size."},
    };
    for (const Case& c : cases) {
        const Bytes raw = zlib_deflate(c.input, c.level, -15);
        Bytes out;
        std::string error;
        // The exact size must succeed, and one byte less must fail with the given message.
        EXPECT_TRUE(deflate_decompress(raw.data(), raw.size(), out, c.input.size(), &error)) << error;
        EXPECT_EQ(out, c.input);
        EXPECT_FALSE(deflate_decompress(raw.data(), raw.size(), out, c.input.size() - 1, &error));
        EXPECT_EQ(error, c.message) << "level " << c.level;

        // The same into a caller buffer of exactly that capacity (no slack after it).
        std::vector<uint8_t> buffer(c.input.size());
        // deflate_decompress_into writes into the caller's buffer and reports the count through
        // produced.
        size_t produced = 0;
        EXPECT_TRUE(deflate_decompress_into(raw.data(), raw.size(), buffer.data(), buffer.size(), produced, &error));
        EXPECT_EQ(produced, c.input.size());
        EXPECT_EQ(buffer, c.input);
        std::vector<uint8_t> short_buffer(c.input.size() - 1);
        // A buffer one byte short must fail with the same message as the vector path.
        EXPECT_FALSE(deflate_decompress_into(raw.data(), raw.size(), short_buffer.data(), short_buffer.size(), produced, &error));
        EXPECT_EQ(error, c.message) << "level " << c.level;
    }
    // Buffers smaller than the copy slack take the exact path throughout.
    for (size_t n : {size_t{1}, size_t{5}, size_t{17}}) {
        const Bytes in(n, 'r');
        const Bytes raw = zlib_deflate(in, 9, -15);
        std::vector<uint8_t> buffer(n);
        size_t produced = 0;
        ASSERT_TRUE(deflate_decompress_into(raw.data(), raw.size(), buffer.data(), n, produced));
        EXPECT_EQ(buffer, in);
    }
}

// Outputs past 16 MiB move out of the growing vector; the bytes must come out the
// same whether the limit bounds the output (mapping) or not (doubling vector).
TEST(Inflate, LargeOutputsAreExactWithAndWithoutALimit) {
    // 24 MiB of bytes mixed from the index, so the stream is neither trivial nor incompressible.
    Bytes input(size_t{24} << 20);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>((i * 2654435761u) >> 13 ^ (i / 4099));
    const Bytes stream = zlib_deflate(input, 1, 15);
    // An exact limit and an unbounded one must give the same bytes.
    for (size_t limit : {input.size(), SIZE_MAX}) {
        Bytes out;
        std::string error;
        ASSERT_TRUE(zlib_decompress(stream.data(), stream.size(), out, limit, &error)) << error;
        EXPECT_TRUE(out == input) << "limit " << limit;
    }
    Bytes out;
    std::string error;
    // One byte under the size must fail with an overflow message.
    EXPECT_FALSE(zlib_decompress(stream.data(), stream.size(), out, input.size() - 1, &error));
    EXPECT_NE(error.find("exceeds maximum allowed size"), std::string::npos) << error;
}

// A growing vector held its old and new buffers at once, zero-filled up to twice the
// need: 128 MiB of zeros peaked near three times that. With the limit known the peak
// stays near the output itself.
TEST(Inflate, PeakMemoryStaysNearTheOutputSize) {
    constexpr size_t kOutput = size_t{128} << 20;
    // Level 9 shrinks 128 MiB of zeros to a small stream, so almost all memory measured is the
    // output.
    const Bytes stream = zlib_deflate(Bytes(kOutput, 0), 9, 15);
    // The work runs in a forked child, so only the decompressor's growth is counted; the lambda's
    // result becomes work_ok.
    const testing::ChildPeak peak = testing::child_peak_memory([&] {
        Bytes out;
        if (!zlib_decompress(stream.data(), stream.size(), out, kOutput, nullptr)) return false;
        return out.size() == kOutput && std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; });
    });
    ASSERT_TRUE(peak.ran);
    EXPECT_TRUE(peak.work_ok);
    std::printf("peak growth inflating %zu MiB: %lld MiB\n", kOutput >> 20,
                static_cast<long long>(peak.growth_bytes >> 20));
    // Growth must stay under 1.25 times the output, here 160 MiB.
    EXPECT_LT(peak.growth_bytes, static_cast<int64_t>(kOutput + kOutput / 4));
}

TEST(Inflate, AcceptsWhatTheFormatAllows) {
    Bytes out;
    std::string error;
    // Empty final fixed block; an empty stored block followed by trailing bytes.
    const Bytes empty_fixed{0x03, 0x00};
    // An empty final fixed block must succeed even with a limit of 0.
    EXPECT_TRUE(deflate_decompress(empty_fixed.data(), empty_fixed.size(), out, 0, &error)) << error;
    EXPECT_TRUE(out.empty());
    // A non-final empty stored block, then a final stored block of "hi" (LEN 2, NLEN 0xFFFD), then
    // two trailing bytes that must be ignored; the limit is exactly 2.
    const Bytes stored_zero{0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i', 0xAB, 0xCD};
    ASSERT_TRUE(deflate_decompress(stored_zero.data(), stored_zero.size(), out, 2, &error)) << error;
    EXPECT_EQ(out, (Bytes{'h', 'i'}));

    // Overlapping matches at every short distance repeat the pattern.
    for (uint32_t dist = 1; dist <= 9; ++dist) {
        StreamBits s;
        s.put(1, 1);
        s.put(1, 2);
        for (uint32_t i = 0; i < dist; ++i) s.fixed_symbol('a' + i);
        // Symbol 284 has base 227 and five extra bits; the 30 that follows makes length 257.
        s.fixed_symbol(284);  // length 227 + 5 bits
        s.put(30, 5);         // 257
        static const int kDistBase[] = {1, 2, 3, 4, 5, 7, 9};
        // Distance codes 0 to 3 have no extra bits, 4 and 5 have one, 6 has two: distance 8 takes
        // code 5 (base 7) and one extra bit holding 1.
        int code = 0;
        while (code < 6 && kDistBase[code + 1] <= static_cast<int>(dist)) ++code;
        s.code(code, 5);
        s.put(dist - kDistBase[code], code < 4 ? 0 : (code - 2) / 2);
        s.fixed_symbol(256);
        ASSERT_TRUE(deflate_decompress(s.bytes.data(), s.bytes.size(), out, 1000, &error)) << dist << error;
        // The dist literals plus the 257-byte match, each byte repeating the first dist letters in
        // turn.
        ASSERT_EQ(out.size(), dist + 257);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 'a' + i % dist) << dist;
    }

    // Incomplete literal code: 'A' "0" and end of block "10"; "11" is missing. The
    // code-length code is 18 "0", 1 "10", 2 "11".
    auto incomplete_header = [] {
        StreamBits s = dynamic_header(257, 1, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2});
        // Symbol 18 "0" with 54 in seven bits gives 11 + 54 = 65 zeros for literals 0..64; then
        // "10" (symbol 1) gives 'A' length 1.
        s.code(0, 1); s.put(65 - 11, 7);   // 65 zeros
        s.code(2, 2);                      // 'A' length 1
        s.code(0, 1); s.put(138 - 11, 7);  // 66..203 zero
        s.code(0, 1); s.put(52 - 11, 7);   // 204..255 zero
        // "11" (symbol 2) gives end-of-block length 2, and "10" gives the single distance code
        // length 1.
        s.code(3, 2);                      // end of block length 2
        s.code(2, 2);                      // one distance code, length 1
        return s;
    };
    StreamBits good = incomplete_header();
    // Two 'A' codes "0" and then end-of-block "10".
    good.code(0, 1);
    good.code(0, 1);
    good.code(2, 2);
    ASSERT_TRUE(deflate_decompress(good.bytes.data(), good.bytes.size(), out, 10, &error)) << error;
    EXPECT_EQ(out, (Bytes{'A', 'A'}));
    StreamBits missing = incomplete_header();
    // "0" gives one 'A', then "11" has no symbol; with only zero bits after it the decoder is
    // expected to report this EOF message.
    missing.code(0, 1);
    missing.code(3, 2);
    missing.put(0, 16);
    EXPECT_FALSE(deflate_decompress(missing.bytes.data(), missing.bytes.size(), out, 10, &error));
    EXPECT_EQ(error, "Unexpected EOF in DEFLATE Huffman symbol stream.");
}

// ---------------------------------------------------------------------------
// zlib wrapper
// ---------------------------------------------------------------------------

TEST(Zlib, HeaderAndChecksumRules) {
    // A raw fixed-code block holding "abc".
    const Bytes payload = {0x4B, 0x4C, 0x4A, 0x06, 0x00};  // raw "abc"
    const uint32_t check = adler32(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(check, 0x024D0127u);
    // Builds a zlib stream: the given header, the payload, then the four-byte sum big-endian.
    auto wrap = [&](Bytes header, uint32_t sum) {
        Bytes s = header;
        s.insert(s.end(), payload.begin(), payload.end());
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(sum >> shift));
        return s;
    };
    struct Case {
        const char* name;
        Bytes stream;
        const char* message;  // null: succeeds with "abc"
    };
    const Case cases[] = {
        {"standard", wrap({0x78, 0x9C}, check), nullptr},
        {"fdict skipped", wrap({0x78, 0xBB, 1, 2, 3, 4}, check), nullptr},
        {"cinfo above 7", wrap({0x88, 0x98}, check), nullptr},  // 0x8898 = 31 x 1128
        {"too short", {0x78, 0x9C, 3, 0, 0}, "Truncated Zlib stream."},
        {"cm not 8", wrap({0x79, 0x9C}, check), "Invalid Zlib header."},
        {"check bits", wrap({0x78, 0x9D}, check), "Invalid Zlib header."},
        {"fdict short", {0x78, 0xBB, 1, 2, 3, 4, 5, 6, 7}, "Truncated Zlib payload."},
        {"checksum", wrap({0x78, 0x9C}, check ^ 1), "Zlib Adler-32 checksum mismatch."},
    };
    for (const Case& c : cases) {
        // out starts as {9, 9}, so success must replace its contents.
        Bytes out{9, 9};
        std::string error;
        const bool ok = zlib_decompress(c.stream.data(), c.stream.size(), out, 100, &error);
        if (c.message == nullptr) {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(out, (Bytes{'a', 'b', 'c'})) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(error, c.message) << c.name;
        }
    }
    std::string error;
    Bytes out;
    // A null pointer with a non-zero size is reported as truncated.
    EXPECT_FALSE(zlib_decompress(nullptr, 10, out, 100, &error));
    EXPECT_EQ(error, "Truncated Zlib stream.");
}

TEST(Zlib, Adler32MatchesZlibAcrossReductionRuns) {
    const Bytes data = testing::random_bytes(100000, 31);
    // 5552 is the longest run of bytes that 32-bit sums can take before reduction modulo 65521, so
    // 5551, 5552 and 5553 lie on either side of one reduction.
    for (size_t n : {size_t{0}, size_t{1}, size_t{5551}, size_t{5552}, size_t{5553}, size_t{100000}}) {
        EXPECT_EQ(adler32(data.data(), n), ::adler32(1, data.data(), static_cast<uInt>(n))) << n;
    }
    // All 0xFF bytes make each sum grow as fast as it can.
    const Bytes ff(20000, 0xFF);
    EXPECT_EQ(adler32(ff.data(), ff.size()), ::adler32(1, ff.data(), static_cast<uInt>(ff.size())));
}

// ---------------------------------------------------------------------------
// Damaged input never crashes
// ---------------------------------------------------------------------------

TEST(Inflate, TruncationsAndBitFlipsFailCleanly) {
    const Bytes in = testing::structured_bytes(3000, 41);
    std::vector<Bytes> streams = {zlib_deflate(in, 9, 15), zlib_deflate(in, 1, 15), zlib_deflate(in, 0, 15)};
    Bytes ours;
    ASSERT_TRUE(zlib_compress(in.data(), in.size(), ours));
    streams.push_back(ours);
    std::mt19937 rng(99);
    Bytes out;
    for (const Bytes& s : streams) {
        // Every proper prefix of each stream, including the empty one, must fail.
        for (size_t n = 0; n < s.size(); ++n) {
            EXPECT_FALSE(zlib_decompress(s.data(), n, out, in.size())) << n;
        }
        for (int trial = 0; trial < 3000; ++trial) {
            Bytes damaged = s;
            const int flips = 1 + static_cast<int>(rng() % 3);
            // One to three single-bit flips anywhere in the stream.
            for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            const size_t limit = in.size() + rng() % 64;
            if (zlib_decompress(damaged.data(), damaged.size(), out, limit)) {
                EXPECT_LE(out.size(), limit);
            }
            // The same damaged bytes without the two-byte zlib header are fed as raw DEFLATE.
            if (deflate_decompress(damaged.data() + 2, damaged.size() - 2, out, limit)) {
                EXPECT_LE(out.size(), limit);
            }
        }
    }
}


// Damaged streams are where a table-driven decoder can part ways with the bit-at-a-
// time definition. Whatever Debian's zlib inflates must inflate here to the same
// bytes, under the same limit. (The reverse need not hold: incomplete codes are
// accepted here and refused by zlib.)
TEST(Inflate, AgreesWithZlibOnDamagedStreams) {
    const Bytes in = testing::structured_bytes(6000, 43);
    const std::vector<Bytes> streams = {zlib_deflate(in, 9, -15), zlib_deflate(in, 1, -15),
                                        zlib_deflate(testing::float_field_bytes(1500, 44), 6, -15)};
    std::mt19937 rng(123);
    int zlib_accepted = 0;
    for (const Bytes& s : streams) {
        for (int trial = 0; trial < 4000; ++trial) {
            Bytes damaged = s;
            const int flips = 1 + static_cast<int>(rng() % 2);
            // Half the flips land in the first bytes, where the code tables are.
            for (int f = 0; f < flips; ++f) {
                // Half the flips land in the first 80 bytes, where the code tables are.
                const size_t at = (rng() % 2) ? rng() % std::min<size_t>(damaged.size(), 80) : rng() % damaged.size();
                damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            const size_t limit = in.size() + 4096;
            Bytes theirs;
            // zlib may produce up to limit bytes here, as zlib_inflate leaves room for one byte
            // past expected_size; damaged streams that zlib refuses are skipped.
            if (!zlib_inflate(damaged, limit - 1, -15, theirs)) continue;
            ++zlib_accepted;
            Bytes ours;
            std::string error;
            // Whatever zlib accepts must also be accepted here under the same limit, giving the
            // same bytes.
            ASSERT_TRUE(deflate_decompress(damaged.data(), damaged.size(), ours, limit, &error)) << trial << ": " << error;
            ASSERT_EQ(ours, theirs) << trial;
        }
    }
    // More than 100 accepted streams are required so the comparison is not empty.
    EXPECT_GT(zlib_accepted, 100);
}

}  // namespace
}  // namespace qh::io
