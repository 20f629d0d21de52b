# Run after the bridge's render_cycles_oidn.py (a second -P): renders the shot the
# script built as a linear EXR for a numeric comparison, leaving the shot's own light
# transport settings (bounces, volume stepping) as the bridge wrote them.
#   QH_LINEAR_OUTPUT   the .exr path
#   QH_LINEAR_SAMPLES  samples per pixel (default: the script's)
# The denoiser and adaptive sampling are off so that both renderers' raw means are
# compared; the EXR is 32-bit float, uncompressed, so our reader takes it.
import os

import bpy

scene = bpy.context.scene
if 'QH_LINEAR_SAMPLES' in os.environ:
    scene.cycles.samples = int(os.environ['QH_LINEAR_SAMPLES'])
scene.cycles.use_denoising = False
scene.cycles.use_adaptive_sampling = False
scene.cycles.device = 'CPU'
settings = scene.render.image_settings
settings.file_format = 'OPEN_EXR'
settings.color_depth = '32'
settings.exr_codec = 'NONE'
settings.color_mode = 'RGBA'
scene.render.filepath = os.environ['QH_LINEAR_OUTPUT']
scene.render.use_file_extension = False
bpy.ops.render.render(write_still=True)
