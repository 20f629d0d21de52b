#!/usr/bin/python3
"""Checks volumes against python3-openvdb.

Reads a listing written by the C++ tests (one block per .vdb file: the grids as our
reader sees them, or as our writer meant them) and compares every grid with what
OpenVDB itself reads from the file: background, voxel size, index-to-world, active
voxel count, the value and active state of every active voxel (tiles expanded),
and every value of every listed leaf (inactive ones included). Grids of other
types must be listed as skipped. Prints "OK <files>" when all agree, otherwise one
line per difference (at most a few per grid) and "FAIL".

Listing lines, tab-separated:
  F  path
  G  name  type  background  voxel_size  m00 .. m33  active_count  leaf_count
  L  cx cy cz  mask(128 hex digits)  512 values (space-separated)
  S  name  type
"""
import sys

import numpy as np
import pyopenvdb as vdb

problems = []


def problem(text):
    if len(problems) < 200:
        problems.append(text)


def parse(listing_path):
    files = []
    with open(listing_path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "F":
                files.append({"path": parts[1], "grids": {}, "skipped": set()})
            elif parts[0] == "G":
                matrix = [float(x) for x in parts[5:21]]
                files[-1]["grids"][parts[1]] = {
                    "type": parts[2], "background": np.float32(float(parts[3])),
                    "voxel_size": float(parts[4]), "matrix": np.array(matrix).reshape(4, 4),
                    "active": int(parts[21]), "leaves": {}}
                current = files[-1]["grids"][parts[1]]
            elif parts[0] == "L":
                coord = (int(parts[1]), int(parts[2]), int(parts[3]))
                mask = bytes.fromhex(parts[4])
                values = np.array([float(x) for x in parts[5].split(" ")], dtype=np.float32)
                current["leaves"][coord] = (mask, values)
            elif parts[0] == "S":
                files[-1]["skipped"].add(parts[1])
    return files


def components(grid):
    """Our grids for one OpenVDB grid: (our name, component index or None)."""
    if grid.valueTypeName == "vec3s":
        return [(grid.name + s, i) for i, s in enumerate((".x", ".y", ".z"))]
    return [(grid.name, None)]


def check_grid(path, grid, ours, component):
    where = "%s %s" % (path, grid.name if component is None else grid.name + "[%d]" % component)
    bg = grid.background if component is None else grid.background[component]
    if np.float32(bg) != ours["background"]:
        problem("%s: background %r, ours %r" % (where, bg, ours["background"]))
    vs = grid.transform.voxelSize()
    if abs(vs[0] - ours["voxel_size"]) > 1e-12 * max(1.0, abs(vs[0])):
        problem("%s: voxel size %r, ours %r" % (where, vs[0], ours["voxel_size"]))
    for ijk in ((0, 0, 0), (1, 2, 3), (-5, 7, 11), (100, -200, 300)):
        world = np.array(grid.transform.indexToWorld(ijk))
        mine = (np.array(list(ijk) + [1.0]) @ ours["matrix"])[:3]
        if np.max(np.abs(world - mine)) > 1e-9 * max(1.0, np.max(np.abs(world))):
            problem("%s: indexToWorld%s %r, ours %r" % (where, ijk, world, mine))
    if grid.activeVoxelCount() != ours["active"]:
        problem("%s: activeVoxelCount %d, ours %d" % (where, grid.activeVoxelCount(), ours["active"]))

    leaves = ours["leaves"]
    # Every active voxel, tiles expanded, must be active in our leaves with the same value.
    bad = 0
    for item in grid.iterOnValues():
        lo, hi, value = item["min"], item["max"], item["value"]
        if component is not None:
            value = value[component]
        for i in range(lo[0], hi[0] + 1):
            for j in range(lo[1], hi[1] + 1):
                for k in range(lo[2], hi[2] + 1):
                    leaf = leaves.get((i >> 3, j >> 3, k >> 3))
                    v = ((i & 7) << 6) | ((j & 7) << 3) | (k & 7)
                    if leaf is None or not (leaf[0][v >> 3] >> (v & 7)) & 1 or leaf[1][v] != np.float32(value):
                        bad += 1
                        if bad <= 3:
                            problem("%s: active voxel %s = %r, ours %s" % (
                                where, (i, j, k), value, None if leaf is None else (leaf[1][v], leaf[0][v >> 3])))
    # Every value of every leaf we list, active or not, must match OpenVDB's.
    shape = (8, 8, 8) if component is None else (8, 8, 8, 3)
    for coord, (mask, values) in leaves.items():
        dense = np.zeros(shape, dtype=np.float32)
        grid.copyToArray(dense, ijk=(coord[0] * 8, coord[1] * 8, coord[2] * 8))
        expected = dense.reshape(512) if component is None else dense[..., component].reshape(512)
        differ = np.nonzero(expected != values)[0]
        if len(differ):
            bad += 1
            if bad <= 3:
                v = differ[0]
                problem("%s: leaf %s voxel %d = %r, ours %r (%d differ)" % (
                    where, coord, v, expected[v], values[v], len(differ)))


def check_file(entry):
    path = entry["path"]
    grids, _ = vdb.readAll(path)
    seen = set()
    for grid in grids:
        if grid.valueTypeName not in ("float", "vec3s"):
            if grid.name not in entry["skipped"]:
                problem("%s: grid %s of type %s not listed as skipped" % (path, grid.name, grid.valueTypeName))
            continue
        for name, component in components(grid):
            seen.add(name)
            if name not in entry["grids"]:
                problem("%s: grid %s missing from ours" % (path, name))
                continue
            check_grid(path, grid, entry["grids"][name], component)
    for name in entry["grids"]:
        if name not in seen:
            problem("%s: our grid %s not in the file" % (path, name))


def main():
    files = parse(sys.argv[1])
    for entry in files:
        try:
            check_file(entry)
        except Exception as e:  # a file OpenVDB cannot read is a difference too
            problem("%s: OpenVDB failed: %s" % (entry["path"], e))
    for p in problems:
        print(p)
    print("FAIL" if problems else "OK %d" % len(files))


if __name__ == "__main__":
    main()
