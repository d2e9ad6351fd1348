#!/usr/bin/env bash
# The shipped files under Wine, on a display (run inside xvfb-run): the
# installer installs silently (in English) into a fresh prefix, the installed
# vk83tool.exe shows its window in the installer's language, vk83ctl.exe is
# on the user's PATH and has its console shortcut, the uninstaller removes
# what was installed; the zip
# unpacked into an empty folder shows the window with nothing else on Wine's
# path. The uninstaller with the window running: it stops and says so (exit
# 2 where its caller waits for it, as the NSIS manual says: a copy run with
# _?=FOLDER), removes nothing, and a retry once the window is closed removes
# everything. Prints the window's start time under Wine and, given a Linux
# vk83tool, on Linux under the same display, and what each uninstall left.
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
# The Start menu names the window as its title does (English here).
link="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/VK83 Setup.lnk"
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
help=$(wine "$dir/vk83ctl.exe" --help 2>&1 | tr -d '\r' || true)
check "vk83ctl.exe --help names ports as Windows does, no /dev/" eval '! grep -q /dev/ <<<"$help"'
out=$(wine "$dir/vk83ctl.exe" --version 2>&1 | tr -d '\r' | sed -n 1p || true)
check "installed vk83ctl.exe runs: $out" test "$out" = "vk83ctl 1.1"

# The console shortcut: a console in the user's documents, where the help's
# dump -o line7.json belongs, with vk83ctl found there (PATH chosen or not).
link_args=$(strings -el "$console_link" | grep -o -m1 '/k .*' || true)
docs_win="C:\\users\\$user\\Documents"
check "the console shortcut starts in the user's documents ($docs_win)" \
  grep -qixF "$docs_win" <(strings -el "$console_link")
printf '@echo off\r\ncd /d %s\r\n%s\r\ncd\r\n' "$docs_win" "${link_args#/k }" >"$home/console-test.bat"
console_out=$(PATH=/usr/bin:/bin wine cmd /c "C:\\users\\$user\\console-test.bat" 2>&1 | tr -d '\r')
rm -f "$home/console-test.bat"
console_ok() { grep -q '^Usage: vk83ctl' <<<"$console_out" && [ "$(tail -1 <<<"$console_out")" = "$docs_win" ]; }
check "the console shortcut's command shows vk83ctl's help in $(tail -1 <<<"$console_out")" console_ok
console_ok || head -5 <<<"$console_out"
widest=$(awk '{ if (length($0) > m) m = length($0) } END { print m }' <<<"$help")
echo "FIGURE: the widest line of vk83ctl.exe --help: $widest columns ($(awk 'length($0) > 79' <<<"$help" | wc -l) wider than 79)"
check "vk83ctl.exe --help fits an 80-column console: widest line $widest" test "$widest" -le 79
for ask in '/?' '-?'; do
  out=$(wine "$dir/vk83ctl.exe" "$ask" 2>&1 | tr -d '\r' | sed -n 1p)
  check "vk83ctl.exe $ask gives the help: $out" grep -q '^Usage: vk83ctl' <<<"$out"
done

# Uninstalling while the window runs from the install folder.
left() { echo "$(find "$dir" -type f 2>/dev/null | wc -l) files, $(du -sm "$dir" 2>/dev/null | cut -f1 || echo 0) MB"; }
start_tool() {
  wine "$dir/vk83tool.exe" >/dev/null 2>&1 &
  tool_pid=$!
  for _ in $(seq 600); do
    xdotool search --onlyvisible --name '^VK83 Setup' >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# This prefix's processes whose command line matches PATTERN (other
# prefixes on the machine have theirs).
prefix_pids() {
  local pid
  for pid in $(pgrep -f "$1" || true); do
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
}
stop_tool() { # every program of this prefix ends with it
  wineserver -k 2>/dev/null || true
  wait "$tool_pid" 2>/dev/null || true
}
# The uninstaller started as the installed apps start it runs a copy of
# itself from the temporary folder (~nsuN.tmp): wait for that copy to end.
uninstaller_copies() { prefix_pids '~nsu.*\.tmp'; }
uninstall_as_apps_do() {
  wine "$dir/Uninstall.exe" "$@"
  sleep 1
  for _ in $(seq 600); do [ -z "$(uninstaller_copies)" ] && return 0; sleep 0.1; done
  return 1
}
dir_win="C:\\users\\$user\\AppData\\Local\\Programs\\vk83tool"
temp_copy="$home/AppData/Local/Temp/vk83tool-uninstall.exe"
check "the window runs from the install folder" start_tool
before=$(left)
mkdir -p "$(dirname "$temp_copy")"
cp "$dir/Uninstall.exe" "$temp_copy"
rc=0
out=$(wine "$temp_copy" /S "_?=$dir_win" 2>&1 | tr -d '\r') || rc=$?
rm -f "$temp_copy"
echo "FIGURE: uninstall /S with the window running: exit $rc, left $(left) of $before: $out"
check "uninstall /S with the window running fails with exit 2 and says why: $out" \
  bash -c '[ "$1" -eq 2 ] && grep -q "vk83tool.exe is running" <<<"$2"' _ "$rc" "$out"
check "uninstall /S with the window running removes nothing ($(left))" test "$(left)" = "$before"
uninstall_as_apps_do /S
# (Asked of the running registry: the prefix writes user.reg only later.)
apps_entry() { wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\vk83tool' >/dev/null 2>&1; }
kept() { [ "$(left)" = "$before" ] && apps_entry && [ -f "$link" ]; }
check "the installed apps' quiet uninstall with the window running removes nothing ($(left)), keeps its entry" kept
# The same from the installed apps, answered as a user would: the
# uninstaller asks in a box of its own while the window runs (nothing removed
# yet), Yes closes the window, and then everything goes.
uninstaller_windows() { xdotool search --onlyvisible --name '^VK83 Setup Uninstall' 2>/dev/null || true; }
press_return() { xdotool windowfocus --sync "$1" 2>/dev/null || true; xdotool key --window "$1" Return; }
wine "$dir/Uninstall.exe" >/dev/null 2>&1 &
for _ in $(seq 300); do [ -n "$(uninstaller_windows)" ] && break; sleep 0.1; done
page=$(uninstaller_windows | head -1)
press_return "$page" # the confirmation page's "Uninstall"
for _ in $(seq 300); do [ "$(uninstaller_windows | wc -l)" -ge 2 ] && break; sleep 0.1; done
asked=$(uninstaller_windows | grep -vx "$page" | head -1 || true)
asks() { [ -n "$asked" ] && [ "$(left)" = "$before" ]; }
check "the uninstaller asks while the window runs, nothing removed yet ($(left))" asks
press_return "${asked:-$page}" # Yes: close it
for _ in $(seq 300); do [ -e "$dir" ] || break; sleep 0.1; done
echo "FIGURE: interactive uninstall with the window running, answered Yes: left $(left)"
check "answered Yes, the uninstaller closes the window and removes everything" gone "$dir"
# The last page's "Close"; a page that takes no key here is ended by its id.
for _ in $(seq 20); do
  [ -z "$(uninstaller_copies)" ] && break
  page=$(uninstaller_windows | head -1)
  [ -n "$page" ] && press_return "$page"
  sleep 0.5
done
for pid in $(uninstaller_copies); do kill "$pid" 2>/dev/null || true; done
# Installed again for the uninstall with nothing running.
LC_ALL=en_US.UTF-8 LANG=en_US.UTF-8 wine "$setup" /S
wineserver -w
stop_tool
uninstall_as_apps_do /S
wineserver -w
echo "FIGURE: uninstall /S with nothing running: left $(left)"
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
