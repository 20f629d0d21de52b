/*
 * Tests the OpenEXR reader three ways: fixture files in the supported compressions and in refused
 * ones, a round trip through the project's half-float writer, and small files built byte by byte
 * with ExrBuilder for layouts and faults that no tool writes on purpose. ExrBuilder writes a
 * header with channels, compression, dataWindow and lineOrder, then an offset table and the line
 * blocks. halves, raw_u16, raw_u32, cat and zip_block build the block payloads. Each failing case
 * checks the exact error text and that the target image is left as it was. Memory and fuzz tests
 * bound what a small or damaged file can cost.
 */
#include "io/image/exr_reader.h"

#include "io/codec/deflate.h"
#include "io/image/exr_writer.h"
#include "io/codec/half_float.h"
#include "io/image/hdri_loader.h"
#include "io/tests/child_peak_memory.h"
#include "io/tests/codec_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace qh::io {
namespace {

using testing::Bytes;

// Fixture directory, fixed at build time by the QH_TEST_DATA_DIR macro.
const std::filesystem::path kData = QH_TEST_DATA_DIR;

// The pixels the fixtures were made with (make_hdri_fixtures.py), y = 0 at the top.
void fixture_pixel(int x, int y, float out[4]) {
    // Every component is a multiple of 1/16 below 4 in magnitude, so each one is exact in half
    // precision; this lets the tests compare with ASSERT_EQ. For example, x = 4, y = 8 gives 1.0,
    // 0.5, -0.5, 0.5.
    out[0] = x / 4.0f;
    out[1] = y / 16.0f;
    out[2] = (x + y) / 8.0f - 2.0f;
    out[3] = 1.0f - x / 8.0f;
}

// Each fixture holds the same 5 x 40 picture, so one expected function checks every compression
// and pixel type.
TEST(ExrReader, ReadsFixturesOfEveryCompressionAndPixelType) {
    struct Case {
        const char* file;
        bool alpha;
    };
    const Case cases[] = {{"rgba_half_none.exr", true}, {"rgba_half_zip.exr", true},  {"rgba_half_zips.exr", true},
                          {"rgb_float_zip.exr", false}, {"rgba_float_zips.exr", true}, {"rgb_float_none.exr", false}};
    for (const Case& c : cases) {
        HdriImage image;
        std::string error;
        // The path carries the directory, but the next line expects the image name to be the bare
        // file name.
        ASSERT_TRUE(load_exr_hdri(kData / c.file, image, &error)) << c.file << ": " << error;
        EXPECT_EQ(image.name, c.file);
        ASSERT_EQ(image.width, 5u);
        ASSERT_EQ(image.height, 40u);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 5; ++x) {
                float want[4];
                fixture_pixel(x, y, want);
                // Fixtures without an A channel must read with alpha 1.
                if (!c.alpha) want[3] = 1.0f;
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(image.pixels[(y * 5 + x) * 4 + k], want[k]) << c.file << " (" << x << "," << y << ") " << k;
            }
        }
    }
}

// Reading stops at the compression attribute or the tiled flag, and the message names the mode
// number and the supported ones.
TEST(ExrReader, RefusesPizRleAndTiledFixtures) {
    const std::pair<const char*, const char*> cases[] = {
        {"rgba_half_piz.exr", "Unsupported EXR compression mode 4 (supported: NONE=0, ZIPS=2, ZIP=3)."},
        {"rgba_half_rle.exr", "Unsupported EXR compression mode 1 (supported: NONE=0, ZIPS=2, ZIP=3)."},
        {"rgba_half_tiled.exr", "Tiled or multi-part EXR files are not supported (scanline required)."},
    };
    for (const auto& [file, message] : cases) {
        HdriImage image;
        // A sentinel name shows that a refused file leaves the image unchanged, not half filled.
        image.name = "kept";
        std::string error;
        EXPECT_FALSE(load_exr_hdri(kData / file, image, &error)) << file;
        EXPECT_EQ(error, message) << file;
        EXPECT_EQ(image.name, "kept");
    }
}

// Round trip: the writer stores halves, so the reader must return exactly the half each float
// rounds to after the writer's clamp.
TEST(ExrReader, ReadsOurWriterBackExactly) {
    const uint32_t w = 7, h = 19;
    std::vector<float> pixels(w * h * 4);
    std::mt19937 rng(3);
    // The range passes the half maximum of 65504, so some components test the clamp. Every fifth
    // value keeps the full range; the rest are divided down to within +-7, where rounding to half
    // is what gets tested.
    std::uniform_real_distribution<float> value(-70000.0f, 70000.0f);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 5 == 0) ? value(rng) : value(rng) / 10000.0f;
    // Index 3 is the first pixel's alpha, set to a plain value so alpha is known to survive the
    // trip.
    pixels[3] = 0.25f;  // alpha carries through
    const auto dir = testing::make_temp_dir("exr");
    ASSERT_FALSE(dir.empty());
    std::string error;
    ASSERT_TRUE(write_exr_rgba_half(dir / "out.exr", w, h, pixels.data(), &error)) << error;
    HdriImage image;
    // Read through the general load_hdri entry rather than load_exr_hdri, so that path is covered
    // too.
    ASSERT_TRUE(load_hdri(dir / "out.exr", image, &error)) << error;
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Expected value: clamp to the finite half range, then float to half and back, matching
        // the writer's conversion.
        const float clamped = std::clamp(pixels[i], -65504.0f, 65504.0f);
        ASSERT_EQ(image.pixels[i], half_to_float(float_to_half(clamped))) << i;
    }
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Hand-made files for the cases no tool writes on purpose
// ---------------------------------------------------------------------------

struct ExrChannel {
    // Written as a null-terminated name in the channel list.
    std::string name;
    // The code used for the pixel type: 4 bytes per sample for UINT and FLOAT, 2 for HALF.
    uint32_t type;  // 0 UINT, 1 HALF, 2 FLOAT
};

// Builds a minimal single-part scanline EXR in memory. The fields set the channel list, the
// compression byte and the data window, and file() adds the offset table and the blocks.
struct ExrBuilder {
    std::vector<ExrChannel> channels;
    // One byte, as the reader's messages number the modes: 0 none, 2 ZIPS, 3 ZIP; the tests also
    // use 1 and 6 to get refusals.
    uint8_t compression = 0;
    // Inclusive bounds: xmin 10 and xmax 11 give a width of 2; all zero gives one pixel.
    int32_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;

    // Attribute names, type names and channel names are all null-terminated strings.
    static void str(Bytes& b, const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    // Little-endian, lowest byte first, as every multi-byte EXR field is stored.
    static void u32(Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static void u64(Bytes& b, uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    Bytes header() const {
        // The magic word, then the version word with version 2 in its low byte and zero flag bits,
        // so the file reads as a single-part scanline file.
        Bytes b = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
        Bytes list;
        for (const ExrChannel& c : channels) {
            str(list, c.name);
            u32(list, c.type);
            // One zero word covers the pLinear byte and its three reserved bytes.
            u32(list, 0);
            // x and y sampling of 1: every pixel has a sample in each channel.
            u32(list, 1);
            u32(list, 1);
        }
        // An empty name, a lone zero byte, ends the channel list.
        list.push_back(0);
        str(b, "channels");
        str(b, "chlist");
        // The attribute size lets a reader step over any attribute whose type it does not parse.
        u32(b, static_cast<uint32_t>(list.size()));
        b.insert(b.end(), list.begin(), list.end());
        str(b, "compression");
        str(b, "compression");
        u32(b, 1);
        b.push_back(compression);
        str(b, "dataWindow");
        str(b, "box2i");
        u32(b, 16);
        // Signed bounds stored as their 32-bit two's-complement patterns, so negative bounds
        // survive the cast.
        for (int32_t v : {xmin, ymin, xmax, ymax}) u32(b, static_cast<uint32_t>(v));
        str(b, "lineOrder");
        str(b, "lineOrder");
        u32(b, 1);
        // Line order 0, the increasing-y order.
        b.push_back(0);
        // A zero byte where the next attribute name would start ends the header.
        b.push_back(0);  // end of header
        return b;
    }
    // Blocks: (y, payload) in table order.
    Bytes file(const std::vector<std::pair<int32_t, Bytes>>& blocks) const {
        Bytes b = header();
        // The first block starts right after the header and one 8-byte table entry per block. A
        // 100-byte header with 2 blocks puts the first block at 116; with a 4-byte payload it
        // takes 8 + 4 bytes, so the second starts at 128.
        uint64_t at = b.size() + 8 * blocks.size();
        for (const auto& blk : blocks) {
            u64(b, at);
            at += 8 + blk.second.size();
        }
        for (const auto& blk : blocks) {
            // Each block opens with its y and its payload size, both 32-bit, and then the payload
            // follows.
            u32(b, static_cast<uint32_t>(blk.first));
            u32(b, static_cast<uint32_t>(blk.second.size()));
            b.insert(b.end(), blk.second.begin(), blk.second.end());
        }
        return b;
    }
};

// Little-endian half bit patterns of the given floats, made with the same converter the
// expectations use.
Bytes halves(std::initializer_list<float> values) {
    Bytes b;
    for (float v : values) {
        const uint16_t h = float_to_half(v);
        b.push_back(static_cast<uint8_t>(h));
        b.push_back(static_cast<uint8_t>(h >> 8));
    }
    return b;
}

// Bit patterns written as given, for infinities, NaNs and subnormals that no float conversion
// would produce on purpose.
Bytes raw_u16(std::initializer_list<uint16_t> values) {
    Bytes b;
    for (uint16_t v : values) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    return b;
}

Bytes raw_u32(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) ExrBuilder::u32(b, v);
    return b;
}

// Concatenates payload pieces, channel by channel, in channel-list order.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The ZIP block form: interleave halves, byte delta predictor, zlib.
Bytes zip_block(const Bytes& raw) {
    Bytes split(raw.size());
    // The even-indexed bytes fill the first `half` slots and the odd ones the rest; rounding up
    // makes room for an odd count. 3 bytes give half = 2, with bytes 0 and 2 in front and byte 1
    // last.
    const size_t half = (raw.size() + 1) / 2;
    for (size_t i = 0; i < raw.size(); ++i) (i % 2 ? split[half + i / 2] : split[i / 2]) = raw[i];
    Bytes pred(split.size());
    for (size_t i = 0; i < split.size(); ++i)
        pred[i] = static_cast<uint8_t>(i == 0 ? split[0] : split[i] - split[i - 1] + 128);
    Bytes z;
    // EXPECT rather than ASSERT because a fatal assertion cannot return a value from a non-void
    // helper.
    EXPECT_TRUE(zlib_compress(pred.data(), pred.size(), z));
    return z;
}

// Decodes from memory. On failure it records the error and still returns the image, so the calling
// check shows what was read.
HdriImage decode_ok(const Bytes& file) {
    HdriImage image;
    std::string error;
    EXPECT_TRUE(decode_exr_hdri(file.data(), file.size(), image, &error)) << error;
    return image;
}

TEST(ExrReader, ChannelMappingAndValueConversion) {
    // Luminance only: grey with alpha 1. Window away from the origin.
    ExrBuilder y_only{{{"Y", 1}}, 0, 10, 20, 11, 20};
    HdriImage img = decode_ok(y_only.file({{20, halves({0.5f, 2.0f})}}));
    // Y is copied into R, G and B, with alpha 1.
    EXPECT_EQ(img.pixels, (std::vector<float>{0.5f, 0.5f, 0.5f, 1, 2, 2, 2, 1}));

    // Layer-qualified and chroma channels are skipped, their bytes stepped over;
    // a missing A gives alpha 1; float and uint channels.
    ExrBuilder mixed{{{"BY", 1}, {"G", 2}, {"R", 1}, {"RY", 1}, {"diffuse.R", 2}, {"b", 0}}, 0, 0, 0, 0, 0};
    float g = 0.125f;
    uint32_t gbits;
    // The float's bit pattern is copied so it can be stored as a raw 32-bit word.
    std::memcpy(&gbits, &g, 4);
    img = decode_ok(mixed.file({{0, cat({halves({9}), raw_u32({gbits}), halves({3}), halves({9}), raw_u32({0x7F7FFFFF}),
                                         raw_u32({70000})})}}));
    EXPECT_EQ(img.pixels, (std::vector<float>{3.0f, 0.125f, 70000.0f, 1.0f}));

    // Half infinity and NaN, float NaN and infinity read as 0; half subnormal exact.
    ExrBuilder bad{{{"A", 1}, {"B", 1}, {"G", 2}, {"R", 2}}, 0, 0, 0, 1, 0};
    img = decode_ok(bad.file({{0, cat({raw_u16({0x7C00, 0x0001}), raw_u16({0x7E01, 0xFC00}), raw_u32({0x7FC00000, 0x7F800000}),
                                       raw_u32({0xFF800000, 0x3F800000})})}}));
    // Trace: pixel 0 has R -inf, G NaN, B NaN and A +inf, all read as 0, so alpha is 0, not 1.
    // Pixel 1 has R 1.0, G +inf and B -inf read as 0, and A is the smallest half subnormal, 2^-24.
    EXPECT_EQ(img.pixels, (std::vector<float>{0, 0, 0, 0, 1.0f, 0, 0, std::ldexp(1.0f, -24)}));
}

// A multilayer render (Blender's default for renders) names its channels by layer and
// pass; with no channel to read, the file is refused rather than read as black.
TEST(ExrReader, RefusesFilesWithoutAChannelToRead) {
    HdriImage image;
    image.name = "kept";
    std::string error;
    EXPECT_FALSE(load_exr_hdri(kData / "blender" / "render_multilayer.exr", image, &error));
    // The message names the first three channels it found and counts the rest.
    EXPECT_EQ(error,
              "EXR has no R, G, B, A or Y channel (found ViewLayer.Combined.A, ViewLayer.Combined.B, "
              "ViewLayer.Combined.G and 1 more); layers of a multilayer file are not read.");
    EXPECT_EQ(image.name, "kept");

    // A non-printable byte in a channel name shows as ? in the message, so the name cannot add raw
    // bytes to the error text.
    ExrBuilder two{{{"Z", 2}, {"dif\x1b[2Jfuse.R", 1}}, 0, 0, 0, 0, 0};
    // A float 0 for Z, then a half for the other channel: a well-formed line that is still
    // refused.
    const Bytes file = two.file({{0, cat({raw_u32({0}), halves({1})})}});
    EXPECT_FALSE(decode_exr_hdri(file.data(), file.size(), image, &error));
    EXPECT_EQ(error,
              "EXR has no R, G, B, A or Y channel (found Z, dif?[2Jfuse.R); layers of a multilayer file are not read.");
}

TEST(ExrReader, BlockLayoutRules) {
    // ZIP of 40 lines: 3 blocks of 16, 16 and 8 lines; the middle block stored raw
    // (its size equals the expected size), the last one compressed.
    ExrBuilder zip{{{"R", 1}}, 3, 0, 0, 0, 39};
    std::vector<std::pair<int32_t, Bytes>> blocks;
    for (int b = 0; b < 3; ++b) {
        Bytes raw;
        // The last block holds only the 8 lines that remain, so the reader must size the final
        // block from the window, not from the block height.
        for (int k = 0; k < (b == 2 ? 8 : 16); ++k) {
            const Bytes v = halves({static_cast<float>(b * 16 + k)});
            raw.insert(raw.end(), v.begin(), v.end());
        }
        // Each line stores its own y as the R value, so a misplaced block shows up as a wrong
        // number.
        blocks.push_back({b * 16, b == 1 ? raw : zip_block(raw)});
    }
    HdriImage img = decode_ok(zip.file(blocks));
    ASSERT_EQ(img.height, 40u);
    // Index y * 4 is the R of the single pixel on line y.
    for (int y = 0; y < 40; ++y) EXPECT_EQ(img.pixels[y * 4], static_cast<float>(y)) << y;

    // Blocks stored in decreasing y are placed by their y; a y outside the window
    // places the block by its position in the table.
    ExrBuilder none{{{"R", 1}}, 0, 0, 5, 0, 7};
    img = decode_ok(none.file({{7, halves({7})}, {-100, halves({1})}, {5, halves({5})}}));
    EXPECT_EQ(img.pixels[0], 5.0f);
    EXPECT_EQ(img.pixels[4], 1.0f);
    EXPECT_EQ(img.pixels[8], 7.0f);

    // ZIPS: one line per block, an odd number of bytes in the inflated block.
    ExrBuilder zips{{{"R", 1}, {"G", 1}, {"B", 1}}, 2, 0, 0, 0, 1};
    img = decode_ok(zips.file({{0, zip_block(halves({1, 2, 3}))}, {1, zip_block(halves({4, 5, 6}))}}));
    // No A channel, so alpha is 1 on both lines.
    EXPECT_EQ(img.pixels, (std::vector<float>{1, 2, 3, 1, 4, 5, 6, 1}));
}

TEST(ExrReader, RefusesScanlinesTheFileCannotHold) {
    // 16 blocks of 16 lines, 1024 pixels of 16 float channels: 1 MiB of zeros per block.
    ExrBuilder zip{{}, 3, 0, 0, 1023, 255};
    // One R channel and fifteen float channels with other names, so each line is large but only R
    // reaches the image.
    for (int c = 0; c < 16; ++c) zip.channels.push_back({c == 0 ? "R" : "c" + std::to_string(10 + c), 2});
    // 16 lines x 1024 pixels x 16 channels x 4 bytes = 1 MiB of zeros, which zlib packs into a
    // small payload.
    const Bytes payload = zip_block(Bytes(16 * 1024 * 16 * 4, 0));

    // Every offset names the same chunk: far more scanline bytes than the file can hold.
    Bytes shared = zip.header();
    // The single block sits right after the header and the 16 table entries.
    const uint64_t chunk_at = shared.size() + 8 * 16;
    for (int i = 0; i < 16; ++i) ExrBuilder::u64(shared, chunk_at);
    // The block claims y = 0 and its payload size.
    ExrBuilder::u32(shared, 0);
    ExrBuilder::u32(shared, static_cast<uint32_t>(payload.size()));
    shared.insert(shared.end(), payload.begin(), payload.end());
    HdriImage image;
    std::string error;
    EXPECT_FALSE(decode_exr_hdri(shared.data(), shared.size(), image, &error));
    // Each table entry is read against the bytes the file holds; 16 MiB inflated from one short
    // chunk is refused.
    EXPECT_EQ(error, "Truncated EXR scanline chunk.");
    // Width still 0: the image was not filled before the refusal.
    EXPECT_EQ(image.width, 0u);

    // The same blocks each stored once are read.
    std::vector<std::pair<int32_t, Bytes>> blocks;
    for (int i = 0; i < 16; ++i) blocks.push_back({16 * i, payload});
    // The same payload stored 16 times, once per block, passes, so the refusal above comes from
    // the shared offsets.
    const HdriImage read = decode_ok(zip.file(blocks));
    EXPECT_EQ(read.width, 1024u);
    EXPECT_EQ(read.height, 256u);
}

// A header of `builder` followed by `blocks` table entries that all name one block
// holding `payload`.
Bytes shared_block_file(const ExrBuilder& builder, uint64_t blocks, int32_t y, const Bytes& payload) {
    Bytes b = builder.header();
    const uint64_t chunk_at = b.size() + 8 * blocks;
    for (uint64_t i = 0; i < blocks; ++i) ExrBuilder::u64(b, chunk_at);
    ExrBuilder::u32(b, static_cast<uint32_t>(y));
    ExrBuilder::u32(b, static_cast<uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A file whose offset table points every block at the same bytes, or whose header
// promises far more pixels than its bytes can hold, is refused before its image is
// allocated; a file under 1 MB that passes every check stays well under 256 MiB.
TEST(ExrReader, SmallFilesExpandToBoundedMemory) {
    // 8192 x 8192 Y halves in 512 ZIP blocks of 16 lines, all at one block (131 KiB).
    ExrBuilder huge{{{"Y", 1}}, 3, 0, 0, 8191, 8191};
    // One ZIP block of 16 lines x 8192 Y halves of zeros; 512 such blocks would cover all 8192
    // lines.
    const Bytes one_block = zip_block(Bytes(16 * 8192 * 2, 0));
    Bytes padded = one_block;
    padded.resize(128 * 1024, 0);  // so that the inflate-ratio rule lets it through
    const Bytes every_block_shared = shared_block_file(huge, 512, 0, padded);
    // 2048 lines of 2048 R halves, no compression: within the pixel budget, every
    // line's table entry names the same line.
    ExrBuilder lines{{{"R", 1}}, 0, 0, 0, 2047, 2047};
    const Bytes every_line_shared = shared_block_file(lines, 2048, 0, Bytes(2048 * 2, 0));
    struct Case {
        const char* name;
        // A reference to the two local buffers, which outlive the cases array.
        const Bytes& file;
        std::string message;
    };
    // The first file fails the check of dimensions against file size and the second fails the
    // overlap check, each with its own message.
    const Case cases[] = {
        {"8192x8192 from 131 KiB", every_block_shared,
         "EXR image of 8192x8192 pixels is too large for a file of " + std::to_string(every_block_shared.size()) +
             " bytes."},
        {"lines sharing their bytes", every_line_shared,
         "EXR scanline blocks overlap: the offset table points several blocks at the same bytes."},
    };
    for (const Case& c : cases) {
        HdriImage image;
        std::string error;
        EXPECT_FALSE(decode_exr_hdri(c.file.data(), c.file.size(), image, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }

    // The most a file under 1 MB may expand to: 4096 x 1952 pixels of four float
    // channels (128 MiB of zeros to inflate, 128 MiB of image), each block stored once.
    ExrBuilder largest{{{"R", 2}, {"G", 2}, {"B", 2}, {"A", 2}}, 3, 0, 0, 4095, 1951};
    // One 1 MiB block of zeros: 16 lines x 4096 pixels x 4 float channels x 4 bytes. 1952 / 16 =
    // 122 blocks.
    const Bytes zeros = zip_block(Bytes(16 * 4096 * 16, 0));
    std::vector<std::pair<int32_t, Bytes>> blocks;
    for (int32_t y = 0; y < 1952; y += 16) blocks.push_back({y, zeros});
    Bytes file = largest.file(blocks);
    // The built file must stay under 1,000,000 bytes; it is then padded to exactly that size with
    // zeros after the last block.
    ASSERT_LT(file.size(), 1000000u);
    file.resize(1000000, 0);
    const auto start = std::chrono::steady_clock::now();
    // The decode runs inside child_peak_memory. work_ok carries the lambda's result and
    // growth_bytes the memory growth it saw.
    const testing::ChildPeak peak = testing::child_peak_memory([&] {
        HdriImage image;
        return decode_exr_hdri(file.data(), file.size(), image, nullptr) && image.width == 4096;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(peak.ran);
    EXPECT_TRUE(peak.work_ok);
    // 256 << 20 bytes is 256 MiB, the bound for a file under 1 MB.
    EXPECT_LT(peak.growth_bytes, int64_t{256} << 20);
    // Size and time are printed for information only; no time limit is asserted.
    std::printf("largest image of a 1 MB file: %.0f MiB, %.2f s\n", double(peak.growth_bytes) / 1048576.0, seconds);
}

// Each fault is produced by the smallest change to a good one-pixel file, or by a header built by
// hand, and must give its own message.
TEST(ExrReader, EachFaultHasItsMessage) {
    ExrBuilder one{{{"R", 1}}, 0, 0, 0, 0, 0};
    const Bytes good = one.file({{0, halves({1})}});
    // Offset of the first table entry, used to aim changes at the table and at the block.
    const size_t header_size = one.header().size();
    // Copies the good file and overwrites bytes starting at `at`.
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        size_t i = at;
        for (uint8_t v : bytes) b[i++] = v;
        return b;
    };
    // The first n bytes of the good file, to test truncation at chosen points.
    auto prefix = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
    ExrBuilder no_window = one;
    // xmax below xmin leaves an empty window.
    no_window.xmax = -1;
    ExrBuilder no_channels = one;
    no_channels.channels.clear();
    ExrBuilder rle = one;
    rle.compression = 1;
    ExrBuilder b44 = one;
    b44.compression = 6;
    ExrBuilder wide = one;
    // Width 16385, one past the side limit.
    wide.xmax = 16384;
    ExrBuilder widest = one;
    // The span from the smallest to the largest int32 does not fit in 32 bits.
    widest.xmin = std::numeric_limits<int32_t>::min();
    widest.xmax = std::numeric_limits<int32_t>::max();
    ExrBuilder big = one;
    // 16384 x 16384 pixels.
    big.xmax = 16383;
    big.ymax = 16383;
    ExrBuilder zip = one;
    zip.compression = 3;
    // A header whose first attribute name is 513 bytes long.
    Bytes long_name = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
    long_name.insert(long_name.end(), 513, 'n');
    long_name.push_back(0);
    // Attribute a of type b with size 0xFFFFFFFF, which is negative as a signed 32-bit value.
    Bytes bad_size = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0, 'a', 0, 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // Size 9, but only 2 bytes follow.
    Bytes past_end = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0, 'a', 0, 'b', 0, 9, 0, 0, 0, 1, 2};
    // Name and type are complete, but only 2 of the 4 size bytes follow.
    Bytes type_short = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0, 'a', 'a', 'a', 'a', 0, 'b', 'b', 'b', 'b', 0, 9, 0};

    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    // prefix(16) cuts inside the first name, "channels", before its terminator; prefix(19) cuts
    // inside its type name, "chlist".
    const std::vector<Case> cases = {
        {"too small", prefix(15), "EXR buffer too small."},
        {"magic", with(0, {0x77}), "Invalid OpenEXR magic header."},
        {"version", with(4, {3}), "Unsupported OpenEXR format version."},
        {"multi-part", with(5, {0x10}), "Tiled or multi-part EXR files are not supported (scanline required)."},
        {"name unterminated", prefix(16), "Truncated EXR header attributes."},
        {"name too long", long_name, "Truncated EXR header attributes."},
        {"type unterminated", prefix(19), "Malformed EXR header attribute type."},
        {"size missing", type_short, "Malformed EXR header attribute type."},
        {"negative size", bad_size, "Out-of-bounds EXR attribute size."},
        {"size past end", past_end, "Out-of-bounds EXR attribute size."},
        {"no window", no_window.file({{0, halves({1})}}), "EXR missing valid dataWindow or channels."},
        {"no channels", no_channels.file({{0, {}}}), "EXR missing valid dataWindow or channels."},
        {"rle", rle.file({{0, halves({1})}}), "Unsupported EXR compression mode 1 (supported: NONE=0, ZIPS=2, ZIP=3)."},
        {"b44", b44.file({{0, halves({1})}}), "Unsupported EXR compression mode 6 (supported: NONE=0, ZIPS=2, ZIP=3)."},
        {"too wide", wide.file({{0, halves({1})}}), "Invalid EXR image dimensions."},
        {"span overflows 32 bits", widest.file({{0, halves({1})}}), "Invalid EXR image dimensions."},
        // 16384 x 16384 pixels from a file of a few hundred kilobytes.
        {"beyond the memory budget", [&] { Bytes b = big.header(); b.resize(b.size() + 16384 * 8 + 16, 0); return b; }(),
         "Invalid EXR image dimensions."},
        {"offset table short", prefix(header_size + 7), "Truncated EXR scanline offset table."},
        {"chunk offset", [&] { Bytes b = good; b[header_size + 3] = 1; return b; }(), "Out-of-bounds EXR chunk offset."},
        {"chunk size past end", with(header_size + 12, {3}), "Truncated EXR scanline chunk."},
        {"chunk size negative", with(header_size + 12, {0xFF, 0xFF, 0xFF, 0xFF}), "Truncated EXR scanline chunk."},
        {"none block short", [&] { Bytes b = with(header_size + 12, {1}); b.pop_back(); return b; }(),
         "EXR decompressed scanline block smaller than expected."},
        {"zip block short", zip.file({{0, zip_block({7})}}), "EXR decompressed scanline block smaller than expected."},
        {"zip block bad stream", zip.file({{0, {0x78, 0x9C, 7}}}), "Truncated Zlib stream."},
        {"zip block too long", zip.file({{0, zip_block(testing::random_bytes(65539, 1))}}), "DEFLATE output exceeds maximum allowed size."},
    };
    for (const Case& c : cases) {
        HdriImage image;
        // A sentinel width: each refusal must leave the image as it was.
        image.width = 77;
        std::string error;
        EXPECT_FALSE(decode_exr_hdri(c.file.data(), c.file.size(), image, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(image.width, 77u) << c.name;
    }
    std::string error;
    HdriImage image;
    // A null buffer with a nonzero size is refused as too small.
    EXPECT_FALSE(decode_exr_hdri(nullptr, 100, image, &error));
    EXPECT_EQ(error, "EXR buffer too small.");
}

// Fuzz: every cut-down prefix must fail, and any damaged file that still decodes must give a
// consistent image.
TEST(ExrReader, TruncationsAndBitFlipsOfFixturesFailCleanly) {
    std::mt19937 rng(17);
    for (const char* file : {"rgba_half_none.exr", "rgba_half_zip.exr", "rgba_half_zips.exr", "rgb_float_zip.exr"}) {
        const Bytes bytes = testing::read_file(kData / file);
        ASSERT_FALSE(bytes.empty()) << file;
        HdriImage image;
        // The step grows with n: every length up to 128, then about one length in n/128 (at n =
        // 1280 the step is 11).
        for (size_t n = 0; n < bytes.size(); n += 1 + n / 128) {
            // No error pointer is passed, so the decoder must also work without one.
            EXPECT_FALSE(decode_exr_hdri(bytes.data(), n, image)) << file << " " << n;
        }
        for (int trial = 0; trial < 1500; ++trial) {
            Bytes damaged = bytes;
            // One to four flips per trial, each a single random bit in a random byte.
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (decode_exr_hdri(damaged.data(), damaged.size(), image)) {
                // A file that decodes despite damage still has four floats for each of its width x
                // height pixels.
                EXPECT_EQ(image.pixels.size(), size_t{image.width} * image.height * 4);
            }
        }
    }
}

}  // namespace
}  // namespace qh::io
