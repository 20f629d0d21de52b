/*
 * Tests write_exr_rgba_half, which stores interleaved RGBA floats as an uncompressed scanline EXR
 * of half planes. The tests pin the exact bytes of a one-pixel file, check writes with an embedded
 * numpy reader and with the OpenEXR command-line tools, compare every stored component with
 * clamp-then-float_to_half over a sweep of bit patterns, and check argument limits and I/O
 * failures. The ExrWriter fixture comes from ScratchFolder, which provides the root_ folder the
 * tests write into. Every layout check uses the same arithmetic: a 331-byte header, 8 bytes of
 * offset table per line, and per line an 8-byte y and size followed by four planes of width
 * halves.
 */
#include "io/image/exr_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "io/codec/half_float.h"
#include "io/tests/image_oracle.h"

namespace qh::io {
namespace {

using namespace testing_support;

// A reader of its own: walks the header attribute by attribute, follows the
// offset table and decodes every line block. The expected halves come from
// numpy's float16 after the writer's documented clamp (the inputs avoid rounding
// ties, where numpy rounds to even).
constexpr const char* kExrCheckScript = R"PY(
import sys, struct
import numpy as np
exr, raw, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(exr, 'rb').read()
magic, version = struct.unpack('<II', data[:8])
assert magic == 20000630 and version == 2, 'magic/version'
pos, attrs = 8, {}
def cstr(at):
    end = data.index(b'\0', at)
    return data[at:end].decode(), end + 1
while data[pos] != 0:
    name, pos = cstr(pos)
    kind, pos = cstr(pos)
    size, = struct.unpack('<I', data[pos:pos + 4])
    attrs[name] = (kind, data[pos + 4:pos + 4 + size])
    pos += 4 + size
pos += 1
assert pos == 331, 'header size %d' % pos
channels, at, body = [], 0, attrs['channels'][1]
while body[at] != 0:
    end = body.index(b'\0', at)
    ptype, plinear, xs, ys = struct.unpack('<iB3xii', body[end + 1:end + 17])
    channels.append((body[at:end].decode(), ptype, plinear, xs, ys))
    at = end + 17
assert channels == [(c, 1, 0, 1, 1) for c in 'ABGR'], channels
assert attrs['compression'] == ('compression', b'\0')
box = struct.pack('<iiii', 0, 0, width - 1, height - 1)
assert attrs['dataWindow'] == ('box2i', box) and attrs['displayWindow'] == ('box2i', box)
assert attrs['lineOrder'] == ('lineOrder', b'\0')
assert attrs['pixelAspectRatio'] == ('float', struct.pack('<f', 1.0))
assert attrs['screenWindowCenter'] == ('v2f', struct.pack('<ff', 0.0, 0.0))
assert attrs['screenWindowWidth'] == ('float', struct.pack('<f', 1.0))
offsets = struct.unpack('<%dQ' % height, data[pos:pos + 8 * height])
got = np.zeros((height, width, 4), dtype=np.uint16)
for y, offset in enumerate(offsets):
    line_y, size = struct.unpack('<iI', data[offset:offset + 8])
    assert line_y == y and size == 8 * width, 'line %d' % y
    planes = np.frombuffer(data, dtype='<u2', count=4 * width, offset=offset + 8).reshape(4, width)
    for plane, channel in zip(planes, (3, 2, 1, 0)):  # A, B, G, R
        got[y, :, channel] = plane
assert offsets[-1] + 8 + 8 * width == len(data), 'file ends after the last block'
source = np.fromfile(raw, dtype='<f4').reshape(height, width, 4)
source = np.where(np.isfinite(source), source, 0.0)
expected = np.clip(source, -65504.0, 65504.0).astype(np.float16).view(np.uint16)
bad = np.argwhere(got != expected)
assert len(bad) == 0, 'first differing component %s: %x vs %x' % (bad[0], got[tuple(bad[0])], expected[tuple(bad[0])])
print('OK')
)PY";

// Tests write their files under root_, provided by ScratchFolder.
class ExrWriter : public ScratchFolder {};

TEST_F(ExrWriter, OneByOneFileLayout) {
    // R 1e6 and G -1e6 clamp to the half limits of +-65504; B infinity and A NaN must become 0.
    const float pixel[4] = {1e6f, -1e6f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    const fs::path exr = root_ / "one.exr";
    std::string error;
    ASSERT_TRUE(write_exr_rgba_half(exr, 1, 1, pixel, &error)) << error;
    const std::vector<uint8_t> bytes = read_bytes(exr);
    // 355 = 331 header + 8 table + 8 for y and size + 8 data bytes for four halves.
    ASSERT_EQ(bytes.size(), 355u);
    // Little-endian readers for the file's 16-bit and 32-bit fields.
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return uint32_t{u16(at)} | uint32_t{u16(at + 2)} << 16; };
    // The only line block starts right after the header and its 8-byte entry: 331 + 8 = 339. The
    // next word is the high half of that 64-bit offset.
    EXPECT_EQ(u32(331), 339u);  // offset table
    EXPECT_EQ(u32(335), 0u);
    EXPECT_EQ(u32(339), 0u);    // y
    EXPECT_EQ(u32(343), 8u);    // data size
    // Planes A, B, G, R: NaN and infinity become 0, the rest is clamped.
    EXPECT_EQ(u16(347), 0x0000);
    EXPECT_EQ(u16(349), 0x0000);
    EXPECT_EQ(u16(351), 0xFBFF);
    EXPECT_EQ(u16(353), 0x7BFF);
}

// A numpy script checks the header and every half, and OpenEXR's own tools must accept the file.
// The test is skipped when numpy or the tools are missing.
TEST_F(ExrWriter, FilesReadBackWithOutsideReaders) {
    std::string skip = missing_python_modules("numpy");
    if (skip.empty()) skip = missing_tool("command -v exrheader && command -v exrmaketiled", "OpenEXR's tools");
    if (!skip.empty()) GTEST_SKIP() << skip;

    std::mt19937 random(11);
    // Includes one pixel, a single row, and odd sizes on both axes.
    const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {64, 1}, {17, 33}};
    for (const auto& size : sizes) {
        const uint32_t width = size[0];
        const uint32_t height = size[1];
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // Values that are halves already (no rounding to disagree about), with
        // out-of-range and non-finite values mixed in.
        std::vector<float> pixels(uint64_t{width} * height * 4);
        for (float& p : pixels) {
            // One pick supplies both the choice and the value: 1 in 16 becomes a special value
            // chosen by the next bits, and the rest become a half from bits 8..23.
            const uint32_t pick = random();
            if (pick % 16 == 0) {
                const float specials[] = {1e6f, -1e6f, 70000.0f, std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity(),
                                          std::numeric_limits<float>::quiet_NaN(), -0.0f, 65504.0f};
                p = specials[(pick >> 4) % 8];
            } else {
                uint16_t h = static_cast<uint16_t>(pick >> 8);
                // An all-ones exponent means infinity or NaN; masking keeps the sign and mantissa
                // and zeroes the exponent, which gives a subnormal.
                if ((h & 0x7C00) == 0x7C00) h &= 0x83FF;  // keep it finite
                p = half_to_float(h);
            }
        }
        const fs::path exr = root_ / "sub" / "image.exr";
        const fs::path raw = root_ / "pixels.raw";
        std::string error;
        ASSERT_TRUE(write_exr_rgba_half(exr, width, height, pixels.data(), &error)) << error;
        EXPECT_EQ(fs::file_size(exr), 331 + 8 * height + (8 + 8 * width) * height);
        // The source floats go to a raw file so the script can apply the same clamp with numpy.
        write_bytes(raw, pixels.data(), pixels.size() * sizeof(float));
        const CommandResult check = run_python(root_, kExrCheckScript,
                                               quoted(exr) + " " + quoted(raw) + " " + std::to_string(width) + " " +
                                                   std::to_string(height));
        EXPECT_EQ(check.exit_code, 0) << check.output;

        const CommandResult header = run_command("exrheader " + quoted(exr));
        EXPECT_EQ(header.exit_code, 0) << header.output;
        // exrheader must parse the header and report no compression.
        EXPECT_NE(header.output.find("compression (type compression): none"), std::string::npos) << header.output;
        // Reading every pixel through the library: converting to a tiled file
        // fails on a broken offset table or line block.
        const CommandResult tiled = run_command("exrmaketiled " + quoted(exr) + " " + quoted(root_ / "tiled.exr"));
        EXPECT_EQ(tiled.exit_code, 0) << tiled.output;
    }
}

// The writer's per-component conversion must equal "non-finite to 0, clamp to
// +-65504, then float_to_half" for every kind of float: a spread of bit patterns
// over the whole 32-bit range plus every midpoint between neighbouring halves
// and the floats beside it.
TEST_F(ExrWriter, ComponentsMatchClampThenFloatToHalf) {
    std::vector<float> values;
    // A step of 4099 visits about a million patterns across the whole 32-bit range, including
    // zeros, subnormals, infinities and NaNs of both signs.
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 4099) {
        const uint32_t b = static_cast<uint32_t>(bits);
        float f;
        std::memcpy(&f, &b, 4);
        values.push_back(f);
    }
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        const float lo = half_to_float(static_cast<uint16_t>(h));
        // Above 0x7BFF (65504) the next step would be 65536, so the last midpoint, 65520, tests
        // the edge of the clamp.
        const float hi = h + 1 == 0x7C00 ? 65536.0f : half_to_float(static_cast<uint16_t>(h + 1));
        const float mid = (lo + hi) * 0.5f;
        // The midpoint is where rounding goes to even, and the floats on either side must round
        // away from it. lo must come out exactly.
        for (const float v : {mid, std::nextafter(mid, 0.0f), std::nextafter(mid, 1e30f), lo}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    // 16384 wide, rows go four pixels at a time; 3 wide, one pixel at a time.
    const int plane_of_component[4] = {3, 2, 1, 0};  // R, G, B, A are stored as planes A, B, G, R
    uint64_t mismatches = 0;
    for (const uint32_t width : {16384u, 3u}) {
        // Each image takes at most 16384 rows of `width` pixels, and the values are spread over as
        // many images as needed.
        const uint64_t per_image = uint64_t{width} * 16384 * 4;
        for (uint64_t first = 0; first < values.size(); first += per_image) {
            std::vector<float> chunk(values.begin() + first,
                                     values.begin() + std::min<uint64_t>(values.size(), first + per_image));
            // Rows rounded up; the padding added below is zeros, which convert to 0 like
            // everything else.
            const uint32_t height = static_cast<uint32_t>((chunk.size() / 4 + width - 1) / width);
            chunk.resize(uint64_t{width} * height * 4, 0.0f);

            const fs::path exr = root_ / "sweep.exr";
            std::string error;
            ASSERT_TRUE(write_exr_rgba_half(exr, width, height, chunk.data(), &error)) << error;
            const std::vector<uint8_t> bytes = read_bytes(exr);
            ASSERT_EQ(bytes.size(), 331 + 8 * uint64_t{height} + (8 + 8 * uint64_t{width}) * height);
            for (uint64_t i = 0; i < chunk.size(); ++i) {
                const uint64_t pixel = i / 4;
                const uint64_t y = pixel / width;
                const uint64_t x = pixel % width;
                // Byte position of the component: past the header and the table, whole lines
                // before row y, the line's 8-byte prefix, whole planes before this one, then 2
                // bytes per pixel. Width 3, i = 5 is pixel 1's G in plane 2, so at = 331 + 8h + 8
                // + 12 + 2.
                const uint64_t at = 331 + 8 * uint64_t{height} + y * (8 + 8 * uint64_t{width}) + 8 +
                                    plane_of_component[i % 4] * 2 * uint64_t{width} + 2 * x;
                const uint16_t got = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
                float v = chunk[i];
                uint16_t expected = 0;
                if (std::isfinite(v)) {
                    if (v > 65504.0f) v = 65504.0f;
                    if (v < -65504.0f) v = -65504.0f;
                    expected = float_to_half(v);
                }
                // All mismatches are counted, but only the first five are reported, to keep the
                // output short.
                if (got != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << "width " << width << ", value " << chunk[i] << ": wrote 0x" << std::hex << got
                                  << ", expected 0x" << expected;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(ExrWriter, RejectsBadDimensionsAndNullPixels) {
    const float pixel[4] = {};
    struct Case {
        uint32_t width, height;
        const float* pixels;
    };
    const Case cases[] = {
        {0, 10, pixel}, {10, 0, pixel}, {16385, 1, pixel}, {1, 16385, pixel}, {16384, 4097, pixel}, {1, 1, nullptr},
    };
    for (const Case& c : cases) {
        const fs::path exr = root_ / "bad.exr";
        std::string error;
        EXPECT_FALSE(write_exr_rgba_half(exr, c.width, c.height, c.pixels, &error)) << c.width << "x" << c.height;
        EXPECT_EQ(error, "Invalid OpenEXR dimensions or source pointer.");
        // A refused write must not leave a file behind.
        EXPECT_FALSE(fs::exists(exr));
    }
}

TEST_F(ExrWriter, AcceptsTheLargestSides) {
    // A full 64M-pixel image costs seconds in a debug build; the sides at their
    // limit show the bounds are inclusive, the rejection of 16384 x 4097 above
    // pins the pixel-count bound.
    const std::vector<float> pixels(uint64_t{16384} * 4, 0.5f);
    std::string error;
    // Writing to /dev/null checks acceptance without storing the file.
    EXPECT_TRUE(write_exr_rgba_half("/dev/null", 16384, 1, pixels.data(), &error)) << error;
    EXPECT_TRUE(write_exr_rgba_half("/dev/null", 1, 16384, pixels.data(), &error)) << error;
}

TEST_F(ExrWriter, ReportsOpenAndWriteFailures) {
    const fs::path blocker = root_ / "file";
    // A regular file used as a directory in the next path, so the open must fail.
    write_bytes(blocker, "x", 1);
    const float pixel[4] = {};
    std::string error;
    const fs::path unopenable = blocker / "image.exr";
    EXPECT_FALSE(write_exr_rgba_half(unopenable, 1, 1, pixel, &error));
    EXPECT_EQ(error, "Failed opening EXR output: " + unopenable.string());

    // Writes to /dev/full fail for lack of space, which tests the error reported after the stream
    // is open.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available to provoke a write error";
    EXPECT_FALSE(write_exr_rgba_half("/dev/full", 1, 1, pixel, &error));
    EXPECT_EQ(error, "Stream write error while writing EXR: /dev/full");
}

}  // namespace
}  // namespace qh::io
