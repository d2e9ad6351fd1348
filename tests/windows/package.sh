#!/usr/bin/env bash
# The shipped files under Wine, on a display (run inside xvfb-run): the
# installer installs silently (in English) into a fresh prefix, the installed
# vk83tool.exe shows its window in the installer's language, vk83ctl.exe is
# on the user's PATH and has its console shortcut, the uninstaller removes
# what was installed; the zip
# unpacked into an empty folder shows the window with nothing else on Wine's
# path. Prints the window's start time under Wine and, given a Linux
# vk83tool, on Linux under the same display.
# Usage: package.sh SETUP-EXE ZIP [LINUX-VK83TOOL]
set -euo pipefail
setup=$(realpath "$1") zip=$(realpath "$2") linux_tool=${3:-}
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
failures=0
check() {
  local name=$1; shift
  if "$@"; then echo "PASS: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
# Milliseconds from the start of COMMAND to the main window's map ("VK83 …",
# or the title WINDOW_TITLE matches), or nothing when it does not appear
# within 60 s; the program is ended after.
window_ms() {
  local t0 t1 pid
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1200); do
    if xdotool search --onlyvisible --name "${WINDOW_TITLE:-^VK83 }" >/dev/null 2>&1; then
      t1=$(date +%s%N)
      echo $(((t1 - t0) / 1000000))
      break
    fi
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  while xdotool search --name '^VK83 ' >/dev/null 2>&1; do sleep 0.1; done
}
gone() { # path: waits up to 30 s for it to vanish
  for _ in $(seq 300); do [ -e "$1" ] || return 0; sleep 0.1; done
  return 1
}

wineboot -i >/dev/null 2>&1
wineserver -w
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -1)
home="$WINEPREFIX/drive_c/users/$user"
dir="$home/AppData/Local/Programs/vk83tool"
link="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/vk83tool.lnk"
console_link="$(dirname "$link")/vk83ctl.lnk"
settings="$home/AppData/Roaming/vk83tool.ini"
user_path() { wine reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' | grep -i 'Path' || true; }

# The installer speaks the system's language when installing silently.
LC_ALL=en_US.UTF-8 LANG=en_US.UTF-8 wine "$setup" /S
wineserver -w
check "installer puts vk83tool.exe in the user's programs" test -f "$dir/vk83tool.exe"
check "installer puts vk83ctl.exe, Qt, plugins and translations beside it" \
  test -f "$dir/vk83ctl.exe" -a -f "$dir/Qt6Widgets.dll" -a -f "$dir/plugins/platforms/qwindows.dll" \
  -a -f "$dir/translations/qtbase_zh_CN.qm" -a -f "$dir/LICENSE.txt"
check "installer makes the Start-menu shortcut" test -f "$link"
registered() { grep -q 'Uninstall\\\\vk83tool' "$WINEPREFIX/user.reg"; }
check "installer registers the uninstaller" registered
check "installer stores its language as the tool's: $(tr -d '\r' <"$settings" 2>/dev/null | tr '\n' ' ')" \
  grep -q '^Language=en' "$settings"
language_saved() { grep -q '^"Installer Language"="1033"' "$WINEPREFIX/user.reg"; }
check "installer keeps its language for the uninstaller, which then does not ask" language_saved
ms=$(WINDOW_TITLE='^VK83 Setup ' window_ms wine "$dir/vk83tool.exe")
check "installed vk83tool.exe shows its window in English (${ms:-none} ms)" test -n "$ms"
path_entry=$(user_path)
on_path() { grep -qiF 'AppData\Local\Programs\vk83tool' <<<"$path_entry"; }
check "installer puts its folder on the user's PATH" on_path
check "installer makes the console shortcut" test -f "$console_link"
echo "FIGURE: the user's PATH after the install: $path_entry"
echo "FIGURE: the console shortcut's strings: $(strings -el "$console_link" | tr '\n' '|')"
help=$(wine "$dir/vk83ctl.exe" --help 2>&1 | tr -d '\r')
check "vk83ctl.exe --help names ports as Windows does, no /dev/" eval '! grep -q /dev/ <<<"$help"'
out=$(wine "$dir/vk83ctl.exe" --version 2>&1 | tr -d '\r' | head -1)
check "installed vk83ctl.exe runs: $out" test "$out" = "vk83ctl 1.1"
wine "$dir/Uninstall.exe" /S
wineserver -w
check "uninstaller removes the programs" gone "$dir/vk83tool.exe"
check "uninstaller removes the folder" gone "$dir"
check "uninstaller removes the shortcut" gone "$link"
check "uninstaller removes the console shortcut" gone "$console_link"
path_entry=$(user_path)
check "uninstaller takes its folder off the user's PATH: ${path_entry:-none left}" eval '! on_path'
check "uninstaller removes its registry entry" eval '! registered'
vendor_key() { grep -q '^\[Software\\\\vk83tool\]' "$WINEPREFIX/user.reg"; }
check "uninstaller leaves no empty Software\\vk83tool key" eval '! vendor_key'

portable="$work/portable"
mkdir "$portable"
(cd "$portable" && unzip -q "$zip")
exe=$(find "$portable" -name vk83tool.exe | head -1)
check "zip holds vk83tool.exe" test -n "$exe"
wine_times=()
for _ in 1 2 3 4; do wine_times+=("$(window_ms wine "$exe")"); done
check "vk83tool.exe from the unpacked zip shows its window (${wine_times[*]} ms)" test -n "${wine_times[0]}"
en_times=()
for _ in 1 2 3; do en_times+=("$(WINDOW_TITLE='^VK83 Setup ' window_ms wine "$exe" --lang en)"); done
check "vk83tool.exe --lang en shows its English title (${en_times[*]} ms)" test -n "${en_times[0]}"
# vk83ctl.exe loads its network links from beside it: a port where nothing
# listens is refused, not a module that is missing.
free=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$(wine "$(dirname "$exe")/vk83ctl.exe" -p "tcp://127.0.0.1:$free" read ch1 2>&1 | tr -d '\r' || true)
check "vk83ctl.exe from the zip on a network port: $out" grep -q 'connection refused' <<<"$out"
# The first start warms the caches and is left out of the figure.
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "FIGURE: window start under Wine (zip, median of 3): $(median "${wine_times[@]:1}") ms"
echo "FIGURE: window start under Wine with --lang en (zip, median of 3): $(median "${en_times[@]}") ms"
if [ -n "$linux_tool" ]; then
  linux_times=()
  for _ in 1 2 3 4; do
    linux_times+=("$(XDG_CONFIG_HOME="$work/linux-config" QT_QPA_PLATFORM=xcb window_ms "$linux_tool")")
  done
  echo "FIGURE: window start on Linux (median of 3): $(median "${linux_times[@]:1}") ms"
  linux_en=()
  for _ in 1 2 3; do
    linux_en+=("$(XDG_CONFIG_HOME="$work/linux-config" QT_QPA_PLATFORM=xcb WINDOW_TITLE='^VK83 Setup ' \
      window_ms "$linux_tool" --lang en)")
  done
  echo "FIGURE: window start on Linux with --lang en (median of 3): $(median "${linux_en[@]}") ms"
fi
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
