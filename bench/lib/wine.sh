# shellcheck shell=bash
# Wine for the benchmarks of the Windows build. Sourced; needs the repository's
# root as the working folder.
source scripts/xvfb.sh
# bench_wine_prefix PREFIX: makes the prefix if it is not there (through
# scripts/wine.sh, as the tests make theirs) and exports WINEPREFIX; the runs that
# follow keep its state (scripts/wine.sh's reset between runs would be timed).
bench_wine_prefix() {
  export WINEPREFIX=$1 VK_WINE_KEEP_STATE=1
  mkdir -p "$(dirname "$WINEPREFIX")"
  scripts/wine.sh cmd /c exit >/dev/null 2>&1 || { echo "bench: Wine does not start in $WINEPREFIX" >&2; return 1; }
}

# A wineserver that stays (with Wine's system processes) until bench_wine_stop:
# every run then finds Wine started, as a user's second program does, and
# bench/lib/wine_cpu.py can count what the server spent on each run.
bench_wine_start() {
  "$(wineserver_path)" -w  # the one that made the prefix, gone
  "$(wineserver_path)" -p
  scripts/wine.sh cmd /c exit >/dev/null 2>&1
}
bench_wine_stop() {
  [[ -n ${WINEPREFIX:-} ]] && "$(wineserver_path)" -k 2>/dev/null || true
}

# bench_wine_measure TIMEFILE PROGRAM ARGS...: runs the program under Wine and
# writes "wall cpu" to TIMEFILE: the wall time of its run and the CPU time (user +
# system) of its process tree plus what the prefix's wineserver and system
# processes spent meanwhile. Fails when the program fails.
bench_wine_measure() {
  local timefile=$1 before after w u s
  shift
  before=$(python3 bench/lib/wine_cpu.py "$WINEPREFIX")
  /usr/bin/time -f '%e %U %S' -o "$timefile.raw" scripts/wine.sh "$@" >/dev/null 2>"$timefile.err" ||
    { echo "bench: failed under Wine: $* ($(tail -c 300 "$timefile.err"))" >&2; return 1; }
  after=$(python3 bench/lib/wine_cpu.py "$WINEPREFIX")
  read -r w u s <"$timefile.raw"
  awk -v w="$w" -v u="$u" -v s="$s" -v a="$after" -v b="$before" \
    'BEGIN { printf "%.2f %.2f\n", w, u + s + a - b }' >"$timefile"
}
