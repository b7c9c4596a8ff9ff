#!/usr/bin/env bash
# Builds curl.exe for the Windows benchmarks from the same Debian source and with
# the same options as the libcurl the Windows build links (the program on top),
# into build/windows-bench/curl-<version>/, once per version. The libraries in
# build/windows-deps are left as they are. Prints the path of curl.exe.
# Usage: bench/download/build_curl_exe.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# The version the build links is the one whose source is unpacked.
lib=$(ls -d "$root"/build/windows-deps/curl-* 2>/dev/null | sort -V | tail -n 1)
[[ -n $lib ]] || { echo "build_curl_exe: no Windows libcurl: run scripts/setup-windows.sh" >&2; exit 1; }
version=${lib##*/curl-}
src=$root/build/windows-src/curl-$version
[[ -f $src/CMakeLists.txt ]] || { echo "build_curl_exe: no source at $src: run scripts/setup-windows.sh" >&2; exit 1; }
out=$root/build/windows-bench/curl-$version
exe=$out/build/src/curl.exe
if [[ ! -f $out/.built ]]; then
  source "$root/scripts/curl-windows-options.sh"
  rm -rf "$out"
  mkdir -p "$out"
  echo "build_curl_exe: building curl.exe $version" >&2
  nice -n 10 cmake -S "$src" -B "$out/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF "${curl_windows_options[@]}" -DBUILD_CURL_EXE=ON >&2
  nice -n 10 cmake --build "$out/build" -j "${VK_DEPS_JOBS:-2}" --target curl >&2
  [[ -f $exe ]] || { echo "build_curl_exe: no curl.exe after the build" >&2; exit 1; }
  touch "$out/.built"
fi
echo "$exe"
