#!/usr/bin/env bash
# Sets up the Windows build: installs the MinGW-w64 toolchain and Wine from
# Debian's packages (scripts/packages-windows.txt), then builds libcurl (with
# Schannel), JsonCpp, pugixml and libzip for the target, and takes the tests'
# cpp-httplib header, from Debian's source packages into
# build/windows-deps/<package>-<version>/. A package whose version has not changed
# is not built again. Usage: scripts/setup-windows.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bash "$here/setup.sh" "$here/packages-windows.txt"

deps=$root/build/windows-deps
sources=$root/build/windows-src
mkdir -p "$deps" "$sources"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
jobs=${VK_DEPS_JOBS:-2}
toolchain=$root/cmake/MinGW-w64.cmake

# The source entries mirror the machine's own binary entries, whichever form
# they are written in; the file is ours and only ever holds deb-src lines.
source_entries() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" && "$(basename "$f")" != vkinstaller-src.sources ]] || continue
    awk 'BEGIN { RS=""; ORS="\n\n" }
         /(^|\n)Types:([^\n]*[ \t])?deb([ \t\n]|$)/ {
           gsub(/(^|\n)#[^\n]*/, "");
           sub(/Types:[^\n]*/, "Types: deb-src");
           print }' "$f"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    awk '$1 == "deb" { $1 = "deb-src"; print }' /etc/apt/sources.list | sed 's/^/# one-line: /'
  fi
}

add_source_entries() {
  local target=/etc/apt/sources.list.d/vkinstaller-src.sources
  local wanted
  wanted=$(source_entries)
  # One-line entries become deb822 stanzas so that a single file holds both kinds.
  wanted=$(printf '%s\n' "$wanted" | awk '
    /^# one-line: / {
      sub(/^# one-line: /, ""); options = "";
      if ($2 ~ /^\[/) { options = $2; $2 = ""; $0 = $0 }
      n = split($0, w, " ");
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", w[2], w[3];
      for (i = 4; i <= n; i++) printf " %s", w[i];
      printf "\n\n"; next }
    { print }')
  if [[ -z "${wanted//[[:space:]]/}" ]]; then
    echo "setup-windows: no Debian binary entry found in the apt sources" >&2
    exit 1
  fi
  if [[ ! -f "$target" ]] || [[ "$(cat "$target")" != "$wanted" ]]; then
    printf '%s\n' "$wanted" | $sudo tee "$target" >/dev/null
    $sudo apt-get update -qq
  fi
}

source_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}

# Unpacks the source package (with Debian's patches applied) once per version.
fetch_source() {
  local pkg=$1 version=$2 dir="$sources/$1-$2"
  if [[ ! -d "$dir" ]]; then
    rm -rf "$sources/.fetch" && mkdir -p "$sources/.fetch"
    (cd "$sources/.fetch" && apt-get source -qq "$pkg=$version" >/dev/null)
    local unpacked
    unpacked=$(find "$sources/.fetch" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    mv "$unpacked" "$dir"
    rm -rf "$sources/.fetch"
  fi
  echo "$dir"
}

cmake_build() {
  local src=$1 prefix=$2
  shift 2
  local build="$src/build-mingw"
  rm -rf "$build"
  nice -n 10 cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  nice -n 10 cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

# The options libcurl is built with; bench/download/build_curl_exe.sh builds the
# curl program with the same ones.
source "$here/curl-windows-options.sh"
build_curl() {
  cmake_build "$1" "$2" "${curl_windows_options[@]}" -DBUILD_CURL_EXE=OFF
}

build_jsoncpp() {
  cmake_build "$1" "$2" -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_CMAKE_PACKAGE=ON -DBUILD_STATIC_LIBS=ON \
    -DBUILD_OBJECT_LIBS=OFF
}

# libzip reads the skin archive; deflate only, with the system's own hashes.
build_libzip() {
  cmake_build "$1" "$2" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
}

build_pugixml() {
  cmake_build "$1" "$2" -DPUGIXML_BUILD_TESTS=OFF
}

# cpp-httplib, the tests' HTTP servers, is one header in its source package.
copy_httplib() {
  mkdir -p "$2/include"
  cp "$1/httplib.h" "$2/include/"
}

# fmt is used header-only: its packaged headers are copied for the target, so
# the cross build never sees the host's other headers in /usr/include.
copy_fmt() {
  local version
  version=$(dpkg-query -W -f='${Version}' libfmt-dev)
  local dir="$deps/fmt-$version"
  if [[ ! -f "$dir/.built" ]]; then
    rm -rf "$dir" && mkdir -p "$dir/include"
    cp -r /usr/include/fmt "$dir/include/"
    touch "$dir/.built"
  fi
}

build_package() {
  local pkg=$1 builder=$2 version
  version=$(source_version "$pkg")
  if [[ -z "$version" ]]; then
    echo "setup-windows: no source package $pkg in the apt sources" >&2
    exit 1
  fi
  local prefix="$deps/$pkg-$version"
  if [[ -f "$prefix/.built" ]]; then
    return
  fi
  echo "setup-windows: building $pkg $version for Windows"
  local src
  src=$(fetch_source "$pkg" "$version")
  rm -rf "$prefix"
  "$builder" "$src" "$prefix"
  touch "$prefix/.built"
}

add_source_entries
build_package pugixml build_pugixml
build_package libzip build_libzip
build_package libjsoncpp build_jsoncpp
build_package curl build_curl
build_package cpp-httplib copy_httplib
copy_fmt
# Old versions of a package are dropped once the new one is built.
for pkg in pugixml libzip libjsoncpp curl cpp-httplib fmt; do
  ls -d "$deps/$pkg-"* 2>/dev/null | sort -V | head -n -1 | xargs -r rm -rf
done
