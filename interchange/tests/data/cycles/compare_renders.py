# Compares our offline render with Cycles' render of the bridge, both display PNGs of
# one size, each with a second render of the same shot without the gas:
#   compare_renders.py ours.png ours_empty.png cycles.png cycles_empty.png side_by_side.png
# Prints one "key value" line per measure and writes the four images side by side
# (ours on the left, Cycles on the right; the renders above, the empty shots below).
#   mean_luminance_ours / _cycles, luminance_ratio   frame means of Rec. 709 luminance of
#                                                    the linearised sRGB pixels, ours / Cycles
#   gas_pixels_*, gas_centre_*_x / _y, gas_overlap   where the gas changes the image by more
#                                                    than 0.06 (display units, averaged over
#                                                    5 x 5 pixels so that sampling noise does
#                                                    not count): pixel count, centre (fractions
#                                                    of width and height) and intersection over
#                                                    union of the two
#   fire_pixels_*                                    gas pixels with a fire colour: red above
#                                                    green above blue, red at least 0.04 above
#                                                    blue (white-hot cores only tint)
import sys

import numpy as np
from PIL import Image


def load(path):
    return np.asarray(Image.open(path).convert('RGB'), dtype=np.float64) / 255.0


def luminance(display):
    linear = np.where(display <= 0.04045, display / 12.92, ((display + 0.055) / 1.055) ** 2.4)
    return linear @ np.array([0.2126, 0.7152, 0.0722])


ours, ours_empty, cycles, cycles_empty = (load(p) for p in sys.argv[1:5])
assert ours.shape == cycles.shape == ours_empty.shape == cycles_empty.shape, (ours.shape, cycles.shape)


def box_blur(values, radius=2):
    padded = np.pad(values, radius, mode='edge')
    height, width = values.shape
    total = np.zeros_like(values)
    for dy in range(2 * radius + 1):
        for dx in range(2 * radius + 1):
            total += padded[dy:dy + height, dx:dx + width]
    return total / (2 * radius + 1) ** 2


def gas_mask(image, empty):
    return box_blur(np.abs(image - empty).max(axis=2)) > 0.06


def fire_mask(image, gas):
    r, g, b = image[..., 0], image[..., 1], image[..., 2]
    return gas & (r > g) & (g > b) & (r >= b + 0.04)


height, width = ours.shape[:2]
report = {}
masks = {}
for name, image, empty in (('ours', ours, ours_empty), ('cycles', cycles, cycles_empty)):
    report['mean_luminance_' + name] = luminance(image).mean()
    gas = gas_mask(image, empty)
    masks[name] = gas
    report['gas_pixels_' + name] = int(gas.sum())
    ys, xs = np.nonzero(gas)
    report['gas_centre_%s_x' % name] = (xs.mean() + 0.5) / width if xs.size else -1.0
    report['gas_centre_%s_y' % name] = (ys.mean() + 0.5) / height if ys.size else -1.0
    report['fire_pixels_' + name] = int(fire_mask(image, gas).sum())
report['luminance_ratio'] = report['mean_luminance_ours'] / max(report['mean_luminance_cycles'], 1e-12)
union = (masks['ours'] | masks['cycles']).sum()
report['gas_overlap'] = (masks['ours'] & masks['cycles']).sum() / union if union else 0.0
for key, value in report.items():
    print(key, value)

top = np.concatenate([ours, cycles], axis=1)
bottom = np.concatenate([ours_empty, cycles_empty], axis=1)
Image.fromarray((np.concatenate([top, bottom], axis=0) * 255.0 + 0.5).astype(np.uint8)).save(sys.argv[5])
