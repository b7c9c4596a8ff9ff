#!/usr/bin/env bash
# Kill soak (not part of CI): the installer in silent mode (-h) against the
# publisher stand-in is killed with SIGKILL at random moments of its download and
# started again each time. The kills come in rounds of a fresh prefix: a few kills,
# then one run left to finish. Every round must end with exit code 0 (the
# installer checked the package's MD5 against the description), the installed
# launcher byte for byte the one the package carries, and no data, meta or meta
# backup file left anywhere in the prefix. Runs in a loopback-only namespace.
# Usage: scripts/soak-kill.sh [build dir] [kills] [kills per round] [seed]
set -euo pipefail
[[ -n ${VK_LOOPBACK_ONLY:-} ]] || exec "$(dirname "$0")/loopback.sh" "$0" "$@"  # loopback only
cd "$(dirname "$0")/.."
build=${1:-build/default}
kills=${2:-100}
per_round=${3:-5}
seed=${4:-$(date +%s)}
RANDOM=$seed
work=$(mktemp -d)
publisher="" installer=""
trap '[[ -n $installer ]] && kill -KILL "$installer" 2>/dev/null; [[ -n $publisher ]] && kill "$publisher" 2>/dev/null;
      wait 2>/dev/null; rm -rf "$work"' EXIT

international=() launcher=TervolaLauncher.exe
if grep -q '^VK_BUILD_CHANNEL:STRING=intl$' "$build/CMakeCache.txt"; then
  international=(--international) launcher=Solvane.exe
fi
mkdir -p "$work/bin"
cp "$build/vkinstaller" "$work/bin/"
launcher_md5=$(md5sum "$build/tools/vk_samplelauncher" | cut -c1-32)
# 1 MB/s per connection: the sample package then takes a few seconds to arrive.
"$build/tools/vk_publisher" --state "$work/state" --settings-out "$work/bin/vkradodezudad.ini" \
  "${international[@]}" --slow 1000000 >"$work/publisher.out" 2>"$work/publisher.err" &
publisher=$!
until grep -q '^ready' "$work/publisher.out"; do
  kill -0 "$publisher" 2>/dev/null || { cat "$work/publisher.err" >&2; exit 1; }
  sleep 0.05
done

start_installer() { # in the background, tracing to $work/trace
  VK_TRACE=1 "$work/bin/vkinstaller" -h -r 0 -p 'C:\Games\Soak' 2>"$work/trace" &
  installer=$!
}
traced() { grep -q "$1" "$work/trace" 2>/dev/null; }
wait_for_download() { # true once this run's download is under way; false if the run ended first
  until traced 'CHttpDownloadFile::Start()'; do
    kill -0 "$installer" 2>/dev/null || return 1
    sleep 0.02
  done
}

done_kills=0 rounds=0 defects=0 finished_early=0
defect() { echo "DEFECT in round $rounds: $*" >&2; defects=$((defects + 1)); }
start=$(date +%s)
while ((done_kills < kills)); do
  rounds=$((rounds + 1))
  export VK_PREFIX=$work/prefix$rounds
  for ((k = 0; k < per_round && done_kills < kills; k++)); do
    start_installer
    wait_for_download || { finished_early=$((finished_early + 1)); wait "$installer" || true; installer=""; break; }
    ms=$((RANDOM % 1200))  # a moment within the first 1.2 s of this run's download
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
    if traced 'download task completed'; then  # the download beat the moment: let this run finish
      finished_early=$((finished_early + 1))
      wait "$installer" || true
      installer=""
      break
    fi
    kill -KILL "$installer"
    wait "$installer" 2>/dev/null || true
    installer=""
    done_kills=$((done_kills + 1))
  done
  # The run that may finish; a run above that already finished is simply repeated.
  start_installer
  status=0
  wait "$installer" || status=$?
  installer=""
  dir=$VK_PREFIX/drive_c/Games/Soak
  [[ $status == 0 ]] || defect "the last run exited with $status: $(tail -c 400 "$work/trace")"
  [[ -f $dir/$launcher && $(md5sum "$dir/$launcher" | cut -c1-32) == "$launcher_md5" ]] ||
    defect "no launcher, or not the package's launcher, in $dir"
  left=$(find "$VK_PREFIX" -name '*.xqdt' -o -name '*.xqmt' -o -name '*.mbk' -o -name 'xqinstaller.exe')
  [[ -z $left ]] || defect "left behind: $left"
  rm -rf "$VK_PREFIX"
done
elapsed=$(($(date +%s) - start))
package_gets=$(grep -c 'GET /download/' "$work/state/access.log" || true)

echo "kill soak: $done_kills SIGKILLs during the download in $rounds rounds (up to $per_round each), seed $seed, ${elapsed}s"
echo "  runs whose download ended before the chosen moment (not counted as kills): $finished_early"
echo "  package requests answered by the publisher: $package_gets"
echo "  defects: $defects"
((defects == 0))
