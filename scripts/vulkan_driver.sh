#!/usr/bin/env bash
# Chooses the Vulkan driver for the workspace program (sourced by run.sh; run alone it
# prints its choice). The system's drivers are used where they offer a GPU: the
# program then picks a discrete GPU over an integrated one and either over Mesa's
# software driver. Only where no GPU is found is the loader pinned to the software
# driver (lavapipe), which draws on the CPU.
#
# QUELLHAVEN_VULKAN=software forces the software driver, QUELLHAVEN_VULKAN=system the
# system's drivers as the loader finds them; VK_DRIVER_FILES (or the older
# VK_ICD_FILENAMES) set by the caller are kept as they are.

qh_lavapipe_icd=${QH_LAVAPIPE_ICD:-/usr/share/vulkan/icd.d/lvp_icd.json}

# The names of the GPUs (discrete, integrated or virtual) the system's drivers offer,
# one a line; nothing when there is none or vulkaninfo is missing.
qh_vulkan_gpus() {
  env -u VK_DRIVER_FILES -u VK_ICD_FILENAMES vulkaninfo --summary 2>/dev/null | awk '
    /deviceType/ { gpu = ($3 ~ /^PHYSICAL_DEVICE_TYPE_(DISCRETE|INTEGRATED|VIRTUAL)_GPU$/) }
    /deviceName/ && gpu { sub(/^[^=]*= */, ""); print; gpu = 0 }' || true
}

qh_choose_vulkan_driver() {
  local choice=${QUELLHAVEN_VULKAN:-auto}
  if [ -n "${VK_DRIVER_FILES:-}${VK_ICD_FILENAMES:-}" ]; then
    echo "Vulkan: the drivers VK_DRIVER_FILES/VK_ICD_FILENAMES name (${VK_DRIVER_FILES:-$VK_ICD_FILENAMES})"
    return 0
  fi
  case "$choice" in
    software) ;;
    system)
      echo "Vulkan: the system's drivers (QUELLHAVEN_VULKAN=system)"
      return 0 ;;
    auto)
      local gpus
      gpus=$(qh_vulkan_gpus || true)
      if [ -n "$gpus" ]; then
        echo "Vulkan: the system's drivers; GPU found: $(echo "$gpus" | paste -sd ',' | sed 's/,/, /g')"
        return 0
      fi ;;
    *)
      echo "QUELLHAVEN_VULKAN must be auto, system or software (it is '$choice')" >&2
      return 1 ;;
  esac
  export VK_DRIVER_FILES=$qh_lavapipe_icd
  export VK_ICD_FILENAMES=$qh_lavapipe_icd
  if [ "$choice" = software ]; then
    echo "Vulkan: Mesa's software driver, lavapipe (QUELLHAVEN_VULKAN=software)"
  else
    echo "Vulkan: no GPU found; Mesa's software driver, lavapipe (slow: it draws on the CPU)"
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  qh_choose_vulkan_driver
fi
