#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for the given number
# of seconds (default 60), side by side, on its seed corpus and what earlier
# runs found (build/fuzz/corpus/<target>/). A crash, a leak or a
# failed property stops with a non-zero exit and leaves the input in
# build/fuzz/findings/<target>/.
# Usage: fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-16 -DZUR_FUZZ=ON -DZUR_BUILD_TESTS=OFF -DZUR_BUILD_BENCH=OFF >/dev/null
ninja -C build/fuzz -j "${ZUR_FUZZ_JOBS:-$(nproc)}" $(printf '%s ' "$@")

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)}
# The targets' scratch folders go under build/fuzz/tmp: a run removes its
# own when it ends, and even a crashed one leaves nothing in the system's
# temporary folder.
export TMPDIR=$PWD/build/fuzz/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
# Targets run side by side, half as many at a time as there are cores.
parallel=${ZUR_FUZZ_PARALLEL:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}

run_target() {
  local target=$1
  local corpus=build/fuzz/corpus/$target findings=build/fuzz/findings/$target
  # A target without seeds of its own yet starts from nothing.
  mkdir -p "$corpus" "$findings" fuzz/corpus/"$target"
  local rc=0
  build/fuzz/fuzz/"$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings"/ "$corpus" fuzz/corpus/"$target" >build/fuzz/"$target".log 2>&1 || rc=$?
  echo "$rc" >build/fuzz/"$target".rc
}

for target in "${targets[@]}"; do
  rm -f build/fuzz/"$target".rc
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  echo "== $target: ${seconds}s"
  run_target "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
  if [[ $(cat build/fuzz/"$target".rc 2>/dev/null) != 0 ]]; then
    status=1
    echo "== $target FAILED (input kept in build/fuzz/findings/$target/)"
    tail -n 40 build/fuzz/"$target".log
  fi
  echo "$target: $(grep -E '^stat::number_of_executed_units' build/fuzz/"$target".log || echo 'no stats')"
done
exit $status
