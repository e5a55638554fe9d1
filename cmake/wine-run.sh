#!/bin/sh
# Runs one Windows test program under Wine (the tests' emulator). Wine takes
# the profile known folder from USER, not from USERPROFILE, so every test
# process gets a user name of its own: its profile is then a folder under the
# prefix that no other test shares. Usage: wine-run.sh WINE PROGRAM [ARGS...]
wine=$1
shift
USER=zurtest$$ exec "$wine" "$@"
