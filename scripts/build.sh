#!/usr/bin/env bash
# Configures and builds one preset (default: "default"). Usage: scripts/build.sh [preset]
# The "windows" preset sets up its toolchain and libraries first (scripts/setup-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
if [[ "$preset" == windows ]]; then
  bash scripts/setup-windows.sh  # the cross toolchain, Wine and the target's libraries
  # Linux programs the Windows build and its tests run on this machine: the
  # skin's drawing and packing tools, the publisher stand-in and the log readers.
  cmake --preset default >/dev/null
  cmake --build --preset default --target vk_skinart vk_skinpack vk_publisher elogcat statcat vk_skinpreview
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
