#!/usr/bin/env bash
# The Windows programs against the Linux simulated module: vk83sim serves a
# pseudo-terminal under a stable link, which the Wine prefix's registry maps
# as COM7 (Wine makes dosdevices/com7 from it at start-up; a link made there
# by hand would be replaced), then the window's test
# (test_win32_e2e.exe, which also tries the serial library's writes on a
# second COM port whose line takes no bytes) and vk83ctl.exe run on it. The
# window's test asks for
# the plug to be pulled or put back through a request file; this script
# signals the simulator and removes the file. Then vk83ctl.exe's port list,
# a port opened by its number alone, and dump's line ends; vk83ctl.exe
# reaches a second simulated module over the network, and publishes a
# sample to a broker on this machine.
# Usage: e2e.sh WINE-RUN TEST-EXE VK83CTL-EXE VK83SIM
set -euo pipefail
wine_run=$1 test_exe=$2 ctl=$3 sim=$4
COM=7
STALLED_COM=8 # a line that takes no bytes, for the serial library's writes
export WINEPREFIX=${WINEPREFIX:-$(dirname "$wine_run")/wineprefix}
"$wine_run" cmd /c exit >/dev/null 2>&1 || true # makes the prefix on first use
work=$(mktemp -d)
sim_pid= stalled_pid=
net_sim_pid= ser2net_pid= gateway_pid=
cleanup() {
  for pid in $sim_pid $stalled_pid $net_sim_pid $ser2net_pid $gateway_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { # name command...: runs it, counts a failure
  local name=$1; shift
  if "$@"; then echo "PASS: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

link="$work/ttyVK" stalled_link="$work/ttyStalled"
"$wine_run" reg add 'HKLM\Software\Wine\Ports' /v "COM$COM" /d "$link" /f >/dev/null 2>&1
"$wine_run" reg add 'HKLM\Software\Wine\Ports' /v "COM$STALLED_COM" /d "$stalled_link" /f >/dev/null 2>&1
wineserver -w # the mapping is made when the prefix next starts
# The line that takes no bytes: a pseudo-terminal whose other side is held
# open and never read; ended by cleanup's TERM, it exits 0.
python3 -c 'import os, pty, signal, sys, time
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
m, s = pty.openpty()
os.symlink(os.ttyname(s), sys.argv[1])
os.close(s)
time.sleep(86400)' "$stalled_link" &
stalled_pid=$!
mkdir -p "$work/config" "$work/sync"
XDG_CONFIG_HOME="$work/config" "$sim" --no-drift --set 0x28=253 --link "$link" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || { cat "$work/sim.log"; echo "FAIL: the simulator did not publish its port"; exit 1; }
for _ in $(seq 50); do [ -e "$stalled_link" ] && break; sleep 0.1; done
[ -e "$stalled_link" ] || { echo "FAIL: no line that takes no bytes"; exit 1; }

ctl_win=$("$wine_run" winepath -w "$ctl" 2>/dev/null | tr -d '\r')
sync_win=$("$wine_run" winepath -w "$work/sync" 2>/dev/null | tr -d '\r')

# The window: its test asks for pull/insert through $work/sync/request.
VK83_E2E_COM=$COM VK83_E2E_STALLED_COM=$STALLED_COM VK83_E2E_SYNC="$sync_win" VK83_E2E_CTL="$ctl_win" "$wine_run" "$test_exe" >"$work/window.log" 2>&1 &
test_pid=$!
while kill -0 "$test_pid" 2>/dev/null; do
  if [ -f "$work/sync/request" ]; then
    case $(cat "$work/sync/request") in
      pull) kill -USR1 "$sim_pid" ;;
      insert) kill -USR2 "$sim_pid" ;;
    esac
    rm -f "$work/sync/request"
  fi
  sleep 0.05
done
window_rc=0
wait "$test_pid" || window_rc=$?
cat "$work/window.log"
check "window on COM$COM (list, read, write, held port, plug pulled and put back; the library's news and write timeout)" \
  test "$window_rc" -eq 0

# The machine's own UART as COM1, where it has one that opens (nothing need
# be on it): the window's test of it alone, ended by timeout should it hang,
# and vk83ctl.exe on it, which finds no module there.
if python3 -c 'import os; os.close(os.open("/dev/ttyS0", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))' 2>/dev/null; then
  "$wine_run" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d /dev/ttyS0 /f >/dev/null 2>&1
  wineserver -w
  rc=0
  VK83_E2E_UART=1 VK83_E2E_COM=$COM VK83_E2E_STALLED_COM=$STALLED_COM VK83_E2E_SYNC="$sync_win" VK83_E2E_CTL="$ctl_win" \
    timeout 240 "$wine_run" "$test_exe" realUartStaysResponsive >"$work/uart.log" 2>&1 || rc=$?
  cat "$work/uart.log"
  check "window on COM1, the machine's UART: open, read and auto-find end (exit $rc)" test "$rc" -eq 0
  rc=0
  out=$(timeout 60 "$wine_run" "$ctl" -p COM1 read ch1 2>&1 | tr -d '\r') || rc=$?
  check "vk83ctl -p COM1 read ch1 on the UART: exit $rc (3: no answer): $out" test "$rc" -eq 3
else
  echo "SKIP: no UART at /dev/ttyS0 to map as COM1"
fi

# vk83ctl.exe: read, set, dump, apply, on every spelling of the port. The
# window's test left offset1 at -0.2, so CH1 reads 25.3 - 0.2.
ctl() { "$wine_run" "$ctl" "$@" 2>&1 | tr -d '\r'; }
for port in "COM$COM" "\\\\.\\COM$COM"; do
  out=$(ctl -p "$port" read ch1)
  check "vk83ctl -p $port read ch1: $out" grep -Eq '^ch1 +25\.1 °C$' <<<"$out"
done
rc=0
out=$(ctl -p COM$COM set offset1=-0.5) || rc=$?
check "vk83ctl set offset1=-0.5: exit $rc, says nothing: $out" test "$rc" -eq 0 -a -z "$out"
out=$(ctl -p COM$COM read offset1)
check "vk83ctl read offset1 after set: $out" grep -Eq '^offset1 +-0\.5 °C$' <<<"$out"
profile_win=$("$wine_run" winepath -w "$work/profile.json" 2>/dev/null | tr -d '\r')
ctl -p COM$COM dump -o "$profile_win" >/dev/null
check "vk83ctl dump writes the profile" grep -q '"offset1": -0.5' "$work/profile.json"
sed -i 's/"offset1": -0.5/"offset1": 1.5/' "$work/profile.json"
out=$(ctl -p COM$COM apply "$profile_win")
check "vk83ctl apply changes offset1" grep -Eq '^offset1 +1\.5 °C +(changed|written)' <<<"$out"
out=$(ctl -p COM$COM read offset1)
check "vk83ctl read offset1 after apply: $out" grep -Eq '^offset1 +1\.5 °C$' <<<"$out"

# The ports Windows has, not every number up to COM255; a port that the
# system's device names do not know yet (a link made while the prefix runs,
# as a driver that skips them) is still opened by its number.
out=$(ctl ports)
lists_ports() { grep -Eq "^COM$COM\b" <<<"$1" && [ "$(wc -l <<<"$1")" -lt 40 ]; }
check "vk83ctl ports lists COM$COM and only the ports there are: $(wc -l <<<"$out") line(s)" lists_ports "$out"
# The prefix started once more and kept running with no program in it, so
# that the link made below is not remade at a start.
wineserver -w
wineserver -p
"$wine_run" cmd /c exit >/dev/null 2>&1 || true
ln -sfn "$link" "$WINEPREFIX/dosdevices/com9"
out=$(ctl -p COM9 read ch1)
same=$(ctl -p COM$COM read ch1)
check "vk83ctl -p COM9 (not listed, opened by its number) read ch1: $out" \
  bash -c '[ "$1" = "$2" ] && grep -Eq "^ch1 +[0-9.]+ °C$" <<<"$1"' _ "$out" "$same"
rm -f "$WINEPREFIX/dosdevices/com9"
wineserver -k || true

# A profile written by dump -o and by dump > is the same text, with the
# system's line ends.
profile2_win=$("$wine_run" winepath -w "$work/profile2.json" 2>/dev/null | tr -d '\r')
"$wine_run" "$ctl" -p COM$COM dump -o "$profile2_win" >/dev/null 2>&1
"$wine_run" "$ctl" -p COM$COM dump >"$work/profile3.json" 2>/dev/null
same_crlf_text() { [ -s "$1" ] && cmp -s "$1" "$2" && ! grep -q $'[^\r]$' "$1"; }
check "dump -o and dump > write the same bytes, lines ending CR LF" same_crlf_text "$work/profile2.json" "$work/profile3.json"

# The settings file's [Ports] forms as README.txt writes them (by hand: CR LF,
# comments, backslashes as they are): another number's port in both its
# spellings opens the module; a malformed entry is named, not dropped
# silently; the user's lines are all still there after vk83ctl ran.
settings=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming | grep -v /Public/ | head -1)/vk83tool.ini
cp "$settings" "$work/settings.before" 2>/dev/null || : >"$work/settings.before"
{
  printf '; line 7, written by hand\r\n[Ports]\r\n'
  printf 'COM9=\\\\.\\COM%s   ; the spare adapter\r\n' "$COM"
  printf 'COM10=COM%s\r\n' "$COM"
  printf 'COM300=/dev/nothing\r\n'
  printf '; COM11=tcp://192.168.1.50:4001\r\n'
  tr -d '\r' <"$work/settings.before" | grep -v '^\[Ports\]$' | sed 's/$/\r/'
} >"$settings"
cp "$settings" "$work/settings.hand"
for port in COM9 COM10; do
  out=$(ctl -p $port read ch1)
  check "[Ports] $(grep -a "^$port=" "$settings" | tr -d '\r'): vk83ctl -p $port read ch1: $out" \
    grep -Eq '^ch1 +-?[0-9.]+ °C$' <<<"$out"
done
out=$(ctl ports)
lists_alias() {
  want='\\.\COM'$COM awk '$1 == "COM9" && $2 == ENVIRON["want"] { found = 1 } END { exit !found }' <<<"$1" &&
    grep -q 'entry ignored: COM300=/dev/nothing' <<<"$1"
}
check "vk83ctl ports lists COM9 and names the malformed entry: $(grep -E 'COM9|COM300' <<<"$out" | tr '\n' '|')" \
  lists_alias "$out"
check "the hand-written settings file is unchanged by vk83ctl" cmp -s "$settings" "$work/settings.hand"
cp "$work/settings.before" "$settings"

# watch --csv as Windows programs open it: a UTF-8 byte order mark, CR LF.
"$wine_run" "$ctl" -p COM$COM watch --count 2 --interval 0.2 --csv >"$work/watch.csv" 2>/dev/null || true
csv_as_windows() {
  [ "$(head -c 3 "$1" | od -An -tx1 | tr -d ' \n')" = efbbbf ] && [ "$(grep -c '' "$1")" -eq 3 ] &&
    ! grep -q $'[^\r]$' "$1" && ! grep -q $'\r\r' "$1"
}
check "watch --csv starts with a byte order mark and ends its lines CR LF: $(head -c 24 "$work/watch.csv" | od -An -c | tr -s ' ' | head -2 | tr '\n' ' ')" \
  csv_as_windows "$work/watch.csv"

# Network ports: a second simulated module answering Modbus TCP itself and,
# through ser2net, RFC 2217 (the serial layer's Qt Network side on Windows).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mbtcp=$(free_port) rfc=$(free_port)
XDG_CONFIG_HOME="$work/config-net" "$sim" --no-drift --modbus-tcp "$mbtcp" --link "$work/ttyNet" >"$work/sim-net.log" 2>&1 &
net_sim_pid=$!
for _ in $(seq 50); do [ -e "$work/ttyNet" ] && break; sleep 0.1; done
cat >"$work/ser2net.yaml" <<YAML
connection: &vk83
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc
  connector: serialdev,$work/ttyNet,9600n81,local
YAML
/usr/sbin/ser2net -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
ser2net_pid=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$rfc) 2>/dev/null && break; sleep 0.1; done
for port in "modbus-tcp://127.0.0.1:$mbtcp" "rfc2217://127.0.0.1:$rfc"; do
  out=$(ctl -p "$port" read ch1)
  check "vk83ctl -p $port read ch1: $out" grep -Eq '^ch1 +25\.3 °C$' <<<"$out"
done
kill "$ser2net_pid" "$net_sim_pid" 2>/dev/null || true
wait "$ser2net_pid" "$net_sim_pid" 2>/dev/null || true

# A Modbus TCP gateway no one here wrote (pymodbus's server under Debian's
# python3, the module's registers at unit 3) as the window's COM5 and for
# vk83ctl.exe; a port nothing listens on is a gateway that refuses.
gateway=$(free_port) gateway_down=$(free_port)
/usr/bin/python3 "$(dirname "$0")/../common/modbusgateway.py" "$gateway" 3 --no-path 9 >"$work/gateway.log" 2>&1 &
gateway_pid=$!
for _ in $(seq 100); do grep -q listening "$work/gateway.log" 2>/dev/null && break; sleep 0.2; done
rc=0
VK83_E2E_GATEWAY="127.0.0.1:$gateway" VK83_E2E_GATEWAY_DOWN=$gateway_down VK83_E2E_COM=$COM VK83_E2E_STALLED_COM=$STALLED_COM \
  VK83_E2E_SYNC="$sync_win" VK83_E2E_CTL="$ctl_win" timeout 240 "$wine_run" "$test_exe" throughModbusTcpGateway >"$work/gateway-window.log" 2>&1 || rc=$?
cat "$work/gateway-window.log"
check "window on a modbus-tcp:// entry (read, write, exceptions 0x0A and 0x0B, a gateway that refuses)" test "$rc" -eq 0
out=$(ctl -p "modbus-tcp://127.0.0.1:$gateway/3" read ch1)
check "vk83ctl -p modbus-tcp://127.0.0.1:$gateway/3 read ch1 (the entry's unit): $out" grep -Eq '^ch1 +25\.3 °C$' <<<"$out"
kill "$gateway_pid" 2>/dev/null || true
wait "$gateway_pid" 2>/dev/null || true

# vk83ctl.exe publishes a sample of the module on COM7 to a broker on this
# machine (Debian's mosquitto), read back with mosquitto_sub.
broker_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser %s\n' "$broker_port" "$(id -un)" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
broker_pid=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$broker_port) 2>/dev/null && break; sleep 0.1; done
mosquitto_sub -h 127.0.0.1 -p "$broker_port" -q 1 -v -t 'vk83/+/state' -C 1 -W 60 >"$work/mqtt.txt" 2>&1 &
sub_pid=$!
sleep 0.5
rc=0
out=$(ctl -p COM$COM watch --count 1 --mqtt "mqtt://127.0.0.1:$broker_port" --quiet) || rc=$?
wait "$sub_pid" || true
kill "$broker_pid" 2>/dev/null; wait "$broker_pid" 2>/dev/null || true
# The module is named by its port and station (0, the default).
published() { [ "$rc" -eq 0 ] && grep -Eq "^vk83/COM${COM}_0/state \\{.*\"ch1\":-?[0-9.]+," "$work/mqtt.txt"; }
check "vk83ctl watch --mqtt publishes a sample: exit $rc, $(head -c 200 "$work/mqtt.txt") $out" published
# A broker that is down is named with the system's reason.
down=$(free_port)
out=$(timeout 60 "$wine_run" "$ctl" -p COM$COM watch --count 1 --mqtt "mqtt://127.0.0.1:$down" --quiet 2>&1 | tr -d '\r' || true)
says_why() { grep -q 'not reached yet (' <<<"$1" && ! grep -qi 'unknown error' <<<"$1"; }
check "vk83ctl watch --mqtt to a broker that is down: $(grep -m1 'not reached' <<<"$out")" says_why "$out"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
