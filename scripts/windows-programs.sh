#!/usr/bin/env bash
# Installs what the Windows build needs, then cross-builds the three Windows
# programs with mingw-w64, linked statically (no DLL beside them), into
# build/windows-programs/: zur-agent-adapter-sidecar.exe,
# zur-workbuddy-adapter.exe and zur-codex-adapter.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
bash scripts/build.sh build/windows-programs Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DZUR_BUILD_TESTS=OFF -DZUR_BUILD_BENCH=OFF
