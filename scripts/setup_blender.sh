#!/usr/bin/env bash
# Installs Debian's Blender (large), which the Cycles bridge test and the side-by-side
# render comparison use when it is there. Not part of scripts/setup.sh: without Blender
# those checks are skipped with a message.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if command -v blender >/dev/null; then exit 0; fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo env DEBIAN_FRONTEND=noninteractive); fi
"${sudo_cmd[@]}" apt-get -q -o DPkg::Lock::Timeout=600 update
"${sudo_cmd[@]}" apt-get -q -o DPkg::Lock::Timeout=600 install -y --no-install-recommends blender
