#!/usr/bin/env bash
# Builds the Windows configuration (mingw-w64) and runs its tests under Wine,
# in a prefix of its own inside the build folder: created once, one
# persistent wineserver during the run, stopped after it.
# Usage: windows-test.sh [BUILD_DIR] [ctest options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/windows}
shift || true
bash scripts/windows-deps.sh
if [[ ! -f $dir/CMakeCache.txt ]]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DZUR_BUILD_BENCH=OFF >/dev/null
fi
ninja -C "$dir"

export WINEPREFIX=$PWD/$dir/wineprefix WINEDEBUG=-all
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot -i >/dev/null 2>&1
  "$wineserver" -w
fi
"$wineserver" -p 2>/dev/null || true  # already running for this prefix
trap '"$wineserver" -k' EXIT
# The first program of a session starts Wine's own services, which would
# otherwise inherit (and hold open) the output pipe of whichever test ran first.
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1
# What Wine does unlike Windows is skipped by the tests themselves, with the
# reason, when they find at run time that they run under Wine.
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@"
