#!/usr/bin/env bash
# Runs the whole Linux suite N times (default 20) the way a loaded machine
# runs it: pinned to two cores with four tests at a time. Each run has a
# temporary folder of its own, which must be empty again when the run ends.
# Prints how many runs passed; exits non-zero when any failed. Not part of
# CI: it is the check that the suite does not depend on luck.
# ZUR_STRESS_CORES names the two cores (default 0,1), so that several of
# these can run side by side on a larger machine, each on cores of its own.
# Usage: stress-test.sh [N] [ctest options...]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
shift || true
dir=${ZUR_STRESS_BUILD_DIR:-build/sanitize}
cores=${ZUR_STRESS_CORES:-0,1}
log=$dir/stress-${cores//,/-}

bash scripts/build.sh "$dir" Debug -DZUR_SANITIZE=ON -DZUR_BUILD_BENCH=OFF
source scripts/test-user.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

passed=0
base=${TMPDIR:-/tmp}
for ((run = 1; run <= runs; run++)); do
  # Open to the unprivileged test user too, as the system's own is.
  TMPDIR=$(mktemp -d -p "$base" zur-stress-XXXXXX)
  chmod 1777 "$TMPDIR"
  export TMPDIR
  ok=1
  taskset -c "$cores" ctest --test-dir "$dir" --output-on-failure -j4 "$@" >"$log-$run.log" 2>&1 || ok=0
  if [[ -n $(ls -A "$TMPDIR") ]]; then
    echo "== run $run left behind in the temporary folder:" $(ls -A "$TMPDIR")
    ok=0
  fi
  rm -rf "$TMPDIR"
  if ((ok)); then
    passed=$((passed + 1))
    echo "== run $run of $runs: passed"
  else
    echo "== run $run of $runs: FAILED (log: $log-$run.log)"
    grep -E '^\s*[0-9]+ - ' "$log-$run.log" || true
  fi
done
echo "== $passed of $runs runs passed"
((passed == runs))
