#!/usr/bin/env bash
# Builds the program as an installation would be built (no build-tree shader lookup
# compiled in), installs it into a temporary prefix and runs its self-test from an
# unrelated working directory. Also checks that no path of the source or build tree
# made it into the installed program.
#
# Usage: install_test.sh <source dir> <build dir> <scratch dir>
# Environment: QH_INSTALL_TEST_BUILD_TYPE (default Debug), QH_INSTALL_TEST_LAUNCHER
# (a compiler launcher such as ccache), QH_INSTALL_TEST_C_COMPILER and
# QH_INSTALL_TEST_CXX_COMPILER (default: CMake's choice), QH_INSTALL_TEST_JOBS (default 2),
# QH_INSTALL_TEST_COMPILED_SHADERS (the shaders folder of a development build of the
# same sources: its up-to-date SPIR-V is copied instead of compiled again, see
# install_test_glslang.sh).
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
compilers=()
[ -n "${QH_INSTALL_TEST_C_COMPILER:-}" ] && compilers+=(-DCMAKE_C_COMPILER="$QH_INSTALL_TEST_C_COMPILER")
[ -n "${QH_INSTALL_TEST_CXX_COMPILER:-}" ] && compilers+=(-DCMAKE_CXX_COMPILER="$QH_INSTALL_TEST_CXX_COMPILER")
shader_compiler=()
if [ -n "${QH_INSTALL_TEST_COMPILED_SHADERS:-}" ]; then
  shader_compiler=(-DQH_GLSLANG_VALIDATOR="$source_dir/scripts/install_test_glslang.sh")
  export QH_INSTALL_TEST_SHADER_SOURCES="$source_dir/shaders" QH_INSTALL_TEST_COMPILED_SHADERS
fi
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QH_INSTALL_TEST_BUILD_TYPE:-Debug}" "${launcher[@]}" "${compilers[@]}" "${shader_compiler[@]}" \
  -DQH_BUILD_TREE_SHADERS=OFF -DQH_BUILD_TESTS=OFF -DQH_BUILD_BENCHMARKS=OFF >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; fail "configure"; }
# Only what the installation holds: the programs and the shaders.
cmake --build "$build" --target quellhaven QuellhavenBench Uninstall qh_shaders -j "${QH_INSTALL_TEST_JOBS:-2}" >"$scratch/build.log" 2>&1 ||
  { tail -40 "$scratch/build.log" >&2; fail "build"; }
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "install"; }

# The layout: the program in bin/, the SPIR-V and the run-time GLSL in shaders/.
for file in Uninstall quellhaven-install.txt quellhaven-README.md bin/quellhaven bin/QuellhavenBench shaders/grid/bda_verify.comp.spv shaders/include/atlas_header.glsl \
  shaders/render/water_pbr.glsl shaders/stylized/stylized_water.glsl; do
  [ -f "$prefix/$file" ] || fail "missing $file in the installation"
done
for program in quellhaven QuellhavenBench; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
# The marker lists every file the installation holds and every folder it created (all
# of them, the prefix included, as the prefix did not exist before).
[ "$(head -n 1 "$prefix/quellhaven-install.txt")" = "Quellhaven installation manifest 2" ] ||
  fail "the marker's first line is wrong"
listed=$(sed -n 's/^file //p' "$prefix/quellhaven-install.txt" | sort)
present=$(cd "$prefix" && find . -type f ! -name quellhaven-install.txt | sed 's|^\./||' | sort)
[ "$listed" = "$present" ] || fail "the marker's files differ from the installation's: $(diff <(echo "$listed") <(echo "$present"))"
listed=$(sed -n 's/^folder //p' "$prefix/quellhaven-install.txt" | sort)
present=$(cd "$prefix" && find . -type d | sed -e 's|^\./||' | sort)
[ "$listed" = "$present" ] || fail "the marker's folders differ from the installation's: $(diff <(echo "$listed") <(echo "$present"))"
leftovers=$(find "$prefix" -name '*.d' -o -name 'CMakeFiles' -o -name '*.cmake')
[ -z "$leftovers" ] || fail "build files installed: $leftovers"

# No shader folder of this machine's trees compiled into the program.
for tree in "$build/shaders" "$source_dir/shaders"; do
  for program in quellhaven QuellhavenBench; do
    if grep -qaF "$tree" "$prefix/bin/$program"; then fail "the installed $program names $tree"; fi
  done
done

# The self-test from a folder that has nothing to do with either tree.
cd "$elsewhere"
output=$("$prefix/bin/quellhaven" --selftest 2>&1) || { echo "$output" >&2; fail "self-test exit code $?"; }
echo "$output" | grep -q "Self-Test PASSED" || { echo "$output" >&2; fail "self-test did not pass"; }
echo "installed program passed its self-test from $elsewhere"

# The installed uninstaller removes the whole installation and nothing beside it, with
# HOME pointing into the scratch folder so no real shortcut is touched. A second
# install over the first changes nothing of that.
mkdir -p "$scratch/home" "$scratch/keep"
echo "not ours" >"$scratch/keep/file.txt"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "second install"; }
output=$(HOME="$scratch/home" "$prefix/Uninstall" --silent </dev/null) || fail "Uninstall --silent failed"
[ -z "$output" ] || fail "the uninstaller kept: $output"
[ ! -e "$prefix" ] || fail "the installation folder is still there: $(ls -A "$prefix")"
[ -f "$scratch/keep/file.txt" ] || fail "the uninstaller removed a file outside the installation"
echo "installed uninstaller removed the installation"

# A prefix shared with other programs, as ~/.local or /usr/local are: only the
# installation's files go, the other programs' files and the folders stay.
shared="$scratch/shared home/.local"
rm -rf "$scratch/shared home"
mkdir -p "$shared/bin" "$shared/share/applications" "$shared/shaders"
echo other >"$shared/bin/other-tool"
echo other >"$shared/share/applications/other.desktop"
echo other >"$shared/shaders/other.spv"
before=$(cd "$shared" && find . | sort)
cmake --install "$build" --prefix "$shared" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "install into a shared prefix"; }
if grep -qE '^folder (\.|bin|shaders|share.*)$' "$shared/quellhaven-install.txt"; then
  fail "the marker claims a folder of the shared prefix: $(grep '^folder' "$shared/quellhaven-install.txt")"
fi
output=$(HOME="$scratch/shared home" "$shared/Uninstall" --silent </dev/null) || fail "Uninstall --silent in the shared prefix failed"
[ -z "$output" ] || fail "the uninstaller kept in the shared prefix: $output"
after=$(cd "$shared" && find . | sort)
[ "$before" = "$after" ] || fail "the shared prefix changed: $(diff <(echo "$before") <(echo "$after"))"
echo "installed uninstaller left the shared prefix as it was"
