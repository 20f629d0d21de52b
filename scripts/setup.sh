#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on a Debian 12 machine.
# Safe to run again: when every package is already there it only checks and returns.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

# Packages from the main bookworm suite.
packages=(
  build-essential g++ clang cmake ninja-build pkg-config git lld ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libvulkan-dev libvulkan-volk-dev vulkan-tools vulkan-validationlayers
  glslang-tools glslang-dev spirv-tools
  libglm-dev libsdl2-dev libimgui-dev
  xvfb xauth locales fonts-dejavu-core fonts-noto-cjk
  xdotool x11-utils imagemagick
  zlib1g-dev liblz4-dev libblosc-dev
  python3 python3-numpy python3-pil python3-openvdb python3-blosc
  pngcheck openexr libopenvdb-tools lz4 openimageio-tools
)
# Mesa's software Vulkan driver must come from bookworm-backports: the release's own
# Mesa lacks descriptor indexing, which the device selection requires.
backports_packages=(mesa-vulkan-drivers)

# sudo resets the environment, so the non-interactive front end is passed through it.
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo env DEBIAN_FRONTEND=noninteractive); fi
# A fresh machine may still be running its first unattended upgrade: wait for the
# package lock instead of failing at once.
apt_options=(-q -o DPkg::Lock::Timeout=600)

# One query for the whole list keeps a re-run on a complete machine quick.
installed=$(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null |
  awk -F'\t' '$2 == "install ok installed" { print $1 }' || true)
declare -A have=()
while read -r p; do [ -n "$p" ] && have[$p]=1; done <<<"$installed"
missing=()
for p in "${packages[@]}"; do
  [ -n "${have[$p]:-}" ] || missing+=("$p")
done

backports_file=/etc/apt/sources.list.d/bookworm-backports.sources
need_backports=0
if ! dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null | grep -q 'bpo'; then
  need_backports=1
fi

# A comma-decimal locale, for the tests that check numbers are read and written with '.'
# whatever the process locale is.
need_locale=0
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  need_locale=1
fi

if [ ${#missing[@]} -eq 0 ] && [ $need_backports -eq 0 ] && [ $need_locale -eq 0 ]; then
  exit 0
fi

if [ ! -f "$backports_file" ]; then
  "${sudo_cmd[@]}" tee "$backports_file" >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_backports -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get "${apt_options[@]}" update
fi
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}"
fi
if [ $need_backports -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get "${apt_options[@]}" install -y --no-install-recommends -t bookworm-backports "${backports_packages[@]}"
fi
if [ $need_locale -eq 1 ]; then
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
