#!/usr/bin/python3
"""Turns a demo capture file (raw RGBA8 frames, top row first, no header) into PNGs.

    raw_frames_to_png.py capture.raw WIDTH HEIGHT OUT_PREFIX [--frames 0,3,7]

Writes OUT_PREFIX_0000.png and so on, one per frame (or per listed frame), and
prints per frame the mean and spread of its pixels, so a black, white or uniform
frame shows at a glance.
"""
import argparse
import sys

import numpy as np
from PIL import Image


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("raw")
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    parser.add_argument("out_prefix")
    parser.add_argument("--frames", default="", help="comma-separated frame indices (default: all)")
    args = parser.parse_args()

    frame_bytes = args.width * args.height * 4
    data = np.fromfile(args.raw, dtype=np.uint8)
    if frame_bytes == 0 or data.size % frame_bytes != 0:
        sys.exit(f"{args.raw}: {data.size} bytes is not a whole number of {args.width}x{args.height} frames")
    frames = data.reshape(-1, args.height, args.width, 4)
    wanted = [int(f) for f in args.frames.split(",") if f] or range(len(frames))
    for index in wanted:
        frame = frames[index]
        rgb = frame[:, :, :3].astype(np.float64)
        path = f"{args.out_prefix}_{index:04d}.png"
        Image.fromarray(frame, "RGBA").save(path)
        print(f"{path}: mean {rgb.mean():.1f} std {rgb.std():.1f} min {int(rgb.min())} max {int(rgb.max())}")


if __name__ == "__main__":
    main()
