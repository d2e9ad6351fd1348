#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, starting from its
# committed seed corpus and earlier crash cases. Everything a run writes stays
# in the build folder, never in the source tree: the inputs it finds in
# BUILD/corpus/<target>/, a crashing input in BUILD/crashes/<target>/. To keep
# a crash as a regression case, copy it into fuzz/regressions/<target>/ and
# commit it with its fix.
# Usage: scripts/fuzz.sh BUILD SECONDS [JOBS]   (JOBS targets at a time, 1 by default)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$1" && pwd) || exit 1
SECONDS_EACH=$2
JOBS=${3:-1}
rc=0
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# One target: its result on the first line of $BUILD/<short>.result, 0 or 1.
fuzz_one() {
  local target=$1 name short work crashes seeds
  name=$(basename "$target")
  short=${name#fuzz_}
  work="$BUILD/corpus/$short"
  crashes="$BUILD/crashes/$short"
  mkdir -p "$work" "$crashes"
  seeds=("$ROOT/fuzz/corpus/$short")
  [ -d "$ROOT/fuzz/regressions/$short" ] && seeds+=("$ROOT/fuzz/regressions/$short")
  # Known crash cases first, one by one, so that a fixed fault stays fixed.
  if [ -d "$ROOT/fuzz/regressions/$short" ] && ls "$ROOT/fuzz/regressions/$short"/* >/dev/null 2>&1; then
    if ! "$target" -artifact_prefix="$crashes/" "$ROOT/fuzz/regressions/$short"/* >"$BUILD/$short.regress.log" 2>&1; then
      echo "$name: a regression case fails"; tail -30 "$BUILD/$short.regress.log"; return 1
    fi
  fi
  if "$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$crashes/" "$work" "${seeds[@]}" >"$BUILD/$short.log" 2>&1; then
    echo "$name: $(grep -Eo 'Done [0-9]+ runs' "$BUILD/$short.log" | tail -1), no failure"
  else
    echo "$name: FAILED"; tail -40 "$BUILD/$short.log"
    local found
    found=$(ls -t "$crashes"/* 2>/dev/null | head -1)
    [ -n "$found" ] && echo "crashing input: $found (a regression case once copied to fuzz/regressions/$short/)"
    return 1
  fi
}

# JOBS at a time; each target's report is printed whole when it ends. From
# the build folder, so that whatever libFuzzer writes of its own lands there.
cd "$BUILD" || exit 1
pids=() outs=()
for target in "$BUILD"/fuzz_*; do
  [ -x "$target" ] || continue
  out="$BUILD/$(basename "$target").report"
  fuzz_one "$target" >"$out" 2>&1 &
  pids+=($!) outs+=("$out")
  if [ ${#pids[@]} -ge "$JOBS" ]; then
    wait "${pids[0]}" || rc=1
    cat "${outs[0]}"
    pids=("${pids[@]:1}") outs=("${outs[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || rc=1
  cat "${outs[$i]}"
done
exit $rc
