#!/usr/bin/env bash
# Photographs the real tool under a virtual X display:
# docs/screenshots/splash.png (at 1 s), docs/screenshots/main.png (at 3 s) and
# docs/screenshots/live.png (the live readings of the simulated module, its
# port opened and the window chosen in the monitor's menu as a user would,
# after three minutes at 1 s).
# Usage: scripts/screenshots.sh [build-dir]   (default: build, built if missing)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
BUILD=${1:-build}
"$ROOT/scripts/deps.sh" "${BUILD_PACKAGES[@]}" xvfb xauth imagemagick x11-utils xdotool python3
[ -x "$ROOT/$BUILD/vk83tool" ] && [ -x "$ROOT/$BUILD/vk83sim" ] || vk83_build "$BUILD" -DVK83_BUILD_TESTS=OFF

OUT="$ROOT/docs/screenshots"
mkdir -p "$OUT"
WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The simulated module stands in for a serial adapter; its own settings file
# keeps the machine's real ports out of the list.
export XDG_CONFIG_HOME="$WORK/config" HOME="$WORK"
mkdir -p "$XDG_CONFIG_HOME"
printf '[Ports]\nOnlyListed=true\n\n[Config]\nComPort=1\n\n[Live]\nWindow=300\n' >"$XDG_CONFIG_HOME/vk83tool.ini"
"$ROOT/$BUILD/vk83sim" --com 1 >"$WORK/sim" &
pids+=($!)
for _ in $(seq 50); do [ -s "$WORK/sim" ] && break; sleep 0.1; done

DISPLAY_NO=:$((90 + RANDOM % 100))
Xvfb "$DISPLAY_NO" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$DISPLAY_NO
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

unset QT_QPA_PLATFORM
"$ROOT/$BUILD/vk83tool" &
pids+=($!)

shoot() { # window-name file
  local id
  id=$(xwininfo -name "$1" 2>/dev/null | awk '/Window id:/ {print $4}')
  [ -n "$id" ] || { echo "window '$1' not found" >&2; return 1; }
  import -window "$id" "$2"
  echo "wrote $2"
}
sleep 1
shoot "Form1" "$OUT/splash.png"
sleep 2
shoot "VK83 调试软件 WWW.HALVOREN.COM V1.1" "$OUT/main.png"

# The main window sits where nothing else is (no window manager): its port
# panel's "打开", then the monitor's menu, whose second entry from the bottom
# is "实时曲线".
main=$(xwininfo -name "VK83 调试软件 WWW.HALVOREN.COM V1.1" | awk '/Window id:/ {print $4}')
xdotool mousemove --window "$main" 75 59 click 1
sleep 1
xdotool mousemove --window "$main" 232 525 click 3
sleep 1
xdotool key Up Up Return
sleep 180
shoot "实时曲线" "$OUT/live.png"
