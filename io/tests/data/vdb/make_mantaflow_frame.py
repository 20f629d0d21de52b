# Bakes a tiny Mantaflow smoke simulation with Blender and keeps one OpenVDB cache frame.
# Run once:  blender --background --factory-startup --python make_mantaflow_frame.py -- <cache folder>
# then copy <cache folder>/data/fluid_data_0004.vdb to blender_mantaflow_frame.vdb here.
import sys

import bpy

cache = sys.argv[sys.argv.index("--") + 1]

bpy.ops.object.select_all(action="SELECT")
bpy.ops.object.delete()

bpy.ops.mesh.primitive_cube_add(size=4.0, location=(0.0, 0.0, 2.0))
domain = bpy.context.active_object
mod = domain.modifiers.new("Fluid", "FLUID")
mod.fluid_type = "DOMAIN"
settings = mod.domain_settings
settings.domain_type = "GAS"
settings.resolution_max = 16
settings.cache_directory = cache
settings.cache_type = "MODULAR"
settings.cache_data_format = "OPENVDB"
settings.openvdb_cache_compress_type = "BLOSC"
settings.openvdb_data_depth = "16"
settings.cache_frame_start = 1
settings.cache_frame_end = 4

bpy.ops.mesh.primitive_uv_sphere_add(radius=0.5, location=(0.0, 0.0, 0.8))
emitter = bpy.context.active_object
flow = emitter.modifiers.new("Fluid", "FLUID")
flow.fluid_type = "FLOW"
flow.flow_settings.flow_type = "SMOKE"
flow.flow_settings.flow_behavior = "INFLOW"

bpy.context.view_layer.objects.active = domain
domain.select_set(True)
with bpy.context.temp_override(object=domain, active_object=domain):
    result = bpy.ops.fluid.bake_data()
print("bake result:", result)
