"""Checks by hand that Blender places a CPU atlas export where the atlas had it.

Not run by the tests (Blender is large). Usage:
    qh_vdb_atlas_sample /tmp/atlas.vdb
    blender --background --factory-startup --python interchange/tools/blender_check_vdb_atlas.py -- /tmp/atlas.vdb

Prints where Blender puts VDB index (9, 18, 27) (the marked voxel, whose centre the
sample program prints) and the volume object's bounds, to compare with the box of the
filled bricks.
"""
import os
import sys

import bpy
from mathutils import Vector

path = os.path.abspath(sys.argv[sys.argv.index("--") + 1])
bpy.ops.object.volume_import(filepath=path, directory=os.path.dirname(path),
                             files=[{"name": os.path.basename(path)}])
obj = bpy.context.active_object
volume = obj.data
volume.grids.load()
grid = volume.grids["density"]
print("grids:", [(g.name, g.data_type) for g in volume.grids])
print("matrix_object:", [list(row) for row in grid.matrix_object])
world = obj.matrix_world @ grid.matrix_object @ Vector((9.0, 18.0, 27.0))
print("index (9, 18, 27) in the world: %.6f %.6f %.6f" % tuple(world))
corners = [obj.matrix_world @ Vector(c) for c in obj.bound_box]
lo = [min(c[a] for c in corners) for a in range(3)]
hi = [max(c[a] for c in corners) for a in range(3)]
print("object bounds: %.6f %.6f %.6f .. %.6f %.6f %.6f" % (*lo, *hi))
