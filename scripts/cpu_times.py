#!/usr/bin/env python3
"""Sums the processor time of a build's compiles, as logged by cpu_time_launcher.sh.

With one log: the total, the total by kind (library or test, unity batch or single
file) and the heaviest units. With two (before, after): both totals side by side and
the units whose time changed most. A unit compiled more than once counts with its
last compile, so log a clean build.

Usage: scripts/cpu_times.py <log> [<log after>] [--top N]
"""
import argparse
import collections


def read_log(path):
    units = {}
    with open(path) as log:
        for line in log:
            fields = line.split()
            if len(fields) != 5:
                continue  # a compiler's own message written by time(1)
            try:
                units[fields[0]] = float(fields[1]) + float(fields[2])
            except ValueError:
                continue
    return units


def kind(output):
    role = "test" if ("_tests.dir" in output or "qh_test_main" in output) else \
        "library" if "/qh_" in output else "program"
    return role + (" batch" if "/Unity/" in output else " file")


def summary(name, units):
    by_kind = collections.Counter()
    count = collections.Counter()
    for output, seconds in units.items():
        by_kind[kind(output)] += seconds
        count[kind(output)] += 1
    print(f"{name}: {len(units)} units, {sum(units.values()):.1f} s of processor time")
    for k in sorted(by_kind):
        print(f"  {k:<14} {count[k]:4d} units {by_kind[k]:8.1f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("log")
    parser.add_argument("after", nargs="?")
    parser.add_argument("--top", type=int, default=20)
    args = parser.parse_args()
    before = read_log(args.log)
    summary(args.log, before)
    if not args.after:
        print(f"\nHeaviest units (top {args.top}):")
        for output, seconds in sorted(before.items(), key=lambda item: -item[1])[: args.top]:
            print(f"  {seconds:7.2f} s  {output}")
        return
    after = read_log(args.after)
    summary(args.after, after)
    print(f"\nLargest changes (top {args.top}; 0 = no such unit):")
    changes = [(after.get(o, 0.0) - before.get(o, 0.0), o) for o in set(before) | set(after)]
    for delta, output in sorted(changes, key=lambda item: -abs(item[0]))[: args.top]:
        print(f"  {before.get(output, 0.0):7.2f} -> {after.get(output, 0.0):7.2f} s  {output}")


if __name__ == "__main__":
    main()
