/*
 * Tests shader lookup and executable-directory discovery against a throwaway directory tree. The
 * fixture lays out a fake install bin folder, a working directory and a build-tree shader folder,
 * and resolve passes empty paths to switch the working-directory or build-tree candidates off. The
 * tests fix the search order: shaders beside the executable, shaders one level up, the working
 * directory's shaders, the build tree, then four cwd build presets; folders are skipped, and a
 * miss falls back to the path beside the executable. The executable tests assume the binary is
 * named qh_core_tests.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

namespace qh {
namespace {

namespace fs = std::filesystem;

class ShaderLookup : public testing::Test {
protected:
    void SetUp() override {
        // The pid and test name keep parallel runs and separate tests from sharing a tree, and
        // remove_all clears anything left by an aborted run.
        root_ = fs::temp_directory_path() /
                ("qh_paths_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        exe_ = root_ / "install" / "bin";
        cwd_ = root_ / "work";
        // The build folder is not created here; only files placed with touch exist.
        build_ = root_ / "buildtree" / "shaders";
        fs::create_directories(exe_);
        fs::create_directories(cwd_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }

    // An empty path drops that whole group of candidates, as the empty-working-directory test
    // relies on.
    fs::path resolve(const fs::path& rel, bool with_cwd = true, bool with_build = true) const {
        return resolve_shader_path_from(rel, exe_, with_cwd ? cwd_ : fs::path(), with_build ? build_ : fs::path());
    }

    fs::path root_, exe_, cwd_, build_;
    const fs::path rel_ = fs::path("grid") / "a.comp.spv";
};

TEST_F(ShaderLookup, CandidatesInOrder) {
    const fs::path beside = exe_ / "shaders" / rel_;
    const fs::path up = exe_.parent_path() / "shaders" / rel_;
    const fs::path in_cwd = cwd_ / "shaders" / rel_;
    const fs::path in_build = build_ / rel_;
    const fs::path cwd_builds[] = {
        cwd_ / "build" / "windows-debug" / "shaders" / rel_,
        cwd_ / "build" / "windows-release" / "shaders" / rel_,
        cwd_ / "build" / "linux-debug" / "shaders" / rel_,
        cwd_ / "build" / "linux-release" / "shaders" / rel_,
    };
    // Create from the last candidate to the first, checking each time that the
    // newly created, earlier candidate wins.
    for (int i = 3; i >= 0; --i) {
        touch(cwd_builds[i]);
        EXPECT_EQ(resolve(rel_), cwd_builds[i]);
    }
    touch(in_build);
    EXPECT_EQ(resolve(rel_), in_build);
    touch(in_cwd);
    EXPECT_EQ(resolve(rel_), in_cwd);
    touch(up);
    EXPECT_EQ(resolve(rel_), up);
    touch(beside);
    EXPECT_EQ(resolve(rel_), beside);
}

TEST_F(ShaderLookup, FolderNamedLikeShaderIsSkipped) {
    // A directory at the highest-priority location must not count as a found shader.
    fs::create_directories(exe_ / "shaders" / rel_);
    touch(cwd_ / "shaders" / rel_);
    EXPECT_EQ(resolve(rel_), cwd_ / "shaders" / rel_);
}

TEST_F(ShaderLookup, MissingShaderGivesPathBesideExecutable) {
    // With nothing on disk, the first candidate is returned so any error names the expected
    // install location.
    EXPECT_EQ(resolve(rel_), exe_ / "shaders" / rel_);
}

TEST_F(ShaderLookup, ExistingAbsolutePathIsReturnedUnchanged) {
    const fs::path absolute = root_ / "elsewhere" / "x.spv";
    touch(absolute);
    EXPECT_EQ(resolve(absolute), absolute);
}

TEST_F(ShaderLookup, EmptyWorkingDirectoryTriesOnlyExecutableAndBuildTree) {
    // Present only under the working directory's candidates: unreachable without a cwd.
    touch(cwd_ / "shaders" / rel_);
    touch(cwd_ / "build" / "linux-debug" / "shaders" / rel_);
    // With the working directory off, both cwd-based files are ignored and the result falls back
    // to the executable path.
    EXPECT_EQ(resolve(rel_, false), exe_ / "shaders" / rel_);
    touch(build_ / rel_);
    EXPECT_EQ(resolve(rel_, false), build_ / rel_);
}

TEST(ExecutableDirectory, HoldsThisTestProgram) {
    const fs::path dir = executable_directory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::exists(dir / "qh_core_tests"));
}

TEST(ExecutableDirectory, LongPathIsReturnedWhole) {
    // Run a copy of this program from a folder whose path exceeds the first 1024-byte
    // buffer and let it print its own folder.
    const fs::path self = executable_directory() / "qh_core_tests";
    fs::path deep = fs::temp_directory_path() / ("qh_long_" + std::to_string(::getpid()));
    const fs::path top = deep;
    while (deep.native().size() < 1500) deep /= std::string(100, 'd');
    fs::create_directories(deep);
    fs::copy_file(self, deep / "qh_core_tests", fs::copy_options::overwrite_existing);
    const fs::path out = top / "out.txt";
    // Single quotes shield the path from the shell, and 2>&1 puts gtest's own output in the same
    // file.
    const std::string command = "'" + (deep / "qh_core_tests").string() +
                                "' --gtest_filter=ExecutableDirectory.PrintForLongPathTest > '" +
                                out.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The trailing newline requires the whole folder path; a truncated path followed directly by
    // "\n" would not match.
    EXPECT_NE(contents.find("EXE_DIR=" + deep.string() + "\n"), std::string::npos) << contents;
    fs::remove_all(top);
}

TEST(ExecutableDirectory, PrintForLongPathTest) {
    // On its own this only prints; its output is checked only when the long-path test runs it from
    // the deep copy.
    std::printf("EXE_DIR=%s\n", executable_directory().c_str());
}

}  // namespace
}  // namespace qh
