#!/usr/bin/env bash
# vk83ctl's parts, lowest first: a file includes headers of its own part and
# of the parts below it, never of one above (src/cli/CMakeLists.txt says what
# each holds). The libraries shared with the window come below them all.
# Prints each include that reaches up and fails; a header name that two parts
# hold fails too, as a bare-name include of it would depend on the order of
# the include directories. Usage: check-layers.sh [SOURCE_ROOT]
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
# folder:rank; equal ranks may include each other.
parts=(src/modbus:0 src/serial:0 src/device:0
       src/cli/console:1 src/cli/link:2 src/cli/mqtt:3 src/bridge:4 src/cli/commands:5)

declare -A owner rank
status=0
for p in "${parts[@]}"; do
  dir=${p%:*}
  [ -d "$root/$dir" ] || { echo "check-layers: no folder $dir" >&2; exit 2; }
  while IFS= read -r h; do
    name=$(basename "$h")
    if [ -n "${owner[$name]:-}" ] && [ "${owner[$name]}" != "$dir" ]; then
      echo "$name: in both ${owner[$name]} and $dir"
      status=1
    fi
    owner[$name]=$dir
    rank[$name]=${p#*:}
  done < <(find "$root/$dir" -name '*.h')
done

for p in "${parts[@]}"; do
  dir=${p%:*} r=${p#*:}
  while IFS= read -r f; do
    while IFS= read -r header; do
      up=${rank[$header]:-}
      if [ -n "$up" ] && [ "$up" -gt "$r" ]; then
        echo "${f#"$root"/}: includes $header of ${owner[$header]}, a part above $dir"
        status=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  done < <(find "$root/$dir" -name '*.h' -o -name '*.cpp')
done
exit $status
