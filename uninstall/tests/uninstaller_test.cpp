// The uninstaller on throw-away installation trees: the real program copied into
// each tree, HOME and XDG_DATA_HOME pointing inside the tree, never at a real home.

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
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

const std::string kMarker = std::string(kMarkerFirstLine) + "\nbin\nshaders\n";

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class UninstallTree : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("qh_uninstall_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        inst = root / "Quellhaven";
        home = root / "home";
        fs::create_directories(inst / "bin");
        fs::copy_file(QH_UNINSTALL_PATH, inst / "Uninstall");
        write_file(inst / "bin" / "quellhaven", "workspace");
        write_file(inst / "shaders" / "grid" / "bda_verify.comp.spv", "spirv");
        write_file(inst / std::string(kMarkerFileName), kMarker);
        apps = home / ".local" / "share" / "applications";
        write_file(apps / "Quellhaven" / "Quellhaven.desktop", "[Desktop Entry]\n");
        write_file(apps / "Quellhaven" / "Uninstall Quellhaven.desktop", "[Desktop Entry]\n");
        write_file(home / "Desktop" / "Quellhaven.desktop", "[Desktop Entry]\n");
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the copied program with `input` as its standard input, from the tree's
    // root as working folder and with HOME inside the tree.
    ProgramRun run(const std::vector<std::string>& args, const std::string& input) {
        const fs::path in_file = root / "stdin.txt";
        const fs::path out_file = root / "stdout.txt";
        const fs::path err_file = root / "stderr.txt";
        write_file(in_file, input);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string program = (inst / "Uninstall").string();
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
        env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        ProgramRun result;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = read_file(out_file);
        result.err = read_file(err_file);
        return result;
    }

    bool installation_untouched() const {
        return fs::exists(inst / "Uninstall") && fs::exists(inst / "bin" / "quellhaven") &&
               fs::exists(inst / "shaders" / "grid" / "bda_verify.comp.spv") &&
               fs::exists(inst / std::string(kMarkerFileName)) &&
               fs::exists(apps / "Quellhaven" / "Quellhaven.desktop") &&
               fs::exists(home / "Desktop" / "Quellhaven.desktop");
    }

    fs::path root, inst, home, apps;
    std::vector<std::string> extra_env;
};

// ---- Small rules ----------------------------------------------------------------------

TEST(UninstallRules, SilentFlagAndAnswers) {
    EXPECT_TRUE(has_silent_flag({"Uninstall", "--silent"}));
    EXPECT_TRUE(has_silent_flag({"Uninstall", "x", "--SILENT"}));
    EXPECT_FALSE(has_silent_flag({"--silent"}));  // the program name does not count
    EXPECT_FALSE(has_silent_flag({"Uninstall", "-silent", "silent"}));

    const struct { const char* line; bool yes; } answers[] = {
        {"y", true}, {"Y", true}, {"yes", true}, {"YeS\r", true}, {"  yes  ", true},
        {"n", false}, {"", false}, {"no", false}, {"yess", false}, {"ja", false}};
    for (const auto& a : answers) EXPECT_EQ(is_yes_answer(a.line), a.yes) << a.line;
}

TEST(UninstallRules, MarkerNamesMustBePlainComponents) {
    const std::string first(kMarkerFirstLine);
    const struct { std::string text; bool ok; } cases[] = {
        {first + "\nbin\nshaders\n", true},
        {first + "\r\nbin\r\nshaders\r\n\n\n", true},
        {first + "\n", true},
        {"", false},
        {"bin\nshaders\n", false},
        {first + "\nbin\n\nshaders\n", false},
        {first + "\n.\n", false},
        {first + "\n..\n", false},
        {first + "\n/\n", false},
        {first + "\nbin/quellhaven\n", false},
        {first + "\n" + std::string(256, 'a') + "\n", false},
        {first + "\n" + std::string("a\0b", 3) + "\n", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names{"untouched"};
        std::string error;
        EXPECT_EQ(parse_install_marker(c.text, names, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(names, std::vector<std::string>{"untouched"});
            EXPECT_FALSE(error.empty());
        }
    }
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(parse_install_marker(first + "\n" + std::string(255, 'a') + "\nbin", names, error));
    EXPECT_EQ(names.size(), 2u);
}

TEST(UninstallRules, ShortcutFolders) {
    EXPECT_FALSE(shortcut_folders(nullptr, nullptr).available);
    EXPECT_FALSE(shortcut_folders("", "/data").available);
    const ShortcutFolders plain = shortcut_folders("/home/a", nullptr);
    EXPECT_EQ(plain.programs, fs::path("/home/a/.local/share/applications"));
    EXPECT_EQ(plain.desktop, fs::path("/home/a/Desktop"));
    EXPECT_EQ(shortcut_folders("/home/a", "/data").programs, fs::path("/data/applications"));
    EXPECT_EQ(shortcut_folders("/home/a", "relative").programs,
              fs::path("/home/a/.local/share/applications"));
}

// ---- The program on throw-away trees --------------------------------------------------

TEST_F(UninstallTree, NothingIsRemovedUnlessTheInstallationIsRecognised) {
    const struct {
        const char* what;
        std::string marker;  // empty: the marker file is deleted
        bool remove_workspace;
    } cases[] = {
        {"workspace missing", kMarker, true},
        {"marker missing", "", false},
        {"wrong first line", "Something else\nbin\n", false},
        {"dot-dot", std::string(kMarkerFirstLine) + "\nbin\n..\n", false},
        {"slash", std::string(kMarkerFirstLine) + "\n/\n", false},
        {"nested", std::string(kMarkerFirstLine) + "\n../home\n", false},
        {"blank between", std::string(kMarkerFirstLine) + "\nbin\n\nshaders\n", false},
        {"overlong", std::string(kMarkerFirstLine) + "\n" + std::string(300, 'x') + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.remove_workspace) fs::remove(inst / "bin" / "quellhaven");
        if (c.marker.empty()) {
            fs::remove(inst / std::string(kMarkerFileName));
        } else {
            write_file(inst / std::string(kMarkerFileName), c.marker);
        }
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
    for (const char* input : {"n\n", "\n", "", "maybe\n", "no\nyes\n"}) {
        const ProgramRun result = run({}, input);
        EXPECT_EQ(result.exit_code, 0) << input;
        EXPECT_NE(result.out.find("Remove Quellhaven from:\n" + inst.string() + "\n\n"),
                  std::string::npos);
        EXPECT_NE(result.out.find("APPDATA"), std::string::npos);
        EXPECT_NE(result.out.find(" [y/N] "), std::string::npos);
        EXPECT_EQ(result.out.find(kDoneText), std::string::npos);
        EXPECT_TRUE(installation_untouched()) << input;
    }
}

TEST_F(UninstallTree, YesRemovesTheWholeInstallationAndItsShortcuts) {
    const ProgramRun result = run({}, "Yes\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(kDoneText), std::string::npos);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(inst));
    EXPECT_FALSE(fs::exists(apps / "Quellhaven"));
    EXPECT_TRUE(fs::exists(apps));
    EXPECT_FALSE(fs::exists(home / "Desktop" / "Quellhaven.desktop"));
    EXPECT_TRUE(fs::exists(home / "Desktop"));
}

TEST_F(UninstallTree, SilentInAnyCaseNeverReadsTheAnswer) {
    const ProgramRun result = run({"--SILENT"}, "n\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(inst));
}

TEST_F(UninstallTree, UserFilesStayAndAreNamed) {
    write_file(inst / "exports" / "smoke_0001.vdb", "volume");
    write_file(inst / "imgui.ini", "[Window]\n");
    write_file(inst / "Quellhaven" / "settings.json", "{}\n");
    const ProgramRun result = run({"--silent"}, "");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(inst / "bin"));
    EXPECT_FALSE(fs::exists(inst / "shaders"));
    EXPECT_FALSE(fs::exists(inst / "Uninstall"));
    EXPECT_FALSE(fs::exists(inst / std::string(kMarkerFileName)));
    EXPECT_EQ(read_file(inst / "exports" / "smoke_0001.vdb"), "volume");
    EXPECT_TRUE(fs::exists(inst / "imgui.ini"));
    EXPECT_TRUE(fs::exists(inst / "Quellhaven" / "settings.json"));

    TearDown();
    SetUp();
    write_file(inst / "imgui.ini", "[Window]\n");
    const ProgramRun asked = run({}, "y\n");
    EXPECT_EQ(asked.exit_code, 0);
    EXPECT_NE(asked.out.find("kept in " + inst.string() + ": imgui.ini"), std::string::npos)
        << asked.out;
}

TEST_F(UninstallTree, LinksAreRemovedNeverFollowed) {
    write_file(root / "outside" / "precious.txt", "keep me");
    fs::create_directory_symlink(root / "outside", inst / "bin" / "linked_folder");
    fs::create_symlink(root / "outside" / "precious.txt", inst / "shaders" / "linked_file");
    // A shortcut that is a link to a file elsewhere loses the link only.
    fs::remove(home / "Desktop" / "Quellhaven.desktop");
    fs::create_symlink(root / "outside" / "precious.txt", home / "Desktop" / "Quellhaven.desktop");
    const ProgramRun result = run({"--silent"}, "");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(inst));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Desktop" / "Quellhaven.desktop")));
    EXPECT_EQ(read_file(root / "outside" / "precious.txt"), "keep me");
}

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
    extra_env.push_back("XDG_DATA_HOME=" + data.string());
    const ProgramRun result = run({"--silent"}, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(fs::exists(data / "applications" / "Quellhaven"));
    // The default menu folder is not the one in use, so it is left alone.
    EXPECT_TRUE(fs::exists(apps / "Quellhaven" / "Quellhaven.desktop"));
}

TEST_F(UninstallTree, AFailedRemovalIsReportedAndKeepsTheMarker) {
    UninstallRequest request;
    request.install_dir = inst;
    request.self_path = inst / "Uninstall";
    request.home = home;
    request.silent = true;
    request.shortcuts = shortcut_folders(home.c_str(), nullptr);
    const RemoveEntryFn failing_shaders = [](const fs::path& entry, std::string& error) {
        if (entry.filename() == "shaders") {
            error = "Device or resource busy";
            return false;
        }
        return remove_entry(entry, error);
    };
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(run_uninstall(request, in, out, err, failing_shaders), 1);
    EXPECT_NE(err.str().find((inst / "shaders").string() + ": Device or resource busy"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(fs::exists(inst / "bin" / "quellhaven"));
    EXPECT_TRUE(fs::exists(inst / "shaders"));
    EXPECT_TRUE(fs::exists(inst / std::string(kMarkerFileName)));
    EXPECT_TRUE(fs::exists(inst / "Uninstall"));

    // A second run with nothing in the way finishes the job.
    EXPECT_EQ(run_uninstall(request, in, out, err), 0);
    EXPECT_FALSE(fs::exists(inst));
}

TEST_F(UninstallTree, NeverActsOnTheRootOrTheHomeFolder) {
    for (const fs::path& target : {fs::path("/"), home}) {
        UninstallRequest request;
        request.install_dir = target;
        request.self_path = target / "Uninstall";
        request.home = home;
        request.silent = true;
        write_file(home / "bin" / "quellhaven", "x");
        write_file(home / std::string(kMarkerFileName), kMarker);
        std::istringstream in;
        std::ostringstream out, err;
        int removals = 0;
        const RemoveEntryFn counting = [&](const fs::path&, std::string&) {
            ++removals;
            return true;
        };
        EXPECT_EQ(run_uninstall(request, in, out, err, counting), 1) << target;
        EXPECT_EQ(removals, 0);
    }
}

TEST(UninstallLocation, InstallDirectoryIsTheProgramsOwnFolder) {
    const fs::path dir = install_directory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::exists(dir / "qh_uninstall_tests"));
}

}  // namespace
}  // namespace qh::uninstall
