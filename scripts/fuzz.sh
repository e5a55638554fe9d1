#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs them, side by side.
#
#   fuzz.sh [seconds] [target...]   searches for the given number of seconds
#       (default 60) per target, from its seed corpus and what earlier runs
#       found (build/fuzz/corpus/<target>/). What a search finds that fails
#       goes into fuzz/corpus/<target>/ together with its fix.
#   fuzz.sh --smoke [target...]     CI's check, the same verdict every time
#       for the same commit: each target replays its whole seed corpus
#       (fuzz/corpus/<target>/), then tries a fixed number of mutations
#       (ZUR_FUZZ_SMOKE_RUNS, default 20000) drawn from a fixed seed
#       (ZUR_FUZZ_SMOKE_SEED, default 1). Nothing it meets is kept.
#
# A crash, a leak or a failed property stops with a non-zero exit and leaves
# the input in build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
smoke=false
if [[ ${1-} == --smoke ]]; then
  smoke=true
  shift
  runs=${ZUR_FUZZ_SMOKE_RUNS:-20000} seed=${ZUR_FUZZ_SMOKE_SEED:-1}
else
  seconds=${1:-60}
  shift || true
fi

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
# temporary folder. A smoke keeps them, and a copy of each target, under a
# folder of its own whose path has the same length on every machine and in
# every checkout (see run_target).
if $smoke; then
  TMPDIR=$(mktemp -d /tmp/zur-fuzz-smoke.XXXXXXXXXX)
  trap 'rm -rf "$TMPDIR"' EXIT
  if [[ -n $ASAN_SYMBOLIZER_PATH ]]; then
    ln -s "$ASAN_SYMBOLIZER_PATH" "$TMPDIR/llvm-symbolizer"
    ASAN_SYMBOLIZER_PATH=$TMPDIR/llvm-symbolizer
  fi
else
  TMPDIR=$PWD/build/fuzz/tmp
  rm -rf "$TMPDIR"
  mkdir -p "$TMPDIR"
fi
export TMPDIR
# Targets run side by side, half as many at a time as there are cores.
parallel=${ZUR_FUZZ_PARALLEL:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}

run_target() {
  local target=$1
  local findings=build/fuzz/findings/$target
  # A target without seeds of its own yet starts from nothing.
  mkdir -p "$findings" fuzz/corpus/"$target"
  local options=(-print_final_stats=1 -artifact_prefix="$findings"/) corpora launch=()
  local program=build/fuzz/fuzz/$target
  if $smoke; then
    # libFuzzer counts the replay of the corpus among its runs. New inputs
    # go to the corpus folder: a scratch one, so the seed corpus stays as
    # checked in and the next smoke starts from the same place. The seeds
    # are named one by one in the order of their names: read from their
    # folder, they would come in the file system's order, which differs
    # from machine to machine.
    local seeds=$TMPDIR/$target.seeds seed_files
    mapfile -t seed_files < <(find fuzz/corpus/"$target" -type f | LC_ALL=C sort)
    (IFS=,; echo "${seed_files[*]}") >"$seeds"
    corpora=("$TMPDIR/$target.new")
    mkdir "${corpora[0]}"
    # What else could steer the search differently from run to run: the
    # folder re-read every second (-reload); the values of the comparisons
    # that the code made, which libFuzzer learns from (-use_cmp) and which
    # hold addresses that move with the program's bytes, and so with the
    # paths of the checkout written into it; addresses on the stack, which
    # code that looks at alignment meets; and the order in which the
    # readers' threads happen to run, which changes the code that a run
    # covers. So the target runs on one processor (the readers take the
    # files one after another), without address randomisation, and with the
    # same environment, arguments and length of its own path, which place
    # the stack, on every machine.
    options+=(-seed="$seed" -runs=$((${#seed_files[@]} + runs)) -reload=0 -use_cmp=0)
    ((${#seed_files[@]} > 0)) && options+=(-seed_inputs=@"$seeds")
    cp build/fuzz/fuzz/"$target" "$TMPDIR/$target.program"
    program=$TMPDIR/$target.program
    launch=(env -i ASAN_OPTIONS="$ASAN_OPTIONS" UBSAN_OPTIONS="$UBSAN_OPTIONS"
            ASAN_SYMBOLIZER_PATH="$ASAN_SYMBOLIZER_PATH" TMPDIR="$TMPDIR" ZUR_FUZZ_SCRATCH="$TMPDIR/$target"
            "$(command -v taskset)" -c "$2" "$(command -v setarch)" "$(uname -m)" -R)
  else
    corpora=(build/fuzz/corpus/"$target" fuzz/corpus/"$target")
    mkdir -p "${corpora[0]}"
    options+=(-max_total_time="$seconds")
  fi
  local rc=0
  "${launch[@]}" "$program" "${options[@]}" "${corpora[@]}" >build/fuzz/"$target".log 2>&1 || rc=$?
  echo "$rc" >build/fuzz/"$target".rc
}

# The processors this script may use, one number each ("0-2,5" is 0 1 2 5).
cpus=()
IFS=, read -ra ranges <<<"$(taskset -pc $$ | sed 's/.*: //')"
for range in "${ranges[@]}"; do
  for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do cpus+=("$cpu"); done
done

next=0
for target in "${targets[@]}"; do
  rm -f build/fuzz/"$target".rc
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  if $smoke; then
    echo "== $target: its corpus, then $runs mutations from seed $seed"
  else
    echo "== $target: ${seconds}s"
  fi
  run_target "$target" "${cpus[next++ % ${#cpus[@]}]}" &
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
