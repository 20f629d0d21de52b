# Run by scripts/compare_cycles.sh as a second -P after the bridge's render_cycles_oidn.py:
# makes the Cycles scene do the same kind of work as our offline tracer, then renders.
#
# Added to the bridge's scene:
#   - a ground plane at z = 0 (200 x 200, diffuse grey 0.19: the mean of our tracer's
#     0.14 / 0.24 checker);
#   - a sun lamp shining along the light direction (read from cycles_scene.xml's
#     sky_texture sun_direction), strength 3, angle 0.526 degrees; the Nishita sky's own
#     sun disc is turned off and its sun set to the same direction, so there is one sun;
#   - a Principled Volume material on the imported volume (density and blackbody
#     intensity from cycles_scene.xml, density and temperature grids by name);
#   - 8 bounces of every kind, adaptive sampling and the denoiser off, N samples exactly;
#   - output: linear EXR, 32-bit float, uncompressed.
# Environment: QH_COMPARE_BRIDGE (the bridge folder), QH_COMPARE_SAMPLES,
# QH_COMPARE_OUTPUT (the .exr path). Prints "render_seconds <t>" (the render call alone).
import math
import os
import time
import xml.etree.ElementTree as ET

import bpy
from mathutils import Vector

bridge = os.environ['QH_COMPARE_BRIDGE']
samples = int(os.environ['QH_COMPARE_SAMPLES'])
output = os.environ['QH_COMPARE_OUTPUT']

root = ET.parse(os.path.join(bridge, 'cycles_scene.xml')).getroot()
sun_dir = Vector(float(v) for v in root.find('background/sky_texture').get('sun_direction').split()).normalized()
vol = root.find("shader[@name='pyro_volume']/principled_volume")
density = float(vol.get('density'))
blackbody = float(vol.get('blackbody_intensity'))

scene = bpy.context.scene
cycles = scene.cycles
cycles.device = 'CPU'
cycles.samples = samples
cycles.use_adaptive_sampling = False
cycles.use_denoising = False
cycles.time_limit = 0.0
for name in ('max_bounces', 'diffuse_bounces', 'glossy_bounces', 'transmission_bounces',
             'volume_bounces', 'transparent_max_bounces'):
    setattr(cycles, name, 8)

# Ground plane at z = 0.
bpy.ops.mesh.primitive_plane_add(size=200.0, location=(0.0, 0.0, 0.0))
ground = bpy.context.active_object
ground_mat = bpy.data.materials.new('CompareGround')
ground_mat.use_nodes = True
ground_mat.node_tree.nodes['Principled BSDF'].inputs['Base Color'].default_value = (0.19, 0.19, 0.19, 1.0)
ground_mat.node_tree.nodes['Principled BSDF'].inputs['Roughness'].default_value = 1.0
ground.data.materials.append(ground_mat)

# One sun along the light direction: the lamp's -Z axis shines away from sun_dir.
sun_data = bpy.data.lights.new('CompareSun', type='SUN')
sun_data.energy = 3.0
sun_data.angle = math.radians(0.526)
sun = bpy.data.objects.new('CompareSun', sun_data)
sun.rotation_euler = sun_dir.to_track_quat('Z', 'Y').to_euler()
scene.collection.objects.link(sun)
for node in scene.world.node_tree.nodes:
    if node.type == 'TEX_SKY':
        node.sun_disc = False
        node.sun_elevation = math.asin(max(-1.0, min(1.0, sun_dir.z)))
        node.sun_rotation = math.atan2(sun_dir.x, sun_dir.y)

# The imported volume's material.
vol_mat = bpy.data.materials.new('CompareVolume')
vol_mat.use_nodes = True
nodes = vol_mat.node_tree.nodes
nodes.remove(nodes['Principled BSDF'])
pv = nodes.new('ShaderNodeVolumePrincipled')
pv.inputs['Density'].default_value = density
pv.inputs['Density Attribute'].default_value = 'density'
pv.inputs['Temperature Attribute'].default_value = 'temperature'
pv.inputs['Blackbody Intensity'].default_value = blackbody
vol_mat.node_tree.links.new(pv.outputs['Volume'], nodes['Material Output'].inputs['Volume'])
for obj in scene.objects:
    if obj.type == 'VOLUME':
        obj.data.materials.clear()
        obj.data.materials.append(vol_mat)

settings = scene.render.image_settings
settings.file_format = 'OPEN_EXR'
settings.color_depth = '32'
settings.exr_codec = 'NONE'
settings.color_mode = 'RGBA'
scene.render.filepath = output
scene.render.use_file_extension = False

start = time.perf_counter()
bpy.ops.render.render(write_still=True)
print('render_seconds %.4f' % (time.perf_counter() - start), flush=True)
