#!/usr/bin/env python3
"""Checks that every layer includes only the layers it declares.

Each layer folder is one library (qh_<layer>) whose CMakeLists.txt names the layers
it builds on. The configure step writes those declarations to a manifest, one layer
a line:

    <layer>|<library deps>|<test deps>

with the dependency lists separated by ',' (qh_ prefixes stripped, non-layer
targets left out). This script reads every C/C++ file of every layer and fails when

  * a library file includes a header of a layer its library does not declare
    (an upward include, or a sideways one on the same step of the order),
  * a test, benchmark or fuzz file includes a layer declared neither by the
    library nor as a test dependency (the shared test support folder is allowed),
  * the library declares a layer that none of its files includes.

Usage: check_layers.py --manifest <build>/layer_deps.txt [--source <tree>]
Exit code 0 when every layer is clean, 1 with one line per fault otherwise.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([A-Za-z0-9_]+)/[^"]+\.(?:h|hpp|inl)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".inl", ".c", ".cc", ".cpp"}
TEST_SUPPORT = "testing"


def is_test_file(relative: pathlib.PurePath) -> bool:
    if any(part in ("tests", "benchmarks", "fuzz") for part in relative.parts[:-1]):
        return True
    return re.search(r"_(test|bench|fuzz)\.(cpp|cc|c)$", relative.name) is not None


def read_manifest(path: pathlib.Path):
    layers = {}
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, lib, test = (line.split("|") + ["", ""])[:3]
        layers[name] = ({d for d in lib.split(",") if d}, {d for d in test.split(",") if d})
    # Only layers count: other qh_ targets (qh_volk) are outside the check.
    known = set(layers) | {TEST_SUPPORT}
    return {name: (lib & known, test & known) for name, (lib, test) in layers.items()}


def check(source: pathlib.Path, layers) -> list:
    faults = []
    known = set(layers) | {TEST_SUPPORT}
    for layer, (lib_deps, test_deps) in sorted(layers.items()):
        folder = source / layer
        used_by_library = set()
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(source)
            test_file = is_test_file(path.relative_to(folder))
            text = path.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target not in known or target == layer:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                if test_file:
                    allowed = lib_deps | test_deps | {TEST_SUPPORT}
                    kind = "test file"
                else:
                    used_by_library.add(target)
                    allowed = lib_deps
                    kind = "library file"
                if target not in allowed:
                    faults.append(f"{relative}:{line}: {kind} of layer '{layer}' includes layer "
                                  f"'{target}', which {layer}/CMakeLists.txt does not declare")
        if layer == TEST_SUPPORT:
            continue  # its dependencies serve the tests that include it
        for dep in sorted(lib_deps - used_by_library):
            faults.append(f"{layer}/CMakeLists.txt: declares layer '{dep}' but no library file "
                          f"of '{layer}' includes it")
    return faults


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--manifest", required=True, type=pathlib.Path)
    parser.add_argument("--source", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    args = parser.parse_args()
    if not args.manifest.is_file():
        print(f"layer manifest not found: {args.manifest}", file=sys.stderr)
        return 1
    faults = check(args.source, read_manifest(args.manifest))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} layer fault(s)", file=sys.stderr)
        return 1
    print(f"layers clean: {len(read_manifest(args.manifest))} checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
