/*
 * Tests font loading. read_font_file must turn away every missing or broken candidate file.
 * load_fonts walks the regular, Japanese, bold and mono candidate lists in order and takes the
 * first usable file of each; a regular font with none falls back to the library's built-in one,
 * and bold or mono with none fall back to the regular font. Each atlas test clears the headless
 * context's fonts, calls load_fonts, then rebuilds the atlas before it reads glyphs or sizes. The
 * FontFiles fixture makes a per-test folder of bad files next to a good copy of DejaVu Sans, and
 * tests that need system fonts skip when those fonts are absent.
 */
#include "ui/fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "testing/imgui_headless.h"
#include "ui/translations.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;

// System font paths that the fixture and the default-list tests check for; the tests skip rather
// than fail when a path is absent.
const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// The file name part of a built font's debug name ("DejaVuSans.ttf, 16px").
std::string font_file(const ImFont* font) {
    // A null font or one without config data gives the empty string; a name without a comma is
    // returned whole, because find gives npos and substr then takes everything.
    if (!font || !font->ConfigData) return "";
    const std::string name = font->ConfigData->Name;
    return name.substr(0, name.find(','));
}

// A temporary folder with the bad candidates the atlas must never see.
class FontFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves dir_ empty, so TearDown removes nothing.
        if (!fs::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        // The folder name joins the run's random seed and the test's name, so each test gets its
        // own folder.
        dir_ = fs::temp_directory_path() / ("qh_fonts_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run with the same seed and test left behind, so the files
        // below start from nothing.
        fs::remove_all(dir_);
        // A directory whose name ends in .ttf: the path exists but cannot be read as a font.
        fs::create_directories(dir_ / "a_folder.ttf");
        // Zero bytes; constructing the temporary stream is what creates the file.
        std::ofstream(dir_ / "empty.ttf").flush();
        std::ofstream(dir_ / "junk.ttf") << "This is a text file with a font's name, not a font.";
        // Three bytes, too short for any font header.
        std::ofstream(dir_ / "tiny.ttf") << "ttc";
        // Starts with the font-collection tag but ends before the rest of its header.
        std::ofstream(dir_ / "collection_header.ttc") << "ttcf\x01";
        // The first kilobyte of a real font: the header is right, the tables it
        // names lie past the end of the file.
        {
            // Only the first 1024 bytes of the real font are copied; binary mode keeps the bytes
            // unchanged on both sides.
            std::ifstream in(kDejaVuSans, std::ios::binary);
            std::string head(1024, '\0');
            in.read(head.data(), head.size());
            std::ofstream(dir_ / "truncated.ttf", std::ios::binary) << head;
        }
        // The one good candidate, under a name in this folder, so font_file can tell it apart from
        // the system copy.
        fs::copy_file(kDejaVuSans, dir_ / "copy_of_sans.ttf");
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    // The last entry is the empty path, so an empty string is tested as a candidate too.
    std::vector<std::string> bad_candidates() const {
        return {path("missing.ttf"), path("a_folder.ttf"), path("empty.ttf"), path("junk.ttf"),
                path("tiny.ttf"),    path("collection_header.ttc"), path("truncated.ttf"), ""};
    }

    fs::path dir_;
};

TEST_F(FontFiles, ReadFontFileRefusesWhatTheAtlasWouldAbortOn) {
    for (const std::string& bad : bad_candidates()) {
        FontFileData data;
        std::string error;
        // Each bad candidate must fail, leave no buffer behind and set a non-empty message.
        EXPECT_FALSE(read_font_file(bad, &data, &error)) << bad;
        EXPECT_EQ(data.data, nullptr);
        EXPECT_FALSE(error.empty()) << bad;
    }
    FontFileData data;
    std::string error;
    ASSERT_TRUE(read_font_file(path("copy_of_sans.ttf"), &data, &error)) << error;
    EXPECT_EQ(uint64_t(data.size), fs::file_size(kDejaVuSans));
    // On success the caller owns the buffer and must release it with IM_FREE.
    IM_FREE(data.data);
}

TEST_F(FontFiles, BadCandidatesAreSkippedForTheNextOne) {
    testing_support::ImGuiHeadless ui;
    ui.clear_fonts();
    FontCandidates candidates;
    candidates.regular = bad_candidates();
    candidates.regular.push_back(path("copy_of_sans.ttf"));
    candidates.japanese = {path("missing.ttc")};
    // Same list as regular: bold must still become a separate font object built from the same
    // file, as checked below.
    candidates.bold = candidates.regular;
    candidates.mono = bad_candidates();  // none usable: the regular font stands in
    const UiFonts fonts = load_fonts(16.0f, candidates);
    // Glyph lookups and IsBuilt need the atlas rebuilt after load_fonts.
    ui.rebuild_fonts();
    EXPECT_EQ(font_file(fonts.regular), "copy_of_sans.ttf");
    EXPECT_EQ(font_file(fonts.bold), "copy_of_sans.ttf");
    EXPECT_NE(fonts.bold, fonts.regular);
    EXPECT_EQ(fonts.mono, fonts.regular);
    EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.regular);
    ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
    EXPECT_NE(fonts.regular->FindGlyphNoFallback(L'\u00DF'), nullptr);  // ß
    // Runs a whole frame with UTF-8 text that needs the ß glyph.
    ui.frame([] { ImGui::Text("Schlie\xC3\x9F" "en"); });
}

TEST_F(FontFiles, JapaneseListStopsAtTheFirstExistingEntry) {
    testing_support::ImGuiHeadless ui;
    ui.clear_fonts();
    FontCandidates candidates;
    candidates.regular = {kDejaVuSans};
    // A folder first: it exists, is refused, and the real font after it is not tried.
    candidates.japanese = {path("missing.ttc"), path("a_folder.ttf"), kNotoCjk};
    const UiFonts fonts = load_fonts(15.5f, candidates);
    ui.rebuild_fonts();
    ASSERT_NE(fonts.regular, nullptr);
    // A merged Japanese font would add a second config entry, as DefaultListsOnThisMachine
    // expects; one entry means nothing was merged.
    EXPECT_EQ(fonts.regular->ConfigDataCount, 1);  // nothing merged
    EXPECT_EQ(fonts.regular->FindGlyphNoFallback(0x30D5), nullptr);  // フ
}

TEST_F(FontFiles, SizesAreClamped) {
    // Regular and bold sizes are clamped to 12..24, mono is one pixel smaller but never below 12,
    // and a NaN or infinite request falls back to 15.5. For example, 30 gives 24 and 23, while 12
    // gives 12 for both rather than 11 for mono.
    const struct {
        float request, regular, mono;
    } cases[] = {
        {30.0f, 24.0f, 23.0f},
        {12.0f, 12.0f, 12.0f},
        {5.0f, 12.0f, 12.0f},
        {18.0f, 18.0f, 17.0f},
        {std::numeric_limits<float>::quiet_NaN(), 15.5f, 14.5f},  // the start-up size
        {std::numeric_limits<float>::infinity(), 15.5f, 14.5f},
    };
    for (const auto& c : cases) {
        // A new headless UI for each case, torn down at the end of the iteration, so fonts from an
        // earlier case do not stay in the atlas.
        testing_support::ImGuiHeadless ui;
        ui.clear_fonts();
        FontCandidates candidates;
        candidates.regular = {kDejaVuSans};
        candidates.bold = {kDejaVuSans};
        // A different file from the regular one, so mono cannot fall back to the regular font
        // object; the ASSERT_NE checks that.
        candidates.mono = {path("copy_of_sans.ttf")};
        const UiFonts fonts = load_fonts(c.request, candidates);
        ui.rebuild_fonts();
        ASSERT_NE(fonts.mono, fonts.regular);
        EXPECT_EQ(fonts.regular->FontSize, c.regular) << c.request;
        EXPECT_EQ(fonts.bold->FontSize, c.regular) << c.request;
        EXPECT_EQ(fonts.mono->FontSize, c.mono) << c.request;
    }
}

TEST(Fonts, NoCandidateGivesTheBuiltInFontForAll) {
    testing_support::ImGuiHeadless ui;
    ui.clear_fonts();
    FontCandidates nothing;
    // A missing path and an empty one, with the mono list left empty: with no usable regular font,
    // every role gets the built-in font.
    nothing.regular = {"/nonexistent/a.ttf", ""};
    nothing.japanese = {"/nonexistent/b.ttc"};
    nothing.bold = {"/nonexistent/c.ttf"};
    const UiFonts fonts = load_fonts(15.5f, nothing);
    ui.rebuild_fonts();
    ASSERT_NE(fonts.regular, nullptr);
    EXPECT_EQ(fonts.bold, fonts.regular);
    EXPECT_EQ(fonts.mono, fonts.regular);
    EXPECT_EQ(font_file(fonts.regular), "ProggyClean.ttf");
    ui.frame([] { ImGui::Text("built-in"); });
}

TEST(Fonts, NoAtlasOrLockedAtlasLoadsNothing) {
    // Precondition: no earlier test in this process may have left a Dear ImGui context current.
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    // With no context there is no atlas to add fonts to, so every role stays null.
    UiFonts fonts = load_fonts(15.5f);
    EXPECT_EQ(fonts.regular, nullptr);
    EXPECT_EQ(add_first_existing_font(nullptr, {kDejaVuSans}, 15.0f), nullptr);

    testing_support::ImGuiHeadless ui;
    ui.new_frame();  // the atlas is locked until the frame ends
    fonts = load_fonts(15.5f);
    EXPECT_EQ(fonts.regular, nullptr);
    EXPECT_EQ(fonts.bold, nullptr);
    EXPECT_EQ(fonts.mono, nullptr);
    ui.end_frame();
}

TEST(Fonts, DefaultListsOnThisMachine) {
    if (!fs::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    testing_support::ImGuiHeadless ui;
    ui.clear_fonts();
    // The one-argument overload uses the built-in candidate lists.
    const UiFonts fonts = load_fonts(15.5f);
    ui.rebuild_fonts();
    EXPECT_EQ(font_file(fonts.regular), "DejaVuSans.ttf");
    EXPECT_EQ(font_file(fonts.bold), "DejaVuSans-Bold.ttf");
    EXPECT_EQ(font_file(fonts.mono), "DejaVuSansMono.ttf");
    EXPECT_EQ(fonts.regular->FontSize, 15.5f);
    // One pixel below the regular size, as in SizesAreClamped.
    EXPECT_EQ(fonts.mono->FontSize, 14.5f);
    ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
    // The skip comes only after the DejaVu checks have run, so a machine without Noto still tests
    // them.
    if (!fs::exists(kNotoCjk)) GTEST_SKIP() << "fonts-noto-cjk is not installed: no Japanese glyphs to check";
    EXPECT_EQ(fonts.regular->ConfigDataCount, 2);  // DejaVu Sans with Noto Sans CJK merged in
    EXPECT_NE(fonts.regular->FindGlyphNoFallback(0x30D5), nullptr);  // フ
    EXPECT_NE(fonts.regular->FindGlyphNoFallback(0x8A2D), nullptr);  // 設
    EXPECT_NE(fonts.bold->FindGlyphNoFallback(0x8A2D), nullptr);     // headings too
    EXPECT_EQ(font_file(fonts.bold), "DejaVuSans-Bold.ttf");
    // Entry 0 is DejaVu Sans Bold; entry 1 is the bold CJK face merged into it.
    EXPECT_STREQ(fonts.bold->ConfigData[1].Name, "NotoSansCJK-Bold.ttc, 16px");
}

// Every translated label in every language, and every language's own name, draws each
// of its characters in the regular font and in the bold one that titles and section
// headers use: a character missing from a font is drawn as '?'.
TEST(Fonts, EveryTranslatedLabelHasItsCharactersInTheRegularAndBoldFonts) {
    if (!fs::exists(kDejaVuSans) || !fs::exists(kNotoCjk)) GTEST_SKIP() << "fonts-dejavu-core or fonts-noto-cjk missing";
    testing_support::ImGuiHeadless ui;
    ui.clear_fonts();
    const UiFonts fonts = load_fonts(15.5f);
    ui.rebuild_fonts();
    // set_language changes state that later tests share, so the current language is saved here and
    // restored at the end.
    const int language_before = current_language();
    for (int language = 0; language < kLanguageCount; ++language) {
        set_language(language);
        // Each language's own display name is checked along with every translated key.
        std::vector<std::string> labels = {language_display_name(language)};
        for (int row = 0; row < translation_key_count(); ++row) labels.emplace_back(tr(translation_key(row)));
        // The same scan runs once for the regular font and once for the bold font.
        for (const auto& [font, font_name] : {std::pair{fonts.regular, "regular"}, std::pair{fonts.bold, "bold"}}) {
            std::string missing;
            for (const std::string& label : labels) {
                for (const char* c = label.c_str(); *c != '\0';) {
                    unsigned int codepoint = 0;
                    // ImTextCharFromUtf8 decodes one code point and returns the number of bytes it
                    // used, which moves c to the next character; with nullptr as the end, the
                    // terminating zero bounds the string.
                    c += ImTextCharFromUtf8(&codepoint, c, nullptr);
                    // FindGlyphNoFallback returns null instead of the fallback glyph, so a missing
                    // character shows up; each one is listed by its decimal code point.
                    if (!font->FindGlyphNoFallback(ImWchar(codepoint))) missing += " U+" + std::to_string(codepoint);
                }
            }
            // Comparing against the empty string prints every missing code point at once, tagged
            // with the language and the font.
            EXPECT_EQ(missing, "") << language_code(language) << ", " << font_name << " font";
        }
    }
    set_language(language_before);
}

}  // namespace
}  // namespace qh::ui
