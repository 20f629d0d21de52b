#!/usr/bin/python3
# An independent evaluation of the view transform in float64 numpy, written from
# the formulas alone. Input: little-endian records of 7 float32 (r, g, b,
# view_transform as float, exposure_ev, contrast, saturation). Output: 3 float64
# per record, the sRGB-encoded display value.
import sys
import numpy as np

raw = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 7).astype(np.float64)
rgb = raw[:, 0:3].copy()
vt = raw[:, 3].astype(np.int64)
ev, contrast, saturation = raw[:, 4], raw[:, 5], raw[:, 6]

rgb[~np.isfinite(rgb)] = 0.0
rgb[rgb < 0] = 0.0
rgb *= np.exp2(np.clip(ev, -10, 10))[:, None]

s = np.clip(saturation, 0, 2.5)
sat_on = np.abs(s - 1) > 1e-4
luma = (rgb @ np.array([0.2126, 0.7152, 0.0722])) * (1 - s)
rgb = np.where(sat_on[:, None], np.maximum(0.0, rgb * s[:, None] + luma[:, None]), rgb)

p = np.clip(contrast, 0.25, 2.5)
con_on = np.abs(p - 1) > 1e-4
with np.errstate(over='ignore', divide='ignore'):
    powered = np.where(rgb > 1e-6, 0.18 * np.power(rgb / 0.18, p[:, None]), 0.0)
rgb = np.where(con_on[:, None], powered, rgb)

def agx(c, punchy):
    c = np.maximum(c, 0)
    inset = np.array([[0.84247905, 0.0784336, 0.079223745],
                      [0.042328242, 0.87846863, 0.07916613],
                      [0.042375654, 0.0784336, 0.879143]])
    x = c @ inset.T
    x = np.log2(np.maximum(x, 1e-10))
    x = np.clip(x, -12.47393, 4.026069)
    t = (x + 12.47393) / 16.5
    y = 15.5 * t**6 - 40.14 * t**5 + 31.96 * t**4 - 6.868 * t**3 + 0.4298 * t**2 + 0.1191 * t - 0.00232
    y = np.clip(y, 0, 1)
    if punchy:
        y = y ** 1.35
        L = y @ np.array([0.2126, 0.7152, 0.0722])
        y = 1.4 * y - 0.4 * L[:, None]
    outset = np.array([[1.196879, -0.09802088, -0.09902974],
                       [-0.052896854, 1.1519032, -0.098961174],
                       [-0.052971635, -0.09804345, 1.1510737]])
    return np.clip(y @ outset.T, 0, 1) ** 2.2

def aces(c):
    c = np.clip(c, 0, 1e6)
    m_in = np.array([[0.59719, 0.35458, 0.04823], [0.07600, 0.90834, 0.01566], [0.02840, 0.13383, 0.83777]])
    m_out = np.array([[1.60475, -0.53108, -0.07367], [-0.10208, 1.10813, -0.00605], [-0.00327, -0.07276, 1.07602]])
    x = c @ m_in.T
    x = (x * (x + 0.0245786) - 0.000090537) / (x * (0.983729 * x + 0.432951) + 0.238081)
    return np.clip(x @ m_out.T, 0, 1)

with np.errstate(over='ignore', invalid='ignore'):
    out = np.clip(rgb, 0, 1)
    out = np.where((vt == 0)[:, None], agx(rgb, False), out)
    out = np.where((vt == 1)[:, None], agx(rgb, True), out)
    out = np.where((vt == 2)[:, None], aces(rgb), out)
out = np.clip(out, 0, 1)
out = np.where(out <= 0.0031308, 12.92 * out, 1.055 * np.power(out, 1 / 2.4) - 0.055)
out.astype('<f8').tofile(sys.argv[2])
