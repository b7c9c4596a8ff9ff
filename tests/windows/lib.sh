# shellcheck shell=bash
# What the Windows test scripts share. Sourced.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# fresh_work DIR: the test's work folder, emptied; $winwork is the path by
# which Wine's programs see it (the Z: drive).
fresh_work() {
  rm -rf "$1"
  mkdir -p "$1"
  winwork="Z:${1//\//\\}"
}
