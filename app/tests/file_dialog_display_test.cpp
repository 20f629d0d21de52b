// The file dialogs of the real program under Xvfb, driven with xdotool as a person
// drives them. With no dialog tool on PATH: Ctrl+O shows the in-window prompt, a
// typed path and Enter open an .hdr, a .json preset and an .ember; Escape cancels;
// Ctrl+S twice saves two presets into scenes/ under the names typed over the
// default name, and File > Starter Presets then lists and loads one. With a
// zenity on PATH the tool is asked instead (a stand-in script that answers with
// a path, so the test does not depend on what the machine has).
//
// Each test runs the program on an X server of its own, so no window of another
// test takes the keyboard in the middle of a typed name.
//
// The program runs at about two frames a second here. Keys are tapped for 80 ms,
// far less than a frame, as a person types: the program must still see every
// tap. Mouse buttons are held for twice the first frame's time (at least 1.2 s).
// Screenshots of each step go into the scratch folder (kept when a check fails).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "io/project/ember_file.h"
#include "io/project/ember_project.h"
#include "io/project/scene_preset.h"
#include "testing/display.h"
#include "testing/file_contents.h"
#include "testing/hdri_fixtures.h"
#include "testing/private_display.h"
#include "testing/program_run.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::run_program;
using test_support::ScratchDir;


// Where the File menu, its "Starter Presets" row and the first item of that
// sub-menu sit in the 1600 x 960 window at UI scale 1 (Xvfb at 96 dpi).
constexpr int kFileMenu[2] = {154, 15};
constexpr int kStarterPresets[2] = {184, 158};
constexpr int kFirstPreset[2] = {500, 158};

// The program started in the background from `cwd` on `screen` with PATH = `path`
// (only the dialog tool is looked up on it), its log in cwd/log.txt, its exit code
// in cwd/exit.txt once it has ended.
class ProgramUnderTest {
public:
    ProgramUnderTest(const fs::path& cwd, const fs::path& path, const test_support::PrivateDisplay& screen)
        : cwd_(cwd), display_(screen.env()) {
        fs::create_directories(cwd / "appdata");
        const std::string start =
            "cd '" + cwd.string() + "' && ( env " + display_ + " PATH='" + path.string() + "' APPDATA='" +
            (cwd / "appdata").string() +
            "' QUELLHAVEN_DOMAIN_BRICKS=4 /usr/bin/stdbuf -oL '" + QH_PROGRAM_PATH +
            "' > log.txt 2>&1 & echo $! > pid.txt; wait $!; echo $? > exit.txt ) > /dev/null 2>&1 &";
        run_program(start);
        for (int i = 0; i < 100 && pid_ <= 0; ++i) {
            pid_ = std::atoi(test_support::read_file(cwd / "pid.txt").c_str());
            if (pid_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~ProgramUnderTest() { end(); }

    std::string log() const { return test_support::read_file(cwd_ / "log.txt"); }
    int count(const std::string& needle) const {
        const std::string text = log();
        int found = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
        return found;
    }
    // Waits until the log holds `needle` at least `times` times.
    bool wait_for(const std::string& needle, int times = 1, int seconds = 90) const {
        for (int i = 0; i < seconds * 10; ++i) {
            if (count(needle) >= times) return true;
            if (fs::exists(cwd_ / "exit.txt")) return count(needle) >= times;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The window found by the program's process id, focused, with the mouse over
    // the viewport, and the time keys are held for taken from the first frame's.
    // False when the window is not there.
    bool focus() {
        const std::string text = log();
        const size_t at = text.find("First frame in ");
        const double first_frame_ms = at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + 15);
        hold_ = std::to_string(std::clamp(2.0 * first_frame_ms / 1000.0, 1.2, 5.0));
        window_ = run_program(display_ + " xdotool search --all --pid " + std::to_string(pid_) +
                              " --name '^Quellhaven$' | head -n 1")
                      .out;
        while (!window_.empty() && (window_.back() == '\n' || window_.back() == ' ')) window_.pop_back();
        if (window_.empty()) return false;
        return xdotool("windowfocus --sync " + window_) && move_to(600, 400);
    }
    bool xdotool(const std::string& arguments) const {
        return run_program(display_ + " xdotool " + arguments + " 2>&1").exit_code == 0;
    }
    bool move_to(int x, int y) const {
        // Two moves, so Dear ImGui sees the mouse arrive and settle.
        return xdotool("mousemove --window " + window_ + " " + std::to_string(x - 2) + " " + std::to_string(y)) &&
               xdotool("sleep 0.6 mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y) +
                       " sleep 0.6");
    }
    // Keys held together ("ctrl o"), then released.
    bool press(const std::string& keys) const {
        std::string down, up;
        size_t start = 0;
        while (start < keys.size()) {
            size_t end = keys.find(' ', start);
            if (end == std::string::npos) end = keys.size();
            const std::string key = keys.substr(start, end - start);
            down += " keydown " + key;
            up = " keyup " + key + up;
            start = end + 1;
        }
        return xdotool(down.substr(1) + " sleep 0.08" + up + " sleep 0.6");
    }
    // (xdotool's type takes every later word as text: nothing may follow it.)
    bool type(const std::string& text) const {
        const bool typed = xdotool("type --delay 40 '" + text + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return typed;
    }
    bool click_at(int x, int y) const {
        return move_to(x, y) && xdotool("mousedown 1 sleep " + hold_ + " mouseup 1 sleep " + hold_);
    }
    void screenshot(const std::string& name) const {
        run_program(display_ + " import -window root '" + (cwd_ / (name + ".png")).string() + "'");
    }

    // SIGTERM and the exit code (-1 when the program did not end in time).
    int end() {
        if (pid_ <= 0) return exit_code_;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 300 && !fs::exists(cwd_ / "exit.txt"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!fs::exists(cwd_ / "exit.txt")) ::kill(pid_, SIGKILL);
        pid_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string code = test_support::read_file(cwd_ / "exit.txt");
        exit_code_ = code.empty() ? -1 : std::atoi(code.c_str());
        return exit_code_;
    }

private:
    fs::path cwd_;
    std::string display_;  // "DISPLAY=:n"
    int pid_ = 0;
    int exit_code_ = -1;
    std::string window_;
    std::string hold_ = "1.2";  // seconds
};

// Keeps the log and screenshots of a failed test in /tmp/qh_kept_<name> (the scratch
// folder goes with the test).
struct KeptOnFailure {
    const ScratchDir& dir;
    ~KeptOnFailure() {
        if (!::testing::Test::HasFailure()) return;
        const fs::path kept = fs::temp_directory_path() / ("qh_kept_" + dir.path.filename().string());
        std::error_code ignored;
        fs::remove_all(kept, ignored);
        fs::create_directories(kept, ignored);
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path, ignored)) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".png" || extension == ".txt") fs::copy(entry.path(), kept / entry.path().filename(), ignored);
        }
        std::printf("log and screenshots kept in %s\n", kept.c_str());
    }
};

// The tools the test drives the screen with; empty when they are all there.
std::string missing_screen_tools() {
    for (const char* tool : {"xdotool", "import"}) {
        if (run_program(std::string("command -v ") + tool + " > /dev/null").exit_code != 0) {
            return std::string(tool) + " is not installed (scripts/setup.sh installs it)";
        }
    }
    return {};
}

// A preset the test can tell apart from the default scene by its name.
bool write_look_preset(const fs::path& file) {
    io::ScenePreset preset;
    preset.name = "Ember Glow Look";
    preset.solver = "pyro";
    preset.buoyancy = 6.5f;
    return io::save_scene_preset(file, preset, nullptr);
}

TEST(DisplayScreenFileDialog, WithoutADialogToolThePromptOpensSavesAndCancels) {
    QH_REQUIRE_DISPLAY();
    if (const std::string missing = missing_screen_tools(); !missing.empty()) GTEST_SKIP() << missing;
    ScratchDir dir("file_prompt");
    const KeptOnFailure kept{dir};
    const test_support::HdriFixtures hdri(dir.path);
    if (!hdri.ok) GTEST_SKIP() << hdri.error;
    ASSERT_TRUE(write_look_preset(dir / "look.json"));
    io::EmberProject project;
    io::build_default_ember_graph(project);
    std::string error;
    ASSERT_TRUE(io::write_ember(dir / "scene.ember", project, &error)) << error;
    fs::create_directories(dir / "scenes");
    fs::create_directories(dir / "no_tools");  // PATH: a folder with no zenity or kdialog

    const test_support::PrivateDisplay screen;
    if (!screen.ok()) GTEST_SKIP() << screen.error;
    ProgramUnderTest program(dir.path, dir / "no_tools", screen);
    ASSERT_TRUE(program.wait_for("First frame in")) << program.log();
    ASSERT_TRUE(program.focus()) << "the program's window was not found";

    // Ctrl+O, a typed path and Enter open each kind.
    const struct {
        const char* file;
        const char* outcome;
    } opens[] = {
        {"sky.hdr", "File dialog: Loaded HDRI (64x32) -> sky.hdr"},
        {"look.json", "File dialog: Loaded preset: Ember Glow Look"},
        {"scene.ember", "File dialog: Loaded .ember v"},
    };
    int dialogs = 0;
    for (const auto& open : opens) {
        SCOPED_TRACE(open.file);
        ASSERT_TRUE(program.press("ctrl o"));
        program.screenshot(std::string("prompt_") + open.file);
        ASSERT_TRUE(program.type(open.file));
        ASSERT_TRUE(program.press("Return"));
        EXPECT_TRUE(program.wait_for(open.outcome)) << program.log();
        ++dialogs;
        EXPECT_EQ(program.count("File dialog:"), dialogs) << program.log();
    }

    // Escape cancels: what is typed next opens nothing, and the next Ctrl+S shows
    // the save prompt.
    ASSERT_TRUE(program.press("ctrl o"));
    ASSERT_TRUE(program.type("look.json"));
    ASSERT_TRUE(program.press("Escape"));
    program.screenshot("after_escape");
    ASSERT_TRUE(program.press("Return"));

    // Ctrl+S twice, each with a path into scenes/ typed over the default name,
    // which every opening of the prompt selects.
    const char* saves[] = {"scenes/my_look.json", "scenes/b2.json"};
    for (const char* save : saves) {
        SCOPED_TRACE(save);
        ASSERT_TRUE(program.press("ctrl s"));
        ASSERT_TRUE(program.type(save));
        program.screenshot(std::string("save_prompt_") + fs::path(save).stem().string());
        ASSERT_TRUE(program.press("Return"));
        EXPECT_TRUE(program.wait_for(std::string("File dialog: Saved scene preset -> ") + save)) << program.log();
        io::ScenePreset saved;
        EXPECT_TRUE(io::load_scene_preset(dir / save, saved, &error)) << error;
    }
    EXPECT_EQ(program.count("File dialog:"), dialogs + 2) << "the cancelled prompt opened nothing\n" << program.log();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "scenes"), fs::directory_iterator()), 2)
        << "only the two typed names are written";

    // File > Starter Presets lists them at once, and choosing one loads it.
    ASSERT_TRUE(program.click_at(kFileMenu[0], kFileMenu[1]));
    ASSERT_TRUE(program.click_at(kStarterPresets[0], kStarterPresets[1]));
    ASSERT_TRUE(program.move_to(kFirstPreset[0] - 20, kFirstPreset[1]));
    program.screenshot("starter_presets");
    ASSERT_TRUE(program.click_at(kFirstPreset[0], kFirstPreset[1]));
    EXPECT_TRUE(program.wait_for("Applied starter scene preset 'b2'")) << program.log();  // listed first

    EXPECT_EQ(program.end(), 0) << program.log();
    EXPECT_EQ(program.count("[ERROR]"), 0) << program.log();
}

TEST(DisplayScreenFileDialog, WithZenityOnPathTheToolIsAsked) {
    QH_REQUIRE_DISPLAY();
    if (const std::string missing = missing_screen_tools(); !missing.empty()) GTEST_SKIP() << missing;
    ScratchDir dir("file_zenity");
    const KeptOnFailure kept{dir};
    ASSERT_TRUE(write_look_preset(dir / "look.json"));
    // A zenity that writes down how it was called and answers with the preset.
    fs::create_directories(dir / "tools");
    const fs::path zenity = dir / "tools" / "zenity";
    ASSERT_TRUE(test_support::write_file(zenity, "#!/bin/sh\necho \"$@\" > '" + (dir / "zenity_args.txt").string() +
                                                     "'\necho '" + (dir / "look.json").string() + "'\n"));
    fs::permissions(zenity, fs::perms::owner_all);

    const test_support::PrivateDisplay screen;
    if (!screen.ok()) GTEST_SKIP() << screen.error;
    ProgramUnderTest program(dir.path, dir / "tools", screen);
    ASSERT_TRUE(program.wait_for("First frame in")) << program.log();
    ASSERT_TRUE(program.focus()) << "the program's window was not found";
    ASSERT_TRUE(program.press("ctrl o"));
    EXPECT_TRUE(program.wait_for("File dialog: Loaded preset: Ember Glow Look")) << program.log();
    const std::string args = test_support::read_file(dir / "zenity_args.txt");
    EXPECT_NE(args.find("--file-selection"), std::string::npos) << args;
    EXPECT_NE(args.find("--title=Open File"), std::string::npos) << args;
    program.screenshot("after_zenity");
    EXPECT_EQ(program.end(), 0) << program.log();
}

}  // namespace
}  // namespace qh::ui
