/*
 * Checks the Blosc1 chunk writer and reader, and the BloscLZ and LZ4 block decoders behind the
 * reader, against the c-blosc library in both directions, against python-blosc where python3
 * exists, and against chunks built byte by byte. As these tests build and parse it, a chunk starts
 * with a 16-byte header: two fixed bytes, flags, type size, then little-endian nbytes, blocksize
 * and cbytes at 4, 8 and 12. When flag 0x02 is set the raw input follows; otherwise one 32-bit
 * start per block follows, then the blocks' length-prefixed streams. c-blosc's split mode is
 * process-wide, so tests that change it set forward-compat mode again afterwards.
 */
#include "io/codec/blosc.h"

#include "io/codec/deflate.h"
#include "io/tests/codec_test_util.h"

#include <blosc.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <string>
#include <vector>

namespace qh::io {
namespace {

using testing::Bytes;

// ---------------------------------------------------------------------------
// Outside reference: Debian's c-blosc
// ---------------------------------------------------------------------------

struct RefChunkOptions {
    const char* codec;
    int shuffle;      // 0 none, 1 byte, 2 bit
    int split_mode;   // BLOSC_ALWAYS_SPLIT, BLOSC_NEVER_SPLIT, BLOSC_AUTO_SPLIT
    size_t blocksize; // 0: c-blosc chooses
    int level;
};

Bytes ref_compress(const Bytes& in, size_t type_size, const RefChunkOptions& o) {
    Bytes out(in.size() + BLOSC_MAX_OVERHEAD);
    // The last argument asks c-blosc for one internal thread.
    const int n = blosc_compress_ctx(o.level, o.shuffle, type_size, in.size(), in.data(), out.data(), out.size(),
                                     o.codec, o.blocksize, 1);
    EXPECT_GT(n, 0) << o.codec;
    // A failed compression records a test failure and yields an empty chunk.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool ref_decompress(const Bytes& chunk, size_t expected, Bytes& out) {
    // 64 spare bytes let a chunk that claims a little more than expected still decode, so the size
    // difference shows up in the comparison that follows.
    out.assign(expected + 64, 0);
    const int n = blosc_decompress_ctx(chunk.data(), out.data(), out.size(), 1);
    if (n < 0) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

// Long runs, far repeats and noise, so the codecs use long lengths and far distances.
Bytes mixed_floats(size_t bytes, uint32_t seed) {
    Bytes b = testing::float_field_bytes(bytes / 4, seed);
    std::mt19937 rng(seed);
    // Zero runs of 2000 to 3999 bytes every 20000 bytes; an input of 4096 bytes or fewer gets
    // none, so the 2048-byte input below stays pure field data.
    for (size_t i = 0; i + 4096 < b.size(); i += 20000) std::fill(b.begin() + i, b.begin() + i + 2000 + rng() % 2000, 0);
    // From offset 40000, every 30011 bytes, 700 bytes are copied from 30000 bytes back to make
    // matches at far distances.
    for (size_t i = 40000; i + 700 < b.size(); i += 30011) std::copy(b.begin() + i - 30000, b.begin() + i - 29300, b.begin() + i);
    return b;
}

// Parses the chunk's layout: true when some block holds more than one stream.
bool has_split_block(const Bytes& chunk) {
    // A memcpy chunk has no blocks and so no split.
    if (chunk[2] & 0x02) return false;
    const uint32_t nbytes = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | chunk[7] << 24;
    const uint32_t blocksize = chunk[8] | chunk[9] << 8 | chunk[10] << 16 | chunk[11] << 24;
    // Blocks round up: nbytes 20003 at blocksize 4096 gives 5 blocks.
    const uint32_t nblocks = (nbytes + blocksize - 1) / blocksize;
    for (uint32_t b = 0; b < nblocks; ++b) {
        const size_t at = 16 + 4 * b;
        const int32_t start = chunk[at] | chunk[at + 1] << 8 | chunk[at + 2] << 16 | chunk[at + 3] << 24;
        // The first stream's 32-bit length. A raw stream stores its length negated, so the
        // absolute value is the stream size.
        const int32_t first = chunk[start] | chunk[start + 1] << 8 | chunk[start + 2] << 16 | chunk[start + 3] << 24;
        const size_t end = (b + 1 < nblocks) ? (chunk[at + 4] | chunk[at + 5] << 8 | chunk[at + 6] << 16) : chunk.size();
        // Bytes left after the first stream and before the block's end mean a second stream. For
        // example, a block at 20 with a 100-byte first stream ends that stream at 124, so a next
        // block at 200 marks a split.
        if (start + 4 + static_cast<size_t>(std::abs(first)) < end) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

TEST(Blosc, WriterChunkShapes) {
    // An empty input becomes a bare 16-byte memcpy header with cbytes 16, and decoding it with a
    // limit of 0 clears the earlier output.
    Bytes out;
    ASSERT_TRUE(blosc_compress(nullptr, 0, 4, out));
    EXPECT_EQ(out, (Bytes{0x02, 0x01, 0x02, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}));
    Bytes back{1, 2};
    ASSERT_TRUE(blosc_decompress(out.data(), out.size(), back, 0));
    EXPECT_TRUE(back.empty());

    // Type sizes 0 and 256 are written as 4; 1 and 255 are kept.
    for (auto [requested, written] : {std::pair{0u, 4u}, {256u, 4u}, {255u, 255u}, {1u, 1u}}) {
        ASSERT_TRUE(blosc_compress(nullptr, 0, requested, out));
        EXPECT_EQ(out[3], written) << requested;
    }

    // 16 bytes never compress: a 32-byte memcpy chunk holding the input as given.
    const Bytes sixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(blosc_compress(sixteen.data(), sixteen.size(), 4, out));
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out[2], 0x02);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), sixteen);

    // 4096 bytes of one float: byte shuffle, one zlib stream, no split.
    Bytes constant(4096);
    const float v = 0.375f;
    for (size_t i = 0; i < constant.size(); i += 4) std::memcpy(&constant[i], &v, 4);
    // The chunk must be version 2, with a type size of 4.
    ASSERT_TRUE(blosc_compress(constant.data(), constant.size(), 4, out));
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 0x71);
    EXPECT_EQ(out[3], 4);
    const uint32_t cbytes = out[12] | out[13] << 8 | out[14] << 16 | out[15] << 24;
    EXPECT_EQ(cbytes, out.size());
    // With one block the bstarts table takes bytes 16 to 19, so the block starts at 20. Its stream
    // length at 20, plus 24 bytes of header, table and length, is the whole chunk: a single
    // stream.
    EXPECT_EQ(out[16], 20);
    const uint32_t stream = out[20] | out[21] << 8 | out[22] << 16 | out[23] << 24;
    EXPECT_EQ(stream + 24, out.size());
    Bytes shuffled;
    // Undoing only the zlib layer leaves the byte shuffle. Byte j of all 1024 elements sits in the
    // j-th run of 1024 bytes, each byte equal to byte j of the float.
    ASSERT_TRUE(zlib_decompress(out.data() + 24, stream, shuffled, 4096));
    for (size_t j = 0; j < 4; ++j)
        for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(shuffled[j * 1024 + i], constant[j]) << j;
    ASSERT_TRUE(blosc_decompress(out.data(), out.size(), back, 4096));
    EXPECT_EQ(back, constant);

    std::string error;
    // Null input is refused only with a nonzero size; null with size 0 made the empty chunk above.
    EXPECT_FALSE(blosc_compress(nullptr, 5, 4, out, &error));
    EXPECT_EQ(error, "Null input passed to blosc_compress.");
}

TEST(Blosc, OurChunksDecodeExactlyInCBlosc) {
    // Noise-heavy data, random bytes, a 4099-byte constant run and 3 bytes, each read with type
    // sizes 1, 4 and 3, so an element size need not divide the length.
    const std::vector<Bytes> inputs = {mixed_floats(2048, 1), mixed_floats(300000, 2), testing::random_bytes(5000, 3),
                                       Bytes(4099, 7), Bytes(3, 1)};
    for (size_t k = 0; k < inputs.size(); ++k) {
        for (uint32_t type_size : {1u, 4u, 3u}) {
            Bytes chunk, ref, ours;
            ASSERT_TRUE(blosc_compress(inputs[k].data(), inputs[k].size(), type_size, chunk));
            // c-blosc must decode our chunk to the exact input, and so must our own reader.
            ASSERT_TRUE(ref_decompress(chunk, inputs[k].size(), ref)) << k << " ts " << type_size;
            EXPECT_EQ(ref, inputs[k]) << k << " ts " << type_size;
            ASSERT_TRUE(blosc_decompress(chunk.data(), chunk.size(), ours, inputs[k].size()));
            EXPECT_EQ(ours, inputs[k]) << k << " ts " << type_size;
        }
    }
}

// ---------------------------------------------------------------------------
// Reader against chunks from c-blosc
// ---------------------------------------------------------------------------

TEST(Blosc, ReadsCBloscChunksOfEveryCodecShuffleAndSplit) {
    // 3 codecs × 3 shuffles × 2 split modes × 4 blocksizes (0 lets c-blosc choose) × 2 inputs =
    // 144 c-blosc chunks, each of which must read back exactly.
    const Bytes floats = mixed_floats(200000, 11);
    const Bytes odd_tail = mixed_floats(20003, 12);  // a last block of a partial element
    bool saw_split = false, saw_unsplit = false;
    for (const char* codec : {"blosclz", "lz4", "zlib"}) {
        for (int shuffle : {0, 1, 2}) {
            for (int split : {BLOSC_ALWAYS_SPLIT, BLOSC_NEVER_SPLIT}) {
                for (size_t blocksize : {size_t{0}, size_t{4096}, size_t{1000}, size_t{256}}) {
                    for (const Bytes* in : {&floats, &odd_tail}) {
                        blosc_set_splitmode(split);
                        const Bytes chunk = ref_compress(*in, 4, {codec, shuffle, split, blocksize, 5});
                        (has_split_block(chunk) ? saw_split : saw_unsplit) = true;
                        Bytes out;
                        std::string error;
                        ASSERT_TRUE(blosc_decompress(chunk.data(), chunk.size(), out, in->size(), &error))
                            << codec << " shuffle " << shuffle << " split " << split << " bs " << blocksize << ": "
                            << error;
                        ASSERT_EQ(out, *in) << codec << " shuffle " << shuffle << " split " << split << " bs "
                                            << blocksize;
                    }
                }
            }
        }
    }
    // Split mode is global in c-blosc, so later tests start again from forward-compat mode.
    blosc_set_splitmode(BLOSC_FORWARD_COMPAT_SPLIT);
    EXPECT_TRUE(saw_split);
    EXPECT_TRUE(saw_unsplit);
}

TEST(Blosc, ReadsBitShuffledBlocksWhoseElementCountIsNotAMultipleOfEight) {
    // 1003 and 1007 elements leave 3 and 7 past a multiple of eight, and 5 is fewer than eight.
    // Only the first byte of each element is set, so the bit planes are mostly zero.
    for (size_t elements : {size_t{8}, size_t{1000}, size_t{1003}, size_t{1007}, size_t{5}}) {
        Bytes in(elements * 4);
        for (size_t i = 0; i < elements; ++i) in[i * 4] = static_cast<uint8_t>(i / 10);
        const Bytes chunk = ref_compress(in, 4, {"lz4", 2, BLOSC_NEVER_SPLIT, 0, 5});
        Bytes out;
        std::string error;
        ASSERT_TRUE(blosc_decompress(chunk.data(), chunk.size(), out, in.size(), &error)) << elements << error;
        EXPECT_EQ(out, in) << elements;
    }
}

TEST(Blosc, ReadsChunksMadeByPythonBlosc) {
    // Skips rather than fails where python3 is missing.
    if (!testing::python_available()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    const auto dir = testing::make_temp_dir("blosc");
    ASSERT_FALSE(dir.empty());
    const Bytes in = mixed_floats(100000, 21);
    ASSERT_TRUE(testing::write_file(dir / "input.bin", in));
    // 2 split modes × 3 codecs × 3 shuffles × 2 blocksizes give the 36 chunks c0 to c35. The
    // script exits with 3 unless python-blosc decodes ours.blosc back to the input.
    const char* script = R"(
import sys, os, blosc
d = sys.argv[1]
data = open(os.path.join(d, 'input.bin'), 'rb').read()
i = 0
# c-blosc reads its split mode from the environment at every call.
for split in ('ALWAYS', 'NEVER'):
    os.environ['BLOSC_SPLITMODE'] = split
    for cname in ('blosclz', 'lz4', 'zlib'):
        for shuffle in (blosc.NOSHUFFLE, blosc.SHUFFLE, blosc.BITSHUFFLE):
            for bs in (0, 8192):
                blosc.set_blocksize(bs)
                c = blosc.compress(data, typesize=4, clevel=6, shuffle=shuffle, cname=cname)
                open(os.path.join(d, 'c%d' % i), 'wb').write(c)
                i += 1
ours = open(os.path.join(d, 'ours.blosc'), 'rb').read()
sys.exit(0 if blosc.decompress(ours) == data else 3)
)";
    Bytes ours;
    ASSERT_TRUE(blosc_compress(in.data(), in.size(), 4, ours));
    ASSERT_TRUE(testing::write_file(dir / "ours.blosc", ours));
    // The folder goes in quoted as the script's argument; a nonzero exit means python-blosc
    // refused our chunk or the script failed.
    ASSERT_EQ(testing::run_python(dir, script, "'" + dir.string() + "'"), 0) << "python-blosc rejected our chunk";
    bool saw_split = false, saw_unsplit = false;
    for (int i = 0; i < 36; ++i) {
        const Bytes chunk = testing::read_file(dir / ("c" + std::to_string(i)));
        ASSERT_FALSE(chunk.empty()) << i;
        (has_split_block(chunk) ? saw_split : saw_unsplit) = true;
        Bytes out;
        std::string error;
        ASSERT_TRUE(blosc_decompress(chunk.data(), chunk.size(), out, in.size(), &error)) << i << " " << error;
        EXPECT_EQ(out, in) << i;
    }
    EXPECT_TRUE(saw_split);
    EXPECT_TRUE(saw_unsplit);
    // Reached only when no ASSERT returned early, so a failed run leaves its folder behind.
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Reader faults and layout rules on hand-made chunks
// ---------------------------------------------------------------------------

struct ChunkBuilder {
    Bytes bytes;
    // Takes flags, type size, nbytes and blocksize as given and leaves cbytes to done. Tables and
    // streams are appended raw, so any field may disagree with the rest.
    explicit ChunkBuilder(uint8_t flags, uint8_t type_size, uint32_t nbytes, uint32_t blocksize) {
        bytes = {2, 1, flags, type_size};
        u32(nbytes);
        u32(blocksize);
        u32(0);  // cbytes, patched by done()
    }
    ChunkBuilder& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    ChunkBuilder& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Stores the current size plus cbytes_delta as cbytes: +1 claims a byte past the input, and -5
    // on a 20-byte chunk claims 15, under the 16-byte header.
    Bytes done(int64_t cbytes_delta = 0) {
        const uint32_t c = static_cast<uint32_t>(static_cast<int64_t>(bytes.size()) + cbytes_delta);
        for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<uint8_t>(c >> (8 * i));
        return bytes;
    }
};

// LZ4 and zlib with the no-split bit set, so each block holds one stream.
constexpr uint8_t kLZ4NoSplit = 0x30;
constexpr uint8_t kZlibNoSplit = 0x70;

TEST(Blosc, ReaderLayoutRules) {
    struct Case {
        const char* name;
        Bytes chunk;
        Bytes expected;
    };
    std::vector<Case> cases;
    // bstart 0 and a negative bstart: zero blocks; a stream size of 0: zero block.
    cases.push_back({"zero bstarts", ChunkBuilder(kLZ4NoSplit, 1, 8, 4).u32(0).u32(0x80000000u).done(), Bytes(8, 0)});
    // One 4-byte block at 20 whose stream length is 0.
    cases.push_back({"zero stream", ChunkBuilder(kLZ4NoSplit, 1, 4, 4).u32(20).u32(0).done(), Bytes(4, 0)});
    // Raw streams: negative size and a size equal to the block length.
    cases.push_back({"raw streams", ChunkBuilder(kLZ4NoSplit, 1, 6, 3).u32(24).u32(31).u32(static_cast<uint32_t>(-3)).raw({1, 2, 3}).u32(3).raw({4, 5, 6}).done(),
                     {1, 2, 3, 4, 5, 6}});
    // Bit shuffle on a block shorter than 8 elements: copied unchanged.
    cases.push_back({"short bit-shuffled block", ChunkBuilder(kLZ4NoSplit | 0x04, 4, 8, 8).u32(20).u32(8).raw({1, 2, 3, 4, 5, 6, 7, 8}).done(),
                     {1, 2, 3, 4, 5, 6, 7, 8}});
    // Byte shuffle with two 2-byte elements and a trailing byte.
    cases.push_back({"byte shuffle tail", ChunkBuilder(kLZ4NoSplit | 0x01, 2, 5, 5).u32(20).u32(5).raw({1, 3, 2, 4, 9}).done(),
                     {1, 2, 3, 4, 9}});
    // Split block without the no-split flag: one stream per byte of the type (a raw
    // one and an LZ4 one), then the byte unshuffle.
    {
        Bytes in(1024);
        for (size_t i = 0; i < 512; ++i) {
            in[2 * i] = static_cast<uint8_t>(i);
            in[2 * i + 1] = 0xA0;
        }
        Bytes low(512);
        for (size_t i = 0; i < 512; ++i) low[i] = static_cast<uint8_t>(i);
        // With type size 2, the 1024-byte block splits into two 512-byte streams. The low bytes
        // are stored raw with length -512. The high bytes, 512 of 0xA0, are stored as a 6-byte LZ4
        // stream; the unshuffle then interleaves the two.
        ChunkBuilder b(0x21, 2, 1024, 1024);
        b.u32(20).u32(static_cast<uint32_t>(-512)).raw(low);
        // One literal 0xA0, then a match of 4 + 15 + 255 + 237 = 511 bytes at distance 1.
        b.u32(6).raw({0x1F, 0xA0, 0x01, 0x00, 0xFF, 0xED});
        cases.push_back({"split", b.done(), in});
    }
    for (Case& c : cases) {
        Bytes out;
        std::string error;
        ASSERT_TRUE(blosc_decompress(c.chunk.data(), c.chunk.size(), out, c.expected.size(), &error)) << c.name << ": " << error;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(Blosc, EachFaultHasItsMessage) {
    struct Case {
        const char* name;
        Bytes chunk;
        size_t max_output;
        const char* message;
    };
    const Bytes abcd = {'a', 'b', 'c', 'd'};
    // nbytes 4 over a limit of 3, and cbytes past the input or under the header, fail the size
    // check. A memcpy chunk claiming 5 bytes holds 4. nbytes 9 at blocksize 4 makes three blocks,
    // needing 12 table bytes where 8 exist. A raw length of -3 must match the 4-byte block. Token
    // 0x30 asks three literals of one byte, and 0x20 yields two of four bytes. The same zlib
    // stream overflows a 2-byte block, and with its last checksum byte changed it fails Adler-32
    // in a 3-byte block.
    std::vector<Case> cases = {
        {"short header", Bytes(15, 0), 100, "Truncated Blosc1 header."},
        {"nbytes over limit", ChunkBuilder(0x02, 1, 4, 4).raw(abcd).done(), 3, "Invalid Blosc1 chunk sizes."},
        {"cbytes past input", ChunkBuilder(0x02, 1, 4, 4).raw(abcd).done(1), 100, "Invalid Blosc1 chunk sizes."},
        {"cbytes below header", ChunkBuilder(0x02, 1, 4, 4).raw(abcd).done(-5), 100, "Invalid Blosc1 chunk sizes."},
        {"memcpy short", ChunkBuilder(0x02, 1, 5, 5).raw(abcd).done(), 100, "Truncated Blosc1 memcpy payload."},
        {"blocksize 0", ChunkBuilder(kLZ4NoSplit, 1, 4, 0).u32(20).done(), 100, "Invalid Blosc1 blocksize or typesize."},
        {"typesize 0", ChunkBuilder(kLZ4NoSplit, 0, 4, 4).u32(20).done(), 100, "Invalid Blosc1 blocksize or typesize."},
        {"bstarts short", ChunkBuilder(kLZ4NoSplit, 1, 9, 4).u32(28).u32(28).done(), 100, "Truncated Blosc1 bstarts table."},
        // Two blocks of 0xFFFFFFFF bytes would overflow 32-bit sizes; 64-bit
        // arithmetic sees the table as short.
        {"bstarts huge", ChunkBuilder(kLZ4NoSplit, 1, 0xFFFFFFFFu, 0x80000000u).u32(24).done(), 0xFFFFFFFFu,
         "Truncated Blosc1 bstarts table."},
        {"bstart past chunk", ChunkBuilder(kLZ4NoSplit, 1, 4, 4).u32(24).done(), 100, "Blosc1 bstart offset out of bounds."},
        {"block length short", ChunkBuilder(kLZ4NoSplit, 1, 4, 4).u32(20).raw({1, 0}).done(), 100, "Truncated Blosc1 block length."},
        {"block payload short", ChunkBuilder(kLZ4NoSplit, 1, 4, 4).u32(20).u32(9).raw(abcd).done(), 100,
         "Truncated Blosc1 block payload."},
        {"raw block length", ChunkBuilder(kLZ4NoSplit, 1, 4, 4).u32(20).u32(static_cast<uint32_t>(-3)).raw(abcd).done(), 100,
         "Invalid Blosc1 uncompressed block length."},
        {"lz4 decode", ChunkBuilder(kLZ4NoSplit, 1, 4, 4).u32(20).u32(2).raw({0x30, 'a'}).done(), 100,
         "Blosc1 block codec decode failed."},
        {"lz4 wrong length", ChunkBuilder(kLZ4NoSplit, 1, 4, 4).u32(20).u32(3).raw({0x20, 'a', 'b'}).done(), 100,
         "Blosc1 block codec decode failed."},
        {"unknown codec", ChunkBuilder(0x50, 1, 4, 4).u32(20).u32(2).raw({0x30, 'a'}).done(), 100,
         "Blosc1 block codec decode failed."},
        {"zlib header", ChunkBuilder(kZlibNoSplit, 1, 4, 4).u32(20).u32(7).raw({0x78, 0x9D, 3, 0, 0, 0, 0}).done(), 100,
         "Invalid Zlib header."},
        {"zlib short", ChunkBuilder(kZlibNoSplit, 1, 4, 4).u32(20).u32(3).raw({0x78, 0x9C, 3}).done(), 100,
         "Truncated Zlib stream."},
        {"zlib too long", ChunkBuilder(kZlibNoSplit, 1, 2, 2).u32(20).u32(11).raw({0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}).done(), 100,
         "DEFLATE output exceeds maximum allowed size."},
        {"zlib checksum", ChunkBuilder(kZlibNoSplit, 1, 3, 3).u32(20).u32(11).raw({0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x28}).done(), 100,
         "Zlib Adler-32 checksum mismatch."},
    };
    // Split streams (block of 256 two-byte elements, no no-split flag).
    auto split_chunk = [] { return ChunkBuilder(0x21, 2, 512, 512).u32(20); };
    // Each 512-byte block of two-byte elements holds two 256-byte streams. Here a first stream
    // length of 0 leaves one byte where the second 4-byte length should be.
    cases.push_back({"split length short", split_chunk().u32(0).raw({1}).done(), 1000, "Truncated Blosc1 split stream length."});
    cases.push_back({"split payload short", split_chunk().u32(300).raw(Bytes(100, 1)).done(), 1000,
                     "Truncated Blosc1 split stream payload."});
    // A raw split slice must fill its 256 bytes, so -255 is refused.
    cases.push_back({"split raw length", split_chunk().u32(static_cast<uint32_t>(-255)).raw(Bytes(255, 1)).done(), 1000,
                     "Invalid Blosc1 uncompressed split slice length."});
    cases.push_back({"split decode", split_chunk().u32(2).raw({0x30, 'a'}).done(), 1000, "Blosc1 split codec decode failed."});
    // A zlib chunk without the no-split bit sends a bad zlib header through the split path, which
    // passes zlib's own message on.
    cases.push_back({"split zlib", ChunkBuilder(0x61, 2, 512, 512).u32(20).u32(6).raw({0x78, 0x9D, 3, 0, 0, 0}).done(), 1000,
                     "Invalid Zlib header."});

    for (const Case& c : cases) {
        Bytes out;
        // The stale text must be replaced by each case's message.
        std::string error = "stale message from an earlier call";
        EXPECT_FALSE(blosc_decompress(c.chunk.data(), c.chunk.size(), out, c.max_output, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
    Bytes out;
    std::string error;
    // A null pointer with a size of 100 is refused as a short header.
    EXPECT_FALSE(blosc_decompress(nullptr, 100, out, 100, &error));
    EXPECT_EQ(error, "Truncated Blosc1 header.");
}

TEST(Blosc, TruncationsAndBitFlipsFailCleanly) {
    // Six c-blosc chunks with split streams (three codecs, byte and bit shuffle, 4096-byte blocks)
    // plus one chunk of ours.
    const Bytes in = mixed_floats(30000, 51);
    std::vector<Bytes> chunks;
    for (const char* codec : {"blosclz", "lz4", "zlib"})
        for (int shuffle : {1, 2}) {
            blosc_set_splitmode(BLOSC_ALWAYS_SPLIT);
            chunks.push_back(ref_compress(in, 4, {codec, shuffle, BLOSC_ALWAYS_SPLIT, 4096, 5}));
        }
    blosc_set_splitmode(BLOSC_FORWARD_COMPAT_SPLIT);
    Bytes ours;
    ASSERT_TRUE(blosc_compress(in.data(), in.size(), 4, ours));
    chunks.push_back(ours);
    std::mt19937 rng(5);
    Bytes out;
    for (const Bytes& chunk : chunks) {
        // Every proper prefix must fail. The step 1 + n/64 tries each of the first 64 lengths and
        // then thins out: from 64 to 66, and from 128 to 131.
        for (size_t n = 0; n < chunk.size(); n += 1 + n / 64) {
            EXPECT_FALSE(blosc_decompress(chunk.data(), n, out, in.size())) << n;
        }
        for (int trial = 0; trial < 2000; ++trial) {
            Bytes damaged = chunk;
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int f = 0; f < flips; ++f) {
                // Aim half the flips at the header and block table, where sizes live.
                const size_t at = (rng() % 2) ? rng() % std::min<size_t>(damaged.size(), 64) : rng() % damaged.size();
                damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            // A damaged chunk may still decode, but never to more than the max_output given, the
            // input size.
            if (blosc_decompress(damaged.data(), damaged.size(), out, in.size())) {
                EXPECT_LE(out.size(), in.size());
            }
        }
    }
}

// ---------------------------------------------------------------------------
// BloscLZ and LZ4 streams
// ---------------------------------------------------------------------------

struct StreamCase {
    const char* name;
    Bytes stream;
    size_t capacity;
    bool ok;
    Bytes expected;
};

using StreamDecoder = bool (*)(const uint8_t*, size_t, uint8_t*, size_t, size_t&);

// The byte after the capacity is a guard: a decoder that writes past its capacity
// changes it.
void expect_stream_cases(StreamDecoder decode, const std::vector<StreamCase>& cases) {
    for (const StreamCase& c : cases) {
        Bytes out(c.capacity + 1, 0xEE);
        // produced starts at 99, so a decoder that succeeds without setting it fails the output
        // comparison.
        size_t produced = 99;
        const bool ok = decode(c.stream.data(), c.stream.size(), out.data(), c.capacity, produced);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(out[c.capacity], 0xEE) << c.name;
        if (c.ok) {
            out.resize(produced);
            EXPECT_EQ(out, c.expected) << c.name;
        }
    }
}

TEST(BloscLZ, DecodesAndRejects) {
    Bytes far(9000 + 40);
    for (size_t i = 0; i < 32; ++i) far[i] = static_cast<uint8_t>(i * 3);
    // A control byte below 0x20 starts control + 1 literals. Above that, a top of 1 to 6 in the
    // three high bits gives a match of top + 2 bytes, and the next byte a distance of byte + 1. So
    // 0x20 0x02 copies 3 bytes from 3 back to make abcabc, and 0x00 as the distance byte copies
    // from 1 back.
    const std::vector<StreamCase> cases = {
        {"empty", {}, 0, true, {}},
        {"literal then match", {0x02, 'a', 'b', 'c', 0x20, 0x02}, 6, true, {'a', 'b', 'c', 'a', 'b', 'c'}},
        // The first control byte's top bits carry the compressor level and are masked.
        {"masked first byte", {0x22, 'a', 'b', 'c'}, 3, true, {'a', 'b', 'c'}},
        // Length 7 in the top bits: 6 + 255 + 4 extension + 3 = 268 bytes of 'z'.
        {"long length", {0x00, 'z', 0xE0, 0xFF, 0x04, 0x00}, 269, true, Bytes(269, 'z')},
        {"literal past input", {0x03, 'a', 'b'}, 10, false, {}},
        {"literal past capacity", {0x02, 'a', 'b', 'c'}, 2, false, {}},
        {"distance past output", {0x01, 'a', 'b', 0x20, 0x02}, 10, false, {}},
        {"match past capacity", {0x02, 'a', 'b', 'c', 0x20, 0x02}, 5, false, {}},
        {"distance byte missing", {0x02, 'a', 'b', 'c', 0x20}, 10, false, {}},
        {"extension missing", {0x02, 'a', 'b', 'c', 0xE0, 0xFF}, 1000, false, {}},
        {"far distance short", {0x02, 'a', 'b', 'c', 0x3F, 0xFF, 0x00}, 1000, false, {}},
    };
    expect_stream_cases(&blosclz_decompress, cases);
    // A far match: 8192 + 0x0010 = 8208 bytes back.
    Bytes stream = {31};
    for (int i = 0; i < 32; ++i) stream.push_back(static_cast<uint8_t>(i * 3));
    Bytes expected(stream.begin() + 1, stream.end());
    // Fill up to 8208 bytes with runs of zeros: literal 0 then distance-1 matches.
    stream.push_back(0x00);
    stream.push_back(0x00);
    expected.push_back(0);
    while (expected.size() < 8208) {
        // An extension byte of 255 would ask for another, so stay at 263.
        const size_t len = std::min<size_t>(263, 8208 - expected.size());
        // A leftover of 1 or 2 bytes is below the 3-byte shortest match, so it goes out as
        // literals.
        if (len < 3) {
            stream.push_back(static_cast<uint8_t>(len - 1));
            for (size_t i = 0; i < len; ++i) stream.push_back(0);
            expected.insert(expected.end(), len, 0);
            break;
        }
        // Lengths 3 to 8 fit in the top bits as len - 2. Longer ones use top 7 and one extension
        // byte of len - 9, so 263 is written as 254.
        if (len <= 8) {
            stream.push_back(static_cast<uint8_t>((len - 2) << 5));
        } else {
            stream.push_back(0xE0);
            stream.push_back(static_cast<uint8_t>(len - 9));
        }
        // Distance byte 0 means one back, so each match repeats the zero before it.
        stream.push_back(0x00);
        expected.insert(expected.end(), len, 0);
    }
    ASSERT_EQ(expected.size(), 8208u);
    // Match of 8 bytes from the very start: high part 31, low 255, then 0x0010.
    stream.insert(stream.end(), {0xDF, 0xFF, 0x00, 0x10});
    // The 8 bytes copied are the first literals: 0, 3, 6 and so on up to 21.
    expected.insert(expected.end(), expected.begin(), expected.begin() + 8);
    Bytes out(expected.size());
    size_t produced = 0;
    ASSERT_TRUE(blosclz_decompress(stream.data(), stream.size(), out.data(), out.size(), produced));
    EXPECT_EQ(produced, expected.size());
    EXPECT_EQ(out, expected);
}

TEST(LZ4, ReadsLiblz4BlocksAndRejectsDamage) {
    for (const Bytes& in : {mixed_floats(300000, 61), Bytes(70000, 3), testing::random_bytes(1000, 62), Bytes(1, 9)}) {
        for (bool high : {false, true}) {
            // Blocks from liblz4's fast compressor and from its HC compressor at level 9 must
            // decode exactly. One byte less capacity than the input must fail.
            Bytes block(LZ4_compressBound(static_cast<int>(in.size())));
            const int n = high ? LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(block.data()),
                                                 static_cast<int>(in.size()), static_cast<int>(block.size()), 9)
                               : LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(block.data()),
                                                      static_cast<int>(in.size()), static_cast<int>(block.size()));
            ASSERT_GT(n, 0);
            Bytes out(in.size());
            size_t produced = 0;
            ASSERT_TRUE(lz4_decompress_block(block.data(), static_cast<size_t>(n), out.data(), out.size(), produced));
            EXPECT_EQ(produced, in.size());
            EXPECT_EQ(out, in);
            EXPECT_FALSE(lz4_decompress_block(block.data(), static_cast<size_t>(n), out.data(), out.size() - 1, produced));
        }
    }
    // A token's high nibble counts literals; its low nibble plus 4 gives the match length, read
    // after a 2-byte little-endian offset. So 0x10 'a' 0x01 0x00 writes 'a' then copies 4 bytes
    // from 1 back, 5 bytes, which a capacity of 4 refuses. A nibble of 15 reads extension bytes:
    // 0xF0 0x01 means 15 + 1 = 16 literals. Offset 0, an offset past the output, and a missing
    // extension or offset byte all fail.
    const std::vector<StreamCase> cases = {
        {"empty", {}, 0, true, {}},
        {"literals only", {0x30, 'a', 'b', 'c'}, 3, true, {'a', 'b', 'c'}},
        {"ends after a match", {0x10, 'a', 0x01, 0x00}, 5, true, Bytes(5, 'a')},
        {"literal extension", [] { Bytes b = {0xF0, 0x01}; b.insert(b.end(), 16, 'x'); return b; }(), 16, true, Bytes(16, 'x')},
        {"literal extension missing", {0xF0}, 100, false, {}},
        {"literals past input", {0x40, 'a', 'b'}, 100, false, {}},
        {"literals past capacity", {0x30, 'a', 'b', 'c'}, 2, false, {}},
        {"offset half missing", {0x10, 'a', 0x01}, 100, false, {}},
        {"offset zero", {0x10, 'a', 0x00, 0x00}, 100, false, {}},
        {"offset past output", {0x10, 'a', 0x02, 0x00}, 100, false, {}},
        {"match extension missing", {0x1F, 'a', 0x01, 0x00}, 100, false, {}},
        {"match past capacity", {0x10, 'a', 0x01, 0x00}, 4, false, {}},
    };
    expect_stream_cases(&lz4_decompress_block, cases);

    // A token without literals at the end of the input, into no buffer at all: an
    // empty block, without handing a null pointer to a copy.
    const uint8_t token = 0x00;
    size_t produced = 99;
    // The token asks for no literals and no input follows, so the block ends with nothing written
    // and produced is 0.
    EXPECT_TRUE(lz4_decompress_block(&token, 1, nullptr, 0, produced));
    EXPECT_EQ(produced, 0u);
}

}  // namespace
}  // namespace qh::io
