#!/usr/bin/env bash
# The cross-built vk83ctl (arm64 or armhf), as its package installs it, under
# qemu-user: read, set with read-back, scan, watch across a pulled port and
# watch --mqtt into a broker on this machine, against a cross-built vk83sim
# (also under qemu) and a native one, so that both builds speak the same
# bytes; then the native vk83ctl against the cross-built vk83sim. Prints the
# time of one read under the emulator and natively.
# Usage: e2e.sh EMULATOR ROOT ARM-SIM HOST-SIM HOST-CTL
#   EMULATOR  the emulator's command, e.g. "qemu-aarch64-static -L /"
#   ROOT      where the vk83ctl package was unpacked (dpkg -x)
set -euo pipefail
read -r -a emu <<<"$1"
root=$2 arm_sim=$3 host_sim=$4 host_ctl=$5
ctl_bin=$root/usr/bin/vk83ctl
[ -x "$ctl_bin" ] || { echo "FAIL: no vk83ctl in $root"; exit 1; }
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"
sim_pid= broker_pid=
cleanup() {
  for pid in $sim_pid $broker_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0 passes=0
check() { # name command...: runs it, counts the result
  local name=$1; shift
  if "$@"; then echo "PASS: $name"; passes=$((passes + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
ctl() { "${emu[@]}" "$ctl_bin" "$@"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
ms() { echo $(($(date +%s%N) / 1000000)); }

start_sim() { # kind link random_id: the simulated module of that build on a pseudo-terminal
  local kind=$1 link=$2 id=$3
  rm -f "$link"
  if [ "$kind" = arm ]; then
    "${emu[@]}" "$arm_sim" --no-drift --set "0x21=$id" --link "$link" >"$work/sim-$kind.log" 2>&1 &
  else
    "$host_sim" --no-drift --set "0x21=$id" --link "$link" >"$work/sim-$kind.log" 2>&1 &
  fi
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$link" ] && return 0; sleep 0.1; done
  cat "$work/sim-$kind.log"
  return 1
}
stop_sim() { kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; sim_pid=; }

broker_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser %s\n' "$broker_port" "$(id -un)" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
broker_pid=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$broker_port) 2>/dev/null && break; sleep 0.1; done

for kind in arm native; do
  # The two modules differ in their random number, so a reply from the
  # wrong one shows.
  id=$([ "$kind" = arm ] && echo 6401 || echo 8601)
  link=$work/tty-$kind
  start_sim "$kind" "$link" "$id" || { echo "FAIL: the $kind vk83sim did not publish its port"; failures=$((failures + 1)); continue; }
  echo "-- the cross-built vk83ctl against the $kind vk83sim"

  t0=$(ms)
  out=$(ctl -p "$link" read ch1 2>&1) || true
  t1=$(ms)
  check "read ch1: $out" grep -Eq '^ch1 +25\.3 °C$' <<<"$out"
  echo "time: cross-built vk83ctl read ch1 against the $kind vk83sim: $((t1 - t0)) ms"

  rc=0
  out=$(ctl -p "$link" set offset1=-0.5 2>&1) || rc=$?
  check "set offset1=-0.5: exit $rc, says nothing: $out" test "$rc" -eq 0 -a -z "$out"
  out=$(ctl -p "$link" read offset1 ch1 2>&1) || true
  check "read back offset1 and ch1 after set: $(tr '\n' ' ' <<<"$out")" \
    bash -c '[ "$(wc -l <<<"$1")" -eq 2 ] && grep -Eq "^offset1 +-0\.5 °C$" <<<"$1" && grep -Eq "^ch1 +24\.8 °C$" <<<"$1"' _ "$out"

  out=$(ctl -p "$link" --timeout 300 scan --rates 9600 --stations 1-3 2>&1) || true
  check "scan finds the module at station 1 with its own random number: $out" \
    grep -Eq "  9600  station 1  random_id $id$" <<<"$out"

  # watch: rows at 0.2 s; the plug pulled after two rows and put back a
  # second later. Rows go on through the loss, marked lost, and carry
  # values again once the port is back.
  ctl -p "$link" watch --interval 0.2 --count 25 >"$work/watch.out" 2>"$work/watch.err" &
  watch_pid=$!
  for _ in $(seq 100); do [ "$(wc -l <"$work/watch.out")" -ge 2 ] && break; sleep 0.1; done
  kill -USR1 "$sim_pid"
  sleep 1
  kill -USR2 "$sim_pid"
  rc=0
  wait "$watch_pid" || rc=$?
  rows=$(wc -l <"$work/watch.out")
  lost=$(grep -c ' lost$' "$work/watch.out" || true)
  back=$(sed -n '$p' "$work/watch.out")
  check "watch across a pulled port: exit $rc, $rows rows, $lost lost, last: $back" \
    bash -c '[ "$1" -eq 0 ] && [ "$2" -eq 25 ] && [ "$3" -ge 1 ] && grep -Eq "ch1 +24\.8 °C +ch2 +24\.8 °C" <<<"$4"' \
    _ "$rc" "$rows" "$lost" "$back"
  check "watch says once that the port was lost: $(head -c 300 "$work/watch.err")" \
    bash -c '[ "$(grep -c "the port was lost" "$1")" -eq 1 ]' _ "$work/watch.err"

  # One sample published, read back from the broker.
  mosquitto_sub -h 127.0.0.1 -p "$broker_port" -q 1 -v -t "cross-$kind/+/state" -C 1 -W 60 >"$work/mqtt.txt" 2>&1 &
  sub_pid=$!
  sleep 0.5
  rc=0
  out=$(ctl -p "$link" watch --count 1 --mqtt "mqtt://127.0.0.1:$broker_port/cross-$kind" --quiet 2>&1) || rc=$?
  wait "$sub_pid" || true
  check "watch --mqtt publishes the module's sample: exit $rc, $(head -c 200 "$work/mqtt.txt") $out" \
    grep -Eq "^cross-$kind/[^/]+/state \{.*\"ch1\":24\.8," "$work/mqtt.txt"

  ctl -p "$link" set offset1=0 >/dev/null 2>&1 || true
  if [ "$kind" = arm ]; then
    out=$("$host_ctl" -p "$link" read ch1 random_id 2>&1) || true
    check "native vk83ctl against the cross-built vk83sim: $(tr '\n' ' ' <<<"$out")" \
      bash -c '[ "$(wc -l <<<"$1")" -eq 2 ] && grep -Eq "^ch1 +25\.3 °C$" <<<"$1" && grep -Eq "^random_id +$2$" <<<"$1"' _ "$out" "$id"
  else
    t0=$(ms)
    "$host_ctl" -p "$link" read ch1 >/dev/null 2>&1 || true
    t1=$(ms)
    echo "time: native vk83ctl read ch1 against the native vk83sim: $((t1 - t0)) ms"
  fi
  stop_sim
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
