#!/usr/bin/env bash
# Sets up the machine, builds the installer and starts it. Arguments are the
# installer's own options (for example -h). It runs in a network namespace of
# its own with only loopback, so that no default address can be reached from a
# demo; Ctrl+C (SIGINT) or SIGTERM shuts it down in order.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
exec scripts/loopback.sh build/default/vkinstaller "$@"
