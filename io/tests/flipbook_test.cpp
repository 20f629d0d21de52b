#include "io/image/flipbook.h"

#include <gtest/gtest.h>

#include "io/tests/image_oracle.h"

namespace qh::io {
namespace {

using namespace testing_support;

// Crops every cell of the sheet with PIL and compares it with its frame; cells
// without a frame must be transparent black.
constexpr const char* kSheetCheckScript = R"PY(
import sys
from PIL import Image
sheet_path, frames_path, fw, fh, cols, rows, count = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:8])
sheet = Image.open(sheet_path)
assert sheet.mode == 'RGBA' and sheet.size == (cols * fw, rows * fh), sheet.size
frames = open(frames_path, 'rb').read()
size = fw * fh * 4
for k in range(cols * rows):
    x, y = (k % cols) * fw, (k // cols) * fh
    cell = sheet.crop((x, y, x + fw, y + fh)).tobytes()
    want = frames[k * size:(k + 1) * size] if k < count else bytes(size)
    assert cell == want, 'cell %d' % k
print('OK')
)PY";

FlipbookFrame make_frame(uint32_t width, uint32_t height, uint8_t seed, size_t extra_bytes = 0) {
    FlipbookFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(uint64_t{width} * height * 4 + extra_bytes);
    for (size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    return frame;
}

class Flipbook : public ScratchFolder {
protected:
    // Checks the sheet against the first min(frames, cells) frames.
    void expect_sheet(const fs::path& sheet, const std::vector<FlipbookFrame>& frames, uint32_t cols, uint32_t rows) {
        const std::string skip = missing_python_modules("PIL");
        if (!skip.empty()) {
            std::printf("sheet contents not checked: %s\n", skip.c_str());
            return;
        }
        std::vector<uint8_t> all;
        const size_t placed = std::min<size_t>(frames.size(), size_t{cols} * rows);
        for (size_t k = 0; k < placed; ++k) {
            const FlipbookFrame& f = frames[k];
            all.insert(all.end(), f.pixels.begin(), f.pixels.begin() + uint64_t{f.width} * f.height * 4);
        }
        const fs::path raw = root_ / "frames.raw";
        write_bytes(raw, all.data(), all.size());
        const CommandResult check =
            run_python(root_, kSheetCheckScript,
                       quoted(sheet) + " " + quoted(raw) + " " + std::to_string(frames[0].width) + " " +
                           std::to_string(frames[0].height) + " " + std::to_string(cols) + " " +
                           std::to_string(rows) + " " + std::to_string(placed));
        EXPECT_EQ(check.exit_code, 0) << check.output;
    }
};

TEST_F(Flipbook, SheetPlacesFramesRowMajorAndLeavesEmptyCellsBlack) {
    struct Case {
        uint32_t count, width, height, cols, rows;
    };
    const Case cases[] = {
        {5, 64, 64, 2, 2},  // frame 4 does not fit and is ignored
        {3, 64, 64, 2, 2},  // bottom-right cell stays empty
        {7, 5, 3, 4, 3},    // odd sizes, a partial last row
        {1, 9, 4, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " frames on " + std::to_string(c.cols) + "x" + std::to_string(c.rows));
        std::vector<FlipbookFrame> frames;
        for (uint32_t k = 0; k < c.count; ++k) frames.push_back(make_frame(c.width, c.height, uint8_t(k), k * 3));
        const fs::path sheet = root_ / "sheet.png";
        std::string error;
        ASSERT_TRUE(write_flipbook_sheet(sheet, frames, c.cols, c.rows, &error)) << error;
        expect_sheet(sheet, frames, c.cols, c.rows);
    }
}

TEST_F(Flipbook, SheetRefusesBadInputWithItsMessage) {
    const std::string kGrid = "Flipbook requires non-empty frames and positive grid dims.";
    const std::string kFrame0 = "Flipbook frame 0 has invalid dimensions.";
    const std::string kLimit = "Flipbook sprite sheet exceeds 16384x16384 or 64M pixel safety limit.";
    const std::string kMismatch = "Flipbook frame dimensions or buffer size mismatch at frame ";

    FlipbookFrame short_frame = make_frame(4, 4, 1);
    short_frame.pixels.pop_back();
    FlipbookFrame zero_width = make_frame(4, 4, 1);
    zero_width.width = 0;
    const FlipbookFrame small = make_frame(64, 64, 2);
    const FlipbookFrame other = make_frame(32, 64, 3);
    // Sizes whose products overflow 32 bits (and 64 bits for the area) must still
    // be refused, not wrapped into something small.
    FlipbookFrame vast;
    vast.width = 0x80000000u;
    vast.height = 0x80000000u;

    struct Case {
        const char* what;
        std::vector<FlipbookFrame> frames;
        uint32_t cols, rows;
        std::string message;
    };
    const Case cases[] = {
        {"no frames", {}, 2, 2, kGrid},
        {"zero columns", {small}, 0, 2, kGrid},
        {"zero rows", {small}, 2, 0, kGrid},
        {"frame 0 short of bytes", {short_frame}, 1, 1, kFrame0},
        {"frame 0 zero width", {zero_width}, 1, 1, kFrame0},
        {"frame 0 claims more pixels than any buffer", {vast}, 1, 1, kFrame0},
        {"256 x 256 cells: sides fit, area does not", {small}, 256, 256, kLimit},
        {"columns overflow 32 bits", {small}, 0x4000000u, 1, kLimit},
        {"other size at frame 2", {small, small, other, small}, 2, 2, kMismatch + "2"},
        {"short buffer at frame 1", {small, make_frame(64, 63, 0, 255)}, 2, 1, kMismatch + "1"},
    };
    for (const Case& c : cases) {
        const fs::path sheet = root_ / "refused.png";
        std::string error;
        EXPECT_FALSE(write_flipbook_sheet(sheet, c.frames, c.cols, c.rows, &error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_FALSE(fs::exists(sheet)) << c.what;
    }

    // Frame 0 is checked before the sheet size, so the too-wide sheet needs one
    // real 8192 x 8192 frame; the frames after it are never looked at.
    std::vector<FlipbookFrame> wide(3, small);
    wide[0].width = wide[0].height = 8192;
    wide[0].pixels.resize(uint64_t{8192} * 8192 * 4);
    std::string error;
    EXPECT_FALSE(write_flipbook_sheet(root_ / "wide.png", wide, 3, 1, &error));
    EXPECT_EQ(error, kLimit);
}

// Sheets are written compressed: two empty cells and four smooth frames take a
// small part of the stored size, and pngcheck and PIL read them as they were.
TEST_F(Flipbook, SheetIsCompressedAndReadByOutsideReaders) {
    std::vector<FlipbookFrame> frames;
    for (uint8_t k = 0; k < 4; ++k) frames.push_back(make_frame(160, 90, k));
    const fs::path sheet = root_ / "compressed.png";
    std::string error;
    ASSERT_TRUE(write_flipbook_sheet(sheet, frames, 3, 2, &error)) << error;
    const uint64_t row_bytes = (480 * 4 + 1) * 180;  // what the stored form holds, and more
    EXPECT_LT(fs::file_size(sheet) * 10, row_bytes) << fs::file_size(sheet);
    expect_sheet(sheet, frames, 3, 2);
    if (const std::string skip = missing_tool("command -v pngcheck", "pngcheck"); !skip.empty()) {
        std::printf("pngcheck not run: %s\n", skip.c_str());
        return;
    }
    const CommandResult pngcheck = run_command("pngcheck " + quoted(sheet));
    EXPECT_EQ(pngcheck.exit_code, 0) << pngcheck.output;
}

TEST_F(Flipbook, SheetAcceptsExactlySixtyFourMegapixels) {
    // 64 x 64 cells of 128 x 128 pixels make an 8192 x 8192 sheet; it goes to
    // /dev/null, only the acceptance matters here.
    std::vector<FlipbookFrame> frames(2, make_frame(128, 128, 5));
    std::string error;
    EXPECT_TRUE(write_flipbook_sheet("/dev/null", frames, 64, 64, &error)) << error;
}

TEST_F(Flipbook, PackWritesFilledPassesAndExactManifest) {
    VfxFlipbookPasses passes;
    for (uint8_t k = 0; k < 5; ++k) passes.normal.push_back(make_frame(6, 4, k));
    for (uint8_t k = 0; k < 2; ++k) passes.emissive.push_back(make_frame(6, 4, uint8_t(k + 50)));
    const fs::path folder = root_ / "out" / "pack";
    std::string error;
    ASSERT_TRUE(write_vfx_flipbook_pack(folder, "fx", passes, 2, 2, &error)) << error;

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"fx_emissive.png", "fx_manifest.json", "fx_normal.png"}));

    // Frame size and count come from the normal pass, the first filled one, and
    // count all of its frames although only four fit the grid.
    const std::string expected =
        "{\n"
        "  \"format\": \"Quellhaven_VFX_6Way_Flipbook_v1\",\n"
        "  \"base_name\": \"fx\",\n"
        "  \"frame_width\": 6,\n"
        "  \"frame_height\": 4,\n"
        "  \"frame_count\": 5,\n"
        "  \"cols\": 2,\n"
        "  \"rows\": 2,\n"
        "  \"passes\": [\n"
        "    \"fx_normal.png\",\n"
        "    \"fx_emissive.png\"\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(read_text(folder / "fx_manifest.json"), expected);
    expect_sheet(folder / "fx_normal.png", passes.normal, 2, 2);
    expect_sheet(folder / "fx_emissive.png", passes.emissive, 2, 2);
}

TEST_F(Flipbook, PackWritesEveryPassInFixedOrder) {
    VfxFlipbookPasses passes;
    passes.emissive = {make_frame(2, 2, 6)};
    passes.motion = {make_frame(2, 2, 5)};
    passes.normal = {make_frame(2, 2, 4)};
    passes.six_way_neg = {make_frame(2, 2, 3)};
    passes.six_way_pos = {make_frame(2, 2, 2)};
    passes.beauty = {make_frame(3, 2, 1), make_frame(3, 2, 7)};
    std::string error;
    ASSERT_TRUE(write_vfx_flipbook_pack(root_, "b", passes, 1, 1, &error)) << error;
    const std::string manifest = read_text(root_ / "b_manifest.json");
    EXPECT_NE(manifest.find("  \"frame_width\": 3,\n  \"frame_height\": 2,\n  \"frame_count\": 2,\n"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("    \"b_beauty.png\",\n    \"b_6way_pos.png\",\n    \"b_6way_neg.png\",\n"
                            "    \"b_normal.png\",\n    \"b_motion.png\",\n    \"b_emissive.png\"\n  ]\n}\n"),
              std::string::npos)
        << manifest;
}

// Quotes, backslashes and control characters in the base name are escaped, so
// the manifest stays valid JSON and names the files that were really written.
TEST_F(Flipbook, ManifestEscapesTheBaseName) {
    const std::string skip = missing_python_modules("json");
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string base = "say \"hi\"\\\tx\x01y \xC3\xA9";
    VfxFlipbookPasses passes;
    passes.beauty = {make_frame(2, 2, 1)};
    passes.motion = {make_frame(2, 2, 2)};
    std::string error;
    ASSERT_TRUE(write_vfx_flipbook_pack(root_, base, passes, 1, 1, &error)) << error;
    const std::string script = R"PY(
import sys, json, os
folder = sys.argv[1]
names = [n for n in os.listdir(folder) if n.endswith('_manifest.json')]
assert len(names) == 1, names
m = json.load(open(os.path.join(folder, names[0]), encoding='utf-8'))
base = names[0][:-len('_manifest.json')]
assert m['base_name'] == base, (m['base_name'], base)
assert m['passes'] == [base + '_beauty.png', base + '_motion.png'], m['passes']
for p in m['passes']:
    assert os.path.isfile(os.path.join(folder, p)), p
print('OK')
)PY";
    const fs::path folder = root_;
    const CommandResult check = run_python(root_, script, quoted(folder));
    EXPECT_EQ(check.exit_code, 0) << check.output;
    const std::string manifest = read_text(root_ / (base + "_manifest.json"));
    EXPECT_NE(manifest.find("\n  \"base_name\": \"say \\\"hi\\\"\\\\\\tx\\u0001y \xC3\xA9\",\n"), std::string::npos)
        << manifest;
}

// A JSON text must be UTF-8: bytes of a base name that are not (a stray byte, an
// overlong form, a surrogate, a value past U+10FFFF, a cut-off sequence) become
// U+FFFD, while well-formed sequences pass unchanged. Python's strict UTF-8
// decoding and json parser check each manifest.
TEST_F(Flipbook, ManifestStaysValidJsonForBaseNamesThatAreNotUtf8) {
    const std::string skip = missing_python_modules("json");
    if (!skip.empty()) GTEST_SKIP() << skip;
    struct Case {
        std::string base;
        std::string expected_json;  // the decoded base name, as an ASCII JSON string body
    };
    const Case cases[] = {
        {"bad\xFFname", "bad\\ufffdname"},
        {"\x80x", "\\ufffdx"},
        {"a\xC3", "a\\ufffd"},
        {"\xC0\xAF", "\\ufffd\\ufffd"},
        {"\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},
        {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
        {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"\xE2\x82\xAC \xF0\x9F\x94\xA5 \xF4\x8F\xBF\xBF", "\\u20ac \\ud83d\\udd25 \\udbff\\udfff"},
    };
    std::string expected_lines;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string manifest = vfx_flipbook_manifest(cases[i].base, 1, 1, 1, 1, 1, {cases[i].base + "_beauty.png"});
        write_bytes(root_ / (std::to_string(i) + ".json"), manifest.data(), manifest.size());
        expected_lines += cases[i].expected_json + "\n";
    }
    write_bytes(root_ / "expected.txt", expected_lines.data(), expected_lines.size());
    const std::string script = R"PY(
import sys, json, os
folder = sys.argv[1]
expected = open(os.path.join(folder, 'expected.txt'), encoding='ascii').read().splitlines()
for i, want in enumerate(expected):
    m = json.loads(open(os.path.join(folder, '%d.json' % i), 'rb').read().decode('utf-8', 'strict'))
    want = json.loads('"' + want + '"')
    assert m['base_name'] == want, (i, m['base_name'], want)
    assert m['passes'] == [want + '_beauty.png'], (i, m['passes'])
print('OK')
)PY";
    const CommandResult check = run_python(root_, script, quoted(root_));
    EXPECT_EQ(check.exit_code, 0) << check.output;
}

TEST_F(Flipbook, PackFailuresAndWhatStaysOnDisk) {
    std::string error;
    VfxFlipbookPasses passes;
    passes.beauty = {make_frame(4, 4, 1)};

    EXPECT_FALSE(write_vfx_flipbook_pack(root_, "", passes, 1, 1, &error));
    EXPECT_EQ(error, "VFX flipbook pack base name cannot be empty.");

    const fs::path blocker = root_ / "file";
    write_bytes(blocker, "x", 1);
    EXPECT_FALSE(write_vfx_flipbook_pack(blocker / "sub", "fx", passes, 1, 1, &error));
    EXPECT_EQ(error, "Failed to create VFX flipbook output directory: " + (blocker / "sub").string());

    // Nothing to export: the folder is made, nothing is written into it.
    const fs::path empty_folder = root_ / "empty";
    EXPECT_FALSE(write_vfx_flipbook_pack(empty_folder, "fx", VfxFlipbookPasses{}, 2, 2, &error));
    EXPECT_EQ(error, "VFX flipbook pack has no frames to export.");
    EXPECT_TRUE(fs::is_directory(empty_folder));
    EXPECT_TRUE(fs::is_empty(empty_folder));

    // A failing later sheet: the earlier sheet stays, no manifest is written.
    const fs::path partial = root_ / "partial";
    passes.motion = {make_frame(4, 4, 1), make_frame(2, 2, 2)};
    EXPECT_FALSE(write_vfx_flipbook_pack(partial, "fx", passes, 2, 1, &error));
    EXPECT_EQ(error, "Flipbook frame dimensions or buffer size mismatch at frame 1");
    EXPECT_TRUE(fs::exists(partial / "fx_beauty.png"));
    EXPECT_FALSE(fs::exists(partial / "fx_motion.png"));
    EXPECT_FALSE(fs::exists(partial / "fx_manifest.json"));

    // The manifest's place is taken by a folder.
    const fs::path taken = root_ / "taken";
    fs::create_directories(taken / "fx_manifest.json");
    passes.motion.clear();
    EXPECT_FALSE(write_vfx_flipbook_pack(taken, "fx", passes, 1, 1, &error));
    EXPECT_EQ(error, "Failed writing VFX flipbook manifest JSON.");
    EXPECT_TRUE(fs::exists(taken / "fx_beauty.png"));
}

}  // namespace
}  // namespace qh::io
