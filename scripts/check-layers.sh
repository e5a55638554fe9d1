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
declare -A rank=([util]=0 [platform]=1 [protocol]=2 [sessions]=3 [adapters]=4
                 [sidecar]=5 [codex_program]=5 [bin]=6)
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]'
status=0
while IFS= read -r hit; do
  file=${hit%%:*} rest=${hit#*:}
  line=${rest%%:*} text=${rest#*:}
  from=${file#"$root"/} from=${from%%/*}
  target=$(sed -E "s/${include_re}([^>\"]*)[>\"].*/\\1/" <<<"$text")
  to=${target%%/*}
  if [[ $target == *..* ]]; then
    echo "$file:$line: an include must name its layer, not climb to it: $target" >&2
    status=1
  elif [[ -n ${rank[$from]:-} && -n ${rank[$to]:-} && $from != "$to" ]] &&
       ((rank[$to] >= rank[$from])); then
    echo "$file:$line: $from/ must not include $to/ ($target)" >&2
    status=1
  fi
done < <(grep -rnE "$include_re" "$root" --include='*.h' --include='*.cpp' --include='*.inc' || true)
exit "$status"
