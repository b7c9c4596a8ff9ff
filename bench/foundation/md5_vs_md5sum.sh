#!/usr/bin/env bash
# MD5 throughput of the MD5 class against md5sum on the same 512 MiB file (warm cache).
# Usage: bench/foundation/md5_vs_md5sum.sh [build dir]   (default build/default)
set -euo pipefail
[[ -n ${VK_LOOPBACK_ONLY:-} ]] || exec "$(dirname "$0")/../../scripts/loopback.sh" "$0" "$@"  # loopback only
cd "$(dirname "$0")/../.."
build=${1:-build/default}
file=$(mktemp)
trap 'rm -f "$file"' EXIT
head -c $((512 * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null
[[ "$("$build/bench/foundation/md5_file" "$file")" == "$(md5sum "$file" | cut -d' ' -f1)" ]] || {
  echo "digests differ" >&2
  exit 1
}
hyperfine --warmup 1 --runs 5 --export-json "$file.json" \
  -n md5sum "md5sum $file" -n MD5 "$build/bench/foundation/md5_file $file"
python3 - "$file.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
mib = 512
print(f"md5sum {mib / r['md5sum']:.0f} MiB/s, MD5 class {mib / r['MD5']:.0f} MiB/s, "
      f"ratio {r['md5sum'] / r['MD5']:.3f} of md5sum's throughput")
PY
rm -f "$file.json"
