# Imports a GLB with Blender's own glTF importer and prints the world-space bounds of
# its meshes in Blender's frame, for the GLB writer's test:
#   blender --background --factory-startup --python report_glb_bounds.py -- <file.glb>
# Prints one line "BOUNDS minx miny minz maxx maxy maxz".
import bpy, sys
import numpy

# Debian's Blender 3.4 importer still names numpy.bool, which Debian's numpy 1.24 no
# longer has (it fails on meshes with normals); give it back the alias it expects.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

path = sys.argv[sys.argv.index("--") + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=path)
lo = [float("inf")] * 3
hi = [float("-inf")] * 3
for obj in bpy.context.scene.objects:
    if obj.type != 'MESH':
        continue
    for v in obj.data.vertices:
        w = obj.matrix_world @ v.co
        for k in range(3):
            lo[k] = min(lo[k], w[k])
            hi[k] = max(hi[k], w[k])
print("BOUNDS " + " ".join("%.6f" % x for x in lo + hi))
