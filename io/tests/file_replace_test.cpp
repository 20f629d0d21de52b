/*
 * Checks that replacing a file never harms the older one. Every image, volume and mesh writer is
 * made to fail on a tiny mounted filesystem, and each must leave the old bytes and the folder
 * listing unchanged. remove_stale_temporaries deletes only the temporaries of ended processes for
 * the same target. A ReplacingFile dropped without finish leaves the target as it was, while
 * finish swaps in the new bytes.
 */
#include "io/file_replace.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/mesh/alembic_ogawa.h"
#include "io/image/exr_writer.h"
#include "io/mesh/glb_writer.h"
#include "io/mesh/mesh.h"
#include "io/mesh/obj.h"
#include "io/image/png_writer.h"
#include "io/vdb/vdb_writer.h"
#include "testing/file_contents.h"
#include "testing/scratch_dir.h"
#include "testing/tiny_filesystem.h"

namespace qh::io {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Sorted, so comparing listings does not depend on the order in which the directory iterator
    // returns entries.
    std::sort(names.begin(), names.end());
    return names;
}

// A mesh whose files (OBJ, GLB, Alembic) are several hundred KiB: random points,
// so no writer can make them small.
TriangleMesh large_mesh() {
    // A fixed seed gives the same mesh, and so the same file sizes, on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    TriangleMesh mesh;
    for (int i = 0; i < 30000; ++i) {
        mesh.positions.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    }
    // Overlapping triangles (i, i+1, i+2) for i = 0..29997 give 29998 triangles, or 89994 indices.
    for (uint32_t i = 0; i + 2 < 30000; ++i) mesh.indices.insert(mesh.indices.end(), {i, i + 1, i + 2});
    mesh.recompute_normals(true);
    return mesh;
}

// Every writer, on a disk too small for its new file, reports the failure and
// leaves the older file byte for byte, with no temporary beside it.
TEST(FileReplace, EveryWriterOnAFullDiskKeepsTheOlderFile) {
    test_support::ScratchDir scratch("full_disk");
    // The filesystem holds only 192 KiB. When it cannot be mounted, the test is skipped with the
    // reason the helper gives.
    test_support::TinyFilesystem disk(scratch / "disk", 192 * 1024);
    if (!disk.mounted) GTEST_SKIP() << disk.reason;

    std::mt19937 random(3);
    std::vector<uint8_t> noise(256 * 256 * 4);
    // Random bytes resist compression, and the raw RGBA8 image alone is 256*256*4 = 262144 bytes,
    // already more than the 192 KiB disk.
    for (uint8_t& byte : noise) byte = uint8_t(random());
    std::vector<float> image(256 * 256 * 4);
    for (float& value : image) value = float(random() % 1000) / 7.0f;
    const TriangleMesh mesh = large_mesh();
    VdbExportGrid grid{.name = "density"};
    for (int32_t i = 0; i < 120; ++i) {
        VdbLeaf& leaf = grid.leaves.emplace_back();
        // The leaves sit 8 apart along x, each at its own coordinate. Their values lie in [0.001,
        // 1.0], since 999/1000 + 0.001 = 1.0.
        leaf.coord = {8 * i, 0, 0};
        for (float& value : leaf.values) value = float(random() % 1000) / 1000.0f + 0.001f;
    }

    struct Row {
        const char* file;
        std::function<bool(const fs::path&, std::string*)> write;
    };
    const std::vector<Row> rows = {
        {"shot.png", [&](const fs::path& p, std::string* e) { return write_png_rgba8(p, 256, 256, noise.data(), e); }},
        {"shot.exr",
         [&](const fs::path& p, std::string* e) { return write_exr_rgba_half(p, 256, 256, image.data(), e); }},
        {"fog.vdb", [&](const fs::path& p, std::string* e) { return write_vdb(p, {0, 0, 0}, 0.1f, {grid}, e); }},
        {"mesh.obj", [&](const fs::path& p, std::string* e) { return write_obj(p, mesh, e); }},
        {"mesh.glb", [&](const fs::path& p, std::string* e) { return write_glb(p, mesh, e); }},
        {"mesh.abc", [&](const fs::path& p, std::string* e) { return write_alembic_ogawa(p, mesh, e); }},
    };
    // Six 16 KiB files take 96 KiB, so all of them fit before any writer runs.
    const std::string older(16 * 1024, 'o');
    for (const Row& row : rows) {
        ASSERT_TRUE(test_support::write_file(disk.path / row.file, older)) << row.file;
    }
    // Taken after setup, so any temporary left behind by a failed write shows up as a difference
    // in the listing.
    const std::vector<std::string> before = folder_names(disk.path);
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(row.write(disk.path / row.file, &error)) << row.file;
        EXPECT_FALSE(error.empty()) << row.file;
        EXPECT_EQ(test_support::read_file(disk.path / row.file), older) << row.file;
        // Each writer is checked right after its own failure, on the same nearly full disk the
        // earlier rows left.
        EXPECT_EQ(folder_names(disk.path), before) << row.file;
    }
}

// A save cut short by a kill leaves "<name>.tmp-<pid>[-<n>]"; the next save's clean-up
// removes those of processes that have ended and keeps those of running ones (they
// may be saving at that moment) and every other file.
TEST(FileReplace, StaleTemporariesOfEndedProcessesAreRemoved) {
    test_support::ScratchDir scratch("stale_temporaries");
    // The child exits at once and is reaped below, so its pid names a process that has ended.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string dead = std::to_string(ended);
    // The parent of the test process is running, so its pid stands for a live saver.
    const std::string alive = std::to_string(::getppid());
    const fs::path target = scratch / "settings.json";
    // These must survive: live pids with and without a counter, a pid followed by a non-digit, an
    // empty pid, and a dead pid's temporary belonging to a different file.
    const std::vector<std::string> kept = {"settings.json",
                                           "settings.json.tmp-" + alive,
                                           "settings.json.tmp-" + alive + "-3",
                                           "settings.json.tmp-" + dead + "x",
                                           "settings.json.tmp-",
                                           "other.json.tmp-" + dead};
    // Only these two match the target, a dead pid and an optional numeric counter, so the function
    // must report exactly 2.
    const std::vector<std::string> stale = {"settings.json.tmp-" + dead, "settings.json.tmp-" + dead + "-12"};
    for (const std::string& name : kept) ASSERT_TRUE(test_support::write_file(scratch / name, "x"));
    for (const std::string& name : stale) ASSERT_TRUE(test_support::write_file(scratch / name, "x"));

    EXPECT_EQ(remove_stale_temporaries(target), 2);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_names(scratch.path), expected);
}

// A write given up (the writer found a fault half-way) leaves no temporary, and the
// target as it was.
TEST(FileReplace, ADiscardedWriteLeavesTheTargetAsItWas) {
    test_support::ScratchDir scratch("discarded");
    const fs::path target = scratch / "capture.raw";
    ASSERT_TRUE(test_support::write_file(target, "older"));
    {
        // This goes out of scope without finish, which discards the partial write.
        ReplacingFile file;
        ASSERT_TRUE(file.open(target));
        file.stream << "half of a newer file";
    }
    EXPECT_EQ(test_support::read_file(target), "older");
    EXPECT_EQ(folder_names(scratch.path), std::vector<std::string>{"capture.raw"});

    // A fresh open after the discard still works, and finishing it leaves only the target in the
    // folder.
    ReplacingFile file;
    ASSERT_TRUE(file.open(target));
    file.stream << "newer";
    EXPECT_EQ(file.finish(), ReplaceFileResult::Ok);
    EXPECT_EQ(test_support::read_file(target), "newer");
    EXPECT_EQ(folder_names(scratch.path), std::vector<std::string>{"capture.raw"});
}

}  // namespace
}  // namespace qh::io
