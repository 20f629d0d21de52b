#pragma once
// Written .vdb files checked with OpenVDB's own tools: vdb_print lists each named
// grid as a float grid, and python3-openvdb (Debian's /usr/bin/python3) reads each
// as a FloatGrid with active voxels and a positive, finite maximum. One Python
// start reads every file of a call (the start is most of its cost).

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/regex.h"

namespace qh::test_support {

inline void expect_openvdb_float_grids(const std::vector<std::filesystem::path>& files,
                                       std::initializer_list<const char*> grids) {
    ASSERT_FALSE(files.empty());
    std::string names;
    for (const char* grid : grids) names += std::string(names.empty() ? "" : ", ") + "'" + grid + "'";
    std::string arguments;
    for (const std::filesystem::path& vdb : files) {
        SCOPED_TRACE(vdb.string());
        const ProgramRun listing = run_program("vdb_print '" + vdb.string() + "'");
        ASSERT_EQ(listing.exit_code, 0) << listing.err;
        for (const char* grid : grids) {
            EXPECT_TRUE(regex_search(listing.out, Regex(std::string("(^|\n)") + grid + " +float ")))
                << grid << "\n" << listing.out;
        }
        arguments += " '" + vdb.string() + "'";
    }
    const ProgramRun python = run_program(
        "/usr/bin/python3 -c \"import sys, pyopenvdb as vdb\n"
        "for path in sys.argv[1:]:\n"
        "    grids, _ = vdb.readAll(path)\n"
        "    by_name = {g.name: g for g in grids}\n"
        "    for name in (" + names + ",):\n"
        "        g = by_name[name]\n"
        "        assert type(g).__name__ == 'FloatGrid', (path, name)\n"
        "        assert g.activeVoxelCount() > 0, (path, name)\n"
        "        lo, hi = g.evalMinMax()\n"
        "        assert hi > 0.0 and lo == lo and hi == hi, (path, name, lo, hi)\n"
        "    print('ok', path)\"" + arguments);
    EXPECT_EQ(python.exit_code, 0) << python.out << python.err;
    std::string expected;
    for (const std::filesystem::path& vdb : files) expected += "ok " + vdb.string() + "\n";
    EXPECT_EQ(python.out, expected);
}

inline void expect_openvdb_float_grids(const std::filesystem::path& vdb, std::initializer_list<const char*> grids) {
    expect_openvdb_float_grids(std::vector<std::filesystem::path>{vdb}, grids);
}

}  // namespace qh::test_support
