#!/usr/bin/python3
"""Times python3-openvdb and vdb_tool on the files qh_io_bench's VDB benchmarks leave
in $TMPDIR/qh_vdb_bench (run those first), for comparison with our reader and writer.

    /usr/bin/python3 io/benchmarks/vdb_reference_timing.py
"""
import os
import subprocess
import tempfile
import time

# OpenVDB otherwise maps large files and decodes leaves only when they are touched,
# which would time the header alone.
os.environ["OPENVDB_DISABLE_DELAYED_LOAD"] = "1"
import pyopenvdb as vdb  # noqa: E402

FOLDER = os.path.join(tempfile.gettempdir(), "qh_vdb_bench")
VOXEL_BYTES = 3 * 2048 * 512 * 4


def best_of(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    print("pyopenvdb.readAll with delayed loading off, values touched (best of 5):")
    for name in sorted(os.listdir(FOLDER)):
        path = os.path.join(FOLDER, name)
        if not name.endswith(".vdb") or name.startswith("own_mode1") or name.startswith("own_mode2"):
            continue  # OpenVDB refuses our own compressed dialect
        seconds = best_of(5, lambda: [g.evalMinMax() for g in vdb.readAll(path)[0]])
        print("  %-22s %8.1f ms %8.1f MB/s  %10d bytes" % (
            name, seconds * 1e3, VOXEL_BYTES / seconds / 1e6, os.path.getsize(path)))
    print("vdb_tool -read own_mode0.vdb -write codec=... (best of 3, process start included):")
    source = os.path.join(FOLDER, "own_mode0.vdb")
    for codec in ("none", "zip", "blosc"):
        out = os.path.join(FOLDER, "tool_write_%s.vdb" % codec)
        seconds = best_of(3, lambda: subprocess.run(
            ["vdb_tool", "-read", source, "-write", "codec=" + codec, out],
            check=True, stdout=subprocess.DEVNULL))
        read_only = best_of(3, lambda: subprocess.run(["vdb_tool", "-read", source], check=True,
                                                      stdout=subprocess.DEVNULL))
        print("  codec=%-6s %8.1f ms total, %8.1f ms without the read, %10d bytes" % (
            codec, seconds * 1e3, (seconds - read_only) * 1e3, os.path.getsize(out)))


if __name__ == "__main__":
    main()
