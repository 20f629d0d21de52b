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


# Our world: one sun lamp shining along -light_dir, the ground plane at z = 0.
suns = [o for o in scene.objects if o.type == "LIGHT" and o.data.type == "SUN"]
assert len(suns) == 1, [o.name for o in scene.objects]
shines_along = suns[0].matrix_world.to_quaternion() @ Vector((0.0, 0.0, -1.0))
assert (shines_along + Vector(expect["light_dir"]).normalized()).length < 1e-4, shines_along
ground = scene.objects.get("QuellhavenGround")
assert ground is not None and ground.type == "MESH", [o.name for o in scene.objects]
assert all(abs((ground.matrix_world @ v.co).z) < 1e-6 for v in ground.data.vertices)
assert ground.active_material is not None

if expect["mesh"]:
    meshes = [o for o in scene.objects if o.type == "MESH" and o != ground]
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
    # The gas's material: a Principled Volume on the density grid, its temperature in
    # kelvin made from the temperature grid (700 + 3200 t).
    material = volume.active_material
    assert material is not None and material.use_nodes, volume.data.materials[:]
    principled = [n for n in material.node_tree.nodes if n.type == "PRINCIPLED_VOLUME"]
    assert len(principled) == 1, [n.type for n in material.node_tree.nodes]
    principled = principled[0]
    assert principled.inputs["Density Attribute"].default_value == "density"
    kelvin = principled.inputs["Temperature"].links[0].from_node
    assert kelvin.type == "MATH" and kelvin.operation == "MULTIPLY_ADD", kelvin.type
    assert (kelvin.inputs[1].default_value, kelvin.inputs[2].default_value) == (3200.0, 700.0)
    assert kelvin.inputs[0].links[0].from_node.attribute_name == "temperature"
    outputs = [n for n in material.node_tree.nodes if n.type == "OUTPUT_MATERIAL"]
    assert outputs[0].inputs["Volume"].links[0].from_node == principled
    corners = [volume.matrix_world @ Vector(c) for c in volume.bound_box]
    for c in corners:
        for i in range(3):
            assert expect["box_min"][i] - 1e-3 <= c[i] <= expect["box_max"][i] + 1e-3, (c, expect)
print("scene checks passed")
