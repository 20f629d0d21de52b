#pragma once
// A written .vdb file checked with OpenVDB's own tools: vdb_print lists each named
// grid as a float grid, and python3-openvdb (Debian's /usr/bin/python3) reads each
// as a FloatGrid with active voxels and a positive, finite maximum.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "testing/program_run.h"
#include "testing/regex.h"

namespace qh::test_support {

inline void expect_openvdb_float_grids(const std::filesystem::path& vdb, std::initializer_list<const char*> grids) {
    const ProgramRun listing = run_program("vdb_print '" + vdb.string() + "'");
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    std::string names;
    for (const char* grid : grids) {
        EXPECT_TRUE(regex_search(listing.out, Regex(std::string("(^|\n)") + grid + " +float ")))
            << grid << "\n" << listing.out;
        names += std::string(names.empty() ? "" : ", ") + "'" + grid + "'";
    }
    const ProgramRun python = run_program(
        "/usr/bin/python3 -c \"import sys, pyopenvdb as vdb\n"
        "grids, _ = vdb.readAll(sys.argv[1])\n"
        "by_name = {g.name: g for g in grids}\n"
        "for name in (" + names + ",):\n"
        "    g = by_name[name]\n"
        "    assert type(g).__name__ == 'FloatGrid', name\n"
        "    assert g.activeVoxelCount() > 0, name\n"
        "    lo, hi = g.evalMinMax()\n"
        "    assert hi > 0.0 and lo == lo and hi == hi, (name, lo, hi)\n"
        "print('ok')\" '" + vdb.string() + "'");
    EXPECT_EQ(python.exit_code, 0) << python.out << python.err;
    EXPECT_EQ(python.out, "ok\n");
}

}  // namespace qh::test_support
