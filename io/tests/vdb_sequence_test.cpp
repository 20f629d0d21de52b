// Numbered VDB sequences, grid-name channels and file summaries.
#include "io/tests/vdb_test_util.h"
#include "io/vdb/vdb_sequence.h"
#include "io/vdb/vdb_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qh::io {
namespace {

using namespace testing_support;

// Fixture over the scratch folder `root_`. `touch` creates a one-byte file, enough for the scanner
// to see a regular file. `names` keeps only file names, so expectations do not depend on where
// `root_` lies.
class VdbSequence : public ScratchFolder {
protected:
    void touch(const std::string& name) { write_bytes(root_ / name, "x", 1); }

    static std::vector<std::string> names(const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const fs::path& p : paths) out.push_back(p.filename().string());
        return out;
    }
};

TEST_F(VdbSequence, FindsTheNumberedFilesOfOneSequence) {
    // Traced for the target smoke_0012.vdb: smoke_12 joins despite its shorter digit run, and
    // smoke_0013.VDB joins despite the upper-case extension. smoke_0014.vdb.bak has a different
    // ending, smokey_ has a different prefix, and smoke_.vdb has no digits. In smoke_00x1 the last
    // digit run is "1" after "smoke_00x", so its prefix does not match.
    for (const char* name : {"smoke_0010.vdb", "smoke_0011.vdb", "smoke_0012.vdb", "smoke_12.vdb", "smoke_0013.VDB",
                             "smoke_0014.vdb.bak", "smokey_0015.vdb", "smoke_.vdb", "smoke_00x1.vdb"})
        touch(name);
    // A folder whose name fits the pattern must be left out, as the expected list shows.
    fs::create_directories(root_ / "smoke_0016.vdb");  // a folder, not a file
    // The expected order follows the frame number, with smoke_0012 listed before smoke_12 at the
    // shared frame 12.
    EXPECT_EQ(names(scan_vdb_sequence(root_ / "smoke_0012.vdb")),
              (std::vector<std::string>{"smoke_0010.vdb", "smoke_0011.vdb", "smoke_0012.vdb", "smoke_12.vdb",
                                        "smoke_0013.VDB"}));

    // The digit run nearest the end decides; the text after it must match too.
    for (const char* name : {"fire.0003.beauty.vdb", "fire.0001.beauty.vdb", "fire.0002.other.vdb"}) touch(name);
    // fire.0002.other.vdb has the right prefix but the text after its digits differs from
    // ".beauty.vdb", so it is excluded.
    EXPECT_EQ(names(scan_vdb_sequence(root_ / "fire.0003.beauty.vdb")),
              (std::vector<std::string>{"fire.0001.beauty.vdb", "fire.0003.beauty.vdb"}));
}

TEST_F(VdbSequence, FallsBackToThePathOrNothing) {
    touch("volume.vdb");
    touch("scene.json");
    touch("frame_7.vdb");
    // 20 digits: beyond the i64 range, so that entry is no frame.
    touch("big_00000000000000000001.vdb");
    touch("big_99999999999999999999.vdb");
    // A name with no digit run before the extension yields just the given path.
    EXPECT_EQ(scan_vdb_sequence(root_ / "volume.vdb"), std::vector<fs::path>{root_ / "volume.vdb"});
    // The same holds for a non-VDB name: the path comes back alone.
    EXPECT_EQ(scan_vdb_sequence(root_ / "scene.json"), std::vector<fs::path>{root_ / "scene.json"});
    // A numbered name that does not exist gives an empty list, not the path.
    EXPECT_TRUE(scan_vdb_sequence(root_ / "missing_0001.vdb").empty());
    EXPECT_TRUE(scan_vdb_sequence("").empty());
    // The target's own digit run is larger than the i64 maximum of 9223372036854775807, so it
    // drops out of its own result. The all-zeros-then-1 entry parses as frame 1 and is the only
    // one listed.
    EXPECT_EQ(names(scan_vdb_sequence(root_ / "big_99999999999999999999.vdb")),
              std::vector<std::string>{"big_00000000000000000001.vdb"});

    // A path without a folder is looked up in the working directory.
    const fs::path before = fs::current_path();
    // EXPECT does not abort the test, so the working directory below is restored even when the
    // check fails.
    fs::current_path(root_);
    // A bare file name is resolved against the working directory, which is `root_` here.
    EXPECT_EQ(names(scan_vdb_sequence("frame_7.vdb")), std::vector<std::string>{"frame_7.vdb"});
    fs::current_path(before);
}

// Scans in a child process; as root the child first becomes "nobody", for whom a
// folder without read permission really cannot be listed.
std::string scan_without_rights(const fs::path& file) {
    // The pipe carries the child's result, one path per line, back to the parent.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    // The child leaves with `_exit`, so the forked copy of the test process runs no atexit
    // handlers and flushes no duplicated stdio buffers.
    if (child == 0) {
        ::close(fds[0]);
        // Group before user: once the uid is dropped, the process may no longer change its group.
        // Exit code 2 marks a failed drop.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        std::string out;
        for (const fs::path& p : scan_vdb_sequence(file)) out += p.string() + "\n";
        // A short write exits with 3. Every nonzero exit becomes "child failed" in the parent, so
        // a broken child cannot look like an empty scan.
        if (::write(fds[1], out.data(), out.size()) != ssize_t(out.size())) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[512];
    // The read loop ends at EOF. EOF only arrives once both write ends are closed: the parent's
    // above and the child's at exit.
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0) result.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Failures are returned as text, so the test's string comparison shows them.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return result;
}

TEST_F(VdbSequence, AFolderThatCannotBeListedGivesThePathAlone) {
    const fs::path locked = root_ / "locked";
    fs::create_directories(locked);
    write_bytes(locked / "smoke_0001.vdb", "x", 1);
    write_bytes(locked / "smoke_0002.vdb", "x", 1);
    // Everyone may pass through the folders; nobody but root may list the locked one.
    ::chmod(root_.c_str(), 0711);
    ::chmod(locked.c_str(), 0311);
    // With mode 0311 not even the owner may read the folder, so listing fails whether or not the
    // process started as root.
    const std::string found = scan_without_rights(locked / "smoke_0001.vdb");
    ::chmod(locked.c_str(), 0755);
    // Only the given path comes back; its sibling smoke_0002.vdb cannot be found.
    EXPECT_EQ(found, (locked / "smoke_0001.vdb").string() + "\n");
}

// Traced cases: matching ignores case ("VELOCITY.Y"), and "fuel_temperature" gives Temperature
// rather than Fuel. A velocity name needs a component ("v" and "velocity" give None). "phi" counts
// as Density but "phi2" does not.
TEST(VdbChannelNames, FirstMatchingRuleDecides) {
    const struct {
        const char* name;
        VdbChannel channel;
    } cases[] = {
        {"Density", VdbChannel::Density},         {"temperature", VdbChannel::Temperature},
        {"flames", VdbChannel::Temperature},      {"fuel", VdbChannel::Fuel},
        {"vel.x", VdbChannel::VelocityX},         {"VELOCITY.Y", VdbChannel::VelocityY},
        {"v.z", VdbChannel::VelocityZ},           {"vx", VdbChannel::VelocityX},
        {"vz_extra", VdbChannel::None},           {"v", VdbChannel::None},
        {"velocity", VdbChannel::None},           {"phi", VdbChannel::Density},
        {"phi2", VdbChannel::None},               {"surface_sdf", VdbChannel::Density},
        {"fuel_temperature", VdbChannel::Temperature}, {"heat", VdbChannel::Temperature},
        {"smoke_vel.x", VdbChannel::VelocityX},   {"", VdbChannel::None},
    };
    // Streaming the name labels which table row failed.
    for (const auto& c : cases) EXPECT_EQ(classify_vdb_grid_name(c.name), c.channel) << c.name;
}

TEST_F(VdbSequence, SummaryOfAWrittenFile) {
    std::vector<VdbExportGrid> grids(2);
    grids[0].name = "density";
    grids[0].leaves.resize(2);
    grids[0].leaves[1].coord = {1, 0, 0};
    // Each of the two leaves gets one changed voxel, giving the 2 active voxels checked below. The
    // -3 shows that max_abs_value takes the magnitude.
    grids[0].leaves[0].values[7] = -3.0f;
    grids[0].leaves[1].values[9] = 2.0f;
    grids[1].name = "temperature";
    const fs::path file = root_ / "summary.vdb";
    ASSERT_TRUE(write_vdb(file, {0, 0, 0}, 0.25f, grids));
    VdbFileSummary summary;
    std::string error;
    ASSERT_TRUE(read_vdb_summary(file, summary, &error)) << error;
    // These version numbers match the "VDB version: 8.1/224" that vdb_print must report for the
    // writer's files.
    EXPECT_EQ(summary.file_version, 224u);
    EXPECT_EQ(summary.library_major, 8u);
    EXPECT_EQ(summary.library_minor, 1u);
    ASSERT_EQ(summary.grids.size(), 2u);
    EXPECT_EQ(summary.grids[0].name, "density");
    EXPECT_EQ(summary.grids[0].type_name, "Tree_float_5_4_3");
    EXPECT_EQ(summary.grids[0].leaf_count, 2);
    EXPECT_EQ(summary.grids[0].active_voxel_count, 2u);
    EXPECT_EQ(summary.grids[0].max_abs_value, 3.0f);
    EXPECT_EQ(summary.grids[0].voxel_size, 0.25);
    // A grid written without leaves is still listed, with 0 leaves.
    EXPECT_EQ(summary.grids[1].leaf_count, 0);

    // Setting a stale version first proves that a failed read resets the summary: the version goes
    // back to 0 and the grid list is cleared.
    summary.file_version = 7;
    EXPECT_FALSE(read_vdb_summary(root_ / "absent.vdb", summary, &error));
    EXPECT_EQ(error, "Unable to open VDB file: " + (root_ / "absent.vdb").string());
    EXPECT_EQ(summary.file_version, 0u);
    EXPECT_TRUE(summary.grids.empty());
}

}  // namespace
}  // namespace qh::io
