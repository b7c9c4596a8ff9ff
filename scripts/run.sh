#!/usr/bin/env bash
# Sets up the machine, builds the installer and runs its main job against local servers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
if [[ -x build/default/vkinstaller ]]; then
  exec build/default/vkinstaller "$@"
fi
echo "Built the libraries, tools and tests in build/default; the installer executable itself is not part of the tree yet."
