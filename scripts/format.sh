#!/usr/bin/env bash
# Lays out the tracked C and C++ files as .clang-format says, installing
# clang-format first when it is missing.
# Usage: scripts/format.sh [--check] [FILE...]
#   --check  change nothing: name each file it would change, and exit 1 if any
#   FILE...  these files only (default: every tracked .cpp and .h)
# One clang-format version for everyone (FORMAT_PACKAGES in scripts/common.sh):
# another lays out the same file differently.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
check=0
files=()
for arg in "$@"; do
  case $arg in
  --check) check=1 ;;
  -h | --help) sed -n '2,8p' "$0" | cut -c3-; exit 0 ;;
  -*) echo "scripts/format.sh: unknown option $arg (--check)" >&2; exit 2 ;;
  *) files+=("$arg") ;;
  esac
done
"$ROOT/scripts/deps.sh" "${FORMAT_PACKAGES[@]}"
CLANG_FORMAT=${FORMAT_PACKAGES[0]}
command -v "$CLANG_FORMAT" >/dev/null || { echo "scripts/format.sh: $CLANG_FORMAT is not installed" >&2; exit 1; }

cd "$ROOT"
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
fi
if [ $check = 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$CLANG_FORMAT" -i --style=file
  exit 0
fi
# Each file laid out anew and compared, a core a batch; the names of those
# that differ.
changed=$(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" sh -c \
  'for f; do "$0" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' "$CLANG_FORMAT")
[ -z "$changed" ] && exit 0
echo "$changed"
exit 1
