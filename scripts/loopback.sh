#!/usr/bin/env bash
# Runs a command in a network namespace of its own in which only loopback is up,
# so nothing it starts can send a packet off this machine, and without proxy
# variables, so no client is sent through a proxy either.
# Usage: scripts/loopback.sh COMMAND [ARGS...]
set -euo pipefail

for var in http_proxy https_proxy ftp_proxy all_proxy no_proxy; do
  unset "$var" "${var^^}"
done

if [[ -n ${VK_LOOPBACK_ONLY:-} ]]; then
  exec "$@"  # already inside one
fi

# Root makes the namespace directly; anyone else through a user namespace.
flags=-n
if [[ $(id -u) -ne 0 ]]; then
  flags=-rn
fi
if ! why=$(unshare "$flags" ip link set lo up 2>&1); then
  echo "loopback.sh: cannot make a network namespace here (unshare $flags: ${why:-refused})." >&2
  echo "loopback.sh: running WITHOUT network isolation; only the tests' own settings keep packets on loopback." >&2
  exec "$@"
fi
export VK_LOOPBACK_ONLY=1
exec unshare "$flags" sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
