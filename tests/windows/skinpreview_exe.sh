#!/usr/bin/env bash
# The skin drawn by the Windows renderer agrees with the Linux one: vk_skinpreview.exe
# draws every page and box under Wine, the Linux vk_skinpreview (of the default
# preset) draws them too, and each pair must have the same size and differ in at
# most a few pixels (the renderers' text differs a little in shape, and the default
# drive in the path box; layout, pictures and colours do not).
# Usage: skinpreview_exe.sh PREVIEW_EXE WINE_RUNNER LINUX_PREVIEW WORK_DIR
set -euo pipefail
preview=$1
wine=$2
linux_preview=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
if [[ ! -x $linux_preview ]]; then
  fail "no Linux vk_skinpreview at $linux_preview: build the default preset first (CI builds it before" \
    "the Windows build), or point VK_LINUX_SKINPREVIEW at one"
fi
fresh_work "$work"
mkdir -p "$work/windows" "$work/linux"
"$wine" "$preview" "$winwork\\windows" >"$work/windows.out" || fail "vk_skinpreview.exe failed"
"$linux_preview" "$work/linux" >"$work/linux.out" || fail "the Linux vk_skinpreview failed"
linux_files=$(cd "$work/linux" && ls)
windows_files=$(cd "$work/windows" && ls)
[[ -n $linux_files ]] || fail "the Linux preview drew nothing"
[[ "$linux_files" == "$windows_files" ]] || fail "the previews differ in their files:
$linux_files
--
$windows_files"
status=0
for name in $linux_files; do
  python3 "$here/pictures.py" "$work/linux/$name" "$work/windows/$name" --tolerance 24 --max-differing 0.05 ||
    status=1
done
exit $status
