#!/usr/bin/env python3
"""The CPU pyro step at 1, 2, 4 and 8 threads on a quiet and on a loaded machine, side by side.

    scripts/cpu_pyro_load_compare.py [--build build/linux-release] [--before BUILD] [--rounds 3]
                                     [--busy 8] [--conditions quiet,loaded] [--cpus 0-7]
                                     [--seconds 2] [--no-bench] [--reference BUILD]

Each round runs both conditions, in turn first (quiet, then loaded; loaded, then quiet in the
next round), so that a drift of the machine's speed falls on both alike:
  - quiet:  nothing of ours beside the run;
  - loaded: --busy busy loops (shell loops, children of this script) beside the run, started
            before it and stopped after it.
Per condition it times
  - qh_sim_bench --benchmark_filter=BM_CpuPyroStep/scalar:0 (the SIMD rows: the default 128^3
    domain grown to 400 bricks, 20 timed steps), and
  - qh_pyro_slices --threads T for --seconds of scene time on 8 and 16 bricks per axis (64^3
    and 128^3), the mean step time over the run,
and prints the median over the rounds of each figure, with the speed-up over one thread.
--cpus pins the runs and the busy loops to those cores (taskset), to compare on a part of a
machine that other work also uses. --conditions leaves one of the two out.

--before BUILD times a second build tree the same way, alternating with --build within every
condition of every round (which goes first changes from round to round), and prints its
table beside the other with the ratio of their times.

--reference BUILD times, in the quiet condition of every round, the SIMD step at all threads
of an older build tree whose qh_sim_bench grows the same scene (at least 400 active bricks,
then 20 timed steps) and prints "... M voxel-substeps/s" per run, and prints the median over
the rounds of this build's eight-thread throughput over it, and of this build's parallel
efficiency at eight threads (from its summary table).

On Linux with autogroup scheduling (/proc/sys/kernel/sched_autogroup_enabled = 1) the busy
loops share this script's session, so they compete with the run thread by thread, as other
programs do on a machine without it; work of other sessions takes its share of every core
whatever the run's thread count, and is reported as the load average at the start.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

THREADS = [1, 2, 4, 8]
SIZES = [8, 16]  # bricks per axis: 64^3 and 128^3 voxels


def taskset(cpus, cmd):
    return (["taskset", "-c", cpus] if cpus else []) + cmd


def start_busy(count, cpus):
    return [subprocess.Popen(taskset(cpus, ["sh", "-c", "while :; do :; done"])) for _ in range(count)]


def stop_busy(procs):
    for p in procs:
        p.kill()
    for p in procs:
        p.wait()


def bench_rows(build, cpus):
    """SIMD ms per step, M voxel-substeps/s and parallel efficiency by thread count from the
    benchmark's summary table, and the SIMD state hashes."""
    out = subprocess.run(taskset(cpus, [os.path.join(build, "bin", "qh_sim_bench"),
                                        "--benchmark_filter=BM_CpuPyroStep/scalar:0/|BM_CpuPyroStepSummary"]),
                         capture_output=True, text=True, check=True).stdout
    rows = {}
    hashes = {}
    for line in out.splitlines():
        m = re.match(r"^\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+[\d.]+\s+([\d.]+)\s+[\d.]+\s+[\d.]+\s+[\d.]+\s+([\d.]+)\s+"
                     r"([0-9a-f]{16})\s+([0-9a-f]{16})", line)
        if m:
            rows[int(m.group(1))] = (float(m.group(3)), float(m.group(4)), float(m.group(5)))
            hashes[int(m.group(1))] = m.group(7)
    return rows, hashes


def reference_rate(build, cpus):
    """M voxel-substeps/s of an older build's SIMD step at all threads (see --reference)."""
    out = subprocess.run(taskset(cpus, [os.path.join(build, "bin", "qh_sim_bench"),
                                        "--benchmark_filter=BM_CpuPyroStep/scalar:0/workers:0/"]),
                         capture_output=True, text=True, check=True).stdout
    m = re.search(r"SIMD threads (\d+): [\d.]+ ms per step, [\d.]+ mean bricks, ([\d.]+) M voxel-substeps/s", out)
    if not m:
        sys.exit(f"{build}: no 'M voxel-substeps/s' line; is its benchmark the patched one?")
    return int(m.group(1)), float(m.group(2))


def slices_ms(build, cpus, bricks, threads, seconds, folder):
    """Mean step time of qh_pyro_slices over `seconds` of scene time."""
    marks = [str(s) for s in range(1, seconds + 1)]
    out = subprocess.run(taskset(cpus, [os.path.join(build, "bin", "qh_pyro_slices"), "--threads", str(threads),
                                        folder, str(bricks)] + marks),
                         capture_output=True, text=True, check=True).stdout
    ms = [float(line.split()[-1]) for line in out.splitlines() if re.match(r"^\s+\d+\s+cpu\s", line)]
    return sum(ms) / len(ms)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/linux-release")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--busy", type=int, default=8)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--seconds", type=int, default=2)
    parser.add_argument("--no-bench", action="store_true", help="leave out qh_sim_bench")
    parser.add_argument("--before", default="", help="a second build tree, timed alternately")
    parser.add_argument("--conditions", default="quiet,loaded")
    parser.add_argument("--reference", default="", help="an older build tree to compare the quiet step with")
    args = parser.parse_args()
    conditions = [c for c in args.conditions.split(",") if c]
    if not conditions or any(c not in ("quiet", "loaded") for c in conditions):
        sys.exit("--conditions takes quiet, loaded or both")
    builds = [("after", args.build), ("before", args.before)] if args.before else [("", args.build)]

    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    autogroup = ""
    if os.path.exists("/proc/sys/kernel/sched_autogroup_enabled"):
        with open("/proc/sys/kernel/sched_autogroup_enabled") as f:
            autogroup = f.read().strip()
    print(f"load average at start {' '.join(load)}; {os.cpu_count()} cores; autogroup {autogroup or 'n/a'}; "
          f"cores used {args.cpus or 'all'}; {args.busy} busy loops when loaded; {args.rounds} rounds")
    for label, build in builds:
        if label:
            print(f"{label}: {build}")

    # figures[(build, condition, source, size)][threads] = [ms per round]
    figures = {}
    hashes = set()
    reference = {"ratio": [], "ours": [], "theirs": [], "efficiency": []}
    with tempfile.TemporaryDirectory() as folder:
        for r in range(args.rounds):
            order = conditions if r % 2 == 0 else conditions[::-1]
            for condition in order:
                busy = start_busy(args.busy, args.cpus) if condition == "loaded" else []
                loads = []
                try:
                    for label, build in builds if r % 2 == 0 else builds[::-1]:
                        with open("/proc/loadavg") as f:
                            loads.append(f.read().split()[0])
                        if not args.no_bench or (args.reference and condition == "quiet"):
                            rows, h = bench_rows(build, args.cpus)
                            hashes.update(h.values())
                            for t, (ms, _, _) in rows.items():
                                figures.setdefault((label, condition, "qh_sim_bench", 16), {}).setdefault(t, []).append(ms)
                            if args.reference and condition == "quiet" and label != "before" and 8 in rows:
                                threads, theirs = reference_rate(args.reference, args.cpus)
                                reference["ours"].append(rows[8][1])
                                reference["theirs"].append(theirs)
                                reference["ratio"].append(rows[8][1] / theirs)
                                reference["efficiency"].append(rows[8][2])
                        for bricks in SIZES:
                            for t in THREADS:
                                ms = slices_ms(build, args.cpus, bricks, t, args.seconds, folder)
                                figures.setdefault((label, condition, "qh_pyro_slices", bricks), {}).setdefault(t, []).append(ms)
                finally:
                    stop_busy(busy)
                print(f"round {r + 1} {condition} done (load average {', '.join(loads)})", file=sys.stderr)

    print("\nmedian ms per step (speed-up over 1 thread) over the rounds")
    print(f"{'build':<7} {'condition':<8} {'run':<15} {'size':>5} " + " ".join(f"{str(t) + ' thr':>16}" for t in THREADS))
    for (label, condition, source, bricks), by_threads in sorted(figures.items(), key=lambda kv: kv[0][1:] + kv[0][:1]):
        one = statistics.median(by_threads[1]) if 1 in by_threads else 0.0
        cells = []
        for t in THREADS:
            if t not in by_threads:
                cells.append(f"{'-':>16}")
                continue
            ms = statistics.median(by_threads[t])
            cells.append(f"{ms:8.2f} ({one / ms:4.2f}x)" if ms > 0 else f"{'-':>16}")
        print(f"{label:<7} {condition:<8} {source:<15} {bricks * 8:>4}^3 " + " ".join(cells))
    if args.before:
        print("\nafter over before: ratio of the medians of ms per step (below 1: after is quicker)")
        for (label, condition, source, bricks), by_threads in sorted(figures.items(), key=lambda kv: kv[0][1:]):
            if label != "after" or ("before", condition, source, bricks) not in figures:
                continue
            old = figures[("before", condition, source, bricks)]
            cells = [f"{statistics.median(by_threads[t]) / statistics.median(old[t]):16.2f}"
                     if t in by_threads and t in old else f"{'-':>16}" for t in THREADS]
            print(f"{'':<7} {condition:<8} {source:<15} {bricks * 8:>4}^3 " + " ".join(cells))
    if reference["ratio"]:
        print(f"\nquiet, against {args.reference} (SIMD, all threads, same scene rule), median over the rounds:")
        print(f"  8-thread M voxel-substeps/s: ours {statistics.median(reference['ours']):.2f}, "
              f"reference {statistics.median(reference['theirs']):.2f}")
        print(f"  ours over reference: {statistics.median(reference['ratio']):.2f}x (rounds: "
              + " ".join(f"{x:.2f}" for x in reference["ratio"]) + ")")
        print(f"  parallel efficiency at 8 threads: {statistics.median(reference['efficiency']):.2f} (rounds: "
              + " ".join(f"{x:.2f}" for x in reference["efficiency"]) + ")")
    if hashes:
        print(f"\nqh_sim_bench SIMD state hashes seen: {' '.join(sorted(hashes))}")


if __name__ == "__main__":
    main()
