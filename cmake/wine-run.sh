#!/bin/sh
# Runs one Windows test program under Wine (the tests' emulator). Wine takes
# the profile known folder from USER, not from USERPROFILE, so every test
# process gets a user name of its own: its profile is then a folder under the
# prefix that no other test shares. Usage: wine-run.sh WINE PROGRAM [ARGS...]
# A failed run names its exit status, which a program that Wine could not
# start at all does not print itself.
#
# Under load Wine now and then ends a program with a failure status before
# it has written a byte (a test program always writes something once it
# runs): such a run is started again, twice at most. A program that fails
# the same way every time still fails.
wine=$1
shift
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
tries=1
while :; do
  USER=zurtest$$ "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$tries" -ge 3 ]; then break; fi
  echo "wine-run.sh: $1 ended with exit status $status before it wrote anything; starting it again" >&2
  tries=$((tries + 1))
done
cat "$out"
cat "$err" >&2
[ "$status" -eq 0 ] || echo "wine-run.sh: $1 ended with exit status $status" >&2
exit "$status"
