#!/usr/bin/env bash
# Warns on the terminal when this user cannot open the machine's serial
# devices; the tool itself lists only the ports it can open and says nothing.
[ "$(id -u)" -eq 0 ] && exit 0
shopt -s nullglob
devices=(/dev/ttyUSB* /dev/ttyACM* /dev/ttyS*)
[ ${#devices[@]} -eq 0 ] && exit 0
denied_groups=()
for d in "${devices[@]}"; do
  if [ ! -r "$d" ] || [ ! -w "$d" ]; then
    g=$(stat -c %G "$d")
    [[ " ${denied_groups[*]} " == *" $g "* ]] || denied_groups+=("$g")
  fi
done
[ ${#denied_groups[@]} -eq 0 ] && exit 0
for g in "${denied_groups[@]}"; do
  echo "warning: you cannot open the serial devices of group '$g' (e.g. USB RS-485 adapters)." >&2
  echo "         Fix: sudo usermod -aG $g $USER   then log out and in again." >&2
done
