#!/usr/bin/env bash
# Checks first that no include crosses the layers (scripts/check-layers.sh).
# Then installs what is needed, builds under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the whole test suite with ctest (as root,
# the permission tests as the user scripts/test-user.sh makes), then
# builds the fuzz targets and runs each on its whole corpus and a fixed
# number of mutations from a fixed seed (scripts/fuzz.sh --smoke), so that an
# input that once crashed one fails the build and a commit gets the same
# verdict on every run. ZUR_FUZZ_SMOKE_RUNS sets the mutations per target
# (0 skips the fuzz smoke). Last it cross-builds the Windows configuration
# and runs the same suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check-layers.sh
bash scripts/install-deps.sh test

bash scripts/build.sh build/sanitize Debug -DZUR_SANITIZE=ON -DZUR_BUILD_BENCH=OFF
source scripts/test-user.sh
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)"

if [[ ${ZUR_FUZZ_SMOKE_RUNS-} != 0 ]]; then
  bash scripts/fuzz.sh --smoke
fi

bash scripts/windows-test.sh build/windows
