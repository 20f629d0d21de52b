#!/usr/bin/env bash
# Our offline path tracer beside Blender Cycles on the tracer benchmark's fixed scene
# (640x360, 16 samples, no denoiser), at 1, 2, 4 and all threads. Opt-in, not CI.
#
#   scripts/compare_cycles.sh [output folder]     (default build/cycles_compare)
#
# Builds qh_cycles_compare (release preset), which simulates the scene, writes the
# Cycles bridge and times our tracer; then runs Blender on the bridge's script (which
# builds the shot: sky, sun, ground, volume material) plus scripts/cycles_compare_scene.py
# (8 bounces, no denoiser, EXR output; see that file) with -t 1, 2, 4, all, for N and 4N
# samples. Cycles' samples per second:
#   wall     W x H x N / whole Blender run at N samples (start-up included)
#   render   W x H x N / the render call alone at N samples
#   4N - N   W x H x 3N / (run at 4N - run at N): Blender's fixed start-up removed
# Then the relative RMSE of each renderer's 16-sample image against its own reference
# at 16 x 16 samples (all threads; Cycles' EXR uncompressed, read with our loader).
# Set QH_COMPARE_SKIP_RMSE=1 to skip the references.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$repo/build/cycles_compare}" && cd "${1:-$repo/build/cycles_compare}" && pwd)"
blender_exe="${QUELLHAVEN_BLENDER_EXE:-blender}"
command -v "$blender_exe" >/dev/null || { echo "blender not found" >&2; exit 1; }
width=640 height=360 samples=16
all_threads="$(nproc)"

cd "$repo"
cmake --preset linux-release >/dev/null
cmake --build build/linux-release --target qh_cycles_compare >/dev/null
tool="$repo/build/linux-release/bin/qh_cycles_compare"

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$tool" "$out/bridge" 3 | tee "$out/ours.txt"

# One Blender run: prints "<wall seconds> <render seconds>".
run_cycles() {  # threads samples output.exr
    local start end render
    start=$(date +%s.%N)
    render=$(QH_COMPARE_SAMPLES="$2" QH_COMPARE_OUTPUT="$3" \
        "$blender_exe" -b --factory-startup -t "$1" --python-exit-code 1 -P "$out/bridge/render_cycles_oidn.py" \
        -P "$repo/scripts/cycles_compare_scene.py" 2>&1 |
        awk '/^render_seconds/ {print $2}')
    end=$(date +%s.%N)
    [ -n "$render" ] || { echo "Blender run failed (threads $1, samples $2)" >&2; exit 1; }
    echo "$(echo "$end - $start" | bc -l) $render"
}

pixels=$((width * height))
for threads in 1 2 4 "$all_threads"; do
    read -r wall_n render_n < <(run_cycles "$threads" "$samples" "$out/cycles_t${threads}_${samples}.exr")
    read -r wall_4n render_4n < <(run_cycles "$threads" $((samples * 4)) "$out/cycles_t${threads}_$((samples * 4)).exr")
    awk -v t="$threads" -v p="$pixels" -v n="$samples" -v w1="$wall_n" -v r1="$render_n" -v w4="$wall_4n" -v r4="$render_4n" \
        'BEGIN { printf "cycles threads %d wall_%d %.3f wall_%d %.3f render_%d %.3f render_%d %.3f samples_per_s_wall %.0f samples_per_s_render %.0f samples_per_s_4n_minus_n %.0f\n",
                 t, n, w1, 4*n, w4, n, r1, 4*n, r4, p*n/w1, p*n/r1, p*3*n/(w4-w1) }' | tee -a "$out/cycles.txt"
done
echo "load average after the timings: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${QH_COMPARE_SKIP_RMSE:-0}" != "1" ]; then
    run_cycles "$all_threads" $((samples * 16)) "$out/cycles_reference.exr" >/dev/null
    rmse=$("$tool" --rmse "$out/cycles_t${all_threads}_${samples}.exr" "$out/cycles_reference.exr")
    echo "cycles relative_rmse_vs_16x ${rmse#relative_rmse }"
    echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
