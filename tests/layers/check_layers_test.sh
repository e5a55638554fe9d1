#!/usr/bin/env bash
# scripts/check-layers.sh over small planted trees: each upward or sideways
# include fails the check and is named, and a tree that keeps the layering
# passes. Usage: check_layers_test.sh CHECK_SCRIPT
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# plant FILE LINE...: a fresh tree holding one file besides a clean one.
plant() {
  rm -rf "${tree:?}/src"
  mkdir -p "$tree/src/adapters"
  printf '#include "util/error.h"\n#include <fmt/core.h>\n' >"$tree/src/adapters/clean.cpp"
  local file=$1
  shift
  mkdir -p "$(dirname "$tree/src/$file")"
  printf '%s\n' "$@" >"$tree/src/$file"
}

# expect CODE TEXT: the check's exit code, and TEXT in what it wrote (if any).
expect() {
  local output code
  output=$(bash "$check" "$tree/src" 2>&1)
  code=$?
  if [[ $code != "$1" || ( -n $2 && $output != *"$2"* ) ]]; then
    echo "FAILED ($3): exit $code, output: $output" >&2
    failures=$((failures + 1))
  fi
}

plant util/unicode.h '#include "sidecar/server.h"'
expect 1 'util/ must not include sidecar/' 'upward from the lowest layer'
plant sessions/reader.cpp '#include <adapters/registry.h>'
expect 1 'sessions/ must not include adapters/' 'upward in angle brackets'
plant sidecar/methods.cpp '#include "codex_program/task_run.h"'
expect 1 'sidecar/ must not include codex_program/' 'between the two programs'
plant codex_program/server.cpp '#include "sidecar/server.h"'
expect 1 'codex_program/ must not include sidecar/' 'between the two programs, the other way'
plant protocol/framing.h '  #  include "../adapters/adapter.h"'
expect 1 'not climb' 'a climbing include'
plant bin/main.cpp '#include "sidecar/server.h"' '#include "codex_program/server.h"' \
  '#include "unicode_tables/upper_case.inc"'
expect 0 '' 'downward includes and outside roots'

if ((failures > 0)); then exit 1; fi
echo "all cases passed"
