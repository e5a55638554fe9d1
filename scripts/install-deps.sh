#!/usr/bin/env bash
# Installs the Debian packages one job needs, unless they are all there
# already. Usage: install-deps.sh JOB, where JOB is
#   build    the compiler, CMake, Ninja, pkg-config and the libraries the
#            programs link (what building and running them needs);
#   windows  those plus MinGW-w64, then the Windows copies of the libraries
#            (scripts/windows-deps.sh, reused once built);
#   test     those plus GoogleTest, Google Benchmark, clang 16 for the fuzz
#            targets, MinGW-w64 and Wine for the Windows suite, then the
#            Windows copies of the libraries.
set -euo pipefail

build_packages=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libsimdjson-dev libfmt-dev libcurl4-openssl-dev libicu-dev
)
# The Windows libraries are built from Debian's source packages (dpkg-dev
# unpacks them).
windows_packages=(g++-mingw-w64-x86-64-posix dpkg-dev)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  wine64
)

job=${1:-}
case $job in
  build) packages=("${build_packages[@]}") ;;
  windows) packages=("${build_packages[@]}" "${windows_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${windows_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 build|windows|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ $job != build ]]; then
  bash "$(dirname "$0")/windows-deps.sh"
fi
