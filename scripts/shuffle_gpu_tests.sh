#!/usr/bin/env bash
# Runs the Gpu* suites of every test program in one process per program and seed,
# in GoogleTest's shuffled order, to find cases that depend on what an earlier case
# (of any suite) left in device memory or shared objects. CTest runs one process per
# suite, shuffled within it when QH_GPU_TEST_SEED is set (scripts/test.sh); this
# goes further and mixes the suites too. Needs a built tree.
#
#   bash scripts/shuffle_gpu_tests.sh [seed...]     (default seeds: 1 2 3)
#
# QH_PRESET picks the build tree (default linux-debug); QH_TEST_PROGRAMS a list of
# program names (qh_sim_tests ...) instead of all.
set -euo pipefail
cd "$(dirname "$0")/.."
build="build/${QH_PRESET:-linux-debug}"
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)
export VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.json
export VK_ICD_FILENAMES=$VK_DRIVER_FILES

programs=()
if [ -n "${QH_TEST_PROGRAMS:-}" ]; then
  for name in $QH_TEST_PROGRAMS; do
    programs+=("$(realpath "$build/bin/$name")")
  done
else
  while IFS= read -r exe; do programs+=("$(realpath "$exe")"); done < <(find "$build/bin" -type f -name 'qh_*_tests' -perm -u+x | sort)
fi

failed=()
for exe in "${programs[@]}"; do
  [ -n "$exe" ] || continue
  if ! "$exe" --gtest_list_tests --gtest_filter='Gpu*' | grep -q '^  '; then continue; fi
  for seed in "${seeds[@]}"; do
    echo "== $(basename "$exe") seed $seed"
    # The suites' working directory, as CTest gives it: the layer's build folder.
    name=$(basename "$exe")
    layer=${name#qh_}
    layer=${layer%_tests}
    dir="$build/$layer"
    [ -d "$dir" ] || dir=$(dirname "$exe")
    if ! (cd "$dir" && "$(realpath "$exe")" --gtest_filter='Gpu*' --gtest_shuffle \
          "--gtest_random_seed=$seed" --gtest_brief=1); then
      failed+=("$(basename "$exe") seed $seed")
    fi
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "every GPU suite passed in shuffled order"
