# Run by scripts/compare_cycles.sh as a second -P after the bridge's render_cycles_oidn.py
# (which builds our shot: sky, sun, ground, camera and the gas's volume material): makes
# Cycles do the same kind of work as our offline tracer, then renders.
#
# Settings:
#   - 8 bounces of every kind, adaptive sampling and the denoiser off, N samples exactly;
#   - output: linear EXR, 32-bit float, uncompressed.
# Environment: QH_COMPARE_SAMPLES, QH_COMPARE_OUTPUT (the .exr path). Prints
# "render_seconds <t>" (the render call alone).
import os
import time

import bpy

samples = int(os.environ['QH_COMPARE_SAMPLES'])
output = os.environ['QH_COMPARE_OUTPUT']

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
