#!/usr/bin/env bash
# Every side-by-side benchmark in one go: the installer's parts against the tool a
# user would pick instead. Each part's own output is kept under
# <build dir>/bench-results/<part>.txt; the table of ratios built from them is
# printed and written to docs/bench.md (with the date and the processor); the
# table also replaces the one in the README. Not part of CI: it takes minutes and
# wants an idle machine.
#
# Usage: bench/run.sh [build dir] [part...]
#   parts: download mirrors link0 link40 link100 md5 window idle commands (default:
#   all), or "report" to rebuild docs/bench.md from the results already there.
#   linkN: 256 MiB through a 200 Mbit/s link with an N ms round trip. Parts run
#   separately keep the others' earlier results, so a long run can be split.
#   The Windows build under Wine, not in the default list (it needs
#   scripts/build.sh windows first; VK_WINDOWS_BUILD names another build dir):
#     wine-download  vkget.exe against curl.exe (built on demand from the same
#                    Debian source as the Windows libcurl), 256 MiB, 3 rounds
#     wine-window    vkinstaller.exe's start to first painted frame on Xvfb
set -euo pipefail
[[ -n ${VK_LOOPBACK_ONLY:-} ]] || exec "$(dirname "$0")/../scripts/loopback.sh" "$0" "$@"  # loopback only
cd "$(dirname "$0")/.."
build=${1:-build/default}
shift || true
parts=("$@")
((${#parts[@]} > 0)) || parts=(download mirrors link0 link40 link100 md5 window idle commands)
results=$build/bench-results
mkdir -p "$results"

windows=${VK_WINDOWS_BUILD:-build/windows}
build_targets() {
  cmake --build "$build" --target vkget md5_file http_get_many vk_bench_first_frame vk_bench_main_window_cpu \
    vkinstaller vk_linkemu vk_publisher >/dev/null
  if [[ " ${parts[*]} " == *" wine-"* ]]; then
    cmake --build "$windows" --target vkget vkinstaller >/dev/null
  fi
}

run_part() { # runs one part, keeping its output; a failed part stops the run
  local part=$1
  echo "== $part" >&2
  # Where and under what load it ran: other builds on the machine move the figures.
  echo "on $(lscpu | sed -n 's/^Model name: *//p' | head -1) ($(nproc) logical processors), load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg) at the start" >"$results/$part.machine"
  case $part in
    download) bench/download/vkget_vs_aria2.sh "$build" 1024 3 1 ;;
    mirrors) bench/download/vkget_vs_aria2.sh "$build" 1024 3 3 ;;
    link*) bench/download/vkget_vs_aria2.sh "$build" 256 3 1 "${part#link}" 200 ;;
    md5) bench/foundation/md5_vs_md5sum.sh "$build" ;;
    window) bench/toolkit/first_frame.sh "$build" 20 && bench/toolkit/installer_window.sh "$build" ;;
    idle) bench/thread/idle_cpu.sh "$build" 10 && bench/window/main_window_cpu.sh "$build" 10 ;;
    commands) bench/http/command_vs_curl.sh "$build" 1000 ;;
    wine-download) bench/download/vkget_exe_vs_curl_exe.sh "$windows" 256 3 ;;
    wine-window) bench/toolkit/installer_window_exe.sh "$windows" 5 "$build" ;;
    *) echo "bench/run.sh: unknown part $part" >&2; return 2 ;;
  esac >"$results/$part.txt.new"
  mv "$results/$part.txt.new" "$results/$part.txt"
  cat "$results/$part.txt" >&2
}

if [[ ${parts[*]} != report ]]; then
  build_targets
  for part in "${parts[@]}"; do run_part "$part"; done
fi

python3 - "$results" >docs/bench.md <<'PY'
import datetime, os, re, sys

results = sys.argv[1]

def text(part):
    path = os.path.join(results, part + ".txt")
    return open(path).read() if os.path.exists(path) else None

def num(pattern, body):
    m = re.search(pattern, body, re.M)
    if not m:
        raise SystemExit(f"bench/run.sh: no figure for {pattern!r} in the results")
    return float(m.group(1))

rows = []  # (comparison, measure, ours, peer, ratio)
def row(comparison, measure, ours, peer=None, digits=2):
    ratio = f"{ours / peer:.2f}" if peer else "—"
    fmt = lambda v: "—" if v is None else f"{v:.{digits}f}"
    rows.append((comparison, measure, fmt(ours), fmt(peer), ratio))

ARIA2 = "aria2c -x10 -s10 -k1M"
DOWNLOADS = (("download", "1 GiB from nginx, one server", ""), ("mirrors", "1 GiB from nginx, three mirrors", " (3 URLs)"),
             ("link0", "256 MiB, 200 Mbit/s link, 0 ms round trip", ""),
             ("link40", "256 MiB, 200 Mbit/s link, 40 ms round trip", ""),
             ("link100", "256 MiB, 200 Mbit/s link, 100 ms round trip", ""))
for part, label, urls in DOWNLOADS:
    body = text(part)
    if body is None:
        continue
    figures = {}
    for tool in ("vkget", "aria2c", "curl", "aria2c-prealloc"):
        m = re.search(rf"^{tool}\s+wall\s+([\d.]+)s\s+cpu\s+([\d.]+)s\s+peak RSS\s+(\d+) KiB", body, re.M)
        if m:
            figures[tool] = [float(m.group(1)), float(m.group(2)), float(m.group(3)) / 1024]
        elif tool != "aria2c-prealloc":  # older results ran aria2c once
            raise SystemExit(f"bench/run.sh: no {tool} line in {part}.txt")
    peers = {"aria2c": f"{ARIA2} --file-allocation=none{urls}",
             "aria2c-prealloc": f"{ARIA2}, default allocation{urls}",
             "curl": "curl" if not urls else "curl (first mirror)"}
    link = part.startswith("link")
    for peer, name in peers.items():
        if peer not in figures:
            continue
        # Over a link only time tells; memory is the loopback rows' concern.
        for i, measure in enumerate(("wall s", "CPU s") if link else ("wall s", "CPU s", "peak RSS MiB")):
            row(f"{label}: vkget vs {name}", measure, figures["vkget"][i], figures[peer][i], 1 if i == 2 else 2)

if (body := text("md5")) is not None:
    row("MD5 of 512 MiB (warm cache): MD5 class vs md5sum", "MiB/s",
        num(r"MD5 class (\d+) MiB/s", body), num(r"md5sum (\d+) MiB/s", body), 0)

if (body := text("commands")) is not None:
    count = int(num(r"^(\d+) GETs", body))
    for i, measure in enumerate(("wall s", "CPU s")):
        key = ("wall", "cpu")[i]
        row(f"{count:,} small GETs, ten at a time: command manager vs curl --parallel", measure,
            num(rf"^command manager: .*{key} ([\d.]+)s", body), num(rf"^curl --parallel: .*{key} ([\d.]+)s", body), 3)
    if re.search(r"^instructions per request", body, re.M):
        row(f"{count:,} small GETs, ten at a time: command manager vs curl --parallel", "instructions per request",
            num(r"command manager (\d+), curl", body), num(r"curl --parallel (\d+), ratio", body), 0)

if (body := text("window")) is not None:
    row("Main window under Xvfb (-noreset): start to first painted frame", "ms (median)",
        num(r"first painted frame \(ms\): median ([\d.]+)", body), None, 1)
    row("Main window under Xvfb: resident memory at the first frame", "MiB (median)",
        num(r"window shown \(MiB\): median ([\d.]+)", body), None, 1)
    row("Installer (vkinstaller) with the already-running box shown", "RSS MiB",
        num(r"installer with the box shown: ([\d.]+) MiB", body), None, 1)
    row("Installer (vkinstaller) running, no window", "RSS MiB",
        num(r"first installer, running without a window: ([\d.]+) MiB", body), None, 1)

if (body := text("idle")) is not None:
    row("Installer idle (10 s)", "% of a core", num(r"CPU [\d.]+ ms \(([\d.]+)%\)", body), None, 4)
    row("Installer idle (10 s)", "wake-ups/s", num(r"wake-ups \(([\d.]+)/s\)", body), None, 2)
    row("Main window, idle options page (10 s)", "% of a core", num(r"idle options page:\s+([\d.]+) %", body), None, 2)
    if re.search(r"idle options page:.* wake-ups/s", body):  # older results did not count them
        row("Main window, idle options page (10 s)", "wake-ups/s",
            num(r"idle options page:.* ([\d.]+) wake-ups/s", body), None, 1)
    row("Main window, progress bar moving (10 s)", "% of a core", num(r"moving progress bar:\s+([\d.]+) %", body), None, 2)

if (body := text("wine-download")) is not None:
    for i, measure in enumerate(("wall s", "CPU s")):
        key = ("wall", "cpu")[i]
        row("256 MiB from nginx under Wine: vkget.exe vs curl.exe (same libcurl source and options)", measure,
            num(rf"^vkget\.exe\s+median .*?{key}\s+([\d.]+)s", body), num(rf"^curl\.exe\s+median .*?{key}\s+([\d.]+)s", body))

if (body := text("wine-window")) is not None:
    for case in ("new", "warm"):
        row(f"vkinstaller.exe under Wine on Xvfb, {case} prefix: start to first painted frame", "ms (median)",
            num(rf"^{case} prefix: first painted frame \(ms\): median ([\d.]+)", body), None, 0)

# When the newest figure was measured, also when the table is only rebuilt.
newest = max(os.path.getmtime(os.path.join(results, f)) for f in os.listdir(results) if f.endswith(".txt"))
stamp = datetime.datetime.fromtimestamp(newest, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
print("# Benchmarks\n")
print(f"Newest part measured {stamp} (each part says when, on what processor and under what load, "
      f"with its output), by `bench/run.sh`. "
      "Ratios are ours divided by the peer's: below 1 is less time or memory, above 1 is more "
      "(for MiB/s, above 1 is faster). Downloads are the median of 3 runs each; every download's "
      "MD5 is checked. All traffic stays on loopback.\n")
print("| Comparison | Measure | Ours | Peer | Ours / peer |")
print("|---|---|---:|---:|---:|")
for r in rows:
    print("| " + " | ".join(r) + " |")
print("\n## Raw output\n")
for part in ("download", "mirrors", "link0", "link40", "link100", "md5", "window", "idle", "commands",
             "wine-download", "wine-window"):
    if (body := text(part)) is not None:
        when = datetime.datetime.fromtimestamp(os.path.getmtime(os.path.join(results, part + ".txt")),
                                               datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        machine = os.path.join(results, part + ".machine")
        where = " " + open(machine).read().strip() if os.path.exists(machine) else ""
        print(f"### {part}\n\nMeasured {when}{where}.\n\n```\n{body.rstrip()}\n```\n")
PY
# The README shows the table itself, between its two bench markers.
python3 - <<'PY'
begin, end = "<!-- bench table -->", "<!-- /bench table -->"
bench = open("docs/bench.md").read()
table = bench[bench.index("Newest part measured "):bench.index("\n## Raw output")].rstrip()
readme = open("README.md").read()
if begin not in readme or end not in readme:
    raise SystemExit("bench/run.sh: the README has no bench markers")
head, rest = readme.split(begin, 1)
_, tail = rest.split(end, 1)
open("README.md", "w").write(f"{head}{begin}\n{table}\n{end}{tail}")
PY
cat docs/bench.md
