#!/usr/bin/env bash
# Runs every libFuzzer target (or the ones named) for SECONDS of processor time
# each (default 1800), starting from its seed corpus tests/fuzz/corpus/<target>.
# New inputs go to a scratch corpus first; afterwards the ones that add coverage
# are merged into the seed corpus (-merge=1), ready to commit. A crash, leak,
# time-out or out-of-memory input is kept under build/fuzz/artifacts/<target>/
# and makes the script fail. Not part of CI.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
[[ -n ${VK_LOOPBACK_ONLY:-} ]] || exec "$(dirname "$0")/loopback.sh" "$0" "$@"  # loopback only
cd "$(dirname "$0")/.."
seconds=${1:-1800}
shift || true
mapfile -t all < <(sed -n 's/^vk_fuzzer(\([A-Za-z0-9_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt)
targets=("${@:-${all[@]}}")
((${#targets[@]} > 0)) || { echo "fuzz.sh: no fuzz targets found" >&2; exit 1; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
crashes=0
printf '%-20s %8s %12s %8s %8s %s\n' target cpu-s runs corpus +kept result
for target in "${targets[@]}"; do
  binary=build/fuzz/tests/fuzz/$target
  corpus=tests/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target
  mkdir -p "$corpus" "$artifacts" "$scratch/$target"
  before=$(find "$corpus" -type f | wc -l)
  # The processor-time limit ends the run with SIGXCPU (exit 152); the wall-clock
  # bound only stops a run that a busy machine starves of processor time. An input's
  # time-out is wall time too, so it is generous: at nice 19 on a busy machine a
  # quick input can wait seconds for a processor.
  status=0
  (ulimit -St "$seconds"
   ulimit -Ht "$((seconds + 10))"
   exec /usr/bin/time -f '%U %S' -o "$scratch/$target.time" nice -n 19 "$binary" \
     -max_total_time=$((seconds * 2)) -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$artifacts/" "$scratch/$target" "$corpus") >"$scratch/$target.log" 2>&1 || status=$?
  # /usr/bin/time notes a child killed by a signal ("Command terminated by signal N").
  cpu=$(awk '/^[0-9.]+ [0-9.]+$/ {printf "%.0f", $1 + $2}' "$scratch/$target.time")
  signal=$(sed -n 's/.*terminated by signal \([0-9]*\).*/\1/p' "$scratch/$target.time")
  runs=$(grep -o '^#[0-9]\+' "$scratch/$target.log" | tail -1 | tr -d '#')
  result=ok
  if [[ $status == 152 || $status == 0 ]] && ! grep -q 'ERROR: \|==ERROR\|deadly signal' "$scratch/$target.log"; then
    nice -n 19 "$binary" -merge=1 "$corpus" "$scratch/$target" >"$scratch/$target.merge" 2>&1
  else
    result="FAILED (exit $status${signal:+, signal $signal}); log: $artifacts/fuzz.log"
    cp "$scratch/$target.log" "$artifacts/fuzz.log"
    crashes=$((crashes + 1))
  fi
  after=$(find "$corpus" -type f | wc -l)
  printf '%-20s %8s %12s %8s %8s %s\n' "$target" "${cpu:-?}" "${runs:-?}" "$after" "+$((after - before))" "$result"
done
((crashes == 0)) || { echo "fuzz.sh: $crashes target(s) failed; inputs under build/fuzz/artifacts/" >&2; exit 1; }
