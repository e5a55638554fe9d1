#!/usr/bin/env bash
# Builds the Windows (mingw-w64) copies of the libraries the programs link,
# from the Debian source packages of the versions installed for Linux, into
# DIR (default build/windows-deps): fmt and simdjson via `apt-get source`,
# GoogleTest from the sources Debian's googletest package installs (when it is
# installed: only the tests need it), and a folder that exposes Debian's
# nlohmann headers alone. Nothing is copied into the source tree; a finished
# DIR is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build/windows-deps}")

source_of() { dpkg-query -W -f='${source:Package}=${source:Version}' "$1"; }
fmt_src=$(source_of libfmt-dev)
simdjson_src=$(source_of libsimdjson-dev)
stamp="$fmt_src $simdjson_src"
if dpkg-query -W -f='${Status}' googletest 2>/dev/null | grep -q "install ok installed"; then
  stamp+=" googletest=$(dpkg-query -W -f='${Version}' googletest)"
fi
if [[ -f $dir/stamp && $(cat "$dir/stamp") == "$stamp" ]]; then
  exit 0
fi
echo "building Windows dependencies: $stamp"
rm -rf "$dir"
mkdir -p "$dir/src" "$dir/apt/lists/partial" "$dir/prefix/include"

# A deb-src entry of its own, used for these calls only (the system's lists
# are left alone).
. /etc/os-release
cat >"$dir/apt/deb-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_opts=(-o "Dir::Etc::SourceList=$dir/apt/deb-src.sources" -o Dir::Etc::SourceParts=-
  -o "Dir::State::Lists=$dir/apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
apt-get "${apt_opts[@]}" -qq update
(cd "$dir/src" && apt-get "${apt_opts[@]}" -qq source "$fmt_src" "$simdjson_src" 2>&1 |
  grep -v -e 'unsandboxed' -e '^dpkg-source: info' || true)
rm -rf "$dir/apt"

toolchain=$PWD/cmake/mingw-w64.cmake
jobs=${ZUR_JOBS:-$(nproc)}
build() {  # build NAME SOURCE_DIR [cmake options...]
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$dir/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZUR_WINDOWS_DEPS="$dir" \
    -DCMAKE_INSTALL_PREFIX="$dir/prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  ninja -C "$dir/build/$name" -j "$jobs" install >/dev/null
}
build fmt "$(ls -d "$dir"/src/fmtlib-*/)" -DFMT_DOC=OFF -DFMT_TEST=OFF
build simdjson "$(ls -d "$dir"/src/simdjson-*/)" -DSIMDJSON_DEVELOPER_MODE=OFF
if [[ $stamp == *googletest=* ]]; then
  build googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
fi
rm -rf "$dir/build"

# nlohmann is header-only: its Debian headers, and no other /usr/include
# header, on the Windows include path.
ln -s /usr/include/nlohmann "$dir/prefix/include/nlohmann"
echo "$stamp" >"$dir/stamp"
