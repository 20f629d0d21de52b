# Makes the environment-image fixtures with Blender's own OpenEXR and Radiance
# writers, then reads each file back with Blender and checks the pixels against
# the formulas the C++ tests use. Run once, from this folder:
#   blender -b --factory-startup --python make_hdri_fixtures.py
# The tiled fixture is made from the NONE file with OpenEXR's exrmaketiled.
import bpy
import os
import subprocess

OUT = os.path.dirname(os.path.abspath(__file__))

# EXR pixels: exact in half floats. (x, y) with y = 0 at the top row.
def exr_pixel(x, y):
    return (x / 4.0, y / 16.0, (x + y) / 8.0 - 2.0, 1.0 - x / 8.0)

# Radiance pixels: every component a multiple of the largest / 256, so RGBE holds
# them exactly.
def hdr_pixel(x, y):
    r = 2.0 ** ((x + 2 * y) % 7 - 3)
    return (r, r * ((y % 4) + 1) / 4.0, r * (x % 8) / 8.0, 1.0)

def make_image(w, h, fn):
    img = bpy.data.images.new("fixture", w, h, alpha=True, float_buffer=True)
    px = []
    for row in range(h):          # Blender stores the bottom row first
        y = h - 1 - row
        for x in range(w):
            px += list(fn(x, y))
    img.pixels[:] = px
    return img

def save(img, name, fmt, **settings):
    scene = bpy.context.scene
    scene.view_settings.view_transform = 'Standard'
    s = scene.render.image_settings
    s.file_format = fmt
    for k, v in settings.items():
        setattr(s, k, v)
    path = os.path.join(OUT, name)
    img.save_render(path, scene=scene)
    return path

def check(path, w, h, fn, channels, tolerance=lambda want: 1e-6):
    img = bpy.data.images.load(path)
    img.colorspace_settings.name = 'Non-Color'
    px = img.pixels[:]
    for row in range(h):
        y = h - 1 - row
        for x in range(w):
            want = fn(x, y)
            got = px[(row * w + x) * 4:(row * w + x) * 4 + 4]
            for c in range(channels):
                if abs(got[c] - want[c]) > tolerance(want):
                    raise SystemExit("%s: pixel (%d,%d) channel %d is %r, want %r" % (path, x, y, c, got[c], want[c]))
    print("checked", os.path.basename(path))

exr = make_image(5, 40, exr_pixel)
for name, codec, depth, mode in [
    ("rgba_half_none.exr", 'NONE', '16', 'RGBA'),
    ("rgba_half_zip.exr", 'ZIP', '16', 'RGBA'),
    ("rgba_half_zips.exr", 'ZIPS', '16', 'RGBA'),
    ("rgb_float_zip.exr", 'ZIP', '32', 'RGB'),
    ("rgba_float_zips.exr", 'ZIPS', '32', 'RGBA'),
    ("rgb_float_none.exr", 'NONE', '32', 'RGB'),
    ("rgba_half_piz.exr", 'PIZ', '16', 'RGBA'),
    ("rgba_half_rle.exr", 'RLE', '16', 'RGBA'),
]:
    p = save(exr, name, 'OPEN_EXR', exr_codec=codec, color_depth=depth, color_mode=mode)
    check(p, 5, 40, exr_pixel, 4 if mode == 'RGBA' else 3)

for name, w, h in [("sky_rle.hdr", 16, 6), ("sky_flat.hdr", 5, 4)]:
    img = make_image(w, h, hdr_pixel)
    p = save(img, name, 'HDR', color_mode='RGB')
    # Blender decodes RGBE with half a step added to each mantissa; the tests read
    # the exact multiples.
    check(p, w, h, hdr_pixel, 3, tolerance=lambda want: max(want[:3]) / 256.0 + 1e-7)

subprocess.check_call(["exrmaketiled", "-t", "8", "8", os.path.join(OUT, "rgba_half_none.exr"),
                       os.path.join(OUT, "rgba_half_tiled.exr")])
