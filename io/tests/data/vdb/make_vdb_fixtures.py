#!/usr/bin/python3
"""Makes the OpenVDB reader fixtures in this folder. Run once; the outputs are committed.

Needs python3-openvdb and vdb_tool (libopenvdb-tools). The flag-1 and flag-4 files and
the int32 grid come from vdb_flags_generator.cpp (see the build line at its top), which
this script runs when its binary is given as the first argument.

    /usr/bin/python3 make_vdb_fixtures.py [path/to/vdb_flags_generator]
"""
import math
import os
import subprocess
import sys

import pyopenvdb as vdb

HERE = os.path.dirname(os.path.abspath(__file__))


def out(name):
    return os.path.join(HERE, name)


def scattered_float():
    """A small fog-like float grid across negative and positive coordinates."""
    grid = vdb.FloatGrid(0.25)
    grid.name = "density"
    grid.transform = vdb.createLinearTransform(voxelSize=0.5)
    grid.transform.translate((1.5, -2.0, 0.25))
    acc = grid.getAccessor()
    # Negative x and positive y, z: two root nodes, so the uncompressed files stay small.
    for i in range(-12, 13):
        for j in range(0, 16):
            for k in range(0, 12):
                r = math.sqrt(i * i + (j - 6) ** 2 + (k - 5) ** 2)
                if r < 9.5 and (i + 2 * j + 3 * k) % 5 != 0:
                    acc.setValueOn((i, j, k), round(1.0 - r / 10.0, 3))
    # Inactive voxels that differ from the background (metadata 2, 4, 5 and 6 cases).
    acc.setValueOff((-12, 0, 0), 0.75)
    acc.setValueOff((12, 5, 8), -0.5)
    acc.setValueOn((1000, 2000, 37), 3.5)
    return grid


def velocity():
    grid = vdb.Vec3SGrid((0.0, 0.0, 0.0))
    grid.name = "vel"
    grid.transform = vdb.createLinearTransform(voxelSize=0.1)
    acc = grid.getAccessor()
    for i in range(0, 13):
        for j in range(0, 13):
            for k in range(0, 5):
                if (i * j + k) % 3 == 0 and i + j > 4:
                    acc.setValueOn((i, j, k), (0.5 * i, -0.25 * j, 0.125 * k + 1.0))
    return grid


def fog_with_tiles():
    """A fog sphere whose core is filled with constant active tiles."""
    grid = vdb.FloatGrid(0.0)
    grid.name = "fog"
    grid.transform = vdb.createLinearTransform(voxelSize=0.2)
    acc = grid.getAccessor()
    radius = 14.0
    for i in range(9, 40):
        for j in range(9, 40):
            for k in range(9, 40):
                r = math.sqrt((i - 24) ** 2 + (j - 24) ** 2 + (k - 24) ** 2)
                if radius - 2.0 < r < radius:
                    acc.setValueOn((i, j, k), round((radius - r) / 2.0, 4))
    grid.fill((16, 16, 16), (31, 31, 31), 1.0, True)   # eight active 8^3 tiles
    grid.fill((40, 16, 16), (47, 23, 23), 0.5, False)   # one inactive non-background tile
    grid.prune()
    return grid


def level_set():
    grid = vdb.createLevelSetSphere(radius=4.0, center=(8.0, 8.0, 8.0), voxelSize=0.25, halfWidth=3.0)
    grid.name = "surface"
    return grid


def write(name, grids, half=False):
    for g in grids:
        g.saveFloatAsHalf = half
    vdb.write(out(name), grids=grids)


def recode(src, dst, codec, bits=32):
    subprocess.run(["vdb_tool", "-read", out(src), "-write", out(dst), "codec=" + codec, "bits=%d" % bits],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    # python3-openvdb's own default compression.
    write("py_float.vdb", [scattered_float()])
    write("py_half.vdb", [scattered_float()], half=True)
    write("py_vec3s.vdb", [velocity()])
    write("py_fog_tiles.vdb", [fog_with_tiles()])
    write("py_level_set.vdb", [level_set()])

    # The same grids in every codec vdb_tool offers, full and half width.
    for codec in ("none", "zip", "active", "blosc"):
        recode("py_float.vdb", "tool_float_%s.vdb" % codec, codec)
        recode("py_float.vdb", "tool_half_%s.vdb" % codec, codec, 16)
        recode("py_vec3s.vdb", "tool_vec3s_%s.vdb" % codec, codec)
    recode("py_level_set.vdb", "tool_level_set_zip.vdb", "zip")
    # Written to a stream: no grid offsets, each grid follows its descriptor.
    with open(out("tool_vec3s_streamed.vdb"), "wb") as streamed:
        subprocess.run(["vdb_tool", "-read", out("py_vec3s.vdb"), "-write", "stdout.vdb"], check=True,
                       stdout=streamed, stderr=subprocess.DEVNULL)

    # Types this system never reads as float, alone and beside a float grid.
    mask = vdb.BoolGrid(False)
    mask.name = "mask"
    mask.getAccessor().setValueOn((1, 2, 3), True)
    mask.getAccessor().setValueOn((-9, 0, 4), True)
    vdb.write(out("py_bool.vdb"), grids=[mask])
    vdb.write(out("py_mixed.vdb"), grids=[mask, scattered_float(), velocity()])

    # A grid that shares its tree with another one is stored as an instance.
    base = scattered_float()
    twin = base.copy()
    twin.name = "density_twin"
    twin.transform = vdb.createLinearTransform(voxelSize=2.0)
    vdb.write(out("py_instance.vdb"), grids=[base, twin])

    if len(sys.argv) > 1:
        subprocess.run([sys.argv[1], HERE], check=True)


if __name__ == "__main__":
    main()
