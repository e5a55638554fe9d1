#!/usr/bin/env bash
# Configures and builds one configuration: build.sh DIR BUILD_TYPE [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1 type=$2
shift 2
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
ninja -C "$dir"
