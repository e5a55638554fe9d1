#!/usr/bin/env bash
# cmake/wine-run.sh, the Windows tests' emulator, with a stand-in for Wine:
# a run that ends in failure before it writes anything is started again,
# twice at most; a run that wrote something keeps its status and is not
# started again; what a run wrote comes through.
# Usage: wine_run_test.sh WINE_RUN_SCRIPT
set -uo pipefail
wine_run=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# The stand-in fails silently on its first $FAILS starts, then writes a line
# to each stream and ends with $CODE.
cat >"$scratch/wine" <<'STANDIN'
#!/bin/sh
n=$(cat "$COUNT" 2>/dev/null || echo 0)
echo $((n + 1)) >"$COUNT"
[ "$n" -lt "$FAILS" ] && exit 1
echo "ran $*"
echo "on stderr" >&2
exit "$CODE"
STANDIN
chmod +x "$scratch/wine"

# expect FAILS CODE STATUS STARTS: the script's exit status and how often it started the program.
expect() {
  local fails=$1 code=$2 status=$3 starts=$4 output got
  rm -f "$scratch/count"
  output=$(COUNT=$scratch/count FAILS=$fails CODE=$code sh "$wine_run" "$scratch/wine" test.exe --x 2>&1)
  got=$?
  if [[ $got != "$status" || $(cat "$scratch/count") != "$starts" ]] ||
     { ((fails < 3)) && [[ $output != *"ran test.exe --x"*"on stderr"* ]]; }; then
    echo "FAILED (fails $fails, code $code): exit $got after $(cat "$scratch/count") starts, output: $output" >&2
    failures=$((failures + 1))
  fi
}

expect 0 0 0 1
expect 2 0 0 3
expect 3 0 1 3
expect 0 1 1 1
expect 1 5 5 2
exit $((failures > 0))
