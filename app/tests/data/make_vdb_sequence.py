"""Writes a numbered sequence of OpenVDB fog volumes with python3-openvdb.

    make_vdb_sequence.py FOLDER PREFIX COUNT RADIUS

Files FOLDER/PREFIX0000.vdb .. hold one float grid "density": a ball of RADIUS
voxels around index (c, c, c), c = RADIUS + 12, whose values fall from 1 at the
centre towards 0 at the rim (so no leaf is constant and none is stored as a tile),
scaled by 1 + 0.05 n in file n. The transform has a voxel size of 1/32 and puts
the ball where the workspace's cache import fits it into its default domain
(-2, -2, 0)..(2, 2, 4): centred in x and y, four voxels above the floor.

Prints one line per file: the file name, the grid's activeVoxelCount(), and the
world box (min x y z, max x y z) of the active voxels' centres.
"""
import os
import sys

import numpy as np
import pyopenvdb as openvdb

VOXEL = 1.0 / 32.0
DOMAIN_VOXELS = 128
FLOOR_VOXELS = 4


def ball(radius):
    size = 2 * radius + 24
    c = radius + 12
    idx = np.indices((size, size, size), dtype=np.float32)
    r = np.sqrt(((idx - c) ** 2).sum(axis=0))
    values = np.clip(1.0 - r / (radius + 0.5), 0.0, None).astype(np.float32)
    values[r > radius] = 0.0
    return values


def fitted_transform(grid):
    # The import places the leaf-aligned box of the active voxels: centred in x and
    # y, four voxels above the floor. Index i then lands on atlas voxel
    # i - leaf_min + offset, whose centre is domain_min + (voxel + 0.5) h.
    lo, hi = grid.evalLeafBoundingBox()
    translation = []
    for axis, domain_min in enumerate((-2.0, -2.0, 0.0)):
        extent = hi[axis] - lo[axis] + 1
        offset = (DOMAIN_VOXELS - extent) / 2.0 if axis < 2 else FLOOR_VOXELS
        translation.append(domain_min + (offset - lo[axis] + 0.5) * VOXEL)
    m = [[VOXEL, 0, 0, 0], [0, VOXEL, 0, 0], [0, 0, VOXEL, 0], translation + [1]]
    return openvdb.createLinearTransform(m)


def main():
    folder, prefix, count, radius = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    values = ball(radius)
    for n in range(count):
        grid = openvdb.FloatGrid()
        grid.name = "density"
        grid.gridClass = openvdb.GridClass.FOG_VOLUME
        grid.copyFromArray(values * (1.0 + 0.05 * n), ijk=(0, 0, 0), tolerance=0.0)
        grid.transform = fitted_transform(grid)
        name = "%s%04d.vdb" % (prefix, n)
        openvdb.write(os.path.join(folder, name), grids=[grid])
        lo, hi = grid.evalActiveVoxelBoundingBox()
        wlo = grid.transform.indexToWorld(lo)
        whi = grid.transform.indexToWorld(hi)
        print(name, grid.activeVoxelCount(), *["%.6f" % v for v in (*wlo, *whi)])


if __name__ == "__main__":
    main()
