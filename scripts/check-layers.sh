#!/usr/bin/env bash
# Fails when a file under the source folder includes a header of a layer
# above its own, or when the two programs' layers include each other, so the
# layering holds for header-only code too (every layer's library exports all
# of src/, which lets such an include compile). Layers, lowest first:
#   util, platform, protocol, sessions, adapters, sidecar | codex_program, bin
# An include that climbs with ".." is refused as well, since it hides where it
# points. Usage: check-layers.sh [SOURCE_FOLDER]   (default: src)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-src}
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]'
{ grep -rnE "$include_re" "$root" --include='*.h' --include='*.cpp' --include='*.inc' || true; } |
  awk -v root="$root/" '
    BEGIN {
      n = split("util platform protocol sessions adapters sidecar codex_program bin", names, " ")
      for (i = 1; i <= n; ++i) rank[names[i]] = i
      rank["codex_program"] = rank["sidecar"]  # side by side: neither may include the other
      rank["bin"] = rank["sidecar"] + 1
      status = 0
    }
    {
      # file:line:text, the file below the root
      split($0, parts, ":")
      file = parts[1]; line = parts[2]
      text = substr($0, length(file) + length(line) + 3)
      from = substr(file, length(root) + 1); sub(/\/.*/, "", from)
      target = text; sub(/^[^<"]*[<"]/, "", target); sub(/[>"].*/, "", target)
      to = target; sub(/\/.*/, "", to)
      if (target ~ /\.\./) {
        printf "%s:%s: an include must name its layer, not climb to it: %s\n", file, line, target > "/dev/stderr"
        status = 1
      } else if ((from in rank) && (to in rank) && from != to && rank[to] >= rank[from]) {
        printf "%s:%s: %s/ must not include %s/ (%s)\n", file, line, from, to, target > "/dev/stderr"
        status = 1
      }
    }
    END { exit status }'
