/*
 * Checks write_png_rgba8 by writing RGBA8 images into the fixture's scratch folder and handing
 * them to two outside readers: a Python script that walks the chunks with zlib and decodes with
 * PIL, and the pngcheck tool. Both check scripts share the chunk-walking prefix and add one suffix
 * per compression mode. The stored mode is pinned to exact file sizes and stored-block counts. The
 * deflate mode is pinned only to its zlib header, its row filters and size bounds. Further tests
 * pin the rejection message for bad dimensions or null pixels, the 16384 x 4096 limit, and the
 * messages for open and write failures.
 */
#include "io/image/png_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "io/tests/image_oracle.h"

namespace qh::io {
namespace {

using namespace testing_support;

// Python's own zlib and PIL read the file chunk by chunk: the signature, every
// CRC, the chunk order and the IHDR; `stream` is then the IDAT's zlib stream.
constexpr const char* kPngChunksScript = R"PY(
import sys, struct, zlib
from PIL import Image
png, raw, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(png, 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, chunks = 8, []
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    crc, = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])
    assert crc == zlib.crc32(kind + body), 'crc of ' + kind.decode()
    chunks.append((kind, body))
    pos += 12 + length
assert pos == len(data), 'trailing bytes'
assert [k for k, _ in chunks] == [b'IHDR', b'IDAT', b'IEND'], [k for k, _ in chunks]
assert chunks[0][1] == struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0), 'IHDR'
stream = chunks[1][1]
pixels = open(raw, 'rb').read()
image = Image.open(png)
assert image.mode == 'RGBA' and image.size == (width, height)
assert image.tobytes() == pixels, 'decoded pixels'
)PY";

// The stored form: the stored-block framing, the zlib stream and its checksum.
const std::string kStoredPngCheckScript = std::string(kPngChunksScript) + R"PY(
blocks = int(sys.argv[5])
assert stream[:2] == b'\x78\x01', 'zlib header'
filtered = b''.join(b'\x00' + pixels[y * width * 4:(y + 1) * width * 4] for y in range(height))
assert zlib.decompress(stream) == filtered, 'inflated data'
assert struct.unpack('>I', stream[-4:])[0] == zlib.adler32(filtered), 'adler32'
pos, seen, left = 2, 0, len(filtered)
while True:
    header = stream[pos]
    length, nlength = struct.unpack('<HH', stream[pos + 1:pos + 5])
    assert header & 0x06 == 0, 'not a stored block'
    assert length == min(left, 65535) and nlength == length ^ 0xFFFF, 'LEN/NLEN'
    seen += 1
    left -= length
    pos += 5 + length
    if header & 1:
        break
assert left == 0 and seen == blocks, 'blocks %d' % seen
print('OK')
)PY";

// The compressed form: a zlib stream of our own header and rows filtered "None"
// then "Up".
const std::string kDeflatedPngCheckScript = std::string(kPngChunksScript) + R"PY(
assert stream[:2] == b'\x78\x9c', 'zlib header'
rows = zlib.decompress(stream)
stride = width * 4 + 1
assert len(rows) == stride * height, 'row bytes'
assert [rows[y * stride] for y in range(height)] == [0] + [2] * (height - 1), 'filters'
print('OK')
)PY";

// Adds nothing to ScratchFolder. Every test writes under its root_ and reuses the same paths from
// case to case, so each write must replace the earlier file for the exact size checks to hold.
class PngWriter : public ScratchFolder {};

TEST_F(PngWriter, FilesReadBackExactlyWithOutsideReaders) {
    // Each helper returns an empty string when its need is met. pngcheck is probed only when PIL
    // is present, so the skip message names the first missing piece.
    std::string skip = missing_python_modules("PIL");
    if (skip.empty()) skip = missing_tool("command -v pngcheck", "pngcheck");
    if (!skip.empty()) GTEST_SKIP() << skip;

    struct Case {
        uint32_t width, height;
        uint64_t file_size;
        // The script requires each stored block to hold min(left, 65535) bytes, so blocks is the
        // filtered size over 65535, rounded up. For example, 300 x 200 gives 1201 x 200 = 240200
        // bytes, 4 blocks and 20 framing bytes. The fixed 63 is 8 + 25 + 12 + 12 + 2 + 4, and 1 x
        // 1 gives 63 + 5 + 5 = 73.
        int blocks;
    };
    // File size: signature 8 + IHDR 25 + IDAT (12 + zlib) + IEND 12, where the zlib
    // stream is 2 + 5 per stored block + (4 x width + 1) x height + 4.
    const Case cases[] = {
        {1, 1, 73, 1},
        {64, 255, 63 + 5 + 65535, 1},      // exactly one full stored block
        {64, 256, 63 + 10 + 65792, 2},
        {1, 13107, 63 + 5 + 65535, 1},     // also 65535 filtered bytes
        {1, 13108, 63 + 10 + 65540, 2},
        {37, 19, 63 + 5 + 2831, 1},
        {300, 200, 63 + 20 + 240200, 4},
    };
    // A fixed seed keeps the noise, and so any failure, the same from run to run.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Widening to 64 bits before the product keeps width x height x 4 from wrapping in 32-bit
        // arithmetic.
        std::vector<uint8_t> pixels(uint64_t{c.width} * c.height * 4);
        for (uint8_t& p : pixels) p = static_cast<uint8_t>(random());
        // Neither deep nor er exists before the first case, so the write has to create the parent
        // folders itself.
        const fs::path png = root_ / "deep" / "er" / "image.png";  // parents are created
        const fs::path raw = root_ / "pixels.raw";
        std::string error;
        // ASSERT ends the test here, because every later check reads the file.
        ASSERT_TRUE(write_png_rgba8(png, c.width, c.height, pixels.data(), &error)) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(fs::file_size(png), c.file_size);
        write_bytes(raw, pixels.data(), pixels.size());
        // Arguments follow the script's sys.argv order: PNG path, raw pixel path, width, height
        // and expected block count.
        const CommandResult check = run_python(root_, kStoredPngCheckScript,
                                               quoted(png) + " " + quoted(raw) + " " + std::to_string(c.width) + " " +
                                                   std::to_string(c.height) + " " + std::to_string(c.blocks));
        EXPECT_EQ(check.exit_code, 0) << check.output;
        const CommandResult pngcheck = run_command("pngcheck " + quoted(png));
        EXPECT_EQ(pngcheck.exit_code, 0) << pngcheck.output;
    }
}

// The compressed size depends on the encoder, so this test bounds it instead of pinning bytes or
// block counts.
TEST_F(PngWriter, CompressedFilesReadBackExactlyWithOutsideReaders) {
    std::string skip = missing_python_modules("PIL");
    if (skip.empty()) skip = missing_tool("command -v pngcheck", "pngcheck");
    if (!skip.empty()) GTEST_SKIP() << skip;

    // Noise (which the compressor stores), a smooth gradient, and a sheet that is
    // mostly transparent black with one busy cell: the last two must shrink.
    struct Case {
        const char* name;
        uint32_t width, height;
        // True when the file must come out under a quarter of the stored form's size.
        bool shrinks;
    };
    const Case cases[] = {
        {"one pixel", 1, 1, false}, {"noise", 37, 19, false}, {"gradient", 300, 200, true}, {"sparse", 640, 360, true},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero fill leaves every pixel the loops skip as transparent black, which is all of the
        // sparse sheet outside its 160 x 90 cell.
        std::vector<uint8_t> pixels(uint64_t{c.width} * c.height * 4, 0);
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                uint8_t* p = &pixels[(uint64_t{y} * c.width + x) * 4];
                // The uint8_t casts wrap each channel every 256 steps, so the 300-wide gradient
                // repeats instead of saturating.
                if (std::string(c.name) == "gradient") {
                    p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = 255;
                } else if (std::string(c.name) != "sparse" || (x < 160 && y < 90)) {
                    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(random());
                }
            }
        }
        const fs::path png = root_ / "deep" / "image.png";
        const fs::path raw = root_ / "pixels.raw";
        std::string error;
        ASSERT_TRUE(write_png_rgba8(png, c.width, c.height, pixels.data(), &error, PngCompression::deflate)) << error;
        // Stored size from the first test's formula, with blocks taken as filtered bytes over
        // 65535 plus one. For example, the 640 x 360 sheet has 2561 x 360 = 921960 filtered bytes,
        // 15 blocks and 75 framing bytes, for 922098 in all.
        const uint64_t stored_size = 63 + 5 * ((uint64_t{c.width} * 4 + 1) * c.height / 65535 + 1) +
                                     (uint64_t{c.width} * 4 + 1) * c.height;
        if (c.shrinks) {
            // Comparing four times the size avoids a division. The sparse sheet must stay below a
            // quarter of 922098 bytes.
            EXPECT_LT(fs::file_size(png) * 4, stored_size) << fs::file_size(png);
        } else {
            // Noise may grow slightly past the stored form, so 64 bytes of slack is allowed. One
            // pixel may take up to 73 + 64 = 137 bytes.
            EXPECT_LE(fs::file_size(png), stored_size + 64);
        }
        write_bytes(raw, pixels.data(), pixels.size());
        const CommandResult check = run_python(root_, kDeflatedPngCheckScript,
                                               quoted(png) + " " + quoted(raw) + " " + std::to_string(c.width) + " " +
                                                   std::to_string(c.height));
        EXPECT_EQ(check.exit_code, 0) << check.output;
        const CommandResult pngcheck = run_command("pngcheck " + quoted(png));
        EXPECT_EQ(pngcheck.exit_code, 0) << pngcheck.output;
    }
}

// Width or height of 0 or above 16384 is rejected. So is 16384 x 4097, whose sides are each
// allowed but whose pixel count passes 16384 x 4096. A null pixel pointer fails the same way.
// Every case must give the same message and leave no file behind.
TEST_F(PngWriter, RejectsBadDimensionsAndNullPixels) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    struct Case {
        uint32_t width, height;
        const void* pixels;
    };
    const Case cases[] = {
        {0, 10, pixel}, {10, 0, pixel}, {16385, 1, pixel}, {1, 16385, pixel}, {16384, 4097, pixel}, {1, 1, nullptr},
    };
    for (const Case& c : cases) {
        const fs::path png = root_ / "bad.png";
        std::string error;
        EXPECT_FALSE(write_png_rgba8(png, c.width, c.height, c.pixels, &error)) << c.width << "x" << c.height;
        EXPECT_EQ(error, "Invalid PNG image dimensions or buffer.");
        EXPECT_FALSE(fs::exists(png));
    }
    // A null error pointer is accepted, and the call returns false with no message to fill.
    EXPECT_FALSE(write_png_rgba8(root_ / "bad.png", 0, 0, nullptr, nullptr));  // no message wanted
}

// 16384 x 4096 x 4 bytes is 256 MiB. The count is widened to 64 bits before calloc sees it.
TEST_F(PngWriter, AcceptsExactlySixtyFourMegapixels) {
    // 16384 x 4096 is the largest image. calloc keeps the 256 MiB of zero pixels
    // from touching memory until they are read.
    std::unique_ptr<uint8_t, decltype(&std::free)> pixels(
        static_cast<uint8_t*>(std::calloc(uint64_t{16384} * 4096, 4)), &std::free);
    ASSERT_TRUE(pixels);
    std::string error;
    // /dev/null discards the output, so the full-size encode runs without using disk.
    EXPECT_TRUE(write_png_rgba8("/dev/null", 16384, 4096, pixels.get(), &error)) << error;
}

// The parent path is a regular file, so the output cannot be opened. The open-failure message
// names the full path.
TEST_F(PngWriter, ReportsOpenAndWriteFailures) {
    const fs::path blocker = root_ / "file";
    write_bytes(blocker, "x", 1);
    const fs::path png = blocker / "image.png";  // its parent is a plain file
    const uint8_t pixel[4] = {};
    std::string error;
    EXPECT_FALSE(write_png_rgba8(png, 1, 1, pixel, &error));
    EXPECT_EQ(error, "Failed opening PNG output: " + png.string());

    // /dev/full opens but its writes fail, which reaches the write-error branch instead of the
    // open one. error is reused, and the check shows it now holds the new message.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available to provoke a write error";
    EXPECT_FALSE(write_png_rgba8("/dev/full", 1, 1, pixel, &error));
    EXPECT_EQ(error, "Stream write error while writing PNG: /dev/full");
}

}  // namespace
}  // namespace qh::io
