#!/usr/bin/env bash
# scripts/host_exchange.sh, the README's first command: against the sidecar
# every request gets its reply and the script ends with the sidecar's exit
# code (0 after "shutdown"); against a program that stops after the first
# request's header, it says so and reports that program's own exit code.
# Usage: host_exchange_test.sh EXCHANGE_SCRIPT SIDECAR
set -uo pipefail
exchange=$1 sidecar=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# expect CODE TEXT NAME -- PROGRAM: the script's exit code, and TEXT in its output.
expect() {
  local code=$1 text=$2 name=$3 program=$5 output got
  output=$(HOME=$scratch/home ZUR_PLUGIN_ID=codex bash "$exchange" "$program" 2>&1)
  got=$?
  if [[ $got != "$code" || $output != *"$text"* ]]; then
    echo "FAILED ($name): exit $got, output: $output" >&2
    failures=$((failures + 1))
  fi
  last_output=$output
}

expect 0 "sidecar exit code: 0" "the sidecar" -- "$sidecar"
replies=$(grep -c '^<-- Content-Length: ' <<<"$last_output")
if [[ $replies != 5 ]]; then
  echo "FAILED (the sidecar): $replies replies, output: $last_output" >&2
  failures=$((failures + 1))
fi

cat >"$scratch/stops" <<'EOF'
#!/usr/bin/env bash
while IFS= read -r line && [[ $line != $'\r' ]]; do :; done
exit 3
EOF
chmod +x "$scratch/stops"
expect 1 $'<-- (no reply; the sidecar ended)\nsidecar exit code: 3' "a program that stops" -- "$scratch/stops"

exit $((failures > 0))
