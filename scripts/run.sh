#!/usr/bin/env bash
# Installs what is needed, builds the release tree and runs the workspace program
# with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release
# The system's Vulkan drivers where a GPU is found, else the software driver; the
# program's own log then names the device it chose ("Selected GPU: ...").
source scripts/vulkan_driver.sh
qh_choose_vulkan_driver
exec build/linux-release/bin/quellhaven "$@"
