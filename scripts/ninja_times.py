#!/usr/bin/env python3
"""Where a build's time went, from the .ninja_log of a build folder.

Sums the time of every step by target (objects under CMakeFiles/<target>.dir, links,
precompiled headers, shaders) and lists the slowest steps. Only the last build of
each output counts, so run it after a clean build to see the whole picture. Times
are wall times of each step: on a busy machine they are upper bounds.

Usage: scripts/ninja_times.py <build dir> [--top N]
"""
import argparse
import collections
import os
import re
import sys


def read_log(path):
    steps = {}
    with open(path) as log:
        header = log.readline()
        if not header.startswith("# ninja log v"):
            sys.exit(f"{path}: not a ninja log")
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 5:
                continue
            start, end, output, command = int(fields[0]), int(fields[1]), fields[3], fields[4]
            # A later entry for the same output is a rebuild: it replaces the earlier.
            steps[output] = (start, end, command)
    # A step with several outputs (the shader batch) has one entry per output, all
    # with the same times and command: it counts once, under its first output.
    seen = set()
    unique = {}
    for output, (start, end, command) in steps.items():
        if (start, end, command) not in seen:
            seen.add((start, end, command))
            unique[output] = (start, end)
    return unique


def kind_and_target(output):
    match = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    if match:
        target = match.group(1)
        if output.endswith(".gch"):
            return "precompiled header", target
        return "compile", target
    if output.endswith(".spv") or "/shaders/" in output or output.startswith("shaders/"):
        return "shader", "shaders"
    if output.startswith("bin/") or output.endswith(".a"):
        return "link", os.path.basename(output)
    return "other", output


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--top", type=int, default=25, help="how many of the slowest steps and targets to list")
    args = parser.parse_args()

    steps = read_log(os.path.join(args.build_dir, ".ninja_log"))
    if not steps:
        sys.exit("the log is empty")
    by_kind = collections.Counter()
    by_target = collections.Counter()
    count_by_target = collections.Counter()
    durations = []
    for output, (start, end) in steps.items():
        seconds = (end - start) / 1000.0
        kind, target = kind_and_target(output)
        by_kind[kind] += seconds
        if kind in ("compile", "precompiled header"):
            by_target[target] += seconds
            count_by_target[target] += 1
        durations.append((seconds, kind, output))

    first = min(start for start, _ in steps.values())
    last = max(end for _, end in steps.values())
    total = sum(by_kind.values())
    print(f"{len(steps)} steps, {total:.0f} s of step time in {(last - first) / 1000.0:.0f} s from first start to last end")
    for kind, seconds in by_kind.most_common():
        print(f"  {kind:<20} {seconds:8.0f} s")

    print(f"\nCompile time by target (top {args.top}):")
    for target, seconds in by_target.most_common(args.top):
        n = count_by_target[target]
        print(f"  {seconds:8.0f} s  {n:4d} units  {seconds / n:6.1f} s/unit  {target}")

    print(f"\nSlowest steps (top {args.top}):")
    for seconds, kind, output in sorted(durations, reverse=True)[: args.top]:
        print(f"  {seconds:8.1f} s  {kind:<18} {output}")


if __name__ == "__main__":
    main()
