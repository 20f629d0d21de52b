# Run after the bridge's script inside Blender (blender -b --factory-startup -P
# render_cycles_oidn.py -P check_blender_scene.py --python-exit-code 1): checks that the
# scene Blender built frames what the offline render frames. Expectations come from the
# JSON file named by QH_CHECK_EXPECT; any mismatch raises, which makes Blender exit 1.
import json
import math
import os

import bpy
from bpy_extras.object_utils import world_to_camera_view
from mathutils import Vector

expect = json.load(open(os.environ["QH_CHECK_EXPECT"]))
scene = bpy.context.scene
width, height = scene.render.resolution_x, scene.render.resolution_y
assert (width, height) == (expect["width"], expect["height"]), (width, height)
# Older builds take the fallbacks: no AgX (Filmic) and maybe no OpenImageDenoise.
assert scene.view_settings.view_transform in ("AgX", "Filmic"), scene.view_settings.view_transform
print("view transform:", scene.view_settings.view_transform, "denoising:", scene.cycles.use_denoising)


def pinhole_pixel(point):
    """The offline tracer's camera: vertical field of view, Z up."""
    pos = Vector(expect["camera_pos"])
    forward = (Vector(expect["camera_target"]) - pos).normalized()
    right = forward.cross(Vector((0.0, 0.0, 1.0))).normalized()
    up = right.cross(forward)
    d = Vector(point) - pos
    x, y, z = d.dot(right), d.dot(up), d.dot(forward)
    tan_half = math.tan(math.radians(expect["fov_deg"]) * 0.5)
    aspect = width / height
    ndc_x = x / (z * tan_half * aspect)
    ndc_y = y / (z * tan_half)
    return ((ndc_x * 0.5 + 0.5) * width, (1.0 - (ndc_y * 0.5 + 0.5)) * height)


if expect["mesh"]:
    meshes = [o for o in scene.objects if o.type == "MESH"]
    assert len(meshes) == 1, [o.name for o in meshes]
    obj = meshes[0]
    points = [obj.matrix_world @ v.co for v in obj.data.vertices]
    low = [min(p[i] for p in points) for i in range(3)]
    high = [max(p[i] for p in points) for i in range(3)]
    for i in range(3):
        assert abs(low[i] - expect["bounds_min"][i]) < 1e-4, (low, expect["bounds_min"])
        assert abs(high[i] - expect["bounds_max"][i]) < 1e-4, (high, expect["bounds_max"])
    camera = scene.camera
    worst = 0.0
    for cx in (low[0], high[0]):
        for cy in (low[1], high[1]):
            for cz in (low[2], high[2]):
                ndc = world_to_camera_view(scene, camera, Vector((cx, cy, cz)))
                blender_px = (ndc.x * width, (1.0 - ndc.y) * height)
                ours = pinhole_pixel((cx, cy, cz))
                worst = max(worst, abs(blender_px[0] - ours[0]), abs(blender_px[1] - ours[1]))
    print("largest corner difference in pixels:", worst)
    assert worst < 0.1, worst

if expect["volume"]:
    volumes = [o for o in scene.objects if o.type == "VOLUME"]
    assert len(volumes) == 1, [o.name for o in volumes]
    volume = volumes[0]
    volume.data.grids.load()
    names = sorted(g.name for g in volume.data.grids)
    assert names == ["density", "fuel", "temperature"], names
    corners = [volume.matrix_world @ Vector(c) for c in volume.bound_box]
    for c in corners:
        for i in range(3):
            assert expect["box_min"][i] - 1e-3 <= c[i] <= expect["box_max"][i] + 1e-3, (c, expect)
print("scene checks passed")
