#!/usr/bin/env bash
# Installs what is needed, builds the debug tree and runs every test (unit, gpu on
# the software Vulkan driver, display under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup_node_tools.sh
preset=${QH_PRESET:-linux-debug}
# A compiler cache inside the build folder (unless one is set already): the
# installation test's second build of the libraries and programs then takes every
# object from it but the one that differs, and a rebuild after a change is quick.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/.ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset "$preset" "${launcher[@]}" >/dev/null
# The test programs and what they run (programs, shaders); the micro-benchmarks and
# the tools are left out, as no test runs them (QH_TEST_BUILD_ALL=1 builds them too).
if [ -n "${QH_TEST_BUILD_ALL:-}" ]; then
  cmake --build --preset "$preset"
else
  cmake --build --preset "$preset" --target qh_test_programs
fi
export VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.json
export VK_ICD_FILENAMES=$VK_DRIVER_FILES
# The GPU suites run their cases in a shuffled order (cmake/QhGpuSuites.cmake); the
# seed follows the commit, so a run can be repeated with the same order.
if [ -z "${QH_GPU_TEST_SEED:-}" ]; then
  head=$(git rev-parse --short=4 HEAD 2>/dev/null || echo 0)
  QH_GPU_TEST_SEED=$(( 16#$head % 99999 + 1 ))
fi
export QH_GPU_TEST_SEED
echo "GPU suites in shuffled order, seed $QH_GPU_TEST_SEED (set QH_GPU_TEST_SEED to repeat)"
jobs=$(nproc)
# -noreset: a server that resets when its last client leaves is briefly unreachable
# for the next test's window.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --test-dir "build/$preset" --output-on-failure --timeout 900 -j "$jobs" "$@"
