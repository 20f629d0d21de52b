/*
 * Exercises reading, writing and finding scene preset JSON files, each test working in the scratch
 * folder root_ that ScratchFolder supplies. Loads are checked for exact error text and for leaving
 * the caller's record unchanged on failure. They are also checked for the file size limit,
 * defaults, every field and per-field clamping. Saves are checked against a fixed line layout, for
 * replacing files without leftovers, and for how they write unknown or non-finite values. Saves
 * are also checked for round trips through this loader and Python's json, and for a decimal point
 * under a comma locale. Listing tests build folders around a fake program folder and working
 * directory to show which candidate folder is searched and which entries count.
 */
#include "io/project/scene_preset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale>
#include <random>

#include "io/tests/image_oracle.h"

namespace qh::io {
namespace {

using namespace testing_support;

// Writes the string's bytes exactly as they are, with no newline added.
void write_text(const fs::path& path, const std::string& text) { write_bytes(path, text.data(), text.size()); }

// A record whose every field differs from the defaults, to show a failed load
// leaves the caller's record alone.
ScenePreset sentinel_record() {
    ScenePreset preset;
    preset.name = "Keep";
    preset.description = "untouched";
    preset.solver = "liquid";
    preset.backend = "cpu";
    preset.liquid_preset = "basin";
    preset.sim_graph_preset = "mesh_slash";
    preset.shading = "solid";
    preset.enable_ocean = true;
    preset.enable_whitewater = false;
    preset.wind_speed = 1;
    preset.buoyancy = 2;
    preset.burn_rate = 3;
    preset.heat_release = 4;
    preset.absorption = 5;
    preset.toon_bands = 6;
    preset.outline_px = 7;
    preset.camera_distance = 8;
    preset.camera_yaw_deg = 9;
    preset.camera_pitch_deg = 10;
    return preset;
}

// The default record named "Test", as the file format lays it out.
const char* const kDefaultTestPresetText =
    "{\n"
    "  \"name\": \"Test\",\n"
    "  \"description\": \"\",\n"
    "  \"solver\": \"pyro\",\n"
    "  \"backend\": \"gpu\",\n"
    "  \"liquid_preset\": \"dam_break\",\n"
    "  \"sim_graph_preset\": \"\",\n"
    "  \"shading\": \"rendered\",\n"
    "  \"enable_ocean\": false,\n"
    "  \"enable_whitewater\": true,\n"
    "  \"wind_speed\": 11.5,\n"
    "  \"buoyancy\": 4.2,\n"
    "  \"burn_rate\": 1.6,\n"
    "  \"heat_release\": 2.4,\n"
    "  \"absorption\": 1.25,\n"
    "  \"toon_bands\": 3,\n"
    "  \"outline_px\": 1.4,\n"
    "  \"camera_distance\": 6.5,\n"
    "  \"camera_yaw_deg\": -32,\n"
    "  \"camera_pitch_deg\": 20\n"
    "}\n";

// Parses every file with Python's json and prints each "name" as UTF-8 hex, one a line.
constexpr const char* kJsonCheckScript = R"PY(
import json, sys
keys = ['name', 'description', 'solver', 'backend', 'liquid_preset', 'sim_graph_preset', 'shading',
        'enable_ocean', 'enable_whitewater', 'wind_speed', 'buoyancy', 'burn_rate', 'heat_release',
        'absorption', 'toon_bands', 'outline_px', 'camera_distance', 'camera_yaw_deg', 'camera_pitch_deg']
for path in sys.argv[1:]:
    with open(path, encoding='utf-8') as f:
        data = json.load(f)
    assert list(data.keys()) == keys, path
    print(data['name'].encode('utf-8').hex() + ' ' + data['description'].encode('utf-8').hex())
)PY";

// Turns each byte into two lowercase hex digits, high nibble first. The unsigned char cast keeps
// bytes above 0x7F from indexing kHex with a negative value, so byte 0xC3 gives "c3".
std::string hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

using ScenePresetFile = ScratchFolder;

// ---- Loading ------------------------------------------------------------------------

struct LoadFailure {
    // Short label printed when a case fails.
    const char* what;
    // Exact file contents written before the load.
    std::string text;
    std::string message;  // the path follows it
};

TEST_F(ScenePresetFile, FailedLoadsGiveTheirMessageAndLeaveTheRecord) {
    const std::string valid_start = "{\"name\":\"N\", \"solver\":\"pyro\"";
    // Each case carries one fault, and two of them also show order. A backend of the wrong type
    // passes the backend-name check and fails later in the typed reads. A bad shading is reported
    // ahead of a wrong-typed switch. A number beyond float range such as 1e39 is refused, not
    // clamped.
    const LoadFailure cases[] = {
        {"empty file", "", "Invalid JSON in preset (Expected '{' at start of JSON object): "},
        {"broken JSON", "{\"name\":\"N\",", "Invalid JSON in preset (Expected JSON string): "},
        {"solver missing", "{\"name\":\"N\"}", "Preset 'solver' must be 'pyro' or 'liquid': "},
        {"solver misspelt", "{\"name\":\"N\", \"solver\":\"Pyro\"}", "Preset 'solver' must be 'pyro' or 'liquid': "},
        {"solver as a number", "{\"name\":\"N\", \"solver\":1}", "Preset 'solver' must be 'pyro' or 'liquid': "},
        {"name missing", "{\"solver\":\"pyro\"}", "Preset missing non-empty 'name' field: "},
        {"name empty", "{\"name\":\"\", \"solver\":\"pyro\"}", "Preset missing non-empty 'name' field: "},
        {"name as a number", "{\"name\":5, \"solver\":\"pyro\"}", "Preset missing non-empty 'name' field: "},
        {"description as a number", valid_start + ", \"description\":3}",
         "Preset contains malformed or wrong-typed field values: "},
        {"backend as a number passes its check, then fails", valid_start + ", \"backend\":1}",
         "Preset contains malformed or wrong-typed field values: "},
        {"backend unknown", valid_start + ", \"backend\":\"GPU\"}", "Preset 'backend' must be 'gpu' or 'cpu': "},
        {"liquid preset unknown", valid_start + ", \"liquid_preset\":\"flood\"}", "Preset 'liquid_preset' invalid: "},
        {"graph preset unknown", valid_start + ", \"sim_graph_preset\":\"fire\"}",
         "Preset 'sim_graph_preset' invalid: "},
        {"shading empty", valid_start + ", \"shading\":\"\"}", "Preset 'shading' invalid: "},
        {"shading is checked before a wrong-typed switch", valid_start + ", \"enable_ocean\":1, \"shading\":\"x\"}",
         "Preset 'shading' invalid: "},
        {"switch as a string", valid_start + ", \"enable_whitewater\":\"yes\"}",
         "Preset contains malformed or wrong-typed field values: "},
        {"number as a string", valid_start + ", \"buoyancy\":\"4\"}",
         "Preset contains malformed or wrong-typed field values: "},
        {"number beyond the float range", valid_start + ", \"wind_speed\":1e39}",
         "Preset contains malformed or wrong-typed field values: "},
    };
    for (const LoadFailure& c : cases) {
        const fs::path path = root_ / "case.json";
        write_text(path, c.text);
        ScenePreset record = sentinel_record();
        std::string error;
        EXPECT_FALSE(load_scene_preset(path, record, &error)) << c.what;
        EXPECT_EQ(error, c.message + path.string()) << c.what;
        EXPECT_EQ(record, sentinel_record()) << c.what;
        // Loading again without an error string must fail the same way.
        EXPECT_FALSE(load_scene_preset(path, record)) << c.what << " (no error text wanted)";
    }
}

TEST_F(ScenePresetFile, RefusesWhatCannotBeOpenedOrIsTooLarge) {
    ScenePreset record = sentinel_record();
    std::string error;
    EXPECT_FALSE(load_scene_preset(root_ / "missing.json", record, &error));
    EXPECT_EQ(error, "Unable to open preset file: " + (root_ / "missing.json").string());
    fs::create_directories(root_ / "folder.json");
    // Creates a named pipe, which the loader must refuse with the same open message it gives for a
    // folder.
    ASSERT_EQ(::mkfifo((root_ / "pipe.json").c_str(), 0600), 0);
    for (const char* name : {"folder.json", "pipe.json"}) {
        EXPECT_FALSE(load_scene_preset(root_ / name, record, &error));
        EXPECT_EQ(error, "Unable to open preset file: " + (root_ / name).string());
    }

    // Exactly 1 MiB is read; one byte more is refused unread.
    std::string text = "{\"name\":\"Big\", \"solver\":\"pyro\"}";
    // Pads valid JSON with trailing spaces up to exactly kMaxScenePresetFileBytes, and the loader
    // must accept it.
    text.resize(kMaxScenePresetFileBytes, ' ');
    write_text(root_ / "limit.json", text);
    EXPECT_TRUE(load_scene_preset(root_ / "limit.json", record, &error)) << error;
    EXPECT_EQ(record.name, "Big");
    record = sentinel_record();
    // One more space takes the file a single byte over the limit.
    text += ' ';
    write_text(root_ / "big.json", text);
    EXPECT_FALSE(load_scene_preset(root_ / "big.json", record, &error));
    EXPECT_EQ(error, "Preset file too large: " + (root_ / "big.json").string());
    EXPECT_EQ(record, sentinel_record());
}

TEST_F(ScenePresetFile, NameAndSolverAloneLoadTheDefaults) {
    // The file starts with a UTF-8 byte order mark, lists its keys out of order and adds an
    // unknown key holding an array; all three must be accepted.
    write_text(root_ / "min.json", "\xEF\xBB\xBF{\"solver\":\"liquid\", \"unknown\":[1,2], \"name\":\"Min\"}");
    ScenePreset record = sentinel_record();
    std::string error;
    ASSERT_TRUE(load_scene_preset(root_ / "min.json", record, &error)) << error;
    ScenePreset expected;
    expected.name = "Min";
    expected.solver = "liquid";
    // Every field missing from the file takes its default rather than keeping the sentinel's
    // value, so a load replaces the whole record.
    EXPECT_EQ(record, expected);
}

TEST_F(ScenePresetFile, LoadsEveryField) {
    // Every key gets a non-default value, and the escaped \n in the description must come back as
    // a real newline.
    write_text(root_ / "all.json",
               "{\"name\":\"All\", \"description\":\"d\\n\", \"solver\":\"liquid\", \"backend\":\"cpu\","
               " \"liquid_preset\":\"ocean_wake\", \"sim_graph_preset\":\"liquid_vortex\", \"shading\":\"stylized\","
               " \"enable_ocean\":true, \"enable_whitewater\":false, \"wind_speed\":20, \"buoyancy\":-3,"
               " \"burn_rate\":0.5, \"heat_release\":7, \"absorption\":2, \"toon_bands\":5, \"outline_px\":0,"
               " \"camera_distance\":100, \"camera_yaw_deg\":45, \"camera_pitch_deg\":-10}");
    ScenePreset record;
    std::string error;
    ASSERT_TRUE(load_scene_preset(root_ / "all.json", record, &error)) << error;
    EXPECT_EQ(record.description, "d\n");
    EXPECT_EQ(record.backend, "cpu");
    EXPECT_EQ(record.liquid_preset, "ocean_wake");
    EXPECT_EQ(record.sim_graph_preset, "liquid_vortex");
    EXPECT_EQ(record.shading, "stylized");
    EXPECT_TRUE(record.enable_ocean);
    EXPECT_FALSE(record.enable_whitewater);
    // Gathers the ten float fields, toon_bands included, so that one loop can compare them with
    // the values written in the file.
    const float numbers[] = {record.wind_speed,      record.buoyancy,       record.burn_rate,
                             record.heat_release,    record.absorption,     record.toon_bands,
                             record.outline_px,      record.camera_distance, record.camera_yaw_deg,
                             record.camera_pitch_deg};
    const float expected[] = {20, -3, 0.5f, 7, 2, 5, 0, 100, 45, -10};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(numbers[i], expected[i]) << i;
}

TEST_F(ScenePresetFile, ClampsEachNumberIntoItsRange) {
    struct Clamp {
        const char* key;
        const char* value;
        float ScenePreset::*field;
        float expected;
    };
    // Out-of-range numbers are clamped, not refused. The cases give the bounds: wind 0..80,
    // buoyancy -50..100, burn rate up to 50, heat release from 0, absorption up to 20, toon bands
    // 1..12, outline up to 8, distance 0.5..250, yaw -360..360, pitch -89..89. The last case shows
    // that a value on a bound stays put.
    const Clamp cases[] = {
        {"wind_speed", "500", &ScenePreset::wind_speed, 80},
        {"wind_speed", "-1", &ScenePreset::wind_speed, 0},
        {"buoyancy", "-51", &ScenePreset::buoyancy, -50},
        {"buoyancy", "1e30", &ScenePreset::buoyancy, 100},
        {"burn_rate", "51", &ScenePreset::burn_rate, 50},
        {"heat_release", "-0.5", &ScenePreset::heat_release, 0},
        {"absorption", "21", &ScenePreset::absorption, 20},
        {"toon_bands", "0", &ScenePreset::toon_bands, 1},
        {"toon_bands", "13", &ScenePreset::toon_bands, 12},
        {"outline_px", "9", &ScenePreset::outline_px, 8},
        {"camera_distance", "0.1", &ScenePreset::camera_distance, 0.5f},
        {"camera_distance", "1000", &ScenePreset::camera_distance, 250},
        {"camera_yaw_deg", "-400", &ScenePreset::camera_yaw_deg, -360},
        {"camera_yaw_deg", "720", &ScenePreset::camera_yaw_deg, 360},
        {"camera_pitch_deg", "-120", &ScenePreset::camera_pitch_deg, -89},
        {"camera_pitch_deg", "90", &ScenePreset::camera_pitch_deg, 89},
        {"camera_pitch_deg", "89", &ScenePreset::camera_pitch_deg, 89},
    };
    for (const Clamp& c : cases) {
        write_text(root_ / "clamp.json",
                   std::string("{\"name\":\"C\", \"solver\":\"pyro\", \"") + c.key + "\":" + c.value + "}");
        ScenePreset record;
        std::string error;
        ASSERT_TRUE(load_scene_preset(root_ / "clamp.json", record, &error)) << c.key << " " << error;
        // field is a pointer to member, so the same loop checks whichever float the case names.
        EXPECT_EQ(record.*c.field, c.expected) << c.key << " " << c.value;
    }
}

// ---- Saving -------------------------------------------------------------------------

TEST_F(ScenePresetFile, SavesTheDefaultRecordLineForLine) {
    // A default record with only its name set must save to exactly kDefaultTestPresetText.
    ScenePreset preset;
    preset.name = "Test";
    std::string error;
    // The parent folders new/folder do not exist yet, so saving must create them.
    const fs::path path = root_ / "new/folder/test.json";
    ASSERT_TRUE(save_scene_preset(path, preset, &error)) << error;
    EXPECT_EQ(read_text(path), kDefaultTestPresetText);

    // Saving over a file replaces it and leaves nothing else in the folder.
    preset.description = "second";
    ASSERT_TRUE(save_scene_preset(path, preset, &error)) << error;
    size_t entries = 0;
    // The target adds 1 and any other entry, such as a leftover temporary file, adds 100. A count
    // of 1 therefore means the folder holds only the saved file.
    for (const auto& entry : fs::directory_iterator(path.parent_path())) entries += entry.path() == path ? 1 : 100;
    EXPECT_EQ(entries, 1u);
    ScenePreset loaded;
    ASSERT_TRUE(load_scene_preset(path, loaded, &error)) << error;
    // The reloaded record must equal the second save, showing that the new description replaced
    // the old contents.
    EXPECT_EQ(loaded, preset);
}

TEST_F(ScenePresetFile, SavesWhatStandsWithoutValidating) {
    // Saving refuses none of these values, but it does not write them all as they stand.
    ScenePreset preset;
    preset.name = "Odd";
    preset.solver = "LIQUID";
    preset.backend = "vulkan";
    preset.liquid_preset = "";
    preset.sim_graph_preset = "not_a_preset";
    preset.shading = "";
    preset.wind_speed = std::nanf("");
    preset.buoyancy = INFINITY;
    preset.burn_rate = -INFINITY;
    preset.heat_release = 123456789.0f;
    preset.absorption = 1e-7f;
    std::string error;
    ASSERT_TRUE(save_scene_preset(root_ / "odd.json", preset, &error)) << error;
    const std::string text = read_text(root_ / "odd.json");
    // The expected lines show how save rewrites fields. LIQUID, which is not exactly liquid, is
    // written as pyro, vulkan as gpu, an empty liquid preset as dam_break and an empty shading as
    // rendered. NaN and infinities become 0, other numbers get %g's six significant digits
    // (123456789 -> 1.23457e+08), and the unknown graph preset is kept as is.
    for (const char* line : {"\"solver\": \"pyro\",", "\"backend\": \"gpu\",", "\"liquid_preset\": \"dam_break\",",
                             "\"sim_graph_preset\": \"not_a_preset\",", "\"shading\": \"rendered\",",
                             "\"wind_speed\": 0,", "\"buoyancy\": 0,", "\"burn_rate\": 0,",
                             "\"heat_release\": 1.23457e+08,", "\"absorption\": 1e-07,"}) {
        // Each line must appear whole, with its two-space indent and trailing newline.
        EXPECT_NE(text.find(std::string("  ") + line + "\n"), std::string::npos) << line;
    }
}

TEST_F(ScenePresetFile, FailedSavesSayWhy) {
    ScenePreset preset;
    std::string error;
    // An empty name is refused before anything is written.
    EXPECT_FALSE(save_scene_preset(root_ / "unnamed.json", preset, &error));
    EXPECT_EQ(error, "Cannot save scene preset with empty name.");
    EXPECT_FALSE(fs::exists(root_ / "unnamed.json"));

    // A parent that is a file cannot be made a folder.
    preset.name = "P";
    write_text(root_ / "file", "x");
    const fs::path blocked = root_ / "file" / "p.json";
    EXPECT_FALSE(save_scene_preset(blocked, preset, &error));
    // The message names the target path, not the parent that blocked it.
    EXPECT_EQ(error, "Unable to write preset JSON: " + blocked.string());

    // A target that cannot be replaced keeps what was there and no partial file.
    fs::create_directories(root_ / "taken.json" / "inside");
    EXPECT_FALSE(save_scene_preset(root_ / "taken.json", preset, &error));
    EXPECT_EQ(error, "Unable to write preset JSON: " + (root_ / "taken.json").string());
    EXPECT_TRUE(fs::is_directory(root_ / "taken.json" / "inside"));
    // root_ must hold only file and taken.json afterwards, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

// Random records, control bytes 0x00-0x1F included in the strings, saved and read by
// Python's json and by our loader: the strings and switches come back unchanged and
// the numbers as their six-digit text.
TEST_F(ScenePresetFile, RandomRecordsRoundTrip) {
    // An empty result means Python and its json module are available; any other text is the reason
    // for skipping the Python check.
    const std::string skip = missing_python_modules("json");
    // The fixed seed builds the same 40 records on every run.
    std::mt19937 random(20261213);
    // The pieces mix JSON-significant characters with two-, three- and four-byte UTF-8 sequences;
    // raw control bytes are added between them to exercise string escaping.
    const char* const pieces[] = {"a", "Z", " ", "\"", "\\", "/", "{", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    const auto random_string = [&](bool non_empty) {
        std::string text;
        // Length is 0..11, or 1..12 when non_empty is set, because a record can only be saved with
        // a non-empty name.
        const int length = static_cast<int>(random() % 12) + (non_empty ? 1 : 0);
        for (int i = 0; i < length; ++i) {
            if (random() % 2) {
                // random() % 0x20 gives a control byte from 0x00 to 0x1F, NUL included.
                text += static_cast<char>(random() % 0x20);
            } else {
                text += pieces[random() % std::size(pieces)];
            }
        }
        return text;
    };
    const auto pick = [&](std::initializer_list<const char*> names) { return *(names.begin() + random() % names.size()); };
    const auto number = [&](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    // Follows the saver's %g text by printing six significant digits and parsing them back, so
    // 12.3456789 becomes "12.3457" and then 12.3457f.
    const auto six_digits = [](float value) {
        char text[32];
        std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
        return std::strtof(text, nullptr);
    };

    std::vector<ScenePreset> records;
    std::string files;
    for (int i = 0; i < 40; ++i) {
        ScenePreset p;
        p.name = random_string(true);
        p.description = random_string(false);
        p.solver = pick({"pyro", "liquid"});
        p.backend = pick({"gpu", "cpu"});
        p.liquid_preset = pick({"dam_break", "splash_drop", "basin", "ocean_wake"});
        p.sim_graph_preset = pick({"", "vortex_fire", "mesh_slash", "fuel_shockwave", "liquid_vortex"});
        p.shading = pick({"wireframe", "solid", "stylized", "rendered"});
        p.enable_ocean = random() % 2;
        p.enable_whitewater = random() % 2;
        // Every number is drawn inside its field's clamp range, so clamping on load never changes
        // it.
        p.wind_speed = number(0, 80);
        p.buoyancy = number(-50, 100);
        p.burn_rate = number(0, 50);
        p.heat_release = number(0, 50);
        p.absorption = number(0, 20);
        p.toon_bands = number(1, 12);
        p.outline_px = number(0, 8);
        p.camera_distance = number(0.5f, 250);
        p.camera_yaw_deg = number(-360, 360);
        p.camera_pitch_deg = number(-89, 89);
        const fs::path path = root_ / ("r" + std::to_string(i) + ".json");
        std::string error;
        ASSERT_TRUE(save_scene_preset(path, p, &error)) << error;
        // Collects every saved path, each passed through quoted, into one space-separated argument
        // list for the Python run.
        files += " " + quoted(path);

        ScenePreset loaded;
        ASSERT_TRUE(load_scene_preset(path, loaded, &error)) << i << ": " << error;
        ScenePreset expected = p;
        // The loader sees only the six-digit text, so the expected numbers are rounded the same
        // way; strings and switches must match exactly.
        for (float* value : {&expected.wind_speed, &expected.buoyancy, &expected.burn_rate, &expected.heat_release,
                             &expected.absorption, &expected.toon_bands, &expected.outline_px,
                             &expected.camera_distance, &expected.camera_yaw_deg, &expected.camera_pitch_deg}) {
            *value = six_digits(*value);
        }
        EXPECT_EQ(loaded, expected) << i;
        records.push_back(p);
    }

    // The skip comes only here, so the C++ round trips above still run when Python is missing.
    if (!skip.empty()) GTEST_SKIP() << "Python check skipped: " << skip;
    const CommandResult check = run_python(root_, kJsonCheckScript, files);
    ASSERT_EQ(check.exit_code, 0) << check.output;
    std::string expected_output;
    // Python prints the name and description bytes as hex, so comparing with hex() of the
    // originals checks every byte, control characters included, with no output encoding in the
    // way.
    for (const ScenePreset& p : records) expected_output += hex(p.name) + " " + hex(p.description) + "\n";
    EXPECT_EQ(check.output, expected_output);
}

TEST_F(ScenePresetFile, NumbersUseADecimalPointUnderACommaLocale) {
    // Copies the current C locale name, because the pointer setlocale returns may be overwritten
    // by the next call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (generate it with localedef)";
    }
    // Also replaces the C++ global locale with std::locale(""), keeping the old one so it can be
    // restored.
    const std::locale previous_global = std::locale::global(std::locale(""));
    ScenePreset preset;
    preset.name = "Test";
    std::string save_error;
    const bool saved = save_scene_preset(root_ / "de.json", preset, &save_error);
    write_text(root_ / "read.json", "{\"name\":\"L\", \"solver\":\"pyro\", \"buoyancy\":-2.75e1}");
    ScenePreset loaded;
    std::string load_error;
    const bool read = load_scene_preset(root_ / "read.json", loaded, &load_error);
    // Both locales are restored before any ASSERT can end the test, so later tests never run under
    // the comma locale.
    std::locale::global(previous_global);
    std::setlocale(LC_ALL, previous.c_str());

    ASSERT_TRUE(saved) << save_error;
    // The saved text must match the default layout byte for byte, so 11.5 and the other decimals
    // keep their point.
    EXPECT_EQ(read_text(root_ / "de.json"), kDefaultTestPresetText);
    ASSERT_TRUE(read) << load_error;
    // -2.75e1 must parse as -27.5 despite the comma locale.
    EXPECT_EQ(loaded.buoyancy, -27.5f);
}

// ---- Listing ------------------------------------------------------------------------

class ScenePresetListing : public ScratchFolder {
protected:
    // <root>/install/bin is the executable's folder; <root>/work the working directory.
    void SetUp() override {
        ScratchFolder::SetUp();
        // The program folder sits under install and top, so the listing has folders above it to
        // step up to.
        exe_ = root_ / "top" / "install" / "bin";
        cwd_ = root_ / "work";
        fs::create_directories(exe_);
        fs::create_directories(cwd_ / "scenes");
        // A preset in the working directory's scenes folder always exists, so a test can tell when
        // the search reached it.
        write_text(cwd_ / "scenes" / "from_cwd.json", "{}");
    }
    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        write_text(path, "{}");
    }
    // Lists with the fake program folder and working directory standing in for the real ones.
    std::vector<fs::path> list() { return list_scene_presets(exe_, cwd_); }

    fs::path exe_;
    fs::path cwd_;
};

TEST_F(ScenePresetListing, EmptyFolderBesideTheProgramFallsThroughToTheOneAbove) {
    // An existing but empty scenes folder beside the program does not end the search; the one in
    // its parent folder is listed instead.
    fs::create_directories(exe_ / "scenes");
    touch(exe_.parent_path() / "scenes" / "one.json");
    touch(exe_.parent_path() / "scenes" / "TWO.JSON");
    // Order is by byte value, so upper-case TWO.JSON sorts ahead of one.json.
    const std::vector<fs::path> expected = {exe_.parent_path() / "scenes" / "TWO.JSON",
                                            exe_.parent_path() / "scenes" / "one.json"};
    EXPECT_EQ(list(), expected);
}

TEST_F(ScenePresetListing, KeepsRegularFilesEndingInJsonInAnyCase) {
    const fs::path scenes = exe_ / "scenes";
    // Only names with something before a .json ending, in any case, count. .json alone,
    // c.json.bak, json and notes.txt are left out, while .hidden.json is kept.
    for (const char* name : {"b.Json", "a.json", ".json", "notes.txt", "json", "c.json.bak", ".hidden.json"}) {
        touch(scenes / name);
    }
    fs::create_directories(scenes / "folder.json");
    // A link to a regular file counts; a link whose target is gone, and a folder named like a
    // preset, do not.
    fs::create_symlink(scenes / "a.json", scenes / "link.json");
    fs::create_symlink(scenes / "gone", scenes / "dangling.json");
    // '.' sorts before letters, so .hidden.json comes first.
    const std::vector<fs::path> expected = {scenes / ".hidden.json", scenes / "a.json", scenes / "b.Json",
                                            scenes / "link.json"};
    EXPECT_EQ(list(), expected);
}

TEST_F(ScenePresetListing, PassesOverCandidatesThatAreNoFolders) {
    touch(exe_ / "scenes");                                              // a file
    fs::create_symlink(root_ / "vanished", exe_.parent_path() / "scenes");  // a folder that is gone
    // With both program-side candidates unusable, the working directory's folder is the one
    // listed.
    EXPECT_EQ(list(), std::vector<fs::path>{cwd_ / "scenes" / "from_cwd.json"});

    // Without a working directory the folder two levels up is the last candidate.
    touch(root_ / "top" / "scenes" / "last.json");
    // An empty working-directory path is skipped, and the search reaches top/scenes, two levels
    // above the program folder.
    EXPECT_EQ(list_scene_presets(exe_, fs::path()), std::vector<fs::path>{root_ / "top" / "scenes" / "last.json"});
    fs::remove_all(root_ / "top" / "scenes");
    // With no usable candidate left the result is an empty list, not an error.
    EXPECT_TRUE(list_scene_presets(exe_, fs::path()).empty());
    // Empty program and working-directory paths also give an empty list.
    EXPECT_TRUE(list_scene_presets(fs::path(), fs::path()).empty());
}

TEST_F(ScenePresetListing, PassesOverAnUnreadableFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not keep a folder from being read";
    touch(exe_ / "scenes" / "hidden.json");
    // Removing all permissions makes the folder unreadable to the listing.
    fs::permissions(exe_ / "scenes", fs::perms::none);
    const std::vector<fs::path> found = list();
    // Permissions are restored before asserting so that the scratch folder can still be removed.
    fs::permissions(exe_ / "scenes", fs::perms::owner_all);
    // The unreadable folder is passed over without a report, and the search moves on to the
    // working directory.
    EXPECT_EQ(found, std::vector<fs::path>{cwd_ / "scenes" / "from_cwd.json"});
}

TEST(ScenePresetListingFromProgram, NeverThrows) {
    // Called with no arguments, listing must not throw, whatever folders exist around the running
    // test.
    EXPECT_NO_THROW(list_scene_presets());
}

}  // namespace
}  // namespace qh::io
