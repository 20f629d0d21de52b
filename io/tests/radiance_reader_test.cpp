/*
 * Checks the Radiance RGBE decoder and the extension-based HDRI loader against fixture files and
 * hand-built byte buffers. Each hand-built file is header text ending in a resolution line, joined
 * by hdr_file to raw scanline bytes; decode_ok decodes it, asserting success and the expected
 * size. The tests cover row order and mirroring from the resolution line, RGBE-to-float
 * conversion, and flat and run-length scanlines. They also cover one exact message per fault,
 * memory use when a short file declares a huge image, and truncated or bit-flipped fixtures. The
 * fault tables also check that a failed decode or load leaves the caller's image fields as they
 * were.
 */
#include "io/image/radiance_reader.h"

#include "io/image/hdri_loader.h"
#include "io/tests/child_peak_memory.h"
#include "io/tests/codec_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qh::io {
namespace {

using testing::Bytes;

// Folder holding the .hdr and .exr fixtures; every fixture path below is joined onto it.
const std::filesystem::path kData = QH_TEST_DATA_DIR;

// The pixels the fixtures were made with (make_hdri_fixtures.py), y = 0 at the top.
void fixture_pixel(int x, int y, float out[4]) {
    // Red is a power of two from 2^-3 to 2^3 picked by (x + 2y) mod 7; for x = 1, y = 2 the
    // exponent is 5 - 3 = 2, so r = 4, green = 4 * 3 / 4 = 3 and blue = 4 * 1 / 8 = 0.5.
    const float r = std::ldexp(1.0f, (x + 2 * y) % 7 - 3);
    out[0] = r;
    out[1] = r * static_cast<float>((y % 4) + 1) / 4.0f;
    out[2] = r * static_cast<float>(x % 8) / 8.0f;
    // RGBE carries no alpha, so the reader must fill in 1 for every pixel.
    out[3] = 1.0f;
}

// Both fixtures hold the same pattern at different sizes, and each channel is compared for exact
// float equality, so decoding must reproduce fixture_pixel bit for bit.
TEST(RadianceReader, ReadsRunLengthAndFlatFixtures) {
    struct Case {
        const char* file;
        uint32_t width, height;
    };
    for (const Case& c : {Case{"sky_rle.hdr", 16, 6}, Case{"sky_flat.hdr", 5, 4}}) {
        HdriImage image;
        std::string error;
        ASSERT_TRUE(load_radiance_hdri(kData / c.file, image, &error)) << c.file << ": " << error;
        // The image name is the bare file name, not the full path that was passed in.
        EXPECT_EQ(image.name, c.file);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                float want[4];
                fixture_pixel(static_cast<int>(x), static_cast<int>(y), want);
                // Pixels are row-major RGBA floats, so channel k of (x, y) sits at (y * width + x)
                // * 4 + k; for x = 2, y = 1 in the 16-wide fixture that is index 72 + k.
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(image.pixels[(y * c.width + x) * 4 + k], want[k]) << c.file << " (" << x << "," << y << ")";
            }
    }
}

// The header text must already end with the resolution line and its newline, because the scanline
// bytes are appended straight after it.
Bytes hdr_file(const std::string& header_and_resolution, const Bytes& scanlines) {
    Bytes b(header_and_resolution.begin(), header_and_resolution.end());
    b.insert(b.end(), scanlines.begin(), scanlines.end());
    return b;
}

// Uses EXPECT rather than ASSERT so that the function still returns the pixel vector, leaving the
// caller's comparison to show what went wrong.
std::vector<float> decode_ok(const Bytes& file, uint32_t w, uint32_t h) {
    HdriImage image;
    std::string error;
    EXPECT_TRUE(decode_radiance_hdri(file.data(), file.size(), image, &error)) << error;
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    return image.pixels;
}

TEST(RadianceReader, OrientationAndConversion) {
    // Six pixels with R = 1..6 (E = 136: f = 1), listed in file order.
    Bytes six;
    // Each pixel is R, G, B, E; with E = 136 the scale is 2^(136 - 136) = 1, so red decodes to
    // 1..6 unchanged.
    for (uint8_t v = 1; v <= 6; ++v) six.insert(six.end(), {v, 0, 0, 136});
    // Keeps channel 0 of each RGBA pixel so that orientations can be compared by red alone.
    auto reds = [](const std::vector<float>& px) {
        std::vector<float> r;
        for (size_t i = 0; i < px.size(); i += 4) r.push_back(px[i]);
        return r;
    };
    // +Y: the file's first scanline is the bottom row.
    EXPECT_EQ(reds(decode_ok(hdr_file("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 2 +X 3\n", six), 3, 2)),
              (std::vector<float>{4, 5, 6, 1, 2, 3}));
    // -X: each row is mirrored. CR bytes in the header are dropped.
    EXPECT_EQ(reds(decode_ok(hdr_file("#?RGBE\r\nEXPOSURE=2\r\n\r\n-Y 2 -X 3\r\n", six), 3, 2)),
              (std::vector<float>{3, 2, 1, 6, 5, 4}));
    // Loose spacing and lower case.
    EXPECT_EQ(reds(decode_ok(hdr_file("#?RADIANCE\n\n \t-y   2\t+x 3\n", six), 3, 2)), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // The first pixel has mantissas 128, 64, 0 with E = 129, scaled by 2^(129 - 136) = 1/128 to
    // give 1, 0.5, 0. The second pixel has E = 0 and decodes to black whatever its mantissas.
    // Alpha is 1 in both.
    const Bytes two = {128, 64, 0, 129, 200, 100, 50, 0};
    EXPECT_EQ(decode_ok(hdr_file("#?RADIANCE\n\n-Y 1 +X 2\n", two), 2, 1),
              (std::vector<float>{1.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}));

    // Width 7 is always flat, even when the data starts with 2, 2.
    Bytes seven = {2, 2, 0, 7};
    for (int i = 1; i < 7; ++i) seven.insert(seven.end(), {static_cast<uint8_t>(i), 0, 0, 136});
    // At width 7 the leading 2, 2, 0, 7 is read as an ordinary pixel, not as a run-length marker.
    const auto px = decode_ok(hdr_file("#?RADIANCE\n\n-Y 1 +X 7\n", seven), 7, 1);
    // That pixel has R = 2 and E = 7, so red is 2 * 2^(7 - 136).
    EXPECT_EQ(px[0], 2.0f * std::ldexp(1.0f, -129));
    // px[4] is the second pixel, with R = 1 and E = 136.
    EXPECT_EQ(px[4], 1.0f);

    // Run-length scanline of width 8: runs across each plane, then the next line flat.
    Bytes rle = {2, 2, 0, 8};
    // A count above 128 repeats the next byte count - 128 times, and a smaller count is a literal
    // of that many bytes: 3 literals, then 133 repeats 40 five times.
    rle.insert(rle.end(), {3, 10, 20, 30, 133, 40});  // R: 10 20 30 40 40 40 40 40
    rle.insert(rle.end(), {136, 7});                 // G: 7 x 8
    // Blue is a single literal run of the eight values 0..7.
    rle.insert(rle.end(), {8, 0, 1, 2, 3, 4, 5, 6, 7});
    rle.insert(rle.end(), {130, 137, 6, 137, 138, 137, 138, 137, 138});  // E: 137 137 then alternating
    // The second scanline is flat: eight pixels with R = G = B = 1 and E = 136.
    for (int i = 0; i < 8; ++i) rle.insert(rle.end(), {1, 1, 1, 136});
    const auto r = decode_ok(hdr_file("#?RADIANCE\n\n-Y 2 +X 8\n", rle), 8, 2);
    // Pixel 0 has E = 137 (scale 2), so R 10 becomes 20, G 7 becomes 14 and B stays 0; pixel 1
    // gives R 20 -> 40, G 14, B 1 -> 2.
    EXPECT_EQ((std::vector<float>(r.begin(), r.begin() + 8)), (std::vector<float>{20, 14, 0, 1, 40, 14, 2, 1}));
    // Pixel 7 has R = 40 and E = 138 (scale 4), giving 160.
    EXPECT_EQ(r[4 * 7 + 0], 160.0f);
    // Index 32 is the first pixel of the second row, decoded from the flat line.
    EXPECT_EQ(r[4 * 8], 1.0f);
}

TEST(RadianceReader, EachFaultHasItsMessage) {
    // A single scanline of width 8, shared by the single-line fault cases.
    const std::string head = "#?RADIANCE\n\n-Y 1 +X 8\n";
    // Faults inside the second of two scanlines, after a flat first one: the file is
    // long enough for the smallest encoding of both, so the scanline reader sees them.
    const std::string head2 = "#?RADIANCE\n\n-Y 2 +X 8\n";
    // Writes a flat first scanline of 32 bytes of 1 (8 pixels x 4 bytes), then a run-length marker
    // for width 8 and the given plane bytes. The fault therefore lands in the red plane of the
    // second scanline.
    auto rle_line = [](std::initializer_list<uint8_t> planes) {
        Bytes b(32, 1);
        b.insert(b.end(), {2, 2, 0, 8});
        b.insert(b.end(), planes);
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // The dimensions message covers several distinct faults. Besides malformed resolution lines,
    // it covers the width limit (16384 passes, 16385 fails), a 16384 x 16384 image, and files too
    // short for the scanlines they declare.
    const std::vector<Case> cases = {
        {"too small", hdr_file("#?RADIANCE\n\n-Y", {}), "HDR buffer too small."},
        {"signature", hdr_file("#?RADIANC\n\n-Y 1 +X 1\n", {1, 1, 1, 1}), "Invalid Radiance HDR signature."},
        {"no blank line", hdr_file("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", {}), "HDR missing resolution line."},
        {"no resolution", hdr_file("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", {}), "HDR missing resolution line."},
        {"x before y", hdr_file("#?RADIANCE\n\n+X 1 -Y 1\n", {1, 1, 1, 1}), "Unsupported or invalid HDR dimensions."},
        {"zero height", hdr_file("#?RADIANCE\n\n-Y 0 +X 1\n", {1, 1, 1, 1}), "Unsupported or invalid HDR dimensions."},
        {"too wide", hdr_file("#?RADIANCE\n\n-Y 1 +X 16385\n", {1, 1, 1, 1}), "Unsupported or invalid HDR dimensions."},
        {"huge number", hdr_file("#?RADIANCE\n\n-Y 99999999999999999999 +X 1\n", {}), "Unsupported or invalid HDR dimensions."},
        {"trailing text", hdr_file("#?RADIANCE\n\n-Y 1 +X 1 junk\n", {1, 1, 1, 1}), "Unsupported or invalid HDR dimensions."},
        {"budget", hdr_file("#?RADIANCE\n\n-Y 16384 +X 16384\n", Bytes(64, 1)), "Unsupported or invalid HDR dimensions."},
        // Shorter than the smallest encoding of the declared scanlines: refused unread.
        {"no scanline", hdr_file(head, {2, 2, 0}), "Unsupported or invalid HDR dimensions."},
        {"run-length line cut short", hdr_file(head, {2, 2, 0, 8, 136, 1, 136, 1, 136, 1, 136}),
         "Unsupported or invalid HDR dimensions."},
        {"flat lines cut short", hdr_file("#?RADIANCE\n\n-Y 2 +X 1\n", {1, 1, 1, 1}), "Unsupported or invalid HDR dimensions."},
        {"large image in a short file", hdr_file("#?RADIANCE\n\n-Y 8192 +X 8192\n", Bytes(90, 1)),
         "Unsupported or invalid HDR dimensions."},
        {"second scanline missing", hdr_file(head2, Bytes(32, 1)), "Truncated HDR scanline data."},
        {"flat short", hdr_file(head, Bytes(31, 1)), "Truncated uncompressed HDR scanline."},
        {"run missing", hdr_file(head2, rle_line({136, 1})), "Truncated HDR RLE channel run."},
        {"literal zero", hdr_file(head2, rle_line({0})), "Invalid HDR RLE literal run."},
        {"literal past width", hdr_file(head2, rle_line({9, 1, 1, 1, 1, 1, 1, 1, 1, 1})), "Invalid HDR RLE literal run."},
        {"literal past data", hdr_file(head2, rle_line({8, 1, 1})), "Invalid HDR RLE literal run."},
        {"repeat past width", hdr_file(head2, rle_line({137, 1})), "Invalid HDR RLE repeat run."},
        {"repeat value missing", hdr_file(head2, rle_line({136})), "Invalid HDR RLE repeat run."},
    };
    // Each case must return false with exactly its listed message and leave image.name as it was
    // set before the call.
    for (const Case& c : cases) {
        HdriImage image;
        image.name = "kept";
        std::string error;
        EXPECT_FALSE(decode_radiance_hdri(c.file.data(), c.file.size(), image, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(image.name, "kept") << c.name;
    }
}

// A 115-byte file declaring 8192 x 8192 pixels allocated 1 GiB of pixels before its
// first scanline failed; it is now refused before anything is allocated.
TEST(RadianceReader, ShortFileClaimingALargeImageAllocatesNothing) {
    // A successful decode of this header would need 8192 x 8192 pixels x 4 channels x 4 bytes of
    // floats.
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n";
    // Pads the header with bytes of 2 so that the whole file is exactly 115 bytes.
    const Bytes file = hdr_file(header, Bytes(115 - header.size(), 2));
    ASSERT_EQ(file.size(), 115u);
    // The decode runs inside the lambda given to child_peak_memory, and the lambda's boolean
    // result comes back as work_ok.
    const testing::ChildPeak peak = testing::child_peak_memory([&] {
        HdriImage image;
        std::string error;
        return !decode_radiance_hdri(file.data(), file.size(), image, &error) &&
               error == "Unsupported or invalid HDR dimensions.";
    });
    ASSERT_TRUE(peak.ran);
    EXPECT_TRUE(peak.work_ok);
    // Memory growth must stay under 16 << 20 bytes, that is 16 MiB.
    EXPECT_LT(peak.growth_bytes, int64_t{16} << 20);
}

TEST(RadianceReader, TruncationsAndBitFlipsOfFixturesFailCleanly) {
    // The fixed seed damages the same bytes on every run, so any failure can be reproduced.
    std::mt19937 rng(23);
    for (const char* file : {"sky_rle.hdr", "sky_flat.hdr"}) {
        const Bytes bytes = testing::read_file(kData / file);
        ASSERT_FALSE(bytes.empty());
        HdriImage image;
        // Every proper prefix, from 0 bytes up to one byte short of the whole file, must be
        // refused.
        for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decode_radiance_hdri(bytes.data(), n, image)) << n;
        for (int trial = 0; trial < 3000; ++trial) {
            Bytes damaged = bytes;
            // Each trial flips 1 to 4 single bits at random positions in a fresh copy of the
            // fixture.
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            // A flip can still leave a decodable file; in that case the pixel vector must hold
            // exactly width * height RGBA floats.
            if (decode_radiance_hdri(damaged.data(), damaged.size(), image)) {
                EXPECT_EQ(image.pixels.size(), size_t{image.width} * image.height * 4);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Loading by extension
// ---------------------------------------------------------------------------

TEST(HdriLoader, DispatchesByLowerCasedExtensionAndReportsFileFaults) {
    // make_temp_dir returns an empty path on failure, and the next line turns that into a test
    // failure.
    const auto dir = testing::make_temp_dir("hdri");
    ASSERT_FALSE(dir.empty());
    // The copies show that extension matching ignores case: .HDR and .pic reach the Radiance
    // reader and .Exr reaches the EXR reader. The empty file, the folder named .hdr and the 3-byte
    // .exr drive the failure cases.
    std::filesystem::copy_file(kData / "sky_flat.hdr", dir / "sky.HDR");
    std::filesystem::copy_file(kData / "sky_flat.hdr", dir / "sky.pic");
    std::filesystem::copy_file(kData / "rgba_half_zip.exr", dir / "Sky.Exr");
    testing::write_file(dir / "empty.hdr", {});
    std::filesystem::create_directory(dir / "folder.hdr");
    testing::write_file(dir / "broken.exr", {1, 2, 3});

    // On success image.name is set to the file name as given, with its case kept.
    for (const char* name : {"sky.HDR", "sky.pic", "Sky.Exr"}) {
        HdriImage image;
        std::string error;
        EXPECT_TRUE(load_hdri(dir / name, image, &error)) << name << ": " << error;
        EXPECT_EQ(image.name, name);
    }

    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    // An extension outside .hdr, .pic and .exr is refused before the file is opened, since sky.jpg
    // does not exist yet gets the extension message; an empty extension is quoted as ''. A folder
    // fails like a missing file, and a too-short .exr passes the EXR decoder's message through
    // unchanged.
    const Case cases[] = {
        {dir / "sky.jpg", "Unsupported HDRI extension '.jpg' (expected .hdr, .pic, or .exr)."},
        {dir / "sky", "Unsupported HDRI extension '' (expected .hdr, .pic, or .exr)."},
        {dir / "missing.hdr", "Unable to open HDRI file: " + (dir / "missing.hdr").string()},
        {dir / "folder.hdr", "Unable to open HDRI file: " + (dir / "folder.hdr").string()},
        {dir / "empty.hdr", "HDRI file is empty: " + (dir / "empty.hdr").string()},
        {dir / "broken.exr", "EXR buffer too small."},
    };
    // Each failure must keep the caller's name and width exactly as they were set.
    for (const Case& c : cases) {
        HdriImage image;
        image.name = "kept";
        image.width = 3;
        std::string error;
        EXPECT_FALSE(load_hdri(c.path, image, &error)) << c.path;
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(image.name, "kept");
        EXPECT_EQ(image.width, 3u);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qh::io
