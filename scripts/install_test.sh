#!/usr/bin/env bash
# Builds the program as an installation would be built (no build-tree shader lookup
# compiled in), installs it into a temporary prefix and runs its self-test from an
# unrelated working directory. Also checks that no path of the source or build tree
# made it into the installed program.
#
# Usage: install_test.sh <source dir> <build dir> <scratch dir>
# Environment: QH_INSTALL_TEST_BUILD_TYPE (default Debug), QH_INSTALL_TEST_LAUNCHER
# (a compiler launcher such as ccache), QH_INSTALL_TEST_JOBS (default 2).
# Needs a Vulkan driver (VK_DRIVER_FILES) for the self-test.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
build=$2  # kept between runs: a rebuild is incremental
scratch=$3
prefix="$scratch/prefix with space"
elsewhere="$scratch/elsewhere"
rm -rf "$prefix" "$elsewhere"
mkdir -p "$build" "$elsewhere"

fail() { echo "FAIL: $*" >&2; exit 1; }

launcher=()
if [ -n "${QH_INSTALL_TEST_LAUNCHER:-}" ]; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$QH_INSTALL_TEST_LAUNCHER" -DCMAKE_CXX_COMPILER_LAUNCHER="$QH_INSTALL_TEST_LAUNCHER")
fi
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QH_INSTALL_TEST_BUILD_TYPE:-Debug}" "${launcher[@]}" \
  -DQH_BUILD_TREE_SHADERS=OFF -DQH_BUILD_TESTS=OFF -DQH_BUILD_BENCHMARKS=OFF >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; fail "configure"; }
# Only what the installation holds: the program and the shaders.
cmake --build "$build" --target quellhaven qh_shaders -j "${QH_INSTALL_TEST_JOBS:-2}" >"$scratch/build.log" 2>&1 ||
  { tail -40 "$scratch/build.log" >&2; fail "build"; }
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "install"; }

# The layout: the program in bin/, the SPIR-V and the run-time GLSL in shaders/.
for file in bin/quellhaven shaders/grid/bda_verify.comp.spv shaders/include/atlas_header.glsl \
  shaders/render/water_pbr.glsl shaders/stylized/stylized_water.glsl; do
  [ -f "$prefix/$file" ] || fail "missing $file in the installation"
done
[ -x "$prefix/bin/quellhaven" ] || fail "bin/quellhaven is not executable"
leftovers=$(find "$prefix" -name '*.d' -o -name 'CMakeFiles' -o -name '*.cmake')
[ -z "$leftovers" ] || fail "build files installed: $leftovers"

# No shader folder of this machine's trees compiled into the program.
for tree in "$build/shaders" "$source_dir/shaders"; do
  if grep -qaF "$tree" "$prefix/bin/quellhaven"; then fail "the installed program names $tree"; fi
done

# The self-test from a folder that has nothing to do with either tree.
cd "$elsewhere"
output=$("$prefix/bin/quellhaven" --selftest 2>&1) || { echo "$output" >&2; fail "self-test exit code $?"; }
echo "$output" | grep -q "Self-Test PASSED" || { echo "$output" >&2; fail "self-test did not pass"; }
echo "installed program passed its self-test from $elsewhere"
