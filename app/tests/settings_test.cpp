// The settings record, its file text, the lenient reader, the location rule and the
// safe save.

#include "app/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "ui/key_codes.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so line ends are compared byte for byte; a file that cannot
// be opened yields an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives each test its own folder under the system temp directory, named by process id and test
// name, so tests and parallel runs do not share files; the folder and everything in it is deleted
// when the object goes out of scope.
class ScratchFolder {
public:
    ScratchFolder() {
        path_ = fs::temp_directory_path() /
                ("qh_settings_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left under the same name by an earlier run before the folder is created
        // afresh.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// ---- Text form -------------------------------------------------------------------------

TEST(Settings, DefaultsWriteExactlyTheHandWrittenFile) {
    // The empty check keeps a missing data file from reading as an empty expectation.
    const std::string expected = read_file(fs::path(QH_TEST_DATA_DIR) / "settings_defaults.json");
    ASSERT_FALSE(expected.empty());
    const AppSettings settings;
    EXPECT_EQ(settings.to_json(), expected);

    ScratchFolder scratch;
    // The Quellhaven folder does not exist yet, so save has to create it before writing.
    const fs::path file = scratch.path() / "Quellhaven" / "settings.json";
    ASSERT_TRUE(settings.save(file));
    EXPECT_EQ(read_file(file), expected);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // Checks the saved file with Python's json module as an independent reader: first key
    // language, last key keybinds, 36 top-level keys, and gizmo_scale as the keybinds object's key
    // at index 22, the action index the reader table also uses. Without python3 the rest of the
    // test is skipped.
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is missing";
    const std::string command = "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                "print(list(d)[0], list(d)[-1], len(d), list(d[\"keybinds\"])[22])' " +
                                file.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof(line), pipe), nullptr);
    // pclose returns 0 only when the script exited normally with status 0.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_STREQ(line, "language keybinds 36 gizmo_scale\n");
}

TEST(Settings, FloatsAreWrittenInTheirShortFormInAnyLocale) {
    AppSettings settings;
    settings.ui_scale = 0.8f;
    settings.font_scale = 1.25f;
    settings.raymarch_quality = 1.6f;
    settings.language = 4;
    // The current global locale is kept so it can be put back after the comma-decimal run.
    const std::locale previous;
    try {
        // Constructing a named locale throws runtime_error when the system lacks it, which turns
        // into a skip.
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed; the comma-decimal run was skipped";
    }
    // Both the C++ global locale and the C locale are switched, so text and number conversions
    // through either library would see a comma decimal separator.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::string text = settings.to_json();
    AppSettings back;
    const bool parsed = back.parse_json(text);
    // Both locales are restored before any assertion, so a failing check cannot leave later tests
    // running under the German locale.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    // 0.8f is written as 0.8 rather than a long decimal expansion, and language index 4 is written
    // as the code "ja".
    EXPECT_NE(text.find("\"ui_scale\": 0.8,\n"), std::string::npos);
    EXPECT_NE(text.find("\"font_scale\": 1.25,\n"), std::string::npos);
    EXPECT_NE(text.find("\"raymarch_quality\": 1.6,\n"), std::string::npos);
    EXPECT_NE(text.find("\"language\": \"ja\",\n"), std::string::npos);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(back.ui_scale, 0.8f);
    EXPECT_EQ(back.font_scale, 1.25f);
    EXPECT_EQ(back.language, 4);
}

// ---- The lenient reader -------------------------------------------------------------------

TEST(Settings, ReaderTable) {
    const AppSettings defaults;
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
        std::function<void(const AppSettings&)> check;
    };
    // Comparing the whole text checks every field, key bindings included, in one assertion.
    const auto same_as_defaults = [&](const AppSettings& s) { EXPECT_EQ(s.to_json(), defaults.to_json()); };
    // Each case gives the text, whether parse_json accepts it, and a check on the result.
    // Out-of-range numbers are clamped (fps 500 and -9999999999 become 240 and 0, resolution scale
    // 0.1 becomes 0.5, substeps 0 becomes 1); infinite and nan floats keep the default 1.0; a
    // leading-dot float is read; an unknown language gives 0; a backslash inside a string is
    // dropped.
    const Case cases[] = {
        {"empty braces", "{}", true, same_as_defaults},
        {"fps over range", R"({"fps_cap": 500})", true, [](const AppSettings& s) { EXPECT_EQ(s.fps_cap, 240); }},
        {"fps beyond 32 bits", R"({"fps_cap": 4294967536})", true,
         [](const AppSettings& s) { EXPECT_EQ(s.fps_cap, 240); }},
        {"fps far below", R"({"fps_cap": -9999999999})", true, [](const AppSettings& s) { EXPECT_EQ(s.fps_cap, 0); }},
        {"resolution scale low", R"({"viewport_res_scale": 0.1})", true,
         [](const AppSettings& s) { EXPECT_EQ(s.viewport_res_scale, 0.5f); }},
        {"substeps zero", R"({"default_substeps": 0})", true,
         [](const AppSettings& s) { EXPECT_EQ(s.default_substeps, 1); }},
        {"infinite float", R"({"ui_scale": 1e40})", true, [](const AppSettings& s) { EXPECT_EQ(s.ui_scale, 1.0f); }},
        {"nan float", R"({"ui_scale": nan})", true, [](const AppSettings& s) { EXPECT_EQ(s.ui_scale, 1.0f); }},
        {"minus infinity", R"({"ui_scale": -inf})", true, [](const AppSettings& s) { EXPECT_EQ(s.ui_scale, 1.0f); }},
        {"leading dot", R"({"ui_scale": .8})", true, [](const AppSettings& s) { EXPECT_EQ(s.ui_scale, 0.8f); }},
        {"bool as number", R"({"show_hud": 1})", true, [](const AppSettings& s) { EXPECT_TRUE(s.show_hud); }},
        {"bool false", R"({"show_hud": false, "vsync":true})", true,
         [](const AppSettings& s) {
             // Both literal false and true are read, with or without a space after the colon.
             EXPECT_FALSE(s.show_hud);
             EXPECT_TRUE(s.vsync);
         }},
        {"language xx", R"({"language": "xx"})", true, [](const AppSettings& s) { EXPECT_EQ(s.language, 0); }},
        {"language ja", R"({"language": "ja"})", true, [](const AppSettings& s) { EXPECT_EQ(s.language, 4); }},
        {"language escaped", R"({"language": "j\a"})", true, [](const AppSettings& s) { EXPECT_EQ(s.language, 4); }},
        {"integers after line ends", "{\"fps_cap\":\r\n\n 60, \"show_hud\":\n false}", true,
         [](const AppSettings& s) {
             // The integer is still read after a CR LF, a second line feed and a space between the
             // colon and the value.
             EXPECT_EQ(s.fps_cap, 60);
             EXPECT_TRUE(s.show_hud);  // line ends are skipped for integers only
         }},
        {"preset 2 alone", R"({"keybind_preset": 2})", true,
         [](const AppSettings& s) {
             // A preset number alone fills every action with that preset's binding.
             EXPECT_EQ(s.keybind_preset, 2);
             for (int32_t a = 0; a < KEY_ACTION_COUNT; ++a) {
                 EXPECT_EQ(s.keybinds[a], keybind_preset_binding(2, a)) << a;
             }
         }},
        {"preset 2 with grab", R"({"keybind_preset": 2, "keybinds": {"grab": {"k": 552, "m": 1}}})", true,
         [](const AppSettings& s) {
             // The explicit grab entry overrides index 4 only; m 1 sets the first of the three
             // modifier flags.
             EXPECT_EQ(s.keybinds[4], (KeyBinding{kKeyG, true, false, false}));
             for (int32_t a = 0; a < KEY_ACTION_COUNT; ++a) {
                 if (a != 4) {
                     EXPECT_EQ(s.keybinds[a], keybind_preset_binding(2, a)) << a;
                 }
             }
         }},
        {"preset out of range", R"({"keybind_preset": 9})", true,
         [](const AppSettings& s) { EXPECT_EQ(s.keybind_preset, 2); }},
        {"k out of range", R"({"keybinds": {"grab": {"k": 667, "m": 0}, "rotate": {"k": -1, "m": 2}}})", true,
         [](const AppSettings& s) {
             // A key code outside 0..666 leaves the key unchanged, but the entry's m still
             // applies: rotate keeps kKeyR and takes the second flag from m 2.
             EXPECT_EQ(s.keybinds[4].key, kKeyG);
             EXPECT_EQ(s.keybinds[5], (KeyBinding{kKeyR, false, true, false}));
         }},
        {"m takes three bits", R"({"keybinds": {"scale": {"k": 0, "m": 15}}})", true,
         [](const AppSettings& s) { EXPECT_EQ(s.keybinds[6], (KeyBinding{0, true, true, true})); }},
        {"gizmo_scale as member and action",
         R"({"gizmo_scale": 1.5, "keybinds": {"gizmo_scale": {"k": 540, "m": 0}}})", true,
         [](const AppSettings& s) {
             // The same name is both a top-level float and the keybinds action at index 22;
             // written in this order, both are read.
             EXPECT_EQ(s.gizmo_scale, 1.5f);
             EXPECT_EQ(s.keybinds[22].key, 540);
         }},
        {"keybinds first", R"({"keybinds": {"gizmo_scale": {"k": 540, "m": 0}}, "gizmo_scale": 1.5})", true,
         [](const AppSettings& s) {
             // The member lookup meets the action's entry first and gives up.
             EXPECT_EQ(s.gizmo_scale, 1.0f);
             // The action's key is read even though the float keeps its default.
             EXPECT_EQ(s.keybinds[22].key, 540);
         }},
        {"colorblind stored when found", R"({"colorblind_mode": 7, "heatmap_palette": -3})", true,
         [](const AppSettings& s) {
             // 7 and -3 are clamped to the ends of 0..3 and 0..1.
             EXPECT_EQ(s.colorblind_mode, 3);
             EXPECT_EQ(s.heatmap_palette, 0);
         }},
        {"cut in the middle", std::string(R"({"fps_cap": 120, "ui_scale": 1.5, "keybinds": {"grab": {"k": 5)"), true,
         [](const AppSettings& s) {
             // A text cut off mid-object is still accepted, and the fields read before the cut
             // keep their values.
             EXPECT_EQ(s.fps_cap, 120);
             EXPECT_EQ(s.ui_scale, 1.5f);
             EXPECT_EQ(s.keybinds[4].key, kKeyG);  // no closing brace: the entry is skipped
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppSettings settings;
        settings.fps_cap = 77;  // overwritten by the reset of an accepted text
        // An accepted text resets the record to defaults before reading, so the check sees 77 only
        // if that reset is missing.
        EXPECT_EQ(settings.parse_json(c.text), c.accepted);
        c.check(settings);
    }
    // An empty text, a text with no brace, and a top-level array are refused, and refusal leaves
    // the record untouched, so fps_cap stays 77.
    for (const char* refused : {"", "no brace here", "[1, 2]"}) {
        AppSettings settings;
        settings.fps_cap = 77;
        EXPECT_FALSE(settings.parse_json(refused)) << refused;
        EXPECT_EQ(settings.fps_cap, 77);
    }
}

TEST(Settings, RandomRecordsRoundTrip) {
    // A fixed seed makes any failing record reproducible.
    std::mt19937 rng(20261213);
    const auto uniform = [&](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(rng);
    };
    const auto integer = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    const auto coin = [&] { return (rng() & 1) != 0; };
    // Formats with the default six significant digits in the classic locale, so the comparison
    // does not depend on the global locale.
    const auto six_digits = [](float v) {
        std::ostringstream s;
        s.imbue(std::locale::classic());
        s << v;
        return s.str();
    };
    for (int trial = 0; trial < 200; ++trial) {
        AppSettings s;
        s.language = integer(0, 5);
        // The preset is applied and then every binding is overwritten with random keys in 0..666
        // and random flags, so the preset number has to round-trip on its own rather than be
        // recomputed from the bindings.
        s.apply_keybind_preset(integer(0, 2));
        for (KeyBinding& b : s.keybinds) b = {integer(0, 666), coin(), coin(), coin()};
        s.default_backend = integer(0, 1);
        s.auto_save_minutes = integer(0, 60);
        s.show_hud = coin();
        s.vsync = coin();
        // Every random value is drawn inside the reader's accepted range, so clamping cannot
        // change it on the way back.
        s.viewport_res_scale = uniform(0.5f, 1.25f);
        s.fps_cap = integer(0, 240);
        s.raymarch_quality = uniform(0.4f, 1.6f);
        s.default_view_transform = integer(0, 3);
        s.camera_pan_sens = uniform(0.25f, 3.0f);
        s.invert_orbit_y = coin();
        s.ui_scale = uniform(0.75f, 2.5f);
        s.font_scale = uniform(0.85f, 1.6f);
        s.wcag_aaa_text = coin();
        s.colorblind_mode = integer(0, 3);
        s.heatmap_palette = integer(0, 1);
        s.cpu_threads_override = integer(0, 64);
        AppSettings back;
        ASSERT_TRUE(back.parse_json(s.to_json()));
        // Identical text after a write, read and write shows that every written field is read back
        // unchanged.
        EXPECT_EQ(back.to_json(), s.to_json());
        EXPECT_EQ(six_digits(back.ui_scale), six_digits(s.ui_scale));
        EXPECT_EQ(back.keybinds, s.keybinds);
        EXPECT_EQ(back.keybind_preset, s.keybind_preset);
    }
}

// ---- Style block --------------------------------------------------------------------------

TEST(Settings, StyleBlockCopiesBothWays) {
    AppSettings settings;
    settings.ui_scale = 1.5f;
    settings.dyslexia_spacing = true;
    settings.heatmap_palette = 1;
    settings.verbose_tooltips = false;
    UiStyleOptions style;
    // copy_style_block has one overload per direction: record to style here, style to record
    // below.
    copy_style_block(settings, style);
    EXPECT_EQ(style.ui_scale, 1.5f);
    EXPECT_TRUE(style.dyslexia_spacing);
    EXPECT_EQ(style.heatmap_palette, 1);
    EXPECT_FALSE(style.verbose_tooltips);
    // A value changed on the style side must come back into the record.
    style.colorblind_mode = 2;
    AppSettings back;
    copy_style_block(style, back);
    EXPECT_EQ(back.colorblind_mode, 2);
    EXPECT_EQ(back.ui_scale, 1.5f);
}

// ---- Location and saving ------------------------------------------------------------------

TEST(Settings, LocationFollowsAppdata) {
    // An invented working directory makes the fallback folder predictable; settings_folder_for is
    // given it rather than reading the process's.
    const fs::path cwd("/work/here");
    // Unset and empty APPDATA both fall back to cwd/Quellhaven, and a relative value is kept as
    // given. Length is counted in UTF-16 units: "/" plus 258 is 259 units and is kept, 260 falls
    // back; 130 two-byte characters make 131 units and are kept despite 261 bytes; each four-byte
    // character counts two units.
    const struct { std::string appdata; bool unset; fs::path folder; } cases[] = {
        {"", true, "/work/here/Quellhaven"},
        {"", false, "/work/here/Quellhaven"},
        {"/home/u/AppData/Roaming", false, "/home/u/AppData/Roaming/Quellhaven"},
        {"relative/data", false, "relative/data/Quellhaven"},
        {"/" + std::string(258, 'a'), false, "/" + std::string(258, 'a') + "/Quellhaven"},
        {"/" + std::string(259, 'a'), false, "/work/here/Quellhaven"},
        {"/" + std::string(299, 'a'), false, "/work/here/Quellhaven"},
        // 130 two-byte characters are 130 UTF-16 units: kept.
        {"/" + [] { std::string s; for (int i = 0; i < 130; ++i) s += "\xC3\xA9"; return s; }(), false,
         "/" + [] { std::string s; for (int i = 0; i < 130; ++i) s += "\xC3\xA9"; return s; }() + "/Quellhaven"},
        // 65 characters beyond the basic plane count twice each: 1 + 260 units.
        {"/" + [] { std::string s; for (int i = 0; i < 130; ++i) s += "\xF0\x9F\x94\xA5"; return s; }(), false,
         "/work/here/Quellhaven"},
    };
    for (const auto& c : cases) {
        // nullptr stands for an unset variable, unlike a set but empty string; the streamed size
        // names the failing case.
        EXPECT_EQ(settings_folder_for(c.unset ? nullptr : c.appdata.c_str(), cwd), c.folder)
            << c.appdata.size();
    }
}

TEST(Settings, SaveAndLoadThroughTheRealEnvironment) {
    ScratchFolder scratch;
    const fs::path previous_cwd = fs::current_path();
    const char* previous_appdata = std::getenv("APPDATA");
    // The value is copied because the pointer from getenv may not survive unsetenv.
    const std::string kept_appdata = previous_appdata ? previous_appdata : "";
    ::unsetenv("APPDATA");
    // With APPDATA unset, settings_file_path falls back to the working directory, which is now the
    // scratch folder.
    fs::current_path(scratch.path());
    const fs::path path = settings_file_path();
    AppSettings settings;
    settings.fps_cap = 144;
    settings.language = 3;
    const bool saved = settings.save(path);
    AppSettings loaded;
    const bool read = loaded.load(path);
    // Working directory and APPDATA are restored before any assertion, so a failed ASSERT cannot
    // leave the process inside a folder that is about to be deleted.
    fs::current_path(previous_cwd);
    if (previous_appdata) ::setenv("APPDATA", kept_appdata.c_str(), 1);
    // canonical resolves symlinks in the temp path on both sides; it needs the folder to exist,
    // which the save created.
    EXPECT_EQ(fs::canonical(path.parent_path()), fs::canonical(scratch.path() / "Quellhaven"));
    ASSERT_TRUE(saved);
    ASSERT_TRUE(read);
    EXPECT_EQ(loaded.fps_cap, 144);
    EXPECT_EQ(loaded.language, 3);

    AppSettings missing;
    // Loading a file that does not exist reports false.
    EXPECT_FALSE(missing.load(scratch.path() / "nothing.json"));
}

TEST(Settings, FailedSavesKeepTheOldFile) {
    ScratchFolder scratch;
    // The folder cannot be made: its parent is a regular file.
    std::ofstream(scratch.path() / "blocker") << "x";
    // save reports the failure by returning false.
    EXPECT_FALSE(AppSettings().save(scratch.path() / "blocker" / "Quellhaven" / "settings.json"));

    // A write that fails after the file was opened leaves the old file and no
    // temporary file behind.
    const fs::path file = scratch.path() / "settings.json";
    std::ofstream(file) << "old settings";
    // write_settings_file takes the writer as a callback; this one writes the first 40 characters
    // and then marks the stream bad, standing for a write that fails partway.
    const bool ok = write_settings_file(file, AppSettings().to_json(),
                                        [](std::ostream& out, const std::string& text) {
                                            out << text.substr(0, 40);
                                            out.setstate(std::ios::badbit);
                                        });
    EXPECT_FALSE(ok);
    EXPECT_EQ(read_file(file), "old settings");
    // The two entries are the blocker file and settings.json, so no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace qh::ui
