// The uninstaller on throw-away installation trees: the real program copied into
// each tree, HOME and XDG_DATA_HOME pointing inside the tree, never at a real home.
// The install-step tests install a small project through the project's own install
// rules (uninstall/tests/install_project) into temporary prefixes.

#include "uninstall/uninstaller.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace qh::uninstall {
namespace {

namespace fs = std::filesystem;

// ---- Fixture -------------------------------------------------------------------------

void write_file(const fs::path& path, const std::string& text) {
    // Creates every missing folder above the file first, so one call can place a file deep in a
    // tree that does not exist yet, as SetUp does for shaders/grid.
    fs::create_directories(path.parent_path());
    // The temporary stream opens, writes and closes within this statement. It truncates an
    // existing file, which is how cases overwrite the marker with their own text, and binary mode
    // keeps "\r\n" and NUL bytes exactly as given.
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the file's bytes unchanged. The tests compare these exact bytes against expected output
// and file contents.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The marker a dedicated installation of the fixture's files gets.
const std::string kMarker = std::string(kMarkerFirstLine) +
                            "\nfolder .\nfolder bin\nfolder shaders\nfolder shaders/grid\n"
                            "file Uninstall\nfile bin/quellhaven\n"
                            "file shaders/grid/bda_verify.comp.spv\n";

// The result of one child run. The exit code stays -1 when the spawn fails or the child does not
// exit normally, for example when a signal ends it.
struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] with `env` as its whole environment and `input` as standard input;
// the three streams pass through files in `scratch`.
ProgramRun run_program(const fs::path& scratch, std::vector<std::string> argv_text,
                       std::vector<std::string> env_text, const std::string& input) {
    // Fixed names inside `scratch`, so two runs at once in one scratch folder would share these
    // files. Each fixture gives its root a name built from the process id and the test name.
    const fs::path in_file = scratch / "stdin.txt";
    const fs::path out_file = scratch / "stdout.txt";
    const fs::path err_file = scratch / "stderr.txt";
    write_file(in_file, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child before the program starts. The input file becomes descriptor
    // 0, and the output files become 1 and 2, created or truncated with mode 0644.
    posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pointers point into the strings of argv_text and env_text. That is why both vectors are
    // taken by value and not const: data() must yield writable char*, and the vectors must not
    // change size until the spawn is done. The trailing null ends each array as exec requires.
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ProgramRun result;
    // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be a real path to
    // the program. envp replaces the environment completely, so the child sees only the variables
    // listed.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A normal exit gives its status byte. Death by a signal keeps -1, which no test expects.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The streams are read only after waitpid, once the child has closed them. The three files are
    // then deleted, so the scratch folder holds nothing from this run and the next run starts with
    // fresh files.
    posix_spawn_file_actions_destroy(&actions);
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    fs::remove(in_file);
    fs::remove(out_file);
    fs::remove(err_file);
    return result;
}

class UninstallTree : public ::testing::Test {
protected:
    void SetUp() override {
        // A separate root per process and per test name keeps parallel runs apart. remove_all
        // clears whatever an interrupted earlier run left under the same name.
        root = fs::temp_directory_path() /
               ("qh_uninstall_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        inst = root / "Quellhaven";
        home = root / "home";
        fs::create_directories(inst / "bin");
        // The real built uninstaller is copied in. main takes its install folder and self path
        // from the running executable, so this copy acts on this tree only.
        fs::copy_file(QH_UNINSTALL_PATH, inst / "Uninstall");
        // Only the presence of bin/quellhaven matters, not its contents. The "workspace missing"
        // case shows the uninstaller refuses to act on a tree where this file is gone.
        write_file(inst / "bin" / "quellhaven", "workspace");
        write_file(inst / "shaders" / "grid" / "bda_verify.comp.spv", "spirv");
        // A dedicated-installation marker listing exactly the three files and four folders created
        // above, "." included, so a full uninstall may remove inst itself.
        write_file(inst / std::string(kMarkerFileName), kMarker);
        // The default menu folder under HOME. run() sets no XDG_DATA_HOME, so shortcut_folders
        // resolves to this path.
        apps = home / ".local" / "share" / "applications";
        write_file(apps / "Quellhaven" / "Quellhaven.desktop", "[Desktop Entry]\n");
        write_file(apps / "Quellhaven" / "Uninstall Quellhaven.desktop", "[Desktop Entry]\n");
        write_file(home / "Desktop" / "Quellhaven.desktop", "[Desktop Entry]\n");
    }
    // Deletes the whole tree, including the "outside" folders and the fake home. Loop tests call
    // TearDown then SetUp to get a fresh tree under the same root.
    void TearDown() override { fs::remove_all(root); }

    // Runs the copied program with `input` as its standard input and HOME inside the
    // tree.
    ProgramRun run(const std::vector<std::string>& args, const std::string& input) {
        // argv[0] is the copy's full path, which run_program spawns directly.
        std::vector<std::string> argv{(inst / "Uninstall").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Only HOME and PATH are passed, plus whatever a test adds to extra_env. An XDG_DATA_HOME
        // inherited from the runner can therefore never point the program at a real menu folder.
        std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        // The stream files go in root, beside inst and home, so they never appear among the
        // installation's leftovers.
        return run_program(root, argv, env, input);
    }

    // Builds a request for calling run_uninstall in-process, with any folder as target. silent is
    // set, so the empty input stream is never read, and a null XDG_DATA_HOME gives the default
    // shortcut folders under home.
    UninstallRequest request_for(const fs::path& dir) const {
        UninstallRequest request;
        request.install_dir = dir;
        request.self_path = dir / "Uninstall";
        request.home = home;
        request.silent = true;
        request.shortcuts = shortcut_folders(home.c_str(), nullptr);
        return request;
    }

    // True when the fixture's files, its marker and two of its shortcuts all still exist. Declined
    // runs must leave exactly this.
    bool installation_untouched() const {
        return fs::exists(inst / "Uninstall") && fs::exists(inst / "bin" / "quellhaven") &&
               fs::exists(inst / "shaders" / "grid" / "bda_verify.comp.spv") &&
               fs::exists(inst / std::string(kMarkerFileName)) &&
               fs::exists(apps / "Quellhaven" / "Quellhaven.desktop") &&
               fs::exists(home / "Desktop" / "Quellhaven.desktop");
    }

    // extra_env starts empty for each test object. Only XdgDataHomeChoosesTheMenuFolder fills it.
    fs::path root, inst, home, apps;
    std::vector<std::string> extra_env;
};

// ---- Small rules ----------------------------------------------------------------------

TEST(UninstallRules, SilentFlagAndAnswers) {
    // The flag match ignores case, but only the exact word "--silent" counts. "-silent" and a bare
    // "silent" do not.
    EXPECT_TRUE(has_silent_flag({"Uninstall", "--silent"}));
    EXPECT_TRUE(has_silent_flag({"Uninstall", "x", "--SILENT"}));
    // Only arguments after the program name are looked at, so a program called "--silent" is not
    // silent.
    EXPECT_FALSE(has_silent_flag({"--silent"}));  // the program name does not count
    EXPECT_FALSE(has_silent_flag({"Uninstall", "-silent", "silent"}));

    // Surrounding spaces and a trailing "\r" are trimmed and case is ignored. Only "y" or "yes"
    // then counts as yes; the empty line, "yess" and any other word count as no.
    const struct { const char* line; bool yes; } answers[] = {
        {"y", true}, {"Y", true}, {"yes", true}, {"YeS\r", true}, {"  yes  ", true},
        {"n", false}, {"", false}, {"no", false}, {"yess", false}, {"ja", false}};
    for (const auto& a : answers) EXPECT_EQ(is_yes_answer(a.line), a.yes) << a.line;
}

TEST(UninstallRules, MarkerEntriesMustBeRelativePathsOfPlainNames) {
    // The loop adds 256 bytes per step: 255, 511, ..., 4095. At 4095 the condition still holds, so
    // one more step gives 4351 bytes of 17 names. Its first 4095 bytes are exactly 16 whole names,
    // which makes 4095 the longest accepted path.
    const std::string first(kMarkerFirstLine);
    // Plain names of 255 bytes, joined until the path passes 4095 bytes.
    std::string long_path = std::string(255, 'a');
    while (long_path.size() <= 4095) long_path += "/" + std::string(255, 'a');
    // Accepted are CRLF endings, trailing blank lines, names with spaces and 255-byte names.
    // Rejected are a blank line between entries, bare names without "file" or "folder", empty, "."
    // or ".." parts, absolute paths, 256-byte names, paths over 4095 bytes, and an embedded NUL.
    const struct { std::string text; bool ok; } cases[] = {
        {kMarker, true},
        {first + "\r\nfolder .\r\nfile bin/quellhaven\r\n\n\n", true},
        {first + "\n", true},
        {first + "\nfile " + std::string(255, 'a') + "/b c\n", true},
        {"", false},
        {"file bin/quellhaven\n", false},
        // The first format listed whole folders and is never acted on.
        {std::string(kOldMarkerFirstLine) + "\nbin\nshaders\n", false},
        {first + "\nbin\n", false},
        {first + "\nfile bin\n\nfile shaders\n", false},
        {first + "\nfile \n", false},
        {first + "\nfile .\n", false},
        {first + "\nfile ../bin/other-tool\n", false},
        {first + "\nfile bin/../../x\n", false},
        {first + "\nfile /usr/bin/other-tool\n", false},
        {first + "\nfile bin//quellhaven\n", false},
        {first + "\nfile bin/./quellhaven\n", false},
        {first + "\nfile bin/\n", false},
        {first + "\nfolder ..\n", false},
        {first + "\nfolder /\n", false},
        {first + "\nfile " + std::string(256, 'a') + "\n", false},
        {first + "\nfile " + long_path + "\n", false},
        {first + "\nfile " + long_path.substr(0, 4095) + "\n", true},
        {first + "\nfile " + std::string("a\0b", 3) + "\n", false},
    };
    for (const auto& c : cases) {
        // The manifest is pre-filled so a failed parse can be seen to leave it unchanged. Results
        // are written only when the whole marker is valid.
        InstallManifest manifest{{"untouched"}, {}};
        std::string error;
        EXPECT_EQ(parse_install_marker(c.text, manifest, error), c.ok) << c.text.substr(0, 80);
        if (!c.ok) {
            EXPECT_EQ(manifest.files, std::vector<std::string>{"untouched"});
            EXPECT_FALSE(error.empty());
        }
    }
    InstallManifest manifest;
    std::string error;
    ASSERT_TRUE(parse_install_marker(kMarker, manifest, error));
    // Folders and files keep the order in which the marker lists them.
    EXPECT_EQ(manifest.folders, (std::vector<std::string>{".", "bin", "shaders", "shaders/grid"}));
    EXPECT_EQ(manifest.files, (std::vector<std::string>{"Uninstall", "bin/quellhaven",
                                                        "shaders/grid/bda_verify.comp.spv"}));
    // A first-format marker fails with a message naming the older format, so it is reported rather
    // than treated as an unknown file.
    EXPECT_FALSE(parse_install_marker(std::string(kOldMarkerFirstLine) + "\nbin\n", manifest, error));
    EXPECT_NE(error.find("older format"), std::string::npos);
}

TEST(UninstallRules, KeptPathsStayOneLineEach) {
    // Plain paths pass through unchanged. Backslash is doubled, and control bytes and 0x7f become
    // \x plus two lowercase hex digits, so a name with a newline still takes one output line.
    EXPECT_EQ(escape_path_for_line("/opt/q/bin/notes.txt"), "/opt/q/bin/notes.txt");
    EXPECT_EQ(escape_path_for_line("/opt/q/a\nb"), "/opt/q/a\\x0ab");
    EXPECT_EQ(escape_path_for_line("a\\b\tc\x7f"), "a\\\\b\\x09c\\x7f");
    // Bytes of 0x80 and above are left as they are, so UTF-8 names print unchanged.
    EXPECT_EQ(escape_path_for_line("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

TEST(UninstallRules, ShortcutFolders) {
    // Without a non-empty HOME no shortcut folders are available, even when XDG_DATA_HOME is set.
    EXPECT_FALSE(shortcut_folders(nullptr, nullptr).available);
    EXPECT_FALSE(shortcut_folders("", "/data").available);
    const ShortcutFolders plain = shortcut_folders("/home/a", nullptr);
    EXPECT_EQ(plain.programs, fs::path("/home/a/.local/share/applications"));
    EXPECT_EQ(plain.desktop, fs::path("/home/a/Desktop"));
    // An absolute XDG_DATA_HOME replaces ~/.local/share for the menu folder only; the desktop
    // stays under HOME. A relative value is ignored.
    EXPECT_EQ(shortcut_folders("/home/a", "/data").programs, fs::path("/data/applications"));
    EXPECT_EQ(shortcut_folders("/home/a", "relative").programs,
              fs::path("/home/a/.local/share/applications"));
}

// ---- The program on throw-away trees --------------------------------------------------

TEST_F(UninstallTree, NothingIsRemovedUnlessTheInstallationIsRecognised) {
    const std::string first(kMarkerFirstLine);
    const struct {
        const char* what;
        // remove_workspace deletes bin/quellhaven while keeping a valid marker. This proves a
        // marker alone is not enough to act.
        std::string marker;  // empty: the marker file is deleted
        bool remove_workspace;
    } cases[] = {
        {"workspace missing", kMarker, true},
        {"marker missing", "", false},
        {"wrong first line", "Something else\nfile bin/quellhaven\n", false},
        {"first format", std::string(kOldMarkerFirstLine) + "\nbin\nshaders\nUninstall\n", false},
        {"dot-dot", first + "\nfile bin/quellhaven\nfile ../home/notes.txt\n", false},
        {"absolute", first + "\nfile /etc/passwd\n", false},
        {"folder outside", first + "\nfolder ..\n", false},
        {"blank between", first + "\nfile bin/quellhaven\n\nfile Uninstall\n", false},
        {"overlong", first + "\nfile " + std::string(300, 'x') + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh tree, since an earlier case's changes would otherwise carry over.
        TearDown();
        SetUp();
        if (c.remove_workspace) fs::remove(inst / "bin" / "quellhaven");
        if (c.marker.empty()) {
            fs::remove(inst / std::string(kMarkerFileName));
        } else {
            write_file(inst / std::string(kMarkerFileName), c.marker);
        }
        // Both modes must refuse even with "y" ready on input. Exit code 1 and no stdout output in
        // either mode; the not-found text goes to stderr only when not silent.
        for (const bool silent : {false, true}) {
            const ProgramRun result = run(silent ? std::vector<std::string>{"--silent"}
                                                 : std::vector<std::string>{},
                                          "y\n");
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err.find(kNotFoundText) != std::string::npos, !silent) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(fs::exists(inst / "Uninstall"));
            EXPECT_TRUE(fs::exists(inst / "shaders" / "grid" / "bda_verify.comp.spv"));
            EXPECT_TRUE(fs::exists(apps / "Quellhaven" / "Quellhaven.desktop"));
        }
    }
}

TEST_F(UninstallTree, AnyAnswerButYesChangesNothing) {
    // Only the first line is read, so "no\nyes\n" declines. End of input, an empty line and any
    // other word also decline, yet the exit code is 0.
    for (const char* input : {"n\n", "\n", "", "maybe\n", "no\nyes\n"}) {
        const ProgramRun result = run({}, input);
        EXPECT_EQ(result.exit_code, 0) << input;
        // The prompt names the installation folder on its own line, followed by a blank line,
        // before the question.
        EXPECT_NE(result.out.find("Remove Quellhaven from:\n" + inst.string() + "\n\n"),
                  std::string::npos);
        EXPECT_NE(result.out.find("APPDATA"), std::string::npos);
        EXPECT_NE(result.out.find(" [y/N] "), std::string::npos);
        EXPECT_EQ(result.out.find(kDoneText), std::string::npos);
        EXPECT_TRUE(installation_untouched()) << input;
    }
}

// The answer is matched without regard to case, so "Yes" is accepted.
TEST_F(UninstallTree, YesRemovesTheWholeInstallationAndItsShortcuts) {
    const ProgramRun result = run({}, "Yes\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(kDoneText), std::string::npos);
    EXPECT_EQ(result.out.find("Kept"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    // The whole installation folder goes. Of the shortcuts, the Quellhaven menu folder and the
    // desktop file are removed, while their parent folders stay.
    EXPECT_FALSE(fs::exists(inst));
    EXPECT_FALSE(fs::exists(apps / "Quellhaven"));
    EXPECT_TRUE(fs::exists(apps));
    EXPECT_FALSE(fs::exists(home / "Desktop" / "Quellhaven.desktop"));
    EXPECT_TRUE(fs::exists(home / "Desktop"));
}

TEST_F(UninstallTree, SilentInAnyCaseNeverReadsTheAnswer) {
    // The flag is matched without regard to case, and in silent mode input is never read, so the
    // "n" waiting on stdin changes nothing.
    const ProgramRun result = run({"--SILENT"}, "n\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(inst));
}

TEST_F(UninstallTree, UserFilesStayAndAreNamedOnePerLine) {
    // Four kinds of leftovers: a whole unlisted folder, a loose file, an extra file in a listed
    // folder and one in a listed subfolder.
    write_file(inst / "exports" / "smoke_0001.vdb", "volume");
    write_file(inst / "imgui.ini", "[Window]\n");
    write_file(inst / "bin" / "my-script.sh", "#!/bin/sh\n");
    write_file(inst / "shaders" / "grid" / "tweak.comp", "// mine\n");
    const ProgramRun result = run({"--silent"}, "");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Silent mode prints only the kept paths, one per line. The unlisted folder is named once, not
    // its contents. The expected order here matches the full paths sorted.
    EXPECT_EQ(result.out, (inst / "bin" / "my-script.sh").string() + "\n" +
                              (inst / "exports").string() + "\n" +
                              (inst / "imgui.ini").string() + "\n" +
                              (inst / "shaders" / "grid" / "tweak.comp").string() + "\n");
    EXPECT_FALSE(fs::exists(inst / "bin" / "quellhaven"));
    EXPECT_FALSE(fs::exists(inst / "shaders" / "grid" / "bda_verify.comp.spv"));
    EXPECT_FALSE(fs::exists(inst / "Uninstall"));
    EXPECT_FALSE(fs::exists(inst / std::string(kMarkerFileName)));
    EXPECT_EQ(read_file(inst / "exports" / "smoke_0001.vdb"), "volume");
    EXPECT_TRUE(fs::exists(inst / "imgui.ini"));
    EXPECT_TRUE(fs::exists(inst / "bin" / "my-script.sh"));
    EXPECT_TRUE(fs::exists(inst / "shaders" / "grid" / "tweak.comp"));

    // Same tree rebuilt, this time answering the prompt, to check the interactive form of the same
    // report.
    TearDown();
    SetUp();
    write_file(inst / "bin" / "my-script.sh", "#!/bin/sh\n");
    const ProgramRun asked = run({}, "y\n");
    EXPECT_EQ(asked.exit_code, 0);
    // Interactively, the kept list follows the done text under a "Kept" heading. Each path is
    // indented two spaces and followed by the reason it stayed.
    EXPECT_NE(asked.out.find(std::string(kDoneText) + "\nKept"), std::string::npos) << asked.out;
    EXPECT_NE(asked.out.find("  " + (inst / "bin" / "my-script.sh").string() +
                             " (not part of the installation)\n"),
              std::string::npos)
        << asked.out;
}

// A listed entry that is no longer the installation's own regular file stays, and
// nothing is ever removed through a link, whichever level of the path it sits at.
TEST_F(UninstallTree, ChangedEntriesAndLinksAreKeptAndNamed) {
    // Files outside the installation that links will point at. Each case must leave their contents
    // intact.
    const fs::path outside = root / "outside";
    write_file(outside / "precious.txt", "keep me");
    write_file(outside / "grid" / "bda_verify.comp.spv", "someone else's");
    write_file(outside / "bin" / "quellhaven", "someone else's workspace");
    const struct {
        const char* what;
        std::function<void()> change;
        std::string kept;         // what the output names, relative to the installation
        std::string still_there;  // relative to the installation
    } cases[] = {
        {"listed file became a link",
         [&] {
             fs::remove(inst / "shaders" / "grid" / "bda_verify.comp.spv");
             fs::create_symlink(outside / "precious.txt", inst / "shaders" / "grid" / "bda_verify.comp.spv");
         },
         "shaders/grid/bda_verify.comp.spv", "shaders/grid/bda_verify.comp.spv"},
        {"listed file became a folder",
         [&] {
             fs::remove(inst / "shaders" / "grid" / "bda_verify.comp.spv");
             write_file(inst / "shaders" / "grid" / "bda_verify.comp.spv" / "inside.txt", "x");
         },
         "shaders/grid/bda_verify.comp.spv", "shaders/grid/bda_verify.comp.spv/inside.txt"},
        {"created folder became a link",
         [&] {
             fs::remove_all(inst / "shaders" / "grid");
             fs::create_directory_symlink(outside / "grid", inst / "shaders" / "grid");
         },
         "shaders/grid", "shaders/grid"},
        // The workspace check passes through the link; the removal never does.
        {"bin became a link to another bin",
         [&] {
             fs::remove_all(inst / "bin");
             fs::create_directory_symlink(outside / "bin", inst / "bin");
         },
         "bin", "bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // TearDown removed "outside" along with root, so the targets are written again before each
        // change.
        write_file(outside / "precious.txt", "keep me");
        write_file(outside / "grid" / "bda_verify.comp.spv", "someone else's");
        write_file(outside / "bin" / "quellhaven", "someone else's workspace");
        c.change();
        const ProgramRun result = run({"--silent"}, "");
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // Exactly one line is expected: the changed entry, named by its path inside the
        // installation.
        EXPECT_EQ(result.out, (inst / c.kept).string() + "\n");
        // symlink_status does not follow links, so this also holds for a link whose target would
        // not count.
        EXPECT_TRUE(fs::exists(fs::symlink_status(inst / c.still_there)));
        // The other entries are still removed, including the program itself.
        EXPECT_FALSE(fs::exists(inst / "Uninstall"));
        EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
        EXPECT_EQ(read_file(outside / "grid" / "bda_verify.comp.spv"), "someone else's");
        EXPECT_EQ(read_file(outside / "bin" / "quellhaven"), "someone else's workspace");
    }
}

// A desktop shortcut replaced by a link is removed as a link. Its target file keeps its contents.
TEST_F(UninstallTree, ShortcutLinksAreRemovedNeverFollowed) {
    write_file(root / "outside" / "precious.txt", "keep me");
    fs::remove(home / "Desktop" / "Quellhaven.desktop");
    fs::create_symlink(root / "outside" / "precious.txt", home / "Desktop" / "Quellhaven.desktop");
    const ProgramRun result = run({"--silent"}, "");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Desktop" / "Quellhaven.desktop")));
    EXPECT_EQ(read_file(root / "outside" / "precious.txt"), "keep me");
}

// Only shortcuts with the installation's own names are removed. The menu folder stays because it
// still holds a foreign file, and the other desktop file stays.
TEST_F(UninstallTree, ForeignShortcutsStayWithTheirFolder) {
    write_file(apps / "Quellhaven" / "Quellhaven Docs.desktop", "[Desktop Entry]\n");
    write_file(home / "Desktop" / "Other.desktop", "[Desktop Entry]\n");
    const ProgramRun result = run({"--silent"}, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(fs::exists(apps / "Quellhaven" / "Quellhaven.desktop"));
    EXPECT_FALSE(fs::exists(apps / "Quellhaven" / "Uninstall Quellhaven.desktop"));
    EXPECT_TRUE(fs::exists(apps / "Quellhaven" / "Quellhaven Docs.desktop"));
    EXPECT_TRUE(fs::exists(home / "Desktop" / "Other.desktop"));
    EXPECT_FALSE(fs::exists(home / "Desktop" / "Quellhaven.desktop"));
}

TEST_F(UninstallTree, XdgDataHomeChoosesTheMenuFolder) {
    const fs::path data = root / "data";
    write_file(data / "applications" / "Quellhaven" / "Quellhaven.desktop", "[Desktop Entry]\n");
    // The absolute data folder moves the menu folder to data/applications.
    extra_env.push_back("XDG_DATA_HOME=" + data.string());
    const ProgramRun result = run({"--silent"}, "");
    EXPECT_EQ(result.exit_code, 0);
    // That folder held only the installation's shortcut, so it is removed entirely.
    EXPECT_FALSE(fs::exists(data / "applications" / "Quellhaven"));
    // The default menu folder is not the one in use, so it is left alone.
    EXPECT_TRUE(fs::exists(apps / "Quellhaven" / "Quellhaven.desktop"));
}

TEST_F(UninstallTree, AFailedRemovalIsReportedAndKeepsTheMarker) {
    // Fails one listed file and passes every other to the real removal, simulating a busy file
    // without touching permissions.
    const RemoveFileFn failing_shader = [](const fs::path& dir, const std::string& relative) {
        if (relative == "shaders/grid/bda_verify.comp.spv") {
            return EntryResult{EntryOutcome::failed, "Device or resource busy", {}};
        }
        return remove_installed_file(dir, relative);
    };
    std::istringstream in;
    std::ostringstream out, err;
    // One failed entry makes the whole run fail with exit code 1 and an error on stderr of the
    // form "<full path>: <message>".
    EXPECT_EQ(run_uninstall(request_for(inst), in, out, err, failing_shader), 1);
    EXPECT_NE(err.str().find((inst / "shaders/grid/bda_verify.comp.spv").string() +
                             ": Device or resource busy"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(out.str(), "");
    // After the failure the earlier-listed workspace file, the failing file, the marker and the
    // program all still exist. A later run can therefore still recognise the installation.
    EXPECT_TRUE(fs::exists(inst / "bin" / "quellhaven"));
    EXPECT_TRUE(fs::exists(inst / "shaders" / "grid" / "bda_verify.comp.spv"));
    EXPECT_TRUE(fs::exists(inst / std::string(kMarkerFileName)));
    EXPECT_TRUE(fs::exists(inst / "Uninstall"));

    // A second run with nothing in the way finishes the job.
    std::ostringstream out2, err2;
    // Called without a remover, so the real one is used. The same empty input is never read
    // because the request is silent.
    EXPECT_EQ(run_uninstall(request_for(inst), in, out2, err2), 0) << err2.str();
    EXPECT_FALSE(fs::exists(inst));
}

TEST_F(UninstallTree, NeverActsOnTheRootOrTheHomeFolder) {
    // With "/" and HOME as targets, a valid marker and workspace are planted in home. The refusal
    // must come from the target alone.
    for (const fs::path& target : {fs::path("/"), home}) {
        write_file(home / "bin" / "quellhaven", "x");
        write_file(home / std::string(kMarkerFileName), kMarker);
        std::istringstream in;
        std::ostringstream out, err;
        int removals = 0;
        // Counts calls and reports success without touching anything. removals staying 0 proves no
        // removal was even attempted.
        const RemoveFileFn counting = [&](const fs::path&, const std::string&) {
            ++removals;
            return EntryResult{EntryOutcome::removed, {}, {}};
        };
        // Each forbidden target ends with exit code 1.
        EXPECT_EQ(run_uninstall(request_for(target), in, out, err, counting), 1) << target;
        EXPECT_EQ(removals, 0);
    }
}

TEST(UninstallLocation, InstallDirectoryIsTheProgramsOwnFolder) {
    // Called from this test executable, install_directory() gives the folder holding
    // qh_uninstall_tests, that is, the running program's own folder.
    const fs::path dir = install_directory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::exists(dir / "qh_uninstall_tests"));
}

// ---- The install step and the uninstaller together -------------------------------------

// Installs uninstall/tests/install_project (the project's install rules, with small
// files in place of the programs and shaders, and the real uninstaller) into
// temporary prefixes, then runs the installed uninstaller.
class InstallStep : public ::testing::Test {
protected:
    void SetUp() override {
        // The root is named per process and per test like UninstallTree's. A home folder inside it
        // serves as HOME for CMake and the uninstaller.
        root = fs::temp_directory_path() /
               ("qh_install_step_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "home");
    }
    void TearDown() override { fs::remove_all(root); }

    ProgramRun cmake(std::vector<std::string> args) {
        // The CMake path goes first as argv[0]; run_program does no PATH search.
        args.insert(args.begin(), QH_CMAKE_COMMAND);
        return run_program(root, args, {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string()}, "");
    }
    // Installs version 1 or 2 of the small project into `prefix`.
    void install(int version, const fs::path& prefix) {
        // One build folder serves both versions. The second configure overwrites the version
        // variable in the same cache before installing.
        const fs::path build = root / "build";
        const ProgramRun configured =
            cmake({"-S", std::string(QH_SOURCE_DIR) + "/uninstall/tests/install_project", "-B",
                   build.string(), "-DQH_SOURCE_DIR=" + std::string(QH_SOURCE_DIR),
                   "-DQH_UNINSTALL_PATH=" + std::string(QH_UNINSTALL_PATH),
                   "-DQH_PROBE_VERSION=" + std::to_string(version)});
        // ASSERT inside a void helper returns only from this helper. The calling test goes on to
        // its next steps.
        ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
        const ProgramRun installed = cmake({"--install", build.string(), "--prefix", prefix.string()});
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        // Empty stderr from the install is expected: no warning about a rule the marker cannot
        // follow.
        EXPECT_EQ(installed.err, "");  // no warning about a rule the marker cannot follow
    }
    ProgramRun uninstall(const fs::path& prefix) {
        // Runs the installed copy of the uninstaller in silent mode, with HOME in the temporary
        // tree.
        return run_program(root, {(prefix / "Uninstall").string(), "--silent"},
                           {"HOME=" + (root / "home").string(), "PATH=/usr/bin:/bin"}, "");
    }

    // Every path below `folder`, relative to it, sorted.
    static std::vector<std::string> tree(const fs::path& folder) {
        // Lists files and folders alike, relative to `folder`. Sorting makes comparisons
        // independent of the order in which the directory is walked.
        std::vector<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            paths.push_back(fs::relative(entry.path(), folder).string());
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    fs::path root;
};

// A prefix that other programs share (as ~/.local or /usr/local are), with an older
// installation's marker of the first format still in it.
TEST_F(InstallStep, SharedPrefixKeepsOtherProgramsFiles) {
    // A prefix that already holds another program's files and an old-format marker.
    const fs::path prefix = root / "home" / ".local";
    write_file(prefix / "bin" / "other-tool", "other");
    write_file(prefix / "share" / "applications" / "other.desktop", "[Desktop Entry]\n");
    write_file(prefix / "shaders" / "other.spv", "other spirv");
    write_file(prefix / std::string(kMarkerFileName),
               std::string(kOldMarkerFirstLine) + "\nbin\nshaders\nUninstall\n");
    const std::vector<std::string> before = tree(prefix);

    install(1, prefix);
    // The old marker is replaced. The new one lists only folders this install created: bin and
    // shaders existed already, so they and "." are absent and will survive the uninstall.
    EXPECT_EQ(read_file(prefix / std::string(kMarkerFileName)),
              std::string(kMarkerFirstLine) +
                  "\nfolder shaders/grid\nfolder shaders/include\nfolder shaders/retired\n"
                  "file Uninstall\nfile bin/quellhaven\nfile shaders/grid/bda_verify.comp.spv\n"
                  "file shaders/include/atlas_header.glsl\nfile shaders/retired/retired.comp.spv\n");

    const ProgramRun result = uninstall(prefix);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");  // nothing of the installation stayed
    // The result must equal the prior tree minus the old marker. The installation's files, its
    // folders and the first-format marker go; the other program's files stay.
    std::vector<std::string> expected = before;
    std::erase(expected, kMarkerFileName);
    EXPECT_EQ(tree(prefix), expected);
    EXPECT_EQ(read_file(prefix / "bin" / "other-tool"), "other");
}

// A newer version installed over an older one: one uninstall removes the files of
// both, and the folders either of them created.
TEST_F(InstallStep, SecondInstallOverTheFirstIsRemovedByOneUninstall) {
    // Runs once for a dedicated prefix and once for a shared one.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared prefix" : "dedicated prefix");
        const fs::path prefix = root / (shared ? "usr-local" : "opt-quellhaven");
        if (shared) write_file(prefix / "bin" / "other-tool", "other");
        install(1, prefix);
        install(2, prefix);
        // Version 1's retired shader survives the version 2 install, and version 2 adds a render
        // file, so the marker must cover both versions' files.
        EXPECT_TRUE(fs::exists(prefix / "shaders" / "retired" / "retired.comp.spv"));
        EXPECT_TRUE(fs::exists(prefix / "shaders" / "render" / "water_pbr.glsl"));

        const ProgramRun result = uninstall(prefix);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "");
        // In the shared prefix only the other program's bin and file remain. The dedicated prefix
        // disappears entirely, being a folder the installation created.
        if (shared) {
            EXPECT_EQ(tree(prefix), (std::vector<std::string>{"bin", "bin/other-tool"}));
        } else {
            EXPECT_FALSE(fs::exists(prefix));
        }
    }
}

TEST_F(InstallStep, UserFileInADedicatedBinIsKeptAndNamed) {
    // root/opt exists before the install, so only opt/quellhaven is created by it.
    const fs::path prefix = root / "opt" / "quellhaven";
    fs::create_directories(root / "opt");
    install(1, prefix);
    write_file(prefix / "bin" / "notes.txt", "mine");
    const ProgramRun result = uninstall(prefix);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The user's file is the only path printed. It keeps bin, and so the prefix, in place.
    EXPECT_EQ(result.out, (prefix / "bin" / "notes.txt").string() + "\n");
    EXPECT_EQ(tree(prefix), (std::vector<std::string>{"bin", "bin/notes.txt"}));
    // The folder above the prefix existed before the install and is not touched.
    EXPECT_TRUE(fs::exists(root / "opt"));
}

}  // namespace
}  // namespace qh::uninstall
