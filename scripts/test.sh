#!/usr/bin/env bash
# Sets up the machine, builds and runs every test. Usage: scripts/test.sh [preset] [ctest args...]
# The tests run in a network namespace with only loopback (scripts/loopback.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
bash scripts/setup.sh
bash scripts/build.sh "$preset"
exec scripts/loopback.sh ctest --preset "$preset" "$@"
