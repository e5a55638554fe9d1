#!/bin/sh
# Runs one Windows test program under Wine (the tests' emulator). Wine takes
# the profile known folder from USER, not from USERPROFILE, so every test
# process gets a user name of its own: its profile is then a folder under the
# prefix that no other test shares. Usage: wine-run.sh WINE PROGRAM [ARGS...]
# A failed run names its exit status, which a program that Wine could not
# start at all does not print itself.
wine=$1
shift
USER=zurtest$$ "$wine" "$@"
status=$?
[ "$status" -eq 0 ] || echo "wine-run.sh: $1 ended with exit status $status" >&2
exit "$status"
