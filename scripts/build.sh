#!/usr/bin/env bash
# Configures and builds one preset (default: "default"). Usage: scripts/build.sh [preset]
# The "windows" preset sets up its toolchain and libraries first (scripts/setup-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
if [[ "$preset" == windows ]]; then
  bash scripts/setup-windows.sh  # the cross toolchain, Wine and the target's libraries
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
