#!/usr/bin/env bash
# Plays the host's side against a sidecar program: a few requests, each frame
# printed as sent and as received. Usage: host_exchange.sh PROGRAM
set -euo pipefail
export LC_ALL=C  # lengths and reads count bytes
program=$1

# The sidecar is an ordinary background job talking through two FIFOs, not a
# coprocess: bash unsets a coprocess's NAME_PID and closes its descriptors as
# soon as it has reaped it, which can come before the last reply has been
# read or the exit status asked for.
fifos=$(mktemp -d)
trap 'rm -rf "$fifos"' EXIT
mkfifo "$fifos/in" "$fifos/out"
"$program" <"$fifos/in" >"$fifos/out" &
sidecar_pid=$!
# In the order the sidecar opens them, so neither open waits for ever.
exec {in}>"$fifos/in" {out}<"$fifos/out"

send() {
  local body=$1
  printf 'Content-Length: %d\r\n\r\n%s' "${#body}" "$body" >&"$in"
  printf -- '--> Content-Length: %d\\r\\n\\r\\n%s\n' "${#body}" "$body"
}

receive() {
  local line length="" body
  while IFS= read -r -t 60 line <&"$out"; do
    line=${line%$'\r'}
    [[ -z $line ]] && break
    [[ $line == Content-Length:* ]] && length=${line#Content-Length: }
  done
  if [[ -z $length ]]; then
    echo "<-- (no reply; the sidecar ended)"
    return 1
  fi
  IFS= read -r -N "$length" -t 60 body <&"$out"
  printf -- '<-- Content-Length: %s\\r\\n\\r\\n%s\n' "$length" "$body"
}

echo "plugin: ${ZUR_PLUGIN_ID-<unset>}"
status=0
for request in \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}' \
  '{"jsonrpc":"2.0","id":2,"method":"capabilities/list"}' \
  '{"jsonrpc":"2.0","id":3,"method":"health/check"}' \
  '{"jsonrpc":"2.0","id":4,"method":"sessions/discover","params":{"limit":5}}' \
  '{"jsonrpc":"2.0","id":5,"method":"shutdown"}'; do
  send "$request"
  receive || { status=1; break; }
done
exec {in}>&-
wait "$sidecar_pid" && code=0 || code=$?
echo "sidecar exit code: $code"
exit $((status || code))
